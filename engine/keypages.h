// Key pages in memory, the order of key entries, and the search and stepping
// that move a key's current position (its KeyPath).
//
// Key texts are passed as a length byte followed by the characters (at most
// MaxKeyLength); a key given back is written into KeyTextBytes bytes.
#pragma once

#include <cstdint>

#include "engine/fileblock.h"
#include "engine/formats.h"
#include "engine/pagecache.h"

namespace engine {

constexpr int KeyTextBytes = MaxKeyLength + 1;

// ---- the unpacked page ------------------------------------------------------

inline uint8_t* ItemSlot(PageBuffer* b, int i) { return b->Bytes + PageHeadSize + (i - 1) * PageItemSlotBytes; }
inline const uint8_t* ItemSlot(const PageBuffer* b, int i) {
  return b->Bytes + PageHeadSize + (i - 1) * PageItemSlotBytes;
}
inline int PageCount(const PageBuffer* b) { return GetWord(b->Bytes); }
inline void SetPageCount(PageBuffer* b, int count) { PutWord(b->Bytes, uint16_t(count)); }
inline int32_t PageLeftChild(const PageBuffer* b) { return GetLong(b->Bytes + 2); }
inline void SetPageLeftChild(PageBuffer* b, int32_t page) { PutLong(b->Bytes + 2, page); }
inline int32_t ItemRef(const PageBuffer* b, int i) { return GetLong(ItemSlot(b, i)); }
inline int32_t ItemChild(const PageBuffer* b, int i) { return GetLong(ItemSlot(b, i) + 4); }
inline void SetItemChild(PageBuffer* b, int i, int32_t page) { PutLong(ItemSlot(b, i) + 4, page); }
inline const uint8_t* ItemKey(const PageBuffer* b, int i) { return ItemSlot(b, i) + 8; }
// The subtree before item I + 1: LeftChild for 0, else item I's Child.
inline int32_t ChildAt(const PageBuffer* b, int i) { return i == 0 ? PageLeftChild(b) : ItemChild(b, i); }
inline void SetChildAt(PageBuffer* b, int i, int32_t page) {
  if (i == 0)
    SetPageLeftChild(b, page);
  else
    SetItemChild(b, i, page);
}

// One entry as held in a slot.
struct PageItem {
  int32_t Ref = 0;
  int32_t Child = 0;
  uint8_t Key[KeyTextBytes] = {0};
};
PageItem GetItem(const PageBuffer* b, int i);
void PutItem(PageBuffer* b, int i, const PageItem& item);
PageItem MakeItem(int32_t ref, int32_t child, const uint8_t* key);

// ---- conversion and order ---------------------------------------------------

// Between 39-byte slots and packed items of KeyLength + 9 bytes, in place.
void PackPage(PageBuffer* b, int keyLength);
void UnpackPage(PageBuffer* b, int keyLength);

// Copies a key text (length byte and that many characters, at most 30).
void CopyKeyString(const uint8_t* source, uint8_t* dest);

// -1, 0, 1: byte order of the texts, the shorter first on an equal common
// part; equal texts by record number when UseRefs.
int CompareKeys(const uint8_t* keyA, const uint8_t* keyB, int32_t refA, int32_t refB, bool useRefs);

// Bisection within a page. Found: the entry equals item M. Otherwise R (0 to
// Count) items sort before it and the descent goes on in ChildAt (R).
struct PageSearch {
  bool Found = false;
  int M = 0;
  int R = 0;
};
PageSearch SearchPage(const PageBuffer* b, const uint8_t* key, int32_t ref, bool useRefs);

// ---- search and stepping ------------------------------------------------------

// Found when the entry (Key, Ref) is there (Ref is then the entry's record
// number); the path is set in every case but a failure. A miss is no failure.
Outcome SearchKey(Fileblock* f, int keyNr, int32_t& ref, const uint8_t* key, bool& found);
// The position outside the index: the next step forward gives the first
// entry, the next step back the last.
void ResetKeyPosition(Fileblock* f, int keyNr);
// Ref and Key in: the caller's current entry (used when the position must be
// found again); out: the entry stepped to. Past the last entry (the first)
// ErrNoLargerKey (ErrNoSmallerKey).
Outcome NextKey(Fileblock* f, int keyNr, int32_t& ref, uint8_t* key);
Outcome PrevKey(Fileblock* f, int keyNr, int32_t& ref, uint8_t* key);
// The exact entry; when it is missing the next (Direction > 0), the previous
// (< 0) or failure (0, ErrNoMatchingEntry).
Outcome SeekExact(Fileblock* f, int keyNr, int32_t& ref, uint8_t* key, int direction);
// The first entry whose key is equal to or greater than Key.
Outcome SeekAtOrAfter(Fileblock* f, int keyNr, int32_t& ref, uint8_t* key);

}  // namespace engine
