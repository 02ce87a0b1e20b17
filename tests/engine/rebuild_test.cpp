#include <gtest/gtest.h>

#include <cstdio>

#include "engine/rebuild.h"
#include "engine/bulkindex.h"
#include "platform/core/heap.h"
#include "top_support.h"

using namespace top_test;
namespace dos = platform::dos;

namespace {

int ProgressCalls = 0, AbortAt = 0;
void CountProgress(uint16_t, int32_t, int32_t, void*, uint16_t) {
    if (++ProgressCalls == AbortAt) EngineStatus = false;
}

platform::Text255 KeyOfField(void* Record, uint16_t KeyNr) { return platform::Text255::Cut(Field(Record, KeyNr)); }

class RebuildTest : public ::testing::Test {
protected:
    void SetUp() override {
        StartEngine();
        dos::ClearFaults();
        ReorgProgress = nullptr;
        RebuildAddsEmptyKeys = true;
        ProgressCalls = AbortAt = 0;
    }
    void TearDown() override {
        dos::ClearFaults();
        ReorgProgress = nullptr;
        RebuildAddsEmptyKeys = true;
    }
    std::string Stem() const { return Dir / "PARTS"; }
    // 40 records in no particular key order, record 7 deleted.
    void MakeParts(bool ThirdUnique = false) {
        std::vector<Bytes> Records;
        for (int i = 1; i <= 40; ++i)
            Records.push_back(Rec("P" + std::to_string((i * 17) % 41), "G" + std::to_string(i % 5),
                                  "U" + std::to_string(i)));
        MakeDatabase(Stem(), Records, ThirdUnique);
        TestObject O;
        ASSERT_TRUE(O.Open(Stem(), false, false, false, false));
        Bytes R(RecLen);
        O.FetchRecord(7, R.data());
        O.DeleteRecord(7, R.data());
        ASSERT_TRUE(EngineStatus);
        ASSERT_TRUE(O.Close());
    }
    void Rebuild(uint16_t Keys = 3, bool DeleteOnKeyFailure = true, bool ThirdUnique = false) {
        Logged = false;
        ReindexFileblock(Stem(), Keys, ThreeKeys(ThirdUnique), false, KeyOfField, DeleteOnKeyFailure, Logged,
                         IdentityTransform, 0);
    }
    TempDir Dir;
    bool Logged = false;
};

TEST_F(RebuildTest, ADamagedIndexIsRebuiltInTheOrderOfAFreshBuild) {
    MakeParts();
    int16_t Code = 0;
    const Scan Fresh = ScanDatabase(Stem(), Code);
    ASSERT_EQ(Code, 0);
    // Damage: pages overwritten and the data file marked as left in use.
    Bytes Index = ReadWhole(Stem() + ".IX");
    for (size_t i = Index.size() / 2; i < Index.size(); i += 7) Index[i] = 0xA5;
    WriteWhole(Stem() + ".IX", Index);
    life_test::PatchByte(Stem() + ".DAT", DataInUseOffset, 1);
    Rebuild();
    ASSERT_TRUE(EngineStatus) << EngineErrorCode;
    EXPECT_FALSE(Logged);
    EXPECT_EQ(ScanDatabase(Stem(), Code), Fresh);
    EXPECT_EQ(Code, 0);
    EXPECT_FALSE(Exists(Stem() + std::string(RebuildStemSuffix) + ".IX"));
}

TEST_F(RebuildTest, AnInconsistentDataFileIsRefusedBeforeTheIndexIsTouched) {
    MakeParts();
    const Bytes Data = ReadWhole(Stem() + ".DAT"), Index = ReadWhole(Stem() + ".IX");
    const DataHeader H = DecodeDataHeader(Data.data());
    ASSERT_EQ(H.FreeHead, 7);
    struct Case {
        const char* Name;
        std::function<void(Bytes&)> Damage;
        bool Refused;
    };
    const Case Cases[] = {
        {"record length 0", [](Bytes& D) { PutLong(D.data() + 12, 0); }, true},
        {"size not a multiple", [](Bytes& D) { D.push_back(0); }, true},
        {"highest record too small", [](Bytes& D) { PutLong(D.data() + 8, 38); }, true},
        {"free head 0", [](Bytes& D) { PutLong(D.data(), 0); }, true},
        {"free head -2", [](Bytes& D) { PutLong(D.data(), -2); }, true},
        {"free head on a record in use", [](Bytes& D) { PutLong(D.data(), 3); }, true},
        {"free head -1", [](Bytes& D) {
             PutLong(D.data(), -1);
             PutLong(D.data() + 4, 0);
         }, false},
    };
    for (const Case& C : Cases) {
        Bytes D = Data;
        C.Damage(D);
        WriteWhole(Stem() + ".DAT", D);
        WriteWhole(Stem() + ".IX", Index);
        Rebuild();
        if (C.Refused) {
            EXPECT_EQ(EngineErrorCode, ErrDataInconsistent) << C.Name;
            EXPECT_EQ(ReadWhole(Stem() + ".IX"), Index) << C.Name;
            EXPECT_EQ(ReadWhole(Stem() + ".DAT"), D) << C.Name;
        } else {
            EXPECT_TRUE(EngineStatus) << C.Name << " " << EngineErrorCode;
        }
    }
}

TEST_F(RebuildTest, DuplicatesOfAUniqueKeyAreRemovedAndLoggedExactly) {
    // Records 2 and 4 repeat record 1's third field, which allows no duplicates.
    MakeDatabase(Stem(), {Rec("AA", "G1", "ABC"), Rec("BB", "G2", "ABC"), Rec("CC", "G1", "XYZ"),
                          Rec("DD", "G2", "ABC"), Rec("EE", "G3", "QRS")});
    const Bytes Data = ReadWhole(Stem() + ".DAT");
    Rebuild(3, true, true);
    ASSERT_TRUE(EngineStatus) << EngineErrorCode;
    EXPECT_TRUE(Logged);
    std::string Expected;
    for (int Ref : {2, 4}) {
        Expected += "Key:<ABC> KeyNr: 3 Ref: " + std::to_string(Ref) + " not added\r\n";
        Expected += "Data record deleted - Dump follows\r\n";
        Expected += std::string(reinterpret_cast<const char*>(Data.data()) + Ref * RecLen, RecLen);
        Expected += "\r\n\r\n";
    }
    const Bytes Log = ReadWhole(Stem() + ".MSG");
    EXPECT_EQ(std::string(Log.begin(), Log.end()), Expected);
    int16_t Code = 0;
    const Scan S = ScanDatabase(Stem(), Code);
    ASSERT_EQ(Code, 0);
    EXPECT_EQ(S.Records.size(), 3u);
    EXPECT_EQ(S.Records.count(2) + S.Records.count(4), 0u);
    EXPECT_EQ(KeySets(S), ExpectedKeys(S.Records));

    // Without DeleteOnKeyFailure only the key is missing and the log says so.
    MakeDatabase(Stem(), {Rec("AA", "G1", "ABC"), Rec("BB", "G2", "ABC")});
    Rebuild(3, false, true);
    ASSERT_TRUE(EngineStatus);
    const Bytes Log2 = ReadWhole(Stem() + ".MSG");
    EXPECT_EQ(std::string(Log2.begin(), Log2.end()), "Key:<ABC> KeyNr: 3 Ref: 2 not added\r\n");
    const Scan S2 = ScanDatabase(Stem(), Code);
    EXPECT_EQ(S2.Records.size(), 2u);
    EXPECT_EQ(S2.Keys[2].size(), 1u);
    EXPECT_EQ(S2.Keys[1].size(), 2u);
}

// Where the heap has no room for a key's entries the keys go in one at a
// time: the database and the log are the same either way.
TEST_F(RebuildTest, ARebuildWithLittleMemoryGivesWhatTheBulkBuildGives) {
    std::vector<Bytes> Records;
    for (int I = 1; I <= 400; ++I)
        Records.push_back(Rec("N" + std::to_string((I * 13) % 401), "G" + std::to_string(I % 9),
                              "U" + std::to_string(I % 150)));
    const KeyDefinitions Defs = life_test::Keys({{10, true}, {10, true}, {10, false}});
    {
        TestObject O;
        ASSERT_TRUE(O.Create(Stem(), RecLen, 3, ThreeKeys(false), false, false, false, false));
        for (Bytes R : Records) {
            int32_t Ref = 0;
            O.AddRecord(Ref, R.data());
            ASSERT_TRUE(EngineStatus);
        }
        ASSERT_TRUE(O.Close());
    }
    const Bytes Data = ReadWhole(Stem() + ".DAT"), Index = ReadWhole(Stem() + ".IX");
    auto RunWith = [&](size_t FreeBytes, Scan& S, std::string& Log) {
        WriteWhole(Stem() + ".DAT", Data);
        WriteWhole(Stem() + ".IX", Index);
        std::remove((Stem() + ".MSG").c_str());
        bool Written = false;
        {
            platform::heap::BudgetScope Budget(FreeBytes);
            ReindexFileblock(Stem(), 3, Defs, false, KeyOfField, true, Written, IdentityTransform, 0);
        }
        ASSERT_TRUE(EngineStatus) << EngineErrorCode;
        EXPECT_TRUE(Written);
        EXPECT_EQ(LastRebuildCount.Kept, 150);
        const Bytes L = ReadWhole(Stem() + ".MSG");
        Log.assign(L.begin(), L.end());
        int16_t Code = 0;
        S = ScanDatabase(Stem(), Code);
        ASSERT_EQ(Code, 0);
    };
    Scan Bulk, OneByOne;
    std::string BulkLog, OneByOneLog;
    RunWith(1 << 20, Bulk, BulkLog);
    // Room for the buffers of the run, not for 400 entries of 36 bytes.
    RunWith(8000, OneByOne, OneByOneLog);
    EXPECT_EQ(OneByOne, Bulk);
    EXPECT_EQ(OneByOneLog, BulkLog);
    // Room for the read cache and the entries, and a window of one or two
    // page sets for the pages.
    Scan Narrow;
    std::string NarrowLog;
    RunWith(400 * sizeof(BulkKeyEntry) + ReorgCacheMaxBytes + 8000, Narrow, NarrowLog);
    EXPECT_EQ(Narrow, Bulk);
    EXPECT_EQ(NarrowLog, BulkLog);
    EXPECT_EQ(Bulk.Records.size(), 150u);
    EXPECT_EQ(KeySets(Bulk), ExpectedKeys(Bulk.Records));
}

TEST_F(RebuildTest, ARecordRemovedInOnePassIsSkippedByTheLaterOnes) {
    // Key 1 allows no duplicates, so the removal happens in the first pass.
    // Short records fit one cached window that later passes reuse; long ones
    // (four to a window) make every pass refill it.
    const KeyDefinitions Defs = life_test::Keys({{10, false}, {10, true}, {10, true}});
    for (int32_t Length : {RecLen, int32_t(8000)}) {
        std::remove((Stem() + ".MSG").c_str());
        TestObject O;
        ASSERT_TRUE(O.Create(Stem(), Length, 3, Defs, false, false, false, false));
        for (int i = 1; i <= 10; ++i) {
            Bytes R = Rec(i == 2 || i == 7 ? "R1" : "R" + std::to_string(i), "G", "H" + std::to_string(i), Length);
            int32_t Ref = 0;
            if (i == 2 || i == 7) {
                // Stored without keys: the index does not allow them.
                StoreNewRecord(O.Block, Ref, R.data(), Length);
            } else {
                O.AddRecord(Ref, R.data());
            }
            ASSERT_TRUE(EngineStatus) << EngineErrorCode;
        }
        ASSERT_TRUE(O.Close());
        Logged = false;
        ReindexFileblock(Stem(), 3, Defs, false, KeyOfField, true, Logged, IdentityTransform, 0);
        ASSERT_TRUE(EngineStatus) << Length << " " << EngineErrorCode;
        EXPECT_TRUE(Logged);
        int16_t Code = 0;
        const Scan S = ScanDatabase(Stem(), Code);
        ASSERT_EQ(Code, 0);
        EXPECT_EQ(S.Records.size(), 8u) << Length;
        EXPECT_EQ(S.Records.count(2) + S.Records.count(7), 0u) << Length;
        EXPECT_EQ(KeySets(S), ExpectedKeys(S.Records)) << Length;
        const Bytes Log = ReadWhole(Stem() + ".MSG");
        const std::string Text(Log.begin(), Log.end());
        EXPECT_NE(Text.find("Key:<R1> KeyNr: 1 Ref: 2 not added\r\n"), std::string::npos);
        EXPECT_NE(Text.find("Key:<R1> KeyNr: 1 Ref: 7 not added\r\n"), std::string::npos);
        EXPECT_EQ(Log.size(), 2 * (size_t(Length) + 36 + 36 + 4)) << Length;
    }
}

TEST_F(RebuildTest, NoKeysAndEmptyKeysLeftOut) {
    MakeDatabase(Stem(), {Rec("AA", "", "ABC"), Rec("BB", "G2", "")});
    RebuildAddsEmptyKeys = false;
    Rebuild();
    ASSERT_TRUE(EngineStatus) << EngineErrorCode;
    EXPECT_FALSE(Logged);
    EXPECT_FALSE(Exists(Stem() + ".MSG"));
    int16_t Code = 0;
    const Scan S = ScanDatabase(Stem(), Code);
    EXPECT_EQ(KeySets(S), ExpectedKeys(S.Records, false));

    Rebuild(0);
    ASSERT_TRUE(EngineStatus) << EngineErrorCode;
    EXPECT_EQ(DecodeDataHeader(ReadWhole(Stem() + ".DAT").data()).KeyCount, 0);
    EXPECT_FALSE(Exists(Stem() + ".IX"));
    EXPECT_FALSE(Exists(Stem() + std::string(RebuildStemSuffix) + ".IX"));
    EXPECT_FALSE(Exists(Stem() + std::string(RebuildStemSuffix) + ".DAT"));
    EXPECT_EQ(ScanDatabase(Stem(), Code).Records.size(), 2u);
}

TEST_F(RebuildTest, ARebuildThatStopsLeavesTheDatabaseAskingForARebuild) {
    MakeParts();
    ReorgProgress = CountProgress;
    AbortAt = 39 + 5;  // during key 2
    Rebuild();
    EXPECT_EQ(EngineErrorCode, ErrReorgAborted);
    Fileblock* B = nullptr;
    FileblockOpen(B, Stem());
    EXPECT_EQ(EngineErrorCode, 10010);
    // And the rebuild offered then works.
    ReorgProgress = nullptr;
    Rebuild();
    ASSERT_TRUE(EngineStatus) << EngineErrorCode;
    int16_t Code = 0;
    const Scan S = ScanDatabase(Stem(), Code);
    EXPECT_EQ(S.Records.size(), 39u);
    EXPECT_EQ(KeySets(S), ExpectedKeys(S.Records));
}

TEST_F(RebuildTest, ALogThatCannotBeWrittenEndsTheRunBeforeARecordIsFreed) {
    MakeDatabase(Stem(), {Rec("AA", "G1", "ABC"), Rec("BB", "G2", "ABC")});
    // The creates: the new index, then the log.
    dos::InjectFault({dos::Op::Create, 2, dos::kAccessDenied});
    Rebuild(3, true, true);
    dos::ClearFaults();
    EXPECT_EQ(EngineErrorCode, LogErrorBase + dos::kAccessDenied);
    const Bytes D = ReadWhole(Stem() + ".DAT");
    EXPECT_EQ(GetLong(D.data() + 2 * RecLen), 0);  // record 2 still in use
    Fileblock* B = nullptr;
    FileblockOpen(B, Stem());
    EXPECT_EQ(EngineErrorCode, 10010);
}

TEST_F(RebuildTest, AFailedWriteAnywhereLeavesTheDatabaseAskingForARebuild) {
    MakeDatabase(Stem(), {Rec("AA", "G1", "ABC"), Rec("BB", "G2", "ABC"), Rec("CC", "G3", "DEF")});
    const Bytes Data = ReadWhole(Stem() + ".DAT"), Index = ReadWhole(Stem() + ".IX");
    int LogFailures = 0, Failures = 0;
    for (uint32_t N = 1; N < 300; ++N) {
        WriteWhole(Stem() + ".DAT", Data);
        WriteWhole(Stem() + ".IX", Index);
        std::remove((Stem() + ".MSG").c_str());
        dos::ClearFaults();
        dos::InjectFault({dos::Op::Write, N, dos::kWriteFault});
        Rebuild(3, true, true);
        const bool Ok = EngineStatus;
        const int16_t Code = EngineErrorCode;
        const bool Fired = dos::OperationCount(dos::Op::Write) >= N;
        dos::ClearFaults();
        if (!Fired) break;
        if (Ok) continue;
        ++Failures;
        const std::string What = "write " + std::to_string(N) + " code " + std::to_string(Code);
        Fileblock* B = nullptr;
        FileblockOpen(B, Stem());
        EXPECT_EQ(EngineErrorCode, 10010) << What;
        if (Code >= LogErrorBase && Code < LogErrorBase + 400) {
            // The log failed: the duplicate must not have gone.
            ++LogFailures;
            EXPECT_EQ(GetLong(ReadWhole(Stem() + ".DAT").data() + 2 * RecLen), 0) << What;
        }
    }
    EXPECT_GT(Failures, 5);
    EXPECT_GE(LogFailures, 2);  // the line and the dump
}

TEST_F(RebuildTest, AnInterruptedRebuildNeverLeavesAnIndexThatLooksSound) {
    MakeParts();
    const Bytes Data = ReadWhole(Stem() + ".DAT"), Index = ReadWhole(Stem() + ".IX");
    int16_t Code = 0;
    const Scan Fresh = ScanDatabase(Stem(), Code);
    int Interrupted = 0;
    for (uint32_t N = 1; N < 2000; N += (N < 40 ? 1 : 37)) {
        WriteWhole(Stem() + ".DAT", Data);
        WriteWhole(Stem() + ".IX", Index);
        dos::ClearFaults();
        dos::CrashAtWrite(N);
        Rebuild();
        const bool Fired = dos::Crashed();
        dos::ClearFaults();
        std::remove((Stem() + std::string(RebuildStemSuffix) + ".IX").c_str());
        const std::string What = "crash at write " + std::to_string(N);
        if (!Fired) break;
        ++Interrupted;
        const Scan S = ScanDatabase(Stem(), Code);
        if (Code == 0)
            EXPECT_EQ(S, Fresh) << What;
        else
            EXPECT_EQ(Code, 10010) << What;
    }
    EXPECT_GT(Interrupted, 10);
}

}  // namespace
