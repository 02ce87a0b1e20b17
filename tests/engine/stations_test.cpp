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

using namespace life_test;

namespace {

constexpr int32_t RL = 32;
constexpr int64_t StationBytesBase = 0x7FFFFFFF;

// Runs first: a process that has started MSNET cannot start NOVELL.
TEST(NovellStations, WriteLocksExcludeEachOther) {
    if (EngineStarted) GTEST_SKIP() << "the engine of this process is started already";
    TempDir Dir;
    const std::string Stem = Dir / "NW";
    const int Status = RunChild([&] {
        platform::FakeClock Clock;
        platform::ClockScope Scope(Clock);
        InitEngineUnit();
        if (InitEngine(NOVELL, int32_t(MinimumPoolRequest), 0) != 8) return 1;
        FileblockCreate(Stem, RL, 1, Keys({{8, true}}));
        Fileblock *A = nullptr, *B = nullptr;
        FileblockOpen(A, Stem, {.Net = true});
        FileblockOpen(B, Stem, {.Net = true});
        if (A == nullptr || B == nullptr) return 2;
        FileblockLock(A);
        if (!EngineStatus) return 3;
        FileblockLock(B);
        if (EngineErrorCode != 10330) return 4;
        InsertKey(A, 1, 1, KeyText("NW").B);
        FileblockUnlock(A);
        if (!EngineStatus) return 5;
        FileblockLock(B);
        if (!EngineStatus) return 6;
        if (KeyEntryCount(B, 1) != 1) return 7;
        FileblockUnlock(B);
        FileblockClose(A);
        FileblockClose(B);
        return EngineStatus ? 0 : 8;
    });
    EXPECT_EQ(ExitCodeOf(Status), 0);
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
        FileblockCloseAll();
    }
    void Create(int KeyCount) {
        KeyDefinitions K;
        for (auto& D : K.Keys) D = {10, true};
        FileblockCreate(Stem, RL, uint16_t(KeyCount), K);
        ASSERT_TRUE(EngineStatus) << EngineErrorCode;
    }
    Fileblock* Open(bool SaveMode = false, bool ReadOnly = false, bool AllReadOnly = false) {
        Fileblock* B = nullptr;
        FileblockOpen(B, Stem, {.ReadOnly = ReadOnly, .AllReadOnly = AllReadOnly, .SaveMode = SaveMode, .Net = true});
        EXPECT_TRUE(EngineStatus) << EngineErrorCode;
        return B;
    }
    // Stores a record with its key under the write lock.
    void Add(Fileblock* B, const std::string& Key, int KeyNr = 1) {
        FileblockLock(B);
        ASSERT_TRUE(EngineStatus) << EngineErrorCode;
        int32_t Ref = 0;
        Bytes R = Record(RL, Key);
        StoreNewRecord(B, Ref, R.data(), RL);
        ASSERT_TRUE(EngineStatus) << EngineErrorCode;
        InsertKey(B, KeyNr, Ref, KeyText(Key).B);
        ASSERT_TRUE(EngineStatus) << EngineErrorCode;
        FileblockUnlock(B);
        ASSERT_TRUE(EngineStatus) << EngineErrorCode;
    }
    // Every entry of key 1 in order, as this station sees them.
    std::vector<std::string> Entries(Fileblock* B, int KeyNr = 1) {
        std::vector<std::string> Out;
        FileblockReadLock(B);
        EXPECT_TRUE(EngineStatus) << EngineErrorCode;
        KeyText K;
        int32_t Ref = 0;
        SeekKeyAtOrAfter(B, KeyNr, Ref, K.B);
        while (EngineStatus) {
            Out.push_back(K.Text());
            StepKeyForward(B, KeyNr, Ref, K.B);
        }
        FileblockUnlock(B);
        return Out;
    }
    Bytes Slot(Fileblock* B, int Station) {
        const Bytes D = ReadWhole(Stem + ".DIA");
        const NetInfo& N = *B->NetInfo;
        const size_t At = size_t(3 + Station * N.SlotLength);
        if (D.size() < At + N.SlotLength) return {};
        return Bytes(D.begin() + long(At), D.begin() + long(At + N.SlotLength));
    }

    platform::FakeClock Clock;
    platform::ClockScope Scope{Clock};
    TempDir Dir;
    std::string Stem;
};

TEST_F(Stations, AChangeIsSeenAtTheOthersNextEntry) {
    Fileblock* A = Open();
    Fileblock* B = Open();
    Fileblock* C = Open();
    ASSERT_TRUE(A && B && C);
    EXPECT_TRUE(FileblockIsShared(A));
    std::set<uint16_t> Own{A->NetInfo->OwnStation, B->NetInfo->OwnStation, C->NetInfo->OwnStation};
    EXPECT_EQ(Own.size(), 3u) << "each station has a slot of its own";
    EXPECT_EQ(Entries(B), std::vector<std::string>{});

    Add(A, "ALPHA");
    EXPECT_EQ(Slot(B, B->NetInfo->OwnStation), Bytes{0x07}) << "data, key 1, anything";
    EXPECT_EQ(Slot(A, A->NetInfo->OwnStation), Bytes{0x00});

    const uint32_t Reads0 = platform::dos::OperationCount(platform::dos::Op::Read);
    EXPECT_EQ(CountUsedRecords(B), 1);
    const uint32_t Reads1 = platform::dos::OperationCount(platform::dos::Op::Read);
    EXPECT_EQ(KeyEntryCount(B, 1), 1);
    const uint32_t Reads2 = platform::dos::OperationCount(platform::dos::Op::Read);
    EXPECT_GT(Reads1 - Reads0, 2u) << "the headers were read again";
    EXPECT_EQ(Reads2 - Reads1, 2u) << "only the head of the dialog file and the own slot";
    EXPECT_EQ(Slot(B, B->NetInfo->OwnStation), Bytes{0x00});
    EXPECT_EQ(Entries(B), std::vector<std::string>{"ALPHA"});
    EXPECT_EQ(Entries(C), std::vector<std::string>{"ALPHA"});
    // A call without a lock held its read lock only for the call.
    const uint64_t Slept = Clock.slept();
    FileblockLock(A);
    EXPECT_TRUE(EngineStatus);
    EXPECT_EQ(Clock.slept(), Slept);
    FileblockUnlock(A);

    Add(C, "BRAVO");
    Add(B, "CHARLIE");
    for (Fileblock* S : {A, B, C}) {
        EXPECT_EQ(Entries(S), (std::vector<std::string>{"ALPHA", "BRAVO", "CHARLIE"}));
        EXPECT_EQ(CountUsedRecords(S), 3);
    }
    EXPECT_FALSE(FileblockIsLocked(A));
    EXPECT_FALSE(FileblockIsReadLocked(A));
}

TEST_F(Stations, AWriteLockMakesTheOthersWaitAndFail) {
    Fileblock* A = Open();
    Fileblock* B = Open();
    ASSERT_TRUE(A && B);
    FileblockLock(A);
    ASSERT_TRUE(FileblockIsLocked(A));

    uint64_t Before = Clock.slept();
    FileblockLock(B);
    EXPECT_EQ(EngineErrorCode, 10330);
    EXPECT_EQ(EngineErrorKind(), ErrorKindLocked);
    EXPECT_EQ(Clock.slept() - Before, 47u * 64u) << "48 tries within 3072 ms";
    EXPECT_FALSE(FileblockIsLocked(B));

    Before = Clock.slept();
    EXPECT_EQ(CountUsedRecords(B), 0);
    EXPECT_EQ(EngineErrorCode, 10399);
    EXPECT_EQ(EngineErrorKind(), ErrorKindLocked);
    EXPECT_EQ(Clock.slept() - Before, 11u * 64u) << "12 tries within 768 ms";
    FileblockReadLock(B);
    EXPECT_EQ(EngineErrorCode, 10332);
    int32_t Ref = 0;
    Bytes R = Record(RL, "x");
    StoreNewRecord(B, Ref, R.data(), RL);
    EXPECT_EQ(EngineErrorCode, 10398);

    // While A holds the write lock its own calls take no read lock.
    EXPECT_EQ(CountUsedRecords(A), 0);
    EXPECT_TRUE(EngineStatus);
    FileblockUnlock(A);
    FileblockLock(B);
    EXPECT_TRUE(EngineStatus) << EngineErrorCode;
    FileblockUnlock(B);

    // Read locks of different stations live together; a writer waits for them.
    FileblockReadLock(A);
    FileblockReadLock(B);
    EXPECT_TRUE(EngineStatus);
    Fileblock* C = Open();
    ASSERT_NE(C, nullptr);
    FileblockLock(C);
    EXPECT_EQ(EngineErrorCode, 10330);
    // A read lock turns into the write lock once the others are gone.
    FileblockUnlock(B);
    FileblockLock(A);
    EXPECT_TRUE(EngineStatus) << EngineErrorCode;
    EXPECT_TRUE(FileblockIsLocked(A));
    EXPECT_FALSE(FileblockIsReadLocked(A));
    FileblockUnlock(A);
}

TEST_F(Stations, NoChangeNoNotice) {
    Fileblock* A = Open();
    Fileblock* B = Open();
    ASSERT_TRUE(A && B);
    const Bytes Dia = ReadWhole(Stem + ".DIA");
    const uint32_t Writes = platform::dos::OperationCount(platform::dos::Op::Write);
    FileblockLock(A);
    EXPECT_EQ(CountUsedRecords(A), 0);
    FileblockUnlock(A);
    EXPECT_TRUE(EngineStatus);
    EXPECT_EQ(platform::dos::OperationCount(platform::dos::Op::Write), Writes);
    EXPECT_EQ(ReadWhole(Stem + ".DIA"), Dia);
}

TEST_F(Stations, SaveModeTellsEveryStationThatEverythingChanged) {
    Fileblock* A = Open(true);
    Fileblock* B = Open();
    Fileblock* C = Open(true);
    ASSERT_TRUE(A && B && C);
    Add(A, "SAVED");
    EXPECT_EQ(Slot(B, B->NetInfo->OwnStation), Bytes{0xFF});
    EXPECT_EQ(Slot(B, C->NetInfo->OwnStation), Bytes{0xFF});
    EXPECT_EQ(Slot(B, A->NetInfo->OwnStation), Bytes{0x00});
    const size_t Size = ReadWhole(Stem + ".DIA").size();
    EXPECT_EQ(Size, size_t(3 + 251 * A->NetInfo->SlotLength)) << "the station area is back after the change";
    EXPECT_EQ(Entries(B), std::vector<std::string>{"SAVED"});
    EXPECT_EQ(Entries(C), std::vector<std::string>{"SAVED"});

    // A refused change leaves the station area alone.
    const Bytes Dia = ReadWhole(Stem + ".DIA");
    InsertKey(C, 1, 1, KeyText("NOTLOCKED").B);
    EXPECT_EQ(EngineErrorCode, 10398);
    EXPECT_EQ(ReadWhole(Stem + ".DIA"), Dia);
    FileblockLock(C);
    InsertKey(C, 1, 1, KeyText("FAR TOO LONG").B);
    EXPECT_EQ(EngineErrorCode, 10125);
    FileblockUnlock(C);
    EXPECT_EQ(Entries(A), std::vector<std::string>{"SAVED"});
}

TEST_F(Stations, SevenKeysHaveTwoByteSlots) {
    Create(7);
    Fileblock* A = Open();
    Fileblock* B = Open();
    ASSERT_TRUE(A && B);
    EXPECT_EQ(A->NetInfo->SlotLength, 2);
    EXPECT_EQ(KeyEntryCount(B, 7), 0);  // takes in A's fresh start
    EXPECT_EQ(Slot(B, B->NetInfo->OwnStation), (Bytes{0x00, 0x00}));
    FileblockLock(A);
    InsertKey(A, 7, 1, KeyText("SEVEN").B);
    FileblockUnlock(A);
    ASSERT_TRUE(EngineStatus) << EngineErrorCode;
    EXPECT_EQ(Slot(B, B->NetInfo->OwnStation), (Bytes{0x80, 0x01})) << "key 7 and the bit for anything";
    EXPECT_EQ(KeyEntryCount(B, 7), 1);
}

TEST_F(Stations, EveryStationNumberTaken) {
    Fileblock* A = Open();
    ASSERT_NE(A, nullptr);
    FileblockClose(A);
    // Another program holds every station byte.
    const auto H = platform::dos::Open(Stem + ".DIA", platform::dos::kReadWrite | platform::dos::kDenyNone);
    ASSERT_TRUE(H.ok());
    for (uint32_t n = 1; n <= MaxStations; ++n) ASSERT_TRUE(platform::dos::Lock(H.handle, uint32_t(StationBytesBase - n), 1).ok());
    Fileblock* B = nullptr;
    FileblockOpen(B, Stem, {.Net = true});
    EXPECT_EQ(EngineErrorCode, 10306);
    EXPECT_EQ(EngineErrorKind(), ErrorKindLocked);
    EXPECT_EQ(B, nullptr);
    ASSERT_TRUE(platform::dos::Unlock(H.handle, uint32_t(StationBytesBase - 17), 1).ok());
    FileblockOpen(B, Stem, {.Net = true});
    ASSERT_TRUE(EngineStatus) << EngineErrorCode;
    EXPECT_EQ(B->NetInfo->OwnStation, 17);
    FileblockClose(B);

    // A station in the middle of its open holds byte 3: the next open waits, then gives up.
    ASSERT_TRUE(platform::dos::Lock(H.handle, 3, 1).ok());
    const uint64_t Before = Clock.slept();
    FileblockOpen(B, Stem, {.Net = true});
    EXPECT_EQ(EngineErrorCode, 10355);
    EXPECT_EQ(EngineErrorKind(), ErrorKindLocked);
    EXPECT_GE(Clock.slept() - Before, 3000u);
    platform::dos::Close(H.handle);
}

TEST_F(Stations, AllReadOnlyOpensTakeNoLocks) {
    Fileblock* A = Open();
    ASSERT_NE(A, nullptr);
    Add(A, "ONE");
    FileblockLock(A);
    Fileblock* R = Open(false, false, true);
    ASSERT_NE(R, nullptr);
    EXPECT_TRUE(R->ReadOnly);
    EXPECT_EQ(KeyEntryCount(R, 1), 1) << "read while another station holds the write lock";
    FileblockLock(R);
    EXPECT_TRUE(EngineStatus);
    EXPECT_FALSE(FileblockIsLocked(R));
    FileblockUnlock(A);
    Fileblock* R2 = Open(false, false, true);
    ASSERT_NE(R2, nullptr);
    EXPECT_EQ(Entries(R2), std::vector<std::string>{"ONE"});
    const Bytes Dia = ReadWhole(Stem + ".DIA");
    FileblockClose(R);
    FileblockClose(R2);
    EXPECT_TRUE(EngineStatus);
    EXPECT_EQ(ReadWhole(Stem + ".DIA"), Dia);
}

TEST_F(Stations, ARepairWaitsForTheStationsThatAreOpen) {
    Fileblock* A = Open(true);
    ASSERT_NE(A, nullptr);
    Add(A, "BEFORE");
    // What an interrupted station left: the station area is gone.
    WriteWhole(Stem + ".DIA", Bytes{0, 0xD0, 0x07});
    Fileblock* D = nullptr;
    FileblockOpen(D, Stem, {.SaveMode = true, .Net = true});
    EXPECT_EQ(EngineErrorCode, 10360);
    EXPECT_EQ(EngineErrorKind(), ErrorKindLocked);
    // The station that is open repairs at its next call, and the open goes through.
    EXPECT_EQ(KeyEntryCount(A, 1), 1);
    ASSERT_TRUE(EngineStatus) << EngineErrorCode;
    FileblockOpen(D, Stem, {.SaveMode = true, .Net = true});
    ASSERT_TRUE(EngineStatus) << EngineErrorCode;
    EXPECT_EQ(Entries(D), std::vector<std::string>{"BEFORE"});
}

TEST_F(Stations, NetOpenRefusals) {
    Fileblock* A = Open();
    ASSERT_NE(A, nullptr);
    FileblockClose(A);
    const Bytes Dia = ReadWhole(Stem + ".DIA");

    // A lock layer that grants a second lock of the same byte protects nothing.
    const LockDriverVectors Saved = LockDriver;
    LockDriver = NonetDriver;
    Fileblock* B = nullptr;
    FileblockOpen(B, Stem, {.Net = true});
    LockDriver = Saved;
    EXPECT_EQ(EngineErrorCode, 10480);
    EXPECT_EQ(B, nullptr);

    // The open lock cannot be let go.
    platform::dos::InjectFault({platform::dos::Op::Unlock, 1, platform::dos::kLockViolation});
    FileblockOpen(B, Stem, {.Net = true});
    platform::dos::ClearFaults();
    EXPECT_EQ(EngineErrorCode, 10342);
    EXPECT_EQ(B, nullptr);
    EXPECT_EQ(OpenFileblockList, nullptr);

    // Every amount of memory gives the open or a memory code, and nothing is
    // left behind.
    std::set<int16_t> Codes;
    for (size_t Budget = 0; Budget < 20000; Budget += 16) {
        const size_t InUse = platform::heap::InUse();
        {
            platform::heap::BudgetScope Scope(Budget);
            FileblockOpen(B, Stem, {.Net = true});
        }
        if (EngineStatus) {
            FileblockClose(B);
            ASSERT_TRUE(EngineStatus) << EngineErrorCode;
            break;
        }
        Codes.insert(EngineErrorCode);
        EXPECT_EQ(platform::heap::InUse(), InUse) << Budget;
        EXPECT_EQ(platform::dos::OpenHandleCount(), 0u) << Budget;
    }
    for (int16_t C : Codes) EXPECT_TRUE(C == 10100 || C == 10030 || C == 10356) << C;
    EXPECT_TRUE(Codes.count(10100) && Codes.count(10356));
    EXPECT_EQ(ReadWhole(Stem + ".DIA"), Dia);
}

TEST_F(Stations, ACloseUnderTheWriteLockSendsItsChanges) {
    Fileblock* A = Open();
    Fileblock* B = Open();
    ASSERT_TRUE(A && B);
    EXPECT_EQ(KeyEntryCount(B, 1), 0);
    FileblockLock(A);
    int32_t Ref = 0;
    Bytes R = Record(RL, "LAST");
    StoreNewRecord(A, Ref, R.data(), RL);
    InsertKey(A, 1, Ref, KeyText("LAST").B);
    ASSERT_TRUE(EngineStatus);
    FileblockClose(A);
    ASSERT_TRUE(EngineStatus) << EngineErrorCode;
    EXPECT_EQ(Entries(B), std::vector<std::string>{"LAST"});
    EXPECT_EQ(CountUsedRecords(B), 1);
    EXPECT_EQ(ReadWhole(Stem + ".DAT")[DataInUseOffset], 0);
}

TEST_F(Stations, AHeaderThatChangedItsShapeIsRefused) {
    Fileblock* A = Open();
    ASSERT_NE(A, nullptr);
    EXPECT_EQ(KeyEntryCount(A, 1), 0);
    // Somebody rewrote the data header with another key count and told A.
    PatchLong(Stem + ".DAT", 16, 9);
    PatchByte(Stem + ".DIA", size_t(3 + A->NetInfo->OwnStation * A->NetInfo->SlotLength), 0x05);
    CountUsedRecords(A);
    EXPECT_FALSE(EngineStatus);
    EXPECT_EQ(A->KeyCount, 1);
    EXPECT_TRUE(A->NetInfo->RefreshPending);
    PatchLong(Stem + ".DAT", 16, 1);
    EXPECT_EQ(CountUsedRecords(A), 0);
    EXPECT_TRUE(EngineStatus) << EngineErrorCode;
    EXPECT_FALSE(A->NetInfo->RefreshPending);
}

TEST_F(Stations, AFailedChangeOutsideSaveModeStopsEveryStation) {
    Fileblock* A = Open();
    Fileblock* B = Open();
    ASSERT_TRUE(A && B);
    for (int i = 0; i < 70; ++i) Add(A, Numbered("K", 100 + i));
    FileblockClose(A);
    A = Open();
    ASSERT_NE(A, nullptr);
    FileblockLock(A);
    ASSERT_TRUE(EngineStatus);
    // The leaf cannot be read in the middle of the insert.
    platform::dos::InjectFault({platform::dos::Op::Read, 2, platform::dos::kReadFault});
    InsertKey(A, 1, 1, KeyText("K150X").B);
    platform::dos::ClearFaults();
    EXPECT_FALSE(EngineStatus);
    FileblockUnlock(A);
    EXPECT_TRUE(EngineStatus) << EngineErrorCode;
    EXPECT_EQ(ReadWhole(Stem + ".DAT")[DataInUseOffset], 1);
    FileblockLock(B);
    EXPECT_EQ(EngineErrorCode, 10010);
    FileblockLock(A);
    EXPECT_EQ(EngineErrorCode, 10010);
}

// ---- stations that die -------------------------------------------------------------

TEST_F(Stations, AStationKilledInSaveModeIsUndoneByTheOthers) {
    Fileblock* B = Open();
    Fileblock* C = Open(true);
    ASSERT_TRUE(B && C);
    Fileblock* Seed = Open(true);
    for (int i = 0; i < 70; ++i) Add(Seed, Numbered("K", 100 + i));
    FileblockClose(Seed);
    std::vector<std::string> Before = Entries(B);
    ASSERT_EQ(Before.size(), 70u);

    int Undone = 0, Kept = 0;
    for (uint32_t Cut = 1; Cut <= 24; Cut += 1) {
        {
            Station A([&] {
                Fileblock* S = nullptr;
                FileblockOpen(S, Stem, {.SaveMode = true, .Net = true});
                FileblockLock(S);
                if (!EngineStatus) return;
                platform::dos::CrashAtWrite(Cut);
                // Enough to split the leaf.
                for (int i = 0; i < 3; ++i) InsertKey(S, 1, 1, KeyText(Numbered("K1", 50 + i).append("X")).B);
                ClearEngineStatus();
            });
            ASSERT_TRUE(A.Ok) << Cut;
        }  // killed holding the write lock
        const std::vector<std::string> After = Entries(B);
        ASSERT_TRUE(EngineStatus) << Cut << ": " << EngineErrorCode;
        EXPECT_EQ(Entries(C), After) << Cut << ": the third station sees the same";
        EXPECT_TRUE(std::is_sorted(After.begin(), After.end())) << Cut;
        EXPECT_EQ(int32_t(After.size()), KeyEntryCount(B, 1)) << Cut;
        if (After == Before) {
            ++Undone;
        } else {
            ++Kept;
            // The others see whole inserts only, in their order.
            EXPECT_TRUE(std::includes(After.begin(), After.end(), Before.begin(), Before.end())) << Cut;
            // Put the database back for the next round.
            FileblockLock(B);
            for (const std::string& K : After)
                if (!std::binary_search(Before.begin(), Before.end(), K)) RemoveKey(B, 1, 1, KeyText(K).B);
            FileblockUnlock(B);
            ASSERT_TRUE(EngineStatus) << EngineErrorCode;
        }
        // The database goes on working for the stations still there.
        Add(B, Numbered("Z", 100 + Cut));
        Before = Entries(B);
        ASSERT_EQ(Before.back(), Numbered("Z", 100 + Cut));
    }
    EXPECT_GT(Undone, 3);
    EXPECT_GT(Kept, 0);
}

TEST_F(Stations, AStationKilledOutsideSaveModeIsDetected) {
    Fileblock* B = Open();
    ASSERT_NE(B, nullptr);
    Add(B, "FIRST");
    {
        Station A([&] {
            Fileblock* S = nullptr;
            FileblockOpen(S, Stem, {.Net = true});
            FileblockLock(S);
            if (!EngineStatus) return;
            InsertKey(S, 1, 1, KeyText("HALF").B);
        });
        ASSERT_TRUE(A.Ok);
    }
    // Reading goes on; a change is refused, and so is a new open, until a rebuild.
    EXPECT_EQ(KeyEntryCount(B, 1), 1);
    FileblockLock(B);
    EXPECT_EQ(EngineErrorCode, 10010);
    EXPECT_FALSE(FileblockIsLocked(B));
    Fileblock* C = nullptr;
    FileblockOpen(C, Stem, {.Net = true});
    EXPECT_EQ(EngineErrorCode, 10010);
    FileblockClose(B);
    EXPECT_EQ(ReadWhole(Stem + ".DAT")[DataInUseOffset], 1) << "nobody clears the mark";
}

}  // namespace

namespace {

// The object of an import: key 1 is the record's text after the engine's long.
class LoadingObject : public FileblockObject {
public:
    platform::Text255 MakeKey(const void* Record, uint16_t) override {
        const char* P = static_cast<const char*>(Record) + 4;
        return platform::Text255::Cut(std::string(P, strnlen(P, RL - 4)));
    }
    bool RecordsEqual(const void* A, const void* B) override { return std::memcmp(A, B, RL) == 0; }
    bool RetryLock() override { return false; }
    void ShowRebuildProgress(uint16_t, int32_t, int32_t, void*, uint16_t) override {}
    void ReportDbError() override {}
};

// A bulk load on a shared database holds the write lock for the whole run;
// afterwards every station sees the records with their keys.
TEST_F(Stations, ABulkLoadHoldsTheLockAndEndsWithEveryKey) {
    for (const bool SaveMode : {false, true}) {
        FileblockErase(Stem);
        Create(1);
        LoadingObject O;
        ASSERT_TRUE(O.Open(Stem, false, false, SaveMode, true));
        Fileblock* Other = Open(SaveMode);
        ASSERT_NE(Other, nullptr);
        ASSERT_TRUE(O.BeginBulkLoad());
        FileblockLock(Other);
        EXPECT_FALSE(EngineStatus);
        std::vector<std::string> Expected;
        for (int I = 0; I < 300; ++I) {
            const std::string Key = "R" + std::to_string((I * 7) % 300);
            Bytes R = Record(RL, Key);
            int32_t Ref = 0;
            ASSERT_TRUE(O.AddBulkRecord(Ref, R.data()));
            Expected.push_back(Key);
        }
        // The other station closes before the keys are built (the rebuild
        // works on the closed database).
        FileblockClose(Other);
        ASSERT_TRUE(EngineStatus) << EngineErrorCode;
        ASSERT_TRUE(O.EndBulkLoad()) << EngineErrorCode;
        std::sort(Expected.begin(), Expected.end());
        Fileblock* Later = Open(SaveMode);
        ASSERT_NE(Later, nullptr);
        EXPECT_EQ(Entries(Later), Expected);
        EXPECT_EQ(Entries(O.Block), Expected);
        FileblockClose(Later);
        EXPECT_TRUE(O.Close());
    }
}

}  // namespace
