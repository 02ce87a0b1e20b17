#include "engine/lifecycle.h"

#include <algorithm>
#include <cstring>

#include "engine/headers.h"
#include "engine/journal.h"
#include "engine/pagecache.h"
#include "engine/stations.h"
#include "engine/status.h"
#include "platform/core/heap.h"

namespace {

constexpr int32_t OpenLockTimeoutMs = LockTimeoutMs * LongLockFactor;

bool Fail(int16_t Code) {
    SetEngineError(Code);
    return false;
}

// ---- damaged Fileblocks ---------------------------------------------------------------

constexpr int DamageCapacity = 128;
const Fileblock* Damaged[DamageCapacity] = {};
// When the table is full every Fileblock counts as damaged: a missed mark
// could hide a broken index.
bool DamageOverflow = false;

void ForgetDamage(const Fileblock* F) {
    for (auto& D : Damaged)
        if (D == F) D = nullptr;
    if (DamageOverflow && OpenFileblockList == nullptr) DamageOverflow = false;
}

// ---- the Fileblock record ----------------------------------------------------------------

void FreeNetInfo(Fileblock* F) {
    if (F->NetInfo == nullptr) return;
    RecordLockNode* Node = F->NetInfo->RecordLocks.Next;
    while (Node != nullptr) {
        RecordLockNode* Next = Node->Next;
        platform::heap::Delete(Node);
        Node = Next;
    }
    platform::heap::Delete(F->NetInfo);
    F->NetInfo = nullptr;
}

// Closes the index and data files of a Fileblock of the inner open and frees
// it; KeysRead tells how far the open got.
void ReleaseInnerFileblock(Fileblock* F) {
    DropFileblockPages(F);
    if (F->IndexFile.Handle >= 0) DosCloseFile(F->IndexFile);
    if (F->DataFile.Handle >= 0) DosCloseFile(F->DataFile);
    if (F->Descriptors != nullptr) FreeDescriptors(F, F->KeyCount);
    UnregisterFileblock(F);
    ForgetDamage(F);
    F->ValidityTag = 0;
    platform::heap::Delete(F);
}

// Opens the data and index files and checks every header.
bool InnerOpen(Fileblock*& Result, const FileblockStems& Stems, bool Shared, bool ReadOnly) {
    Result = nullptr;
    if (!HeapBlockAvailable(sizeof(Fileblock))) return Fail(ErrNoMemoryOpen);
    Fileblock* F = platform::heap::New<Fileblock>();
    if (F == nullptr) return Fail(ErrNoMemoryOpen);
    auto Abandon = [&] {
        Quietly([&] { ReleaseInnerFileblock(F); });
        return false;
    };

    if (!StemFileEntry(F->DataFile, Stems.Data.view(), DataExtension) ||
        !StemFileEntry(F->IndexFile, Stems.Index.view(), IndexExtension))
        return Abandon();
    if (!DosOpenFile(F->DataFile, Shared, ReadOnly)) return Abandon();
    DataHeader H;
    if (!ReadDataHeader(F, H)) return Abandon();
    // A data file shorter than its header says has lost records.
    uint32_t Size = 0;
    if (!DosFileSize(F->DataFile, Size)) return Abandon();
    if ((int64_t(H.HighestRecord) + 1) * int64_t(H.RecordLength) > int64_t(Size)) {
        SetEngineError(ErrFileDefect);
        return Abandon();
    }
    const uint8_t DataInUse = H.InUse;
    const int KeyCount = uint8_t(H.KeyCount);
    if (KeyCount > MaxKeys) {
        SetEngineError(ErrTooManyKeys);
        return Abandon();
    }
    F->KeyCount = uint8_t(KeyCount);
    if (!AllocateDescriptors(F, KeyCount)) {
        F->Descriptors = nullptr;
        return Abandon();
    }
    FileDescriptor& D0 = Descriptor(*F, 0);
    D0.FreeHead = H.FreeHead;
    D0.FreeCount = H.FreeCount;
    D0.Highest = H.HighestRecord;
    D0.RecordLength = H.RecordLength;

    if (KeyCount > 0 && !DosOpenFile(F->IndexFile, Shared, ReadOnly)) {
        // A missing or unusable index is a defect to rebuild; a sharing or
        // lock conflict and a full handle table are not.
        if (EngineErrorCode != ErrTooManyOpenFiles && EngineErrorCode != ErrDriveNotReady &&
            EngineErrorCode != ErrAccess)
            SetEngineError(ErrFileDefect);
        return Abandon();
    }
    F->PageSetSize = 0;
    F->PageSetCount = 0;
    for (int k = 1; k <= KeyCount; ++k) {
        FileDescriptor& D = Descriptor(*F, k);
        D.KeyBase = F->PageSetSize;
        uint8_t Unused = 0;
        if (!ReadHeader(F, k, Unused)) return Abandon();
        const KeyGeometry G = CheckKeyGeometry(D.PageBytes, D.ItemsPerPage);
        if (G.Code != 0) {
            SetEngineError(G.Code);
            return Abandon();
        }
        D.KeyLength = G.KeyLength;
        F->PageSetSize += D.PageBytes;
        F->PageSetCount = std::max(F->PageSetCount, D.Highest);
        D.KeyPathDepth = 0;
        D.HeaderDirty = false;
        D.EntryReused = false;
        D.SequentialAllowed = SequentialAllowedDefault;
        D.PositionValid = false;
    }
    if (DataInUse != 0) {
        SetEngineError(ErrFileDefect);
        return Abandon();
    }
    F->InUseWritten = false;
    F->RecordTransform = IdentityTransform;
    F->TransformUser = 0;
    F->KeepDiskForm = true;
    if (!RegisterFileblock(F)) return Abandon();
    Result = F;
    return true;
}

// Unlocks every record this station locked; the list empties as it goes.
bool ReleaseRecordLocks(Fileblock* F) {
    NetInfo& N = *F->NetInfo;
    const int32_t RL = Descriptor(*F, 0).RecordLength;
    while (N.RecordLocks.Count > 0 || N.RecordLocks.Next != nullptr) {
        // The last number of the last node is taken first.
        RecordLockNode* Prev = nullptr;
        RecordLockNode* Last = &N.RecordLocks;
        while (Last->Next != nullptr) {
            Prev = Last;
            Last = Last->Next;
        }
        if (Last->Count == 0) {
            Prev->Next = nullptr;
            platform::heap::Delete(Last);
            continue;
        }
        const int32_t Ref = Last->Refs[Last->Count - 1];
        if (!DriverUnlock(F->DataFile, RecordPosition(Ref, RL), 4)) return Fail(ErrRecordLockKept);
        --Last->Count;
    }
    return true;
}

}  // namespace

// ---- damage marks -------------------------------------------------------------------------

void MarkFileblockDamaged(const Fileblock* F) {
    if (FileblockDamaged(F)) return;
    for (auto& D : Damaged)
        if (D == nullptr) {
            D = F;
            return;
        }
    DamageOverflow = true;
}

bool FileblockDamaged(const Fileblock* F) {
    if (DamageOverflow) return true;
    return std::find(std::begin(Damaged), std::end(Damaged), F) != std::end(Damaged);
}

// ---- names ----------------------------------------------------------------------------------

bool SplitFileblockSpec(std::string_view Spec, FileblockStems& Stems) {
    std::string_view Data = Spec, Index = Spec, Save = Spec;
    const size_t First = Spec.find(';');
    if (First != std::string_view::npos) {
        Data = Spec.substr(0, First);
        std::string_view Rest = Spec.substr(First + 1);
        const size_t Second = Rest.find(';');
        if (Second == std::string_view::npos) {
            Index = Rest;
            Save = Data;
        } else {
            Index = Rest.substr(0, Second);
            Save = Rest.substr(Second + 1);
        }
    }
    if (Data.empty() || Index.empty() || Save.empty() || Save.find(';') != std::string_view::npos ||
        !Stems.Data.Assign(Data) || !Stems.Index.Assign(Index) || !Stems.Save.Assign(Save))
        return Fail(ErrInvalidPath);
    return true;
}

bool StemFileEntry(FileEntry& Entry, std::string_view Stem, std::string_view Ext) {
    const platform::Text255 Name = ChangeExtension(Stem, Ext);
    if (Name.empty()) return Fail(ErrInvalidPath);
    return InitFileEntry(Entry, Name.view());
}

// ---- create ----------------------------------------------------------------------------------

bool CreateFileblock(std::string_view Spec, int32_t RecordLength, uint16_t KeyCount, const KeyDefinitions& Keys) {
    bool Refused = false;
    if (RecordLength < MinRecordLength) {
        SetEngineError(ErrRecordLength);
        Refused = true;
    }
    if (KeyCount > MaxKeys) {
        SetEngineError(ErrKeyCount);
        Refused = true;
    } else {
        // Checked before anything is erased: a bad definition must not cost
        // the database that is there.
        for (int k = 0; k < KeyCount; ++k)
            if (Keys.Keys[k].KeyLength < 1 || Keys.Keys[k].KeyLength > MaxKeyLength) {
                SetEngineError(ErrKeyLength);
                Refused = true;
                break;
            }
    }
    if (!HeapBlockAvailable(sizeof(Fileblock))) {
        SetEngineError(ErrNoMemoryCreate);
        Refused = true;
    }
    if (Refused) return false;

    FileblockStems Stems;
    FileEntry Data, Index, Dialog;
    if (!SplitFileblockSpec(Spec, Stems) || !StemFileEntry(Data, Stems.Data.view(), DataExtension) ||
        !StemFileEntry(Index, Stems.Index.view(), IndexExtension) ||
        !StemFileEntry(Dialog, Stems.Data.view(), DialogExtension))
        return false;

    // A journal left behind would be replayed into the new database at its
    // first open, so a dialog file that cannot be removed stops the create.
    EraseFileblock(Spec);
    ClearEngineStatus();
    if (FileEntryExists(Dialog)) {
        if (!DosEraseFile(Dialog)) return false;
    }
    ClearEngineStatus();

    Fileblock* F = platform::heap::New<Fileblock>();
    if (F == nullptr) return Fail(ErrNoMemoryDescriptors);
    F->KeyCount = uint8_t(KeyCount);
    if (!AllocateDescriptors(F, KeyCount)) {
        platform::heap::Delete(F);
        return Fail(ErrNoMemoryDescriptors);
    }
    F->DataFile = Data;
    F->IndexFile = Index;
    bool DataCreated = false, IndexCreated = false;
    auto Finish = [&](bool Ok) {
        if (!Ok) {
            Quietly([&] {
                if (IndexCreated) {
                    if (F->IndexFile.Handle >= 0) DosCloseFile(F->IndexFile);
                    DosEraseFile(F->IndexFile);
                }
                if (DataCreated) {
                    if (F->DataFile.Handle >= 0) DosCloseFile(F->DataFile);
                    DosEraseFile(F->DataFile);
                }
            });
        }
        FreeDescriptors(F, KeyCount);
        platform::heap::Delete(F);
        return Ok;
    };

    if (!DosCreateFile(F->DataFile)) return Finish(false);
    DataCreated = true;
    FileDescriptor& D0 = Descriptor(*F, 0);
    D0.FreeHead = -1;
    D0.FreeCount = 0;
    D0.Highest = 0;
    D0.RecordLength = RecordLength;
    D0.HeaderDirty = true;
    if (!WriteZeros(F->DataFile, 0, RecordLength) || !WriteHeader(F, 0, 0) || !DosCloseFile(F->DataFile))
        return Finish(false);
    if (KeyCount == 0) return Finish(true);

    if (!DosCreateFile(F->IndexFile)) return Finish(false);
    IndexCreated = true;
    F->PageSetSize = 0;
    F->PageSetCount = 0;
    for (int k = 1; k <= KeyCount; ++k) {
        FileDescriptor& D = Descriptor(*F, k);
        D.KeyLength = Keys.Keys[k - 1].KeyLength;
        D.PageBytes = CreatedPageBytes(D.KeyLength);
        D.KeyBase = F->PageSetSize;
        F->PageSetSize += D.PageBytes;
        D.EntryCount = 0;
        D.ItemsPerPage = CreatedItemsPerPage;
        D.FreeHead = -1;
        D.FreeCount = 0;
        D.Highest = 0;
        D.Root = 0;
        D.AllowDuplicates = Keys.Keys[k - 1].AllowDuplicates;
        D.HeaderDirty = true;
    }
    if (!WriteZeros(F->IndexFile, 0, F->PageSetSize)) return Finish(false);
    for (int k = 1; k <= KeyCount; ++k)
        if (!WriteHeader(F, k, 0)) return Finish(false);
    if (!DosCloseFile(F->IndexFile)) return Finish(false);
    return Finish(true);
}

// ---- open ------------------------------------------------------------------------------------

bool OpenFileblock(Fileblock*& Block, std::string_view Spec, bool ReadOnly, bool AllReadOnly, bool SaveMode,
                   bool Net) {
    if (AllReadOnly) ReadOnly = true;
    if (ReadOnly) SaveMode = false;
    const bool Shared = Net && !NoNetwork;
    const bool NetLockTest = Shared && !AllReadOnly;
    const bool DialogNeeded = Net ? !AllReadOnly : SaveMode;

    FileblockStems Stems;
    FileEntry Dialog;
    if (!SplitFileblockSpec(Spec, Stems) || !StemFileEntry(Dialog, Stems.Data.view(), DialogExtension)) return false;

    bool Existed = true;
    bool CreatedHere = false;
    bool OpenLocked = false;
    Fileblock* F = nullptr;
    bool DialogInBlock = false;

    auto Abandon = [&] {
        Quietly([&] {
            if (DialogInBlock) Dialog = F->DialogFile;
            if (F != nullptr) {
                FreeNetInfo(F);
                ReleaseInnerFileblock(F);
                F = nullptr;
            }
            if (OpenLocked) DriverUnlock(Dialog, OpenLockPosition, 1);
            if (Dialog.Handle >= 0) DosCloseFile(Dialog);
            if (CreatedHere) DosEraseFile(Dialog);
        });
        if (Net && EngineErrorCode == ErrAccess) SetEngineError(ErrOpenLocked);
        return false;
    };

    // The dialog file; a missing one is created when it is needed.
    for (;;) {
        if (DosOpenFile(Dialog, Shared, ReadOnly)) break;
        if (EngineErrorCode != ErrFileNotFound) return Abandon();
        Existed = false;
        ClearEngineStatus();
        if (!DialogNeeded) break;
        if (ReadOnly) {
            SetEngineError(ErrReadOnlyDialog);
            return Abandon();
        }
        if (CreatedHere) return Abandon();  // created and gone again
        if (!CreateDialogFile(Dialog)) return Abandon();
        CreatedHere = true;
        if (!DosCloseFile(Dialog)) return Abandon();
    }

    if (NetLockTest) {
        if (!DriverLock(Dialog, OpenLockPosition, 1, OpenLockTimeoutMs, LockRetryDelayMs)) {
            SetEngineError(ErrOpenLocked);
            return Abandon();
        }
        OpenLocked = true;
        // A second lock of the same byte must be refused, or locks do not
        // protect anything here.
        if (DriverLock(Dialog, OpenLockPosition, 1, 0, 0)) {
            DriverUnlock(Dialog, OpenLockPosition, 1);
            SetEngineError(ErrNoNetMode);
            return Abandon();
        }
    }

    if (!InnerOpen(F, Stems, Shared, ReadOnly)) return Abandon();

    const uint16_t SlotLength = SlotBytes(F->KeyCount);
    int64_t StationAreaEnd = int64_t(SlotLength) * (HighestStation + 1) + StationAreaOffset;

    enum class State { None, Fresh, Clean, Repair } St = State::None;
    if (Existed) {
        uint32_t Size = 0;
        if (!DosFileSize(Dialog, Size)) return Abandon();
        uint8_t Head[3] = {};
        if (Size >= 3 && !ReadFileAt(Dialog, 0, 3, Head)) return Abandon();
        switch (ClassifyDialogFile(Size, GetWord(Head + 1), F->KeyCount, Shared)) {
            case DialogState::Fresh: St = State::Fresh; break;
            case DialogState::Clean:
                St = State::Clean;
                StationAreaEnd = Size;
                break;
            case DialogState::Repair: St = State::Repair; break;
        }
        // Not shared, the word 2000 at byte 1: an emptied journal, nothing to
        // replay (a read-write open cuts it).
        if (ReadOnly && St == State::Repair && !Net && Size >= 3 && GetWord(Head + 1) == StationAreaWord)
            St = State::Fresh;
        if (ReadOnly && St != State::Clean && !(St == State::Fresh && !DialogNeeded)) {
            SetEngineError(ErrReadOnlyDialog);
            return Abandon();
        }
    } else {
        St = DialogNeeded ? State::Fresh : State::None;
    }
    if ((St == State::Fresh || St == State::Repair) && NetLockTest && !ExclusiveTest(Dialog)) {
        SetEngineError(ErrNotExclusive);
        return Abandon();
    }

    F->DialogFile = Dialog;
    Dialog.Handle = -1;
    DialogInBlock = true;
    F->ReadOnly = ReadOnly;
    F->SaveMode = SaveMode;
    F->NetInfo = nullptr;

    if (Net) {
        NetInfo* N = platform::heap::New<NetInfo>();
        if (N == nullptr) {
            SetEngineError(ErrNoMemoryNet);
            return Abandon();
        }
        F->NetInfo = N;
        N->AllReadOnly = AllReadOnly;
        N->StationAreaLength = int32_t(StationAreaEnd - StationAreaOffset);
        N->SlotLength = SlotLength;
        N->HighestSlot = uint16_t(N->StationAreaLength / SlotLength - 1);
        N->OwnStation = 0;
        if (Shared && !AllReadOnly && !PickStationSlot(F->DialogFile, N->OwnStation, N->HighestSlot))
            return Abandon();
    }

    if (St == State::Repair) {
        if (!FileblockRepair(F)) return Abandon();
        St = State::Fresh;
    }
    if (St == State::Fresh && Net && DialogNeeded) {
        uint8_t Bitmap[16];
        std::memset(Bitmap, 0xFF, sizeof Bitmap);
        if (!BroadcastChanges(F, Bitmap)) return Abandon();
        if (SaveMode && NoNetwork && !CommitDialogFile(F, true)) return Abandon();
    }
    if (NetLockTest) {
        OpenLocked = false;
        if (!DriverUnlock(F->DialogFile, OpenLockPosition, 1)) {
            SetEngineError(ErrOpenUnlockFailed);
            return Abandon();
        }
    }
    if (!DialogNeeded) {
        if (F->DialogFile.Handle >= 0 && !DosCloseFile(F->DialogFile)) return Abandon();
        if (!ReadOnly && Existed) {
            // Only a leftover of this database; nobody relies on it.
            if (!DosEraseFile(F->DialogFile)) ClearEngineStatus();
        }
    }
    F->ValidityTag = FileblockValidTag;
    Block = F;
    return true;
}

// ---- close ---------------------------------------------------------------------------------------

bool CloseFileblock(Fileblock*& Block) {
    Fileblock* F = Block;
    if (!FileblockRegistered(F)) return Fail(ErrNotOpen);
    if (F->NetInfo != nullptr) {
        if (!ReleaseRecordLocks(F)) return false;
        NetInfo& N = *F->NetInfo;
        // The write lock goes with its change notice, so nothing is lost.
        if ((N.Locked || N.ReadLocked) && !UnlockFileblock(F)) {
            SetEngineError(ErrNonRemovableLock);
            return false;
        }
    }
    if (!SharedOnNetwork(*F) && !F->SaveMode && !F->ReadOnly) {
        if (!FlushFileblock(F, false)) return false;
        if (!WriteHeader(F, 0, ClosingInUse(F))) return false;
    }

    bool Ok = true;
    auto Step = [&](bool StepOk) {
        if (!StepOk) Ok = false;
    };
    if (F->NetInfo != nullptr) {
        if (F->NetInfo->OwnStation != 0) Step(ReleaseStationSlot(F->DialogFile, F->NetInfo->OwnStation));
        if (!F->NetInfo->AllReadOnly && F->DialogFile.Handle >= 0) Step(DosCloseFile(F->DialogFile));
        FreeNetInfo(F);
    } else if (F->SaveMode && F->DialogFile.Handle >= 0) {
        Step(DosCloseFile(F->DialogFile));
    }
    DropFileblockPages(F);
    if (F->KeyCount > 0 && F->IndexFile.Handle >= 0) Step(DosCloseFile(F->IndexFile));
    if (F->DataFile.Handle >= 0) Step(DosCloseFile(F->DataFile));
    FreeDescriptors(F, F->KeyCount);
    F->Descriptors = nullptr;
    UnregisterFileblock(F);
    ForgetDamage(F);
    F->ValidityTag = 0;
    platform::heap::Delete(F);
    Block = nullptr;
    if (!Ok) return Fail(ErrNotClosed);
    return true;
}

// ---- erase -------------------------------------------------------------------------------------------

bool EraseFileblock(std::string_view Spec) {
    FileblockStems Stems;
    if (!SplitFileblockSpec(Spec, Stems)) return false;
    FileEntry E;
    if (StemFileEntry(E, Stems.Index.view(), IndexExtension)) DosEraseFile(E);
    ClearEngineStatus();
    if (StemFileEntry(E, Stems.Data.view(), DialogExtension)) DosEraseFile(E);
    ClearEngineStatus();
    if (!StemFileEntry(E, Stems.Data.view(), DataExtension)) return false;
    return DosEraseFile(E);
}

bool FileblockCloseAll() {
    int16_t First = 0;
    OpenFileblockNode* Node = OpenFileblockList;
    while (Node != nullptr) {
        OpenFileblockNode* Next = Node->Next;
        Fileblock* F = Node->Block;
        CloseFileblock(F);
        if (First == 0 && EngineErrorCode != 0) First = EngineErrorCode;
        ClearEngineStatus();
        Node = Next;
    }
    ClearEngineStatus();
    if (First != 0) SetEngineError(First);
    return First == 0;
}
