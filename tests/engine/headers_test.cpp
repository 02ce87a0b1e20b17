// Headers, free lists, the in-use byte, commits, the list of open Fileblocks
// and the descriptors.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "storage_fixture.h"

using namespace storage_test;

namespace {

class StorageHeaders : public ::testing::Test {
protected:
    void SetUp() override {
        platform::dos::ClearFaults();
        Stem = Dir.Path + "/DB";
        ASSERT_TRUE(CreateFiles(Stem, 24, {{10, true}, {5, false}}));
    }
    void TearDown() override { platform::dos::ClearFaults(); }

    // Appends records 1..N as in use (first long 0) through the data file.
    void AppendRecords(Db& B, int N) {
        for (int I = 0; I < N; ++I) {
            int32_t Ref = 0;
            ASSERT_EQ(B.Store(Ref, B.Record(uint8_t(I))), 0);
        }
    }

    int32_t LinkOfRecord(const std::string& Path, int32_t Ref) {
        Bytes Data = ReadWhole(Path);
        return GetLong(Data.data() + size_t(Ref) * 24);
    }

    TempDir Dir;
    std::string Stem;
    Pool P;
};

}  // namespace

TEST_F(StorageHeaders, ReadAndWriteHeadersRoundTrip) {
    Db B(Stem, {});
    ASSERT_TRUE(B.Open()) << EngineErrorCode;
    EXPECT_EQ(B.F->KeyCount, 2);
    EXPECT_EQ(B.D(0).RecordLength, 24);
    EXPECT_EQ(B.D(1).PageBytes, 1184);
    EXPECT_EQ(B.D(2).KeyBase, 1184);
    EXPECT_TRUE(B.D(1).AllowDuplicates);
    EXPECT_FALSE(B.D(2).AllowDuplicates);

    B.D(2).Root = 3;
    B.D(2).Highest = 4;
    B.D(2).EntryCount = 99;
    B.D(2).FreeHead = 2;
    B.D(2).FreeCount = 1;
    ASSERT_TRUE(WriteHeader(B.F, 2, 0));
    B.D(2) = FileDescriptor{};
    B.D(2).KeyBase = 1184;
    uint8_t InUse = 9;
    ASSERT_TRUE(ReadHeader(B.F, 2, InUse));
    EXPECT_EQ(B.D(2).Root, 3);
    EXPECT_EQ(B.D(2).Highest, 4);
    EXPECT_EQ(B.D(2).EntryCount, 99);
    EXPECT_EQ(B.D(2).FreeHead, 2);
    EXPECT_EQ(B.D(2).ItemsPerPage, 62);
    EXPECT_EQ(InUse, 0);

    // The data header's image carries the key count as a long and InUse 0,
    // whatever the file's in-use byte.
    ASSERT_TRUE(WriteHeader(B.F, 0, 1));
    uint8_t Image[HeaderImageSize];
    HeaderImage(B.F, 0, Image);
    EXPECT_EQ(GetLong(Image + 16), 2);
    EXPECT_EQ(Image[20], 0);
    for (int I = 21; I < 28; ++I) EXPECT_EQ(Image[I], 0);
    EXPECT_EQ(ReadWhole(B.DataPath())[20], 1);
}

TEST_F(StorageHeaders, UnsoundHeadersAreRefused) {
    struct Case {
        const char* What;
        size_t Offset;
        int32_t Value;
        int16_t Code;
    };
    const Case Cases[] = {
        {"key count 300 (low byte 44)", 16, 300, 10060},
        {"key count -1", 16, -1, 10060},
        {"record length 0", 12, 0, 10010},
        {"record length 20", 12, 20, 10010},
        {"free head beyond the highest record", 0, 5, 10010},
        {"free count above the highest record", 4, 1, 10010},
        {"negative highest record", 8, -3, 10010},
    };
    Bytes Good = ReadWhole(Stem + ".DAT");
    for (const Case& C : Cases) {
        Bytes Bad = Good;
        PutLong(Bad.data() + C.Offset, C.Value);
        WriteWhole(Stem + ".DAT", Bad);
        Db B(Stem, {});
        EXPECT_FALSE(B.Open()) << C.What;
        EXPECT_EQ(EngineErrorCode, C.Code) << C.What;
    }
    WriteWhole(Stem + ".DAT", Good);

    // A key header whose root lies beyond its pages.
    Bytes Index = ReadWhole(Stem + ".IX");
    PutLong(Index.data() + 16, 3);
    WriteWhole(Stem + ".IX", Index);
    Db B(Stem, {});
    EXPECT_FALSE(B.Open());
    EXPECT_EQ(EngineErrorCode, 10010);
}

TEST_F(StorageHeaders, ReReadHeaderMayNotChangeTheGeometry) {
    Db B(Stem, {});
    ASSERT_TRUE(B.Open());
    uint8_t InUse = 0;
    Bytes Data = ReadWhole(B.DataPath());
    Bytes Index = ReadWhole(B.IndexPath());

    Bytes Other = Data;
    PutLong(Other.data() + 12, 48);  // another record length
    WriteWhole(B.DataPath(), Other);
    EXPECT_FALSE(ReadHeader(B.F, 0, InUse));
    EXPECT_EQ(EngineErrorCode, 10170);
    EXPECT_EQ(B.D(0).RecordLength, 24);

    Other = Data;
    PutLong(Other.data() + 16, 3);  // another key count
    WriteWhole(B.DataPath(), Other);
    EXPECT_FALSE(ReadHeader(B.F, 0, InUse));
    EXPECT_EQ(EngineErrorCode, 10170);
    EXPECT_EQ(B.F->KeyCount, 2);

    Other = Index;
    PutLong(Other.data() + 12, 2424);  // another page size
    WriteWhole(B.IndexPath(), Other);
    EXPECT_FALSE(ReadHeader(B.F, 1, InUse));
    EXPECT_EQ(EngineErrorCode, 10170);
    EXPECT_EQ(B.D(1).PageBytes, 1184);

    WriteWhole(B.DataPath(), Data);
    WriteWhole(B.IndexPath(), Index);
    EXPECT_TRUE(ReadHeader(B.F, 0, InUse));
    EXPECT_TRUE(ReadHeader(B.F, 1, InUse));
}

TEST_F(StorageHeaders, FreeListIsAStack) {
    Db B(Stem, {});
    ASSERT_TRUE(B.Open());
    AppendRecords(B, 8);
    EXPECT_EQ(B.D(0).Highest, 8);
    ASSERT_TRUE(ReleaseEntry(B.F, 5, 0));
    ASSERT_TRUE(ReleaseEntry(B.F, 7, 0));
    EXPECT_EQ(B.D(0).FreeHead, 7);
    EXPECT_EQ(B.D(0).FreeCount, 2);
    EXPECT_EQ(LinkOfRecord(B.DataPath(), 7), 5);
    EXPECT_EQ(LinkOfRecord(B.DataPath(), 5), -1);
    int32_t N = 0;
    ASSERT_TRUE(AllocateEntry(B.F, N, 0));
    EXPECT_EQ(N, 7);
    EXPECT_TRUE(EntryReused(B.F, 0));
    ASSERT_TRUE(AllocateEntry(B.F, N, 0));
    EXPECT_EQ(N, 5);
    EXPECT_EQ(B.D(0).FreeHead, -1);
    EXPECT_EQ(B.D(0).FreeCount, 0);
    ASSERT_TRUE(AllocateEntry(B.F, N, 0));
    EXPECT_EQ(N, 9);
    EXPECT_FALSE(EntryReused(B.F, 0));
}

TEST_F(StorageHeaders, DamagedFreeListsFailWith10170) {
    Db B(Stem, {});
    ASSERT_TRUE(B.Open());
    AppendRecords(B, 4);
    // A link of 0 in the freed record.
    ASSERT_TRUE(ReleaseEntry(B.F, 3, 0));
    Bytes Data = ReadWhole(B.DataPath());
    PutLong(Data.data() + 3 * 24, 0);
    WriteWhole(B.DataPath(), Data);
    FileDescriptor Before = B.D(0);
    int32_t N = 0;
    ClearEngineStatus();
    EXPECT_FALSE(AllocateEntry(B.F, N, 0));
    EXPECT_EQ(EngineErrorCode, 10170);
    EXPECT_EQ(B.D(0).FreeHead, Before.FreeHead);
    EXPECT_EQ(B.D(0).FreeCount, Before.FreeCount);
    EXPECT_EQ(B.D(0).Highest, Before.Highest);
    EXPECT_TRUE(B.D(0).HeaderDirty);

    // A link beyond the highest record, and a head out of range.
    PutLong(Data.data() + 3 * 24, 9);
    WriteWhole(B.DataPath(), Data);
    ClearEngineStatus();
    EXPECT_FALSE(AllocateEntry(B.F, N, 0));
    EXPECT_EQ(EngineErrorCode, 10170);
    B.D(0).FreeHead = 5;
    ClearEngineStatus();
    EXPECT_FALSE(AllocateEntry(B.F, N, 0));
    EXPECT_EQ(EngineErrorCode, 10170);
}

TEST_F(StorageHeaders, PageSetsAreAppendedOnceForAllKeys) {
    Db B(Stem, {});
    ASSERT_TRUE(B.Open());
    const size_t S = 1184 + 874;
    ASSERT_EQ(B.F->PageSetSize, int32_t(S));
    ASSERT_EQ(ReadWhole(B.IndexPath()).size(), S);
    int32_t N = 0;
    ASSERT_TRUE(AllocateEntry(B.F, N, 1));
    EXPECT_EQ(N, 1);
    EXPECT_EQ(B.F->PageSetCount, 1);
    Bytes Index = ReadWhole(B.IndexPath());
    ASSERT_EQ(Index.size(), 2 * S);
    for (size_t I = S; I < 2 * S; ++I) ASSERT_EQ(Index[I], 0) << I;
    // Key 2's page 1 lies in the set just appended.
    ASSERT_TRUE(AllocateEntry(B.F, N, 2));
    EXPECT_EQ(N, 1);
    EXPECT_EQ(ReadWhole(B.IndexPath()).size(), 2 * S);
    EXPECT_EQ(B.F->PageSetCount, 1);

    // A failed append gives the number back.
    platform::dos::InjectFault({platform::dos::Op::Write, 1});
    ClearEngineStatus();
    EXPECT_FALSE(AllocateEntry(B.F, N, 1));
    EXPECT_EQ(B.D(1).Highest, 1);
    EXPECT_EQ(B.F->PageSetCount, 1);
}

TEST_F(StorageHeaders, GrowthPastTheFormatIsRefused) {
    Db B(Stem, {});
    ASSERT_TRUE(B.Open());
    int32_t N = 0;
    // Records: the next one would end past 2^31 - 1.
    B.D(0).Highest = int32_t(MaxFileEnd / 24) - 1;
    ClearEngineStatus();
    EXPECT_FALSE(AllocateEntry(B.F, N, 0));
    EXPECT_EQ(EngineErrorCode, 10415);
    EXPECT_EQ(B.D(0).Highest, int32_t(MaxFileEnd / 24) - 1);
    B.D(0).Highest = INT32_MAX;
    ClearEngineStatus();
    EXPECT_FALSE(AllocateEntry(B.F, N, 0));
    EXPECT_EQ(EngineErrorCode, 10415);
    // Pages: a new page set would end past the range; nothing is written.
    B.D(1).Highest = B.F->PageSetCount = int32_t(MaxFileEnd / B.F->PageSetSize) - 1;
    ClearEngineStatus();
    EXPECT_FALSE(AllocateEntry(B.F, N, 1));
    EXPECT_EQ(EngineErrorCode, 10415);
    EXPECT_EQ(ReadWhole(B.IndexPath()).size(), size_t(B.F->PageSetSize));
}

TEST_F(StorageHeaders, MarkInUseWritesOnceAndOnlyAfterSuccess) {
    Db B(Stem, {});
    ASSERT_TRUE(B.Open());
    using platform::dos::Op;
    uint32_t Writes = platform::dos::OperationCount(Op::Write);
    ASSERT_TRUE(MarkInUse(B.F));
    ASSERT_TRUE(MarkInUse(B.F));
    EXPECT_EQ(platform::dos::OperationCount(Op::Write), Writes + 1);
    EXPECT_EQ(ReadWhole(B.DataPath())[20], 1);

    // A header write clears the byte; a new run (InUseWritten reset) sets it
    // again. When that write fails, the next change writes it again.
    ASSERT_TRUE(WriteHeader(B.F, 0, 0));
    B.F->InUseWritten = false;
    platform::dos::InjectFault({Op::Write, 1});
    ClearEngineStatus();
    EXPECT_FALSE(MarkInUse(B.F));
    EXPECT_FALSE(B.F->InUseWritten);
    EXPECT_EQ(ReadWhole(B.DataPath())[20], 0);
    ClearEngineStatus();
    ASSERT_TRUE(MarkInUse(B.F));
    EXPECT_EQ(ReadWhole(B.DataPath())[20], 1);
}

TEST_F(StorageHeaders, MarkInUseInSaveModeWritesNothing) {
    Db B(Stem, {true});
    ASSERT_TRUE(B.Open());
    uint32_t Writes = platform::dos::OperationCount(platform::dos::Op::Write);
    ASSERT_TRUE(MarkInUse(B.F));
    EXPECT_TRUE(B.F->InUseWritten);
    EXPECT_EQ(platform::dos::OperationCount(platform::dos::Op::Write), Writes);
    EXPECT_EQ(ReadWhole(B.DataPath())[20], 0);
}

TEST_F(StorageHeaders, FlushDataHeaderWritesAndCommits) {
    Db B(Stem, {true});
    ASSERT_TRUE(B.Open());
    using platform::dos::Op;
    // Save mode, header clean: only the commit, and none of a file that was
    // not written since its last one.
    uint32_t Writes = platform::dos::OperationCount(Op::Write);
    uint32_t Commits = platform::dos::OperationCount(Op::Commit);
    B.F->DataFile.Written = true;
    ASSERT_TRUE(FlushDataHeader(B.F));
    EXPECT_EQ(platform::dos::OperationCount(Op::Write), Writes);
    EXPECT_EQ(platform::dos::OperationCount(Op::Commit), Commits + 1);
    ASSERT_TRUE(FlushDataHeader(B.F));
    EXPECT_EQ(platform::dos::OperationCount(Op::Commit), Commits + 1);
    // Dirty: written, then committed; a failed commit is reported.
    B.D(0).HeaderDirty = true;
    B.D(0).FreeCount = 0;
    platform::dos::InjectFault({Op::Commit, 1, platform::dos::kWriteFault});
    ClearEngineStatus();
    EXPECT_FALSE(FlushDataHeader(B.F));
    EXPECT_FALSE(B.D(0).HeaderDirty);
    EXPECT_TRUE(B.D(0).HeaderWritten);
}

TEST_F(StorageHeaders, OpenFileblockList) {
    Fileblock A, B, C;
    EXPECT_FALSE(FileblockRegistered(&A));
    ASSERT_TRUE(RegisterFileblock(&A));
    ASSERT_TRUE(RegisterFileblock(&B));
    ASSERT_TRUE(RegisterFileblock(&C));
    EXPECT_EQ(OpenFileblockList->Block, &A);
    EXPECT_EQ(OpenFileblockList->Next->Next->Block, &C);
    EXPECT_TRUE(UnregisterFileblock(&B));
    EXPECT_FALSE(UnregisterFileblock(&B));
    EXPECT_FALSE(FileblockRegistered(&B));
    EXPECT_TRUE(FileblockRegistered(&C));
    EXPECT_EQ(OpenFileblockList->Next->Block, &C);
    {
        platform::heap::BudgetScope NoRoom(0);
        ClearEngineStatus();
        EXPECT_FALSE(RegisterFileblock(&B));
        EXPECT_EQ(EngineErrorCode, 10100);
    }
    EXPECT_TRUE(UnregisterFileblock(&A));
    EXPECT_TRUE(UnregisterFileblock(&C));
    EXPECT_EQ(OpenFileblockList, nullptr);
}

TEST_F(StorageHeaders, DescriptorsAllOrNothing) {
    Fileblock F;
    size_t Before = platform::heap::InUse();
    // Room for the array and a few descriptors, not for all 101.
    for (size_t Room : {size_t(0), sizeof(void*) * 101 + 3 * sizeof(FileDescriptor)}) {
        platform::heap::BudgetScope Tight(Room);
        ClearEngineStatus();
        EXPECT_FALSE(AllocateDescriptors(&F, 100));
        EXPECT_EQ(EngineErrorCode, 10030);
        EXPECT_EQ(F.Descriptors, nullptr);
        EXPECT_EQ(platform::heap::InUse(), Before);
    }
    ClearEngineStatus();
    ASSERT_TRUE(AllocateDescriptors(&F, 100));
    EXPECT_TRUE(EngineStatus);
    EXPECT_EQ(EngineErrorCode, 0);
    EXPECT_EQ(F.Descriptors[100]->FreeHead, -1);
    FreeDescriptors(&F, 100);
    EXPECT_EQ(F.Descriptors, nullptr);
    EXPECT_EQ(platform::heap::InUse(), Before);
}

TEST_F(StorageHeaders, SaveModeCommitsTheJournalBeforePagesAreWrittenOver) {
    Db B(Stem, {true});
    ASSERT_TRUE(B.Open());
    using platform::dos::Op;
    // Two pages of key 1, then page 1 freed and taken again.
    int32_t N = 0;
    ClearEngineStatus();
    ASSERT_TRUE(TruncateJournal(B.F));  // as after an operation: the journal starts at 1
    ASSERT_TRUE(AllocateEntry(B.F, N, 1));
    ASSERT_TRUE(AllocateEntry(B.F, N, 1));
    // Nothing journalled since the last commit: the release needs none.
    uint32_t Commits = platform::dos::OperationCount(Op::Commit);
    ASSERT_TRUE(ReleaseEntry(B.F, 1, 1));
    EXPECT_EQ(platform::dos::OperationCount(Op::Commit), Commits);
    // The taken page's link is journalled; it reaches the disk with the
    // journal's commit, which comes before the page is written.
    Bytes Dialog = ReadWhole(B.DialogPath());
    size_t Before = Dialog.size();
    ASSERT_TRUE(AllocateEntry(B.F, N, 1));
    EXPECT_EQ(N, 1);
    EXPECT_EQ(platform::dos::OperationCount(Op::Commit), Commits);
    EXPECT_TRUE(JournalOwed(B.F));
    ASSERT_TRUE(CommitDialogFile(B.F, true));
    EXPECT_EQ(platform::dos::OperationCount(Op::Commit), Commits + 1);
    Dialog = ReadWhole(B.DialogPath());
    ASSERT_EQ(Dialog.size(), Before + JournalLinkRecordSize + 2);
    EXPECT_EQ(GetWord(Dialog.data() + Before), JournalLinkKind);
    EXPECT_EQ(GetWord(Dialog.data() + Before + 2), 1);
    EXPECT_EQ(GetLong(Dialog.data() + Before + 4), 1);
    EXPECT_EQ(GetLong(Dialog.data() + Before + 8), -1);
    EXPECT_EQ(GetWord(Dialog.data() + Before + JournalLinkRecordSize), StationAreaWord);
    // Committed and not written since: the next commit is left out.
    EXPECT_FALSE(JournalOwed(B.F));
    ASSERT_TRUE(CommitDialogFile(B.F, true));
    EXPECT_EQ(platform::dos::OperationCount(Op::Commit), Commits + 1);
}

// A free list of index pages that loops, that holds a page of the tree, or
// whose count does not match its links is damage (ErrFileDefect): found before the
// page is handed out, and nothing is written.
TEST_F(StorageHeaders, ADamagedListOfFreePagesHandsOutNoPageInUse) {
    {
        // 63 ascending entries split the root; removing one merges the
        // leaves and frees two pages.
        Db B(Stem, {});
        ASSERT_TRUE(B.Open());
        for (int I = 1; I <= 63; ++I) ASSERT_EQ(B.Insert(1, I, "K" + std::to_string(100 + I)), 0);
        ASSERT_EQ(B.Remove(1, 1, "K101"), 0);
        ASSERT_EQ(B.D(1).FreeCount, 2);
        ASSERT_TRUE(FlushFileblock(B.F, false));
        ASSERT_TRUE(WriteHeader(B.F, 0, 0));
    }
    using platform::dos::Op;
    struct Case {
        const char* What;
        std::function<void(Db&)> Damage;
        int Takes;  // pages handed out before the damage shows
    };
    const Case Cases[] = {
        {"the head is the root", [](Db& B) { B.D(1).FreeHead = B.D(1).Root; }, 0},
        {"more pages counted than linked", [](Db& B) { B.D(1).FreeCount = 3; }, 1},
        {"fewer pages counted than linked", [](Db& B) { B.D(1).FreeCount = 1; }, 0},
        {"no page counted", [](Db& B) { B.D(1).FreeCount = 0; }, 0},
        // The head links to itself: the second page would be the first again.
        {"a loop",
         [](Db& B) {
             Bytes Index = ReadWhole(B.IndexPath());
             const int32_t Head = B.D(1).FreeHead;
             PutLong(Index.data() + size_t(Head) * size_t(B.F->PageSetSize) + size_t(B.D(1).KeyBase), Head);
             WriteWhole(B.IndexPath(), Index);
         },
         1},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        Db B(Stem, {});
        ASSERT_TRUE(B.Open()) << EngineErrorCode;
        C.Damage(B);
        for (int I = 0; I < C.Takes; ++I) {
            int32_t N = 0;
            PageBuffer* Page = nullptr;
            ClearEngineStatus();
            ASSERT_TRUE(NewPage(B.F, N, Page, 1)) << EngineErrorCode;
            SetPageCount(Page, 0);
        }
        const uint32_t Writes = platform::dos::OperationCount(Op::Write);
        const int32_t Head = B.D(1).FreeHead, Count = B.D(1).FreeCount;
        int32_t N = 0;
        PageBuffer* Page = nullptr;
        ClearEngineStatus();
        EXPECT_FALSE(NewPage(B.F, N, Page, 1));
        EXPECT_EQ(EngineErrorCode, 10010);
        EXPECT_EQ(platform::dos::OperationCount(Op::Write), Writes);
        EXPECT_EQ(B.D(1).FreeHead, Head);
        EXPECT_EQ(B.D(1).FreeCount, Count);
        DropFileblockPages(B.F);
    }
}
