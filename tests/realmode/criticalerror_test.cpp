#include "realmode/criticalerror.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <string>

#include "engine/doslayer.h"
#include "engine/lockdriver.h"
#include "engine/realmodehooks.h"
#include "engine/status.h"
#include "platform/dos/dos.h"

using namespace engine;

namespace {

// Taken before the fixture installs its fake, so that TearDown can put the real query back and the
// last test can use it.
const ExtendedErrorProc DefaultQuery = ExtendedErrorQuery;

int SystemCalls = 0;
uint8_t CountingSystem(uint8_t) {
  ++SystemCalls;
  return CriticalAbort;
}

uint8_t ClassAnswer = 0;
bool QueryWorks = true;
bool FakeQuery(uint8_t& c) {
  c = ClassAnswer;
  return QueryWorks;
}

class CriticalErrorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CriticalErrorVector = CountingSystem;
    ExtendedErrorQuery = FakeQuery;
    SystemCalls = 0;
    DriveNotReadyFlag = AccessFailedFlag = false;
    HookEngineCriticalError();
  }
  void TearDown() override {
    UnhookEngineCriticalError();
    EXPECT_EQ(CriticalErrorVector, &CountingSystem) << "the engine's exit takes both handlers off";
    CriticalErrorVector = SystemCriticalErrorHandler;
    ExtendedErrorQuery = DefaultQuery;
    DriveNotReadyFlag = AccessFailedFlag = false;
    ClearEngineStatus();
  }
};

TEST_F(CriticalErrorTest, TheEnginesHandlerNotesANotReadyDriveAndAsksThePreviousOne) {
  EXPECT_EQ(RaiseCriticalError(CriticalDriveNotReady, platform::dos::DriveNotReady), CriticalAbort);
  EXPECT_TRUE(DriveNotReadyFlag);
  EXPECT_EQ(SystemCalls, 1);
  EXPECT_TRUE(CheckCriticalError());
  EXPECT_EQ(EngineErrorCode, 10110);
  EXPECT_FALSE(DriveNotReadyFlag);
  ClearEngineStatus();
  EXPECT_EQ(RaiseCriticalError(12, platform::dos::GeneralFailure), CriticalAbort);
  EXPECT_FALSE(DriveNotReadyFlag);
  EXPECT_EQ(SystemCalls, 2);
  EXPECT_FALSE(CheckCriticalError());
}

TEST_F(CriticalErrorTest, TheLockDriversHandlerFailsConflictsWithoutAsking) {
  HookLockCriticalError();
  struct Case {
    uint8_t code;
    uint8_t error_class;
    bool query_works;
    uint8_t answer;
    bool access_failed;
    bool not_ready;
    int system_calls;
  } cases[] = {
      {13, ErrorClassLocked, true, CriticalFail, true, false, 0},
      {12, ErrorClassTemporary, true, CriticalFail, true, false, 0},
      {12, 4, true, CriticalAbort, false, false, 1},
      {12, ErrorClassLocked, false, CriticalAbort, false, false, 1},
      {CriticalDriveNotReady, ErrorClassLocked, true, CriticalAbort, false, true, 1},
      {CriticalPrinterOutOfPaper, ErrorClassLocked, true, CriticalAbort, false, false, 1},
  };
  for (const Case& c : cases) {
    ClassAnswer = c.error_class;
    QueryWorks = c.query_works;
    SystemCalls = 0;
    DriveNotReadyFlag = AccessFailedFlag = false;
    EXPECT_EQ(RaiseCriticalError(c.code, platform::dos::SharingViolation), c.answer) << int(c.code);
    EXPECT_EQ(AccessFailedFlag, c.access_failed) << int(c.code);
    EXPECT_EQ(DriveNotReadyFlag, c.not_ready) << int(c.code);
    EXPECT_EQ(SystemCalls, c.system_calls) << int(c.code);
  }
  AccessFailedFlag = true;
  EXPECT_TRUE(CheckCriticalError());
  EXPECT_EQ(EngineErrorCode, 10140);
  // The driver's exit puts the engine's handler back in front.
  UnhookLockCriticalError();
  EXPECT_EQ(CriticalErrorVector, &EngineCriticalErrorHandler);
}

TEST_F(CriticalErrorTest, TheDefaultQueryCallsSharingAndLockViolationsLocked) {
  ExtendedErrorQuery = DefaultQuery;
  HookLockCriticalError();
  for (uint16_t dosError : {platform::dos::SharingViolation, platform::dos::LockViolation}) {
    AccessFailedFlag = false;
    SystemCalls = 0;
    EXPECT_EQ(RaiseCriticalError(13, dosError), CriticalFail);
    EXPECT_TRUE(AccessFailedFlag);
    EXPECT_EQ(SystemCalls, 0);
  }
  AccessFailedFlag = false;
  EXPECT_EQ(RaiseCriticalError(12, platform::dos::WriteFault), CriticalAbort);
  EXPECT_FALSE(AccessFailedFlag);
  EXPECT_EQ(SystemCalls, 1);
  UnhookLockCriticalError();
}

// A device that fails under the engine's file layer (a drive not ready, a write-protected
// or read-only disk, a disk error) reaches the engine's handling in both programs: in the
// protected-mode program through the run time's I/O result, in the real-mode program
// through the chain of handlers, the lock drivers' in front of the engine's once a lock
// driver is set up. Not ready is "Drive not ready" (ErrDriveNotReady); the others fail the call as
// the DOS error says, and nothing is left over for the next call.
TEST(CriticalErrorChain, AFailingDeviceReachesTheEnginesHandlingInBothPrograms) {
  namespace dos = platform::dos;
  char dir[] = "/tmp/criterr_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string name = std::string(dir) + "/F.DAT";
  struct Case {
    const char* Name;
    dos::Op Op;
    int Errno;
    int16_t Code;
  };
  const Case cases[] = {
      {"no medium on a read", dos::Op::Read, ENOMEDIUM, 10110},
      {"device gone on a write", dos::Op::Write, ENXIO, 10110},
      {"read-only file system on a write", dos::Op::Write, EROFS, 10140},
      {"disk error on a read", dos::Op::Read, EIO, 10140},
      {"disk error on a seek", dos::Op::Seek, EIO, 10140},
  };
  for (bool realMode : {false, true}) {
    SCOPED_TRACE(realMode ? "real mode" : "protected mode");
    if (realMode) {
      CriticalErrorVector = SystemCriticalErrorHandler;
      HookEngineCriticalError();
      ConnectCriticalErrors();
      ASSERT_TRUE(SetLockDriver(NONET));
      EXPECT_EQ(CriticalErrorVector, &LockCriticalErrorHandler);
      EXPECT_EQ(LockCriticalStub.Previous, &EngineCriticalErrorHandler);
    } else {
      dos::SetCriticalErrorHandler(RunTimeCriticalError);
    }
    FileEntry f;
    ASSERT_TRUE(Report(InitFileEntry(f, name)));
    ClearEngineStatus();
    ASSERT_TRUE(Report(DosCreateFile(f)));
    ASSERT_TRUE(Report(WriteFileAt(f, 0, 4, "ABCD")));
    for (const Case& c : cases) {
      SCOPED_TRACE(c.Name);
      ClearEngineStatus();
      dos::ClearFaults();
      dos::Fault fault;
      fault.op = c.Op;
      fault.host_errno = c.Errno;
      dos::InjectFault(fault);
      char b[4] = {};
      const bool ok = c.Op == dos::Op::Write ? Report(WriteFileAt(f, 0, 4, "WXYZ")) : Report(ReadFileAt(f, 0, 4, b));
      dos::ClearFaults();
      EXPECT_FALSE(ok);
      EXPECT_EQ(EngineErrorCode, c.Code);
      // The next call is not failed by what was left over.
      ClearEngineStatus();
      EXPECT_TRUE(Report(ReadFileAt(f, 0, 4, b)));
      EXPECT_EQ(std::string(b, 4), "ABCD");
      EXPECT_FALSE(DriveNotReadyFlag || AccessFailedFlag);
      EXPECT_EQ(PendingIoResult, 0);
    }
    EXPECT_TRUE(Report(DosCloseFile(f)));
    if (realMode) {
      // The driver's exit puts the engine's handler back in front; the engine's exit
      // takes both off.
      LockDriver.Exit();
      EXPECT_EQ(CriticalErrorVector, &EngineCriticalErrorHandler);
      UnhookEngineCriticalError();
      EXPECT_EQ(CriticalErrorVector, &SystemCriticalErrorHandler);
      LockDriverSetUpHook = nullptr;
      LockDriverExitHook = nullptr;
    }
    dos::SetCriticalErrorHandler(nullptr);
  }
  ClearEngineStatus();
  unlink(name.c_str());
  rmdir(dir);
}

}  // namespace
