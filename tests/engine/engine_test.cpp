// Engine start-up, the entry guard, the exit procedure and the entry points
// as callers use them.
#include <gtest/gtest.h>

#include <cstdio>

#include "engine/engine.h"
#include "engine/lockdriver.h"
#include "engine/pagecache.h"
#include "engine/records.h"
#include "life_support.h"
#include "platform/core/exit.h"
#include "platform/core/heap.h"
#include "platform/netware/netware.h"

using namespace engine;

using namespace life_test;

namespace {

// ---- start-up (each in a process of its own, before this one starts) --------

int StartIn(uint8_t networkType) {
  InitEngineUnit();
  const uint32_t pages = InitEngine(networkType, int32_t(MinimumPoolRequest), 0);
  if (pages != 8 || !EngineStatus) return 10 + EngineErrorCode % 100;
  if (EngineNetworkType() != networkType || !EngineStatus) return 2;
  if (HighestStation != (networkType == NONET ? 0 : MaxStations)) return 3;
  return 0;
}

TEST(EngineStart, EachNetworkTypeStarts) {
  EXPECT_EQ(ExitCodeOf(RunChild([] { return StartIn(NONET); })), 0);
  EXPECT_EQ(ExitCodeOf(RunChild([] { return StartIn(MSNET); })), 0);
  EXPECT_EQ(ExitCodeOf(RunChild([] {
              platform::netware::SetClient(platform::netware::ClientKind::Shell);
              return StartIn(NOVELL);
            })),
            0);
  EXPECT_EQ(ExitCodeOf(RunChild([] {
              platform::netware::SetClient(platform::netware::ClientKind::Requester);
              return StartIn(NOVELL);
            })),
            0);
}

TEST(EngineStart, RefusedStartsLeaveTheEngineStopped) {
  // Before the start every call is refused.
  EXPECT_EQ(ExitCodeOf(RunChild([] {
              if (EngineStarted) return 9;  // this process started already
              InitEngineUnit();
              FileblockErase("nothing");
              return EngineErrorCode == 10455 ? 0 : 1;
            })),
            0);
  struct Case {
    const char* Name;
    std::function<void()> Before;
    uint8_t NetworkType;
    int16_t Code;
  } cases[] = {
      {"unknown network type", [] {}, 3, 10310},
      {"NetWare without a client", [] { platform::netware::SetClient(platform::netware::ClientKind::None); }, NOVELL,
       10310},
      {"no memory for 8 page buffers", [] { platform::heap::SetBudget(platform::heap::InUse() + 4000); }, NONET, 10000},
  };
  for (const Case& c : cases) {
    const int status = RunChild([&] {
      if (EngineStarted) return 9;
      InitEngineUnit();
      c.Before();
      const uint32_t pages = InitEngine(c.NetworkType, int32_t(MinimumPoolRequest), 0);
      platform::heap::SetUnlimited();
      if (pages != 0 || EngineStatus || EngineErrorCode != c.Code) return 1;
      if (EngineStarted) return 2;
      FileblockErase("nothing");
      if (EngineErrorCode != 10455) return 3;
      // A refused start can be followed by a good one.
      if (InitEngine(NONET, int32_t(MinimumPoolRequest), 0) != 8) return 4;
      return 0;
    });
    EXPECT_EQ(ExitCodeOf(status), 0) << c.Name;
  }
}

TEST(EngineStart, SecondStartIsRefusedAndKeepsTheFirst) {
  const int status = RunChild([] {
    if (EngineStarted) return 9;
    InitEngineUnit();
    if (InitEngine(MSNET, int32_t(MinimumPoolRequest), 0) != 8) return 1;
    if (InitEngine(NONET, int32_t(MinimumPoolRequest), 0) != 0 || EngineErrorCode != 10450) return 2;
    if (EngineNetworkType() != MSNET) return 3;
    return 0;
  });
  EXPECT_EQ(ExitCodeOf(status), 0);
}

TEST(EngineStart, TheProgramsEndClosesWhatIsOpen) {
  TempDir dir;
  const std::string stem = dir / "END";
  const int status = RunChild([&] {
    if (EngineStarted) return 9;
    InitEngineUnit();
    if (InitEngine(NONET, int32_t(MinimumPoolRequest), 0) != 8) return 1;
    FileblockCreate(stem, 30, 1, Keys({{8, true}}));
    Fileblock* b = nullptr;
    FileblockOpen(b, stem);
    if (!EngineStatus) return 2;
    int32_t ref = 0;
    Bytes r = Record(30, "kept");
    StoreNewRecord(b, ref, r.data(), 30);
    InsertKey(b, 1, ref, KeyText("KEPT").B);
    if (!EngineStatus) return 3;
    platform::ExitProgram(0);  // runs the exit procedures
  });
  ASSERT_EQ(ExitCodeOf(status), 0);
  EnsureEngine(NONET);
  Fileblock* b = nullptr;
  FileblockOpen(b, stem);
  ASSERT_TRUE(EngineStatus) << EngineErrorCode;
  EXPECT_EQ(CountUsedRecords(b), 1);
  EXPECT_EQ(KeyEntryCount(b, 1), 1);
  FileblockClose(b);
}

// ---- the guard and the entry points -------------------------------------------------

class Engine : public ::testing::Test {
 public:
  void SetUp() override {
    EnsureEngine(NONET);
    platform::dos::ClearFaults();
    Stem = Dir / "ENG";
    FileblockCreate(Stem, RL, 2, Keys({{10, true}, {10, false}}));
    ASSERT_TRUE(EngineStatus) << EngineErrorCode;
  }
  void TearDown() override {
    platform::dos::ClearFaults();
    NotTheOutcome(FileblockCloseAll());
  }
  Fileblock* Open(bool readOnly = false, bool saveMode = false, bool net = false) {
    Fileblock* b = nullptr;
    FileblockOpen(b, Stem, {.ReadOnly = readOnly, .SaveMode = saveMode, .Net = net});
    EXPECT_TRUE(EngineStatus) << EngineErrorCode;
    return b;
  }
  static constexpr int32_t RL = 32;
  TempDir Dir;
  std::string Stem;
};

TEST_F(Engine, GuardRefusals) {
  FileblockCreate(Dir / "OTHER", RL, 0, KeyDefinitions{});
  Fileblock* closed = nullptr;
  FileblockOpen(closed, Dir / "OTHER");
  Fileblock* n = Open(false, false, true);  // NetInfo under NONET: changes need the lock
  ASSERT_NE(n, nullptr);
  ASSERT_NE(closed, nullptr);
  Fileblock* stale = closed;  // freed by the close: only its address is used
  FileblockClose(closed);

  Bytes rec = Record(RL, "r");
  int32_t ref = 1;
  struct Case {
    const char* Name;
    std::function<void()> Call;
    int16_t Code;
  } cases[] = {
      {"null Fileblock", [&] { FileblockKeyCount(nullptr); }, 10445},
      {"no Fileblock where one is needed", [&] { FileblockKeyCount(NoFileblock); }, 10445},
      {"closed Fileblock", [&] { FileblockKeyCount(stale); }, 10445},
      {"insert without the lock", [&] { InsertKey(n, 1, 1, KeyText("A").B); }, 10398},
      {"store without the lock", [&] { StoreNewRecord(n, ref, rec.data(), RL); }, 10398},
      {"key 0", [&] { KeyEntryCount(n, 0); }, 10164},
      {"key above the count", [&] { KeyEntryCount(n, 3); }, 10164},
      {"key that does not fit the flags", [&] { KeyEntryCount(n, 257); }, 10164},
      {"buffer smaller than the record", [&] { ReadRecord(n, 0, rec.data(), RL - 1); }, 10070},
  };
  for (const Case& c : cases) {
    c.Call();
    EXPECT_FALSE(EngineStatus) << c.Name;
    EXPECT_EQ(EngineErrorCode, c.Code) << c.Name;
  }
  FileblockClose(n);

  Fileblock* ro = Open(true);
  ASSERT_NE(ro, nullptr);
  RewriteRecord(ro, 1, rec.data(), RL);
  EXPECT_EQ(EngineErrorCode, 10065);
  EXPECT_EQ(EngineErrorKind(), ErrorKindLocked);
  InsertKey(ro, 1, 1, KeyText("A").B);
  EXPECT_EQ(EngineErrorCode, 10065);
  EXPECT_EQ(FileblockKeyCount(ro), 2);
  EXPECT_TRUE(EngineStatus);
}

TEST_F(Engine, KeyRefusalsAndSaveModeWrapUp) {
  for (bool saveMode : {false, true}) {
    Fileblock* b = Open(false, saveMode);
    ASSERT_NE(b, nullptr);
    const Bytes diaBefore = ReadWhole(Stem + ".DIA");
    InsertKey(b, 1, 5, KeyText("TWELVE CHARS").B);
    EXPECT_EQ(EngineErrorCode, 10125) << saveMode;
    RemoveKey(b, 1, 5, KeyText("MISSING").B);
    EXPECT_EQ(EngineErrorCode, 10220) << saveMode;
    InsertKey(b, 2, 5, KeyText("ONCE").B);
    EXPECT_TRUE(EngineStatus) << saveMode;
    InsertKey(b, 2, 6, KeyText("ONCE").B);
    EXPECT_EQ(EngineErrorCode, 10230) << saveMode;
    EXPECT_EQ(EngineErrorKind(), ErrorKindNotFound);
    FreeRecord(b, 9);
    EXPECT_EQ(EngineErrorCode, 10135) << saveMode;
    EXPECT_EQ(ReadWhole(Stem + ".DIA"), diaBefore) << saveMode;
    EXPECT_EQ(KeyEntryCount(b, 2), 1);
    RemoveKey(b, 2, 99, KeyText("ONCE").B);  // without duplicates the text decides
    EXPECT_TRUE(EngineStatus);
    FileblockClose(b);
    ASSERT_TRUE(EngineStatus) << EngineErrorCode;
  }
}

TEST_F(Engine, FailedSaveModeChangesAreUndone) {
  Fileblock* b = Open(false, true);
  ASSERT_NE(b, nullptr);
  int32_t ref = 0;
  Bytes r = Record(RL, "one");
  StoreNewRecord(b, ref, r.data(), RL);
  InsertKey(b, 1, ref, KeyText("ONE").B);
  ASSERT_TRUE(EngineStatus) << EngineErrorCode;
  const Bytes datBefore = ReadWhole(Stem + ".DAT");

  // The write of the new record fails: the journal puts the header back.
  platform::dos::InjectFault({platform::dos::Op::Write, 3, platform::dos::WriteFault});
  int32_t ref2 = 0;
  StoreNewRecord(b, ref2, r.data(), RL);
  platform::dos::ClearFaults();
  EXPECT_EQ(EngineErrorCode, 10001);
  EXPECT_EQ(EngineErrorKind(), ErrorKindSaveMode);
  EXPECT_EQ(CountUsedRecords(b), 1);
  EXPECT_EQ(ReadWhole(Stem + ".DIA").size(), 1u);

  platform::dos::InjectFault({platform::dos::Op::Write, 2, platform::dos::WriteFault});
  InsertKey(b, 1, ref, KeyText("TWO").B);
  platform::dos::ClearFaults();
  EXPECT_EQ(EngineErrorCode, 10003);
  EXPECT_EQ(KeyEntryCount(b, 1), 1);
  FileblockClose(b);
  ASSERT_TRUE(EngineStatus) << EngineErrorCode;
  const Bytes datAfter = ReadWhole(Stem + ".DAT");
  EXPECT_TRUE(std::equal(datAfter.begin(), datAfter.begin() + DataHeaderSize, datBefore.begin()));
}

// What a user can see of the test database: the records in use and the
// entries of both keys.
std::string Contents(Fileblock* b) {
  std::string s;
  int32_t ref = 0;
  for (;;) {
    StepToNextRecord(b, ref);
    if (!EngineStatus) break;
    Bytes r(32);
    ReadRecord(b, ref, r.data(), 32);
    s += std::to_string(ref) + "=" + RecordText(r) + " ";
  }
  for (int k = 1; k <= 2; ++k) {
    KeyText t;
    int32_t kRef = 0;
    s += "| ";
    for (;;) {
      StepKeyForward(b, k, kRef, t.B);
      if (!EngineStatus) break;
      s += t.Text() + "@" + std::to_string(kRef) + " ";
    }
  }
  ClearEngineStatus();
  return s;
}

// The wrap-up of a save-mode change that ran (the journal emptied: a write of
// 0 bytes, then a commit) can fail after the change is complete. When the
// journal is still there the change is undone at once, so the failure the
// call reports is true and no journal is left to be replayed later over newer
// changes. When only the commit failed the journal is gone already: the
// change, committed before, stands and the call succeeds.
TEST_F(Engine, AFailedWrapUpOfASaveModeChangeUndoesIt) {
  {
    Fileblock* b = Open(false, true);
    ASSERT_NE(b, nullptr);
    for (const char* text : {"one", "two"}) {
      int32_t ref = 0;
      Bytes r = Record(RL, text);
      StoreNewRecord(b, ref, r.data(), RL);
      InsertKey(b, 1, ref, KeyText(text).B);
      ASSERT_TRUE(EngineStatus) << EngineErrorCode;
    }
    FileblockClose(b);
  }
  const Bytes dat = ReadWhole(Stem + ".DAT"), ix = ReadWhole(Stem + ".IX");
  struct Change {
    const char* Name;
    std::function<void(Fileblock*)> Run;
    int16_t Code;
  };
  const Change changes[] = {
      {"store",
       [](Fileblock* b) {
         int32_t ref = 0;
         Bytes r = Record(RL, "three");
         StoreNewRecord(b, ref, r.data(), RL);
       },
       10001},
      {"free", [](Fileblock* b) { FreeRecord(b, 2); }, 10002},
      {"insert", [](Fileblock* b) { InsertKey(b, 2, 1, KeyText("NEW").B); }, 10003},
      {"remove", [](Fileblock* b) { RemoveKey(b, 1, 1, KeyText("one").B); }, 10004},
  };
  std::string before;
  for (const Change& c : changes)
    for (platform::dos::Op kind : {platform::dos::Op::Write, platform::dos::Op::Commit}) {
      const std::string what = std::string(c.Name) + (kind == platform::dos::Op::Write ? " write" : " commit");
      auto fresh = [&] {
        WriteWhole(Stem + ".DAT", dat);
        WriteWhole(Stem + ".IX", ix);
        std::remove((Stem + ".DIA").c_str());
        return Open(false, true);
      };
      Fileblock* b = fresh();
      ASSERT_NE(b, nullptr);
      before = Contents(b);
      platform::dos::ClearFaults();
      c.Run(b);
      ASSERT_TRUE(EngineStatus) << what << " " << EngineErrorCode;
      // The wrap-up is the change's last write and last commit.
      const uint32_t last = platform::dos::OperationCount(kind);
      const std::string changed = Contents(b);
      FileblockClose(b);
      b = fresh();
      ASSERT_NE(b, nullptr);
      platform::dos::ClearFaults();
      platform::dos::InjectFault({kind, last, platform::dos::WriteFault});
      c.Run(b);
      platform::dos::ClearFaults();
      const bool journalKept = kind == platform::dos::Op::Write;
      EXPECT_EQ(EngineErrorCode, journalKept ? c.Code : 0) << what;
      EXPECT_EQ(Contents(b), journalKept ? before : changed) << what;
      EXPECT_EQ(ReadWhole(Stem + ".DIA").size(), 1u) << what;
      // The Fileblock goes on working, and an open finds nothing to replay.
      InsertKey(b, 2, 2, KeyText("LATER").B);
      EXPECT_TRUE(EngineStatus) << what << " " << EngineErrorCode;
      const std::string after = Contents(b);
      FileblockClose(b);
      ASSERT_TRUE(EngineStatus) << what << " " << EngineErrorCode;
      b = Open(false, true);
      ASSERT_NE(b, nullptr);
      EXPECT_EQ(Contents(b), after) << what;
      FileblockClose(b);
    }
}

// When the journal can be neither emptied nor replayed, the change may stand
// with its journal beside it: the Fileblock takes no further change. Unshared,
// the next open puts the change back from that journal, which proves itself
// whole, before it reads anything, and asks nothing; shared, the close's
// change notice goes over the journal, and the next open asks for a rebuild
// instead of trusting the files.
TEST_F(Engine, AWrapUpAndReplayThatBothFailTakeNoFurtherChangeAndTheNextOpenPutsItBack) {
  for (bool net : {false, true}) {
    FileblockCreate(Stem, RL, 2, Keys({{10, true}, {10, false}}));
    Fileblock* b = Open(false, true, net);
    ASSERT_NE(b, nullptr);
    FileblockLock(b);
    int32_t ref = 0;
    Bytes r = Record(RL, "one");
    StoreNewRecord(b, ref, r.data(), RL);
    // The second store writes as the third will.
    platform::dos::ClearFaults();
    StoreNewRecord(b, ref, r.data(), RL);
    ASSERT_TRUE(EngineStatus) << EngineErrorCode;
    const std::string before = Contents(b);
    const uint32_t last = platform::dos::OperationCount(platform::dos::Op::Write);
    platform::dos::ClearFaults();
    // The journal's emptying fails, and so does the first write of the replay.
    platform::dos::InjectFault({platform::dos::Op::Write, last, platform::dos::WriteFault});
    platform::dos::InjectFault({platform::dos::Op::Write, last + 1, platform::dos::WriteFault});
    StoreNewRecord(b, ref, r.data(), RL);
    platform::dos::ClearFaults();
    EXPECT_EQ(EngineErrorCode, 10180) << net;
    EXPECT_TRUE(FileblockDamaged(b)) << net;
    const Bytes dia = ReadWhole(Stem + ".DIA");
    EXPECT_GT(dia.size(), 1u) << net;  // the journal is still there
    StoreNewRecord(b, ref, r.data(), RL);
    EXPECT_EQ(EngineErrorCode, 10010) << net;
    InsertKey(b, 1, 1, KeyText("ONE").B);
    EXPECT_EQ(EngineErrorCode, 10010) << net;
    EXPECT_EQ(ReadWhole(Stem + ".DIA"), dia) << net;
    EXPECT_GT(CountUsedRecords(b), 0) << net;  // reading goes on
    if (net) {
      // The write lock would empty the journal.
      FileblockUnlock(b);
      EXPECT_TRUE(EngineStatus) << EngineErrorCode;
      FileblockLock(b);
      EXPECT_EQ(EngineErrorCode, 10010);
    }
    FileblockClose(b);
    EXPECT_TRUE(EngineStatus) << net << " " << EngineErrorCode;
    for (bool saveMode : {true, false}) {
      FileblockOpen(b, Stem, {.SaveMode = saveMode, .Net = net});
      if (net) {
        EXPECT_EQ(EngineErrorCode, 10010) << saveMode;
        continue;
      }
      ASSERT_TRUE(EngineStatus) << saveMode << " " << EngineErrorCode;
      EXPECT_EQ(Contents(b), before) << saveMode;
      FileblockClose(b);
    }
  }
}

// A program that ends inside an engine call (an exit procedure runs
// ExitEngine from there) must not leave files that look sound: the change
// call's Fileblock is closed with its in-use byte kept, a save-mode change is
// put back from its journal, and Fileblocks not in a change close as usual.
void EndInside(void*, int32_t, uint8_t, int32_t user) { platform::ExitProgram(user); }

TEST_F(Engine, AnEndInsideAChangeLeavesTheDatabaseAskingForARebuild) {
  enum class End { InStore, InRead, HalfStore };
  struct Case {
    const char* Name;
    bool SaveMode;
    bool Net;
    End Where;
    int16_t OpenCode;
  };
  const Case cases[] = {
      {"inside a store", false, false, End::InStore, 10010},
      {"inside a read", false, false, End::InRead, 0},
      {"inside a save-mode store", true, false, End::InStore, 0},
      // The close's change notice goes over the journal: it is replayed first.
      {"half-way through a save-mode store under the write lock", true, true, End::HalfStore, 0},
  };
  for (const Case& c : cases) {
    FileblockCreate(Stem, RL, 2, Keys({{10, true}, {10, false}}));
    FileblockCreate(Dir / "OTHER", RL, 0, KeyDefinitions{});
    const int status = RunChild([&] {
      Fileblock* b = nullptr;
      Fileblock* other = nullptr;
      FileblockOpen(b, Stem, {.SaveMode = c.SaveMode, .Net = c.Net});
      FileblockOpen(other, Dir / "OTHER");
      if (!EngineStatus) return 1;
      if (c.Net) FileblockLock(b);
      int32_t ref = 0;
      Bytes r = Record(RL, "kept");
      StoreNewRecord(b, ref, r.data(), RL);
      InsertKey(b, 1, ref, KeyText("KEPT").B);
      StoreNewRecord(other, ref, r.data(), RL);
      if (!EngineStatus) return 2;
      b->RecordTransform = EndInside;
      b->TransformUser = 7;
      switch (c.Where) {
        case End::InStore:
          StoreNewRecord(b, ref, r.data(), RL);
          break;
        case End::InRead:
          ReadRecord(b, 1, r.data(), RL);
          break;
        case End::HalfStore:
          // The engine's own steps of a store, its wrap-up not reached.
          EnterEngine(b, GuardWrite | GuardLockRequired);
          if (!Report(StoreRecordEntry(b, ref, r.data()))) return 4;
          platform::ExitProgram(7);
      }
      return 3;
    });
    EXPECT_EQ(ExitCodeOf(status), 7) << c.Name;
    Fileblock* b = nullptr;
    FileblockOpen(b, Stem);
    EXPECT_EQ(EngineErrorCode, c.OpenCode) << c.Name;
    if (b != nullptr) {
      EXPECT_EQ(CountUsedRecords(b), 1) << c.Name;
      EXPECT_EQ(KeyEntryCount(b, 1), 1) << c.Name;
      FileblockClose(b);
    }
    FileblockOpen(b, Dir / "OTHER");
    EXPECT_TRUE(EngineStatus) << c.Name << " " << EngineErrorCode;
    EXPECT_EQ(CountUsedRecords(b), 1) << c.Name;
    FileblockClose(b);
  }
}

// A defect met by any call, a search among them, leaves the in-use byte set
// by the close in every mode, so that the next open asks for the rebuild.
TEST_F(Engine, ADefectMetByASearchIsStillThereAtTheNextOpen) {
  struct Case {
    const char* Name;
    bool SaveMode;
    bool Net;
  };
  const Case cases[] = {
      {"plain", false, false}, {"save mode", true, false}, {"plain, net", false, true}, {"save mode, net", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    FileblockCreate(Stem, RL, 2, Keys({{10, true}, {10, false}}));
    Fileblock* b = Open();
    int32_t ref = 0;
    Bytes r = Record(RL, "one");
    StoreNewRecord(b, ref, r.data(), RL);
    InsertKey(b, 1, ref, KeyText("ONE").B);
    ASSERT_TRUE(EngineStatus) << EngineErrorCode;
    FileblockClose(b);
    // Key 1's only page says it holds more items than a page can.
    PatchWord(Stem + ".IX", size_t(2 * (62 * 10 + 564)), 200);
    b = Open(false, c.SaveMode, c.Net);
    ASSERT_NE(b, nullptr);
    ref = 0;
    KeyText key("");
    SeekKeyAtOrAfter(b, 1, ref, key.B);
    EXPECT_EQ(EngineErrorCode, 10010);
    FileblockClose(b);
    ASSERT_TRUE(EngineStatus) << EngineErrorCode;
    FileblockOpen(b, Stem, {});
    EXPECT_EQ(EngineErrorCode, 10010);
    if (b != nullptr) FileblockClose(b);
  }
}

// An index with no room left in the format for the pages an insert may take
// refuses the key before anything is marked or written, and the Fileblock
// stays sound.
TEST_F(Engine, AFullIndexRefusesAKeyBeforeAnythingChanges) {
  for (const bool saveMode : {false, true}) {
    SCOPED_TRACE(saveMode);
    FileblockCreate(Stem, RL, 2, Keys({{10, true}, {10, false}}));
    Fileblock* b = Open(false, saveMode);
    ASSERT_NE(b, nullptr);
    b->PageSetCount = Descriptor(*b, 1).Highest = int32_t(MaxFileEnd / b->PageSetSize) - 2;
    const uint32_t writes = platform::dos::OperationCount(platform::dos::Op::Write);
    InsertKey(b, 1, 1, KeyText("ONE").B);
    EXPECT_EQ(EngineErrorCode, 10415);
    EXPECT_EQ(platform::dos::OperationCount(platform::dos::Op::Write), writes);
    EXPECT_FALSE(FileblockDamaged(b));
    Descriptor(*b, 1).Highest = b->PageSetCount = 0;
    FileblockClose(b);
    ASSERT_TRUE(EngineStatus) << EngineErrorCode;
    b = Open();
    ASSERT_NE(b, nullptr);
    FileblockClose(b);
  }
}

TEST_F(Engine, RecordsAndKeysThroughTheEntryPoints) {
  Fileblock* b = Open();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(FileblockRecordLength(b), RL);
  EXPECT_FALSE(FileblockIsShared(b));
  int32_t refs[5];
  for (int i = 0; i < 5; ++i) {
    Bytes r = Record(RL, Numbered("rec", i));
    PutLong(r.data(), 12345);  // the engine's long is forced to 0
    StoreNewRecord(b, refs[i], r.data(), RL);
    ASSERT_TRUE(EngineStatus) << EngineErrorCode;
    InsertKey(b, 1, refs[i], KeyText(Numbered("K", 4 - i)).B);
    ASSERT_TRUE(EngineStatus) << EngineErrorCode;
  }
  EXPECT_EQ(CountUsedRecords(b), 5);
  EXPECT_EQ(RecordSlots(b), 6);
  EXPECT_EQ(KeyEntryCount(b, 1), 5);
  FreeRecord(b, refs[1]);
  EXPECT_TRUE(EngineStatus);
  int32_t ref = refs[0];
  StepToNextRecord(b, ref);
  EXPECT_EQ(ref, refs[2]);
  StepToPrevRecord(b, ref);
  EXPECT_EQ(ref, refs[0]);

  Bytes r(RL);
  ReadRecord(b, refs[3], r.data(), RL);
  ASSERT_TRUE(EngineStatus);
  EXPECT_EQ(GetLong(r.data()), 0);
  EXPECT_EQ(RecordText(r), "rec3");
  Bytes w = Record(RL, "changed");
  RewriteRecord(b, refs[3], w.data(), RL);
  ReadRecord(b, refs[3], r.data(), RL);
  EXPECT_EQ(RecordText(r), "changed");

  // Keys in order.
  KeyText k;
  int32_t kRef = 0;
  std::vector<std::string> seen;
  for (;;) {
    StepKeyForward(b, 1, kRef, k.B);
    if (!EngineStatus) break;
    seen.push_back(k.Text());
  }
  EXPECT_EQ(EngineErrorCode, 10250);
  EXPECT_EQ(seen, (std::vector<std::string>{"K0", "K1", "K2", "K3", "K4"}));
  KeyText want("K2");
  kRef = 0;
  SeekKeyAtOrAfter(b, 1, kRef, want.B);
  EXPECT_TRUE(EngineStatus);
  EXPECT_EQ(kRef, refs[2]);
  uint16_t fraction = 0;
  RecToFraction(b, fraction, 100, refs[4]);
  EXPECT_TRUE(EngineStatus);
  FractionToRec(b, 100, 100, ref);
  EXPECT_TRUE(EngineStatus);
  KeyToFraction(b, 1, fraction, 100, want.B, kRef);
  EXPECT_TRUE(EngineStatus);
  FractionToKey(b, 1, 0, 100, k.B, kRef);
  EXPECT_TRUE(EngineStatus);
  int32_t* highest = HighestRecordCounter(b);
  ASSERT_NE(highest, nullptr);
  EXPECT_EQ(*highest, 5);
  EXPECT_FALSE(RecordLockedHere(b, refs[0]));
}

void Scramble(void* record, int32_t length, uint8_t, int32_t user) {
  auto* p = static_cast<uint8_t*>(record);
  for (int32_t i = 4; i < length; ++i) p[i] = uint8_t(p[i] ^ uint8_t(user));
}

TEST_F(Engine, RecordTransformOnTheWayInAndOut) {
  Fileblock* b = Open();
  ASSERT_NE(b, nullptr);
  b->RecordTransform = Scramble;
  b->TransformUser = 0x5A;
  b->KeepDiskForm = false;
  Bytes r = Record(RL, "plain");
  int32_t ref = 0;
  StoreNewRecord(b, ref, r.data(), RL);
  ASSERT_TRUE(EngineStatus);
  EXPECT_EQ(RecordText(r), "plain");  // transformed back for the caller
  const Bytes dat = ReadWhole(Stem + ".DAT");
  EXPECT_EQ(dat[size_t(ref) * RL + 4], uint8_t('p' ^ 0x5A));
  Bytes back(RL);
  ReadRecord(b, ref, back.data(), RL);
  EXPECT_EQ(RecordText(back), "plain");
}

// A rewrite reads the record it replaces once, or not at all when the caller
// gives the copy it read under the lock it still holds: those bytes tell that
// the record is in use and go back when the write fails, or into the journal
// of a save-mode change, whose undo puts them back. A transformed copy is not
// the file's bytes and is not used.
TEST_F(Engine, ARewriteReadsTheRecordItReplacesOnce) {
  struct Case {
    const char* Name;
    bool SaveMode;
    bool InChange;
    bool GiveCopy;
    bool Transformed;
    bool ShortWrite;
  };
  const Case cases[] = {
      {"plain", false, false, false, false, false},
      {"plain, copy given", false, false, true, false, false},
      {"plain, short write, copy given", false, false, true, false, true},
      {"plain, short write, transformed copy", false, false, true, true, true},
      {"save mode, copy given", true, false, true, false, false},
      {"save-mode change", true, true, false, false, false},
      {"save-mode change, copy given", true, true, true, false, false},
      {"save-mode change, transformed copy", true, true, true, true, false},
  };
  for (const Case& c : cases) {
    Fileblock* b = Open(false, c.SaveMode);
    ASSERT_NE(b, nullptr) << c.Name;
    if (c.Transformed) {
      b->RecordTransform = Scramble;
      b->TransformUser = 0x5A;
    }
    Bytes r = Record(RL, "before"), copy(RL);
    int32_t ref = 0;
    StoreNewRecord(b, ref, r.data(), RL);
    ReadRecord(b, ref, copy.data(), RL);
    ASSERT_TRUE(EngineStatus) << c.Name << " " << EngineErrorCode;
    if (c.InChange) FileblockBeginChange(b);
    platform::dos::ClearFaults();
    if (c.ShortWrite)
      platform::dos::InjectFault({.op = platform::dos::Op::Write, .short_transfer = true, .short_count = 10});
    Bytes w = Record(RL, "after");
    RewriteRecord(b, ref, w.data(), RL, c.GiveCopy ? copy.data() : nullptr);
    EXPECT_EQ(EngineStatus, !c.ShortWrite) << c.Name << " " << EngineErrorCode;
    EXPECT_EQ(platform::dos::OperationCount(platform::dos::Op::Read), c.GiveCopy && !c.Transformed ? 0u : 1u) << c.Name;
    platform::dos::ClearFaults();
    if (c.InChange) {
      FileblockEndChange(b, false);
      ASSERT_TRUE(EngineStatus) << c.Name << " " << EngineErrorCode;
    }
    ClearEngineStatus();
    ReadRecord(b, ref, r.data(), RL);
    ASSERT_TRUE(EngineStatus) << c.Name << " " << EngineErrorCode;
    EXPECT_EQ(RecordText(r), c.InChange || c.ShortWrite ? "before" : "after") << c.Name;
    FileblockClose(b);
    ASSERT_TRUE(EngineStatus) << c.Name << " " << EngineErrorCode;
  }
}

TEST_F(Engine, ExitEngineClosesEveryFileblock) {
  Fileblock* a = Open();
  FileblockCreate(Dir / "SECOND", RL, 0, KeyDefinitions{});
  Fileblock* b = nullptr;
  FileblockOpen(b, Dir / "SECOND", {.SaveMode = true});
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ExitEngine();
  EXPECT_TRUE(EngineStatus);
  EXPECT_EQ(OpenFileblockList, nullptr);
  EXPECT_EQ(platform::dos::OpenHandleCount(), 0u);
  FileblockKeyCount(a);
  EXPECT_EQ(EngineErrorCode, 10445);
}

TEST_F(Engine, IsSharedKeepStatusKeepsAPendingFailure) {
  Fileblock* b = Open(false, false, true);
  ASSERT_NE(b, nullptr);
  KeyEntryCount(b, 0);
  ASSERT_EQ(EngineErrorCode, 10164);
  EXPECT_TRUE(FileblockIsSharedKeepStatus(b));
  EXPECT_EQ(EngineErrorCode, 10164);
  EXPECT_EQ(EngineNetworkType(), NONET);
  FileblockLock(b);
  EXPECT_TRUE(FileblockIsLocked(b));
  FileblockReadLock(b);
  EXPECT_FALSE(FileblockIsLocked(b));
  EXPECT_TRUE(FileblockIsReadLocked(b));
  FileblockUnlock(b);
  EXPECT_FALSE(FileblockIsReadLocked(b));
}

}  // namespace
