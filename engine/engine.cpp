#include "engine/engine.h"

#include <algorithm>
#include <cstring>

#include "engine/btree.h"
#include "engine/doslayer.h"
#include "engine/headers.h"
#include "engine/journal.h"
#include "engine/lockdriver.h"
#include "engine/pagecache.h"
#include "engine/records.h"
#include "engine/stations.h"
#include "platform/core/exit.h"
#include "platform/core/heap.h"

namespace engine {

bool EngineStarted = false;
RebuildProgressProc ReorgProgress = nullptr;

namespace {

void ExitEngineProc(void*) { ExitEngine(); }

[[nodiscard]] bool IsBlock(Fileblock* b) { return b != nullptr && b != NoFileblock; }

// A copy of a caller's key text, at most 30 characters.
struct KeyCopy {
  uint8_t Text[KeyTextBytes] = {};
  explicit KeyCopy(const uint8_t* key) {
    const uint8_t length = std::min<uint8_t>(key[0], MaxKeyLength);
    Text[0] = length;
    std::memcpy(Text + 1, key + 1, length);
  }
};
void CutKey(uint8_t* key) { key[0] = std::min<uint8_t>(key[0], MaxKeyLength); }

// Calls refused before they changed anything: the journal is empty and the
// refusal is what the caller must see.
[[nodiscard]] bool RefusedUnchanged(int16_t code) {
  return code == ErrRecordZero || code == ErrRecordRange || code == ErrNoSuchReference || code == ErrTooManyRecords;
}

// The pages one insert can take: a split at every level and a new root. A key
// without room for them in its free list and the format is full: the insert
// is refused before it changes anything, so that a full file is reported as
// such (and never half-way through a split).
[[nodiscard]] bool RoomForInsert(const Fileblock* b, int keyNr) {
  const int32_t needed = MaxHeight + 1 - std::max<int32_t>(Descriptor(*b, keyNr).FreeCount, 0);
  return needed <= 0 || RoomToAppend(b, keyNr, needed);
}

// A save-mode change whose journal could be neither emptied nor replayed: the
// files may hold a change that the call reports failed, with its journal
// beside it. The Fileblock is marked damaged and the in-use byte set on disk
// (no save-mode header write clears it: no further change is let through), so
// the next open asks for a rebuild instead of trusting the files.
void KeepDamage(Fileblock* b) {
  MarkFileblockDamaged(b);
  // Marking it is no outcome of the call, nor are the notes of its calls.
  const KeepEngineStatus kept;
  const uint8_t one = 1;
  if (WriteFileAt(b->DataFile, DataInUseOffset, 1, &one).Ok() && SaveModeCommits(*b)) NotTheOutcome(CommitDataFile(b));
}

// After a failed emptying of the journal: true when the dialog file is empty
// all the same (only the commit after the emptying failed). The change is
// complete and committed then, and nothing is left to replay over it; the
// commit is tried once more.
[[nodiscard]] bool JournalGone(Fileblock* b) {
  // What the failed emptying noted is not what the dialog file is found to be.
  ForgetDosNotes();
  uint32_t size = 0;
  if (!DosFileSize(b->DialogFile, size).Ok() || size > 1) return false;
  if (SaveModeCommits(*b)) NotTheOutcome(CommitDialogFile(b, true));
  return true;
}

// Puts back what the journal holds; true when everything is as before.
[[nodiscard]] bool ReplayOrKeepDamage(Fileblock* b) {
  if (Report(FileblockRepair(b))) return true;
  KeepDamage(b);
  return false;
}

// Changes that were cut off by the end of the program (an exit procedure ran
// inside them): the change call under way and the Fileblocks whose record
// counter a reorganisation writes through. ExitEngine closes them as damaged.
Fileblock* ChangeUnderWay = nullptr;
constexpr int BulkCapacity = 8;
Fileblock* BulkChanges[BulkCapacity] = {};
bool BulkOverflow = false;

void NoteBulkChange(Fileblock* b) {
  for (Fileblock* p : BulkChanges)
    if (p == b) return;
  for (Fileblock*& p : BulkChanges)
    if (p == nullptr) {
      p = b;
      return;
    }
  BulkOverflow = true;
}
void ForgetBulkChange(const Fileblock* b) {
  for (Fileblock*& p : BulkChanges)
    if (p == b) p = nullptr;
}

// The in-use byte of a Fileblock whose change was cut off must stay 1. A save
// mode change is put back from its journal (the close of a shared Fileblock
// writes its change notice over the journal).
void CloseAsCutOff(Fileblock* b) {
  if (!FileblockRegistered(b) || b->ReadOnly) return;
  if (b->SaveMode) {
    NotTheOutcome(ReplayOrKeepDamage(b));
    b->ChangeOpen = false;
    ClearEngineStatus();
  } else {
    MarkFileblockDamaged(b);
  }
}

}  // namespace

// Ends a change that ran: in save mode the journal is emptied after success
// and replayed after a failure (SaveCode when the replay put everything back).
// A success whose journal cannot be emptied is undone too, so that the
// failure the call reports is true and no stale journal is replayed later over
// newer changes. Outside save mode a failure half-way marks the Fileblock
// damaged, so the next open asks for a rebuild instead of trusting the files.
void EndFileblockChange(Fileblock* b, int16_t saveCode) {
  const int16_t code = EngineErrorCode;
  if (b->SaveMode && b->ChangeOpen) {
    // One call of a change of several: its end finishes the journal.
    if (code == 0 || RefusedUnchanged(code)) return;
    if (ReplayOrKeepDamage(b)) SetEngineError(saveCode);
    b->ChangeOpen = false;
    return;
  }
  if (b->SaveMode) {
    if (code == 0 || RefusedUnchanged(code)) {
      KeepEngineStatus saved;
      ClearEngineStatus();
      if (!TruncateJournal(b).Ok() && !JournalGone(b)) {
        // A refusal changed nothing and stays what the caller sees.
        const bool replayed = ReplayOrKeepDamage(b);
        if (!replayed || code == 0) saved.Drop();
        if (replayed && code == 0) SetEngineError(saveCode);
      }
    } else if (ReplayOrKeepDamage(b)) {
      SetEngineError(saveCode);
    }
  } else if (code != 0 && !RefusedUnchanged(code)) {
    MarkFileblockDamaged(b);
  }
}

namespace {

// A record buffer must hold the record.
Outcome BufferFits(Fileblock* b, int32_t bufferLength) {
  if (bufferLength < Descriptor(*b, 0).RecordLength) return Outcome::Failure(ErrFileRead);
  return {};
}

void TransformBeforeWrite(Fileblock* b, void* buffer) {
  const int32_t rl = Descriptor(*b, 0).RecordLength;
  b->RecordTransform(buffer, rl, 0, b->TransformUser);
  // The first long is the engine's: a record stored with anything but 0
  // there would read as free while it is not in the free list.
  PutLong(static_cast<uint8_t*>(buffer), 0);
}
void TransformAfterWrite(Fileblock* b, void* buffer) {
  if (!b->KeepDiskForm) b->RecordTransform(buffer, Descriptor(*b, 0).RecordLength, 1, b->TransformUser);
}

}  // namespace

// ---- start-up and shutdown --------------------------------------------------

void InitEngineUnit() {
  LockRetryPause(0);
  EngineStarted = false;
  platform::InstallExitProc(ExitEngineProc);
}

uint32_t InitEngine(uint8_t networkType, int32_t pageMemory, uint16_t emsPages) {
  if (EngineStarted) {
    SetEngineError(ErrAlreadyStarted);
    return 0;
  }
  ClearEngineStatus();
  ReorgProgress = nullptr;
  const uint16_t version = DosVersion();
  const uint8_t major = uint8_t(version), minor = uint8_t(version >> 8);
  if (major < 3 || (major == 3 && minor < 30)) UseCommitFunction = false;

  if (!SetLockDriver(networkType)) {
    if (EngineStatus) SetEngineError(ErrNetworkInit);
    return 0;
  }
  NoNetwork = networkType == NONET;
  EngineNetType = networkType;
  // Expanded memory only where a pool builder for it is installed; a caller that asks
  // for none there gets the program's own number.
  if (PagePoolBuilder == nullptr)
    emsPages = 0;
  else if (emsPages == 0)
    emsPages = EnginePoolEmsPages;
  if (pageMemory < 0) pageMemory = 0;
  uint32_t result = 0;
  ClearEngineStatus();
  Report(BuildPagePool(uint32_t(pageMemory), emsPages, result));
  if (!EngineStatus || (result & 0xFFFF) + (result >> 16) < MaxHeight) {
    if (EngineStatus) SetEngineError(ErrPageBufferTooSmall);
    LockDriver.Exit();
    return 0;
  }
  EngineStarted = true;
  return result;
}

void ExitEngine() {
  if (!EngineStarted) return;
  // Run from an exit procedure in the middle of a change, the closes must
  // not make the half-done files look sound.
  if (ChangeUnderWay != nullptr) CloseAsCutOff(ChangeUnderWay);
  ChangeUnderWay = nullptr;
  for (Fileblock*& p : BulkChanges) {
    if (p != nullptr) CloseAsCutOff(p);
    p = nullptr;
  }
  for (OpenFileblockNode* node = OpenFileblockList; node != nullptr; node = node->Next)
    if (node->Block->ChangeOpen || (BulkOverflow && node->Block->InUseWritten)) CloseAsCutOff(node->Block);
  BulkOverflow = false;
  // The first failed close stays in the status words.
  LeftInStatus(FileblockCloseAll());
}

void EnterFileblock(Fileblock* block, uint16_t flags) { EnterEngine(block == NoFileblock ? nullptr : block, flags); }

// ---- the guard ---------------------------------------------------------------

void EnterEngine(Fileblock* block, uint16_t flags) {
  ClearEngineStatus();
  if (!EngineStarted) return SetEngineError(ErrNotStarted);
  if (block == nullptr) return SetEngineError(ErrInvalidFileblock);
  if (block == NoFileblock) return;
  // Only a pointer in the list of open Fileblocks is read at all: a closed
  // one has been freed.
  if (!FileblockRegistered(block) || block->ValidityTag != FileblockValidTag)
    return SetEngineError(ErrInvalidFileblock);
  if ((flags & GuardWrite) && block->ReadOnly) return SetEngineError(ErrReadOnly);
  // A journal that could not be emptied or replayed is still there: a new
  // change would write its records into it.
  if ((flags & GuardWrite) && block->SaveMode && FileblockDamaged(block)) return SetEngineError(ErrFileDefect);
  if ((flags & GuardLockRequired) && block->NetInfo != nullptr && !block->NetInfo->Locked)
    return SetEngineError(ErrMustBeLocked);
  if (flags & GuardKeyCheck) {
    const unsigned key = flags & GuardKeyMask;
    if (key == 0 || key > block->KeyCount) return SetEngineError(ErrInvalidKeyNumber);
  }
  if (flags & GuardWrite) ChangeUnderWay = block;
  NetInfo* n = block->NetInfo;
  if (n == nullptr) return;
  // A read lock whose release failed at the end of the last call is still held.
  if (n->TempReadLock) LeftInStatus(ReleaseReadLockRegion(block));
  n->TempReadLock = false;
  if ((flags & GuardRefresh) && !n->Locked && !n->ReadLocked && !n->AllReadOnly) {
    if (const Outcome refreshed = Refresh(block, false); refreshed.Ok())
      n->TempReadLock = true;
    else
      SetEngineError(refreshed.Code() == ErrAccess ? ErrHeldElsewhere : refreshed.Code());
  }
}

void LeaveEngine(Fileblock* block) {
  if (!EngineStarted) return;
  if (EngineLeaveHook != nullptr && EngineErrorCode != ErrInvalidFileblock) EngineLeaveHook();
  if (block == ChangeUnderWay) ChangeUnderWay = nullptr;
  if (EngineErrorCode == ErrInvalidFileblock) return;
  if (!IsBlock(block) || !FileblockRegistered(block)) return;
  // A defect met by any call, a search as much as a change, stays known: the
  // close leaves the in-use byte set, and the next open offers the rebuild.
  if (EngineErrorCode == ErrFileDefect) MarkFileblockDamaged(block);
  if (EngineErrorCode == ErrAccess && block->ReadOnly) SetEngineError(ErrLockPrevents);
  NetInfo* n = block->NetInfo;
  if (n == nullptr) return;
  if (EngineErrorCode == ErrAccess) SetEngineError(ErrLockPrevents);
  if (n->TempReadLock) {
    if (ReleaseReadLockRegion(block))
      n->TempReadLock = false;
    else
      SetEngineError(ErrSlotUnlockFailed);
  }
}

// ---- state ---------------------------------------------------------------------

uint8_t EngineNetworkType() {
  EnterEngine(NoFileblock, 0);
  const uint8_t r = EngineStatus ? EngineNetType : 0;
  LeaveEngine(NoFileblock);
  return r;
}

bool FileblockIsShared(Fileblock* block) {
  EnterFileblock(block, 0);
  const bool r = EngineStatus && block->NetInfo != nullptr;
  LeaveEngine(block);
  return r;
}

bool FileblockIsSharedKeepStatus(Fileblock* block) {
  KeepEngineStatus saved;
  const bool r = FileblockIsShared(block);
  if (!EngineStatus) saved.Drop();
  return r;
}

bool FileblockIsLocked(Fileblock* block) {
  EnterFileblock(block, 0);
  const bool r = EngineStatus && block->NetInfo != nullptr && block->NetInfo->Locked;
  LeaveEngine(block);
  return r;
}

bool FileblockIsReadLocked(Fileblock* block) {
  EnterFileblock(block, 0);
  const bool r = EngineStatus && block->NetInfo != nullptr && block->NetInfo->ReadLocked;
  LeaveEngine(block);
  return r;
}

bool RecordLockedHere(Fileblock* block, int32_t ref) {
  EnterFileblock(block, 0);
  bool r = false;
  if (EngineStatus && block->NetInfo != nullptr)
    for (const RecordLockNode* node = &block->NetInfo->RecordLocks; node != nullptr && !r; node = node->Next)
      for (int i = 0; i < node->Count; ++i) r = r || node->Refs[i] == ref;
  LeaveEngine(block);
  return r;
}

uint16_t FileblockKeyCount(Fileblock* block) {
  EnterFileblock(block, 0);
  const uint16_t r = EngineStatus ? block->KeyCount : 0;
  LeaveEngine(block);
  return r;
}

int32_t FileblockRecordLength(Fileblock* block) {
  EnterFileblock(block, 0);
  const int32_t r = EngineStatus ? Descriptor(*block, 0).RecordLength : 0;
  LeaveEngine(block);
  return r;
}

int32_t* HighestRecordCounter(Fileblock* block) {
  EnterFileblock(block, 0);
  int32_t* r = EngineStatus ? &Descriptor(*block, 0).Highest : nullptr;
  // Its caller appends records behind the guard's back until the close.
  if (r != nullptr) NoteBulkChange(block);
  LeaveEngine(block);
  return r;
}

// ---- locks ------------------------------------------------------------------------

void FileblockReadLock(Fileblock* block) {
  EnterFileblock(block, 0);
  if (EngineStatus) Report(ReadLockFileblock(block));
  LeaveEngine(block);
}

void FileblockLock(Fileblock* block) {
  EnterFileblock(block, 0);
  // In save mode the write lock empties the journal: one that could not be
  // replayed stays for the rebuild.
  if (EngineStatus && block->SaveMode && FileblockDamaged(block) && block->NetInfo != nullptr &&
      !block->NetInfo->Locked)
    SetEngineError(ErrFileDefect);
  if (EngineStatus) Report(LockFileblock(block));
  LeaveEngine(block);
}

void FileblockUnlock(Fileblock* block) {
  EnterFileblock(block, 0);
  if (EngineStatus) Report(UnlockFileblock(block));
  LeaveEngine(block);
}

namespace {

// The end of a change of several calls. The journal is on disk before any
// page or header it covers is written over, and every file the change wrote
// is on disk before the journal is emptied (and that is on disk before the
// change is reported done): a later replay never puts back a change that was
// reported done, and never meets a page written over without its image.
Outcome FinishChange(Fileblock* b) {
  if (const Outcome committed = CommitDialogFile(b, true); !committed.Ok()) return committed;
  ClearJournalledFlags(b);
  // What the call's lock waits noted is not a failure of the flush.
  ForgetDosNotes();
  if (const Outcome flushed = FlushFileblock(b, false); !flushed.Ok()) return flushed;
  if (!FlushDataHeader(b)) return StatusFailure();
  return CommitIndexFile(b);
}

}  // namespace

void FileblockBeginChange(Fileblock* block) {
  EnterFileblock(block, GuardWrite | GuardLockRequired);
  if (EngineStatus && block->SaveMode) {
    block->ChangeOpen = true;
    ClearJournalSet();
  }
  LeaveEngine(block);
}

void FileblockEndChange(Fileblock* block, bool done) {
  EnterFileblock(block, GuardWrite | GuardLockRequired);
  if (EngineStatus && block->SaveMode && block->ChangeOpen) {
    if (done && Report(FinishChange(block))) {
      KeepEngineStatus saved;
      ClearEngineStatus();
      if (!EndJournal(block).Ok() && !JournalGone(block)) {
        saved.Drop();
        if (ReplayOrKeepDamage(block)) SetEngineError(ErrSaveChange);
      }
    } else {
      const bool undo = !done;
      EngineStatusBlock saved;
      SaveEngineStatus(saved);
      if (ReplayOrKeepDamage(block)) {
        if (undo)
          ClearEngineStatus();
        else
          SetEngineError(ErrSaveChange);
      } else if (!undo) {
        RestoreEngineStatus(saved);
        SetEngineError(ErrSaveChange);
      }
    }
    block->ChangeOpen = false;
  }
  LeaveEngine(block);
}

bool FileblockChangeOpen(Fileblock* block) {
  EnterFileblock(block, 0);
  const bool r = EngineStatus && block->SaveMode && block->ChangeOpen;
  LeaveEngine(block);
  return r;
}

// ---- records ----------------------------------------------------------------------

void ReadRecord(Fileblock* block, int32_t ref, void* buffer, int32_t bufferLength) {
  EnterFileblock(block, GuardRefresh);
  if (EngineStatus && Report(BufferFits(block, bufferLength)) && Report(ReadRecordEntry(block, ref, buffer)))
    block->RecordTransform(buffer, Descriptor(*block, 0).RecordLength, 1, block->TransformUser);
  LeaveEngine(block);
}

namespace {

// A rewrite is not journalled: when its write or commit fails, the record as
// it was goes back, so that a failed rewrite has changed nothing (callers undo
// their key changes on that promise). When even that fails the Fileblock is
// damaged. A success when the new record is written.
Outcome RewriteOrPutBack(Fileblock* b, int32_t ref, const void* buffer, const void* stored) {
  const int32_t rl = Descriptor(*b, 0).RecordLength;
  uint8_t small[512];
  platform::heap::Block large;
  bool haveOld = ref >= 1 && ref <= Descriptor(*b, 0).Highest;
  const void* old = stored;
  if (old == nullptr) {
    uint8_t* into = small;
    if (rl > int32_t(sizeof small)) {
      if (platform::heap::LargestFree() >= uint32_t(rl)) large = platform::heap::Block(uint32_t(rl));
      if (!large) return Outcome::Failure(ErrNoMemory);
      into = large.data();
    }
    // A record that cannot be read is not put back.
    haveOld = haveOld && ReadRecordEntry(b, ref, into).Ok();
    old = into;
  }
  // Nor is what the read noted the rewrite's failure.
  ForgetDosNotes();
  const Outcome written = WriteRecordEntry(b, ref, buffer, haveOld ? old : nullptr);
  if (written.Ok() || !haveOld || RefusedUnchanged(written.Code())) return written;
  bool back = false;
  {
    // The put-back's calls are not what the failure's notes name.
    const KeepEngineStatus failure;
    ForgetDosNotes();
    back = WriteFileAt(b->DataFile, RecordPosition(ref, rl), rl, old).Ok();
    if (back && b->SaveMode && SaveModeCommits(*b)) back = CommitDataFile(b).Ok();
  }
  if (!back) {
    if (b->SaveMode)
      KeepDamage(b);
    else
      MarkFileblockDamaged(b);
  }
  return written;
}

}  // namespace

void RewriteRecord(Fileblock* block, int32_t ref, void* buffer, int32_t bufferLength, const void* stored) {
  EnterFileblock(block, GuardWrite | GuardLockRequired);
  if (EngineStatus && Report(BufferFits(block, bufferLength))) {
    // A transformed record read is not what the file holds.
    if (block->RecordTransform != IdentityTransform) stored = nullptr;
    TransformBeforeWrite(block, buffer);
    if (block->SaveMode && block->ChangeOpen) {
      // The journal holds the record as it was: a failure puts back the change.
      if (!Report(WriteRecordEntry(block, ref, buffer, stored)) && !RefusedUnchanged(EngineErrorCode)) {
        if (ReplayOrKeepDamage(block)) SetEngineError(ErrSaveChange);
        block->ChangeOpen = false;
      }
    } else {
      Report(RewriteOrPutBack(block, ref, buffer, stored));
    }
    TransformAfterWrite(block, buffer);
  }
  LeaveEngine(block);
}

void StoreNewRecord(Fileblock* block, int32_t& ref, void* buffer, int32_t bufferLength) {
  EnterFileblock(block, GuardWrite | GuardLockRequired);
  if (EngineStatus && Report(BufferFits(block, bufferLength))) {
    TransformBeforeWrite(block, buffer);
    Report(StoreRecordEntry(block, ref, buffer));
    EndFileblockChange(block, ErrSaveStore);
    TransformAfterWrite(block, buffer);
  }
  LeaveEngine(block);
}

void FreeRecord(Fileblock* block, int32_t ref) {
  EnterFileblock(block, GuardWrite | GuardLockRequired);
  if (EngineStatus) {
    Report(FreeRecordEntry(block, ref));
    EndFileblockChange(block, ErrSaveFree);
  }
  LeaveEngine(block);
}

int32_t CountUsedRecords(Fileblock* block) {
  EnterFileblock(block, GuardRefresh);
  const int32_t r = EngineStatus ? Descriptor(*block, 0).Highest - Descriptor(*block, 0).FreeCount : 0;
  LeaveEngine(block);
  return r;
}

int32_t RecordSlots(Fileblock* block) {
  EnterFileblock(block, GuardRefresh);
  const int32_t r = EngineStatus ? Descriptor(*block, 0).Highest + 1 : 0;
  LeaveEngine(block);
  return r;
}

void StepUsedRecord(Fileblock* block, int32_t& ref, int16_t direction) {
  EnterFileblock(block, GuardRefresh);
  if (EngineStatus) Report(StepUsedEntry(block, ref, direction));
  LeaveEngine(block);
}

void StepToNextRecord(Fileblock* block, int32_t& ref) {
  EnterFileblock(block, GuardRefresh);
  if (EngineStatus) {
    if (ref < INT32_MAX) ++ref;
    Report(StepUsedEntry(block, ref, 1));
  }
  LeaveEngine(block);
}

void StepToPrevRecord(Fileblock* block, int32_t& ref) {
  EnterFileblock(block, GuardRefresh);
  if (EngineStatus) {
    if (ref > INT32_MIN) --ref;
    Report(StepUsedEntry(block, ref, -1));
  }
  LeaveEngine(block);
}

void RecToFraction(Fileblock* block, uint16_t& fraction, uint16_t scale, int32_t ref) {
  EnterFileblock(block, GuardRefresh);
  if (EngineStatus) Report(RecordFraction(block, fraction, scale, ref));
  LeaveEngine(block);
}

void FractionToRec(Fileblock* block, uint16_t fraction, uint16_t scale, int32_t& ref) {
  EnterFileblock(block, GuardRefresh);
  if (EngineStatus) Report(FractionRecord(block, fraction, scale, ref));
  LeaveEngine(block);
}

// ---- keys --------------------------------------------------------------------------

namespace {
uint16_t KeyFlags(int keyNr, uint16_t flags) {
  // A number that does not fit the flags' key byte is no key of any Fileblock.
  const uint16_t key = (keyNr < 1 || keyNr > 0xFF) ? 0 : uint16_t(keyNr);
  return uint16_t(flags | GuardKeyCheck | key);
}
}  // namespace

int32_t KeyEntryCount(Fileblock* block, int keyNr) {
  EnterFileblock(block, KeyFlags(keyNr, GuardRefresh));
  const int32_t r = EngineStatus ? Descriptor(*block, keyNr).EntryCount : 0;
  LeaveEngine(block);
  return r;
}

void StepKeyForward(Fileblock* block, int keyNr, int32_t& ref, uint8_t* key) {
  CutKey(key);
  EnterFileblock(block, KeyFlags(keyNr, GuardRefresh));
  if (EngineStatus) {
    if (Descriptor(*block, keyNr).KeyPathDepth == 0) ResetKeyPosition(block, keyNr);
    Report(NextKey(block, keyNr, ref, key));
  }
  LeaveEngine(block);
}

void StepKeyBack(Fileblock* block, int keyNr, int32_t& ref, uint8_t* key) {
  CutKey(key);
  EnterFileblock(block, KeyFlags(keyNr, GuardRefresh));
  if (EngineStatus) {
    if (Descriptor(*block, keyNr).KeyPathDepth == 0) ResetKeyPosition(block, keyNr);
    Report(PrevKey(block, keyNr, ref, key));
  }
  LeaveEngine(block);
}

void SeekKeyAtOrAfter(Fileblock* block, int keyNr, int32_t& ref, uint8_t* key) {
  CutKey(key);
  EnterFileblock(block, KeyFlags(keyNr, GuardRefresh));
  if (EngineStatus) Report(SeekAtOrAfter(block, keyNr, ref, key));
  LeaveEngine(block);
}

void SeekKeyAndRecord(Fileblock* block, int keyNr, int32_t& ref, uint8_t* key, int16_t direction) {
  CutKey(key);
  EnterFileblock(block, KeyFlags(keyNr, GuardRefresh));
  if (EngineStatus) Report(SeekExact(block, keyNr, ref, key, direction));
  LeaveEngine(block);
}

namespace {

// The common path of InsertKey and RemoveKey. The save-mode wrap-up runs only
// when the change itself ran: a refused call leaves the dialog file alone.
void ChangeKey(Fileblock* block, int keyNr, int32_t ref, const uint8_t* key, bool insert) {
  const KeyCopy k(key);
  EnterFileblock(block, KeyFlags(keyNr, GuardWrite | GuardKeyCheck | GuardLockRequired));
  if (EngineStatus && insert && k.Text[0] > Descriptor(*block, keyNr).KeyLength) SetEngineError(ErrKeyTooLong);
  if (EngineStatus && insert && !RoomForInsert(block, keyNr)) SetEngineError(ErrTooManyRecords);
  if (EngineStatus) {
    bool changed = false;
    const Outcome made = insert ? InsertKeyEntry(block, keyNr, ref, k.Text, changed)
                                : RemoveKeyEntry(block, keyNr, ref, k.Text, changed);
    // An unchanged tree ends the change as one that made none.
    if (Report(made) && !changed) EngineStatus = false;
    const bool noChange = !EngineStatus && EngineErrorCode == 0;
    EndFileblockChange(block, insert ? ErrSaveInsert : ErrSaveRemove);
    if (block->SaveMode && !block->ChangeOpen) ClearJournalledFlags(block);
    if (noChange && EngineErrorCode == 0) SetEngineError(insert ? ErrDuplicateKey : ErrKeyNotFound);
  }
  LeaveEngine(block);
}

}  // namespace

void InsertKey(Fileblock* block, int keyNr, int32_t ref, const uint8_t* key) {
  ChangeKey(block, keyNr, ref, key, true);
}

void RemoveKey(Fileblock* block, int keyNr, int32_t ref, const uint8_t* key) {
  ChangeKey(block, keyNr, ref, key, false);
}

void KeyToFraction(Fileblock* block, int keyNr, uint16_t& fraction, uint16_t scale, const uint8_t* key, int32_t ref) {
  const KeyCopy k(key);
  EnterFileblock(block, KeyFlags(keyNr, GuardRefresh));
  if (EngineStatus) Report(KeyFraction(block, keyNr, fraction, scale, k.Text, ref));
  LeaveEngine(block);
}

void FractionToKey(Fileblock* block, int keyNr, uint16_t fraction, uint16_t scale, uint8_t* key, int32_t& ref) {
  EnterFileblock(block, KeyFlags(keyNr, GuardRefresh));
  if (EngineStatus) Report(FractionKey(block, keyNr, fraction, scale, key, ref));
  LeaveEngine(block);
}

// ---- the life cycle ---------------------------------------------------------------

void FileblockErase(std::string_view spec) {
  EnterEngine(NoFileblock, 0);
  if (EngineStatus) Report(EraseFileblock(spec));
  LeaveEngine(NoFileblock);
}

void FileblockCreate(std::string_view spec, int32_t recordLength, uint16_t keyCount, const KeyDefinitions& keys) {
  EnterEngine(NoFileblock, 0);
  if (EngineStatus) Report(CreateFileblock(spec, recordLength, keyCount, keys));
  LeaveEngine(NoFileblock);
}

void FileblockOpen(Fileblock*& block, std::string_view spec, const FileblockOpenOptions& options) {
  EnterEngine(NoFileblock, 0);
  if (EngineStatus &&
      Report(OpenFileblock(block, spec, options.ReadOnly, options.AllReadOnly, options.SaveMode, options.Net))) {
    // A new Fileblock at the address of a closed one starts clean; one
    // opened by a reorganisation or rebuild is written by it until closed.
    ForgetBulkChange(block);
    if (ReorgProgress != nullptr && !block->ReadOnly) NoteBulkChange(block);
    if (ChangeUnderWay == block) ChangeUnderWay = nullptr;
  }
  LeaveEngine(NoFileblock);
}

void FileblockClose(Fileblock*& block) {
  EnterFileblock(block, 0);
  Fileblock* const closing = block;
  if (EngineStatus && block->ChangeOpen) {
    // A change left open is put back before anything of it is written.
    CloseAsCutOff(block);
    ClearEngineStatus();
  }
  if (EngineStatus && block->SaveMode && !block->ReadOnly && block->NetInfo == nullptr && block->DialogSize != 1 &&
      !FileblockDamaged(block)) {
    // The emptied journal of the last change goes, on disk too: a closed
    // database has a clean dialog file, and a later shared open would take
    // the length of one left behind for its station area.
    uint32_t size = 0;
    if (DosFileSize(block->DialogFile, size).Ok() && size > 1 && EmptyJournal(block).Ok())
      NotTheOutcome(CommitDialogFile(block, false));
    ClearEngineStatus();
  }
  if (EngineStatus && Report(CloseFileblock(block))) {
    ForgetBulkChange(closing);
    ForgetJournal(closing);
  }
  LeaveEngine(NoFileblock);
}

}  // namespace engine
