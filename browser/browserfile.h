// The record browser's reading of the engine: the table of rows, stepping
// from row to row in the order of one index (or in record-number order),
// reading a row's record, and the engine's read lock on a shared Fileblock.
// Every engine call that fails with a lock conflict is retried here.
//
// Every operation answers in the scale of EngineErrorKind: 0 done, 1 not
// found, out of range or not accepted, 2 lock conflict, 3 and 4 errors.
// Only values above 2 end a page operation.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "engine/fileblock.h"
#include "engine/keypages.h"
#include "platform/core/text.h"

namespace browser {

// A key text as the engine takes it: a length byte and up to 30 characters.
struct KeyString {
  uint8_t B[engine::KeyTextBytes] = {0};

  KeyString() = default;
  explicit KeyString(std::string_view s) { Assign(s); }
  // Keeps the first 30 characters.
  void Assign(std::string_view s) {
    const size_t n = s.size() > size_t(engine::MaxKeyLength) ? size_t(engine::MaxKeyLength) : s.size();
    std::memset(B, 0, sizeof B);
    B[0] = uint8_t(n);
    if (n > 0) std::memcpy(B + 1, s.data(), n);
  }
  void Clear() { std::memset(B, 0, sizeof B); }
  size_t Size() const { return B[0] > engine::MaxKeyLength ? size_t(engine::MaxKeyLength) : B[0]; }
  bool Empty() const { return B[0] == 0; }
  std::string_view View() const { return std::string_view(reinterpret_cast<const char*>(B + 1), Size()); }
  uint8_t* Data() { return B; }
  const uint8_t* Data() const { return B; }
  // A key of 30 characters of code 255: above every key there is.
  static KeyString Highest() {
    KeyString k;
    k.B[0] = engine::MaxKeyLength;
    std::memset(k.B + 1, 0xFF, engine::MaxKeyLength);
    return k;
  }
  // Padded with code 255 to 30 characters.
  KeyString PaddedHigh() const {
    KeyString k = *this;
    for (size_t i = Size(); i < size_t(engine::MaxKeyLength); ++i) k.B[1 + i] = 0xFF;
    k.B[0] = engine::MaxKeyLength;
    return k;
  }
  friend bool operator==(const KeyString& a, const KeyString& c) { return a.View() == c.View(); }
};

// One row of the browser's page.
struct BrowserRow {
  KeyString Key;       // empty in record-number order
  int32_t Ref = 0;     // record number; 0 = empty row
  int16_t Status = 0;  // -1: reading the record failed when the text was built
  bool TextChanged = false;
  bool TextBuilt = false;
  platform::Text255* Lines = nullptr;  // LinesPerRow lines, owned by whoever made the row
};

// A row of its own for a page operation (the probe, a copy to compare);
// Ok() is false when there was no memory for its lines.
class BrowserProbe {
 public:
  explicit BrowserProbe(uint16_t linesPerRow);
  ~BrowserProbe();
  BrowserProbe(const BrowserProbe&) = delete;
  BrowserProbe& operator=(const BrowserProbe&) = delete;
  bool Ok() const { return Row.Lines != nullptr; }
  BrowserRow Row;
};

// The engine operations the browser uses. The browser calls them through
// this table so that a test can count them or make them fail; it holds the
// engine's own operations unless a test put others in.
struct BrowserEngineCalls {
  void (*ReadRecord)(engine::Fileblock*, int32_t ref, void* buffer, int32_t bufferLength);
  void (*ReadVarRecord)(engine::Fileblock*, int32_t ref, uint16_t& length, void* buffer);
  void (*StepToNextRecord)(engine::Fileblock*, int32_t& ref);
  void (*StepToPrevRecord)(engine::Fileblock*, int32_t& ref);
  void (*StepUsedRecord)(engine::Fileblock*, int32_t& ref, int16_t direction);
  void (*StepKeyForward)(engine::Fileblock*, int keyNr, int32_t& ref, uint8_t* key);
  void (*StepKeyBack)(engine::Fileblock*, int keyNr, int32_t& ref, uint8_t* key);
  void (*SeekKeyAndRecord)(engine::Fileblock*, int keyNr, int32_t& ref, uint8_t* key, int16_t direction);
  void (*FileblockReadLock)(engine::Fileblock*);
  void (*FileblockUnlock)(engine::Fileblock*);
  bool (*FileblockIsLocked)(engine::Fileblock*);
  bool (*FileblockIsReadLocked)(engine::Fileblock*);
  bool (*FileblockIsSharedKeepStatus)(engine::Fileblock*);
  void (*FractionToRec)(engine::Fileblock*, uint16_t fraction, uint16_t scale, int32_t& ref);
  void (*FractionToKey)(engine::Fileblock*, int keyNr, uint16_t fraction, uint16_t scale, uint8_t* key, int32_t& ref);
  void (*RecToFraction)(engine::Fileblock*, uint16_t& fraction, uint16_t scale, int32_t ref);
  void (*KeyToFraction)(engine::Fileblock*, int keyNr, uint16_t& fraction, uint16_t scale, const uint8_t* key,
                        int32_t ref);
  int32_t (*CountUsedRecords)(engine::Fileblock*);
  int32_t (*KeyEntryCount)(engine::Fileblock*, int keyNr);
  void (*LockRetryPause)(int32_t ms);
};

// The engine's own operations.
const BrowserEngineCalls& EngineBrowserCalls();
// The browser's own table, called through until the program hands in its
// own; tests replace its entries and put EngineBrowserCalls() back.
extern BrowserEngineCalls BrowserEngine;
// Hands the browser the table to call through (the program's, which must
// outlive every browser); null goes back to BrowserEngine.
void UseBrowserEngine(const BrowserEngineCalls* calls);
// The table the browser calls through.
const BrowserEngineCalls& BrowserEngineInUse();

// Retry rules.
constexpr int BrowserLockRetries = 32;  // a call is made at most 33 times
constexpr int32_t BrowserRetryPauseMs = 30;
constexpr int BrowserReadLockTries = 5;
constexpr uint16_t BrowserRowsPerLock = 64;  // rows read before the read lock is let go
constexpr int32_t BrowserLockBreakMs = 50;
constexpr uint16_t BrowserMaxVarLength = 65520;
constexpr int32_t HighestRecordRef = 2147483647;

class BrowserFileLayer {
 public:
  virtual ~BrowserFileLayer();
  BrowserFileLayer(const BrowserFileLayer&) = delete;
  BrowserFileLayer& operator=(const BrowserFileLayer&) = delete;

  // ---- virtual operations ------------------------------------------------------
  virtual uint16_t AcceptRecord(BrowserRow& row, bool& accept) = 0;
  virtual uint16_t QueryShared(bool& shared);
  virtual uint16_t ReadRowRecord(BrowserRow& row, bool retry, bool fullLength);
  virtual uint16_t StepForward(BrowserRow& row);
  virtual uint16_t StepBack(BrowserRow& row);
  virtual uint16_t SeekRow(BrowserRow& row, int16_t direction);
  virtual uint16_t AcquireReadLock();
  virtual uint16_t ReleaseLock();
  virtual bool KeyInRange(const KeyString& key) = 0;
  virtual uint16_t PreReadHook() { return 0; }
  virtual uint16_t PostReadHook() { return 0; }

  // ---- the rest -------------------------------------------------------------------
  uint16_t SeekRowPlain(BrowserRow& row, int16_t direction);
  uint16_t LockForRead();
  uint16_t UnlockAfterRead();
  bool HoldsFileblockLock();
  uint16_t FetchRow(BrowserRow& row, bool& accept);
  uint16_t RowAtFraction(uint16_t numerator, uint16_t denominator, KeyString& key, int32_t& ref);
  uint16_t FractionOfRow(uint16_t& position, uint16_t scale, const KeyString& key, int32_t ref);
  uint16_t CountRowKeys(int32_t& count);

  BrowserRow& RowAt(uint16_t n) { return *Rows[n - 1]; }  // 1-based, N <= RowCount

  uint16_t MaxVarLength = BrowserMaxVarLength;
  uint16_t KeyNumber = 0;
  engine::Fileblock* Block = nullptr;
  void* RecordBuffer = nullptr;
  int32_t RecordBufferLength = 0;  // the real size of RecordBuffer
  bool VarRecords = false;
  uint16_t ReadsSinceLock = 0;
  uint16_t LockNesting = 0;
  bool SharedFileblock = false;
  BrowserRow** Rows = nullptr;
  uint16_t LinesPerRow = 0;
  uint16_t RowCount = 0;

 protected:
  // Stores the arguments; AllocateRows makes the rows.
  BrowserFileLayer(engine::Fileblock* block, void* recordBuffer, int32_t recordBufferLength, bool varRecords);
  bool AllocateRows(uint16_t linesPerRow, uint16_t rowCount);
  void FreeRows();

 private:
  template <class Call>
  uint16_t Retried(Call&& c);
  uint16_t PositionRow(BrowserRow& row, int16_t direction);
};

}  // namespace browser
