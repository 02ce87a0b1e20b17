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
Outcome RereadHeader(Fileblock* f, int i) {
  uint8_t inUse = 0;
  // The key count cannot change under an open Fileblock; ReadHeader
  // refuses a header whose geometry differs from the open's.
  if (const Outcome read = ReadHeader(f, i, inUse); !read.Ok()) return read;
  if (i > 0) {
    FileDescriptor& d = Descriptor(*f, i);
    d.PositionValid = false;
    f->PageSetCount = std::max(f->PageSetCount, d.Highest);
    DropKeyPages(f, i);
  }
  return {};
}

// Re-reads what Bitmap marks as changed and forgets the pages of the changed
// keys. A failure leaves RefreshPending set, so the next refresh re-reads all.
Outcome ApplyBitmap(Fileblock* f, const uint8_t* bitmap) {
  NetInfo& n = *f->NetInfo;
  if (!SlotBit(bitmap, f->KeyCount + 1)) return {};
  Outcome done;
  if (!f->ReadOnly) {
    uint8_t zeros[16] = {};
    done = WriteFileAt(f->DialogFile, SlotPosition(n, n.OwnStation), n.SlotLength, zeros);
  }
  for (int i = 0; done.Ok() && i <= f->KeyCount; ++i)
    if (SlotBit(bitmap, i)) {
      ClearEngineStatus();
      done = RereadHeader(f, i);
    }
  if (!done.Ok()) n.RefreshPending = true;
  return done;
}

// A dead station's journal has taken the place of the bits the others left
// for this one: what they changed since it last looked is unknown, and the
// replay checks the journal's page and record numbers against the headers.
// So every header is read as it is on disk now (a header that cannot be read
// keeps what this station had; the replay puts back those it journalled).
void RereadHeadersForReplay(Fileblock* f) {
  const KeepEngineStatus kept;
  for (int i = 0; i <= f->KeyCount; ++i) {
    ClearEngineStatus();
    // A header that cannot be read fails no replay; the kept status puts back
    // what its read noted.
    NotTheOutcome(RereadHeader(f, i));
  }
}

// Everything is read again, and the notice the dead station owed goes out
// for it, which also cuts its journal behind the area. Without the write lock
// that takes the other slots; while another holds his, the notice is left to
// the next station that looks, which finds the same. A read lock is kept.
Outcome RefreshAfterUnnoticedChange(Fileblock* f, bool fromWriteLock) {
  NetInfo& n = *f->NetInfo;
  uint8_t bitmap[16] = {};
  AllOnes(n, bitmap);
  n.RefreshPending = false;
  Outcome done = ApplyBitmap(f, bitmap);
  if (done.Ok() && !f->ReadOnly) {
    if (fromWriteLock && f->SaveMode) {
      // Every save-mode unlock tells everybody that everything changed.
      n.NoticeAllPending = true;
    } else if (fromWriteLock) {
      done = BroadcastChanges(f, bitmap);
    } else {
      bool before = false, after = false;
      if (LockOtherSlots(f, before, after))
        done = BroadcastChanges(f, bitmap);
      else
        ClearEngineStatus();
      Quietly([&] { UnlockOtherSlots(f, before, after); });
    }
    if (!done.Ok()) n.RefreshPending = true;
  }
  if (!done.Ok() && !fromWriteLock) Quietly([&] { return ReleaseReadLockRegion(f); });
  return done;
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

Outcome PickStationSlot(FileEntry& dialog, uint16_t& station, uint16_t highestSlot) {
  if (highestSlot == 0) return Outcome::Failure(ErrTooManyStations);
  const uint16_t start = uint16_t(platform::RandomBetween(1, highestSlot));
  uint16_t s = start;
  do {
    if (DriverLock(dialog, int64_t(StationBytesEnd) - s, 1, 0, 0)) {
      station = s;
      return {};
    }
    s = s - 1 == 0 ? highestSlot : uint16_t(s - 1);
  } while (s != start);
  return Outcome::Failure(ErrTooManyStations);
}

Outcome ReleaseStationSlot(FileEntry& dialog, uint16_t station) {
  if (!DriverUnlock(dialog, int64_t(StationBytesEnd) - station, 1)) return Outcome::Failure(ErrSlotUnlockFailed);
  return {};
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

Outcome Refresh(Fileblock* f, bool fromWriteLock) {
  if (f->NetInfo == nullptr) return {};
  NetInfo& n = *f->NetInfo;
  uint8_t bitmap[16] = {};
  uint8_t head[SinglePieceRead];
  bool valid = false;
  Outcome read;
  bool holdRead = false;

  const int64_t ownPos = SlotPosition(n, n.OwnStation);
  if (fromWriteLock) {
    const int64_t upto = ownPos + n.SlotLength;
    if (upto <= SinglePieceRead) {
      read = ReadFileAt(f->DialogFile, 0, upto, head);
      if (read.Ok()) std::memcpy(bitmap, head + ownPos, n.SlotLength);
    } else {
      read = ReadFileAt(f->DialogFile, 0, 3, head);
      if (read.Ok()) read = ReadFileAt(f->DialogFile, ownPos, n.SlotLength, bitmap);
    }
  } else {
    if (!LockOwnSlot(f)) return Outcome::Failure(ErrAccess);
    holdRead = true;
    read = ReadFileAt(f->DialogFile, 0, 3, head);
    if (read.Ok()) read = ReadFileAt(f->DialogFile, ownPos, n.SlotLength, bitmap);
  }
  if (!read.Ok() && read.Code() == ErrAccess) {
    if (holdRead) NotTheOutcome(ReleaseReadLockRegion(f));
    return read;
  }
  valid = read.Ok() && GetWord(head + 1) == StationAreaWord;
  // The word 2000 in a file longer than the station area: a station ended its
  // journal in place and died before its unlock wrote the notice over the
  // journal's bytes. Its change stands, and these slots tell nothing of it.
  bool unnoticed = false;
  if (valid) {
    uint32_t size = 0;
    if (const Outcome sized = DosFileSize(f->DialogFile, size); !sized.Ok()) {
      if (holdRead) NotTheOutcome(ReleaseReadLockRegion(f));
      return sized;
    }
    unnoticed = int64_t(size) > StationAreaOffset + StationArea(n);
  }
  if (unnoticed) return RefreshAfterUnnoticedChange(f, fromWriteLock);

  if (valid) {
    if (n.RefreshPending) {
      AllOnes(n, bitmap);
      n.RefreshPending = false;
    }
    if (const Outcome applied = ApplyBitmap(f, bitmap); !applied.Ok()) {
      if (holdRead) NotTheOutcome(ReleaseReadLockRegion(f));
      return applied;
    }
    return {};
  }

  // No station area: a station was interrupted in the middle of a save-mode
  // change and left its journal.
  ClearEngineStatus();
  bool before = false, after = false;
  Outcome done;
  if (!fromWriteLock && !LockOtherSlots(f, before, after)) done = Outcome::Failure(ErrLockFailed);
  if (done.Ok()) {
    RereadHeadersForReplay(f);
    done = FileblockRepair(f);
  }
  if (done.Ok()) {
    AllOnes(n, bitmap);
    done = ApplyBitmap(f, bitmap);
  }
  if (done.Ok()) {
    if (fromWriteLock && f->SaveMode)
      n.NoticeAllPending = true;
    else
      done = BroadcastChanges(f, bitmap);
  }
  if (!fromWriteLock) {
    Quietly([&] {
      UnlockOtherSlots(f, before, after);
      if (!done.Ok()) NotTheOutcome(ReleaseReadLockRegion(f));
    });
  }
  return done;
}

// ---- change notices ------------------------------------------------------------------

Outcome BroadcastChanges(Fileblock* f, const uint8_t* bitmap) {
  if (f->NetInfo == nullptr) return {};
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
    wordKept = DosFileSize(f->DialogFile, size).Ok() && size >= 3 && ReadFileAt(f->DialogFile, 0, 3, head).Ok() &&
               GetWord(head + 1) == StationAreaWord;
  });
  for (int first = 0; first < slots; first += perPiece) {
    const int count = std::min(perPiece, slots - first);
    const int64_t bytes = int64_t(count) * sl;
    uint8_t* area = piece + 2;
    const int64_t pos = SlotPosition(n, first);
    if (!allSet) {
      if (const Outcome read = ReadFileAt(f->DialogFile, pos, bytes, area); !read.Ok()) return read;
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
    Outcome written;
    if (first == 0 && !wordKept) {
      PutWord(piece, StationAreaWord);
      written = WriteFileAt(f->DialogFile, 1, bytes + 2, piece);
    } else {
      written = WriteFileAt(f->DialogFile, pos, bytes, area);
    }
    if (!written.Ok()) return written;
  }
  const int64_t end = SlotPosition(n, 0) + int64_t(slots) * sl;
  if (wordKept && int64_t(size) > end) return WriteFileAt(f->DialogFile, end, 0, nullptr);
  return {};
}

Outcome NotifyChanges(Fileblock* f) {
  if (f->NetInfo == nullptr) return {};
  NetInfo& n = *f->NetInfo;
  uint8_t bitmap[16] = {};
  if (f->SaveMode) {
    // The journal has overwritten the station area: everybody re-reads all.
    AllOnes(n, bitmap);
    Descriptor(*f, 0).HeaderDirty = false;
    return BroadcastChanges(f, bitmap);
  }
  if (!f->InUseWritten) return {};  // nothing changed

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
  if (const Outcome flushed = FlushFileblock(f, false); !flushed.Ok()) return flushed;
  FileDescriptor& d0 = Descriptor(*f, 0);
  // The notice goes out before the in-use byte is cleared: a station that
  // dies in between leaves the byte set, never a change the others would
  // not hear of (and then overwrite from their stale pages).
  if (d0.HeaderDirty || d0.HeaderWritten)
    if (const Outcome written = WriteHeader(f, 0, 1); !written.Ok()) return written;
  d0.HeaderDirty = false;
  if (const Outcome told = BroadcastChanges(f, bitmap); !told.Ok()) return told;
  const uint8_t inUse = ClosingInUse(f);
  if (const Outcome written = WriteFileAt(f->DataFile, DataInUseOffset, 1, &inUse); !written.Ok()) return written;
  if (inUse == 0) f->InUseWritten = false;
  return {};
}

// ---- the three locks ---------------------------------------------------------------------

Outcome LockFileblock(Fileblock* f) {
  if (f->NetInfo == nullptr || f->NetInfo->AllReadOnly) return {};
  NetInfo& n = *f->NetInfo;
  if (n.Locked) return {};
  if (n.ReadLocked) {
    if (!ReleaseReadLockRegion(f)) return Outcome::Failure(ErrUnlockFailed);
    n.ReadLocked = false;
  }
  if (!LockStationArea(f)) return Outcome::Failure(ErrLockFailed);
  Outcome done = Refresh(f, true);
  if (done.Ok()) {
    // A station that died in the middle of a change outside save mode left
    // the in-use byte set: the files may be inconsistent.
    uint8_t header[DataHeaderSize];
    done = ReadFileAt(f->DataFile, 0, DataHeaderSize, header);
    if (done.Ok() && header[DataInUseOffset] != 0 && !f->InUseWritten) done = Outcome::Failure(ErrFileDefect);
    // The byte clear, but the data header moved on without a notice: a
    // holder died between its change and the notice. Everything is read again.
    const DataHeader h = DecodeDataHeader(header);
    const FileDescriptor& d0 = Descriptor(*f, 0);
    if (done.Ok() && (h.FreeHead != d0.FreeHead || h.FreeCount != d0.FreeCount || h.HighestRecord != d0.Highest)) {
      uint8_t bitmap[16] = {};
      AllOnes(n, bitmap);
      done = ApplyBitmap(f, bitmap);
    }
  }
  // The station area on disk may stay until the first commit of a journal.
  if (done.Ok() && f->SaveMode) RestartJournal(f);
  if (!done.Ok()) {
    Quietly([&] { return UnlockStationArea(f); });
    return done;
  }
  n.Locked = true;
  for (int i = 0; i <= f->KeyCount; ++i) Descriptor(*f, i).HeaderWritten = false;
  return {};
}

namespace {

// Ends the write lock: the changes go out first; a failed notice keeps the lock.
Outcome EndWriteLock(Fileblock* f) {
  NetInfo& n = *f->NetInfo;
  if (!f->ReadOnly)
    if (const Outcome told = NotifyChanges(f); !told.Ok()) return told;
  if (!UnlockStationArea(f)) return Outcome::Failure(ErrUnlockFailed);
  n.Locked = false;
  if (!NoNetwork) f->InUseWritten = false;
  return {};
}

}  // namespace

Outcome ReadLockFileblock(Fileblock* f) {
  if (f->NetInfo == nullptr || f->NetInfo->AllReadOnly) return {};
  NetInfo& n = *f->NetInfo;
  if (n.ReadLocked) return {};
  if (n.Locked)
    if (const Outcome ended = EndWriteLock(f); !ended.Ok()) return ended;
  if (const Outcome refreshed = Refresh(f, false); !refreshed.Ok())
    return refreshed.Code() == ErrAccess ? Outcome::Failure(ErrReadLockFailed) : refreshed;
  n.ReadLocked = true;
  return {};
}

Outcome UnlockFileblock(Fileblock* f) {
  if (f->NetInfo == nullptr || f->NetInfo->AllReadOnly) return {};
  NetInfo& n = *f->NetInfo;
  if (n.Locked) return EndWriteLock(f);
  if (n.ReadLocked) {
    if (!ReleaseReadLockRegion(f)) return Outcome::Failure(ErrUnlockFailed);
    n.ReadLocked = false;
  }
  return {};
}

}  // namespace engine
