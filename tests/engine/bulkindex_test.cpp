// Keys built in bulk: the tree written bottom-up is one the insert, remove,
// search and stepping work on, for every size that puts a boundary somewhere
// else, every page size and key length.
#include <algorithm>
#include <random>

#include "engine/bulkindex.h"
#include "index_harness.h"

using namespace engine;

using namespace index_test;
namespace dos = platform::dos;

namespace {

class BulkIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dos::ClearFaults();
    ClearEngineStatus();
  }
  void TearDown() override { dos::ClearFaults(); }
};

std::string TextOf(int i, int length, int distinct) {
  std::string s = std::to_string((i * 7919) % distinct);
  s = std::string(size_t(std::max(0, 6 - int(s.size()))), '0') + s;
  // Every length class: from 1 character up to the key's length.
  const size_t want = size_t(1 + i % length);
  while (s.size() < want) s += char('a' + i % 26);
  return s.substr(0, std::max<size_t>(want, 1));
}

// Builds key 1 of Db from Count entries and checks it; Reference gets the
// entries the key must hold.
std::string BuildAndCheck(Database& db, int count, int distinct, Reference& r) {
  BulkKeyBuilder b;
  if (!b.Reserve(count)) return "no room";
  std::vector<Entry> added;
  for (int i = 1; i <= count; ++i) {
    const std::string t = TextOf(i, db.Shape(1).KeyLength, distinct);
    if (!b.Add(i, Key(t).Data())) return "full";
    added.emplace_back(t, i);
  }
  b.Sort();
  if (!db.Shape(1).Duplicates) {
    std::vector<int32_t> refs(size_t(std::max(count, 1)));
    const int32_t taken = b.TakeDuplicates(refs.data());
    // The first record of each text stays.
    std::set<std::string> seen;
    std::vector<int32_t> expected;
    for (const Entry& e : added)
      if (!seen.insert(e.first).second) expected.push_back(e.second);
    if (std::vector<int32_t>(refs.begin(), refs.begin() + taken) != expected) return "wrong duplicates";
    seen.clear();
    for (const Entry& e : added)
      if (seen.insert(e.first).second) r.insert(e);
  } else {
    r.insert(added.begin(), added.end());
  }
  ClearEngineStatus();
  if (const Outcome written = b.WriteTree(&db.F, 1); !written.Ok())
    return "write failed " + std::to_string(written.Code());
  // As the close of the rebuild: the header goes with the flush.
  if (!Report(FlushFileblock(&db.F, false)) || !db.Reopen()) return "reopen failed";
  std::string e = TreeChecker(db, 1).Check(r);
  if (e.empty()) e = CheckStepping(db, 1, r);
  if (e.empty()) e = CheckFound(db, 1, r);
  return e;
}

TEST_F(BulkIndexTest, EverySizeAndShapeGivesASoundTree) {
  Pool p;
  struct Shape {
    KeyShape Key;
    std::vector<int> Counts;
  };
  // Sizes around each boundary: one page, two, a full second level, a
  // third level; small pages reach several levels with few entries.
  const Shape shapes[] = {
      {{10, true, 62}, {0, 1, 2, 61, 62, 63, 64, 124, 125, 126, 127, 3969, 3970, 3971, 4095, 5000}},
      {{30, true, 62}, {62, 63, 200, 3969}},
      {{1, true, 62}, {63, 700}},
      {{10, true, 4}, {0, 1, 4, 5, 6, 24, 25, 26, 124, 125, 126, 625, 3124, 3125}},
      {{8, true, 6}, {7, 48, 49, 343, 344}},
      {{10, false, 62}, {1, 63, 130, 4000}},
      {{3, false, 4}, {5, 40, 400}},
  };
  for (const Shape& s : shapes) {
    for (const int count : s.Counts) {
      for (const int distinct : {count + 1, std::max(count / 3, 1)}) {
        Database db({s.Key});
        ASSERT_TRUE(db.Ok);
        Reference r;
        const std::string what = "key length " + std::to_string(s.Key.KeyLength) + ", " +
                                 std::to_string(s.Key.ItemsPerPage) + " items, " + std::to_string(count) +
                                 " entries, " + std::to_string(distinct) + " texts";
        ASSERT_EQ(BuildAndCheck(db, count, distinct, r), "") << what;
        EXPECT_EQ(db.Desc(1).EntryCount, int32_t(r.size())) << what;
        EXPECT_EQ(db.Desc(1).FreeCount, 0) << what;
      }
    }
  }
}

TEST_F(BulkIndexTest, InsertsAndRemovesGoOnOnATreeBuiltInBulk) {
  Pool p;
  for (const KeyShape shape : {KeyShape{10, true, 62}, KeyShape{6, true, 4}, KeyShape{10, false, 8}}) {
    Database db({shape});
    ASSERT_TRUE(db.Ok);
    Reference r;
    ASSERT_EQ(BuildAndCheck(db, 2000, 2001, r), "");
    std::mt19937 rng(7);
    for (int step = 0; step < 3000; ++step) {
      if (rng() % 2 == 0 && !r.empty()) {
        auto it = r.begin();
        std::advance(it, rng() % r.size());
        const Entry e = *it;
        ASSERT_TRUE(db.Remove(1, e.second, e.first)) << step;
        r.erase(it);
      } else {
        const int32_t ref = int32_t(5000 + step);
        const std::string t = "n" + std::to_string(rng() % 100000);
        const bool added = db.Insert(1, ref, t);
        const bool clash =
            !shape.Duplicates && std::any_of(r.begin(), r.end(), [&](const Entry& e) { return e.first == t; });
        ASSERT_EQ(added, !clash) << step;
        if (added) r.insert({t, ref});
      }
    }
    ASSERT_EQ(TreeChecker(db, 1).Check(r), "");
    EXPECT_EQ(CheckStepping(db, 1, r), "");
  }
}

TEST_F(BulkIndexTest, AKeyThatIsNotEmptyOrATreeTooHighIsRefused) {
  Pool p;
  Database db({{10, true, 62}});
  ASSERT_TRUE(db.Ok);
  ASSERT_TRUE(db.Insert(1, 1, "A"));
  BulkKeyBuilder b;
  ASSERT_TRUE(b.Reserve(1));
  ASSERT_TRUE(b.Add(2, Key("B").Data()));
  EXPECT_FALSE(b.Add(3, Key("C").Data()));
  EXPECT_FALSE(Report(b.WriteTree(&db.F, 1)));
  EXPECT_EQ(EngineErrorCode, 10010);

  // Pages of 2 items hold at most 3^8 - 1 entries in eight levels.
  Database small({{4, true, 2}});
  ASSERT_TRUE(small.Ok);
  ASSERT_TRUE(b.Reserve(6561));
  for (int i = 0; i < 6561; ++i) b.Add(i + 1, Key(std::to_string(i)).Data());
  b.Sort();
  ClearEngineStatus();
  EXPECT_FALSE(Report(b.WriteTree(&small.F, 1)));
  EXPECT_EQ(EngineErrorCode, 10010);
  EXPECT_EQ(small.Desc(1).Root, 0);
}

}  // namespace
