// Sharing modes between handles, and what a file open elsewhere refuses.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dos_fixture.h"

namespace dos = platform::dos;
using namespace dostest;

namespace {

using SharingTest = DosTest;

// Both modes deny writing to others and differ in their own access. Two openers that only read can
// therefore coexist, while a writer among them meets the other's denial.
constexpr std::uint8_t ReaderDenyWrite = dos::ReadOnly | dos::DenyWrite | dos::NoInherit;
constexpr std::uint8_t WriterDenyWrite = dos::ReadWrite | dos::DenyWrite | dos::NoInherit;

// Each row opens the file twice in this process, the first handle staying open while the second is
// tried. Both are closed before the next row, so no row depends on an earlier one.
TEST_F(SharingTest, SecondOpenFollowsTheSharingModes) {
  struct Case {
    std::uint8_t first, second;
    bool second_ok;
  };
  // A conflict is judged in both directions. With ReaderDenyWrite first and Shared second, the
  // newcomer wants the writing that the holder denies. With the order reversed, the holder already
  // has the write access that the newcomer would deny.
  const Case cases[] = {
      {Shared, Shared, true},
      {Shared, SharedRead, true},
      {SharedRead, Shared, true},
      {Exclusive, Exclusive, false},
      {Exclusive, Shared, false},
      {Shared, Exclusive, false},
      {ExclusiveRead, SharedRead, false},
      {SharedRead, ExclusiveRead, false},
      {ExclusiveRead, ExclusiveRead, false},
      // Opens that only read may deny writing and still share with each other.
      {ReaderDenyWrite, ReaderDenyWrite, true},
      {ReaderDenyWrite, SharedRead, true},
      {SharedRead, ReaderDenyWrite, true},
      {ReaderDenyWrite, Shared, false},
      {Shared, ReaderDenyWrite, false},
      {ReaderDenyWrite, ExclusiveRead, false},
      {ExclusiveRead, ReaderDenyWrite, false},
      {ReaderDenyWrite, WriterDenyWrite, false},
      {WriterDenyWrite, ReaderDenyWrite, false},
      {SharedRead, WriterDenyWrite, false},
  };
  MakeFile("A.DAT", "abc");
  for (const Case& c : cases) {
    // The casts are needed because a uint8_t would be streamed as a character rather than a
    // number.
    SCOPED_TRACE(testing::Message() << std::hex << int(c.first) << " then " << int(c.second));
    dos::Handle h1 = MustOpen(Path("A.DAT"), c.first);
    dos::Result r = dos::Open(Path("A.DAT"), c.second);
    EXPECT_EQ(r.Ok(), c.second_ok);
    if (r.Ok()) {
      // Left open, this second handle would decide the next row's result and spoil the final
      // count.
      EXPECT_TRUE(dos::Close(r.handle).Ok());
    } else {
      EXPECT_EQ(r.error, dos::SharingViolation);
      EXPECT_EQ(r.handle, dos::NoHandle);
    }
    EXPECT_TRUE(dos::Close(h1).Ok());
  }
  // Zero here also shows that the refused opens left no handle behind.
  EXPECT_EQ(dos::OpenHandleCount(), 0u);
}

TEST_F(SharingTest, ClosingReleasesTheFileAndCreatedFilesAreExclusive) {
  // Creating returns an open handle that shares with nobody, so even the most permissive open
  // fails until it is closed.
  dos::Handle c = MustCreate(Path("NEW.DAT"));
  EXPECT_EQ(dos::Open(Path("NEW.DAT"), Shared).error, dos::SharingViolation);
  ASSERT_TRUE(dos::Close(c).Ok());
  dos::Handle h = MustOpen(Path("NEW.DAT"), Exclusive);
  EXPECT_TRUE(dos::Close(h).Ok());
}

TEST_F(SharingTest, DuplicateSharesTheOpenAndKeepsItAfterTheOriginalCloses) {
  MakeFile("A.DAT", "abc");
  dos::Handle h = MustOpen(Path("A.DAT"), Exclusive);
  dos::Result d = dos::Duplicate(h);
  ASSERT_TRUE(d.Ok());
  // There are two handle numbers but one open underneath, which ends only when the last of them
  // closes.
  EXPECT_NE(d.handle, h);
  ASSERT_TRUE(dos::Close(h).Ok());
  // The duplicate still holds the exclusive open.
  EXPECT_EQ(dos::Open(Path("A.DAT"), Shared).error, dos::SharingViolation);
  ASSERT_TRUE(dos::Close(d.handle).Ok());
  EXPECT_TRUE(dos::Close(MustOpen(Path("A.DAT"), Shared)).Ok());
}

// Even the read-only and fully sharing modes block these three calls, and the error is
// AccessDenied, not the SharingViolation that a conflicting open gets.
TEST_F(SharingTest, EraseRenameAndCreateOverAreRefusedWhileOpenElsewhere) {
  for (std::uint8_t mode : {Shared, SharedRead, Exclusive, ExclusiveRead}) {
    SCOPED_TRACE(int(mode));
    // The file is made anew in each round because the round before renamed and erased it.
    MakeFile("A.DAT", "keep");
    dos::Handle h = MustOpen(Path("A.DAT"), mode);
    EXPECT_EQ(dos::Erase(Path("A.DAT")).error, dos::AccessDenied);
    EXPECT_EQ(dos::Rename(Path("A.DAT"), Path("B.DAT")).error, dos::AccessDenied);
    EXPECT_EQ(dos::Create(Path("A.DAT")).error, dos::AccessDenied);
    // The refused create must not have truncated the file on its way to failing.
    EXPECT_EQ(Contents("A.DAT"), "keep");
    EXPECT_FALSE(std::filesystem::exists(Path("B.DAT")));
    ASSERT_TRUE(dos::Close(h).Ok());
    // Once closed, all three work.
    EXPECT_TRUE(dos::Rename(Path("A.DAT"), Path("B.DAT")).Ok());
    EXPECT_TRUE(dos::Erase(Path("B.DAT")).Ok());
    EXPECT_FALSE(std::filesystem::exists(Path("B.DAT")));
  }
  // With no handle open, creating over an existing name succeeds and empties the file, from 4
  // bytes to 0.
  MakeFile("A.DAT", "keep");
  dos::Handle c = MustCreate(Path("A.DAT"));
  EXPECT_EQ(HostSize("A.DAT"), 0u);
  EXPECT_TRUE(dos::Close(c).Ok());
}

TEST_F(SharingTest, RenameRefusesAnExistingNameAndCrossesNoDirectoryThatIsMissing) {
  MakeFile("A.DAT", "a");
  MakeFile("B.DAT", "b");
  EXPECT_EQ(dos::Rename(Path("A.DAT"), Path("B.DAT")).error, dos::AccessDenied);
  // A name that differs only in case is the same name.
  EXPECT_EQ(dos::Rename(Path("A.DAT"), Path("b.dat")).error, dos::AccessDenied);
  EXPECT_EQ(Contents("B.DAT"), "b");
  // A missing target directory and a missing source give different errors, so a caller can tell
  // which name was wrong.
  EXPECT_EQ(dos::Rename(Path("A.DAT"), Path("NODIR/C.DAT")).error, dos::PathNotFound);
  EXPECT_EQ(dos::Rename(Path("MISSING.DAT"), Path("C.DAT")).error, dos::FileNotFound);
  // Renaming a file to its own name in another case is allowed.
  EXPECT_TRUE(dos::Rename(Path("A.DAT"), Path("a.dat")).Ok());
  EXPECT_EQ(Contents("a.dat"), "a");
}

}  // namespace

namespace {

using StationTest = DosTest;

// Another process is another workstation: it meets the same sharing and region locks.
TEST_F(StationTest, AnotherProcessMeetsTheSameSharingAndLocks) {
  MakeFile("A.DAT", std::string(64, 'x'));
  MakeFile("B.DAT", "b");
  dos::Handle shared = MustOpen(Path("A.DAT"), Shared);
  // This holds bytes 0 to 15. The child probes both sides of that boundary.
  ASSERT_TRUE(dos::Lock(shared, 0, 16).Ok());
  dos::Handle exclusive = MustOpen(Path("B.DAT"), Exclusive);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // A failed expectation in the child would not reach the parent's test result, so the child
    // counts failures and hands the number over as its exit status. At most 7 checks can fail,
    // well within the 8 bits an exit status carries.
    int fails = 0;
    dos::Result r = dos::Open(Path("A.DAT"), Exclusive);
    fails += r.error != dos::SharingViolation;
    r = dos::Open(Path("A.DAT"), Shared);
    fails += !r.Ok();
    if (r.Ok()) {
      char buf[4];
      // Bytes 8 to 11 lie inside the parent's region. The read below starts at position 0 of the
      // fresh open and meets it too, while the lock at 16 begins just past its end.
      fails += dos::Lock(r.handle, 8, 4).error != dos::LockViolation;
      fails += dos::Read(r.handle, buf, 4).error != dos::LockViolation;
      fails += !dos::Lock(r.handle, 16, 4).Ok();
    }
    fails += dos::Open(Path("B.DAT"), SharedRead).error != dos::SharingViolation;
    fails += dos::Erase(Path("B.DAT")).error != dos::AccessDenied;
    // _exit ends the child here, without the fixture's TearDown or the rest of the test run being
    // repeated in it.
    _exit(fails);
  }
  int status = 0;
  // The parent waits before closing anything, so its lock and both opens stay in force during all
  // of the child's checks.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(dos::Close(shared).Ok());
  EXPECT_TRUE(dos::Close(exclusive).Ok());
}

// Two programs that only read a file, denying others the writing, open it
// together; a third that would write is refused by both, and once both have
// closed it, it may.
TEST_F(StationTest, TwoProcessesThatOnlyReadOpenAFileTogether) {
  MakeFile("A.OVR", "overlays");
  // One pipe tells the parent that the child has tried its open, the other holds the child until
  // the parent has tested against both opens. Without them the two opens might never overlap.
  int toParent[2], toChild[2];
  ASSERT_EQ(pipe(toParent), 0);
  ASSERT_EQ(pipe(toChild), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int fails = 0;
    dos::Result r = dos::Open(Path("A.OVR"), ReaderDenyWrite);
    fails += !r.Ok();
    char c = 'o';
    fails += write(toParent[1], &c, 1) != 1;
    fails += read(toChild[0], &c, 1) != 1;  // the parent has its open too
    if (r.Ok()) {
      char buf[8];
      fails += dos::Read(r.handle, buf, 8).count != 8;
      fails += !dos::Close(r.handle).Ok();
    }
    _exit(fails);
  }
  char c = 0;
  // This blocks until the child has attempted its open.
  ASSERT_EQ(read(toParent[0], &c, 1), 1);
  dos::Result mine = dos::Open(Path("A.OVR"), ReaderDenyWrite);
  EXPECT_TRUE(mine.Ok()) << mine.error;
  EXPECT_EQ(dos::Open(Path("A.OVR"), Shared).error, dos::SharingViolation);
  // ExclusiveRead would not write, but it denies reading to others, and two readers are already
  // there.
  EXPECT_EQ(dos::Open(Path("A.OVR"), ExclusiveRead).error, dos::SharingViolation);
  // Only now may the child read its 8 bytes, close and exit.
  ASSERT_EQ(write(toChild[1], &c, 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The child's open is gone, so this refusal rests on the parent's own handle alone.
  EXPECT_EQ(dos::Open(Path("A.OVR"), Shared).error, dos::SharingViolation) << "this process still reads it";
  if (mine.Ok()) {
    EXPECT_TRUE(dos::Close(mine.handle).Ok());
  }
  dos::Result w = dos::Open(Path("A.OVR"), Shared);
  EXPECT_TRUE(w.Ok());
  if (w.Ok()) {
    EXPECT_TRUE(dos::Close(w.handle).Ok());
  }
  for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]}) close(fd);
}

TEST_F(StationTest, RenameAcrossFileSystemsIsNotTheSameDevice) {
  const std::string other = "/dev/shm";
  struct stat a {
  }, b{};
  // The test needs two distinct devices, so it is skipped when either directory cannot be examined
  // or both have the same device number.
  if (stat(dir_.c_str(), &a) != 0 || stat(other.c_str(), &b) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "no second file system at hand";
  MakeFile("A.DAT", "a");
  // The process id keeps runs that go on at the same time from using the same target name.
  std::string target = other + "/dos_test_rename_" + std::to_string(getpid());
  EXPECT_EQ(dos::Rename(Path("A.DAT"), target).error, dos::NotSameDevice);
  EXPECT_TRUE(std::filesystem::exists(Path("A.DAT")));
  // This matters only if the rename wrongly went through; removing a name that does not exist is
  // no error.
  std::filesystem::remove(target);
}

}  // namespace
