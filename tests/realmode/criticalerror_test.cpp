/*
 * Exercises the chain of critical error handlers reached through CriticalErrorVector. A counting
 * handler stands at the bottom in place of the system's, the engine's handler is hooked above it,
 * and some tests put the lock driver's in front. A raised error is either answered on the way or
 * passed down, leaving flags behind, and CheckCriticalError later turns a flag into an engine
 * error code. The vector, the query and the flags are globals, so the fixture sets them before and
 * restores them after each test.
 */
#include "realmode/criticalerror.h"

#include <gtest/gtest.h>

#include "engine/status.h"
#include "platform/dos/dos.h"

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
        // Must be in place before the engine hooks in, because the engine's handler passes errors
        // on to the one it found there.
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
    EXPECT_EQ(RaiseCriticalError(CriticalDriveNotReady, platform::dos::kDriveNotReady), CriticalAbort);
    EXPECT_TRUE(DriveNotReadyFlag);
    EXPECT_EQ(SystemCalls, 1);
    EXPECT_TRUE(CheckCriticalError());
    EXPECT_EQ(EngineErrorCode, 10110);
    // The check consumes the flag, so the same failure is not reported twice.
    EXPECT_FALSE(DriveNotReadyFlag);
    ClearEngineStatus();
    // Code 12 is passed down just the same but leaves no flag, so the later check finds nothing.
    EXPECT_EQ(RaiseCriticalError(12, platform::dos::kGeneralFailure), CriticalAbort);
    EXPECT_FALSE(DriveNotReadyFlag);
    EXPECT_EQ(SystemCalls, 2);
    EXPECT_FALSE(CheckCriticalError());
}

TEST_F(CriticalErrorTest, TheLockDriversHandlerFailsConflictsWithoutAsking) {
    HookLockCriticalError();
    // The lock handler answers fail by itself only if the query works, the class is locked or
    // temporary, and the code is neither drive not ready nor printer out of paper. Any other row
    // goes down the chain, where the system handler is counted and aborts.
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
        EXPECT_EQ(RaiseCriticalError(c.code, platform::dos::kSharingViolation), c.answer) << int(c.code);
        EXPECT_EQ(AccessFailedFlag, c.access_failed) << int(c.code);
        EXPECT_EQ(DriveNotReadyFlag, c.not_ready) << int(c.code);
        EXPECT_EQ(SystemCalls, c.system_calls) << int(c.code);
    }
    // Set by hand, since the last row of the table leaves the flag clear.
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
    for (uint16_t dos_error : {platform::dos::kSharingViolation, platform::dos::kLockViolation}) {
        AccessFailedFlag = false;
        SystemCalls = 0;
        EXPECT_EQ(RaiseCriticalError(13, dos_error), CriticalFail);
        EXPECT_TRUE(AccessFailedFlag);
        EXPECT_EQ(SystemCalls, 0);
    }
    AccessFailedFlag = false;
    // A write fault is not classed as a conflict, so this one reaches the system handler.
    EXPECT_EQ(RaiseCriticalError(12, platform::dos::kWriteFault), CriticalAbort);
    EXPECT_FALSE(AccessFailedFlag);
    EXPECT_EQ(SystemCalls, 1);
    UnhookLockCriticalError();
}

}  // namespace
