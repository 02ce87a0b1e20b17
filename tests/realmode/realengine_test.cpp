/*
 * Tests the page cache's pool of buffers in real mode, where a buffer lies either in the
 * expanded-memory heap or in the ordinary heap. Building the pool reports both counts packed into
 * one number and links the nodes into PageCache. Asking for the address of an expanded-memory
 * buffer maps it and, on first use, saves the caller's mapping in SavedEmsContext; leaving the
 * engine restores that mapping. Addresses obtained during a call therefore do not outlast it.
 */
#include "realmode/realengine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/status.h"
#include "platform/core/heap.h"
#include "platform/ems/ems.h"

using namespace engine;

namespace ems = platform::ems;

namespace {

std::vector<int> Errors;
bool RecordError(int n) {
  Errors.push_back(n);
  return false;
}

class RealEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Errors.clear();
    EmsErrorHook = RecordError;
    // Only the driver is installed here. Each test opens the heap itself, because the number of
    // pages kept back differs and one case needs the heap off.
    ASSERT_TRUE(ems::Install(100, 0x40));
  }
  void TearDown() override {
    // The pool goes before the heap that holds its buffers, and the heap before the driver.
    FreeRealModePagePool();
    SavedEmsContext = 0;
    EmsHeapExit();
    ems::Remove();
    EmsErrorHook = nullptr;
    EXPECT_TRUE(Errors.empty());
  }
  static std::vector<PageNode*> Nodes(bool inEms) {
    std::vector<PageNode*> out;
    PageNode* n = PageCache.Head;
    // Counting nodes instead of looking for a null link also works for a ring, and an empty cache
    // never touches Head.
    for (uint32_t i = 0; i < PageCache.NodeCount; ++i, n = n->Next)
      if (n->InExpandedMemory == inEms) out.push_back(n);
    return out;
  }
};

TEST_F(RealEngineTest, WhereTheBuffersComeFrom) {
  struct Case {
    bool heap_on;
    uint16_t ems_pages;
    uint16_t in_ems;
    uint16_t in_heap;
  } cases[] = {{false, 16, 0, 8}, {true, 16, 16, 0}, {true, 3, 3, 5}, {true, 0, 0, 8}};
  // The smallest pool has 8 buffers. Expanded memory supplies up to the number asked for, and the
  // ordinary heap fills the gap to 8: with 3 asked for, 3 + 5. With 16 there is no gap.
  for (const Case& c : cases) {
    if (c.heap_on) EmsHeapOpen(1);
    uint32_t result = 0;
    EXPECT_TRUE(BuildRealModePagePool(MinimumPoolRequest, c.ems_pages, result).Ok());
    EXPECT_EQ(result >> 16, c.in_ems) << c.ems_pages;
    EXPECT_EQ(result & 0xFFFF, c.in_heap) << c.ems_pages;
    EXPECT_EQ(Nodes(true).size(), c.in_ems);
    EXPECT_EQ(CacheUsesEms, c.in_ems > 0);
    FreeRealModePagePool();
    EXPECT_EQ(PageCache.NodeCount, 0u);
    if (c.heap_on) {
      EXPECT_EQ(EmsFreeEntryCount(), EmsDataPageCount()) << "every buffer went back to its heap";
      EmsHeapExit();
    }
  }
}

TEST_F(RealEngineTest, TooFewBuffersKeepNothing) {
  EmsHeapOpen(1);
  // Room for the nodes of four expanded-memory buffers and nothing more.
  platform::heap::BudgetScope budget(4 * RoundToHeapGranule(sizeof(PageNode)) + 40);
  uint32_t result = 1;
  // Four buffers are fewer than the required 8, so the build fails with 10000, overwrites the
  // result with 0, and returns the expanded memory it had taken.
  const Outcome built = BuildRealModePagePool(MinimumPoolRequest, 16, result);
  EXPECT_FALSE(built.Ok());
  EXPECT_EQ(built.Code(), 10000);
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(PageCache.NodeCount, 0u);
  EXPECT_EQ(EmsFreeEntryCount(), EmsDataPageCount());
}

TEST_F(RealEngineTest, ACallThatMapsFivePagesPutsTheCallersMappingBack) {
  // Keeping 20 pages back leaves room for the four that the test allocates for itself.
  EmsHeapOpen(20);
  uint16_t own = 0;
  ASSERT_EQ(ems::Allocate(4, own), ems::NoError);
  uint8_t* frame = nullptr;
  ASSERT_EQ(ems::PageFrame(frame), ems::NoError);
  for (uint8_t p = 0; p < 4; ++p) {
    ASSERT_EQ(ems::Map(own, p, p), ems::NoError);
    frame[p * ems::PageBytes] = uint8_t(0xE0 + p);
  }
  uint32_t result = 0;
  ASSERT_TRUE(BuildRealModePagePool(MinimumPoolRequest, 30, result).Ok());
  ASSERT_EQ(result >> 16, 30u);
  const std::vector<PageNode*> nodes = Nodes(true);
  for (int p = 0; p < 4; ++p) {
    uint16_t h = 0, l = 0;
    ASSERT_TRUE(ems::MappedAt(uint8_t(p), h, l));
    EXPECT_EQ(h, own) << "the building kept the caller's mapping";
  }
  // One call: a buffer in each of five expanded-memory pages.
  for (int i = 0; i < 5; ++i) {
    // Six buffers share a page, so nodes 0, 6, 12, 18 and 24 lie in different pages. The frame has
    // four places, and the fifth mapping has to displace one.
    PageBuffer* b = EmsPageBufferAddress(nodes[i * 6]);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->Node, nodes[i * 6]);
    std::memset(b->Bytes, 0x40 + i, sizeof b->Bytes);
  }
  // The caller's mapping is held from the first address request until the engine is left.
  EXPECT_NE(SavedEmsContext, 0);
  RealModeLeaveEngine();
  EXPECT_EQ(SavedEmsContext, 0);
  for (uint8_t p = 0; p < 4; ++p) {
    uint16_t h = 0, l = 0;
    ASSERT_TRUE(ems::MappedAt(p, h, l));
    EXPECT_EQ(h, own);
    EXPECT_EQ(l, p);
    EXPECT_EQ(frame[p * ems::PageBytes], 0xE0 + p);
  }
  // The next call finds every buffer as it was left, each pointing to its node.
  for (int i = 4; i >= 0; --i) {
    PageBuffer* b = EmsPageBufferAddress(nodes[i * 6]);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->Bytes[0], 0x40 + i);
    EXPECT_EQ(b->Bytes[sizeof b->Bytes - 1], 0x40 + i);
    // The fill above covered just the Bytes of the buffer, so its link back to the node must have
    // survived.
    EXPECT_EQ(b->Node, nodes[i * 6]);
  }
  RealModeLeaveEngine();
  // The lowest context number is free again, so both calls released theirs.
  EXPECT_EQ(EmsSaveContext(), 1) << "no context is left held";
  EmsRestoreContext(1);
}

}  // namespace
