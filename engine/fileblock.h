// The engine's in-memory records of one open database: the Fileblock, one
// FileDescriptor for the data file and each key, and the network state.
// Field names and order follow the data model; widths are the stored ones.
#pragma once

#include <cstdint>

#include "engine/doslayer.h"  // FileEntry
#include "engine/formats.h"   // MaxKeys, MaxHeight, MaxItemsPerPage, MaxKeyLength, MaxStations

namespace engine {

// Engine limits and constants.
constexpr uint32_t FileblockValidTag = 0x11195851u;  // ValidityTag of an open Fileblock
constexpr int32_t LockTimeoutMs = 768;
constexpr int32_t LongLockFactor = 4;
constexpr int32_t LockRetryDelayMs = 64;
constexpr bool SequentialAllowedDefault = true;

// Engine-wide state set when the engine starts: NoNetwork is true when it was
// started with network type 0 (NONET); EngineNetType is that type (0, 1, 2).
// HighestStation is set by the lock driver (0 for NONET, MaxStations otherwise).
extern bool NoNetwork;
extern uint8_t EngineNetType;
extern uint16_t HighestStation;

// Applied to every data record in place; Direction is 0 before writing, 1 after
// reading.
using RecordTransform = void (*)(void* record, int32_t length, uint8_t direction, int32_t user);

// The transform a Fileblock has after its open: leaves the record as it is.
void IdentityTransform(void* record, int32_t length, uint8_t direction, int32_t user);

// One level of a key's current search path.
struct KeyPathLevel {
  int32_t PageNumber = 0;
  uint8_t Index = 0;  // item index; on the last level the current entry (1..Count)
};

// One file region of a Fileblock: index 0 the data file, 1..KeyCount the keys.
struct FileDescriptor {
  int32_t EntryCount = 0;  // keys: number of entries
  int32_t FreeHead = -1;   // first free record or page, -1 when none
  int32_t FreeCount = 0;   // records or pages in the free list
  int32_t Highest = 0;     // highest record number or page number
  union {
    int32_t RecordLength;   // data file: bytes per record, header record included
    int32_t PageBytes = 0;  // key: bytes of one page slot
  };
  int32_t Root = 0;                     // keys: root page, 0 when the key has no entries
  uint16_t ItemsPerPage = 0;            // keys: items per page
  bool AllowDuplicates = false;         // keys
  bool HeaderDirty = false;             // header changed in memory, not yet written
  bool HeaderWritten = false;           // header written since the last change notice
  bool EntryReused = false;             // the last allocation took the number from the free list
  bool SequentialAllowed = false;       // keys: a lost position may be found again by search
  bool PositionValid = false;           // keys: KeyPath describes the current position
  uint8_t KeyLength = 0;                // keys: 1..30
  int32_t KeyBase = 0;                  // keys: offset of the key's page inside a page set
  KeyPathLevel KeyPath[MaxHeight + 1];  // levels 1..MaxHeight; [0] is not used
  uint8_t KeyPathDepth = 0;             // levels in use; 0 = no current position
};

// Record numbers this station has locked, four to a node.
struct RecordLockNode {
  int32_t Refs[4] = {0, 0, 0, 0};
  uint8_t Count = 0;
  RecordLockNode* Next = nullptr;
};

// Network state of a Fileblock opened with Net.
struct NetInfo {
  bool Locked = false;            // this station holds the Fileblock lock
  bool ReadLocked = false;        // this station holds the Fileblock read lock
  bool TempReadLock = false;      // the current engine call took the read lock itself
  bool AllReadOnly = false;       // no locks are taken at all
  bool RefreshPending = false;    // the next refresh treats every file as changed
  bool NoticeAllPending = false;  // the next unlock tells every station everything changed
  int32_t StationAreaLength = 0;  // bytes of the station area of the dialog file
  uint16_t SlotLength = 0;        // bytes of one station slot
  uint16_t OwnStation = 0;        // this station's slot number, 0 when none was taken
  uint16_t HighestSlot = 0;       // StationAreaLength / SlotLength - 1
  RecordLockNode RecordLocks;     // first node of the record lock list
};

// One open database.
struct Fileblock {
  uint32_t ValidityTag = 0;                // FileblockValidTag while open, 0 once closed
  FileEntry DataFile;                      // ".DAT"
  FileEntry IndexFile;                     // ".IX"; not opened when KeyCount is 0
  FileEntry DialogFile;                    // ".DIA"; open only while needed
  uint8_t KeyCount = 0;                    // 0..MaxKeys
  int32_t PageSetSize = 0;                 // bytes of one page set of the index file
  int32_t PageSetCount = 0;                // number of the highest page set present in the index file
  FileDescriptor** Descriptors = nullptr;  // KeyCount + 1 entries: 0 data, 1..KeyCount keys
  bool InUseWritten = false;               // the data header's in-use byte was set since the last reset
  bool ReadOnly = false;                   // no write access
  bool SaveMode = false;                   // changes are journalled in the dialog file first
  engine::NetInfo* NetInfo = nullptr;      // null when not opened for sharing
  engine::RecordTransform RecordTransform = IdentityTransform;
  int32_t TransformUser = 0;
  bool KeepDiskForm = true;  // after a write the caller's buffer stays as transformed
  // Save mode: a change of several engine calls (a record and its keys) is
  // under way; its calls leave the journal, the writes and the commits to
  // its end, which makes it whole or puts everything back.
  bool ChangeOpen = false;
  int64_t JournalEnd = 0;           // where the next journal record goes; 0 before the first
  int64_t DialogSize = -1;          // the dialog file's length as last set here; -1 unknown
  uint8_t JournalHead[2] = {0, 0};  // the journal's first word, as written at byte 1
  uint32_t JournalSerial = 0;       // the number of the change the journal being written belongs to
};

// The descriptor of the data file (0) or key KeyNr.
inline FileDescriptor& Descriptor(Fileblock& f, int keyNr) { return *f.Descriptors[keyNr]; }
inline const FileDescriptor& Descriptor(const Fileblock& f, int keyNr) { return *f.Descriptors[keyNr]; }

// The Fileblock is shared between stations: it has a NetInfo and the engine
// runs under a network driver. Commits of a shared file may not close it.
inline bool SharedOnNetwork(const Fileblock& f) { return f.NetInfo != nullptr && !NoNetwork; }

// Save-mode commits (journal, data and index files) are made on every
// Fileblock, also on one shared under a network driver: a power loss must
// never find a page written over before its image reached the disk.
inline bool SaveModeCommits(const Fileblock&) { return true; }

}  // namespace engine
