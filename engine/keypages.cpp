#include "engine/keypages.h"

#include <cstring>

#include "engine/status.h"

namespace engine {

namespace {

int KeyLen(const uint8_t* key) { return key[0] > MaxKeyLength ? MaxKeyLength : key[0]; }

void ReturnItem(const PageBuffer* b, int i, int32_t& ref, uint8_t* key) {
  ref = ItemRef(b, i);
  CopyKeyString(ItemKey(b, i), key);
}

// Pushes a level; a tree deeper than the path can hold is a damaged file.
Outcome PushLevel(FileDescriptor& d, int32_t page, int index) {
  if (d.KeyPathDepth >= MaxHeight) return Outcome::Failure(ErrFileDefect);
  d.KeyPathDepth++;
  d.KeyPath[d.KeyPathDepth].PageNumber = page;
  d.KeyPath[d.KeyPathDepth].Index = uint8_t(index);
  return {};
}

// The page of the path's top level; its index must lie within the page.
Outcome TopPage(Fileblock* f, int keyNr, PageBuffer*& b) {
  FileDescriptor& d = Descriptor(*f, keyNr);
  const KeyPathLevel& l = d.KeyPath[d.KeyPathDepth];
  if (const Outcome got = GetPage(f, l.PageNumber, keyNr, b); !got.Ok()) return got;
  if (l.Index > PageCount(b)) return Outcome::Failure(ErrFileDefect);
  return {};
}

}  // namespace

PageItem GetItem(const PageBuffer* b, int i) {
  PageItem it;
  it.Ref = ItemRef(b, i);
  it.Child = ItemChild(b, i);
  CopyKeyString(ItemKey(b, i), it.Key);
  return it;
}

void PutItem(PageBuffer* b, int i, const PageItem& item) {
  uint8_t* s = ItemSlot(b, i);
  PutLong(s, item.Ref);
  PutLong(s + 4, item.Child);
  CopyKeyString(item.Key, s + 8);
}

PageItem MakeItem(int32_t ref, int32_t child, const uint8_t* key) {
  PageItem it;
  it.Ref = ref;
  it.Child = child;
  CopyKeyString(key, it.Key);
  return it;
}

void PackPage(PageBuffer* b, int keyLength) {
  if (keyLength >= MaxKeyLength || keyLength < 0) return;
  int count = PageCount(b);
  if (count > MaxItemsPerPage) count = MaxItemsPerPage;
  const int item = ItemBytes(keyLength);
  for (int i = 2; i <= count; i++) std::memmove(b->Bytes + PageHeadSize + (i - 1) * item, ItemSlot(b, i), size_t(item));
}

void UnpackPage(PageBuffer* b, int keyLength) {
  if (keyLength >= MaxKeyLength || keyLength < 0) return;
  int count = PageCount(b);
  if (count > MaxItemsPerPage) count = MaxItemsPerPage;
  const int item = ItemBytes(keyLength);
  for (int i = count; i >= 2; i--) std::memmove(ItemSlot(b, i), b->Bytes + PageHeadSize + (i - 1) * item, size_t(item));
}

void CopyKeyString(const uint8_t* source, uint8_t* dest) {
  const int n = KeyLen(source);
  std::memmove(dest + 1, source + 1, size_t(n));
  dest[0] = uint8_t(n);
}

int CompareKeys(const uint8_t* keyA, const uint8_t* keyB, int32_t refA, int32_t refB, bool useRefs) {
  const int la = KeyLen(keyA), lb = KeyLen(keyB);
  const int common = la < lb ? la : lb;
  for (int i = 1; i <= common; i++)
    if (keyA[i] != keyB[i]) return keyA[i] > keyB[i] ? 1 : -1;
  if (la != lb) return la > lb ? 1 : -1;
  // Record numbers compare as numbers; a difference could overflow.
  if (useRefs && refA != refB) return refA > refB ? 1 : -1;
  return 0;
}

PageSearch SearchPage(const PageBuffer* b, const uint8_t* key, int32_t ref, bool useRefs) {
  PageSearch s;
  int l = 1, r = PageCount(b), m = 0;
  while (l <= r) {
    m = (l + r) / 2;
    const int c = CompareKeys(key, ItemKey(b, m), ref, ItemRef(b, m), useRefs);
    if (c <= 0) r = m - 1;
    if (c >= 0) l = m + 1;
  }
  s.Found = l - r > 1;
  s.M = m;
  s.R = r;
  return s;
}

Outcome SearchKey(Fileblock* f, int keyNr, int32_t& ref, const uint8_t* key, bool& found) {
  FileDescriptor& d = Descriptor(*f, keyNr);
  d.PositionValid = false;
  d.KeyPathDepth = 0;
  int32_t page = d.Root;
  found = false;
  while (page != 0 && !found) {
    if (const Outcome pushed = PushLevel(d, page, 0); !pushed.Ok()) return pushed;
    PageBuffer* b = nullptr;
    // A failed read leaves the position invalid, so the next step searches
    // again instead of walking a partial path.
    if (const Outcome got = GetPage(f, page, keyNr, b); !got.Ok()) return got;
    const PageSearch s = SearchPage(b, key, ref, d.AllowDuplicates);
    if (s.Found) {
      ref = ItemRef(b, s.M);
      d.KeyPath[d.KeyPathDepth].Index = uint8_t(s.M);
      found = true;
    } else {
      d.KeyPath[d.KeyPathDepth].Index = uint8_t(s.R);
      page = ChildAt(b, s.R);
    }
  }
  if (!found)
    while (d.KeyPathDepth > 0 && d.KeyPath[d.KeyPathDepth].Index == 0) d.KeyPathDepth--;
  d.PositionValid = true;
  return {};
}

void ResetKeyPosition(Fileblock* f, int keyNr) {
  FileDescriptor& d = Descriptor(*f, keyNr);
  d.KeyPathDepth = 0;
  d.PositionValid = true;
}

Outcome NextKey(Fileblock* f, int keyNr, int32_t& ref, uint8_t* key) {
  FileDescriptor& d = Descriptor(*f, keyNr);
  if (!d.PositionValid) {
    if (!d.SequentialAllowed) return Outcome::Failure(ErrSequentialForward);
    int32_t r = ref;
    uint8_t k[KeyTextBytes];
    CopyKeyString(key, k);
    ClearEngineStatus();
    // A miss leaves the path at the predecessor, where the step starts.
    bool found = false;
    if (const Outcome searched = SearchKey(f, keyNr, r, k, found); !searched.Ok()) return searched;
  }
  d.PositionValid = false;
  PageBuffer* b = nullptr;
  int32_t child = d.Root;
  if (d.KeyPathDepth > 0) {
    if (const Outcome top = TopPage(f, keyNr, b); !top.Ok()) return top;
    child = ChildAt(b, d.KeyPath[d.KeyPathDepth].Index);
  }
  while (child != 0) {
    if (const Outcome pushed = PushLevel(d, child, 0); !pushed.Ok()) return pushed;
    if (const Outcome got = GetPage(f, child, keyNr, b); !got.Ok()) return got;
    child = PageLeftChild(b);
  }
  // B is the top level's page already: a step within a leaf looks it up once.
  if (d.KeyPathDepth > 0) {
    while (d.KeyPathDepth > 1 && d.KeyPath[d.KeyPathDepth].Index == PageCount(b)) {
      d.KeyPathDepth--;
      if (const Outcome top = TopPage(f, keyNr, b); !top.Ok()) return top;
    }
    KeyPathLevel& l = d.KeyPath[d.KeyPathDepth];
    if (l.Index < PageCount(b)) {
      l.Index++;
      ReturnItem(b, l.Index, ref, key);
    } else {
      d.KeyPathDepth = 0;
    }
  }
  d.PositionValid = true;
  if (d.KeyPathDepth == 0) return Outcome::Failure(ErrNoLargerKey);
  return {};
}

Outcome PrevKey(Fileblock* f, int keyNr, int32_t& ref, uint8_t* key) {
  FileDescriptor& d = Descriptor(*f, keyNr);
  if (!d.PositionValid) {
    if (!d.SequentialAllowed) return Outcome::Failure(ErrSequentialBack);
    int32_t r = ref;
    uint8_t k[KeyTextBytes];
    CopyKeyString(key, k);
    if (const Outcome exact = SeekExact(f, keyNr, r, k, 0); !exact.Ok()) {
      if (exact.Code() != ErrNoMatchingEntry) return exact;
      return SeekExact(f, keyNr, ref, key, -1);
    }
  }
  d.PositionValid = false;
  PageBuffer* b = nullptr;
  int32_t child = d.Root;
  if (d.KeyPathDepth > 0) {
    if (const Outcome top = TopPage(f, keyNr, b); !top.Ok()) return top;
    KeyPathLevel& l = d.KeyPath[d.KeyPathDepth];
    if (l.Index == 0) return Outcome::Failure(ErrFileDefect);
    l.Index--;
    child = ChildAt(b, l.Index);
  }
  while (child != 0) {
    if (const Outcome got = GetPage(f, child, keyNr, b); !got.Ok()) return got;
    if (const Outcome pushed = PushLevel(d, child, PageCount(b)); !pushed.Ok()) return pushed;
    child = ItemChild(b, PageCount(b));
  }
  if (d.KeyPathDepth > 0) {
    while (d.KeyPathDepth > 1 && d.KeyPath[d.KeyPathDepth].Index == 0) {
      d.KeyPathDepth--;
      if (const Outcome top = TopPage(f, keyNr, b); !top.Ok()) return top;
    }
    const KeyPathLevel& l = d.KeyPath[d.KeyPathDepth];
    if (l.Index == 0)
      d.KeyPathDepth = 0;
    else
      ReturnItem(b, l.Index, ref, key);
  }
  d.PositionValid = true;
  if (d.KeyPathDepth == 0) return Outcome::Failure(ErrNoSmallerKey);
  return {};
}

Outcome SeekExact(Fileblock* f, int keyNr, int32_t& ref, uint8_t* key, int direction) {
  ClearEngineStatus();
  bool found = false;
  if (const Outcome searched = SearchKey(f, keyNr, ref, key, found); !searched.Ok()) return searched;
  if (found) return {};
  FileDescriptor& d = Descriptor(*f, keyNr);
  if (direction > 0) return NextKey(f, keyNr, ref, key);
  if (direction < 0) {
    if (d.KeyPathDepth == 0) return Outcome::Failure(ErrNoSmallerKey);
    PageBuffer* b = nullptr;
    if (const Outcome top = TopPage(f, keyNr, b); !top.Ok()) return top;
    const int i = d.KeyPath[d.KeyPathDepth].Index;
    if (i == 0) return Outcome::Failure(ErrFileDefect);
    ReturnItem(b, i, ref, key);
    return {};
  }
  return Outcome::Failure(ErrNoMatchingEntry);
}

Outcome SeekAtOrAfter(Fileblock* f, int keyNr, int32_t& ref, uint8_t* key) {
  ref = 0;
  ClearEngineStatus();
  bool found = false;
  Outcome sought = SearchKey(f, keyNr, ref, key, found);
  if (sought.Ok()) {
    if (found) return {};
    sought = NextKey(f, keyNr, ref, key);
    if (sought.Ok()) return {};
  }
  if (sought.Code() >= FirstKeyNotFoundCode && sought.Code() <= LastKeyNotFoundCode)
    return Outcome::Failure(ErrNoKeyAtOrAfter);
  return sought;
}

}  // namespace engine
