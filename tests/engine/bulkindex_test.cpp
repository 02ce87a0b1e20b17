// Keys built in bulk: the tree written bottom-up is one the insert, remove,
// search and stepping work on, for every size that puts a boundary somewhere
// else, every page size and key length.
#include <algorithm>
#include <random>

#include "engine/bulkindex.h"
#include "index_harness.h"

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

std::string TextOf(int I, int Length, int Distinct) {
    std::string S = std::to_string((I * 7919) % Distinct);
    S = std::string(size_t(std::max(0, 6 - int(S.size()))), '0') + S;
    // Every length class: from 1 character up to the key's length.
    const size_t Want = size_t(1 + I % Length);
    while (S.size() < Want) S += char('a' + I % 26);
    return S.substr(0, std::max<size_t>(Want, 1));
}

// Builds key 1 of Db from Count entries and checks it; Reference gets the
// entries the key must hold.
std::string BuildAndCheck(Database& Db, int Count, int Distinct, Reference& R) {
    BulkKeyBuilder B;
    if (!B.Reserve(Count)) return "no room";
    std::vector<Entry> Added;
    for (int I = 1; I <= Count; ++I) {
        const std::string T = TextOf(I, Db.Shape(1).KeyLength, Distinct);
        if (!B.Add(I, Key(T).Data())) return "full";
        Added.emplace_back(T, I);
    }
    B.Sort();
    if (!Db.Shape(1).Duplicates) {
        std::vector<int32_t> Refs(size_t(std::max(Count, 1)));
        const int32_t Taken = B.TakeDuplicates(Refs.data());
        // The first record of each text stays.
        std::set<std::string> Seen;
        std::vector<int32_t> Expected;
        for (const Entry& E : Added)
            if (!Seen.insert(E.first).second) Expected.push_back(E.second);
        if (std::vector<int32_t>(Refs.begin(), Refs.begin() + Taken) != Expected) return "wrong duplicates";
        Seen.clear();
        for (const Entry& E : Added)
            if (Seen.insert(E.first).second) R.insert(E);
    } else {
        R.insert(Added.begin(), Added.end());
    }
    ClearEngineStatus();
    if (!B.WriteTree(&Db.F, 1)) return "write failed " + std::to_string(EngineErrorCode);
    // As the close of the rebuild: the header goes with the flush.
    if (!FlushFileblock(&Db.F, false) || !Db.Reopen()) return "reopen failed";
    std::string E = TreeChecker(Db, 1).Check(R);
    if (E.empty()) E = CheckStepping(Db, 1, R);
    if (E.empty()) E = CheckFound(Db, 1, R);
    return E;
}

TEST_F(BulkIndexTest, EverySizeAndShapeGivesASoundTree) {
    Pool P;
    struct Shape {
        KeyShape Key;
        std::vector<int> Counts;
    };
    // Sizes around each boundary: one page, two, a full second level, a
    // third level; small pages reach several levels with few entries.
    const Shape Shapes[] = {
        {{10, true, 62}, {0, 1, 2, 61, 62, 63, 64, 124, 125, 126, 127, 3969, 3970, 3971, 4095, 5000}},
        {{30, true, 62}, {62, 63, 200, 3969}},
        {{1, true, 62}, {63, 700}},
        {{10, true, 4}, {0, 1, 4, 5, 6, 24, 25, 26, 124, 125, 126, 625, 3124, 3125}},
        {{8, true, 6}, {7, 48, 49, 343, 344}},
        {{10, false, 62}, {1, 63, 130, 4000}},
        {{3, false, 4}, {5, 40, 400}},
    };
    for (const Shape& S : Shapes) {
        for (const int Count : S.Counts) {
            for (const int Distinct : {Count + 1, std::max(Count / 3, 1)}) {
                Database Db({S.Key});
                ASSERT_TRUE(Db.Ok);
                Reference R;
                const std::string What = "key length " + std::to_string(S.Key.KeyLength) + ", " +
                                         std::to_string(S.Key.ItemsPerPage) + " items, " + std::to_string(Count) +
                                         " entries, " + std::to_string(Distinct) + " texts";
                ASSERT_EQ(BuildAndCheck(Db, Count, Distinct, R), "") << What;
                EXPECT_EQ(Db.Desc(1).EntryCount, int32_t(R.size())) << What;
                EXPECT_EQ(Db.Desc(1).FreeCount, 0) << What;
            }
        }
    }
}

TEST_F(BulkIndexTest, InsertsAndRemovesGoOnOnATreeBuiltInBulk) {
    Pool P;
    for (const KeyShape Shape : {KeyShape{10, true, 62}, KeyShape{6, true, 4}, KeyShape{10, false, 8}}) {
        Database Db({Shape});
        ASSERT_TRUE(Db.Ok);
        Reference R;
        ASSERT_EQ(BuildAndCheck(Db, 2000, 2001, R), "");
        std::mt19937 Rng(7);
        for (int Step = 0; Step < 3000; ++Step) {
            if (Rng() % 2 == 0 && !R.empty()) {
                auto It = R.begin();
                std::advance(It, Rng() % R.size());
                const Entry E = *It;
                ASSERT_TRUE(Db.Remove(1, E.second, E.first)) << Step;
                R.erase(It);
            } else {
                const int32_t Ref = int32_t(5000 + Step);
                const std::string T = "n" + std::to_string(Rng() % 100000);
                const bool Added = Db.Insert(1, Ref, T);
                const bool Clash = !Shape.Duplicates && std::any_of(R.begin(), R.end(), [&](const Entry& E) {
                    return E.first == T;
                });
                ASSERT_EQ(Added, !Clash) << Step;
                if (Added) R.insert({T, Ref});
            }
        }
        ASSERT_EQ(TreeChecker(Db, 1).Check(R), "");
        EXPECT_EQ(CheckStepping(Db, 1, R), "");
    }
}

TEST_F(BulkIndexTest, AKeyThatIsNotEmptyOrATreeTooHighIsRefused) {
    Pool P;
    Database Db({{10, true, 62}});
    ASSERT_TRUE(Db.Ok);
    ASSERT_TRUE(Db.Insert(1, 1, "A"));
    BulkKeyBuilder B;
    ASSERT_TRUE(B.Reserve(1));
    ASSERT_TRUE(B.Add(2, Key("B").Data()));
    EXPECT_FALSE(B.Add(3, Key("C").Data()));
    EXPECT_FALSE(B.WriteTree(&Db.F, 1));
    EXPECT_EQ(EngineErrorCode, 10010);

    // Pages of 2 items hold at most 3^8 - 1 entries in eight levels.
    Database Small({{4, true, 2}});
    ASSERT_TRUE(Small.Ok);
    ASSERT_TRUE(B.Reserve(6561));
    for (int I = 0; I < 6561; ++I) B.Add(I + 1, Key(std::to_string(I)).Data());
    B.Sort();
    ClearEngineStatus();
    EXPECT_FALSE(B.WriteTree(&Small.F, 1));
    EXPECT_EQ(EngineErrorCode, 10010);
    EXPECT_EQ(Small.Desc(1).Root, 0);
}

}  // namespace
