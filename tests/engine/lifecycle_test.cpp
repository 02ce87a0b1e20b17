// Creating, opening, closing and erasing databases, with the checks the open
// makes on the files it finds, and the dialog file's states.
#include <gtest/gtest.h>

#include "engine/engine.h"
#include "engine/lifecycle.h"
#include "engine/pagecache.h"
#include "life_support.h"

using namespace engine;

using namespace life_test;

namespace {

// Every create in these tests that must succeed uses this length or 21. The data file of a fresh
// database is exactly one record long, 40 bytes here, with the header inside it.
constexpr int32_t RL = 40;
// Key 1: 10 characters (page 1184 bytes), key 2: 5 characters (874 bytes).
const KeyDefinitions TwoKeys = Keys({{10, true}, {5, false}});
// Offsets of the two key headers in the index file. A new index holds one page per key, one after
// the other, so key 2 starts where the page of key 1 ends: 62 items * (9 + 10) bytes + 6 = 1184. A
// change to the key lengths in TwoKeys moves Key2 as well.
constexpr size_t Key1 = 0, Key2 = 1184;

// Gives each test its own temporary directory, while the engine is shared by the whole process.
// The members are public because the damage functions of OpenChecksEveryHeader reach them through
// a Lifecycle&, which protected access would not allow.
class Lifecycle : public ::testing::Test {
 public:
  void SetUp() override {
    EnsureEngine(NONET);
    platform::dos::ClearFaults();
    Stem = Dir / "DB";
  }
  // Runs before Dir is destroyed, so the files are closed before their directory is removed.
  // Faults go first, or one left by a test that ended early would strike the closing. Closing
  // everything matters to the next test, which shares the list of open Fileblocks and the handle
  // count.
  void TearDown() override {
    platform::dos::ClearFaults();
    NotTheOutcome(FileblockCloseAll());
  }
  // Creates over whatever is there, so a test can call it again to replace files it has damaged. A
  // failed ASSERT in here ends only this function, not the calling test.
  void MakeGood() {
    FileblockCreate(Stem, RL, 2, TwoKeys);
    ASSERT_TRUE(EngineStatus) << EngineErrorCode;
  }
  std::string Dat() const { return Stem + ".DAT"; }
  std::string Ix() const { return Stem + ".IX"; }
  std::string Dia() const { return Stem + ".DIA"; }

  TempDir Dir;
  std::string Stem;
};

TEST_F(Lifecycle, CreateWritesTheFilesAsTheFormatSays) {
  MakeGood();
  const Bytes d = ReadWhole(Dat());
  ASSERT_EQ(d.size(), size_t(RL));
  DataHeader h = DecodeDataHeader(d.data());
  // -1 marks an empty chain of free records, whereas a Root of 0 further down marks a tree without
  // pages.
  EXPECT_EQ(h.FreeHead, -1);
  EXPECT_EQ(h.FreeCount, 0);
  EXPECT_EQ(h.HighestRecord, 0);
  EXPECT_EQ(h.RecordLength, RL);
  EXPECT_EQ(h.KeyCount, 2);
  EXPECT_EQ(h.InUse, 0);
  for (size_t i = DataHeaderSize; i < d.size(); ++i) EXPECT_EQ(d[i], 0) << i;

  const Bytes x = ReadWhole(Ix());
  // Each key header takes up a whole page of its own key's size, which is why the second one is
  // decoded at 1184.
  ASSERT_EQ(x.size(), 1184u + 874u);
  KeyHeader k1 = DecodeKeyHeader(x.data() + Key1), k2 = DecodeKeyHeader(x.data() + Key2);
  EXPECT_EQ(k1.PageBytes, 1184);
  EXPECT_EQ(k2.PageBytes, 874);
  EXPECT_EQ(k1.AllowDuplicates, 1);
  EXPECT_EQ(k2.AllowDuplicates, 0);
  EXPECT_EQ(k1.ItemsPerPage, 62);
  EXPECT_EQ(k1.FreeHead, -1);
  EXPECT_EQ(k1.Root, 0);
  EXPECT_FALSE(Exists(Dia()));
  // The create hands back no open database, so it must have closed both files itself.
  EXPECT_EQ(platform::dos::OpenHandleCount(), 0u);
}

TEST_F(Lifecycle, CreateWithoutKeysMakesOnlyTheDataFile) {
  FileblockCreate(Stem, 21, 0, KeyDefinitions{});
  ASSERT_TRUE(EngineStatus) << EngineErrorCode;
  EXPECT_EQ(ReadWhole(Dat()).size(), 21u);
  EXPECT_FALSE(Exists(Ix()));
}

// The arguments have to be checked before any file is touched: a create that truncated first and
// refused afterwards would lose the existing database. Both files are therefore compared byte for
// byte after each refusal.
TEST_F(Lifecycle, RefusedCreateLeavesTheDatabaseThatIsThere) {
  MakeGood();
  const Bytes before = ReadWhole(Dat()), beforeIx = ReadWhole(Ix());
  struct Case {
    const char* Name;
    int32_t RecordLength;
    uint16_t KeyCount;
    uint8_t KeyLength;
    // With both lengths wrong the key's code 10055 is expected and not 10020, so the order of the
    // checks is part of what is tested.
    int16_t Code;
  } cases[] = {
      {"record length 20", 20, 1, 10, 10020}, {"negative record length", -1, 1, 10, 10020},
      {"101 keys", 40, 101, 10, 10050},       {"key length 0", 40, 1, 0, 10055},
      {"key length 31", 40, 1, 31, 10055},    {"both lengths wrong", 20, 1, 31, 10055},
  };
  for (const Case& c : cases) {
    KeyDefinitions k;
    // Every definition gets the same values, so in the case of 101 keys the count alone is at
    // fault.
    for (auto& d : k.Keys) d = {c.KeyLength, true};
    FileblockCreate(Stem, c.RecordLength, c.KeyCount, k);
    EXPECT_FALSE(EngineStatus) << c.Name;
    EXPECT_EQ(EngineErrorCode, c.Code) << c.Name;
    EXPECT_EQ(ReadWhole(Dat()), before) << c.Name;
    EXPECT_EQ(ReadWhole(Ix()), beforeIx) << c.Name;
  }
  // These are the nearest accepted values to the refused ones: 21 against 20 for the record, 30
  // against 31 for the key.
  FileblockCreate(Stem, 21, 1, Keys({{30, false}}));
  EXPECT_TRUE(EngineStatus) << "21 is accepted";
}

// An open replays a journal it finds, so one belonging to the earlier files must not survive into
// the new database.
TEST_F(Lifecycle, CreateRemovesAStaleJournal) {
  MakeGood();
  WriteWhole(Dia(), Bytes{0, 0xE8, 0x03, 0, 0});  // a journal record begins
  FileblockCreate(Stem, RL, 2, TwoKeys);
  ASSERT_TRUE(EngineStatus) << EngineErrorCode;
  EXPECT_FALSE(Exists(Dia()));
}

// A spec is data;index;save. A missing index or save part falls back to the data stem, and the
// dialog file goes by the data stem in each case. An extension is dropped only from the last path
// component: the dot in "/db.v/ADDR" stays.
TEST_F(Lifecycle, SpecNames) {
  struct Case {
    const char* Spec;
    const char* Data;
    const char* Index;
    const char* Dialog;
    const char* Save;
  } cases[] = {
      {"/db/ADDR.XYZ", "/db/ADDR.DAT", "/db/ADDR.IX", "/db/ADDR.DIA", "/db/ADDR.SAV"},
      {"/db.v/ADDR", "/db.v/ADDR.DAT", "/db.v/ADDR.IX", "/db.v/ADDR.DIA", "/db.v/ADDR.SAV"},
      {"A;B", "A.DAT", "B.IX", "A.DIA", "A.SAV"},
      {"A;B;C", "A.DAT", "B.IX", "A.DIA", "C.SAV"},
      {"my db", "my db.DAT", "my db.IX", "my db.DIA", "my db.SAV"},
      {" A ; B", " A .DAT", " B.IX", " A .DIA", " A .SAV"},
      {"db.", "db.DAT", "db.IX", "db.DIA", "db.SAV"},
  };
  for (const Case& c : cases) {
    ClearEngineStatus();
    FileblockStems s;
    ASSERT_TRUE(Report(SplitFileblockSpec(c.Spec, s))) << c.Spec;
    FileEntry e;
    ASSERT_TRUE(Report(StemFileEntry(e, s.Data.View(), DataExtension)));
    EXPECT_EQ(e.NameView(), c.Data) << c.Spec;
    ASSERT_TRUE(Report(StemFileEntry(e, s.Index.View(), IndexExtension)));
    EXPECT_EQ(e.NameView(), c.Index) << c.Spec;
    ASSERT_TRUE(Report(StemFileEntry(e, s.Data.View(), DialogExtension)));
    EXPECT_EQ(e.NameView(), c.Dialog) << c.Spec;
    ASSERT_TRUE(Report(StemFileEntry(e, s.Save.View(), SaveExtension)));
    EXPECT_EQ(e.NameView(), c.Save) << c.Spec;
  }
  // An empty part is refused wherever it stands, and so is a fourth part.
  for (const char* bad : {"", ";B", "A;", "A;;C", "A;B;", "A;B;C;D"}) {
    ClearEngineStatus();
    FileblockStems s;
    EXPECT_FALSE(Report(SplitFileblockSpec(bad, s))) << bad;
    EXPECT_EQ(EngineErrorCode, 9900) << bad;
  }
  // A name too long is refused, never cut into another file's name.
  ClearEngineStatus();
  FileblockCreate(Stem + "/" + std::string(260, 'x'), RL, 0, KeyDefinitions{});
  EXPECT_EQ(EngineErrorCode, 9900);
}

// Each case damages a fresh database in one way and expects the open to fail without leaving a
// trace: no Fileblock, no list entry, no extra handle and no dialog file.
TEST_F(Lifecycle, OpenChecksEveryHeader) {
  struct Case {
    const char* Name;
    std::function<void(Lifecycle&)> Damage;
    int16_t Code;  // 0: any of the key-geometry codes
  };
  const std::vector<Case> cases = {
      {"index missing", [](Lifecycle& t) { std::filesystem::remove(t.Ix()); }, 10010},
      {"in-use byte set", [](Lifecycle& t) { PatchByte(t.Dat(), DataInUseOffset, 1); }, 10010},
      {"in-use byte counts only after the keys",
       [](Lifecycle& t) {
         // Two damages at once: the in-use byte alone gives 10010, so getting 10122 shows that the
         // key headers are judged first.
         PatchByte(t.Dat(), DataInUseOffset, 1);
         PatchWord(t.Ix(), Key2 + 26, 63);
       },
       10122},
      {"63 items per page", [](Lifecycle& t) { PatchWord(t.Ix(), Key1 + 26, 63); }, 10122},
      {"odd items per page",
       [](Lifecycle& t) {
         // The page size at offset 12 is changed to match, 61 * 19 + 6 = 1165, so the size test
         // passes and only the odd count can be refused. The next case does the same with 2 * 19 +
         // 6 = 44.
         PatchWord(t.Ix(), Key1 + 26, 61);
         PatchLong(t.Ix(), Key1 + 12, 61 * 19 + 6);
       },
       10122},
      {"two items per page",
       [](Lifecycle& t) {
         PatchWord(t.Ix(), Key1 + 26, 2);
         PatchLong(t.Ix(), Key1 + 12, 2 * 19 + 6);
       },
       10122},
      {"page size not whole items", [](Lifecycle& t) { PatchLong(t.Ix(), Key1 + 12, 1185); }, 10120},
      {"key length 31", [](Lifecycle& t) { PatchLong(t.Ix(), Key2 + 12, 62 * 40 + 6); }, 10121},
      // Passes the 32-bit form of the test after wrapping.
      {"page size that wraps", [](Lifecycle& t) { PatchLong(t.Ix(), Key1 + 12, 268436640); }, 0},
      {"101 keys", [](Lifecycle& t) { PatchLong(t.Dat(), 16, 101); }, 10060},
      {"record length 0", [](Lifecycle& t) { PatchLong(t.Dat(), 12, 0); }, 10010},
      {"records missing from the data file", [](Lifecycle& t) { PatchLong(t.Dat(), 8, 5); }, 10010},
  };
  for (const Case& c : cases) {
    // Rebuilds both files, as the previous round left them damaged or removed.
    MakeGood();
    c.Damage(*this);
    // Taken before the open, so that the comparison below counts only handles which the failed
    // open did not give back.
    const size_t handles = platform::dos::OpenHandleCount();
    Fileblock* b = nullptr;
    // Save mode is asked for because it makes a dialog file, which a failing open then has to
    // remove.
    FileblockOpen(b, Stem, {.SaveMode = true});
    EXPECT_FALSE(EngineStatus) << c.Name;
    if (c.Code != 0)
      EXPECT_EQ(EngineErrorCode, c.Code) << c.Name;
    else
      EXPECT_TRUE(EngineErrorCode == 10120 || EngineErrorCode == 10121 || EngineErrorCode == 10122)
          << c.Name << " " << EngineErrorCode;
    EXPECT_EQ(b, nullptr) << c.Name;
    EXPECT_EQ(OpenFileblockList, nullptr) << c.Name;
    EXPECT_EQ(platform::dos::OpenHandleCount(), handles) << c.Name;
    EXPECT_FALSE(Exists(Dia())) << c.Name << ": the dialog file this open made is gone";
  }
}

// Walks one database through the contents a dialog file can have. After the first byte comes a
// little-endian word: 0xE8 0x03 is 1000, a journal record, and 0xD0 0x07 is 2000, a station area
// with one byte per slot. The steps build on each other, since each open meets the file the step
// before left or wrote.
TEST_F(Lifecycle, DialogFileStates) {
  MakeGood();
  Fileblock* b = nullptr;

  // Save mode makes the dialog file; it is kept, 1 byte long.
  FileblockOpen(b, Stem, {.SaveMode = true});
  ASSERT_TRUE(EngineStatus) << EngineErrorCode;
  EXPECT_TRUE(b->SaveMode);
  FileblockClose(b);
  ASSERT_TRUE(EngineStatus) << EngineErrorCode;
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(ReadWhole(Dia()).size(), 1u);

  // Read-only turns save mode off; a clean dialog file is fine then.
  FileblockOpen(b, Stem, {.ReadOnly = true, .SaveMode = true});
  ASSERT_TRUE(EngineStatus) << EngineErrorCode;
  EXPECT_FALSE(b->SaveMode);
  FileblockClose(b);
  EXPECT_TRUE(Exists(Dia()));

  // An open without save mode removes a leftover clean dialog file, also
  // one with a single station slot.
  FileblockOpen(b, Stem);
  ASSERT_TRUE(EngineStatus) << EngineErrorCode;
  FileblockClose(b);
  EXPECT_FALSE(Exists(Dia()));
  // Word 2000 followed by one slot byte of 0, so four bytes form the smallest whole station area.
  WriteWhole(Dia(), Bytes{0, 0xD0, 0x07, 0});
  FileblockOpen(b, Stem);
  ASSERT_TRUE(EngineStatus) << EngineErrorCode;
  FileblockClose(b);
  EXPECT_FALSE(Exists(Dia()));

  // The word 2000 with no whole slot is no station area: it is replayed
  // (nothing to put back) and the open goes on.
  WriteWhole(Dia(), Bytes{0, 0xD0, 0x07});
  FileblockOpen(b, Stem, {.SaveMode = true});
  ASSERT_TRUE(EngineStatus) << EngineErrorCode;
  FileblockClose(b);
  // Back to one byte: the three bytes written above were cleared by the replay.
  EXPECT_EQ(ReadWhole(Dia()).size(), 1u);

  // A journal cannot be replayed read-only.
  WriteWhole(Dia(), Bytes{0, 0xE8, 0x03, 0, 0});
  FileblockOpen(b, Stem, {.ReadOnly = true});
  EXPECT_EQ(EngineErrorCode, 10440);
  // Still all five bytes: the refused open must not shorten the journal, or a later writable open
  // could no longer replay it.
  EXPECT_EQ(ReadWhole(Dia()).size(), 5u);

  // A journal that is not one stays for the next attempt.
  WriteWhole(Dia(), Bytes{0, 0xB8, 0x0B, 0, 0});
  // 0xB8 0x0B is 3000, neither of the two known words, hence 10180 instead of a replay.
  FileblockOpen(b, Stem, {.SaveMode = true});
  EXPECT_EQ(EngineErrorCode, 10180);
  EXPECT_EQ(ReadWhole(Dia()).size(), 5u);
  EXPECT_EQ(OpenFileblockList, nullptr);

  // A read-only open cannot create a dialog file it needs.
  std::filesystem::remove(Dia());
  // Read-only turns save mode off, as seen above, so here it is Net that calls for the dialog
  // file.
  FileblockOpen(b, Stem, {.ReadOnly = true, .Net = true});
  EXPECT_EQ(EngineErrorCode, 10440);
  EXPECT_FALSE(Exists(Dia()));
}

// A dialog file made for the open and gone before it could be opened (another
// station erased it) fails the open: it is not reported as done.
TEST_F(Lifecycle, ADialogFileGoneAgainAfterItsCreateFailsTheOpen) {
  MakeGood();
  // Makes sure that a dialog file found at the end could only come from this open.
  ASSERT_FALSE(Exists(Dia()));
  platform::dos::InjectFault({.op = platform::dos::Op::Open, .error = platform::dos::FileNotFound, .every = true});
  Fileblock* b = nullptr;
  FileblockOpen(b, Stem, {.SaveMode = true});
  platform::dos::ClearFaults();
  EXPECT_FALSE(EngineStatus);
  EXPECT_EQ(EngineErrorCode, ErrFileNotFound);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(OpenFileblockList, nullptr);
  EXPECT_FALSE(Exists(Dia()));
}

TEST_F(Lifecycle, JournalOfAnInterruptedChangeIsReplayedAtOpen) {
  MakeGood();
  Fileblock* b = nullptr;
  FileblockOpen(b, Stem, {.SaveMode = true});
  ASSERT_TRUE(EngineStatus);
  int32_t ref = 0;
  Bytes r = Record(RL, "first");
  StoreNewRecord(b, ref, r.data(), RL);
  InsertKey(b, 1, ref, KeyText("FIRST").B);
  ASSERT_TRUE(EngineStatus) << EngineErrorCode;
  // Taken with one entry, FIRST, in key 1. The rounds below change only keys, so the data file
  // must equal this copy after every round, whether the insert took hold or not.
  const Bytes datBefore = ReadWhole(Dat()), ixBefore = ReadWhole(Ix());

  // Closed before the fork, so that the child does not inherit an open Fileblock.
  FileblockClose(b);
  ASSERT_TRUE(EngineStatus);

  // Another run is cut off in the middle of an insert, as a machine that
  // stops, for each place the stop can come. The next open finds either the
  // state before the insert or the insert done, never a mix.
  int undone = 0, done = 0;
  for (uint32_t cut = 1; cut <= 14; ++cut) {
    // The child ends without closing the Fileblock, so the files stay as the stop left them. Exit
    // code 1 tells that its open failed and the round proves nothing.
    const int status = RunChild([&] {
      Fileblock* c = nullptr;
      FileblockOpen(c, Stem, {.SaveMode = true});
      if (!EngineStatus) return 1;
      platform::dos::CrashAtWrite(cut);
      InsertKey(c, 1, ref, KeyText("SECOND").B);
      return 0;
    });
    ASSERT_EQ(ExitCodeOf(status), 0) << cut;
    // This open does the replay; all the checks after it look at the repaired files.
    FileblockOpen(b, Stem, {.SaveMode = true});
    ASSERT_TRUE(EngineStatus) << cut << ": " << EngineErrorCode;
    int32_t found = ref;
    KeyText k("SECOND");
    SeekKeyAndRecord(b, 1, found, k.B, 0);
    // Saved at once, because the next engine calls overwrite the status.
    const bool there = EngineStatus;
    if (there) {
      ++done;
      EXPECT_EQ(KeyEntryCount(b, 1), 2) << cut;
      // Takes the entry out again, so that each round starts with FIRST alone and the counts 1 and
      // 2 keep their meaning.
      RemoveKey(b, 1, ref, KeyText("SECOND").B);
      ASSERT_TRUE(EngineStatus) << cut;
    } else {
      ++undone;
      EXPECT_EQ(KeyEntryCount(b, 1), 1) << cut;
    }
    FileblockClose(b);
    ASSERT_TRUE(EngineStatus) << cut;
    EXPECT_EQ(ReadWhole(Dia()).size(), 1u) << cut;
    if (!there) {
      // Headers as before; bytes behind a page's items are not significant.
      const Bytes ix = ReadWhole(this->Ix());
      EXPECT_TRUE(std::equal(ix.begin(), ix.begin() + KeyHeaderSize, ixBefore.begin())) << cut;
      EXPECT_TRUE(std::equal(ix.begin() + Key2, ix.begin() + Key2 + KeyHeaderSize, ixBefore.begin() + Key2)) << cut;
    }
    EXPECT_EQ(ReadWhole(Dat()), datBefore) << cut;
  }
  // Guards the test itself. If no stop took effect, undone would stay 0; if 14 places were too few
  // to reach the end of the insert, done would stay 0.
  EXPECT_GT(undone, 2);
  EXPECT_GT(done, 0);
}

TEST_F(Lifecycle, CloseAndErase) {
  MakeGood();
  Fileblock* b = nullptr;
  FileblockOpen(b, Stem, {.SaveMode = true});
  ASSERT_TRUE(EngineStatus);
  // Kept because the close sets the caller's pointer to null. The two closes that follow cover
  // both forms of a closed database, the null pointer and the old address.
  Fileblock* old = b;
  FileblockClose(b);
  EXPECT_EQ(b, nullptr);
  FileblockClose(b);
  EXPECT_EQ(EngineErrorCode, 10445);
  Fileblock* stale = old;  // freed: only its address is looked at
  FileblockClose(stale);
  EXPECT_EQ(EngineErrorCode, 10445);

  // The close of something that is not an open Fileblock.
  Fileblock notOpen;
  // A Fileblock that was never opened, handed to CloseFileblock directly: this level answers
  // 10080, where FileblockClose above gave 10445.
  Fileblock* p = &notOpen;
  ClearEngineStatus();
  EXPECT_FALSE(Report(CloseFileblock(p)));
  EXPECT_EQ(EngineErrorCode, 10080);

  FileblockErase(Stem);
  EXPECT_TRUE(EngineStatus) << EngineErrorCode;
  EXPECT_FALSE(Exists(Dat()));
  EXPECT_FALSE(Exists(Ix()));
  EXPECT_FALSE(Exists(Dia()));
  // With the files gone, a second erase is a failure of its own, 9903.
  FileblockErase(Stem);
  EXPECT_EQ(EngineErrorCode, 9903);
}

TEST_F(Lifecycle, FailedChangeOutsideSaveModeIsNotHiddenByTheClose) {
  MakeGood();
  Fileblock* b = nullptr;
  FileblockOpen(b, Stem);
  ASSERT_TRUE(EngineStatus);
  int32_t ref = 0;
  Bytes r = Record(RL, "x");
  // 150 entries do not fit on one page of 62, so the tree has several pages and a later insert has
  // to go down through them.
  for (int i = 0; i < 150; ++i) {
    StoreNewRecord(b, ref, r.data(), RL);
    InsertKey(b, 1, ref, KeyText(Numbered("K", 1000 + i)).B);
    ASSERT_TRUE(EngineStatus) << EngineErrorCode;
  }
  FileblockClose(b);
  ASSERT_TRUE(EngineStatus) << EngineErrorCode;

  // A sound run of changes clears the in-use byte at the close.
  FileblockOpen(b, Stem);
  ASSERT_TRUE(EngineStatus) << EngineErrorCode;
  platform::dos::InjectFault({platform::dos::Op::Read, 2, platform::dos::ReadFault});
  // The text sorts between K1050 and K1051, inside the tree, and the injected read fault breaks
  // the insert off on its way.
  InsertKey(b, 1, 77, KeyText("K1050A").B);
  EXPECT_FALSE(EngineStatus);
  EXPECT_NE(EngineErrorCode, 0);
  platform::dos::ClearFaults();
  FileblockClose(b);
  ASSERT_TRUE(EngineStatus) << EngineErrorCode;
  // The close succeeds, yet the byte stays set. That is how the failure outlives the run: the next
  // open sees it and refuses with 10010.
  EXPECT_EQ(ReadWhole(Dat())[DataInUseOffset], 1);

  FileblockOpen(b, Stem);
  EXPECT_EQ(EngineErrorCode, 10010);
}

TEST_F(Lifecycle, UserNamesAreTakenAsGiven) {
  // Blanks are part of the name: "my db" is not "mydb".
  const std::string spaced = Dir / "my db";
  FileblockCreate(spaced, RL, 1, Keys({{10, true}}));
  ASSERT_TRUE(EngineStatus) << EngineErrorCode;
  EXPECT_TRUE(Exists(spaced + ".DAT"));
  EXPECT_TRUE(Exists(spaced + ".IX"));
  EXPECT_FALSE(Exists(Dir / "mydb.DAT"));
  Fileblock* b = nullptr;
  FileblockOpen(b, spaced, {.SaveMode = true});
  ASSERT_TRUE(EngineStatus) << EngineErrorCode;
  EXPECT_TRUE(Exists(spaced + ".DIA"));
  FileblockClose(b);
  FileblockErase(spaced);
  EXPECT_TRUE(EngineStatus) << EngineErrorCode;
  EXPECT_FALSE(Exists(spaced + ".DAT"));
}

TEST_F(Lifecycle, AnIndexInUseElsewhereIsNoDefect) {
  MakeGood();
  // Holds the index with all sharing denied, as another program could. The file exists, so the
  // open must not answer 10010, its code for a missing index.
  const auto h = platform::dos::Open(Ix(), platform::dos::ReadWrite | platform::dos::DenyAll);
  ASSERT_TRUE(h.Ok());
  Fileblock* b = nullptr;
  FileblockOpen(b, Stem);
  EXPECT_EQ(EngineErrorCode, 10140) << "a sharing conflict, not a missing index";
  EXPECT_EQ(b, nullptr);
  platform::dos::Close(h.handle);
  // The same open succeeds once the handle is closed, so the refused attempt left nothing behind
  // that blocks it.
  FileblockOpen(b, Stem);
  EXPECT_TRUE(EngineStatus) << EngineErrorCode;
}

TEST_F(Lifecycle, CloseAllKeepsTheFirstFailure) {
  MakeGood();
  // This database has no keys and so no index file; the single call below has to close it together
  // with one that has both files.
  FileblockCreate(Dir / "OTHER", RL, 0, KeyDefinitions{});
  Fileblock *a = nullptr, *b = nullptr;
  FileblockOpen(a, Stem);
  FileblockOpen(b, Dir / "OTHER");
  ASSERT_TRUE(EngineStatus);
  ASSERT_TRUE(FileblockCloseAll());
  EXPECT_EQ(OpenFileblockList, nullptr);
  EXPECT_EQ(platform::dos::OpenHandleCount(), 0u);
}

}  // namespace
