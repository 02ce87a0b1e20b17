#include "engine/fileblockobject.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/bulkindex.h"
#include "engine/engine.h"
#include "engine/rebuild.h"
#include "engine/status.h"
#include "platform/core/exit.h"
#include "platform/core/heap.h"

FileblockObject* ReorgObject = nullptr;

namespace {

// Fileblocks whose close failed after their object was gone; closed again at
// the next open, so their locks and handles do not stay held for good.
constexpr int OrphanCapacity = 16;
Fileblock* Orphans[OrphanCapacity] = {};

void KeepOrphan(Fileblock* F) {
    for (auto& O : Orphans)
        if (O == nullptr) {
            O = F;
            return;
        }
    // No room: the end of the program closes every open Fileblock.
}

void RetryOrphans() {
    EngineStatusBlock Saved;
    SaveEngineStatus(Saved);
    for (auto& O : Orphans) {
        if (O == nullptr) continue;
        FileblockClose(O);
        if (EngineStatus || EngineErrorCode == ErrInvalidFileblock) O = nullptr;
    }
    RestoreEngineStatus(Saved);
}

void CutToKeyText(const platform::Text255& Key, uint8_t Text[KeyTextBytes]) {
    const size_t N = std::min<size_t>(Key.size(), MaxKeyLength);
    Text[0] = uint8_t(N);
    std::memcpy(Text + 1, Key.data(), N);
}

bool SameKey(const uint8_t* A, const uint8_t* B) { return A[0] == B[0] && std::memcmp(A + 1, B + 1, A[0]) == 0; }

// A failure that is a status false without a code still needs one.
void KeepFailureCode(int16_t Code) {
    if (!EngineStatus && EngineErrorCode == 0) SetEngineError(Code);
}

}  // namespace

// ---- forwarders ---------------------------------------------------------------------

platform::Text255 ForwardMakeKey(void* Record, uint16_t KeyNr) {
    if (ReorgObject == nullptr) {
        SetEngineError(ErrBuildingKey);
        return {};
    }
    platform::Text255 Key = ReorgObject->MakeKey(Record, KeyNr);
    Key.Truncate(MaxKeyLength);
    return Key;
}

bool ForwardConvertRec(void* OldRec, void* NewRec, uint16_t Length) {
    if (ReorgObject == nullptr) {
        SetEngineError(ErrConverting);
        return false;
    }
    uint16_t L = Length;
    return ReorgObject->ConvertRec(OldRec, NewRec, L);
}

void ForwardProgress(uint16_t KeyNr, int32_t Done, int32_t Added, void* Record, uint16_t Length) {
    if (ReorgObject != nullptr) ReorgObject->ShowRebuildProgress(KeyNr, Done, Added, Record, Length);
}

// ---- life ---------------------------------------------------------------------------------

FileblockObject::~FileblockObject() {
    if (Block == nullptr) return;
    EngineStatusBlock Saved;
    SaveEngineStatus(Saved);
    if (BulkLoading_) LeaveBulkLoad();
    FileblockClose(Block);
    if (Block != nullptr) KeepOrphan(Block);
    Block = nullptr;
    RestoreEngineStatus(Saved);
}

bool FileblockObject::Create(std::string_view SpecText, int32_t RecordLength, uint16_t KeyCount,
                             const KeyDefinitions& Keys, bool ReadOnly, bool AllReadOnly, bool SaveMode, bool Net) {
    FileblockCreate(SpecText, RecordLength, KeyCount, Keys);
    if (!EngineStatus) return false;
    return Open(SpecText, ReadOnly, AllReadOnly, SaveMode, Net);
}

bool FileblockObject::Open(std::string_view SpecText, bool ReadOnly, bool AllReadOnly, bool SaveMode, bool Net) {
    RetryOrphans();
    ClearEngineStatus();
    if (Block != nullptr) {
        SetEngineError(ErrNotClosed);
        return false;
    }
    if (!Spec.Assign(SpecText)) {
        SetEngineError(ErrInvalidPath);
        return false;
    }
    WriteLockDepth = 0;
    ReadLockDepth = 0;
    AddEmptyKeys = true;
    LockWaitMs = 0;
    Journalled_ = false;
    for (;;) {
        FileblockOpen(Block, Spec.view(),
                      {.ReadOnly = ReadOnly, .AllReadOnly = AllReadOnly, .SaveMode = SaveMode, .Net = Net});
        if (EngineStatus) break;
        const uint16_t Kind = EngineErrorKind();
        if (Kind == ErrorKindSaveMode || Kind == ErrorKindOther) return false;
        if (!RetryLock()) break;
    }
    if (!EngineStatus) {
        KeepFailureCode(ErrLockFailed);
        return false;
    }
    // The Fileblock's own numbers: the header file's may differ.
    StoredLength_ = FileblockRecordLength(Block);
    Keys_ = FileblockKeyCount(Block);
    ClearEngineStatus();
    AfterOpen();
    return true;
}

template <class Body>
bool FileblockObject::RunReorganisation(bool AddEmpty, Body&& B) {
    RetryOrphans();
    FileblockObject* const SavedObject = ReorgObject;
    const bool SavedEmpty = RebuildAddsEmptyKeys;
    const RebuildProgressProc SavedProgress = ReorgProgress;
    ReorgObject = this;
    RebuildAddsEmptyKeys = AddEmpty;
    ReorgProgress = ForwardProgress;
    B();
    ReorgObject = SavedObject;
    RebuildAddsEmptyKeys = SavedEmpty;
    ReorgProgress = SavedProgress;
    return EngineStatus;
}

bool FileblockObject::Reorganize(std::string_view SpecText, int32_t RecordLength, uint16_t KeyCount,
                                 const KeyDefinitions& Keys, bool AddEmpty, bool ReadOnly, bool AllReadOnly,
                                 bool SaveMode, bool Net) {
    ClearEngineStatus();
    if (Block != nullptr) {
        SetEngineError(ErrNotClosed);
        return false;
    }
    if (!Spec.Assign(SpecText)) {
        SetEngineError(ErrInvalidPath);
        return false;
    }
    if (!RunReorganisation(AddEmpty, [&] { RebuildFiles(RecordLength, KeyCount, Keys); })) return false;
    if (!Open(SpecText, ReadOnly, AllReadOnly, SaveMode, Net)) return false;
    AddEmptyKeys = AddEmpty;
    return true;
}

bool FileblockObject::ReorganizeConverting(std::string_view SpecText, int32_t OldLength, int32_t NewLength,
                                           uint16_t KeyCount, const KeyDefinitions& Keys, bool AddEmpty,
                                           bool ReadOnly, bool AllReadOnly, bool SaveMode, bool Net) {
    ClearEngineStatus();
    if (Block != nullptr) {
        SetEngineError(ErrNotClosed);
        return false;
    }
    if (!Spec.Assign(SpecText)) {
        SetEngineError(ErrInvalidPath);
        return false;
    }
    if (!RunReorganisation(AddEmpty, [&] { ConvertFiles(NewLength, KeyCount, Keys, OldLength); })) return false;
    if (!Open(SpecText, ReadOnly, AllReadOnly, SaveMode, Net)) return false;
    AddEmptyKeys = AddEmpty;
    return true;
}

bool FileblockObject::Close() {
    if (Block == nullptr) {
        ClearEngineStatus();
        return true;
    }
    if (BulkLoading_) LeaveBulkLoad();
    LockWaitMs = 0;
    for (;;) {
        FileblockClose(Block);
        if (EngineStatus || Block == nullptr || !RetryLock()) break;
    }
    if (!EngineStatus) return false;
    Block = nullptr;
    WriteLockDepth = 0;
    ReadLockDepth = 0;
    AfterClose();
    return true;
}

// ---- virtual operations with a body ---------------------------------------------------------

uint16_t FileblockObject::RecordBufferLength(int32_t) { return uint16_t(StoredLength_); }

bool FileblockObject::ConvertRec(void*, void*, uint16_t&) {
    std::fputs("ConvertRec" " must be overridden\n", stdout);
    std::fflush(stdout);
    platform::ExitProgram(211);
}

bool FileblockObject::RecordDeleted(const void* Record) {
    return GetLong(static_cast<const uint8_t*>(Record)) != 0;
}

uint16_t FileblockObject::StoredRecordLength(int32_t) {
    ClearEngineStatus();
    if (Block == nullptr) {
        SetEngineError(ErrInvalidFileblock);
        return 0;
    }
    return uint16_t(StoredLength_);
}

template <class Call>
void FileblockObject::Retried(Call&& C) {
    LockWaitMs = 0;
    for (;;) {
        C();
        if (EngineStatus || !RetryLock()) break;
    }
}

void FileblockObject::ReadDataRecord(int32_t Ref, void* Buffer, uint16_t& Length) {
    if (!AccessAllowed()) return;
    Length = uint16_t(StoredLength_);
    Retried([&] { ReadRecord(Block, Ref, Buffer, Length); });
}

void FileblockObject::WriteLock() { TakeLock(FileblockLock, WriteLockDepth, ReadLockDepth); }

void FileblockObject::ReadLock() { TakeLock(FileblockReadLock, ReadLockDepth, WriteLockDepth); }

// One more level of the lock that Take gets; the other kind of lock is no
// longer held after it.
void FileblockObject::TakeLock(void (*Take)(Fileblock*), int16_t& Depth, int16_t& Other) {
    if (!AccessAllowed()) return;
    ClearEngineStatus();
    if (!FileblockIsShared(Block)) return;
    if (Depth > 0) {
        ClearEngineStatus();
        ++Depth;
    } else {
        // The engine has waited for the lock already: the question goes to
        // the user at once, and "try again" tries again.
        bool Taken = false;
        for (;;) {
            Take(Block);
            Taken = EngineStatus;
            LockWaitMs = LockWaitAskAtOnce;
            if (Taken || !RetryLock()) break;
        }
        if (Taken) {
            ClearEngineStatus();
            ++Depth;
        } else {
            if (EngineStatus) SetEngineError(ErrLockFailed);
            KeepFailureCode(ErrLockFailed);
            Depth = 0;
        }
    }
    Other = 0;
}

void FileblockObject::Unlock() {
    // The outcome of the operation this unlock ends is kept: it is read
    // before any engine call clears it.
    EngineStatusBlock Before;
    SaveEngineStatus(Before);
    if (!FileblockIsShared(Block) || !AccessAllowed()) {
        RestoreEngineStatus(Before);
        return;
    }
    bool Unlocked = true;  // no engine call (only a count) is a success
    if (ReadLockDepth == 1 || WriteLockDepth == 1) {
        FileblockUnlock(Block);
        Unlocked = EngineStatus;
    }
    if (!Unlocked) {
        ReportDbError();
    } else {
        if (ReadLockDepth > 0) --ReadLockDepth;
        if (WriteLockDepth > 0) --WriteLockDepth;
    }
    if (!Before.EngineStatus || Before.EngineErrorCode != 0 || Unlocked) RestoreEngineStatus(Before);
}

bool FileblockObject::IsLocked() {
    if (!AccessAllowed()) return false;
    return FileblockIsLocked(Block);
}

bool FileblockObject::IsReadLocked() {
    if (!AccessAllowed()) return false;
    return FileblockIsReadLocked(Block);
}

void FileblockObject::UpdateDataRecord(int32_t Ref, void* Record) {
    if (!AccessAllowed()) return;
    WriteLock();
    if (!EngineStatus) return;
    RewriteRecord(Block, Ref, Record, StoredLength_);
    if (!EngineStatus) ReportDbError();
    Unlock();
}

void FileblockObject::AddDataRecord(int32_t& Ref, void* Record) {
    WriteLock();
    if (!EngineStatus) return;
    StoreNewRecord(Block, Ref, Record, StoredLength_);
    if (!EngineStatus) ReportDbError();
    Unlock();
}

void FileblockObject::DeleteDataRecord(int32_t Ref) {
    WriteLock();
    if (!EngineStatus) return;
    FreeRecord(Block, Ref);
    if (!EngineStatus) ReportDbError();
    Unlock();
}

void FileblockObject::RebuildFiles(int32_t RecordLength, uint16_t KeyCount, const KeyDefinitions& Keys) {
    RebuildLogWritten = false;
    ReorganizeAndRebuild(Spec.view(), RecordLength, KeyCount, Keys, ForwardMakeKey, &RebuildLogWritten);
    RebuildRecordsCounted = LastRebuildCount.Counted;
    RebuildRecordsKept = LastRebuildCount.Kept;
    if (!EngineStatus) {
        EngineStatusBlock Failure;
        SaveEngineStatus(Failure);
        ReportDbError();
        RestoreEngineStatus(Failure);
    }
}

void FileblockObject::ConvertFiles(int32_t NewLength, uint16_t KeyCount, const KeyDefinitions& Keys,
                                   int32_t OldLength) {
    RebuildLogWritten = false;
    ReorganizeConvertAndRebuild(Spec.view(), NewLength, KeyCount, Keys, OldLength, ForwardMakeKey, ForwardConvertRec,
                                &RebuildLogWritten);
    RebuildRecordsCounted = LastRebuildCount.Counted;
    RebuildRecordsKept = LastRebuildCount.Kept;
    if (!EngineStatus) {
        EngineStatusBlock Failure;
        SaveEngineStatus(Failure);
        ReportDbError();
        RestoreEngineStatus(Failure);
    }
}

// ---- simple operations ---------------------------------------------------------------------

void FileblockObject::FetchRecord(int32_t Ref, void* Buffer) {
    uint16_t Length = 0;
    ReadDataRecord(Ref, Buffer, Length);
}

bool FileblockObject::IsShared() {
    if (!AccessAllowed()) return false;
    return FileblockIsShared(Block);
}

int32_t FileblockObject::UsedRecordCount() {
    if (!AccessAllowed()) return 0;
    int32_t Count = 0;
    Retried([&] { Count = CountUsedRecords(Block); });
    return Count;
}

uint16_t FileblockObject::KeyCount() {
    if (!AccessAllowed()) return 0;
    return FileblockKeyCount(Block);
}

uint16_t FileblockObject::RecordLength() {
    if (!AccessAllowed()) return 0;
    return uint16_t(FileblockRecordLength(Block));
}

void FileblockObject::StepKeyForward(int KeyNr, int32_t& Ref, uint8_t* Key) {
    if (!AccessAllowed()) return;
    Retried([&] { ::StepKeyForward(Block, KeyNr, Ref, Key); });
}

void FileblockObject::StepKeyBack(int KeyNr, int32_t& Ref, uint8_t* Key) {
    if (!AccessAllowed()) return;
    Retried([&] { ::StepKeyBack(Block, KeyNr, Ref, Key); });
}

void FileblockObject::SeekKeyAtOrAfter(int KeyNr, int32_t& Ref, uint8_t* Key) {
    if (!AccessAllowed()) return;
    Retried([&] { ::SeekKeyAtOrAfter(Block, KeyNr, Ref, Key); });
}

void FileblockObject::SeekKeyAndRecord(int KeyNr, int32_t& Ref, uint8_t* Key, int16_t Direction) {
    if (!AccessAllowed()) return;
    Retried([&] { ::SeekKeyAndRecord(Block, KeyNr, Ref, Key, Direction); });
}

// ---- records with their keys -------------------------------------------------------------------

bool FileblockObject::KeyOf(const void* Record, uint16_t KeyNr, uint8_t Text[KeyTextBytes]) {
    ClearEngineStatus();
    const platform::Text255 Key = MakeKey(Record, KeyNr);
    if (!EngineStatus) {
        KeepFailureCode(ErrBuildingKey);
        return false;
    }
    CutToKeyText(Key, Text);
    return true;
}

bool FileblockObject::ReadStoredRecord(int32_t Ref, platform::heap::Block& Buffer) {
    Buffer.reset();
    WriteLock();
    if (!EngineStatus) return false;
    const uint16_t Length = StoredRecordLength(Ref);
    if (!EngineStatus) {
        Unlock();
        ReportDbError();
        return false;
    }
    if (platform::heap::LargestFree() >= Length) Buffer = platform::heap::Block(Length);
    if (!Buffer) {
        Unlock();
        SetEngineError(ErrObjectOutOfMemory);
        ReportDbError();
        return false;
    }
    FetchRecord(Ref, Buffer.data());
    if (!EngineStatus) {
        Buffer.reset();
        Unlock();
        return false;
    }
    return true;
}

// A record change is several engine calls. In save mode the engine journals
// them as one change: a failure anywhere in it, or a crash, is put back whole
// by the journal's replay. Outside save mode each call marks the files in use
// and a failure is undone here, call by call.
bool FileblockObject::BeginChange() {
    FileblockBeginChange(Block);
    if (!EngineStatus) {
        Unlock();
        ReportDbError();
        return false;
    }
    Journalled_ = FileblockChangeOpen(Block);
    ClearEngineStatus();
    return true;
}

// Ends the journalled change: Done makes it whole on disk, otherwise the
// journal puts it back (nothing is left when a failed call did so already).
// false with the end's failure in the status; true with the outcome kept.
bool FileblockObject::EndChange(bool Done) {
    if (!Journalled_) return true;
    Journalled_ = false;
    EngineStatusBlock Outcome;
    SaveEngineStatus(Outcome);
    FileblockEndChange(Block, Done);
    if (!EngineStatus) return false;
    RestoreEngineStatus(Outcome);
    return true;
}

// The last call of a change succeeded: the change is done once it is on disk.
void FileblockObject::FinishChange() {
    ClearEngineStatus();
    if (!EndChange(true)) {
        Unlock();
        ReportDbError();
        return;
    }
    ClearEngineStatus();
    Unlock();
}

// Save mode's undo of a change that failed: the replay of its journal.
void FileblockObject::PutBack() {
    EngineStatusBlock First;
    SaveEngineStatus(First);
    const bool Failed = !EndChange(false);
    EndUndo(First, Failed);
}

void FileblockObject::EndUndo(const EngineStatusBlock& First, bool Failed) {
    ClearEngineStatus();
    Unlock();
    if (Failed) {
        SetEngineError(ErrUndoingChanges);
    } else {
        RestoreEngineStatus(First);
        EngineStatus = false;
    }
    ReportDbError();
}

void FileblockObject::AddRecord(int32_t& Ref, void* Record) {
    if (!AccessAllowed()) return;
    WriteLock();
    if (!EngineStatus) return;
    if (!BeginChange()) return;
    AddDataRecord(Ref, Record);
    if (!EngineStatus) {
        EndChange(false);
        Unlock();
        return;
    }
    for (uint16_t I = 1; I <= Keys_; ++I) {
        uint8_t Key[KeyTextBytes];
        if (!KeyOf(Record, I, Key)) return UndoAdd(Ref, Record, uint16_t(I - 1));
        if (AddEmptyKeys || Key[0] != 0) {
            InsertKey(Block, I, Ref, Key);
            if (!EngineStatus) return UndoAdd(Ref, Record, uint16_t(I - 1));
        }
    }
    FinishChange();
}

void FileblockObject::UndoAdd(int32_t Ref, const void* Record, uint16_t Keys) {
    if (Journalled_) return PutBack();
    EngineStatusBlock First;
    SaveEngineStatus(First);
    bool Failed = false;
    for (uint16_t I = 1; I <= Keys; ++I) {
        uint8_t Key[KeyTextBytes];
        if (!KeyOf(Record, I, Key)) {
            Failed = true;
            break;
        }
        RemoveKey(Block, I, Ref, Key);
        if (!EngineStatus && EngineErrorCode != ErrKeyNotFound) {
            Failed = true;
            break;
        }
    }
    ClearEngineStatus();
    FreeRecord(Block, Ref);
    if (!EngineStatus) Failed = true;
    EndUndo(First, Failed);
}

void FileblockObject::DeleteRecord(int32_t Ref, const void* Record) {
    if (!AccessAllowed()) return;
    platform::heap::Block Stored;
    if (!ReadStoredRecord(Ref, Stored)) return;
    if (RecordDeleted(Stored.data())) {
        Stored.reset();
        ClearEngineStatus();
        Unlock();
        return;
    }
    const bool Same = RecordsEqual(Record, Stored.data());
    Stored.reset();
    if (!Same) {
        ClearEngineStatus();
        Unlock();
        SetEngineError(ErrRecordModified);
        ReportDbError();
        return;
    }
    if (!BeginChange()) return;
    for (uint16_t I = 1; I <= Keys_; ++I) {
        uint8_t Key[KeyTextBytes];
        if (!KeyOf(Record, I, Key)) return UndoDelete(Ref, Record, uint16_t(I - 1));
        RemoveKey(Block, I, Ref, Key);
        if (!EngineStatus && EngineErrorCode != ErrKeyNotFound) return UndoDelete(Ref, Record, uint16_t(I - 1));
    }
    // The free is reported once, by the undo.
    ClearEngineStatus();
    FreeRecord(Block, Ref);
    if (!EngineStatus) return UndoDelete(Ref, Record, Keys_);
    FinishChange();
}

void FileblockObject::UndoDelete(int32_t Ref, const void* Record, uint16_t Keys) {
    if (Journalled_) return PutBack();
    EngineStatusBlock First;
    SaveEngineStatus(First);
    bool Failed = false;
    for (uint16_t I = 1; I <= Keys; ++I) {
        uint8_t Key[KeyTextBytes];
        if (!KeyOf(Record, I, Key)) {
            Failed = true;
            break;
        }
        if (AddEmptyKeys || Key[0] != 0) {
            InsertKey(Block, I, Ref, Key);
            if (!EngineStatus) {
                Failed = true;
                break;
            }
        }
    }
    EndUndo(First, Failed);
}

void FileblockObject::ModifyRecord(int32_t Ref, const void* Old, void* New) {
    ClearEngineStatus();
    if (RecordsEqual(Old, New)) return;
    if (!AccessAllowed()) return;
    platform::heap::Block Stored;
    if (!ReadStoredRecord(Ref, Stored)) return;
    if (RecordDeleted(Stored.data())) {
        Stored.reset();
        ClearEngineStatus();
        Unlock();
        SetEngineError(ErrRecordDeleted);
        ReportDbError();
        return;
    }
    const bool Same = RecordsEqual(Old, Stored.data());
    Stored.reset();
    if (!Same) {
        ClearEngineStatus();
        Unlock();
        SetEngineError(ErrRecordModified);
        ReportDbError();
        return;
    }
    if (!BeginChange()) return;
    for (uint16_t I = 1; I <= Keys_; ++I) {
        uint8_t NewKey[KeyTextBytes], OldKey[KeyTextBytes];
        if (!KeyOf(New, I, NewKey) || !KeyOf(Old, I, OldKey)) return UndoModify(Ref, Old, New, uint16_t(I - 1), true);
        if (SameKey(NewKey, OldKey)) continue;
        RemoveKey(Block, I, Ref, OldKey);
        if (!EngineStatus && EngineErrorCode != ErrKeyNotFound)
            return UndoModify(Ref, Old, New, uint16_t(I - 1), true);
        ClearEngineStatus();
        if (AddEmptyKeys || NewKey[0] != 0) {
            InsertKey(Block, I, Ref, NewKey);
            if (!EngineStatus) return UndoModify(Ref, Old, New, I, false);
        }
    }
    // The rewrite is the last step: when it fails the stored record is as it
    // was and only the keys are put back (reported once, by the undo).
    ClearEngineStatus();
    RewriteRecord(Block, Ref, New, StoredLength_);
    if (!EngineStatus) return UndoModify(Ref, Old, New, Keys_, true);
    FinishChange();
}

void FileblockObject::UndoModify(int32_t Ref, const void* Old, const void* New, uint16_t Keys, bool LastIncluded) {
    if (Journalled_) return PutBack();
    EngineStatusBlock First;
    SaveEngineStatus(First);
    bool Failed = false;
    for (uint16_t I = 1; I <= Keys && !Failed; ++I) {
        uint8_t NewKey[KeyTextBytes], OldKey[KeyTextBytes];
        if (!KeyOf(New, I, NewKey) || !KeyOf(Old, I, OldKey)) {
            Failed = true;
            break;
        }
        if (SameKey(NewKey, OldKey)) continue;
        if (I != Keys || LastIncluded) {
            RemoveKey(Block, I, Ref, NewKey);
            if (!EngineStatus && EngineErrorCode != ErrKeyNotFound) {
                Failed = true;
                break;
            }
        }
        if (AddEmptyKeys || OldKey[0] != 0) {
            ClearEngineStatus();
            InsertKey(Block, I, Ref, OldKey);
            if (!EngineStatus) Failed = true;
        }
    }
    EndUndo(First, Failed);
}

// ---- bulk load ---------------------------------------------------------------------------------

bool FileblockObject::BeginBulkLoad() {
    ClearEngineStatus();
    auto Refuse = [&] {
        SetEngineError(ErrBulkLoadRefused);
        ReportDbError();
        return false;
    };
    if (Block == nullptr || BulkLoading_ || !AccessAllowed() || Block->ReadOnly) return Refuse();
    WriteLock();
    if (!EngineStatus) return false;
    bool Empty = CountUsedRecords(Block) == 0 && EngineStatus;
    for (uint16_t K = 1; K <= Keys_ && Empty; ++K) Empty = KeyEntryCount(Block, K) == 0 && EngineStatus;
    if (!Empty) {
        ClearEngineStatus();
        Unlock();
        return Refuse();
    }
    BulkSaveMode_ = Block->SaveMode;
    if (!StartBulkLoad(Block)) {
        EngineStatusBlock Failure;
        SaveEngineStatus(Failure);
        Unlock();
        RestoreEngineStatus(Failure);
        ReportDbError();
        return false;
    }
    BulkLoading_ = true;
    // The records go out in whole buffers where memory allows.
    SetUpReorgCaches(0, Block);
    return true;
}

bool FileblockObject::AddBulkRecord(int32_t& Ref, void* Record) {
    ClearEngineStatus();
    if (!BulkLoading_) {
        SetEngineError(ErrBulkLoadRefused);
        ReportDbError();
        return false;
    }
    ReorgWriteBufferRecord* W = ReorgWriteBuffer;
    if (W != nullptr && W->Fileblock == Block) {
        // The next number in the file: the buffer holds records behind the
        // highest one stored.
        if (W->Pending == W->Capacity && !FlushWriteBuffer()) {
            ReportDbError();
            return false;
        }
        Ref = W->FirstRecord + W->Pending;
        if (AppendThroughBuffer(Block, Record)) return true;
    } else {
        StoreNewRecord(Block, Ref, Record, StoredLength_);
        if (EngineStatus) return true;
    }
    ReportDbError();
    return false;
}

// The records are whole on disk with the mark still set; the Fileblock is
// closed and the rebuild makes the keys (the index is missing until it is
// done, and the mark goes only with its last step).
bool FileblockObject::EndBulkLoad() {
    ClearEngineStatus();
    if (!BulkLoading_) {
        SetEngineError(ErrBulkLoadRefused);
        ReportDbError();
        return false;
    }
    KeyDefinitions Defs;
    for (uint16_t K = 1; K <= Keys_; ++K) {
        Defs.Keys[K - 1].KeyLength = Descriptor(*Block, K).KeyLength;
        Defs.Keys[K - 1].AllowDuplicates = Descriptor(*Block, K).AllowDuplicates;
    }
    const bool Net = Block->NetInfo != nullptr;
    const bool SaveMode = BulkSaveMode_;
    auto Failed = [&] {
        EngineStatusBlock Failure;
        SaveEngineStatus(Failure);
        if (Block != nullptr) {
            FileblockClose(Block);
            if (Block != nullptr) KeepOrphan(Block);
            Block = nullptr;
        }
        WriteLockDepth = ReadLockDepth = 0;
        RestoreEngineStatus(Failure);
        ReportDbError();
        return false;
    };
    LeaveBulkLoad();
    if (!EngineStatus) return Failed();
    FileblockClose(Block);
    if (!EngineStatus) return Failed();
    WriteLockDepth = ReadLockDepth = 0;
    RebuildLogWritten = false;
    RebuildRecordsCounted = RebuildRecordsKept = -1;
    RunReorganisation(AddEmptyKeys, [&] {
        ReindexFileblock(Spec.view(), Keys_, Defs, false, ForwardMakeKey, true, RebuildLogWritten, nullptr, 0);
    });
    if (!EngineStatus) return Failed();
    RebuildRecordsCounted = LastRebuildCount.Counted;
    RebuildRecordsKept = LastRebuildCount.Kept;
    FileblockOpen(Block, Spec.view(), {.SaveMode = SaveMode, .Net = Net});
    if (!EngineStatus) return Failed();
    return true;
}

// The records stored so far reach the disk, marked in use: whatever ends the
// run now, the next open offers the rebuild that builds their keys.
void FileblockObject::LeaveBulkLoad() {
    BulkLoading_ = false;
    EngineStatusBlock Flushed;
    ClearEngineStatus();
    if (ReorgWriteBuffer != nullptr && ReorgWriteBuffer->Fileblock == Block) FreeReorgCaches();
    SaveEngineStatus(Flushed);
    FinishBulkLoadData(Block, BulkSaveMode_);
    if (!Flushed.EngineStatus) RestoreEngineStatus(Flushed);
}
