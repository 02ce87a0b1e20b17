#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "engine/reorganise.h"
#include "engine/varrecord.h"
#include "top_support.h"

using namespace top_test;

namespace {

constexpr int32_t L = 32;  // payload 26 in a first section, 25 in a later one

struct Section {
    bool First;
    std::string Payload;
    uint16_t Count;  // as stored; normally Payload.size()
    int32_t Next;
};

Bytes SectionBytes(const Section& S) {
    Bytes B(L, 0);
    if (!S.First) B[0] = VarContinuationMark;
    std::memcpy(B.data() + (S.First ? 0 : 1), S.Payload.data(), S.Payload.size());
    PutWord(B.data() + L - 6, S.Count);
    PutLong(B.data() + L - 4, S.Next);
    return B;
}

class VarRecordTest : public ::testing::Test {
protected:
    void SetUp() override { StartEngine(); }
    void TearDown() override {
        if (B != nullptr) FileblockClose(B);
    }
    // A data file of the given sections (records 1..n) and its Fileblock.
    void Make(const std::vector<Section>& Sections, bool SaveMode = false) {
        Bytes D(L, 0);
        DataHeader H;
        H.FreeHead = -1;
        H.HighestRecord = int32_t(Sections.size());
        H.RecordLength = L;
        EncodeDataHeader(H, D.data());
        for (const Section& S : Sections) {
            const Bytes R = SectionBytes(S);
            D.insert(D.end(), R.begin(), R.end());
        }
        WriteWhole(Dir / "VAR.DAT", D);
        std::remove((Dir / "VAR.DIA").c_str());
        FileblockOpen(B, Dir / "VAR", {.SaveMode = SaveMode});
        ASSERT_TRUE(EngineStatus) << EngineErrorCode;
    }
    std::string Read(int32_t Ref, uint16_t Capacity) {
        Bytes Out(Capacity + 8, 0xEE);
        uint16_t Length = Capacity;
        ReadVarRecord(B, Ref, Length, Out.data());
        return std::string(reinterpret_cast<const char*>(Out.data()), Length);
    }
    TempDir Dir;
    Fileblock* B = nullptr;
};

std::string FirstPayload(const std::string& Text) { return std::string(4, '\0') + Text; }

TEST_F(VarRecordTest, SectionsAreDeliveredInChainOrderUpToTheCapacity) {
    const std::string P1 = FirstPayload("ABCDEF"), P2 = "second-part", P3 = "end";
    Make({{true, FirstPayload("HELLO!"), 10, 0}, {true, P1, uint16_t(P1.size()), 3}, {false, P3, 3, 0},
          {false, P2, uint16_t(P2.size()), 0}});
    // Record 2's chain is 2 -> 3; record 1 is one section of 10 bytes.
    struct Case {
        int32_t Ref;
        uint16_t Capacity;
        std::string Expected;
    };
    const Case Cases[] = {{1, 100, FirstPayload("HELLO!")}, {1, 4, std::string(4, '\0')}, {2, 100, P1 + P3},
                          {2, uint16_t(P1.size() + 1), P1 + "e"}};
    for (const Case& C : Cases) {
        EXPECT_EQ(Read(C.Ref, C.Capacity), C.Expected) << C.Ref << "/" << C.Capacity;
        EXPECT_TRUE(EngineStatus) << EngineErrorCode;
    }
}

TEST_F(VarRecordTest, ThreeSectionsGiveTheFirstFromByteZeroAndTheOthersFromByteOne) {
    const std::string A = FirstPayload("0123456789abcdefghijkl"), Bp = "ABCDEFGHIJKLMNOPQRSTUVWXY", Cp = "xyz";
    Make({{true, A, uint16_t(A.size()), 2}, {false, Bp, uint16_t(Bp.size()), 3}, {false, Cp, 3, 0}});
    EXPECT_EQ(Read(1, 200), A + Bp + Cp);
    EXPECT_TRUE(EngineStatus);
}

TEST_F(VarRecordTest, CorruptChainsEndWithAnErrorAndNoStrayBytes) {
    struct Case {
        const char* Name;
        std::vector<Section> Sections;
    };
    const Case Cases[] = {
        {"count above the section", {{true, FirstPayload("AB"), 27, 0}}},
        {"later count above the section", {{true, FirstPayload("AB"), 6, 2}, {false, "X", 26, 0}}},
        {"loop of empty sections", {{true, FirstPayload(""), 0, 2}, {false, "", 0, 1}}},
        {"loop back to a later section", {{true, FirstPayload("A"), 5, 2}, {false, "B", 1, 2}}},
        {"link beyond the file", {{true, FirstPayload("A"), 5, 9}}},
        {"next is another record's start", {{true, FirstPayload("A"), 5, 2}, {true, FirstPayload("B"), 5, 0}}},
    };
    for (const Case& C : Cases) {
        Make(C.Sections);
        Read(1, 60000);
        EXPECT_FALSE(EngineStatus) << C.Name;
        EXPECT_TRUE(EngineErrorCode == ErrTooManyRecords || EngineErrorCode == 10070) << C.Name << " "
                                                                                       << EngineErrorCode;
        FileblockClose(B);
    }
}

TEST_F(VarRecordTest, AMissingFileblockIsRefused) {
    uint8_t Out[8];
    uint16_t Length = 8;
    ReadVarRecord(nullptr, 1, Length, Out);
    EXPECT_EQ(EngineErrorCode, 10445);
    FreeVarRecord(nullptr, 1);
    EXPECT_EQ(EngineErrorCode, 10445);
    // "No Fileblock" stands for none as well: nothing behind it is read.
    ReadVarRecordChecked(NoFileblock, 1, Length, Out, true);
    EXPECT_EQ(EngineErrorCode, 10445);
    ReadVarRecord(NoFileblock, 1, Length, Out);
    EXPECT_EQ(EngineErrorCode, 10445);
    FreeVarRecord(NoFileblock, 1);
    EXPECT_EQ(EngineErrorCode, 10445);
}

// In save mode a chain is freed as one change: the journal is emptied after
// it, and a failure at any write puts the whole chain back, readable as it
// was, with nothing left to replay.
TEST_F(VarRecordTest, ASaveModeFreeIsOneChangeUndoneWholeOnFailure) {
    const std::string A = FirstPayload("0123456789abcdefghijkl"), Bp = "ABCDEFGHIJKLMNOPQRSTUVWXY", Cp = "xyz";
    const std::vector<Section> Chain = {{true, A, uint16_t(A.size()), 2},
                                        {false, Bp, uint16_t(Bp.size()), 3},
                                        {false, Cp, 3, 0},
                                        {true, FirstPayload("D"), 5, 0}};
    Make(Chain, true);
    FreeVarRecord(B, 1);
    ASSERT_TRUE(EngineStatus) << EngineErrorCode;
    EXPECT_EQ(CountUsedRecords(B), 1);
    EXPECT_EQ(life_test::ReadWhole(Dir / "VAR.DIA").size(), 1u);
    FileblockClose(B);
    FileblockOpen(B, Dir / "VAR", {.SaveMode = true});
    ASSERT_TRUE(EngineStatus) << EngineErrorCode;
    EXPECT_EQ(CountUsedRecords(B), 1);
    FileblockClose(B);

    int Failures = 0;
    for (uint32_t N = 1; N < 100; ++N) {
        Make(Chain, true);
        platform::dos::ClearFaults();
        platform::dos::InjectFault({platform::dos::Op::Write, N, platform::dos::kWriteFault});
        FreeVarRecord(B, 1);
        const bool Fired = platform::dos::OperationCount(platform::dos::Op::Write) >= N;
        platform::dos::ClearFaults();
        if (!Fired) {
            EXPECT_TRUE(EngineStatus) << N;
            FileblockClose(B);
            break;
        }
        if (EngineStatus) {
            EXPECT_EQ(CountUsedRecords(B), 1) << N;
        } else {
            ++Failures;
            EXPECT_EQ(EngineErrorCode, 10002) << N;
            EXPECT_EQ(CountUsedRecords(B), 4) << N;
            EXPECT_EQ(Read(1, 200), A + Bp + Cp) << N;
            EXPECT_TRUE(EngineStatus) << N << " " << EngineErrorCode;
            EXPECT_EQ(life_test::ReadWhole(Dir / "VAR.DIA").size(), 1u) << N;
            // The free list is whole: the chain can go now.
            FreeVarRecord(B, 1);
            EXPECT_TRUE(EngineStatus) << N << " " << EngineErrorCode;
            EXPECT_EQ(CountUsedRecords(B), 1) << N;
        }
        FileblockClose(B);
        ASSERT_TRUE(EngineStatus) << N << " " << EngineErrorCode;
    }
    EXPECT_GT(Failures, 3);

    // A first record that is free is refused, and nothing changes.
    Make(Chain, true);
    FreeVarRecord(B, 1);
    FreeVarRecord(B, 1);
    EXPECT_EQ(EngineErrorCode, 10275);
    EXPECT_EQ(CountUsedRecords(B), 1);
}

TEST_F(VarRecordTest, FreeingAChainFreesItsSectionsAndNothingElse) {
    Make({{true, FirstPayload("A"), 5, 2}, {false, "B", 1, 3}, {false, "C", 1, 0}, {true, FirstPayload("D"), 5, 0}});
    FreeVarRecord(B, 1);
    ASSERT_TRUE(EngineStatus) << EngineErrorCode;
    EXPECT_EQ(CountUsedRecords(B), 1);
    EXPECT_EQ(Read(4, 50), FirstPayload("D"));

    // A chain running into another record is refused before anything is freed.
    FileblockClose(B);
    Make({{true, FirstPayload("A"), 5, 2}, {true, FirstPayload("B"), 5, 0}});
    FreeVarRecord(B, 1);
    EXPECT_EQ(EngineErrorCode, ErrTooManyRecords);
    EXPECT_EQ(CountUsedRecords(B), 2);
    EXPECT_EQ(Read(2, 50), FirstPayload("B"));
}

TEST_F(VarRecordTest, AReorganisationKeepsChainsWhole) {
    const std::string A = FirstPayload("0123456789abcdefghijkl"), Bp = "ABCDEFGHIJKLMNOPQRSTUVWXY", Cp = "xyz";
    // Record 2 is a single section that is free (its link -1).
    Make({{true, A, uint16_t(A.size()), 3}, {true, "", 0, 0}, {false, Bp, uint16_t(Bp.size()), 4}, {false, Cp, 3, 0},
          {true, FirstPayload("D"), 5, 0}});
    FileblockClose(B);
    life_test::PatchLong(Dir / "VAR.DAT", size_t(2 * L), -1);
    life_test::PatchLong(Dir / "VAR.DAT", 0, 2);
    life_test::PatchLong(Dir / "VAR.DAT", 4, 1);
    ReorganizeDataFile(Dir / "VAR", L, L, true, 0, CopyUsedRecord, IdentityTransform, 0);
    ASSERT_TRUE(EngineStatus) << EngineErrorCode;
    FileblockOpen(B, Dir / "VAR");
    ASSERT_TRUE(EngineStatus);
    EXPECT_EQ(RecordSlots(B), 5);  // header, three sections, one
    EXPECT_EQ(Read(1, 200), A + Bp + Cp);
    EXPECT_EQ(Read(4, 200), FirstPayload("D"));
}

}  // namespace
