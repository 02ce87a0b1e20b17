// The shared ring of page buffers: pool sizes, least-recently-used order and
// write-back, flushing per Fileblock, and what a failed read, write-back or
// allocation leaves in the ring.
#include <algorithm>
#include <cstring>
#include <map>
#include <random>

#include "index_harness.h"
#include "platform/core/heap.h"

using namespace engine;

using namespace index_test;
namespace dos = platform::dos;

namespace {

constexpr size_t BufferCost = sizeof(PageBuffer) + sizeof(PageNode);

// Writes page P of key 1 as a leaf holding one entry (record P, text "P<P>"),
// or the given raw image, and makes the key's Highest cover it.
void WriteLeaf(Database& db, int32_t p, const std::vector<uint8_t>* raw = nullptr) {
  FileDescriptor& d = db.Desc(1);
  std::vector<uint8_t> b(size_t(d.PageBytes), 0);
  if (raw != nullptr) {
    std::memcpy(b.data(), raw->data(), raw->size());
  } else {
    PutWord(b.data(), 1);
    PutLong(b.data() + 6, p);
    const std::string t = "P" + std::to_string(p);
    b[14] = uint8_t(t.size());
    std::memcpy(b.data() + 15, t.data(), t.size());
  }
  ASSERT_TRUE(Report(WriteFileAt(db.F.IndexFile, PagePosition(p, db.F.PageSetSize, d.KeyBase), d.PageBytes, b.data())));
  if (p > d.Highest) d.Highest = p;
  if (p > db.F.PageSetCount) db.F.PageSetCount = p;
}

PageNode* NodeNaming(Fileblock* f, int k, int32_t p) {
  PageNode* n = PageCache.Head;
  for (uint32_t i = 0; i < PageCache.NodeCount; i++, n = n->Next)
    if (n->Fileblock == f && n->KeyNr == k && n->PageNumber == p) return n;
  return nullptr;
}

class PageCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dos::ClearFaults();
    ClearEngineStatus();
  }
  void TearDown() override { dos::ClearFaults(); }
};

TEST_F(PageCacheTest, PoolSizes) {
  {
    Pool p;
    EXPECT_EQ(p.Result, 8u);
    EXPECT_EQ(PageCache.NodeCount, 8u);
    // A ring: eight steps forward and back return to the head.
    PageNode* n = PageCache.Head;
    for (int i = 0; i < 8; i++) {
      EXPECT_EQ(n->Next->Previous, n);
      EXPECT_EQ(n->Buffer->Node, n);
      n = n->Next;
    }
    EXPECT_EQ(n, PageCache.Head);
  }
  EXPECT_EQ(PageCache.NodeCount, 0u);
  EXPECT_EQ(PageCache.Head, nullptr);

  struct Case {
    const char* Name;
    size_t FreeBytes;
    uint32_t Request;
    uint32_t Buffers;  // 0: the start fails with ErrPageBufferTooSmall
  };
  const Case cases[] = {
      {"minimum with room for 8", 8 * BufferCost, MinimumPoolRequest, 8},
      {"minimum with room for 7", 8 * BufferCost - 1, MinimumPoolRequest, 0},
      {"minimum keeping 1000 bytes", 8 * BufferCost + 1000, MinimumPoolRequest + 1000, 8},
      {"minimum keeping too much", 8 * BufferCost + 999, MinimumPoolRequest + 1000, 0},
      {"as many as fit", 20 * BufferCost + 5, 0, 20},
      {"as many as fit keeping 3 buffers' worth", 20 * BufferCost, uint32_t(3 * BufferCost), 17},
      {"fewer than 8 fit", 7 * BufferCost, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    {
      platform::heap::BudgetScope budget(c.FreeBytes);
      ClearEngineStatus();
      uint32_t r = 0;
      Report(BuildPagePool(c.Request, 0, r));
      EXPECT_EQ(r, c.Buffers);
      EXPECT_EQ(PageCache.NodeCount, c.Buffers);
      if (c.Buffers == 0) {
        EXPECT_EQ(EngineErrorCode, 10000);
        EXPECT_EQ(PageCache.Head, nullptr);
      }
    }
    FreePagePool();
  }
}

TEST_F(PageCacheTest, LeastRecentlyUsedOrderAndWriteBack) {
  Pool p;
  Database db({{10, true, 62}});
  ASSERT_TRUE(db.Ok);
  for (int32_t i = 1; i <= 9; i++) WriteLeaf(db, i);
  Fileblock* f = &db.F;

  PageBuffer* a = nullptr;
  PageBuffer* b = nullptr;
  ASSERT_TRUE(Report(GetPage(f, 1, 1, a)));
  ASSERT_TRUE(Report(GetPage(f, 2, 1, b)));
  ASSERT_TRUE(Report(GetPage(f, 1, 1, b)));
  EXPECT_EQ(a, b);
  EXPECT_EQ(PageCache.Head->Previous, a->Node);  // the most recently used
  EXPECT_EQ(ItemRef(a, 1), 1);
  EXPECT_EQ(Text(ItemKey(a, 1)), "P1");

  // Pages 1..8 fill the ring, page 1 least recently used; it is changed,
  // so the ninth page writes it back before taking its buffer.
  for (int32_t i = 1; i <= 8; i++) ASSERT_TRUE(Report(GetPage(f, i, 1, b)));
  ASSERT_TRUE(Report(GetPage(f, 1, 1, a)));
  for (int32_t i = 2; i <= 8; i++) ASSERT_TRUE(Report(GetPage(f, i, 1, b)));
  ASSERT_EQ(PageCache.Head, a->Node);
  PutItem(a, 1, MakeItem(77, 0, Key("CHANGED").Data()));
  MarkPageDirty(a);
  ASSERT_TRUE(Report(GetPage(f, 9, 1, b)));
  EXPECT_EQ(a, b);
  EXPECT_EQ(NodeNaming(f, 1, 1), nullptr);
  StoredPage s;
  ASSERT_TRUE(ReadStoredPage(*f, 1, 1, s));
  ASSERT_EQ(s.Count, 1);
  EXPECT_EQ(s.Refs[0], 77);
  EXPECT_EQ(s.Keys[0], "CHANGED");
  EXPECT_TRUE(CacheInvariant());
}

TEST_F(PageCacheTest, FreedBufferIsTakenNext) {
  Pool p;
  Database db({{5, false, 62}});
  ASSERT_TRUE(db.Ok);
  Fileblock* f = &db.F;
  for (int32_t i = 1; i <= 8; i++) WriteLeaf(db, i);
  PageBuffer* b = nullptr;
  PageBuffer* third = nullptr;
  for (int32_t i = 1; i <= 8; i++) ASSERT_TRUE(Report(GetPage(f, i, 1, i == 3 ? third : b)));
  PageBuffer* freed = third;
  ASSERT_TRUE(Report(FreePage(third)));
  EXPECT_EQ(third, nullptr);
  EXPECT_EQ(PageCache.Head, freed->Node);
  EXPECT_EQ(db.Desc(1).FreeHead, 3);
  EXPECT_EQ(db.Desc(1).FreeCount, 1);
  EXPECT_EQ(StoredLink(*f, 1, 3), -1);
  int32_t n = 0;
  ASSERT_TRUE(Report(NewPage(f, n, b, 1)));
  EXPECT_EQ(b, freed);
  EXPECT_EQ(n, 3);  // from the free list
  EXPECT_EQ(db.Desc(1).FreeHead, -1);
  EXPECT_EQ(PageCache.Head->Previous, freed->Node);
  // With the list empty the key grows.
  ASSERT_TRUE(Report(NewPage(f, n, b, 1)));
  EXPECT_EQ(n, 9);
  EXPECT_TRUE(CacheInvariant());
}

TEST_F(PageCacheTest, FlushWithDropTouchesOnlyItsFileblock) {
  Pool p(MinimumPoolRequest);
  Database a({{10, true, 62}}, false, "a");
  Database b({{10, true, 62}}, false, "b");
  ASSERT_TRUE(a.Ok && b.Ok);
  for (int32_t i = 1; i <= 3; i++) {
    WriteLeaf(a, i);
    WriteLeaf(b, i);
  }
  for (int32_t i = 1; i <= 3; i++) {
    PageBuffer* x = nullptr;
    ASSERT_TRUE(Report(GetPage(&a.F, i, 1, x)));
    PutItem(x, 1, MakeItem(100 + i, 0, Key("A").Data()));
    MarkPageDirty(x);
    ASSERT_TRUE(Report(GetPage(&b.F, i, 1, x)));
    PutItem(x, 1, MakeItem(200 + i, 0, Key("B").Data()));
    MarkPageDirty(x);
  }
  ASSERT_TRUE(Report(FlushFileblock(&a.F, true)));
  for (int32_t i = 1; i <= 3; i++) {
    StoredPage s;
    ASSERT_TRUE(ReadStoredPage(a.F, 1, i, s));
    EXPECT_EQ(s.Refs[0], 100 + i);
    ASSERT_TRUE(ReadStoredPage(b.F, 1, i, s));
    EXPECT_EQ(s.Refs[0], i);  // B's changes are still only in the cache
    EXPECT_EQ(NodeNaming(&a.F, 1, i), nullptr);
    PageNode* n = NodeNaming(&b.F, 1, i);
    ASSERT_NE(n, nullptr);
    EXPECT_TRUE(n->Dirty);
    EXPECT_EQ(ItemRef(n->Buffer, 1), 200 + i);
  }
  // The dropped buffers are the least recently used now.
  EXPECT_EQ(PageCache.Head->Fileblock, nullptr);
  EXPECT_TRUE(CacheInvariant());
}

// Dropping forgets pages unwritten: one key's, or the whole Fileblock's.
TEST_F(PageCacheTest, DropForgetsWithoutWriting) {
  Pool p;
  Database db({{10, true, 62}, {3, false, 62}});
  ASSERT_TRUE(db.Ok);
  Fileblock* f = &db.F;
  PageBuffer* b = nullptr;
  int32_t n1 = 0, n2 = 0;
  ASSERT_TRUE(Report(NewPage(f, n1, b, 1)));
  SetPageCount(b, 1);
  SetPageLeftChild(b, 0);
  PutItem(b, 1, MakeItem(1, 0, Key("ONE").Data()));
  MarkPageDirty(b);
  ASSERT_TRUE(Report(NewPage(f, n2, b, 2)));
  SetPageCount(b, 1);
  SetPageLeftChild(b, 0);
  PutItem(b, 1, MakeItem(2, 0, Key("TWO").Data()));
  MarkPageDirty(b);
  b->Node->Journalled = true;
  DropKeyPages(f, 2);
  EXPECT_EQ(NodeNaming(f, 2, n2), nullptr);
  ASSERT_NE(NodeNaming(f, 1, n1), nullptr);
  EXPECT_TRUE(CacheInvariant());
  DropFileblockPages(f);
  EXPECT_EQ(NodeNaming(f, 1, n1), nullptr);
  EXPECT_TRUE(CacheInvariant());
  ASSERT_TRUE(Report(FlushFileblock(f, false)));
  StoredPage s;
  ASSERT_TRUE(ReadStoredPage(*f, 1, n1, s));
  EXPECT_EQ(s.Count, 0);  // never written: the zeros of the new page set
}

// A page is written as its whole slot, zeros behind the items, so the text of
// an entry taken away does not stay in the file.
TEST_F(PageCacheTest, NothingStaysBehindTheItems) {
  Pool p;
  Database db({{12, true, 62}});
  ASSERT_TRUE(db.Ok);
  Fileblock* f = &db.F;
  WriteLeaf(db, 1);
  PageBuffer* b = nullptr;
  ASSERT_TRUE(Report(GetPage(f, 1, 1, b)));
  PutItem(b, 2, MakeItem(2, 0, Key("SECRETNAME").Data()));
  SetPageCount(b, 2);
  MarkPageDirty(b);
  ASSERT_TRUE(Report(FlushFileblock(f, false)));
  SetPageCount(b, 1);
  MarkPageDirty(b);
  ASSERT_TRUE(Report(FlushFileblock(f, false)));
  const FileDescriptor& d = db.Desc(1);
  std::vector<uint8_t> raw(size_t(d.PageBytes));
  ASSERT_TRUE(Report(ReadFileAt(f->IndexFile, PagePosition(1, f->PageSetSize, d.KeyBase), d.PageBytes, raw.data())));
  const size_t used = size_t(PackedPageBytes(1, 12));
  EXPECT_EQ(std::count(raw.begin() + long(used), raw.end(), 0), long(raw.size() - used));
  EXPECT_EQ(Text(ItemKey(b, 1)), "P1");  // the buffer is still the page
}

// A failed write-back keeps the page dirty and unpacked in its buffer; a
// failed read or allocation leaves the buffer naming no page.
TEST_F(PageCacheTest, FailuresLeaveNoBufferNamingAWrongPage) {
  Pool p;
  Database db({{7, true, 62}});
  ASSERT_TRUE(db.Ok);
  Fileblock* f = &db.F;
  for (int32_t i = 1; i <= 9; i++) WriteLeaf(db, i);
  PageBuffer* b = nullptr;
  for (int32_t i = 1; i <= 8; i++) ASSERT_TRUE(Report(GetPage(f, i, 1, b)));
  ASSERT_TRUE(Report(GetPage(f, 1, 1, b)));
  for (int32_t i = 2; i <= 8; i++) ASSERT_TRUE(Report(GetPage(f, i, 1, b)));
  ASSERT_TRUE(Report(GetPage(f, 1, 1, b)));
  PutItem(b, 1, MakeItem(41, 0, Key("KEPT").Data()));
  MarkPageDirty(b);
  for (int32_t i = 2; i <= 8; i++) ASSERT_TRUE(Report(GetPage(f, i, 1, b)));  // page 1 least recent

  // Write-back fails: page 1 stays cached, dirty and readable.
  dos::InjectFault({dos::Op::Write, 1});
  EXPECT_FALSE(Report(GetPage(f, 9, 1, b)));
  EXPECT_NE(EngineErrorCode, 0);
  dos::ClearFaults();
  PageNode* n1 = NodeNaming(f, 1, 1);
  ASSERT_NE(n1, nullptr);
  EXPECT_TRUE(n1->Dirty);
  ASSERT_TRUE(Report(GetPage(f, 1, 1, b)));
  EXPECT_EQ(ItemRef(b, 1), 41);
  EXPECT_EQ(Text(ItemKey(b, 1)), "KEPT");
  EXPECT_TRUE(CacheInvariant());
  // ... and is written by the next flush.
  ASSERT_TRUE(Report(FlushFileblock(f, false)));
  StoredPage s;
  ASSERT_TRUE(ReadStoredPage(*f, 1, 1, s));
  EXPECT_EQ(s.Refs[0], 41);

  // Read fails: the buffer taken names nothing; a later read works.
  for (int32_t i = 2; i <= 8; i++) ASSERT_TRUE(Report(GetPage(f, i, 1, b)));
  ClearEngineStatus();
  dos::InjectFault({dos::Op::Read, 1});
  EXPECT_FALSE(Report(GetPage(f, 9, 1, b)));
  dos::ClearFaults();
  EXPECT_EQ(NodeNaming(f, 1, 9), nullptr);
  EXPECT_EQ(NodeNaming(f, 1, 1), nullptr);  // its buffer was taken
  EXPECT_TRUE(CacheInvariant());
  ClearEngineStatus();
  ASSERT_TRUE(Report(GetPage(f, 9, 1, b)));
  EXPECT_EQ(ItemRef(b, 1), 9);

  // Allocation fails (the new page set cannot be appended).
  const int32_t highest = db.Desc(1).Highest;
  ClearEngineStatus();
  dos::InjectFault({dos::Op::Write, 1});
  int32_t newNumber = 0;
  EXPECT_FALSE(Report(NewPage(f, newNumber, b, 1)));
  dos::ClearFaults();
  EXPECT_EQ(db.Desc(1).Highest, highest);
  EXPECT_EQ(NodeNaming(f, 1, highest + 1), nullptr);
  EXPECT_TRUE(CacheInvariant());
}

// A key header whose write fails stays owed to the file.
TEST_F(PageCacheTest, FailedHeaderWriteStaysDirty) {
  Pool p;
  Database db({{10, true, 62}, {10, true, 62}});
  ASSERT_TRUE(db.Ok);
  db.Desc(2).EntryCount = 5;
  db.Desc(2).HeaderDirty = true;
  dos::InjectFault({dos::Op::Write, 1});
  EXPECT_FALSE(Report(FlushFileblock(&db.F, false)));
  dos::ClearFaults();
  EXPECT_TRUE(db.Desc(2).HeaderDirty);
  ASSERT_TRUE(Report(FlushFileblock(&db.F, false)));
  EXPECT_FALSE(db.Desc(2).HeaderDirty);
  EXPECT_TRUE(db.Desc(2).HeaderWritten);
  ASSERT_TRUE(db.Reopen());
  EXPECT_EQ(db.Desc(2).EntryCount, 5);
}

// Pages read from the file are checked before anything reads their items.
TEST_F(PageCacheTest, UnsoundPagesAreRefused) {
  Pool p;
  Database db({{4, true, 62}});
  ASSERT_TRUE(db.Ok);
  Fileblock* f = &db.F;
  const int item = ItemBytes(4);
  auto page = [&](int count, int32_t left, std::vector<int32_t> children, int keyLen) {
    std::vector<uint8_t> b(size_t(PageBytesFor(62, 4)), 0);
    PutWord(b.data(), uint16_t(count));
    PutLong(b.data() + 2, left);
    for (size_t i = 0; i < children.size(); i++) {
      uint8_t* it = b.data() + PageHeadSize + i * size_t(item);
      PutLong(it, int32_t(i) + 1);
      PutLong(it + 4, children[i]);
      it[8] = uint8_t(keyLen);
    }
    return b;
  };
  for (int32_t i = 1; i <= 4; i++) WriteLeaf(db, i);
  struct Case {
    const char* Name;
    std::vector<uint8_t> Image;
  };
  const Case cases[] = {
      {"count 0 (a zero-filled page)", page(0, 0, {}, 0)},
      {"count above items per page", page(63, 0, {}, 1)},
      {"count 65535", page(65535, 0, {}, 1)},
      {"key text longer than the key", page(2, 0, {0, 0}, 5)},
      {"child beyond the highest page", page(2, 2, {3, 99}, 1)},
      {"leaf item with a child", page(2, 0, {0, 3}, 1)},
      {"inner page with a missing child", page(2, 2, {3, 0}, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteLeaf(db, 5, &c.Image);
    DropFileblockPages(f);
    ClearEngineStatus();
    PageBuffer* b = nullptr;
    EXPECT_FALSE(Report(GetPage(f, 5, 1, b)));
    EXPECT_EQ(EngineErrorCode, 10010);
    EXPECT_EQ(NodeNaming(f, 1, 5), nullptr);
    EXPECT_TRUE(CacheInvariant());
  }
  for (int32_t bad : {0, -1, 6, 1000}) {
    ClearEngineStatus();
    PageBuffer* b = nullptr;
    EXPECT_FALSE(Report(GetPage(f, bad, 1, b)));
    EXPECT_EQ(EngineErrorCode, 10010);
  }
  ClearEngineStatus();
  PageBuffer* b = nullptr;
  WriteLeaf(db, 5, nullptr);
  EXPECT_TRUE(Report(GetPage(f, 5, 1, b)));
}

// In save mode a page whose before-image is in the journal is written only
// after the journal was committed; other pages need no commit.
TEST_F(PageCacheTest, JournalledPageIsWrittenAfterTheCommit) {
  Pool p;
  Database db({{10, true, 62}}, true);
  ASSERT_TRUE(db.Ok);
  Fileblock* f = &db.F;
  WriteLeaf(db, 1);
  WriteLeaf(db, 2);
  PageBuffer* a = nullptr;
  PageBuffer* b = nullptr;
  ASSERT_TRUE(Report(GetPage(f, 1, 1, a)));
  ASSERT_TRUE(Report(GetPage(f, 2, 1, b)));
  ASSERT_TRUE(Report(JournalPage(a)));
  EXPECT_TRUE(a->Node->Journalled);
  MarkPageDirty(a);
  MarkPageDirty(b);

  dos::ClearFaults();
  ASSERT_TRUE(Report(WritePage(b, false)));
  EXPECT_EQ(dos::OperationCount(dos::Op::Commit), 0u);
  EXPECT_TRUE(a->Node->Journalled);
  ASSERT_TRUE(Report(WritePage(a, false)));
  EXPECT_EQ(dos::OperationCount(dos::Op::Commit), 1u);
  EXPECT_FALSE(a->Node->Journalled);
  EXPECT_FALSE(a->Node->Dirty);
  EXPECT_EQ(ItemRef(a, 1), 1);  // usable again after the write

  // A failed commit writes nothing and keeps the page owed.
  ASSERT_TRUE(Report(JournalPage(a)));
  PutItem(a, 1, MakeItem(5, 0, Key("NEW").Data()));
  MarkPageDirty(a);
  dos::InjectFault({dos::Op::Commit, 1});
  EXPECT_FALSE(Report(WritePage(a, false)));
  dos::ClearFaults();
  EXPECT_TRUE(a->Node->Dirty);
  StoredPage s;
  ASSERT_TRUE(ReadStoredPage(*f, 1, 1, s));
  EXPECT_EQ(s.Refs[0], 1);
  ASSERT_TRUE(Report(TruncateJournal(f)));
}

// A commit of one Fileblock's journal says nothing of another's: the other's
// journalled pages still wait for their own commit.
TEST_F(PageCacheTest, AJournalCommitFreesOnlyItsOwnPages) {
  Pool p;
  Database a({{10, true, 62}}, true, "a");
  Database b({{10, true, 62}}, true, "b");
  ASSERT_TRUE(a.Ok && b.Ok);
  WriteLeaf(a, 1);
  WriteLeaf(b, 1);
  PageBuffer* x = nullptr;
  PageBuffer* y = nullptr;
  ASSERT_TRUE(Report(GetPage(&a.F, 1, 1, x)));
  ASSERT_TRUE(Report(GetPage(&b.F, 1, 1, y)));
  ASSERT_TRUE(Report(JournalPage(x)));
  ASSERT_TRUE(Report(JournalPage(y)));
  MarkPageDirty(x);
  MarkPageDirty(y);

  dos::ClearFaults();
  ASSERT_TRUE(Report(WritePage(x, false)));
  EXPECT_EQ(dos::OperationCount(dos::Op::Commit), 1u);
  EXPECT_TRUE(y->Node->Journalled);
  ASSERT_TRUE(Report(WritePage(y, false)));
  EXPECT_EQ(dos::OperationCount(dos::Op::Commit), 2u);
  EXPECT_FALSE(y->Node->Journalled);
  ASSERT_TRUE(Report(TruncateJournal(&a.F)));
  ASSERT_TRUE(Report(TruncateJournal(&b.F)));
}

// The ring as it was kept when every operation walked it: a list from least to most
// recently used, a touch moves a node to the end, and freeing pages first moves every
// free node, in order, ahead of the nodes holding pages.
struct ReferenceRing {
  struct Held {
    Fileblock* F = nullptr;
    int K = 0;
    int32_t P = 0;
  };
  std::vector<PageNode*> Order;
  std::map<PageNode*, Held> Holds;

  void Touch(PageNode* n) {
    Order.erase(std::find(Order.begin(), Order.end(), n));
    Order.push_back(n);
  }
  PageNode* Find(Fileblock* f, int k, int32_t p) const {
    for (PageNode* n : Order)
      if (const Held& h = Holds.at(n); h.F == f && h.K == k && h.P == p) return n;
    return nullptr;
  }
  void FreePagesFirst() {
    std::stable_partition(Order.begin(), Order.end(), [&](PageNode* n) { return Holds[n].F == nullptr; });
  }
  void Free(PageNode* n) { Holds[n] = Held{}; }
  // A lookup as the walk did it: a hit is touched, a miss takes the head.
  void Get(Fileblock* f, int k, int32_t p, bool readFails) {
    if (PageNode* n = Find(f, k, p)) return Touch(n);
    PageNode* h = Order.front();
    Free(h);
    if (readFails) return;
    Holds[h] = {f, k, p};
    Touch(h);
  }
  std::string Differs() const {
    PageNode* n = PageCache.Head;
    if (Order.size() != PageCache.NodeCount) return "node count";
    for (size_t i = 0; i < Order.size(); i++, n = n->Next) {
      if (n != Order[i]) return "node at " + std::to_string(i);
      const Held& h = Holds.at(n);
      if (n->Fileblock != h.F || (h.F != nullptr && (n->KeyNr != h.K || n->PageNumber != h.P)))
        return "page at " + std::to_string(i);
    }
    return "";
  }
};

// The lookup table and the per-Fileblock lists change nothing in which buffer a page
// takes, which page is evicted and in which order pages are written back: a long mixed
// run over two Fileblocks and two keys, with write-backs, frees, new pages, flushes,
// drops, failed reads and a pool that grows, leaves the ring exactly as the plain walk
// over it would.
TEST_F(PageCacheTest, EvictionOrderIsThatOfTheWalk) {
  ASSERT_EQ(BuildPoolOfSize(16), 16u);
  struct PoolEnd {
    ~PoolEnd() { FreePagePool(); }
  } end;
  Database a({{4, true, 4}, {4, true, 4}}, false, "a");
  Database b({{4, true, 4}}, false, "b");
  ASSERT_TRUE(a.Ok && b.Ok);
  auto leaf = [](Database& db, int k, int32_t p) {
    FileDescriptor& d = db.Desc(k);
    std::vector<uint8_t> page(size_t(d.PageBytes), 0);
    PutWord(page.data(), 1);
    PutLong(page.data() + 6, p);
    page[14] = 1;
    page[15] = 'X';
    ASSERT_TRUE(
        Report(WriteFileAt(db.F.IndexFile, PagePosition(p, db.F.PageSetSize, d.KeyBase), d.PageBytes, page.data())));
    if (p > d.Highest) d.Highest = p;
    if (p > db.F.PageSetCount) db.F.PageSetCount = p;
  };
  struct OpenKey {
    Database* Db;
    int K;
    std::vector<int32_t> Pages;  // pages that hold a sound leaf
  };
  std::vector<OpenKey> keys = {{&a, 1, {}}, {&a, 2, {}}, {&b, 1, {}}};
  for (OpenKey& k : keys)
    for (int32_t p = 1; p <= 12; p++) {
      leaf(*k.Db, k.K, p);
      k.Pages.push_back(p);
    }

  ReferenceRing ref;
  for (PageNode* n = PageCache.Head; ref.Order.size() < PageCache.NodeCount; n = n->Next) {
    ref.Order.push_back(n);
    ref.Holds[n] = {};
  }
  std::mt19937 random(20270102);
  auto pick = [&](int below) { return int(random() % unsigned(below)); };
  for (int step = 0; step < 4000; step++) {
    SCOPED_TRACE("step " + std::to_string(step));
    OpenKey& k = keys[size_t(pick(3))];
    Fileblock* f = &k.Db->F;
    const int kind = pick(100);
    ClearEngineStatus();
    PageBuffer* buf = nullptr;
    if (kind < 60) {
      const int32_t p = k.Pages[size_t(pick(int(k.Pages.size())))];
      const bool readFails = kind < 3 && ref.Find(f, k.K, p) == nullptr && ref.Holds[ref.Order.front()].F == nullptr;
      if (readFails) dos::InjectFault({dos::Op::Read, 1});
      const bool got = Report(GetPage(f, p, k.K, buf));
      dos::ClearFaults();
      ASSERT_EQ(got, !readFails);
      ref.Get(f, k.K, p, readFails);
      if (got && pick(3) == 0) MarkPageDirty(buf);
    } else if (kind < 70) {
      int32_t p = 0;
      PageNode* taken = ref.Order.front();
      ASSERT_TRUE(Report(NewPage(f, p, buf, k.K)));
      SetPageCount(buf, 1);
      SetPageLeftChild(buf, 0);
      PutItem(buf, 1, MakeItem(p, 0, Key("N").Data()));
      MarkPageDirty(buf);
      ref.Holds[taken] = {f, k.K, p};
      ref.Touch(taken);
      if (std::find(k.Pages.begin(), k.Pages.end(), p) == k.Pages.end()) k.Pages.push_back(p);
    } else if (kind < 78) {
      // Free a cached page of this key that is not the last of its pages.
      PageNode* n = nullptr;
      for (PageNode* c : ref.Order)
        if (const auto& h = ref.Holds[c]; h.F == f && h.K == k.K) n = c;
      if (n == nullptr || k.Pages.size() < 3) continue;
      k.Pages.erase(std::find(k.Pages.begin(), k.Pages.end(), n->PageNumber));
      buf = PageBufferAddress(n);
      ASSERT_TRUE(Report(FreePage(buf)));
      ref.Free(n);
      ref.FreePagesFirst();
    } else if (kind < 88) {
      const bool drop = pick(2) == 0;
      // Write-back runs from the least recently used dirty page on: with the second
      // write failing, only the first of them is clean afterwards.
      std::vector<PageNode*> dirtyInOrder;
      for (PageNode* n : ref.Order)
        if (ref.Holds[n].F == f && n->Dirty) dirtyInOrder.push_back(n);
      if (!drop && dirtyInOrder.size() >= 2) {
        dos::InjectFault({dos::Op::Write, 2});
        EXPECT_FALSE(Report(FlushFileblock(f, false)));
        dos::ClearFaults();
        for (size_t i = 0; i < dirtyInOrder.size(); i++) ASSERT_EQ(dirtyInOrder[i]->Dirty, i != 0) << i;
        ClearEngineStatus();
      }
      ASSERT_TRUE(Report(FlushFileblock(f, drop)));
      if (drop) {
        for (PageNode* n : ref.Order)
          if (ref.Holds[n].F == f) ref.Free(n);
        ref.FreePagesFirst();
      }
    } else if (kind < 94) {
      // Dropped pages may have been changed: what the file holds is what counts.
      ASSERT_TRUE(Report(FlushFileblock(f, false)));
      DropKeyPages(f, k.K);
      for (PageNode* n : ref.Order)
        if (ref.Holds[n].F == f && ref.Holds[n].K == k.K) ref.Free(n);
    } else if (kind < 97) {
      ASSERT_TRUE(Report(FlushFileblock(f, false)));
      DropFileblockPages(f);
      for (PageNode* n : ref.Order)
        if (ref.Holds[n].F == f) ref.Free(n);
    } else if (PageCache.NodeCount < 40) {
      // A pool that grows while pages are held, as the benchmark's does.
      const uint32_t before = PageCache.NodeCount;
      AddHeapPages(before + 2);
      ASSERT_EQ(PageCache.NodeCount, before + 2);
      // Each new node goes in directly after the head.
      PageNode* second = PageCache.Head->Next;
      PageNode* third = second->Next;
      for (PageNode* n : {third, second}) {
        ASSERT_EQ(ref.Holds.count(n), 0u);
        ref.Order.insert(ref.Order.begin() + 1, n);
        ref.Holds[n] = {};
      }
    }
    ASSERT_EQ(ref.Differs(), "");
    ASSERT_TRUE(CacheInvariant());
  }
}

// A lookup costs the same in a pool of any size: the nodes looked at per lookup, hits
// and misses, stay a small constant from 64 to 12,288 buffers.
TEST_F(PageCacheTest, LookupWorkDoesNotGrowWithThePool) {
  for (uint32_t buffers : {64u, 12288u}) {
    SCOPED_TRACE(std::to_string(buffers) + " buffers");
    ASSERT_EQ(BuildPoolOfSize(buffers), buffers);
    {
      Database db({{4, true, 4}});
      ASSERT_TRUE(db.Ok);
      FileDescriptor& d = db.Desc(1);
      const int32_t pages = int32_t(buffers) * 2;
      std::vector<uint8_t> page(size_t(d.PageBytes), 0);
      PutWord(page.data(), 1);
      page[14] = 1;
      page[15] = 'X';
      for (int32_t p = 1; p <= pages; p++)
        ASSERT_TRUE(Report(
            WriteFileAt(db.F.IndexFile, PagePosition(p, db.F.PageSetSize, d.KeyBase), d.PageBytes, page.data())));
      d.Highest = db.F.PageSetCount = pages;
      PageBuffer* b = nullptr;
      for (int32_t p = 1; p <= int32_t(buffers); p++) ASSERT_TRUE(Report(GetPage(&db.F, p, 1, b)));
      std::mt19937 random(7);
      const uint64_t before = PageLookupSteps;
      const int lookups = 20000;
      for (int i = 0; i < lookups; i++) {
        // Three hits in four, the rest misses that evict.
        const int32_t p = 1 + int32_t(random() % (i % 4 == 3 ? uint32_t(pages) : buffers));
        ASSERT_TRUE(Report(GetPage(&db.F, p, 1, b)));
      }
      const double perLookup = double(PageLookupSteps - before) / lookups;
      EXPECT_LE(perLookup, 2.0);
    }
    FreePagePool();
  }
}

}  // namespace
