// Injected failures, short transfers, the simulated crash and the power cut.
#include <set>
#include <string>
#include <vector>

#include "dos_fixture.h"

namespace dos = platform::dos;
using namespace dostest;

namespace {

using FaultTest = DosTest;

TEST_F(FaultTest, TheNthCallOfAKindFailsAndDoesNothing) {
  dos::Handle h = MustCreate(Path("A.DAT"));
  // The fault names the kind of call, which call of that kind is hit, and the error. Here the
  // first and third write go through and the second leaves no bytes, which gives "one3".
  dos::InjectFault({dos::Op::Write, 2, dos::GeneralFailure});
  EXPECT_TRUE(dos::Write(h, "one", 3).Ok());
  dos::Result r = dos::Write(h, "two", 3);
  EXPECT_EQ(r.error, dos::GeneralFailure);
  EXPECT_TRUE(dos::Write(h, "3", 1).Ok());
  EXPECT_EQ(Contents("A.DAT"), "one3");
  // The failed call is counted too.
  EXPECT_EQ(dos::OperationCount(dos::Op::Write), 3u);

  struct Case {
    dos::Op op;
    std::uint16_t error;
  };
  const Case cases[] = {
      {dos::Op::Open, dos::AccessDenied},   {dos::Op::Read, dos::ReadFault},
      {dos::Op::Seek, dos::InvalidHandle},  {dos::Op::Commit, dos::GeneralFailure},
      {dos::Op::Lock, dos::LockViolation},  {dos::Op::Duplicate, dos::TooManyOpenFiles},
      {dos::Op::Size, dos::GeneralFailure}, {dos::Op::Close, dos::InvalidHandle},
  };
  // Eight faults wait at once, and each is counted within its own kind, so the order of the calls
  // below does not matter.
  for (const Case& c : cases) dos::InjectFault({c.op, 1, c.error});
  char buf[4];
  EXPECT_EQ(dos::Open(Path("A.DAT"), Shared).error, dos::AccessDenied);
  EXPECT_EQ(dos::Read(h, buf, 4).error, dos::ReadFault);
  EXPECT_EQ(dos::Seek(h, 0).error, dos::InvalidHandle);
  EXPECT_EQ(dos::Commit(h).error, dos::GeneralFailure);
  EXPECT_EQ(dos::Lock(h, 0, 1).error, dos::LockViolation);
  EXPECT_EQ(dos::Duplicate(h).error, dos::TooManyOpenFiles);
  EXPECT_EQ(dos::FileSize(h).error, dos::GeneralFailure);
  // A close that fails must not give up the handle: the calls below still use it, and only the
  // second close brings the count of open handles to 0.
  EXPECT_EQ(dos::Close(h).error, dos::InvalidHandle);
  // Each fault was spent once; the handle is still open.
  EXPECT_TRUE(dos::Seek(h, 0).Ok());
  EXPECT_EQ(dos::FileSize(h).count, 4u);
  EXPECT_TRUE(dos::Close(h).Ok());
  EXPECT_EQ(dos::OpenHandleCount(), 0u);
}

TEST_F(FaultTest, FaultsOnNamesAndRepeatingFaults) {
  MakeFile("A.DAT", "a");
  dos::InjectFault({dos::Op::Erase, 1, dos::AccessDenied});
  dos::InjectFault({dos::Op::Rename, 1, dos::NotSameDevice});
  dos::InjectFault({dos::Op::Create, 1, dos::PathNotFound});
  dos::InjectFault({dos::Op::Attributes, 1, dos::FileNotFound});
  // With every set, the fault stays after it is first hit: the first search works, the second and
  // all later ones fail until ClearFaults.
  dos::InjectFault({dos::Op::Find, 2, dos::NoMoreFiles, /*every=*/true});
  EXPECT_EQ(dos::Erase(Path("A.DAT")).error, dos::AccessDenied);
  EXPECT_EQ(dos::Rename(Path("A.DAT"), Path("B.DAT")).error, dos::NotSameDevice);
  EXPECT_EQ(dos::Create(Path("C.DAT")).error, dos::PathNotFound);
  // Exists asks for the attributes, so it takes that fault and says no although the file is there.
  // The next call finds it.
  EXPECT_FALSE(dos::Exists(Path("A.DAT")));
  EXPECT_TRUE(dos::Exists(Path("A.DAT")));
  // Asked of the host directly, so the answer does not pass through the layer that has the faults.
  EXPECT_FALSE(std::filesystem::exists(Path("C.DAT")));
  EXPECT_FALSE(std::filesystem::exists(Path("B.DAT")));
  dos::FindData fd;
  EXPECT_TRUE(dos::FindFirst(Path("*.*"), 0, fd).Ok());
  EXPECT_FALSE(dos::FindFirst(Path("*.*"), 0, fd).Ok());
  EXPECT_FALSE(dos::FindFirst(Path("*.*"), 0, fd).Ok());
  dos::ClearFaults();
  EXPECT_TRUE(dos::FindFirst(Path("*.*"), 0, fd).Ok());
  // ClearFaults sets the counts back as well: of the four searches only the last is counted.
  EXPECT_EQ(dos::OperationCount(dos::Op::Find), 1u);
}

TEST_F(FaultTest, ShortTransfersReportSuccessWithFewerBytes) {
  dos::Handle h = MustCreate(Path("A.DAT"));
  // With NoError and a short count the call succeeds but moves only that many bytes, here 2 of 6.
  // Callers must compare the count with what they asked for.
  dos::Fault f{dos::Op::Write, 1, dos::NoError};
  f.short_transfer = true;
  f.short_count = 2;
  dos::InjectFault(f);
  dos::Result w = dos::Write(h, "abcdef", 6);
  EXPECT_TRUE(w.Ok());
  EXPECT_EQ(w.count, 2u);
  EXPECT_EQ(Contents("A.DAT"), "ab");
  ASSERT_TRUE(dos::Seek(h, 0).Ok());
  // The same fault is used again for the next read, which gives 1 of the 2 bytes.
  f.op = dos::Op::Read;
  f.short_count = 1;
  dos::InjectFault(f);
  char buf[2];
  dos::Result r = dos::Read(h, buf, 2);
  EXPECT_TRUE(r.Ok());
  EXPECT_EQ(r.count, 1u);
  EXPECT_EQ(buf[0], 'a');
  EXPECT_TRUE(dos::Close(h).Ok());
}

TEST_F(FaultTest, AFullDiskIsAShortWrite) {
  // The host's always-full device.
  dos::Result r = dos::Open("/dev/full", dos::WriteOnly | dos::DenyNone);
  if (!r.Ok()) GTEST_SKIP() << "no /dev/full";
  // Success with a count of 0 is the only sign of a full disk; no error code comes with it.
  dos::Result w = dos::Write(r.handle, "abc", 3);
  EXPECT_TRUE(w.Ok());
  EXPECT_EQ(w.count, 0u);
  EXPECT_TRUE(dos::Close(r.handle).Ok());
}

TEST_F(FaultTest, ACrashKeepsTheDiskAsItWasAtTheNthWrite) {
  MakeFile("A.DIA", "x");
  dos::Handle h = MustOpen(Path("A.DIA"), Exclusive);
  // The count starts here; the "x" went to the host directly and is not part of it.
  dos::CrashAtWrite(3);
  // "x" stays at 0, "11" goes to 1 and "22" to 3, which makes the "x1122" expected below.
  ASSERT_TRUE(dos::Seek(h, 1).Ok());
  EXPECT_TRUE(dos::Write(h, "11", 2).Ok());
  EXPECT_TRUE(dos::Write(h, "22", 2).Ok());
  EXPECT_FALSE(dos::Crashed());
  // From the third write on nothing reaches the disk, yet the program is not told.
  dos::Result w = dos::Write(h, "33", 2);
  EXPECT_TRUE(w.Ok());
  EXPECT_EQ(w.count, 2u);
  EXPECT_TRUE(dos::Crashed());
  EXPECT_TRUE(dos::Write(h, "44", 2).Ok());
  ASSERT_TRUE(dos::Seek(h, 1).Ok());
  // If this took effect, the file would be cut to its first byte.
  EXPECT_TRUE(dos::Write(h, nullptr, 0).Ok());  // a truncate is a write too
  EXPECT_TRUE(dos::Commit(h).Ok());
  // After the crash Erase and Rename report success and do nothing, as A.DIA still being there
  // shows. Create is different: it fails, and gives no handle for a file that was never made.
  EXPECT_TRUE(dos::Erase(Path("A.DIA")).Ok());
  EXPECT_TRUE(dos::Rename(Path("A.DIA"), Path("B.DIA")).Ok());
  EXPECT_EQ(dos::Create(Path("C.DIA")).error, dos::AccessDenied);
  // Reads still see what the disk holds.
  char buf[8];
  ASSERT_TRUE(dos::Seek(h, 0).Ok());
  dos::Result r = dos::Read(h, buf, 8);
  EXPECT_EQ(std::string(buf, r.count), "x1122");
  // The end of the process: every handle goes, the disk keeps what was written.
  dos::CloseAllHandles();
  dos::ClearFaults();
  EXPECT_EQ(dos::OpenHandleCount(), 0u);
  EXPECT_EQ(Contents("A.DIA"), "x1122");
  EXPECT_FALSE(std::filesystem::exists(Path("B.DIA")));
  EXPECT_FALSE(std::filesystem::exists(Path("C.DIA")));
  h = MustOpen(Path("A.DIA"), Exclusive);
  EXPECT_TRUE(dos::Close(h).Ok());
}

// A power cut keeps the committed file and, of each write since, all of it,
// nothing, its first sectors, all but one garbled sector, its new length
// without its bytes or its bytes without the length; seed 0 keeps nothing,
// seed 1 everything in order.
TEST_F(FaultTest, APowerCutKeepsAnyPartOfEachWriteSinceTheLastCommit) {
  MakeFile("A.DAT", std::string(600, 'o'));
  // Switched on before the file is opened, so the 600 bytes it holds at that point count as
  // committed.
  dos::TrackPowerLoss(true);
  dos::Handle h = MustOpen(Path("A.DAT"), Exclusive);
  ASSERT_TRUE(dos::Seek(h, 100).Ok());
  const std::string fresh(1200, 'n');
  // The write covers bytes 100 to 1299 and so makes the file 700 bytes longer. Both edges matter
  // below: sectors end at 512 and 1024, the old file at 600.
  ASSERT_TRUE(dos::Write(h, fresh.data(), 1200).Ok());  // sectors 0 to 2, past the end
  EXPECT_EQ(dos::UncommittedWrites(), 1u);
  const std::string old(600, 'o');
  // Gives the one file as a power cut with this seed would leave it. It changes nothing on disk,
  // so many cuts can be tried on the same open file.
  auto image = [](std::uint32_t seed) {
    const std::vector<dos::CutImage> cut = dos::PowerCutState(seed);
    EXPECT_EQ(cut.size(), 1u);
    return std::string(cut[0].bytes.begin(), cut[0].bytes.end());
  };
  EXPECT_EQ(image(0), old);
  EXPECT_EQ(image(1), old.substr(0, 100) + fresh);
  std::set<std::string> seen;
  // Each seed picks one outcome, and the range is wide enough for all six kinds to turn up.
  for (std::uint32_t seed = 2; seed < 400; ++seed) {
    const std::string b = image(seed);
    std::string kind;
    if (b == old) {
      kind = "lost";
    } else if (b == old.substr(0, 100) + fresh) {
      kind = "kept";
    } else if (b == old + std::string(700, '\0')) {
      // 600 old bytes and 700 zeros: the new length of 1300 arrived, the bytes did not.
      kind = "length without bytes";
    } else if (b == old.substr(0, 100) + std::string(500, 'n')) {
      // The new bytes stop at the old end: 100 old and 500 new make 600.
      kind = "bytes without length";
    } else if (b == old.substr(0, 100) + std::string(412, 'n') + old.substr(512) ||
               b == old.substr(0, 100) + std::string(924, 'n')) {
      // Only the first sectors arrived. After one, 512 - 100 = 412 new bytes are followed by the
      // old ones from 512 on; after two, 1024 - 100 = 924 new bytes end the file at 1024.
      kind = "torn";
    } else {
      // One sector of the write holds neither the old nor the new bytes.
      ASSERT_EQ(b.size(), 1300u) << seed;
      // Collects the sectors that hold a byte other than the new one. There must be exactly one,
      // as the rest of the write arrived whole.
      std::set<std::size_t> sectors;
      for (std::size_t i = 100; i < 1300; ++i)
        if (b[i] != 'n') {
          // Below 600 a garbled byte must not be the old one either. From 600 on there was no old
          // byte to compare with.
          EXPECT_TRUE(i >= 600 || b[i] != 'o') << seed << " at " << i;
          sectors.insert(i / 512);
        }
      EXPECT_EQ(sectors.size(), 1u) << seed;
      kind = "garbled";
    }
    seen.insert(kind);
  }
  // Equal sets mean that each kind was seen at least once.
  EXPECT_EQ(seen,
            (std::set<std::string>{"lost", "kept", "length without bytes", "bytes without length", "torn", "garbled"}));
  // What was committed is kept whole.
  ASSERT_TRUE(dos::Commit(h).Ok());
  EXPECT_EQ(dos::UncommittedWrites(), 0u);
  // With nothing left uncommitted the seed no longer matters; any would give the full file.
  EXPECT_EQ(image(7), old.substr(0, 100) + fresh);
  EXPECT_TRUE(dos::Close(h).Ok());
  dos::TrackPowerLoss(false);
}

}  // namespace
