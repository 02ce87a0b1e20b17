// Variable-length records: a record longer than the data file's record length
// is kept as a chain of ordinary records (sections) of length L:
//   bytes 0 .. L-7   payload (in later sections byte 0 is the continuation
//                    mark 1 and the payload starts at byte 1)
//   bytes L-6, L-5   payload bytes in this section
//   bytes L-4 .. L-1 record number of the next section, 0 in the last
// The engine keeps one section buffer for reading such chains.
#pragma once

#include <cstdint>

#include "engine/fileblock.h"

namespace engine {

constexpr uint8_t VarContinuationMark = 1;
// The largest section length a 16-bit section buffer can hold.
constexpr int32_t MaxVarSectionLength = 65520;

// Payload room of a first and of a later section of length L.
inline int32_t FirstSectionPayload(int32_t l) { return l - 6; }
inline int32_t LaterSectionPayload(int32_t l) { return l - 7; }

// The engine's section buffer; size 0 when there is none. It only grows.
extern uint8_t* VarRecBuffer;
extern uint16_t VarRecBufferSize;

void InitVarRecUnit();
[[nodiscard]] bool AllocVarRecBuffer(uint16_t size);
void FreeVarRecBuffer();
[[nodiscard]] bool EnsureVarRecBuffer(uint16_t size);
// As EnsureVarRecBuffer, inside the entry guard with no Fileblock.
[[nodiscard]] bool EnsureVarRecBufferGuarded(uint16_t size);

// Frees every section of the chain that starts at Ref, as one change: in save
// mode it is journalled, and undone (ErrSaveFree) when a step fails. Needs the
// Fileblock lock on a shared Fileblock. A first record outside the file gives
// ErrRecordRange, one that is free ErrNoSuchReference; a chain that leaves the file, loops, or runs
// into a section that is not a continuation gives ErrTooManyRecords. Those refusals free
// nothing.
void FreeVarRecord(Fileblock* block, int32_t ref);

// Reads the chain at Ref into Buffer. Length: in, the capacity of Buffer; out,
// the bytes delivered. A first section locked by another station is delivered
// without its first 4 bytes (zeroed) and reported as ErrRecordLocked. A corrupt chain
// (a count larger than the section, a link outside the file, a loop, a later
// section without the continuation mark) ends with ErrTooManyRecords.
void ReadVarRecord(Fileblock* block, int32_t ref, uint16_t& length, void* buffer);
void ReadVarRecordChecked(Fileblock* block, int32_t ref, uint16_t& length, void* buffer, bool lockTest);

}  // namespace engine
