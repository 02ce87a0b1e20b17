#include "realmode/criticalerror.h"

#include "engine/realmodehooks.h"
#include "engine/status.h"
#include "platform/dos/dos.h"

namespace dos = platform::dos;

CriticalErrorStub EngineCriticalStub{nullptr, &DriveNotReadyFlag, false};
CriticalErrorStub LockCriticalStub{nullptr, &AccessFailedFlag, false};
CriticalErrorHandler CriticalErrorVector = SystemCriticalErrorHandler;

namespace {

uint16_t LastDosError = 0;

bool DefaultExtendedError(uint8_t& ErrorClass) {
    switch (LastDosError) {
        case dos::kSharingViolation:
        case dos::kLockViolation:
            ErrorClass = ErrorClassLocked;
            return true;
        case 0:
            return false;
        default:
            ErrorClass = 13;  // unknown
            return true;
    }
}

uint8_t CallPrevious(const CriticalErrorStub& Stub, uint8_t ErrorCode) {
    return Stub.Previous != nullptr ? Stub.Previous(ErrorCode) : CriticalFail;
}

void Hook(CriticalErrorStub& Stub, CriticalErrorHandler Handler) {
    if (Stub.Installed) return;
    Stub.Previous = CriticalErrorVector;
    CriticalErrorVector = Handler;
    Stub.Installed = true;
}

void Unhook(CriticalErrorStub& Stub) {
    if (!Stub.Installed) return;
    CriticalErrorVector = Stub.Previous;
    Stub.Installed = false;
}

}  // namespace

ExtendedErrorProc ExtendedErrorQuery = DefaultExtendedError;

uint8_t SystemCriticalErrorHandler(uint8_t) { return CriticalFail; }

void NoteCriticalDosError(uint16_t DosError) { LastDosError = DosError; }

uint8_t EngineCriticalErrorHandler(uint8_t ErrorCode) {
    if (ErrorCode == CriticalDriveNotReady) *EngineCriticalStub.Flag = true;
    return CallPrevious(EngineCriticalStub, ErrorCode);
}

uint8_t LockCriticalErrorHandler(uint8_t ErrorCode) {
    if (ErrorCode == CriticalDriveNotReady || ErrorCode == CriticalPrinterOutOfPaper)
        return CallPrevious(LockCriticalStub, ErrorCode);
    uint8_t Class = 0;
    if (ExtendedErrorQuery != nullptr && ExtendedErrorQuery(Class) &&
        (Class == ErrorClassTemporary || Class == ErrorClassLocked)) {
        *LockCriticalStub.Flag = true;
        return CriticalFail;
    }
    return CallPrevious(LockCriticalStub, ErrorCode);
}

void HookEngineCriticalError() { Hook(EngineCriticalStub, EngineCriticalErrorHandler); }
// The vector found at the engine's start: both handlers come off.
void UnhookEngineCriticalError() {
    if (!EngineCriticalStub.Installed) return;
    CriticalErrorVector = EngineCriticalStub.Previous;
    EngineCriticalStub.Installed = false;
    LockCriticalStub.Installed = false;
}
void HookLockCriticalError() { Hook(LockCriticalStub, LockCriticalErrorHandler); }
void UnhookLockCriticalError() { Unhook(LockCriticalStub); }

void ConnectCriticalErrors() {
    dos::SetCriticalErrorHandler(RaiseCriticalError);
    LockDriverSetUpHook = HookLockCriticalError;
    LockDriverExitHook = UnhookLockCriticalError;
}

uint8_t RaiseCriticalError(uint8_t ErrorCode, uint16_t DosError) {
    NoteCriticalDosError(DosError);
    return CriticalErrorVector != nullptr ? CriticalErrorVector(ErrorCode) : CriticalFail;
}
