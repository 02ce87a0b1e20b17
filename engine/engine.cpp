#include "engine/engine.h"

#include <algorithm>
#include <cstring>

#include "engine/btree.h"
#include "engine/doslayer.h"
#include "engine/headers.h"
#include "engine/journal.h"
#include "engine/lockdriver.h"
#include "engine/pagecache.h"
#include "engine/records.h"
#include "engine/stations.h"
#include "platform/core/exit.h"
#include "platform/core/heap.h"

bool EngineStarted = false;
RebuildProgressProc ReorgProgress = nullptr;

namespace {

void ExitEngineProc(void*) { ExitEngine(); }

bool IsBlock(Fileblock* B) { return B != nullptr && B != NoFileblock; }

// A copy of a caller's key text, at most 30 characters.
struct KeyCopy {
    uint8_t Text[KeyTextBytes] = {};
    explicit KeyCopy(const uint8_t* Key) {
        const uint8_t Length = std::min<uint8_t>(Key[0], MaxKeyLength);
        Text[0] = Length;
        std::memcpy(Text + 1, Key + 1, Length);
    }
};
void CutKey(uint8_t* Key) { Key[0] = std::min<uint8_t>(Key[0], MaxKeyLength); }

// Calls refused before they changed anything: the journal is empty and the
// refusal is what the caller must see.
bool RefusedUnchanged(int16_t Code) {
    return Code == ErrRecordZero || Code == ErrRecordRange || Code == ErrNoSuchReference;
}

// A save-mode change whose journal could be neither emptied nor replayed: the
// files may hold a change that the call reports failed, with its journal
// beside it. The Fileblock is marked damaged and the in-use byte set on disk
// (no save-mode header write clears it: no further change is let through), so
// the next open asks for a rebuild instead of trusting the files.
void KeepDamage(Fileblock* B) {
    MarkFileblockDamaged(B);
    EngineStatusBlock Saved;
    SaveEngineStatus(Saved);
    ClearEngineStatus();
    const uint8_t One = 1;
    if (WriteFileAt(B->DataFile, DataInUseOffset, 1, &One) && SaveModeCommits(*B)) CommitDataFile(B);
    RestoreEngineStatus(Saved);
}

// After a failed emptying of the journal: true when the dialog file is empty
// all the same (only the commit after the emptying failed). The change is
// complete and committed then, and nothing is left to replay over it; the
// commit is tried once more.
bool JournalGone(Fileblock* B) {
    uint32_t Size = 0;
    ClearEngineStatus();
    if (!DosFileSize(B->DialogFile, Size) || Size > 1) return false;
    if (SaveModeCommits(*B)) CommitDialogFile(B, true);
    return true;
}

// Puts back what the journal holds; true when everything is as before.
bool ReplayOrKeepDamage(Fileblock* B) {
    if (FileblockRepair(B)) return true;
    KeepDamage(B);
    return false;
}

// Changes that were cut off by the end of the program (an exit procedure ran
// inside them): the change call under way and the Fileblocks whose record
// counter a reorganisation writes through. ExitEngine closes them as damaged.
Fileblock* ChangeUnderWay = nullptr;
constexpr int BulkCapacity = 8;
Fileblock* BulkChanges[BulkCapacity] = {};
bool BulkOverflow = false;

void NoteBulkChange(Fileblock* B) {
    for (Fileblock* P : BulkChanges)
        if (P == B) return;
    for (Fileblock*& P : BulkChanges)
        if (P == nullptr) {
            P = B;
            return;
        }
    BulkOverflow = true;
}
void ForgetBulkChange(const Fileblock* B) {
    for (Fileblock*& P : BulkChanges)
        if (P == B) P = nullptr;
}

// The in-use byte of a Fileblock whose change was cut off must stay 1. A save
// mode change is put back from its journal (the close of a shared Fileblock
// writes its change notice over the journal).
void CloseAsCutOff(Fileblock* B) {
    if (!FileblockRegistered(B) || B->ReadOnly) return;
    if (B->SaveMode) {
        ReplayOrKeepDamage(B);
        B->ChangeOpen = false;
        ClearEngineStatus();
    } else {
        MarkFileblockDamaged(B);
    }
}

}  // namespace

// Ends a change that ran: in save mode the journal is emptied after success
// and replayed after a failure (SaveCode when the replay put everything back).
// A success whose journal cannot be emptied is undone too, so that the
// failure the call reports is true and no stale journal is replayed later over
// newer changes. Outside save mode a failure half-way marks the Fileblock
// damaged, so the next open asks for a rebuild instead of trusting the files.
void EndFileblockChange(Fileblock* B, int16_t SaveCode) {
    const int16_t Code = EngineErrorCode;
    if (B->SaveMode && B->ChangeOpen) {
        // One call of a change of several: its end finishes the journal.
        if (Code == 0 || RefusedUnchanged(Code)) return;
        if (ReplayOrKeepDamage(B)) SetEngineError(SaveCode);
        B->ChangeOpen = false;
        return;
    }
    if (B->SaveMode) {
        if (Code == 0 || RefusedUnchanged(Code)) {
            EngineStatusBlock Saved;
            SaveEngineStatus(Saved);
            ClearEngineStatus();
            if (TruncateJournal(B) || JournalGone(B)) {
                RestoreEngineStatus(Saved);
            } else if (ReplayOrKeepDamage(B)) {
                // A refusal changed nothing and stays what the caller sees.
                if (Code != 0) RestoreEngineStatus(Saved);
                else SetEngineError(SaveCode);
            }
        } else if (ReplayOrKeepDamage(B)) {
            SetEngineError(SaveCode);
        }
    } else if (Code != 0 && !RefusedUnchanged(Code)) {
        MarkFileblockDamaged(B);
    }
}

namespace {

// A record buffer must hold the record.
bool BufferFits(Fileblock* B, int32_t BufferLength) {
    if (BufferLength < Descriptor(*B, 0).RecordLength) {
        SetEngineError(ErrFileRead);
        return false;
    }
    return true;
}

void TransformBeforeWrite(Fileblock* B, void* Buffer) {
    const int32_t RL = Descriptor(*B, 0).RecordLength;
    B->RecordTransform(Buffer, RL, 0, B->TransformUser);
    // The first long is the engine's: a record stored with anything but 0
    // there would read as free while it is not in the free list.
    PutLong(static_cast<uint8_t*>(Buffer), 0);
}
void TransformAfterWrite(Fileblock* B, void* Buffer) {
    if (!B->KeepDiskForm) B->RecordTransform(Buffer, Descriptor(*B, 0).RecordLength, 1, B->TransformUser);
}

}  // namespace

// ---- start-up and shutdown --------------------------------------------------

void InitEngineUnit() {
    LockRetryPause(0);
    EngineStarted = false;
    platform::InstallExitProc(ExitEngineProc);
}

uint32_t InitEngine(uint8_t NetworkType, int32_t PageMemory, uint16_t EmsPages) {
    if (EngineStarted) {
        SetEngineError(ErrAlreadyStarted);
        return 0;
    }
    ClearEngineStatus();
    ReorgProgress = nullptr;
    const uint16_t Version = DosVersion();
    const uint8_t Major = uint8_t(Version), Minor = uint8_t(Version >> 8);
    if (Major < 3 || (Major == 3 && Minor < 30)) UseCommitFunction = false;

    if (!SetLockDriver(NetworkType)) {
        if (EngineStatus) SetEngineError(ErrNetworkInit);
        return 0;
    }
    NoNetwork = NetworkType == NONET;
    EngineNetType = NetworkType;
    // Expanded memory only where a pool builder for it is installed; a caller that asks
    // for none there gets the program's own number.
    if (PagePoolBuilder == nullptr)
        EmsPages = 0;
    else if (EmsPages == 0)
        EmsPages = EnginePoolEmsPages;
    if (PageMemory < 0) PageMemory = 0;
    const uint32_t Result = BuildPagePool(uint32_t(PageMemory), EmsPages);
    if (!EngineStatus || (Result & 0xFFFF) + (Result >> 16) < MaxHeight) {
        if (EngineStatus) SetEngineError(ErrPageBufferTooSmall);
        LockDriver.Exit();
        return 0;
    }
    EngineStarted = true;
    return Result;
}

void ExitEngine() {
    if (!EngineStarted) return;
    // Run from an exit procedure in the middle of a change, the closes must
    // not make the half-done files look sound.
    if (ChangeUnderWay != nullptr) CloseAsCutOff(ChangeUnderWay);
    ChangeUnderWay = nullptr;
    for (Fileblock*& P : BulkChanges) {
        if (P != nullptr) CloseAsCutOff(P);
        P = nullptr;
    }
    for (OpenFileblockNode* Node = OpenFileblockList; Node != nullptr; Node = Node->Next)
        if (Node->Block->ChangeOpen || (BulkOverflow && Node->Block->InUseWritten)) CloseAsCutOff(Node->Block);
    BulkOverflow = false;
    // The first failed close stays in the status words.
    FileblockCloseAll();
}

void EnterFileblock(Fileblock* Block, uint16_t Flags) { EnterEngine(Block == NoFileblock ? nullptr : Block, Flags); }

// ---- the guard ---------------------------------------------------------------

void EnterEngine(Fileblock* Block, uint16_t Flags) {
    ClearEngineStatus();
    if (!EngineStarted) return SetEngineError(ErrNotStarted);
    if (Block == nullptr) return SetEngineError(ErrInvalidFileblock);
    if (Block == NoFileblock) return;
    // Only a pointer in the list of open Fileblocks is read at all: a closed
    // one has been freed.
    if (!FileblockRegistered(Block) || Block->ValidityTag != FileblockValidTag)
        return SetEngineError(ErrInvalidFileblock);
    if ((Flags & GuardWrite) && Block->ReadOnly) return SetEngineError(ErrReadOnly);
    // A journal that could not be emptied or replayed is still there: a new
    // change would write its records into it.
    if ((Flags & GuardWrite) && Block->SaveMode && FileblockDamaged(Block)) return SetEngineError(ErrFileDefect);
    if ((Flags & GuardLockRequired) && Block->NetInfo != nullptr && !Block->NetInfo->Locked)
        return SetEngineError(ErrMustBeLocked);
    if (Flags & GuardKeyCheck) {
        const unsigned Key = Flags & GuardKeyMask;
        if (Key == 0 || Key > Block->KeyCount) return SetEngineError(ErrInvalidKeyNumber);
    }
    if (Flags & GuardWrite) ChangeUnderWay = Block;
    NetInfo* N = Block->NetInfo;
    if (N == nullptr) return;
    // A read lock whose release failed at the end of the last call is still held.
    if (N->TempReadLock) ReleaseReadLockRegion(Block);
    N->TempReadLock = false;
    if ((Flags & GuardRefresh) && !N->Locked && !N->ReadLocked && !N->AllReadOnly) {
        if (Refresh(Block, false)) {
            N->TempReadLock = true;
        } else if (EngineErrorCode == ErrAccess) {
            SetEngineError(ErrHeldElsewhere);
        }
    }
}

void LeaveEngine(Fileblock* Block) {
    if (!EngineStarted) return;
    if (EngineLeaveHook != nullptr && EngineErrorCode != ErrInvalidFileblock) EngineLeaveHook();
    if (Block == ChangeUnderWay) ChangeUnderWay = nullptr;
    if (EngineErrorCode == ErrInvalidFileblock) return;
    if (!IsBlock(Block) || !FileblockRegistered(Block)) return;
    if (EngineErrorCode == ErrAccess && Block->ReadOnly) SetEngineError(ErrLockPrevents);
    NetInfo* N = Block->NetInfo;
    if (N == nullptr) return;
    if (EngineErrorCode == ErrAccess) SetEngineError(ErrLockPrevents);
    if (N->TempReadLock) {
        if (ReleaseReadLockRegion(Block))
            N->TempReadLock = false;
        else
            SetEngineError(ErrSlotUnlockFailed);
    }
}

// ---- state ---------------------------------------------------------------------

uint8_t EngineNetworkType() {
    EnterEngine(NoFileblock, 0);
    const uint8_t R = EngineStatus ? EngineNetType : 0;
    LeaveEngine(NoFileblock);
    return R;
}

bool FileblockIsShared(Fileblock* Block) {
    EnterFileblock(Block, 0);
    const bool R = EngineStatus && Block->NetInfo != nullptr;
    LeaveEngine(Block);
    return R;
}

bool FileblockIsSharedKeepStatus(Fileblock* Block) {
    EngineStatusBlock Saved;
    SaveEngineStatus(Saved);
    const bool R = FileblockIsShared(Block);
    if (EngineStatus) RestoreEngineStatus(Saved);
    return R;
}

bool FileblockIsLocked(Fileblock* Block) {
    EnterFileblock(Block, 0);
    const bool R = EngineStatus && Block->NetInfo != nullptr && Block->NetInfo->Locked;
    LeaveEngine(Block);
    return R;
}

bool FileblockIsReadLocked(Fileblock* Block) {
    EnterFileblock(Block, 0);
    const bool R = EngineStatus && Block->NetInfo != nullptr && Block->NetInfo->ReadLocked;
    LeaveEngine(Block);
    return R;
}

bool RecordLockedHere(Fileblock* Block, int32_t Ref) {
    EnterFileblock(Block, 0);
    bool R = false;
    if (EngineStatus && Block->NetInfo != nullptr)
        for (const RecordLockNode* Node = &Block->NetInfo->RecordLocks; Node != nullptr && !R; Node = Node->Next)
            for (int i = 0; i < Node->Count; ++i) R = R || Node->Refs[i] == Ref;
    LeaveEngine(Block);
    return R;
}

uint16_t FileblockKeyCount(Fileblock* Block) {
    EnterFileblock(Block, 0);
    const uint16_t R = EngineStatus ? Block->KeyCount : 0;
    LeaveEngine(Block);
    return R;
}

int32_t FileblockRecordLength(Fileblock* Block) {
    EnterFileblock(Block, 0);
    const int32_t R = EngineStatus ? Descriptor(*Block, 0).RecordLength : 0;
    LeaveEngine(Block);
    return R;
}

int32_t* HighestRecordCounter(Fileblock* Block) {
    EnterFileblock(Block, 0);
    int32_t* R = EngineStatus ? &Descriptor(*Block, 0).Highest : nullptr;
    // Its caller appends records behind the guard's back until the close.
    if (R != nullptr) NoteBulkChange(Block);
    LeaveEngine(Block);
    return R;
}

// ---- locks ------------------------------------------------------------------------

void FileblockReadLock(Fileblock* Block) {
    EnterFileblock(Block, 0);
    if (EngineStatus) ReadLockFileblock(Block);
    LeaveEngine(Block);
}

void FileblockLock(Fileblock* Block) {
    EnterFileblock(Block, 0);
    // In save mode the write lock empties the journal: one that could not be
    // replayed stays for the rebuild.
    if (EngineStatus && Block->SaveMode && FileblockDamaged(Block) && Block->NetInfo != nullptr &&
        !Block->NetInfo->Locked)
        SetEngineError(ErrFileDefect);
    if (EngineStatus) LockFileblock(Block);
    LeaveEngine(Block);
}

void FileblockUnlock(Fileblock* Block) {
    EnterFileblock(Block, 0);
    if (EngineStatus) UnlockFileblock(Block);
    LeaveEngine(Block);
}

namespace {

// The end of a change of several calls. The journal is on disk before any
// page or header it covers is written over, and every file the change wrote
// is on disk before the journal is emptied (and that is on disk before the
// change is reported done): a later replay never puts back a change that was
// reported done, and never meets a page written over without its image.
bool FinishChange(Fileblock* B) {
    if (!CommitDialogFile(B, true)) return false;
    ClearJournalledFlags(B);
    return FlushFileblock(B, false) && FlushDataHeader(B) && CommitIndexFile(B);
}

}  // namespace

void FileblockBeginChange(Fileblock* Block) {
    EnterFileblock(Block, GuardWrite | GuardLockRequired);
    if (EngineStatus && Block->SaveMode) {
        Block->ChangeOpen = true;
        ClearJournalSet();
    }
    LeaveEngine(Block);
}

void FileblockEndChange(Fileblock* Block, bool Done) {
    EnterFileblock(Block, GuardWrite | GuardLockRequired);
    if (EngineStatus && Block->SaveMode && Block->ChangeOpen) {
        if (Done && FinishChange(Block)) {
            EngineStatusBlock Saved;
            SaveEngineStatus(Saved);
            ClearEngineStatus();
            if (EndJournal(Block) || JournalGone(Block))
                RestoreEngineStatus(Saved);
            else if (ReplayOrKeepDamage(Block))
                SetEngineError(ErrSaveChange);
        } else {
            const bool Undo = !Done;
            EngineStatusBlock Saved;
            SaveEngineStatus(Saved);
            if (ReplayOrKeepDamage(Block)) {
                if (Undo) ClearEngineStatus();
                else SetEngineError(ErrSaveChange);
            } else if (!Undo) {
                RestoreEngineStatus(Saved);
                SetEngineError(ErrSaveChange);
            }
        }
        Block->ChangeOpen = false;
    }
    LeaveEngine(Block);
}

bool FileblockChangeOpen(Fileblock* Block) {
    EnterFileblock(Block, 0);
    const bool R = EngineStatus && Block->SaveMode && Block->ChangeOpen;
    LeaveEngine(Block);
    return R;
}

// ---- records ----------------------------------------------------------------------

void ReadRecord(Fileblock* Block, int32_t Ref, void* Buffer, int32_t BufferLength) {
    EnterFileblock(Block, GuardRefresh);
    if (EngineStatus && BufferFits(Block, BufferLength) && ReadRecordEntry(Block, Ref, Buffer))
        Block->RecordTransform(Buffer, Descriptor(*Block, 0).RecordLength, 1, Block->TransformUser);
    LeaveEngine(Block);
}

namespace {

// A rewrite is not journalled: when its write or commit fails, the record as
// it was goes back, so that a failed rewrite has changed nothing (callers undo
// their key changes on that promise). When even that fails the Fileblock is
// damaged.
void RewriteOrPutBack(Fileblock* B, int32_t Ref, const void* Buffer) {
    const int32_t RL = Descriptor(*B, 0).RecordLength;
    uint8_t Small[512];
    platform::heap::Block Large;
    uint8_t* Old = Small;
    if (RL > int32_t(sizeof Small)) {
        if (platform::heap::LargestFree() >= uint32_t(RL)) Large = platform::heap::Block(uint32_t(RL));
        if (!Large) return SetEngineError(ErrNoMemory);
        Old = Large.data();
    }
    const bool HaveOld = Ref >= 1 && Ref <= Descriptor(*B, 0).Highest && ReadRecordEntry(B, Ref, Old);
    ClearEngineStatus();
    if (!WriteRecordEntry(B, Ref, Buffer) && HaveOld && !RefusedUnchanged(EngineErrorCode)) {
        EngineStatusBlock Failure;
        SaveEngineStatus(Failure);
        ClearEngineStatus();
        bool Back = WriteFileAt(B->DataFile, RecordPosition(Ref, RL), RL, Old);
        if (Back && B->SaveMode && SaveModeCommits(*B)) Back = CommitDataFile(B);
        RestoreEngineStatus(Failure);
        if (!Back) {
            if (B->SaveMode)
                KeepDamage(B);
            else
                MarkFileblockDamaged(B);
        }
    }
}

}  // namespace

void RewriteRecord(Fileblock* Block, int32_t Ref, void* Buffer, int32_t BufferLength) {
    EnterFileblock(Block, GuardWrite | GuardLockRequired);
    if (EngineStatus && BufferFits(Block, BufferLength)) {
        TransformBeforeWrite(Block, Buffer);
        if (Block->SaveMode && Block->ChangeOpen) {
            // The journal holds the record as it was: a failure puts back the change.
            if (!WriteRecordEntry(Block, Ref, Buffer) && !RefusedUnchanged(EngineErrorCode)) {
                if (ReplayOrKeepDamage(Block)) SetEngineError(ErrSaveChange);
                Block->ChangeOpen = false;
            }
        } else {
            RewriteOrPutBack(Block, Ref, Buffer);
        }
        TransformAfterWrite(Block, Buffer);
    }
    LeaveEngine(Block);
}

void StoreNewRecord(Fileblock* Block, int32_t& Ref, void* Buffer, int32_t BufferLength) {
    EnterFileblock(Block, GuardWrite | GuardLockRequired);
    if (EngineStatus && BufferFits(Block, BufferLength)) {
        TransformBeforeWrite(Block, Buffer);
        StoreRecordEntry(Block, Ref, Buffer);
        EndFileblockChange(Block, ErrSaveStore);
        TransformAfterWrite(Block, Buffer);
    }
    LeaveEngine(Block);
}

void FreeRecord(Fileblock* Block, int32_t Ref) {
    EnterFileblock(Block, GuardWrite | GuardLockRequired);
    if (EngineStatus) {
        FreeRecordEntry(Block, Ref);
        EndFileblockChange(Block, ErrSaveFree);
    }
    LeaveEngine(Block);
}

int32_t CountUsedRecords(Fileblock* Block) {
    EnterFileblock(Block, GuardRefresh);
    const int32_t R = EngineStatus ? Descriptor(*Block, 0).Highest - Descriptor(*Block, 0).FreeCount : 0;
    LeaveEngine(Block);
    return R;
}

int32_t RecordSlots(Fileblock* Block) {
    EnterFileblock(Block, GuardRefresh);
    const int32_t R = EngineStatus ? Descriptor(*Block, 0).Highest + 1 : 0;
    LeaveEngine(Block);
    return R;
}

void StepUsedRecord(Fileblock* Block, int32_t& Ref, int16_t Direction) {
    EnterFileblock(Block, GuardRefresh);
    if (EngineStatus) StepUsedEntry(Block, Ref, Direction);
    LeaveEngine(Block);
}

void StepToNextRecord(Fileblock* Block, int32_t& Ref) {
    EnterFileblock(Block, GuardRefresh);
    if (EngineStatus) {
        if (Ref < INT32_MAX) ++Ref;
        StepUsedEntry(Block, Ref, 1);
    }
    LeaveEngine(Block);
}

void StepToPrevRecord(Fileblock* Block, int32_t& Ref) {
    EnterFileblock(Block, GuardRefresh);
    if (EngineStatus) {
        if (Ref > INT32_MIN) --Ref;
        StepUsedEntry(Block, Ref, -1);
    }
    LeaveEngine(Block);
}

void RecToFraction(Fileblock* Block, uint16_t& Fraction, uint16_t Scale, int32_t Ref) {
    EnterFileblock(Block, GuardRefresh);
    if (EngineStatus) RecordFraction(Block, Fraction, Scale, Ref);
    LeaveEngine(Block);
}

void FractionToRec(Fileblock* Block, uint16_t Fraction, uint16_t Scale, int32_t& Ref) {
    EnterFileblock(Block, GuardRefresh);
    if (EngineStatus) FractionRecord(Block, Fraction, Scale, Ref);
    LeaveEngine(Block);
}

// ---- keys --------------------------------------------------------------------------

namespace {
uint16_t KeyFlags(int KeyNr, uint16_t Flags) {
    // A number that does not fit the flags' key byte is no key of any Fileblock.
    const uint16_t Key = (KeyNr < 1 || KeyNr > 0xFF) ? 0 : uint16_t(KeyNr);
    return uint16_t(Flags | GuardKeyCheck | Key);
}
}  // namespace

int32_t KeyEntryCount(Fileblock* Block, int KeyNr) {
    EnterFileblock(Block, KeyFlags(KeyNr, GuardRefresh));
    const int32_t R = EngineStatus ? Descriptor(*Block, KeyNr).EntryCount : 0;
    LeaveEngine(Block);
    return R;
}

void StepKeyForward(Fileblock* Block, int KeyNr, int32_t& Ref, uint8_t* Key) {
    CutKey(Key);
    EnterFileblock(Block, KeyFlags(KeyNr, GuardRefresh));
    if (EngineStatus) {
        if (Descriptor(*Block, KeyNr).KeyPathDepth == 0) ResetKeyPosition(Block, KeyNr);
        NextKey(Block, KeyNr, Ref, Key);
    }
    LeaveEngine(Block);
}

void StepKeyBack(Fileblock* Block, int KeyNr, int32_t& Ref, uint8_t* Key) {
    CutKey(Key);
    EnterFileblock(Block, KeyFlags(KeyNr, GuardRefresh));
    if (EngineStatus) {
        if (Descriptor(*Block, KeyNr).KeyPathDepth == 0) ResetKeyPosition(Block, KeyNr);
        PrevKey(Block, KeyNr, Ref, Key);
    }
    LeaveEngine(Block);
}

void SeekKeyAtOrAfter(Fileblock* Block, int KeyNr, int32_t& Ref, uint8_t* Key) {
    CutKey(Key);
    EnterFileblock(Block, KeyFlags(KeyNr, GuardRefresh));
    if (EngineStatus) SeekAtOrAfter(Block, KeyNr, Ref, Key);
    LeaveEngine(Block);
}

void SeekKeyAndRecord(Fileblock* Block, int KeyNr, int32_t& Ref, uint8_t* Key, int16_t Direction) {
    CutKey(Key);
    EnterFileblock(Block, KeyFlags(KeyNr, GuardRefresh));
    if (EngineStatus) SeekExact(Block, KeyNr, Ref, Key, Direction);
    LeaveEngine(Block);
}

namespace {

// The common path of InsertKey and RemoveKey. The save-mode wrap-up runs only
// when the change itself ran: a refused call leaves the dialog file alone.
void ChangeKey(Fileblock* Block, int KeyNr, int32_t Ref, const uint8_t* Key, bool Insert) {
    const KeyCopy K(Key);
    EnterFileblock(Block, KeyFlags(KeyNr, GuardWrite | GuardKeyCheck | GuardLockRequired));
    if (EngineStatus && Insert && K.Text[0] > Descriptor(*Block, KeyNr).KeyLength) SetEngineError(ErrKeyTooLong);
    if (EngineStatus) {
        if (Insert)
            InsertKeyEntry(Block, KeyNr, Ref, K.Text);
        else
            RemoveKeyEntry(Block, KeyNr, Ref, K.Text);
        const bool NoChange = !EngineStatus && EngineErrorCode == 0;
        EndFileblockChange(Block, Insert ? ErrSaveInsert : ErrSaveRemove);
        if (Block->SaveMode && !Block->ChangeOpen) ClearJournalledFlags(Block);
        if (NoChange && EngineErrorCode == 0) SetEngineError(Insert ? ErrDuplicateKey : ErrKeyNotFound);
    }
    LeaveEngine(Block);
}

}  // namespace

void InsertKey(Fileblock* Block, int KeyNr, int32_t Ref, const uint8_t* Key) { ChangeKey(Block, KeyNr, Ref, Key, true); }

void RemoveKey(Fileblock* Block, int KeyNr, int32_t Ref, const uint8_t* Key) {
    ChangeKey(Block, KeyNr, Ref, Key, false);
}

void KeyToFraction(Fileblock* Block, int KeyNr, uint16_t& Fraction, uint16_t Scale, const uint8_t* Key,
                   int32_t Ref) {
    const KeyCopy K(Key);
    EnterFileblock(Block, KeyFlags(KeyNr, GuardRefresh));
    if (EngineStatus) KeyFraction(Block, KeyNr, Fraction, Scale, K.Text, Ref);
    LeaveEngine(Block);
}

void FractionToKey(Fileblock* Block, int KeyNr, uint16_t Fraction, uint16_t Scale, uint8_t* Key, int32_t& Ref) {
    EnterFileblock(Block, KeyFlags(KeyNr, GuardRefresh));
    if (EngineStatus) FractionKey(Block, KeyNr, Fraction, Scale, Key, Ref);
    LeaveEngine(Block);
}

// ---- the life cycle ---------------------------------------------------------------

void FileblockErase(std::string_view Spec) {
    EnterEngine(NoFileblock, 0);
    if (EngineStatus) EraseFileblock(Spec);
    LeaveEngine(NoFileblock);
}

void FileblockCreate(std::string_view Spec, int32_t RecordLength, uint16_t KeyCount, const KeyDefinitions& Keys) {
    EnterEngine(NoFileblock, 0);
    if (EngineStatus) CreateFileblock(Spec, RecordLength, KeyCount, Keys);
    LeaveEngine(NoFileblock);
}

void FileblockOpen(Fileblock*& Block, std::string_view Spec, const FileblockOpenOptions& Options) {
    EnterEngine(NoFileblock, 0);
    if (EngineStatus &&
        OpenFileblock(Block, Spec, Options.ReadOnly, Options.AllReadOnly, Options.SaveMode, Options.Net)) {
        // A new Fileblock at the address of a closed one starts clean; one
        // opened by a reorganisation or rebuild is written by it until closed.
        ForgetBulkChange(Block);
        if (ReorgProgress != nullptr && !Block->ReadOnly) NoteBulkChange(Block);
        if (ChangeUnderWay == Block) ChangeUnderWay = nullptr;
    }
    LeaveEngine(NoFileblock);
}

void FileblockClose(Fileblock*& Block) {
    EnterFileblock(Block, 0);
    Fileblock* const Closing = Block;
    if (EngineStatus && Block->ChangeOpen) {
        // A change left open is put back before anything of it is written.
        CloseAsCutOff(Block);
        ClearEngineStatus();
    }
    if (EngineStatus && Block->SaveMode && !Block->ReadOnly && Block->NetInfo == nullptr && Block->DialogSize > 1 &&
        !FileblockDamaged(Block)) {
        // The emptied journal of the last change goes: a closed database has
        // a clean dialog file. Left behind, it only costs a replay of nothing.
        TruncateJournal(Block);
        ClearEngineStatus();
    }
    if (EngineStatus && CloseFileblock(Block)) {
        ForgetBulkChange(Closing);
        ForgetJournal(Closing);
    }
    LeaveEngine(NoFileblock);
}
