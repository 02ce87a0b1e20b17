/*
 * Exercises the expanded memory emulation through its service calls, with a fresh driver of 40
 * pages installed for each test. Pages are allocated to a handle, mapped into one of four physical
 * pages, and then read or written directly through the page frame pointer. The driver is state
 * shared by the whole process, so pending failures and the driver itself are removed after each
 * test.
 */
#include "platform/ems/ems.h"

#include <gtest/gtest.h>

#include <cstring>

namespace ems = platform::ems;

class EmsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ems::Install(40, 0x32)); }
  // Failures are cleared as well because a persistent one would otherwise be left armed when a
  // test stops early.
  void TearDown() override {
    ems::ClearFailures();
    ems::Remove();
  }
  std::uint8_t* Frame() {
    std::uint8_t* f = nullptr;
    EXPECT_EQ(ems::PageFrame(f), ems::NoError);
    return f;
  }
};

TEST_F(EmsTest, AbsentDriverAnswersNothing) {
  // TearDown removes the driver a second time, so removal has to tolerate an absent one.
  ems::Remove();
  EXPECT_FALSE(ems::Present());
  // The outputs start with values other than zero and null, to show that a failed call clears
  // them.
  std::uint8_t v = 9;
  EXPECT_NE(ems::Version(v), ems::NoError);
  EXPECT_EQ(v, 0);
  std::uint8_t* f = reinterpret_cast<std::uint8_t*>(1);
  EXPECT_NE(ems::PageFrame(f), ems::NoError);
  EXPECT_EQ(f, nullptr);
  std::uint16_t h = 0;
  EXPECT_NE(ems::Allocate(1, h), ems::NoError);
}

TEST_F(EmsTest, AllocateCountsPagesAndRefusesWhatIsNotThere) {
  std::uint8_t v = 0;
  EXPECT_EQ(ems::Version(v), ems::NoError);
  EXPECT_EQ(v, 0x32);
  std::uint16_t freePages = 0, total = 0, a = 0, b = 0, c = 0;
  ASSERT_EQ(ems::Allocate(30, a), ems::NoError);
  ASSERT_EQ(ems::PageCounts(freePages, total), ems::NoError);
  EXPECT_EQ(freePages, 10);
  EXPECT_EQ(total, 40);
  // Eleven pages exceed the 10 still free but not the 40 in total; 41 exceed both, and the total
  // decides the error.
  EXPECT_EQ(ems::Allocate(11, b), ems::NotEnoughPagesFree);
  EXPECT_EQ(ems::Allocate(41, b), ems::NotEnoughPagesTotal);
  EXPECT_EQ(ems::Allocate(0, b), ems::ZeroPages);
  ASSERT_EQ(ems::Allocate(10, b), ems::NoError);
  EXPECT_NE(a, b);
  EXPECT_EQ(ems::Deallocate(a), ems::NoError);
  EXPECT_EQ(ems::Deallocate(a), ems::InvalidHandle);
  ASSERT_EQ(ems::PageCounts(freePages, total), ems::NoError);
  EXPECT_EQ(freePages, 30);
  EXPECT_EQ(ems::Allocate(5, c), ems::NoError);
}

TEST_F(EmsTest, MappedPagesKeepTheirContentsAcrossRemapping) {
  std::uint16_t h = 0;
  ASSERT_EQ(ems::Allocate(6, h), ems::NoError);
  std::uint8_t* f = Frame();
  // Six logical pages pass through four physical ones, so pages 4 and 5 displace 0 and 1, whose
  // contents must survive unmapped.
  for (std::uint16_t page = 0; page < 6; ++page) {
    ASSERT_EQ(ems::Map(h, page, std::uint8_t(page % 4)), ems::NoError);
    std::memset(f + (page % 4) * ems::PageBytes, 0x10 + page, ems::PageBytes);
  }
  // The same logical page in another physical page leaves its old place.
  ASSERT_EQ(ems::Map(h, 5, 3), ems::NoError);
  std::uint16_t mh = 0, ml = 0;
  // Page 5 had been in physical page 1 (5 % 4), which is now empty.
  EXPECT_FALSE(ems::MappedAt(1, mh, ml));
  EXPECT_EQ(f[3 * ems::PageBytes + 100], 0x15);
  for (std::uint16_t page = 0; page < 6; ++page) {
    ASSERT_EQ(ems::Map(h, page, 2), ems::NoError);
    EXPECT_EQ(f[2 * ems::PageBytes], 0x10 + page) << page;
    EXPECT_EQ(f[2 * ems::PageBytes + ems::PageBytes - 1], 0x10 + page) << page;
  }
  EXPECT_EQ(ems::Map(h, 6, 0), ems::LogicalPageRange);
  EXPECT_EQ(ems::Map(h, 0, 4), ems::PhysicalPageRange);
  EXPECT_EQ(ems::Map(std::uint16_t(h + 1), 0, 0), ems::InvalidHandle);
}

TEST_F(EmsTest, SaveAndRestorePutTheWholeMappingBack) {
  std::uint16_t h = 0, keeper = 0;
  // The keeper's own page is never mapped; the handle serves only to hold the saved mapping.
  ASSERT_EQ(ems::Allocate(8, h), ems::NoError);
  ASSERT_EQ(ems::Allocate(1, keeper), ems::NoError);
  for (std::uint8_t p = 0; p < 4; ++p) ASSERT_EQ(ems::Map(h, p, p), ems::NoError);
  std::uint8_t* f = Frame();
  f[0] = 0xAB;
  ASSERT_EQ(ems::SaveMapping(keeper), ems::NoError);
  EXPECT_EQ(ems::SaveMapping(keeper), ems::MappingAlreadySaved);
  EXPECT_EQ(ems::Deallocate(keeper), ems::SavedMappingHeld);
  for (std::uint8_t p = 0; p < 4; ++p) ASSERT_EQ(ems::Map(h, std::uint16_t(4 + p), p), ems::NoError);
  // This lands in logical page 4, not in page 0, which holds 0xAB.
  f[0] = 0xCD;
  ASSERT_EQ(ems::RestoreMapping(keeper), ems::NoError);
  EXPECT_EQ(f[0], 0xAB);
  for (std::uint8_t p = 0; p < 4; ++p) {
    std::uint16_t mh = 0, ml = 0;
    ASSERT_TRUE(ems::MappedAt(p, mh, ml));
    EXPECT_EQ(mh, h);
    EXPECT_EQ(ml, p);
  }
  // Restoring uses up the saved mapping, which is also why the keeper can be deallocated below.
  EXPECT_EQ(ems::RestoreMapping(keeper), ems::NoSavedMapping);
  ASSERT_EQ(ems::Map(h, 4, 0), ems::NoError);
  EXPECT_EQ(f[0], 0xCD);
  EXPECT_EQ(ems::Deallocate(keeper), ems::NoError);
}

TEST_F(EmsTest, InjectedFailuresHitTheChosenCall) {
  std::uint16_t h = 0;
  ASSERT_EQ(ems::Allocate(2, h), ems::NoError);
  // The count selects the second Map call from here, and the failure fires once.
  ems::FailService(0x44, 2);
  EXPECT_EQ(ems::Map(h, 0, 0), ems::NoError);
  EXPECT_EQ(ems::Map(h, 1, 1), ems::HardwareFault);
  EXPECT_EQ(ems::Map(h, 1, 1), ems::NoError);
  // With the last argument true, the failure repeats until it is cleared.
  ems::FailService(0x47, 1, true);
  EXPECT_EQ(ems::SaveMapping(h), ems::HardwareFault);
  EXPECT_EQ(ems::SaveMapping(h), ems::HardwareFault);
  ems::ClearFailures();
  EXPECT_EQ(ems::SaveMapping(h), ems::NoError);
  EXPECT_EQ(ems::RestoreMapping(h), ems::NoError);
}
