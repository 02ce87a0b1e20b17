#include "engine/keypages.h"

#include <cstring>

#include "engine/status.h"

namespace engine {

namespace {

[[nodiscard]] bool Fail(int16_t code) {
  SetEngineError(code);
  return false;
}

int KeyLen(const uint8_t* key) { return key[0] > MaxKeyLength ? MaxKeyLength : key[0]; }

void ReturnItem(const PageBuffer* b, int i, int32_t& ref, uint8_t* key) {
  ref = ItemRef(b, i);
  CopyKeyString(ItemKey(b, i), key);
}

// Pushes a level; a tree deeper than the path can hold is a damaged file.
[[nodiscard]] bool PushLevel(FileDescriptor& d, int32_t page, int index) {
  if (d.KeyPathDepth >= MaxHeight) return Fail(ErrFileDefect);
  d.KeyPathDepth++;
  d.KeyPath[d.KeyPathDepth].PageNumber = page;
  d.KeyPath[d.KeyPathDepth].Index = uint8_t(index);
  return true;
}

// The page of the path's top level; its index must lie within the page.
[[nodiscard]] bool TopPage(Fileblock* f, int keyNr, PageBuffer*& b) {
  FileDescriptor& d = Descriptor(*f, keyNr);
  const KeyPathLevel& l = d.KeyPath[d.KeyPathDepth];
  if (const Outcome got = GetPage(f, l.PageNumber, keyNr, b); !got.Ok()) return Report(got);
  if (l.Index > PageCount(b)) return Fail(ErrFileDefect);
  return true;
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

bool SearchKey(Fileblock* f, int keyNr, int32_t& ref, const uint8_t* key) {
  // Callers tell a miss from a failure by the error code.
  ClearEngineStatus();
  FileDescriptor& d = Descriptor(*f, keyNr);
  d.PositionValid = false;
  d.KeyPathDepth = 0;
  int32_t page = d.Root;
  bool found = false;
  while (page != 0 && !found) {
    if (!PushLevel(d, page, 0)) return false;
    PageBuffer* b = nullptr;
    // A failed read leaves the position invalid, so the next step searches
    // again instead of walking a partial path.
    if (const Outcome got = GetPage(f, page, keyNr, b); !got.Ok()) return Report(got);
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
  EngineStatus = found;
  return found;
}

void ResetKeyPosition(Fileblock* f, int keyNr) {
  FileDescriptor& d = Descriptor(*f, keyNr);
  d.KeyPathDepth = 0;
  d.PositionValid = true;
}

bool NextKey(Fileblock* f, int keyNr, int32_t& ref, uint8_t* key) {
  FileDescriptor& d = Descriptor(*f, keyNr);
  if (!d.PositionValid) {
    if (!d.SequentialAllowed) return Fail(ErrSequentialForward);
    int32_t r = ref;
    uint8_t k[KeyTextBytes];
    CopyKeyString(key, k);
    LeftInStatus(SearchKey(f, keyNr, r, k));
    if (EngineErrorCode != 0) return false;
    // A miss leaves the path at the predecessor, where the step starts.
  }
  d.PositionValid = false;
  PageBuffer* b = nullptr;
  int32_t child = d.Root;
  if (d.KeyPathDepth > 0) {
    if (!TopPage(f, keyNr, b)) return false;
    child = ChildAt(b, d.KeyPath[d.KeyPathDepth].Index);
  }
  while (child != 0) {
    if (!PushLevel(d, child, 0)) return false;
    if (const Outcome got = GetPage(f, child, keyNr, b); !got.Ok()) return Report(got);
    child = PageLeftChild(b);
  }
  // B is the top level's page already: a step within a leaf looks it up once.
  if (d.KeyPathDepth > 0) {
    while (d.KeyPathDepth > 1 && d.KeyPath[d.KeyPathDepth].Index == PageCount(b)) {
      d.KeyPathDepth--;
      if (!TopPage(f, keyNr, b)) return false;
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
  if (d.KeyPathDepth == 0) return Fail(ErrNoLargerKey);
  EngineStatus = true;
  return true;
}

bool PrevKey(Fileblock* f, int keyNr, int32_t& ref, uint8_t* key) {
  FileDescriptor& d = Descriptor(*f, keyNr);
  if (!d.PositionValid) {
    if (!d.SequentialAllowed) return Fail(ErrSequentialBack);
    int32_t r = ref;
    uint8_t k[KeyTextBytes];
    CopyKeyString(key, k);
    if (!SeekExact(f, keyNr, r, k, 0)) {
      if (EngineErrorCode != ErrNoMatchingEntry) return false;
      ClearEngineStatus();
      return SeekExact(f, keyNr, ref, key, -1);
    }
  }
  d.PositionValid = false;
  PageBuffer* b = nullptr;
  int32_t child = d.Root;
  if (d.KeyPathDepth > 0) {
    if (!TopPage(f, keyNr, b)) return false;
    KeyPathLevel& l = d.KeyPath[d.KeyPathDepth];
    if (l.Index == 0) return Fail(ErrFileDefect);
    l.Index--;
    child = ChildAt(b, l.Index);
  }
  while (child != 0) {
    if (const Outcome got = GetPage(f, child, keyNr, b); !got.Ok()) return Report(got);
    if (!PushLevel(d, child, PageCount(b))) return false;
    child = ItemChild(b, PageCount(b));
  }
  if (d.KeyPathDepth > 0) {
    while (d.KeyPathDepth > 1 && d.KeyPath[d.KeyPathDepth].Index == 0) {
      d.KeyPathDepth--;
      if (!TopPage(f, keyNr, b)) return false;
    }
    const KeyPathLevel& l = d.KeyPath[d.KeyPathDepth];
    if (l.Index == 0)
      d.KeyPathDepth = 0;
    else
      ReturnItem(b, l.Index, ref, key);
  }
  d.PositionValid = true;
  if (d.KeyPathDepth == 0) return Fail(ErrNoSmallerKey);
  EngineStatus = true;
  return true;
}

bool SeekExact(Fileblock* f, int keyNr, int32_t& ref, uint8_t* key, int direction) {
  if (SearchKey(f, keyNr, ref, key)) return true;
  if (EngineErrorCode != 0) return false;
  ClearEngineStatus();
  FileDescriptor& d = Descriptor(*f, keyNr);
  if (direction > 0) return NextKey(f, keyNr, ref, key);
  if (direction < 0) {
    if (d.KeyPathDepth == 0) return Fail(ErrNoSmallerKey);
    PageBuffer* b = nullptr;
    if (!TopPage(f, keyNr, b)) return false;
    const int i = d.KeyPath[d.KeyPathDepth].Index;
    if (i == 0) return Fail(ErrFileDefect);
    ReturnItem(b, i, ref, key);
    EngineStatus = true;
    return true;
  }
  return Fail(ErrNoMatchingEntry);
}

bool SeekAtOrAfter(Fileblock* f, int keyNr, int32_t& ref, uint8_t* key) {
  ref = 0;
  if (SearchKey(f, keyNr, ref, key)) return true;
  if (EngineErrorCode == 0) {
    ClearEngineStatus();
    if (NextKey(f, keyNr, ref, key)) return true;
  }
  if (EngineErrorCode == 0 || (EngineErrorCode >= FirstKeyNotFoundCode && EngineErrorCode <= LastKeyNotFoundCode))
    return Fail(ErrNoKeyAtOrAfter);
  return false;
}

}  // namespace engine
