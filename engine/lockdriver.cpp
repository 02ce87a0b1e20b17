#include "engine/lockdriver.h"

#include "engine/doslayer.h"
#include "engine/fileblock.h"
#include "engine/netware.h"
#include "engine/realmodehooks.h"
#include "engine/status.h"
#include "platform/dos/dos.h"

namespace dos = platform::dos;

namespace {

bool NonetLock(uint32_t, uint32_t, int16_t, uint16_t, uint16_t) { return true; }
bool NonetUnlock(uint32_t, uint32_t, int16_t) { return true; }
bool DriverExit() {
    if (LockDriverExitHook != nullptr) LockDriverExitHook();
    return true;
}

// A NetWare failure goes to the status words like a DOS one, with the transport's
// function word.
void NoteNetWareFailure(uint16_t Result, uint16_t ShellFunction, uint16_t RequesterFunction) {
    if (Result == 0 || FirstDosError != 0) return;
    FirstDosFunction = RequesterKind == RequesterDos ? RequesterFunction : ShellFunction;
    FirstDosError = Result;
}

bool NovellLock(uint32_t Position, uint32_t Length, int16_t Handle, uint16_t TimeoutMs, uint16_t DelayMs) {
    uint16_t r = NetWareRecordLock::Lock(Handle, Position, Length, static_cast<uint16_t>(TimeoutMs / NetWareTickMs));
    // Held elsewhere: retry without waiting in the client. A delay of 0 would never
    // add up to the timeout, so it gets no retries.
    if ((r & 0xFF) == 0xFF && TimeoutMs != 0 && DelayMs != 0) {
        uint32_t waited = DelayMs;
        while (r != 0 && waited < TimeoutMs) {
            r = NetWareRecordLock::Lock(Handle, Position, Length, 0);
            waited += DelayMs;
            if (r != 0 && waited < TimeoutMs) LockRetryPause(DelayMs);
        }
    }
    NoteNetWareFailure(r, 0xBC01, 0x1A01);
    return r == 0;
}

bool NovellUnlock(uint32_t Position, uint32_t Length, int16_t Handle) {
    uint16_t r = NetWareRecordLock::Unlock(Handle, Position, Length);
    NoteNetWareFailure(r, 0xBE00, 0x1E00);
    return r == 0;
}

bool MsnetLock(uint32_t Position, uint32_t Length, int16_t Handle, uint16_t TimeoutMs, uint16_t DelayMs) {
    uint32_t waited = 0;
    for (;;) {
        waited += DelayMs;
        NoteDosFunction(dos::kFnLock);
        dos::Result r = dos::Lock(Handle, Position, Length);
        if (r.ok()) return true;
        NoteDosError(r.error);
        // A delay of 0 would never add up to the timeout: one attempt only.
        if (DelayMs == 0 || waited >= TimeoutMs) return false;
        LockRetryPause(DelayMs);
    }
}

bool MsnetUnlock(uint32_t Position, uint32_t Length, int16_t Handle) {
    NoteDosFunction(dos::kFnUnlock);
    dos::Result r = dos::Unlock(Handle, Position, Length);
    if (r.ok()) return true;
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
    if (!probe.ok() && probe.error != dos::kInvalidFunction) return true;
    if (probe.ok()) dos::Unlock(0, 0, 0);
    for (uint8_t drive = 1; drive <= 26; ++drive) {
        dos::Result r = dos::IsRemoteDrive(drive);
        if (r.ok() && (r.count & 0x1000) != 0) return true;
    }
    return false;
}

bool SetLockDriver(uint8_t NetworkType) {
    switch (NetworkType) {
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
            SetSharingRetry(1, 0);
            if (CheckNetworkPresent && !MsnetPresent()) return false;
            HighestStation = MaxStations;
            if (LockDriverSetUpHook != nullptr) LockDriverSetUpHook();
            LockDriver = MsnetDriver;
            return true;
        default:
            return false;
    }
}
