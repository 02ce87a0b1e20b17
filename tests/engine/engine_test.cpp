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

using namespace life_test;

namespace {

// ---- start-up (each in a process of its own, before this one starts) --------

int StartIn(uint8_t NetworkType) {
    InitEngineUnit();
    const uint32_t Pages = InitEngine(NetworkType, int32_t(MinimumPoolRequest), 0);
    if (Pages != 8 || !EngineStatus) return 10 + EngineErrorCode % 100;
    if (EngineNetworkType() != NetworkType || !EngineStatus) return 2;
    if (HighestStation != (NetworkType == NONET ? 0 : MaxStations)) return 3;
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
    } Cases[] = {
        {"unknown network type", [] {}, 3, 10310},
        {"NetWare without a client", [] { platform::netware::SetClient(platform::netware::ClientKind::None); },
         NOVELL, 10310},
        {"no memory for 8 page buffers", [] { platform::heap::SetBudget(platform::heap::InUse() + 4000); },
         NONET, 10000},
    };
    for (const Case& C : Cases) {
        const int Status = RunChild([&] {
            if (EngineStarted) return 9;
            InitEngineUnit();
            C.Before();
            const uint32_t Pages = InitEngine(C.NetworkType, int32_t(MinimumPoolRequest), 0);
            platform::heap::SetUnlimited();
            if (Pages != 0 || EngineStatus || EngineErrorCode != C.Code) return 1;
            if (EngineStarted) return 2;
            FileblockErase("nothing");
            if (EngineErrorCode != 10455) return 3;
            // A refused start can be followed by a good one.
            if (InitEngine(NONET, int32_t(MinimumPoolRequest), 0) != 8) return 4;
            return 0;
        });
        EXPECT_EQ(ExitCodeOf(Status), 0) << C.Name;
    }
}

TEST(EngineStart, SecondStartIsRefusedAndKeepsTheFirst) {
    const int Status = RunChild([] {
        if (EngineStarted) return 9;
        InitEngineUnit();
        if (InitEngine(MSNET, int32_t(MinimumPoolRequest), 0) != 8) return 1;
        if (InitEngine(NONET, int32_t(MinimumPoolRequest), 0) != 0 || EngineErrorCode != 10450) return 2;
        if (EngineNetworkType() != MSNET) return 3;
        return 0;
    });
    EXPECT_EQ(ExitCodeOf(Status), 0);
}

TEST(EngineStart, TheProgramsEndClosesWhatIsOpen) {
    TempDir Dir;
    const std::string Stem = Dir / "END";
    const int Status = RunChild([&] {
        if (EngineStarted) return 9;
        InitEngineUnit();
        if (InitEngine(NONET, int32_t(MinimumPoolRequest), 0) != 8) return 1;
        FileblockCreate(Stem, 30, 1, Keys({{8, true}}));
        Fileblock* B = nullptr;
        FileblockOpen(B, Stem);
        if (!EngineStatus) return 2;
        int32_t Ref = 0;
        Bytes R = Record(30, "kept");
        StoreNewRecord(B, Ref, R.data(), 30);
        InsertKey(B, 1, Ref, KeyText("KEPT").B);
        if (!EngineStatus) return 3;
        platform::ExitProgram(0);  // runs the exit procedures
    });
    ASSERT_EQ(ExitCodeOf(Status), 0);
    EnsureEngine(NONET);
    Fileblock* B = nullptr;
    FileblockOpen(B, Stem);
    ASSERT_TRUE(EngineStatus) << EngineErrorCode;
    EXPECT_EQ(CountUsedRecords(B), 1);
    EXPECT_EQ(KeyEntryCount(B, 1), 1);
    FileblockClose(B);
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
        FileblockCloseAll();
    }
    Fileblock* Open(bool ReadOnly = false, bool SaveMode = false, bool Net = false) {
        Fileblock* B = nullptr;
        FileblockOpen(B, Stem, {.ReadOnly = ReadOnly, .SaveMode = SaveMode, .Net = Net});
        EXPECT_TRUE(EngineStatus) << EngineErrorCode;
        return B;
    }
    static constexpr int32_t RL = 32;
    TempDir Dir;
    std::string Stem;
};

TEST_F(Engine, GuardRefusals) {
    FileblockCreate(Dir / "OTHER", RL, 0, KeyDefinitions{});
    Fileblock* Closed = nullptr;
    FileblockOpen(Closed, Dir / "OTHER");
    Fileblock* N = Open(false, false, true);  // NetInfo under NONET: changes need the lock
    ASSERT_NE(N, nullptr);
    ASSERT_NE(Closed, nullptr);
    Fileblock* Stale = Closed;  // freed by the close: only its address is used
    FileblockClose(Closed);

    Bytes Rec = Record(RL, "r");
    int32_t Ref = 1;
    struct Case {
        const char* Name;
        std::function<void()> Call;
        int16_t Code;
    } Cases[] = {
        {"null Fileblock", [&] { FileblockKeyCount(nullptr); }, 10445},
        {"no Fileblock where one is needed", [&] { FileblockKeyCount(NoFileblock); }, 10445},
        {"closed Fileblock", [&] { FileblockKeyCount(Stale); }, 10445},
        {"insert without the lock", [&] { InsertKey(N, 1, 1, KeyText("A").B); }, 10398},
        {"store without the lock", [&] { StoreNewRecord(N, Ref, Rec.data(), RL); }, 10398},
        {"key 0", [&] { KeyEntryCount(N, 0); }, 10164},
        {"key above the count", [&] { KeyEntryCount(N, 3); }, 10164},
        {"key that does not fit the flags", [&] { KeyEntryCount(N, 257); }, 10164},
        {"buffer smaller than the record", [&] { ReadRecord(N, 0, Rec.data(), RL - 1); }, 10070},
    };
    for (const Case& C : Cases) {
        C.Call();
        EXPECT_FALSE(EngineStatus) << C.Name;
        EXPECT_EQ(EngineErrorCode, C.Code) << C.Name;
    }
    FileblockClose(N);

    Fileblock* RO = Open(true);
    ASSERT_NE(RO, nullptr);
    RewriteRecord(RO, 1, Rec.data(), RL);
    EXPECT_EQ(EngineErrorCode, 10065);
    EXPECT_EQ(EngineErrorKind(), ErrorKindLocked);
    InsertKey(RO, 1, 1, KeyText("A").B);
    EXPECT_EQ(EngineErrorCode, 10065);
    EXPECT_EQ(FileblockKeyCount(RO), 2);
    EXPECT_TRUE(EngineStatus);
}

TEST_F(Engine, KeyRefusalsAndSaveModeWrapUp) {
    for (bool SaveMode : {false, true}) {
        Fileblock* B = Open(false, SaveMode);
        ASSERT_NE(B, nullptr);
        const Bytes DiaBefore = ReadWhole(Stem + ".DIA");
        InsertKey(B, 1, 5, KeyText("TWELVE CHARS").B);
        EXPECT_EQ(EngineErrorCode, 10125) << SaveMode;
        RemoveKey(B, 1, 5, KeyText("MISSING").B);
        EXPECT_EQ(EngineErrorCode, 10220) << SaveMode;
        InsertKey(B, 2, 5, KeyText("ONCE").B);
        EXPECT_TRUE(EngineStatus) << SaveMode;
        InsertKey(B, 2, 6, KeyText("ONCE").B);
        EXPECT_EQ(EngineErrorCode, 10230) << SaveMode;
        EXPECT_EQ(EngineErrorKind(), ErrorKindNotFound);
        FreeRecord(B, 9);
        EXPECT_EQ(EngineErrorCode, 10135) << SaveMode;
        EXPECT_EQ(ReadWhole(Stem + ".DIA"), DiaBefore) << SaveMode;
        EXPECT_EQ(KeyEntryCount(B, 2), 1);
        RemoveKey(B, 2, 99, KeyText("ONCE").B);  // without duplicates the text decides
        EXPECT_TRUE(EngineStatus);
        FileblockClose(B);
        ASSERT_TRUE(EngineStatus) << EngineErrorCode;
    }
}

TEST_F(Engine, FailedSaveModeChangesAreUndone) {
    Fileblock* B = Open(false, true);
    ASSERT_NE(B, nullptr);
    int32_t Ref = 0;
    Bytes R = Record(RL, "one");
    StoreNewRecord(B, Ref, R.data(), RL);
    InsertKey(B, 1, Ref, KeyText("ONE").B);
    ASSERT_TRUE(EngineStatus) << EngineErrorCode;
    const Bytes DatBefore = ReadWhole(Stem + ".DAT");

    // The write of the new record fails: the journal puts the header back.
    platform::dos::InjectFault({platform::dos::Op::Write, 3, platform::dos::kWriteFault});
    int32_t Ref2 = 0;
    StoreNewRecord(B, Ref2, R.data(), RL);
    platform::dos::ClearFaults();
    EXPECT_EQ(EngineErrorCode, 10001);
    EXPECT_EQ(EngineErrorKind(), ErrorKindSaveMode);
    EXPECT_EQ(CountUsedRecords(B), 1);
    EXPECT_EQ(ReadWhole(Stem + ".DIA").size(), 1u);

    platform::dos::InjectFault({platform::dos::Op::Write, 2, platform::dos::kWriteFault});
    InsertKey(B, 1, Ref, KeyText("TWO").B);
    platform::dos::ClearFaults();
    EXPECT_EQ(EngineErrorCode, 10003);
    EXPECT_EQ(KeyEntryCount(B, 1), 1);
    FileblockClose(B);
    ASSERT_TRUE(EngineStatus) << EngineErrorCode;
    const Bytes DatAfter = ReadWhole(Stem + ".DAT");
    EXPECT_TRUE(std::equal(DatAfter.begin(), DatAfter.begin() + DataHeaderSize, DatBefore.begin()));
}

// What a user can see of the test database: the records in use and the
// entries of both keys.
std::string Contents(Fileblock* B) {
    std::string S;
    int32_t Ref = 0;
    for (;;) {
        StepToNextRecord(B, Ref);
        if (!EngineStatus) break;
        Bytes R(32);
        ReadRecord(B, Ref, R.data(), 32);
        S += std::to_string(Ref) + "=" + RecordText(R) + " ";
    }
    for (int K = 1; K <= 2; ++K) {
        KeyText T;
        int32_t KRef = 0;
        S += "| ";
        for (;;) {
            StepKeyForward(B, K, KRef, T.B);
            if (!EngineStatus) break;
            S += T.Text() + "@" + std::to_string(KRef) + " ";
        }
    }
    ClearEngineStatus();
    return S;
}

// The wrap-up of a save-mode change that ran (the journal emptied: a write of
// 0 bytes, then a commit) can fail after the change is complete. When the
// journal is still there the change is undone at once, so the failure the
// call reports is true and no journal is left to be replayed later over newer
// changes. When only the commit failed the journal is gone already: the
// change, committed before, stands and the call succeeds.
TEST_F(Engine, AFailedWrapUpOfASaveModeChangeUndoesIt) {
    {
        Fileblock* B = Open(false, true);
        ASSERT_NE(B, nullptr);
        for (const char* Text : {"one", "two"}) {
            int32_t Ref = 0;
            Bytes R = Record(RL, Text);
            StoreNewRecord(B, Ref, R.data(), RL);
            InsertKey(B, 1, Ref, KeyText(Text).B);
            ASSERT_TRUE(EngineStatus) << EngineErrorCode;
        }
        FileblockClose(B);
    }
    const Bytes Dat = ReadWhole(Stem + ".DAT"), Ix = ReadWhole(Stem + ".IX");
    struct Change {
        const char* Name;
        std::function<void(Fileblock*)> Run;
        int16_t Code;
    };
    const Change Changes[] = {
        {"store",
         [](Fileblock* B) {
             int32_t Ref = 0;
             Bytes R = Record(RL, "three");
             StoreNewRecord(B, Ref, R.data(), RL);
         },
         10001},
        {"free", [](Fileblock* B) { FreeRecord(B, 2); }, 10002},
        {"insert", [](Fileblock* B) { InsertKey(B, 2, 1, KeyText("NEW").B); }, 10003},
        {"remove", [](Fileblock* B) { RemoveKey(B, 1, 1, KeyText("one").B); }, 10004},
    };
    std::string Before;
    for (const Change& C : Changes)
        for (platform::dos::Op Kind : {platform::dos::Op::Write, platform::dos::Op::Commit}) {
            const std::string What = std::string(C.Name) + (Kind == platform::dos::Op::Write ? " write" : " commit");
            auto Fresh = [&] {
                WriteWhole(Stem + ".DAT", Dat);
                WriteWhole(Stem + ".IX", Ix);
                std::remove((Stem + ".DIA").c_str());
                return Open(false, true);
            };
            Fileblock* B = Fresh();
            ASSERT_NE(B, nullptr);
            Before = Contents(B);
            platform::dos::ClearFaults();
            C.Run(B);
            ASSERT_TRUE(EngineStatus) << What << " " << EngineErrorCode;
            // The wrap-up is the change's last write and last commit.
            const uint32_t Last = platform::dos::OperationCount(Kind);
            const std::string Changed = Contents(B);
            FileblockClose(B);
            B = Fresh();
            ASSERT_NE(B, nullptr);
            platform::dos::ClearFaults();
            platform::dos::InjectFault({Kind, Last, platform::dos::kWriteFault});
            C.Run(B);
            platform::dos::ClearFaults();
            const bool JournalKept = Kind == platform::dos::Op::Write;
            EXPECT_EQ(EngineErrorCode, JournalKept ? C.Code : 0) << What;
            EXPECT_EQ(Contents(B), JournalKept ? Before : Changed) << What;
            EXPECT_EQ(ReadWhole(Stem + ".DIA").size(), 1u) << What;
            // The Fileblock goes on working, and an open finds nothing to replay.
            InsertKey(B, 2, 2, KeyText("LATER").B);
            EXPECT_TRUE(EngineStatus) << What << " " << EngineErrorCode;
            const std::string After = Contents(B);
            FileblockClose(B);
            ASSERT_TRUE(EngineStatus) << What << " " << EngineErrorCode;
            B = Open(false, true);
            ASSERT_NE(B, nullptr);
            EXPECT_EQ(Contents(B), After) << What;
            FileblockClose(B);
        }
}

// When the journal can be neither emptied nor replayed, the change may stand
// with its journal beside it: the Fileblock takes no further change, and the
// next open asks for a rebuild instead of trusting the files.
TEST_F(Engine, AWrapUpAndReplayThatBothFailLeaveTheDatabaseAskingForARebuild) {
    for (bool Net : {false, true}) {
        FileblockCreate(Stem, RL, 2, Keys({{10, true}, {10, false}}));
        Fileblock* B = Open(false, true, Net);
        ASSERT_NE(B, nullptr);
        FileblockLock(B);
        int32_t Ref = 0;
        Bytes R = Record(RL, "one");
        StoreNewRecord(B, Ref, R.data(), RL);
        // The second store writes as the third will.
        platform::dos::ClearFaults();
        StoreNewRecord(B, Ref, R.data(), RL);
        ASSERT_TRUE(EngineStatus) << EngineErrorCode;
        const uint32_t Last = platform::dos::OperationCount(platform::dos::Op::Write);
        platform::dos::ClearFaults();
        // The journal's emptying fails, and so does the first write of the replay.
        platform::dos::InjectFault({platform::dos::Op::Write, Last, platform::dos::kWriteFault});
        platform::dos::InjectFault({platform::dos::Op::Write, Last + 1, platform::dos::kWriteFault});
        StoreNewRecord(B, Ref, R.data(), RL);
        platform::dos::ClearFaults();
        EXPECT_EQ(EngineErrorCode, 10180) << Net;
        EXPECT_TRUE(FileblockDamaged(B)) << Net;
        const Bytes Dia = ReadWhole(Stem + ".DIA");
        EXPECT_GT(Dia.size(), 1u) << Net;  // the journal is still there
        StoreNewRecord(B, Ref, R.data(), RL);
        EXPECT_EQ(EngineErrorCode, 10010) << Net;
        InsertKey(B, 1, 1, KeyText("ONE").B);
        EXPECT_EQ(EngineErrorCode, 10010) << Net;
        EXPECT_EQ(ReadWhole(Stem + ".DIA"), Dia) << Net;
        EXPECT_GT(CountUsedRecords(B), 0) << Net;  // reading goes on
        if (Net) {
            // The write lock would empty the journal.
            FileblockUnlock(B);
            EXPECT_TRUE(EngineStatus) << EngineErrorCode;
            FileblockLock(B);
            EXPECT_EQ(EngineErrorCode, 10010);
        }
        FileblockClose(B);
        EXPECT_TRUE(EngineStatus) << Net << " " << EngineErrorCode;
        for (bool SaveMode : {true, false}) {
            FileblockOpen(B, Stem, {.SaveMode = SaveMode, .Net = Net});
            EXPECT_EQ(EngineErrorCode, 10010) << Net << SaveMode;
        }
    }
}

// A program that ends inside an engine call (an exit procedure runs
// ExitEngine from there) must not leave files that look sound: the change
// call's Fileblock is closed with its in-use byte kept, a save-mode change is
// put back from its journal, and Fileblocks not in a change close as usual.
void EndInside(void*, int32_t, uint8_t, int32_t User) { platform::ExitProgram(User); }

TEST_F(Engine, AnEndInsideAChangeLeavesTheDatabaseAskingForARebuild) {
    enum class End { InStore, InRead, HalfStore };
    struct Case {
        const char* Name;
        bool SaveMode;
        bool Net;
        End Where;
        int16_t OpenCode;
    };
    const Case Cases[] = {
        {"inside a store", false, false, End::InStore, 10010},
        {"inside a read", false, false, End::InRead, 0},
        {"inside a save-mode store", true, false, End::InStore, 0},
        // The close's change notice goes over the journal: it is replayed first.
        {"half-way through a save-mode store under the write lock", true, true, End::HalfStore, 0},
    };
    for (const Case& C : Cases) {
        FileblockCreate(Stem, RL, 2, Keys({{10, true}, {10, false}}));
        FileblockCreate(Dir / "OTHER", RL, 0, KeyDefinitions{});
        const int Status = RunChild([&] {
            Fileblock* B = nullptr;
            Fileblock* Other = nullptr;
            FileblockOpen(B, Stem, {.SaveMode = C.SaveMode, .Net = C.Net});
            FileblockOpen(Other, Dir / "OTHER");
            if (!EngineStatus) return 1;
            if (C.Net) FileblockLock(B);
            int32_t Ref = 0;
            Bytes R = Record(RL, "kept");
            StoreNewRecord(B, Ref, R.data(), RL);
            InsertKey(B, 1, Ref, KeyText("KEPT").B);
            StoreNewRecord(Other, Ref, R.data(), RL);
            if (!EngineStatus) return 2;
            B->RecordTransform = EndInside;
            B->TransformUser = 7;
            switch (C.Where) {
                case End::InStore: StoreNewRecord(B, Ref, R.data(), RL); break;
                case End::InRead: ReadRecord(B, 1, R.data(), RL); break;
                case End::HalfStore:
                    // The engine's own steps of a store, its wrap-up not reached.
                    EnterEngine(B, GuardWrite | GuardLockRequired);
                    if (!StoreRecordEntry(B, Ref, R.data())) return 4;
                    platform::ExitProgram(7);
            }
            return 3;
        });
        EXPECT_EQ(ExitCodeOf(Status), 7) << C.Name;
        Fileblock* B = nullptr;
        FileblockOpen(B, Stem);
        EXPECT_EQ(EngineErrorCode, C.OpenCode) << C.Name;
        if (B != nullptr) {
            EXPECT_EQ(CountUsedRecords(B), 1) << C.Name;
            EXPECT_EQ(KeyEntryCount(B, 1), 1) << C.Name;
            FileblockClose(B);
        }
        FileblockOpen(B, Dir / "OTHER");
        EXPECT_TRUE(EngineStatus) << C.Name << " " << EngineErrorCode;
        EXPECT_EQ(CountUsedRecords(B), 1) << C.Name;
        FileblockClose(B);
    }
}

TEST_F(Engine, RecordsAndKeysThroughTheEntryPoints) {
    Fileblock* B = Open();
    ASSERT_NE(B, nullptr);
    EXPECT_EQ(FileblockRecordLength(B), RL);
    EXPECT_FALSE(FileblockIsShared(B));
    int32_t Refs[5];
    for (int i = 0; i < 5; ++i) {
        Bytes R = Record(RL, Numbered("rec", i));
        PutLong(R.data(), 12345);  // the engine's long is forced to 0
        StoreNewRecord(B, Refs[i], R.data(), RL);
        ASSERT_TRUE(EngineStatus) << EngineErrorCode;
        InsertKey(B, 1, Refs[i], KeyText(Numbered("K", 4 - i)).B);
        ASSERT_TRUE(EngineStatus) << EngineErrorCode;
    }
    EXPECT_EQ(CountUsedRecords(B), 5);
    EXPECT_EQ(RecordSlots(B), 6);
    EXPECT_EQ(KeyEntryCount(B, 1), 5);
    FreeRecord(B, Refs[1]);
    EXPECT_TRUE(EngineStatus);
    int32_t Ref = Refs[0];
    StepToNextRecord(B, Ref);
    EXPECT_EQ(Ref, Refs[2]);
    StepToPrevRecord(B, Ref);
    EXPECT_EQ(Ref, Refs[0]);

    Bytes R(RL);
    ReadRecord(B, Refs[3], R.data(), RL);
    ASSERT_TRUE(EngineStatus);
    EXPECT_EQ(GetLong(R.data()), 0);
    EXPECT_EQ(RecordText(R), "rec3");
    Bytes W = Record(RL, "changed");
    RewriteRecord(B, Refs[3], W.data(), RL);
    ReadRecord(B, Refs[3], R.data(), RL);
    EXPECT_EQ(RecordText(R), "changed");

    // Keys in order.
    KeyText K;
    int32_t KRef = 0;
    std::vector<std::string> Seen;
    for (;;) {
        StepKeyForward(B, 1, KRef, K.B);
        if (!EngineStatus) break;
        Seen.push_back(K.Text());
    }
    EXPECT_EQ(EngineErrorCode, 10250);
    EXPECT_EQ(Seen, (std::vector<std::string>{"K0", "K1", "K2", "K3", "K4"}));
    KeyText Want("K2");
    KRef = 0;
    SeekKeyAtOrAfter(B, 1, KRef, Want.B);
    EXPECT_TRUE(EngineStatus);
    EXPECT_EQ(KRef, Refs[2]);
    uint16_t Fraction = 0;
    RecToFraction(B, Fraction, 100, Refs[4]);
    EXPECT_TRUE(EngineStatus);
    FractionToRec(B, 100, 100, Ref);
    EXPECT_TRUE(EngineStatus);
    KeyToFraction(B, 1, Fraction, 100, Want.B, KRef);
    EXPECT_TRUE(EngineStatus);
    FractionToKey(B, 1, 0, 100, K.B, KRef);
    EXPECT_TRUE(EngineStatus);
    int32_t* Highest = HighestRecordCounter(B);
    ASSERT_NE(Highest, nullptr);
    EXPECT_EQ(*Highest, 5);
    EXPECT_FALSE(RecordLockedHere(B, Refs[0]));
}

void Scramble(void* Record, int32_t Length, uint8_t, int32_t User) {
    auto* P = static_cast<uint8_t*>(Record);
    for (int32_t i = 4; i < Length; ++i) P[i] = uint8_t(P[i] ^ uint8_t(User));
}

TEST_F(Engine, RecordTransformOnTheWayInAndOut) {
    Fileblock* B = Open();
    ASSERT_NE(B, nullptr);
    B->RecordTransform = Scramble;
    B->TransformUser = 0x5A;
    B->KeepDiskForm = false;
    Bytes R = Record(RL, "plain");
    int32_t Ref = 0;
    StoreNewRecord(B, Ref, R.data(), RL);
    ASSERT_TRUE(EngineStatus);
    EXPECT_EQ(RecordText(R), "plain");  // transformed back for the caller
    const Bytes Dat = ReadWhole(Stem + ".DAT");
    EXPECT_EQ(Dat[size_t(Ref) * RL + 4], uint8_t('p' ^ 0x5A));
    Bytes Back(RL);
    ReadRecord(B, Ref, Back.data(), RL);
    EXPECT_EQ(RecordText(Back), "plain");
}

TEST_F(Engine, ExitEngineClosesEveryFileblock) {
    Fileblock* A = Open();
    FileblockCreate(Dir / "SECOND", RL, 0, KeyDefinitions{});
    Fileblock* B = nullptr;
    FileblockOpen(B, Dir / "SECOND", {.SaveMode = true});
    ASSERT_NE(A, nullptr);
    ASSERT_NE(B, nullptr);
    ExitEngine();
    EXPECT_TRUE(EngineStatus);
    EXPECT_EQ(OpenFileblockList, nullptr);
    EXPECT_EQ(platform::dos::OpenHandleCount(), 0u);
    FileblockKeyCount(A);
    EXPECT_EQ(EngineErrorCode, 10445);
}

TEST_F(Engine, IsSharedKeepStatusKeepsAPendingFailure) {
    Fileblock* B = Open(false, false, true);
    ASSERT_NE(B, nullptr);
    KeyEntryCount(B, 0);
    ASSERT_EQ(EngineErrorCode, 10164);
    EXPECT_TRUE(FileblockIsSharedKeepStatus(B));
    EXPECT_EQ(EngineErrorCode, 10164);
    EXPECT_EQ(EngineNetworkType(), NONET);
    FileblockLock(B);
    EXPECT_TRUE(FileblockIsLocked(B));
    FileblockReadLock(B);
    EXPECT_FALSE(FileblockIsLocked(B));
    EXPECT_TRUE(FileblockIsReadLocked(B));
    FileblockUnlock(B);
    EXPECT_FALSE(FileblockIsReadLocked(B));
}

}  // namespace
