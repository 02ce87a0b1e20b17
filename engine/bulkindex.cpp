#include "engine/bulkindex.h"

#include <algorithm>
#include <cstring>

#include "engine/doslayer.h"
#include "engine/engine.h"
#include "engine/formats.h"
#include "engine/headers.h"
#include "engine/lifecycle.h"
#include "engine/pagecache.h"
#include "engine/status.h"
#include "platform/core/heap.h"

namespace engine {

namespace {

// The order of CompareKeys with record numbers, inlined for the sort.
inline bool Before(const BulkKeyEntry& a, const BulkKeyEntry& b) {
  if (a.Prefix != b.Prefix) return a.Prefix < b.Prefix;
  const int la = std::min<int>(a.Key[0], MaxKeyLength), lb = std::min<int>(b.Key[0], MaxKeyLength);
  // Equal prefixes of texts of 8 characters or fewer: equal texts, or one
  // ends in zeros that the other has not.
  if (la <= 8 && lb <= 8) return la != lb ? la < lb : a.Ref < b.Ref;
  const int c = std::memcmp(a.Key + 1, b.Key + 1, size_t(std::min(la, lb)));
  if (c != 0) return c < 0;
  if (la != lb) return la < lb;
  return a.Ref < b.Ref;
}

[[nodiscard]] bool SameText(const BulkKeyEntry& a, const BulkKeyEntry& b) {
  return a.Key[0] == b.Key[0] && std::memcmp(a.Key + 1, b.Key + 1, a.Key[0]) == 0;
}

// Pages on a level of M entries: one when they fit, else as few as hold
// them with a separator between each two. The fewest items a page then gets
// is half a page (M = Items + 1 gives two pages of Items / 2).
int64_t PagesFor(int64_t m, int items) { return m <= items ? 1 : (m + 1 + items) / (items + 1); }

// The key's pages go out through a window of whole page sets, read and
// written in one piece each: the pages of one key lie a page set apart, and
// are written in the order of their numbers. Page sets past the end of the
// file start as zeros, as an allocation appends them.
class PageSetWindow {
 public:
  PageSetWindow(Fileblock* f, const FileDescriptor& d) : f_(f), d_(d) {
    // As much as the heap can spare, one page set at least.
    const int64_t room = std::min<int64_t>(WindowBytes, int64_t(platform::heap::LargestFree() / 2));
    sets_ = std::max<int64_t>(1, room / f->PageSetSize);
  }
  ~PageSetWindow() { platform::heap::Free(bytes_); }
  Outcome Put(int32_t pageNumber, const uint8_t* page, int64_t count) {
    if (bytes_ == nullptr || pageNumber < first_ || pageNumber >= first_ + sets_) {
      if (const Outcome flushed = Flush(); !flushed.Ok()) return flushed;
      if (const Outcome loaded = Load(pageNumber); !loaded.Ok()) return loaded;
    }
    const int64_t at = int64_t(pageNumber - first_) * f_->PageSetSize + d_.KeyBase;
    std::memcpy(bytes_ + at, page, size_t(count));
    used_ = std::max<int64_t>(used_, pageNumber - first_ + 1);
    return {};
  }
  Outcome Flush() {
    if (bytes_ == nullptr || used_ == 0) return {};
    const int64_t position = int64_t(first_) * f_->PageSetSize;
    if (const Outcome written = WriteFileAt(f_->IndexFile, position, used_ * f_->PageSetSize, bytes_); !written.Ok())
      return written;
    if (first_ + used_ - 1 > f_->PageSetCount) f_->PageSetCount = int32_t(first_ + used_ - 1);
    used_ = 0;
    return {};
  }

 private:
  static constexpr int64_t WindowBytes = 256 * 1024;
  Outcome Load(int32_t pageNumber) {
    if (bytes_ == nullptr) {
      bytes_ = static_cast<uint8_t*>(platform::heap::Allocate(size_t(sets_ * f_->PageSetSize)));
      if (bytes_ == nullptr) return Outcome::Failure(ErrWorkBuffers);
    }
    first_ = pageNumber;
    std::memset(bytes_, 0, size_t(sets_ * f_->PageSetSize));
    // The sets the file holds already keep the other keys' pages.
    const int64_t present = std::min<int64_t>(int64_t(f_->PageSetCount) - first_ + 1, sets_);
    if (present > 0) {
      if (const Outcome read =
              ReadFileAt(f_->IndexFile, int64_t(first_) * f_->PageSetSize, present * f_->PageSetSize, bytes_);
          !read.Ok())
        return read;
    }
    used_ = std::max<int64_t>(present, 0);
    return {};
  }
  Fileblock* f_;
  const FileDescriptor& d_;
  int64_t sets_ = 1;
  int32_t first_ = 0;
  int64_t used_ = 0;
  uint8_t* bytes_ = nullptr;
};

// A page in its packed form, as the page cache writes it back.
class PackedPage {
 public:
  PackedPage(int keyLength, int32_t pageBytes) : keyLength_(keyLength) {
    slot_ = std::min<int64_t>(pageBytes, PageImageBytes);
    std::memset(bytes_, 0, sizeof bytes_);
  }
  void Start(int32_t leftChild) {
    std::memset(bytes_, 0, size_t(slot_));
    count_ = 0;
    PutLong(bytes_ + 2, leftChild);
  }
  void Add(const BulkKeyEntry& e, int32_t child) {
    uint8_t* p = bytes_ + PageHeadSize + size_t(count_) * ItemBytes(keyLength_);
    PutLong(p, e.Ref);
    PutLong(p + 4, child);
    const int n = std::min<int>(e.Key[0], keyLength_);
    p[8] = uint8_t(n);
    std::memcpy(p + 9, e.Key + 1, size_t(n));
    ++count_;
  }
  Outcome Write(PageSetWindow& w, int32_t pageNumber) {
    PutWord(bytes_, uint16_t(count_));
    return w.Put(pageNumber, bytes_, slot_);
  }

 private:
  int keyLength_;
  int64_t slot_ = 0;
  int count_ = 0;
  uint8_t bytes_[PageImageBytes] = {0};
};

// A level's entries above the leaves: indexes into the sorted entries.
struct IndexArray {
  int32_t* Items = nullptr;
  ~IndexArray() { platform::heap::Free(Items); }
  bool Make(int64_t n) {
    platform::heap::Free(Items);
    Items = static_cast<int32_t*>(platform::heap::Allocate(size_t(std::max<int64_t>(n, 1)) * sizeof(int32_t)));
    return Items != nullptr;
  }
};

}  // namespace

BulkKeyBuilder::~BulkKeyBuilder() { platform::heap::Free(entries_); }

bool BulkKeyBuilder::Reserve(int32_t capacity) {
  platform::heap::Free(entries_);
  entries_ = nullptr;
  capacity_ = count_ = 0;
  const size_t bytes = size_t(std::max<int32_t>(capacity, 1)) * sizeof(BulkKeyEntry);
  if (platform::heap::LargestFree() < bytes) return false;
  entries_ = static_cast<BulkKeyEntry*>(platform::heap::Allocate(bytes));
  if (entries_ == nullptr) return false;
  capacity_ = std::max<int32_t>(capacity, 1);
  return true;
}

bool BulkKeyBuilder::Add(int32_t ref, const uint8_t* key) {
  if (count_ >= capacity_) return false;
  BulkKeyEntry& e = entries_[count_++];
  e.Ref = ref;
  CopyKeyString(key, e.Key);
  e.Prefix = 0;
  for (int i = 1; i <= 8; ++i) e.Prefix = (e.Prefix << 8) | (i <= e.Key[0] ? e.Key[i] : 0);
  return true;
}

void BulkKeyBuilder::Sort() { std::sort(entries_, entries_ + count_, Before); }

int32_t BulkKeyBuilder::TakeDuplicates(int32_t* refs) {
  int32_t kept = 0, taken = 0;
  for (int32_t i = 0; i < count_; ++i) {
    if (kept > 0 && SameText(entries_[kept - 1], entries_[i]))
      refs[taken++] = entries_[i].Ref;
    else
      entries_[kept++] = entries_[i];
  }
  count_ = kept;
  std::sort(refs, refs + taken);
  return taken;
}

Outcome BulkKeyBuilder::WriteTree(Fileblock* f, int keyNr) const {
  FileDescriptor& d = Descriptor(*f, keyNr);
  if (d.Root != 0 || d.Highest != 0 || d.EntryCount != 0 || d.ItemsPerPage < 2 || d.ItemsPerPage > MaxItemsPerPage)
    return Outcome::Failure(ErrFileDefect);
  const int items = d.ItemsPerPage;
  int64_t total = 0;
  int height = 0;
  for (int64_t m = count_; m > 0;) {
    const int64_t p = PagesFor(m, items);
    total += p;
    ++height;
    if (p == 1) break;
    m = p - 1;
  }
  if (height > MaxHeight) return Outcome::Failure(ErrFileDefect);
  if (total > INT32_MAX || !WithinFormat(0, (total + 1) * int64_t(f->PageSetSize)))
    return Outcome::Failure(ErrTooManyRecords);
  DropKeyPages(f, keyNr);
  // Pages of other keys cached from the sets about to be rewritten go
  // back first, so the window reads them as they are.
  if (const Outcome flushed = FlushPages(f, false); !flushed.Ok()) return flushed;

  PageSetWindow window(f, d);
  PackedPage page(d.KeyLength, d.PageBytes);
  IndexArray cur, next;
  bool leaves = true;
  int64_t m = count_;
  int32_t first = 1;  // the level's first page number
  int32_t below = 0;  // the first page number of the level below
  int32_t root = 0;
  auto entryAt = [&](int64_t pos) -> const BulkKeyEntry& { return entries_[leaves ? pos : cur.Items[pos]]; };
  while (m > 0) {
    const int64_t p = PagesFor(m, items);
    if (p > 1 && !next.Make(p - 1)) return Outcome::Failure(ErrWorkBuffers);
    const int64_t inPages = m - (p - 1);
    const int64_t base = inPages / p, extra = inPages % p;
    int64_t pos = 0;
    int32_t child = below;
    auto nextChild = [&] { return leaves ? 0 : child++; };
    for (int64_t i = 0; i < p; ++i) {
      const int64_t c = base + (i < extra ? 1 : 0);
      page.Start(nextChild());
      for (int64_t t = 0; t < c; ++t) {
        const BulkKeyEntry& e = entryAt(pos++);
        page.Add(e, nextChild());
      }
      if (const Outcome written = page.Write(window, first + int32_t(i)); !written.Ok()) return written;
      if (i + 1 < p) next.Items[i] = leaves ? int32_t(pos) : cur.Items[pos];
      if (i + 1 < p) ++pos;
    }
    if (p == 1) {
      root = first;
      break;
    }
    std::swap(cur.Items, next.Items);
    leaves = false;
    m = p - 1;
    below = first;
    first += int32_t(p);
  }
  if (const Outcome flushed = window.Flush(); !flushed.Ok()) return flushed;
  d.Root = root;
  d.Highest = int32_t(total);
  d.EntryCount = count_;
  d.FreeHead = -1;
  d.FreeCount = 0;
  d.PositionValid = false;
  d.KeyPathDepth = 0;
  d.HeaderDirty = true;
  return {};
}

// ---- bulk load -------------------------------------------------------------------

namespace {

// The data file is marked in use on disk before the load writes to it.
Outcome MarkBulkLoad(Fileblock* f) {
  const uint8_t one = 1;
  if (const Outcome written = WriteFileAt(f->DataFile, DataInUseOffset, 1, &one); !written.Ok()) return written;
  if (const Outcome committed = CommitDataFile(f); !committed.Ok()) return committed;
  f->InUseWritten = true;
  MarkFileblockDamaged(f);
  f->SaveMode = false;
  return {};
}

// The loaded data goes to the file with its header, the mark still set.
Outcome WriteBulkLoadData(Fileblock* f) {
  Descriptor(*f, 0).HeaderDirty = true;
  if (const Outcome flushed = FlushFileblock(f, false); !flushed.Ok()) return flushed;
  if (const Outcome written = WriteHeader(f, 0, 1); !written.Ok()) return written;
  return CommitDataFile(f);
}

}  // namespace

Outcome StartBulkLoad(Fileblock* f) {
  EnterFileblock(f, GuardWrite | GuardLockRequired);
  if (EngineStatus) Report(MarkBulkLoad(f));
  LeaveEngine(f);
  return EngineStatus ? Outcome() : StatusFailure();
}

Outcome FinishBulkLoadData(Fileblock* f, bool saveMode) {
  EnterFileblock(f, GuardWrite | GuardLockRequired);
  if (EngineStatus) {
    // What the lock's waits noted is no failure of the writes.
    ClearEngineStatus();
    Report(WriteBulkLoadData(f));
  }
  LeaveEngine(f);
  if (FileblockRegistered(f)) f->SaveMode = saveMode;
  return EngineStatus ? Outcome() : StatusFailure();
}

}  // namespace engine
