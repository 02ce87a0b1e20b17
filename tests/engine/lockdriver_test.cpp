/*
 * Drives the installed lock driver against emulated DOS and NetWare clients, with two handles on
 * one file acting as two stations. The timing tests let a_ hold a region, ask for it through b_,
 * and then count lock calls and time on a fake clock. SetLockDriver fills the shared LockDriver,
 * and a failure leaves its code in FirstDosError and FirstDosFunction until ClearEngineStatus.
 * Driver, client, DOS version and fault counters are shared by the whole process, so the fixture
 * puts them back after a test.
 */
#include "engine/lockdriver.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "engine/doslayer.h"
#include "engine/fileblock.h"
#include "engine/netware.h"
#include "engine/status.h"
#include "platform/core/clock.h"
#include "platform/core/work.h"
#include "platform/dos/dos.h"
#include "platform/netware/netware.h"

using namespace engine;

namespace dos = platform::dos;
namespace nw = platform::netware;

namespace {

// Two stations on one dialog file: two shared handles in one process.
class LockDrivers : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/lockdriver-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // One byte is enough: regions are locked at 100, 1000 and 0x7FFFFF00, far behind the end of
    // the file, and a lock does not need the bytes to exist.
    std::ofstream(dir_ + "/db.DIA", std::ios::binary) << std::string(1, '\0');
    dos::ClearFaults();
    nw::Reset();
    InitNetWareTransport();
    ClearEngineStatus();
    ASSERT_TRUE(Report(InitFileEntry(a_, dir_ + "/db.DIA")));
    ASSERT_TRUE(Report(InitFileEntry(b_, dir_ + "/db.DIA")));
    ASSERT_TRUE(Report(DosOpenFile(a_, true, false)));
    ASSERT_TRUE(Report(DosOpenFile(b_, true, false)));
  }
  void TearDown() override {
    NotTheOutcome(DosCloseFile(a_));
    NotTheOutcome(DosCloseFile(b_));
    ExitNetWareTransport();
    nw::Reset();
    dos::ClearFaults();
    // One test lowers the version to 3.0 and 3.10, which would otherwise carry over into the next
    // test.
    dos::SetVersion(7, 10);
    NotTheOutcome(SetLockDriver(NONET));
    ClearEngineStatus();
    std::filesystem::remove_all(dir_);
  }

  std::string dir_;
  // Both entries open the same path, so each has its own Handle, and a region held through one is
  // refused to the other.
  FileEntry a_, b_;
};

// Lies 256 bytes below 0x80000000, so a lock here never covers the file bytes that the tests read
// and write.
constexpr uint32_t StationByte = 0x7FFFFF00;

TEST_F(LockDrivers, InstallerChoosesByNetworkType) {
  EXPECT_TRUE(SetLockDriver(NONET));
  EXPECT_EQ(HighestStation, 0);
  // Handle -1 names no open file, so a driver that really asked DOS for the region would fail
  // here.
  EXPECT_TRUE(LockDriver.Lock(0, 10, -1, 3072, 64));  // NONET locks nothing and never fails
  EXPECT_TRUE(LockDriver.Unlock(0, 10, -1));
  EXPECT_TRUE(LockDriver.Exit());

  EXPECT_TRUE(SetLockDriver(MSNET));
  EXPECT_EQ(HighestStation, MaxStations);
  // Comparing the function pointers tells which driver is installed without taking a lock.
  EXPECT_EQ(LockDriver.Lock, MsnetDriver.Lock);

  EXPECT_TRUE(SetLockDriver(NOVELL));
  EXPECT_EQ(HighestStation, MaxStations);
  EXPECT_EQ(LockDriver.Lock, NovellDriver.Lock);
  EXPECT_TRUE(LockDriver.Exit());

  EXPECT_FALSE(SetLockDriver(3));
  EXPECT_FALSE(SetLockDriver(255));
}

TEST_F(LockDrivers, NetworksThatAreNotThereAreRefused) {
  nw::SetClient(nw::ClientKind::None);
  InitNetWareTransport();
  EXPECT_FALSE(SetLockDriver(NOVELL));
  EXPECT_EQ(NetWareRecordLock::Lock(a_.Handle, 0, 1, 0), NwNoClient);

  // Region locking needs DOS 3.10.
  dos::SetVersion(3, 0);
  EXPECT_FALSE(MsnetPresent());
  EXPECT_FALSE(SetLockDriver(MSNET));
  // DOS counts the minor version in hundredths, so 3.10 is passed as 3 and 10.
  dos::SetVersion(3, 10);
  EXPECT_TRUE(MsnetPresent());
}

TEST_F(LockDrivers, MsnetRetriesUntilTheTimeout) {
  // Sleeps only move this clock forward, so waits can be checked to the millisecond and take no
  // real time.
  platform::FakeClock clock;
  platform::ClockScope scope(clock);
  ASSERT_TRUE(SetLockDriver(MSNET));
  ASSERT_TRUE(LockDriver.Lock(StationByte, 1, a_.Handle, 0, 0));

  // ClearFaults also restarts the operation counts; otherwise a_'s own lock would be counted with
  // b_'s attempts.
  dos::ClearFaults();
  ClearEngineStatus();
  EXPECT_FALSE(LockDriver.Lock(StationByte, 1, b_.Handle, 3072, 64));
  // 3072 / 64 gives 48 attempts. A sleep lies between two attempts and none follows the last, so
  // there are 47 sleeps, 3008 ms in all.
  EXPECT_EQ(dos::OperationCount(dos::Op::Lock), 48u);
  EXPECT_EQ(clock.Sleeps(), 47u);
  EXPECT_EQ(clock.Slept(), 47u * 64u);
  EXPECT_EQ(FirstDosError, 33);
  // The word is INT 21h function 5Ch with its subfunction: 00h locks, 01h unlocks. Error 33 is the
  // DOS lock violation.
  EXPECT_EQ(FirstDosFunction, 0x5C00);
  EXPECT_TRUE(EngineStatus);  // the caller turns the answer into its own code

  // A zero in either value means one attempt and no sleep. With {3072, 0} the delay could never
  // add up to the timeout.
  struct Case {
    uint16_t timeout, delay;
  } once[] = {{0, 0}, {0, 64}, {3072, 0}};
  for (const Case& c : once) {
    dos::ClearFaults();
    uint32_t sleeps = clock.Sleeps();
    EXPECT_FALSE(LockDriver.Lock(StationByte, 1, b_.Handle, c.timeout, c.delay));
    EXPECT_EQ(dos::OperationCount(dos::Op::Lock), 1u) << c.timeout << "/" << c.delay;
    EXPECT_EQ(clock.Sleeps(), sleeps);
  }

  // Once the holder lets go, the other station gets the region.
  EXPECT_TRUE(LockDriver.Unlock(StationByte, 1, a_.Handle));
  EXPECT_TRUE(LockDriver.Lock(StationByte, 1, b_.Handle, 768, 64));
  EXPECT_TRUE(LockDriver.Unlock(StationByte, 1, b_.Handle));
}

TEST_F(LockDrivers, MsnetKeepsTheFirstFailure) {
  ASSERT_TRUE(SetLockDriver(MSNET));
  ClearEngineStatus();
  EXPECT_FALSE(LockDriver.Unlock(100, 4, a_.Handle));  // nothing held there
  EXPECT_EQ(FirstDosFunction, 0x5C01);
  uint16_t first = FirstDosError;
  EXPECT_NE(first, 0);
  dos::Fault f;
  f.op = dos::Op::Lock;
  // The region is free, so only the injected fault makes this lock fail. Its error 6 must not
  // replace the code kept from the unlock.
  f.error = 6;
  dos::InjectFault(f);
  EXPECT_FALSE(LockDriver.Lock(100, 4, a_.Handle, 0, 0));
  EXPECT_EQ(FirstDosError, first);
  EXPECT_EQ(FirstDosFunction, 0x5C01);
}

TEST_F(LockDrivers, EveryDriverRefusesASecondOverlappingLockOfOneHolder) {
  for (uint8_t type : {MSNET, NOVELL}) {
    for (nw::ClientKind kind : {nw::ClientKind::Requester, nw::ClientKind::Shell}) {
      SCOPED_TRACE(int(type) * 10 + int(kind));
      nw::SetClient(kind);
      InitNetWareTransport();
      ASSERT_TRUE(SetLockDriver(type));
      ClearEngineStatus();
      ASSERT_TRUE(LockDriver.Lock(1000, 10, a_.Handle, 0, 0));
      // a_ holds bytes 1000 to 1009. Bytes 1005 to 1014 overlap them and are refused even to the
      // same handle, where POSIX record locks of one process would merge. Byte 1010 only adjoins
      // the region, so b_ gets it.
      EXPECT_FALSE(LockDriver.Lock(1005, 10, a_.Handle, 0, 0));
      EXPECT_FALSE(LockDriver.Lock(1000, 1, b_.Handle, 0, 0));
      EXPECT_TRUE(LockDriver.Lock(1010, 1, b_.Handle, 0, 0));
      EXPECT_TRUE(LockDriver.Unlock(1000, 10, a_.Handle));
      EXPECT_TRUE(LockDriver.Unlock(1010, 1, b_.Handle));
      // A region can be released once only. Both regions must be free again here, because the next
      // round locks the same bytes.
      EXPECT_FALSE(LockDriver.Unlock(1010, 1, b_.Handle));
    }
  }
}

TEST_F(LockDrivers, NovellRetriesAfterTheClientsOwnWait) {
  platform::FakeClock clock;
  platform::ClockScope scope(clock);
  struct Case {
    nw::ClientKind kind;
    // For the requester, function joins the NCP function 1Ah with the request's first byte, 01h
    // for a lock.
    uint16_t word, function;
  } cases[] = {
      {nw::ClientKind::Requester, 0x89FF, 0x1A01},
      {nw::ClientKind::Shell, 0x81FF, 0xBC01},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.kind));
    nw::SetClient(c.kind);
    InitNetWareTransport();
    ASSERT_TRUE(SetLockDriver(NOVELL));
    ASSERT_TRUE(LockDriver.Lock(StationByte, 1, a_.Handle, 0, 0));
    ClearEngineStatus();
    uint64_t start = clock.MonotonicMs();
    // The requester's locks are counted as NCP calls and the shell's as shell calls, so the sum of
    // both differences fits either client.
    uint32_t ncp = nw::NcpCalls(), shell = nw::ShellLockCalls();
    EXPECT_FALSE(LockDriver.Lock(StationByte, 1, b_.Handle, 3072, 64));
    uint32_t calls = (nw::NcpCalls() - ncp) + (nw::ShellLockCalls() - shell);
    EXPECT_EQ(calls, 1u + 47u);  // the client's wait, then retries until 3072 ms are counted
    // The first call waited 55 ticks inside the client; the retries add about as much.
    uint64_t elapsed = clock.MonotonicMs() - start;
    // 55 whole ticks of 55 ms fit into 3072 ms, so the client itself waits 3025 ms. With 46 or 47
    // sleeps of 64 ms the total lies between 5969 and 6043 ms.
    EXPECT_GE(elapsed, 55u * 55u + 46u * 64u);
    EXPECT_LE(elapsed, 55u * 55u + 47u * 64u + 10u);
    EXPECT_EQ(FirstDosError, c.word);
    EXPECT_EQ(FirstDosFunction, c.function);

    // Timeout 0: one call with a timeout of 0 ticks.
    ncp = nw::NcpCalls();
    shell = nw::ShellLockCalls();
    start = clock.MonotonicMs();
    EXPECT_FALSE(LockDriver.Lock(StationByte, 1, b_.Handle, 0, 64));
    EXPECT_EQ((nw::NcpCalls() - ncp) + (nw::ShellLockCalls() - shell), 1u);
    EXPECT_EQ(clock.MonotonicMs(), start);
    if (c.kind == nw::ClientKind::Requester) {
      const auto& seen = nw::LastNcpRequest();
      ASSERT_EQ(seen.request.size(), 17u);
      // The last two of the 17 request bytes carry the client's timeout in ticks, low byte first.
      EXPECT_EQ(seen.request[15], 0);
      EXPECT_EQ(seen.request[16], 0);
    }
    // A delay of 0 gets no retries however long the timeout.
    ncp = nw::NcpCalls();
    shell = nw::ShellLockCalls();
    EXPECT_FALSE(LockDriver.Lock(StationByte, 1, b_.Handle, 110, 0));
    EXPECT_EQ((nw::NcpCalls() - ncp) + (nw::ShellLockCalls() - shell), 1u);

    EXPECT_TRUE(LockDriver.Unlock(StationByte, 1, a_.Handle));
    EXPECT_TRUE(LockDriver.Lock(StationByte, 1, b_.Handle, 3072, 64));
    EXPECT_TRUE(LockDriver.Unlock(StationByte, 1, b_.Handle));
  }
}

// A repeated call's bound ends each driver's wait when it is spent, however
// long the timeout; every sleep is noted first, so the screen is shown before
// it. Without the bound the whole wait is back.
int PausesNoted = 0;
void CountPause() { ++PausesNoted; }

TEST_F(LockDrivers, ABoundEndsEveryDriversWaitWhenItIsSpent) {
  platform::FakeClock clock;
  platform::ClockScope scope(clock);
  platform::SetPauseHook(&CountPause);
  struct Case {
    uint8_t type;
    int32_t bound;  // -1: none
    uint64_t waited;
  };
  // With a delay of 64 ms, a wait of exactly 100 ms means the last sleep is cut to what is left of
  // the bound. NOVELL's 5000 ms are 3025 in the client and 1975 in retries; without a bound the
  // waits are 3008 and 5969 ms.
  const Case cases[] = {
      {MSNET, 0, 0},          {MSNET, 100, 100},    {MSNET, 1000, 1000},
      {MSNET, -1, 47u * 64u}, {NOVELL, 0, 0},       {NOVELL, 100, 100},
      {NOVELL, 1000, 1000},   {NOVELL, 5000, 5000}, {NOVELL, -1, 55u * 55u + 46u * 64u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " bound " + std::to_string(c.bound));
    nw::SetClient(nw::ClientKind::Requester);
    InitNetWareTransport();
    ASSERT_TRUE(SetLockDriver(c.type));
    ASSERT_TRUE(LockDriver.Lock(StationByte, 1, a_.Handle, 0, 0));
    ClearEngineStatus();
    PausesNoted = 0;
    const uint32_t sleeps = clock.Sleeps();
    const uint64_t start = clock.MonotonicMs();
    // The bound outlives the call, so it is set only after a_ has its lock and taken away with -1
    // right after b_'s attempt.
    BoundLockWaits(c.bound);
    EXPECT_FALSE(LockDriver.Lock(StationByte, 1, b_.Handle, 3072, 64));
    BoundLockWaits(-1);
    EXPECT_EQ(clock.MonotonicMs() - start, c.waited);
    EXPECT_EQ(uint32_t(PausesNoted), clock.Sleeps() - sleeps);
    // This holds for NOVELL too, because the emulated client takes its locks through the same DOS
    // layer. ClearFaults below restarts the count for the next case.
    EXPECT_GT(dos::OperationCount(dos::Op::Lock), 0u);
    EXPECT_TRUE(LockDriver.Unlock(StationByte, 1, a_.Handle));
    dos::ClearFaults();
  }
  platform::SetPauseHook(nullptr);
}

TEST_F(LockDrivers, NovellLockIsTheFileLayersRegionLock) {
  ASSERT_TRUE(SetLockDriver(NOVELL));
  ASSERT_TRUE(Report(WriteFileAt(a_, 0, 8, "abcdefgh")));
  ASSERT_TRUE(LockDriver.Lock(2, 4, a_.Handle, 0, 0));
  char buf[8];
  ClearEngineStatus();
  // The read of bytes 0 to 7 touches the locked bytes 2 to 5, so a lock taken through NetWare
  // stops ordinary DOS reads as well.
  EXPECT_FALSE(Report(ReadFileAt(b_, 0, 8, buf)));
  EXPECT_EQ(FirstDosError, 33);
  EXPECT_TRUE(LockDriver.Unlock(2, 4, a_.Handle));
  ClearEngineStatus();
  EXPECT_TRUE(Report(ReadFileAt(b_, 0, 8, buf)));

  ClearEngineStatus();
  EXPECT_FALSE(LockDriver.Unlock(2, 4, a_.Handle));
  // The clear request is NCP function 1Eh with a first byte of 00h, which together make 0x1E00.
  EXPECT_EQ(FirstDosFunction, 0x1E00);
  EXPECT_EQ(FirstDosError, 0x89FF);
}

}  // namespace
