// The page cache: one ring of page buffers shared by every open Fileblock,
// ordered from least to most recently used. Index pages are read, changed and
// written back only through it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/fileblock.h"
#include "engine/realmodehooks.h"

namespace engine {

struct PageNode;

// Bytes of an unpacked page: Count, LeftChild and 62 item slots of 39 bytes
// (RecordRef, Child, key text of at most 30 characters with its length byte).
constexpr int PageItemSlotBytes = 39;
constexpr int PageImageBytes = 6 + MaxItemsPerPage * PageItemSlotBytes;  // 2424
// Room behind a full page of 30-character keys for the 8-byte trailer that a
// journal page record is built with in place.
constexpr int PageSpareBytes = 8;

// A page buffer: the page in its unpacked form (packed in place only on the way
// to and from the file), then the node it belongs to.
struct PageBuffer {
  uint8_t Bytes[PageImageBytes + PageSpareBytes];
  PageNode* Node;
};

// One buffer of the ring.
struct PageNode {
  PageNode* Previous = nullptr;            // towards the less recently used side
  PageNode* Next = nullptr;                // towards the more recently used side
  engine::Fileblock* Fileblock = nullptr;  // owner of the page held; null when free
  int32_t PageNumber = 0;
  PageBuffer* Buffer = nullptr;
  uint16_t KeyNr = 0;
  bool Dirty = false;             // the buffer differs from the page in the file
  bool InExpandedMemory = false;  // the buffer lies in expanded memory (real-mode program)
  bool Journalled = false;        // before-image appended to the journal, not yet committed
  // Kept by the cache beside the ring, so that nothing walks the whole pool: the lookup
  // chain, the owner's list of nodes, the last use, and where a free node stands.
  PageNode* HashNext = nullptr;
  PageNode* OwnerPrevious = nullptr;
  PageNode* OwnerNext = nullptr;
  PageNode* DirtyPrevious = nullptr;  // the owner's list of dirty nodes
  PageNode* DirtyNext = nullptr;
  uint64_t UseStamp = 0;
  uint32_t LooseSlot = 0;  // 1 + index among the free nodes left in place; 0 when not one
  bool InFreeRun = false;  // one of the free nodes that lead the ring
  bool InJournalledList = false;
  bool InDirtyList = false;
};

// The ring: Head is the least recently used node, Head->Previous the most
// recently used one.
struct PageCacheRing {
  PageNode* Head = nullptr;
  uint32_t NodeCount = 0;
};
extern PageCacheRing PageCache;

// PageMemory at or above this asks for exactly MaxHeight buffers.
constexpr uint32_t MinimumPoolRequest = 0x40000000u;

// Builds the ring at engine start. PageMemory >= MinimumPoolRequest: exactly 8
// buffers while PageMemory - MinimumPoolRequest heap bytes stay free; smaller:
// as many buffers as fit while PageMemory bytes stay free (at most 65535).
// EmsPages is ignored here (no expanded memory) unless PagePoolBuilder is set,
// which then builds the ring instead. Result: the heap buffers in
// the low 16 bits. Fewer than 8 buffers: nothing is kept, ErrPageBufferTooSmall.
Outcome BuildPagePool(uint32_t pageMemory, uint16_t emsPages, uint32_t& result);
// Adds heap buffers while they fit and the node count is below Target.
void AddHeapPages(uint32_t target);
// A free node for Buffer, linked in directly after the head.
PageNode* AddPageNode(PageBuffer* buffer, bool inExpandedMemory);
// Frees every buffer and node; the ring becomes empty.
void FreePagePool();

// Every access to a node's buffer goes through here: only a heap buffer's address is
// held in the node itself.
inline PageBuffer* PageBufferAddress(PageNode* node) {
  if (node->InExpandedMemory && ExpandedPageAddress != nullptr) [[unlikely]]
    return ExpandedPageAddress(node);
  return node->Buffer;
}
inline PageNode* PageNodeOf(PageBuffer* buffer) { return buffer->Node; }

// The buffer holding page PageNumber of key KeyNr, read on a miss. A failure
// when a write-back or the read fails or the page read is not a sound page of
// the key (ErrFileDefect).
Outcome GetPage(Fileblock* f, int32_t pageNumber, int keyNr, PageBuffer*& buffer);
// A new page of the key (from its free list or appended) and a buffer for it;
// the buffer's contents are whatever it held before.
Outcome NewPage(Fileblock* f, int32_t& pageNumber, PageBuffer*& buffer, int keyNr);
// Reached: page Page of key KeyNr is the root or is met by the search, from
// the root, for the first entry it holds (pages in the pool as they are there,
// the others as the file holds them; no buffer of the pool is taken). A page
// of the tree always is; a free page never is. A failure only when a read fails.
Outcome PageReachedFromRoot(Fileblock* f, int keyNr, int32_t page, bool& reached);
// Returns the buffer's page to its key's free list and frees the buffer.
Outcome FreePage(PageBuffer*& buffer);
void MarkPageDirty(PageBuffer* buffer);
// Sets the node's Journalled flag; ClearJournalledFlags clears it at the next commit.
void MarkPageJournalled(PageNode* node);
// Writes the page back; KeepPacked leaves it packed (the buffer is about to be
// reused). A failed write leaves the page dirty and unpacked.
Outcome WritePage(PageBuffer* buffer, bool keepPacked);
// Writes back the Fileblock's dirty pages (least recently used first); with
// Drop they are forgotten afterwards.
Outcome FlushPages(Fileblock* f, bool drop);
// FlushPages, then the key headers that are HeaderDirty.
Outcome FlushFileblock(Fileblock* f, bool drop);
// Forget pages without writing them.
void DropFileblockPages(Fileblock* f);
void DropKeyPages(Fileblock* f, int keyNr);

// Nodes looked at by lookups since the pool was built (the work a lookup costs).
extern uint64_t PageLookupSteps;

void TouchPage(PageNode* node);
void FreePagesFirst();
// Once F's journal is on disk its pages may be written over: clears the Journalled
// flags of F's pages (of every page when F is null), and only theirs.
void ClearJournalledFlags(const Fileblock* f = nullptr);

}  // namespace engine
