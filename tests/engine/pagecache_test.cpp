// The shared ring of page buffers: pool sizes, least-recently-used order and
// write-back, flushing per Fileblock, and what a failed read, write-back or
// allocation leaves in the ring.
#include <algorithm>
#include <cstring>
#include <map>
#include <random>

#include "index_harness.h"
#include "platform/core/heap.h"

using namespace index_test;
namespace dos = platform::dos;

namespace {

constexpr size_t BufferCost = sizeof(PageBuffer) + sizeof(PageNode);

// Writes page P of key 1 as a leaf holding one entry (record P, text "P<P>"),
// or the given raw image, and makes the key's Highest cover it.
void WriteLeaf(Database& Db, int32_t P, const std::vector<uint8_t>* Raw = nullptr) {
    FileDescriptor& D = Db.Desc(1);
    std::vector<uint8_t> B(size_t(D.PageBytes), 0);
    if (Raw != nullptr) {
        std::memcpy(B.data(), Raw->data(), Raw->size());
    } else {
        PutWord(B.data(), 1);
        PutLong(B.data() + 6, P);
        const std::string T = "P" + std::to_string(P);
        B[14] = uint8_t(T.size());
        std::memcpy(B.data() + 15, T.data(), T.size());
    }
    ASSERT_TRUE(WriteFileAt(Db.F.IndexFile, PagePosition(P, Db.F.PageSetSize, D.KeyBase), D.PageBytes, B.data()));
    if (P > D.Highest) D.Highest = P;
    if (P > Db.F.PageSetCount) Db.F.PageSetCount = P;
}

PageNode* NodeNaming(Fileblock* F, int K, int32_t P) {
    PageNode* N = PageCache.Head;
    for (uint32_t I = 0; I < PageCache.NodeCount; I++, N = N->Next)
        if (N->Fileblock == F && N->KeyNr == K && N->PageNumber == P) return N;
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
        Pool P;
        EXPECT_EQ(P.Result, 8u);
        EXPECT_EQ(PageCache.NodeCount, 8u);
        // A ring: eight steps forward and back return to the head.
        PageNode* N = PageCache.Head;
        for (int I = 0; I < 8; I++) {
            EXPECT_EQ(N->Next->Previous, N);
            EXPECT_EQ(N->Buffer->Node, N);
            N = N->Next;
        }
        EXPECT_EQ(N, PageCache.Head);
    }
    EXPECT_EQ(PageCache.NodeCount, 0u);
    EXPECT_EQ(PageCache.Head, nullptr);

    struct Case {
        const char* Name;
        size_t FreeBytes;
        uint32_t Request;
        uint32_t Buffers;  // 0: the start fails with ErrPageBufferTooSmall
    };
    const Case Cases[] = {
        {"minimum with room for 8", 8 * BufferCost, MinimumPoolRequest, 8},
        {"minimum with room for 7", 8 * BufferCost - 1, MinimumPoolRequest, 0},
        {"minimum keeping 1000 bytes", 8 * BufferCost + 1000, MinimumPoolRequest + 1000, 8},
        {"minimum keeping too much", 8 * BufferCost + 999, MinimumPoolRequest + 1000, 0},
        {"as many as fit", 20 * BufferCost + 5, 0, 20},
        {"as many as fit keeping 3 buffers' worth", 20 * BufferCost, uint32_t(3 * BufferCost), 17},
        {"fewer than 8 fit", 7 * BufferCost, 0, 0},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        {
            platform::heap::BudgetScope Budget(C.FreeBytes);
            ClearEngineStatus();
            const uint32_t R = BuildPagePool(C.Request, 0);
            EXPECT_EQ(R, C.Buffers);
            EXPECT_EQ(PageCache.NodeCount, C.Buffers);
            if (C.Buffers == 0) {
                EXPECT_EQ(EngineErrorCode, 10000);
                EXPECT_EQ(PageCache.Head, nullptr);
            }
        }
        FreePagePool();
    }
}

TEST_F(PageCacheTest, LeastRecentlyUsedOrderAndWriteBack) {
    Pool P;
    Database Db({{10, true, 62}});
    ASSERT_TRUE(Db.Ok);
    for (int32_t I = 1; I <= 9; I++) WriteLeaf(Db, I);
    Fileblock* F = &Db.F;

    PageBuffer* A = nullptr;
    PageBuffer* B = nullptr;
    ASSERT_TRUE(GetPage(F, 1, 1, A));
    ASSERT_TRUE(GetPage(F, 2, 1, B));
    ASSERT_TRUE(GetPage(F, 1, 1, B));
    EXPECT_EQ(A, B);
    EXPECT_EQ(PageCache.Head->Previous, A->Node);  // the most recently used
    EXPECT_EQ(ItemRef(A, 1), 1);
    EXPECT_EQ(Text(ItemKey(A, 1)), "P1");

    // Pages 1..8 fill the ring, page 1 least recently used; it is changed,
    // so the ninth page writes it back before taking its buffer.
    for (int32_t I = 1; I <= 8; I++) ASSERT_TRUE(GetPage(F, I, 1, B));
    ASSERT_TRUE(GetPage(F, 1, 1, A));
    for (int32_t I = 2; I <= 8; I++) ASSERT_TRUE(GetPage(F, I, 1, B));
    ASSERT_EQ(PageCache.Head, A->Node);
    PutItem(A, 1, MakeItem(77, 0, Key("CHANGED").Data()));
    MarkPageDirty(A);
    ASSERT_TRUE(GetPage(F, 9, 1, B));
    EXPECT_EQ(A, B);
    EXPECT_EQ(NodeNaming(F, 1, 1), nullptr);
    StoredPage S;
    ASSERT_TRUE(ReadStoredPage(*F, 1, 1, S));
    ASSERT_EQ(S.Count, 1);
    EXPECT_EQ(S.Refs[0], 77);
    EXPECT_EQ(S.Keys[0], "CHANGED");
    EXPECT_TRUE(CacheInvariant());
}

TEST_F(PageCacheTest, FreedBufferIsTakenNext) {
    Pool P;
    Database Db({{5, false, 62}});
    ASSERT_TRUE(Db.Ok);
    Fileblock* F = &Db.F;
    for (int32_t I = 1; I <= 8; I++) WriteLeaf(Db, I);
    PageBuffer* B = nullptr;
    PageBuffer* Third = nullptr;
    for (int32_t I = 1; I <= 8; I++) ASSERT_TRUE(GetPage(F, I, 1, I == 3 ? Third : B));
    PageBuffer* Freed = Third;
    ASSERT_TRUE(FreePage(Third));
    EXPECT_EQ(Third, nullptr);
    EXPECT_EQ(PageCache.Head, Freed->Node);
    EXPECT_EQ(Db.Desc(1).FreeHead, 3);
    EXPECT_EQ(Db.Desc(1).FreeCount, 1);
    EXPECT_EQ(StoredLink(*F, 1, 3), -1);
    int32_t N = 0;
    ASSERT_TRUE(NewPage(F, N, B, 1));
    EXPECT_EQ(B, Freed);
    EXPECT_EQ(N, 3);  // from the free list
    EXPECT_EQ(Db.Desc(1).FreeHead, -1);
    EXPECT_EQ(PageCache.Head->Previous, Freed->Node);
    // With the list empty the key grows.
    ASSERT_TRUE(NewPage(F, N, B, 1));
    EXPECT_EQ(N, 9);
    EXPECT_TRUE(CacheInvariant());
}

TEST_F(PageCacheTest, FlushWithDropTouchesOnlyItsFileblock) {
    Pool P(MinimumPoolRequest);
    Database A({{10, true, 62}}, false, "a");
    Database B({{10, true, 62}}, false, "b");
    ASSERT_TRUE(A.Ok && B.Ok);
    for (int32_t I = 1; I <= 3; I++) {
        WriteLeaf(A, I);
        WriteLeaf(B, I);
    }
    for (int32_t I = 1; I <= 3; I++) {
        PageBuffer* X = nullptr;
        ASSERT_TRUE(GetPage(&A.F, I, 1, X));
        PutItem(X, 1, MakeItem(100 + I, 0, Key("A").Data()));
        MarkPageDirty(X);
        ASSERT_TRUE(GetPage(&B.F, I, 1, X));
        PutItem(X, 1, MakeItem(200 + I, 0, Key("B").Data()));
        MarkPageDirty(X);
    }
    ASSERT_TRUE(FlushFileblock(&A.F, true));
    for (int32_t I = 1; I <= 3; I++) {
        StoredPage S;
        ASSERT_TRUE(ReadStoredPage(A.F, 1, I, S));
        EXPECT_EQ(S.Refs[0], 100 + I);
        ASSERT_TRUE(ReadStoredPage(B.F, 1, I, S));
        EXPECT_EQ(S.Refs[0], I);  // B's changes are still only in the cache
        EXPECT_EQ(NodeNaming(&A.F, 1, I), nullptr);
        PageNode* N = NodeNaming(&B.F, 1, I);
        ASSERT_NE(N, nullptr);
        EXPECT_TRUE(N->Dirty);
        EXPECT_EQ(ItemRef(N->Buffer, 1), 200 + I);
    }
    // The dropped buffers are the least recently used now.
    EXPECT_EQ(PageCache.Head->Fileblock, nullptr);
    EXPECT_TRUE(CacheInvariant());
}

// Dropping forgets pages unwritten: one key's, or the whole Fileblock's.
TEST_F(PageCacheTest, DropForgetsWithoutWriting) {
    Pool P;
    Database Db({{10, true, 62}, {3, false, 62}});
    ASSERT_TRUE(Db.Ok);
    Fileblock* F = &Db.F;
    PageBuffer* B = nullptr;
    int32_t N1 = 0, N2 = 0;
    ASSERT_TRUE(NewPage(F, N1, B, 1));
    SetPageCount(B, 1);
    SetPageLeftChild(B, 0);
    PutItem(B, 1, MakeItem(1, 0, Key("ONE").Data()));
    MarkPageDirty(B);
    ASSERT_TRUE(NewPage(F, N2, B, 2));
    SetPageCount(B, 1);
    SetPageLeftChild(B, 0);
    PutItem(B, 1, MakeItem(2, 0, Key("TWO").Data()));
    MarkPageDirty(B);
    B->Node->Journalled = true;
    DropKeyPages(F, 2);
    EXPECT_EQ(NodeNaming(F, 2, N2), nullptr);
    ASSERT_NE(NodeNaming(F, 1, N1), nullptr);
    EXPECT_TRUE(CacheInvariant());
    DropFileblockPages(F);
    EXPECT_EQ(NodeNaming(F, 1, N1), nullptr);
    EXPECT_TRUE(CacheInvariant());
    ASSERT_TRUE(FlushFileblock(F, false));
    StoredPage S;
    ASSERT_TRUE(ReadStoredPage(*F, 1, N1, S));
    EXPECT_EQ(S.Count, 0);  // never written: the zeros of the new page set
}

// A page is written as its whole slot, zeros behind the items, so the text of
// an entry taken away does not stay in the file.
TEST_F(PageCacheTest, NothingStaysBehindTheItems) {
    Pool P;
    Database Db({{12, true, 62}});
    ASSERT_TRUE(Db.Ok);
    Fileblock* F = &Db.F;
    WriteLeaf(Db, 1);
    PageBuffer* B = nullptr;
    ASSERT_TRUE(GetPage(F, 1, 1, B));
    PutItem(B, 2, MakeItem(2, 0, Key("SECRETNAME").Data()));
    SetPageCount(B, 2);
    MarkPageDirty(B);
    ASSERT_TRUE(FlushFileblock(F, false));
    SetPageCount(B, 1);
    MarkPageDirty(B);
    ASSERT_TRUE(FlushFileblock(F, false));
    const FileDescriptor& D = Db.Desc(1);
    std::vector<uint8_t> Raw(size_t(D.PageBytes));
    ASSERT_TRUE(ReadFileAt(F->IndexFile, PagePosition(1, F->PageSetSize, D.KeyBase), D.PageBytes, Raw.data()));
    const size_t Used = size_t(PackedPageBytes(1, 12));
    EXPECT_EQ(std::count(Raw.begin() + long(Used), Raw.end(), 0), long(Raw.size() - Used));
    EXPECT_EQ(Text(ItemKey(B, 1)), "P1");  // the buffer is still the page
}

// A failed write-back keeps the page dirty and unpacked in its buffer; a
// failed read or allocation leaves the buffer naming no page.
TEST_F(PageCacheTest, FailuresLeaveNoBufferNamingAWrongPage) {
    Pool P;
    Database Db({{7, true, 62}});
    ASSERT_TRUE(Db.Ok);
    Fileblock* F = &Db.F;
    for (int32_t I = 1; I <= 9; I++) WriteLeaf(Db, I);
    PageBuffer* B = nullptr;
    for (int32_t I = 1; I <= 8; I++) ASSERT_TRUE(GetPage(F, I, 1, B));
    ASSERT_TRUE(GetPage(F, 1, 1, B));
    for (int32_t I = 2; I <= 8; I++) ASSERT_TRUE(GetPage(F, I, 1, B));
    ASSERT_TRUE(GetPage(F, 1, 1, B));
    PutItem(B, 1, MakeItem(41, 0, Key("KEPT").Data()));
    MarkPageDirty(B);
    for (int32_t I = 2; I <= 8; I++) ASSERT_TRUE(GetPage(F, I, 1, B));  // page 1 least recent

    // Write-back fails: page 1 stays cached, dirty and readable.
    dos::InjectFault({dos::Op::Write, 1});
    EXPECT_FALSE(GetPage(F, 9, 1, B));
    EXPECT_NE(EngineErrorCode, 0);
    dos::ClearFaults();
    PageNode* N1 = NodeNaming(F, 1, 1);
    ASSERT_NE(N1, nullptr);
    EXPECT_TRUE(N1->Dirty);
    ASSERT_TRUE(GetPage(F, 1, 1, B));
    EXPECT_EQ(ItemRef(B, 1), 41);
    EXPECT_EQ(Text(ItemKey(B, 1)), "KEPT");
    EXPECT_TRUE(CacheInvariant());
    // ... and is written by the next flush.
    ASSERT_TRUE(FlushFileblock(F, false));
    StoredPage S;
    ASSERT_TRUE(ReadStoredPage(*F, 1, 1, S));
    EXPECT_EQ(S.Refs[0], 41);

    // Read fails: the buffer taken names nothing; a later read works.
    for (int32_t I = 2; I <= 8; I++) ASSERT_TRUE(GetPage(F, I, 1, B));
    ClearEngineStatus();
    dos::InjectFault({dos::Op::Read, 1});
    EXPECT_FALSE(GetPage(F, 9, 1, B));
    dos::ClearFaults();
    EXPECT_EQ(NodeNaming(F, 1, 9), nullptr);
    EXPECT_EQ(NodeNaming(F, 1, 1), nullptr);  // its buffer was taken
    EXPECT_TRUE(CacheInvariant());
    ClearEngineStatus();
    ASSERT_TRUE(GetPage(F, 9, 1, B));
    EXPECT_EQ(ItemRef(B, 1), 9);

    // Allocation fails (the new page set cannot be appended).
    const int32_t Highest = Db.Desc(1).Highest;
    ClearEngineStatus();
    dos::InjectFault({dos::Op::Write, 1});
    int32_t NewNumber = 0;
    EXPECT_FALSE(NewPage(F, NewNumber, B, 1));
    dos::ClearFaults();
    EXPECT_EQ(Db.Desc(1).Highest, Highest);
    EXPECT_EQ(NodeNaming(F, 1, Highest + 1), nullptr);
    EXPECT_TRUE(CacheInvariant());
}

// A key header whose write fails stays owed to the file.
TEST_F(PageCacheTest, FailedHeaderWriteStaysDirty) {
    Pool P;
    Database Db({{10, true, 62}, {10, true, 62}});
    ASSERT_TRUE(Db.Ok);
    Db.Desc(2).EntryCount = 5;
    Db.Desc(2).HeaderDirty = true;
    dos::InjectFault({dos::Op::Write, 1});
    EXPECT_FALSE(FlushFileblock(&Db.F, false));
    dos::ClearFaults();
    EXPECT_TRUE(Db.Desc(2).HeaderDirty);
    ASSERT_TRUE(FlushFileblock(&Db.F, false));
    EXPECT_FALSE(Db.Desc(2).HeaderDirty);
    EXPECT_TRUE(Db.Desc(2).HeaderWritten);
    ASSERT_TRUE(Db.Reopen());
    EXPECT_EQ(Db.Desc(2).EntryCount, 5);
}

// Pages read from the file are checked before anything reads their items.
TEST_F(PageCacheTest, UnsoundPagesAreRefused) {
    Pool P;
    Database Db({{4, true, 62}});
    ASSERT_TRUE(Db.Ok);
    Fileblock* F = &Db.F;
    const int Item = ItemBytes(4);
    auto Page = [&](int Count, int32_t Left, std::vector<int32_t> Children, int KeyLen) {
        std::vector<uint8_t> B(size_t(PageBytesFor(62, 4)), 0);
        PutWord(B.data(), uint16_t(Count));
        PutLong(B.data() + 2, Left);
        for (size_t I = 0; I < Children.size(); I++) {
            uint8_t* It = B.data() + PageHeadSize + I * size_t(Item);
            PutLong(It, int32_t(I) + 1);
            PutLong(It + 4, Children[I]);
            It[8] = uint8_t(KeyLen);
        }
        return B;
    };
    for (int32_t I = 1; I <= 4; I++) WriteLeaf(Db, I);
    struct Case {
        const char* Name;
        std::vector<uint8_t> Image;
    };
    const Case Cases[] = {
        {"count 0 (a zero-filled page)", Page(0, 0, {}, 0)},
        {"count above items per page", Page(63, 0, {}, 1)},
        {"count 65535", Page(65535, 0, {}, 1)},
        {"key text longer than the key", Page(2, 0, {0, 0}, 5)},
        {"child beyond the highest page", Page(2, 2, {3, 99}, 1)},
        {"leaf item with a child", Page(2, 0, {0, 3}, 1)},
        {"inner page with a missing child", Page(2, 2, {3, 0}, 1)},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        WriteLeaf(Db, 5, &C.Image);
        DropFileblockPages(F);
        ClearEngineStatus();
        PageBuffer* B = nullptr;
        EXPECT_FALSE(GetPage(F, 5, 1, B));
        EXPECT_EQ(EngineErrorCode, 10010);
        EXPECT_EQ(NodeNaming(F, 1, 5), nullptr);
        EXPECT_TRUE(CacheInvariant());
    }
    for (int32_t Bad : {0, -1, 6, 1000}) {
        ClearEngineStatus();
        PageBuffer* B = nullptr;
        EXPECT_FALSE(GetPage(F, Bad, 1, B));
        EXPECT_EQ(EngineErrorCode, 10010);
    }
    ClearEngineStatus();
    PageBuffer* B = nullptr;
    WriteLeaf(Db, 5, nullptr);
    EXPECT_TRUE(GetPage(F, 5, 1, B));
}

// In save mode a page whose before-image is in the journal is written only
// after the journal was committed; other pages need no commit.
TEST_F(PageCacheTest, JournalledPageIsWrittenAfterTheCommit) {
    Pool P;
    Database Db({{10, true, 62}}, true);
    ASSERT_TRUE(Db.Ok);
    Fileblock* F = &Db.F;
    WriteLeaf(Db, 1);
    WriteLeaf(Db, 2);
    PageBuffer* A = nullptr;
    PageBuffer* B = nullptr;
    ASSERT_TRUE(GetPage(F, 1, 1, A));
    ASSERT_TRUE(GetPage(F, 2, 1, B));
    ASSERT_TRUE(JournalPage(A));
    EXPECT_TRUE(A->Node->Journalled);
    MarkPageDirty(A);
    MarkPageDirty(B);

    dos::ClearFaults();
    ASSERT_TRUE(WritePage(B, false));
    EXPECT_EQ(dos::OperationCount(dos::Op::Commit), 0u);
    EXPECT_TRUE(A->Node->Journalled);
    ASSERT_TRUE(WritePage(A, false));
    EXPECT_EQ(dos::OperationCount(dos::Op::Commit), 1u);
    EXPECT_FALSE(A->Node->Journalled);
    EXPECT_FALSE(A->Node->Dirty);
    EXPECT_EQ(ItemRef(A, 1), 1);  // usable again after the write

    // A failed commit writes nothing and keeps the page owed.
    ASSERT_TRUE(JournalPage(A));
    PutItem(A, 1, MakeItem(5, 0, Key("NEW").Data()));
    MarkPageDirty(A);
    dos::InjectFault({dos::Op::Commit, 1});
    EXPECT_FALSE(WritePage(A, false));
    dos::ClearFaults();
    EXPECT_TRUE(A->Node->Dirty);
    StoredPage S;
    ASSERT_TRUE(ReadStoredPage(*F, 1, 1, S));
    EXPECT_EQ(S.Refs[0], 1);
    ASSERT_TRUE(TruncateJournal(F));
}


// A commit of one Fileblock's journal says nothing of another's: the other's
// journalled pages still wait for their own commit.
TEST_F(PageCacheTest, AJournalCommitFreesOnlyItsOwnPages) {
    Pool P;
    Database A({{10, true, 62}}, true, "a");
    Database B({{10, true, 62}}, true, "b");
    ASSERT_TRUE(A.Ok && B.Ok);
    WriteLeaf(A, 1);
    WriteLeaf(B, 1);
    PageBuffer* X = nullptr;
    PageBuffer* Y = nullptr;
    ASSERT_TRUE(GetPage(&A.F, 1, 1, X));
    ASSERT_TRUE(GetPage(&B.F, 1, 1, Y));
    ASSERT_TRUE(JournalPage(X));
    ASSERT_TRUE(JournalPage(Y));
    MarkPageDirty(X);
    MarkPageDirty(Y);

    dos::ClearFaults();
    ASSERT_TRUE(WritePage(X, false));
    EXPECT_EQ(dos::OperationCount(dos::Op::Commit), 1u);
    EXPECT_TRUE(Y->Node->Journalled);
    ASSERT_TRUE(WritePage(Y, false));
    EXPECT_EQ(dos::OperationCount(dos::Op::Commit), 2u);
    EXPECT_FALSE(Y->Node->Journalled);
    ASSERT_TRUE(TruncateJournal(&A.F));
    ASSERT_TRUE(TruncateJournal(&B.F));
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

    void Touch(PageNode* N) {
        Order.erase(std::find(Order.begin(), Order.end(), N));
        Order.push_back(N);
    }
    PageNode* Find(Fileblock* F, int K, int32_t P) const {
        for (PageNode* N : Order)
            if (const Held& H = Holds.at(N); H.F == F && H.K == K && H.P == P) return N;
        return nullptr;
    }
    void FreePagesFirst() {
        std::stable_partition(Order.begin(), Order.end(), [&](PageNode* N) { return Holds[N].F == nullptr; });
    }
    void Free(PageNode* N) { Holds[N] = Held{}; }
    // A lookup as the walk did it: a hit is touched, a miss takes the head.
    void Get(Fileblock* F, int K, int32_t P, bool ReadFails) {
        if (PageNode* N = Find(F, K, P)) return Touch(N);
        PageNode* H = Order.front();
        Free(H);
        if (ReadFails) return;
        Holds[H] = {F, K, P};
        Touch(H);
    }
    std::string Differs() const {
        PageNode* N = PageCache.Head;
        if (Order.size() != PageCache.NodeCount) return "node count";
        for (size_t I = 0; I < Order.size(); I++, N = N->Next) {
            if (N != Order[I]) return "node at " + std::to_string(I);
            const Held& H = Holds.at(N);
            if (N->Fileblock != H.F || (H.F != nullptr && (N->KeyNr != H.K || N->PageNumber != H.P)))
                return "page at " + std::to_string(I);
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
    } End;
    Database A({{4, true, 4}, {4, true, 4}}, false, "a");
    Database B({{4, true, 4}}, false, "b");
    ASSERT_TRUE(A.Ok && B.Ok);
    auto Leaf = [](Database& Db, int K, int32_t P) {
        FileDescriptor& D = Db.Desc(K);
        std::vector<uint8_t> Page(size_t(D.PageBytes), 0);
        PutWord(Page.data(), 1);
        PutLong(Page.data() + 6, P);
        Page[14] = 1;
        Page[15] = 'X';
        ASSERT_TRUE(WriteFileAt(Db.F.IndexFile, PagePosition(P, Db.F.PageSetSize, D.KeyBase), D.PageBytes, Page.data()));
        if (P > D.Highest) D.Highest = P;
        if (P > Db.F.PageSetCount) Db.F.PageSetCount = P;
    };
    struct Key_ {
        Database* Db;
        int K;
        std::vector<int32_t> Pages;  // pages that hold a sound leaf
    };
    std::vector<Key_> Keys = {{&A, 1, {}}, {&A, 2, {}}, {&B, 1, {}}};
    for (Key_& K : Keys)
        for (int32_t P = 1; P <= 12; P++) {
            Leaf(*K.Db, K.K, P);
            K.Pages.push_back(P);
        }

    ReferenceRing Ref;
    for (PageNode* N = PageCache.Head; Ref.Order.size() < PageCache.NodeCount; N = N->Next) {
        Ref.Order.push_back(N);
        Ref.Holds[N] = {};
    }
    std::mt19937 Random(20270102);
    auto Pick = [&](int Below) { return int(Random() % unsigned(Below)); };
    for (int Step = 0; Step < 4000; Step++) {
        SCOPED_TRACE("step " + std::to_string(Step));
        Key_& K = Keys[size_t(Pick(3))];
        Fileblock* F = &K.Db->F;
        const int Kind = Pick(100);
        ClearEngineStatus();
        PageBuffer* Buf = nullptr;
        if (Kind < 60) {
            const int32_t P = K.Pages[size_t(Pick(int(K.Pages.size())))];
            const bool ReadFails = Kind < 3 && Ref.Find(F, K.K, P) == nullptr && Ref.Holds[Ref.Order.front()].F == nullptr;
            if (ReadFails) dos::InjectFault({dos::Op::Read, 1});
            const bool Got = GetPage(F, P, K.K, Buf);
            dos::ClearFaults();
            ASSERT_EQ(Got, !ReadFails);
            Ref.Get(F, K.K, P, ReadFails);
            if (Got && Pick(3) == 0) MarkPageDirty(Buf);
        } else if (Kind < 70) {
            int32_t P = 0;
            PageNode* Taken = Ref.Order.front();
            ASSERT_TRUE(NewPage(F, P, Buf, K.K));
            SetPageCount(Buf, 1);
            SetPageLeftChild(Buf, 0);
            PutItem(Buf, 1, MakeItem(P, 0, Key("N").Data()));
            MarkPageDirty(Buf);
            Ref.Holds[Taken] = {F, K.K, P};
            Ref.Touch(Taken);
            if (std::find(K.Pages.begin(), K.Pages.end(), P) == K.Pages.end()) K.Pages.push_back(P);
        } else if (Kind < 78) {
            // Free a cached page of this key that is not the last of its pages.
            PageNode* N = nullptr;
            for (PageNode* C : Ref.Order)
                if (const auto& H = Ref.Holds[C]; H.F == F && H.K == K.K) N = C;
            if (N == nullptr || K.Pages.size() < 3) continue;
            K.Pages.erase(std::find(K.Pages.begin(), K.Pages.end(), N->PageNumber));
            Buf = PageBufferAddress(N);
            ASSERT_TRUE(FreePage(Buf));
            Ref.Free(N);
            Ref.FreePagesFirst();
        } else if (Kind < 88) {
            const bool Drop = Pick(2) == 0;
            // Write-back runs from the least recently used dirty page on: with the second
            // write failing, only the first of them is clean afterwards.
            std::vector<PageNode*> DirtyInOrder;
            for (PageNode* N : Ref.Order)
                if (Ref.Holds[N].F == F && N->Dirty) DirtyInOrder.push_back(N);
            if (!Drop && DirtyInOrder.size() >= 2) {
                dos::InjectFault({dos::Op::Write, 2});
                EXPECT_FALSE(FlushFileblock(F, false));
                dos::ClearFaults();
                for (size_t I = 0; I < DirtyInOrder.size(); I++) ASSERT_EQ(DirtyInOrder[I]->Dirty, I != 0) << I;
                ClearEngineStatus();
            }
            ASSERT_TRUE(FlushFileblock(F, Drop));
            if (Drop) {
                for (PageNode* N : Ref.Order)
                    if (Ref.Holds[N].F == F) Ref.Free(N);
                Ref.FreePagesFirst();
            }
        } else if (Kind < 94) {
            // Dropped pages may have been changed: what the file holds is what counts.
            ASSERT_TRUE(FlushFileblock(F, false));
            DropKeyPages(F, K.K);
            for (PageNode* N : Ref.Order)
                if (Ref.Holds[N].F == F && Ref.Holds[N].K == K.K) Ref.Free(N);
        } else if (Kind < 97) {
            ASSERT_TRUE(FlushFileblock(F, false));
            DropFileblockPages(F);
            for (PageNode* N : Ref.Order)
                if (Ref.Holds[N].F == F) Ref.Free(N);
        } else if (PageCache.NodeCount < 40) {
            // A pool that grows while pages are held, as the benchmark's does.
            const uint32_t Before = PageCache.NodeCount;
            AddHeapPages(Before + 2);
            ASSERT_EQ(PageCache.NodeCount, Before + 2);
            // Each new node goes in directly after the head.
            PageNode* Second = PageCache.Head->Next;
            PageNode* Third = Second->Next;
            for (PageNode* N : {Third, Second}) {
                ASSERT_EQ(Ref.Holds.count(N), 0u);
                Ref.Order.insert(Ref.Order.begin() + 1, N);
                Ref.Holds[N] = {};
            }
        }
        ASSERT_EQ(Ref.Differs(), "");
        ASSERT_TRUE(CacheInvariant());
    }
}

// A lookup costs the same in a pool of any size: the nodes looked at per lookup, hits
// and misses, stay a small constant from 64 to 12,288 buffers.
TEST_F(PageCacheTest, LookupWorkDoesNotGrowWithThePool) {
    for (uint32_t Buffers : {64u, 12288u}) {
        SCOPED_TRACE(std::to_string(Buffers) + " buffers");
        ASSERT_EQ(BuildPoolOfSize(Buffers), Buffers);
        {
            Database Db({{4, true, 4}});
            ASSERT_TRUE(Db.Ok);
            FileDescriptor& D = Db.Desc(1);
            const int32_t Pages = int32_t(Buffers) * 2;
            std::vector<uint8_t> Page(size_t(D.PageBytes), 0);
            PutWord(Page.data(), 1);
            Page[14] = 1;
            Page[15] = 'X';
            for (int32_t P = 1; P <= Pages; P++)
                ASSERT_TRUE(WriteFileAt(Db.F.IndexFile, PagePosition(P, Db.F.PageSetSize, D.KeyBase), D.PageBytes, Page.data()));
            D.Highest = Db.F.PageSetCount = Pages;
            PageBuffer* B = nullptr;
            for (int32_t P = 1; P <= int32_t(Buffers); P++) ASSERT_TRUE(GetPage(&Db.F, P, 1, B));
            std::mt19937 Random(7);
            const uint64_t Before = PageLookupSteps;
            const int Lookups = 20000;
            for (int I = 0; I < Lookups; I++) {
                // Three hits in four, the rest misses that evict.
                const int32_t P = 1 + int32_t(Random() % (I % 4 == 3 ? uint32_t(Pages) : Buffers));
                ASSERT_TRUE(GetPage(&Db.F, P, 1, B));
            }
            const double PerLookup = double(PageLookupSteps - Before) / Lookups;
            EXPECT_LE(PerLookup, 2.0);
        }
        FreePagePool();
    }
}

}  // namespace
