// Headers, free lists, the in-use byte, commits, the list of open Fileblocks
// and the descriptors.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "journal_images.h"
#include "storage_fixture.h"

using namespace engine;

using namespace storage_test;

namespace {

class StorageHeaders : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::dos::ClearFaults();
    stem_ = dir_.Path + "/DB";
    ASSERT_TRUE(CreateFiles(stem_, 24, {{10, true}, {5, false}}));
  }
  void TearDown() override { platform::dos::ClearFaults(); }

  // Appends records 1..N as in use (first long 0) through the data file.
  void AppendRecords(Db& b, int n) {
    for (int i = 0; i < n; ++i) {
      int32_t ref = 0;
      ASSERT_EQ(b.Store(ref, b.Record(uint8_t(i))), 0);
    }
  }

  int32_t LinkOfRecord(const std::string& path, int32_t ref) {
    Bytes data = ReadWhole(path);
    return GetLong(data.data() + size_t(ref) * 24);
  }

  TempDir dir_;
  std::string stem_;
  Pool p_;
};

}  // namespace

TEST_F(StorageHeaders, ReadAndWriteHeadersRoundTrip) {
  Db b(stem_, {});
  ASSERT_TRUE(b.Open()) << EngineErrorCode;
  EXPECT_EQ(b.F->KeyCount, 2);
  EXPECT_EQ(b.D(0).RecordLength, 24);
  EXPECT_EQ(b.D(1).PageBytes, 1184);
  EXPECT_EQ(b.D(2).KeyBase, 1184);
  EXPECT_TRUE(b.D(1).AllowDuplicates);
  EXPECT_FALSE(b.D(2).AllowDuplicates);

  b.D(2).Root = 3;
  b.D(2).Highest = 4;
  b.D(2).EntryCount = 99;
  b.D(2).FreeHead = 2;
  b.D(2).FreeCount = 1;
  ASSERT_TRUE(Report(WriteHeader(b.F, 2, 0)));
  b.D(2) = FileDescriptor{};
  b.D(2).KeyBase = 1184;
  uint8_t inUse = 9;
  ASSERT_TRUE(Report(ReadHeader(b.F, 2, inUse)));
  EXPECT_EQ(b.D(2).Root, 3);
  EXPECT_EQ(b.D(2).Highest, 4);
  EXPECT_EQ(b.D(2).EntryCount, 99);
  EXPECT_EQ(b.D(2).FreeHead, 2);
  EXPECT_EQ(b.D(2).ItemsPerPage, 62);
  EXPECT_EQ(inUse, 0);

  // The data header's image carries the key count as a long and InUse 0,
  // whatever the file's in-use byte.
  ASSERT_TRUE(Report(WriteHeader(b.F, 0, 1)));
  uint8_t image[HeaderImageSize];
  HeaderImage(b.F, 0, image);
  EXPECT_EQ(GetLong(image + 16), 2);
  EXPECT_EQ(image[20], 0);
  for (int i = 21; i < 28; ++i) EXPECT_EQ(image[i], 0);
  EXPECT_EQ(ReadWhole(b.DataPath())[20], 1);
}

TEST_F(StorageHeaders, UnsoundHeadersAreRefused) {
  struct Case {
    const char* What;
    size_t Offset;
    int32_t Value;
    int16_t Code;
  };
  const Case cases[] = {
      {"key count 300 (low byte 44)", 16, 300, 10060},
      {"key count -1", 16, -1, 10060},
      {"record length 0", 12, 0, 10010},
      {"record length 20", 12, 20, 10010},
      {"free head beyond the highest record", 0, 5, 10010},
      {"free count above the highest record", 4, 1, 10010},
      {"negative highest record", 8, -3, 10010},
  };
  Bytes good = ReadWhole(stem_ + ".DAT");
  for (const Case& c : cases) {
    Bytes bad = good;
    PutLong(bad.data() + c.Offset, c.Value);
    WriteWhole(stem_ + ".DAT", bad);
    Db b(stem_, {});
    EXPECT_FALSE(b.Open()) << c.What;
    EXPECT_EQ(EngineErrorCode, c.Code) << c.What;
  }
  WriteWhole(stem_ + ".DAT", good);

  // A key header whose root lies beyond its pages.
  Bytes index = ReadWhole(stem_ + ".IX");
  PutLong(index.data() + 16, 3);
  WriteWhole(stem_ + ".IX", index);
  Db b(stem_, {});
  EXPECT_FALSE(b.Open());
  EXPECT_EQ(EngineErrorCode, 10010);
}

TEST_F(StorageHeaders, ReReadHeaderMayNotChangeTheGeometry) {
  Db b(stem_, {});
  ASSERT_TRUE(b.Open());
  uint8_t inUse = 0;
  Bytes data = ReadWhole(b.DataPath());
  Bytes index = ReadWhole(b.IndexPath());

  Bytes other = data;
  PutLong(other.data() + 12, 48);  // another record length
  WriteWhole(b.DataPath(), other);
  EXPECT_FALSE(Report(ReadHeader(b.F, 0, inUse)));
  EXPECT_EQ(EngineErrorCode, 10170);
  EXPECT_EQ(b.D(0).RecordLength, 24);

  other = data;
  PutLong(other.data() + 16, 3);  // another key count
  WriteWhole(b.DataPath(), other);
  EXPECT_FALSE(Report(ReadHeader(b.F, 0, inUse)));
  EXPECT_EQ(EngineErrorCode, 10170);
  EXPECT_EQ(b.F->KeyCount, 2);

  other = index;
  PutLong(other.data() + 12, 2424);  // another page size
  WriteWhole(b.IndexPath(), other);
  EXPECT_FALSE(Report(ReadHeader(b.F, 1, inUse)));
  EXPECT_EQ(EngineErrorCode, 10170);
  EXPECT_EQ(b.D(1).PageBytes, 1184);

  WriteWhole(b.DataPath(), data);
  WriteWhole(b.IndexPath(), index);
  EXPECT_TRUE(Report(ReadHeader(b.F, 0, inUse)));
  EXPECT_TRUE(Report(ReadHeader(b.F, 1, inUse)));
}

TEST_F(StorageHeaders, FreeListIsAStack) {
  Db b(stem_, {});
  ASSERT_TRUE(b.Open());
  AppendRecords(b, 8);
  EXPECT_EQ(b.D(0).Highest, 8);
  ASSERT_TRUE(Report(ReleaseEntry(b.F, 5, 0)));
  ASSERT_TRUE(Report(ReleaseEntry(b.F, 7, 0)));
  EXPECT_EQ(b.D(0).FreeHead, 7);
  EXPECT_EQ(b.D(0).FreeCount, 2);
  EXPECT_EQ(LinkOfRecord(b.DataPath(), 7), 5);
  EXPECT_EQ(LinkOfRecord(b.DataPath(), 5), -1);
  int32_t n = 0;
  ASSERT_TRUE(Report(AllocateEntry(b.F, n, 0)));
  EXPECT_EQ(n, 7);
  EXPECT_TRUE(EntryReused(b.F, 0));
  ASSERT_TRUE(Report(AllocateEntry(b.F, n, 0)));
  EXPECT_EQ(n, 5);
  EXPECT_EQ(b.D(0).FreeHead, -1);
  EXPECT_EQ(b.D(0).FreeCount, 0);
  ASSERT_TRUE(Report(AllocateEntry(b.F, n, 0)));
  EXPECT_EQ(n, 9);
  EXPECT_FALSE(EntryReused(b.F, 0));
}

TEST_F(StorageHeaders, DamagedFreeListsFailWith10170) {
  Db b(stem_, {});
  ASSERT_TRUE(b.Open());
  AppendRecords(b, 4);
  // A link of 0 in the freed record.
  ASSERT_TRUE(Report(ReleaseEntry(b.F, 3, 0)));
  Bytes data = ReadWhole(b.DataPath());
  PutLong(data.data() + 3 * 24, 0);
  WriteWhole(b.DataPath(), data);
  FileDescriptor before = b.D(0);
  int32_t n = 0;
  ClearEngineStatus();
  EXPECT_FALSE(Report(AllocateEntry(b.F, n, 0)));
  EXPECT_EQ(EngineErrorCode, 10170);
  EXPECT_EQ(b.D(0).FreeHead, before.FreeHead);
  EXPECT_EQ(b.D(0).FreeCount, before.FreeCount);
  EXPECT_EQ(b.D(0).Highest, before.Highest);
  EXPECT_TRUE(b.D(0).HeaderDirty);

  // A link beyond the highest record, and a head out of range.
  PutLong(data.data() + 3 * 24, 9);
  WriteWhole(b.DataPath(), data);
  ClearEngineStatus();
  EXPECT_FALSE(Report(AllocateEntry(b.F, n, 0)));
  EXPECT_EQ(EngineErrorCode, 10170);
  b.D(0).FreeHead = 5;
  ClearEngineStatus();
  EXPECT_FALSE(Report(AllocateEntry(b.F, n, 0)));
  EXPECT_EQ(EngineErrorCode, 10170);
}

TEST_F(StorageHeaders, PageSetsAreAppendedOnceForAllKeys) {
  Db b(stem_, {});
  ASSERT_TRUE(b.Open());
  const size_t s = 1184 + 874;
  ASSERT_EQ(b.F->PageSetSize, int32_t(s));
  ASSERT_EQ(ReadWhole(b.IndexPath()).size(), s);
  int32_t n = 0;
  ASSERT_TRUE(Report(AllocateEntry(b.F, n, 1)));
  EXPECT_EQ(n, 1);
  EXPECT_EQ(b.F->PageSetCount, 1);
  Bytes index = ReadWhole(b.IndexPath());
  ASSERT_EQ(index.size(), 2 * s);
  for (size_t i = s; i < 2 * s; ++i) ASSERT_EQ(index[i], 0) << i;
  // Key 2's page 1 lies in the set just appended.
  ASSERT_TRUE(Report(AllocateEntry(b.F, n, 2)));
  EXPECT_EQ(n, 1);
  EXPECT_EQ(ReadWhole(b.IndexPath()).size(), 2 * s);
  EXPECT_EQ(b.F->PageSetCount, 1);

  // A failed append gives the number back.
  platform::dos::InjectFault({platform::dos::Op::Write, 1});
  ClearEngineStatus();
  EXPECT_FALSE(Report(AllocateEntry(b.F, n, 1)));
  EXPECT_EQ(b.D(1).Highest, 1);
  EXPECT_EQ(b.F->PageSetCount, 1);
}

TEST_F(StorageHeaders, GrowthPastTheFormatIsRefused) {
  Db b(stem_, {});
  ASSERT_TRUE(b.Open());
  int32_t n = 0;
  // Records: the next one would end past 2^31 - 1.
  b.D(0).Highest = int32_t(MaxFileEnd / 24) - 1;
  ClearEngineStatus();
  EXPECT_FALSE(Report(AllocateEntry(b.F, n, 0)));
  EXPECT_EQ(EngineErrorCode, 10415);
  EXPECT_EQ(b.D(0).Highest, int32_t(MaxFileEnd / 24) - 1);
  b.D(0).Highest = INT32_MAX;
  ClearEngineStatus();
  EXPECT_FALSE(Report(AllocateEntry(b.F, n, 0)));
  EXPECT_EQ(EngineErrorCode, 10415);
  // Pages: a new page set would end past the range; nothing is written.
  b.D(1).Highest = b.F->PageSetCount = int32_t(MaxFileEnd / b.F->PageSetSize) - 1;
  ClearEngineStatus();
  EXPECT_FALSE(Report(AllocateEntry(b.F, n, 1)));
  EXPECT_EQ(EngineErrorCode, 10415);
  EXPECT_EQ(ReadWhole(b.IndexPath()).size(), size_t(b.F->PageSetSize));
}

TEST_F(StorageHeaders, MarkInUseWritesOnceAndOnlyAfterSuccess) {
  Db b(stem_, {});
  ASSERT_TRUE(b.Open());
  using platform::dos::Op;
  uint32_t writes = platform::dos::OperationCount(Op::Write);
  ASSERT_TRUE(Report(MarkInUse(b.F)));
  ASSERT_TRUE(Report(MarkInUse(b.F)));
  EXPECT_EQ(platform::dos::OperationCount(Op::Write), writes + 1);
  EXPECT_EQ(ReadWhole(b.DataPath())[20], 1);

  // A header write clears the byte; a new run (InUseWritten reset) sets it
  // again. When that write fails, the next change writes it again.
  ASSERT_TRUE(Report(WriteHeader(b.F, 0, 0)));
  b.F->InUseWritten = false;
  platform::dos::InjectFault({Op::Write, 1});
  ClearEngineStatus();
  EXPECT_FALSE(Report(MarkInUse(b.F)));
  EXPECT_FALSE(b.F->InUseWritten);
  EXPECT_EQ(ReadWhole(b.DataPath())[20], 0);
  ClearEngineStatus();
  ASSERT_TRUE(Report(MarkInUse(b.F)));
  EXPECT_EQ(ReadWhole(b.DataPath())[20], 1);
}

TEST_F(StorageHeaders, MarkInUseInSaveModeWritesNothing) {
  Db b(stem_, {true});
  ASSERT_TRUE(b.Open());
  uint32_t writes = platform::dos::OperationCount(platform::dos::Op::Write);
  ASSERT_TRUE(Report(MarkInUse(b.F)));
  EXPECT_TRUE(b.F->InUseWritten);
  EXPECT_EQ(platform::dos::OperationCount(platform::dos::Op::Write), writes);
  EXPECT_EQ(ReadWhole(b.DataPath())[20], 0);
}

TEST_F(StorageHeaders, FlushDataHeaderWritesAndCommits) {
  Db b(stem_, {true});
  ASSERT_TRUE(b.Open());
  using platform::dos::Op;
  // Save mode, header clean: only the commit, and none of a file that was
  // not written since its last one.
  uint32_t writes = platform::dos::OperationCount(Op::Write);
  uint32_t commits = platform::dos::OperationCount(Op::Commit);
  b.F->DataFile.Written = true;
  ASSERT_TRUE(FlushDataHeader(b.F));
  EXPECT_EQ(platform::dos::OperationCount(Op::Write), writes);
  EXPECT_EQ(platform::dos::OperationCount(Op::Commit), commits + 1);
  ASSERT_TRUE(FlushDataHeader(b.F));
  EXPECT_EQ(platform::dos::OperationCount(Op::Commit), commits + 1);
  // Dirty: written, then committed; a failed commit is reported.
  b.D(0).HeaderDirty = true;
  b.D(0).FreeCount = 0;
  platform::dos::InjectFault({Op::Commit, 1, platform::dos::WriteFault});
  ClearEngineStatus();
  EXPECT_FALSE(FlushDataHeader(b.F));
  EXPECT_FALSE(b.D(0).HeaderDirty);
  EXPECT_TRUE(b.D(0).HeaderWritten);
}

TEST_F(StorageHeaders, OpenFileblockList) {
  Fileblock a, b, c;
  EXPECT_FALSE(FileblockRegistered(&a));
  ASSERT_TRUE(Report(RegisterFileblock(&a)));
  ASSERT_TRUE(Report(RegisterFileblock(&b)));
  ASSERT_TRUE(Report(RegisterFileblock(&c)));
  EXPECT_EQ(OpenFileblockList->Block, &a);
  EXPECT_EQ(OpenFileblockList->Next->Next->Block, &c);
  EXPECT_TRUE(UnregisterFileblock(&b));
  EXPECT_FALSE(UnregisterFileblock(&b));
  EXPECT_FALSE(FileblockRegistered(&b));
  EXPECT_TRUE(FileblockRegistered(&c));
  EXPECT_EQ(OpenFileblockList->Next->Block, &c);
  {
    platform::heap::BudgetScope noRoom(0);
    ClearEngineStatus();
    EXPECT_FALSE(Report(RegisterFileblock(&b)));
    EXPECT_EQ(EngineErrorCode, 10100);
  }
  EXPECT_TRUE(UnregisterFileblock(&a));
  EXPECT_TRUE(UnregisterFileblock(&c));
  EXPECT_EQ(OpenFileblockList, nullptr);
}

TEST_F(StorageHeaders, DescriptorsAllOrNothing) {
  Fileblock f;
  size_t before = platform::heap::InUse();
  // Room for the array and a few descriptors, not for all 101.
  for (size_t room : {size_t(0), sizeof(void*) * 101 + 3 * sizeof(FileDescriptor)}) {
    platform::heap::BudgetScope tight(room);
    ClearEngineStatus();
    EXPECT_FALSE(Report(AllocateDescriptors(&f, 100)));
    EXPECT_EQ(EngineErrorCode, 10030);
    EXPECT_EQ(f.Descriptors, nullptr);
    EXPECT_EQ(platform::heap::InUse(), before);
  }
  ClearEngineStatus();
  ASSERT_TRUE(Report(AllocateDescriptors(&f, 100)));
  EXPECT_TRUE(EngineStatus);
  EXPECT_EQ(EngineErrorCode, 0);
  EXPECT_EQ(f.Descriptors[100]->FreeHead, -1);
  FreeDescriptors(&f, 100);
  EXPECT_EQ(f.Descriptors, nullptr);
  EXPECT_EQ(platform::heap::InUse(), before);
}

TEST_F(StorageHeaders, SaveModeCommitsTheJournalBeforePagesAreWrittenOver) {
  Db b(stem_, {true});
  ASSERT_TRUE(b.Open());
  using platform::dos::Op;
  // Two pages of key 1, then page 1 freed and taken again.
  int32_t n = 0;
  ClearEngineStatus();
  ASSERT_TRUE(Report(TruncateJournal(b.F)));  // as after an operation: the journal starts at 1
  ASSERT_TRUE(Report(AllocateEntry(b.F, n, 1)));
  ASSERT_TRUE(Report(AllocateEntry(b.F, n, 1)));
  // Nothing journalled since the last commit: the release needs none.
  uint32_t commits = platform::dos::OperationCount(Op::Commit);
  ASSERT_TRUE(Report(ReleaseEntry(b.F, 1, 1)));
  EXPECT_EQ(platform::dos::OperationCount(Op::Commit), commits);
  // The taken page's link is journalled; it reaches the disk with the
  // journal's commit, which comes before the page is written.
  ASSERT_TRUE(Report(AllocateEntry(b.F, n, 1)));
  EXPECT_EQ(n, 1);
  EXPECT_EQ(platform::dos::OperationCount(Op::Commit), commits);
  EXPECT_TRUE(JournalOwed(b.F));
  ASSERT_TRUE(Report(CommitDialogFile(b.F, true)));
  EXPECT_EQ(platform::dos::OperationCount(Op::Commit), commits + 1);
  const std::vector<journal_test::Image> images = journal_test::JournalImages(ReadWhole(b.DialogPath()));
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].File, JournalIndexFile);
  EXPECT_EQ(images[0].Position, PagePosition(1, b.F->PageSetSize, b.D(1).KeyBase));
  EXPECT_EQ(images[0].Bytes, Bytes({0xFF, 0xFF, 0xFF, 0xFF}));
  // Committed and not written since: the next commit is left out.
  EXPECT_FALSE(JournalOwed(b.F));
  ASSERT_TRUE(Report(CommitDialogFile(b.F, true)));
  EXPECT_EQ(platform::dos::OperationCount(Op::Commit), commits + 1);
}

// A free list of index pages that loops, that holds a page of the tree, or
// whose count does not match its links is damage (ErrFileDefect): found before the
// page is handed out, and nothing is written.
TEST_F(StorageHeaders, ADamagedListOfFreePagesHandsOutNoPageInUse) {
  {
    // 63 ascending entries split the root; removing one merges the
    // leaves and frees two pages.
    Db b(stem_, {});
    ASSERT_TRUE(b.Open());
    for (int i = 1; i <= 63; ++i) ASSERT_EQ(b.Insert(1, i, "K" + std::to_string(100 + i)), 0);
    ASSERT_EQ(b.Remove(1, 1, "K101"), 0);
    ASSERT_EQ(b.D(1).FreeCount, 2);
    ASSERT_TRUE(Report(FlushFileblock(b.F, false)));
    ASSERT_TRUE(Report(WriteHeader(b.F, 0, 0)));
  }
  using platform::dos::Op;
  struct Case {
    const char* What;
    std::function<void(Db&)> Damage;
    int Takes;  // pages handed out before the damage shows
  };
  const Case cases[] = {
      {"the head is the root", [](Db& b) { b.D(1).FreeHead = b.D(1).Root; }, 0},
      {"more pages counted than linked", [](Db& b) { b.D(1).FreeCount = 3; }, 1},
      {"fewer pages counted than linked", [](Db& b) { b.D(1).FreeCount = 1; }, 0},
      {"no page counted", [](Db& b) { b.D(1).FreeCount = 0; }, 0},
      // The head links to itself: the second page would be the first again.
      {"a loop",
       [](Db& b) {
         Bytes index = ReadWhole(b.IndexPath());
         const int32_t head = b.D(1).FreeHead;
         PutLong(index.data() + size_t(head) * size_t(b.F->PageSetSize) + size_t(b.D(1).KeyBase), head);
         WriteWhole(b.IndexPath(), index);
       },
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    Db b(stem_, {});
    ASSERT_TRUE(b.Open()) << EngineErrorCode;
    c.Damage(b);
    for (int i = 0; i < c.Takes; ++i) {
      int32_t n = 0;
      PageBuffer* page = nullptr;
      ClearEngineStatus();
      ASSERT_TRUE(Report(NewPage(b.F, n, page, 1))) << EngineErrorCode;
      SetPageCount(page, 0);
    }
    const uint32_t writes = platform::dos::OperationCount(Op::Write);
    const int32_t head = b.D(1).FreeHead, count = b.D(1).FreeCount;
    int32_t n = 0;
    PageBuffer* page = nullptr;
    ClearEngineStatus();
    EXPECT_FALSE(Report(NewPage(b.F, n, page, 1)));
    EXPECT_EQ(EngineErrorCode, 10010);
    EXPECT_EQ(platform::dos::OperationCount(Op::Write), writes);
    EXPECT_EQ(b.D(1).FreeHead, head);
    EXPECT_EQ(b.D(1).FreeCount, count);
    DropFileblockPages(b.F);
  }
}

// A free list whose head names a leaf of the tree that the pool does not
// hold: the leaf is found in the tree before it is handed out (its first
// four bytes read as a link that passes every other test).
TEST_F(StorageHeaders, AListHeadThatIsALeafOutsideThePoolIsNoFreePage) {
  int32_t leaf = 0;
  {
    Db b(stem_, {});
    ASSERT_TRUE(b.Open());
    for (int i = 1; i <= 5000; ++i) ASSERT_EQ(b.Insert(1, i, "K" + std::to_string(10000 + i)), 0);
    ASSERT_TRUE(Report(FlushFileblock(b.F, false)));
    ASSERT_TRUE(Report(WriteHeader(b.F, 0, 0)));
    // The first leaf, down the left edge.
    int32_t at = b.D(1).Root;
    for (;;) {
      PageBuffer* page = nullptr;
      ASSERT_TRUE(Report(GetPage(b.F, at, 1, page)));
      if (PageLeftChild(page) == 0) break;
      at = PageLeftChild(page);
    }
    leaf = at;
  }
  using platform::dos::Op;
  Db b(stem_, {});
  ASSERT_TRUE(b.Open());
  ASSERT_NE(leaf, b.D(1).Root);
  const Bytes index = ReadWhole(b.IndexPath());
  const int32_t link = GetLong(index.data() + size_t(leaf) * size_t(b.F->PageSetSize) + size_t(b.D(1).KeyBase));
  ASSERT_GE(link, 1);
  ASSERT_LE(link, b.D(1).Highest);
  b.D(1).FreeHead = leaf;
  b.D(1).FreeCount = 2;
  const uint32_t writes = platform::dos::OperationCount(Op::Write);
  int32_t n = 0;
  PageBuffer* page = nullptr;
  ClearEngineStatus();
  EXPECT_FALSE(Report(NewPage(b.F, n, page, 1)));
  EXPECT_EQ(EngineErrorCode, 10010);
  EXPECT_EQ(platform::dos::OperationCount(Op::Write), writes);
  EXPECT_EQ(b.D(1).FreeHead, leaf);
  EXPECT_EQ(b.D(1).FreeCount, 2);
  EXPECT_EQ(ReadWhole(b.IndexPath()), index);
}
