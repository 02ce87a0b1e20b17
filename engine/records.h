// Data records of a Fileblock: read, rewritten, stored, freed and stepped
// through; and the conversions between a record or key position and a
// fraction of a scale, with which the record browser places its scroll bar.
//
// Buffers hold RecordLength bytes; their first long belongs to the engine
// (0 while a record is in use). Key texts are a length byte and the characters.
#pragma once

#include <cstdint>

#include "engine/fileblock.h"

namespace engine {

// Reads record Ref (0 reads the header record) when EngineStatus is true.
// A Ref outside 0..HighestRecord fails with ErrFileRead, as a read past the end.
Outcome ReadRecordEntry(Fileblock* f, int32_t ref, void* buffer);

// As ReadRecordEntry; when another station holds the record's lock (ErrAccess),
// the record is read without its first 4 bytes and the call fails with ErrRecordLocked.
Outcome ReadRecordOrLocked(Fileblock* f, int32_t ref, void* buffer);

// Rewrites record Ref: 0 gives ErrRecordZero, a number outside 1..HighestRecord ErrRecordRange,
// a free record ErrNoSuchReference. In save mode the data file is committed after the write.
// Stored, when given, is the record as the caller has just read it from the file under the
// lock it still holds: it is not read again.
Outcome WriteRecordEntry(Fileblock* f, int32_t ref, const void* buffer, const void* stored = nullptr);

// Stores a new record (from the free list, or appended) and returns its number.
// Run after the status was cleared; the caller empties or replays the journal.
Outcome StoreRecordEntry(Fileblock* f, int32_t& ref, const void* buffer);

// Frees record Ref: outside 1..HighestRecord gives ErrRecordRange, a record that is
// already free ErrNoSuchReference. Run after the status was cleared.
Outcome FreeRecordEntry(Fileblock* f, int32_t ref);

// The record's first 4 bytes, when EngineStatus is true.
Outcome ReadLeadingLong(Fileblock* f, int32_t ref, int32_t& value);

// The record at Ref (Direction 0), the first one in use from Ref upwards
// (above 0) or downwards (below 0). Nothing found: ErrNoSuchReference; a record locked by
// another station: ErrRecordLockedInStep.
Outcome StepUsedEntry(Fileblock* f, int32_t& ref, int direction);

// 0 for 0; otherwise the number of significant bits plus one (a negative
// 32-bit value gives 33; as a 16-bit value 65535 gives 17).
int SignificantBits(int32_t value, bool isLong);

// Record number to a fraction 0..Scale and back (ErrScaleInvalid / ErrFractionInvalid).
Outcome RecordFraction(Fileblock* f, uint16_t& fraction, uint16_t scale, int32_t ref);
Outcome FractionRecord(Fileblock* f, uint16_t fraction, uint16_t scale, int32_t& ref);

// The estimated place of (Key, Ref) in key KeyNr's order as a fraction, and
// the entry near a fraction (Key receives MaxKeyLength + 1 bytes). An empty
// key gives ErrIndexEmptyForFraction / ErrIndexEmpty.
Outcome KeyFraction(Fileblock* f, int keyNr, uint16_t& fraction, uint16_t scale, const uint8_t* key, int32_t ref);
Outcome FractionKey(Fileblock* f, int keyNr, uint16_t fraction, uint16_t scale, uint8_t* key, int32_t& ref);

}  // namespace engine
