#include "platform/ems/ems.h"

#include <gtest/gtest.h>

#include <cstring>

namespace ems = platform::ems;

class EmsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ems::Install(40, 0x32)); }
  void TearDown() override {
    ems::ClearFailures();
    ems::Remove();
  }
  std::uint8_t* Frame() {
    std::uint8_t* f = nullptr;
    EXPECT_EQ(ems::PageFrame(f), ems::kOk);
    return f;
  }
};

TEST_F(EmsTest, AbsentDriverAnswersNothing) {
  ems::Remove();
  EXPECT_FALSE(ems::Present());
  std::uint8_t v = 9;
  EXPECT_NE(ems::Version(v), ems::kOk);
  EXPECT_EQ(v, 0);
  std::uint8_t* f = reinterpret_cast<std::uint8_t*>(1);
  EXPECT_NE(ems::PageFrame(f), ems::kOk);
  EXPECT_EQ(f, nullptr);
  std::uint16_t h = 0;
  EXPECT_NE(ems::Allocate(1, h), ems::kOk);
}

TEST_F(EmsTest, AllocateCountsPagesAndRefusesWhatIsNotThere) {
  std::uint8_t v = 0;
  EXPECT_EQ(ems::Version(v), ems::kOk);
  EXPECT_EQ(v, 0x32);
  std::uint16_t freePages = 0, total = 0, a = 0, b = 0, c = 0;
  ASSERT_EQ(ems::Allocate(30, a), ems::kOk);
  ASSERT_EQ(ems::PageCounts(freePages, total), ems::kOk);
  EXPECT_EQ(freePages, 10);
  EXPECT_EQ(total, 40);
  EXPECT_EQ(ems::Allocate(11, b), ems::kNotEnoughPagesFree);
  EXPECT_EQ(ems::Allocate(41, b), ems::kNotEnoughPagesTotal);
  EXPECT_EQ(ems::Allocate(0, b), ems::kZeroPages);
  ASSERT_EQ(ems::Allocate(10, b), ems::kOk);
  EXPECT_NE(a, b);
  EXPECT_EQ(ems::Deallocate(a), ems::kOk);
  EXPECT_EQ(ems::Deallocate(a), ems::kInvalidHandle);
  ASSERT_EQ(ems::PageCounts(freePages, total), ems::kOk);
  EXPECT_EQ(freePages, 30);
  EXPECT_EQ(ems::Allocate(5, c), ems::kOk);
}

TEST_F(EmsTest, MappedPagesKeepTheirContentsAcrossRemapping) {
  std::uint16_t h = 0;
  ASSERT_EQ(ems::Allocate(6, h), ems::kOk);
  std::uint8_t* f = Frame();
  for (std::uint16_t page = 0; page < 6; ++page) {
    ASSERT_EQ(ems::Map(h, page, std::uint8_t(page % 4)), ems::kOk);
    std::memset(f + (page % 4) * ems::kPageBytes, 0x10 + page, ems::kPageBytes);
  }
  // The same logical page in another physical page leaves its old place.
  ASSERT_EQ(ems::Map(h, 5, 3), ems::kOk);
  std::uint16_t mh = 0, ml = 0;
  EXPECT_FALSE(ems::MappedAt(1, mh, ml));
  EXPECT_EQ(f[3 * ems::kPageBytes + 100], 0x15);
  for (std::uint16_t page = 0; page < 6; ++page) {
    ASSERT_EQ(ems::Map(h, page, 2), ems::kOk);
    EXPECT_EQ(f[2 * ems::kPageBytes], 0x10 + page) << page;
    EXPECT_EQ(f[2 * ems::kPageBytes + ems::kPageBytes - 1], 0x10 + page) << page;
  }
  EXPECT_EQ(ems::Map(h, 6, 0), ems::kLogicalPageRange);
  EXPECT_EQ(ems::Map(h, 0, 4), ems::kPhysicalPageRange);
  EXPECT_EQ(ems::Map(std::uint16_t(h + 1), 0, 0), ems::kInvalidHandle);
}

TEST_F(EmsTest, SaveAndRestorePutTheWholeMappingBack) {
  std::uint16_t h = 0, keeper = 0;
  ASSERT_EQ(ems::Allocate(8, h), ems::kOk);
  ASSERT_EQ(ems::Allocate(1, keeper), ems::kOk);
  for (std::uint8_t p = 0; p < 4; ++p) ASSERT_EQ(ems::Map(h, p, p), ems::kOk);
  std::uint8_t* f = Frame();
  f[0] = 0xAB;
  ASSERT_EQ(ems::SaveMapping(keeper), ems::kOk);
  EXPECT_EQ(ems::SaveMapping(keeper), ems::kMappingAlreadySaved);
  EXPECT_EQ(ems::Deallocate(keeper), ems::kSavedMappingHeld);
  for (std::uint8_t p = 0; p < 4; ++p) ASSERT_EQ(ems::Map(h, std::uint16_t(4 + p), p), ems::kOk);
  f[0] = 0xCD;
  ASSERT_EQ(ems::RestoreMapping(keeper), ems::kOk);
  EXPECT_EQ(f[0], 0xAB);
  for (std::uint8_t p = 0; p < 4; ++p) {
    std::uint16_t mh = 0, ml = 0;
    ASSERT_TRUE(ems::MappedAt(p, mh, ml));
    EXPECT_EQ(mh, h);
    EXPECT_EQ(ml, p);
  }
  EXPECT_EQ(ems::RestoreMapping(keeper), ems::kNoSavedMapping);
  ASSERT_EQ(ems::Map(h, 4, 0), ems::kOk);
  EXPECT_EQ(f[0], 0xCD);
  EXPECT_EQ(ems::Deallocate(keeper), ems::kOk);
}

TEST_F(EmsTest, InjectedFailuresHitTheChosenCall) {
  std::uint16_t h = 0;
  ASSERT_EQ(ems::Allocate(2, h), ems::kOk);
  ems::FailService(0x44, 2);
  EXPECT_EQ(ems::Map(h, 0, 0), ems::kOk);
  EXPECT_EQ(ems::Map(h, 1, 1), ems::kHardwareFault);
  EXPECT_EQ(ems::Map(h, 1, 1), ems::kOk);
  ems::FailService(0x47, 1, true);
  EXPECT_EQ(ems::SaveMapping(h), ems::kHardwareFault);
  EXPECT_EQ(ems::SaveMapping(h), ems::kHardwareFault);
  ems::ClearFailures();
  EXPECT_EQ(ems::SaveMapping(h), ems::kOk);
  EXPECT_EQ(ems::RestoreMapping(h), ems::kOk);
}
