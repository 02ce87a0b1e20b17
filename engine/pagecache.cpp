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

namespace engine {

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

// The largest count that the low 16 bits of BuildPagePool's result can carry.
constexpr uint32_t MaxNodes = 65535;

// Heap bytes that must stay free while the pool grows.
uint32_t KeepFree = 0;

void* AllocateBlock(size_t size) { return platform::heap::Allocate(size); }
void FreeBlock(void* p) { platform::heap::Free(p); }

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

uint32_t BucketOf(const Fileblock* f, int32_t pageNumber, int keyNr) {
  uint64_t h = uint64_t(reinterpret_cast<uintptr_t>(f));
  h ^= uint64_t(uint32_t(pageNumber)) * 0x9E3779B97F4A7C15ull;
  h ^= uint64_t(uint16_t(keyNr)) << 48;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 29;
  return uint32_t(h) & BucketMask;
}

void HashInsert(PageNode* n) {
  if (!Buckets) return;
  PageNode*& slot = Buckets[BucketOf(n->Fileblock, n->PageNumber, n->KeyNr)];
  n->HashNext = slot;
  slot = n;
}

void HashRemove(PageNode* n) {
  if (!Buckets) return;
  PageNode** p = &Buckets[BucketOf(n->Fileblock, n->PageNumber, n->KeyNr)];
  while (*p != nullptr && *p != n) p = &(*p)->HashNext;
  if (*p == n) *p = n->HashNext;
  n->HashNext = nullptr;
}

OwnerList* OwnerOf(const Fileblock* f) {
  for (OwnerList& o : Owners)
    if (o.Owner == f) return &o;
  return nullptr;
}

void OwnerInsert(PageNode* n) {
  OwnerList* o = OwnerOf(n->Fileblock);
  if (o == nullptr) {
    Owners.push_back({n->Fileblock, nullptr, nullptr});
    o = &Owners.back();
  }
  n->OwnerPrevious = nullptr;
  n->OwnerNext = o->First;
  if (o->First != nullptr) o->First->OwnerPrevious = n;
  o->First = n;
}

void OwnerRemove(PageNode* n) {
  if (n->OwnerPrevious != nullptr) {
    n->OwnerPrevious->OwnerNext = n->OwnerNext;
  } else if (OwnerList* o = OwnerOf(n->Fileblock); o != nullptr) {
    o->First = n->OwnerNext;
    if (o->First == nullptr) {
      *o = Owners.back();
      Owners.pop_back();
    }
  }
  if (n->OwnerNext != nullptr) n->OwnerNext->OwnerPrevious = n->OwnerPrevious;
  n->OwnerPrevious = n->OwnerNext = nullptr;
}

void DirtyInsert(PageNode* n) {
  if (n->InDirtyList) return;
  OwnerList* o = OwnerOf(n->Fileblock);
  if (o == nullptr) return;
  n->DirtyPrevious = nullptr;
  n->DirtyNext = o->FirstDirty;
  if (o->FirstDirty != nullptr) o->FirstDirty->DirtyPrevious = n;
  o->FirstDirty = n;
  n->InDirtyList = true;
}

void DirtyRemove(PageNode* n) {
  if (!n->InDirtyList) return;
  if (n->DirtyPrevious != nullptr)
    n->DirtyPrevious->DirtyNext = n->DirtyNext;
  else if (OwnerList* o = OwnerOf(n->Fileblock); o != nullptr)
    o->FirstDirty = n->DirtyNext;
  if (n->DirtyNext != nullptr) n->DirtyNext->DirtyPrevious = n->DirtyPrevious;
  n->DirtyPrevious = n->DirtyNext = nullptr;
  n->InDirtyList = false;
}

// The table grows with the pool, at most half full; without memory for a larger one
// the chains just get longer.
void GrowBuckets() {
  const uint64_t want = std::max<uint64_t>(16, uint64_t(PageCache.NodeCount) * 2);
  if (Buckets && uint64_t(BucketMask) + 1 >= want) return;
  uint64_t count = 16;
  while (count < want) count *= 2;
  std::unique_ptr<PageNode*[]> table(new (std::nothrow) PageNode*[count]());
  if (!table) return;
  Buckets = std::move(table);
  BucketMask = uint32_t(count - 1);
  for (const OwnerList& o : Owners)
    for (PageNode* n = o.First; n != nullptr; n = n->OwnerNext) HashInsert(n);
}

void AddLoose(PageNode* n) {
  LooseFree.push_back(n);
  n->LooseSlot = uint32_t(LooseFree.size());
}

void RemoveLoose(PageNode* n) {
  const uint32_t i = n->LooseSlot - 1;
  PageNode* last = LooseFree.back();
  LooseFree[i] = last;
  last->LooseSlot = i + 1;
  LooseFree.pop_back();
  n->LooseSlot = 0;
}

// The node stops being free: out of the leading run or the free nodes left in place.
void LeaveFree(PageNode* n) {
  if (n->LooseSlot != 0) RemoveLoose(n);
  if (!n->InFreeRun) return;
  n->InFreeRun = false;
  FreeRunLength--;
  if (n == FreeRunEnd) FreeRunEnd = FreeRunLength != 0 ? n->Previous : nullptr;
}

// Stamps in ring order again behind the leading run.
void RenumberStamps() {
  if (!StampsStale || PageCache.Head == nullptr) return;
  PageNode* n = PageCache.Head;
  for (uint32_t i = 0; i < FreeRunLength; i++) n = n->Next;
  for (uint32_t i = FreeRunLength; i < PageCache.NodeCount; i++, n = n->Next) n->UseStamp = ++Clock;
  StampsStale = false;
}

void SortByUse(std::vector<PageNode*>& nodes) {
  RenumberStamps();
  std::sort(nodes.begin(), nodes.end(), [](const PageNode* a, const PageNode* b) { return a->UseStamp < b->UseStamp; });
}

void Unlink(PageNode* n) {
  n->Previous->Next = n->Next;
  n->Next->Previous = n->Previous;
}

// Links N in between A and its Next.
void LinkAfter(PageNode* a, PageNode* n) {
  n->Previous = a;
  n->Next = a->Next;
  a->Next->Previous = n;
  a->Next = n;
}

// The node, where it stands, holds no page any more.
void MakeFree(PageNode* n) {
  if (n->Fileblock != nullptr) {
    HashRemove(n);
    DirtyRemove(n);
    OwnerRemove(n);
    n->Fileblock = nullptr;
    if (!n->InFreeRun && n->LooseSlot == 0) AddLoose(n);
  }
  n->Dirty = false;
  n->Journalled = false;
}

// The node, free, now holds the page.
void Claim(PageNode* n, Fileblock* f, int32_t pageNumber, int keyNr) {
  LeaveFree(n);
  n->Fileblock = f;
  n->PageNumber = pageNumber;
  n->KeyNr = uint16_t(keyNr);
  HashInsert(n);
  OwnerInsert(n);
}

PageNode* FindNode(const Fileblock* f, int32_t pageNumber, int keyNr) {
  if (!Buckets) {
    // No table could be had: the walk from the most recently used end.
    PageNode* n = PageCache.Head->Previous;
    for (uint32_t i = 0; i < PageCache.NodeCount; i++, n = n->Previous) {
      PageLookupSteps++;
      if (n->PageNumber == pageNumber && n->KeyNr == keyNr && n->Fileblock == f) return n;
    }
    return nullptr;
  }
  for (PageNode* n = Buckets[BucketOf(f, pageNumber, keyNr)]; n != nullptr; n = n->HashNext) {
    PageLookupSteps++;
    if (n->PageNumber == pageNumber && n->KeyNr == keyNr && n->Fileblock == f) return n;
  }
  return nullptr;
}

// The Fileblock's nodes (of one key, or all when KeyNr is 0; only the dirty ones when
// asked), in use order when asked.
std::vector<PageNode*>& NodesOf(const Fileblock* f, int keyNr, bool inUseOrder, bool dirtyOnly = false) {
  Scratch.clear();
  if (const OwnerList* o = OwnerOf(f); o != nullptr) {
    if (dirtyOnly) {
      for (PageNode* n = o->FirstDirty; n != nullptr; n = n->DirtyNext) Scratch.push_back(n);
    } else {
      for (PageNode* n = o->First; n != nullptr; n = n->OwnerNext)
        if (keyNr == 0 || n->KeyNr == keyNr) Scratch.push_back(n);
    }
  }
  if (inUseOrder) SortByUse(Scratch);
  return Scratch;
}

// A page just read must be a sound page of the key before anything reads its
// items: a count within the page, key texts within the key length, and children
// all 0 (a leaf) or all pages of the key.
[[nodiscard]] bool SoundPage(const PageBuffer* b, const FileDescriptor& d) {
  const int count = PageCount(b);
  if (count < 1 || count > d.ItemsPerPage) return false;
  const bool leaf = PageLeftChild(b) == 0;
  auto childOk = [&](int32_t c) { return leaf ? c == 0 : (c >= 1 && c <= d.Highest); };
  if (!childOk(PageLeftChild(b))) return false;
  for (int i = 1; i <= count; i++) {
    if (ItemKey(b, i)[0] > d.KeyLength) return false;
    if (!childOk(ItemChild(b, i))) return false;
  }
  return true;
}

// The key's page geometry must fit a buffer.
[[nodiscard]] bool SoundGeometry(const FileDescriptor& d) {
  return d.KeyLength >= 1 && d.KeyLength <= MaxKeyLength && d.ItemsPerPage >= 1 && d.ItemsPerPage <= MaxItemsPerPage &&
         d.PageBytes == PageBytesFor(d.ItemsPerPage, d.KeyLength);
}

// Journalled pages are written over only once their before-images are on disk.
Outcome CommitBeforeOverwrite(PageNode* n) {
  Fileblock* f = n->Fileblock;
  if (!n->Journalled || !f->SaveMode || !SaveModeCommits(*f)) return {};
  if (const Outcome committed = CommitDialogFile(f, true); !committed.Ok()) return committed;
  ClearJournalledFlags(f);
  return {};
}

}  // namespace

Outcome BuildPagePool(uint32_t pageMemory, uint16_t emsPages, uint32_t& result) {
  if (PagePoolBuilder != nullptr) return PagePoolBuilder(pageMemory, emsPages, result);
  result = 0;
  FreePagePool();
  uint32_t target = MaxNodes;
  if (pageMemory >= MinimumPoolRequest) {
    target = MaxHeight;
    KeepFree = pageMemory - MinimumPoolRequest;
  } else {
    KeepFree = pageMemory;
  }
  AddHeapPages(target);
  if (PageCache.NodeCount < uint32_t(MaxHeight)) {
    FreePagePool();
    return Outcome::Failure(ErrPageBufferTooSmall);
  }
  result = PageCache.NodeCount & 0xFFFFu;
  return {};
}

void AddHeapPages(uint32_t target) {
  const uint64_t need = uint64_t(sizeof(PageBuffer)) + sizeof(PageNode) + KeepFree;
  while (PageCache.NodeCount < target && PageCache.NodeCount < MaxNodes && platform::heap::TotalFree() >= need &&
         platform::heap::LargestFree() >= sizeof(PageBuffer)) {
    void* bufferMemory = AllocateBlock(sizeof(PageBuffer));
    if (bufferMemory == nullptr) break;
    PageBuffer* b = static_cast<PageBuffer*>(bufferMemory);
    std::memset(b, 0, sizeof(PageBuffer));
    PageNode* n = AddPageNode(b, false);
    if (n == nullptr) {
      FreeBlock(bufferMemory);
      break;
    }
    b->Node = n;
  }
}

PageNode* AddPageNode(PageBuffer* buffer, bool inExpandedMemory) {
  void* memory = AllocateBlock(sizeof(PageNode));
  if (memory == nullptr) return nullptr;
  PageNode* n = new (memory) PageNode;
  n->Buffer = buffer;
  n->InExpandedMemory = inExpandedMemory;
  if (PageCache.Head == nullptr) {
    n->Previous = n->Next = n;
    PageCache.Head = n;
    n->InFreeRun = true;
    FreeRunLength = 1;
    FreeRunEnd = n;
  } else {
    PageNode* h = PageCache.Head;
    LinkAfter(h, n);
    if (FreeRunLength != 0) {
      n->InFreeRun = true;
      FreeRunLength++;
      if (FreeRunEnd == h) FreeRunEnd = n;
    } else {
      AddLoose(n);
      StampsStale = true;
    }
  }
  PageCache.NodeCount++;
  GrowBuckets();
  return n;
}

void FreePagePool() {
  PageNode* n = PageCache.Head;
  for (uint32_t i = 0; i < PageCache.NodeCount; i++) {
    PageNode* next = n->Next;
    // An expanded-memory buffer is no heap block; without its hook it is left alone.
    if (!n->InExpandedMemory)
      FreeBlock(n->Buffer);
    else if (n->Buffer != nullptr && ExpandedPageFree != nullptr)
      ExpandedPageFree(n);
    n->~PageNode();
    FreeBlock(n);
    n = next;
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

void TouchPage(PageNode* node) {
  PageNode* h = PageCache.Head;
  node->UseStamp = ++Clock;
  if (node == h->Previous) return;
  if (node == h) {
    PageCache.Head = h->Next;
    return;
  }
  Unlink(node);
  LinkAfter(h->Previous, node);
}

// The free nodes left in place join the leading run, in their ring order: as if every
// node holding a page were touched once from the head on.
void FreePagesFirst() {
  if (LooseFree.empty()) return;
  SortByUse(LooseFree);
  for (PageNode* n : LooseFree) {
    if (FreeRunEnd == nullptr) {
      if (n != PageCache.Head) {
        Unlink(n);
        LinkAfter(PageCache.Head->Previous, n);
        PageCache.Head = n;
      }
    } else if (FreeRunEnd->Next != n) {
      Unlink(n);
      LinkAfter(FreeRunEnd, n);
    }
    n->LooseSlot = 0;
    n->InFreeRun = true;
    FreeRunEnd = n;
    FreeRunLength++;
  }
  LooseFree.clear();
}

void ClearJournalledFlags(const Fileblock* f) {
  size_t kept = 0;
  for (PageNode* n : JournalledNodes) {
    if (f != nullptr && n->Journalled && n->Fileblock != f) {
      JournalledNodes[kept++] = n;
      continue;
    }
    n->Journalled = false;
    n->InJournalledList = false;
  }
  JournalledNodes.resize(kept);
}

void MarkPageJournalled(PageNode* node) {
  node->Journalled = true;
  if (node->InJournalledList) return;
  JournalledNodes.push_back(node);
  node->InJournalledList = true;
}

Outcome GetPage(Fileblock* f, int32_t pageNumber, int keyNr, PageBuffer*& buffer) {
  PageNode* h = PageCache.Head;
  if (h == nullptr) return Outcome::Failure(ErrPageBufferTooSmall);
  PageNode* n = FindNode(f, pageNumber, keyNr);
  if (n != nullptr) {
    buffer = PageBufferAddress(n);
    TouchPage(n);
    return {};
  }
  const FileDescriptor& d = Descriptor(*f, keyNr);
  if (pageNumber < 1 || pageNumber > d.Highest || !SoundGeometry(d)) return Outcome::Failure(ErrFileDefect);
  n = h;
  if (n->Dirty) {
    if (const Outcome written = WritePage(PageBufferAddress(n), true); !written.Ok()) return written;
  }
  // From here the node names no page until one is read and found sound.
  MakeFree(n);
  PageBuffer* b = PageBufferAddress(n);
  if (const Outcome read =
          ReadFileAt(f->IndexFile, PagePosition(pageNumber, f->PageSetSize, d.KeyBase), d.PageBytes, b->Bytes);
      !read.Ok())
    return read;
  if (PageCount(b) < 1 || PageCount(b) > d.ItemsPerPage) return Outcome::Failure(ErrFileDefect);
  UnpackPage(b, d.KeyLength);
  if (!SoundPage(b, d)) return Outcome::Failure(ErrFileDefect);
  Claim(n, f, pageNumber, keyNr);
  TouchPage(n);
  buffer = b;
  return {};
}

namespace {

// A page of a key as the tree holds it: the pool's buffer when it holds the
// page, else a copy read from the file into Scratch. Found is null when the
// page cannot be followed or is no sound page of the key, and the outcome a
// failure only when the read fails.
Outcome TreePage(Fileblock* f, int keyNr, int32_t page, PageBuffer& scratch, const PageBuffer*& found) {
  found = nullptr;
  if (PageNode* n = FindNode(f, page, keyNr); n != nullptr) {
    // A buffer in expanded memory is not mapped here (that could move the
    // mapping of a page the change holds): the file holds the same page
    // unless it is dirty, and then the path cannot be followed.
    if (!n->InExpandedMemory || ExpandedPageAddress == nullptr) {
      found = PageBufferAddress(n);
      return {};
    }
    if (n->Dirty) return {};
  }
  const FileDescriptor& d = Descriptor(*f, keyNr);
  if (page < 1 || page > d.Highest || !SoundGeometry(d)) return {};
  if (const Outcome read =
          ReadFileAt(f->IndexFile, PagePosition(page, f->PageSetSize, d.KeyBase), d.PageBytes, scratch.Bytes);
      !read.Ok())
    return read;
  if (PageCount(&scratch) < 1 || PageCount(&scratch) > d.ItemsPerPage) return {};
  UnpackPage(&scratch, d.KeyLength);
  if (SoundPage(&scratch, d)) found = &scratch;
  return {};
}

}  // namespace

Outcome PageReachedFromRoot(Fileblock* f, int keyNr, int32_t page, bool& reached) {
  reached = false;
  const FileDescriptor& d = Descriptor(*f, keyNr);
  if (d.Root == 0) return {};
  if (page == d.Root) {
    reached = true;
    return {};
  }
  // Neither buffer is one of the pool's: the change under way keeps every
  // page it holds.
  static PageBuffer candidate, path;
  const PageBuffer* c = nullptr;
  if (const Outcome read = TreePage(f, keyNr, page, candidate, c); !read.Ok()) return read;
  // Unreadable as a page of the tree: a free page's link and leftovers.
  if (c == nullptr) return {};
  // A page of the tree is found again by the search for its first entry.
  uint8_t key[KeyTextBytes];
  CopyKeyString(ItemKey(c, 1), key);
  const int32_t ref = ItemRef(c, 1);
  int32_t at = d.Root;
  for (int level = 0; level <= MaxHeight && at != 0; ++level) {
    if (at == page) {
      reached = true;
      return {};
    }
    const PageBuffer* b = nullptr;
    if (const Outcome read = TreePage(f, keyNr, at, path, b); !read.Ok()) return read;
    // A path that cannot be followed proves nothing either way.
    if (b == nullptr) return {};
    const PageSearch s = SearchPage(b, key, ref, d.AllowDuplicates);
    if (s.Found) return {};
    at = ChildAt(b, s.R);
  }
  return {};
}

Outcome NewPage(Fileblock* f, int32_t& pageNumber, PageBuffer*& buffer, int keyNr) {
  PageNode* n = PageCache.Head;
  if (n == nullptr) return Outcome::Failure(ErrPageBufferTooSmall);
  if (n->Dirty) {
    if (const Outcome written = WritePage(PageBufferAddress(n), true); !written.Ok()) return written;
  }
  MakeFree(n);
  if (const Outcome taken = AllocateEntry(f, pageNumber, keyNr); !taken.Ok()) return taken;
  Claim(n, f, pageNumber, keyNr);
  TouchPage(n);
  buffer = PageBufferAddress(n);
  return {};
}

Outcome FreePage(PageBuffer*& buffer) {
  PageNode* n = buffer->Node;
  Fileblock* f = n->Fileblock;
  if (const Outcome released = ReleaseEntry(f, n->PageNumber, n->KeyNr); !released.Ok()) return released;
  MakeFree(n);
  FreePagesFirst();
  buffer = nullptr;
  return {};
}

void MarkPageDirty(PageBuffer* buffer) {
  PageNode* n = buffer->Node;
  n->Dirty = true;
  if (n->Fileblock != nullptr) DirtyInsert(n);
}

Outcome WritePage(PageBuffer* buffer, bool keepPacked) {
  PageNode* n = buffer->Node;
  Fileblock* f = n->Fileblock;
  const FileDescriptor& d = Descriptor(*f, n->KeyNr);
  if (const Outcome committed = CommitBeforeOverwrite(n); !committed.Ok()) return committed;
  int count = PageCount(buffer);
  if (count > MaxItemsPerPage) count = MaxItemsPerPage;
  PackPage(buffer, d.KeyLength);
  // The whole slot is written, zeros behind the items: no text of a removed
  // entry stays in the file, and a page written twice with the same entries
  // is the same bytes.
  const int64_t used = PackedPageBytes(count, d.KeyLength);
  int64_t slot = d.PageBytes;
  if (slot > PageImageBytes) slot = PageImageBytes;
  if (slot < used) slot = used;
  std::memset(buffer->Bytes + used, 0, size_t(slot - used));
  if (const Outcome written =
          WriteFileAt(f->IndexFile, PagePosition(n->PageNumber, f->PageSetSize, d.KeyBase), slot, buffer->Bytes);
      !written.Ok()) {
    // The page is still owed to the file.
    UnpackPage(buffer, d.KeyLength);
    return written;
  }
  n->Dirty = false;
  DirtyRemove(n);
  if (!keepPacked) UnpackPage(buffer, d.KeyLength);
  return {};
}

Outcome FlushPages(Fileblock* f, bool drop) {
  Outcome flushed;
  // A copy: writing and dropping take nodes off the Fileblock's lists. Without Drop
  // only the dirty ones have anything to do.
  std::vector<PageNode*> nodes = NodesOf(f, 0, true, !drop);
  for (PageNode* n : nodes) {
    if (n->Dirty) {
      flushed = WritePage(PageBufferAddress(n), drop);
      if (!flushed.Ok()) break;
    }
    if (drop) MakeFree(n);
  }
  if (drop) FreePagesFirst();
  return flushed;
}

Outcome FlushFileblock(Fileblock* f, bool drop) {
  if (const Outcome flushed = FlushPages(f, drop); !flushed.Ok()) return flushed;
  for (int k = 1; k <= f->KeyCount; k++) {
    FileDescriptor& d = Descriptor(*f, k);
    if (!d.HeaderDirty) continue;
    d.HeaderWritten = true;
    // A failed write leaves the header dirty: it is still owed.
    if (const Outcome written = WriteHeader(f, k, 0); !written.Ok()) return written;
    d.HeaderDirty = false;
  }
  return {};
}

void DropFileblockPages(Fileblock* f) {
  std::vector<PageNode*> nodes = NodesOf(f, 0, false);
  for (PageNode* n : nodes) MakeFree(n);
}

void DropKeyPages(Fileblock* f, int keyNr) {
  std::vector<PageNode*> nodes = NodesOf(f, keyNr, false);
  for (PageNode* n : nodes) MakeFree(n);
}

}  // namespace engine
