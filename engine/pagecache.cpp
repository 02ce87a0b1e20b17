/*
 * Holds index pages in a ring of buffers and exchanges them with the index files. A lookup walks
 * from the most recently used node backwards; on a miss the head node is written back if dirty,
 * freed and loaded with the wanted page. Pages are unpacked while in use and packed in place only
 * around file access. Changes reach the file through WritePage, when a buffer is reused or
 * flushed, so whoever alters a page must call MarkPageDirty or the change is lost. A null
 * Fileblock marks a free node, and FreePagesFirst brings such nodes to the head for reuse.
 */
#include "engine/pagecache.h"

#include <cstring>
#include <new>

#include "engine/doslayer.h"
#include "engine/headers.h"
#include "engine/keypages.h"
#include "engine/status.h"
#include "platform/core/heap.h"

PageCacheRing PageCache;

// When set, it takes over BuildPagePool entirely, even before the status is cleared and the old
// ring freed.
PagePoolBuilderProc PagePoolBuilder = nullptr;
ExpandedPageAddressProc ExpandedPageAddress = nullptr;
ExpandedPageFreeProc ExpandedPageFree = nullptr;
EngineLeaveProc EngineLeaveHook = nullptr;
ReplayContextSaveProc ReplayContextSave = nullptr;
ReplayContextRestoreProc ReplayContextRestore = nullptr;
uint16_t EnginePoolEmsPages = 0;

namespace {

constexpr int16_t PageBufferTooSmall = 10000;
constexpr int16_t FileDefect = 10010;
// The largest count that the low 16 bits of BuildPagePool's result can carry.
constexpr uint32_t MaxNodes = 65535;

// Heap bytes that must stay free while the pool grows.
uint32_t KeepFree = 0;

bool Fail(int16_t Code) {
    SetEngineError(Code);
    return false;
}

void* AllocateBlock(size_t Size) { return platform::heap::Allocate(Size); }
void FreeBlock(void* P) { platform::heap::Free(P); }

// Leaves N's own links and PageCache.Head as they are, so N must not be the head and has to be
// linked in again or discarded.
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

// Unwritten changes are given up. PageNumber and KeyNr keep old values, which is harmless because
// GetPage also compares Fileblock. The node keeps its place in the ring.
void MakeFree(PageNode* N) {
    N->Fileblock = nullptr;
    N->Dirty = false;
    N->Journalled = false;
}

// A page just read must be a sound page of the key before anything reads its
// items: a count within the page, key texts within the key length, and children
// all 0 (a leaf) or all pages of the key.
bool SoundPage(const PageBuffer* B, const FileDescriptor& D) {
    const int Count = PageCount(B);
    if (Count < 1 || Count > D.ItemsPerPage) return false;
    // The left child decides for the whole page: if it is 0, an item with child 5 makes the page
    // unsound, and if it is not, so does an item with child 0.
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
    // GetPage reads PageBytes bytes straight into the buffer, so a damaged descriptor has to be
    // caught before the read.
    return D.KeyLength >= 1 && D.KeyLength <= MaxKeyLength && D.ItemsPerPage >= 1 &&
           D.ItemsPerPage <= MaxItemsPerPage &&
           D.PageBytes == PageBytesFor(D.ItemsPerPage, D.KeyLength);
}

// Journalled pages are written over only once their before-images are on disk.
bool CommitBeforeOverwrite(PageNode* N) {
    Fileblock* F = N->Fileblock;
    if (!N->Journalled || !F->SaveMode || !SaveModeCommits(*F)) return true;
    if (!CommitDialogFile(F, true)) return false;
    // One commit serves the pages journalled so far, so the flags are cleared throughout the ring
    // and the next write does not commit again.
    ClearJournalledFlags();
    return true;
}

}  // namespace

uint32_t BuildPagePool(uint32_t PageMemory, uint16_t EmsPages) {
    if (PagePoolBuilder != nullptr) return PagePoolBuilder(PageMemory, EmsPages);
    ClearEngineStatus();
    FreePagePool();
    uint32_t Target = MaxNodes;
    if (PageMemory >= MinimumPoolRequest) {
        // A request of 0x40010000 asks for MaxHeight buffers while 0x10000 bytes stay free. A
        // plain 0x10000 keeps the same reserve but takes as many buffers as fit.
        Target = MaxHeight;
        KeepFree = PageMemory - MinimumPoolRequest;
    } else {
        KeepFree = PageMemory;
    }
    AddHeapPages(Target);
    if (PageCache.NodeCount < uint32_t(MaxHeight)) {
        FreePagePool();
        Fail(PageBufferTooSmall);
        return 0;
    }
    return PageCache.NodeCount & 0xFFFFu;
}

void AddHeapPages(uint32_t Target) {
    // KeepFree is the reserve set by the last BuildPagePool. The largest free block is tested
    // separately, since enough total memory may still be scattered in pieces too small for a
    // buffer.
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
        // MarkPageDirty, WritePage and FreePage get only the buffer and find its node through this
        // pointer. AddPageNode does not set it.
        B->Node = N;
    }
}

PageNode* AddPageNode(PageBuffer* Buffer, bool InExpandedMemory) {
    void* Memory = AllocateBlock(sizeof(PageNode));
    if (Memory == nullptr) return nullptr;
    // Placement new applies the member defaults, so the node starts out free and clean.
    PageNode* N = new (Memory) PageNode;
    N->Buffer = Buffer;
    N->InExpandedMemory = InExpandedMemory;
    if (PageCache.Head == nullptr) {
        N->Previous = N->Next = N;
        PageCache.Head = N;
    } else {
        LinkAfter(PageCache.Head, N);
    }
    PageCache.NodeCount++;
    return N;
}

// Dirty pages are not written, so anything worth keeping must be flushed first.
void FreePagePool() {
    PageNode* N = PageCache.Head;
    for (uint32_t I = 0; I < PageCache.NodeCount; I++) {
        // Read before N is freed. On the last round it is the old head, already freed, but the
        // loop ends without following it.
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
}

void TouchPage(PageNode* Node) {
    PageNode* H = PageCache.Head;
    if (Node == H->Previous) return;
    // In a ring, moving Head on by one already makes the old head the most recent node: A B C
    // becomes B C A with no link changed.
    if (Node == H) {
        PageCache.Head = H->Next;
        return;
    }
    Unlink(Node);
    LinkAfter(H->Previous, Node);
}

// Touching each used node in turn moves it to the recent end and keeps the used ones in order.
// With A and C used and B free, A B C becomes B C A, then B A C. Count and Next are taken
// beforehand because the ring changes during the walk.
void FreePagesFirst() {
    PageNode* N = PageCache.Head;
    const uint32_t Count = PageCache.NodeCount;
    for (uint32_t I = 0; I < Count; I++) {
        PageNode* Next = N->Next;
        if (N->Fileblock != nullptr) TouchPage(N);
        N = Next;
    }
}

void ClearJournalledFlags() {
    PageNode* N = PageCache.Head;
    for (uint32_t I = 0; I < PageCache.NodeCount; I++, N = N->Next) N->Journalled = false;
}

bool GetPage(Fileblock* F, int32_t PageNumber, int KeyNr, PageBuffer*& Buffer) {
    PageNode* H = PageCache.Head;
    if (H == nullptr) return Fail(PageBufferTooSmall);
    PageNode* N = H->Previous;
    for (uint32_t I = 0; I < PageCache.NodeCount; I++, N = N->Previous) {
        if (N->PageNumber == PageNumber && N->KeyNr == KeyNr && N->Fileblock == F) {
            Buffer = PageBufferAddress(N);
            // Makes this node the last in line for reuse. The pointer handed out stays valid only
            // until later misses bring the node round to the head again.
            TouchPage(N);
            return true;
        }
    }
    const FileDescriptor& D = Descriptor(*F, KeyNr);
    // Checked before the head is touched, so a bad page number costs no cached page.
    if (PageNumber < 1 || PageNumber > D.Highest || !SoundGeometry(D)) return Fail(FileDefect);
    N = H;
    // If the write-back fails, the old page stays in the ring, still dirty. It may stay packed on
    // success because the buffer is about to be overwritten.
    if (N->Dirty && !WritePage(PageBufferAddress(N), true)) return false;
    // From here the node names no page until one is read and found sound.
    MakeFree(N);
    PageBuffer* B = PageBufferAddress(N);
    if (!ReadFileAt(F->IndexFile, PagePosition(PageNumber, F->PageSetSize, D.KeyBase), D.PageBytes, B->Bytes))
        return false;
    // UnpackPage gets no item count and has to rely on the page's own, so that is checked first.
    // The items can be checked only once they are unpacked. A page that fails leaves the node free
    // at the head.
    if (PageCount(B) < 1 || PageCount(B) > D.ItemsPerPage) return Fail(FileDefect);
    UnpackPage(B, D.KeyLength);
    if (!SoundPage(B, D)) return Fail(FileDefect);
    N->Fileblock = F;
    N->PageNumber = PageNumber;
    N->KeyNr = uint16_t(KeyNr);
    TouchPage(N);
    Buffer = B;
    return true;
}

bool NewPage(Fileblock* F, int32_t& PageNumber, PageBuffer*& Buffer, int KeyNr) {
    ClearEngineStatus();
    PageNode* N = PageCache.Head;
    if (N == nullptr) return Fail(PageBufferTooSmall);
    if (N->Dirty && !WritePage(PageBufferAddress(N), true)) return false;
    MakeFree(N);
    // The write-back comes first, so its failure takes no page from the key. The page is not
    // marked dirty here; the caller fills it and calls MarkPageDirty.
    if (!AllocateEntry(F, PageNumber, KeyNr)) return false;
    N->Fileblock = F;
    N->PageNumber = PageNumber;
    N->KeyNr = uint16_t(KeyNr);
    TouchPage(N);
    Buffer = PageBufferAddress(N);
    return true;
}

bool FreePage(PageBuffer*& Buffer) {
    PageNode* N = Buffer->Node;
    Fileblock* F = N->Fileblock;
    // On failure the node and the caller's pointer are unchanged. MakeFree has to wait, as the
    // release needs the node's owner, page and key.
    if (!ReleaseEntry(F, N->PageNumber, N->KeyNr)) return false;
    MakeFree(N);
    FreePagesFirst();
    Buffer = nullptr;
    return true;
}

void MarkPageDirty(PageBuffer* Buffer) { Buffer->Node->Dirty = true; }

bool WritePage(PageBuffer* Buffer, bool KeepPacked) {
    PageNode* N = Buffer->Node;
    Fileblock* F = N->Fileblock;
    const FileDescriptor& D = Descriptor(*F, N->KeyNr);
    // Has to come before any byte reaches the index file: until the before-image is committed, the
    // old page could not be restored.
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
    // With 100 bytes used and a PageBytes of 512, the 412 bytes behind the items are zeroed. The
    // slot is never shorter than the packed items, so the memset length cannot go negative.
    if (Slot < Used) Slot = Used;
    std::memset(Buffer->Bytes + Used, 0, size_t(Slot - Used));
    if (!WriteFileAt(F->IndexFile, PagePosition(N->PageNumber, F->PageSetSize, D.KeyBase), Slot, Buffer->Bytes)) {
        // The page is still owed to the file.
        UnpackPage(Buffer, D.KeyLength);
        return false;
    }
    N->Dirty = false;
    // A buffer left packed cannot be read as a page, so KeepPacked suits only callers that free
    // the node next.
    if (!KeepPacked) UnpackPage(Buffer, D.KeyLength);
    return true;
}

bool FlushPages(Fileblock* F, bool Drop) {
    ClearEngineStatus();
    PageNode* N = PageCache.Head;
    const uint32_t Count = PageCache.NodeCount;
    bool Ok = true;
    for (uint32_t I = 0; I < Count && Ok; I++, N = N->Next) {
        if (N->Fileblock != F) continue;
        // Drop also serves as KeepPacked, because a dropped page is not read again. The first
        // failure ends the walk and leaves that page and those after it as they were.
        if (N->Dirty && !WritePage(PageBufferAddress(N), Drop)) {
            Ok = false;
            break;
        }
        if (Drop) MakeFree(N);
    }
    // Waits until the walk is over, since it reorders the ring. It also runs after a failure, for
    // the pages already dropped.
    if (Drop) FreePagesFirst();
    return Ok;
}

bool FlushFileblock(Fileblock* F, bool Drop) {
    // Headers follow only when all pages were written; a failed page write leaves them owed as
    // well.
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

// Changes not yet written are lost. The freed nodes are not moved to the head, so reuse reaches
// them in their ordinary turn unless FreePagesFirst runs.
void DropFileblockPages(Fileblock* F) {
    PageNode* N = PageCache.Head;
    for (uint32_t I = 0; I < PageCache.NodeCount; I++, N = N->Next)
        if (N->Fileblock == F) MakeFree(N);
}

// Pages of the Fileblock's other keys stay cached, with their dirty flags.
void DropKeyPages(Fileblock* F, int KeyNr) {
    PageNode* N = PageCache.Head;
    for (uint32_t I = 0; I < PageCache.NodeCount; I++, N = N->Next)
        if (N->Fileblock == F && N->KeyNr == KeyNr) MakeFree(N);
}
