#include "engine/headers.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "engine/journal.h"
#include "engine/pagecache.h"
#include "engine/status.h"
#include "platform/core/heap.h"

OpenFileblockNode* OpenFileblockList = nullptr;

namespace {

// The position of entry N of the data file or of key KeyNr.
int64_t EntryPosition(const Fileblock* F, int KeyNr, int32_t N) {
    const FileDescriptor& D = *F->Descriptors[KeyNr];
    if (KeyNr == 0) return RecordPosition(N, D.RecordLength);
    return PagePosition(N, F->PageSetSize, D.KeyBase);
}

FileEntry& EntryFile(Fileblock* F, int KeyNr) { return KeyNr == 0 ? F->DataFile : F->IndexFile; }

// Puts every before-image appended so far on disk (where save-mode commits
// are made); journalled pages may then be written over without another commit.
bool CommitJournal(Fileblock* F) {
    if (!SaveModeCommits(*F) || !JournalOwed(F)) return true;
    if (!CommitDialogFile(F, true)) return false;
    ClearJournalledFlags(F);
    return true;
}

// A page of key KeyNr that is the key's root or that the pool holds as a page
// of the tree (a freed page leaves the pool): never a free page.
bool PageInTree(const Fileblock* F, int KeyNr, int32_t Page) {
    if (Page == F->Descriptors[KeyNr]->Root) return true;
    const PageNode* N = PageCache.Head;
    for (uint32_t I = 0; N != nullptr && I < PageCache.NodeCount; I++, N = N->Next)
        if (N->Fileblock == F && N->KeyNr == KeyNr && N->PageNumber == Page) return true;
    return false;
}

}  // namespace

bool ReadDataHeader(Fileblock* F, DataHeader& Header) {
    ClearEngineStatus();
    uint8_t Bytes[DataHeaderSize];
    if (!ReadFileAt(F->DataFile, 0, DataHeaderSize, Bytes)) return false;
    DataHeader H = DecodeDataHeader(Bytes);
    // The whole long counts: a stored 300 must not pass as 44.
    if (H.KeyCount < 0 || H.KeyCount > MaxKeys) {
        SetEngineError(ErrTooManyKeys);
        return false;
    }
    if (!SoundDataHeader(H)) {
        SetEngineError(ErrFileDefect);
        return false;
    }
    Header = H;
    return true;
}

bool ReadHeader(Fileblock* F, int KeyNr, uint8_t& InUse) {
    FileDescriptor& D = *F->Descriptors[KeyNr];
    if (KeyNr == 0) {
        DataHeader H;
        if (!ReadDataHeader(F, H)) return false;
        if (D.RecordLength != 0 && (H.RecordLength != D.RecordLength || H.KeyCount != F->KeyCount)) {
            SetEngineError(ErrConsistency);
            return false;
        }
        D.FreeHead = H.FreeHead;
        D.FreeCount = H.FreeCount;
        D.Highest = H.HighestRecord;
        D.RecordLength = H.RecordLength;
        F->KeyCount = uint8_t(H.KeyCount);
        InUse = H.InUse;
        return true;
    }
    ClearEngineStatus();
    uint8_t Bytes[KeyHeaderSize];
    if (!ReadFileAt(F->IndexFile, D.KeyBase, KeyHeaderSize, Bytes)) return false;
    KeyHeader H = DecodeKeyHeader(Bytes);
    uint16_t Items = EffectiveItemsPerPage(H.ItemsPerPage);
    if (D.PageBytes != 0 && (H.PageBytes != D.PageBytes || Items != D.ItemsPerPage)) {
        SetEngineError(ErrConsistency);
        return false;
    }
    if (!SoundKeyHeader(H)) {
        SetEngineError(ErrFileDefect);
        return false;
    }
    D.FreeHead = H.FreeHead;
    D.FreeCount = H.FreeCount;
    D.Highest = H.HighestPage;
    D.PageBytes = H.PageBytes;
    D.Root = H.Root;
    D.AllowDuplicates = H.AllowDuplicates != 0;
    D.EntryCount = H.EntryCount;
    D.ItemsPerPage = Items;
    InUse = 0;
    return true;
}

void HeaderImage(const Fileblock* F, int KeyNr, uint8_t Image[HeaderImageSize]) {
    const FileDescriptor& D = *F->Descriptors[KeyNr];
    std::memset(Image, 0, HeaderImageSize);
    if (KeyNr == 0) {
        DataHeader H;
        H.FreeHead = D.FreeHead;
        H.FreeCount = D.FreeCount;
        H.HighestRecord = D.Highest;
        H.RecordLength = D.RecordLength;
        H.KeyCount = F->KeyCount;
        H.InUse = 0;
        EncodeDataHeader(H, Image);
        return;
    }
    KeyHeader H;
    H.FreeHead = D.FreeHead;
    H.FreeCount = D.FreeCount;
    H.HighestPage = D.Highest;
    H.PageBytes = D.PageBytes;
    H.Root = D.Root;
    H.AllowDuplicates = D.AllowDuplicates ? 1 : 0;
    H.Reserved = 0;
    H.EntryCount = D.EntryCount;
    H.ItemsPerPage = D.ItemsPerPage;
    EncodeKeyHeader(H, Image);
}

bool WriteHeader(Fileblock* F, int KeyNr, uint8_t InUse) {
    ClearEngineStatus();
    uint8_t Image[HeaderImageSize];
    HeaderImage(F, KeyNr, Image);
    if (KeyNr == 0) {
        // In save mode the byte is only ever the mark of a change under way or
        // of damage: the header's own writes (and replays) must not clear it.
        if (F->SaveMode) return WriteFileAt(F->DataFile, 0, DataInUseOffset, Image);
        Image[DataInUseOffset] = InUse;
        if (!WriteFileAt(F->DataFile, 0, DataHeaderSize, Image)) return false;
        // The byte is clear on disk: the next change must set it again.
        if (InUse == 0) F->InUseWritten = false;
        return true;
    }
    return WriteFileAt(F->IndexFile, F->Descriptors[KeyNr]->KeyBase, KeyHeaderSize, Image);
}

bool AllocateEntry(Fileblock* F, int32_t& N, int KeyNr) {
    FileDescriptor& D = *F->Descriptors[KeyNr];
    D.HeaderDirty = true;
    if (D.FreeHead == -1) {
        // Appending: the new entry, and for a key a new page set, must stay
        // inside the format's positions.
        int64_t Next = int64_t(D.Highest) + 1;
        bool Fits;
        if (KeyNr == 0)
            Fits = WithinFormat(RecordPosition(int32_t(std::min<int64_t>(Next, INT32_MAX)), D.RecordLength),
                                D.RecordLength);
        else
            Fits = Next <= F->PageSetCount ||
                   WithinFormat((int64_t(F->PageSetCount) + 1) * F->PageSetSize, F->PageSetSize);
        if (Next > INT32_MAX || !Fits) {
            SetEngineError(ErrTooManyRecords);
            return false;
        }
        D.EntryReused = false;
        D.Highest = int32_t(Next);
        N = D.Highest;
        // The file grows: its commit must flush the length as well.
        if (KeyNr == 0) F->DataFile.Resized = true;
        if (KeyNr != 0 && D.Highest > F->PageSetCount) {
            int64_t At = (int64_t(F->PageSetCount) + 1) * F->PageSetSize;
            if (!WriteZeros(F->IndexFile, At, F->PageSetSize)) {
                D.Highest -= 1;
                return false;
            }
            F->PageSetCount += 1;
            F->IndexFile.Resized = true;
        }
        return true;
    }
    if (D.FreeHead < 1 || D.FreeHead > D.Highest) {
        SetEngineError(ErrConsistency);
        return false;
    }
    int32_t Taken = D.FreeHead;
    // A list of index pages is walked no further than its count, and never to
    // a page of the tree: a looped or damaged list is damage, found before
    // anything is written.
    if (KeyNr != 0 && (D.FreeCount < 1 || PageInTree(F, KeyNr, Taken))) {
        SetEngineError(ErrFileDefect);
        return false;
    }
    N = Taken;
    uint8_t Bytes[4];
    if (!ReadFileAt(EntryFile(F, KeyNr), EntryPosition(F, KeyNr, Taken), 4, Bytes)) return false;
    int32_t Link = GetLong(Bytes);
    if (Link != -1 && (Link < 1 || Link > D.Highest)) {
        SetEngineError(ErrConsistency);
        return false;
    }
    if (KeyNr != 0 && (Link == -1) != (D.FreeCount == 1)) {
        SetEngineError(ErrFileDefect);
        return false;
    }
    // Save mode: the taken entry's link is journalled, so that a replay gives
    // the free list back whole however many entries one operation takes. The
    // page's node is marked journalled by the tree code, so that it is not
    // written before the journal is committed; a record's store commits the
    // journal itself before it writes over a free record.
    if (F->SaveMode && !JournalLink(F, KeyNr, Taken, Link)) return false;
    D.FreeHead = Link;
    D.EntryReused = true;
    D.FreeCount -= 1;
    return true;
}

bool ReleaseEntry(Fileblock* F, int32_t N, int KeyNr) {
    FileDescriptor& D = *F->Descriptors[KeyNr];
    D.HeaderDirty = true;
    // The freed page was journalled moments ago; its before-image must be on
    // disk before the link goes over it.
    if (F->SaveMode && KeyNr != 0 && !CommitJournal(F)) return false;
    uint8_t Bytes[4];
    PutLong(Bytes, D.FreeHead);
    if (!WriteFileAt(EntryFile(F, KeyNr), EntryPosition(F, KeyNr, N), 4, Bytes)) return false;
    D.FreeHead = N;
    D.FreeCount += 1;
    return true;
}

bool MarkInUse(Fileblock* F) {
    if (F->InUseWritten) return true;
    if (F->SaveMode) {
        F->InUseWritten = true;
        return true;
    }
    uint8_t One = 1;
    if (!WriteFileAt(F->DataFile, DataInUseOffset, 1, &One)) return false;
    F->InUseWritten = true;
    return true;
}

bool FlushDataHeader(Fileblock* F) {
    FileDescriptor& D = *F->Descriptors[0];
    if (D.HeaderDirty || !F->SaveMode) {
        D.HeaderDirty = false;
        D.HeaderWritten = true;
        if (!WriteHeader(F, 0, 0)) return false;
    }
    return CommitDataFile(F);
}

bool CommitDataFile(Fileblock* F) {
    bool Done = false;
    return CommitFile(F->DataFile, Done, SharedOnNetwork(*F));
}

bool CommitIndexFile(Fileblock* F) {
    bool Done = false;
    return CommitFile(F->IndexFile, Done, SharedOnNetwork(*F));
}

bool CommitDialogFile(Fileblock* F, bool RepairPosition) {
    bool Done = false;
    if (!WriteJournal(F)) return false;
    if (!CommitFile(F->DialogFile, Done, SharedOnNetwork(*F))) return false;
    if (!Done && RepairPosition) {
        uint32_t Size = 0;
        return DosFileSize(F->DialogFile, Size);
    }
    return true;
}

bool CreateDialogFile(FileEntry& Entry) {
    if (!DosCreateFile(Entry)) return false;
    uint8_t Byte = 0;
    return WriteExact(Entry, &Byte, 1);
}

bool RegisterFileblock(Fileblock* F) {
    OpenFileblockNode* Node =
        HeapBlockAvailable(sizeof(OpenFileblockNode)) ? platform::heap::New<OpenFileblockNode>() : nullptr;
    if (Node == nullptr) {
        SetEngineError(ErrNoMemoryOpen);
        return false;
    }
    Node->Block = F;
    OpenFileblockNode** Tail = &OpenFileblockList;
    while (*Tail != nullptr) Tail = &(*Tail)->Next;
    *Tail = Node;
    return true;
}

bool UnregisterFileblock(Fileblock* F) {
    for (OpenFileblockNode** Link = &OpenFileblockList; *Link != nullptr; Link = &(*Link)->Next) {
        if ((*Link)->Block == F) {
            OpenFileblockNode* Node = *Link;
            *Link = Node->Next;
            platform::heap::Delete(Node);
            return true;
        }
    }
    return false;
}

bool FileblockRegistered(const Fileblock* F) {
    for (OpenFileblockNode* Node = OpenFileblockList; Node != nullptr; Node = Node->Next)
        if (Node->Block == F) return true;
    return false;
}

bool AllocateDescriptors(Fileblock* F, int KeyCount) {
    SetEngineError(ErrNoMemoryDescriptors);
    size_t Count = size_t(KeyCount) + 1;
    size_t ArrayBytes = Count * sizeof(FileDescriptor*);
    auto** Array = HeapBlockAvailable(uint32_t(ArrayBytes))
                       ? static_cast<FileDescriptor**>(platform::heap::AllocateZeroed(ArrayBytes))
                       : nullptr;
    if (Array == nullptr) return false;
    for (size_t i = 0; i < Count; ++i) {
        FileDescriptor* D =
            HeapBlockAvailable(sizeof(FileDescriptor)) ? platform::heap::New<FileDescriptor>() : nullptr;
        if (D == nullptr) {
            for (size_t j = 0; j < i; ++j) platform::heap::Delete(Array[j]);
            platform::heap::Free(Array);
            return false;
        }
        Array[i] = D;
    }
    F->Descriptors = Array;
    ClearEngineStatus();
    return true;
}

void FreeDescriptors(Fileblock* F, int Last) {
    if (F->Descriptors == nullptr) return;
    for (int i = Last; i >= 0; --i) {
        platform::heap::Delete(F->Descriptors[i]);
        F->Descriptors[i] = nullptr;
    }
    platform::heap::Free(F->Descriptors);
    F->Descriptors = nullptr;
}

bool HeapBlockAvailable(uint32_t Size) { return platform::heap::LargestFree() >= Size; }
