#include "engine/varrecord.h"

#include <algorithm>
#include <cstring>

#include "engine/engine.h"
#include "engine/formats.h"
#include "engine/headers.h"
#include "engine/records.h"
#include "engine/status.h"
#include "platform/core/heap.h"

uint8_t* VarRecBuffer = nullptr;
uint16_t VarRecBufferSize = 0;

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

namespace {

// One section of a chain and what its first 4 bytes held.
struct SectionHead {
    int32_t Ref;
    uint8_t Head[4];
};

// Reads the section's first 4 bytes and its link.
bool ReadSection(Fileblock* Block, int32_t Ref, uint8_t Head[4], int32_t& Next) {
    const int32_t L = Descriptor(*Block, 0).RecordLength;
    uint8_t Link[4];
    if (!ReadFileAt(Block->DataFile, RecordPosition(Ref, L), 4, Head) ||
        !ReadFileAt(Block->DataFile, RecordPosition(Ref, L) + L - 4, 4, Link))
        return false;
    Next = GetLong(Link);
    return true;
}

// The number of sections of the chain at Ref, when the whole chain is sound:
// a first record in use, then continuations only, inside the file, no loop.
bool CountSections(Fileblock* Block, int32_t Ref, int32_t& Count) {
    const int32_t Highest = Descriptor(*Block, 0).Highest;
    Count = 0;
    for (int32_t Current = Ref; Current != 0; ++Count) {
        // A sound chain has at most Highest sections; a longer one loops.
        if (Current < 1 || Current > Highest || Count >= Highest) {
            SetEngineError(Count == 0 ? int16_t(ErrRecordRange) : ErrTooManyRecords);
            return false;
        }
        uint8_t Head[4];
        if (!ReadSection(Block, Current, Head, Current)) return false;
        if (Count == 0 ? GetLong(Head) != 0 : Head[0] != VarContinuationMark) {
            SetEngineError(Count == 0 ? ErrNoSuchReference : ErrTooManyRecords);
            return false;
        }
    }
    return true;
}

// Frees the sections one by one; Heads receives each continuation's first 4
// bytes before they are overwritten.
void FreeSections(Fileblock* Block, int32_t Ref, SectionHead* Heads, int32_t Room, int32_t& Saved) {
    const int32_t L = Descriptor(*Block, 0).RecordLength;
    Saved = 0;
    bool First = true;
    for (int32_t Current = Ref; Current != 0;) {
        uint8_t Head[4];
        int32_t Next = 0;
        if (!ReadSection(Block, Current, Head, Next)) return;
        if (!First) {
            // The chain was counted under the same lock; one that grew is not sound.
            if (Saved >= Room) return SetEngineError(ErrTooManyRecords);
            Heads[Saved].Ref = Current;
            std::memcpy(Heads[Saved].Head, Head, 4);
            ++Saved;
            // The free list takes records in use (first long 0).
            const uint8_t Zero[4] = {0, 0, 0, 0};
            if (!WriteFileAt(Block->DataFile, RecordPosition(Current, L), 4, Zero)) return;
        }
        if (!FreeRecordEntry(Block, Current)) return;
        First = false;
        Current = Next;
    }
}

// After the journal put the chain's records back in use, their continuation
// marks and first payload bytes, which the journal does not hold, go back too.
void RestoreHeads(Fileblock* Block, const SectionHead* Heads, int32_t Saved) {
    const int32_t L = Descriptor(*Block, 0).RecordLength;
    EngineStatusBlock Undone;
    SaveEngineStatus(Undone);
    ClearEngineStatus();
    bool Ok = true;
    for (int32_t i = 0; i < Saved && Ok; ++i)
        Ok = WriteFileAt(Block->DataFile, RecordPosition(Heads[i].Ref, L), 4, Heads[i].Head);
    if (Ok && SaveModeCommits(*Block)) Ok = CommitDataFile(Block);
    if (Ok) RestoreEngineStatus(Undone);
}

}  // namespace

void FreeVarRecord(Fileblock* Block, int32_t Ref) {
    EnterFileblock(Block, GuardWrite | GuardLockRequired);
    int32_t Count = 0;
    // A chain that is not sound is refused before anything changes.
    if (EngineStatus && CountSections(Block, Ref, Count)) {
        platform::heap::Block HeadsBlock;
        if (Count > 1) {
            const size_t Bytes = sizeof(SectionHead) * size_t(Count - 1);
            if (platform::heap::LargestFree() >= Bytes) HeadsBlock = platform::heap::Block(Bytes);
            if (!HeadsBlock) SetEngineError(ErrNoMemory);
        }
        SectionHead* const Heads = reinterpret_cast<SectionHead*>(HeadsBlock.data());
        if (EngineStatus) {
            int32_t Saved = 0;
            FreeSections(Block, Ref, Heads, Count - 1, Saved);
            EndFileblockChange(Block, ErrSaveFree);
            if (EngineErrorCode == ErrSaveFree) RestoreHeads(Block, Heads, Saved);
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
    EnterFileblock(Block, OwnLock ? 0 : GuardRefresh);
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
            SetEngineError(ErrTooManyRecords);
            break;
        }
        bool Ok;
        if (First && LockTest) {
            Ok = ReadRecordOrLocked(Block, Next, VarRecBuffer);
            if (!Ok && EngineErrorCode == ErrRecordLocked) {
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
            SetEngineError(ErrTooManyRecords);
            break;
        }
        const uint32_t Room = uint32_t(First ? FirstSectionPayload(L) : LaterSectionPayload(L));
        const uint32_t Count = GetWord(VarRecBuffer + L - 6);
        if (Count > Room) {
            SetEngineError(ErrTooManyRecords);
            break;
        }
        const uint32_t N = std::min(Count, Capacity);
        std::memcpy(Out + Delivered, VarRecBuffer + (First ? 0 : 1), N);
        Delivered += N;
        Next = GetLong(VarRecBuffer + L - 4);
        if (Next == 0 || N == Capacity) break;
        if (Next < 1 || Next > Highest) {
            SetEngineError(ErrTooManyRecords);
            break;
        }
        Capacity -= N;
        First = false;
    }
    Length = uint16_t(Delivered);
    if (EngineStatus && FoundLocked) SetEngineError(ErrRecordLocked);
    if (EngineStatus || EngineErrorCode == ErrRecordLocked)
        Block->RecordTransform(Buffer, Length, 1, Block->TransformUser);
    LeaveEngine(Block);
}
