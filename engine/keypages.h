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

constexpr int KeyTextBytes = MaxKeyLength + 1;

// ---- the unpacked page ------------------------------------------------------

inline uint8_t* ItemSlot(PageBuffer* B, int I) {
    return B->Bytes + PageHeadSize + (I - 1) * PageItemSlotBytes;
}
inline const uint8_t* ItemSlot(const PageBuffer* B, int I) {
    return B->Bytes + PageHeadSize + (I - 1) * PageItemSlotBytes;
}
inline int PageCount(const PageBuffer* B) { return GetWord(B->Bytes); }
inline void SetPageCount(PageBuffer* B, int Count) { PutWord(B->Bytes, uint16_t(Count)); }
inline int32_t PageLeftChild(const PageBuffer* B) { return GetLong(B->Bytes + 2); }
inline void SetPageLeftChild(PageBuffer* B, int32_t Page) { PutLong(B->Bytes + 2, Page); }
inline int32_t ItemRef(const PageBuffer* B, int I) { return GetLong(ItemSlot(B, I)); }
inline int32_t ItemChild(const PageBuffer* B, int I) { return GetLong(ItemSlot(B, I) + 4); }
inline void SetItemChild(PageBuffer* B, int I, int32_t Page) { PutLong(ItemSlot(B, I) + 4, Page); }
inline const uint8_t* ItemKey(const PageBuffer* B, int I) { return ItemSlot(B, I) + 8; }
// The subtree before item I + 1: LeftChild for 0, else item I's Child.
inline int32_t ChildAt(const PageBuffer* B, int I) { return I == 0 ? PageLeftChild(B) : ItemChild(B, I); }
inline void SetChildAt(PageBuffer* B, int I, int32_t Page) {
    if (I == 0)
        SetPageLeftChild(B, Page);
    else
        SetItemChild(B, I, Page);
}

// One entry as held in a slot.
struct PageItem {
    int32_t Ref = 0;
    int32_t Child = 0;
    uint8_t Key[KeyTextBytes] = {0};
};
PageItem GetItem(const PageBuffer* B, int I);
void PutItem(PageBuffer* B, int I, const PageItem& Item);
PageItem MakeItem(int32_t Ref, int32_t Child, const uint8_t* Key);

// ---- conversion and order ---------------------------------------------------

// Between 39-byte slots and packed items of KeyLength + 9 bytes, in place.
void PackPage(PageBuffer* B, int KeyLength);
void UnpackPage(PageBuffer* B, int KeyLength);

// Copies a key text (length byte and that many characters, at most 30).
void CopyKeyString(const uint8_t* Source, uint8_t* Dest);

// -1, 0, 1: byte order of the texts, the shorter first on an equal common
// part; equal texts by record number when UseRefs.
int CompareKeys(const uint8_t* KeyA, const uint8_t* KeyB, int32_t RefA, int32_t RefB, bool UseRefs);

// Bisection within a page. Found: the entry equals item M. Otherwise R (0 to
// Count) items sort before it and the descent goes on in ChildAt (R).
struct PageSearch {
    bool Found = false;
    int M = 0;
    int R = 0;
};
PageSearch SearchPage(const PageBuffer* B, const uint8_t* Key, int32_t Ref, bool UseRefs);

// ---- search and stepping ------------------------------------------------------

// true when the entry (Key, Ref) is found (Ref is then the entry's record
// number); the path is set in every case.
bool SearchKey(Fileblock* F, int KeyNr, int32_t& Ref, const uint8_t* Key);
// The position outside the index: the next step forward gives the first
// entry, the next step back the last.
void ResetKeyPosition(Fileblock* F, int KeyNr);
// Ref and Key in: the caller's current entry (used when the position must be
// found again); out: the entry stepped to.
bool NextKey(Fileblock* F, int KeyNr, int32_t& Ref, uint8_t* Key);
bool PrevKey(Fileblock* F, int KeyNr, int32_t& Ref, uint8_t* Key);
// The exact entry; when it is missing the next (Direction > 0), the previous
// (< 0) or failure (0).
bool SeekExact(Fileblock* F, int KeyNr, int32_t& Ref, uint8_t* Key, int Direction);
// The first entry whose key is equal to or greater than Key.
bool SeekAtOrAfter(Fileblock* F, int KeyNr, int32_t& Ref, uint8_t* Key);
