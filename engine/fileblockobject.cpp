#include "engine/fileblockobject.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

#include "engine/bulkindex.h"
#include "engine/doslayer.h"
#include "engine/engine.h"
#include "engine/rebuild.h"
#include "engine/status.h"
#include "platform/core/clock.h"
#include "platform/core/exit.h"
#include "platform/core/heap.h"

namespace engine {

// The object whose reorganisation is running. The rebuild takes plain function pointers, which
// carry no object, so the forwarders find theirs here.
FileblockObject* ReorgObject = nullptr;

namespace {

// Fileblocks whose close failed after their object was gone; closed again at
// the next open, so their locks and handles do not stay held for good.
constexpr int OrphanCapacity = 16;
Fileblock* Orphans[OrphanCapacity] = {};

void KeepOrphan(Fileblock* f) {
  for (auto& o : Orphans)
    if (o == nullptr) {
      o = f;
      return;
    }
  // No room: the end of the program closes every open Fileblock.
}

void RetryOrphans() {
  const KeepEngineStatus kept;
  for (auto& o : Orphans) {
    if (o == nullptr) continue;
    FileblockClose(o);
    if (EngineStatus || EngineErrorCode == ErrInvalidFileblock) o = nullptr;
  }
}

void CutToKeyText(const platform::Text255& key, uint8_t text[KeyTextBytes]) {
  const size_t n = std::min<size_t>(key.size(), MaxKeyLength);
  text[0] = uint8_t(n);
  std::memcpy(text + 1, key.data(), n);
}

[[nodiscard]] bool SameKey(const uint8_t* a, const uint8_t* b) {
  return a[0] == b[0] && std::memcmp(a + 1, b + 1, a[0]) == 0;
}

// A failure that is a status false without a code still needs one.
void KeepFailureCode(int16_t code) {
  if (!EngineStatus && EngineErrorCode == 0) SetEngineError(code);
}

}  // namespace

// ---- forwarders ---------------------------------------------------------------------

platform::Text255 ForwardMakeKey(void* record, uint16_t keyNr) {
  if (ReorgObject == nullptr) {
    SetEngineError(ErrBuildingKey);
    return {};
  }
  platform::Text255 key = ReorgObject->MakeKey(record, keyNr);
  key.Truncate(MaxKeyLength);
  return key;
}

bool ForwardConvertRec(void* oldRec, void* newRec, uint16_t length) {
  if (ReorgObject == nullptr) {
    SetEngineError(ErrConverting);
    return false;
  }
  uint16_t l = length;
  return ReorgObject->ConvertRec(oldRec, newRec, l);
}

void ForwardProgress(uint16_t keyNr, int32_t done, int32_t added, void* record, uint16_t length) {
  if (ReorgObject != nullptr) ReorgObject->ShowRebuildProgress(keyNr, done, added, record, length);
}

// ---- life ---------------------------------------------------------------------------------

FileblockObject::~FileblockObject() {
  if (Block == nullptr) return;
  const KeepEngineStatus kept;
  if (bulkLoading_) LeaveBulkLoad();
  FileblockClose(Block);
  if (Block != nullptr) KeepOrphan(Block);
  Block = nullptr;
}

// One engine call of a retry loop: what it took is kept for RetryLock, and a
// bound RetryLock set holds for this call alone. A call on a Fileblock that
// is not shared waits for no lock: it is not timed, the two clock reads
// would cost more than a step in key order.
template <class Call>
void FileblockObject::TimedCall(Call&& c) {
  if (Block != nullptr && !shared_) {
    LockWaitLeftMs = -1;
    c();
    LastCallMs = 0;
    return;
  }
  BoundLockWaits(LockWaitLeftMs);
  LockWaitLeftMs = -1;
  const uint64_t began = platform::MonotonicMs();
  c();
  const uint64_t took = platform::MonotonicMs() - began;
  LastCallMs = static_cast<int32_t>(std::min<uint64_t>(took, std::numeric_limits<int32_t>::max()));
  BoundLockWaits(-1);
}

bool FileblockObject::Create(std::string_view specText, int32_t recordLength, uint16_t keyCount,
                             const KeyDefinitions& keys, bool readOnly, bool allReadOnly, bool saveMode, bool net) {
  FileblockCreate(specText, recordLength, keyCount, keys);
  if (!EngineStatus) return false;
  return Open(specText, readOnly, allReadOnly, saveMode, net);
}

bool FileblockObject::Open(std::string_view specText, bool readOnly, bool allReadOnly, bool saveMode, bool net) {
  RetryOrphans();
  ClearEngineStatus();
  if (Block != nullptr) {
    SetEngineError(ErrNotClosed);
    return false;
  }
  if (!Spec.Assign(specText)) {
    SetEngineError(ErrInvalidPath);
    return false;
  }
  WriteLockDepth = 0;
  ReadLockDepth = 0;
  AddEmptyKeys = true;
  LockWaitMs = 0;
  journalled_ = false;
  for (;;) {
    TimedCall([&] {
      FileblockOpen(Block, Spec.View(),
                    {.ReadOnly = readOnly, .AllReadOnly = allReadOnly, .SaveMode = saveMode, .Net = net});
    });
    if (EngineStatus) break;
    const uint16_t kind = EngineErrorKind();
    if (kind == ErrorKindSaveMode || kind == ErrorKindOther) return false;
    if (!RetryLock()) break;
  }
  if (!EngineStatus) {
    KeepFailureCode(ErrLockFailed);
    return false;
  }
  // The Fileblock's own numbers: the header file's may differ.
  storedLength_ = FileblockRecordLength(Block);
  keys_ = FileblockKeyCount(Block);
  shared_ = FileblockIsShared(Block);
  ClearEngineStatus();
  AfterOpen();
  return true;
}

template <class Body>
bool FileblockObject::RunReorganisation(bool addEmpty, Body&& b) {
  RetryOrphans();
  FileblockObject* const savedObject = ReorgObject;
  const bool savedEmpty = RebuildAddsEmptyKeys;
  const RebuildProgressProc savedProgress = ReorgProgress;
  ReorgObject = this;
  RebuildAddsEmptyKeys = addEmpty;
  ReorgProgress = ForwardProgress;
  b();
  ReorgObject = savedObject;
  RebuildAddsEmptyKeys = savedEmpty;
  ReorgProgress = savedProgress;
  return EngineStatus;
}

bool FileblockObject::Reorganize(std::string_view specText, int32_t recordLength, uint16_t keyCount,
                                 const KeyDefinitions& keys, const ReorganizeOptions& options) {
  ClearEngineStatus();
  if (Block != nullptr) {
    SetEngineError(ErrNotClosed);
    return false;
  }
  if (!Spec.Assign(specText)) {
    SetEngineError(ErrInvalidPath);
    return false;
  }
  if (!RunReorganisation(options.AddEmptyKeys, [&] { RebuildFiles(recordLength, keyCount, keys); })) return false;
  if (!Open(specText, options.ReadOnly, options.AllReadOnly, options.SaveMode, options.Net)) return false;
  AddEmptyKeys = options.AddEmptyKeys;
  return true;
}

bool FileblockObject::ReorganizeConverting(std::string_view specText, int32_t oldLength, int32_t newLength,
                                           uint16_t keyCount, const KeyDefinitions& keys,
                                           const ReorganizeOptions& options) {
  ClearEngineStatus();
  if (Block != nullptr) {
    SetEngineError(ErrNotClosed);
    return false;
  }
  if (!Spec.Assign(specText)) {
    SetEngineError(ErrInvalidPath);
    return false;
  }
  if (!RunReorganisation(options.AddEmptyKeys, [&] { ConvertFiles(newLength, keyCount, keys, oldLength); }))
    return false;
  if (!Open(specText, options.ReadOnly, options.AllReadOnly, options.SaveMode, options.Net)) return false;
  AddEmptyKeys = options.AddEmptyKeys;
  return true;
}

bool FileblockObject::Close() {
  if (Block == nullptr) {
    ClearEngineStatus();
    return true;
  }
  if (bulkLoading_) LeaveBulkLoad();
  LockWaitMs = 0;
  for (;;) {
    TimedCall([&] { FileblockClose(Block); });
    if (EngineStatus || Block == nullptr || !RetryLock()) break;
  }
  if (!EngineStatus) return false;
  Block = nullptr;
  WriteLockDepth = 0;
  ReadLockDepth = 0;
  AfterClose();
  return true;
}

// ---- virtual operations with a body ---------------------------------------------------------

uint16_t FileblockObject::RecordBufferLength(int32_t) { return uint16_t(storedLength_); }

bool FileblockObject::ConvertRec(void*, void*, uint16_t&) {
  std::fputs(
      "ConvertRec"
      " must be overridden\n",
      stdout);
  std::fflush(stdout);
  platform::ExitProgram(211);
}

bool FileblockObject::RecordDeleted(const void* record) { return GetLong(static_cast<const uint8_t*>(record)) != 0; }

uint16_t FileblockObject::StoredRecordLength(int32_t) {
  ClearEngineStatus();
  if (Block == nullptr) {
    SetEngineError(ErrInvalidFileblock);
    return 0;
  }
  return uint16_t(storedLength_);
}

template <class Call>
void FileblockObject::Retried(Call&& c) {
  LockWaitMs = 0;
  for (;;) {
    TimedCall(c);
    if (EngineStatus || !RetryLock()) break;
  }
}

void FileblockObject::ReadDataRecord(int32_t ref, void* buffer, uint16_t& length) {
  if (!AccessAllowed()) return;
  length = uint16_t(storedLength_);
  Retried([&] { ReadRecord(Block, ref, buffer, length); });
}

// The outcome is in the status words for the callers of these.
void FileblockObject::WriteLock() { LeftInStatus(TakeLock(FileblockLock, WriteLockDepth, ReadLockDepth)); }

void FileblockObject::ReadLock() { LeftInStatus(TakeLock(FileblockReadLock, ReadLockDepth, WriteLockDepth)); }

// One more level of the lock that Take gets; the other kind of lock is no
// longer held after it. false when it failed (or access is not allowed).
bool FileblockObject::TakeLock(void (*take)(Fileblock*), int16_t& depth, int16_t& other) {
  if (!AccessAllowed()) return false;
  ClearEngineStatus();
  if (!FileblockIsShared(Block)) return true;
  if (depth > 0) {
    ClearEngineStatus();
    ++depth;
  } else {
    // The engine has waited for the lock already: the question goes to
    // the user at once, and "try again" tries again.
    bool taken = false;
    for (;;) {
      TimedCall([&] { take(Block); });
      taken = EngineStatus;
      LockWaitMs = LockWaitAskAtOnce;
      if (taken || !RetryLock()) break;
    }
    if (taken) {
      ClearEngineStatus();
      ++depth;
    } else {
      if (EngineStatus) SetEngineError(ErrLockFailed);
      KeepFailureCode(ErrLockFailed);
      depth = 0;
    }
  }
  other = 0;
  return EngineStatus;
}

void FileblockObject::Unlock() {
  // The outcome of the operation this unlock ends is kept: it is read
  // before any engine call clears it.
  KeepEngineStatus before;
  if (!FileblockIsShared(Block) || !AccessAllowed()) return;
  bool unlocked = true;  // no engine call (only a count) is a success
  if (ReadLockDepth == 1 || WriteLockDepth == 1) {
    FileblockUnlock(Block);
    unlocked = EngineStatus;
  }
  if (!unlocked) {
    ReportDbError();
  } else {
    if (ReadLockDepth > 0) --ReadLockDepth;
    if (WriteLockDepth > 0) --WriteLockDepth;
  }
  // A failed unlock after a success is the outcome.
  if (before.Saved().EngineStatus && before.Saved().EngineErrorCode == 0 && !unlocked) before.Drop();
}

bool FileblockObject::IsLocked() {
  if (!AccessAllowed()) return false;
  return FileblockIsLocked(Block);
}

bool FileblockObject::IsReadLocked() {
  if (!AccessAllowed()) return false;
  return FileblockIsReadLocked(Block);
}

void FileblockObject::UpdateDataRecord(int32_t ref, void* record) {
  if (!AccessAllowed()) return;
  ScopedWriteLock lock(*this);
  if (!lock.Take()) return;
  RewriteRecord(Block, ref, record, storedLength_);
  if (!EngineStatus) ReportDbError();
}

void FileblockObject::AddDataRecord(int32_t& ref, void* record) {
  ScopedWriteLock lock(*this);
  if (!lock.Take()) return;
  StoreNewRecord(Block, ref, record, storedLength_);
  if (!EngineStatus) ReportDbError();
}

void FileblockObject::DeleteDataRecord(int32_t ref) {
  ScopedWriteLock lock(*this);
  if (!lock.Take()) return;
  FreeRecord(Block, ref);
  if (!EngineStatus) ReportDbError();
}

void FileblockObject::RebuildFiles(int32_t recordLength, uint16_t keyCount, const KeyDefinitions& keys) {
  RebuildLogWritten = false;
  ReorganizeAndRebuild(Spec.View(), recordLength, keyCount, keys, ForwardMakeKey, &RebuildLogWritten);
  RebuildRecordsCounted = LastRebuildCount.Counted;
  RebuildRecordsKept = LastRebuildCount.Kept;
  if (!EngineStatus) {
    const KeepEngineStatus failure;
    ReportDbError();
  }
}

void FileblockObject::ConvertFiles(int32_t newLength, uint16_t keyCount, const KeyDefinitions& keys,
                                   int32_t oldLength) {
  RebuildLogWritten = false;
  ReorganizeConvertAndRebuild(Spec.View(), newLength, keyCount, keys, oldLength, ForwardMakeKey, ForwardConvertRec,
                              &RebuildLogWritten);
  RebuildRecordsCounted = LastRebuildCount.Counted;
  RebuildRecordsKept = LastRebuildCount.Kept;
  if (!EngineStatus) {
    const KeepEngineStatus failure;
    ReportDbError();
  }
}

// ---- simple operations ---------------------------------------------------------------------

void FileblockObject::FetchRecord(int32_t ref, void* buffer) {
  uint16_t length = 0;
  ReadDataRecord(ref, buffer, length);
}

bool FileblockObject::IsShared() {
  if (!AccessAllowed()) return false;
  return FileblockIsShared(Block);
}

int32_t FileblockObject::UsedRecordCount() {
  if (!AccessAllowed()) return 0;
  int32_t count = 0;
  Retried([&] { count = CountUsedRecords(Block); });
  return count;
}

uint16_t FileblockObject::KeyCount() {
  if (!AccessAllowed()) return 0;
  return FileblockKeyCount(Block);
}

uint16_t FileblockObject::RecordLength() {
  if (!AccessAllowed()) return 0;
  return uint16_t(FileblockRecordLength(Block));
}

void FileblockObject::StepKeyForward(int keyNr, int32_t& ref, uint8_t* key) {
  if (!AccessAllowed()) return;
  Retried([&] { engine::StepKeyForward(Block, keyNr, ref, key); });
}

void FileblockObject::StepKeyBack(int keyNr, int32_t& ref, uint8_t* key) {
  if (!AccessAllowed()) return;
  Retried([&] { engine::StepKeyBack(Block, keyNr, ref, key); });
}

void FileblockObject::SeekKeyAtOrAfter(int keyNr, int32_t& ref, uint8_t* key) {
  if (!AccessAllowed()) return;
  Retried([&] { engine::SeekKeyAtOrAfter(Block, keyNr, ref, key); });
}

void FileblockObject::SeekKeyAndRecord(int keyNr, int32_t& ref, uint8_t* key, int16_t direction) {
  if (!AccessAllowed()) return;
  Retried([&] { engine::SeekKeyAndRecord(Block, keyNr, ref, key, direction); });
}

// ---- records with their keys -------------------------------------------------------------------

bool FileblockObject::KeyOf(const void* record, uint16_t keyNr, uint8_t text[KeyTextBytes]) {
  ClearEngineStatus();
  const platform::Text255 key = MakeKey(record, keyNr);
  if (!EngineStatus) {
    KeepFailureCode(ErrBuildingKey);
    return false;
  }
  CutToKeyText(key, text);
  return true;
}

bool FileblockObject::ReadStoredRecord(int32_t ref, platform::heap::Block& buffer, ScopedWriteLock& lock) {
  buffer.Reset();
  if (!lock.Take()) return false;
  const uint16_t length = StoredRecordLength(ref);
  if (!EngineStatus) {
    lock.Release();
    ReportDbError();
    return false;
  }
  if (platform::heap::LargestFree() >= length) buffer = platform::heap::Block(length);
  if (!buffer) {
    lock.Release();
    SetEngineError(ErrObjectOutOfMemory);
    ReportDbError();
    return false;
  }
  FetchRecord(ref, buffer.data());
  if (!EngineStatus) {
    buffer.Reset();
    lock.Release();
    return false;
  }
  return true;
}

// A record change is several engine calls. In save mode the engine journals
// them as one change: a failure anywhere in it, or a crash, is put back whole
// by the journal's replay. Outside save mode each call marks the files in use
// and a failure is undone here, call by call.
bool FileblockObject::BeginChange(ScopedWriteLock& lock) {
  FileblockBeginChange(Block);
  if (!EngineStatus) {
    lock.Release();
    ReportDbError();
    return false;
  }
  journalled_ = FileblockChangeOpen(Block);
  ClearEngineStatus();
  return true;
}

// Ends the journalled change: Done makes it whole on disk, otherwise the
// journal puts it back (nothing is left when a failed call did so already).
// false with the end's failure in the status; true with the outcome kept.
bool FileblockObject::EndChange(bool done) {
  if (!journalled_) return true;
  journalled_ = false;
  KeepEngineStatus outcome;
  FileblockEndChange(Block, done);
  if (!EngineStatus) {
    outcome.Drop();
    return false;
  }
  return true;
}

// The last call of a change succeeded: the change is done once it is on disk.
void FileblockObject::FinishChange(ScopedWriteLock& lock) {
  ClearEngineStatus();
  if (!EndChange(true)) {
    lock.Release();
    ReportDbError();
    return;
  }
  ClearEngineStatus();
  lock.Release();
}

// Save mode's undo of a change that failed: the replay of its journal.
void FileblockObject::PutBack(ScopedWriteLock& lock) {
  EngineStatusBlock first;
  SaveEngineStatus(first);
  const bool failed = !EndChange(false);
  EndUndo(first, failed, lock);
}

void FileblockObject::EndUndo(const EngineStatusBlock& first, bool failed, ScopedWriteLock& lock) {
  ClearEngineStatus();
  lock.Release();
  if (failed) {
    SetEngineError(ErrUndoingChanges);
  } else {
    RestoreEngineStatus(first);
    EngineStatus = false;
  }
  ReportDbError();
}

void FileblockObject::AddRecord(int32_t& ref, void* record) {
  if (!AccessAllowed()) return;
  ScopedWriteLock lock(*this);
  if (!lock.Take()) return;
  if (!BeginChange(lock)) return;
  AddDataRecord(ref, record);
  if (!EngineStatus) {
    // The store has reported its failure; one of the put-back stays in the status.
    LeftInStatus(EndChange(false));
    return;
  }
  for (uint16_t i = 1; i <= keys_; ++i) {
    uint8_t key[KeyTextBytes];
    if (!KeyOf(record, i, key)) return UndoAdd(ref, record, uint16_t(i - 1), lock);
    if (AddEmptyKeys || key[0] != 0) {
      InsertKey(Block, i, ref, key);
      if (!EngineStatus) return UndoAdd(ref, record, uint16_t(i - 1), lock);
    }
  }
  FinishChange(lock);
}

void FileblockObject::UndoAdd(int32_t ref, const void* record, uint16_t keys, ScopedWriteLock& lock) {
  if (journalled_) return PutBack(lock);
  EngineStatusBlock first;
  SaveEngineStatus(first);
  bool failed = false;
  for (uint16_t i = 1; i <= keys; ++i) {
    uint8_t key[KeyTextBytes];
    if (!KeyOf(record, i, key)) {
      failed = true;
      break;
    }
    RemoveKey(Block, i, ref, key);
    if (!EngineStatus && EngineErrorCode != ErrKeyNotFound) {
      failed = true;
      break;
    }
  }
  ClearEngineStatus();
  FreeRecord(Block, ref);
  if (!EngineStatus) failed = true;
  EndUndo(first, failed, lock);
}

// The stored record must still be the one the caller holds: one deleted or changed at
// another station is given up, the lock released and the change reported (a record
// already deleted is no fault when deletedIsDone).
bool FileblockObject::StillStored(int32_t ref, const void* expected, bool deletedIsDone, platform::heap::Block& stored,
                                  ScopedWriteLock& lock) {
  if (!ReadStoredRecord(ref, stored, lock)) return false;
  const bool deleted = RecordDeleted(stored.data());
  const bool same = !deleted && RecordsEqual(expected, stored.data());
  if (same) return true;
  stored.Reset();
  ClearEngineStatus();
  lock.Release();
  if (deleted && deletedIsDone) return false;
  SetEngineError(deleted ? ErrRecordDeleted : ErrRecordModified);
  ReportDbError();
  return false;
}

void FileblockObject::DeleteRecord(int32_t ref, const void* record) {
  if (!AccessAllowed()) return;
  platform::heap::Block stored;
  ScopedWriteLock lock(*this);
  if (!StillStored(ref, record, true, stored, lock)) return;
  stored.Reset();
  if (!BeginChange(lock)) return;
  for (uint16_t i = 1; i <= keys_; ++i) {
    uint8_t key[KeyTextBytes];
    if (!KeyOf(record, i, key)) return UndoDelete(ref, record, uint16_t(i - 1), lock);
    RemoveKey(Block, i, ref, key);
    if (!EngineStatus && EngineErrorCode != ErrKeyNotFound) return UndoDelete(ref, record, uint16_t(i - 1), lock);
  }
  // The free is reported once, by the undo.
  ClearEngineStatus();
  FreeRecord(Block, ref);
  if (!EngineStatus) return UndoDelete(ref, record, keys_, lock);
  FinishChange(lock);
}

void FileblockObject::UndoDelete(int32_t ref, const void* record, uint16_t keys, ScopedWriteLock& lock) {
  if (journalled_) return PutBack(lock);
  EngineStatusBlock first;
  SaveEngineStatus(first);
  bool failed = false;
  for (uint16_t i = 1; i <= keys; ++i) {
    uint8_t key[KeyTextBytes];
    if (!KeyOf(record, i, key)) {
      failed = true;
      break;
    }
    if (AddEmptyKeys || key[0] != 0) {
      InsertKey(Block, i, ref, key);
      if (!EngineStatus) {
        failed = true;
        break;
      }
    }
  }
  EndUndo(first, failed, lock);
}

void FileblockObject::ModifyRecord(int32_t ref, const void* old, void* updated) {
  ClearEngineStatus();
  if (RecordsEqual(old, updated)) return;
  if (!AccessAllowed()) return;
  // Nothing else writes the record before the rewrite (the write lock is
  // held, or the files are this station's alone): the check's copy is what
  // the rewrite puts back or journals.
  platform::heap::Block stored;
  ScopedWriteLock lock(*this);
  if (!StillStored(ref, old, false, stored, lock)) return;
  if (!BeginChange(lock)) return;
  for (uint16_t i = 1; i <= keys_; ++i) {
    uint8_t newKey[KeyTextBytes], oldKey[KeyTextBytes];
    if (!KeyOf(updated, i, newKey) || !KeyOf(old, i, oldKey))
      return UndoModify(ref, old, updated, uint16_t(i - 1), true, lock);
    if (SameKey(newKey, oldKey)) continue;
    RemoveKey(Block, i, ref, oldKey);
    if (!EngineStatus && EngineErrorCode != ErrKeyNotFound)
      return UndoModify(ref, old, updated, uint16_t(i - 1), true, lock);
    ClearEngineStatus();
    if (AddEmptyKeys || newKey[0] != 0) {
      InsertKey(Block, i, ref, newKey);
      if (!EngineStatus) return UndoModify(ref, old, updated, i, false, lock);
    }
  }
  // The rewrite is the last step: when it fails the stored record is as it
  // was and only the keys are put back (reported once, by the undo).
  ClearEngineStatus();
  RewriteRecord(Block, ref, updated, storedLength_, stored.data());
  if (!EngineStatus) return UndoModify(ref, old, updated, keys_, true, lock);
  FinishChange(lock);
}

void FileblockObject::UndoModify(int32_t ref, const void* old, const void* updated, uint16_t keys, bool lastIncluded,
                                 ScopedWriteLock& lock) {
  if (journalled_) return PutBack(lock);
  EngineStatusBlock first;
  SaveEngineStatus(first);
  bool failed = false;
  for (uint16_t i = 1; i <= keys && !failed; ++i) {
    uint8_t newKey[KeyTextBytes], oldKey[KeyTextBytes];
    if (!KeyOf(updated, i, newKey) || !KeyOf(old, i, oldKey)) {
      failed = true;
      break;
    }
    if (SameKey(newKey, oldKey)) continue;
    if (i != keys || lastIncluded) {
      RemoveKey(Block, i, ref, newKey);
      if (!EngineStatus && EngineErrorCode != ErrKeyNotFound) {
        failed = true;
        break;
      }
    }
    if (AddEmptyKeys || oldKey[0] != 0) {
      ClearEngineStatus();
      InsertKey(Block, i, ref, oldKey);
      if (!EngineStatus) failed = true;
    }
  }
  EndUndo(first, failed, lock);
}

// ---- bulk load ---------------------------------------------------------------------------------

bool FileblockObject::BeginBulkLoad() {
  ClearEngineStatus();
  auto refuse = [&] {
    SetEngineError(ErrBulkLoadRefused);
    ReportDbError();
    return false;
  };
  if (Block == nullptr || bulkLoading_ || !AccessAllowed() || Block->ReadOnly) return refuse();
  ScopedWriteLock lock(*this);
  if (!lock.Take()) return false;
  bool empty = CountUsedRecords(Block) == 0 && EngineStatus;
  for (uint16_t k = 1; k <= keys_ && empty; ++k) empty = KeyEntryCount(Block, k) == 0 && EngineStatus;
  if (!empty) {
    ClearEngineStatus();
    lock.Release();
    return refuse();
  }
  bulkSaveMode_ = Block->SaveMode;
  if (!StartBulkLoad(Block).Ok()) {
    {
      const KeepEngineStatus failure;
      lock.Release();
    }
    ReportDbError();
    return false;
  }
  // The load holds the lock until its end closes the Fileblock.
  lock.KeepHeld();
  bulkLoading_ = true;
  // The records go out in whole buffers where memory allows.
  SetUpReorgCaches(0, Block);
  return true;
}

bool FileblockObject::AddBulkRecord(int32_t& ref, void* record) {
  ClearEngineStatus();
  if (!bulkLoading_) {
    SetEngineError(ErrBulkLoadRefused);
    ReportDbError();
    return false;
  }
  ReorgWriteBufferRecord* w = ReorgWriteBuffer;
  if (w != nullptr && w->Fileblock == Block) {
    // The next number in the file: the buffer holds records behind the
    // highest one stored.
    if (w->Pending == w->Capacity && !Report(FlushWriteBuffer())) {
      ReportDbError();
      return false;
    }
    ref = w->FirstRecord + w->Pending;
    if (AppendThroughBuffer(Block, record)) return true;
  } else {
    StoreNewRecord(Block, ref, record, storedLength_);
    if (EngineStatus) return true;
  }
  ReportDbError();
  return false;
}

// The records are whole on disk with the mark still set; the Fileblock is
// closed and the rebuild makes the keys (the index is missing until it is
// done, and the mark goes only with its last step).
bool FileblockObject::EndBulkLoad() {
  ClearEngineStatus();
  if (!bulkLoading_) {
    SetEngineError(ErrBulkLoadRefused);
    ReportDbError();
    return false;
  }
  KeyDefinitions defs;
  for (uint16_t k = 1; k <= keys_; ++k) {
    defs.Keys[k - 1].KeyLength = Descriptor(*Block, k).KeyLength;
    defs.Keys[k - 1].AllowDuplicates = Descriptor(*Block, k).AllowDuplicates;
  }
  const bool net = Block->NetInfo != nullptr;
  const bool saveMode = bulkSaveMode_;
  auto failed = [&] {
    {
      const KeepEngineStatus failure;
      if (Block != nullptr) {
        FileblockClose(Block);
        if (Block != nullptr) KeepOrphan(Block);
        Block = nullptr;
      }
      WriteLockDepth = ReadLockDepth = 0;
    }
    ReportDbError();
    return false;
  };
  LeaveBulkLoad();
  if (!EngineStatus) return failed();
  FileblockClose(Block);
  if (!EngineStatus) return failed();
  WriteLockDepth = ReadLockDepth = 0;
  RebuildLogWritten = false;
  RebuildRecordsCounted = RebuildRecordsKept = -1;
  if (!RunReorganisation(AddEmptyKeys, [&] {
        ReindexFileblock(Spec.View(), keys_, defs, false, ForwardMakeKey, true, RebuildLogWritten, nullptr, 0);
      }))
    return failed();
  RebuildRecordsCounted = LastRebuildCount.Counted;
  RebuildRecordsKept = LastRebuildCount.Kept;
  FileblockOpen(Block, Spec.View(), {.SaveMode = saveMode, .Net = net});
  if (!EngineStatus) return failed();
  return true;
}

// The records stored so far reach the disk, marked in use: whatever ends the
// run now, the next open offers the rebuild that builds their keys.
void FileblockObject::LeaveBulkLoad() {
  bulkLoading_ = false;
  ClearEngineStatus();
  if (ReorgWriteBuffer != nullptr && ReorgWriteBuffer->Fileblock == Block) Report(FreeReorgCaches());
  KeepEngineStatus flushed;
  LeftInStatus(FinishBulkLoadData(Block, bulkSaveMode_).Ok());
  // A failed flush is the outcome; else the finish's own.
  if (flushed.Saved().EngineStatus) flushed.Drop();
}

}  // namespace engine
