// The engine's public operations: everything the object layer, the record
// browser, the application and the rebuild call. Each one runs inside the
// entry guard (EnterEngine ... LeaveEngine) and reports through the status
// words of engine/status.h: EngineStatus, EngineErrorCode and EngineErrorKind()
// tell the outcome of the last call; results are 0 or false when the guard
// refused the call.
//
// Start-up: InitEngineUnit once from the program's main block, then
// InitEngine once. The end of the program closes what is still open
// (ExitEngine, installed in the exit procedures).
//
// Records are buffers of the Fileblock's RecordLength bytes whose first long
// belongs to the engine (0 while the record is in use); each call is told the
// buffer's size and refuses one that is too small. Key texts are a length byte
// and the characters (KeyTextBytes bytes); texts longer than 30 are cut.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/fileblock.h"
#include "engine/keypages.h"
#include "engine/lifecycle.h"
#include "engine/lockdriver.h"
#include "engine/status.h"

namespace engine {

// ---- start-up and shutdown --------------------------------------------------

// NetworkType: NONET, NOVELL, MSNET (engine/lockdriver.h).

// true after a successful InitEngine; nothing sets it back.
extern bool EngineStarted;

// Progress of a rebuild or reorganisation (KeyNr, records done, records or
// keys added, the record and its length); clearing EngineStatus inside it
// aborts the run. Null after the engine's start. While it is set, a
// Fileblock opened is taken to be the run's own (see ExitEngine).
using RebuildProgressProc = void (*)(uint16_t keyNr, int32_t recordsDone, int32_t recordsAdded, void* record,
                                     uint16_t recordLength);
extern RebuildProgressProc ReorgProgress;

// The module start-up: marks the engine stopped and installs ExitEngine among
// the exit procedures.
void InitEngineUnit();
// Starts the engine under NetworkType (NONET, NOVELL, MSNET) with a page pool:
// PageMemory at or above 40000000h asks for exactly 8 buffers. Result: the
// number of page buffers. ErrAlreadyStarted when already started, ErrNetworkInit when the network
// cannot be used, ErrPageBufferTooSmall when the pool is too small; the engine then stays
// stopped.
uint32_t InitEngine(uint8_t networkType, int32_t pageMemory, uint16_t emsPages);
// Closes every open Fileblock (the first failure stays in the status). Run
// by an exit procedure in the middle of a change (an engine call, or a
// reorganisation that took a Fileblock's record counter), it undoes a save-mode
// change from its journal and closes any other such Fileblock as damaged: the
// in-use byte stays 1, and the next open asks for a rebuild.
void ExitEngine();

// ---- the entry guard ----------------------------------------------------------

// Stands for "no Fileblock" with the operations that work on names or on the
// engine as a whole.
inline Fileblock* const NoFileblock = reinterpret_cast<Fileblock*>(~uintptr_t(0));

constexpr uint16_t GuardKeyMask = 0x00FF;       // key number, with GuardKeyCheck
constexpr uint16_t GuardLockRequired = 0x0100;  // a shared Fileblock must be locked here
constexpr uint16_t GuardRefresh = 0x0200;       // read-lock and refresh an unlocked shared Fileblock
constexpr uint16_t GuardKeyCheck = 0x0400;      // the key number must be 1..KeyCount
constexpr uint16_t GuardWrite = 0x0800;         // the Fileblock must not be read-only

// Clears the status and checks the call: ErrNotStarted before start-up, ErrInvalidFileblock for a
// pointer that is not an open Fileblock, ErrReadOnly, ErrMustBeLocked, ErrInvalidKeyNumber; on a shared
// Fileblock with GuardRefresh, the refresh's code (ErrHeldElsewhere for a lock conflict).
void EnterEngine(Fileblock* block, uint16_t flags);
// Translates lock failures (ErrLockPrevents) and releases the read lock the call took.
void LeaveEngine(Fileblock* block);
// EnterEngine for an operation on one Fileblock: NoFileblock is no Fileblock
// to work on (ErrInvalidFileblock).
void EnterFileblock(Fileblock* block, uint16_t flags);
// Ends a change that ran, inside the guard: in save mode the journal is
// emptied after success; after a failure, or when the journal cannot be
// emptied, it is replayed and SaveCode (ErrSaveStore..ErrSaveChange) reports the change
// undone. A replay that fails too leaves the Fileblock damaged, its in-use
// byte set and further changes refused (ErrFileDefect). Outside save mode a failure
// half-way marks the Fileblock damaged. A refusal that changed nothing
// (ErrRecordZero, ErrRecordRange, ErrNoSuchReference) is kept as it is.
void EndFileblockChange(Fileblock* block, int16_t saveCode);

// ---- engine and Fileblock state -------------------------------------------------

// The network type the engine was started with.
uint8_t EngineNetworkType();
[[nodiscard]] bool FileblockIsShared(Fileblock* block);
// As FileblockIsShared, but a pending failure in the status stays visible.
[[nodiscard]] bool FileblockIsSharedKeepStatus(Fileblock* block);
[[nodiscard]] bool FileblockIsLocked(Fileblock* block);
[[nodiscard]] bool FileblockIsReadLocked(Fileblock* block);
[[nodiscard]] bool RecordLockedHere(Fileblock* block, int32_t ref);
uint16_t FileblockKeyCount(Fileblock* block);
int32_t FileblockRecordLength(Fileblock* block);
// The data file's highest record number, for the reorganisation's write
// buffer; null when the guard refuses.
int32_t* HighestRecordCounter(Fileblock* block);

// ---- locks between stations ----------------------------------------------------

void FileblockReadLock(Fileblock* block);
void FileblockLock(Fileblock* block);
void FileblockUnlock(Fileblock* block);

// A change made of several calls (a record with its keys). In save mode the
// calls between the begin and the end share one journal and leave the writes
// and commits to the end: the end with Done commits the journal, writes every
// page and header, commits the files the change wrote and empties the
// journal; a failure there (ErrSaveChange), or the end without Done, replays the
// journal, which puts back everything the change did. A call inside that
// fails replays it at once, and the end then does nothing. A crash anywhere
// in between is undone by the replay at the next open. Outside save mode both
// do nothing (each call marks the file in use itself). FileblockChangeOpen is
// true from the begin to the end while nothing was put back.
void FileblockBeginChange(Fileblock* block);
void FileblockEndChange(Fileblock* block, bool done);
[[nodiscard]] bool FileblockChangeOpen(Fileblock* block);

// ---- data records ----------------------------------------------------------------

// BufferLength is the size of the caller's buffer; one smaller than the
// record length is refused with ErrFileRead and nothing is read or written.
void ReadRecord(Fileblock* block, int32_t ref, void* buffer, int32_t bufferLength);
// Stored, when given, is the record as ReadRecord gave it under the write
// lock the caller still holds; with no record transform it is the file's
// bytes, and the rewrite does not read them again.
void RewriteRecord(Fileblock* block, int32_t ref, void* buffer, int32_t bufferLength, const void* stored = nullptr);
void StoreNewRecord(Fileblock* block, int32_t& ref, void* buffer, int32_t bufferLength);
void FreeRecord(Fileblock* block, int32_t ref);
int32_t CountUsedRecords(Fileblock* block);
int32_t RecordSlots(Fileblock* block);
void StepUsedRecord(Fileblock* block, int32_t& ref, int16_t direction);
void StepToNextRecord(Fileblock* block, int32_t& ref);
void StepToPrevRecord(Fileblock* block, int32_t& ref);
void RecToFraction(Fileblock* block, uint16_t& fraction, uint16_t scale, int32_t ref);
void FractionToRec(Fileblock* block, uint16_t fraction, uint16_t scale, int32_t& ref);

// ---- keys --------------------------------------------------------------------------

int32_t KeyEntryCount(Fileblock* block, int keyNr);
// Key receives the entry's text (KeyTextBytes bytes) and gives the caller's
// current entry when the position must be found again.
void StepKeyForward(Fileblock* block, int keyNr, int32_t& ref, uint8_t* key);
void StepKeyBack(Fileblock* block, int keyNr, int32_t& ref, uint8_t* key);
void SeekKeyAtOrAfter(Fileblock* block, int keyNr, int32_t& ref, uint8_t* key);
void SeekKeyAndRecord(Fileblock* block, int keyNr, int32_t& ref, uint8_t* key, int16_t direction);
// ErrKeyTooLong for a text longer than the key, ErrDuplicateKey for a duplicate.
void InsertKey(Fileblock* block, int keyNr, int32_t ref, const uint8_t* key);
// ErrKeyNotFound when the entry is not there.
void RemoveKey(Fileblock* block, int keyNr, int32_t ref, const uint8_t* key);
void KeyToFraction(Fileblock* block, int keyNr, uint16_t& fraction, uint16_t scale, const uint8_t* key, int32_t ref);
void FractionToKey(Fileblock* block, int keyNr, uint16_t fraction, uint16_t scale, uint8_t* key, int32_t& ref);

// ---- the life cycle ----------------------------------------------------------------

// Spec: "data[;index[;save]]" stems. Paths are taken as given: blanks are kept.
void FileblockErase(std::string_view spec);
void FileblockCreate(std::string_view spec, int32_t recordLength, uint16_t keyCount, const KeyDefinitions& keys);
struct FileblockOpenOptions {
  bool ReadOnly = false;
  bool AllReadOnly = false;
  bool SaveMode = false;
  bool Net = false;
};
// Block is set only on success.
void FileblockOpen(Fileblock*& block, std::string_view spec, const FileblockOpenOptions& options = {});
// Block is null afterwards when the close succeeded.
void FileblockClose(Fileblock*& block);

}  // namespace engine
