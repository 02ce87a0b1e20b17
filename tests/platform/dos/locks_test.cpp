// Region locks with DOS semantics: owned by the handle, refused on overlap even for the
// same handle, unlocked only as locked, and enforced on reads and writes of shared handles.
#include <cstring>

#include "dos_fixture.h"

namespace dos = platform::dos;
using namespace dostest;

namespace {

class LockTest : public DosTest {
 protected:
  void SetUp() override {
    DosTest::SetUp();
    MakeFile("A.DIA", std::string(100, 'x'));
    a_ = MustOpen(Path("A.DIA"), Shared);
    b_ = MustOpen(Path("A.DIA"), Shared);
  }
  dos::Handle a_ = dos::NoHandle;
  dos::Handle b_ = dos::NoHandle;
};

TEST_F(LockTest, OverlappingLocksAreRefusedForTheSameAndForAnotherHandle) {
  ASSERT_TRUE(dos::Lock(a_, 10, 10).Ok());
  struct Case {
    std::uint32_t offset, length;
    bool overlaps;
  };
  const Case cases[] = {
      {10, 10, true}, {0, 11, true}, {19, 5, true}, {12, 2, true}, {0, 10, false}, {20, 5, false}, {5, 100, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.offset << "+" << c.length);
    for (dos::Handle h : {a_, b_}) {
      dos::Result r = dos::Lock(h, c.offset, c.length);
      EXPECT_EQ(r.error, c.overlaps ? dos::LockViolation : dos::NoError);
      if (r.Ok()) {
        EXPECT_TRUE(dos::Unlock(h, c.offset, c.length).Ok());
      }
    }
  }
}

TEST_F(LockTest, UnlockMustMatchAHeldRegionExactly) {
  ASSERT_TRUE(dos::Lock(a_, 10, 10).Ok());
  ASSERT_TRUE(dos::Lock(a_, 20, 10).Ok());  // adjacent: not an overlap
  EXPECT_EQ(dos::Unlock(a_, 10, 20).error, dos::LockViolation);
  EXPECT_EQ(dos::Unlock(a_, 10, 5).error, dos::LockViolation);
  EXPECT_EQ(dos::Unlock(b_, 10, 10).error, dos::LockViolation);  // not b's lock
  EXPECT_TRUE(dos::Unlock(a_, 10, 10).Ok());
  EXPECT_EQ(dos::Unlock(a_, 10, 10).error, dos::LockViolation);
  // The neighbour is still held after its adjacent region went.
  EXPECT_EQ(dos::Lock(b_, 25, 1).error, dos::LockViolation);
  EXPECT_TRUE(dos::Lock(b_, 10, 10).Ok());
}

TEST_F(LockTest, ReadAndWriteOverAnotherHandlesRegionFailWithTheLockError) {
  ASSERT_TRUE(dos::Lock(a_, 40, 10).Ok());
  char buf[20];
  struct Case {
    std::uint32_t pos, count;
    bool blocked;
  };
  const Case cases[] = {{30, 10, false}, {30, 11, true}, {45, 2, true}, {49, 20, true}, {50, 20, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pos << "+" << c.count);
    ASSERT_TRUE(dos::Seek(b_, c.pos).Ok());
    EXPECT_EQ(dos::Read(b_, buf, c.count).error, c.blocked ? dos::LockViolation : dos::NoError);
    ASSERT_TRUE(dos::Seek(b_, c.pos).Ok());
    EXPECT_EQ(dos::Write(b_, "yyyyyyyyyyyyyyyyyyyy", c.count).error, c.blocked ? dos::LockViolation : dos::NoError);
  }
  // The owner reads and writes its own region.
  ASSERT_TRUE(dos::Seek(a_, 40).Ok());
  EXPECT_TRUE(dos::Write(a_, "LLLLLLLLLL", 10).Ok());
  ASSERT_TRUE(dos::Seek(a_, 40).Ok());
  dos::Result r = dos::Read(a_, buf, 10);
  ASSERT_TRUE(r.Ok());
  EXPECT_EQ(std::string(buf, 10), "LLLLLLLLLL");
  // Truncating into the locked region from another handle is refused too.
  ASSERT_TRUE(dos::Seek(b_, 45).Ok());
  EXPECT_EQ(dos::Write(b_, nullptr, 0).error, dos::LockViolation);
  EXPECT_EQ(HostSize("A.DIA"), 100u);
  // After the unlock the other handle gets through.
  ASSERT_TRUE(dos::Unlock(a_, 40, 10).Ok());
  ASSERT_TRUE(dos::Seek(b_, 45).Ok());
  EXPECT_TRUE(dos::Read(b_, buf, 2).Ok());
}

TEST_F(LockTest, LocksBeyondTheEndAndAtTheTopOfThePositionRange) {
  EXPECT_TRUE(dos::Lock(a_, 0x7FFFFFF0u, 16).Ok());
  EXPECT_TRUE(dos::Lock(a_, 0xFFFFFFF0u, 16).Ok());
  EXPECT_EQ(dos::Lock(b_, 0x7FFFFFFFu, 1).error, dos::LockViolation);
  EXPECT_EQ(dos::Lock(b_, 0xFFFFFFFFu, 1).error, dos::LockViolation);
  // The sentinel of the sharing modes lies far above: a region lock never meets it.
  EXPECT_TRUE(dos::Lock(b_, 0xFFFFFFFFu - 100, 50).Ok());
  EXPECT_EQ(dos::Lock(a_, 1, 0).error, dos::InvalidFunction);
}

TEST_F(LockTest, ClosingAHandleDropsItsLocksButClosingADuplicateDoesNot) {
  ASSERT_TRUE(dos::Lock(a_, 0, 10).Ok());
  dos::Result d = dos::Duplicate(a_);
  ASSERT_TRUE(d.Ok());
  // The duplicate is the same open: it sees the same held regions.
  EXPECT_EQ(dos::Lock(d.handle, 5, 1).error, dos::LockViolation);
  ASSERT_TRUE(dos::Close(d.handle).Ok());
  EXPECT_EQ(dos::Lock(b_, 0, 10).error, dos::LockViolation);
  ASSERT_TRUE(dos::Close(a_).Ok());
  EXPECT_TRUE(dos::Lock(b_, 0, 10).Ok());
}

TEST_F(LockTest, InvalidHandles) {
  // The network presence test locks handle 0 and looks for an answer other than 1.
  EXPECT_EQ(dos::Lock(0, 0, 0).error, dos::InvalidHandle);
  EXPECT_EQ(dos::Unlock(999, 0, 1).error, dos::InvalidHandle);
  char c;
  EXPECT_EQ(dos::Read(-1, &c, 1).error, dos::InvalidHandle);
  EXPECT_EQ(dos::Close(1234).error, dos::InvalidHandle);
}

}  // namespace
