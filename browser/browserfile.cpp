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

namespace {

const BrowserEngineCalls EngineCalls = {
    ReadRecord,          ReadVarRecord,          StepToNextRecord,
    StepToPrevRecord,    StepUsedRecord,         StepKeyForward,
    StepKeyBack,         SeekKeyAndRecord,       FileblockReadLock,
    FileblockUnlock,     FileblockIsLocked,      FileblockIsReadLocked,
    FileblockIsSharedKeepStatus, FractionToRec,  FractionToKey,
    RecToFraction,       KeyToFraction,          CountUsedRecords,
    KeyEntryCount,       LockRetryPause,
};

uint16_t StatusKind() { return EngineStatus ? ErrorKindNone : EngineErrorKind(); }

static_assert(std::is_trivially_destructible_v<platform::Text255>);

// Lines come from the program's heap, so a shortage of memory shows as null.
platform::Text255* NewLines(uint16_t Count) {
    void* P = platform::heap::Allocate(sizeof(platform::Text255) * (Count == 0 ? 1 : Count));
    if (P == nullptr) return nullptr;
    platform::Text255* L = static_cast<platform::Text255*>(P);
    for (uint16_t i = 0; i < (Count == 0 ? 1 : Count); ++i) new (L + i) platform::Text255();
    return L;
}

void FreeLines(platform::Text255* L) { platform::heap::Free(L); }

}  // namespace

const BrowserEngineCalls& EngineBrowserCalls() { return EngineCalls; }
BrowserEngineCalls BrowserEngine = EngineCalls;

BrowserProbe::BrowserProbe(uint16_t LinesPerRow) { Row.Lines = NewLines(LinesPerRow); }

BrowserProbe::~BrowserProbe() { FreeLines(Row.Lines); }

BrowserFileLayer::BrowserFileLayer(Fileblock* B, void* Buffer, int32_t BufferLength, bool Var)
    : Block(B), RecordBuffer(Buffer), RecordBufferLength(BufferLength), VarRecords(Var) {}

BrowserFileLayer::~BrowserFileLayer() { FreeRows(); }

bool BrowserFileLayer::AllocateRows(uint16_t Lines, uint16_t Count) {
    if (Lines == 0 || Count == 0) return false;
    Rows = static_cast<BrowserRow**>(platform::heap::AllocateZeroed(sizeof(BrowserRow*) * Count));
    if (Rows == nullptr) return false;
    for (uint16_t i = 0; i < Count; ++i) {
        BrowserRow* R = platform::heap::New<BrowserRow>();
        if (R != nullptr) R->Lines = NewLines(Lines);
        if (R == nullptr || R->Lines == nullptr) {
            platform::heap::Delete(R);
            RowCount = i;
            FreeRows();
            return false;
        }
        Rows[i] = R;
    }
    LinesPerRow = Lines;
    RowCount = Count;
    return true;
}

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

uint16_t BrowserFileLayer::QueryShared(bool& Shared) {
    Shared = BrowserEngine.FileblockIsSharedKeepStatus(Block);
    return 0;
}

template <class Call>
uint16_t BrowserFileLayer::Retried(Call&& C) {
    for (int Tries = 0;;) {
        C();
        const uint16_t Kind = StatusKind();
        if (Kind != ErrorKindLocked) return Kind;
        BrowserEngine.LockRetryPause(BrowserRetryPauseMs);
        if (++Tries > BrowserLockRetries) return Kind;
    }
}

uint16_t BrowserFileLayer::ReadRowRecord(BrowserRow& Row, bool Retry, bool FullLength) {
    auto Read = [&] {
        if (VarRecords) {
            // The engine is told the buffer's real size, never more.
            uint32_t Capacity = FullLength ? BrowserMaxVarLength : MaxVarLength;
            Capacity = std::min<uint32_t>(Capacity, uint32_t(std::max<int32_t>(RecordBufferLength, 0)));
            uint16_t Length = uint16_t(Capacity);
            BrowserEngine.ReadVarRecord(Block, Row.Ref, Length, RecordBuffer);
        } else {
            BrowserEngine.ReadRecord(Block, Row.Ref, RecordBuffer, RecordBufferLength);
        }
    };
    uint16_t Kind;
    if (Retry) {
        Kind = Retried(Read);
    } else {
        Read();
        Kind = StatusKind();
    }
    if (Kind != 0) return Kind;
    if (RecordBufferLength >= 4 && platform::GetI32(static_cast<const uint8_t*>(RecordBuffer)) != 0) return ErrorKindNotFound;
    return 0;
}

uint16_t BrowserFileLayer::StepForward(BrowserRow& Row) {
    for (;;) {
        const uint16_t Kind = Retried([&] {
            if (KeyNumber == 0) {
                BrowserEngine.StepToNextRecord(Block, Row.Ref);
                if (EngineErrorCode == ErrRecordLockedInStep) ClearEngineStatus();
            } else {
                BrowserEngine.StepKeyForward(Block, KeyNumber, Row.Ref, Row.Key.Data());
            }
        });
        if (Kind != 0) return Kind;
        bool Accept = false;
        const uint16_t R = FetchRow(Row, Accept);
        if (R != 0) return R;
        if (Accept) return 0;
    }
}

uint16_t BrowserFileLayer::StepBack(BrowserRow& Row) {
    for (;;) {
        const uint16_t Kind = Retried([&] {
            if (KeyNumber == 0) {
                BrowserEngine.StepToPrevRecord(Block, Row.Ref);
                if (EngineErrorCode == ErrRecordLockedInStep) ClearEngineStatus();
            } else {
                BrowserEngine.StepKeyBack(Block, KeyNumber, Row.Ref, Row.Key.Data());
            }
        });
        if (Kind != 0) return Kind;
        bool Accept = false;
        const uint16_t R = FetchRow(Row, Accept);
        if (R != 0) return R;
        if (Accept) return 0;
    }
}

uint16_t BrowserFileLayer::PositionRow(BrowserRow& Row, int16_t Direction) {
    return Retried([&] {
        if (KeyNumber == 0) {
            BrowserEngine.StepUsedRecord(Block, Row.Ref, Direction);
            if (EngineErrorCode == ErrRecordLockedInStep) ClearEngineStatus();
        } else {
            BrowserEngine.SeekKeyAndRecord(Block, KeyNumber, Row.Ref, Row.Key.Data(), Direction);
        }
    });
}

uint16_t BrowserFileLayer::SeekRow(BrowserRow& Row, int16_t Direction) {
    const uint16_t Kind = PositionRow(Row, Direction);
    if (Kind != 0) return Kind;
    bool Accept = false;
    const uint16_t R = FetchRow(Row, Accept);
    if (R != 0 || Accept) return R;
    if (Direction > 0) return StepForward(Row);
    if (Direction < 0) return StepBack(Row);
    return ErrorKindNotFound;
}

uint16_t BrowserFileLayer::SeekRowPlain(BrowserRow& Row, int16_t Direction) { return PositionRow(Row, Direction); }

uint16_t BrowserFileLayer::AcquireReadLock() {
    for (int Try = 1;; ++Try) {
        BrowserEngine.FileblockReadLock(Block);
        const uint16_t Kind = StatusKind();
        if (Kind != ErrorKindLocked || Try >= BrowserReadLockTries) return Kind;
        BrowserEngine.LockRetryPause(BrowserRetryPauseMs);
    }
}

uint16_t BrowserFileLayer::ReleaseLock() {
    BrowserEngine.FileblockUnlock(Block);
    return StatusKind();
}

bool BrowserFileLayer::HoldsFileblockLock() {
    return BrowserEngine.FileblockIsReadLocked(Block) || BrowserEngine.FileblockIsLocked(Block);
}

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

uint16_t BrowserFileLayer::FetchRow(BrowserRow& Row, bool& Accept) {
    Row.TextBuilt = false;
    if (!KeyInRange(Row.Key)) return ErrorKindNotFound;
    const uint16_t R = AcceptRecord(Row, Accept);
    if (R != 0) return R;
    if (++ReadsSinceLock >= BrowserRowsPerLock) {
        ReadsSinceLock = 0;
        // Only a read lock this layer took itself is let go for a moment; a
        // lock of the caller's (LockNesting above 0) stays as it is.
        if (SharedFileblock && LockNesting == 0 && HoldsFileblockLock()) {
            const uint16_t U = ReleaseLock();
            if (U != 0) return U;
            BrowserEngine.LockRetryPause(BrowserLockBreakMs);
            return AcquireReadLock();
        }
    }
    return 0;
}

uint16_t BrowserFileLayer::RowAtFraction(uint16_t Numerator, uint16_t Denominator, KeyString& Key, int32_t& Ref) {
    if (KeyNumber == 0)
        BrowserEngine.FractionToRec(Block, Numerator, Denominator, Ref);
    else
        BrowserEngine.FractionToKey(Block, KeyNumber, Numerator, Denominator, Key.Data(), Ref);
    return StatusKind();
}

uint16_t BrowserFileLayer::FractionOfRow(uint16_t& Position, uint16_t Scale, const KeyString& Key, int32_t Ref) {
    if (KeyNumber == 0) {
        BrowserEngine.RecToFraction(Block, Position, Scale, Ref);
    } else {
        KeyString Cut = Key;
        if (Cut.B[0] > MaxKeyLength) Cut.B[0] = MaxKeyLength;
        BrowserEngine.KeyToFraction(Block, KeyNumber, Position, Scale, Cut.Data(), Ref);
    }
    return StatusKind();
}

uint16_t BrowserFileLayer::CountRowKeys(int32_t& Count) {
    Count = KeyNumber == 0 ? BrowserEngine.CountUsedRecords(Block) : BrowserEngine.KeyEntryCount(Block, KeyNumber);
    return StatusKind();
}
