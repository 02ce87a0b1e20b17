// Sharing modes between handles, and what a file open elsewhere refuses.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dos_fixture.h"

namespace dos = platform::dos;
using namespace dostest;

namespace {

using SharingTest = DosTest;

constexpr std::uint8_t kReaderDenyWrite = dos::kReadOnly | dos::kDenyWrite | dos::kNoInherit;
constexpr std::uint8_t kWriterDenyWrite = dos::kReadWrite | dos::kDenyWrite | dos::kNoInherit;

TEST_F(SharingTest, SecondOpenFollowsTheSharingModes) {
  struct Case {
    std::uint8_t first, second;
    bool second_ok;
  };
  const Case cases[] = {
      {kShared, kShared, true},
      {kShared, kSharedRead, true},
      {kSharedRead, kShared, true},
      {kExclusive, kExclusive, false},
      {kExclusive, kShared, false},
      {kShared, kExclusive, false},
      {kExclusiveRead, kSharedRead, false},
      {kSharedRead, kExclusiveRead, false},
      {kExclusiveRead, kExclusiveRead, false},
      // Opens that only read may deny writing and still share with each other.
      {kReaderDenyWrite, kReaderDenyWrite, true},
      {kReaderDenyWrite, kSharedRead, true},
      {kSharedRead, kReaderDenyWrite, true},
      {kReaderDenyWrite, kShared, false},
      {kShared, kReaderDenyWrite, false},
      {kReaderDenyWrite, kExclusiveRead, false},
      {kExclusiveRead, kReaderDenyWrite, false},
      {kReaderDenyWrite, kWriterDenyWrite, false},
      {kWriterDenyWrite, kReaderDenyWrite, false},
      {kSharedRead, kWriterDenyWrite, false},
  };
  MakeFile("A.DAT", "abc");
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int(c.first) << " then " << int(c.second));
    dos::Handle h1 = MustOpen(Path("A.DAT"), c.first);
    dos::Result r = dos::Open(Path("A.DAT"), c.second);
    EXPECT_EQ(r.Ok(), c.second_ok);
    if (r.Ok()) {
      EXPECT_TRUE(dos::Close(r.handle).Ok());
    } else {
      EXPECT_EQ(r.error, dos::kSharingViolation);
      EXPECT_EQ(r.handle, dos::kNoHandle);
    }
    EXPECT_TRUE(dos::Close(h1).Ok());
  }
  EXPECT_EQ(dos::OpenHandleCount(), 0u);
}

TEST_F(SharingTest, ClosingReleasesTheFileAndCreatedFilesAreExclusive) {
  dos::Handle c = MustCreate(Path("NEW.DAT"));
  EXPECT_EQ(dos::Open(Path("NEW.DAT"), kShared).error, dos::kSharingViolation);
  ASSERT_TRUE(dos::Close(c).Ok());
  dos::Handle h = MustOpen(Path("NEW.DAT"), kExclusive);
  EXPECT_TRUE(dos::Close(h).Ok());
}

TEST_F(SharingTest, DuplicateSharesTheOpenAndKeepsItAfterTheOriginalCloses) {
  MakeFile("A.DAT", "abc");
  dos::Handle h = MustOpen(Path("A.DAT"), kExclusive);
  dos::Result d = dos::Duplicate(h);
  ASSERT_TRUE(d.Ok());
  EXPECT_NE(d.handle, h);
  ASSERT_TRUE(dos::Close(h).Ok());
  // The duplicate still holds the exclusive open.
  EXPECT_EQ(dos::Open(Path("A.DAT"), kShared).error, dos::kSharingViolation);
  ASSERT_TRUE(dos::Close(d.handle).Ok());
  EXPECT_TRUE(dos::Close(MustOpen(Path("A.DAT"), kShared)).Ok());
}

TEST_F(SharingTest, EraseRenameAndCreateOverAreRefusedWhileOpenElsewhere) {
  for (std::uint8_t mode : {kShared, kSharedRead, kExclusive, kExclusiveRead}) {
    SCOPED_TRACE(int(mode));
    MakeFile("A.DAT", "keep");
    dos::Handle h = MustOpen(Path("A.DAT"), mode);
    EXPECT_EQ(dos::Erase(Path("A.DAT")).error, dos::kAccessDenied);
    EXPECT_EQ(dos::Rename(Path("A.DAT"), Path("B.DAT")).error, dos::kAccessDenied);
    EXPECT_EQ(dos::Create(Path("A.DAT")).error, dos::kAccessDenied);
    EXPECT_EQ(Contents("A.DAT"), "keep");
    EXPECT_FALSE(std::filesystem::exists(Path("B.DAT")));
    ASSERT_TRUE(dos::Close(h).Ok());
    // Once closed, all three work.
    EXPECT_TRUE(dos::Rename(Path("A.DAT"), Path("B.DAT")).Ok());
    EXPECT_TRUE(dos::Erase(Path("B.DAT")).Ok());
    EXPECT_FALSE(std::filesystem::exists(Path("B.DAT")));
  }
  MakeFile("A.DAT", "keep");
  dos::Handle c = MustCreate(Path("A.DAT"));
  EXPECT_EQ(HostSize("A.DAT"), 0u);
  EXPECT_TRUE(dos::Close(c).Ok());
}

TEST_F(SharingTest, RenameRefusesAnExistingNameAndCrossesNoDirectoryThatIsMissing) {
  MakeFile("A.DAT", "a");
  MakeFile("B.DAT", "b");
  EXPECT_EQ(dos::Rename(Path("A.DAT"), Path("B.DAT")).error, dos::kAccessDenied);
  // A name that differs only in case is the same name.
  EXPECT_EQ(dos::Rename(Path("A.DAT"), Path("b.dat")).error, dos::kAccessDenied);
  EXPECT_EQ(Contents("B.DAT"), "b");
  EXPECT_EQ(dos::Rename(Path("A.DAT"), Path("NODIR/C.DAT")).error, dos::kPathNotFound);
  EXPECT_EQ(dos::Rename(Path("MISSING.DAT"), Path("C.DAT")).error, dos::kFileNotFound);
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
  dos::Handle shared = MustOpen(Path("A.DAT"), kShared);
  ASSERT_TRUE(dos::Lock(shared, 0, 16).Ok());
  dos::Handle exclusive = MustOpen(Path("B.DAT"), kExclusive);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int fails = 0;
    dos::Result r = dos::Open(Path("A.DAT"), kExclusive);
    fails += r.error != dos::kSharingViolation;
    r = dos::Open(Path("A.DAT"), kShared);
    fails += !r.Ok();
    if (r.Ok()) {
      char buf[4];
      fails += dos::Lock(r.handle, 8, 4).error != dos::kLockViolation;
      fails += dos::Read(r.handle, buf, 4).error != dos::kLockViolation;
      fails += !dos::Lock(r.handle, 16, 4).Ok();
    }
    fails += dos::Open(Path("B.DAT"), kSharedRead).error != dos::kSharingViolation;
    fails += dos::Erase(Path("B.DAT")).error != dos::kAccessDenied;
    _exit(fails);
  }
  int status = 0;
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
  int toParent[2], toChild[2];
  ASSERT_EQ(pipe(toParent), 0);
  ASSERT_EQ(pipe(toChild), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int fails = 0;
    dos::Result r = dos::Open(Path("A.OVR"), kReaderDenyWrite);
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
  ASSERT_EQ(read(toParent[0], &c, 1), 1);
  dos::Result mine = dos::Open(Path("A.OVR"), kReaderDenyWrite);
  EXPECT_TRUE(mine.Ok()) << mine.error;
  EXPECT_EQ(dos::Open(Path("A.OVR"), kShared).error, dos::kSharingViolation);
  EXPECT_EQ(dos::Open(Path("A.OVR"), kExclusiveRead).error, dos::kSharingViolation);
  ASSERT_EQ(write(toChild[1], &c, 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(dos::Open(Path("A.OVR"), kShared).error, dos::kSharingViolation) << "this process still reads it";
  if (mine.Ok()) {
    EXPECT_TRUE(dos::Close(mine.handle).Ok());
  }
  dos::Result w = dos::Open(Path("A.OVR"), kShared);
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
  if (stat(dir_.c_str(), &a) != 0 || stat(other.c_str(), &b) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "no second file system at hand";
  MakeFile("A.DAT", "a");
  std::string target = other + "/dos_test_rename_" + std::to_string(getpid());
  EXPECT_EQ(dos::Rename(Path("A.DAT"), target).error, dos::kNotSameDevice);
  EXPECT_TRUE(std::filesystem::exists(Path("A.DAT")));
  std::filesystem::remove(target);
}

}  // namespace
