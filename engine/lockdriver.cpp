#include "engine/lockdriver.h"

#include "engine/doslayer.h"
#include "engine/fileblock.h"
#include "engine/netware.h"
#include "engine/realmodehooks.h"
#include "engine/status.h"
#include "platform/dos/dos.h"

namespace engine {

namespace dos = platform::dos;

namespace {

[[nodiscard]] bool NonetLock(uint32_t, uint32_t, int16_t, uint16_t, uint16_t) { return true; }
[[nodiscard]] bool NonetUnlock(uint32_t, uint32_t, int16_t) { return true; }
[[nodiscard]] bool DriverExit() {
  if (LockDriverExitHook != nullptr) LockDriverExitHook();
  return true;
}

// A NetWare failure goes to the status words like a DOS one, with the transport's
// function word.
void NoteNetWareFailure(uint16_t result, uint16_t shellFunction, uint16_t requesterFunction) {
  if (result == 0 || FirstDosError != 0) return;
  FirstDosFunction = RequesterKind == RequesterDos ? requesterFunction : shellFunction;
  FirstDosError = result;
}

[[nodiscard]] bool NovellLock(uint32_t position, uint32_t length, int16_t handle, uint16_t timeoutMs,
                              uint16_t delayMs) {
  // Every wait keeps within a bound the object layer set (a repeated call).
  const uint32_t clientWait = LockWaitWithinBound(timeoutMs);
  uint16_t r = NetWareRecordLock::Lock(handle, position, length, static_cast<uint16_t>(clientWait / NetWareTickMs));
  // Held elsewhere: retry without waiting in the client. A delay of 0 would never
  // add up to the timeout, so it gets no retries.
  if ((r & 0xFF) == 0xFF && timeoutMs != 0 && delayMs != 0) {
    uint32_t waited = delayMs;
    while (r != 0 && waited < timeoutMs) {
      r = NetWareRecordLock::Lock(handle, position, length, 0);
      waited += delayMs;
      if (r != 0 && waited < timeoutMs) {
        const uint32_t pause = LockWaitWithinBound(delayMs);
        if (pause == 0) break;
        LockRetryPause(static_cast<int32_t>(pause));
      }
    }
  }
  NoteNetWareFailure(r, 0xBC01, 0x1A01);
  return r == 0;
}

[[nodiscard]] bool NovellUnlock(uint32_t position, uint32_t length, int16_t handle) {
  uint16_t r = NetWareRecordLock::Unlock(handle, position, length);
  NoteNetWareFailure(r, 0xBE00, 0x1E00);
  return r == 0;
}

[[nodiscard]] bool MsnetLock(uint32_t position, uint32_t length, int16_t handle, uint16_t timeoutMs, uint16_t delayMs) {
  uint32_t waited = 0;
  for (;;) {
    waited += delayMs;
    NoteDosFunction(dos::FnLock);
    dos::Result r = dos::Lock(handle, position, length);
    if (r.Ok()) return true;
    NoteDosError(r.error);
    // A delay of 0 would never add up to the timeout: one attempt only.
    if (delayMs == 0 || waited >= timeoutMs) return false;
    // A bound the object layer set (a repeated call) ends the wait early.
    const uint32_t pause = LockWaitWithinBound(delayMs);
    if (pause == 0) return false;
    LockRetryPause(static_cast<int32_t>(pause));
  }
}

[[nodiscard]] bool MsnetUnlock(uint32_t position, uint32_t length, int16_t handle) {
  NoteDosFunction(dos::FnUnlock);
  dos::Result r = dos::Unlock(handle, position, length);
  if (r.Ok()) return true;
  NoteDosError(r.error);
  return false;
}

}  // namespace

const LockDriverVectors NonetDriver = {NonetLock, NonetUnlock, DriverExit};
const LockDriverVectors NovellDriver = {NovellLock, NovellUnlock, DriverExit};
const LockDriverVectors MsnetDriver = {MsnetLock, MsnetUnlock, DriverExit};

LockDriverVectors LockDriver = NonetDriver;
LockDriverHookProc LockDriverSetUpHook = nullptr;
LockDriverHookProc LockDriverExitHook = nullptr;

bool MsnetPresent() {
  uint16_t v = DosVersion();
  uint16_t version = static_cast<uint16_t>((v & 0xFF) * 256 + (v >> 8));
  if (version < 3 * 256 + 10) return false;
  // A lock call that fails for another reason than a missing function proves
  // region locking; these probes are not the engine call's failures.
  dos::Result probe = dos::Lock(0, 0, 0);
  if (!probe.Ok() && probe.error != dos::InvalidFunction) return true;
  if (probe.Ok()) dos::Unlock(0, 0, 0);
  for (uint8_t drive = 1; drive <= 26; ++drive) {
    dos::Result r = dos::IsRemoteDrive(drive);
    if (r.Ok() && (r.count & 0x1000) != 0) return true;
  }
  return false;
}

bool SetLockDriver(uint8_t networkType) {
  switch (networkType) {
    case NONET:
      HighestStation = 0;
      if (LockDriverSetUpHook != nullptr) LockDriverSetUpHook();
      LockDriver = NonetDriver;
      return true;
    case NOVELL:
      if (CheckNetworkPresent && GetRequesterKind() == RequesterNone) return false;
      HighestStation = MaxStations;
      if (LockDriverSetUpHook != nullptr) LockDriverSetUpHook();
      LockDriver = NovellDriver;
      return true;
    case MSNET:
      NotTheOutcome(SetSharingRetry(1, 0));
      if (CheckNetworkPresent && !MsnetPresent()) return false;
      HighestStation = MaxStations;
      if (LockDriverSetUpHook != nullptr) LockDriverSetUpHook();
      LockDriver = MsnetDriver;
      return true;
    default:
      return false;
  }
}

}  // namespace engine
