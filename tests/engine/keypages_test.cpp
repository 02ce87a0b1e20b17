// Key pages: packing, the order of entries, search and stepping over trees of
// one to three levels, positions found again after a change, and damaged trees.
#include <cstring>
#include <random>

#include "index_harness.h"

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
    std::mt19937 Rng(3);
    for (int KL = 1; KL <= MaxKeyLength; KL++) {
        SCOPED_TRACE(KL);
        PageBuffer B;
        std::memset(&B, 0xCC, sizeof B);
        SetPageCount(&B, MaxItemsPerPage);
        SetPageLeftChild(&B, 1234);
        std::vector<PageItem> Items;
        for (int I = 1; I <= MaxItemsPerPage; I++) {
            std::string T(size_t(Rng() % (KL + 1)), 'a');
            for (char& C : T) C = char(Rng() % 256);
            PageItem It = MakeItem(int32_t(Rng()), int32_t(Rng()), Key(T).Data());
            PutItem(&B, I, It);
            Items.push_back(It);
        }
        PackPage(&B, KL);
        // The packed form is the file's: RecordRef, Child, length, KL characters.
        EXPECT_EQ(GetWord(B.Bytes), MaxItemsPerPage);
        EXPECT_EQ(GetLong(B.Bytes + 2), 1234);
        for (int I = 1; I <= MaxItemsPerPage; I++) {
            const uint8_t* P = B.Bytes + PageHeadSize + size_t(I - 1) * size_t(ItemBytes(KL));
            const PageItem& It = Items[size_t(I - 1)];
            ASSERT_EQ(GetLong(P), It.Ref);
            ASSERT_EQ(GetLong(P + 4), It.Child);
            ASSERT_EQ(P[8], It.Key[0]);
            ASSERT_EQ(std::memcmp(P + 9, It.Key + 1, It.Key[0]), 0);
        }
        UnpackPage(&B, KL);
        for (int I = 1; I <= MaxItemsPerPage; I++) {
            const PageItem& It = Items[size_t(I - 1)];
            ASSERT_EQ(ItemRef(&B, I), It.Ref);
            ASSERT_EQ(ItemChild(&B, I), It.Child);
            ASSERT_EQ(Text(ItemKey(&B, I)), Text(It.Key));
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
    const Case Cases[] = {
        {"ABC", "ABD", 0, 0, false, -1},
        {"ABD", "ABC", 0, 0, false, 1},
        {"AB", "ABC", 0, 0, false, -1},       // a prefix sorts first
        {"ABC", "AB", 0, 0, false, 1},
        {"", "A", 0, 0, false, -1},
        {"Z", "a", 0, 0, false, -1},          // byte order, no case folding
        {"\x84", "z", 0, 0, false, 1},        // bytes compare unsigned
        {"SAME", "SAME", 12, 7, false, 0},
        {"SAME", "SAME", 12, 7, true, 1},
        {"SAME", "SAME", 7, 12, true, -1},
        {"SAME", "SAME", 7, 7, true, 0},
        {"SAME", "SAME", 0x7FFFFFFF, -1, true, 1},  // no overflowing difference
        {"A", "B", 9, 1, true, -1},           // the text decides first
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.A + " / " + C.B);
        EXPECT_EQ(CompareKeys(Key(C.A).Data(), Key(C.B).Data(), C.RefA, C.RefB, C.UseRefs), C.Want);
    }
    // A length byte above 30 (a damaged text) is read as 30.
    Key Long(std::string(30, 'X'));
    Key Bad = Long;
    Bad.Bytes[0] = 200;
    EXPECT_EQ(CompareKeys(Bad.Data(), Long.Data(), 0, 0, false), 0);
}

// Forward over every entry, past the end (ErrNoLargerKey), and on to the first again;
// backward likewise (ErrNoSmallerKey, then the last).
TEST_F(KeyPagesTest, SteppingOnTreesOfOneToThreeLevels) {
    Pool P;
    for (int Entries : {40, 600, 4000}) {
        SCOPED_TRACE(Entries);
        Database Db({{6, true, 62}});
        ASSERT_TRUE(Db.Ok);
        Reference R;
        std::mt19937 Rng{uint32_t(Entries)};
        while (int(R.size()) < Entries) {
            const std::string T = "K" + std::to_string(Rng() % 50000);
            const int32_t Ref = int32_t(Rng() % 5) + 1;
            if (R.insert({T, Ref}).second) {
                ASSERT_TRUE(Db.Insert(1, Ref, T));
            }
        }
        int Height = 0;
        for (int32_t Pg = Db.Desc(1).Root; Pg != 0;) {
            Height++;
            PageBuffer* B = nullptr;
            ASSERT_TRUE(GetPage(&Db.F, Pg, 1, B));
            Pg = PageLeftChild(B);
        }
        EXPECT_EQ(Height, Entries == 40 ? 1 : Entries == 600 ? 2 : 3);
        EXPECT_EQ(CheckStepping(Db, 1, R), "");
        Key K;
        int32_t Ref = 0;
        // After ErrNoLargerKey the next step forward gives the first entry, and after
        // ErrNoSmallerKey the next step back the last one.
        ASSERT_TRUE(NextKey(&Db.F, 1, Ref, K.Data()));
        EXPECT_EQ(K.Text(), R.begin()->first);
        EXPECT_EQ(Ref, R.begin()->second);
        ResetKeyPosition(&Db.F, 1);
        ASSERT_TRUE(NextKey(&Db.F, 1, Ref, K.Data()));
        ASSERT_FALSE(PrevKey(&Db.F, 1, Ref, K.Data()));
        EXPECT_EQ(EngineErrorCode, 10260);
        ASSERT_TRUE(PrevKey(&Db.F, 1, Ref, K.Data()));
        EXPECT_EQ(K.Text(), R.rbegin()->first);
        EXPECT_EQ(CheckFound(Db, 1, R), "");
    }
}

TEST_F(KeyPagesTest, SeekingWithAndWithoutDuplicates) {
    Pool P;
    Database Db({{10, true, 62}, {10, false, 62}});
    ASSERT_TRUE(Db.Ok);
    Fileblock* F = &Db.F;
    for (auto [T, R] : std::vector<Entry>{{"BROWN", 3}, {"JONES", 12}, {"JONES", 7}, {"SMITH", 1}}) {
        ASSERT_TRUE(Db.Insert(1, R, T));
        ASSERT_TRUE(Db.Insert(2, R, T) || T == "JONES");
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
    const Case Cases[] = {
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
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        ClearEngineStatus();
        Key K(C.Text);
        int32_t Ref = C.Ref;
        const bool Ok = C.Direction == 2 ? SeekAtOrAfter(F, C.KeyNr, Ref, K.Data())
                                         : SeekExact(F, C.KeyNr, Ref, K.Data(), C.Direction);
        EXPECT_EQ(Ok, C.Ok);
        EXPECT_EQ(EngineErrorCode, C.Code);
        if (C.Ok) {
            EXPECT_EQ(K.Text(), C.WantText);
            EXPECT_EQ(Ref, C.WantRef);
        }
    }
    // SearchKey in a key without duplicates returns the entry's record.
    int32_t Ref = 999;
    EXPECT_TRUE(SearchKey(F, 2, Ref, Key("SMITH").Data()));
    EXPECT_EQ(Ref, 1);
}

TEST_F(KeyPagesTest, EmptyKey) {
    Pool P;
    Database Db({{10, true, 62}});
    ASSERT_TRUE(Db.Ok);
    Key K("ANY");
    int32_t Ref = 0;
    ResetKeyPosition(&Db.F, 1);
    EXPECT_FALSE(NextKey(&Db.F, 1, Ref, K.Data()));
    EXPECT_EQ(EngineErrorCode, 10250);
    ClearEngineStatus();
    ResetKeyPosition(&Db.F, 1);
    EXPECT_FALSE(PrevKey(&Db.F, 1, Ref, K.Data()));
    EXPECT_EQ(EngineErrorCode, 10260);
    ClearEngineStatus();
    EXPECT_FALSE(SeekAtOrAfter(&Db.F, 1, Ref, K.Data()));
    EXPECT_EQ(EngineErrorCode, 10210);
}

// After a change the position is found again from the caller's entry, also
// when the page that held it was split or the entry itself was removed.
TEST_F(KeyPagesTest, PositionFoundAgainAfterAChange) {
    Pool P;
    Database Db({{8, true, 62}});
    ASSERT_TRUE(Db.Ok);
    Fileblock* F = &Db.F;
    Reference R;
    for (int I = 0; I < 62; I++) {
        const std::string T = "E" + std::to_string(100 + I * 2);
        ASSERT_TRUE(Db.Insert(1, 1, T));
        R.insert({T, 1});
    }
    auto At = [&](const std::string& T) {
        Key K(T);
        int32_t Ref = 1;
        EXPECT_TRUE(SeekExact(F, 1, Ref, K.Data(), 0));
        return K;
    };
    // Standing on E140, a new entry splits the only page.
    Key K = At("E140");
    int32_t Ref = 1;
    ASSERT_TRUE(Db.Insert(1, 1, "E141"));
    EXPECT_EQ(Db.Desc(1).Highest, 3);
    EXPECT_FALSE(Db.Desc(1).PositionValid);
    ASSERT_TRUE(NextKey(F, 1, Ref, K.Data()));
    EXPECT_EQ(K.Text(), "E141");
    ASSERT_TRUE(NextKey(F, 1, Ref, K.Data()));
    EXPECT_EQ(K.Text(), "E142");
    // Standing on E142, which is then removed: forward gives E144, back E141.
    ASSERT_TRUE(Db.Remove(1, 1, "E142"));
    Key Fwd = K, Back = K;
    int32_t R1 = 1, R2 = 1;
    ASSERT_TRUE(NextKey(F, 1, R1, Fwd.Data()));
    EXPECT_EQ(Fwd.Text(), "E144");
    ASSERT_TRUE(Db.Insert(1, 2, "E999"));
    ASSERT_TRUE(PrevKey(F, 1, R2, Back.Data()));
    EXPECT_EQ(Back.Text(), "E141");
    ASSERT_TRUE(PrevKey(F, 1, R2, Back.Data()));
    EXPECT_EQ(Back.Text(), "E140");

    // Without sequential access a lost position is an error.
    Db.Desc(1).SequentialAllowed = false;
    ASSERT_TRUE(Db.Insert(1, 3, "E000"));
    EXPECT_FALSE(NextKey(F, 1, R1, Fwd.Data()));
    EXPECT_EQ(EngineErrorCode, 10255);
    ClearEngineStatus();
    EXPECT_FALSE(PrevKey(F, 1, R1, Fwd.Data()));
    EXPECT_EQ(EngineErrorCode, 10265);
}

// A tree whose children form a cycle, or that is deeper than the path can
// hold, fails with ErrFileDefect instead of running past the path; a failed read
// leaves the position to be found again.
TEST_F(KeyPagesTest, DamagedTrees) {
    Pool P;
    Database Db({{3, true, 62}});
    ASSERT_TRUE(Db.Ok);
    Fileblock* F = &Db.F;
    FileDescriptor& D = Db.Desc(1);
    std::vector<uint8_t> B(size_t(D.PageBytes), 0);
    PutWord(B.data(), 1);
    PutLong(B.data() + 2, 1);  // its own left child
    PutLong(B.data() + 6, 5);
    PutLong(B.data() + 10, 1);
    B[14] = 1;
    B[15] = 'M';
    ASSERT_TRUE(WriteFileAt(F->IndexFile, PagePosition(1, F->PageSetSize, D.KeyBase), D.PageBytes, B.data()));
    D.Highest = 1;
    D.Root = 1;
    F->PageSetCount = 1;
    Key K("A");
    int32_t Ref = 0;
    EXPECT_FALSE(SearchKey(F, 1, Ref, K.Data()));
    EXPECT_EQ(EngineErrorCode, 10010);
    EXPECT_LE(D.KeyPathDepth, MaxHeight);
    ClearEngineStatus();
    ResetKeyPosition(F, 1);
    EXPECT_FALSE(NextKey(F, 1, Ref, K.Data()));
    EXPECT_EQ(EngineErrorCode, 10010);
    ClearEngineStatus();
    ResetKeyPosition(F, 1);
    EXPECT_FALSE(PrevKey(F, 1, Ref, K.Data()));
    EXPECT_EQ(EngineErrorCode, 10010);
    ClearEngineStatus();
    EXPECT_FALSE(InsertKeyEntry(F, 1, 9, Key("Z").Data()));
    EXPECT_EQ(EngineErrorCode, 10010);
    ClearEngineStatus();
    EXPECT_FALSE(RemoveKeyEntry(F, 1, 9, Key("Z").Data()));
    EXPECT_EQ(EngineErrorCode, 10010);

    // A sound tree, then a read that fails half-way down.
    ClearEngineStatus();
    Database Good({{6, true, 62}});
    ASSERT_TRUE(Good.Ok);
    for (int I = 0; I < 200; I++) ASSERT_TRUE(Good.Insert(1, I + 1, "K" + std::to_string(I)));
    ASSERT_TRUE(FlushFileblock(&Good.F, true));
    dos::InjectFault({dos::Op::Read, 2});
    Ref = 1;
    EXPECT_FALSE(SearchKey(&Good.F, 1, Ref, Key("K150").Data()));
    dos::ClearFaults();
    EXPECT_NE(EngineErrorCode, 0);
    EXPECT_FALSE(Good.Desc(1).PositionValid);
    ClearEngineStatus();
    Key Here("K150");
    Ref = 151;
    ASSERT_TRUE(NextKey(&Good.F, 1, Ref, Here.Data())) << EngineErrorCode;
    EXPECT_EQ(Here.Text(), "K151");
}

}  // namespace
