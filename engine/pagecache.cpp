#include "engine/pagecache.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "engine/doslayer.h"
#include "engine/headers.h"
#include "engine/keypages.h"
#include "engine/status.h"
#include "platform/core/heap.h"

PageCacheRing PageCache;

PagePoolBuilderProc PagePoolBuilder = nullptr;
ExpandedPageAddressProc ExpandedPageAddress = nullptr;
ExpandedPageFreeProc ExpandedPageFree = nullptr;
EngineLeaveProc EngineLeaveHook = nullptr;
ReplayContextSaveProc ReplayContextSave = nullptr;
ReplayContextRestoreProc ReplayContextRestore = nullptr;
uint16_t EnginePoolEmsPages = 0;
uint64_t PageLookupSteps = 0;

namespace {

constexpr uint32_t MaxNodes = 65535;

// Heap bytes that must stay free while the pool grows.
uint32_t KeepFree = 0;

bool Fail(int16_t Code) {
    SetEngineError(Code);
    return false;
}

void* AllocateBlock(size_t Size) { return platform::heap::Allocate(Size); }
void FreeBlock(void* P) { platform::heap::Free(P); }

// Beside the ring, so that no operation walks the whole pool:
// - a hash of the nodes that hold a page, by (Fileblock, key, page);
// - per Fileblock, a list of its nodes and one of its dirty nodes;
// - the use order of the nodes that hold a page, as stamps: outside the run of free
//   nodes that leads the ring, the ring runs in increasing stamp order;
// - the free nodes that stand further back in the ring (freed in place), which
//   FreePagesFirst moves behind the leading run;
// - the nodes whose Journalled flag is set.
std::unique_ptr<PageNode*[]> Buckets;
uint32_t BucketMask = 0;  // bucket count - 1; 0 with no table

struct OwnerList {
    Fileblock* Owner;
    PageNode* First;
    PageNode* FirstDirty;
};
std::vector<OwnerList> Owners;

uint64_t Clock = 0;
bool StampsStale = false;  // a node was linked in out of stamp order
uint32_t FreeRunLength = 0;
PageNode* FreeRunEnd = nullptr;
std::vector<PageNode*> LooseFree;
std::vector<PageNode*> JournalledNodes;
std::vector<PageNode*> Scratch;

uint32_t BucketOf(const Fileblock* F, int32_t PageNumber, int KeyNr) {
    uint64_t H = uint64_t(reinterpret_cast<uintptr_t>(F));
    H ^= uint64_t(uint32_t(PageNumber)) * 0x9E3779B97F4A7C15ull;
    H ^= uint64_t(uint16_t(KeyNr)) << 48;
    H *= 0xFF51AFD7ED558CCDull;
    H ^= H >> 29;
    return uint32_t(H) & BucketMask;
}

void HashInsert(PageNode* N) {
    if (!Buckets) return;
    PageNode*& Slot = Buckets[BucketOf(N->Fileblock, N->PageNumber, N->KeyNr)];
    N->HashNext = Slot;
    Slot = N;
}

void HashRemove(PageNode* N) {
    if (!Buckets) return;
    PageNode** P = &Buckets[BucketOf(N->Fileblock, N->PageNumber, N->KeyNr)];
    while (*P != nullptr && *P != N) P = &(*P)->HashNext;
    if (*P == N) *P = N->HashNext;
    N->HashNext = nullptr;
}

OwnerList* OwnerOf(const Fileblock* F) {
    for (OwnerList& O : Owners)
        if (O.Owner == F) return &O;
    return nullptr;
}

void OwnerInsert(PageNode* N) {
    OwnerList* O = OwnerOf(N->Fileblock);
    if (O == nullptr) {
        Owners.push_back({N->Fileblock, nullptr, nullptr});
        O = &Owners.back();
    }
    N->OwnerPrevious = nullptr;
    N->OwnerNext = O->First;
    if (O->First != nullptr) O->First->OwnerPrevious = N;
    O->First = N;
}

void OwnerRemove(PageNode* N) {
    if (N->OwnerPrevious != nullptr) {
        N->OwnerPrevious->OwnerNext = N->OwnerNext;
    } else if (OwnerList* O = OwnerOf(N->Fileblock); O != nullptr) {
        O->First = N->OwnerNext;
        if (O->First == nullptr) {
            *O = Owners.back();
            Owners.pop_back();
        }
    }
    if (N->OwnerNext != nullptr) N->OwnerNext->OwnerPrevious = N->OwnerPrevious;
    N->OwnerPrevious = N->OwnerNext = nullptr;
}

void DirtyInsert(PageNode* N) {
    if (N->InDirtyList) return;
    OwnerList* O = OwnerOf(N->Fileblock);
    if (O == nullptr) return;
    N->DirtyPrevious = nullptr;
    N->DirtyNext = O->FirstDirty;
    if (O->FirstDirty != nullptr) O->FirstDirty->DirtyPrevious = N;
    O->FirstDirty = N;
    N->InDirtyList = true;
}

void DirtyRemove(PageNode* N) {
    if (!N->InDirtyList) return;
    if (N->DirtyPrevious != nullptr)
        N->DirtyPrevious->DirtyNext = N->DirtyNext;
    else if (OwnerList* O = OwnerOf(N->Fileblock); O != nullptr)
        O->FirstDirty = N->DirtyNext;
    if (N->DirtyNext != nullptr) N->DirtyNext->DirtyPrevious = N->DirtyPrevious;
    N->DirtyPrevious = N->DirtyNext = nullptr;
    N->InDirtyList = false;
}

// The table grows with the pool, at most half full; without memory for a larger one
// the chains just get longer.
void GrowBuckets() {
    const uint64_t Want = std::max<uint64_t>(16, uint64_t(PageCache.NodeCount) * 2);
    if (Buckets && uint64_t(BucketMask) + 1 >= Want) return;
    uint64_t Count = 16;
    while (Count < Want) Count *= 2;
    std::unique_ptr<PageNode*[]> Table(new (std::nothrow) PageNode*[Count]());
    if (!Table) return;
    Buckets = std::move(Table);
    BucketMask = uint32_t(Count - 1);
    for (const OwnerList& O : Owners)
        for (PageNode* N = O.First; N != nullptr; N = N->OwnerNext) HashInsert(N);
}

void AddLoose(PageNode* N) {
    LooseFree.push_back(N);
    N->LooseSlot = uint32_t(LooseFree.size());
}

void RemoveLoose(PageNode* N) {
    const uint32_t I = N->LooseSlot - 1;
    PageNode* Last = LooseFree.back();
    LooseFree[I] = Last;
    Last->LooseSlot = I + 1;
    LooseFree.pop_back();
    N->LooseSlot = 0;
}

// The node stops being free: out of the leading run or the free nodes left in place.
void LeaveFree(PageNode* N) {
    if (N->LooseSlot != 0) RemoveLoose(N);
    if (!N->InFreeRun) return;
    N->InFreeRun = false;
    FreeRunLength--;
    if (N == FreeRunEnd) FreeRunEnd = FreeRunLength != 0 ? N->Previous : nullptr;
}

// Stamps in ring order again behind the leading run.
void RenumberStamps() {
    if (!StampsStale || PageCache.Head == nullptr) return;
    PageNode* N = PageCache.Head;
    for (uint32_t I = 0; I < FreeRunLength; I++) N = N->Next;
    for (uint32_t I = FreeRunLength; I < PageCache.NodeCount; I++, N = N->Next) N->UseStamp = ++Clock;
    StampsStale = false;
}

void SortByUse(std::vector<PageNode*>& Nodes) {
    RenumberStamps();
    std::sort(Nodes.begin(), Nodes.end(), [](const PageNode* A, const PageNode* B) { return A->UseStamp < B->UseStamp; });
}

void Unlink(PageNode* N) {
    N->Previous->Next = N->Next;
    N->Next->Previous = N->Previous;
}

// Links N in between A and its Next.
void LinkAfter(PageNode* A, PageNode* N) {
    N->Previous = A;
    N->Next = A->Next;
    A->Next->Previous = N;
    A->Next = N;
}

// The node, where it stands, holds no page any more.
void MakeFree(PageNode* N) {
    if (N->Fileblock != nullptr) {
        HashRemove(N);
        DirtyRemove(N);
        OwnerRemove(N);
        N->Fileblock = nullptr;
        if (!N->InFreeRun && N->LooseSlot == 0) AddLoose(N);
    }
    N->Dirty = false;
    N->Journalled = false;
}

// The node, free, now holds the page.
void Claim(PageNode* N, Fileblock* F, int32_t PageNumber, int KeyNr) {
    LeaveFree(N);
    N->Fileblock = F;
    N->PageNumber = PageNumber;
    N->KeyNr = uint16_t(KeyNr);
    HashInsert(N);
    OwnerInsert(N);
}

PageNode* FindNode(const Fileblock* F, int32_t PageNumber, int KeyNr) {
    if (!Buckets) {
        // No table could be had: the walk from the most recently used end.
        PageNode* N = PageCache.Head->Previous;
        for (uint32_t I = 0; I < PageCache.NodeCount; I++, N = N->Previous) {
            PageLookupSteps++;
            if (N->PageNumber == PageNumber && N->KeyNr == KeyNr && N->Fileblock == F) return N;
        }
        return nullptr;
    }
    for (PageNode* N = Buckets[BucketOf(F, PageNumber, KeyNr)]; N != nullptr; N = N->HashNext) {
        PageLookupSteps++;
        if (N->PageNumber == PageNumber && N->KeyNr == KeyNr && N->Fileblock == F) return N;
    }
    return nullptr;
}

// The Fileblock's nodes (of one key, or all when KeyNr is 0; only the dirty ones when
// asked), in use order when asked.
std::vector<PageNode*>& NodesOf(const Fileblock* F, int KeyNr, bool InUseOrder, bool DirtyOnly = false) {
    Scratch.clear();
    if (const OwnerList* O = OwnerOf(F); O != nullptr) {
        if (DirtyOnly) {
            for (PageNode* N = O->FirstDirty; N != nullptr; N = N->DirtyNext) Scratch.push_back(N);
        } else {
            for (PageNode* N = O->First; N != nullptr; N = N->OwnerNext)
                if (KeyNr == 0 || N->KeyNr == KeyNr) Scratch.push_back(N);
        }
    }
    if (InUseOrder) SortByUse(Scratch);
    return Scratch;
}

// A page just read must be a sound page of the key before anything reads its
// items: a count within the page, key texts within the key length, and children
// all 0 (a leaf) or all pages of the key.
bool SoundPage(const PageBuffer* B, const FileDescriptor& D) {
    const int Count = PageCount(B);
    if (Count < 1 || Count > D.ItemsPerPage) return false;
    const bool Leaf = PageLeftChild(B) == 0;
    auto ChildOk = [&](int32_t C) { return Leaf ? C == 0 : (C >= 1 && C <= D.Highest); };
    if (!ChildOk(PageLeftChild(B))) return false;
    for (int I = 1; I <= Count; I++) {
        if (ItemKey(B, I)[0] > D.KeyLength) return false;
        if (!ChildOk(ItemChild(B, I))) return false;
    }
    return true;
}

// The key's page geometry must fit a buffer.
bool SoundGeometry(const FileDescriptor& D) {
    return D.KeyLength >= 1 && D.KeyLength <= MaxKeyLength && D.ItemsPerPage >= 1 &&
           D.ItemsPerPage <= MaxItemsPerPage &&
           D.PageBytes == PageBytesFor(D.ItemsPerPage, D.KeyLength);
}

// Journalled pages are written over only once their before-images are on disk.
bool CommitBeforeOverwrite(PageNode* N) {
    Fileblock* F = N->Fileblock;
    if (!N->Journalled || !F->SaveMode || !SaveModeCommits(*F)) return true;
    if (!CommitDialogFile(F, true)) return false;
    ClearJournalledFlags(F);
    return true;
}

}  // namespace

uint32_t BuildPagePool(uint32_t PageMemory, uint16_t EmsPages) {
    if (PagePoolBuilder != nullptr) return PagePoolBuilder(PageMemory, EmsPages);
    ClearEngineStatus();
    FreePagePool();
    uint32_t Target = MaxNodes;
    if (PageMemory >= MinimumPoolRequest) {
        Target = MaxHeight;
        KeepFree = PageMemory - MinimumPoolRequest;
    } else {
        KeepFree = PageMemory;
    }
    AddHeapPages(Target);
    if (PageCache.NodeCount < uint32_t(MaxHeight)) {
        FreePagePool();
        Fail(ErrPageBufferTooSmall);
        return 0;
    }
    return PageCache.NodeCount & 0xFFFFu;
}

void AddHeapPages(uint32_t Target) {
    const uint64_t Need = uint64_t(sizeof(PageBuffer)) + sizeof(PageNode) + KeepFree;
    while (PageCache.NodeCount < Target && PageCache.NodeCount < MaxNodes && platform::heap::TotalFree() >= Need &&
           platform::heap::LargestFree() >= sizeof(PageBuffer)) {
        void* BufferMemory = AllocateBlock(sizeof(PageBuffer));
        if (BufferMemory == nullptr) break;
        PageBuffer* B = static_cast<PageBuffer*>(BufferMemory);
        std::memset(B, 0, sizeof(PageBuffer));
        PageNode* N = AddPageNode(B, false);
        if (N == nullptr) {
            FreeBlock(BufferMemory);
            break;
        }
        B->Node = N;
    }
}

PageNode* AddPageNode(PageBuffer* Buffer, bool InExpandedMemory) {
    void* Memory = AllocateBlock(sizeof(PageNode));
    if (Memory == nullptr) return nullptr;
    PageNode* N = new (Memory) PageNode;
    N->Buffer = Buffer;
    N->InExpandedMemory = InExpandedMemory;
    if (PageCache.Head == nullptr) {
        N->Previous = N->Next = N;
        PageCache.Head = N;
        N->InFreeRun = true;
        FreeRunLength = 1;
        FreeRunEnd = N;
    } else {
        PageNode* H = PageCache.Head;
        LinkAfter(H, N);
        if (FreeRunLength != 0) {
            N->InFreeRun = true;
            FreeRunLength++;
            if (FreeRunEnd == H) FreeRunEnd = N;
        } else {
            AddLoose(N);
            StampsStale = true;
        }
    }
    PageCache.NodeCount++;
    GrowBuckets();
    return N;
}

void FreePagePool() {
    PageNode* N = PageCache.Head;
    for (uint32_t I = 0; I < PageCache.NodeCount; I++) {
        PageNode* Next = N->Next;
        // An expanded-memory buffer is no heap block; without its hook it is left alone.
        if (!N->InExpandedMemory)
            FreeBlock(N->Buffer);
        else if (N->Buffer != nullptr && ExpandedPageFree != nullptr)
            ExpandedPageFree(N);
        N->~PageNode();
        FreeBlock(N);
        N = Next;
    }
    PageCache.Head = nullptr;
    PageCache.NodeCount = 0;
    Buckets.reset();
    BucketMask = 0;
    Owners.clear();
    Clock = 0;
    StampsStale = false;
    FreeRunLength = 0;
    FreeRunEnd = nullptr;
    LooseFree.clear();
    JournalledNodes.clear();
    Scratch.clear();
    PageLookupSteps = 0;
}

void TouchPage(PageNode* Node) {
    PageNode* H = PageCache.Head;
    Node->UseStamp = ++Clock;
    if (Node == H->Previous) return;
    if (Node == H) {
        PageCache.Head = H->Next;
        return;
    }
    Unlink(Node);
    LinkAfter(H->Previous, Node);
}

// The free nodes left in place join the leading run, in their ring order: as if every
// node holding a page were touched once from the head on.
void FreePagesFirst() {
    if (LooseFree.empty()) return;
    SortByUse(LooseFree);
    for (PageNode* N : LooseFree) {
        if (FreeRunEnd == nullptr) {
            if (N != PageCache.Head) {
                Unlink(N);
                LinkAfter(PageCache.Head->Previous, N);
                PageCache.Head = N;
            }
        } else if (FreeRunEnd->Next != N) {
            Unlink(N);
            LinkAfter(FreeRunEnd, N);
        }
        N->LooseSlot = 0;
        N->InFreeRun = true;
        FreeRunEnd = N;
        FreeRunLength++;
    }
    LooseFree.clear();
}

void ClearJournalledFlags(const Fileblock* F) {
    size_t Kept = 0;
    for (PageNode* N : JournalledNodes) {
        if (F != nullptr && N->Journalled && N->Fileblock != F) {
            JournalledNodes[Kept++] = N;
            continue;
        }
        N->Journalled = false;
        N->InJournalledList = false;
    }
    JournalledNodes.resize(Kept);
}

void MarkPageJournalled(PageNode* Node) {
    Node->Journalled = true;
    if (Node->InJournalledList) return;
    JournalledNodes.push_back(Node);
    Node->InJournalledList = true;
}

bool GetPage(Fileblock* F, int32_t PageNumber, int KeyNr, PageBuffer*& Buffer) {
    PageNode* H = PageCache.Head;
    if (H == nullptr) return Fail(ErrPageBufferTooSmall);
    PageNode* N = FindNode(F, PageNumber, KeyNr);
    if (N != nullptr) {
        Buffer = PageBufferAddress(N);
        TouchPage(N);
        return true;
    }
    const FileDescriptor& D = Descriptor(*F, KeyNr);
    if (PageNumber < 1 || PageNumber > D.Highest || !SoundGeometry(D)) return Fail(ErrFileDefect);
    N = H;
    if (N->Dirty && !WritePage(PageBufferAddress(N), true)) return false;
    // From here the node names no page until one is read and found sound.
    MakeFree(N);
    PageBuffer* B = PageBufferAddress(N);
    if (!ReadFileAt(F->IndexFile, PagePosition(PageNumber, F->PageSetSize, D.KeyBase), D.PageBytes, B->Bytes))
        return false;
    if (PageCount(B) < 1 || PageCount(B) > D.ItemsPerPage) return Fail(ErrFileDefect);
    UnpackPage(B, D.KeyLength);
    if (!SoundPage(B, D)) return Fail(ErrFileDefect);
    Claim(N, F, PageNumber, KeyNr);
    TouchPage(N);
    Buffer = B;
    return true;
}

bool NewPage(Fileblock* F, int32_t& PageNumber, PageBuffer*& Buffer, int KeyNr) {
    ClearEngineStatus();
    PageNode* N = PageCache.Head;
    if (N == nullptr) return Fail(ErrPageBufferTooSmall);
    if (N->Dirty && !WritePage(PageBufferAddress(N), true)) return false;
    MakeFree(N);
    if (!AllocateEntry(F, PageNumber, KeyNr)) return false;
    Claim(N, F, PageNumber, KeyNr);
    TouchPage(N);
    Buffer = PageBufferAddress(N);
    return true;
}

bool FreePage(PageBuffer*& Buffer) {
    PageNode* N = Buffer->Node;
    Fileblock* F = N->Fileblock;
    if (!ReleaseEntry(F, N->PageNumber, N->KeyNr)) return false;
    MakeFree(N);
    FreePagesFirst();
    Buffer = nullptr;
    return true;
}

void MarkPageDirty(PageBuffer* Buffer) {
    PageNode* N = Buffer->Node;
    N->Dirty = true;
    if (N->Fileblock != nullptr) DirtyInsert(N);
}

bool WritePage(PageBuffer* Buffer, bool KeepPacked) {
    PageNode* N = Buffer->Node;
    Fileblock* F = N->Fileblock;
    const FileDescriptor& D = Descriptor(*F, N->KeyNr);
    if (!CommitBeforeOverwrite(N)) return false;
    int Count = PageCount(Buffer);
    if (Count > MaxItemsPerPage) Count = MaxItemsPerPage;
    PackPage(Buffer, D.KeyLength);
    // The whole slot is written, zeros behind the items: no text of a removed
    // entry stays in the file, and a page written twice with the same entries
    // is the same bytes.
    const int64_t Used = PackedPageBytes(Count, D.KeyLength);
    int64_t Slot = D.PageBytes;
    if (Slot > PageImageBytes) Slot = PageImageBytes;
    if (Slot < Used) Slot = Used;
    std::memset(Buffer->Bytes + Used, 0, size_t(Slot - Used));
    if (!WriteFileAt(F->IndexFile, PagePosition(N->PageNumber, F->PageSetSize, D.KeyBase), Slot, Buffer->Bytes)) {
        // The page is still owed to the file.
        UnpackPage(Buffer, D.KeyLength);
        return false;
    }
    N->Dirty = false;
    DirtyRemove(N);
    if (!KeepPacked) UnpackPage(Buffer, D.KeyLength);
    return true;
}

bool FlushPages(Fileblock* F, bool Drop) {
    ClearEngineStatus();
    bool Ok = true;
    // A copy: writing and dropping take nodes off the Fileblock's lists. Without Drop
    // only the dirty ones have anything to do.
    std::vector<PageNode*> Nodes = NodesOf(F, 0, true, !Drop);
    for (PageNode* N : Nodes) {
        if (N->Dirty && !WritePage(PageBufferAddress(N), Drop)) {
            Ok = false;
            break;
        }
        if (Drop) MakeFree(N);
    }
    if (Drop) FreePagesFirst();
    return Ok;
}

bool FlushFileblock(Fileblock* F, bool Drop) {
    if (!FlushPages(F, Drop)) return false;
    for (int K = 1; K <= F->KeyCount; K++) {
        FileDescriptor& D = Descriptor(*F, K);
        if (!D.HeaderDirty) continue;
        D.HeaderWritten = true;
        if (!WriteHeader(F, K, 0)) return false;  // stays dirty: the header is still owed
        D.HeaderDirty = false;
    }
    return true;
}

void DropFileblockPages(Fileblock* F) {
    std::vector<PageNode*> Nodes = NodesOf(F, 0, false);
    for (PageNode* N : Nodes) MakeFree(N);
}

void DropKeyPages(Fileblock* F, int KeyNr) {
    std::vector<PageNode*> Nodes = NodesOf(F, KeyNr, false);
    for (PageNode* N : Nodes) MakeFree(N);
}
