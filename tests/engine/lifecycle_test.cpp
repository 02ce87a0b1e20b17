// Creating, opening, closing and erasing databases, with the checks the open
// makes on the files it finds, and the dialog file's states.
#include <gtest/gtest.h>

#include "engine/engine.h"
#include "engine/lifecycle.h"
#include "engine/pagecache.h"
#include "life_support.h"

using namespace life_test;

namespace {

constexpr int32_t RL = 40;
// Key 1: 10 characters (page 1184 bytes), key 2: 5 characters (874 bytes).
const KeyDefinitions TwoKeys = Keys({{10, true}, {5, false}});
constexpr size_t Key1 = 0, Key2 = 1184;

class Lifecycle : public ::testing::Test {
public:
    void SetUp() override {
        EnsureEngine(NONET);
        platform::dos::ClearFaults();
        Stem = Dir / "DB";
    }
    void TearDown() override {
        platform::dos::ClearFaults();
        FileblockCloseAll();
    }
    void MakeGood() {
        FileblockCreate(Stem, RL, 2, TwoKeys);
        ASSERT_TRUE(EngineStatus) << EngineErrorCode;
    }
    std::string Dat() const { return Stem + ".DAT"; }
    std::string Ix() const { return Stem + ".IX"; }
    std::string Dia() const { return Stem + ".DIA"; }

    TempDir Dir;
    std::string Stem;
};

TEST_F(Lifecycle, CreateWritesTheFilesAsTheFormatSays) {
    MakeGood();
    const Bytes D = ReadWhole(Dat());
    ASSERT_EQ(D.size(), size_t(RL));
    DataHeader H = DecodeDataHeader(D.data());
    EXPECT_EQ(H.FreeHead, -1);
    EXPECT_EQ(H.FreeCount, 0);
    EXPECT_EQ(H.HighestRecord, 0);
    EXPECT_EQ(H.RecordLength, RL);
    EXPECT_EQ(H.KeyCount, 2);
    EXPECT_EQ(H.InUse, 0);
    for (size_t i = DataHeaderSize; i < D.size(); ++i) EXPECT_EQ(D[i], 0) << i;

    const Bytes X = ReadWhole(Ix());
    ASSERT_EQ(X.size(), 1184u + 874u);
    KeyHeader K1 = DecodeKeyHeader(X.data() + Key1), K2 = DecodeKeyHeader(X.data() + Key2);
    EXPECT_EQ(K1.PageBytes, 1184);
    EXPECT_EQ(K2.PageBytes, 874);
    EXPECT_EQ(K1.AllowDuplicates, 1);
    EXPECT_EQ(K2.AllowDuplicates, 0);
    EXPECT_EQ(K1.ItemsPerPage, 62);
    EXPECT_EQ(K1.FreeHead, -1);
    EXPECT_EQ(K1.Root, 0);
    EXPECT_FALSE(Exists(Dia()));
    EXPECT_EQ(platform::dos::OpenHandleCount(), 0u);
}

TEST_F(Lifecycle, CreateWithoutKeysMakesOnlyTheDataFile) {
    FileblockCreate(Stem, 21, 0, KeyDefinitions{});
    ASSERT_TRUE(EngineStatus) << EngineErrorCode;
    EXPECT_EQ(ReadWhole(Dat()).size(), 21u);
    EXPECT_FALSE(Exists(Ix()));
}

TEST_F(Lifecycle, RefusedCreateLeavesTheDatabaseThatIsThere) {
    MakeGood();
    const Bytes Before = ReadWhole(Dat()), BeforeIx = ReadWhole(Ix());
    struct Case {
        const char* Name;
        int32_t RecordLength;
        uint16_t KeyCount;
        uint8_t KeyLength;
        int16_t Code;
    } Cases[] = {
        {"record length 20", 20, 1, 10, 10020},
        {"negative record length", -1, 1, 10, 10020},
        {"101 keys", 40, 101, 10, 10050},
        {"key length 0", 40, 1, 0, 10055},
        {"key length 31", 40, 1, 31, 10055},
        {"both lengths wrong", 20, 1, 31, 10055},
    };
    for (const Case& C : Cases) {
        KeyDefinitions K;
        for (auto& D : K.Keys) D = {C.KeyLength, true};
        FileblockCreate(Stem, C.RecordLength, C.KeyCount, K);
        EXPECT_FALSE(EngineStatus) << C.Name;
        EXPECT_EQ(EngineErrorCode, C.Code) << C.Name;
        EXPECT_EQ(ReadWhole(Dat()), Before) << C.Name;
        EXPECT_EQ(ReadWhole(Ix()), BeforeIx) << C.Name;
    }
    FileblockCreate(Stem, 21, 1, Keys({{30, false}}));
    EXPECT_TRUE(EngineStatus) << "21 is accepted";
}

TEST_F(Lifecycle, CreateRemovesAStaleJournal) {
    MakeGood();
    WriteWhole(Dia(), Bytes{0, 0xE8, 0x03, 0, 0});  // a journal record begins
    FileblockCreate(Stem, RL, 2, TwoKeys);
    ASSERT_TRUE(EngineStatus) << EngineErrorCode;
    EXPECT_FALSE(Exists(Dia()));
}

TEST_F(Lifecycle, SpecNames) {
    struct Case {
        const char* Spec;
        const char* Data;
        const char* Index;
        const char* Dialog;
        const char* Save;
    } Cases[] = {
        {"/db/ADDR.XYZ", "/db/ADDR.DAT", "/db/ADDR.IX", "/db/ADDR.DIA", "/db/ADDR.SAV"},
        {"/db.v/ADDR", "/db.v/ADDR.DAT", "/db.v/ADDR.IX", "/db.v/ADDR.DIA", "/db.v/ADDR.SAV"},
        {"A;B", "A.DAT", "B.IX", "A.DIA", "A.SAV"},
        {"A;B;C", "A.DAT", "B.IX", "A.DIA", "C.SAV"},
        {"my db", "my db.DAT", "my db.IX", "my db.DIA", "my db.SAV"},
        {" A ; B", " A .DAT", " B.IX", " A .DIA", " A .SAV"},
        {"db.", "db.DAT", "db.IX", "db.DIA", "db.SAV"},
    };
    for (const Case& C : Cases) {
        ClearEngineStatus();
        FileblockStems S;
        ASSERT_TRUE(SplitFileblockSpec(C.Spec, S)) << C.Spec;
        FileEntry E;
        ASSERT_TRUE(StemFileEntry(E, S.Data.view(), DataExtension));
        EXPECT_EQ(E.NameView(), C.Data) << C.Spec;
        ASSERT_TRUE(StemFileEntry(E, S.Index.view(), IndexExtension));
        EXPECT_EQ(E.NameView(), C.Index) << C.Spec;
        ASSERT_TRUE(StemFileEntry(E, S.Data.view(), DialogExtension));
        EXPECT_EQ(E.NameView(), C.Dialog) << C.Spec;
        ASSERT_TRUE(StemFileEntry(E, S.Save.view(), SaveExtension));
        EXPECT_EQ(E.NameView(), C.Save) << C.Spec;
    }
    for (const char* Bad : {"", ";B", "A;", "A;;C", "A;B;", "A;B;C;D"}) {
        ClearEngineStatus();
        FileblockStems S;
        EXPECT_FALSE(SplitFileblockSpec(Bad, S)) << Bad;
        EXPECT_EQ(EngineErrorCode, 9900) << Bad;
    }
    // A name too long is refused, never cut into another file's name.
    ClearEngineStatus();
    FileblockCreate(Stem + "/" + std::string(260, 'x'), RL, 0, KeyDefinitions{});
    EXPECT_EQ(EngineErrorCode, 9900);
}

TEST_F(Lifecycle, OpenChecksEveryHeader) {
    struct Case {
        const char* Name;
        std::function<void(Lifecycle&)> Damage;
        int16_t Code;  // 0: any of the key-geometry codes
    };
    const std::vector<Case> Cases = {
        {"index missing", [](Lifecycle& T) { std::filesystem::remove(T.Ix()); }, 10010},
        {"in-use byte set", [](Lifecycle& T) { PatchByte(T.Dat(), DataInUseOffset, 1); }, 10010},
        {"in-use byte counts only after the keys",
         [](Lifecycle& T) {
             PatchByte(T.Dat(), DataInUseOffset, 1);
             PatchWord(T.Ix(), Key2 + 26, 63);
         },
         10122},
        {"63 items per page", [](Lifecycle& T) { PatchWord(T.Ix(), Key1 + 26, 63); }, 10122},
        {"odd items per page",
         [](Lifecycle& T) {
             PatchWord(T.Ix(), Key1 + 26, 61);
             PatchLong(T.Ix(), Key1 + 12, 61 * 19 + 6);
         },
         10122},
        {"two items per page",
         [](Lifecycle& T) {
             PatchWord(T.Ix(), Key1 + 26, 2);
             PatchLong(T.Ix(), Key1 + 12, 2 * 19 + 6);
         },
         10122},
        {"page size not whole items", [](Lifecycle& T) { PatchLong(T.Ix(), Key1 + 12, 1185); }, 10120},
        {"key length 31", [](Lifecycle& T) { PatchLong(T.Ix(), Key2 + 12, 62 * 40 + 6); }, 10121},
        // Passes the 32-bit form of the test after wrapping.
        {"page size that wraps", [](Lifecycle& T) { PatchLong(T.Ix(), Key1 + 12, 268436640); }, 0},
        {"101 keys", [](Lifecycle& T) { PatchLong(T.Dat(), 16, 101); }, 10060},
        {"record length 0", [](Lifecycle& T) { PatchLong(T.Dat(), 12, 0); }, 10010},
        {"records missing from the data file", [](Lifecycle& T) { PatchLong(T.Dat(), 8, 5); }, 10010},
    };
    for (const Case& C : Cases) {
        MakeGood();
        C.Damage(*this);
        const size_t Handles = platform::dos::OpenHandleCount();
        Fileblock* B = nullptr;
        FileblockOpen(B, Stem, {.SaveMode = true});
        EXPECT_FALSE(EngineStatus) << C.Name;
        if (C.Code != 0)
            EXPECT_EQ(EngineErrorCode, C.Code) << C.Name;
        else
            EXPECT_TRUE(EngineErrorCode == 10120 || EngineErrorCode == 10121 || EngineErrorCode == 10122)
                << C.Name << " " << EngineErrorCode;
        EXPECT_EQ(B, nullptr) << C.Name;
        EXPECT_EQ(OpenFileblockList, nullptr) << C.Name;
        EXPECT_EQ(platform::dos::OpenHandleCount(), Handles) << C.Name;
        EXPECT_FALSE(Exists(Dia())) << C.Name << ": the dialog file this open made is gone";
    }
}

TEST_F(Lifecycle, DialogFileStates) {
    MakeGood();
    Fileblock* B = nullptr;

    // Save mode makes the dialog file; it is kept, 1 byte long.
    FileblockOpen(B, Stem, {.SaveMode = true});
    ASSERT_TRUE(EngineStatus) << EngineErrorCode;
    EXPECT_TRUE(B->SaveMode);
    FileblockClose(B);
    ASSERT_TRUE(EngineStatus) << EngineErrorCode;
    EXPECT_EQ(B, nullptr);
    EXPECT_EQ(ReadWhole(Dia()).size(), 1u);

    // Read-only turns save mode off; a clean dialog file is fine then.
    FileblockOpen(B, Stem, {.ReadOnly = true, .SaveMode = true});
    ASSERT_TRUE(EngineStatus) << EngineErrorCode;
    EXPECT_FALSE(B->SaveMode);
    FileblockClose(B);
    EXPECT_TRUE(Exists(Dia()));

    // An open without save mode removes a leftover clean dialog file, also
    // one with a single station slot.
    FileblockOpen(B, Stem);
    ASSERT_TRUE(EngineStatus) << EngineErrorCode;
    FileblockClose(B);
    EXPECT_FALSE(Exists(Dia()));
    WriteWhole(Dia(), Bytes{0, 0xD0, 0x07, 0});
    FileblockOpen(B, Stem);
    ASSERT_TRUE(EngineStatus) << EngineErrorCode;
    FileblockClose(B);
    EXPECT_FALSE(Exists(Dia()));

    // The word 2000 with no whole slot is no station area: it is replayed
    // (nothing to put back) and the open goes on.
    WriteWhole(Dia(), Bytes{0, 0xD0, 0x07});
    FileblockOpen(B, Stem, {.SaveMode = true});
    ASSERT_TRUE(EngineStatus) << EngineErrorCode;
    FileblockClose(B);
    EXPECT_EQ(ReadWhole(Dia()).size(), 1u);

    // A journal cannot be replayed read-only.
    WriteWhole(Dia(), Bytes{0, 0xE8, 0x03, 0, 0});
    FileblockOpen(B, Stem, {.ReadOnly = true});
    EXPECT_EQ(EngineErrorCode, 10440);
    EXPECT_EQ(ReadWhole(Dia()).size(), 5u);

    // A journal that is not one stays for the next attempt.
    WriteWhole(Dia(), Bytes{0, 0xB8, 0x0B, 0, 0});
    FileblockOpen(B, Stem, {.SaveMode = true});
    EXPECT_EQ(EngineErrorCode, 10180);
    EXPECT_EQ(ReadWhole(Dia()).size(), 5u);
    EXPECT_EQ(OpenFileblockList, nullptr);

    // A read-only open cannot create a dialog file it needs.
    std::filesystem::remove(Dia());
    FileblockOpen(B, Stem, {.ReadOnly = true, .Net = true});
    EXPECT_EQ(EngineErrorCode, 10440);
    EXPECT_FALSE(Exists(Dia()));
}

TEST_F(Lifecycle, JournalOfAnInterruptedChangeIsReplayedAtOpen) {
    MakeGood();
    Fileblock* B = nullptr;
    FileblockOpen(B, Stem, {.SaveMode = true});
    ASSERT_TRUE(EngineStatus);
    int32_t Ref = 0;
    Bytes R = Record(RL, "first");
    StoreNewRecord(B, Ref, R.data(), RL);
    InsertKey(B, 1, Ref, KeyText("FIRST").B);
    ASSERT_TRUE(EngineStatus) << EngineErrorCode;
    const Bytes DatBefore = ReadWhole(Dat()), IxBefore = ReadWhole(Ix());

    FileblockClose(B);
    ASSERT_TRUE(EngineStatus);

    // Another run is cut off in the middle of an insert, as a machine that
    // stops, for each place the stop can come. The next open finds either the
    // state before the insert or the insert done, never a mix.
    int Undone = 0, Done = 0;
    for (uint32_t Cut = 1; Cut <= 14; ++Cut) {
        const int Status = RunChild([&] {
            Fileblock* C = nullptr;
            FileblockOpen(C, Stem, {.SaveMode = true});
            if (!EngineStatus) return 1;
            platform::dos::CrashAtWrite(Cut);
            InsertKey(C, 1, Ref, KeyText("SECOND").B);
            return 0;
        });
        ASSERT_EQ(ExitCodeOf(Status), 0) << Cut;
        FileblockOpen(B, Stem, {.SaveMode = true});
        ASSERT_TRUE(EngineStatus) << Cut << ": " << EngineErrorCode;
        int32_t Found = Ref;
        KeyText K("SECOND");
        SeekKeyAndRecord(B, 1, Found, K.B, 0);
        const bool There = EngineStatus;
        if (There) {
            ++Done;
            EXPECT_EQ(KeyEntryCount(B, 1), 2) << Cut;
            RemoveKey(B, 1, Ref, KeyText("SECOND").B);
            ASSERT_TRUE(EngineStatus) << Cut;
        } else {
            ++Undone;
            EXPECT_EQ(KeyEntryCount(B, 1), 1) << Cut;
        }
        FileblockClose(B);
        ASSERT_TRUE(EngineStatus) << Cut;
        EXPECT_EQ(ReadWhole(Dia()).size(), 1u) << Cut;
        if (!There) {
            // Headers as before; bytes behind a page's items are not significant.
            const Bytes Ix = ReadWhole(this->Ix());
            EXPECT_TRUE(std::equal(Ix.begin(), Ix.begin() + KeyHeaderSize, IxBefore.begin())) << Cut;
            EXPECT_TRUE(std::equal(Ix.begin() + Key2, Ix.begin() + Key2 + KeyHeaderSize, IxBefore.begin() + Key2))
                << Cut;
        }
        EXPECT_EQ(ReadWhole(Dat()), DatBefore) << Cut;
    }
    EXPECT_GT(Undone, 2);
    EXPECT_GT(Done, 0);
}

TEST_F(Lifecycle, CloseAndErase) {
    MakeGood();
    Fileblock* B = nullptr;
    FileblockOpen(B, Stem, {.SaveMode = true});
    ASSERT_TRUE(EngineStatus);
    Fileblock* Old = B;
    FileblockClose(B);
    EXPECT_EQ(B, nullptr);
    FileblockClose(B);
    EXPECT_EQ(EngineErrorCode, 10445);
    Fileblock* Stale = Old;  // freed: only its address is looked at
    FileblockClose(Stale);
    EXPECT_EQ(EngineErrorCode, 10445);

    // The close of something that is not an open Fileblock.
    Fileblock NotOpen;
    Fileblock* P = &NotOpen;
    ClearEngineStatus();
    EXPECT_FALSE(CloseFileblock(P));
    EXPECT_EQ(EngineErrorCode, 10080);

    FileblockErase(Stem);
    EXPECT_TRUE(EngineStatus) << EngineErrorCode;
    EXPECT_FALSE(Exists(Dat()));
    EXPECT_FALSE(Exists(Ix()));
    EXPECT_FALSE(Exists(Dia()));
    FileblockErase(Stem);
    EXPECT_EQ(EngineErrorCode, 9903);
}

TEST_F(Lifecycle, FailedChangeOutsideSaveModeIsNotHiddenByTheClose) {
    MakeGood();
    Fileblock* B = nullptr;
    FileblockOpen(B, Stem);
    ASSERT_TRUE(EngineStatus);
    int32_t Ref = 0;
    Bytes R = Record(RL, "x");
    for (int i = 0; i < 150; ++i) {
        StoreNewRecord(B, Ref, R.data(), RL);
        InsertKey(B, 1, Ref, KeyText(Numbered("K", 1000 + i)).B);
        ASSERT_TRUE(EngineStatus) << EngineErrorCode;
    }
    FileblockClose(B);
    ASSERT_TRUE(EngineStatus) << EngineErrorCode;

    // A sound run of changes clears the in-use byte at the close.
    FileblockOpen(B, Stem);
    ASSERT_TRUE(EngineStatus) << EngineErrorCode;
    platform::dos::InjectFault({platform::dos::Op::Read, 2, platform::dos::kReadFault});
    InsertKey(B, 1, 77, KeyText("K1050A").B);
    EXPECT_FALSE(EngineStatus);
    EXPECT_NE(EngineErrorCode, 0);
    platform::dos::ClearFaults();
    FileblockClose(B);
    ASSERT_TRUE(EngineStatus) << EngineErrorCode;
    EXPECT_EQ(ReadWhole(Dat())[DataInUseOffset], 1);

    FileblockOpen(B, Stem);
    EXPECT_EQ(EngineErrorCode, 10010);
}

TEST_F(Lifecycle, UserNamesAreTakenAsGiven) {
    // Blanks are part of the name: "my db" is not "mydb".
    const std::string Spaced = Dir / "my db";
    FileblockCreate(Spaced, RL, 1, Keys({{10, true}}));
    ASSERT_TRUE(EngineStatus) << EngineErrorCode;
    EXPECT_TRUE(Exists(Spaced + ".DAT"));
    EXPECT_TRUE(Exists(Spaced + ".IX"));
    EXPECT_FALSE(Exists(Dir / "mydb.DAT"));
    Fileblock* B = nullptr;
    FileblockOpen(B, Spaced, {.SaveMode = true});
    ASSERT_TRUE(EngineStatus) << EngineErrorCode;
    EXPECT_TRUE(Exists(Spaced + ".DIA"));
    FileblockClose(B);
    FileblockErase(Spaced);
    EXPECT_TRUE(EngineStatus) << EngineErrorCode;
    EXPECT_FALSE(Exists(Spaced + ".DAT"));
}

TEST_F(Lifecycle, AnIndexInUseElsewhereIsNoDefect) {
    MakeGood();
    const auto H = platform::dos::Open(Ix(), platform::dos::kReadWrite | platform::dos::kDenyAll);
    ASSERT_TRUE(H.ok());
    Fileblock* B = nullptr;
    FileblockOpen(B, Stem);
    EXPECT_EQ(EngineErrorCode, 10140) << "a sharing conflict, not a missing index";
    EXPECT_EQ(B, nullptr);
    platform::dos::Close(H.handle);
    FileblockOpen(B, Stem);
    EXPECT_TRUE(EngineStatus) << EngineErrorCode;
}

TEST_F(Lifecycle, CloseAllKeepsTheFirstFailure) {
    MakeGood();
    FileblockCreate(Dir / "OTHER", RL, 0, KeyDefinitions{});
    Fileblock *A = nullptr, *B = nullptr;
    FileblockOpen(A, Stem);
    FileblockOpen(B, Dir / "OTHER");
    ASSERT_TRUE(EngineStatus);
    ASSERT_TRUE(FileblockCloseAll());
    EXPECT_EQ(OpenFileblockList, nullptr);
    EXPECT_EQ(platform::dos::OpenHandleCount(), 0u);
}

}  // namespace
