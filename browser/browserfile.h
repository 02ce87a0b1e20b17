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

// A key text as the engine takes it: a length byte and up to 30 characters.
struct KeyString {
    uint8_t B[KeyTextBytes] = {0};

    KeyString() = default;
    explicit KeyString(std::string_view S) { Assign(S); }
    // Keeps the first 30 characters.
    void Assign(std::string_view S) {
        const size_t N = S.size() > size_t(MaxKeyLength) ? size_t(MaxKeyLength) : S.size();
        std::memset(B, 0, sizeof B);
        B[0] = uint8_t(N);
        if (N > 0) std::memcpy(B + 1, S.data(), N);
    }
    void Clear() { std::memset(B, 0, sizeof B); }
    size_t Size() const { return B[0] > MaxKeyLength ? size_t(MaxKeyLength) : B[0]; }
    bool Empty() const { return B[0] == 0; }
    std::string_view View() const { return std::string_view(reinterpret_cast<const char*>(B + 1), Size()); }
    uint8_t* Data() { return B; }
    const uint8_t* Data() const { return B; }
    // A key of 30 characters of code 255: above every key there is.
    static KeyString Highest() {
        KeyString K;
        K.B[0] = MaxKeyLength;
        std::memset(K.B + 1, 0xFF, MaxKeyLength);
        return K;
    }
    // Padded with code 255 to 30 characters.
    KeyString PaddedHigh() const {
        KeyString K = *this;
        for (size_t i = Size(); i < size_t(MaxKeyLength); ++i) K.B[1 + i] = 0xFF;
        K.B[0] = MaxKeyLength;
        return K;
    }
    friend bool operator==(const KeyString& A, const KeyString& C) { return A.View() == C.View(); }
};

// One row of the browser's page.
struct BrowserRow {
    KeyString Key;              // empty in record-number order
    int32_t Ref = 0;            // record number; 0 = empty row
    int16_t Status = 0;         // -1: reading the record failed when the text was built
    bool TextChanged = false;
    bool TextBuilt = false;
    platform::Text255* Lines = nullptr;  // LinesPerRow lines, owned by whoever made the row
};

// A row of its own for a page operation (the probe, a copy to compare);
// Ok() is false when there was no memory for its lines.
class BrowserProbe {
public:
    explicit BrowserProbe(uint16_t LinesPerRow);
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
    void (*ReadRecord)(Fileblock*, int32_t Ref, void* Buffer, int32_t BufferLength);
    void (*ReadVarRecord)(Fileblock*, int32_t Ref, uint16_t& Length, void* Buffer);
    void (*StepToNextRecord)(Fileblock*, int32_t& Ref);
    void (*StepToPrevRecord)(Fileblock*, int32_t& Ref);
    void (*StepUsedRecord)(Fileblock*, int32_t& Ref, int16_t Direction);
    void (*StepKeyForward)(Fileblock*, int KeyNr, int32_t& Ref, uint8_t* Key);
    void (*StepKeyBack)(Fileblock*, int KeyNr, int32_t& Ref, uint8_t* Key);
    void (*SeekKeyAndRecord)(Fileblock*, int KeyNr, int32_t& Ref, uint8_t* Key, int16_t Direction);
    void (*FileblockReadLock)(Fileblock*);
    void (*FileblockUnlock)(Fileblock*);
    bool (*FileblockIsLocked)(Fileblock*);
    bool (*FileblockIsReadLocked)(Fileblock*);
    bool (*FileblockIsSharedKeepStatus)(Fileblock*);
    void (*FractionToRec)(Fileblock*, uint16_t Fraction, uint16_t Scale, int32_t& Ref);
    void (*FractionToKey)(Fileblock*, int KeyNr, uint16_t Fraction, uint16_t Scale, uint8_t* Key, int32_t& Ref);
    void (*RecToFraction)(Fileblock*, uint16_t& Fraction, uint16_t Scale, int32_t Ref);
    void (*KeyToFraction)(Fileblock*, int KeyNr, uint16_t& Fraction, uint16_t Scale, const uint8_t* Key,
                          int32_t Ref);
    int32_t (*CountUsedRecords)(Fileblock*);
    int32_t (*KeyEntryCount)(Fileblock*, int KeyNr);
    void (*LockRetryPause)(int32_t Ms);
};

// The engine's own operations.
const BrowserEngineCalls& EngineBrowserCalls();
// The table in use; tests replace it and put EngineBrowserCalls() back.
extern BrowserEngineCalls BrowserEngine;

// Retry rules.
constexpr int BrowserLockRetries = 32;        // a call is made at most 33 times
constexpr int32_t BrowserRetryPauseMs = 30;
constexpr int BrowserReadLockTries = 5;
constexpr uint16_t BrowserRowsPerLock = 64;   // rows read before the read lock is let go
constexpr int32_t BrowserLockBreakMs = 50;
constexpr uint16_t BrowserMaxVarLength = 65520;
constexpr int32_t HighestRecordRef = 2147483647;

class BrowserFileLayer {
public:
    virtual ~BrowserFileLayer();
    BrowserFileLayer(const BrowserFileLayer&) = delete;
    BrowserFileLayer& operator=(const BrowserFileLayer&) = delete;

    // ---- virtual operations ------------------------------------------------------
    virtual uint16_t AcceptRecord(BrowserRow& Row, bool& Accept) = 0;
    virtual uint16_t QueryShared(bool& Shared);
    virtual uint16_t ReadRowRecord(BrowserRow& Row, bool Retry, bool FullLength);
    virtual uint16_t StepForward(BrowserRow& Row);
    virtual uint16_t StepBack(BrowserRow& Row);
    virtual uint16_t SeekRow(BrowserRow& Row, int16_t Direction);
    virtual uint16_t AcquireReadLock();
    virtual uint16_t ReleaseLock();
    virtual bool KeyInRange(const KeyString& Key) = 0;
    virtual uint16_t PreReadHook() { return 0; }
    virtual uint16_t PostReadHook() { return 0; }

    // ---- the rest -------------------------------------------------------------------
    uint16_t SeekRowPlain(BrowserRow& Row, int16_t Direction);
    uint16_t LockForRead();
    uint16_t UnlockAfterRead();
    bool HoldsFileblockLock();
    uint16_t FetchRow(BrowserRow& Row, bool& Accept);
    uint16_t RowAtFraction(uint16_t Numerator, uint16_t Denominator, KeyString& Key, int32_t& Ref);
    uint16_t FractionOfRow(uint16_t& Position, uint16_t Scale, const KeyString& Key, int32_t Ref);
    uint16_t CountRowKeys(int32_t& Count);

    BrowserRow& RowAt(uint16_t N) { return *Rows[N - 1]; }  // 1-based, N <= RowCount

    uint16_t MaxVarLength = BrowserMaxVarLength;
    uint16_t KeyNumber = 0;
    Fileblock* Block = nullptr;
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
    BrowserFileLayer(Fileblock* Block, void* RecordBuffer, int32_t RecordBufferLength, bool VarRecords);
    bool AllocateRows(uint16_t LinesPerRow, uint16_t RowCount);
    void FreeRows();

private:
    template <class Call>
    uint16_t Retried(Call&& C);
    uint16_t PositionRow(BrowserRow& Row, int16_t Direction);
};
