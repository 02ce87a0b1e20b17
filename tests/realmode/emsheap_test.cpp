/*
 * Exercises a heap that hands out blocks of expanded memory, with the platform's ems driver
 * installed in whatever size or version a test needs. A block is named by a packed reference, not
 * an address; it has to be mapped into the page frame before its bytes can be reached, and a later
 * mapping may push it out again. The driver must be installed before the heap is opened, and the
 * heap closed before the driver is removed. Errors reach the tests through a hook that collects
 * their numbers, while mapping state is checked through the globals FrameContents and FrameLru.
 */
#include "realmode/emsheap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/ems/ems.h"

namespace ems = platform::ems;

namespace {

std::vector<int> Errors;
// Answering false lets the failing call return to the test, which then looks at its result. With
// no hook set, an error ends the program.
bool RecordError(int n) {
  Errors.push_back(n);
  return false;
}

uint16_t FreePages() {
  uint16_t f = 0, t = 0;
  ems::PageCounts(f, t);
  return f;
}

class EmsHeapTest : public ::testing::Test {
 protected:
  // Version 0x32 is the lowest the tests show to be accepted; 0x31 leaves the heap off.
  void Start(uint16_t pages) {
    ASSERT_TRUE(ems::Install(pages, 0x32));
    EmsHeapOpen(1);
  }
  void SetUp() override {
    Errors.clear();
    EmsErrorHook = RecordError;
    EmsFullHook = nullptr;
  }
  // The heap goes first because it gives its pages back through the driver. The hooks are globals
  // and would otherwise carry over into the next test.
  void TearDown() override {
    EmsHeapExit();
    ems::ClearFailures();
    ems::Remove();
    EmsErrorHook = nullptr;
    EmsFullHook = nullptr;
  }
  // A reference holds the starting granule of 64 bytes in bits 16 to 23.
  static uint8_t Granule(EmsBlockRef r) { return uint8_t(r >> 16); }
  // The page id is split over the top and the bottom byte: 0x12340056 gives page id 0x1256 and
  // granule 0x34. Bits 8 to 15 are left out; they are zero for a block within one page and nonzero
  // for one that spans two.
  static uint16_t PageId(EmsBlockRef r) { return uint16_t((r >> 24) << 8 | (r & 0xFF)); }
};

TEST_F(EmsHeapTest, ReserveTakesFreePagesLessTheReserveUpTo2048) {
  struct Case {
    uint16_t free_pages;
    bool active;
    uint16_t data_pages;
  } cases[] = {{12, false, 0}, {13, true, 8}, {20, true, 15}, {2100, true, 2048}, {3000, true, 2048}};
  // Opened with 1, the heap takes four pages besides its data pages and leaves at least one free.
  // From 13 pages that makes 13 - 4 - 1 = 8 data pages; 12 would give 7, and the heap stays off.
  // At 2100 the limit of 2048 applies and 48 pages remain free. Each whole data page starts as one
  // free entry.
  for (const Case& c : cases) {
    Start(c.free_pages);
    EXPECT_EQ(EmsHeapActive, c.active) << c.free_pages;
    EXPECT_EQ(EmsDataPageCount(), c.data_pages) << c.free_pages;
    EXPECT_EQ(EmsFreeEntryCount(), c.data_pages) << c.free_pages;
    EXPECT_EQ(FreePages(), c.active ? c.free_pages - c.data_pages - 4 : c.free_pages) << c.free_pages;
    EmsHeapExit();
    EXPECT_EQ(FreePages(), c.free_pages) << "pages given back at the exit";
  }
  EXPECT_TRUE(Errors.empty());
}

TEST_F(EmsHeapTest, StaysOffWithoutADriverOrWithAnOldOne) {
  EmsHeapOpen(1);
  EXPECT_FALSE(EmsHeapActive);
  // A driver on the vector that is not the expanded-memory manager by its device name.
  ASSERT_TRUE(ems::Install(100, 0x40, "XMSXXXX0"));
  EmsHeapOpen(1);
  EXPECT_FALSE(EmsHeapActive);
  ASSERT_TRUE(ems::Install(100, 0x40, "EMMXXXX0"));
  EmsHeapOpen(1);
  EXPECT_TRUE(EmsHeapActive);
  EmsHeapExit();
  ASSERT_TRUE(ems::Install(100, 0x31));
  EmsHeapOpen(1);
  EXPECT_FALSE(EmsHeapActive);
  ASSERT_TRUE(ems::Install(100, 0x32));
  ems::FailService(0x43, 5);  // the third data handle
  EmsHeapOpen(1);
  EXPECT_FALSE(EmsHeapActive);
  // Handles obtained before the failing one were released again, so all 100 pages are free.
  EXPECT_EQ(FreePages(), 100);
  EXPECT_TRUE(Errors.empty());
  EmsBlockRef r = 1;
  // A request to a heap that is off sets the reference to null, whatever it held, and reports 50.
  EmsGetMem(r, 64);
  EXPECT_EQ(r, 0u);
  EXPECT_EQ(Errors, std::vector<int>{50});
}

TEST_F(EmsHeapTest, SixPageBuffersFitOnePageFirstFitFromTheEnd) {
  Start(13);
  std::vector<EmsBlockRef> refs;
  for (int i = 0; i < 7; ++i) {
    EmsBlockRef r = 0;
    EmsGetMem(r, 2436);
    ASSERT_NE(r, 0u);
    refs.push_back(r);
  }
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(PageId(refs[i]), PageId(refs[0]));
    // 2436 bytes round up to 39 granules. Blocks are cut from the end of the free run, so the
    // first starts at 256 - 39 = 217 and the sixth at 22.
    EXPECT_EQ(Granule(refs[i]), 256 - 39 * (i + 1));
    EXPECT_EQ(refs[i] >> 8 & 0xFF, 0u);
  }
  EXPECT_NE(PageId(refs[6]), PageId(refs[0]));  // 22 granules left in the first page
  // Still eight runs: 22 granules in the first page, 217 in the second, and six untouched pages.
  EXPECT_EQ(EmsFreeEntryCount(), 8);
  EXPECT_TRUE(Errors.empty());
}

TEST_F(EmsHeapTest, FreedNeighboursJoinIntoOneRun) {
  Start(13);
  EmsBlockRef a = 0, b = 0, c = 0;
  EmsGetMem(a, 2436);
  EmsGetMem(b, 2436);
  EmsGetMem(c, 2436);
  EmsFreeMem(a, 2436);
  // The block at 217 is cut off from the free run at the page's start by the other two, so it
  // becomes a ninth entry.
  EXPECT_EQ(EmsFreeEntryCount(), 9);
  EmsFreeMem(c, 2436);  // joins the run before it
  EXPECT_EQ(EmsFreeEntryCount(), 9);
  EmsFreeMem(b, 2436);  // between two runs: all three become one
  EXPECT_EQ(EmsFreeEntryCount(), 8);
  // All eight pages are whole again.
  std::vector<EmsBlockRef> pages;
  // A block of 16384 bytes needs all 256 granules of a page, so eight of them succeed only if the
  // three frees above really left one run.
  for (int i = 0; i < 8; ++i) {
    EmsBlockRef r = 0;
    EmsGetMem(r, 16384);
    ASSERT_NE(r, 0u) << i;
    EXPECT_EQ(Granule(r), 0);
    pages.push_back(r);
  }
  EmsBlockRef none = 0;
  EmsGetMem(none, 64);
  EXPECT_EQ(none, 0u) << "a full heap answers null";
  EXPECT_EQ(EmsFreeEntryCount(), 0);
  for (EmsBlockRef r : pages) EmsFreeMem(r, 16384);
  EXPECT_EQ(EmsFreeEntryCount(), 8);
  EXPECT_TRUE(Errors.empty());
}

TEST_F(EmsHeapTest, TheCallersMappingIsKeptAroundTableWork) {
  ASSERT_TRUE(ems::Install(40, 0x32));
  uint16_t own = 0;
  // The pages of the caller are taken before the heap opens, since the heap would leave just one
  // page free. Start cannot be used here for that reason.
  ASSERT_EQ(ems::Allocate(4, own), ems::NoError);
  EmsHeapOpen(1);
  ASSERT_TRUE(EmsHeapActive);
  uint8_t* frame = nullptr;
  ASSERT_EQ(ems::PageFrame(frame), ems::NoError);
  for (uint8_t p = 0; p < 4; ++p) {
    ASSERT_EQ(ems::Map(own, p, p), ems::NoError);
    frame[p * ems::PageBytes] = uint8_t(0xA0 + p);
  }
  EmsBlockRef r = 0;
  // Both calls work on the heap's table, which is itself reached through the page frame and so
  // displaces the caller's pages for a while.
  EmsGetMem(r, 1000);
  EmsFreeMem(r, 1000);
  for (uint8_t p = 0; p < 4; ++p) {
    uint16_t h = 0, l = 0;
    ASSERT_TRUE(ems::MappedAt(p, h, l));
    EXPECT_EQ(h, own);
    EXPECT_EQ(l, p);
    EXPECT_EQ(frame[p * ems::PageBytes], 0xA0 + p);
  }
  EXPECT_TRUE(Errors.empty());
}

TEST_F(EmsHeapTest, MappedBlocksKeepTheirDataAndTheFifthPageEvictsTheFirst) {
  Start(40);
  EmsBlockRef refs[5];
  for (int i = 0; i < 5; ++i) {
    EmsGetMem(refs[i], 16384);
    ASSERT_NE(refs[i], 0u);
  }
  uint8_t* first = nullptr;
  for (int i = 0; i < 5; ++i) {
    uint8_t* p = EmsMapPointer(refs[i]);
    ASSERT_NE(p, nullptr);
    if (i == 0) first = p;
    std::memset(p, 0x30 + i, 16384);
  }
  const uint16_t firstId = PageId(refs[0]);
  // FrameContents holds the id of the heap page in each of the four physical pages.
  for (uint16_t c : FrameContents) EXPECT_NE(c, firstId);
  EXPECT_EQ(first[0], 0x34) << "the fifth page took the first one's place";
  // Going backwards makes pages that were pushed out come in again, and checking the first and
  // last byte shows that the whole page returned.
  for (int i = 4; i >= 0; --i) {
    uint8_t* p = EmsMapPointer(refs[i]);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0], 0x30 + i);
    EXPECT_EQ(p[16383], 0x30 + i);
  }
  // A block in a page that is mapped already is only touched.
  uint8_t* again = EmsMapPointer(refs[0]);
  EXPECT_EQ(again, EmsMapPointer(refs[0]));
  uint8_t* frame = nullptr;
  ASSERT_EQ(ems::PageFrame(frame), ems::NoError);
  // FrameLru keeps two bits for each physical page number, the latest used in the lowest two.
  EXPECT_EQ(FrameLru & 3, (again - frame) / 16384) << "the most recently used physical page";
  EXPECT_TRUE(Errors.empty());
}

TEST_F(EmsHeapTest, TwoPageBlocksLieInAnEvenPhysicalPageAndTheNextOne) {
  Start(40);
  EmsBlockRef small = 0, big = 0;
  EmsGetMem(small, 64);
  EmsGetMem(big, 20000);
  ASSERT_NE(big, 0u);
  EXPECT_NE(big >> 8 & 0xFF, 0u);
  uint8_t* s = EmsMapPointer(small);
  ASSERT_NE(s, nullptr);
  s[0] = 0x77;
  uint8_t* p = EmsMapPointer(big);
  ASSERT_NE(p, nullptr);
  uint8_t* frame = nullptr;
  ASSERT_EQ(ems::PageFrame(frame), ems::NoError);
  // An offset that divides by 32768 means physical page 0 or 2, so the following page is still
  // inside the frame.
  EXPECT_EQ((p - frame) % (2 * 16384), 0);
  // The pattern runs across the page border at 16384, so a wrong second page would show up in the
  // samples below.
  for (int i = 0; i < 20000; ++i) p[i] = uint8_t(i * 7);
  EmsMapPointer(small);
  p = EmsMapPointer(big);
  for (int i = 0; i < 20000; i += 997) ASSERT_EQ(p[i], uint8_t(i * 7)) << i;
  EXPECT_EQ(EmsMapPointer(small)[0], 0x77);
  EmsFreeMem(big, 20000);
  EmsFreeMem(small, 64);
  EXPECT_EQ(EmsFreeEntryCount(), EmsDataPageCount());
  EXPECT_TRUE(Errors.empty());
}

TEST_F(EmsHeapTest, ErrorNumbers) {
  Start(40);
  EmsBlockRef one = 0, two = 0, r = 0;
  EmsGetMem(one, 100);
  EmsGetMem(two, 17000);
  struct Case {
    const char* what;
    void (*run)(EmsBlockRef one, EmsBlockRef two);
    int number;
  } cases[] = {
      {"size above 32768",
       [](EmsBlockRef, EmsBlockRef) {
         EmsBlockRef x = 0;
         EmsGetMem(x, 32769);
       },
       120},
      {"free size above 32768", [](EmsBlockRef o, EmsBlockRef) { EmsFreeMem(o, 40000); }, 120},
      {"free null", [](EmsBlockRef, EmsBlockRef) { EmsFreeMem(0, 64); }, 130},
      {"two-page size, one-page ref", [](EmsBlockRef o, EmsBlockRef) { EmsFreeMem(o, 17000); }, 131},
      {"one-page size, two-page ref", [](EmsBlockRef, EmsBlockRef t) { EmsFreeMem(t, 100); }, 132},
      {"ref of no page of the heap", [](EmsBlockRef, EmsBlockRef) { EmsFreeMem(0xFF000009u, 64); }, 130},
      {"restore of a context not saved", [](EmsBlockRef, EmsBlockRef) { EmsRestoreContext(3); }, 112},
      {"restore of context 9", [](EmsBlockRef, EmsBlockRef) { EmsRestoreContext(9); }, 112},
  };
  // The largest size is 32768. A freed size has to agree with the kind of reference: above 16384
  // bytes it needs a two-page one, otherwise a one-page one.
  for (const Case& c : cases) {
    Errors.clear();
    c.run(one, two);
    EXPECT_EQ(Errors, std::vector<int>{c.number}) << c.what;
  }
  // A block freed twice is refused and the table keeps one run for it.
  Errors.clear();
  EmsFreeMem(one, 100);
  const uint16_t entries = EmsFreeEntryCount();
  EmsFreeMem(one, 100);
  EXPECT_EQ(Errors, std::vector<int>{130});
  EXPECT_EQ(EmsFreeEntryCount(), entries);

  Errors.clear();
  // Each failure is set for the nth next call of one driver service: 0x47 saves the mapping, 0x44
  // maps a page, 0x48 restores a mapping. The four failures give 100, 145, 101 and 103 in that
  // order.
  ems::FailService(0x47, 1);
  EmsGetMem(r, 64);
  EXPECT_EQ(r, 0u);
  ems::FailService(0x44, 1);
  EmsBlockRef far = 0;
  EmsGetMem(far, 16384);
  EXPECT_EQ(EmsMapPointer(far), nullptr);
  ems::FailService(0x48, 1);  // bringing the table in
  EmsGetMem(r, 64);
  EXPECT_EQ(r, 0u);
  ems::FailService(0x48, 2);  // the caller's mapping after the table work
  EmsGetMem(r, 64);
  EXPECT_EQ(Errors, (std::vector<int>{100, 145, 101, 103}));
}

TEST_F(EmsHeapTest, EightContextsAndNoNinth) {
  Start(40);
  uint8_t saved[8];
  for (int i = 0; i < 8; ++i) {
    saved[i] = EmsSaveContext();
    EXPECT_EQ(saved[i], i + 1);
  }
  EXPECT_EQ(EmsSaveContext(), EmsNoContext);
  EXPECT_EQ(Errors, std::vector<int>{111});
  // A context brings back the mapping and the heap's notes of it.
  EmsBlockRef r = 0;
  EmsGetMem(r, 64);
  // Restoring a context also releases its number, so the next save gets 8 again.
  EmsRestoreContext(8);
  const uint8_t n = EmsSaveContext();
  EXPECT_EQ(n, 8);
  EmsMapPointer(r);
  EXPECT_NE(FrameContents[0] | FrameContents[1] | FrameContents[2] | FrameContents[3], 0);
  EmsRestoreContext(n);
  for (uint16_t c : FrameContents) EXPECT_EQ(c, 0);
  // 0x1B is 00 01 10 11 in pairs of bits: the order 0, 1, 2, 3, with page 3 as the latest used.
  EXPECT_EQ(FrameLru, 0x1B);
  // Each number is given back once, from 7 down to 1; a second restore of any would add error 112.
  for (int i = 6; i >= 0; --i) EmsRestoreContext(saved[i]);
  EXPECT_EQ(Errors, std::vector<int>{111});
}

EmsBlockRef Held = 0;
// Returning 2 after making room has the heap try the request again.
int FreeHeldAndRetry(uint16_t) {
  EmsFreeMem(Held, 16384);
  Held = 0;
  return 2;
}
// Returning 0 gives up. The mapping of a reference outside the heap reports an error from within
// the hook.
int RefuseWithError(uint16_t) {
  EXPECT_EQ(EmsMapPointer(0x00000001u), nullptr);
  return 0;
}

TEST_F(EmsHeapTest, TheFullHookMayMakeRoomOrEndWithAnError) {
  Start(13);
  EmsBlockRef pages[8];
  for (EmsBlockRef& p : pages) EmsGetMem(p, 16384);
  Held = pages[3];
  EmsFullHook = FreeHeldAndRetry;
  EmsBlockRef r = 0;
  EmsGetMem(r, 500);
  EXPECT_NE(r, 0u);
  EXPECT_EQ(Held, 0u);
  EmsFullHook = RefuseWithError;
  EmsBlockRef none = 0;
  // The 500 bytes above took 8 granules of the freed page, so no whole page is left and the hook
  // is asked.
  EmsGetMem(none, 16384);
  EXPECT_EQ(none, 0u);
  // 60 comes from the mapping inside the hook, and 121 follows for the request. Without a hook a
  // full heap answers null and reports nothing.
  EXPECT_EQ(Errors, (std::vector<int>{60, 121}));
}

TEST(EmsHeapDeathTest, AnErrorWithoutHookEndsTheProgramWith240) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The oversized request raises an error that would be 120 in the hook; the exit code is 240 and
  // not that number.
  EXPECT_EXIT(
      {
        ems::Install(40, 0x40);
        EmsHeapInit();
        EmsBlockRef r = 0;
        EmsGetMem(r, 40000);
      },
      ::testing::ExitedWithCode(240), "");
  EmsHeapExit();
  ems::Remove();
}

}  // namespace
