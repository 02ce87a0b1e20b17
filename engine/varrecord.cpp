#include "engine/varrecord.h"

#include <algorithm>
#include <cstring>

#include "engine/engine.h"
#include "engine/formats.h"
#include "engine/records.h"
#include "engine/status.h"
#include "platform/core/heap.h"

uint8_t* VarRecBuffer = nullptr;
uint16_t VarRecBufferSize = 0;

namespace {

constexpr int16_t ErrNoMemory = 10040;
constexpr int16_t ErrChain = 10415;
constexpr int16_t ErrLocked = 10205;

}  // namespace

void InitVarRecUnit() {
    VarRecBuffer = nullptr;
    VarRecBufferSize = 0;
}

bool AllocVarRecBuffer(uint16_t Size) {
    if (platform::heap::LargestFree() < Size) return false;
    auto* P = static_cast<uint8_t*>(platform::heap::Allocate(Size));
    if (P == nullptr) return false;
    VarRecBuffer = P;
    VarRecBufferSize = Size;
    return true;
}

void FreeVarRecBuffer() {
    if (VarRecBuffer != nullptr) platform::heap::Free(VarRecBuffer);
    VarRecBuffer = nullptr;
    VarRecBufferSize = 0;
}

bool EnsureVarRecBuffer(uint16_t Size) {
    if (VarRecBuffer != nullptr && VarRecBufferSize >= Size) return true;
    FreeVarRecBuffer();
    return AllocVarRecBuffer(Size);
}

bool EnsureVarRecBufferGuarded(uint16_t Size) {
    EnterEngine(NoFileblock, 0);
    bool Ok = false;
    if (EngineStatus) Ok = EnsureVarRecBuffer(Size);
    LeaveEngine(NoFileblock);
    return Ok && EngineStatus;
}

void FreeVarRecord(Fileblock* Block, int32_t Ref) {
    EnterEngine(Block, GuardWrite | GuardLockRequired);
    if (EngineStatus) {
        const int32_t L = Descriptor(*Block, 0).RecordLength;
        const int32_t Highest = Descriptor(*Block, 0).Highest;
        int32_t Current = Ref;
        bool First = true;
        // A sound chain has at most Highest sections; a longer one loops.
        for (int32_t Sections = 0; Current != 0; ++Sections) {
            if (Current < 1 || Current > Highest || Sections >= Highest) {
                SetEngineError(ErrChain);
                break;
            }
            uint8_t Head[4], Link[4];
            if (!ReadFileAt(Block->DataFile, RecordPosition(Current, L), 4, Head) ||
                !ReadFileAt(Block->DataFile, RecordPosition(Current, L) + L - 4, 4, Link))
                break;
            if (!First) {
                // Only a continuation of this chain may go; anything else is
                // another record's or already free.
                if (Head[0] != VarContinuationMark) {
                    SetEngineError(ErrChain);
                    break;
                }
                // The free list expects a record in use (first long 0).
                const uint8_t Zero[4] = {0, 0, 0, 0};
                if (!WriteFileAt(Block->DataFile, RecordPosition(Current, L), 4, Zero)) break;
            }
            if (!FreeRecordEntry(Block, Current)) break;
            First = false;
            Current = GetLong(Link);
        }
    }
    LeaveEngine(Block);
}

void ReadVarRecord(Fileblock* Block, int32_t Ref, uint16_t& Length, void* Buffer) {
    ReadVarRecordChecked(Block, Ref, Length, Buffer, false);
}

void ReadVarRecordChecked(Fileblock* Block, int32_t Ref, uint16_t& Length, void* Buffer, bool LockTest) {
    // The lock test needs no refresh when this station holds the record's lock.
    const bool OwnLock = Block != nullptr && Block != NoFileblock && RecordLockedHere(Block, Ref);
    EnterEngine(Block, OwnLock ? 0 : GuardRefresh);
    if (!EngineStatus) {
        LeaveEngine(Block);
        return;
    }
    const int32_t L = Descriptor(*Block, 0).RecordLength;
    if (L > MaxVarSectionLength || !EnsureVarRecBuffer(uint16_t(L))) {
        SetEngineError(ErrNoMemory);
        LeaveEngine(Block);
        return;
    }
    const int32_t Highest = Descriptor(*Block, 0).Highest;
    auto* Out = static_cast<uint8_t*>(Buffer);
    uint32_t Capacity = Length;
    uint32_t Delivered = 0;
    Length = 0;
    int32_t Next = Ref;
    bool FoundLocked = false;
    bool First = true;
    for (int32_t Sections = 0;; ++Sections) {
        if (Sections >= Highest && Sections > 0) {
            SetEngineError(ErrChain);
            break;
        }
        bool Ok;
        if (First && LockTest) {
            Ok = ReadRecordOrLocked(Block, Next, VarRecBuffer);
            if (!Ok && EngineErrorCode == ErrLocked) {
                // The locked record's first long was not read: a record in
                // use has 0 there.
                std::memset(VarRecBuffer, 0, 4);
                FoundLocked = true;
                ClearEngineStatus();
                Ok = true;
            }
        } else {
            Ok = ReadRecordEntry(Block, Next, VarRecBuffer);
        }
        if (!Ok) break;
        if (!First && VarRecBuffer[0] != VarContinuationMark) {
            SetEngineError(ErrChain);
            break;
        }
        const uint32_t Room = uint32_t(First ? FirstSectionPayload(L) : LaterSectionPayload(L));
        const uint32_t Count = GetWord(VarRecBuffer + L - 6);
        if (Count > Room) {
            SetEngineError(ErrChain);
            break;
        }
        const uint32_t N = std::min(Count, Capacity);
        std::memcpy(Out + Delivered, VarRecBuffer + (First ? 0 : 1), N);
        Delivered += N;
        Next = GetLong(VarRecBuffer + L - 4);
        if (Next == 0 || N == Capacity) break;
        if (Next < 1 || Next > Highest) {
            SetEngineError(ErrChain);
            break;
        }
        Capacity -= N;
        First = false;
    }
    Length = uint16_t(Delivered);
    if (EngineStatus && FoundLocked) SetEngineError(ErrLocked);
    if (EngineStatus || EngineErrorCode == ErrLocked)
        Block->RecordTransform(Buffer, Length, 1, Block->TransformUser);
    LeaveEngine(Block);
}
