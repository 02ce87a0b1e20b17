// The base class through which the application works on one database. It
// owns one open Fileblock, counts nested write and read locks, retries its
// engine calls through RetryLock, and keeps the keys in step with the
// records: an add, delete or modify changes the record and every key under
// one Fileblock lock and puts the keys back when a step fails; in save mode
// the data file is marked in use for the span of such a change, so that a
// crash between its engine calls makes the next open ask for a rebuild (an
// undo that fails leaves the mark too). It also drives
// the reorganisation and the rebuild of its database.
//
// A derived class supplies the record layout (MakeKey, RecordsEqual,
// ConvertRec) and the user interaction (RetryLock, ReportDbError,
// ShowRebuildProgress). Outcomes are in the engine's status words.
//
// Life: one of Create, Open, Reorganize, ReorganizeConverting (false when it
// fails, nothing left open), then Close. Close runs the retry protocol and
// AfterClose, so call it from the derived class; the destructor only closes
// what is still open, without asking anyone. A Fileblock whose close fails is
// kept: Close may be called again, and one left behind by a destroyed object
// is closed again at the next open of any FileblockObject.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/fileblock.h"
#include "engine/keypages.h"
#include "engine/lifecycle.h"
#include "engine/reorganise.h"
#include "engine/status.h"
#include "platform/core/heap.h"
#include "platform/core/text.h"

namespace engine {

// What RetryLock may spend: 0 before each retried call, this before the single
// question after a Fileblock lock the engine could not get (it has waited).
constexpr int32_t LockWaitAskAtOnce = 65535;

// How ReorganizeConverting rebuilds the keys and opens the database afterwards.
struct ReorganizeOptions {
  bool AddEmptyKeys = false;
  bool ReadOnly = false;
  bool AllReadOnly = false;
  bool SaveMode = false;
  bool Net = false;
};

class ScopedWriteLock;

class FileblockObject {
 public:
  FileblockObject() = default;
  virtual ~FileblockObject();
  FileblockObject(const FileblockObject&) = delete;
  FileblockObject& operator=(const FileblockObject&) = delete;

  // ---- the constructors -------------------------------------------------------
  bool Create(std::string_view spec, int32_t recordLength, uint16_t keyCount, const KeyDefinitions& keys, bool readOnly,
              bool allReadOnly, bool saveMode, bool net);
  bool Open(std::string_view spec, bool readOnly, bool allReadOnly, bool saveMode, bool net);
  // Reorganise the data file and rebuild every key, then open.
  bool Reorganize(std::string_view spec, int32_t recordLength, uint16_t keyCount, const KeyDefinitions& keys,
                  const ReorganizeOptions& options = {});
  // Convert every record through ConvertRec to NewLength, rebuild, then open.
  bool ReorganizeConverting(std::string_view spec, int32_t oldLength, int32_t newLength, uint16_t keyCount,
                            const KeyDefinitions& keys, const ReorganizeOptions& options = {});
  // The close: repeated while RetryLock answers true; AfterClose when it
  // succeeded. On failure the Fileblock stays with the object.
  bool Close();

  // ---- the virtual operations ---------------------------------------------------
  // The key text of a record for key KeyNr (callers cut it to 30). Failure:
  // EngineStatus false (callers clear the status before each call).
  virtual platform::Text255 MakeKey(const void* record, uint16_t keyNr) = 0;
  virtual bool RecordsEqual(const void* a, const void* b) = 0;
  virtual uint16_t RecordBufferLength(int32_t ref);
  // Called for each record by ReorganizeConverting; false drops the record.
  // The base writes "ConvertRec must be overridden" and ends the program
  // with exit code 211.
  virtual bool ConvertRec(void* oldRec, void* newRec, uint16_t& length);
  // Asked after an engine call of a retry loop with that call's status;
  // true repeats the call.
  virtual bool RetryLock() = 0;
  virtual void ShowRebuildProgress(uint16_t keyNr, int32_t done, int32_t added, void* record, uint16_t length) = 0;
  // Reports the failure held in the status words.
  virtual void ReportDbError() = 0;
  virtual void AfterOpen() {}
  virtual void AfterClose() {}
  virtual bool AccessAllowed() { return true; }
  // The record's first long is not 0 (the engine's free-list link).
  virtual bool RecordDeleted(const void* record);
  virtual uint16_t StoredRecordLength(int32_t ref);
  virtual void ReadDataRecord(int32_t ref, void* buffer, uint16_t& length);
  virtual void WriteLock();
  virtual void ReadLock();
  virtual void Unlock();
  virtual bool IsLocked();
  virtual bool IsReadLocked();
  virtual void UpdateDataRecord(int32_t ref, void* record);
  virtual void AddDataRecord(int32_t& ref, void* record);
  virtual void DeleteDataRecord(int32_t ref);
  virtual void RebuildFiles(int32_t recordLength, uint16_t keyCount, const KeyDefinitions& keys);
  virtual void ConvertFiles(int32_t newLength, uint16_t keyCount, const KeyDefinitions& keys, int32_t oldLength);

  // ---- the operations -------------------------------------------------------------
  // Records are buffers of the Fileblock's record length.
  void AddRecord(int32_t& ref, void* record);
  // Deletes the record if the stored one still equals Record.
  void DeleteRecord(int32_t ref, const void* record);
  // Replaces the stored record, which must still equal Old, by New.
  void ModifyRecord(int32_t ref, const void* old, void* updated);
  void FetchRecord(int32_t ref, void* buffer);
  bool IsShared();
  int32_t UsedRecordCount();
  uint16_t KeyCount();
  uint16_t RecordLength();
  // Key: KeyTextBytes bytes, a length byte and the characters.
  void StepKeyForward(int keyNr, int32_t& ref, uint8_t* key);
  void StepKeyBack(int keyNr, int32_t& ref, uint8_t* key);
  void SeekKeyAtOrAfter(int keyNr, int32_t& ref, uint8_t* key);
  void SeekKeyAndRecord(int keyNr, int32_t& ref, uint8_t* key, int16_t direction);

  // ---- bulk load ------------------------------------------------------------------
  // Filling a database that this object has just created and that nobody
  // else has open (an import). BeginBulkLoad marks the data file in use on
  // disk and holds the write lock; AddBulkRecord stores a record without
  // its keys and without the save-mode journal (in a buffer of records
  // that reaches the file by whole pieces: the records of the run are read
  // back only after EndBulkLoad); EndBulkLoad builds every
  // key from the stored records as the rebuild does (progress through
  // ShowRebuildProgress; a duplicate of a key without duplicates is removed
  // and logged, RebuildLogWritten), commits, clears the mark and leaves the
  // database open as before. A run cut off anywhere (a crash, a failure, a
  // Close without EndBulkLoad) leaves the mark or no index: the next open
  // reports ErrFileDefect and offers the rebuild. Each is false with the failure in
  // the status words (reported through ReportDbError); EndBulkLoad that
  // fails leaves nothing open. BeginBulkLoad refuses (ErrBulkLoadRefused) a database
  // that holds records or key entries, is read-only or is loading already.
  bool BeginBulkLoad();
  bool AddBulkRecord(int32_t& ref, void* record);
  bool EndBulkLoad();
  bool BulkLoading() const { return bulkLoading_; }

  // ---- the fields -------------------------------------------------------------------
  Fileblock* Block = nullptr;
  platform::Text255 Spec;
  int16_t WriteLockDepth = 0;
  int16_t ReadLockDepth = 0;
  bool AddEmptyKeys = true;
  int32_t LockWaitMs = 0;
  // How long the last engine call of a retry loop took, the lock driver's own
  // waits in it included: what RetryLock may count against its allowance
  // besides its own pauses.
  int32_t LastCallMs = 0;
  // Set by RetryLock when it repeats a call with only so much of its
  // allowance left: the repeated call's lock waits end then (-1: the
  // engine's own waits). Taken by that call.
  int32_t LockWaitLeftMs = -1;
  // The last reorganisation removed records and wrote the rebuild log.
  bool RebuildLogWritten = false;
  // The records of the last reorganisation, rebuild or bulk load (-1 when
  // the run stopped before it knew): those the old data header counted in
  // use, and those the database holds afterwards. Fewer kept than counted
  // means records were lost before the run (a data file cut short) or
  // removed by it (duplicates, see RebuildLogWritten).
  int32_t RebuildRecordsCounted = -1;
  int32_t RebuildRecordsKept = -1;

 private:
  // The change's write lock is held from ReadStoredRecord (it takes it) to
  // FinishChange or EndUndo; a step that gives up releases it first.
  [[nodiscard]] bool ReadStoredRecord(int32_t ref, platform::heap::Block& buffer, ScopedWriteLock& lock);
  // Stored receives the record read, kept when it is still the expected one.
  [[nodiscard]] bool StillStored(int32_t ref, const void* expected, bool deletedIsDone, platform::heap::Block& stored,
                                 ScopedWriteLock& lock);
  [[nodiscard]] bool KeyOf(const void* record, uint16_t keyNr, uint8_t text[KeyTextBytes]);
  void UndoAdd(int32_t ref, const void* record, uint16_t keys, ScopedWriteLock& lock);
  void UndoDelete(int32_t ref, const void* record, uint16_t keys, ScopedWriteLock& lock);
  void UndoModify(int32_t ref, const void* old, const void* updated, uint16_t keys, bool lastIncluded,
                  ScopedWriteLock& lock);
  void EndUndo(const EngineStatusBlock& first, bool failed, ScopedWriteLock& lock);
  [[nodiscard]] bool BeginChange(ScopedWriteLock& lock);
  [[nodiscard]] bool EndChange(bool done);
  void FinishChange(ScopedWriteLock& lock);
  void PutBack(ScopedWriteLock& lock);
  [[nodiscard]] bool TakeLock(void (*take)(Fileblock*), int16_t& depth, int16_t& other);
  template <class Call>
  void Retried(Call&& c);
  template <class Call>
  void TimedCall(Call&& c);
  template <class Body>
  [[nodiscard]] bool RunReorganisation(bool addEmpty, Body&& b);
  void LeaveBulkLoad();

  int32_t storedLength_ = 0;
  uint16_t keys_ = 0;
  // The open Fileblock is shared: its calls may wait for locks.
  bool shared_ = false;
  // The running record change is journalled whole by the engine (save mode).
  bool journalled_ = false;
  bool bulkLoading_ = false;
  bool bulkSaveMode_ = false;
};

// One level of an object's write lock: Take gets it (true when it is held),
// Release gives it back, and the end of the scope gives back one still held.
// A step that must report after the unlock releases first; KeepHeld leaves it
// held past the scope.
class ScopedWriteLock {
 public:
  explicit ScopedWriteLock(FileblockObject& object) : object_(object) {}
  ~ScopedWriteLock() { Release(); }
  ScopedWriteLock(const ScopedWriteLock&) = delete;
  ScopedWriteLock& operator=(const ScopedWriteLock&) = delete;
  [[nodiscard]] bool Take() {
    object_.WriteLock();
    held_ = EngineStatus;
    return held_;
  }
  void Release() {
    if (!held_) return;
    held_ = false;
    object_.Unlock();
  }
  void KeepHeld() { held_ = false; }

 private:
  FileblockObject& object_;
  bool held_ = false;
};

// The object whose MakeKey, ConvertRec and ShowRebuildProgress the forwarders
// call during a reorganisation.
extern FileblockObject* ReorgObject;
platform::Text255 ForwardMakeKey(void* record, uint16_t keyNr);
bool ForwardConvertRec(void* oldRec, void* newRec, uint16_t length);
void ForwardProgress(uint16_t keyNr, int32_t done, int32_t added, void* record, uint16_t length);

}  // namespace engine
