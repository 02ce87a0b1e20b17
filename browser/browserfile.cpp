/*
 * Moves rows over an engine Fileblock, in record-number order when KeyNumber is 0 and along that
 * index otherwise, and reads the records they stand for. StepForward, StepBack and SeekRow let the
 * engine rewrite a row's Ref and Key, then go through FetchRow, where the subclass's KeyInRange
 * and AcceptRecord decide whether the row counts. A run of such calls belongs between LockForRead
 * and UnlockAfterRead, which share LockNesting and ReadsSinceLock with FetchRow. Fileblock
 * operations go through BrowserEngineInUse(), and their outcome is read from the engine's global
 * status straight afterwards.
 */
#include "browser/browserfile.h"

#include <algorithm>
#include <new>
#include <type_traits>

#include "engine/doslayer.h"
#include "engine/engine.h"
#include "engine/status.h"
#include "engine/varrecord.h"
#include "platform/core/heap.h"
#include "platform/core/le.h"

using namespace engine;

namespace browser {

namespace {

// The order must match the members of BrowserEngineCalls. StepToNextRecord and StepToPrevRecord
// have the same signature, so swapping them would still compile.
const BrowserEngineCalls EngineCalls = {
    ReadRecord,
    ReadVarRecord,
    StepToNextRecord,
    StepToPrevRecord,
    StepUsedRecord,
    StepKeyForward,
    StepKeyBack,
    SeekKeyAndRecord,
    FileblockReadLock,
    FileblockUnlock,
    FileblockIsLocked,
    FileblockIsReadLocked,
    FileblockIsSharedKeepStatus,
    FractionToRec,
    FractionToKey,
    RecToFraction,
    KeyToFraction,
    CountUsedRecords,
    KeyEntryCount,
    LockRetryPause,
};

uint16_t StatusKind() { return EngineStatus ? ErrorKindNone : EngineErrorKind(); }

// FreeLines hands back the memory without running destructors, which needs a Text255 that has no
// destructor work to do.
static_assert(std::is_trivially_destructible_v<platform::Text255>);

// Lines come from the program's heap, so a shortage of memory shows as null.
platform::Text255* NewLines(uint16_t count) {
  void* p = platform::heap::Allocate(sizeof(platform::Text255) * (count == 0 ? 1 : count));
  if (p == nullptr) return nullptr;
  platform::Text255* l = static_cast<platform::Text255*>(p);
  for (uint16_t i = 0; i < (count == 0 ? 1 : count); ++i) new (l + i) platform::Text255();
  return l;
}

void FreeLines(platform::Text255* l) { platform::heap::Free(l); }

}  // namespace

const BrowserEngineCalls& EngineBrowserCalls() { return EngineCalls; }
BrowserEngineCalls BrowserEngine = EngineCalls;

namespace {
const BrowserEngineCalls* HandedInCalls = nullptr;
}  // namespace

void UseBrowserEngine(const BrowserEngineCalls* calls) { HandedInCalls = calls; }
const BrowserEngineCalls& BrowserEngineInUse() { return HandedInCalls != nullptr ? *HandedInCalls : BrowserEngine; }

BrowserProbe::BrowserProbe(uint16_t linesPerRow) { Row.Lines = NewLines(linesPerRow); }

BrowserProbe::~BrowserProbe() { FreeLines(Row.Lines); }

BrowserFileLayer::BrowserFileLayer(Fileblock* b, void* buffer, int32_t bufferLength, bool var)
    : Block(b), RecordBuffer(buffer), RecordBufferLength(bufferLength), VarRecords(var) {}

BrowserFileLayer::~BrowserFileLayer() { FreeRows(); }

// Expects that no row table is held, because Rows is overwritten. If the fourth row of ten cannot
// be made, i is 3, RowCount becomes 3, and FreeRows releases those three rows and the table.
bool BrowserFileLayer::AllocateRows(uint16_t lines, uint16_t count) {
  if (lines == 0 || count == 0) return false;
  Rows = static_cast<BrowserRow**>(platform::heap::AllocateZeroed(sizeof(BrowserRow*) * count));
  if (Rows == nullptr) return false;
  for (uint16_t i = 0; i < count; ++i) {
    BrowserRow* r = platform::heap::New<BrowserRow>();
    if (r != nullptr) r->Lines = NewLines(lines);
    if (r == nullptr || r->Lines == nullptr) {
      platform::heap::Delete(r);
      RowCount = i;
      FreeRows();
      return false;
    }
    Rows[i] = r;
  }
  LinesPerRow = lines;
  RowCount = count;
  return true;
}

// Lines are freed before their row, which does not free them itself. Clearing Rows makes a second
// call do nothing.
void BrowserFileLayer::FreeRows() {
  if (Rows == nullptr) return;
  for (uint16_t i = RowCount; i > 0; --i) {
    if (Rows[i - 1] != nullptr) FreeLines(Rows[i - 1]->Lines);
    platform::heap::Delete(Rows[i - 1]);
  }
  platform::heap::Free(Rows);
  Rows = nullptr;
  RowCount = 0;
}

uint16_t BrowserFileLayer::QueryShared(bool& shared) {
  shared = BrowserEngineInUse().FileblockIsSharedKeepStatus(Block);
  return 0;
}

// Runs the whole callable again while the engine reports a lock conflict. The pause also follows
// the last try, so a lasting conflict costs 33 calls and 33 pauses of 30 ms, about one second,
// before ErrorKindLocked is returned.
template <class Call>
uint16_t BrowserFileLayer::Retried(Call&& c) {
  for (int tries = 0;;) {
    c();
    const uint16_t kind = StatusKind();
    if (kind != ErrorKindLocked) return kind;
    BrowserEngineInUse().LockRetryPause(BrowserRetryPauseMs);
    if (++tries > BrowserLockRetries) return kind;
  }
}

uint16_t BrowserFileLayer::ReadRowRecord(BrowserRow& row, bool retry, bool fullLength) {
  auto read = [&] {
    if (VarRecords) {
      // The engine is told the buffer's real size, never more.
      uint32_t capacity = fullLength ? BrowserMaxVarLength : MaxVarLength;
      // With MaxVarLength 2000 and a 512-byte buffer, 512 is passed; a negative buffer length
      // counts as 0. Both limits fit 16 bits, so the cast below loses nothing.
      capacity = std::min<uint32_t>(capacity, uint32_t(std::max<int32_t>(RecordBufferLength, 0)));
      uint16_t length = uint16_t(capacity);
      BrowserEngineInUse().ReadVarRecord(Block, row.Ref, length, RecordBuffer);
    } else {
      BrowserEngineInUse().ReadRecord(Block, row.Ref, RecordBuffer, RecordBufferLength);
    }
  };
  uint16_t kind;
  if (retry) {
    kind = Retried(read);
  } else {
    read();
    kind = StatusKind();
  }
  if (kind != 0) return kind;
  // A record whose first four bytes are not all zero is answered as not found, although the read
  // succeeded. Shorter buffers skip the test.
  if (RecordBufferLength >= 4 && platform::GetI32(static_cast<const uint8_t*>(RecordBuffer)) != 0)
    return ErrorKindNotFound;
  return 0;
}

// Ref and Key change in place, so each turn goes on from the record just refused. The first
// nonzero answer ends the walk, and a key out of range is one.
uint16_t BrowserFileLayer::StepForward(BrowserRow& row) {
  for (;;) {
    const uint16_t kind = Retried([&] {
      if (KeyNumber == 0) {
        BrowserEngineInUse().StepToNextRecord(Block, row.Ref);
        // Clearing this status makes the step count as done, so Retried does not repeat it.
        if (EngineErrorCode == ErrRecordLockedInStep) ClearEngineStatus();
      } else {
        BrowserEngineInUse().StepKeyForward(Block, KeyNumber, row.Ref, row.Key.Data());
      }
    });
    if (kind != 0) return kind;
    bool accept = false;
    const uint16_t r = FetchRow(row, accept);
    if (r != 0) return r;
    if (accept) return 0;
  }
}

uint16_t BrowserFileLayer::StepBack(BrowserRow& row) {
  for (;;) {
    const uint16_t kind = Retried([&] {
      if (KeyNumber == 0) {
        BrowserEngineInUse().StepToPrevRecord(Block, row.Ref);
        if (EngineErrorCode == ErrRecordLockedInStep) ClearEngineStatus();
      } else {
        BrowserEngineInUse().StepKeyBack(Block, KeyNumber, row.Ref, row.Key.Data());
      }
    });
    if (kind != 0) return kind;
    bool accept = false;
    const uint16_t r = FetchRow(row, accept);
    if (r != 0) return r;
    if (accept) return 0;
  }
}

uint16_t BrowserFileLayer::PositionRow(BrowserRow& row, int16_t direction) {
  return Retried([&] {
    if (KeyNumber == 0) {
      BrowserEngineInUse().StepUsedRecord(Block, row.Ref, direction);
      if (EngineErrorCode == ErrRecordLockedInStep) ClearEngineStatus();
    } else {
      BrowserEngineInUse().SeekKeyAndRecord(Block, KeyNumber, row.Ref, row.Key.Data(), direction);
    }
  });
}

// After a refused record, direction 1 searches on forward and -1 backward, while 0 gives
// ErrorKindNotFound.
uint16_t BrowserFileLayer::SeekRow(BrowserRow& row, int16_t direction) {
  const uint16_t kind = PositionRow(row, direction);
  if (kind != 0) return kind;
  bool accept = false;
  const uint16_t r = FetchRow(row, accept);
  if (r != 0 || accept) return r;
  if (direction > 0) return StepForward(row);
  if (direction < 0) return StepBack(row);
  return ErrorKindNotFound;
}

uint16_t BrowserFileLayer::SeekRowPlain(BrowserRow& row, int16_t direction) { return PositionRow(row, direction); }

// Makes five attempts with four pauses of 30 ms between them, so about 120 ms of waiting.
uint16_t BrowserFileLayer::AcquireReadLock() {
  for (int attempt = 1;; ++attempt) {
    BrowserEngineInUse().FileblockReadLock(Block);
    const uint16_t kind = StatusKind();
    if (kind != ErrorKindLocked || attempt >= BrowserReadLockTries) return kind;
    BrowserEngineInUse().LockRetryPause(BrowserRetryPauseMs);
  }
}

uint16_t BrowserFileLayer::ReleaseLock() {
  BrowserEngineInUse().FileblockUnlock(Block);
  return StatusKind();
}

bool BrowserFileLayer::HoldsFileblockLock() {
  return BrowserEngineInUse().FileblockIsReadLocked(Block) || BrowserEngineInUse().FileblockIsLocked(Block);
}

// A lock already held, read or full, is counted instead of taken again. If the caller holds one,
// LockNesting goes to 1 here and back to 0 in UnlockAfterRead, and the caller's lock survives.
uint16_t BrowserFileLayer::LockForRead() {
  ReadsSinceLock = 0;
  if (HoldsFileblockLock()) {
    ++LockNesting;
    return 0;
  }
  return AcquireReadLock();
}

uint16_t BrowserFileLayer::UnlockAfterRead() {
  if (LockNesting == 0) return ReleaseLock();
  --LockNesting;
  return 0;
}

// The result must be looked at before accept: when the lock cannot be regained after the break, an
// error comes back although accept may already be true.
uint16_t BrowserFileLayer::FetchRow(BrowserRow& row, bool& accept) {
  row.TextBuilt = false;
  if (!KeyInRange(row.Key)) return ErrorKindNotFound;
  const uint16_t r = AcceptRecord(row, accept);
  if (r != 0) return r;
  // Refused rows count too, so a long search through them also reaches the lock break.
  if (++ReadsSinceLock >= BrowserRowsPerLock) {
    ReadsSinceLock = 0;
    // Only a read lock this layer took itself is let go for a moment; a
    // lock of the caller's (LockNesting above 0) stays as it is.
    if (SharedFileblock && LockNesting == 0 && HoldsFileblockLock()) {
      const uint16_t u = ReleaseLock();
      if (u != 0) return u;
      BrowserEngineInUse().LockRetryPause(BrowserLockBreakMs);
      return AcquireReadLock();
    }
  }
  return 0;
}

uint16_t BrowserFileLayer::RowAtFraction(uint16_t numerator, uint16_t denominator, KeyString& key, int32_t& ref) {
  if (KeyNumber == 0)
    BrowserEngineInUse().FractionToRec(Block, numerator, denominator, ref);
  else
    BrowserEngineInUse().FractionToKey(Block, KeyNumber, numerator, denominator, key.Data(), ref);
  return StatusKind();
}

uint16_t BrowserFileLayer::FractionOfRow(uint16_t& position, uint16_t scale, const KeyString& key, int32_t ref) {
  if (KeyNumber == 0) {
    BrowserEngineInUse().RecToFraction(Block, position, scale, ref);
  } else {
    KeyString cut = key;
    if (cut.B[0] > MaxKeyLength) cut.B[0] = MaxKeyLength;
    BrowserEngineInUse().KeyToFraction(Block, KeyNumber, position, scale, cut.Data(), ref);
  }
  return StatusKind();
}

// Neither KeyInRange nor AcceptRecord is asked, so the count may exceed the rows that can be
// shown.
uint16_t BrowserFileLayer::CountRowKeys(int32_t& count) {
  count = KeyNumber == 0 ? BrowserEngineInUse().CountUsedRecords(Block)
                         : BrowserEngineInUse().KeyEntryCount(Block, KeyNumber);
  return StatusKind();
}

}  // namespace browser
