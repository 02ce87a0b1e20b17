#include "engine/btree.h"

#include <cstring>

#include "engine/formats.h"
#include "engine/headers.h"
#include "engine/journal.h"
#include "engine/keypages.h"
#include "engine/pagecache.h"
#include "engine/status.h"

namespace engine {

namespace {

// Passed to JournalHeader when the header is journalled without a page having been taken from the
// free list.
constexpr int32_t NoReusedLink = -2;
// The header shares the journal set with page numbers, so its mark has to be a value that no page
// number can take.
constexpr int32_t HeaderInSet = -2;

// Entries of one or two pages and a separator, in order, to be dealt out again.
struct ItemRun {
  PageItem Items[2 * MaxItemsPerPage + 2];
  int Count = 0;

  void Add(const PageItem& it) { Items[Count++] = it; }
  // Items From..To of page B.
  void AddPage(const PageBuffer* b, int from, int to) {
    for (int i = from; i <= to; i++) Add(GetItem(b, i));
  }
  // Writes N entries from index First as the whole of page B.
  void Deal(PageBuffer* b, int first, int n) const {
    for (int i = 0; i < n; i++) PutItem(b, i + 1, Items[first + i]);
    SetPageCount(b, n);
  }
};

// Slots I..Count of a page move up one place (making room at I).
void OpenSlot(PageBuffer* b, int i) {
  const int count = PageCount(b);
  if (i <= count) std::memmove(ItemSlot(b, i + 1), ItemSlot(b, i), size_t(count - i + 1) * PageItemSlotBytes);
}

// Slot I goes; the slots after it move down one place.
void CloseSlot(PageBuffer* b, int i) {
  const int count = PageCount(b);
  if (i < count) std::memmove(ItemSlot(b, i), ItemSlot(b, i + 1), size_t(count - i) * PageItemSlotBytes);
  SetPageCount(b, count - 1);
}

class TreeChange {
 public:
  TreeChange(Fileblock* f, int keyNr, int32_t ref, const uint8_t* key)
      : f_(f), keyNr_(keyNr), d_(Descriptor(*f, keyNr)), ref_(ref) {
    CopyKeyString(key, key_);
    items_ = d_.ItemsPerPage;
    half_ = items_ / 2;
  }

  // In save mode a failed change is undone by the replay of the journal,
  // which restores the file but only the headers it holds images of: the
  // key's header in memory goes back to its state at the start as well (its
  // image may not have reached the journal when an allocation had already
  // changed it).
  // Changed: the entry was added (removed); not when an equal entry exists
  // (none does), which is no failure.
  Outcome Insert(bool& changed) { return Undone(InsertSteps(), changed); }
  Outcome Remove(bool& changed) { return Undone(RemoveSteps(), changed); }

 private:
  Outcome InsertSteps();
  Outcome RemoveSteps();
  Outcome Undone(Outcome result, bool& changed) {
    changed = result.Ok() && done_;
    if (!result.Ok() && f_->SaveMode && haveImage_) {
      const KeyHeader h = DecodeKeyHeader(headerBefore_);
      d_.FreeHead = h.FreeHead;
      d_.FreeCount = h.FreeCount;
      d_.Highest = h.HighestPage;
      d_.Root = h.Root;
      d_.EntryCount = h.EntryCount;
      d_.HeaderDirty = false;
    }
    return result;
  }

  Outcome SoundKey() const {
    if (items_ < 2 || items_ > MaxItemsPerPage) return Outcome::Failure(ErrItemsPerPage);
    return {};
  }
  Outcome Get(int32_t page, PageBuffer*& b) { return GetPage(f_, page, keyNr_, b); }
  // The page's before-image goes to the journal once per operation.
  Outcome JournalOnce(PageBuffer* b) {
    if (!f_->SaveMode || JournalSetAdd(keyNr_, b->Node->PageNumber)) return {};
    return JournalPage(b);
  }
  Outcome JournalHeaderOnce(const uint8_t* image, int32_t reusedLink) {
    if (!f_->SaveMode || JournalSetAdd(keyNr_, HeaderInSet)) return {};
    return JournalHeader(f_, keyNr_, image, reusedLink);
  }
  int32_t ReusedLink() const { return EntryReused(f_, keyNr_) ? d_.FreeHead : NoReusedLink; }
  // A page taken from the free list holds a link that only the journal
  // keeps: it is written only after the journal is committed.
  Outcome TakePage(int32_t& number, PageBuffer*& b) {
    ClearEngineStatus();
    if (const Outcome step = NewPage(f_, number, b, keyNr_); !step.Ok()) return step;
    if (f_->SaveMode && EntryReused(f_, keyNr_)) MarkPageJournalled(b->Node);
    return {};
  }
  Outcome Finish(bool changed, int delta);

  Outcome InsertDescend(int32_t page, int parentIndex, int32_t parentPage, int depth);
  Outcome InsertIntoPage(int32_t page, int pos, int parentIndex, int32_t parentPage);
  Outcome TryRotate(int32_t page, int pos, int parentIndex, int32_t parentPage, bool& moved);
  Outcome RemoveDescend(int32_t page, int depth);
  Outcome ReplaceWithPredecessor(int32_t page, int32_t holder, int m, int depth);
  Outcome Rebalance(int32_t parent, int k, int32_t child);

  Fileblock* f_;
  int keyNr_;
  FileDescriptor& d_;
  int32_t ref_;
  uint8_t key_[KeyTextBytes];
  int items_ = 0;
  int half_ = 0;
  uint8_t headerBefore_[HeaderImageSize] = {0};
  bool haveImage_ = false;
  PageItem pending_;
  bool grow_ = false;
  bool done_ = true;  // Added or Found
  bool underflow_ = false;
  bool rootFull_ = false;
};

// The end of a change: in save mode the journal is complete and committed
// before any page or header goes back to the file. Inside a change of several
// calls that is left to the change's end.
Outcome TreeChange::Finish(bool changed, int delta) {
  if (f_->SaveMode) {
    if (const Outcome step = JournalHeaderOnce(headerBefore_, NoReusedLink); !step.Ok()) return step;
    if (!f_->ChangeOpen && SaveModeCommits(*f_)) {
      if (const Outcome step = CommitDialogFile(f_, true); !step.Ok()) return step;
      ClearJournalledFlags(f_);
    }
  }
  if (changed) {
    d_.EntryCount += delta;
    d_.HeaderDirty = true;
  }
  if (f_->SaveMode && !f_->ChangeOpen) {
    ClearEngineStatus();
    if (const Outcome step = FlushFileblock(f_, false); !step.Ok()) return step;
    if (SaveModeCommits(*f_)) {
      if (const Outcome step = CommitIndexFile(f_); !step.Ok()) return step;
    }
  }
  return {};
}

Outcome TreeChange::InsertSteps() {
  ClearEngineStatus();
  if (!f_->ChangeOpen) ClearJournalSet();
  if (const Outcome step = SoundKey(); !step.Ok()) return step;
  if (key_[0] > d_.KeyLength) return Outcome::Failure(ErrKeyTooLong);
  if (const Outcome step = MarkInUse(f_); !step.Ok()) return step;
  if (f_->SaveMode) {
    HeaderImage(f_, keyNr_, headerBefore_);
    haveImage_ = true;
  }
  d_.PositionValid = false;
  done_ = true;
  if (const Outcome step = InsertDescend(d_.Root, -1, 0, 1); !step.Ok()) return step;
  if (grow_) {
    // The root was split, or the tree was empty: a new root above it.
    const int32_t oldRoot = d_.Root;
    int32_t newRoot = 0;
    PageBuffer* b = nullptr;
    if (const Outcome step = TakePage(newRoot, b); !step.Ok()) return step;
    if (const Outcome step = JournalHeaderOnce(headerBefore_, ReusedLink()); !step.Ok()) return step;
    d_.Root = newRoot;
    d_.HeaderDirty = true;
    SetPageCount(b, 0);
    SetPageLeftChild(b, oldRoot);
    PutItem(b, 1, pending_);
    SetPageCount(b, 1);
    MarkPageDirty(b);
    grow_ = false;
  }
  return Finish(done_, +1);
}

Outcome TreeChange::InsertDescend(int32_t page, int parentIndex, int32_t parentPage, int depth) {
  if (page == 0) {
    // A tree of MaxHeight levels whose root is full might have to grow
    // past what a KeyPath can hold; refused before anything changes.
    if (depth > MaxHeight && rootFull_) return Outcome::Failure(ErrFileDefect);
    grow_ = true;
    pending_ = MakeItem(ref_, 0, key_);
    return {};
  }
  if (depth > MaxHeight) return Outcome::Failure(ErrFileDefect);
  PageBuffer* b = nullptr;
  if (const Outcome step = Get(page, b); !step.Ok()) return step;
  if (depth == 1) rootFull_ = PageCount(b) >= items_;
  const PageSearch s = SearchPage(b, key_, ref_, d_.AllowDuplicates);
  if (s.Found) {
    done_ = false;
    grow_ = false;
    return {};
  }
  const int pos = s.R;
  if (const Outcome step = InsertDescend(ChildAt(b, pos), pos, page, depth + 1); !step.Ok()) return step;
  if (grow_) return InsertIntoPage(page, pos, parentIndex, parentPage);
  return {};
}

Outcome TreeChange::InsertIntoPage(int32_t page, int pos, int parentIndex, int32_t parentPage) {
  PageBuffer* a = nullptr;
  if (const Outcome step = Get(page, a); !step.Ok()) return step;
  if (const Outcome step = JournalOnce(a); !step.Ok()) return step;
  const int count = PageCount(a);
  if (count < items_) {
    OpenSlot(a, pos + 1);
    PutItem(a, pos + 1, pending_);
    SetPageCount(a, count + 1);
    grow_ = false;
    MarkPageDirty(a);
    return {};
  }
  bool moved = false;
  if (const Outcome step = TryRotate(page, pos, parentIndex, parentPage, moved); !step.Ok()) return step;
  if (moved) return {};

  // Split: A keeps the first half, the median goes up, a new page B takes
  // the rest.
  int32_t newNumber = 0;
  PageBuffer* b = nullptr;
  if (const Outcome step = TakePage(newNumber, b); !step.Ok()) return step;
  if (const Outcome step = JournalHeaderOnce(headerBefore_, ReusedLink()); !step.Ok()) return step;
  if (const Outcome step = Get(page, a); !step.Ok()) return step;
  ItemRun run;
  run.AddPage(a, 1, pos);
  run.Add(pending_);
  run.AddPage(a, pos + 1, count);
  const int left = half_;
  PageItem median = run.Items[left];
  run.Deal(a, 0, left);
  run.Deal(b, left + 1, run.Count - left - 1);
  SetPageLeftChild(b, median.Child);
  median.Child = newNumber;
  pending_ = median;
  MarkPageDirty(b);
  MarkPageDirty(a);
  return {};
}

Outcome TreeChange::TryRotate(int32_t page, int pos, int parentIndex, int32_t parentPage, bool& moved) {
  moved = false;
  if (parentIndex < 0) return {};
  PageBuffer* p = nullptr;
  if (const Outcome step = Get(parentPage, p); !step.Ok()) return step;
  const bool rightSibling = parentIndex < PageCount(p);
  const int separator = rightSibling ? parentIndex + 1 : parentIndex;
  const int32_t neighbour = rightSibling ? ItemChild(p, parentIndex + 1) : ChildAt(p, parentIndex - 1);
  PageBuffer* n = nullptr;
  if (const Outcome step = Get(neighbour, n); !step.Ok()) return step;
  if (PageCount(n) >= items_) return {};
  if (const Outcome step = JournalOnce(p); !step.Ok()) return step;
  if (const Outcome step = JournalOnce(n); !step.Ok()) return step;
  PageBuffer* a = nullptr;
  if (const Outcome step = Get(page, a); !step.Ok()) return step;
  if (const Outcome step = Get(parentPage, p); !step.Ok()) return step;
  if (const Outcome step = Get(neighbour, n); !step.Ok()) return step;

  PageBuffer* leftB = rightSibling ? a : n;
  PageBuffer* rightB = rightSibling ? n : a;
  const int32_t rightNumber = rightSibling ? neighbour : page;
  ItemRun run;
  auto addPageWithPending = [&](PageBuffer* b) {
    if (b == a) {
      run.AddPage(a, 1, pos);
      run.Add(pending_);
      run.AddPage(a, pos + 1, PageCount(a));
    } else {
      run.AddPage(b, 1, PageCount(b));
    }
  };
  addPageWithPending(leftB);
  PageItem sep = GetItem(p, separator);
  sep.Child = PageLeftChild(rightB);
  run.Add(sep);
  addPageWithPending(rightB);

  const int t = run.Count;
  const int left = rightSibling ? t / 2 : (t + 1) / 2 - 1;
  PageItem up = run.Items[left];
  run.Deal(leftB, 0, left);
  run.Deal(rightB, left + 1, t - left - 1);
  SetPageLeftChild(rightB, up.Child);
  up.Child = rightNumber;
  PutItem(p, separator, up);
  MarkPageDirty(n);
  MarkPageDirty(p);
  MarkPageDirty(a);
  grow_ = false;
  moved = true;
  return {};
}

Outcome TreeChange::RemoveSteps() {
  ClearEngineStatus();
  if (!f_->ChangeOpen) ClearJournalSet();
  if (const Outcome step = SoundKey(); !step.Ok()) return step;
  if (const Outcome step = MarkInUse(f_); !step.Ok()) return step;
  if (f_->SaveMode) {
    HeaderImage(f_, keyNr_, headerBefore_);
    haveImage_ = true;
    if (const Outcome step = JournalHeaderOnce(headerBefore_, NoReusedLink); !step.Ok()) return step;
  }
  d_.PositionValid = false;
  done_ = true;
  underflow_ = false;
  if (const Outcome step = RemoveDescend(d_.Root, 1); !step.Ok()) return step;
  if (underflow_) {
    PageBuffer* b = nullptr;
    if (const Outcome step = Get(d_.Root, b); !step.Ok()) return step;
    if (PageCount(b) == 0) {
      // The root became empty: its only child (or nothing) is the root now.
      if (const Outcome step = JournalOnce(b); !step.Ok()) return step;
      d_.Root = PageLeftChild(b);
      d_.HeaderDirty = true;
      if (const Outcome step = FreePage(b); !step.Ok()) return step;
    }
  }
  return Finish(done_, -1);
}

Outcome TreeChange::RemoveDescend(int32_t page, int depth) {
  if (page == 0) {
    done_ = false;
    underflow_ = false;
    return {};
  }
  if (depth > MaxHeight) return Outcome::Failure(ErrFileDefect);
  PageBuffer* a = nullptr;
  if (const Outcome step = Get(page, a); !step.Ok()) return step;
  const PageSearch s = SearchPage(a, key_, ref_, d_.AllowDuplicates);
  const int32_t child = ChildAt(a, s.R);
  if (s.Found) {
    if (child == 0) {
      if (const Outcome step = JournalOnce(a); !step.Ok()) return step;
      CloseSlot(a, s.M);
      underflow_ = PageCount(a) < half_;
      MarkPageDirty(a);
      return {};
    }
    if (const Outcome step = ReplaceWithPredecessor(child, page, s.M, depth + 1); !step.Ok()) return step;
    if (underflow_) return Rebalance(page, s.M - 1, child);
    return {};
  }
  if (const Outcome step = RemoveDescend(child, depth + 1); !step.Ok()) return step;
  if (underflow_) return Rebalance(page, s.R, child);
  return {};
}

Outcome TreeChange::ReplaceWithPredecessor(int32_t page, int32_t holder, int m, int depth) {
  if (depth > MaxHeight) return Outcome::Failure(ErrFileDefect);
  PageBuffer* s = nullptr;
  if (const Outcome step = Get(page, s); !step.Ok()) return step;
  const int count = PageCount(s);
  const int32_t last = ItemChild(s, count);
  if (last != 0) {
    if (const Outcome step = ReplaceWithPredecessor(last, holder, m, depth + 1); !step.Ok()) return step;
    if (underflow_) return Rebalance(page, count, last);
    return {};
  }
  // The greatest entry of the left subtree replaces the one removed.
  PageBuffer* a = nullptr;
  if (const Outcome step = Get(holder, a); !step.Ok()) return step;
  if (const Outcome step = JournalOnce(a); !step.Ok()) return step;
  if (const Outcome step = Get(page, s); !step.Ok()) return step;
  if (const Outcome step = JournalOnce(s); !step.Ok()) return step;
  if (const Outcome step = Get(holder, a); !step.Ok()) return step;
  PageItem pred = GetItem(s, count);
  pred.Child = ItemChild(a, m);
  PutItem(a, m, pred);
  SetPageCount(s, count - 1);
  underflow_ = count - 1 < half_;
  MarkPageDirty(a);
  MarkPageDirty(s);
  return {};
}

Outcome TreeChange::Rebalance(int32_t parent, int k, int32_t child) {
  PageBuffer* p = nullptr;
  PageBuffer* u = nullptr;
  if (const Outcome step = Get(parent, p); !step.Ok()) return step;
  const int parentCount = PageCount(p);
  const bool rightSibling = k < parentCount;
  const int separator = rightSibling ? k + 1 : k;
  const int32_t sibling = rightSibling ? ItemChild(p, k + 1) : ChildAt(p, k - 1);
  PageBuffer* s = nullptr;
  if (const Outcome step = Get(child, u); !step.Ok()) return step;
  if (const Outcome step = Get(sibling, s); !step.Ok()) return step;
  if (const Outcome step = JournalOnce(p); !step.Ok()) return step;
  if (const Outcome step = JournalOnce(u); !step.Ok()) return step;
  if (const Outcome step = JournalOnce(s); !step.Ok()) return step;
  if (const Outcome step = Get(parent, p); !step.Ok()) return step;
  if (const Outcome step = Get(child, u); !step.Ok()) return step;
  if (const Outcome step = Get(sibling, s); !step.Ok()) return step;

  PageBuffer* leftB = rightSibling ? u : s;
  PageBuffer* rightB = rightSibling ? s : u;
  const int32_t rightNumber = rightSibling ? sibling : child;
  const int sibCount = PageCount(s);
  const int childCount = PageCount(u);
  int borrow = (sibCount - half_ + 1) / 2;
  if (borrow < 0) borrow = 0;

  ItemRun run;
  run.AddPage(leftB, 1, PageCount(leftB));
  PageItem sep = GetItem(p, separator);
  sep.Child = PageLeftChild(rightB);
  run.Add(sep);
  run.AddPage(rightB, 1, PageCount(rightB));

  if (borrow > 0) {
    const int left = rightSibling ? childCount + borrow : sibCount - borrow;
    PageItem up = run.Items[left];
    run.Deal(leftB, 0, left);
    run.Deal(rightB, left + 1, run.Count - left - 1);
    SetPageLeftChild(rightB, up.Child);
    up.Child = rightNumber;
    PutItem(p, separator, up);
    underflow_ = false;
    MarkPageDirty(leftB);
    MarkPageDirty(rightB);
    MarkPageDirty(p);
    return {};
  }
  // Merge: the left-hand page takes everything, the right-hand page is freed.
  run.Deal(leftB, 0, run.Count);
  CloseSlot(p, separator);
  underflow_ = PageCount(p) < half_;
  MarkPageDirty(leftB);
  MarkPageDirty(p);
  return FreePage(rightB);
}

}  // namespace

Outcome InsertKeyEntry(Fileblock* f, int keyNr, int32_t ref, const uint8_t* key, bool& changed) {
  TreeChange change(f, keyNr, ref, key);
  return change.Insert(changed);
}

Outcome RemoveKeyEntry(Fileblock* f, int keyNr, int32_t ref, const uint8_t* key, bool& changed) {
  TreeChange change(f, keyNr, ref, key);
  return change.Remove(changed);
}

}  // namespace engine
