// Several stations on one database: separate Fileblocks in this process, and
// child processes where a station must die holding its locks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "engine/engine.h"
#include "engine/fileblockobject.h"
#include "engine/stations.h"
#include "life_support.h"
#include "platform/core/clock.h"
#include "platform/core/heap.h"
#include "platform/netware/netware.h"

using namespace engine;

using namespace life_test;

namespace {

constexpr int32_t RL = 32;
// Station n is marked by a lock on the byte at this base minus n, for station 17 at 0x7FFFFFEE.
// That is far behind the end of the small .DIA file, so these locks do not cover its contents.
constexpr int64_t StationBytesBase = 0x7FFFFFFF;

// Runs first: a process that has started MSNET cannot start NOVELL.
TEST(NovellStations, WriteLocksExcludeEachOther) {
  if (EngineStarted) GTEST_SKIP() << "the engine of this process is started already";
  TempDir dir;
  const std::string stem = dir / "NW";
  const int status = RunChild([&] {
    platform::FakeClock clock;
    platform::ClockScope scope(clock);
    InitEngineUnit();
    if (InitEngine(NOVELL, int32_t(MinimumPoolRequest), 0) != 8) return 1;
    FileblockCreate(stem, RL, 1, Keys({{8, true}}));
    Fileblock *a = nullptr, *b = nullptr;
    FileblockOpen(a, stem, {.Net = true});
    FileblockOpen(b, stem, {.Net = true});
    if (a == nullptr || b == nullptr) return 2;
    FileblockLock(a);
    if (!EngineStatus) return 3;
    FileblockLock(b);
    if (EngineErrorCode != 10330) return 4;
    InsertKey(a, 1, 1, KeyText("NW").B);
    FileblockUnlock(a);
    if (!EngineStatus) return 5;
    FileblockLock(b);
    if (!EngineStatus) return 6;
    if (KeyEntryCount(b, 1) != 1) return 7;
    FileblockUnlock(b);
    FileblockClose(a);
    FileblockClose(b);
    return EngineStatus ? 0 : 8;
  });
  EXPECT_EQ(ExitCodeOf(status), 0);
}

class Stations : public ::testing::Test {
 public:
  void SetUp() override {
    EnsureEngine(MSNET);
    platform::dos::ClearFaults();
    Stem = Dir / "NET";
    Create(1);
  }
  void TearDown() override {
    platform::dos::ClearFaults();
    NotTheOutcome(FileblockCloseAll());
  }
  void Create(int keyCount) {
    KeyDefinitions k;
    for (auto& d : k.Keys) d = {10, true};
    FileblockCreate(Stem, RL, uint16_t(keyCount), k);
    ASSERT_TRUE(EngineStatus) << EngineErrorCode;
  }
  Fileblock* Open(bool saveMode = false, bool readOnly = false, bool allReadOnly = false) {
    Fileblock* b = nullptr;
    FileblockOpen(b, Stem, {.ReadOnly = readOnly, .AllReadOnly = allReadOnly, .SaveMode = saveMode, .Net = true});
    EXPECT_TRUE(EngineStatus) << EngineErrorCode;
    return b;
  }
  // Stores a record with its key under the write lock.
  void Add(Fileblock* b, const std::string& key, int keyNr = 1) {
    FileblockLock(b);
    ASSERT_TRUE(EngineStatus) << EngineErrorCode;
    int32_t ref = 0;
    Bytes r = Record(RL, key);
    StoreNewRecord(b, ref, r.data(), RL);
    ASSERT_TRUE(EngineStatus) << EngineErrorCode;
    InsertKey(b, keyNr, ref, KeyText(key).B);
    ASSERT_TRUE(EngineStatus) << EngineErrorCode;
    FileblockUnlock(b);
    ASSERT_TRUE(EngineStatus) << EngineErrorCode;
  }
  // Every entry of key 1 in order, as this station sees them.
  std::vector<std::string> Entries(Fileblock* b, int keyNr = 1) {
    std::vector<std::string> out;
    FileblockReadLock(b);
    EXPECT_TRUE(EngineStatus) << EngineErrorCode;
    KeyText k;
    int32_t ref = 0;
    SeekKeyAtOrAfter(b, keyNr, ref, k.B);
    while (EngineStatus) {
      out.push_back(k.Text());
      StepKeyForward(b, keyNr, ref, k.B);
    }
    FileblockUnlock(b);
    return out;
  }
  Bytes Slot(Fileblock* b, int station) {
    const Bytes d = ReadWhole(Stem + ".DIA");
    const NetInfo& n = *b->NetInfo;
    const size_t at = size_t(3 + station * n.SlotLength);
    if (d.size() < at + n.SlotLength) return {};
    return Bytes(d.begin() + long(at), d.begin() + long(at + n.SlotLength));
  }

  platform::FakeClock Clock;
  platform::ClockScope Scope{Clock};
  TempDir Dir;
  std::string Stem;
};

TEST_F(Stations, AChangeIsSeenAtTheOthersNextEntry) {
  Fileblock* a = Open();
  Fileblock* b = Open();
  Fileblock* c = Open();
  ASSERT_TRUE(a && b && c);
  EXPECT_TRUE(FileblockIsShared(a));
  std::set<uint16_t> own{a->NetInfo->OwnStation, b->NetInfo->OwnStation, c->NetInfo->OwnStation};
  EXPECT_EQ(own.size(), 3u) << "each station has a slot of its own";
  EXPECT_EQ(Entries(b), std::vector<std::string>{});

  Add(a, "ALPHA");
  EXPECT_EQ(Slot(b, b->NetInfo->OwnStation), Bytes{0x07}) << "data, key 1, anything";
  EXPECT_EQ(Slot(a, a->NetInfo->OwnStation), Bytes{0x00});

  const uint32_t reads0 = platform::dos::OperationCount(platform::dos::Op::Read);
  EXPECT_EQ(CountUsedRecords(b), 1);
  const uint32_t reads1 = platform::dos::OperationCount(platform::dos::Op::Read);
  EXPECT_EQ(KeyEntryCount(b, 1), 1);
  const uint32_t reads2 = platform::dos::OperationCount(platform::dos::Op::Read);
  EXPECT_GT(reads1 - reads0, 2u) << "the headers were read again";
  EXPECT_EQ(reads2 - reads1, 2u) << "only the head of the dialog file and the own slot";
  EXPECT_EQ(Slot(b, b->NetInfo->OwnStation), Bytes{0x00});
  EXPECT_EQ(Entries(b), std::vector<std::string>{"ALPHA"});
  EXPECT_EQ(Entries(c), std::vector<std::string>{"ALPHA"});
  // A call without a lock held its read lock only for the call.
  const uint64_t slept = Clock.Slept();
  FileblockLock(a);
  EXPECT_TRUE(EngineStatus);
  EXPECT_EQ(Clock.Slept(), slept);
  FileblockUnlock(a);

  Add(c, "BRAVO");
  Add(b, "CHARLIE");
  for (Fileblock* s : {a, b, c}) {
    EXPECT_EQ(Entries(s), (std::vector<std::string>{"ALPHA", "BRAVO", "CHARLIE"}));
    EXPECT_EQ(CountUsedRecords(s), 3);
  }
  EXPECT_FALSE(FileblockIsLocked(a));
  EXPECT_FALSE(FileblockIsReadLocked(a));
}

TEST_F(Stations, AWriteLockMakesTheOthersWaitAndFail) {
  Fileblock* a = Open();
  Fileblock* b = Open();
  ASSERT_TRUE(a && b);
  FileblockLock(a);
  ASSERT_TRUE(FileblockIsLocked(a));

  uint64_t before = Clock.Slept();
  FileblockLock(b);
  EXPECT_EQ(EngineErrorCode, 10330);
  EXPECT_EQ(EngineErrorKind(), ErrorKindLocked);
  EXPECT_EQ(Clock.Slept() - before, 47u * 64u) << "48 tries within 3072 ms";
  EXPECT_FALSE(FileblockIsLocked(b));

  before = Clock.Slept();
  EXPECT_EQ(CountUsedRecords(b), 0);
  EXPECT_EQ(EngineErrorCode, 10399);
  EXPECT_EQ(EngineErrorKind(), ErrorKindLocked);
  EXPECT_EQ(Clock.Slept() - before, 11u * 64u) << "12 tries within 768 ms";
  FileblockReadLock(b);
  EXPECT_EQ(EngineErrorCode, 10332);
  int32_t ref = 0;
  Bytes r = Record(RL, "x");
  StoreNewRecord(b, ref, r.data(), RL);
  EXPECT_EQ(EngineErrorCode, 10398);

  // While A holds the write lock its own calls take no read lock.
  EXPECT_EQ(CountUsedRecords(a), 0);
  EXPECT_TRUE(EngineStatus);
  FileblockUnlock(a);
  FileblockLock(b);
  EXPECT_TRUE(EngineStatus) << EngineErrorCode;
  FileblockUnlock(b);

  // Read locks of different stations live together; a writer waits for them.
  FileblockReadLock(a);
  FileblockReadLock(b);
  EXPECT_TRUE(EngineStatus);
  Fileblock* c = Open();
  ASSERT_NE(c, nullptr);
  FileblockLock(c);
  EXPECT_EQ(EngineErrorCode, 10330);
  // A read lock turns into the write lock once the others are gone.
  FileblockUnlock(b);
  FileblockLock(a);
  EXPECT_TRUE(EngineStatus) << EngineErrorCode;
  EXPECT_TRUE(FileblockIsLocked(a));
  EXPECT_FALSE(FileblockIsReadLocked(a));
  FileblockUnlock(a);
}

TEST_F(Stations, NoChangeNoNotice) {
  Fileblock* a = Open();
  Fileblock* b = Open();
  ASSERT_TRUE(a && b);
  const Bytes dia = ReadWhole(Stem + ".DIA");
  const uint32_t writes = platform::dos::OperationCount(platform::dos::Op::Write);
  FileblockLock(a);
  EXPECT_EQ(CountUsedRecords(a), 0);
  FileblockUnlock(a);
  EXPECT_TRUE(EngineStatus);
  EXPECT_EQ(platform::dos::OperationCount(platform::dos::Op::Write), writes);
  EXPECT_EQ(ReadWhole(Stem + ".DIA"), dia);
}

TEST_F(Stations, SaveModeTellsEveryStationThatEverythingChanged) {
  Fileblock* a = Open(true);
  Fileblock* b = Open();
  Fileblock* c = Open(true);
  ASSERT_TRUE(a && b && c);
  Add(a, "SAVED");
  EXPECT_EQ(Slot(b, b->NetInfo->OwnStation), Bytes{0xFF});
  EXPECT_EQ(Slot(b, c->NetInfo->OwnStation), Bytes{0xFF});
  EXPECT_EQ(Slot(b, a->NetInfo->OwnStation), Bytes{0x00});
  const size_t size = ReadWhole(Stem + ".DIA").size();
  EXPECT_EQ(size, size_t(3 + 251 * a->NetInfo->SlotLength)) << "the station area is back after the change";
  EXPECT_EQ(Entries(b), std::vector<std::string>{"SAVED"});
  EXPECT_EQ(Entries(c), std::vector<std::string>{"SAVED"});

  // A refused change leaves the station area alone.
  const Bytes dia = ReadWhole(Stem + ".DIA");
  InsertKey(c, 1, 1, KeyText("NOTLOCKED").B);
  EXPECT_EQ(EngineErrorCode, 10398);
  EXPECT_EQ(ReadWhole(Stem + ".DIA"), dia);
  FileblockLock(c);
  InsertKey(c, 1, 1, KeyText("FAR TOO LONG").B);
  EXPECT_EQ(EngineErrorCode, 10125);
  FileblockUnlock(c);
  EXPECT_EQ(Entries(a), std::vector<std::string>{"SAVED"});
}

TEST_F(Stations, SevenKeysHaveTwoByteSlots) {
  Create(7);
  Fileblock* a = Open();
  Fileblock* b = Open();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->NetInfo->SlotLength, 2);
  EXPECT_EQ(KeyEntryCount(b, 7), 0);  // takes in A's fresh start
  EXPECT_EQ(Slot(b, b->NetInfo->OwnStation), (Bytes{0x00, 0x00}));
  FileblockLock(a);
  InsertKey(a, 7, 1, KeyText("SEVEN").B);
  FileblockUnlock(a);
  ASSERT_TRUE(EngineStatus) << EngineErrorCode;
  EXPECT_EQ(Slot(b, b->NetInfo->OwnStation), (Bytes{0x80, 0x01})) << "key 7 and the bit for anything";
  EXPECT_EQ(KeyEntryCount(b, 7), 1);
}

TEST_F(Stations, EveryStationNumberTaken) {
  Fileblock* a = Open();
  ASSERT_NE(a, nullptr);
  FileblockClose(a);
  // Another program holds every station byte.
  const auto h = platform::dos::Open(Stem + ".DIA", platform::dos::ReadWrite | platform::dos::DenyNone);
  ASSERT_TRUE(h.Ok());
  for (uint32_t n = 1; n <= MaxStations; ++n)
    ASSERT_TRUE(platform::dos::Lock(h.handle, uint32_t(StationBytesBase - n), 1).Ok());
  Fileblock* b = nullptr;
  FileblockOpen(b, Stem, {.Net = true});
  EXPECT_EQ(EngineErrorCode, 10306);
  EXPECT_EQ(EngineErrorKind(), ErrorKindLocked);
  EXPECT_EQ(b, nullptr);
  ASSERT_TRUE(platform::dos::Unlock(h.handle, uint32_t(StationBytesBase - 17), 1).Ok());
  FileblockOpen(b, Stem, {.Net = true});
  ASSERT_TRUE(EngineStatus) << EngineErrorCode;
  EXPECT_EQ(b->NetInfo->OwnStation, 17);
  FileblockClose(b);

  // A station in the middle of its open holds byte 3: the next open waits, then gives up.
  ASSERT_TRUE(platform::dos::Lock(h.handle, 3, 1).Ok());
  const uint64_t before = Clock.Slept();
  FileblockOpen(b, Stem, {.Net = true});
  EXPECT_EQ(EngineErrorCode, 10355);
  EXPECT_EQ(EngineErrorKind(), ErrorKindLocked);
  EXPECT_GE(Clock.Slept() - before, 3000u);
  platform::dos::Close(h.handle);
}

TEST_F(Stations, AllReadOnlyOpensTakeNoLocks) {
  Fileblock* a = Open();
  ASSERT_NE(a, nullptr);
  Add(a, "ONE");
  FileblockLock(a);
  Fileblock* r = Open(false, false, true);
  ASSERT_NE(r, nullptr);
  EXPECT_TRUE(r->ReadOnly);
  EXPECT_EQ(KeyEntryCount(r, 1), 1) << "read while another station holds the write lock";
  FileblockLock(r);
  EXPECT_TRUE(EngineStatus);
  EXPECT_FALSE(FileblockIsLocked(r));
  FileblockUnlock(a);
  Fileblock* r2 = Open(false, false, true);
  ASSERT_NE(r2, nullptr);
  EXPECT_EQ(Entries(r2), std::vector<std::string>{"ONE"});
  const Bytes dia = ReadWhole(Stem + ".DIA");
  FileblockClose(r);
  FileblockClose(r2);
  EXPECT_TRUE(EngineStatus);
  EXPECT_EQ(ReadWhole(Stem + ".DIA"), dia);
}

TEST_F(Stations, ARepairWaitsForTheStationsThatAreOpen) {
  Fileblock* a = Open(true);
  ASSERT_NE(a, nullptr);
  Add(a, "BEFORE");
  // What an interrupted station left: the station area is gone.
  WriteWhole(Stem + ".DIA", Bytes{0, 0xD0, 0x07});
  Fileblock* d = nullptr;
  FileblockOpen(d, Stem, {.SaveMode = true, .Net = true});
  EXPECT_EQ(EngineErrorCode, 10360);
  EXPECT_EQ(EngineErrorKind(), ErrorKindLocked);
  // The station that is open repairs at its next call, and the open goes through.
  EXPECT_EQ(KeyEntryCount(a, 1), 1);
  ASSERT_TRUE(EngineStatus) << EngineErrorCode;
  FileblockOpen(d, Stem, {.SaveMode = true, .Net = true});
  ASSERT_TRUE(EngineStatus) << EngineErrorCode;
  EXPECT_EQ(Entries(d), std::vector<std::string>{"BEFORE"});
}

TEST_F(Stations, NetOpenRefusals) {
  Fileblock* a = Open();
  ASSERT_NE(a, nullptr);
  FileblockClose(a);
  const Bytes dia = ReadWhole(Stem + ".DIA");

  // A lock layer that grants a second lock of the same byte protects nothing.
  const LockDriverVectors saved = LockDriver;
  LockDriver = NonetDriver;
  Fileblock* b = nullptr;
  FileblockOpen(b, Stem, {.Net = true});
  LockDriver = saved;
  EXPECT_EQ(EngineErrorCode, 10480);
  EXPECT_EQ(b, nullptr);

  // The open lock cannot be let go.
  platform::dos::InjectFault({platform::dos::Op::Unlock, 1, platform::dos::LockViolation});
  FileblockOpen(b, Stem, {.Net = true});
  platform::dos::ClearFaults();
  EXPECT_EQ(EngineErrorCode, 10342);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(OpenFileblockList, nullptr);

  // Every amount of memory gives the open or a memory code, and nothing is
  // left behind.
  std::set<int16_t> codes;
  for (size_t budget = 0; budget < 20000; budget += 16) {
    const size_t inUse = platform::heap::InUse();
    {
      platform::heap::BudgetScope scope(budget);
      FileblockOpen(b, Stem, {.Net = true});
    }
    if (EngineStatus) {
      FileblockClose(b);
      ASSERT_TRUE(EngineStatus) << EngineErrorCode;
      break;
    }
    codes.insert(EngineErrorCode);
    EXPECT_EQ(platform::heap::InUse(), inUse) << budget;
    EXPECT_EQ(platform::dos::OpenHandleCount(), 0u) << budget;
  }
  for (int16_t c : codes) EXPECT_TRUE(c == 10100 || c == 10030 || c == 10356) << c;
  EXPECT_TRUE(codes.count(10100) && codes.count(10356));
  EXPECT_EQ(ReadWhole(Stem + ".DIA"), dia);
}

TEST_F(Stations, ACloseUnderTheWriteLockSendsItsChanges) {
  Fileblock* a = Open();
  Fileblock* b = Open();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(KeyEntryCount(b, 1), 0);
  FileblockLock(a);
  int32_t ref = 0;
  Bytes r = Record(RL, "LAST");
  StoreNewRecord(a, ref, r.data(), RL);
  InsertKey(a, 1, ref, KeyText("LAST").B);
  ASSERT_TRUE(EngineStatus);
  FileblockClose(a);
  ASSERT_TRUE(EngineStatus) << EngineErrorCode;
  EXPECT_EQ(Entries(b), std::vector<std::string>{"LAST"});
  EXPECT_EQ(CountUsedRecords(b), 1);
  EXPECT_EQ(ReadWhole(Stem + ".DAT")[DataInUseOffset], 0);
}

TEST_F(Stations, AHeaderThatChangedItsShapeIsRefused) {
  Fileblock* a = Open();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(KeyEntryCount(a, 1), 0);
  // Somebody rewrote the data header with another key count and told A.
  PatchLong(Stem + ".DAT", 16, 9);
  PatchByte(Stem + ".DIA", size_t(3 + a->NetInfo->OwnStation * a->NetInfo->SlotLength), 0x05);
  CountUsedRecords(a);
  EXPECT_FALSE(EngineStatus);
  EXPECT_EQ(a->KeyCount, 1);
  EXPECT_TRUE(a->NetInfo->RefreshPending);
  PatchLong(Stem + ".DAT", 16, 1);
  EXPECT_EQ(CountUsedRecords(a), 0);
  EXPECT_TRUE(EngineStatus) << EngineErrorCode;
  EXPECT_FALSE(a->NetInfo->RefreshPending);
}

TEST_F(Stations, AFailedChangeOutsideSaveModeStopsEveryStation) {
  Fileblock* a = Open();
  Fileblock* b = Open();
  ASSERT_TRUE(a && b);
  for (int i = 0; i < 70; ++i) Add(a, Numbered("K", 100 + i));
  FileblockClose(a);
  a = Open();
  ASSERT_NE(a, nullptr);
  FileblockLock(a);
  ASSERT_TRUE(EngineStatus);
  // The leaf cannot be read in the middle of the insert.
  platform::dos::InjectFault({platform::dos::Op::Read, 2, platform::dos::ReadFault});
  InsertKey(a, 1, 1, KeyText("K150X").B);
  platform::dos::ClearFaults();
  EXPECT_FALSE(EngineStatus);
  FileblockUnlock(a);
  EXPECT_TRUE(EngineStatus) << EngineErrorCode;
  EXPECT_EQ(ReadWhole(Stem + ".DAT")[DataInUseOffset], 1);
  FileblockLock(b);
  EXPECT_EQ(EngineErrorCode, 10010);
  FileblockLock(a);
  EXPECT_EQ(EngineErrorCode, 10010);
}

// ---- stations that die -------------------------------------------------------------

TEST_F(Stations, AStationKilledInSaveModeIsUndoneByTheOthers) {
  Fileblock* b = Open();
  Fileblock* c = Open(true);
  ASSERT_TRUE(b && c);
  Fileblock* seed = Open(true);
  for (int i = 0; i < 70; ++i) Add(seed, Numbered("K", 100 + i));
  FileblockClose(seed);
  std::vector<std::string> before = Entries(b);
  ASSERT_EQ(before.size(), 70u);

  int undone = 0, kept = 0;
  for (uint32_t cut = 1; cut <= 24; cut += 1) {
    {
      Station a([&] {
        Fileblock* s = nullptr;
        FileblockOpen(s, Stem, {.SaveMode = true, .Net = true});
        FileblockLock(s);
        if (!EngineStatus) return;
        platform::dos::CrashAtWrite(cut);
        // Enough to split the leaf.
        for (int i = 0; i < 3; ++i) InsertKey(s, 1, 1, KeyText(Numbered("K1", 50 + i).append("X")).B);
        ClearEngineStatus();
      });
      ASSERT_TRUE(a.Ok) << cut;
    }  // killed holding the write lock
    const std::vector<std::string> after = Entries(b);
    ASSERT_TRUE(EngineStatus) << cut << ": " << EngineErrorCode;
    EXPECT_EQ(Entries(c), after) << cut << ": the third station sees the same";
    EXPECT_TRUE(std::is_sorted(after.begin(), after.end())) << cut;
    EXPECT_EQ(int32_t(after.size()), KeyEntryCount(b, 1)) << cut;
    if (after == before) {
      ++undone;
    } else {
      ++kept;
      // The others see whole inserts only, in their order.
      EXPECT_TRUE(std::includes(after.begin(), after.end(), before.begin(), before.end())) << cut;
      // Put the database back for the next round.
      FileblockLock(b);
      for (const std::string& k : after)
        if (!std::binary_search(before.begin(), before.end(), k)) RemoveKey(b, 1, 1, KeyText(k).B);
      FileblockUnlock(b);
      ASSERT_TRUE(EngineStatus) << EngineErrorCode;
    }
    // The database goes on working for the stations still there.
    Add(b, Numbered("Z", 100 + cut));
    before = Entries(b);
    ASSERT_EQ(before.back(), Numbered("Z", 100 + cut));
  }
  EXPECT_GT(undone, 3);
  EXPECT_GT(kept, 0);
}

// A save-mode station that dies after the end of its journal (the word 2000
// written over it in place and committed) and before its unlock wrote the
// notice leaves the journal's bytes where the slots are. Its change stands;
// the first station to look reads everything again and, if it may write,
// sends the notice the dead one owed and cuts the journal off.
TEST_F(Stations, AChangeWhoseNoticeDiedWithItsStationIsSeenByEveryone) {
  struct Case {
    const char* What;
    bool SaveMode, ReadOnly, Adds;  // the station that looks first
  };
  const Case cases[] = {
      {"a reader", false, false, false},          {"a save-mode reader", true, false, false},
      {"a read-only reader", false, true, false}, {"a writer", false, false, true},
      {"a save-mode writer", true, false, true},
  };
  int round = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.What);
    Stem = Dir / ("UNNOTICED" + std::to_string(++round));
    Create(1);
    Fileblock* other = Open(true);
    Fileblock* first = Open(k.SaveMode, k.ReadOnly);
    ASSERT_TRUE(first && other);
    Add(other, "BEFORE");
    ASSERT_EQ(Entries(first), std::vector<std::string>{"BEFORE"});
    ASSERT_EQ(Entries(other), std::vector<std::string>{"BEFORE"});
    const size_t area = size_t(3 + 251 * first->NetInfo->SlotLength);
    {
      Station a([&] {
        Fileblock* s = nullptr;
        FileblockOpen(s, Stem, {.SaveMode = true, .Net = true});
        FileblockLock(s);
        FileblockBeginChange(s);
        int32_t ref = 0;
        Bytes r = Record(RL, "DONE");
        StoreNewRecord(s, ref, r.data(), RL);
        InsertKey(s, 1, ref, KeyText("DONE").B);
        FileblockEndChange(s, true);
      });
      ASSERT_TRUE(a.Ok);
    }  // killed before its unlock
    const Bytes left = ReadWhole(Stem + ".DIA");
    ASSERT_GT(left.size(), area) << "the journal is still behind the word";
    ASSERT_EQ(GetWord(left.data() + 1), StationAreaWord);

    const std::vector<std::string> both{"BEFORE", "DONE"};
    if (k.Adds) {
      Add(first, "AFTER");
      EXPECT_EQ(Entries(first), (std::vector<std::string>{"AFTER", "BEFORE", "DONE"}));
    } else {
      EXPECT_EQ(CountUsedRecords(first), 2);
      EXPECT_TRUE(EngineStatus) << EngineErrorCode;
      EXPECT_EQ(Entries(first), both);
    }
    const Bytes dia = ReadWhole(Stem + ".DIA");
    if (k.ReadOnly) {
      EXPECT_EQ(dia, left) << "a read-only station writes nothing";
    } else {
      EXPECT_EQ(dia.size(), area) << "the journal is cut off behind the area";
      // Data, key 1 and anything else: all there is to read again.
      const Bytes slot = Slot(first, other->NetInfo->OwnStation);
      EXPECT_TRUE(slot.size() == 1 && (slot[0] & 0x07) == 0x07);
    }
    EXPECT_EQ(Entries(other), k.Adds ? (std::vector<std::string>{"AFTER", "BEFORE", "DONE"}) : both);
    EXPECT_EQ(ReadWhole(Stem + ".DIA").size(), area);
    FileblockClose(first);
    FileblockClose(other);
    ASSERT_TRUE(EngineStatus) << EngineErrorCode;
  }
}

TEST_F(Stations, AStationKilledOutsideSaveModeIsDetected) {
  Fileblock* b = Open();
  ASSERT_NE(b, nullptr);
  Add(b, "FIRST");
  {
    Station a([&] {
      Fileblock* s = nullptr;
      FileblockOpen(s, Stem, {.Net = true});
      FileblockLock(s);
      if (!EngineStatus) return;
      InsertKey(s, 1, 1, KeyText("HALF").B);
    });
    ASSERT_TRUE(a.Ok);
  }
  // Reading goes on; a change is refused, and so is a new open, until a rebuild.
  EXPECT_EQ(KeyEntryCount(b, 1), 1);
  FileblockLock(b);
  EXPECT_EQ(EngineErrorCode, 10010);
  EXPECT_FALSE(FileblockIsLocked(b));
  Fileblock* c = nullptr;
  FileblockOpen(c, Stem, {.Net = true});
  EXPECT_EQ(EngineErrorCode, 10010);
  FileblockClose(b);
  EXPECT_EQ(ReadWhole(Stem + ".DAT")[DataInUseOffset], 1) << "nobody clears the mark";
}

}  // namespace

namespace {

// The object of an import: key 1 is the record's text after the engine's long.
class LoadingObject : public FileblockObject {
 public:
  platform::Text255 MakeKey(const void* record, uint16_t) override {
    const char* p = static_cast<const char*>(record) + 4;
    return platform::Text255::Cut(std::string(p, strnlen(p, RL - 4)));
  }
  bool RecordsEqual(const void* a, const void* b) override { return std::memcmp(a, b, RL) == 0; }
  bool RetryLock() override { return false; }
  void ShowRebuildProgress(uint16_t, int32_t, int32_t, void*, uint16_t) override {}
  void ReportDbError() override {}
};

// A bulk load on a shared database holds the write lock for the whole run;
// afterwards every station sees the records with their keys.
TEST_F(Stations, ABulkLoadHoldsTheLockAndEndsWithEveryKey) {
  for (const bool saveMode : {false, true}) {
    FileblockErase(Stem);
    Create(1);
    LoadingObject o;
    ASSERT_TRUE(o.Open(Stem, false, false, saveMode, true));
    Fileblock* other = Open(saveMode);
    ASSERT_NE(other, nullptr);
    ASSERT_TRUE(o.BeginBulkLoad());
    FileblockLock(other);
    EXPECT_FALSE(EngineStatus);
    std::vector<std::string> expected;
    for (int i = 0; i < 300; ++i) {
      const std::string key = "R" + std::to_string((i * 7) % 300);
      Bytes r = Record(RL, key);
      int32_t ref = 0;
      ASSERT_TRUE(o.AddBulkRecord(ref, r.data()));
      expected.push_back(key);
    }
    // The other station closes before the keys are built (the rebuild
    // works on the closed database).
    FileblockClose(other);
    ASSERT_TRUE(EngineStatus) << EngineErrorCode;
    ASSERT_TRUE(o.EndBulkLoad()) << EngineErrorCode;
    std::sort(expected.begin(), expected.end());
    Fileblock* later = Open(saveMode);
    ASSERT_NE(later, nullptr);
    EXPECT_EQ(Entries(later), expected);
    EXPECT_EQ(Entries(o.Block), expected);
    FileblockClose(later);
    EXPECT_TRUE(o.Close());
  }
}

}  // namespace
