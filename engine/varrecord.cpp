#include "engine/varrecord.h"

#include <algorithm>
#include <cstring>

#include "engine/engine.h"
#include "engine/formats.h"
#include "engine/headers.h"
#include "engine/records.h"
#include "engine/status.h"
#include "platform/core/heap.h"

namespace engine {

uint8_t* VarRecBuffer = nullptr;
uint16_t VarRecBufferSize = 0;

void InitVarRecUnit() {
  VarRecBuffer = nullptr;
  VarRecBufferSize = 0;
}

bool AllocVarRecBuffer(uint16_t size) {
  if (platform::heap::LargestFree() < size) return false;
  auto* p = static_cast<uint8_t*>(platform::heap::Allocate(size));
  if (p == nullptr) return false;
  VarRecBuffer = p;
  VarRecBufferSize = size;
  return true;
}

void FreeVarRecBuffer() {
  if (VarRecBuffer != nullptr) platform::heap::Free(VarRecBuffer);
  VarRecBuffer = nullptr;
  VarRecBufferSize = 0;
}

bool EnsureVarRecBuffer(uint16_t size) {
  if (VarRecBuffer != nullptr && VarRecBufferSize >= size) return true;
  FreeVarRecBuffer();
  return AllocVarRecBuffer(size);
}

bool EnsureVarRecBufferGuarded(uint16_t size) {
  EnterEngine(NoFileblock, 0);
  bool ok = false;
  if (EngineStatus) ok = EnsureVarRecBuffer(size);
  LeaveEngine(NoFileblock);
  return ok && EngineStatus;
}

namespace {

// One section of a chain and what its first 4 bytes held.
struct SectionHead {
  int32_t Ref;
  uint8_t Head[4];
};

// Reads the section's first 4 bytes and its link.
Outcome ReadSection(Fileblock* block, int32_t ref, uint8_t head[4], int32_t& next) {
  const int32_t l = Descriptor(*block, 0).RecordLength;
  uint8_t link[4];
  if (const Outcome read = ReadFileAt(block->DataFile, RecordPosition(ref, l), 4, head); !read.Ok()) return read;
  if (const Outcome read = ReadFileAt(block->DataFile, RecordPosition(ref, l) + l - 4, 4, link); !read.Ok())
    return read;
  next = GetLong(link);
  return {};
}

// The number of sections of the chain at Ref, when the whole chain is sound:
// a first record in use, then continuations only, inside the file, no loop.
Outcome CountSections(Fileblock* block, int32_t ref, int32_t& count) {
  const int32_t highest = Descriptor(*block, 0).Highest;
  count = 0;
  for (int32_t current = ref; current != 0; ++count) {
    // A sound chain has at most Highest sections; a longer one loops.
    if (current < 1 || current > highest || count >= highest)
      return Outcome::Failure(count == 0 ? int16_t(ErrRecordRange) : ErrTooManyRecords);
    uint8_t head[4];
    if (const Outcome read = ReadSection(block, current, head, current); !read.Ok()) return read;
    if (count == 0 ? GetLong(head) != 0 : head[0] != VarContinuationMark)
      return Outcome::Failure(count == 0 ? ErrNoSuchReference : ErrTooManyRecords);
  }
  return {};
}

// Frees the sections one by one; Heads receives each continuation's first 4
// bytes before they are overwritten. A success when the whole chain is free.
Outcome FreeSections(Fileblock* block, int32_t ref, SectionHead* heads, int32_t room, int32_t& saved) {
  const int32_t l = Descriptor(*block, 0).RecordLength;
  saved = 0;
  bool first = true;
  for (int32_t current = ref; current != 0;) {
    uint8_t head[4];
    int32_t next = 0;
    if (const Outcome read = ReadSection(block, current, head, next); !read.Ok()) return read;
    if (!first) {
      // The chain was counted under the same lock; one that grew is not sound.
      if (saved >= room) return Outcome::Failure(ErrTooManyRecords);
      heads[saved].Ref = current;
      std::memcpy(heads[saved].Head, head, 4);
      ++saved;
      // The free list takes records in use (first long 0).
      const uint8_t zero[4] = {0, 0, 0, 0};
      if (const Outcome written = WriteFileAt(block->DataFile, RecordPosition(current, l), 4, zero); !written.Ok())
        return written;
    }
    if (const Outcome freed = FreeRecordEntry(block, current); !freed.Ok()) return freed;
    first = false;
    current = next;
  }
  return {};
}

// After the journal put the chain's records back in use, their continuation
// marks and first payload bytes, which the journal does not hold, go back too.
Outcome RestoreHeads(Fileblock* block, const SectionHead* heads, int32_t saved) {
  const int32_t l = Descriptor(*block, 0).RecordLength;
  // The undone change's notes stay, unless a head that cannot go back is the outcome.
  KeepEngineStatus undone;
  ForgetDosNotes();
  Outcome restored;
  for (int32_t i = 0; i < saved && restored.Ok(); ++i)
    restored = WriteFileAt(block->DataFile, RecordPosition(heads[i].Ref, l), 4, heads[i].Head);
  if (restored.Ok() && SaveModeCommits(*block)) restored = CommitDataFile(block);
  if (!restored.Ok()) undone.Drop();
  return restored;
}

}  // namespace

void FreeVarRecord(Fileblock* block, int32_t ref) {
  EnterFileblock(block, GuardWrite | GuardLockRequired);
  if (EngineStatus) {
    int32_t count = 0;
    // A chain that is not sound is refused before anything changes.
    Outcome outcome = CountSections(block, ref, count);
    platform::heap::Block headsBlock;
    if (outcome.Ok() && count > 1) {
      const size_t bytes = sizeof(SectionHead) * size_t(count - 1);
      if (platform::heap::LargestFree() >= bytes) headsBlock = platform::heap::Block(bytes);
      if (!headsBlock) outcome = Outcome::Failure(ErrNoMemory);
    }
    SectionHead* const heads = reinterpret_cast<SectionHead*>(headsBlock.data());
    if (outcome.Ok()) {
      int32_t saved = 0;
      // The change's end reads a failure from the status words.
      Report(FreeSections(block, ref, heads, count - 1, saved));
      EndFileblockChange(block, ErrSaveFree);
      if (EngineErrorCode == ErrSaveFree) Report(RestoreHeads(block, heads, saved));
    } else {
      Report(outcome);
    }
  }
  LeaveEngine(block);
}

void ReadVarRecord(Fileblock* block, int32_t ref, uint16_t& length, void* buffer) {
  ReadVarRecordChecked(block, ref, length, buffer, false);
}

void ReadVarRecordChecked(Fileblock* block, int32_t ref, uint16_t& length, void* buffer, bool lockTest) {
  // The lock test needs no refresh when this station holds the record's lock.
  const bool ownLock = block != nullptr && block != NoFileblock && RecordLockedHere(block, ref);
  EnterFileblock(block, ownLock ? 0 : GuardRefresh);
  if (!EngineStatus) {
    LeaveEngine(block);
    return;
  }
  const int32_t l = Descriptor(*block, 0).RecordLength;
  if (l > MaxVarSectionLength || !EnsureVarRecBuffer(uint16_t(l))) {
    SetEngineError(ErrNoMemory);
    LeaveEngine(block);
    return;
  }
  const int32_t highest = Descriptor(*block, 0).Highest;
  auto* out = static_cast<uint8_t*>(buffer);
  uint32_t capacity = length;
  uint32_t delivered = 0;
  length = 0;
  int32_t next = ref;
  bool foundLocked = false;
  bool first = true;
  constexpr Outcome unsound = Outcome::Failure(ErrTooManyRecords);
  Outcome outcome;
  for (int32_t sections = 0;; ++sections) {
    if (sections >= highest && sections > 0) {
      outcome = unsound;
      break;
    }
    if (first && lockTest) {
      outcome = ReadRecordOrLocked(block, next, VarRecBuffer);
      if (!outcome.Ok() && outcome.Code() == ErrRecordLocked) {
        // The locked record's first long was not read: a record in
        // use has 0 there.
        std::memset(VarRecBuffer, 0, 4);
        foundLocked = true;
        ForgetDosNotes();
        outcome = {};
      }
    } else {
      outcome = ReadRecordEntry(block, next, VarRecBuffer);
    }
    if (!outcome.Ok()) break;
    if (!first && VarRecBuffer[0] != VarContinuationMark) {
      outcome = unsound;
      break;
    }
    const uint32_t room = uint32_t(first ? FirstSectionPayload(l) : LaterSectionPayload(l));
    const uint32_t count = GetWord(VarRecBuffer + l - 6);
    if (count > room) {
      outcome = unsound;
      break;
    }
    const uint32_t n = std::min(count, capacity);
    std::memcpy(out + delivered, VarRecBuffer + (first ? 0 : 1), n);
    delivered += n;
    next = GetLong(VarRecBuffer + l - 4);
    if (next == 0 || n == capacity) break;
    if (next < 1 || next > highest) {
      outcome = unsound;
      break;
    }
    capacity -= n;
    first = false;
  }
  length = uint16_t(delivered);
  if (outcome.Ok() && foundLocked) outcome = Outcome::Failure(ErrRecordLocked);
  Report(outcome);
  if (EngineStatus || EngineErrorCode == ErrRecordLocked)
    block->RecordTransform(buffer, length, 1, block->TransformUser);
  LeaveEngine(block);
}

}  // namespace engine
