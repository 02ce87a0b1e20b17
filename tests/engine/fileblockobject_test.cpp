#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <set>

#include "engine/fileblockobject.h"
#include "top_support.h"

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
    std::string Stem() const { return Dir / "PEOPLE"; }
    TempDir Dir;
};

std::vector<Bytes> ThreePeople() {
    return {Rec("SMITH", "ANN", "A1"), Rec("JONES", "BOB", "B2"), Rec("BROWN", "CAROL", "C3")};
}

TEST_F(ObjectTest, ModifyWithAChangedKeyReplacesOnlyThatKey) {
    MakeDatabase(Stem(), ThreePeople());
    TestObject O;
    ASSERT_TRUE(O.Open(Stem(), false, false, false, false));
    const Scan Before = FullScan(O.Block);
    Bytes Old = Rec("JONES", "BOB", "B2"), New = Rec("JONES", "ROBERT", "B2");
    O.ModifyRecord(2, Old.data(), New.data());
    ASSERT_TRUE(EngineStatus) << EngineErrorCode;
    const Scan After = FullScan(O.Block);
    EXPECT_EQ(After.Keys[0], Before.Keys[0]);
    EXPECT_EQ(After.Keys[2], Before.Keys[2]);
    EXPECT_EQ(KeySets(After)[1], (std::set<std::pair<std::string, int32_t>>{{"ANN", 1}, {"ROBERT", 2}, {"CAROL", 3}}));
    EXPECT_EQ(Field(After.Records.at(2).data(), 2), "ROBERT");
    EXPECT_TRUE(O.Reports.empty());
    EXPECT_TRUE(O.Close());
}

TEST_F(ObjectTest, StoredRecordChangedOrDeletedGives8101And8102AndChangesNothing) {
    MakeDatabase(Stem(), ThreePeople());
    TestObject O;
    ASSERT_TRUE(O.Open(Stem(), false, false, false, false));
    // Another writer changes record 1 and deletes record 3 behind the form's back.
    Bytes Changed = Rec("SMITH", "ANNIE", "A1");
    RewriteRecord(O.Block, 1, Changed.data(), RecLen);
    ASSERT_TRUE(EngineStatus);
    const Scan Before = FullScan(O.Block);

    Bytes Old = Rec("SMITH", "ANN", "A1"), New = Rec("SMYTH", "ANN", "A1");
    O.ModifyRecord(1, Old.data(), New.data());
    EXPECT_FALSE(EngineStatus);
    EXPECT_EQ(EngineErrorCode, ErrRecordModified);
    O.DeleteRecord(1, Old.data());
    EXPECT_EQ(EngineErrorCode, ErrRecordModified);
    EXPECT_EQ(FullScan(O.Block), Before);

    // Deleted through the engine alone: the record reads as free.
    FreeRecord(O.Block, 3);
    ASSERT_TRUE(EngineStatus);
    const Scan Gone = FullScan(O.Block);
    Bytes Old3 = Rec("BROWN", "CAROL", "C3"), New3 = Rec("BROWN", "CARL", "C3");
    O.ModifyRecord(3, Old3.data(), New3.data());
    EXPECT_EQ(EngineErrorCode, ErrRecordDeleted);
    EXPECT_EQ(FullScan(O.Block), Gone);
    EXPECT_EQ(O.Reports, (std::vector<int16_t>{ErrRecordModified, ErrRecordModified, ErrRecordDeleted}));

    // Deleting what is deleted already is a silent success.
    O.Reports.clear();
    O.DeleteRecord(3, Old3.data());
    EXPECT_TRUE(EngineStatus);
    EXPECT_TRUE(O.Reports.empty());
    EXPECT_TRUE(O.Close());
}

TEST_F(ObjectTest, ModifyOfAnEqualRecordTouchesNoFile) {
    MakeDatabase(Stem(), ThreePeople());
    TestObject O;
    ASSERT_TRUE(O.Open(Stem(), false, false, false, true));
    dos::ClearFaults();
    Bytes R = Rec("SMITH", "ANN", "A1"), Same = R;
    O.ModifyRecord(1, R.data(), Same.data());
    EXPECT_TRUE(EngineStatus);
    EXPECT_EQ(dos::OperationCount(dos::Op::Read) + dos::OperationCount(dos::Op::Write) +
                  dos::OperationCount(dos::Op::Lock),
              0u);
    EXPECT_EQ(O.WriteLockDepth, 0);
    EXPECT_TRUE(O.Close());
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
         [](TestObject& O) {
             Bytes R = Rec("GREEN", "DAN", "D4");
             int32_t Ref = 0;
             O.AddRecord(Ref, R.data());
         },
         nullptr},
        {"delete",
         [](TestObject& O) {
             Bytes R = Rec("JONES", "BOB", "B2");
             O.DeleteRecord(2, R.data());
         },
         nullptr},
        {"modify",
         [](TestObject& O) {
             Bytes Old = Rec("JONES", "BOB", "B2"), New = Rec("JAMES", "BOB", "X9");
             O.ModifyRecord(2, Old.data(), New.data());
         },
         nullptr},
    };
}

void CheckFailureLeavesAll(TestObject& O, const Scan& Before, const std::string& What) {
    ClearEngineStatus();
    EXPECT_EQ(FullScan(O.Block), Before) << What;
    EXPECT_EQ(O.Reports.size(), 1u) << What;
    EXPECT_EQ(O.WriteLockDepth, 0) << What;
    EXPECT_FALSE(FileblockIsLocked(O.Block)) << What;
}

// A save-mode change commits what the journal rules need and nothing more:
// the journal before a page it covers is written over, the data and index
// files before the journal is emptied, and the emptied journal before the
// change is reported done; commits of files written in place flush no length.
TEST_F(ObjectTest, ASaveModeChangeCommitsEachFileOnce) {
    MakeDatabase(Stem(), ThreePeople());
    const life_test::Bytes Data = ReadWhole(Stem() + ".DAT"), Index = ReadWhole(Stem() + ".IX");
    for (const Operation& Op : Operations()) {
        for (bool Shared : {false, true}) {
            const std::string What = std::string(Op.Name) + (Shared ? " shared" : "");
            WriteWhole(Stem() + ".DAT", Data);
            WriteWhole(Stem() + ".IX", Index);
            std::remove((Stem() + ".DIA").c_str());
            TestObject O;
            ASSERT_TRUE(O.Open(Stem(), false, false, true, Shared)) << What;
            // A first change, so that the journal and the files have their length.
            Bytes R = Rec("BROWN", "EVE", "E5");
            int32_t Ref = 0;
            O.AddRecord(Ref, R.data());
            ASSERT_TRUE(EngineStatus) << What;
            dos::ClearFaults();
            const uint32_t Syncs = dos::SyncCount(), DataSyncs = dos::DataSyncCount();
            Op.Run(O);
            ASSERT_TRUE(EngineStatus) << What << " " << EngineErrorCode;
            EXPECT_EQ(dos::OperationCount(dos::Op::Commit), 4u) << What;
            EXPECT_EQ(dos::SyncCount() - Syncs + dos::DataSyncCount() - DataSyncs, 4u) << What;
            // The index is written in place, and an unshared journal is
            // emptied in place; the add grows the data file.
            EXPECT_GE(dos::DataSyncCount() - DataSyncs, Shared ? 1u : 2u) << What;
            EXPECT_TRUE(O.Close()) << What;
        }
    }
}

TEST_F(ObjectTest, AFailedWriteAtAnyStepLeavesRecordsAndKeysAsBefore) {
    MakeDatabase(Stem(), ThreePeople());
    const life_test::Bytes Data = ReadWhole(Stem() + ".DAT"), Index = ReadWhole(Stem() + ".IX");
    auto Fresh = [&] {
        WriteWhole(Stem() + ".DAT", Data);
        WriteWhole(Stem() + ".IX", Index);
        std::remove((Stem() + ".DIA").c_str());
    };
    int16_t Code = 0;
    Fresh();
    const Scan Before = ScanDatabase(Stem(), Code);
    for (const Operation& Op : Operations()) {
        Fresh();
        Scan After;
        {
            TestObject O;
            ASSERT_TRUE(O.Open(Stem(), false, false, true, true));
            Op.Run(O);
            ASSERT_TRUE(EngineStatus) << Op.Name << " " << EngineErrorCode;
            ASSERT_TRUE(O.Close());
            After = ScanDatabase(Stem(), Code);
            ASSERT_NE(After, Before);
        }
        for (bool Shared : {true, false})
        for (dos::Op Kind : {dos::Op::Write, dos::Op::Commit}) {
        int Failures = 0;
        for (uint32_t N = 1; N < 400; ++N) {
            Fresh();
            TestObject O;
            // Save mode, shared (under the write lock) or not: every step journalled.
            ASSERT_TRUE(O.Open(Stem(), false, false, true, Shared)) << EngineErrorCode;
            dos::ClearFaults();
            dos::InjectFault({Kind, N, dos::kWriteFault});
            Op.Run(O);
            const bool Ok = EngineStatus;
            const bool Fired = dos::OperationCount(Kind) >= N;
            dos::ClearFaults();
            const std::string What = std::string(Op.Name) + (Shared ? " shared" : "") +
                                     (Kind == dos::Op::Write ? " write " : " commit ") +
                                     std::to_string(N) + " code " + std::to_string(EngineErrorCode);
            if (!Fired) {
                ASSERT_TRUE(Ok) << What;
                EXPECT_TRUE(O.Close());
                break;
            }
            // Wherever the failure strikes, also in the engine's wrap-up of a
            // change that ran, the database is as before or as after, and a
            // failure is reported once with the lock given back.
            bool Applied = Ok;
            if (Ok) {
                EXPECT_TRUE(O.Reports.empty()) << What;
            } else {
                ++Failures;
                EXPECT_NE(EngineErrorCode, ErrUndoingChanges) << What;
                EXPECT_EQ(O.Reports.size(), 1u) << What;
                if (O.WriteLockDepth == 1) {
                    // Only the final unlock failed: the change is complete and
                    // the lock is still held; the next unlock releases it.
                    Applied = true;
                    ClearEngineStatus();
                    O.Unlock();
                    EXPECT_TRUE(EngineStatus) << What;
                }
                EXPECT_EQ(O.WriteLockDepth, 0) << What;
                EXPECT_FALSE(FileblockIsLocked(O.Block)) << What;
            }
            EXPECT_EQ(FullScan(O.Block), Applied ? After : Before) << What;
            EXPECT_TRUE(O.Close()) << What << " " << EngineErrorCode;
            EXPECT_EQ(ScanDatabase(Stem(), Code), Applied ? After : Before) << What;
            EXPECT_EQ(Code, 0) << What;
        }
        EXPECT_GE(Failures, 2) << Op.Name;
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
    const life_test::Bytes Data = ReadWhole(Stem() + ".DAT"), Index = ReadWhole(Stem() + ".IX");
    auto Fresh = [&] {
        WriteWhole(Stem() + ".DAT", Data);
        WriteWhole(Stem() + ".IX", Index);
        std::remove((Stem() + ".DIA").c_str());
    };
    int16_t Code = 0;
    Fresh();
    const Scan Before = ScanDatabase(Stem(), Code);
    for (const Operation& Op : Operations()) {
        Fresh();
        Scan After;
        {
            TestObject O;
            ASSERT_TRUE(O.Open(Stem(), false, false, true, false));
            Op.Run(O);
            ASSERT_TRUE(O.Close());
            After = ScanDatabase(Stem(), Code);
        }
        int Stops = 0;
        for (uint32_t N = 1; N < 400; ++N) {
            Fresh();
            TestObject O;
            ASSERT_TRUE(O.Open(Stem(), false, false, true, false)) << EngineErrorCode;
            dos::ClearFaults();
            dos::InjectFault({dos::Op::Write, N, dos::kWriteFault, true});
            Op.Run(O);
            const bool Ok = EngineStatus;
            const bool Fired = dos::OperationCount(dos::Op::Write) >= N;
            const std::string What = std::string(Op.Name) + " writes stop at " + std::to_string(N) + " code " +
                                     std::to_string(EngineErrorCode);
            if (!Fired) {
                dos::ClearFaults();
                ASSERT_TRUE(Ok) << What;
                EXPECT_TRUE(O.Close());
                break;
            }
            ++Stops;
            EXPECT_EQ(O.Reports.size(), Ok ? 0u : 1u) << What;
            O.Close();
            dos::ClearFaults();
            const Scan Now = ScanDatabase(Stem(), Code);
            EXPECT_EQ(Code, 0) << What;
            EXPECT_EQ(Now, Ok ? After : Before) << What;
        }
        EXPECT_GT(Stops, 0) << Op.Name;
    }
}

// Stops the machine (every later write is lost) when the key KeyNr of a
// record is first asked for.
class CrashingObject : public TestObject {
public:
    int CrashAtKey = 0;
    platform::Text255 MakeKey(const void* Record, uint16_t KeyNr) override {
        if (KeyNr == CrashAtKey) {
            dos::CrashAtWrite(1);
            CrashAtKey = 0;
        }
        return TestObject::MakeKey(Record, KeyNr);
    }
};

// The machine stops between two engine calls of one change in save mode
// (after the record's store, or after the first key's change): the change's
// journal is on disk, and the next open puts everything back without a word
// (no rebuild, no in-use mark). A change that went through never sets the
// mark, shared or not.
TEST_F(ObjectTest, AStopBetweenTheCallsOfAChangeIsUndoneAtTheNextOpen) {
    MakeDatabase(Stem(), ThreePeople());
    const life_test::Bytes Data = ReadWhole(Stem() + ".DAT"), Index = ReadWhole(Stem() + ".IX");
    auto Fresh = [&] {
        WriteWhole(Stem() + ".DAT", Data);
        WriteWhole(Stem() + ".IX", Index);
        std::remove((Stem() + ".DIA").c_str());
    };
    int16_t Code = 0;
    Fresh();
    const Scan Before = ScanDatabase(Stem(), Code);
    const std::vector<Operation> Ops = Operations();
    // add: after the store; delete and modify: after key 1 (the record goes last).
    const int CrashKey[] = {1, 2, 2};
    for (size_t I = 0; I < Ops.size(); ++I) {
        for (bool Shared : {false, true}) {
            const std::string What = std::string(Ops[I].Name) + (Shared ? " shared" : "");
            Fresh();
            {
                CrashingObject O;
                ASSERT_TRUE(O.Open(Stem(), false, false, true, Shared)) << What;
                Ops[I].Run(O);
                ASSERT_TRUE(EngineStatus) << What << " " << EngineErrorCode;
                EXPECT_EQ(ReadWhole(Stem() + ".DAT").at(DataInUseOffset), 0) << What;
                ASSERT_TRUE(O.Close()) << What;
                ScanDatabase(Stem(), Code);
                ASSERT_EQ(Code, 0) << What;
            }
            Fresh();
            {
                CrashingObject O;
                ASSERT_TRUE(O.Open(Stem(), false, false, true, Shared)) << What;
                O.CrashAtKey = CrashKey[I];
                Ops[I].Run(O);
                EXPECT_TRUE(dos::Crashed()) << What;
                O.Close();
                dos::ClearFaults();
            }
            EXPECT_EQ(ReadWhole(Stem() + ".DAT").at(DataInUseOffset), 0) << What;
            const Scan Now = ScanDatabase(Stem(), Code);
            EXPECT_EQ(Code, 0) << What;
            EXPECT_EQ(Now, Before) << What;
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
    const Case Cases[] = {{"key 1 fails", 1, "Z1"}, {"key 2 fails", 2, "Z1"}, {"key 3 fails", 3, "Z1"},
                          {"key 3 duplicate", 0, "C3"}};
    for (const Case& C : Cases) {
        for (const Operation& Op : Operations()) {
            TestObject O;
            ASSERT_TRUE(O.Open(Stem(), false, false, false, false));
            const Scan Before = FullScan(O.Block);
            O.FailKeyAt = C.FailKeyAt;
            const std::string What = std::string(Op.Name) + ", " + C.Name;
            if (std::string(Op.Name) == "add") {
                Bytes R = Rec("GREEN", "DAN", C.Third);
                int32_t Ref = 0;
                O.AddRecord(Ref, R.data());
            } else if (std::string(Op.Name) == "modify") {
                Bytes Old = Rec("JONES", "BOB", "B2"), New = Rec("JAMES", "ROB", C.Third);
                O.FailKeyText = "";
                O.ModifyRecord(2, Old.data(), New.data());
            } else {
                if (C.FailKeyAt == 0) continue;  // a delete makes no duplicates
                Bytes R = Rec("JONES", "BOB", "B2");
                O.DeleteRecord(2, R.data());
            }
            EXPECT_FALSE(EngineStatus) << What;
            EXPECT_EQ(EngineErrorCode, C.FailKeyAt == 0 ? 10230 : ErrBuildingKey) << What;
            CheckFailureLeavesAll(O, Before, What);
            O.FailKeyAt = 0;
            EXPECT_TRUE(O.Close());
        }
    }
}

TEST_F(ObjectTest, EmptyKeysAreLeftOutWhenAskedAndTheirDeleteIsTolerated) {
    MakeDatabase(Stem(), ThreePeople());
    TestObject O;
    ASSERT_TRUE(O.Open(Stem(), false, false, false, false));
    O.AddEmptyKeys = false;
    Bytes R = Rec("WHITE", "", "E5");
    int32_t Ref = 0;
    O.AddRecord(Ref, R.data());
    ASSERT_TRUE(EngineStatus) << EngineErrorCode;
    Scan S = FullScan(O.Block);
    EXPECT_EQ(S.Keys[1].size(), 3u);
    EXPECT_EQ(S.Keys[0].size(), 4u);
    O.DeleteRecord(Ref, R.data());
    EXPECT_TRUE(EngineStatus) << EngineErrorCode;
    EXPECT_EQ(FullScan(O.Block).Records.size(), 3u);
    EXPECT_TRUE(O.Reports.empty());
    EXPECT_TRUE(O.Close());
}

TEST_F(ObjectTest, LocksNestAndAnUnlockKeepsTheFailureItEnds) {
    MakeDatabase(Stem(), ThreePeople());
    TestObject O;
    ASSERT_TRUE(O.Open(Stem(), false, false, false, true));
    ASSERT_TRUE(O.IsShared());
    O.WriteLock();
    O.WriteLock();
    EXPECT_EQ(O.WriteLockDepth, 2);
    EXPECT_TRUE(FileblockIsLocked(O.Block));
    // An inner unlock after a failure only counts: the outer one must still
    // release the engine's lock, and the failure stays.
    SetEngineError(ErrFileWrite);
    O.Unlock();
    EXPECT_EQ(O.WriteLockDepth, 1);
    EXPECT_EQ(EngineErrorCode, 10075);
    EXPECT_FALSE(EngineStatus);
    O.Unlock();
    EXPECT_EQ(O.WriteLockDepth, 0);
    EXPECT_EQ(EngineErrorCode, 10075);
    EXPECT_FALSE(FileblockIsLocked(O.Block));
    EXPECT_TRUE(O.Reports.empty());
    // A read lock gives way to a write lock and back.
    O.ReadLock();
    EXPECT_EQ(O.ReadLockDepth, 1);
    O.WriteLock();
    EXPECT_EQ(O.ReadLockDepth, 0);
    EXPECT_EQ(O.WriteLockDepth, 1);
    O.Unlock();
    EXPECT_FALSE(FileblockIsLocked(O.Block));
    EXPECT_FALSE(FileblockIsReadLocked(O.Block));
    EXPECT_TRUE(O.Close());

    // Unshared: the lock calls do nothing and the unlock keeps a failure.
    TestObject U;
    ASSERT_TRUE(U.Open(Stem(), false, false, false, false));
    U.WriteLock();
    EXPECT_EQ(U.WriteLockDepth, 0);
    SetEngineError(ErrFileWrite);
    U.Unlock();
    EXPECT_FALSE(EngineStatus);
    EXPECT_EQ(EngineErrorCode, 10075);
    EXPECT_TRUE(U.Close());
}

TEST_F(ObjectTest, AFailedStoreInsertsNoKeysAndIsReportedOnce) {
    MakeDatabase(Stem(), ThreePeople());
    TestObject O;
    ASSERT_TRUE(O.Open(Stem(), false, false, false, false));
    const Scan Before = FullScan(O.Block);
    dos::InjectFault({dos::Op::Write, 1, dos::kWriteFault, true});
    Bytes R = Rec("GREEN", "DAN", "D4");
    int32_t Ref = 0;
    O.AddRecord(Ref, R.data());
    dos::ClearFaults();
    EXPECT_FALSE(EngineStatus);
    EXPECT_EQ(O.Reports.size(), 1u);
    EXPECT_EQ(FullScan(O.Block).Keys, Before.Keys);
    O.Close();
}

TEST_F(ObjectTest, YesToTheLockQuestionTriesTheLockAgain) {
    MakeDatabase(Stem(), ThreePeople());
    for (bool Yes : {true, false}) {
        TestObject O;
        ASSERT_TRUE(O.Open(Stem(), false, false, false, true));
        // The engine's lock fails once (its refresh read meets a lock).
        dos::ClearFaults();
        dos::InjectFault({dos::Op::Read, 1, dos::kLockViolation});
        O.Answers = {Yes};
        Bytes R = Rec("GREEN", "DAN", "D4");
        int32_t Ref = 0;
        O.AddRecord(Ref, R.data());
        dos::ClearFaults();
        ASSERT_FALSE(O.WaitSeen.empty());
        EXPECT_EQ(O.WaitSeen[0], LockWaitAskAtOnce);
        if (Yes) {
            EXPECT_TRUE(EngineStatus) << EngineErrorCode;
            EXPECT_EQ(FullScan(O.Block).Records.size(), 4u);
        } else {
            EXPECT_FALSE(EngineStatus);
            EXPECT_EQ(FullScan(O.Block).Records.size(), 3u);
        }
        EXPECT_EQ(O.WriteLockDepth, 0);
        EXPECT_TRUE(O.Close());
        ClearEngineStatus();
        TestObject Tidy;  // the record of the Yes run goes again
        ASSERT_TRUE(Tidy.Open(Stem(), false, false, false, false));
        if (Yes) Tidy.DeleteRecord(Ref, R.data());
        EXPECT_TRUE(Tidy.Close());
    }
}

TEST_F(ObjectTest, AFailedCloseKeepsTheFileblockForAnotherAttempt) {
    MakeDatabase(Stem(), ThreePeople());
    {
        TestObject O;
        ASSERT_TRUE(O.Open(Stem(), false, false, false, false));
        dos::InjectFault({dos::Op::Write, 1, dos::kWriteFault, true});
        EXPECT_FALSE(O.Close());
        EXPECT_NE(O.Block, nullptr);
        dos::ClearFaults();
        EXPECT_TRUE(O.Close());
        EXPECT_EQ(O.Block, nullptr);
    }
    {
        // An object destroyed with a close that fails leaves its Fileblock to
        // the next open, which closes it first.
        auto* O = new TestObject;
        ASSERT_TRUE(O->Open(Stem(), false, false, false, false));
        dos::InjectFault({dos::Op::Write, 1, dos::kWriteFault, true});
        delete O;
        dos::ClearFaults();
        TestObject Next;
        EXPECT_TRUE(Next.Open(Stem(), false, false, false, false)) << EngineErrorCode;
        EXPECT_EQ(FullScan(Next.Block).Records.size(), 3u);
        EXPECT_TRUE(Next.Close());
    }
}

TEST_F(ObjectTest, ReorganizeRebuildsTheKeysAndKeepsAddEmptyKeys) {
    MakeDatabase(Stem(), ThreePeople());
    {
        TestObject O;
        ASSERT_TRUE(O.Open(Stem(), false, false, false, false));
        Bytes R = Rec("JONES", "BOB", "B2");
        O.DeleteRecord(2, R.data());
        ASSERT_TRUE(EngineStatus);
        ASSERT_TRUE(O.Close());
    }
    TestObject O;
    ASSERT_TRUE(O.Reorganize(Stem(), RecLen, 3, ThreeKeys(false), false, false, false, false, false))
        << EngineErrorCode;
    EXPECT_FALSE(O.AddEmptyKeys);
    EXPECT_GT(O.ProgressCalls, 0);
    const Scan S = FullScan(O.Block);
    ASSERT_EQ(S.Records.size(), 2u);
    EXPECT_EQ(Field(S.Records.at(1).data(), 1), "SMITH");
    EXPECT_EQ(Field(S.Records.at(2).data(), 1), "BROWN");
    EXPECT_EQ(KeySets(S), ExpectedKeys(S.Records));
    EXPECT_FALSE(Exists(Stem() + ".SAV"));
    EXPECT_TRUE(O.Close());
}

TEST_F(ObjectTest, OpenAsksAboutWhatMayPassButNotAboutDamage) {
    MakeDatabase(Stem(), ThreePeople());
    TestObject Missing;
    EXPECT_FALSE(Missing.Open(Dir / "NOSUCH", false, false, false, false));
    EXPECT_EQ(EngineErrorCode, 9903);
    EXPECT_EQ(Missing.WaitSeen.size(), 1u);
    EXPECT_EQ(Missing.Block, nullptr);

    life_test::PatchByte(Stem() + ".DAT", DataInUseOffset, 1);
    TestObject Damaged;
    EXPECT_FALSE(Damaged.Open(Stem(), false, false, false, false));
    EXPECT_EQ(EngineErrorCode, 10010);
    EXPECT_TRUE(Damaged.WaitSeen.empty());
    EXPECT_EQ(Damaged.Block, nullptr);
}

// Drops JONES and writes every other name in lower case.
class Converting : public TestObject {
public:
    bool ConvertRec(void* OldRec, void* NewRec, uint16_t& Length) override {
        if (GetLong(static_cast<uint8_t*>(OldRec)) != 0 || Field(OldRec, 1) == "JONES") return false;
        std::memcpy(NewRec, OldRec, Length);
        for (int i = 4; i < 4 + FieldBytes; ++i) {
            char& C = reinterpret_cast<char*>(NewRec)[i];
            if (C >= 'A' && C <= 'Z') C = char(C - 'A' + 'a');
        }
        return true;
    }
};

TEST_F(ObjectTest, ReorganizeConvertingRunsTheObjectsConverterAndKeys) {
    MakeDatabase(Stem(), ThreePeople());
    Converting O;
    ASSERT_TRUE(O.ReorganizeConverting(Stem(), RecLen, RecLen, 3, ThreeKeys(false), true, false, false, false, false))
        << EngineErrorCode;
    const Scan S = FullScan(O.Block);
    ASSERT_EQ(S.Records.size(), 2u);
    EXPECT_EQ(Field(S.Records.at(1).data(), 1), "smith");
    EXPECT_EQ(Field(S.Records.at(2).data(), 1), "brown");
    EXPECT_EQ(KeySets(S), ExpectedKeys(S.Records));
    EXPECT_TRUE(O.Close());

    // A failure is reported once and leaves no object open.
    WriteWhole(Stem() + ".SAV", ReadWhole(Stem() + ".DAT"));
    Converting Refused;
    EXPECT_FALSE(
        Refused.ReorganizeConverting(Stem(), RecLen, RecLen, 3, ThreeKeys(false), true, false, false, false, false));
    EXPECT_EQ(EngineErrorCode, ErrDataAndSave);
    EXPECT_EQ(Refused.Reports, (std::vector<int16_t>{ErrDataAndSave}));
    EXPECT_EQ(Refused.Block, nullptr);
}

class Unconverting : public TestObject {};

TEST_F(ObjectTest, ConvertRecNotOverriddenEndsTheProgramWith211) {
    int Pipe[2];
    ASSERT_EQ(pipe(Pipe), 0);
    const int Status = life_test::RunChild([&] {
        close(Pipe[0]);
        dup2(Pipe[1], 1);
        Unconverting O;
        uint8_t A[RecLen] = {}, B[RecLen] = {};
        uint16_t L = RecLen;
        O.ConvertRec(A, B, L);
        return 0;
    });
    close(Pipe[1]);
    char Out[128] = {};
    const ssize_t Got = read(Pipe[0], Out, sizeof Out - 1);
    close(Pipe[0]);
    EXPECT_EQ(life_test::ExitCodeOf(Status), 211);
    EXPECT_EQ(std::string(Out, size_t(std::max<ssize_t>(Got, 0))), "ConvertRec must be overridden\n");
}

// A program that ends inside ConvertRec, in the middle of a reorganisation,
// must not leave a new data file that opens as sound beside the save file.
TEST_F(ObjectTest, AnEndInsideConvertRecLeavesTheNewDataFileAskingForARebuild) {
    MakeDatabase(Stem(), ThreePeople());
    const int Status = life_test::RunChild([&] {
        if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
        Unconverting O;
        O.ReorganizeConverting(Stem(), RecLen, RecLen, 3, ThreeKeys(false), true, false, false, false, false);
        return 0;
    });
    ASSERT_EQ(life_test::ExitCodeOf(Status), 211);
    EXPECT_TRUE(Exists(Stem() + ".SAV"));
    Fileblock* B = nullptr;
    FileblockOpen(B, Stem());
    EXPECT_EQ(EngineErrorCode, 10010);
    if (B != nullptr) FileblockClose(B);
}

}  // namespace

namespace {

// The records a bulk load and the adds one at a time are given alike.
std::vector<Bytes> LoadRecords(int Count) {
    std::vector<Bytes> Records;
    for (int I = 1; I <= Count; ++I)
        Records.push_back(Rec("P" + std::to_string((I * 37) % 101), "G" + std::to_string(I % 7),
                              "U" + std::to_string(I)));
    return Records;
}

TEST_F(ObjectTest, ABulkLoadGivesTheDatabaseThatAddingOneByOneGives) {
    for (const int Mode : {0, 1, 2, 3}) {
        const bool SaveMode = (Mode & 1) != 0, Net = (Mode & 2) != 0;
        const std::vector<Bytes> Records = LoadRecords(500);
        MakeDatabase(Dir / "ONEBYONE", Records, true);
        int16_t Code = 0;
        const Scan Expected = ScanDatabase(Dir / "ONEBYONE", Code);
        ASSERT_EQ(Code, 0);

        TestObject O;
        ASSERT_TRUE(O.Create(Stem(), RecLen, 3, ThreeKeys(true), false, false, SaveMode, Net));
        ASSERT_TRUE(O.BeginBulkLoad());
        EXPECT_FALSE(O.BeginBulkLoad());
        EXPECT_EQ(EngineErrorCode, ErrBulkLoadRefused);
        for (Bytes R : Records) {
            int32_t Ref = 0;
            ASSERT_TRUE(O.AddBulkRecord(Ref, R.data()));
        }
        ASSERT_TRUE(O.EndBulkLoad()) << EngineErrorCode;
        EXPECT_FALSE(O.BulkLoading());
        EXPECT_EQ(O.RebuildRecordsKept, 500);
        EXPECT_GT(O.ProgressCalls, 0);
        EXPECT_EQ(FullScan(O.Block), Expected) << "save mode " << SaveMode << " net " << Net;
        // Still open after the bulk load: changes go on as usual.
        int32_t Ref = 0;
        Bytes More = Rec("ZZ", "G9", "U9999");
        O.AddRecord(Ref, More.data());
        EXPECT_TRUE(EngineStatus) << EngineErrorCode;
        EXPECT_FALSE(O.BeginBulkLoad());
        EXPECT_TRUE(O.Close());
        ASSERT_EQ(ScanDatabase(Stem(), Code).Records.size(), 501u);
        EXPECT_EQ(Code, 0);
    }
    // Equal texts of a key without duplicates: the first record in record
    // order stays, the later ones go to the log, as the rebuild does.
    TestObject O;
    ASSERT_TRUE(O.Create(Stem(), RecLen, 3, ThreeKeys(true), false, false, false, false));
    ASSERT_TRUE(O.BeginBulkLoad());
    for (Bytes R : {Rec("A", "1", "X"), Rec("B", "2", "Y"), Rec("C", "3", "X"), Rec("D", "4", "X")}) {
        int32_t Ref = 0;
        ASSERT_TRUE(O.AddBulkRecord(Ref, R.data()));
    }
    ASSERT_TRUE(O.EndBulkLoad());
    EXPECT_TRUE(O.RebuildLogWritten);
    EXPECT_EQ(O.RebuildRecordsKept, 2);
    const Scan S = FullScan(O.Block);
    EXPECT_EQ(KeySets(S)[2], (std::set<std::pair<std::string, int32_t>>{{"X", 1}, {"Y", 2}}));
    EXPECT_EQ(S.Records.size(), 2u);
    EXPECT_TRUE(O.Close());
    const Bytes Log = ReadWhole(Stem() + ".MSG");
    const std::string Text(Log.begin(), Log.end());
    EXPECT_NE(Text.find("Key:<X> KeyNr: 3 Ref: 3 not added"), std::string::npos);
    EXPECT_LT(Text.find("Ref: 3 not added"), Text.find("Ref: 4 not added"));
}

TEST_F(ObjectTest, ABulkLoadCutOffLeavesADatabaseThatAsksForARebuild) {
    const std::vector<Bytes> Records = LoadRecords(300);
    struct Case {
        const char* What;
        std::function<void(TestObject&)> End;
    };
    const Case Cases[] = {
        {"closed before the end", [](TestObject& O) { EXPECT_TRUE(O.Close()); }},
        {"object gone", [](TestObject&) {}},
        {"key build fails", [](TestObject& O) {
             O.FailKeyAt = 2;
             O.FailKeyText = "P50";
             EXPECT_FALSE(O.EndBulkLoad());
             EXPECT_EQ(O.Block, nullptr);
         }},
    };
    for (const Case& C : Cases) {
        for (const bool SaveMode : {false, true}) {
            {
                TestObject O;
                ASSERT_TRUE(O.Create(Stem(), RecLen, 3, ThreeKeys(false), false, false, SaveMode, false));
                ASSERT_TRUE(O.BeginBulkLoad());
                for (Bytes R : Records) {
                    int32_t Ref = 0;
                    ASSERT_TRUE(O.AddBulkRecord(Ref, R.data()));
                }
                C.End(O);
            }
            Fileblock* B = nullptr;
            FileblockOpen(B, Stem(), {.SaveMode = SaveMode});
            EXPECT_EQ(EngineErrorCode, 10010) << C.What << " save mode " << SaveMode;
            if (B != nullptr) FileblockClose(B);
            // The rebuild the open offers gives every record with its keys.
            TestObject R;
            ASSERT_TRUE(R.Reorganize(Stem(), RecLen, 3, ThreeKeys(false), true, false, false, SaveMode, false))
                << C.What << " " << EngineErrorCode;
            EXPECT_EQ(R.RebuildRecordsKept, 300);
            const Scan S = FullScan(R.Block);
            EXPECT_EQ(KeySets(S), ExpectedKeys(S.Records)) << C.What;
            EXPECT_TRUE(R.Close());
        }
    }
}

TEST_F(ObjectTest, ABulkLoadIsRefusedWhereItWouldNotBeTheOnlyWriter) {
    MakeDatabase(Stem(), ThreePeople());
    TestObject O;
    ASSERT_TRUE(O.Open(Stem(), false, false, false, false));
    EXPECT_FALSE(O.BeginBulkLoad());
    EXPECT_EQ(EngineErrorCode, ErrBulkLoadRefused);
    int32_t Ref = 0;
    Bytes R = Rec("X");
    EXPECT_FALSE(O.AddBulkRecord(Ref, R.data()));
    EXPECT_FALSE(O.EndBulkLoad());
    EXPECT_TRUE(O.Close());
    TestObject Reader;
    ASSERT_TRUE(Reader.Open(Stem(), true, false, false, false));
    EXPECT_FALSE(Reader.BeginBulkLoad());
    EXPECT_TRUE(Reader.Close());
}

}  // namespace

namespace {

// A data file cut short loses its last records; the object tells how many
// the old header counted and how many the reorganisation kept.
TEST_F(ObjectTest, AReorganisationSaysHowManyRecordsItKept) {
    const std::vector<Bytes> Records = LoadRecords(20);
    MakeDatabase(Stem(), Records, true);
    {
        TestObject O;
        ASSERT_TRUE(O.Open(Stem(), false, false, false, false));
        O.DeleteRecord(5, Records[4].data());
        ASSERT_TRUE(EngineStatus);
        ASSERT_TRUE(O.Close());
    }
    TestObject Whole;
    ASSERT_TRUE(Whole.Reorganize(Stem(), RecLen, 3, ThreeKeys(true), true, false, false, false, false));
    EXPECT_EQ(Whole.RebuildRecordsCounted, 19);
    EXPECT_EQ(Whole.RebuildRecordsKept, 19);
    EXPECT_TRUE(Whole.Close());
    // 19 records and a half: the header still counts 19, the file holds 16.
    Bytes Data = ReadWhole(Stem() + ".DAT");
    Data.resize(size_t(RecLen) * 17 + RecLen / 2);
    WriteWhole(Stem() + ".DAT", Data);
    TestObject Cut;
    ASSERT_TRUE(Cut.Reorganize(Stem(), RecLen, 3, ThreeKeys(true), true, false, false, false, false));
    EXPECT_EQ(Cut.RebuildRecordsCounted, 19);
    EXPECT_EQ(Cut.RebuildRecordsKept, 16);
    EXPECT_EQ(Cut.UsedRecordCount(), 16);
    EXPECT_TRUE(Cut.Close());
}

}  // namespace
