// B-tree insert and remove: the shapes the algorithms promise, and long random
// runs against a reference, also in save mode with crashes replayed.
#include <algorithm>
#include <memory>
#include <random>

#include "index_harness.h"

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

std::string Numbered(int I, int Width = 4) {
    std::string S = std::to_string(I);
    return std::string(size_t(std::max(0, Width - int(S.size()))), '0') + S;
}

StoredPage Stored(Database& Db, int K, int32_t Page) {
    StoredPage P;
    FlushFileblock(&Db.F, false);
    EXPECT_TRUE(ReadStoredPage(Db.F, K, Page, P));
    return P;
}

// The shapes of the edge cases, checked by reading the pages back.
TEST_F(BTreeTest, RootSplitRotationMergeAndPredecessor) {
    Pool P;
    Database Db({{5, true, 62}, {6, false, 62}});
    ASSERT_TRUE(Db.Ok);
    Reference R;
    FileDescriptor& D = Db.Desc(1);

    // The first entry makes the root; removing it frees the root again.
    ASSERT_TRUE(Db.Insert(1, 5, "ONE"));
    EXPECT_EQ(D.Root, 1);
    EXPECT_EQ(D.EntryCount, 1);
    EXPECT_EQ(Stored(Db, 1, 1).LeftChild, 0);
    ASSERT_TRUE(Db.Remove(1, 5, "ONE"));
    EXPECT_EQ(D.Root, 0);
    EXPECT_EQ(D.EntryCount, 0);
    EXPECT_EQ(D.FreeHead, 1);
    EXPECT_EQ(TreeChecker(Db, 1).Check(R), "");

    // 63 ascending entries: the 63rd splits the root into 31 / 1 / 31.
    for (int I = 1; I <= 62; I++) {
        ASSERT_TRUE(Db.Insert(1, I, Numbered(I)));
        R.insert({Numbered(I), I});
    }
    EXPECT_EQ(D.Highest, 1);
    ASSERT_TRUE(Db.Insert(1, 63, Numbered(63)));
    R.insert({Numbered(63), 63});
    EXPECT_EQ(D.Highest, 3);
    StoredPage Root = Stored(Db, 1, D.Root);
    ASSERT_EQ(Root.Count, 1);
    EXPECT_EQ(Root.Keys[0], Numbered(32));
    EXPECT_EQ(Stored(Db, 1, Root.LeftChild).Count, 31);
    EXPECT_EQ(Stored(Db, 1, Root.Children[0]).Count, 31);
    EXPECT_EQ(TreeChecker(Db, 1).Check(R), "");

    // Filling the left leaf to 62 and adding one more: the entries pass to the
    // right neighbour through the parent, no page is taken.
    for (int I = 1; I <= 31; I++) {
        const std::string T = Numbered(I) + "A";
        ASSERT_TRUE(Db.Insert(1, 100 + I, T));
        R.insert({T, 100 + I});
    }
    Root = Stored(Db, 1, D.Root);
    EXPECT_EQ(Stored(Db, 1, Root.LeftChild).Count, 62);
    ASSERT_TRUE(Db.Insert(1, 200, "0000"));
    R.insert({"0000", 200});
    EXPECT_EQ(D.Highest, 3);
    Root = Stored(Db, 1, D.Root);
    ASSERT_EQ(Root.Count, 1);
    // T = 63 + 1 + 31 = 95 entries: the left page keeps 47, the right gets 47.
    EXPECT_EQ(Stored(Db, 1, Root.LeftChild).Count, 47);
    EXPECT_EQ(Stored(Db, 1, Root.Children[0]).Count, 47);
    EXPECT_EQ(TreeChecker(Db, 1).Check(R), "");

    // Emptying down to two pages of 31 and one entry less merges them; the
    // right-hand page is freed and the next new page reuses it.
    auto RemoveEntry = [&](const Entry& E) {
        ASSERT_TRUE(Db.Remove(1, E.second, E.first));
        R.erase(E);
    };
    while (Stored(Db, 1, Stored(Db, 1, D.Root).LeftChild).Count > 31) RemoveEntry(*R.begin());
    while (Stored(Db, 1, Stored(Db, 1, D.Root).Children[0]).Count > 31) RemoveEntry(*R.rbegin());
    const int32_t RightPage = Stored(Db, 1, D.Root).Children[0];
    const int32_t LeftPage = Stored(Db, 1, D.Root).LeftChild;
    RemoveEntry(*R.begin());
    EXPECT_EQ(D.Root, LeftPage);  // the root emptied and was freed too
    EXPECT_EQ(Stored(Db, 1, LeftPage).Count, 62);
    EXPECT_EQ(D.FreeCount, 2);
    EXPECT_EQ(TreeChecker(Db, 1).Check(R), "");
    ASSERT_TRUE(Db.Insert(1, 300, "9999"));
    R.insert({"9999", 300});
    // The split takes the head of the free list (the old root, freed last),
    // the new root the right-hand page freed by the merge.
    EXPECT_EQ(D.FreeCount, 0);
    EXPECT_TRUE(D.Root == RightPage || Stored(Db, 1, D.Root).Children[0] == RightPage);
    EXPECT_EQ(TreeChecker(Db, 1).Check(R), "");

    // Removing an entry of an inner page puts the greatest entry of its left
    // subtree in its place (the leaf keeps more than half, so nothing moves).
    for (int I = 1; I <= 5; I++) {
        const std::string T = "000" + std::to_string(I) + "B";
        ASSERT_TRUE(Db.Insert(1, 400 + I, T));
        R.insert({T, 400 + I});
    }
    Root = Stored(Db, 1, D.Root);
    ASSERT_EQ(Stored(Db, 1, Root.LeftChild).Count, 36);
    const std::string Separator = Root.Keys[0];
    const StoredPage LeftLeaf = Stored(Db, 1, Root.LeftChild);
    const std::string Greatest = LeftLeaf.Keys.back();
    ASSERT_TRUE(Db.Remove(1, Root.Refs[0], Separator));
    R.erase({Separator, Root.Refs[0]});
    EXPECT_EQ(Stored(Db, 1, D.Root).Keys[0], Greatest);
    EXPECT_EQ(TreeChecker(Db, 1).Check(R), "");

    // Without duplicates an existing text is refused with any record number
    // and nothing changes; with duplicates only the same pair is.
    ASSERT_TRUE(Db.Insert(2, 1, "SMITH"));
    EXPECT_FALSE(Db.Insert(2, 2, "SMITH"));
    EXPECT_EQ(EngineErrorCode, 0);
    EXPECT_EQ(Db.Desc(2).EntryCount, 1);
    EXPECT_EQ(TreeChecker(Db, 2).Check({{"SMITH", 1}}), "");
    EXPECT_TRUE(Db.Insert(1, 2, "9999"));
    R.insert({"9999", 2});
    EXPECT_FALSE(Db.Insert(1, 2, "9999"));
    EXPECT_EQ(EngineErrorCode, 0);
    // A missing entry is not removed, also with the right text and another record.
    EXPECT_FALSE(Db.Remove(1, 3, "9999"));
    EXPECT_EQ(EngineErrorCode, 0);
    // Without duplicates the text alone decides.
    EXPECT_TRUE(Db.Remove(2, 99, "SMITH"));
    EXPECT_EQ(TreeChecker(Db, 2).Check({}), "");
    EXPECT_EQ(TreeChecker(Db, 1).Check(R), "");
}

// A rotation into a left neighbour when the full page is the last child.
TEST_F(BTreeTest, RotationIntoLeftNeighbour) {
    Pool P;
    Database Db({{4, true, 62}});
    ASSERT_TRUE(Db.Ok);
    Reference R;
    FileDescriptor& D = Db.Desc(1);
    for (int I = 1; I <= 63; I++) {
        ASSERT_TRUE(Db.Insert(1, I, Numbered(I)));
        R.insert({Numbered(I), I});
    }
    for (int I = 64; I <= 94; I++) {
        ASSERT_TRUE(Db.Insert(1, I, Numbered(I)));
        R.insert({Numbered(I), I});
    }
    StoredPage Root = Stored(Db, 1, D.Root);
    ASSERT_EQ(Root.Count, 1);
    ASSERT_EQ(Stored(Db, 1, Root.Children[0]).Count, 62);
    ASSERT_TRUE(Db.Insert(1, 95, Numbered(95)));
    R.insert({Numbered(95), 95});
    EXPECT_EQ(D.Highest, 3);
    Root = Stored(Db, 1, D.Root);
    // T = 31 + 1 + 63 = 95: the left page takes 47, the full one keeps 47.
    EXPECT_EQ(Stored(Db, 1, Root.LeftChild).Count, 47);
    EXPECT_EQ(Stored(Db, 1, Root.Children[0]).Count, 47);
    EXPECT_EQ(TreeChecker(Db, 1).Check(R), "");
}

// With the minimum pool of 8 buffers, inserts that split every level of a
// tree of height 3 complete.
TEST_F(BTreeTest, SplitsOnEveryLevelWithEightBuffers) {
    Pool P;
    ASSERT_EQ(PageCache.NodeCount, 8u);
    Database Db({{30, true, 4}});
    ASSERT_TRUE(Db.Ok);
    Reference R;
    int Height = 1, MaxSeen = 1;
    for (int I = 1; I <= 400 && MaxSeen < 5; I++) {
        const std::string T = std::string(20, 'K') + Numbered(I);
        ASSERT_TRUE(Db.Insert(1, I, T)) << EngineErrorCode;
        R.insert({T, I});
        // The height: levels down the left edge.
        Height = 0;
        for (int32_t Pg = Db.Desc(1).Root; Pg != 0; Pg = Stored(Db, 1, Pg).LeftChild) Height++;
        MaxSeen = std::max(MaxSeen, Height);
    }
    EXPECT_GE(MaxSeen, 4);
    EXPECT_EQ(TreeChecker(Db, 1).Check(R), "");
    EXPECT_EQ(CheckStepping(Db, 1, R), "");
}

// A key whose tree would need more than 8 levels refuses the entry before
// changing anything.
TEST_F(BTreeTest, TreeNeverGrowsPastEightLevels) {
    Pool P;
    Database Db({{2, false, 2}});
    ASSERT_TRUE(Db.Ok);
    Reference R;
    bool Refused = false;
    for (int I = 0; I < 65536 && !Refused; I++) {
        const std::string T = {char(I >> 8), char(I & 255)};
        if (!Db.Insert(1, I + 1, T)) {
            EXPECT_EQ(EngineErrorCode, 10010);
            Refused = true;
        } else {
            R.insert({T, I + 1});
        }
    }
    EXPECT_TRUE(Refused);
    EXPECT_EQ(TreeChecker(Db, 1).Check(R), "");
    EXPECT_EQ(CheckStepping(Db, 1, R), "");
}

// The journal of a save-mode insert: one page image and the header record,
// whose ReusedLink is the link of a page taken from the free list.
TEST_F(BTreeTest, SaveModeInsertJournal) {
    Pool P;
    Database Db({{4, true, 4}}, true);
    ASSERT_TRUE(Db.Ok);
    Fileblock* F = &Db.F;
    auto Journal = [&] {
        uint32_t Size = 0;
        EXPECT_TRUE(DosFileSize(F->DialogFile, Size));
        std::vector<uint8_t> J(Size);
        EXPECT_TRUE(ReadFileAt(F->DialogFile, 0, Size, J.data()));
        return J;
    };
    ASSERT_TRUE(Db.Insert(1, 1, "B"));
    EXPECT_EQ(Journal().size(), 1u);
    ASSERT_TRUE(InsertKeyEntry(F, 1, 2, Key("C").Data()));
    std::vector<uint8_t> J = Journal();
    // Page record of 1 item (1 x 13 + 14 bytes), then the header record.
    ASSERT_EQ(J.size(), 1u + 27u + 36u + 2u);  // and the word 2000 that ends it
    EXPECT_EQ(GetWord(&J[1]), 1);
    EXPECT_EQ(GetWord(&J[3]), 1);
    EXPECT_EQ(GetLong(&J[1 + 6 + 13]), 1);  // the page number
    EXPECT_EQ(GetWord(&J[28]), 1000);
    EXPECT_EQ(GetLong(&J[28 + 32]), -2);
    ASSERT_TRUE(Db.EndChange(true, 10003));
    EXPECT_EQ(Journal().size(), 1u);

    // Two pages freed (the list 3 -> 2), then a split takes page 3.
    for (const char* T : {"D", "E", "F", "G"}) ASSERT_TRUE(Db.Insert(1, 9, T));
    ASSERT_TRUE(Db.Remove(1, 9, "G"));
    ASSERT_TRUE(Db.Remove(1, 9, "F"));
    const FileDescriptor& D = Db.Desc(1);
    ASSERT_GE(D.FreeCount, 1);
    const int32_t Head = D.FreeHead;
    const int32_t Link = StoredLink(*F, 1, Head);
    Reference R = {{"B", 1}, {"C", 2}, {"D", 9}, {"E", 9}};
    EXPECT_EQ(TreeChecker(Db, 1).Check(R), "");
    int Added = 0;
    for (const char* T : {"EA", "EB", "EC", "ED", "EE"}) {
        ASSERT_TRUE(InsertKeyEntry(F, 1, 9, Key(T).Data()));
        Added++;
        if (D.FreeHead != Head) break;
        ASSERT_TRUE(Db.EndChange(true, 10003));
    }
    ASSERT_NE(D.FreeHead, Head);
    J = Journal();
    bool Seen = false;
    for (size_t At = 1; At + 36 <= J.size(); At++)
        if (GetWord(&J[At]) == 1000 && GetWord(&J[At + 2]) == 1 && GetLong(&J[At + 4]) == Head) {
            EXPECT_EQ(GetLong(&J[At + 32]), Link);
            Seen = true;
        }
    EXPECT_TRUE(Seen);
    ASSERT_TRUE(Db.EndChange(true, 10003));
    EXPECT_GT(Added, 0);
}

// Save mode: a read, write or commit that fails anywhere in a change makes the
// change undone by the replay, with ErrSaveInsert or ErrSaveRemove; the same change then works.
TEST_F(BTreeTest, SaveModeFailuresAreUndone) {
    Pool P;
    Database Db({{8, true, 4}, {5, false, 62}}, true);
    ASSERT_TRUE(Db.Ok);
    std::mt19937 Rng(99);
    Reference R[3];
    for (int I = 0; I < 300; I++) {
        const int K = 1 + I % 2;
        const Entry E = {"T" + std::to_string(Rng() % 997), int32_t(Rng() % 9) + 1};
        if (K == 2 && R[2].lower_bound({E.first, INT32_MIN}) != R[2].end() &&
            R[2].lower_bound({E.first, INT32_MIN})->first == E.first)
            continue;
        if (R[K].insert(E).second) {
            ASSERT_TRUE(Db.Insert(K, E.second, E.first));
        }
    }
    const dos::Op Kinds[] = {dos::Op::Write, dos::Op::Commit, dos::Op::Read};
    int Failures = 0;
    for (int Op = 0; Op < 40; Op++) {
        const int K = 1 + Op % 2;
        const bool DoInsert = Op % 3 != 2 || R[K].empty();
        Entry E;
        if (DoInsert) {
            E = {"N" + std::to_string(Op), Op + 1000};
        } else {
            auto It = R[K].begin();
            std::advance(It, long(Rng() % R[K].size()));
            E = *It;
        }
        const dos::Op Kind = Kinds[Op % 3];
        for (uint32_t Nth = 1;; Nth++) {
            ASSERT_LT(Nth, 200u);
            dos::InjectFault({Kind, Nth});
            ClearEngineStatus();
            Key Kt(E.first);
            const bool Ok = DoInsert ? InsertKeyEntry(&Db.F, K, E.second, Kt.Data())
                                     : RemoveKeyEntry(&Db.F, K, E.second, Kt.Data());
            dos::ClearFaults();
            const bool Ended = Db.EndChange(Ok, DoInsert ? ErrSaveInsert : ErrSaveRemove);
            if (Ended) {
                if (DoInsert)
                    R[K].insert(E);
                else
                    R[K].erase(E);
                ASSERT_EQ(TreeChecker(Db, K).Check(R[K]), "") << "op " << Op;
                break;
            }
            ASSERT_EQ(EngineErrorCode, DoInsert ? 10003 : 10004) << "op " << Op << " fault " << Nth;
            Failures++;
            ASSERT_EQ(TreeChecker(Db, K).Check(R[K]), "") << "op " << Op << " fault " << Nth;
            for (int Q = 1; Q <= 2; Q++) Db.Desc(Q).PositionValid = false;
        }
    }
    EXPECT_GT(Failures, 100);
    for (int K = 1; K <= 2; K++) {
        EXPECT_EQ(CheckStepping(Db, K, R[K]), "");
        EXPECT_EQ(TreeChecker(Db, K).Check(R[K]), "");
    }
}

std::vector<uint8_t> WholeFile(FileEntry& E) {
    uint32_t Size = 0;
    EXPECT_TRUE(DosFileSize(E, Size));
    std::vector<uint8_t> B(Size);
    EXPECT_TRUE(ReadFileAt(E, 0, Size, B.data()));
    return B;
}

// The bytes of an index file that mean something, as the key headers of
// Before describe them: each header, the used part of every page in a tree,
// the link of every free page. Empty when After has the same.
std::string SignificantDifference(Database& Db, const std::vector<uint8_t>& Before, const std::vector<uint8_t>& After) {
    Fileblock& F = Db.F;
    auto Same = [&](int64_t At, int64_t N) {
        if (At + N > int64_t(Before.size()) || At + N > int64_t(After.size())) return false;
        return std::equal(Before.begin() + At, Before.begin() + At + N, After.begin() + At);
    };
    for (int K = 1; K <= F.KeyCount; K++) {
        const FileDescriptor& D = Db.Desc(K);
        if (!Same(D.KeyBase, KeyHeaderSize)) return "header of key " + std::to_string(K);
        const KeyHeader H = DecodeKeyHeader(&Before[size_t(D.KeyBase)]);
        std::vector<int32_t> Stack;
        if (H.Root != 0) Stack.push_back(H.Root);
        while (!Stack.empty()) {
            const int32_t P = Stack.back();
            Stack.pop_back();
            const int64_t At = PagePosition(P, F.PageSetSize, D.KeyBase);
            const int Count = GetWord(&Before[size_t(At)]);
            if (!Same(At, PackedPageBytes(Count, D.KeyLength)))
                return "page " + std::to_string(P) + " of key " + std::to_string(K);
            if (GetLong(&Before[size_t(At) + 2]) == 0) continue;
            Stack.push_back(GetLong(&Before[size_t(At) + 2]));
            for (int I = 0; I < Count; I++)
                Stack.push_back(GetLong(&Before[size_t(At) + PageHeadSize + size_t(I * ItemBytes(D.KeyLength)) + 4]));
        }
        for (int32_t P = H.FreeHead; P != -1;) {
            const int64_t At = PagePosition(P, F.PageSetSize, D.KeyBase);
            if (!Same(At, 4)) return "free page " + std::to_string(P) + " of key " + std::to_string(K);
            P = GetLong(&Before[size_t(At)]);
        }
    }
    return "";
}

// Save mode, for every place a change can be cut off by a crash: after the
// replay the index file means exactly what it meant before the change, or
// the change is complete. Small pages, so changes reach over several levels
// and take and give back several free pages.
TEST_F(BTreeTest, SaveModeCrashSweep) {
    Pool P;
    Database Db({{6, true, 4}, {4, false, 5}}, true);
    ASSERT_TRUE(Db.Ok);
    std::mt19937 Rng(2026);
    Reference R[3];
    for (int I = 0; I < 120; I++) {
        const Entry E = {"S" + std::to_string(Rng() % 500), int32_t(Rng() % 4) + 1};
        if (R[1].insert(E).second) {
            ASSERT_TRUE(Db.Insert(1, E.second, E.first));
        }
        if (R[2].lower_bound({E.first, INT32_MIN}) == R[2].end() ||
            R[2].lower_bound({E.first, INT32_MIN})->first != E.first) {
            R[2].insert(E);
            ASSERT_TRUE(Db.Insert(2, E.second, E.first));
        }
    }
    int Cuts = 0, Undone = 0;
    for (int Op = 0; Op < 36; Op++) {
        const int K = 1 + Op % 2;
        const bool DoInsert = (Op / 2) % 3 != 1;
        Entry E;
        if (DoInsert) {
            do E = {"S" + std::to_string(Rng() % 500), int32_t(Rng() % 4) + 1};
            while (K == 1 ? R[1].count(E) != 0
                          : R[2].lower_bound({E.first, INT32_MIN}) != R[2].end() &&
                                R[2].lower_bound({E.first, INT32_MIN})->first == E.first);
        } else {
            auto It = R[K].begin();
            std::advance(It, long(Rng() % R[K].size()));
            E = *It;
        }
        ASSERT_TRUE(FlushFileblock(&Db.F, true));
        const std::vector<uint8_t> Before = WholeFile(Db.F.IndexFile);
        for (uint32_t Cut = 1;; Cut++) {
            ASSERT_LT(Cut, 100u);
            dos::CrashAtWrite(Cut);
            const bool Ok = DoInsert ? Db.Insert(K, E.second, E.first) : Db.Remove(K, E.second, E.first);
            const bool Crashed = dos::Crashed();
            dos::ClearFaults();
            if (!Crashed) {
                ASSERT_TRUE(Ok) << EngineErrorCode;
                break;
            }
            Cuts++;
            ASSERT_TRUE(Db.Reopen());
            ASSERT_TRUE(FileblockRepair(&Db.F)) << EngineErrorCode;
            ASSERT_TRUE(Db.Reopen());
            const std::vector<uint8_t> After = WholeFile(Db.F.IndexFile);
            const std::string Diff = SignificantDifference(Db, Before, After);
            if (!Diff.empty()) {
                // Only a change that reached its end may differ.
                Reference Done = R[K];
                if (DoInsert)
                    Done.insert(E);
                else
                    Done.erase(E);
                ASSERT_EQ(TreeChecker(Db, K).Check(Done), "") << "op " << Op << " cut " << Cut << ": " << Diff;
                if (DoInsert)
                    ASSERT_TRUE(Db.Remove(K, E.second, E.first));
                else
                    ASSERT_TRUE(Db.Insert(K, E.second, E.first));
                ASSERT_TRUE(FlushFileblock(&Db.F, true));
            } else {
                Undone++;
            }
            ASSERT_EQ(TreeChecker(Db, K).Check(R[K]), "") << "op " << Op << " cut " << Cut;
        }
        if (DoInsert)
            R[K].insert(E);
        else
            R[K].erase(E);
        ASSERT_EQ(TreeChecker(Db, K).Check(R[K]), "") << "op " << Op;
    }
    EXPECT_GT(Cuts, 150);
    EXPECT_GT(Undone, 100);
}

// Outside save mode a failed change may leave a tree inconsistent (the in-use
// byte then asks for a rebuild), but never a buffer naming a page it does not
// hold, and every page still owed is written by the next flush; later changes
// of the damaged tree end with errors, never beyond a buffer.
TEST_F(BTreeTest, FailuresOutsideSaveModeLeaveTheCacheSound) {
    Pool P;
    auto Db = std::make_unique<Database>(std::vector<KeyShape>{{8, true, 4}});
    ASSERT_TRUE(Db->Ok);
    std::mt19937 Rng(7);
    int Failed = 0;
    for (int I = 0; I < 4000; I++) {
        const bool DoInsert = Rng() % 3 != 0;
        const std::string T = "T" + std::to_string(Rng() % 400);
        const int32_t Ref = int32_t(Rng() % 3) + 1;
        if (I > 300 && Rng() % 3 == 0) dos::InjectFault({Rng() % 2 ? dos::Op::Read : dos::Op::Write, uint32_t(Rng() % 6 + 1)});
        ClearEngineStatus();
        Key K(T);
        const bool Ok = DoInsert ? InsertKeyEntry(&Db->F, 1, Ref, K.Data()) : RemoveKeyEntry(&Db->F, 1, Ref, K.Data());
        dos::ClearFaults();
        ASSERT_TRUE(CacheInvariant()) << I;
        if (!Ok && EngineErrorCode != 0) {
            Failed++;
            ClearEngineStatus();
            ASSERT_TRUE(FlushFileblock(&Db->F, false)) << EngineErrorCode;
            // Go on with the tree as it is: changes of a damaged tree fail
            // with an error, they do not run past a page or the path.
        }
    }
    EXPECT_GT(Failed, 200);
}

// ---- random runs against a reference --------------------------------------------

struct KeyModel {
    KeyShape Shape;
    Reference Ref;
    std::vector<Entry> Present;  // the same entries, for picking one at random
};

class RandomRun {
public:
    RandomRun(std::vector<KeyShape> Keys, bool SaveMode, uint32_t Seed)
        : Db(Keys, SaveMode), Rng(Seed) {
        for (const KeyShape& S : Keys) Models.push_back({S, {}, {}});
    }

    std::string RandomText(const KeyShape& S, int Alphabet) {
        std::uniform_int_distribution<int> Len(0, S.KeyLength);
        std::uniform_int_distribution<int> Ch(0, Alphabet - 1);
        std::string T(size_t(Len(Rng)), 'A');
        for (char& C : T) {
            const int V = Ch(Rng);
            C = V == Alphabet - 1 ? char(0xE4) : char('A' + V);  // a byte above 127 too
        }
        return T;
    }

    std::string NextText(KeyModel& M) {
        const KeyShape& S = M.Shape;
        if (Mode == 0 || S.KeyLength < 4) return RandomText(S, S.KeyLength < 3 ? 6 : 4);
        // Long runs of ascending or descending texts.
        Counter++;
        const int V = Mode == 1 ? Counter : 1000000 - Counter;
        std::string T = Numbered(V % 10000, std::min(4, S.KeyLength));
        return T.substr(0, size_t(S.KeyLength));
    }

    void Forget(KeyModel& M, const Entry& E) {
        M.Ref.erase(E);
        auto It = std::find(M.Present.begin(), M.Present.end(), E);
        *It = M.Present.back();
        M.Present.pop_back();
    }

    // One random insert or remove; the engine's answer must be the model's.
    // CanCrash: the change may be cut short by a crash and replayed.
    ::testing::AssertionResult Step(double InsertShare) {
        std::uniform_int_distribution<size_t> PickKey(0, Models.size() - 1);
        const int K = int(PickKey(Rng)) + 1;
        KeyModel& M = Models[size_t(K - 1)];
        std::uniform_real_distribution<double> U(0, 1);
        const bool DoInsert = U(Rng) < InsertShare || M.Present.empty();
        Entry E;
        bool Expect = false;
        if (DoInsert) {
            E.first = NextText(M);
            E.second = ++NextRef;
            if (M.Shape.Duplicates && U(Rng) < 0.2) E.second = int32_t(U(Rng) * 50) + 1;
            if (M.Shape.Duplicates) {
                Expect = M.Ref.count(E) == 0;
            } else {
                auto It = M.Ref.lower_bound({E.first, INT32_MIN});
                Expect = It == M.Ref.end() || It->first != E.first;
            }
        } else if (U(Rng) < 0.8) {
            std::uniform_int_distribution<size_t> Pick(0, M.Present.size() - 1);
            E = M.Present[Pick(Rng)];
            if (!M.Shape.Duplicates && U(Rng) < 0.3) E.second = 999999;  // the text alone decides
            Expect = true;
        } else {
            E = {RandomText(M.Shape, 5), int32_t(U(Rng) * 50) + 1};
            if (M.Shape.Duplicates)
                Expect = M.Ref.count(E) != 0;
            else {
                auto It = M.Ref.lower_bound({E.first, INT32_MIN});
                Expect = It != M.Ref.end() && It->first == E.first;
            }
        }
        Entry Stored = E;
        if (!DoInsert && !M.Shape.Duplicates && Expect)
            Stored = *M.Ref.lower_bound({E.first, INT32_MIN});

        const bool Crash = CrashShare > 0 && U(Rng) < CrashShare;
        if (Crash) dos::CrashAtWrite(uint32_t(U(Rng) * 24) + 1);
        const bool Got = DoInsert ? Db.Insert(K, E.second, E.first) : Db.Remove(K, E.second, E.first);
        const int16_t Code = EngineErrorCode;
        if (Crash && dos::Crashed()) {
            // The machine stopped somewhere in the change: start again from
            // the files, replay the journal, and find the tree before or after.
            dos::ClearFaults();
            if (!Db.Reopen()) return ::testing::AssertionFailure() << "reopen failed " << EngineErrorCode;
            if (!FileblockRepair(&Db.F)) return ::testing::AssertionFailure() << "replay failed " << EngineErrorCode;
            Crashes++;
            for (size_t I = 0; I < Models.size(); I++) Db.Desc(int(I) + 1).PositionValid = false;
            Reference After = M.Ref;
            if (Expect) {
                if (DoInsert)
                    After.insert(Stored);
                else
                    After.erase(Stored);
            }
            const std::string Before = TreeChecker(Db, K).Check(M.Ref);
            if (Before.empty()) return ::testing::AssertionSuccess();
            const std::string Done = TreeChecker(Db, K).Check(After);
            if (!Done.empty())
                return ::testing::AssertionFailure() << "after a crash neither state: " << Before << " / " << Done;
            Apply(M, DoInsert, Expect, Stored);
            return ::testing::AssertionSuccess();
        }
        dos::ClearFaults();
        if (Code != 0) return ::testing::AssertionFailure() << "error " << Code;
        if (Got != Expect)
            return ::testing::AssertionFailure() << (DoInsert ? "insert" : "remove") << " of '" << E.first << "' "
                                                 << E.second << " in key " << K << " answered " << Got;
        Apply(M, DoInsert, Expect, Stored);
        return ::testing::AssertionSuccess();
    }

    void Apply(KeyModel& M, bool DoInsert, bool Expect, const Entry& E) {
        if (!Expect) return;
        if (DoInsert) {
            M.Ref.insert(E);
            M.Present.push_back(E);
        } else {
            Forget(M, E);
        }
    }

    std::string CheckAll() {
        if (!CacheInvariant()) return "two buffers name one page";
        for (size_t I = 0; I < Models.size(); I++) {
            const int K = int(I) + 1;
            std::string E = TreeChecker(Db, K).Check(Models[I].Ref);
            if (E.empty()) E = CheckStepping(Db, K, Models[I].Ref);
            if (E.empty()) E = CheckFound(Db, K, Models[I].Ref);
            if (!E.empty()) return "key " + std::to_string(K) + ": " + E;
        }
        return "";
    }

    // Phases of growth and shrinking, random and ordered texts, then every
    // entry removed again.
    void Run(int Operations, int CheckEvery) {
        int Done = 0;
        while (Done < Operations) {
            const int Phase = (Done / 1500) % 4;
            const double Share = Phase == 0 ? 0.8 : Phase == 1 ? 0.55 : Phase == 2 ? 0.7 : 0.25;
            Mode = (Done / 500) % 3;
            for (int I = 0; I < CheckEvery && Done < Operations; I++, Done++) ASSERT_TRUE(Step(Share)) << "op " << Done;
            ASSERT_EQ(CheckAll(), "") << "after op " << Done;
        }
        for (KeyModel& M : Models) {
            const int K = int(&M - Models.data()) + 1;
            while (!M.Present.empty()) {
                const Entry E = M.Present.back();
                ASSERT_TRUE(Db.Remove(K, E.second, E.first)) << EngineErrorCode;
                Forget(M, E);
            }
            ASSERT_EQ(Db.Desc(K).Root, 0);
            ASSERT_EQ(Db.Desc(K).FreeCount, Db.Desc(K).Highest);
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
const std::vector<KeyShape> LengthClasses = {{1, true, 62},  {3, false, 62}, {8, true, 62}, {15, false, 62},
                                            {22, true, 62}, {30, true, 62}, {30, false, 62}};

TEST_F(BTreeTest, RandomRunAgainstReference) {
    Pool P;
    RandomRun Run(LengthClasses, false, 20261226);
    ASSERT_TRUE(Run.Db.Ok);
    Run.Run(21000, 700);
}

// Few items per page give deep trees, odd counts uneven halves.
TEST_F(BTreeTest, RandomRunWithSmallPages) {
    Pool P;
    RandomRun Run({{5, true, 4}, {6, false, 5}, {9, true, 7}, {2, true, 3}}, false, 77);
    ASSERT_TRUE(Run.Db.Ok);
    Run.Run(9000, 300);
}

// A larger pool changes which pages are written when, not the outcome.
TEST_F(BTreeTest, RandomRunWithLargerPool) {
    Pool P;
    FreePagePool();
    ASSERT_EQ(BuildPoolOfSize(100), 100u);
    RandomRun Run({{12, true, 62}, {4, false, 8}}, false, 5);
    ASSERT_TRUE(Run.Db.Ok);
    Run.Run(4000, 500);
}

// Save mode: a crash at a random write of a change, then the replay, leaves
// each tree exactly as before or after the change. The same keys as above,
// and small pages, where changes reach over several levels and free lists.
TEST_F(BTreeTest, SaveModeRandomRunWithCrashes) {
    Pool P;
    RandomRun Run(LengthClasses, true, 20261226);
    ASSERT_TRUE(Run.Db.Ok);
    Run.CrashShare = 0.2;
    Run.Run(8000, 400);
    EXPECT_GT(Run.Crashes, 200);
}

TEST_F(BTreeTest, SaveModeRandomRunWithCrashesOnSmallPages) {
    Pool P;
    RandomRun Run({{6, true, 6}, {10, false, 62}, {30, true, 4}}, true, 4242);
    ASSERT_TRUE(Run.Db.Ok);
    Run.CrashShare = 0.25;
    Run.Run(4000, 250);
    EXPECT_GT(Run.Crashes, 100);
}

}  // namespace
