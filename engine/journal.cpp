#include "engine/journal.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/doslayer.h"
#include "engine/headers.h"
#include "engine/keypages.h"
#include "engine/realmodehooks.h"
#include "engine/status.h"
#include "platform/core/heap.h"
#include "platform/dos/dos.h"

namespace {

// One set per key and one for the data header (0), kept for the whole change.
int32_t JournalSetValues[MaxKeys + 1][JournalSetCapacity];
uint8_t JournalSetSize[MaxKeys + 1] = {};
uint8_t JournalSetKeys[MaxKeys + 1];  // the keys whose set is not empty
int JournalSetKeyCount = 0;

// Journal records not yet in the dialog file. They go there in one write just
// before the journal is committed (or replayed): a disk that loses some of the
// writes made since the last commit then holds the journal up to a record
// boundary, or the file's end before it. Nothing they describe was written
// over on disk before they were.
std::vector<uint8_t> Pending;
Fileblock* PendingOwner = nullptr;

// What a replay has put back already. Within one journal the first
// before-image of a header, a page or an entry's link is the one from before
// the changes; a later one (several record operations before the journal was
// emptied, say a record freed and then taken again) is skipped. Past the
// capacity the images are applied in file order.
bool HeaderReplayed[MaxKeys + 1];
constexpr int RestoredCapacity = 1024;
struct Restored {
    uint16_t KeyNr;  // 0: a data record
    int32_t Number;  // record or page number
};
Restored RestoredEntries[RestoredCapacity];
int RestoredCount = 0;

// true when the page or record was put back already; else it is noted.
bool RestoredBefore(int KeyNr, int32_t Number) {
    for (int i = 0; i < RestoredCount; ++i)
        if (RestoredEntries[i].KeyNr == KeyNr && RestoredEntries[i].Number == Number) return true;
    if (RestoredCount < RestoredCapacity) RestoredEntries[RestoredCount++] = {uint16_t(KeyNr), Number};
    return false;
}

// Largest page-image record: 62 items of 30-character keys.
constexpr size_t MaxPageRecordBytes = size_t(MaxItemsPerPage) * (MaxKeyLength + ItemHeadSize) +
                                      JournalPageHeadSize + JournalPageTrailerSize;

// Every failure of a replay ends as ErrRepairFailed; the first system error stays.
bool ReplayFailed() {
    SetEngineError(ErrRepairFailed);
    return false;
}

// The file and position of entry N of the data file (KeyNr 0) or a key.
FileEntry& EntryFile(Fileblock* F, int KeyNr) { return KeyNr == 0 ? F->DataFile : F->IndexFile; }
int64_t EntryPosition(const Fileblock* F, int KeyNr, int32_t N) {
    const FileDescriptor& D = *F->Descriptors[KeyNr];
    return KeyNr == 0 ? RecordPosition(N, D.RecordLength) : PagePosition(N, F->PageSetSize, D.KeyBase);
}

bool WriteLinkAt(Fileblock* F, int KeyNr, int32_t N, int32_t Link) {
    uint8_t Bytes[4];
    PutLong(Bytes, Link);
    return WriteFileAt(EntryFile(F, KeyNr), EntryPosition(F, KeyNr, N), 4, Bytes);
}

bool InRange(int32_t V, int32_t Lo, int32_t Hi) { return V >= Lo && V <= Hi; }

// A page-image record whose kind word (its Count) was read.
bool ReplayPage(Fileblock* F, int Count) {
    uint8_t Word[2];
    if (!ReadExact(F->DialogFile, Word, 2)) return false;
    int KeyNr = GetWord(Word);
    if (!InRange(KeyNr, 1, F->KeyCount)) return ReplayFailed();
    FileDescriptor& D = *F->Descriptors[KeyNr];
    if (Count > D.ItemsPerPage) return ReplayFailed();
    int KL = D.KeyLength;
    int32_t Items = Count * ItemBytes(KL);
    uint8_t Rec[MaxPageRecordBytes];
    // The 2 bytes that are not significant, the items, PageNumber, LeftChild.
    if (!ReadExact(F->DialogFile, Rec, uint32_t(Items + 10))) return false;
    const uint8_t* ItemBytesAt = Rec + 2;
    int32_t PageNumber = GetLong(Rec + 2 + Items);
    int32_t LeftChild = GetLong(Rec + 6 + Items);
    if (!InRange(PageNumber, 1, D.Highest)) return ReplayFailed();
    // The image must be a sound page of this key before it goes into the file.
    bool Leaf = LeftChild == 0;
    if (!Leaf && !InRange(LeftChild, 1, D.Highest)) return ReplayFailed();
    for (int i = 0; i < Count; ++i) {
        const uint8_t* Item = ItemBytesAt + i * ItemBytes(KL);
        int32_t Child = GetLong(Item + 4);
        if (Leaf ? Child != 0 : !InRange(Child, 1, D.Highest)) return ReplayFailed();
        if (Item[8] > KL) return ReplayFailed();
    }
    if (RestoredBefore(KeyNr, PageNumber)) return true;
    uint8_t Page[MaxPageRecordBytes];
    PutWord(Page, uint16_t(Count));
    PutLong(Page + 2, LeftChild);
    std::memcpy(Page + PageHeadSize, ItemBytesAt, size_t(Items));
    int64_t At = PagePosition(PageNumber, F->PageSetSize, D.KeyBase);
    int64_t Size = PackedPageBytes(Count, KL);
    if (!WithinFormat(At, Size)) return ReplayFailed();
    if (!WriteFileAt(F->IndexFile, At, Size, Page)) return ReplayFailed();
    return true;
}

bool ReplayHeader(Fileblock* F) {
    uint8_t Rec[JournalHeaderRecordSize - 2];
    if (!ReadExact(F->DialogFile, Rec, sizeof Rec)) return false;
    int KeyNr = GetWord(Rec);
    const uint8_t* Image = Rec + 2;
    int32_t ReusedLink = GetLong(Rec + 2 + HeaderImageSize);
    if (!InRange(KeyNr, 0, F->KeyCount)) return ReplayFailed();
    FileDescriptor& D = *F->Descriptors[KeyNr];
    int32_t FreeHead, FreeCount, Highest;
    int32_t Root = 0, EntryCount = 0;
    bool AllowDuplicates = false;
    if (KeyNr == 0) {
        DataHeader H = DecodeDataHeader(Image);
        // The geometry of the open Fileblock is not the journal's to change.
        if (H.RecordLength != D.RecordLength || H.KeyCount != F->KeyCount || !SoundDataHeader(H))
            return ReplayFailed();
        FreeHead = H.FreeHead;
        FreeCount = H.FreeCount;
        Highest = H.HighestRecord;
    } else {
        KeyHeader H = DecodeKeyHeader(Image);
        if (H.PageBytes != D.PageBytes || EffectiveItemsPerPage(H.ItemsPerPage) != D.ItemsPerPage ||
            H.HighestPage > F->PageSetCount || !SoundKeyHeader(H))
            return ReplayFailed();
        FreeHead = H.FreeHead;
        FreeCount = H.FreeCount;
        Highest = H.HighestPage;
        Root = H.Root;
        AllowDuplicates = H.AllowDuplicates != 0;
        EntryCount = H.EntryCount;
    }
    if (ReusedLink != -2) {
        if (ReusedLink != -1 && !InRange(ReusedLink, 1, Highest)) return ReplayFailed();
        if (!InRange(FreeHead, 1, Highest)) return ReplayFailed();
    }
    if (HeaderReplayed[KeyNr]) return true;
    HeaderReplayed[KeyNr] = true;
    // The operation took the image's FreeHead from the list: its link goes back.
    if (ReusedLink != -2 && !RestoredBefore(KeyNr, FreeHead) && !WriteLinkAt(F, KeyNr, FreeHead, ReusedLink))
        return ReplayFailed();
    if (KeyNr != 0) {
        D.Root = Root;
        D.AllowDuplicates = AllowDuplicates;
        D.EntryCount = EntryCount;
    }
    D.FreeHead = FreeHead;
    D.FreeCount = FreeCount;
    D.Highest = Highest;
    if (!WriteHeader(F, KeyNr, 0)) return ReplayFailed();
    D.HeaderDirty = false;
    return true;
}

bool ReplayLink(Fileblock* F) {
    uint8_t Rec[JournalLinkRecordSize - 2];
    if (!ReadExact(F->DialogFile, Rec, sizeof Rec)) return false;
    int KeyNr = GetWord(Rec);
    int32_t Entry = GetLong(Rec + 2);
    int32_t OldLink = GetLong(Rec + 6);
    if (!InRange(KeyNr, 0, F->KeyCount)) return ReplayFailed();
    const FileDescriptor& D = *F->Descriptors[KeyNr];
    if (!InRange(Entry, 1, D.Highest)) return ReplayFailed();
    bool LinkOk = OldLink == -1 || InRange(OldLink, 1, D.Highest) || (KeyNr == 0 && OldLink == 0);
    if (!LinkOk) return ReplayFailed();
    if (RestoredBefore(KeyNr, Entry)) return true;
    if (!WriteLinkAt(F, KeyNr, Entry, OldLink)) return ReplayFailed();
    return true;
}

bool ReplayRecord(Fileblock* F) {
    uint8_t Rec[JournalRecordHeadSize - 2];
    if (!ReadExact(F->DialogFile, Rec, sizeof Rec)) return false;
    const int KeyNr = GetWord(Rec);
    const int32_t Ref = GetLong(Rec + 2);
    const FileDescriptor& D = *F->Descriptors[0];
    if (KeyNr != 0 || !InRange(Ref, 1, D.Highest) || D.RecordLength < 1) return ReplayFailed();
    // A record cut short by the interruption ends the journal unapplied.
    const platform::dos::Result Here = platform::dos::Position(F->DialogFile.Handle);
    uint32_t Size = 0;
    if (!Here.ok() || !DosFileSize(F->DialogFile, Size)) return ReplayFailed();
    if (int64_t(Here.count) + D.RecordLength > int64_t(Size)) {
        SetEngineError(ErrFileRead);
        return false;
    }
    const bool Skip = RestoredBefore(0, Ref);
    const int64_t At = RecordPosition(Ref, D.RecordLength);
    uint8_t Piece[1024];
    for (int64_t Done = 0; Done < D.RecordLength;) {
        const uint32_t N = uint32_t(std::min<int64_t>(sizeof Piece, D.RecordLength - Done));
        if (!DosSeek(F->DialogFile, int64_t(Here.count) + Done) || !ReadExact(F->DialogFile, Piece, N))
            return ReplayFailed();
        if (!Skip && !WriteFileAt(F->DataFile, At + Done, N, Piece)) return ReplayFailed();
        Done += N;
    }
    return DosSeek(F->DialogFile, int64_t(Here.count) + D.RecordLength) || ReplayFailed();
}

// A record stored by the undone change behind the restored last one is cut
// off: a rebuild, which takes the records by the file's length, must not
// bring it back.
bool CutStoredBeyondHighest(Fileblock* F) {
    const FileDescriptor& D = *F->Descriptors[0];
    uint32_t Size = 0;
    if (!DosFileSize(F->DataFile, Size)) return false;
    const int64_t End = RecordPosition(D.Highest, D.RecordLength) + D.RecordLength;
    if (int64_t(Size) <= End) return true;
    return WriteFileAt(F->DataFile, End, 0, nullptr);
}

// The restored headers and pages reach the disk before the journal goes.
bool CommitRestoredFiles(Fileblock* F, bool FlushHeader) {
    if (!SaveModeCommits(*F)) return true;
    if (!(FlushHeader ? FlushDataHeader(F) : CommitDataFile(F))) return false;
    if (F->KeyCount > 0 && !CommitIndexFile(F)) return false;
    return true;
}

// Keeps a record for the journal of F. A journal begins at byte 1: a dialog
// file that may still hold a station area (just opened, or written by an
// unlock) is emptied first.
bool Append(Fileblock* F, const uint8_t* Rec, size_t Size) {
    if (PendingOwner != F && !Pending.empty() && !WriteJournal(PendingOwner)) return false;
    if (F->JournalEnd < 1 && !EmptyJournal(F)) return false;
    PendingOwner = F;
    Pending.insert(Pending.end(), Rec, Rec + Size);
    return true;
}

}  // namespace

bool JournalHeader(Fileblock* F, int KeyNr, const uint8_t Image[HeaderImageSize], int32_t ReusedLink) {
    if (!EngineStatus) return false;
    uint8_t Rec[JournalHeaderRecordSize];
    PutWord(Rec, JournalHeaderKind);
    PutWord(Rec + 2, uint16_t(KeyNr));
    std::memcpy(Rec + 4, Image, HeaderImageSize);
    PutLong(Rec + 4 + HeaderImageSize, ReusedLink);
    return Append(F, Rec, sizeof Rec);
}

bool JournalPage(PageBuffer* Buffer) {
    if (!EngineStatus) return false;
    PageNode* Node = PageNodeOf(Buffer);
    Fileblock* F = Node->Fileblock;
    const FileDescriptor& D = *F->Descriptors[Node->KeyNr];
    int Count = PageCount(Buffer);
    // Count is the record's kind: an empty page cannot be journalled, and the
    // tree operations journal every page before they empty it.
    if (Count < 1 || Count > D.ItemsPerPage) {
        SetEngineError(ErrConsistency);
        return false;
    }
    int KL = D.KeyLength;
    uint8_t Rec[MaxPageRecordBytes];
    PutWord(Rec, uint16_t(Count));
    PutWord(Rec + 2, Node->KeyNr);
    PutWord(Rec + 4, 0);
    uint8_t* Out = Rec + JournalPageHeadSize;
    for (int i = 1; i <= Count; ++i, Out += ItemBytes(KL)) std::memcpy(Out, ItemSlot(Buffer, i), size_t(ItemBytes(KL)));
    PutLong(Out, Node->PageNumber);
    PutLong(Out + 4, PageLeftChild(Buffer));
    if (!Append(F, Rec, size_t(JournalPageRecordSize(Count, KL)))) return false;
    MarkPageJournalled(Node);
    return true;
}

bool JournalLink(Fileblock* F, int KeyNr, int32_t Entry, int32_t OldLink) {
    if (!EngineStatus) return false;
    uint8_t Rec[JournalLinkRecordSize];
    PutWord(Rec, JournalLinkKind);
    PutWord(Rec + 2, uint16_t(KeyNr));
    PutLong(Rec + 4, Entry);
    PutLong(Rec + 8, OldLink);
    return Append(F, Rec, sizeof Rec);
}

bool JournalRecord(Fileblock* F, int32_t Ref, const void* Record) {
    if (!EngineStatus) return false;
    const int32_t Length = F->Descriptors[0]->RecordLength;
    uint8_t Head[JournalRecordHeadSize];
    PutWord(Head, JournalRecordKind);
    PutWord(Head + 2, 0);
    PutLong(Head + 4, Ref);
    if (!Append(F, Head, sizeof Head)) return false;
    const auto* Bytes = static_cast<const uint8_t*>(Record);
    Pending.insert(Pending.end(), Bytes, Bytes + Length);
    return true;
}

bool WriteJournal(Fileblock* F) {
    if (PendingOwner != F || Pending.empty()) return true;
    // The word of a station area behind the last record ends a replay there,
    // whatever an earlier use of the file left behind it.
    const size_t Size = Pending.size();
    if (F->JournalEnd == 1) std::memcpy(F->JournalHead, Pending.data(), 2);
    Pending.push_back(uint8_t(StationAreaWord & 0xFF));
    Pending.push_back(uint8_t(StationAreaWord >> 8));
    const bool Ok = WriteFileAt(F->DialogFile, F->JournalEnd, int64_t(Pending.size()), Pending.data());
    Pending.resize(Size);
    if (!Ok) return false;
    const int64_t End = F->JournalEnd + int64_t(Pending.size());
    if (F->DialogSize < 0 || End > F->DialogSize) {
        F->DialogFile.Resized = true;
        F->DialogSize = End;
    }
    F->JournalEnd += int64_t(Size);
    Pending.clear();
    return true;
}

void ClearJournalSet() {
    for (int i = 0; i < JournalSetKeyCount; ++i) JournalSetSize[JournalSetKeys[i]] = 0;
    JournalSetKeyCount = 0;
}

bool JournalSetAdd(int KeyNr, int32_t Value) {
    if (KeyNr < 0 || KeyNr > MaxKeys) {
        SetEngineError(ErrConsistency);
        return false;
    }
    const int32_t* Values = JournalSetValues[KeyNr];
    uint8_t& Size = JournalSetSize[KeyNr];
    for (int i = 0; i < Size; ++i)
        if (Values[i] == Value) return true;
    if (Size == JournalSetCapacity) {
        // Journalling a page twice would replay its changed image last.
        SetEngineError(ErrConsistency);
        return false;
    }
    if (Size == 0) JournalSetKeys[JournalSetKeyCount++] = uint8_t(KeyNr);
    JournalSetValues[KeyNr][Size++] = Value;
    return false;
}

bool EmptyJournal(Fileblock* F) {
    if (PendingOwner == F) Pending.clear();
    if (!WriteFileAt(F->DialogFile, 1, 0, nullptr)) return false;
    F->JournalEnd = 1;
    F->DialogSize = 1;
    return true;
}

bool EndJournal(Fileblock* F) {
    // A station area must keep its length: there the file is cut.
    if (F->NetInfo != nullptr) return TruncateJournal(F);
    if (PendingOwner == F) Pending.clear();
    if (F->JournalEnd == 1 && !F->DialogFile.Written) return true;
    if (F->JournalEnd == 1) return CommitDialogFile(F, true);
    uint8_t Word[2];
    PutWord(Word, StationAreaWord);
    if (!WriteFileAt(F->DialogFile, 1, 2, Word)) return false;
    if (CommitDialogFile(F, true)) {
        F->JournalEnd = 1;
        return true;
    }
    // Not on disk: the journal is made whole again, so that its replay puts
    // back the change that is then reported failed.
    EngineStatusBlock Failure;
    SaveEngineStatus(Failure);
    ClearEngineStatus();
    WriteFileAt(F->DialogFile, 1, 2, F->JournalHead);
    RestoreEngineStatus(Failure);
    return false;
}

bool TruncateJournal(Fileblock* F) {
    if (PendingOwner == F) Pending.clear();
    // Emptied and committed already, and not written since.
    if (F->JournalEnd == 1 && !F->DialogFile.Written) return true;
    if (!EmptyJournal(F)) return false;
    if (SaveModeCommits(*F)) return CommitDialogFile(F, true);
    return true;
}

bool JournalOwed(const Fileblock* F) {
    return (PendingOwner == F && !Pending.empty()) || F->DialogFile.Written;
}

void ForgetJournal(const Fileblock* F) {
    if (PendingOwner == F) {
        Pending.clear();
        PendingOwner = nullptr;
    }
}

namespace {

bool ReplayJournal(Fileblock* F);

}  // namespace

bool FileblockRepair(Fileblock* F) {
    if (F->ReadOnly) {
        SetEngineError(ErrRepairReadOnly);
        return false;
    }
    // Records still in memory go to the file first: the replay puts back the
    // headers in memory too.
    if (!WriteJournal(F)) {
        ForgetJournal(F);
        SetEngineError(ErrRepairFailed);
        return false;
    }
    // The replay maps pages of its own; a mapping saved by the caller is left to it.
    const bool Saved = ReplayContextSave != nullptr && ReplayContextSave();
    const bool Ok = ReplayJournal(F);
    if (Saved && ReplayContextRestore != nullptr) ReplayContextRestore();
    return Ok;
}

namespace {

bool ReplayJournal(Fileblock* F) {
    ClearEngineStatus();
    DropFileblockPages(F);
    for (bool& Done : HeaderReplayed) Done = false;
    RestoredCount = 0;
    uint8_t Byte = 0;
    if (!DosSeek(F->DialogFile, 0) || !WriteExact(F->DialogFile, &Byte, 1)) return ReplayFailed();
    bool StationArea = false;
    for (;;) {
        uint8_t Word[2];
        if (!ReadExact(F->DialogFile, Word, 2)) break;
        uint16_t Kind = GetWord(Word);
        if (Kind >= 1 && Kind <= MaxItemsPerPage) {
            if (!ReplayPage(F, Kind)) break;
        } else if (Kind == JournalHeaderKind) {
            if (!ReplayHeader(F)) break;
        } else if (Kind == JournalLinkKind) {
            if (!ReplayLink(F)) break;
        } else if (Kind == JournalRecordKind) {
            if (!ReplayRecord(F)) break;
        } else if (Kind == StationAreaWord) {
            StationArea = true;
            break;
        } else {
            ReplayFailed();
            break;
        }
    }
    if (!StationArea && EngineErrorCode != ErrFileRead) return ReplayFailed();
    // The end of the journal, a last record cut short (every complete record
    // was applied), or a station area.
    ClearEngineStatus();
    if (HeaderReplayed[0] && !CutStoredBeyondHighest(F)) return ReplayFailed();
    if (!CommitRestoredFiles(F, StationArea)) return ReplayFailed();
    if (!TruncateJournal(F)) return ReplayFailed();
    return true;
}

}  // namespace
