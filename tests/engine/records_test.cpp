// Data records stored, read, rewritten, freed and stepped; record and key
// positions as fractions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage_fixture.h"

using namespace storage_test;

namespace {

class StorageRecords : public ::testing::Test {
protected:
    void SetUp() override {
        platform::dos::ClearFaults();
        Stem = Dir.Path + "/REC";
        ASSERT_TRUE(CreateFiles(Stem, 32, {{10, true}}));
    }
    void TearDown() override { platform::dos::ClearFaults(); }

    // Records 1..Count in use, then the given ones freed (in that order).
    void Fill(Db& B, int Count, std::vector<int32_t> Freed = {}) {
        for (int I = 1; I <= Count; ++I) {
            int32_t Ref = 0;
            ASSERT_EQ(B.Store(Ref, B.Record(uint8_t(I))), 0);
            ASSERT_EQ(Ref, I);
        }
        for (int32_t R : Freed) ASSERT_EQ(B.Free(R), 0);
    }

    int32_t FirstLong(Db& B, int32_t Ref) {
        Bytes Data = ReadWhole(B.DataPath());
        return GetLong(Data.data() + size_t(Ref) * 32);
    }

    TempDir Dir;
    std::string Stem;
    Pool P;
};

}  // namespace

TEST_F(StorageRecords, StepUsedEntrySkipsFreeRecords) {
    Db B(Stem, {});
    ASSERT_TRUE(B.Open());
    Fill(B, 5, {2, 3});
    struct Case {
        int32_t Start;
        int Direction;
        int32_t Want;  // 0: fails with ErrNoSuchReference
    };
    const Case Cases[] = {
        {2, 1, 4},  {1, 1, 1},  {0, 1, 1},   {-5, 1, 1},  {5, 1, 5},  {6, 1, 0},  {7, 1, 0},
        {1000, 1, 0}, {4, -1, 4}, {3, -1, 1}, {1, -1, 1},  {0, -1, 0}, {9, -1, 5}, {5, -1, 5},
        {2, 0, 0},  {4, 0, 4},  {0, 0, 0},   {6, 0, 0},
    };
    for (const Case& C : Cases) {
        int32_t Ref = C.Start;
        ClearEngineStatus();
        bool Found = StepUsedEntry(B.F, Ref, C.Direction);
        if (C.Want == 0) {
            EXPECT_FALSE(Found) << C.Start << "/" << C.Direction;
            EXPECT_EQ(EngineErrorCode, 10275) << C.Start << "/" << C.Direction;
        } else {
            EXPECT_TRUE(Found) << C.Start << "/" << C.Direction << " code " << EngineErrorCode;
            EXPECT_EQ(Ref, C.Want) << C.Start << "/" << C.Direction;
        }
    }
    // The entry points' next and previous: from 1 the next is 4, from 4 the previous is 1.
    int32_t Ref = 1 + 1;
    ClearEngineStatus();
    ASSERT_TRUE(StepUsedEntry(B.F, Ref, 1));
    EXPECT_EQ(Ref, 4);
    Ref = 4 - 1;
    ASSERT_TRUE(StepUsedEntry(B.F, Ref, -1));
    EXPECT_EQ(Ref, 1);
}

TEST_F(StorageRecords, RecordsBeyondTheHeaderAreNotTheFiles) {
    Db B(Stem, {});
    ASSERT_TRUE(B.Open());
    // An empty file steps to nothing.
    int32_t Ref = 0;
    ClearEngineStatus();
    EXPECT_FALSE(StepUsedEntry(B.F, Ref, 1));
    EXPECT_EQ(EngineErrorCode, 10275);
    ClearEngineStatus();
    EXPECT_FALSE(StepUsedEntry(B.F, Ref, -1));
    EXPECT_EQ(EngineErrorCode, 10275);

    // A file longer than its header says (a crash before the header was
    // written): the records past HighestRecord are neither stepped to nor read.
    Fill(B, 2);
    Bytes Data = ReadWhole(B.DataPath());
    Data.resize(Data.size() + 3 * 32, 0);
    WriteWhole(B.DataPath(), Data);
    Ref = 3;
    ClearEngineStatus();
    EXPECT_FALSE(StepUsedEntry(B.F, Ref, 1));
    EXPECT_EQ(EngineErrorCode, 10275);
    Bytes R(32);
    ClearEngineStatus();
    EXPECT_FALSE(ReadRecordEntry(B.F, 3, R.data()));
    EXPECT_EQ(EngineErrorCode, 10070);
    ClearEngineStatus();
    EXPECT_FALSE(ReadRecordEntry(B.F, -1, R.data()));
    EXPECT_EQ(EngineErrorCode, 10070);
    ClearEngineStatus();
    ASSERT_TRUE(ReadRecordEntry(B.F, 2, R.data()));
    EXPECT_EQ(R, B.Record(2));
    ASSERT_TRUE(ReadRecordEntry(B.F, 0, R.data()));  // the header record
    EXPECT_EQ(GetLong(R.data() + 12), 32);
}

TEST_F(StorageRecords, StoreReusesTheFreeHeadOrAppends) {
    Db B(Stem, {});
    ASSERT_TRUE(B.Open());
    Fill(B, 8, {7});
    size_t Length = ReadWhole(B.DataPath()).size();
    int32_t Ref = 0;
    ASSERT_EQ(B.Store(Ref, B.Record(0x77)), 0);
    EXPECT_EQ(Ref, 7);
    EXPECT_EQ(ReadWhole(B.DataPath()).size(), Length);
    EXPECT_EQ(B.D(0).FreeCount, 0);
    ASSERT_EQ(B.Store(Ref, B.Record(0x99)), 0);
    EXPECT_EQ(Ref, 9);
    EXPECT_EQ(ReadWhole(B.DataPath()).size(), Length + 32);
    Bytes R(32);
    ClearEngineStatus();
    ASSERT_TRUE(ReadRecordEntry(B.F, 7, R.data()));
    EXPECT_EQ(R, B.Record(0x77));

    // A failed write gives the number back.
    platform::dos::InjectFault({platform::dos::Op::Write, 2});  // after the in-use byte
    B.F->InUseWritten = false;
    EXPECT_NE(B.Store(Ref, B.Record(1)), 0);
    EXPECT_EQ(B.D(0).Highest, 9);
}

TEST_F(StorageRecords, DeletingTheOnlyRecord) {
    Db B(Stem, {});
    ASSERT_TRUE(B.Open());
    Fill(B, 1, {1});
    EXPECT_EQ(B.D(0).Highest, 1);
    EXPECT_EQ(B.D(0).FreeHead, 1);
    EXPECT_EQ(FirstLong(B, 1), -1);
    EXPECT_EQ(B.D(0).FreeCount, 1);
}

TEST_F(StorageRecords, RefusedNumbersAndFreeRecords) {
    Db B(Stem, {});
    ASSERT_TRUE(B.Open());
    Fill(B, 4, {2});
    Bytes R = B.Record(5);
    struct Case {
        const char* What;
        int16_t Got;
        int16_t Want;
    };
    auto Rewrite = [&](int32_t Ref) {
        ClearEngineStatus();
        WriteRecordEntry(B.F, Ref, R.data());
        return EngineErrorCode;
    };
    const Case Cases[] = {
        {"free 0", B.Free(0), 10135},
        {"free -1", B.Free(-1), 10135},
        {"free beyond", B.Free(5), 10135},
        {"free a free record", B.Free(2), 10275},
        {"rewrite 0", Rewrite(0), 10130},
        {"rewrite beyond", Rewrite(5), 10135},
        {"rewrite negative", Rewrite(-7), 10135},
        {"rewrite a free record", Rewrite(2), 10275},
        {"rewrite a record in use", Rewrite(3), 0},
    };
    for (const Case& C : Cases) EXPECT_EQ(C.Got, C.Want) << C.What;
    // The refused double free left the free list as it was: one entry, 2 -> -1.
    EXPECT_EQ(B.D(0).FreeHead, 2);
    EXPECT_EQ(B.D(0).FreeCount, 1);
    EXPECT_EQ(FirstLong(B, 2), -1);
    int32_t Ref = 0;
    ASSERT_EQ(B.Store(Ref, B.Record(1)), 0);
    EXPECT_EQ(Ref, 2);
    ASSERT_EQ(B.Store(Ref, B.Record(1)), 0);
    EXPECT_EQ(Ref, 5);
}

TEST_F(StorageRecords, LockedRecordsReadWithoutTheirFirstLong) {
    Db B(Stem, {false, false, true});
    ASSERT_TRUE(B.Open());
    Fill(B, 3);
    // Another station holds the lock of record 2: its first 4 bytes.
    platform::dos::Result Other = platform::dos::Open(B.DataPath(), platform::dos::kReadWrite | platform::dos::kDenyNone);
    ASSERT_TRUE(Other.ok());
    ASSERT_TRUE(platform::dos::Lock(Other.handle, 2 * 32, 4).ok());
    Bytes R(32, 0xEE);
    ClearEngineStatus();
    EXPECT_FALSE(ReadRecordOrLocked(B.F, 2, R.data()));
    EXPECT_EQ(EngineErrorCode, 10205);
    EXPECT_EQ(GetLong(R.data()), int32_t(0xEEEEEEEE));
    EXPECT_EQ(Bytes(R.begin() + 4, R.end()), Bytes(28, 2));
    // Stepping over it is a lock conflict.
    int32_t Ref = 2;
    ClearEngineStatus();
    EXPECT_FALSE(StepUsedEntry(B.F, Ref, 1));
    EXPECT_EQ(EngineErrorCode, 10390);
    // Other records read as usual.
    ClearEngineStatus();
    EXPECT_TRUE(ReadRecordOrLocked(B.F, 3, R.data()));
    ASSERT_TRUE(platform::dos::Unlock(Other.handle, 2 * 32, 4).ok());
    platform::dos::Close(Other.handle);
}

TEST(StorageRecordArithmetic, SignificantBits) {
    EXPECT_EQ(SignificantBits(0, true), 0);
    EXPECT_EQ(SignificantBits(1, true), 2);
    EXPECT_EQ(SignificantBits(2, false), 3);
    EXPECT_EQ(SignificantBits(65535, false), 17);
    EXPECT_EQ(SignificantBits(-1, false), 17);  // as 16 bits
    EXPECT_EQ(SignificantBits(-1, true), 33);
    EXPECT_EQ(SignificantBits(INT32_MAX, true), 32);
    EXPECT_EQ(SignificantBits(0x10000, false), 0);
}

TEST_F(StorageRecords, RecordFractions) {
    Db B(Stem, {});
    ASSERT_TRUE(B.Open());
    uint16_t Fraction = 0;
    int32_t Ref = 0;
    // The descriptor alone decides; no file access.
    B.D(0).Highest = 999;
    ASSERT_TRUE(RecordFraction(B.F, Fraction, 100, 999));
    EXPECT_EQ(Fraction, 100);  // 101 * 999 / 1000
    ASSERT_TRUE(RecordFraction(B.F, Fraction, 100, -4));
    EXPECT_EQ(Fraction, 0);
    ASSERT_TRUE(RecordFraction(B.F, Fraction, 100, 5000));
    EXPECT_EQ(Fraction, 101 * 1000 / 1000);
    ASSERT_TRUE(FractionRecord(B.F, 0, 100, Ref));
    EXPECT_EQ(Ref, 5);  // Q = 9: 0 + 9 - 4
    ClearEngineStatus();
    EXPECT_FALSE(RecordFraction(B.F, Fraction, 0, 1));
    EXPECT_EQ(EngineErrorCode, 10425);
    ClearEngineStatus();
    EXPECT_FALSE(FractionRecord(B.F, 0, 0, Ref));
    EXPECT_EQ(EngineErrorCode, 10420);
    ClearEngineStatus();
    EXPECT_FALSE(FractionRecord(B.F, 101, 100, Ref));
    EXPECT_EQ(EngineErrorCode, 10420);

    // Monotone and in range, also for files near 2^31 records and the largest scales.
    for (int32_t Highest : {0, 1, 7, 999, 65535, 1 << 20, INT32_MAX - 1}) {
        B.D(0).Highest = Highest;
        for (uint16_t Scale : {uint16_t(1), uint16_t(100), uint16_t(65534), uint16_t(65535)}) {
            ClearEngineStatus();
            uint16_t Last = 0;
            for (int I = 0; I <= 64; ++I) {
                int32_t R = int32_t(int64_t(Highest) * I / 64);
                ASSERT_TRUE(RecordFraction(B.F, Fraction, Scale, R));
                EXPECT_GE(Fraction, Last) << Highest << " " << Scale;
                EXPECT_LE(Fraction, Scale + 1u);
                Last = Fraction;
            }
            int32_t LastRef = -1;
            for (int I = 0; I <= 64; ++I) {
                uint16_t Fr = uint16_t(int64_t(Scale) * I / 64);
                ASSERT_TRUE(FractionRecord(B.F, Fr, Scale, Ref));
                EXPECT_GE(Ref, LastRef) << Highest << " " << Scale;
                EXPECT_GE(Ref, 0);
                EXPECT_LE(Ref, Highest);
                LastRef = Ref;
            }
        }
    }
}

TEST_F(StorageRecords, KeyFractionsOnOnePage) {
    Db B(Stem, {});
    ASSERT_TRUE(B.Open());
    uint16_t Fraction = 0;
    KeyText K("M");
    ClearEngineStatus();
    EXPECT_FALSE(KeyFraction(B.F, 1, Fraction, 100, K.B, 0));
    EXPECT_EQ(EngineErrorCode, 10285);
    int32_t Ref = 0;
    ClearEngineStatus();
    EXPECT_FALSE(FractionKey(B.F, 1, 0, 100, K.B, Ref));
    EXPECT_EQ(EngineErrorCode, 10280);

    const int Count = 9;
    for (int I = 1; I <= Count; ++I) ASSERT_EQ(B.Insert(1, I, std::string(1, char('A' + I))), 0);
    ClearEngineStatus();
    ASSERT_TRUE(KeyFraction(B.F, 1, Fraction, 100, KeyText("A").B, 0));
    EXPECT_EQ(Fraction, 0);
    ASSERT_TRUE(KeyFraction(B.F, 1, Fraction, 100, KeyText("Z").B, 0));
    EXPECT_EQ(Fraction, 101 * Count / (Count + 1));
    ClearEngineStatus();
    EXPECT_FALSE(KeyFraction(B.F, 1, Fraction, 0, K.B, 0));
    EXPECT_EQ(EngineErrorCode, 10425);

    // Count + 1 below the scale: fraction 0 is before the first entry, the
    // scale itself the last entry.
    KeyText Out;
    ClearEngineStatus();
    ASSERT_TRUE(FractionKey(B.F, 1, 0, 100, Out.B, Ref));
    EXPECT_EQ(Out.Text(), "");
    EXPECT_EQ(Ref, 0);
    ASSERT_TRUE(FractionKey(B.F, 1, 100, 100, Out.B, Ref));
    EXPECT_EQ(Out.Text(), "J");
    EXPECT_EQ(Ref, Count);
    // Count + 1 equal to the scale: fraction 0 gives the first entry.
    ASSERT_TRUE(FractionKey(B.F, 1, 0, Count + 1, Out.B, Ref));
    EXPECT_EQ(Out.Text(), "B");
    EXPECT_EQ(Ref, 1);
    ClearEngineStatus();
    EXPECT_FALSE(FractionKey(B.F, 1, 11, 10, Out.B, Ref));
    EXPECT_EQ(EngineErrorCode, 10420);
}

TEST_F(StorageRecords, KeyFractionsRoundTripOnADeepTree) {
    Db B(Stem, {});
    ASSERT_TRUE(B.Open());
    // Enough entries for three levels of 62-item pages.
    const int Count = 5000;
    char Text[16];
    for (int I = 0; I < Count; ++I) {
        std::snprintf(Text, sizeof Text, "K%06d", I * 7919 % Count);
        ASSERT_EQ(B.Insert(1, I + 1, Text), 0) << I;
    }
    const uint16_t Scale = 1000;
    KeyText Out;
    int32_t Ref = 0;
    int Last = -1;
    for (uint16_t Fr = 0; Fr <= Scale; Fr += 25) {
        ClearEngineStatus();
        ASSERT_TRUE(FractionKey(B.F, 1, Fr, Scale, Out.B, Ref)) << EngineErrorCode;
        if (Ref == 0) {
            EXPECT_EQ(Fr, 0);
            continue;
        }
        int Number = std::stoi(Out.Text().substr(1));
        EXPECT_GE(Number, Last) << Fr;  // the estimate moves forward with the fraction
        Last = Number;
        uint16_t Back = 0;
        ASSERT_TRUE(KeyFraction(B.F, 1, Back, Scale, Out.B, Ref));
        // Estimates assume pages three-quarters full: close, not exact.
        EXPECT_NEAR(Back, Fr, Scale / 8) << Out.Text();
        EXPECT_NEAR(Number, Fr * Count / Scale, Count / 5) << Fr;
    }
}
