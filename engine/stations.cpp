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

namespace engine {

namespace {

constexpr int32_t ReadLockTimeoutMs = LockTimeoutMs;
constexpr int32_t WriteLockTimeoutMs = LockTimeoutMs * LongLockFactor;
// A refresh under the write lock reads the head of the dialog file and the
// slots up to its own in one piece when that is this small.
constexpr int32_t SinglePieceRead = 512;
// The broadcast moves the station area in pieces of at most this many bytes.
constexpr int32_t BroadcastPieceBytes = 513;

bool Fail(int16_t code) {
  SetEngineError(code);
  return false;
}

int64_t StationArea(const NetInfo& n) { return n.StationAreaLength; }

bool LockStationArea(Fileblock* f) {
  return DriverLock(f->DialogFile, StationAreaOffset, StationArea(*f->NetInfo), WriteLockTimeoutMs, LockRetryDelayMs);
}
bool UnlockStationArea(Fileblock* f) {
  return DriverUnlock(f->DialogFile, StationAreaOffset, StationArea(*f->NetInfo));
}

bool LockOwnSlot(Fileblock* f) {
  NetInfo& n = *f->NetInfo;
  return DriverLock(f->DialogFile, SlotPosition(n, n.OwnStation), n.SlotLength, ReadLockTimeoutMs, LockRetryDelayMs);
}

// The slots before and after the own one, held during a repair by a station
// without the write lock.
struct OtherSlots {
  int64_t BeforePos, BeforeLen, AfterPos, AfterLen;
};
OtherSlots OtherSlotRegions(const NetInfo& n) {
  OtherSlots r;
  r.BeforePos = StationAreaOffset;
  r.BeforeLen = int64_t(n.OwnStation) * n.SlotLength;
  r.AfterPos = SlotPosition(n, n.OwnStation + 1);
  r.AfterLen = int64_t(n.HighestSlot - n.OwnStation) * n.SlotLength;
  return r;
}
bool LockOtherSlots(Fileblock* f, bool& before, bool& after) {
  OtherSlots r = OtherSlotRegions(*f->NetInfo);
  before = after = false;
  if (r.BeforeLen > 0) {
    if (!DriverLock(f->DialogFile, r.BeforePos, r.BeforeLen, 0, 0)) return false;
    before = true;
  }
  if (r.AfterLen > 0) {
    if (!DriverLock(f->DialogFile, r.AfterPos, r.AfterLen, 0, 0)) return false;
    after = true;
  }
  return true;
}
void UnlockOtherSlots(Fileblock* f, bool before, bool after) {
  OtherSlots r = OtherSlotRegions(*f->NetInfo);
  if (before) NotTheOutcome(DriverUnlock(f->DialogFile, r.BeforePos, r.BeforeLen));
  if (after) NotTheOutcome(DriverUnlock(f->DialogFile, r.AfterPos, r.AfterLen));
}

void AllOnes(const NetInfo& n, uint8_t* bitmap) { std::memset(bitmap, 0xFF, n.SlotLength); }

// Reads header I from disk again; a key's cached pages go.
bool RereadHeader(Fileblock* f, int i) {
  uint8_t inUse = 0;
  // The key count cannot change under an open Fileblock; ReadHeader
  // refuses a header whose geometry differs from the open's.
  ClearEngineStatus();
  if (!Report(ReadHeader(f, i, inUse))) return false;
  if (i > 0) {
    FileDescriptor& d = Descriptor(*f, i);
    d.PositionValid = false;
    f->PageSetCount = std::max(f->PageSetCount, d.Highest);
    DropKeyPages(f, i);
  }
  return true;
}

// Re-reads what Bitmap marks as changed and forgets the pages of the changed
// keys. A failure leaves RefreshPending set, so the next refresh re-reads all.
bool ApplyBitmap(Fileblock* f, const uint8_t* bitmap) {
  NetInfo& n = *f->NetInfo;
  if (!SlotBit(bitmap, f->KeyCount + 1)) return true;
  bool ok = true;
  if (!f->ReadOnly) {
    uint8_t zeros[16] = {};
    ok = Report(WriteFileAt(f->DialogFile, SlotPosition(n, n.OwnStation), n.SlotLength, zeros));
  }
  for (int i = 0; ok && i <= f->KeyCount; ++i)
    if (SlotBit(bitmap, i)) ok = RereadHeader(f, i);
  if (!ok) n.RefreshPending = true;
  return ok;
}

// A dead station's journal has taken the place of the bits the others left
// for this one: what they changed since it last looked is unknown, and the
// replay checks the journal's page and record numbers against the headers.
// So every header is read as it is on disk now (a header that cannot be read
// keeps what this station had; the replay puts back those it journalled).
void RereadHeadersForReplay(Fileblock* f) {
  EngineStatusBlock saved;
  SaveEngineStatus(saved);
  for (int i = 0; i <= f->KeyCount; ++i)
    if (!RereadHeader(f, i)) ClearEngineStatus();
  RestoreEngineStatus(saved);
}

// Everything is read again, and the notice the dead station owed goes out
// for it, which also cuts its journal behind the area. Without the write lock
// that takes the other slots; while another holds his, the notice is left to
// the next station that looks, which finds the same. A read lock is kept.
bool RefreshAfterUnnoticedChange(Fileblock* f, bool fromWriteLock) {
  NetInfo& n = *f->NetInfo;
  uint8_t bitmap[16] = {};
  AllOnes(n, bitmap);
  n.RefreshPending = false;
  bool ok = ApplyBitmap(f, bitmap);
  if (ok && !f->ReadOnly) {
    if (fromWriteLock && f->SaveMode) {
      // Every save-mode unlock tells everybody that everything changed.
      n.NoticeAllPending = true;
    } else if (fromWriteLock) {
      ok = BroadcastChanges(f, bitmap);
    } else {
      bool before = false, after = false;
      if (LockOtherSlots(f, before, after))
        ok = BroadcastChanges(f, bitmap);
      else
        ClearEngineStatus();
      EngineStatusBlock saved;
      SaveEngineStatus(saved);
      UnlockOtherSlots(f, before, after);
      RestoreEngineStatus(saved);
    }
    if (!ok) n.RefreshPending = true;
  }
  if (!ok && !fromWriteLock) Quietly([&] { return ReleaseReadLockRegion(f); });
  return ok;
}

}  // namespace

// ---- lock driver calls ------------------------------------------------------------

bool DriverLock(const FileEntry& file, int64_t position, int64_t length, int32_t timeoutMs, int32_t delayMs) {
  if (position < 0 || length < 0 || position + length > 0xFFFFFFFFll) return false;
  return LockDriver.Lock(uint32_t(position), uint32_t(length), file.Handle, uint16_t(timeoutMs), uint16_t(delayMs));
}

bool DriverUnlock(const FileEntry& file, int64_t position, int64_t length) {
  if (position < 0 || length < 0 || position + length > 0xFFFFFFFFll) return false;
  return LockDriver.Unlock(uint32_t(position), uint32_t(length), file.Handle);
}

// ---- station slots --------------------------------------------------------------------

bool PickStationSlot(FileEntry& dialog, uint16_t& station, uint16_t highestSlot) {
  if (highestSlot == 0) return Fail(ErrTooManyStations);
  const uint16_t start = uint16_t(platform::RandomBetween(1, highestSlot));
  uint16_t s = start;
  do {
    if (DriverLock(dialog, int64_t(StationBytesEnd) - s, 1, 0, 0)) {
      station = s;
      return true;
    }
    s = s - 1 == 0 ? highestSlot : uint16_t(s - 1);
  } while (s != start);
  return Fail(ErrTooManyStations);
}

bool ReleaseStationSlot(FileEntry& dialog, uint16_t station) {
  if (!DriverUnlock(dialog, int64_t(StationBytesEnd) - station, 1)) return Fail(ErrSlotUnlockFailed);
  return true;
}

bool ExclusiveTest(FileEntry& dialog) {
  if (!DriverLock(dialog, ExclusiveTestPosition, ExclusiveTestLength, 0, 0)) return false;
  NotTheOutcome(DriverUnlock(dialog, ExclusiveTestPosition, ExclusiveTestLength));
  return true;
}

bool ReleaseReadLockRegion(Fileblock* f) {
  NetInfo& n = *f->NetInfo;
  return DriverUnlock(f->DialogFile, SlotPosition(n, n.OwnStation), n.SlotLength);
}

// ---- refresh ----------------------------------------------------------------------------

bool Refresh(Fileblock* f, bool fromWriteLock) {
  if (f->NetInfo == nullptr) return true;
  NetInfo& n = *f->NetInfo;
  uint8_t bitmap[16] = {};
  uint8_t head[SinglePieceRead];
  bool valid = false;
  bool readOk = true;
  bool holdRead = false;

  const int64_t ownPos = SlotPosition(n, n.OwnStation);
  if (fromWriteLock) {
    const int64_t upto = ownPos + n.SlotLength;
    if (upto <= SinglePieceRead) {
      readOk = Report(ReadFileAt(f->DialogFile, 0, upto, head));
      if (readOk) std::memcpy(bitmap, head + ownPos, n.SlotLength);
    } else {
      readOk = Report(ReadFileAt(f->DialogFile, 0, 3, head)) &&
               Report(ReadFileAt(f->DialogFile, ownPos, n.SlotLength, bitmap));
    }
  } else {
    if (!LockOwnSlot(f)) return Fail(ErrAccess);
    holdRead = true;
    readOk = Report(ReadFileAt(f->DialogFile, 0, 3, head)) &&
             Report(ReadFileAt(f->DialogFile, ownPos, n.SlotLength, bitmap));
  }
  if (!readOk && EngineErrorCode == ErrAccess) {
    if (holdRead) NotTheOutcome(ReleaseReadLockRegion(f));
    return false;
  }
  valid = readOk && GetWord(head + 1) == StationAreaWord;
  // The word 2000 in a file longer than the station area: a station ended its
  // journal in place and died before its unlock wrote the notice over the
  // journal's bytes. Its change stands, and these slots tell nothing of it.
  bool unnoticed = false;
  if (valid) {
    uint32_t size = 0;
    if (!Report(DosFileSize(f->DialogFile, size))) {
      if (holdRead) NotTheOutcome(ReleaseReadLockRegion(f));
      return false;
    }
    unnoticed = int64_t(size) > StationAreaOffset + StationArea(n);
  }
  if (unnoticed) return RefreshAfterUnnoticedChange(f, fromWriteLock);

  if (valid) {
    if (n.RefreshPending) {
      AllOnes(n, bitmap);
      n.RefreshPending = false;
    }
    if (!ApplyBitmap(f, bitmap)) {
      if (holdRead) NotTheOutcome(ReleaseReadLockRegion(f));
      return false;
    }
    return true;
  }

  // No station area: a station was interrupted in the middle of a save-mode
  // change and left its journal.
  ClearEngineStatus();
  bool before = false, after = false;
  bool ok = true;
  if (!fromWriteLock && !LockOtherSlots(f, before, after)) {
    ok = Fail(ErrLockFailed);
  }
  if (ok) {
    RereadHeadersForReplay(f);
    ok = FileblockRepair(f);
  }
  if (ok) {
    AllOnes(n, bitmap);
    ok = ApplyBitmap(f, bitmap);
  }
  if (ok) {
    if (fromWriteLock && f->SaveMode)
      n.NoticeAllPending = true;
    else
      ok = BroadcastChanges(f, bitmap);
  }
  if (!fromWriteLock) {
    EngineStatusBlock saved;
    SaveEngineStatus(saved);
    UnlockOtherSlots(f, before, after);
    if (!ok) NotTheOutcome(ReleaseReadLockRegion(f));
    RestoreEngineStatus(saved);
  }
  return ok;
}

// ---- change notices ------------------------------------------------------------------

bool BroadcastChanges(Fileblock* f, const uint8_t* bitmap) {
  if (f->NetInfo == nullptr) return true;
  NetInfo& n = *f->NetInfo;
  // The station area takes the place of a journal: the next one starts afresh.
  f->JournalEnd = 0;
  const int sl = n.SlotLength;
  bool allSet = true;
  for (int i = 0; i <= f->KeyCount; ++i) allSet = allSet && SlotBit(bitmap, i);

  const int perPiece = std::max(1, BroadcastPieceBytes / sl);
  const int slots = n.HighestSlot + 1;
  uint8_t piece[2 + BroadcastPieceBytes + 16];
  // A journal ended in place keeps the word 2000 on disk at byte 1: it is not
  // written again, so that no cut can leave the file without it, and the
  // journal behind the area is cut off.
  uint32_t size = 0;
  bool wordKept = false;
  Quietly([&] {
    uint8_t head[3];
    wordKept = Report(DosFileSize(f->DialogFile, size)) && size >= 3 && Report(ReadFileAt(f->DialogFile, 0, 3, head)) &&
               GetWord(head + 1) == StationAreaWord;
  });
  for (int first = 0; first < slots; first += perPiece) {
    const int count = std::min(perPiece, slots - first);
    const int64_t bytes = int64_t(count) * sl;
    uint8_t* area = piece + 2;
    const int64_t pos = SlotPosition(n, first);
    if (!allSet) {
      if (!Report(ReadFileAt(f->DialogFile, pos, bytes, area))) return false;
    } else {
      // Not read: slot 0 goes out as zeros (a NONET station reads it as its own).
      std::memset(area, 0, size_t(bytes));
    }
    for (int j = first; j < first + count; ++j) {
      if (j == 0) continue;
      uint8_t* slot = area + int64_t(j - first) * sl;
      if (j == n.OwnStation)
        std::memset(slot, 0, sl);
      else
        for (int b = 0; b < sl; ++b) slot[b] = uint8_t(slot[b] | bitmap[b]);
    }
    bool ok;
    if (first == 0 && !wordKept) {
      PutWord(piece, StationAreaWord);
      ok = Report(WriteFileAt(f->DialogFile, 1, bytes + 2, piece));
    } else {
      ok = Report(WriteFileAt(f->DialogFile, pos, bytes, area));
    }
    if (!ok) return false;
  }
  const int64_t end = SlotPosition(n, 0) + int64_t(slots) * sl;
  if (wordKept && int64_t(size) > end && !Report(WriteFileAt(f->DialogFile, end, 0, nullptr))) return false;
  return true;
}

bool NotifyChanges(Fileblock* f) {
  if (f->NetInfo == nullptr) return true;
  NetInfo& n = *f->NetInfo;
  uint8_t bitmap[16] = {};
  if (f->SaveMode) {
    // The journal has overwritten the station area: everybody re-reads all.
    AllOnes(n, bitmap);
    Descriptor(*f, 0).HeaderDirty = false;
    return BroadcastChanges(f, bitmap);
  }
  if (!f->InUseWritten) return true;  // nothing changed

  if (n.NoticeAllPending) {
    AllOnes(n, bitmap);
    n.NoticeAllPending = false;
  } else {
    for (int i = 0; i <= f->KeyCount; ++i) {
      const FileDescriptor& d = Descriptor(*f, i);
      if (d.HeaderDirty || d.HeaderWritten) SetSlotBit(bitmap, i);
    }
    SetSlotBit(bitmap, f->KeyCount + 1);
  }
  ClearEngineStatus();
  if (!Report(FlushFileblock(f, false))) return false;
  FileDescriptor& d0 = Descriptor(*f, 0);
  // The notice goes out before the in-use byte is cleared: a station that
  // dies in between leaves the byte set, never a change the others would
  // not hear of (and then overwrite from their stale pages).
  if ((d0.HeaderDirty || d0.HeaderWritten) && !Report(WriteHeader(f, 0, 1))) return false;
  d0.HeaderDirty = false;
  if (!BroadcastChanges(f, bitmap)) return false;
  const uint8_t inUse = ClosingInUse(f);
  if (!Report(WriteFileAt(f->DataFile, DataInUseOffset, 1, &inUse))) return false;
  if (inUse == 0) f->InUseWritten = false;
  return true;
}

// ---- the three locks ---------------------------------------------------------------------

bool LockFileblock(Fileblock* f) {
  if (f->NetInfo == nullptr || f->NetInfo->AllReadOnly) return true;
  NetInfo& n = *f->NetInfo;
  if (n.Locked) return true;
  if (n.ReadLocked) {
    if (!ReleaseReadLockRegion(f)) return Fail(ErrUnlockFailed);
    n.ReadLocked = false;
  }
  if (!LockStationArea(f)) return Fail(ErrLockFailed);
  bool ok = Refresh(f, true);
  if (ok) {
    // A station that died in the middle of a change outside save mode left
    // the in-use byte set: the files may be inconsistent.
    uint8_t header[DataHeaderSize];
    ok = Report(ReadFileAt(f->DataFile, 0, DataHeaderSize, header));
    if (ok && header[DataInUseOffset] != 0 && !f->InUseWritten) ok = Fail(ErrFileDefect);
    // The byte clear, but the data header moved on without a notice: a
    // holder died between its change and the notice. Everything is read again.
    const DataHeader h = DecodeDataHeader(header);
    const FileDescriptor& d0 = Descriptor(*f, 0);
    if (ok && (h.FreeHead != d0.FreeHead || h.FreeCount != d0.FreeCount || h.HighestRecord != d0.Highest)) {
      uint8_t bitmap[16] = {};
      AllOnes(n, bitmap);
      ok = ApplyBitmap(f, bitmap);
    }
  }
  // The station area on disk may stay until the first commit of a journal.
  if (ok && f->SaveMode) RestartJournal(f);
  if (!ok) {
    EngineStatusBlock saved;
    SaveEngineStatus(saved);
    UnlockStationArea(f);
    RestoreEngineStatus(saved);
    return false;
  }
  n.Locked = true;
  for (int i = 0; i <= f->KeyCount; ++i) Descriptor(*f, i).HeaderWritten = false;
  return true;
}

namespace {

// Ends the write lock: the changes go out first; a failed notice keeps the lock.
bool EndWriteLock(Fileblock* f) {
  NetInfo& n = *f->NetInfo;
  if (!f->ReadOnly && !NotifyChanges(f)) return false;
  if (!UnlockStationArea(f)) return Fail(ErrUnlockFailed);
  n.Locked = false;
  if (!NoNetwork) f->InUseWritten = false;
  return true;
}

}  // namespace

bool ReadLockFileblock(Fileblock* f) {
  if (f->NetInfo == nullptr || f->NetInfo->AllReadOnly) return true;
  NetInfo& n = *f->NetInfo;
  if (n.ReadLocked) return true;
  if (n.Locked && !EndWriteLock(f)) return false;
  if (!Refresh(f, false)) {
    if (EngineErrorCode == ErrAccess) SetEngineError(ErrReadLockFailed);
    return false;
  }
  n.ReadLocked = true;
  return true;
}

bool UnlockFileblock(Fileblock* f) {
  if (f->NetInfo == nullptr || f->NetInfo->AllReadOnly) return true;
  NetInfo& n = *f->NetInfo;
  if (n.Locked) return EndWriteLock(f);
  if (n.ReadLocked) {
    if (!ReleaseReadLockRegion(f)) return Fail(ErrUnlockFailed);
    n.ReadLocked = false;
  }
  return true;
}

}  // namespace engine
