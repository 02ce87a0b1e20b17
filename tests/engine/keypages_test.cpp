// Key pages: packing, the order of entries, search and stepping over trees of
// one to three levels, positions found again after a change, and damaged trees.
#include <cstring>
#include <random>

#include "index_harness.h"

using namespace engine;

using namespace index_test;
namespace dos = platform::dos;

namespace {

class KeyPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dos::ClearFaults();
    ClearEngineStatus();
  }
  void TearDown() override { dos::ClearFaults(); }
};

TEST_F(KeyPagesTest, PackAndUnpackEveryKeyLength) {
  std::mt19937 rng(3);
  for (int kl = 1; kl <= MaxKeyLength; kl++) {
    SCOPED_TRACE(kl);
    PageBuffer b;
    std::memset(&b, 0xCC, sizeof b);
    SetPageCount(&b, MaxItemsPerPage);
    SetPageLeftChild(&b, 1234);
    std::vector<PageItem> items;
    for (int i = 1; i <= MaxItemsPerPage; i++) {
      std::string t(size_t(rng() % (kl + 1)), 'a');
      for (char& c : t) c = char(rng() % 256);
      PageItem it = MakeItem(int32_t(rng()), int32_t(rng()), Key(t).Data());
      PutItem(&b, i, it);
      items.push_back(it);
    }
    PackPage(&b, kl);
    // The packed form is the file's: RecordRef, Child, length, KL characters.
    EXPECT_EQ(GetWord(b.Bytes), MaxItemsPerPage);
    EXPECT_EQ(GetLong(b.Bytes + 2), 1234);
    for (int i = 1; i <= MaxItemsPerPage; i++) {
      const uint8_t* p = b.Bytes + PageHeadSize + size_t(i - 1) * size_t(ItemBytes(kl));
      const PageItem& it = items[size_t(i - 1)];
      ASSERT_EQ(GetLong(p), it.Ref);
      ASSERT_EQ(GetLong(p + 4), it.Child);
      ASSERT_EQ(p[8], it.Key[0]);
      ASSERT_EQ(std::memcmp(p + 9, it.Key + 1, it.Key[0]), 0);
    }
    UnpackPage(&b, kl);
    for (int i = 1; i <= MaxItemsPerPage; i++) {
      const PageItem& it = items[size_t(i - 1)];
      ASSERT_EQ(ItemRef(&b, i), it.Ref);
      ASSERT_EQ(ItemChild(&b, i), it.Child);
      ASSERT_EQ(Text(ItemKey(&b, i)), Text(it.Key));
    }
  }
}

TEST_F(KeyPagesTest, CompareKeys) {
  struct Case {
    std::string A, B;
    int32_t RefA, RefB;
    bool UseRefs;
    int Want;
  };
  const Case cases[] = {
      {"ABC", "ABD", 0, 0, false, -1},
      {"ABD", "ABC", 0, 0, false, 1},
      {"AB", "ABC", 0, 0, false, -1},  // a prefix sorts first
      {"ABC", "AB", 0, 0, false, 1},
      {"", "A", 0, 0, false, -1},
      {"Z", "a", 0, 0, false, -1},    // byte order, no case folding
      {"\x84", "z", 0, 0, false, 1},  // bytes compare unsigned
      {"SAME", "SAME", 12, 7, false, 0},
      {"SAME", "SAME", 12, 7, true, 1},
      {"SAME", "SAME", 7, 12, true, -1},
      {"SAME", "SAME", 7, 7, true, 0},
      {"SAME", "SAME", 0x7FFFFFFF, -1, true, 1},  // no overflowing difference
      {"A", "B", 9, 1, true, -1},                 // the text decides first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.A + " / " + c.B);
    EXPECT_EQ(CompareKeys(Key(c.A).Data(), Key(c.B).Data(), c.RefA, c.RefB, c.UseRefs), c.Want);
  }
  // A length byte above 30 (a damaged text) is read as 30.
  Key longest(std::string(30, 'X'));
  Key bad = longest;
  bad.Bytes[0] = 200;
  EXPECT_EQ(CompareKeys(bad.Data(), longest.Data(), 0, 0, false), 0);
}

// Forward over every entry, past the end (ErrNoLargerKey), and on to the first again;
// backward likewise (ErrNoSmallerKey, then the last).
TEST_F(KeyPagesTest, SteppingOnTreesOfOneToThreeLevels) {
  Pool p;
  for (int entries : {40, 600, 4000}) {
    SCOPED_TRACE(entries);
    Database db({{6, true, 62}});
    ASSERT_TRUE(db.Ok);
    Reference r;
    std::mt19937 rng{uint32_t(entries)};
    while (int(r.size()) < entries) {
      const std::string t = "K" + std::to_string(rng() % 50000);
      const int32_t ref = int32_t(rng() % 5) + 1;
      if (r.insert({t, ref}).second) {
        ASSERT_TRUE(db.Insert(1, ref, t));
      }
    }
    int height = 0;
    for (int32_t pg = db.Desc(1).Root; pg != 0;) {
      height++;
      PageBuffer* b = nullptr;
      ASSERT_TRUE(Report(GetPage(&db.F, pg, 1, b)));
      pg = PageLeftChild(b);
    }
    EXPECT_EQ(height, entries == 40 ? 1 : entries == 600 ? 2 : 3);
    EXPECT_EQ(CheckStepping(db, 1, r), "");
    Key k;
    int32_t ref = 0;
    // After ErrNoLargerKey the next step forward gives the first entry, and after
    // ErrNoSmallerKey the next step back the last one.
    ASSERT_TRUE(Report(NextKey(&db.F, 1, ref, k.Data())));
    EXPECT_EQ(k.Text(), r.begin()->first);
    EXPECT_EQ(ref, r.begin()->second);
    ResetKeyPosition(&db.F, 1);
    ASSERT_TRUE(Report(NextKey(&db.F, 1, ref, k.Data())));
    ASSERT_FALSE(Report(PrevKey(&db.F, 1, ref, k.Data())));
    EXPECT_EQ(EngineErrorCode, 10260);
    ASSERT_TRUE(Report(PrevKey(&db.F, 1, ref, k.Data())));
    EXPECT_EQ(k.Text(), r.rbegin()->first);
    EXPECT_EQ(CheckFound(db, 1, r), "");
  }
}

TEST_F(KeyPagesTest, SeekingWithAndWithoutDuplicates) {
  Pool p;
  Database db({{10, true, 62}, {10, false, 62}});
  ASSERT_TRUE(db.Ok);
  Fileblock* f = &db.F;
  for (auto [T, R] : std::vector<Entry>{{"BROWN", 3}, {"JONES", 12}, {"JONES", 7}, {"SMITH", 1}}) {
    ASSERT_TRUE(db.Insert(1, R, T));
    ASSERT_TRUE(db.Insert(2, R, T) || T == "JONES");
  }
  struct Case {
    const char* Name;
    int KeyNr;
    std::string Text;
    int32_t Ref;
    int Direction;  // 2: SeekAtOrAfter
    bool Ok;
    std::string WantText;
    int32_t WantRef;
    int16_t Code;
  };
  const Case cases[] = {
      {"at or after a duplicated text: the smallest record", 1, "JONES", 0, 2, true, "JONES", 7, 0},
      {"at or after a prefix", 1, "JO", 99, 2, true, "JONES", 7, 0},
      {"at or after past the end", 1, "TAYLOR", 0, 2, false, "", 0, 10210},
      {"exact pair", 1, "JONES", 12, 0, true, "JONES", 12, 0},
      {"missing pair, next", 1, "JONES", 9, 1, true, "JONES", 12, 0},
      {"missing pair, previous", 1, "JONES", 9, -1, true, "JONES", 7, 0},
      {"missing pair, no direction", 1, "JONES", 9, 0, false, "", 0, 10270},
      {"missing before the first, previous", 1, "ADAMS", 1, -1, false, "", 0, 10260},
      {"missing after the last, next", 1, "YOUNG", 1, 1, false, "", 0, 10250},
      {"unique text with any record", 2, "JONES", 555, 0, true, "JONES", 12, 0},
      {"unique at or after", 2, "C", 0, 2, true, "JONES", 12, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ClearEngineStatus();
    Key k(c.Text);
    int32_t ref = c.Ref;
    const bool ok = c.Direction == 2 ? Report(SeekAtOrAfter(f, c.KeyNr, ref, k.Data()))
                                     : Report(SeekExact(f, c.KeyNr, ref, k.Data(), c.Direction));
    EXPECT_EQ(ok, c.Ok);
    EXPECT_EQ(EngineErrorCode, c.Code);
    if (c.Ok) {
      EXPECT_EQ(k.Text(), c.WantText);
      EXPECT_EQ(ref, c.WantRef);
    }
  }
  // SearchKey in a key without duplicates returns the entry's record.
  int32_t ref = 999;
  bool found = false;
  EXPECT_TRUE(Report(SearchKey(f, 2, ref, Key("SMITH").Data(), found)));
  EXPECT_TRUE(found);
  EXPECT_EQ(ref, 1);
}

TEST_F(KeyPagesTest, EmptyKey) {
  Pool p;
  Database db({{10, true, 62}});
  ASSERT_TRUE(db.Ok);
  Key k("ANY");
  int32_t ref = 0;
  ResetKeyPosition(&db.F, 1);
  EXPECT_FALSE(Report(NextKey(&db.F, 1, ref, k.Data())));
  EXPECT_EQ(EngineErrorCode, 10250);
  ClearEngineStatus();
  ResetKeyPosition(&db.F, 1);
  EXPECT_FALSE(Report(PrevKey(&db.F, 1, ref, k.Data())));
  EXPECT_EQ(EngineErrorCode, 10260);
  ClearEngineStatus();
  EXPECT_FALSE(Report(SeekAtOrAfter(&db.F, 1, ref, k.Data())));
  EXPECT_EQ(EngineErrorCode, 10210);
}

// After a change the position is found again from the caller's entry, also
// when the page that held it was split or the entry itself was removed.
TEST_F(KeyPagesTest, PositionFoundAgainAfterAChange) {
  Pool p;
  Database db({{8, true, 62}});
  ASSERT_TRUE(db.Ok);
  Fileblock* f = &db.F;
  Reference r;
  for (int i = 0; i < 62; i++) {
    const std::string t = "E" + std::to_string(100 + i * 2);
    ASSERT_TRUE(db.Insert(1, 1, t));
    r.insert({t, 1});
  }
  auto at = [&](const std::string& t) {
    Key k(t);
    int32_t ref = 1;
    EXPECT_TRUE(Report(SeekExact(f, 1, ref, k.Data(), 0)));
    return k;
  };
  // Standing on E140, a new entry splits the only page.
  Key k = at("E140");
  int32_t ref = 1;
  ASSERT_TRUE(db.Insert(1, 1, "E141"));
  EXPECT_EQ(db.Desc(1).Highest, 3);
  EXPECT_FALSE(db.Desc(1).PositionValid);
  ASSERT_TRUE(Report(NextKey(f, 1, ref, k.Data())));
  EXPECT_EQ(k.Text(), "E141");
  ASSERT_TRUE(Report(NextKey(f, 1, ref, k.Data())));
  EXPECT_EQ(k.Text(), "E142");
  // Standing on E142, which is then removed: forward gives E144, back E141.
  ASSERT_TRUE(db.Remove(1, 1, "E142"));
  Key fwd = k, back = k;
  int32_t r1 = 1, r2 = 1;
  ASSERT_TRUE(Report(NextKey(f, 1, r1, fwd.Data())));
  EXPECT_EQ(fwd.Text(), "E144");
  ASSERT_TRUE(db.Insert(1, 2, "E999"));
  ASSERT_TRUE(Report(PrevKey(f, 1, r2, back.Data())));
  EXPECT_EQ(back.Text(), "E141");
  ASSERT_TRUE(Report(PrevKey(f, 1, r2, back.Data())));
  EXPECT_EQ(back.Text(), "E140");

  // Without sequential access a lost position is an error.
  db.Desc(1).SequentialAllowed = false;
  ASSERT_TRUE(db.Insert(1, 3, "E000"));
  EXPECT_FALSE(Report(NextKey(f, 1, r1, fwd.Data())));
  EXPECT_EQ(EngineErrorCode, 10255);
  ClearEngineStatus();
  EXPECT_FALSE(Report(PrevKey(f, 1, r1, fwd.Data())));
  EXPECT_EQ(EngineErrorCode, 10265);
}

// A tree whose children form a cycle, or that is deeper than the path can
// hold, fails with ErrFileDefect instead of running past the path; a failed read
// leaves the position to be found again.
TEST_F(KeyPagesTest, DamagedTrees) {
  Pool p;
  Database db({{3, true, 62}});
  ASSERT_TRUE(db.Ok);
  Fileblock* f = &db.F;
  FileDescriptor& d = db.Desc(1);
  std::vector<uint8_t> b(size_t(d.PageBytes), 0);
  PutWord(b.data(), 1);
  PutLong(b.data() + 2, 1);  // its own left child
  PutLong(b.data() + 6, 5);
  PutLong(b.data() + 10, 1);
  b[14] = 1;
  b[15] = 'M';
  ASSERT_TRUE(Report(WriteFileAt(f->IndexFile, PagePosition(1, f->PageSetSize, d.KeyBase), d.PageBytes, b.data())));
  d.Highest = 1;
  d.Root = 1;
  f->PageSetCount = 1;
  Key k("A");
  int32_t ref = 0;
  bool found = false;
  EXPECT_FALSE(Report(SearchKey(f, 1, ref, k.Data(), found)));
  EXPECT_EQ(EngineErrorCode, 10010);
  EXPECT_LE(d.KeyPathDepth, MaxHeight);
  ClearEngineStatus();
  ResetKeyPosition(f, 1);
  EXPECT_FALSE(Report(NextKey(f, 1, ref, k.Data())));
  EXPECT_EQ(EngineErrorCode, 10010);
  ClearEngineStatus();
  ResetKeyPosition(f, 1);
  EXPECT_FALSE(Report(PrevKey(f, 1, ref, k.Data())));
  EXPECT_EQ(EngineErrorCode, 10010);
  ClearEngineStatus();
  EXPECT_FALSE(InsertEntryReported(f, 1, 9, Key("Z").Data()));
  EXPECT_EQ(EngineErrorCode, 10010);
  ClearEngineStatus();
  EXPECT_FALSE(RemoveEntryReported(f, 1, 9, Key("Z").Data()));
  EXPECT_EQ(EngineErrorCode, 10010);

  // A sound tree, then a read that fails half-way down.
  ClearEngineStatus();
  Database good({{6, true, 62}});
  ASSERT_TRUE(good.Ok);
  for (int i = 0; i < 200; i++) ASSERT_TRUE(good.Insert(1, i + 1, "K" + std::to_string(i)));
  ASSERT_TRUE(Report(FlushFileblock(&good.F, true)));
  dos::InjectFault({dos::Op::Read, 2});
  ref = 1;
  EXPECT_FALSE(Report(SearchKey(&good.F, 1, ref, Key("K150").Data(), found)));
  dos::ClearFaults();
  EXPECT_NE(EngineErrorCode, 0);
  EXPECT_FALSE(good.Desc(1).PositionValid);
  ClearEngineStatus();
  Key here("K150");
  ref = 151;
  ASSERT_TRUE(Report(NextKey(&good.F, 1, ref, here.Data()))) << EngineErrorCode;
  EXPECT_EQ(here.Text(), "K151");
}

}  // namespace
