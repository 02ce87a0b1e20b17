// B-tree insert and remove: the shapes the algorithms promise, and long random
// runs against a reference, also in save mode with crashes replayed.
#include <algorithm>
#include <memory>
#include <random>

#include "index_harness.h"
#include "journal_images.h"

using namespace engine;

using namespace index_test;
namespace dos = platform::dos;

namespace {

class BTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dos::ClearFaults();
    ClearEngineStatus();
  }
  void TearDown() override { dos::ClearFaults(); }
};

std::string Numbered(int i, int width = 4) {
  std::string s = std::to_string(i);
  return std::string(size_t(std::max(0, width - int(s.size()))), '0') + s;
}

StoredPage Stored(Database& db, int k, int32_t page) {
  StoredPage p;
  Report(FlushFileblock(&db.F, false));
  EXPECT_TRUE(ReadStoredPage(db.F, k, page, p));
  return p;
}

// The shapes of the edge cases, checked by reading the pages back.
TEST_F(BTreeTest, RootSplitRotationMergeAndPredecessor) {
  Pool p;
  Database db({{5, true, 62}, {6, false, 62}});
  ASSERT_TRUE(db.Ok);
  Reference r;
  FileDescriptor& d = db.Desc(1);

  // The first entry makes the root; removing it frees the root again.
  ASSERT_TRUE(db.Insert(1, 5, "ONE"));
  EXPECT_EQ(d.Root, 1);
  EXPECT_EQ(d.EntryCount, 1);
  EXPECT_EQ(Stored(db, 1, 1).LeftChild, 0);
  ASSERT_TRUE(db.Remove(1, 5, "ONE"));
  EXPECT_EQ(d.Root, 0);
  EXPECT_EQ(d.EntryCount, 0);
  EXPECT_EQ(d.FreeHead, 1);
  EXPECT_EQ(TreeChecker(db, 1).Check(r), "");

  // 63 ascending entries: the 63rd splits the root into 31 / 1 / 31.
  for (int i = 1; i <= 62; i++) {
    ASSERT_TRUE(db.Insert(1, i, Numbered(i)));
    r.insert({Numbered(i), i});
  }
  EXPECT_EQ(d.Highest, 1);
  ASSERT_TRUE(db.Insert(1, 63, Numbered(63)));
  r.insert({Numbered(63), 63});
  EXPECT_EQ(d.Highest, 3);
  StoredPage root = Stored(db, 1, d.Root);
  ASSERT_EQ(root.Count, 1);
  EXPECT_EQ(root.Keys[0], Numbered(32));
  EXPECT_EQ(Stored(db, 1, root.LeftChild).Count, 31);
  EXPECT_EQ(Stored(db, 1, root.Children[0]).Count, 31);
  EXPECT_EQ(TreeChecker(db, 1).Check(r), "");

  // Filling the left leaf to 62 and adding one more: the entries pass to the
  // right neighbour through the parent, no page is taken.
  for (int i = 1; i <= 31; i++) {
    const std::string t = Numbered(i) + "A";
    ASSERT_TRUE(db.Insert(1, 100 + i, t));
    r.insert({t, 100 + i});
  }
  root = Stored(db, 1, d.Root);
  EXPECT_EQ(Stored(db, 1, root.LeftChild).Count, 62);
  ASSERT_TRUE(db.Insert(1, 200, "0000"));
  r.insert({"0000", 200});
  EXPECT_EQ(d.Highest, 3);
  root = Stored(db, 1, d.Root);
  ASSERT_EQ(root.Count, 1);
  // T = 63 + 1 + 31 = 95 entries: the left page keeps 47, the right gets 47.
  EXPECT_EQ(Stored(db, 1, root.LeftChild).Count, 47);
  EXPECT_EQ(Stored(db, 1, root.Children[0]).Count, 47);
  EXPECT_EQ(TreeChecker(db, 1).Check(r), "");

  // Emptying down to two pages of 31 and one entry less merges them; the
  // right-hand page is freed and the next new page reuses it.
  auto removeEntry = [&](const Entry& e) {
    ASSERT_TRUE(db.Remove(1, e.second, e.first));
    r.erase(e);
  };
  while (Stored(db, 1, Stored(db, 1, d.Root).LeftChild).Count > 31) removeEntry(*r.begin());
  while (Stored(db, 1, Stored(db, 1, d.Root).Children[0]).Count > 31) removeEntry(*r.rbegin());
  const int32_t rightPage = Stored(db, 1, d.Root).Children[0];
  const int32_t leftPage = Stored(db, 1, d.Root).LeftChild;
  removeEntry(*r.begin());
  EXPECT_EQ(d.Root, leftPage);  // the root emptied and was freed too
  EXPECT_EQ(Stored(db, 1, leftPage).Count, 62);
  EXPECT_EQ(d.FreeCount, 2);
  EXPECT_EQ(TreeChecker(db, 1).Check(r), "");
  ASSERT_TRUE(db.Insert(1, 300, "9999"));
  r.insert({"9999", 300});
  // The split takes the head of the free list (the old root, freed last),
  // the new root the right-hand page freed by the merge.
  EXPECT_EQ(d.FreeCount, 0);
  EXPECT_TRUE(d.Root == rightPage || Stored(db, 1, d.Root).Children[0] == rightPage);
  EXPECT_EQ(TreeChecker(db, 1).Check(r), "");

  // Removing an entry of an inner page puts the greatest entry of its left
  // subtree in its place (the leaf keeps more than half, so nothing moves).
  for (int i = 1; i <= 5; i++) {
    const std::string t = "000" + std::to_string(i) + "B";
    ASSERT_TRUE(db.Insert(1, 400 + i, t));
    r.insert({t, 400 + i});
  }
  root = Stored(db, 1, d.Root);
  ASSERT_EQ(Stored(db, 1, root.LeftChild).Count, 36);
  const std::string separator = root.Keys[0];
  const StoredPage leftLeaf = Stored(db, 1, root.LeftChild);
  const std::string greatest = leftLeaf.Keys.back();
  ASSERT_TRUE(db.Remove(1, root.Refs[0], separator));
  r.erase({separator, root.Refs[0]});
  EXPECT_EQ(Stored(db, 1, d.Root).Keys[0], greatest);
  EXPECT_EQ(TreeChecker(db, 1).Check(r), "");

  // Without duplicates an existing text is refused with any record number
  // and nothing changes; with duplicates only the same pair is.
  ASSERT_TRUE(db.Insert(2, 1, "SMITH"));
  EXPECT_FALSE(db.Insert(2, 2, "SMITH"));
  EXPECT_EQ(EngineErrorCode, 0);
  EXPECT_EQ(db.Desc(2).EntryCount, 1);
  EXPECT_EQ(TreeChecker(db, 2).Check({{"SMITH", 1}}), "");
  EXPECT_TRUE(db.Insert(1, 2, "9999"));
  r.insert({"9999", 2});
  EXPECT_FALSE(db.Insert(1, 2, "9999"));
  EXPECT_EQ(EngineErrorCode, 0);
  // A missing entry is not removed, also with the right text and another record.
  EXPECT_FALSE(db.Remove(1, 3, "9999"));
  EXPECT_EQ(EngineErrorCode, 0);
  // Without duplicates the text alone decides.
  EXPECT_TRUE(db.Remove(2, 99, "SMITH"));
  EXPECT_EQ(TreeChecker(db, 2).Check({}), "");
  EXPECT_EQ(TreeChecker(db, 1).Check(r), "");
}

// A rotation into a left neighbour when the full page is the last child.
TEST_F(BTreeTest, RotationIntoLeftNeighbour) {
  Pool p;
  Database db({{4, true, 62}});
  ASSERT_TRUE(db.Ok);
  Reference r;
  FileDescriptor& d = db.Desc(1);
  for (int i = 1; i <= 63; i++) {
    ASSERT_TRUE(db.Insert(1, i, Numbered(i)));
    r.insert({Numbered(i), i});
  }
  for (int i = 64; i <= 94; i++) {
    ASSERT_TRUE(db.Insert(1, i, Numbered(i)));
    r.insert({Numbered(i), i});
  }
  StoredPage root = Stored(db, 1, d.Root);
  ASSERT_EQ(root.Count, 1);
  ASSERT_EQ(Stored(db, 1, root.Children[0]).Count, 62);
  ASSERT_TRUE(db.Insert(1, 95, Numbered(95)));
  r.insert({Numbered(95), 95});
  EXPECT_EQ(d.Highest, 3);
  root = Stored(db, 1, d.Root);
  // T = 31 + 1 + 63 = 95: the left page takes 47, the full one keeps 47.
  EXPECT_EQ(Stored(db, 1, root.LeftChild).Count, 47);
  EXPECT_EQ(Stored(db, 1, root.Children[0]).Count, 47);
  EXPECT_EQ(TreeChecker(db, 1).Check(r), "");
}

// With the minimum pool of 8 buffers, inserts that split every level of a
// tree of height 3 complete.
TEST_F(BTreeTest, SplitsOnEveryLevelWithEightBuffers) {
  Pool p;
  ASSERT_EQ(PageCache.NodeCount, 8u);
  Database db({{30, true, 4}});
  ASSERT_TRUE(db.Ok);
  Reference r;
  int height = 1, maxSeen = 1;
  for (int i = 1; i <= 400 && maxSeen < 5; i++) {
    const std::string t = std::string(20, 'K') + Numbered(i);
    ASSERT_TRUE(db.Insert(1, i, t)) << EngineErrorCode;
    r.insert({t, i});
    // The height: levels down the left edge.
    height = 0;
    for (int32_t pg = db.Desc(1).Root; pg != 0; pg = Stored(db, 1, pg).LeftChild) height++;
    maxSeen = std::max(maxSeen, height);
  }
  EXPECT_GE(maxSeen, 4);
  EXPECT_EQ(TreeChecker(db, 1).Check(r), "");
  EXPECT_EQ(CheckStepping(db, 1, r), "");
}

// A key whose tree would need more than 8 levels refuses the entry before
// changing anything.
TEST_F(BTreeTest, TreeNeverGrowsPastEightLevels) {
  Pool p;
  Database db({{2, false, 2}});
  ASSERT_TRUE(db.Ok);
  Reference r;
  bool refused = false;
  for (int i = 0; i < 65536 && !refused; i++) {
    const std::string t = {char(i >> 8), char(i & 255)};
    if (!db.Insert(1, i + 1, t)) {
      EXPECT_EQ(EngineErrorCode, 10010);
      refused = true;
    } else {
      r.insert({t, i + 1});
    }
  }
  EXPECT_TRUE(refused);
  EXPECT_EQ(TreeChecker(db, 1).Check(r), "");
  EXPECT_EQ(CheckStepping(db, 1, r), "");
}

// The journal of a save-mode insert: one page image and the header record,
// whose ReusedLink is the link of a page taken from the free list.
TEST_F(BTreeTest, SaveModeInsertJournal) {
  Pool p;
  Database db({{4, true, 4}}, true);
  ASSERT_TRUE(db.Ok);
  Fileblock* f = &db.F;
  auto journal = [&] {
    uint32_t size = 0;
    EXPECT_TRUE(Report(DosFileSize(f->DialogFile, size)));
    std::vector<uint8_t> j(size);
    EXPECT_TRUE(Report(ReadFileAt(f->DialogFile, 0, size, j.data())));
    return j;
  };
  ASSERT_TRUE(db.Insert(1, 1, "B"));
  EXPECT_EQ(journal().size(), 1u);
  ASSERT_TRUE(InsertEntryReported(f, 1, 2, Key("C").Data()));
  std::vector<uint8_t> j = journal();
  // The page of 1 item as it stood (Count, LeftChild, 1 x 13 bytes), then the header.
  std::vector<journal_test::Image> images = journal_test::JournalImages(j);
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images[0].File, JournalIndexFile);
  EXPECT_EQ(images[0].Position, PagePosition(1, f->PageSetSize, db.Desc(1).KeyBase));
  ASSERT_EQ(images[0].Bytes.size(), 6u + 13u);
  EXPECT_EQ(GetWord(images[0].Bytes.data()), 1);
  EXPECT_EQ(images[1].File, JournalIndexFile);
  EXPECT_EQ(images[1].Position, db.Desc(1).KeyBase);
  EXPECT_EQ(images[1].Bytes.size(), KeyHeaderSize);
  ASSERT_TRUE(db.EndChange(true, 10003));
  EXPECT_EQ(journal().size(), 1u);

  // Two pages freed (the list 3 -> 2), then a split takes page 3.
  for (const char* t : {"D", "E", "F", "G"}) ASSERT_TRUE(db.Insert(1, 9, t));
  ASSERT_TRUE(db.Remove(1, 9, "G"));
  ASSERT_TRUE(db.Remove(1, 9, "F"));
  const FileDescriptor& d = db.Desc(1);
  ASSERT_GE(d.FreeCount, 1);
  const int32_t head = d.FreeHead;
  const int32_t link = StoredLink(*f, 1, head);
  Reference r = {{"B", 1}, {"C", 2}, {"D", 9}, {"E", 9}};
  EXPECT_EQ(TreeChecker(db, 1).Check(r), "");
  int added = 0;
  for (const char* t : {"EA", "EB", "EC", "ED", "EE"}) {
    ASSERT_TRUE(InsertEntryReported(f, 1, 9, Key(t).Data()));
    added++;
    if (d.FreeHead != head) break;
    ASSERT_TRUE(db.EndChange(true, 10003));
  }
  ASSERT_NE(d.FreeHead, head);
  // The link the taken page held is among the images.
  bool seen = false;
  for (const journal_test::Image& im : journal_test::JournalImages(journal()))
    if (im.File == JournalIndexFile && im.Position == PagePosition(head, f->PageSetSize, d.KeyBase) &&
        im.Bytes.size() == 4) {
      EXPECT_EQ(GetLong(im.Bytes.data()), link);
      seen = true;
    }
  EXPECT_TRUE(seen);
  ASSERT_TRUE(db.EndChange(true, 10003));
  EXPECT_GT(added, 0);
}

// Save mode: a read, write or commit that fails anywhere in a change makes the
// change undone by the replay, with ErrSaveInsert or ErrSaveRemove; the same change then works.
TEST_F(BTreeTest, SaveModeFailuresAreUndone) {
  Pool p;
  Database db({{8, true, 4}, {5, false, 62}}, true);
  ASSERT_TRUE(db.Ok);
  std::mt19937 rng(99);
  Reference r[3];
  for (int i = 0; i < 300; i++) {
    const int k = 1 + i % 2;
    const Entry e = {"T" + std::to_string(rng() % 997), int32_t(rng() % 9) + 1};
    if (k == 2 && r[2].lower_bound({e.first, INT32_MIN}) != r[2].end() &&
        r[2].lower_bound({e.first, INT32_MIN})->first == e.first)
      continue;
    if (r[k].insert(e).second) {
      ASSERT_TRUE(db.Insert(k, e.second, e.first));
    }
  }
  const dos::Op kinds[] = {dos::Op::Write, dos::Op::Commit, dos::Op::Read};
  int failures = 0;
  for (int op = 0; op < 40; op++) {
    const int k = 1 + op % 2;
    const bool doInsert = op % 3 != 2 || r[k].empty();
    Entry e;
    if (doInsert) {
      e = {"N" + std::to_string(op), op + 1000};
    } else {
      auto it = r[k].begin();
      std::advance(it, long(rng() % r[k].size()));
      e = *it;
    }
    const dos::Op kind = kinds[op % 3];
    for (uint32_t nth = 1;; nth++) {
      ASSERT_LT(nth, 200u);
      dos::InjectFault({kind, nth});
      ClearEngineStatus();
      Key kt(e.first);
      const bool ok = doInsert ? InsertEntryReported(&db.F, k, e.second, kt.Data())
                               : RemoveEntryReported(&db.F, k, e.second, kt.Data());
      dos::ClearFaults();
      const bool ended = db.EndChange(ok, doInsert ? ErrSaveInsert : ErrSaveRemove);
      if (ended) {
        if (doInsert)
          r[k].insert(e);
        else
          r[k].erase(e);
        ASSERT_EQ(TreeChecker(db, k).Check(r[k]), "") << "op " << op;
        break;
      }
      ASSERT_EQ(EngineErrorCode, doInsert ? 10003 : 10004) << "op " << op << " fault " << nth;
      failures++;
      ASSERT_EQ(TreeChecker(db, k).Check(r[k]), "") << "op " << op << " fault " << nth;
      for (int q = 1; q <= 2; q++) db.Desc(q).PositionValid = false;
    }
  }
  EXPECT_GT(failures, 100);
  for (int k = 1; k <= 2; k++) {
    EXPECT_EQ(CheckStepping(db, k, r[k]), "");
    EXPECT_EQ(TreeChecker(db, k).Check(r[k]), "");
  }
}

std::vector<uint8_t> WholeFile(FileEntry& e) {
  uint32_t size = 0;
  EXPECT_TRUE(Report(DosFileSize(e, size)));
  std::vector<uint8_t> b(size);
  EXPECT_TRUE(Report(ReadFileAt(e, 0, size, b.data())));
  return b;
}

// The bytes of an index file that mean something, as the key headers of
// Before describe them: each header, the used part of every page in a tree,
// the link of every free page. Empty when After has the same.
std::string SignificantDifference(Database& db, const std::vector<uint8_t>& before, const std::vector<uint8_t>& after) {
  Fileblock& f = db.F;
  auto same = [&](int64_t at, int64_t n) {
    if (at + n > int64_t(before.size()) || at + n > int64_t(after.size())) return false;
    return std::equal(before.begin() + at, before.begin() + at + n, after.begin() + at);
  };
  for (int k = 1; k <= f.KeyCount; k++) {
    const FileDescriptor& d = db.Desc(k);
    if (!same(d.KeyBase, KeyHeaderSize)) return "header of key " + std::to_string(k);
    const KeyHeader h = DecodeKeyHeader(&before[size_t(d.KeyBase)]);
    std::vector<int32_t> stack;
    if (h.Root != 0) stack.push_back(h.Root);
    while (!stack.empty()) {
      const int32_t p = stack.back();
      stack.pop_back();
      const int64_t at = PagePosition(p, f.PageSetSize, d.KeyBase);
      const int count = GetWord(&before[size_t(at)]);
      if (!same(at, PackedPageBytes(count, d.KeyLength)))
        return "page " + std::to_string(p) + " of key " + std::to_string(k);
      if (GetLong(&before[size_t(at) + 2]) == 0) continue;
      stack.push_back(GetLong(&before[size_t(at) + 2]));
      for (int i = 0; i < count; i++)
        stack.push_back(GetLong(&before[size_t(at) + PageHeadSize + size_t(i * ItemBytes(d.KeyLength)) + 4]));
    }
    for (int32_t p = h.FreeHead; p != -1;) {
      const int64_t at = PagePosition(p, f.PageSetSize, d.KeyBase);
      if (!same(at, 4)) return "free page " + std::to_string(p) + " of key " + std::to_string(k);
      p = GetLong(&before[size_t(at)]);
    }
  }
  return "";
}

// Save mode, for every place a change can be cut off by a crash: after the
// replay the index file means exactly what it meant before the change, or
// the change is complete. Small pages, so changes reach over several levels
// and take and give back several free pages.
TEST_F(BTreeTest, SaveModeCrashSweep) {
  Pool p;
  Database db({{6, true, 4}, {4, false, 5}}, true);
  ASSERT_TRUE(db.Ok);
  std::mt19937 rng(2026);
  Reference r[3];
  for (int i = 0; i < 120; i++) {
    const Entry e = {"S" + std::to_string(rng() % 500), int32_t(rng() % 4) + 1};
    if (r[1].insert(e).second) {
      ASSERT_TRUE(db.Insert(1, e.second, e.first));
    }
    if (r[2].lower_bound({e.first, INT32_MIN}) == r[2].end() ||
        r[2].lower_bound({e.first, INT32_MIN})->first != e.first) {
      r[2].insert(e);
      ASSERT_TRUE(db.Insert(2, e.second, e.first));
    }
  }
  int cuts = 0, undone = 0;
  for (int op = 0; op < 36; op++) {
    const int k = 1 + op % 2;
    const bool doInsert = (op / 2) % 3 != 1;
    Entry e;
    if (doInsert) {
      do e = {"S" + std::to_string(rng() % 500), int32_t(rng() % 4) + 1};
      while (k == 1 ? r[1].count(e) != 0
                    : r[2].lower_bound({e.first, INT32_MIN}) != r[2].end() &&
                          r[2].lower_bound({e.first, INT32_MIN})->first == e.first);
    } else {
      auto it = r[k].begin();
      std::advance(it, long(rng() % r[k].size()));
      e = *it;
    }
    ASSERT_TRUE(Report(FlushFileblock(&db.F, true)));
    const std::vector<uint8_t> before = WholeFile(db.F.IndexFile);
    for (uint32_t cut = 1;; cut++) {
      ASSERT_LT(cut, 100u);
      dos::CrashAtWrite(cut);
      const bool ok = doInsert ? db.Insert(k, e.second, e.first) : db.Remove(k, e.second, e.first);
      const bool crashed = dos::Crashed();
      dos::ClearFaults();
      if (!crashed) {
        ASSERT_TRUE(ok) << EngineErrorCode;
        break;
      }
      cuts++;
      ASSERT_TRUE(db.Reopen());
      ASSERT_TRUE(Report(FileblockRepair(&db.F))) << EngineErrorCode;
      ASSERT_TRUE(db.Reopen());
      const std::vector<uint8_t> after = WholeFile(db.F.IndexFile);
      const std::string diff = SignificantDifference(db, before, after);
      if (!diff.empty()) {
        // Only a change that reached its end may differ.
        Reference done = r[k];
        if (doInsert)
          done.insert(e);
        else
          done.erase(e);
        ASSERT_EQ(TreeChecker(db, k).Check(done), "") << "op " << op << " cut " << cut << ": " << diff;
        if (doInsert)
          ASSERT_TRUE(db.Remove(k, e.second, e.first));
        else
          ASSERT_TRUE(db.Insert(k, e.second, e.first));
        ASSERT_TRUE(Report(FlushFileblock(&db.F, true)));
      } else {
        undone++;
      }
      ASSERT_EQ(TreeChecker(db, k).Check(r[k]), "") << "op " << op << " cut " << cut;
    }
    if (doInsert)
      r[k].insert(e);
    else
      r[k].erase(e);
    ASSERT_EQ(TreeChecker(db, k).Check(r[k]), "") << "op " << op;
  }
  EXPECT_GT(cuts, 150);
  EXPECT_GT(undone, 100);
}

// Outside save mode a failed change may leave a tree inconsistent (the in-use
// byte then asks for a rebuild), but never a buffer naming a page it does not
// hold, and every page still owed is written by the next flush; later changes
// of the damaged tree end with errors, never beyond a buffer.
TEST_F(BTreeTest, FailuresOutsideSaveModeLeaveTheCacheSound) {
  Pool p;
  auto db = std::make_unique<Database>(std::vector<KeyShape>{{8, true, 4}});
  ASSERT_TRUE(db->Ok);
  std::mt19937 rng(7);
  int failed = 0;
  for (int i = 0; i < 4000; i++) {
    const bool doInsert = rng() % 3 != 0;
    const std::string t = "T" + std::to_string(rng() % 400);
    const int32_t ref = int32_t(rng() % 3) + 1;
    if (i > 300 && rng() % 3 == 0)
      dos::InjectFault({rng() % 2 ? dos::Op::Read : dos::Op::Write, uint32_t(rng() % 6 + 1)});
    ClearEngineStatus();
    Key k(t);
    const bool ok =
        doInsert ? InsertEntryReported(&db->F, 1, ref, k.Data()) : RemoveEntryReported(&db->F, 1, ref, k.Data());
    dos::ClearFaults();
    ASSERT_TRUE(CacheInvariant()) << i;
    if (!ok && EngineErrorCode != 0) {
      failed++;
      ClearEngineStatus();
      ASSERT_TRUE(Report(FlushFileblock(&db->F, false))) << EngineErrorCode;
      // Go on with the tree as it is: changes of a damaged tree fail
      // with an error, they do not run past a page or the path.
    }
  }
  EXPECT_GT(failed, 200);
}

// ---- random runs against a reference --------------------------------------------

struct KeyModel {
  KeyShape Shape;
  Reference Ref;
  std::vector<Entry> Present;  // the same entries, for picking one at random
};

class RandomRun {
 public:
  RandomRun(std::vector<KeyShape> keys, bool saveMode, uint32_t seed) : Db(keys, saveMode), Rng(seed) {
    for (const KeyShape& s : keys) Models.push_back({s, {}, {}});
  }

  std::string RandomText(const KeyShape& s, int alphabet) {
    std::uniform_int_distribution<int> len(0, s.KeyLength);
    std::uniform_int_distribution<int> ch(0, alphabet - 1);
    std::string t(size_t(len(Rng)), 'A');
    for (char& c : t) {
      const int v = ch(Rng);
      c = v == alphabet - 1 ? char(0xE4) : char('A' + v);  // a byte above 127 too
    }
    return t;
  }

  std::string NextText(KeyModel& m) {
    const KeyShape& s = m.Shape;
    if (Mode == 0 || s.KeyLength < 4) return RandomText(s, s.KeyLength < 3 ? 6 : 4);
    // Long runs of ascending or descending texts.
    Counter++;
    const int v = Mode == 1 ? Counter : 1000000 - Counter;
    std::string t = Numbered(v % 10000, std::min(4, s.KeyLength));
    return t.substr(0, size_t(s.KeyLength));
  }

  void Forget(KeyModel& m, const Entry& e) {
    m.Ref.erase(e);
    auto it = std::find(m.Present.begin(), m.Present.end(), e);
    *it = m.Present.back();
    m.Present.pop_back();
  }

  // One random insert or remove; the engine's answer must be the model's.
  // CanCrash: the change may be cut short by a crash and replayed.
  ::testing::AssertionResult Step(double insertShare) {
    std::uniform_int_distribution<size_t> pickKey(0, Models.size() - 1);
    const int k = int(pickKey(Rng)) + 1;
    KeyModel& m = Models[size_t(k - 1)];
    std::uniform_real_distribution<double> u(0, 1);
    const bool doInsert = u(Rng) < insertShare || m.Present.empty();
    Entry e;
    bool expect = false;
    if (doInsert) {
      e.first = NextText(m);
      e.second = ++NextRef;
      if (m.Shape.Duplicates && u(Rng) < 0.2) e.second = int32_t(u(Rng) * 50) + 1;
      if (m.Shape.Duplicates) {
        expect = m.Ref.count(e) == 0;
      } else {
        auto it = m.Ref.lower_bound({e.first, INT32_MIN});
        expect = it == m.Ref.end() || it->first != e.first;
      }
    } else if (u(Rng) < 0.8) {
      std::uniform_int_distribution<size_t> pick(0, m.Present.size() - 1);
      e = m.Present[pick(Rng)];
      if (!m.Shape.Duplicates && u(Rng) < 0.3) e.second = 999999;  // the text alone decides
      expect = true;
    } else {
      e = {RandomText(m.Shape, 5), int32_t(u(Rng) * 50) + 1};
      if (m.Shape.Duplicates)
        expect = m.Ref.count(e) != 0;
      else {
        auto it = m.Ref.lower_bound({e.first, INT32_MIN});
        expect = it != m.Ref.end() && it->first == e.first;
      }
    }
    Entry stored = e;
    if (!doInsert && !m.Shape.Duplicates && expect) stored = *m.Ref.lower_bound({e.first, INT32_MIN});

    const bool crash = CrashShare > 0 && u(Rng) < CrashShare;
    if (crash) dos::CrashAtWrite(uint32_t(u(Rng) * 24) + 1);
    const bool got = doInsert ? Db.Insert(k, e.second, e.first) : Db.Remove(k, e.second, e.first);
    const int16_t code = EngineErrorCode;
    if (crash && dos::Crashed()) {
      // The machine stopped somewhere in the change: start again from
      // the files, replay the journal, and find the tree before or after.
      dos::ClearFaults();
      if (!Db.Reopen()) return ::testing::AssertionFailure() << "reopen failed " << EngineErrorCode;
      if (!Report(FileblockRepair(&Db.F))) return ::testing::AssertionFailure() << "replay failed " << EngineErrorCode;
      Crashes++;
      for (size_t i = 0; i < Models.size(); i++) Db.Desc(int(i) + 1).PositionValid = false;
      Reference after = m.Ref;
      if (expect) {
        if (doInsert)
          after.insert(stored);
        else
          after.erase(stored);
      }
      const std::string before = TreeChecker(Db, k).Check(m.Ref);
      if (before.empty()) return ::testing::AssertionSuccess();
      const std::string done = TreeChecker(Db, k).Check(after);
      if (!done.empty())
        return ::testing::AssertionFailure() << "after a crash neither state: " << before << " / " << done;
      Apply(m, doInsert, expect, stored);
      return ::testing::AssertionSuccess();
    }
    dos::ClearFaults();
    if (code != 0) return ::testing::AssertionFailure() << "error " << code;
    if (got != expect)
      return ::testing::AssertionFailure() << (doInsert ? "insert" : "remove") << " of '" << e.first << "' " << e.second
                                           << " in key " << k << " answered " << got;
    Apply(m, doInsert, expect, stored);
    return ::testing::AssertionSuccess();
  }

  void Apply(KeyModel& m, bool doInsert, bool expect, const Entry& e) {
    if (!expect) return;
    if (doInsert) {
      m.Ref.insert(e);
      m.Present.push_back(e);
    } else {
      Forget(m, e);
    }
  }

  std::string CheckAll() {
    if (!CacheInvariant()) return "two buffers name one page";
    for (size_t i = 0; i < Models.size(); i++) {
      const int k = int(i) + 1;
      std::string e = TreeChecker(Db, k).Check(Models[i].Ref);
      if (e.empty()) e = CheckStepping(Db, k, Models[i].Ref);
      if (e.empty()) e = CheckFound(Db, k, Models[i].Ref);
      if (!e.empty()) return "key " + std::to_string(k) + ": " + e;
    }
    return "";
  }

  // Phases of growth and shrinking, random and ordered texts, then every
  // entry removed again.
  void Run(int operations, int checkEvery) {
    int done = 0;
    while (done < operations) {
      const int phase = (done / 1500) % 4;
      const double share = phase == 0 ? 0.8 : phase == 1 ? 0.55 : phase == 2 ? 0.7 : 0.25;
      Mode = (done / 500) % 3;
      for (int i = 0; i < checkEvery && done < operations; i++, done++) ASSERT_TRUE(Step(share)) << "op " << done;
      ASSERT_EQ(CheckAll(), "") << "after op " << done;
    }
    for (KeyModel& m : Models) {
      const int k = int(&m - Models.data()) + 1;
      while (!m.Present.empty()) {
        const Entry e = m.Present.back();
        ASSERT_TRUE(Db.Remove(k, e.second, e.first)) << EngineErrorCode;
        Forget(m, e);
      }
      ASSERT_EQ(Db.Desc(k).Root, 0);
      ASSERT_EQ(Db.Desc(k).FreeCount, Db.Desc(k).Highest);
    }
    ASSERT_EQ(CheckAll(), "");
  }

  Database Db;
  std::mt19937 Rng;
  std::vector<KeyModel> Models;
  int32_t NextRef = 100;
  int Counter = 0;
  int Mode = 0;  // 0 random, 1 ascending, 2 descending texts
  double CrashShare = 0;
  int Crashes = 0;
};

// Every key length class, with and without duplicates, in one index file.
const std::vector<KeyShape> LengthClasses = {{1, true, 62},  {3, false, 62}, {8, true, 62},  {15, false, 62},
                                             {22, true, 62}, {30, true, 62}, {30, false, 62}};

TEST_F(BTreeTest, RandomRunAgainstReference) {
  Pool p;
  RandomRun run(LengthClasses, false, 20261226);
  ASSERT_TRUE(run.Db.Ok);
  run.Run(21000, 700);
}

// Few items per page give deep trees, odd counts uneven halves.
TEST_F(BTreeTest, RandomRunWithSmallPages) {
  Pool p;
  RandomRun run({{5, true, 4}, {6, false, 5}, {9, true, 7}, {2, true, 3}}, false, 77);
  ASSERT_TRUE(run.Db.Ok);
  run.Run(9000, 300);
}

// A larger pool changes which pages are written when, not the outcome.
TEST_F(BTreeTest, RandomRunWithLargerPool) {
  Pool p;
  FreePagePool();
  ASSERT_EQ(BuildPoolOfSize(100), 100u);
  RandomRun run({{12, true, 62}, {4, false, 8}}, false, 5);
  ASSERT_TRUE(run.Db.Ok);
  run.Run(4000, 500);
}

// Save mode: a crash at a random write of a change, then the replay, leaves
// each tree exactly as before or after the change. The same keys as above,
// and small pages, where changes reach over several levels and free lists.
TEST_F(BTreeTest, SaveModeRandomRunWithCrashes) {
  Pool p;
  RandomRun run(LengthClasses, true, 20261226);
  ASSERT_TRUE(run.Db.Ok);
  run.CrashShare = 0.2;
  run.Run(8000, 400);
  EXPECT_GT(run.Crashes, 200);
}

TEST_F(BTreeTest, SaveModeRandomRunWithCrashesOnSmallPages) {
  Pool p;
  RandomRun run({{6, true, 6}, {10, false, 62}, {30, true, 4}}, true, 4242);
  ASSERT_TRUE(run.Db.Ok);
  run.CrashShare = 0.25;
  run.Run(4000, 250);
  EXPECT_GT(run.Crashes, 100);
}

}  // namespace
