#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <set>

#include "engine/fileblockobject.h"
#include "platform/core/clock.h"
#include "top_support.h"

using namespace engine;

using namespace top_test;
namespace dos = platform::dos;

namespace {

class ObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartEngine();
    dos::ClearFaults();
    ClearEngineStatus();
  }
  void TearDown() override { dos::ClearFaults(); }
  std::string Stem() const { return dir_ / "PEOPLE"; }
  TempDir dir_;
};

std::vector<Bytes> ThreePeople() {
  return {Rec("SMITH", "ANN", "A1"), Rec("JONES", "BOB", "B2"), Rec("BROWN", "CAROL", "C3")};
}

TEST_F(ObjectTest, ModifyWithAChangedKeyReplacesOnlyThatKey) {
  MakeDatabase(Stem(), ThreePeople());
  TestObject o;
  ASSERT_TRUE(o.Open(Stem(), false, false, false, false));
  const Scan before = FullScan(o.Block);
  Bytes old = Rec("JONES", "BOB", "B2"), updated = Rec("JONES", "ROBERT", "B2");
  o.ModifyRecord(2, old.data(), updated.data());
  ASSERT_TRUE(EngineStatus) << EngineErrorCode;
  const Scan after = FullScan(o.Block);
  EXPECT_EQ(after.Keys[0], before.Keys[0]);
  EXPECT_EQ(after.Keys[2], before.Keys[2]);
  EXPECT_EQ(KeySets(after)[1], (std::set<std::pair<std::string, int32_t>>{{"ANN", 1}, {"ROBERT", 2}, {"CAROL", 3}}));
  EXPECT_EQ(Field(after.Records.at(2).data(), 2), "ROBERT");
  EXPECT_TRUE(o.Reports.empty());
  EXPECT_TRUE(o.Close());
}

TEST_F(ObjectTest, StoredRecordChangedOrDeletedGives8101And8102AndChangesNothing) {
  MakeDatabase(Stem(), ThreePeople());
  TestObject o;
  ASSERT_TRUE(o.Open(Stem(), false, false, false, false));
  // Another writer changes record 1 and deletes record 3 behind the form's back.
  Bytes changed = Rec("SMITH", "ANNIE", "A1");
  RewriteRecord(o.Block, 1, changed.data(), RecLen);
  ASSERT_TRUE(EngineStatus);
  const Scan before = FullScan(o.Block);

  Bytes old = Rec("SMITH", "ANN", "A1"), updated = Rec("SMYTH", "ANN", "A1");
  o.ModifyRecord(1, old.data(), updated.data());
  EXPECT_FALSE(EngineStatus);
  EXPECT_EQ(EngineErrorCode, ErrRecordModified);
  o.DeleteRecord(1, old.data());
  EXPECT_EQ(EngineErrorCode, ErrRecordModified);
  EXPECT_EQ(FullScan(o.Block), before);

  // Deleted through the engine alone: the record reads as free.
  FreeRecord(o.Block, 3);
  ASSERT_TRUE(EngineStatus);
  const Scan gone = FullScan(o.Block);
  Bytes old3 = Rec("BROWN", "CAROL", "C3"), new3 = Rec("BROWN", "CARL", "C3");
  o.ModifyRecord(3, old3.data(), new3.data());
  EXPECT_EQ(EngineErrorCode, ErrRecordDeleted);
  EXPECT_EQ(FullScan(o.Block), gone);
  EXPECT_EQ(o.Reports, (std::vector<int16_t>{ErrRecordModified, ErrRecordModified, ErrRecordDeleted}));

  // Deleting what is deleted already is a silent success.
  o.Reports.clear();
  o.DeleteRecord(3, old3.data());
  EXPECT_TRUE(EngineStatus);
  EXPECT_TRUE(o.Reports.empty());
  EXPECT_TRUE(o.Close());
}

TEST_F(ObjectTest, ModifyOfAnEqualRecordTouchesNoFile) {
  MakeDatabase(Stem(), ThreePeople());
  TestObject o;
  ASSERT_TRUE(o.Open(Stem(), false, false, false, true));
  dos::ClearFaults();
  Bytes r = Rec("SMITH", "ANN", "A1"), same = r;
  o.ModifyRecord(1, r.data(), same.data());
  EXPECT_TRUE(EngineStatus);
  EXPECT_EQ(
      dos::OperationCount(dos::Op::Read) + dos::OperationCount(dos::Op::Write) + dos::OperationCount(dos::Op::Lock),
      0u);
  EXPECT_EQ(o.WriteLockDepth, 0);
  EXPECT_TRUE(o.Close());
}

// A modify reads the stored record once: the copy that shows no other
// station changed it is the one the rewrite puts back (or journals) when its
// write is cut short, so that the change is undone whole.
TEST_F(ObjectTest, AModifyReadsTheStoredRecordOnce) {
  MakeDatabase(Stem(), ThreePeople());
  const life_test::Bytes data = ReadWhole(Stem() + ".DAT"), index = ReadWhole(Stem() + ".IX");
  Bytes old = Rec("JONES", "BOB", "B2"), updated = Rec("JONES", "ROBERT", "B2");
  for (bool saveMode : {false, true}) {
    int failures = 0;
    for (uint32_t n = 0; n < 50; ++n) {
      WriteWhole(Stem() + ".DAT", data);
      WriteWhole(Stem() + ".IX", index);
      std::remove((Stem() + ".DIA").c_str());
      TestObject o;
      ASSERT_TRUE(o.Open(Stem(), false, false, saveMode, false));
      const Scan before = FullScan(o.Block);  // every page in the pool
      dos::ClearFaults();
      if (n > 0) dos::InjectFault({.op = dos::Op::Write, .nth = n, .short_transfer = true, .short_count = 10});
      Bytes changed = updated;
      o.ModifyRecord(2, old.data(), changed.data());
      const bool ok = EngineStatus;
      const std::string what = std::string(saveMode ? "save mode" : "plain") + " write " + std::to_string(n) +
                               " code " + std::to_string(EngineErrorCode);
      if (n == 0) {
        ASSERT_TRUE(ok) << what;
        EXPECT_EQ(dos::OperationCount(dos::Op::Read), 1u) << what;
      }
      const bool fired = n > 0 && dos::OperationCount(dos::Op::Write) >= n;
      dos::ClearFaults();
      ClearEngineStatus();
      const Scan now = FullScan(o.Block);
      if (ok) {
        EXPECT_EQ(Field(now.Records.at(2).data(), 2), "ROBERT") << what;
      } else {
        ++failures;
        EXPECT_EQ(now, before) << what;
      }
      EXPECT_TRUE(o.Close()) << what;
      if (n > 0 && !fired) break;
    }
    EXPECT_GE(failures, 1) << saveMode;
  }
}

// Every failure of an add, delete or modify, wherever it strikes, leaves the
// records and keys as they were, with one report and the lock given back.
struct Operation {
  const char* Name;
  std::function<void(TestObject&)> Run;
  std::function<Scan(const Scan&)> Expected;  // the database after success
};

std::vector<Operation> Operations() {
  return {
      {"add",
       [](TestObject& o) {
         Bytes r = Rec("GREEN", "DAN", "D4");
         int32_t ref = 0;
         o.AddRecord(ref, r.data());
       },
       nullptr},
      {"delete",
       [](TestObject& o) {
         Bytes r = Rec("JONES", "BOB", "B2");
         o.DeleteRecord(2, r.data());
       },
       nullptr},
      {"modify",
       [](TestObject& o) {
         Bytes old = Rec("JONES", "BOB", "B2"), updated = Rec("JAMES", "BOB", "X9");
         o.ModifyRecord(2, old.data(), updated.data());
       },
       nullptr},
  };
}

void CheckFailureLeavesAll(TestObject& o, const Scan& before, const std::string& what) {
  ClearEngineStatus();
  EXPECT_EQ(FullScan(o.Block), before) << what;
  EXPECT_EQ(o.Reports.size(), 1u) << what;
  EXPECT_EQ(o.WriteLockDepth, 0) << what;
  EXPECT_FALSE(FileblockIsLocked(o.Block)) << what;
}

// A save-mode change commits what the journal rules need and nothing more:
// the journal before a page it covers is written over, the data and index
// files before the journal is emptied, and the emptied journal before the
// change is reported done; commits of files written in place flush no length.
TEST_F(ObjectTest, ASaveModeChangeCommitsEachFileOnce) {
  MakeDatabase(Stem(), ThreePeople());
  const life_test::Bytes data = ReadWhole(Stem() + ".DAT"), index = ReadWhole(Stem() + ".IX");
  for (const Operation& op : Operations()) {
    for (bool shared : {false, true}) {
      const std::string what = std::string(op.Name) + (shared ? " shared" : "");
      WriteWhole(Stem() + ".DAT", data);
      WriteWhole(Stem() + ".IX", index);
      std::remove((Stem() + ".DIA").c_str());
      TestObject o;
      ASSERT_TRUE(o.Open(Stem(), false, false, true, shared)) << what;
      // A first change, so that the journal and the files have their length.
      Bytes r = Rec("BROWN", "EVE", "E5");
      int32_t ref = 0;
      o.AddRecord(ref, r.data());
      ASSERT_TRUE(EngineStatus) << what;
      dos::ClearFaults();
      const uint32_t syncs = dos::SyncCount(), dataSyncs = dos::DataSyncCount();
      op.Run(o);
      ASSERT_TRUE(EngineStatus) << what << " " << EngineErrorCode;
      EXPECT_EQ(dos::OperationCount(dos::Op::Commit), 4u) << what;
      EXPECT_EQ(dos::SyncCount() - syncs + dos::DataSyncCount() - dataSyncs, 4u) << what;
      // The index is written in place, and an unshared journal is
      // emptied in place; the add grows the data file.
      EXPECT_GE(dos::DataSyncCount() - dataSyncs, shared ? 1u : 2u) << what;
      EXPECT_TRUE(o.Close()) << what;
    }
  }
}

TEST_F(ObjectTest, AFailedWriteAtAnyStepLeavesRecordsAndKeysAsBefore) {
  MakeDatabase(Stem(), ThreePeople());
  const life_test::Bytes data = ReadWhole(Stem() + ".DAT"), index = ReadWhole(Stem() + ".IX");
  auto fresh = [&] {
    WriteWhole(Stem() + ".DAT", data);
    WriteWhole(Stem() + ".IX", index);
    std::remove((Stem() + ".DIA").c_str());
  };
  int16_t code = 0;
  fresh();
  const Scan before = ScanDatabase(Stem(), code);
  for (const Operation& op : Operations()) {
    fresh();
    Scan after;
    {
      TestObject o;
      ASSERT_TRUE(o.Open(Stem(), false, false, true, true));
      op.Run(o);
      ASSERT_TRUE(EngineStatus) << op.Name << " " << EngineErrorCode;
      ASSERT_TRUE(o.Close());
      after = ScanDatabase(Stem(), code);
      ASSERT_NE(after, before);
    }
    for (bool shared : {true, false})
      for (dos::Op kind : {dos::Op::Write, dos::Op::Commit}) {
        int failures = 0;
        for (uint32_t n = 1; n < 400; ++n) {
          fresh();
          TestObject o;
          // Save mode, shared (under the write lock) or not: every step journalled.
          ASSERT_TRUE(o.Open(Stem(), false, false, true, shared)) << EngineErrorCode;
          dos::ClearFaults();
          dos::InjectFault({kind, n, dos::WriteFault});
          op.Run(o);
          const bool ok = EngineStatus;
          const bool fired = dos::OperationCount(kind) >= n;
          dos::ClearFaults();
          const std::string what = std::string(op.Name) + (shared ? " shared" : "") +
                                   (kind == dos::Op::Write ? " write " : " commit ") + std::to_string(n) + " code " +
                                   std::to_string(EngineErrorCode);
          if (!fired) {
            ASSERT_TRUE(ok) << what;
            EXPECT_TRUE(o.Close());
            break;
          }
          // Wherever the failure strikes, also in the engine's wrap-up of a
          // change that ran, the database is as before or as after, and a
          // failure is reported once with the lock given back.
          bool applied = ok;
          if (ok) {
            EXPECT_TRUE(o.Reports.empty()) << what;
          } else {
            ++failures;
            EXPECT_NE(EngineErrorCode, ErrUndoingChanges) << what;
            EXPECT_EQ(o.Reports.size(), 1u) << what;
            if (o.WriteLockDepth == 1) {
              // Only the final unlock failed: the change is complete and
              // the lock is still held; the next unlock releases it.
              applied = true;
              ClearEngineStatus();
              o.Unlock();
              EXPECT_TRUE(EngineStatus) << what;
            }
            EXPECT_EQ(o.WriteLockDepth, 0) << what;
            EXPECT_FALSE(FileblockIsLocked(o.Block)) << what;
          }
          EXPECT_EQ(FullScan(o.Block), applied ? after : before) << what;
          EXPECT_TRUE(o.Close()) << what << " " << EngineErrorCode;
          EXPECT_EQ(ScanDatabase(Stem(), code), applied ? after : before) << what;
          EXPECT_EQ(code, 0) << what;
        }
        EXPECT_GE(failures, 2) << op.Name;
      }
  }
}

// A disk that stops taking writes in the middle of an operation: the engine
// can then neither finish nor replay the change's journal. The object's change
// is one journal, so the next open replays what reached the disk and finds
// the change whole or not begun, never asking for a rebuild: as after when it
// was reported done, as before when it was not.
TEST_F(ObjectTest, ADiskThatStopsTakingWritesLeavesNoHalfChange) {
  MakeDatabase(Stem(), ThreePeople());
  const life_test::Bytes data = ReadWhole(Stem() + ".DAT"), index = ReadWhole(Stem() + ".IX");
  auto fresh = [&] {
    WriteWhole(Stem() + ".DAT", data);
    WriteWhole(Stem() + ".IX", index);
    std::remove((Stem() + ".DIA").c_str());
  };
  int16_t code = 0;
  fresh();
  const Scan before = ScanDatabase(Stem(), code);
  for (const Operation& op : Operations()) {
    fresh();
    Scan after;
    {
      TestObject o;
      ASSERT_TRUE(o.Open(Stem(), false, false, true, false));
      op.Run(o);
      ASSERT_TRUE(o.Close());
      after = ScanDatabase(Stem(), code);
    }
    int stops = 0;
    for (uint32_t n = 1; n < 400; ++n) {
      fresh();
      TestObject o;
      ASSERT_TRUE(o.Open(Stem(), false, false, true, false)) << EngineErrorCode;
      dos::ClearFaults();
      dos::InjectFault({dos::Op::Write, n, dos::WriteFault, true});
      op.Run(o);
      const bool ok = EngineStatus;
      const bool fired = dos::OperationCount(dos::Op::Write) >= n;
      const std::string what =
          std::string(op.Name) + " writes stop at " + std::to_string(n) + " code " + std::to_string(EngineErrorCode);
      if (!fired) {
        dos::ClearFaults();
        ASSERT_TRUE(ok) << what;
        EXPECT_TRUE(o.Close());
        break;
      }
      ++stops;
      EXPECT_EQ(o.Reports.size(), ok ? 0u : 1u) << what;
      o.Close();
      dos::ClearFaults();
      const Scan now = ScanDatabase(Stem(), code);
      EXPECT_EQ(code, 0) << what;
      EXPECT_EQ(now, ok ? after : before) << what;
    }
    EXPECT_GT(stops, 0) << op.Name;
  }
}

// Stops the machine (every later write is lost) when the key KeyNr of a
// record is first asked for.
class CrashingObject : public TestObject {
 public:
  int CrashAtKey = 0;
  platform::Text255 MakeKey(const void* record, uint16_t keyNr) override {
    if (keyNr == CrashAtKey) {
      dos::CrashAtWrite(1);
      CrashAtKey = 0;
    }
    return TestObject::MakeKey(record, keyNr);
  }
};

// The machine stops between two engine calls of one change in save mode
// (after the record's store, or after the first key's change): the change's
// journal is on disk, and the next open puts everything back without a word
// (no rebuild, no in-use mark). A change that went through never sets the
// mark, shared or not.
TEST_F(ObjectTest, AStopBetweenTheCallsOfAChangeIsUndoneAtTheNextOpen) {
  MakeDatabase(Stem(), ThreePeople());
  const life_test::Bytes data = ReadWhole(Stem() + ".DAT"), index = ReadWhole(Stem() + ".IX");
  auto fresh = [&] {
    WriteWhole(Stem() + ".DAT", data);
    WriteWhole(Stem() + ".IX", index);
    std::remove((Stem() + ".DIA").c_str());
  };
  int16_t code = 0;
  fresh();
  const Scan before = ScanDatabase(Stem(), code);
  const std::vector<Operation> ops = Operations();
  // add: after the store; delete and modify: after key 1 (the record goes last).
  const int crashKey[] = {1, 2, 2};
  for (size_t i = 0; i < ops.size(); ++i) {
    for (bool shared : {false, true}) {
      const std::string what = std::string(ops[i].Name) + (shared ? " shared" : "");
      fresh();
      {
        CrashingObject o;
        ASSERT_TRUE(o.Open(Stem(), false, false, true, shared)) << what;
        ops[i].Run(o);
        ASSERT_TRUE(EngineStatus) << what << " " << EngineErrorCode;
        EXPECT_EQ(ReadWhole(Stem() + ".DAT").at(DataInUseOffset), 0) << what;
        ASSERT_TRUE(o.Close()) << what;
        ScanDatabase(Stem(), code);
        ASSERT_EQ(code, 0) << what;
      }
      fresh();
      {
        CrashingObject o;
        ASSERT_TRUE(o.Open(Stem(), false, false, true, shared)) << what;
        o.CrashAtKey = crashKey[i];
        ops[i].Run(o);
        EXPECT_TRUE(dos::Crashed()) << what;
        o.Close();
        dos::ClearFaults();
      }
      EXPECT_EQ(ReadWhole(Stem() + ".DAT").at(DataInUseOffset), 0) << what;
      const Scan now = ScanDatabase(Stem(), code);
      EXPECT_EQ(code, 0) << what;
      EXPECT_EQ(now, before) << what;
    }
  }
}

TEST_F(ObjectTest, AKeyThatCannotBeMadeOrIsADuplicateUndoesTheChange) {
  MakeDatabase(Stem(), ThreePeople(), true);
  struct Case {
    const char* Name;
    int FailKeyAt;
    std::string Third;  // the third field (unique key) of the record added or the new version
  };
  const Case cases[] = {
      {"key 1 fails", 1, "Z1"}, {"key 2 fails", 2, "Z1"}, {"key 3 fails", 3, "Z1"}, {"key 3 duplicate", 0, "C3"}};
  for (const Case& c : cases) {
    for (const Operation& op : Operations()) {
      TestObject o;
      ASSERT_TRUE(o.Open(Stem(), false, false, false, false));
      const Scan before = FullScan(o.Block);
      o.FailKeyAt = c.FailKeyAt;
      const std::string what = std::string(op.Name) + ", " + c.Name;
      if (std::string(op.Name) == "add") {
        Bytes r = Rec("GREEN", "DAN", c.Third);
        int32_t ref = 0;
        o.AddRecord(ref, r.data());
      } else if (std::string(op.Name) == "modify") {
        Bytes old = Rec("JONES", "BOB", "B2"), updated = Rec("JAMES", "ROB", c.Third);
        o.FailKeyText = "";
        o.ModifyRecord(2, old.data(), updated.data());
      } else {
        if (c.FailKeyAt == 0) continue;  // a delete makes no duplicates
        Bytes r = Rec("JONES", "BOB", "B2");
        o.DeleteRecord(2, r.data());
      }
      EXPECT_FALSE(EngineStatus) << what;
      EXPECT_EQ(EngineErrorCode, c.FailKeyAt == 0 ? 10230 : ErrBuildingKey) << what;
      CheckFailureLeavesAll(o, before, what);
      o.FailKeyAt = 0;
      EXPECT_TRUE(o.Close());
    }
  }
}

TEST_F(ObjectTest, EmptyKeysAreLeftOutWhenAskedAndTheirDeleteIsTolerated) {
  MakeDatabase(Stem(), ThreePeople());
  TestObject o;
  ASSERT_TRUE(o.Open(Stem(), false, false, false, false));
  o.AddEmptyKeys = false;
  Bytes r = Rec("WHITE", "", "E5");
  int32_t ref = 0;
  o.AddRecord(ref, r.data());
  ASSERT_TRUE(EngineStatus) << EngineErrorCode;
  Scan s = FullScan(o.Block);
  EXPECT_EQ(s.Keys[1].size(), 3u);
  EXPECT_EQ(s.Keys[0].size(), 4u);
  o.DeleteRecord(ref, r.data());
  EXPECT_TRUE(EngineStatus) << EngineErrorCode;
  EXPECT_EQ(FullScan(o.Block).Records.size(), 3u);
  EXPECT_TRUE(o.Reports.empty());
  EXPECT_TRUE(o.Close());
}

TEST_F(ObjectTest, LocksNestAndAnUnlockKeepsTheFailureItEnds) {
  MakeDatabase(Stem(), ThreePeople());
  TestObject o;
  ASSERT_TRUE(o.Open(Stem(), false, false, false, true));
  ASSERT_TRUE(o.IsShared());
  o.WriteLock();
  o.WriteLock();
  EXPECT_EQ(o.WriteLockDepth, 2);
  EXPECT_TRUE(FileblockIsLocked(o.Block));
  // An inner unlock after a failure only counts: the outer one must still
  // release the engine's lock, and the failure stays.
  SetEngineError(ErrFileWrite);
  o.Unlock();
  EXPECT_EQ(o.WriteLockDepth, 1);
  EXPECT_EQ(EngineErrorCode, 10075);
  EXPECT_FALSE(EngineStatus);
  o.Unlock();
  EXPECT_EQ(o.WriteLockDepth, 0);
  EXPECT_EQ(EngineErrorCode, 10075);
  EXPECT_FALSE(FileblockIsLocked(o.Block));
  EXPECT_TRUE(o.Reports.empty());
  // A read lock gives way to a write lock and back.
  o.ReadLock();
  EXPECT_EQ(o.ReadLockDepth, 1);
  o.WriteLock();
  EXPECT_EQ(o.ReadLockDepth, 0);
  EXPECT_EQ(o.WriteLockDepth, 1);
  o.Unlock();
  EXPECT_FALSE(FileblockIsLocked(o.Block));
  EXPECT_FALSE(FileblockIsReadLocked(o.Block));
  EXPECT_TRUE(o.Close());

  // Unshared: the lock calls do nothing and the unlock keeps a failure.
  TestObject u;
  ASSERT_TRUE(u.Open(Stem(), false, false, false, false));
  u.WriteLock();
  EXPECT_EQ(u.WriteLockDepth, 0);
  SetEngineError(ErrFileWrite);
  u.Unlock();
  EXPECT_FALSE(EngineStatus);
  EXPECT_EQ(EngineErrorCode, 10075);
  EXPECT_TRUE(u.Close());
}

TEST_F(ObjectTest, AScopedWriteLockGivesBackOnlyTheLevelItTook) {
  MakeDatabase(Stem(), ThreePeople());
  TestObject o;
  ASSERT_TRUE(o.Open(Stem(), false, false, false, true));
  o.WriteLock();
  {
    ScopedWriteLock lock(o);
    ASSERT_TRUE(lock.Take());
    EXPECT_EQ(o.WriteLockDepth, 2);
    // Released early, the end of the scope does not release it again.
    lock.Release();
    EXPECT_EQ(o.WriteLockDepth, 1);
  }
  EXPECT_EQ(o.WriteLockDepth, 1);
  {
    ScopedWriteLock lock(o);
    ASSERT_TRUE(lock.Take());
  }
  EXPECT_EQ(o.WriteLockDepth, 1);
  EXPECT_TRUE(FileblockIsLocked(o.Block));
  o.Unlock();
  {
    ScopedWriteLock lock(o);
    ASSERT_TRUE(lock.Take());
    lock.KeepHeld();
  }
  EXPECT_EQ(o.WriteLockDepth, 1);
  EXPECT_TRUE(FileblockIsLocked(o.Block));
  o.Unlock();
  EXPECT_FALSE(FileblockIsLocked(o.Block));
  EXPECT_TRUE(o.Close());
}

TEST_F(ObjectTest, AFailedStoreInsertsNoKeysAndIsReportedOnce) {
  MakeDatabase(Stem(), ThreePeople());
  TestObject o;
  ASSERT_TRUE(o.Open(Stem(), false, false, false, false));
  const Scan before = FullScan(o.Block);
  dos::InjectFault({dos::Op::Write, 1, dos::WriteFault, true});
  Bytes r = Rec("GREEN", "DAN", "D4");
  int32_t ref = 0;
  o.AddRecord(ref, r.data());
  dos::ClearFaults();
  EXPECT_FALSE(EngineStatus);
  EXPECT_EQ(o.Reports.size(), 1u);
  EXPECT_EQ(FullScan(o.Block).Keys, before.Keys);
  o.Close();
}

TEST_F(ObjectTest, YesToTheLockQuestionTriesTheLockAgain) {
  MakeDatabase(Stem(), ThreePeople());
  for (bool yes : {true, false}) {
    TestObject o;
    ASSERT_TRUE(o.Open(Stem(), false, false, false, true));
    // The engine's lock fails once (its refresh read meets a lock).
    dos::ClearFaults();
    dos::InjectFault({dos::Op::Read, 1, dos::LockViolation});
    o.Answers = {yes};
    Bytes r = Rec("GREEN", "DAN", "D4");
    int32_t ref = 0;
    o.AddRecord(ref, r.data());
    dos::ClearFaults();
    ASSERT_FALSE(o.WaitSeen.empty());
    EXPECT_EQ(o.WaitSeen[0], LockWaitAskAtOnce);
    if (yes) {
      EXPECT_TRUE(EngineStatus) << EngineErrorCode;
      EXPECT_EQ(FullScan(o.Block).Records.size(), 4u);
    } else {
      EXPECT_FALSE(EngineStatus);
      EXPECT_EQ(FullScan(o.Block).Records.size(), 3u);
    }
    EXPECT_EQ(o.WriteLockDepth, 0);
    EXPECT_TRUE(o.Close());
    ClearEngineStatus();
    TestObject tidy;  // the record of the Yes run goes again
    ASSERT_TRUE(tidy.Open(Stem(), false, false, false, false));
    if (yes) tidy.DeleteRecord(ref, r.data());
    EXPECT_TRUE(tidy.Close());
  }
}

// A clock that counts its reads and moves on 5 ms at each.
class CountingClock : public platform::FakeClock {
 public:
  std::uint64_t MonotonicMs() override {
    ++Reads;
    Advance(5);
    return FakeClock::MonotonicMs();
  }
  int Reads = 0;
};

TEST_F(ObjectTest, OnlyTheCallsOfASharedFileblockAreTimed) {
  MakeDatabase(Stem(), ThreePeople());
  for (bool net : {false, true}) {
    TestObject o;
    ASSERT_TRUE(o.Open(Stem(), false, false, false, net));
    CountingClock clock;
    int seen = 0;
    {
      const platform::ClockScope scope(clock);
      uint8_t key[KeyTextBytes] = {0};
      int32_t ref = 0;
      Bytes r(RecLen);
      o.SeekKeyAtOrAfter(1, ref, key);
      while (EngineStatus) {
        o.FetchRecord(ref, r.data());
        ++seen;
        o.StepKeyForward(1, ref, key);
      }
    }
    EXPECT_EQ(seen, 3) << net;
    // What a call took counts against the lock allowance only where it can
    // wait for a lock; a step of a Fileblock of one station reads no clock.
    if (net) {
      EXPECT_GT(clock.Reads, 0);
      EXPECT_GE(o.LastCallMs, 5);
    } else {
      EXPECT_EQ(clock.Reads, 0);
      EXPECT_EQ(o.LastCallMs, 0);
    }
    EXPECT_TRUE(o.Close());
  }
}

TEST_F(ObjectTest, AFailedCloseKeepsTheFileblockForAnotherAttempt) {
  MakeDatabase(Stem(), ThreePeople());
  {
    TestObject o;
    ASSERT_TRUE(o.Open(Stem(), false, false, false, false));
    dos::InjectFault({dos::Op::Write, 1, dos::WriteFault, true});
    EXPECT_FALSE(o.Close());
    EXPECT_NE(o.Block, nullptr);
    dos::ClearFaults();
    EXPECT_TRUE(o.Close());
    EXPECT_EQ(o.Block, nullptr);
  }
  {
    // An object destroyed with a close that fails leaves its Fileblock to
    // the next open, which closes it first.
    auto* o = new TestObject;
    ASSERT_TRUE(o->Open(Stem(), false, false, false, false));
    dos::InjectFault({dos::Op::Write, 1, dos::WriteFault, true});
    delete o;
    dos::ClearFaults();
    TestObject next;
    EXPECT_TRUE(next.Open(Stem(), false, false, false, false)) << EngineErrorCode;
    EXPECT_EQ(FullScan(next.Block).Records.size(), 3u);
    EXPECT_TRUE(next.Close());
  }
}

TEST_F(ObjectTest, ReorganizeRebuildsTheKeysAndKeepsAddEmptyKeys) {
  MakeDatabase(Stem(), ThreePeople());
  {
    TestObject o;
    ASSERT_TRUE(o.Open(Stem(), false, false, false, false));
    Bytes r = Rec("JONES", "BOB", "B2");
    o.DeleteRecord(2, r.data());
    ASSERT_TRUE(EngineStatus);
    ASSERT_TRUE(o.Close());
  }
  TestObject o;
  ASSERT_TRUE(o.Reorganize(Stem(), RecLen, 3, ThreeKeys(false))) << EngineErrorCode;
  EXPECT_FALSE(o.AddEmptyKeys);
  EXPECT_GT(o.ProgressCalls, 0);
  const Scan s = FullScan(o.Block);
  ASSERT_EQ(s.Records.size(), 2u);
  EXPECT_EQ(Field(s.Records.at(1).data(), 1), "SMITH");
  EXPECT_EQ(Field(s.Records.at(2).data(), 1), "BROWN");
  EXPECT_EQ(KeySets(s), ExpectedKeys(s.Records));
  EXPECT_FALSE(Exists(Stem() + ".SAV"));
  EXPECT_TRUE(o.Close());
}

TEST_F(ObjectTest, OpenAsksAboutWhatMayPassButNotAboutDamage) {
  MakeDatabase(Stem(), ThreePeople());
  TestObject missing;
  EXPECT_FALSE(missing.Open(dir_ / "NOSUCH", false, false, false, false));
  EXPECT_EQ(EngineErrorCode, 9903);
  EXPECT_EQ(missing.WaitSeen.size(), 1u);
  EXPECT_EQ(missing.Block, nullptr);

  life_test::PatchByte(Stem() + ".DAT", DataInUseOffset, 1);
  TestObject damaged;
  EXPECT_FALSE(damaged.Open(Stem(), false, false, false, false));
  EXPECT_EQ(EngineErrorCode, 10010);
  EXPECT_TRUE(damaged.WaitSeen.empty());
  EXPECT_EQ(damaged.Block, nullptr);
}

// Drops JONES and writes every other name in lower case.
class Converting : public TestObject {
 public:
  bool ConvertRec(void* oldRec, void* newRec, uint16_t& length) override {
    if (GetLong(static_cast<uint8_t*>(oldRec)) != 0 || Field(oldRec, 1) == "JONES") return false;
    std::memcpy(newRec, oldRec, length);
    for (int i = 4; i < 4 + FieldBytes; ++i) {
      char& c = reinterpret_cast<char*>(newRec)[i];
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return true;
  }
};

TEST_F(ObjectTest, ReorganizeConvertingRunsTheObjectsConverterAndKeys) {
  MakeDatabase(Stem(), ThreePeople());
  Converting o;
  ASSERT_TRUE(o.ReorganizeConverting(Stem(), RecLen, RecLen, 3, ThreeKeys(false), {.AddEmptyKeys = true}))
      << EngineErrorCode;
  const Scan s = FullScan(o.Block);
  ASSERT_EQ(s.Records.size(), 2u);
  EXPECT_EQ(Field(s.Records.at(1).data(), 1), "smith");
  EXPECT_EQ(Field(s.Records.at(2).data(), 1), "brown");
  EXPECT_EQ(KeySets(s), ExpectedKeys(s.Records));
  EXPECT_TRUE(o.Close());

  // A failure is reported once and leaves no object open.
  WriteWhole(Stem() + ".SAV", ReadWhole(Stem() + ".DAT"));
  Converting refused;
  EXPECT_FALSE(refused.ReorganizeConverting(Stem(), RecLen, RecLen, 3, ThreeKeys(false), {.AddEmptyKeys = true}));
  EXPECT_EQ(EngineErrorCode, ErrDataAndSave);
  EXPECT_EQ(refused.Reports, (std::vector<int16_t>{ErrDataAndSave}));
  EXPECT_EQ(refused.Block, nullptr);
}

class Unconverting : public TestObject {};

TEST_F(ObjectTest, ConvertRecNotOverriddenEndsTheProgramWith211) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const int status = life_test::RunChild([&] {
    close(fds[0]);
    dup2(fds[1], 1);
    Unconverting o;
    uint8_t a[RecLen] = {}, b[RecLen] = {};
    uint16_t l = RecLen;
    o.ConvertRec(a, b, l);
    return 0;
  });
  close(fds[1]);
  char out[128] = {};
  const ssize_t got = read(fds[0], out, sizeof out - 1);
  close(fds[0]);
  EXPECT_EQ(life_test::ExitCodeOf(status), 211);
  EXPECT_EQ(std::string(out, size_t(std::max<ssize_t>(got, 0))), "ConvertRec must be overridden\n");
}

// A program that ends inside ConvertRec, in the middle of a reorganisation,
// must not leave a new data file that opens as sound beside the save file.
TEST_F(ObjectTest, AnEndInsideConvertRecLeavesTheNewDataFileAskingForARebuild) {
  MakeDatabase(Stem(), ThreePeople());
  const int status = life_test::RunChild([&] {
    if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
    Unconverting o;
    o.ReorganizeConverting(Stem(), RecLen, RecLen, 3, ThreeKeys(false), {.AddEmptyKeys = true});
    return 0;
  });
  ASSERT_EQ(life_test::ExitCodeOf(status), 211);
  EXPECT_TRUE(Exists(Stem() + ".SAV"));
  Fileblock* b = nullptr;
  FileblockOpen(b, Stem());
  EXPECT_EQ(EngineErrorCode, 10010);
  if (b != nullptr) FileblockClose(b);
}

}  // namespace

namespace {

// The records a bulk load and the adds one at a time are given alike.
std::vector<Bytes> LoadRecords(int count) {
  std::vector<Bytes> records;
  for (int i = 1; i <= count; ++i)
    records.push_back(Rec("P" + std::to_string((i * 37) % 101), "G" + std::to_string(i % 7), "U" + std::to_string(i)));
  return records;
}

TEST_F(ObjectTest, ABulkLoadGivesTheDatabaseThatAddingOneByOneGives) {
  for (const int mode : {0, 1, 2, 3}) {
    const bool saveMode = (mode & 1) != 0, net = (mode & 2) != 0;
    const std::vector<Bytes> records = LoadRecords(500);
    MakeDatabase(dir_ / "ONEBYONE", records, true);
    int16_t code = 0;
    const Scan expected = ScanDatabase(dir_ / "ONEBYONE", code);
    ASSERT_EQ(code, 0);

    TestObject o;
    ASSERT_TRUE(o.Create(Stem(), RecLen, 3, ThreeKeys(true), false, false, saveMode, net));
    ASSERT_TRUE(o.BeginBulkLoad());
    EXPECT_FALSE(o.BeginBulkLoad());
    EXPECT_EQ(EngineErrorCode, ErrBulkLoadRefused);
    for (Bytes r : records) {
      int32_t ref = 0;
      ASSERT_TRUE(o.AddBulkRecord(ref, r.data()));
    }
    ASSERT_TRUE(o.EndBulkLoad()) << EngineErrorCode;
    EXPECT_FALSE(o.BulkLoading());
    EXPECT_EQ(o.RebuildRecordsKept, 500);
    EXPECT_GT(o.ProgressCalls, 0);
    EXPECT_EQ(FullScan(o.Block), expected) << "save mode " << saveMode << " net " << net;
    // Still open after the bulk load: changes go on as usual.
    int32_t ref = 0;
    Bytes more = Rec("ZZ", "G9", "U9999");
    o.AddRecord(ref, more.data());
    EXPECT_TRUE(EngineStatus) << EngineErrorCode;
    EXPECT_FALSE(o.BeginBulkLoad());
    EXPECT_TRUE(o.Close());
    ASSERT_EQ(ScanDatabase(Stem(), code).Records.size(), 501u);
    EXPECT_EQ(code, 0);
  }
  // Equal texts of a key without duplicates: the first record in record
  // order stays, the later ones go to the log, as the rebuild does.
  TestObject o;
  ASSERT_TRUE(o.Create(Stem(), RecLen, 3, ThreeKeys(true), false, false, false, false));
  ASSERT_TRUE(o.BeginBulkLoad());
  for (Bytes r : {Rec("A", "1", "X"), Rec("B", "2", "Y"), Rec("C", "3", "X"), Rec("D", "4", "X")}) {
    int32_t ref = 0;
    ASSERT_TRUE(o.AddBulkRecord(ref, r.data()));
  }
  ASSERT_TRUE(o.EndBulkLoad());
  EXPECT_TRUE(o.RebuildLogWritten);
  EXPECT_EQ(o.RebuildRecordsKept, 2);
  const Scan s = FullScan(o.Block);
  EXPECT_EQ(KeySets(s)[2], (std::set<std::pair<std::string, int32_t>>{{"X", 1}, {"Y", 2}}));
  EXPECT_EQ(s.Records.size(), 2u);
  EXPECT_TRUE(o.Close());
  const Bytes log = ReadWhole(Stem() + ".MSG");
  const std::string text(log.begin(), log.end());
  EXPECT_NE(text.find("Key:<X> KeyNr: 3 Ref: 3 not added"), std::string::npos);
  EXPECT_LT(text.find("Ref: 3 not added"), text.find("Ref: 4 not added"));
}

TEST_F(ObjectTest, ABulkLoadCutOffLeavesADatabaseThatAsksForARebuild) {
  const std::vector<Bytes> records = LoadRecords(300);
  struct Case {
    const char* What;
    std::function<void(TestObject&)> End;
  };
  const Case cases[] = {
      {"closed before the end", [](TestObject& o) { EXPECT_TRUE(o.Close()); }},
      {"object gone", [](TestObject&) {}},
      {"key build fails",
       [](TestObject& o) {
         o.FailKeyAt = 2;
         o.FailKeyText = "P50";
         EXPECT_FALSE(o.EndBulkLoad());
         EXPECT_EQ(o.Block, nullptr);
       }},
  };
  for (const Case& c : cases) {
    for (const bool saveMode : {false, true}) {
      {
        TestObject o;
        ASSERT_TRUE(o.Create(Stem(), RecLen, 3, ThreeKeys(false), false, false, saveMode, false));
        ASSERT_TRUE(o.BeginBulkLoad());
        for (Bytes r : records) {
          int32_t ref = 0;
          ASSERT_TRUE(o.AddBulkRecord(ref, r.data()));
        }
        c.End(o);
      }
      Fileblock* b = nullptr;
      FileblockOpen(b, Stem(), {.SaveMode = saveMode});
      EXPECT_EQ(EngineErrorCode, 10010) << c.What << " save mode " << saveMode;
      if (b != nullptr) FileblockClose(b);
      // The rebuild the open offers gives every record with its keys.
      TestObject r;
      ASSERT_TRUE(r.Reorganize(Stem(), RecLen, 3, ThreeKeys(false), {.AddEmptyKeys = true, .SaveMode = saveMode}))
          << c.What << " " << EngineErrorCode;
      EXPECT_EQ(r.RebuildRecordsKept, 300);
      const Scan s = FullScan(r.Block);
      EXPECT_EQ(KeySets(s), ExpectedKeys(s.Records)) << c.What;
      EXPECT_TRUE(r.Close());
    }
  }
}

TEST_F(ObjectTest, ABulkLoadIsRefusedWhereItWouldNotBeTheOnlyWriter) {
  MakeDatabase(Stem(), ThreePeople());
  TestObject o;
  ASSERT_TRUE(o.Open(Stem(), false, false, false, false));
  EXPECT_FALSE(o.BeginBulkLoad());
  EXPECT_EQ(EngineErrorCode, ErrBulkLoadRefused);
  int32_t ref = 0;
  Bytes r = Rec("X");
  EXPECT_FALSE(o.AddBulkRecord(ref, r.data()));
  EXPECT_FALSE(o.EndBulkLoad());
  EXPECT_TRUE(o.Close());
  TestObject reader;
  ASSERT_TRUE(reader.Open(Stem(), true, false, false, false));
  EXPECT_FALSE(reader.BeginBulkLoad());
  EXPECT_TRUE(reader.Close());
}

}  // namespace

namespace {

// A data file cut short loses its last records; the object tells how many
// the old header counted and how many the reorganisation kept.
TEST_F(ObjectTest, AReorganisationSaysHowManyRecordsItKept) {
  const std::vector<Bytes> records = LoadRecords(20);
  MakeDatabase(Stem(), records, true);
  {
    TestObject o;
    ASSERT_TRUE(o.Open(Stem(), false, false, false, false));
    o.DeleteRecord(5, records[4].data());
    ASSERT_TRUE(EngineStatus);
    ASSERT_TRUE(o.Close());
  }
  TestObject whole;
  ASSERT_TRUE(whole.Reorganize(Stem(), RecLen, 3, ThreeKeys(true), {.AddEmptyKeys = true}));
  EXPECT_EQ(whole.RebuildRecordsCounted, 19);
  EXPECT_EQ(whole.RebuildRecordsKept, 19);
  EXPECT_TRUE(whole.Close());
  // 19 records and a half: the header still counts 19, the file holds 16.
  Bytes data = ReadWhole(Stem() + ".DAT");
  data.resize(size_t(RecLen) * 17 + RecLen / 2);
  WriteWhole(Stem() + ".DAT", data);
  TestObject cut;
  ASSERT_TRUE(cut.Reorganize(Stem(), RecLen, 3, ThreeKeys(true), {.AddEmptyKeys = true}));
  EXPECT_EQ(cut.RebuildRecordsCounted, 19);
  EXPECT_EQ(cut.RebuildRecordsKept, 16);
  EXPECT_EQ(cut.UsedRecordCount(), 16);
  EXPECT_TRUE(cut.Close());
}

}  // namespace
