#include "realmode/criticalerror.h"

#include "engine/realmodehooks.h"
#include "engine/status.h"
#include "platform/dos/dos.h"

using namespace engine;

namespace dos = platform::dos;

CriticalErrorStub EngineCriticalStub{nullptr, &DriveNotReadyFlag, false};
CriticalErrorStub LockCriticalStub{nullptr, &AccessFailedFlag, false};
CriticalErrorHandler CriticalErrorVector = SystemCriticalErrorHandler;

namespace {

uint16_t LastDosError = 0;

bool DefaultExtendedError(uint8_t& errorClass) {
  switch (LastDosError) {
    case dos::SharingViolation:
    case dos::LockViolation:
      errorClass = ErrorClassLocked;
      return true;
    case 0:
      return false;
    default:
      errorClass = 13;  // unknown
      return true;
  }
}

uint8_t CallPrevious(const CriticalErrorStub& stub, uint8_t errorCode) {
  return stub.Previous != nullptr ? stub.Previous(errorCode) : CriticalFail;
}

void Hook(CriticalErrorStub& stub, CriticalErrorHandler handler) {
  if (stub.Installed) return;
  stub.Previous = CriticalErrorVector;
  CriticalErrorVector = handler;
  stub.Installed = true;
}

void Unhook(CriticalErrorStub& stub) {
  if (!stub.Installed) return;
  CriticalErrorVector = stub.Previous;
  stub.Installed = false;
}

}  // namespace

ExtendedErrorProc ExtendedErrorQuery = DefaultExtendedError;

uint8_t SystemCriticalErrorHandler(uint8_t) { return CriticalFail; }

void NoteCriticalDosError(uint16_t dosError) { LastDosError = dosError; }

uint8_t EngineCriticalErrorHandler(uint8_t errorCode) {
  if (errorCode == CriticalDriveNotReady) *EngineCriticalStub.Flag = true;
  return CallPrevious(EngineCriticalStub, errorCode);
}

uint8_t LockCriticalErrorHandler(uint8_t errorCode) {
  if (errorCode == CriticalDriveNotReady || errorCode == CriticalPrinterOutOfPaper)
    return CallPrevious(LockCriticalStub, errorCode);
  uint8_t errorClass = 0;
  if (ExtendedErrorQuery != nullptr && ExtendedErrorQuery(errorClass) &&
      (errorClass == ErrorClassTemporary || errorClass == ErrorClassLocked)) {
    *LockCriticalStub.Flag = true;
    return CriticalFail;
  }
  return CallPrevious(LockCriticalStub, errorCode);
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

uint8_t RaiseCriticalError(uint8_t errorCode, uint16_t dosError) {
  NoteCriticalDosError(dosError);
  return CriticalErrorVector != nullptr ? CriticalErrorVector(errorCode) : CriticalFail;
}
