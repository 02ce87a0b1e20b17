#include "engine/stations.h"

#include <algorithm>
#include <cstring>

#include "engine/formats.h"
#include "engine/headers.h"
#include "engine/journal.h"
#include "engine/lifecycle.h"
#include "engine/lockdriver.h"
#include "engine/pagecache.h"
#include "engine/status.h"
#include "platform/core/random.h"

namespace {

constexpr int32_t ReadLockTimeoutMs = LockTimeoutMs;
constexpr int32_t WriteLockTimeoutMs = LockTimeoutMs * LongLockFactor;
// A refresh under the write lock reads the head of the dialog file and the
// slots up to its own in one piece when that is this small.
constexpr int32_t SinglePieceRead = 512;
// The broadcast moves the station area in pieces of at most this many bytes.
constexpr int32_t BroadcastPieceBytes = 513;

bool Fail(int16_t Code) {
    SetEngineError(Code);
    return false;
}

int64_t StationArea(const NetInfo& N) { return N.StationAreaLength; }

bool LockStationArea(Fileblock* F) {
    return DriverLock(F->DialogFile, StationAreaOffset, StationArea(*F->NetInfo), WriteLockTimeoutMs,
                      LockRetryDelayMs);
}
bool UnlockStationArea(Fileblock* F) {
    return DriverUnlock(F->DialogFile, StationAreaOffset, StationArea(*F->NetInfo));
}

bool LockOwnSlot(Fileblock* F) {
    NetInfo& N = *F->NetInfo;
    return DriverLock(F->DialogFile, SlotPosition(N, N.OwnStation), N.SlotLength, ReadLockTimeoutMs,
                      LockRetryDelayMs);
}

// The slots before and after the own one, held during a repair by a station
// without the write lock.
struct OtherSlots {
    int64_t BeforePos, BeforeLen, AfterPos, AfterLen;
};
OtherSlots OtherSlotRegions(const NetInfo& N) {
    OtherSlots R;
    R.BeforePos = StationAreaOffset;
    R.BeforeLen = int64_t(N.OwnStation) * N.SlotLength;
    R.AfterPos = SlotPosition(N, N.OwnStation + 1);
    R.AfterLen = int64_t(N.HighestSlot - N.OwnStation) * N.SlotLength;
    return R;
}
bool LockOtherSlots(Fileblock* F, bool& Before, bool& After) {
    OtherSlots R = OtherSlotRegions(*F->NetInfo);
    Before = After = false;
    if (R.BeforeLen > 0) {
        if (!DriverLock(F->DialogFile, R.BeforePos, R.BeforeLen, 0, 0)) return false;
        Before = true;
    }
    if (R.AfterLen > 0) {
        if (!DriverLock(F->DialogFile, R.AfterPos, R.AfterLen, 0, 0)) return false;
        After = true;
    }
    return true;
}
void UnlockOtherSlots(Fileblock* F, bool Before, bool After) {
    OtherSlots R = OtherSlotRegions(*F->NetInfo);
    if (Before) DriverUnlock(F->DialogFile, R.BeforePos, R.BeforeLen);
    if (After) DriverUnlock(F->DialogFile, R.AfterPos, R.AfterLen);
}

void AllOnes(const NetInfo& N, uint8_t* Bitmap) { std::memset(Bitmap, 0xFF, N.SlotLength); }

// Re-reads what Bitmap marks as changed and forgets the pages of the changed
// keys. A failure leaves RefreshPending set, so the next refresh re-reads all.
bool ApplyBitmap(Fileblock* F, const uint8_t* Bitmap) {
    NetInfo& N = *F->NetInfo;
    if (!SlotBit(Bitmap, F->KeyCount + 1)) return true;
    bool Ok = true;
    if (!F->ReadOnly) {
        uint8_t Zeros[16] = {};
        Ok = WriteFileAt(F->DialogFile, SlotPosition(N, N.OwnStation), N.SlotLength, Zeros);
    }
    for (int i = 0; Ok && i <= F->KeyCount; ++i) {
        if (!SlotBit(Bitmap, i)) continue;
        uint8_t InUse = 0;
        // The key count cannot change under an open Fileblock; ReadHeader
        // refuses a header whose geometry differs from the open's.
        Ok = ReadHeader(F, i, InUse);
        if (!Ok) break;
        if (i > 0) {
            FileDescriptor& D = Descriptor(*F, i);
            D.PositionValid = false;
            F->PageSetCount = std::max(F->PageSetCount, D.Highest);
            DropKeyPages(F, i);
        }
    }
    if (!Ok) N.RefreshPending = true;
    return Ok;
}

}  // namespace

// ---- lock driver calls ------------------------------------------------------------

bool DriverLock(const FileEntry& File, int64_t Position, int64_t Length, int32_t TimeoutMs, int32_t DelayMs) {
    if (Position < 0 || Length < 0 || Position + Length > 0xFFFFFFFFll) return false;
    return LockDriver.Lock(uint32_t(Position), uint32_t(Length), File.Handle, uint16_t(TimeoutMs),
                           uint16_t(DelayMs));
}

bool DriverUnlock(const FileEntry& File, int64_t Position, int64_t Length) {
    if (Position < 0 || Length < 0 || Position + Length > 0xFFFFFFFFll) return false;
    return LockDriver.Unlock(uint32_t(Position), uint32_t(Length), File.Handle);
}

// ---- station slots --------------------------------------------------------------------

bool PickStationSlot(FileEntry& Dialog, uint16_t& Station, uint16_t HighestSlot) {
    if (HighestSlot == 0) return Fail(ErrTooManyStations);
    const uint16_t Start = uint16_t(platform::RandomBetween(1, HighestSlot));
    uint16_t S = Start;
    do {
        if (DriverLock(Dialog, int64_t(StationBytesEnd) - S, 1, 0, 0)) {
            Station = S;
            return true;
        }
        S = S - 1 == 0 ? HighestSlot : uint16_t(S - 1);
    } while (S != Start);
    return Fail(ErrTooManyStations);
}

bool ReleaseStationSlot(FileEntry& Dialog, uint16_t Station) {
    if (!DriverUnlock(Dialog, int64_t(StationBytesEnd) - Station, 1)) return Fail(ErrSlotUnlockFailed);
    return true;
}

bool ExclusiveTest(FileEntry& Dialog) {
    if (!DriverLock(Dialog, ExclusiveTestPosition, ExclusiveTestLength, 0, 0)) return false;
    DriverUnlock(Dialog, ExclusiveTestPosition, ExclusiveTestLength);
    return true;
}

bool ReleaseReadLockRegion(Fileblock* F) {
    NetInfo& N = *F->NetInfo;
    return DriverUnlock(F->DialogFile, SlotPosition(N, N.OwnStation), N.SlotLength);
}

// ---- refresh ----------------------------------------------------------------------------

bool Refresh(Fileblock* F, bool FromWriteLock) {
    if (F->NetInfo == nullptr) return true;
    NetInfo& N = *F->NetInfo;
    uint8_t Bitmap[16] = {};
    uint8_t Head[SinglePieceRead];
    bool Valid = false;
    bool ReadOk = true;
    bool HoldRead = false;

    const int64_t OwnPos = SlotPosition(N, N.OwnStation);
    if (FromWriteLock) {
        const int64_t Upto = OwnPos + N.SlotLength;
        if (Upto <= SinglePieceRead) {
            ReadOk = ReadFileAt(F->DialogFile, 0, Upto, Head);
            if (ReadOk) std::memcpy(Bitmap, Head + OwnPos, N.SlotLength);
        } else {
            ReadOk = ReadFileAt(F->DialogFile, 0, 3, Head) &&
                     ReadFileAt(F->DialogFile, OwnPos, N.SlotLength, Bitmap);
        }
    } else {
        if (!LockOwnSlot(F)) return Fail(ErrAccess);
        HoldRead = true;
        ReadOk = ReadFileAt(F->DialogFile, 0, 3, Head) && ReadFileAt(F->DialogFile, OwnPos, N.SlotLength, Bitmap);
    }
    if (!ReadOk && EngineErrorCode == ErrAccess) {
        if (HoldRead) ReleaseReadLockRegion(F);
        return false;
    }
    Valid = ReadOk && GetWord(Head + 1) == StationAreaWord;

    if (Valid) {
        if (N.RefreshPending) {
            AllOnes(N, Bitmap);
            N.RefreshPending = false;
        }
        if (!ApplyBitmap(F, Bitmap)) {
            if (HoldRead) ReleaseReadLockRegion(F);
            return false;
        }
        return true;
    }

    // No station area: a station was interrupted in the middle of a save-mode
    // change and left its journal.
    ClearEngineStatus();
    bool Before = false, After = false;
    bool Ok = true;
    if (!FromWriteLock && !LockOtherSlots(F, Before, After)) {
        Ok = Fail(ErrLockFailed);
    }
    if (Ok) Ok = FileblockRepair(F);
    if (Ok) {
        AllOnes(N, Bitmap);
        Ok = ApplyBitmap(F, Bitmap);
    }
    if (Ok) {
        if (FromWriteLock && F->SaveMode)
            N.NoticeAllPending = true;
        else
            Ok = BroadcastChanges(F, Bitmap);
    }
    if (!FromWriteLock) {
        EngineStatusBlock Saved;
        SaveEngineStatus(Saved);
        UnlockOtherSlots(F, Before, After);
        if (!Ok) ReleaseReadLockRegion(F);
        RestoreEngineStatus(Saved);
    }
    return Ok;
}

// ---- change notices ------------------------------------------------------------------

bool BroadcastChanges(Fileblock* F, const uint8_t* Bitmap) {
    if (F->NetInfo == nullptr) return true;
    NetInfo& N = *F->NetInfo;
    // The station area takes the place of a journal: the next one starts afresh.
    F->JournalEnd = 0;
    const int SL = N.SlotLength;
    bool AllSet = true;
    for (int i = 0; i <= F->KeyCount; ++i) AllSet = AllSet && SlotBit(Bitmap, i);

    const int PerPiece = std::max(1, BroadcastPieceBytes / SL);
    const int Slots = N.HighestSlot + 1;
    uint8_t Piece[2 + BroadcastPieceBytes + 16];
    for (int First = 0; First < Slots; First += PerPiece) {
        const int Count = std::min(PerPiece, Slots - First);
        const int64_t Bytes = int64_t(Count) * SL;
        uint8_t* Area = Piece + 2;
        const int64_t Pos = SlotPosition(N, First);
        if (!AllSet) {
            if (!ReadFileAt(F->DialogFile, Pos, Bytes, Area)) return false;
        } else {
            // Not read: slot 0 goes out as zeros (a NONET station reads it as its own).
            std::memset(Area, 0, size_t(Bytes));
        }
        for (int j = First; j < First + Count; ++j) {
            if (j == 0) continue;
            uint8_t* Slot = Area + int64_t(j - First) * SL;
            if (j == N.OwnStation)
                std::memset(Slot, 0, SL);
            else
                for (int b = 0; b < SL; ++b) Slot[b] = uint8_t(Slot[b] | Bitmap[b]);
        }
        bool Ok;
        if (First == 0) {
            PutWord(Piece, StationAreaWord);
            Ok = WriteFileAt(F->DialogFile, 1, Bytes + 2, Piece);
        } else {
            Ok = WriteFileAt(F->DialogFile, Pos, Bytes, Area);
        }
        if (!Ok) return false;
    }
    return true;
}

bool NotifyChanges(Fileblock* F) {
    if (F->NetInfo == nullptr) return true;
    NetInfo& N = *F->NetInfo;
    uint8_t Bitmap[16] = {};
    if (F->SaveMode) {
        // The journal has overwritten the station area: everybody re-reads all.
        AllOnes(N, Bitmap);
        Descriptor(*F, 0).HeaderDirty = false;
        return BroadcastChanges(F, Bitmap);
    }
    if (!F->InUseWritten) return true;  // nothing changed

    if (N.NoticeAllPending) {
        AllOnes(N, Bitmap);
        N.NoticeAllPending = false;
    } else {
        for (int i = 0; i <= F->KeyCount; ++i) {
            const FileDescriptor& D = Descriptor(*F, i);
            if (D.HeaderDirty || D.HeaderWritten) SetSlotBit(Bitmap, i);
        }
        SetSlotBit(Bitmap, F->KeyCount + 1);
    }
    if (!FlushFileblock(F, false)) return false;
    FileDescriptor& D0 = Descriptor(*F, 0);
    // The notice goes out before the in-use byte is cleared: a station that
    // dies in between leaves the byte set, never a change the others would
    // not hear of (and then overwrite from their stale pages).
    if (D0.HeaderDirty || D0.HeaderWritten) {
        if (!WriteHeader(F, 0, 1)) return false;
    }
    D0.HeaderDirty = false;
    if (!BroadcastChanges(F, Bitmap)) return false;
    const uint8_t InUse = ClosingInUse(F);
    if (!WriteFileAt(F->DataFile, DataInUseOffset, 1, &InUse)) return false;
    if (InUse == 0) F->InUseWritten = false;
    return true;
}

// ---- the three locks ---------------------------------------------------------------------

bool LockFileblock(Fileblock* F) {
    if (F->NetInfo == nullptr || F->NetInfo->AllReadOnly) return true;
    NetInfo& N = *F->NetInfo;
    if (N.Locked) return true;
    if (N.ReadLocked) {
        if (!ReleaseReadLockRegion(F)) return Fail(ErrUnlockFailed);
        N.ReadLocked = false;
    }
    if (!LockStationArea(F)) return Fail(ErrLockFailed);
    bool Ok = Refresh(F, true);
    if (Ok) {
        // A station that died in the middle of a change outside save mode left
        // the in-use byte set: the files may be inconsistent.
        uint8_t Header[DataHeaderSize];
        Ok = ReadFileAt(F->DataFile, 0, DataHeaderSize, Header);
        if (Ok && Header[DataInUseOffset] != 0 && !F->InUseWritten) Ok = Fail(ErrFileDefect);
        // The byte clear, but the data header moved on without a notice: a
        // holder died between its change and the notice. Everything is read again.
        const DataHeader H = DecodeDataHeader(Header);
        const FileDescriptor& D0 = Descriptor(*F, 0);
        if (Ok && (H.FreeHead != D0.FreeHead || H.FreeCount != D0.FreeCount || H.HighestRecord != D0.Highest)) {
            uint8_t Bitmap[16] = {};
            AllOnes(N, Bitmap);
            Ok = ApplyBitmap(F, Bitmap);
        }
    }
    // The station area on disk may stay until the first commit of a journal.
    if (Ok && F->SaveMode) Ok = EmptyJournal(F);
    if (!Ok) {
        EngineStatusBlock Saved;
        SaveEngineStatus(Saved);
        UnlockStationArea(F);
        RestoreEngineStatus(Saved);
        return false;
    }
    N.Locked = true;
    for (int i = 0; i <= F->KeyCount; ++i) Descriptor(*F, i).HeaderWritten = false;
    return true;
}

namespace {

// Ends the write lock: the changes go out first; a failed notice keeps the lock.
bool EndWriteLock(Fileblock* F) {
    NetInfo& N = *F->NetInfo;
    if (!F->ReadOnly && !NotifyChanges(F)) return false;
    if (!UnlockStationArea(F)) return Fail(ErrUnlockFailed);
    N.Locked = false;
    if (!NoNetwork) F->InUseWritten = false;
    return true;
}

}  // namespace

bool ReadLockFileblock(Fileblock* F) {
    if (F->NetInfo == nullptr || F->NetInfo->AllReadOnly) return true;
    NetInfo& N = *F->NetInfo;
    if (N.ReadLocked) return true;
    if (N.Locked && !EndWriteLock(F)) return false;
    if (!Refresh(F, false)) {
        if (EngineErrorCode == ErrAccess) SetEngineError(ErrReadLockFailed);
        return false;
    }
    N.ReadLocked = true;
    return true;
}

bool UnlockFileblock(Fileblock* F) {
    if (F->NetInfo == nullptr || F->NetInfo->AllReadOnly) return true;
    NetInfo& N = *F->NetInfo;
    if (N.Locked) return EndWriteLock(F);
    if (N.ReadLocked) {
        if (!ReleaseReadLockRegion(F)) return Fail(ErrUnlockFailed);
        N.ReadLocked = false;
    }
    return true;
}
