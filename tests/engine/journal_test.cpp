// The save-mode journal: its records, its replay and the checks of the
// replay, and sweeps that stop or fail every write of a change in turn.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "journal_images.h"
#include "storage_fixture.h"

using namespace engine;

using namespace storage_test;
using platform::dos::Op;

namespace {

std::string Name(int i) {
  char b[16];
  std::snprintf(b, sizeof b, "K%04d", i);
  return b;
}

Bytes Word(uint16_t v) { return Bytes{uint8_t(v), uint8_t(v >> 8)}; }
Bytes Long(int32_t v) {
  Bytes b(4);
  PutLong(b.data(), v);
  return b;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}
Bytes HeaderRecord(uint16_t keyNr, const Bytes& image, int32_t reusedLink) {
  return Cat({Word(1000), Word(keyNr), image, Long(reusedLink)});
}
// A page record of Count items of key length KL, each (Ref i, Child, text "X").
Bytes PageRecord(uint16_t count, uint16_t keyNr, int kl, int32_t page, int32_t leftChild, int32_t child = 0,
                 uint8_t textLength = 1) {
  Bytes b = Cat({Word(count), Word(keyNr), Word(0)});
  for (int i = 1; i <= count; ++i) {
    Bytes item = Cat({Long(i), Long(child), Bytes{textLength}});
    item.resize(size_t(kl + 9), 'X');
    b.insert(b.end(), item.begin(), item.end());
  }
  return Cat({b, Long(page), Long(leftChild)});
}
Bytes LinkRecord(uint16_t keyNr, int32_t entry, int32_t old) {
  return Cat({Word(1001), Word(keyNr), Long(entry), Long(old)});
}

class StorageJournal : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::dos::ClearFaults();
    stem_ = dir_.Path + "/J";
    ASSERT_TRUE(CreateFiles(stem_, 24, {{10, true}}));
  }
  void TearDown() override { platform::dos::ClearFaults(); }

  // Builds a state outside save mode and closes it.
  void Build(const std::function<void(Db&)>& setup) {
    Db b(stem_, {});
    ASSERT_TRUE(b.Open()) << EngineErrorCode;
    setup(b);
    ASSERT_TRUE(b.Close()) << EngineErrorCode;
  }

  Bytes Dialog() { return ReadWhole(stem_ + ".DIA"); }

  TempDir dir_;
  std::string stem_;
  Pool p_;
};

}  // namespace

TEST_F(StorageJournal, RecordsAreWrittenAsLaidOut) {
  Build([](Db& b) {
    for (int i = 1; i <= 5; ++i) ASSERT_EQ(b.Insert(1, i, Name(i)), 0);
  });
  Db b(stem_, {true});
  ASSERT_TRUE(b.Open());
  ClearEngineStatus();
  uint8_t image[HeaderImageSize];
  HeaderImage(b.F, 1, image);
  ASSERT_TRUE(Report(JournalHeader(b.F, 1, image, -2)));
  ASSERT_TRUE(Report(JournalLink(b.F, 0, 7, -1)));
  PageBuffer* page = nullptr;
  ASSERT_TRUE(Report(GetPage(b.F, b.D(1).Root, 1, page)));
  ASSERT_TRUE(Report(JournalPage(page)));
  EXPECT_TRUE(PageNodeOf(page)->Journalled);
  EXPECT_EQ(PageCount(page), 5);  // the buffer stays unpacked and usable
  EXPECT_EQ(ItemRef(page, 5), 5);

  // The records reach the file in one write: the piece's head at byte 1 and
  // again at byte 512, then the before-images.
  EXPECT_EQ(Dialog().size(), 1u);
  const uint32_t writes = platform::dos::OperationCount(Op::Write);
  ASSERT_TRUE(Report(WriteJournal(b.F)));
  EXPECT_EQ(platform::dos::OperationCount(Op::Write), writes + 1);
  Bytes d = Dialog();
  ASSERT_EQ(d.size(), size_t(JournalFirstRecordsAt) + (9 + 28) + (9 + 4) + (9 + 101));
  EXPECT_EQ(GetWord(d.data() + 1), JournalPieceKind);
  EXPECT_EQ(Bytes(d.begin() + 1, d.begin() + 19), Bytes(d.begin() + 512, d.begin() + 530));
  EXPECT_EQ(GetLong(d.data() + 7), int32_t(d.size() - 530));
  EXPECT_EQ(uint32_t(GetLong(d.data() + 11)), Crc32(0, d.data() + 530, d.size() - 530));
  const std::vector<journal_test::Image> images = journal_test::JournalImages(d);
  ASSERT_EQ(images.size(), 3u);
  EXPECT_EQ(images[0].File, JournalIndexFile);
  EXPECT_EQ(images[0].Position, b.D(1).KeyBase);
  EXPECT_EQ(images[0].Bytes, Bytes(image, image + 28));
  EXPECT_EQ(images[1].File, JournalDataFile);
  EXPECT_EQ(images[1].Position, 7 * 24);
  EXPECT_EQ(images[1].Bytes, Long(-1));
  EXPECT_EQ(images[2].File, JournalIndexFile);
  EXPECT_EQ(images[2].Position, PagePosition(b.D(1).Root, b.F->PageSetSize, b.D(1).KeyBase));
  // The page as it stands on disk: Count, LeftChild, the items.
  const uint8_t* r = images[2].Bytes.data();
  EXPECT_EQ(GetWord(r), 5);
  EXPECT_EQ(GetLong(r + 2), 0);
  for (int i = 1; i <= 5; ++i) {
    const uint8_t* item = r + 6 + (i - 1) * 19;
    EXPECT_EQ(GetLong(item), i);
    EXPECT_EQ(GetLong(item + 4), 0);
    EXPECT_EQ(item[8], 5);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(item + 9), 5), Name(i));
  }

  // Nothing is appended once the status tells of a failure.
  SetEngineError(ErrFileWrite);
  EXPECT_FALSE(Report(JournalLink(b.F, 0, 7, -1)));
  ClearEngineStatus();
  ASSERT_TRUE(Report(WriteJournal(b.F)));
  EXPECT_EQ(Dialog().size(), d.size());

  ClearEngineStatus();
  ASSERT_TRUE(Report(TruncateJournal(b.F)));
  EXPECT_EQ(Dialog().size(), 1u);
}

TEST_F(StorageJournal, AJournalBeginsAtByteOneAfterAStationArea) {
  // Left by a shared session: the word 2000 and one slot, clean for an
  // unshared open, which leaves the file as it is and stands at 0.
  WriteWhole(stem_ + ".DIA", Bytes{0, 0xD0, 0x07, 0});
  Db b(stem_, {true});
  ASSERT_TRUE(b.Open());
  EXPECT_EQ(Dialog().size(), 4u);
  int32_t ref = 0;
  ClearEngineStatus();
  uint8_t image[HeaderImageSize];
  HeaderImage(b.F, 0, image);
  ASSERT_TRUE(Report(JournalHeader(b.F, 0, image, -2)));
  ASSERT_TRUE(Report(WriteJournal(b.F)));
  Bytes d = Dialog();
  ASSERT_EQ(d.size(), size_t(JournalFirstRecordsAt) + 9 + 21);
  EXPECT_EQ(GetWord(d.data() + 1), JournalPieceKind);
  ASSERT_EQ(journal_test::JournalImages(d).size(), 1u);
  ClearEngineStatus();
  ASSERT_TRUE(Report(TruncateJournal(b.F)));
  ASSERT_EQ(b.Store(ref, b.Record(3)), 0);
  EXPECT_EQ(Dialog().size(), 1u);
}

TEST_F(StorageJournal, JournalSetHoldsEachPageOnce) {
  ClearEngineStatus();
  ClearJournalSet();
  EXPECT_FALSE(JournalSetAdd(1, -2));
  EXPECT_TRUE(JournalSetAdd(1, -2));
  for (int i = 1; i < JournalSetCapacity; ++i) EXPECT_FALSE(JournalSetAdd(1, i));
  EXPECT_TRUE(JournalSetAdd(1, 7));
  EXPECT_TRUE(EngineStatus);
  // Full: the operation fails rather than journal a page twice.
  EXPECT_FALSE(JournalSetAdd(1, 1000));
  EXPECT_EQ(EngineErrorCode, 10170);
  ClearEngineStatus();
  ClearJournalSet();
  EXPECT_FALSE(JournalSetAdd(1, 7));
}

TEST_F(StorageJournal, AnInsertWithoutSplitJournalsOnePageAndTheHeader) {
  Build([](Db& b) {
    for (int i = 1; i <= 5; ++i) ASSERT_EQ(b.Insert(1, i, Name(i * 2)), 0);
  });
  Db b(stem_, {true});
  ASSERT_TRUE(b.Open());
  ClearEngineStatus();
  KeyText k(Name(3));
  ASSERT_TRUE(InsertEntryReported(b.F, 1, 6, k.B));
  const std::vector<journal_test::Image> images = journal_test::JournalImages(Dialog());
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images[0].Position, PagePosition(b.D(1).Root, b.F->PageSetSize, b.D(1).KeyBase));
  ASSERT_EQ(images[0].Bytes.size(), 6u + 5 * 19);
  EXPECT_EQ(GetWord(images[0].Bytes.data()), 5);
  EXPECT_EQ(images[1].Position, b.D(1).KeyBase);
  ASSERT_EQ(images[1].Bytes.size(), KeyHeaderSize);
  EXPECT_EQ(GetLong(images[1].Bytes.data() + 22), 5);  // EntryCount before the insert
  ASSERT_EQ(b.EndChange(true, 10003), 0);
  EXPECT_EQ(Dialog().size(), 1u);
}

TEST_F(StorageJournal, EveryPageTakenFromAFreeListIsJournalled) {
  // 63 ascending entries split the root; removing one merges the leaves and
  // frees the root: the free list is then old root -> right leaf.
  Build([](Db& b) {
    for (int i = 1; i <= 63; ++i) ASSERT_EQ(b.Insert(1, i, Name(i)), 0);
    ASSERT_EQ(b.Remove(1, 1, Name(1)), 0);
    ASSERT_EQ(b.D(1).FreeCount, 2);
  });
  Db b(stem_, {true});
  ASSERT_TRUE(b.Open());
  int32_t first = b.D(1).FreeHead;
  Bytes index = ReadWhole(b.IndexPath());
  int32_t second = GetLong(index.data() + size_t(first) * size_t(b.F->PageSetSize));
  ASSERT_GE(second, 1);
  // The next split takes both: one for the new leaf, one for the new root.
  ClearEngineStatus();
  KeyText k(Name(1));
  ASSERT_TRUE(InsertEntryReported(b.F, 1, 1, k.B));
  EXPECT_EQ(b.D(1).FreeCount, 0);
  // The links the taken pages held, the first taken first; the header's
  // image names the first page's link again.
  std::vector<std::pair<int32_t, int32_t>> links;
  for (const journal_test::Image& im : journal_test::JournalImages(Dialog()))
    if (im.File == JournalIndexFile && im.Bytes.size() == 4)
      links.push_back({int32_t((im.Position - b.D(1).KeyBase) / b.F->PageSetSize), GetLong(im.Bytes.data())});
  ASSERT_EQ(links.size(), 3u);
  EXPECT_EQ(links[0], std::make_pair(first, second));
  EXPECT_EQ(std::set(links.begin(), links.end()),
            (std::set<std::pair<int32_t, int32_t>>{{first, second}, {second, -1}}));
  ASSERT_EQ(b.EndChange(true, 10003), 0);
}

TEST_F(StorageJournal, ReplayStopsAtACutRecordAndKeepsWhatCameBefore) {
  Build([](Db& b) {
    for (int i = 1; i <= 5; ++i) ASSERT_EQ(b.Insert(1, i, Name(i)), 0);
  });
  Snapshot before = TakeSnapshot(stem_);
  Bytes image;
  {
    Db b(stem_, {});
    ASSERT_TRUE(b.Open());
    uint8_t i[HeaderImageSize];
    HeaderImage(b.F, 1, i);
    image.assign(i, i + HeaderImageSize);
    // The header as a change left it.
    b.D(1).EntryCount = 999;
    ASSERT_TRUE(Report(WriteHeader(b.F, 1, 0)));
    b.Abandon();
  }
  Bytes cut = PageRecord(3, 1, 10, 1, 0);
  cut.resize(cut.size() - 5);
  WriteWhole(stem_ + ".DIA", Cat({Bytes{0}, HeaderRecord(1, image, -2), cut}));
  Db b(stem_, {true});
  ASSERT_TRUE(b.Open()) << EngineErrorCode;
  EXPECT_EQ(b.D(1).EntryCount, 5);
  EXPECT_EQ(Dialog().size(), 1u);
  b.Abandon();
  EXPECT_EQ(TakeSnapshot(stem_), before);
}

TEST_F(StorageJournal, TheFirstImageOfAHeaderIsTheOnePutBack) {
  Build([](Db& b) {
    for (int i = 1; i <= 3; ++i) {
      int32_t ref = 0;
      ASSERT_EQ(b.Store(ref, b.Record(uint8_t(i))), 0);
    }
  });
  Snapshot before = TakeSnapshot(stem_);
  // Two frees left in one journal: both are undone.
  Db b(stem_, {true});
  ASSERT_TRUE(b.Open());
  ClearEngineStatus();
  ASSERT_TRUE(Report(FreeRecordEntry(b.F, 2)));
  ASSERT_TRUE(Report(FreeRecordEntry(b.F, 3)));
  b.Abandon();
  ASSERT_GT(Dialog().size(), 1u);
  Db again(stem_, {true});
  ASSERT_TRUE(again.Open()) << EngineErrorCode;
  EXPECT_EQ(again.D(0).FreeCount, 0);
  // A record freed and taken again: its first link image is the one kept.
  ClearEngineStatus();
  ASSERT_TRUE(Report(FreeRecordEntry(again.F, 2)));
  int32_t ref = 0;
  Bytes other = again.Record(0x5A);
  ASSERT_TRUE(Report(StoreRecordEntry(again.F, ref, other.data())));
  ASSERT_EQ(ref, 2);
  ASSERT_TRUE(Report(FreeRecordEntry(again.F, 3)));
  again.Abandon();
  Db third(stem_, {true});
  ASSERT_TRUE(third.Open()) << EngineErrorCode;
  third.Abandon();
  Snapshot now = TakeSnapshot(stem_);
  EXPECT_EQ(now.DataHeaderBytes, before.DataHeaderBytes);
  ASSERT_EQ(now.Records.size(), 3u);
  EXPECT_EQ(GetLong(now.Records[2].data()), 0);  // in use again (its contents are the second store's)
  EXPECT_EQ(now.Records[3], before.Records.at(3));
}

TEST_F(StorageJournal, ReplayChecksEveryRecord) {
  Build([](Db& b) {
    for (int i = 1; i <= 70; ++i) ASSERT_EQ(b.Insert(1, i, Name(i)), 0);
    int32_t ref = 0;
    ASSERT_EQ(b.Store(ref, b.Record(1)), 0);
  });
  Bytes data0, key1;
  int32_t highest = 0;
  {
    Db b(stem_, {});
    ASSERT_TRUE(b.Open());
    uint8_t i[HeaderImageSize];
    HeaderImage(b.F, 0, i);
    data0.assign(i, i + HeaderImageSize);
    HeaderImage(b.F, 1, i);
    key1.assign(i, i + HeaderImageSize);
    highest = b.D(1).Highest;
    ASSERT_GE(highest, 3);
  }
  auto with = [](Bytes image, size_t at, int32_t v) {
    PutLong(image.data() + at, v);
    return image;
  };
  struct Case {
    const char* What;
    Bytes Record;
  };
  const Case cases[] = {
      {"kind 3000", Cat({Word(3000), Bytes(40, 0)})},
      {"header of key 2 of 1", HeaderRecord(2, key1, -2)},
      {"data header with another record length", HeaderRecord(0, with(data0, 12, 48), -2)},
      {"data header with another key count", HeaderRecord(0, with(data0, 16, 2), -2)},
      {"data header with a free head beyond", HeaderRecord(0, with(data0, 0, 9), -2)},
      {"key header with another page size", HeaderRecord(1, with(key1, 12, 2424), -2)},
      {"key header with a root beyond", HeaderRecord(1, with(key1, 16, highest + 1), -2)},
      {"key header beyond the page sets", HeaderRecord(1, with(with(key1, 8, 1000), 16, 1), -2)},
      {"reused link beyond", HeaderRecord(1, with(key1, 0, 2), highest + 1)},
      {"reused link without a taken page", HeaderRecord(1, with(key1, 0, -1), 2)},
      {"page of key 0", PageRecord(3, 0, 10, 1, 0)},
      {"page of key 2", PageRecord(3, 2, 10, 1, 0)},
      {"page 0", PageRecord(3, 1, 10, 0, 0)},
      {"page beyond the key", PageRecord(3, 1, 10, highest + 1, 0)},
      {"a text longer than the key", PageRecord(3, 1, 10, 1, 0, 0, 11)},
      {"a child beyond the key", PageRecord(3, 1, 10, 1, 2, highest + 1)},
      {"a leaf item with a child", PageRecord(3, 1, 10, 1, 0, 2)},
      {"link of entry 0", LinkRecord(1, 0, -1)},
      {"link to page 0", LinkRecord(1, 2, 0)},
      {"link of a record beyond", LinkRecord(0, 5, -1)},
  };
  Bytes data = ReadWhole(stem_ + ".DAT"), index = ReadWhole(stem_ + ".IX");
  for (const Case& c : cases) {
    Bytes journal = Cat({Bytes{0}, c.Record});
    WriteWhole(stem_ + ".DIA", journal);
    Db b(stem_, {true});
    EXPECT_FALSE(b.Open()) << c.What;
    EXPECT_EQ(EngineErrorCode, 10180) << c.What;
    b.Abandon();
    EXPECT_EQ(Dialog(), journal) << c.What << ": the journal is kept";
    EXPECT_EQ(ReadWhole(stem_ + ".DAT"), data) << c.What;
    EXPECT_EQ(ReadWhole(stem_ + ".IX"), index) << c.What;
  }
  // Zeros where a journal's heads would be: its length reached the disk, its
  // bytes did not, and nothing was acted on. It is set aside.
  WriteWhole(stem_ + ".DIA", Cat({Bytes{0}, Word(0), Bytes(40, 0)}));
  Db b(stem_, {true});
  EXPECT_TRUE(b.Open()) << EngineErrorCode;
  b.Abandon();
  EXPECT_EQ(Dialog().size(), 1u);
  EXPECT_EQ(ReadWhole(stem_ + ".DAT"), data);
  EXPECT_EQ(ReadWhole(stem_ + ".IX"), index);
}

// An emptied journal keeps its length behind the word 2000. When the next
// change's journal is torn after its first sector, the older journal's tail
// stands behind it: that is no part of it, the torn journal was never acted
// on, and the acknowledged change stays.
TEST_F(StorageJournal, ATornJournalIsNotReadOnIntoAnOlderOnesTail) {
  Build([](Db& b) {
    for (int i = 1; i <= 40; ++i) ASSERT_EQ(b.Insert(1, i, Name(i * 2)), 0);
  });
  Db b(stem_, {true});
  ASSERT_TRUE(b.Open());
  ClearEngineStatus();
  KeyText first(Name(3));
  ASSERT_TRUE(InsertEntryReported(b.F, 1, 41, first.B));
  ASSERT_TRUE(Report(EndJournal(b.F)));
  ClearJournalledFlags();
  const FileSet done = FileSet::Take(stem_);
  const Snapshot acknowledged = TakeSnapshot(stem_);
  ASSERT_GT(done.Dialog.size(), 600u);
  ASSERT_EQ(GetWord(done.Dialog.data() + 1), StationAreaWord);
  // The next change's journal as it was written.
  ClearEngineStatus();
  KeyText second(Name(5));
  ASSERT_TRUE(InsertEntryReported(b.F, 1, 42, second.B));
  const Bytes next = Dialog();
  b.Abandon();
  ASSERT_GT(next.size(), 512u);
  FileSet cut = done;
  cut.Dialog.assign(next.begin(), next.begin() + 512);
  cut.Dialog.insert(cut.Dialog.end(), done.Dialog.begin() + 512, done.Dialog.end());
  cut.Put(stem_);
  Db again(stem_, {true});
  ASSERT_TRUE(again.Open()) << EngineErrorCode;
  again.Abandon();
  EXPECT_EQ(TakeSnapshot(stem_), acknowledged);
  EXPECT_EQ(Dialog().size(), 1u);
}

TEST_F(StorageJournal, AReadOnlyFileblockIsNotRepaired) {
  Bytes journal = Cat({Bytes{0}, LinkRecord(0, 1, -1)});
  WriteWhole(stem_ + ".DIA", journal);
  Db b(stem_, {true, true});
  EXPECT_FALSE(b.Open());
  EXPECT_EQ(EngineErrorCode, 10430);
  b.Abandon();
  EXPECT_EQ(Dialog(), journal);
}

TEST_F(StorageJournal, AStationAreaEndsTheReplay) {
  Build([](Db& b) {
    int32_t ref = 0;
    ASSERT_EQ(b.Store(ref, b.Record(1)), 0);
    ASSERT_EQ(b.Store(ref, b.Record(2)), 0);
  });
  Snapshot before = TakeSnapshot(stem_);
  // A record's free undone by the records before the station area; what
  // follows the word 2000 is not a journal.
  Bytes data = ReadWhole(stem_ + ".DAT");
  PutLong(data.data() + 2 * 24, -1);
  WriteWhole(stem_ + ".DAT", data);
  WriteWhole(stem_ + ".DIA", Cat({Bytes{0}, LinkRecord(0, 2, 0), Word(2000), Bytes{0, 0, 1000 & 0xFF}}));
  uint32_t commits = platform::dos::OperationCount(Op::Commit);
  Db b(stem_, {true});
  ASSERT_TRUE(b.Open()) << EngineErrorCode;
  // Data and dialog; the index was not written.
  EXPECT_EQ(platform::dos::OperationCount(Op::Commit), commits + 2);
  EXPECT_EQ(Dialog().size(), 1u);
  b.Abandon();
  EXPECT_EQ(TakeSnapshot(stem_), before);
}

TEST_F(StorageJournal, TheRestoredFilesAreCommittedBeforeTheJournalGoes) {
  Bytes keyImage;
  Build([&](Db& b) {
    int32_t ref = 0;
    ASSERT_EQ(b.Store(ref, b.Record(1)), 0);
    uint8_t image[HeaderImageSize];
    HeaderImage(b.F, 1, image);
    keyImage.assign(image, image + HeaderImageSize);
  });
  // A data record and a key header to put back: both files are written.
  Bytes journal = Cat({Bytes{0}, LinkRecord(0, 1, 0), HeaderRecord(1, keyImage, -2)});
  for (uint32_t n : {1u, 2u}) {
    WriteWhole(stem_ + ".DIA", journal);
    Db b(stem_, {true});
    platform::dos::InjectFault({Op::Commit, n, platform::dos::WriteFault});
    EXPECT_FALSE(b.Open()) << n;
    EXPECT_EQ(EngineErrorCode, 10180);
    b.Abandon();
    platform::dos::ClearFaults();
    EXPECT_EQ(Dialog(), journal) << "commit " << n;
  }
  Db b(stem_, {true});
  ASSERT_TRUE(b.Open());
  EXPECT_EQ(Dialog().size(), 1u);
}

// ---- sweeps -------------------------------------------------------------------

namespace {

struct Change {
  const char* Name;
  std::function<void(Db&)> Setup;   // outside save mode
  std::function<int16_t(Db&)> Run;  // in save mode, through the entry points' ending
};

class StorageSweep : public StorageJournal {
 protected:
  // The change runs once cleanly, then again with its n-th write stopped by a
  // crash, with its n-th write failing and with its n-th commit failing, for
  // every n. A change undone by the replay (ErrSaveStore to ErrSaveRemove) leaves the files
  // as before it, at once and after the next open, as does a failed replay
  // (ErrRepairFailed) after the next open; one reported as done leaves them as the
  // clean run did; a crash, or a failure while the journal was emptied after
  // the change, leaves either one or the other. The journal is always empty
  // after the next open.
  void Check(const Change& c) {
    SCOPED_TRACE(c.Name);
    Build(c.Setup);
    const FileSet start = FileSet::Take(stem_);
    const Snapshot before = TakeSnapshot(stem_);

    uint32_t writes = 0, commits = 0;
    Snapshot after;
    {
      Db b(stem_, {true});
      ASSERT_TRUE(b.Open());
      uint32_t w0 = platform::dos::OperationCount(Op::Write), c0 = platform::dos::OperationCount(Op::Commit);
      ASSERT_EQ(c.Run(b), 0);
      writes = platform::dos::OperationCount(Op::Write) - w0;
      commits = platform::dos::OperationCount(Op::Commit) - c0;
      b.Abandon();
      after = TakeSnapshot(stem_);
      ASSERT_FALSE(after == before) << "the change changes nothing";
      ASSERT_EQ(Dialog().size(), 1u);
    }

    for (uint32_t n = 1; n <= writes; ++n) {
      RunOnce(
          c, start, before, after, [n] { platform::dos::CrashAtWrite(n); }, true,
          "crash at write " + std::to_string(n));
      RunOnce(
          c, start, before, after,
          [n] {
            platform::dos::InjectFault({Op::Write, n});
          },
          false, "write " + std::to_string(n) + " fails");
    }
    for (uint32_t n = 1; n <= commits; ++n)
      RunOnce(
          c, start, before, after,
          [n] {
            platform::dos::InjectFault({Op::Commit, n, platform::dos::WriteFault});
          },
          false, "commit " + std::to_string(n) + " fails");
  }

  void RunOnce(const Change& c, const FileSet& start, const Snapshot& before, const Snapshot& after,
               const std::function<void()>& arm, bool crash, const std::string& what) {
    SCOPED_TRACE(what);
    platform::dos::ClearFaults();
    start.Put(stem_);
    int16_t code = 0;
    {
      Db b(stem_, {true});
      ASSERT_TRUE(b.Open());
      arm();
      code = c.Run(b);
      if (!crash && code != 0) {
        if (code >= 10001 && code <= 10004) {
          ASSERT_EQ(Dialog().size(), 1u);
          EXPECT_TRUE(TakeSnapshot(stem_) == before) << "undone at once, code " << code;
        }
      }
      b.Abandon();
    }
    platform::dos::ClearFaults();
    Db b(stem_, {true});
    ASSERT_TRUE(b.Open()) << "reopen: " << EngineErrorCode;
    ASSERT_EQ(Dialog().size(), 1u);
    b.Abandon();
    Snapshot now = TakeSnapshot(stem_);
    bool undone = (code >= 10001 && code <= 10004) || code == 10180;
    if (crash || (code != 0 && !undone))
      // A crash, or a failure while emptying the journal after the change
      // was complete: one state or the other, never a mix.
      EXPECT_TRUE(now == before || now == after) << "code " << code;
    else if (code == 0)
      EXPECT_TRUE(now == after);
    else
      EXPECT_TRUE(now == before) << "code " << code;
  }
};

void Ascending(Db& b, int from, int to) {
  for (int i = from; i <= to; ++i) ASSERT_EQ(b.Insert(1, i, Name(i)), 0) << i;
}

void Records(Db& b, int count) {
  for (int i = 1; i <= count; ++i) {
    int32_t ref = 0;
    ASSERT_EQ(b.Store(ref, b.Record(uint8_t(i))), 0);
  }
}

}  // namespace

TEST_F(StorageSweep, StoreAppending) {
  Check({"store appending", [](Db& b) { Records(b, 3); },
         [](Db& b) {
           int32_t ref = 0;
           return b.Store(ref, b.Record(0x44));
         }});
}

TEST_F(StorageSweep, StoreReusingAFreeRecord) {
  Check({"store reusing",
         [](Db& b) {
           Records(b, 5);
           ASSERT_EQ(b.Free(2), 0);
           ASSERT_EQ(b.Free(4), 0);
         },
         [](Db& b) {
           int32_t ref = 0;
           return b.Store(ref, b.Record(0x44));
         }});
}

TEST_F(StorageSweep, FreeRecord) {
  Check({"free",
         [](Db& b) {
           Records(b, 5);
           ASSERT_EQ(b.Free(4), 0);
         },
         [](Db& b) { return b.Free(2); }});
}

TEST_F(StorageSweep, InsertWithoutSplit) {
  Check({"insert without split", [](Db& b) { Ascending(b, 1, 10); },
         [](Db& b) { return b.Insert(1, 99, Name(5) + "A"); }});
}

TEST_F(StorageSweep, InsertIntoAnEmptyKey) {
  Check({"first insert", [](Db&) {}, [](Db& b) { return b.Insert(1, 1, Name(1)); }});
}

TEST_F(StorageSweep, InsertSplittingTheRoot) {
  Check({"root split", [](Db& b) { Ascending(b, 1, 62); }, [](Db& b) { return b.Insert(1, 63, Name(63)); }});
}

TEST_F(StorageSweep, InsertRotatingIntoANeighbour) {
  Check({"rotation", [](Db& b) { Ascending(b, 1, 94); }, [](Db& b) { return b.Insert(1, 95, Name(95)); }});
}

TEST_F(StorageSweep, InsertTakingTwoFreePages) {
  Check({"split reusing two free pages",
         [](Db& b) {
           Ascending(b, 1, 63);
           ASSERT_EQ(b.Remove(1, 1, Name(1)), 0);
         },
         [](Db& b) { return b.Insert(1, 1, Name(1)); }});
}

TEST_F(StorageSweep, RemoveFromALeaf) {
  Check({"remove", [](Db& b) { Ascending(b, 1, 10); }, [](Db& b) { return b.Remove(1, 4, Name(4)); }});
}

TEST_F(StorageSweep, RemoveMergingAndFreeingTheRoot) {
  Check({"merge and root free", [](Db& b) { Ascending(b, 1, 63); }, [](Db& b) { return b.Remove(1, 1, Name(1)); }});
}

TEST_F(StorageSweep, RemoveFromAnInnerPageOfADeeperTree) {
  Check({"inner remove with merges",
         [](Db& b) {
           Ascending(b, 1, 2100);
           for (int i = 2; i <= 2100; i += 3) ASSERT_EQ(b.Remove(1, i, Name(i)), 0) << i;
         },
         [](Db& b) {
           // The root's first separator: an entry of an inner page.
           PageBuffer* root = nullptr;
           ClearEngineStatus();
           if (!Report(GetPage(b.F, b.D(1).Root, 1, root))) return int16_t(-1);
           int32_t ref = ItemRef(root, 1);
           return b.Remove(1, ref, Name(ref));
         }});
}

// ---- a long run with crashes ------------------------------------------------------------

namespace {

using Entries = std::set<std::pair<std::string, int32_t>>;

// Key K as stored: ordered, balanced, every page but the root at least half
// full, every page reachable once or free once, the free list as long as
// FreeCount, EntryCount exact. Empty when sound; the entries go to Out.
std::string CheckKeyFiles(const std::string& stem, Entries& out) {
  Bytes index = ReadWhole(stem + ".IX");
  if (index.size() < KeyHeaderSize) return "no index";
  KeyHeader h = DecodeKeyHeader(index.data());
  const int32_t s = h.PageBytes;  // one key: the page set is its page
  const int kl = CheckKeyGeometry(h.PageBytes, h.ItemsPerPage).KeyLength;
  std::vector<int> seen(size_t(h.HighestPage) + 1, 0);
  int leafDepth = -1;
  std::string fault;
  std::pair<std::string, int32_t> last{"", -1};
  bool any = false;
  std::function<void(int32_t, int)> walk = [&](int32_t page, int depth) {
    if (!fault.empty()) return;
    if (depth > MaxHeight || page < 1 || page > h.HighestPage || seen[size_t(page)]) {
      fault = "bad or repeated page " + std::to_string(page);
      return;
    }
    seen[size_t(page)] = 1;
    if (size_t(page + 1) * size_t(s) > index.size()) {
      fault = "page beyond the file";
      return;
    }
    const uint8_t* p = index.data() + size_t(page) * size_t(s);
    int count = GetWord(p);
    int32_t left = GetLong(p + 2);
    if (count < (depth == 1 ? 1 : 31) || count > 62) {
      fault = "page " + std::to_string(page) + " holds " + std::to_string(count);
      return;
    }
    if (left == 0) {
      if (leafDepth < 0) leafDepth = depth;
      if (leafDepth != depth) fault = "leaves at different depths";
    }
    // LeftChild, then each item followed by its Child.
    for (int i = 0; i <= count && fault.empty(); ++i) {
      int32_t child = left;
      if (i > 0) {
        const uint8_t* item = p + PageHeadSize + size_t(i - 1) * size_t(kl + 9);
        std::pair<std::string, int32_t> e{std::string(reinterpret_cast<const char*>(item + 9), item[8]), GetLong(item)};
        if (any && !(last < e)) fault = "out of order";
        last = e;
        any = true;
        out.insert(e);
        child = GetLong(item + 4);
      }
      if ((left == 0) != (child == 0)) {
        fault = "children mixed";
        return;
      }
      if (child != 0) walk(child, depth + 1);
    }
  };
  if (h.Root != 0) walk(h.Root, 1);
  if (!fault.empty()) return fault;
  int32_t free = 0;
  for (int32_t p = h.FreeHead; p != -1; ++free) {
    if (p < 1 || p > h.HighestPage || seen[size_t(p)]) return "bad free link " + std::to_string(p);
    seen[size_t(p)] = 2;
    p = GetLong(index.data() + size_t(p) * size_t(s));
  }
  if (free != h.FreeCount) return "free list length";
  for (int32_t p = 1; p <= h.HighestPage; ++p)
    if (!seen[size_t(p)]) return "page " + std::to_string(p) + " lost";
  if (h.EntryCount != int32_t(out.size())) return "EntryCount";
  return "";
}

// The data file: the free list exact, every other record in use with the
// contents it was stored with (its number's low byte).
std::string CheckDataFiles(const std::string& stem, const std::set<int32_t>& used) {
  Bytes data = ReadWhole(stem + ".DAT");
  DataHeader h = DecodeDataHeader(data.data());
  std::set<int32_t> free;
  for (int32_t r = h.FreeHead; r != -1;) {
    if (r < 1 || r > h.HighestRecord || !free.insert(r).second) return "bad free record link";
    r = GetLong(data.data() + size_t(r) * size_t(h.RecordLength));
  }
  if (int32_t(free.size()) != h.FreeCount) return "free record count";
  for (int32_t r = 1; r <= h.HighestRecord; ++r) {
    const uint8_t* rec = data.data() + size_t(r) * size_t(h.RecordLength);
    bool inUse = used.count(r) != 0;
    if (inUse == (free.count(r) != 0)) return "record " + std::to_string(r) + " in use and free, or neither";
    if (inUse && (GetLong(rec) != 0 || rec[4] != uint8_t(r))) return "record " + std::to_string(r) + " contents";
  }
  return "";
}

}  // namespace

TEST_F(StorageJournal, CrashesAtRandomLeaveEveryChangeWholeOrUndone) {
  std::mt19937 random(20261226);
  Entries keys;
  std::set<int32_t> used;
  Db b(stem_, {true});
  ASSERT_TRUE(b.Open());
  int crashes = 0, undone = 0;
  size_t largest = 0;
  for (int step = 0; step < 6000; ++step) {
    int kind = int(random() % 10);
    bool crash = random() % 3 == 0;
    if (crash) platform::dos::CrashAtWrite(1 + random() % 24);
    // The change, and how to tell afterwards whether it took place.
    std::function<bool()> done;
    std::function<void()> apply;
    if (kind < 8) {
      // The tree grows and shrinks in turns, so pages are freed and
      // taken again by splits on several levels.
      bool growing = step % 2000 < 1400;
      std::pair<std::string, int32_t> e{Name(int(random() % 1500)), int32_t(1 + random() % 5)};
      if (int(random() % 10) < (growing ? 1 : 8) && !keys.empty()) {
        auto it = keys.lower_bound(e);
        e = it == keys.end() ? *keys.begin() : *it;
      }
      bool insert = keys.count(e) == 0;
      if (insert)
        b.Insert(1, e.second, e.first);
      else
        b.Remove(1, e.second, e.first);
      done = [&b, e, insert] {
        KeyText k(e.first);
        int32_t ref = e.second;
        ClearEngineStatus();
        bool found = false;
        return (SearchKey(b.F, 1, ref, k.B, found).Ok() && found) == insert;
      };
      apply = [&keys, e, insert] { insert ? (void)keys.insert(e) : (void)keys.erase(e); };
    } else if (kind < 9 || used.empty()) {
      int32_t ref = 0;
      int32_t next = b.D(0).FreeHead != -1 ? b.D(0).FreeHead : b.D(0).Highest + 1;
      b.Store(ref, b.Record(uint8_t(next)));
      done = [&b, next] {
        int32_t v = 1;
        ClearEngineStatus();
        return next <= b.D(0).Highest && Report(ReadLeadingLong(b.F, next, v)) && v == 0 && b.D(0).FreeHead != next;
      };
      apply = [&used, next] { used.insert(next); };
    } else {
      auto it = used.begin();
      std::advance(it, random() % used.size());
      int32_t ref = *it;
      b.Free(ref);
      done = [&b, ref] {
        int32_t v = 0;
        ClearEngineStatus();
        return Report(ReadLeadingLong(b.F, ref, v)) && v != 0;
      };
      apply = [&used, ref] { used.erase(ref); };
    }
    if (crash && platform::dos::Crashed()) {
      // The machine stopped: what is on disk is all there is.
      ++crashes;
      b.Abandon();
      platform::dos::ClearFaults();
      ASSERT_TRUE(b.Open()) << "step " << step << ": " << EngineErrorCode;
      ASSERT_EQ(Dialog().size(), 1u);
    }
    platform::dos::ClearFaults();
    if (done())
      apply();
    else
      ++undone;
    largest = std::max(largest, keys.size());
    if (step % 100 == 99) {
      b.Abandon();
      Entries stored;
      ASSERT_EQ(CheckKeyFiles(stem_, stored), "") << "step " << step;
      ASSERT_EQ(stored, keys) << "step " << step;
      ASSERT_EQ(CheckDataFiles(stem_, used), "") << "step " << step;
      ASSERT_TRUE(b.Open());
    }
  }
  EXPECT_GT(crashes, 100);
  EXPECT_GT(undone, 50);
  EXPECT_GT(largest, 700u);
}

// A record-image record puts the record's old bytes back; one cut short by
// the interruption is not applied, and what came before it is.
TEST_F(StorageJournal, ARecordImageIsPutBackWholeOrNotAtAll) {
  Build([](Db& b) {
    int32_t ref = 0;
    ASSERT_EQ(b.Store(ref, b.Record(1)), 0);
    ASSERT_EQ(b.Store(ref, b.Record(2)), 0);
  });
  const Bytes before = ReadWhole(stem_ + ".DAT");
  const size_t rl = 24;
  Bytes changed = before;
  for (size_t i = 4; i < rl; ++i) changed[rl + i] = 0x77;
  for (size_t i = 4; i < rl; ++i) changed[2 * rl + i] = 0x66;
  const Bytes old1(before.begin() + rl, before.begin() + 2 * rl),
      old2(before.begin() + 2 * rl, before.begin() + 3 * rl);
  const Bytes journal = Cat({Bytes{0}, Word(1002), Word(0), Long(1), old1, Word(1002), Word(0), Long(2), old2});
  for (size_t cut : {size_t(0), size_t(1), rl}) {
    SCOPED_TRACE(cut);
    WriteWhole(stem_ + ".DAT", changed);
    WriteWhole(stem_ + ".DIA", Bytes(journal.begin(), journal.end() - std::ptrdiff_t(cut)));
    {
      Db b(stem_, {true});
      ASSERT_TRUE(b.Open()) << EngineErrorCode;
      EXPECT_EQ(Dialog().size(), 1u);
    }
    Bytes expected = before;
    if (cut != 0) std::copy(changed.begin() + 2 * rl, changed.begin() + 3 * rl, expected.begin() + 2 * rl);
    EXPECT_EQ(ReadWhole(stem_ + ".DAT"), expected);
  }
}

// A store put back by the replay leaves no record behind the restored last
// one, which a rebuild (it goes by the file's length) would bring back.
TEST_F(StorageJournal, AnUndoneStoreLeavesNothingBehindTheLastRecord) {
  Bytes image;
  Build([&](Db& b) {
    int32_t ref = 0;
    ASSERT_EQ(b.Store(ref, b.Record(1)), 0);
    uint8_t h[HeaderImageSize];
    HeaderImage(b.F, 0, h);
    image.assign(h, h + HeaderImageSize);
    ASSERT_EQ(b.Store(ref, b.Record(2)), 0);
  });
  ASSERT_EQ(ReadWhole(stem_ + ".DAT").size(), 3 * 24u);
  WriteWhole(stem_ + ".DIA", Cat({Bytes{0}, HeaderRecord(0, image, -2)}));
  Db b(stem_, {true});
  ASSERT_TRUE(b.Open()) << EngineErrorCode;
  EXPECT_EQ(b.D(0).Highest, 1);
  b.Abandon();
  EXPECT_EQ(ReadWhole(stem_ + ".DAT").size(), 2 * 24u);
}
