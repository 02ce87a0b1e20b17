// Reorganising a data file: every record of the old file is offered to a
// converter and the records kept are written, numbered 1, 2, 3 ... in the old
// order, into a fresh data file. The old data file is renamed to the save file
// (".SAV") first and is removed only once the new one is complete, so the
// records always exist in at least one complete copy. The index is left
// without keys; the wrappers rebuild it afterwards (engine/rebuild.h).
//
// Also the two buffers the reorganisation and the rebuild share: a read cache
// of consecutive records and a write buffer of records appended to the new
// data file.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/doslayer.h"
#include "engine/fileblock.h"
#include "engine/lifecycle.h"
#include "platform/core/heap.h"
#include "platform/core/text.h"

namespace engine {

// The key text of a record for key KeyNr (cut to 30 characters by the
// caller). Failure: EngineStatus false.
using MakeKeyFunc = platform::Text255 (*)(void* record, uint16_t keyNr);
// true: write NewRec; false: drop the record. Length holds the old record's
// length on entry; with variable-length records the converter sets the new
// one. Setting EngineStatus false aborts the run with ErrConverting.
using ConvertRecord = bool (*)(void* oldRec, void* newRec, uint16_t& length);
using SimpleConvertRecord = bool (*)(void* oldRec, void* newRec, uint16_t length);

constexpr int32_t MaxFixedRecordLength = 65535;
constexpr int32_t MaxSectionLength = 65520;

// The converter ReorganizeAndRebuild uses: false for a deleted record (first
// long not 0), else a copy of Length bytes.
[[nodiscard]] bool CopyUsedRecord(void* oldRec, void* newRec, uint16_t& length);

// Rewrites the data file of the closed database Spec. With fixed records
// NewLength and OldLength are record lengths; with VarRecords section lengths,
// and LengthAllowance sizes the new-record buffer (old length + allowance; a
// negative allowance is the size itself). Outcome in the status words.
void ReorganizeDataFile(std::string_view spec, int32_t newLength, int32_t oldLength, bool varRecords,
                        int32_t lengthAllowance, ConvertRecord convert, RecordTransform transform, int32_t user);

// Reorganise, then rebuild every key (duplicates of keys without duplicates
// are removed and logged). The save file is kept until the keys are built: a
// failure of either step puts the old data file back (the index is then
// missing, so the next open offers a rebuild). LogWritten, when given, tells
// whether the rebuild log was written (records were removed).
void ReorganizeAndRebuild(std::string_view spec, int32_t recLength, uint16_t keys, const KeyDefinitions& defs,
                          MakeKeyFunc makeKey, bool* logWritten = nullptr);
void ReorganizeConvertAndRebuild(std::string_view spec, int32_t newLength, uint16_t keys, const KeyDefinitions& defs,
                                 int32_t oldLength, MakeKeyFunc makeKey, SimpleConvertRecord convert,
                                 bool* logWritten = nullptr);

// A reorganisation or rebuild cut off (a crash, a power loss) leaves the save
// file beside the database, holding every record in the database's layout.
// This undoes the run: the new data file, the index, the dialog file and the
// rebuild's half-built index go, and the save file becomes the data file
// again (also one shorter than its header says: the rebuild then keeps what
// it holds), so that the database opens and asks for the rebuild that was
// cut off. That is done only when the files beside the save file are the
// run's: no data file, the run's new data file (without keys), or the index
// missing while the rebuild's own index is there. A save file beside a
// database made since, or one that is no data file, is renamed to the first
// free of "<stem>.SA1" to "<stem>.SA9" and the database is left as it is.
// Nothing is done without a save file, or when a separate save file and the
// data file both exist (the save file may then be an unfinished copy).
// The caller makes sure that no other station has the database open.
[[nodiscard]] bool UndoInterruptedReorganisation(std::string_view spec);

// The records of the last reorganisation or rebuild: Counted, those the old
// data header had in use (its highest record number less its free ones);
// Kept, those the data file holds once the run is done. -1 until the run
// knows. A data file cut short keeps fewer than it counted.
struct RebuildRecordCount {
  int32_t Counted = -1;
  int32_t Kept = -1;
};
extern RebuildRecordCount LastRebuildCount;

// ---- the shared buffers --------------------------------------------------------

struct ReorgReadCacheRecord {
  uint16_t RecordLength = 0;
  uint8_t* Buffer = nullptr;
  uint16_t BufferBytes = 0;
  uint16_t Capacity = 0;
  int32_t FirstRecord = 1;
  uint16_t InBuffer = 0;
};
struct ReorgWriteBufferRecord {
  engine::Fileblock* Fileblock = nullptr;
  uint16_t RecordLength = 0;
  uint8_t* Buffer = nullptr;
  uint16_t BufferBytes = 0;
  uint16_t Capacity = 0;
  int32_t FirstRecord = 1;
  uint16_t Pending = 0;
};
extern ReorgReadCacheRecord* ReorgReadCache;
extern ReorgWriteBufferRecord* ReorgWriteBuffer;

constexpr uint32_t ReorgCacheMaxBytes = 32766;

void SetUpReorgCaches(uint16_t readLength, Fileblock* newFileblock);
Outcome ReadThroughCache(FileEntry& file, int64_t position, int64_t count, void* dest);
[[nodiscard]] bool AppendThroughBuffer(Fileblock* block, void* rec);
Outcome FlushWriteBuffer();
[[nodiscard]] bool ShrinkReorgCaches();
[[nodiscard]] bool GetMemReleasing(platform::heap::Block& block, uint32_t size);
Outcome FreeReorgCaches();
void ResetReadCache();
void MarkCachedRecord(int32_t recNo);

// The next variable-length record after RecNo in a file of sections of
// SectionLength bytes; RecNo is left at its first section. Length 0: no
// further record. Fits false: the record needs Length bytes and RecNo is left
// so that the next call reads it again. A chain that is too long, empty, or
// corrupt gives ErrTooManyRecords.
[[nodiscard]] bool ReadVarRecordFromFile(FileEntry& file, int32_t sectionLength, int32_t& recNo, uint8_t* buffer,
                                         uint32_t bufferSize, bool& fits, uint32_t& length);
[[nodiscard]] bool WriteVarRecord(Fileblock* block, const uint8_t* rec, uint32_t length);

}  // namespace engine
