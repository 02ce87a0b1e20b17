#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "engine/reorganise.h"
#include "platform/core/heap.h"
#include "top_support.h"

using namespace top_test;
namespace dos = platform::dos;

namespace {

int ProgressCalls = 0, AbortAt = 0;
int32_t LastRead = 0, LastWritten = 0;
void CountProgress(uint16_t, int32_t Done, int32_t Added, void*, uint16_t) {
    ++ProgressCalls;
    LastRead = Done;
    LastWritten = Added;
    if (ProgressCalls == AbortAt) EngineStatus = false;
}

bool FailKeys = false;
platform::Text255 KeyOfField(void* Record, uint16_t KeyNr) {
    if (FailKeys) EngineStatus = false;
    return platform::Text255::Cut(Field(Record, KeyNr));
}

// Keeps the even-numbered records (by their first field's digit) and makes
// them 4 bytes longer.
bool EvenAndLonger(void* Old, void* New, uint16_t Length) {
    if (GetLong(static_cast<const uint8_t*>(Old)) != 0) return false;  // deleted
    const std::string F = Field(Old, 1);
    if ((F.back() - '0') % 2 != 0) return false;
    std::memset(New, 0, size_t(Length) + 4);
    std::memcpy(New, Old, Length);
    std::memcpy(static_cast<uint8_t*>(New) + Length, "MORE", 4);
    return true;
}

bool ClearingConverter(void* Old, void* New, uint16_t& Length) {
    CopyUsedRecord(Old, New, Length);
    EngineStatus = false;
    return true;
}

class ReorganiseTest : public ::testing::Test {
protected:
    void SetUp() override {
        StartEngine();
        dos::ClearFaults();
        ReorgProgress = nullptr;
        ProgressCalls = AbortAt = 0;
        FailKeys = false;
        std::vector<Bytes> Records;
        for (int i = 1; i <= 6; ++i)
            Records.push_back(Rec("NAME" + std::to_string(i), "X" + std::to_string(7 - i), "K" + std::to_string(i)));
        MakeDatabase(Stem(), Records);
        // Records 2 and 5 deleted: holes in the file and a free list.
        TestObject O;
        ASSERT_TRUE(O.Open(Stem(), false, false, false, false));
        for (int32_t Ref : {2, 5}) {
            Bytes R(RecLen);
            O.FetchRecord(Ref, R.data());
            O.DeleteRecord(Ref, R.data());
            ASSERT_TRUE(EngineStatus);
        }
        ASSERT_TRUE(O.Close());
        Original = ReadWhole(Stem() + ".DAT");
    }
    void TearDown() override {
        dos::ClearFaults();
        ReorgProgress = nullptr;
    }
    std::string Stem() const { return Dir / "STOCK"; }
    void Reorganise(int32_t OldLength = RecLen, ConvertRecord Convert = CopyUsedRecord) {
        ReorganizeDataFile(Stem(), RecLen, OldLength, false, 0, Convert, IdentityTransform, 0);
    }
    // The data file as the reorganisation must leave it: the records in use,
    // in their old order, numbered from 1, no free list.
    void ExpectReorganised() {
        const Bytes D = ReadWhole(Stem() + ".DAT");
        ASSERT_EQ(D.size(), size_t(5 * RecLen));
        const DataHeader H = DecodeDataHeader(D.data());
        EXPECT_EQ(H.HighestRecord, 4);
        EXPECT_EQ(H.FreeHead, -1);
        EXPECT_EQ(H.FreeCount, 0);
        const char* Names[] = {"NAME1", "NAME3", "NAME4", "NAME6"};
        for (int i = 0; i < 4; ++i) EXPECT_EQ(Field(D.data() + (i + 1) * RecLen, 1), Names[i]);
    }
    TempDir Dir;
    Bytes Original;
};

TEST_F(ReorganiseTest, RecordsInUseAreRenumberedInTheirOrderAndTheSaveFileGoes) {
    ReorgProgress = CountProgress;
    Reorganise();
    ASSERT_TRUE(EngineStatus) << EngineErrorCode;
    ExpectReorganised();
    EXPECT_FALSE(Exists(Stem() + ".SAV"));
    EXPECT_FALSE(Exists(Stem() + ".IX"));
    EXPECT_EQ(ProgressCalls, 6);
    EXPECT_EQ(LastRead, 6);
    EXPECT_EQ(LastWritten, 4);
}

TEST_F(ReorganiseTest, StartStatesThatMustNotTouchTheData) {
    struct Case {
        const char* Name;
        std::function<void()> Prepare;
        int32_t OldLength;
        int16_t Code;
    };
    dos::Handle Holder = dos::kNoHandle;
    const Case Cases[] = {
        {"data and save file", [&] { WriteWhole(Stem() + ".SAV", Original); }, RecLen, ErrDataAndSave},
        {"old length above 64K", [] {}, 65536, ErrSectionTooLong},
        {"old length not the file's", [] {}, RecLen + 1, ErrConsistency},
        {"data file held open elsewhere",
         [&] { Holder = dos::Open(Stem() + ".DAT", dos::kReadOnly | dos::kDenyNone).handle; }, RecLen,
         ErrHeldElsewhere},
    };
    for (const Case& C : Cases) {
        WriteWhole(Stem() + ".DAT", Original);
        std::remove((Stem() + ".SAV").c_str());
        const Bytes Index = ReadWhole(Stem() + ".IX");
        C.Prepare();
        Reorganise(C.OldLength);
        EXPECT_FALSE(EngineStatus) << C.Name;
        EXPECT_EQ(EngineErrorCode, C.Code) << C.Name;
        if (Holder != dos::kNoHandle) dos::Close(Holder);
        Holder = dos::kNoHandle;
        EXPECT_EQ(ReadWhole(Stem() + ".DAT"), Original) << C.Name;
        EXPECT_EQ(ReadWhole(Stem() + ".IX"), Index) << C.Name;
    }
}

TEST_F(ReorganiseTest, ASaveFileWithoutDataFileIsResumed) {
    std::filesystem::rename(Stem() + ".DAT", Stem() + ".SAV");
    Reorganise();
    ASSERT_TRUE(EngineStatus) << EngineErrorCode;
    ExpectReorganised();
    EXPECT_FALSE(Exists(Stem() + ".SAV"));
    // Also with the keys rebuilt after it.
    std::filesystem::rename(Stem() + ".DAT", Stem() + ".SAV");
    ReorganizeAndRebuild(Stem(), RecLen, 3, ThreeKeys(false), KeyOfField);
    ASSERT_TRUE(EngineStatus) << EngineErrorCode;
    ExpectReorganised();
    EXPECT_FALSE(Exists(Stem() + ".SAV"));
    EXPECT_TRUE(Exists(Stem() + ".IX"));
    // A resumed run that fails leaves the save file where it was.
    std::filesystem::rename(Stem() + ".DAT", Stem() + ".SAV");
    const Bytes Save = ReadWhole(Stem() + ".SAV");
    ReorgProgress = CountProgress;
    AbortAt = 2;
    Reorganise();
    EXPECT_EQ(EngineErrorCode, ErrReorgAborted);
    EXPECT_EQ(ReadWhole(Stem() + ".SAV"), Save);
    EXPECT_FALSE(Exists(Stem() + ".DAT"));
}

TEST_F(ReorganiseTest, ASaveStemOnAnotherFileSystemIsReachedByCopying) {
    std::filesystem::create_directory(Dir / "other");
    const std::string Spec = Stem() + ";" + Stem() + ";" + (Dir / "other/STOCK");
    // The rename across file systems fails as DOS's across drives does.
    dos::InjectFault({dos::Op::Rename, 1, dos::kNotSameDevice});
    ReorganizeDataFile(Spec, RecLen, RecLen, false, 0, CopyUsedRecord, IdentityTransform, 0);
    dos::ClearFaults();
    ASSERT_TRUE(EngineStatus) << EngineErrorCode;
    ExpectReorganised();
    EXPECT_FALSE(Exists(Dir / "other/STOCK.SAV"));
    EXPECT_FALSE(Exists(Stem() + ".IX"));
}

TEST_F(ReorganiseTest, AnAbortedRunPutsTheOldDataFileBack) {
    struct Case {
        const char* Name;
        int Abort;
        ConvertRecord Convert;
        int16_t Code;
    };
    const Case Cases[] = {{"progress clears the status", 3, CopyUsedRecord, ErrReorgAborted},
                          {"converter clears the status", 0, ClearingConverter, ErrConverting}};
    for (const Case& C : Cases) {
        WriteWhole(Stem() + ".DAT", Original);
        ProgressCalls = 0;
        AbortAt = C.Abort;
        ReorgProgress = C.Abort ? CountProgress : nullptr;
        Reorganise(RecLen, C.Convert);
        EXPECT_EQ(EngineErrorCode, C.Code) << C.Name;
        EXPECT_EQ(ReadWhole(Stem() + ".DAT"), Original) << C.Name;
        EXPECT_FALSE(Exists(Stem() + ".SAV")) << C.Name;
    }
}

TEST_F(ReorganiseTest, AFailedOrInterruptedWriteLosesNoRecord) {
    int Failed = 0, Crashed = 0;
    for (bool Crash : {false, true}) {
        for (uint32_t N = 1; N < 200; ++N) {
            WriteWhole(Stem() + ".DAT", Original);
            std::remove((Stem() + ".SAV").c_str());
            dos::ClearFaults();
            if (Crash)
                dos::CrashAtWrite(N);
            else
                dos::InjectFault({dos::Op::Write, N, dos::kWriteFault});
            Reorganise();
            const bool Ok = EngineStatus;
            const bool Fired = dos::OperationCount(dos::Op::Write) >= N;
            dos::ClearFaults();
            const std::string What = std::string(Crash ? "crash" : "fault") + " at write " + std::to_string(N);
            if (!Fired) {
                EXPECT_TRUE(Ok) << What;
                break;
            }
            if (Crash) {
                ++Crashed;
                // What the disk holds: the old records in the save file, or
                // in the data file, or the data file already rewritten.
                if (Exists(Stem() + ".SAV")) {
                    EXPECT_EQ(ReadWhole(Stem() + ".SAV"), Original) << What;
                } else if (ReadWhole(Stem() + ".DAT") != Original) {
                    ExpectReorganised();
                }
            } else if (!Ok) {
                ++Failed;
                EXPECT_EQ(ReadWhole(Stem() + ".DAT"), Original) << What;
                EXPECT_FALSE(Exists(Stem() + ".SAV")) << What;
            } else {
                ExpectReorganised();
            }
        }
    }
    EXPECT_GT(Failed, 2);
    EXPECT_GT(Crashed, 2);
}

TEST_F(ReorganiseTest, AnInterruptedReorganiseAndRebuildLosesNoRecord) {
    const Bytes Index = ReadWhole(Stem() + ".IX");
    int Crashed = 0;
    for (uint32_t N = 1; N < 400; N += 3) {
        WriteWhole(Stem() + ".DAT", Original);
        WriteWhole(Stem() + ".IX", Index);
        std::remove((Stem() + ".SAV").c_str());
        dos::ClearFaults();
        dos::CrashAtWrite(N);
        ReorganizeAndRebuild(Stem(), RecLen, 3, ThreeKeys(false), KeyOfField);
        const bool Fired = dos::Crashed();
        dos::ClearFaults();
        if (!Fired) break;
        ++Crashed;
        const std::string What = "crash at write " + std::to_string(N);
        if (Exists(Stem() + ".SAV")) {
            EXPECT_EQ(ReadWhole(Stem() + ".SAV"), Original) << What;
            continue;
        }
        int16_t Code = 0;
        const Scan S = ScanDatabase(Stem(), Code);
        if (ReadWhole(Stem() + ".DAT") == Original) continue;
        // Rewritten: complete, and its keys either complete or missing.
        ExpectReorganised();
        if (Code == 0)
            EXPECT_EQ(KeySets(S), ExpectedKeys(S.Records)) << What;
        else
            EXPECT_EQ(Code, 10010) << What;
    }
    EXPECT_GT(Crashed, 5);
}

// Cut off anywhere, the run leaves either a finished database or the save
// file with every record beside files that never pass for a database; the
// undo then gives back the old data file, and the rebuild runs through.
TEST_F(ReorganiseTest, ARunCutOffAnywhereIsUndoneAndRunsAgain) {
    const Bytes Index = ReadWhole(Stem() + ".IX");
    int Crashed = 0, InDataPass = 0;
    for (uint32_t N = 1; N < 400; ++N) {
        WriteWhole(Stem() + ".DAT", Original);
        WriteWhole(Stem() + ".IX", Index);
        std::remove((Stem() + ".SAV").c_str());
        dos::ClearFaults();
        dos::CrashAtWrite(N);
        ReorganizeAndRebuild(Stem(), RecLen, 3, ThreeKeys(false), KeyOfField);
        const bool Fired = dos::Crashed();
        dos::ClearFaults();
        if (!Fired) break;
        ++Crashed;
        const std::string What = "crash at write " + std::to_string(N);
        if (!Exists(Stem() + ".SAV")) continue;
        if (Exists(Stem() + ".DAT") && !Exists(Stem() + ".IX")) {
            // The new data file alone never opens with records its header
            // does not count (as an empty database while they are written).
            ++InDataPass;
            Fileblock* B = nullptr;
            FileblockOpen(B, Stem());
            if (EngineStatus) {
                const Bytes D = ReadWhole(Stem() + ".DAT");
                EXPECT_EQ(D.size(), size_t(DecodeDataHeader(D.data()).HighestRecord + 1) * RecLen) << What;
                FileblockClose(B);
            }
        }
        ASSERT_TRUE(UndoInterruptedReorganisation(Stem())) << What << " " << EngineErrorCode;
        EXPECT_FALSE(Exists(Stem() + ".SAV")) << What;
        EXPECT_FALSE(Exists(Stem() + std::string(RebuildStemSuffix) + ".IX")) << What;
        EXPECT_FALSE(Exists(Stem() + ".IX")) << What;
        EXPECT_EQ(ReadWhole(Stem() + ".DAT"), Original) << What;
        ReorganizeAndRebuild(Stem(), RecLen, 3, ThreeKeys(false), KeyOfField);
        ASSERT_TRUE(EngineStatus) << What << " " << EngineErrorCode;
        ExpectReorganised();
        int16_t Code = 0;
        const Scan S = ScanDatabase(Stem(), Code);
        EXPECT_EQ(Code, 0) << What;
        EXPECT_EQ(KeySets(S), ExpectedKeys(S.Records)) << What;
    }
    EXPECT_GT(Crashed, 5);
    EXPECT_GT(InDataPass, 0);
    // Without a save file there is nothing to undo.
    const Bytes Now = ReadWhole(Stem() + ".DAT");
    EXPECT_TRUE(UndoInterruptedReorganisation(Stem()));
    EXPECT_EQ(ReadWhole(Stem() + ".DAT"), Now);
    EXPECT_TRUE(Exists(Stem() + ".IX"));
}

// The rebuild's temporary name belongs to it only while no database has it.
TEST_F(ReorganiseTest, ADatabaseUnderTheRebuildsTemporaryNameIsLeftAlone) {
    const std::string Other = Stem() + std::string(RebuildStemSuffix);
    MakeDatabase(Other, {Rec("OTHER", "ONE", "1")});
    const Bytes OtherData = ReadWhole(Other + ".DAT"), OtherIndex = ReadWhole(Other + ".IX");
    const Bytes Data = ReadWhole(Stem() + ".DAT"), Index = ReadWhole(Stem() + ".IX");
    bool Logged = false;
    ReindexFileblock(Stem(), 3, ThreeKeys(false), false, KeyOfField, true, Logged, IdentityTransform, 0);
    EXPECT_EQ(EngineErrorCode, 10140);
    EXPECT_EQ(ReadWhole(Other + ".DAT"), OtherData);
    EXPECT_EQ(ReadWhole(Other + ".IX"), OtherIndex);
    EXPECT_EQ(ReadWhole(Stem() + ".DAT"), Data);
    EXPECT_EQ(ReadWhole(Stem() + ".IX"), Index);
    ReorganizeAndRebuild(Stem(), RecLen, 3, ThreeKeys(false), KeyOfField);
    EXPECT_FALSE(EngineStatus);
    EXPECT_EQ(ReadWhole(Other + ".DAT"), OtherData);
    EXPECT_EQ(ReadWhole(Other + ".IX"), OtherIndex);
    EXPECT_EQ(ReadWhole(Stem() + ".DAT"), Data);
    // The undo of a run cut off leaves it alone as well.
    std::filesystem::rename(Stem() + ".DAT", Stem() + ".SAV");
    EXPECT_TRUE(UndoInterruptedReorganisation(Stem()));
    EXPECT_EQ(ReadWhole(Other + ".IX"), OtherIndex);
    EXPECT_EQ(ReadWhole(Stem() + ".DAT"), Data);
    // Once that database is gone, a leftover index of the name is the rebuild's.
    std::remove((Other + ".DAT").c_str());
    ReorganizeAndRebuild(Stem(), RecLen, 3, ThreeKeys(false), KeyOfField);
    EXPECT_TRUE(EngineStatus) << EngineErrorCode;
    EXPECT_FALSE(Exists(Other + ".IX"));
}

TEST_F(ReorganiseTest, ConvertingAndRebuildingGivesTheNewLayoutWithItsKeys) {
    ReorganizeConvertAndRebuild(Stem(), RecLen + 4, 3, ThreeKeys(false), RecLen, KeyOfField, EvenAndLonger);
    ASSERT_TRUE(EngineStatus) << EngineErrorCode;
    EXPECT_FALSE(Exists(Stem() + ".SAV"));
    int16_t Code = 0;
    const Scan S = ScanDatabase(Stem(), Code);
    ASSERT_EQ(Code, 0);
    ASSERT_EQ(S.Records.size(), 2u);  // NAME4 and NAME6
    EXPECT_EQ(S.Records.at(1).size(), size_t(RecLen + 4));
    EXPECT_EQ(Field(S.Records.at(1).data(), 1), "NAME4");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(S.Records.at(2).data()) + RecLen, 4), "MORE");
    EXPECT_EQ(KeySets(S), ExpectedKeys(S.Records));
}

TEST_F(ReorganiseTest, ARebuildThatFailsAfterTheConversionPutsTheOldDataBack) {
    FailKeys = true;
    ReorganizeConvertAndRebuild(Stem(), RecLen + 4, 3, ThreeKeys(false), RecLen, KeyOfField, EvenAndLonger);
    EXPECT_FALSE(EngineStatus);
    EXPECT_EQ(EngineErrorCode, ErrBuildingKey);
    EXPECT_EQ(ReadWhole(Stem() + ".DAT"), Original);
    EXPECT_FALSE(Exists(Stem() + ".SAV"));
    // The old index is gone: the next open asks for a rebuild.
    Fileblock* B = nullptr;
    FileblockOpen(B, Stem());
    EXPECT_EQ(EngineErrorCode, 10010);
}

TEST_F(ReorganiseTest, LongRecordsAndLittleMemory) {
    // 20,000 bytes per record: no write buffer, each record stored on its own.
    const std::string Big = Dir / "BIG";
    FileblockCreate(Big, 20000, 0, KeyDefinitions{});
    ASSERT_TRUE(EngineStatus);
    Fileblock* B = nullptr;
    FileblockOpen(B, Big);
    ASSERT_TRUE(EngineStatus);
    for (int i = 0; i < 3; ++i) {
        Bytes R = Rec("BIG" + std::to_string(i), "", "", 20000);
        int32_t Ref = 0;
        StoreNewRecord(B, Ref, R.data(), 20000);
        ASSERT_TRUE(EngineStatus);
    }
    FreeRecord(B, 2);
    FileblockClose(B);
    ReorganizeDataFile(Big, 20000, 20000, false, 0, CopyUsedRecord, IdentityTransform, 0);
    ASSERT_TRUE(EngineStatus) << EngineErrorCode;
    const Bytes D = ReadWhole(Big + ".DAT");
    ASSERT_EQ(D.size(), size_t(3 * 20000));
    EXPECT_EQ(Field(D.data() + 40000, 1), "BIG2");

    // Memory for only part of the caches: they give memory back and the run
    // still succeeds.
    {
        platform::heap::BudgetScope Budget(12000);
        Reorganise();
    }
    ASSERT_TRUE(EngineStatus) << EngineErrorCode;
    ExpectReorganised();
}

}  // namespace
