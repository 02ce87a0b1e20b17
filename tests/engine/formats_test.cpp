// The byte layouts of the database files and their arithmetic.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/lifecycle.h"
#include "storage_fixture.h"

using namespace storage_test;

namespace {

// Appends the four bytes that PutLong makes of each value, so expected images can be written as
// lists of longs. PutLong stores the low byte first: 874, which is 0x036A, becomes 6A 03 00 00.
Bytes Longs(std::initializer_list<int32_t> Values) {
    Bytes B;
    for (int32_t V : Values) {
        uint8_t L[4];
        PutLong(L, V);
        B.insert(B.end(), L, L + 4);
    }
    return B;
}

// Joins the pieces in argument order with no padding between them, so an offset in the result is
// the sum of the lengths before it.
Bytes Cat(std::initializer_list<Bytes> Parts) {
    Bytes B;
    for (const Bytes& P : Parts) B.insert(B.end(), P.begin(), P.end());
    return B;
}

// A KeyHeader of a new key as the create writes it.
Bytes NewKeyHeader(int32_t PageBytes, uint8_t Duplicates) {
    // The pieces add up to 28 bytes: free head -1, free count, highest page, page bytes and root
    // as five longs (0 to 19), the duplicates byte at 20, the reserved byte at 21, the entry count
    // at 22 and the items per page at 26. 62 fits in the low byte, so the word is 62, 0.
    return Cat({Longs({-1, 0, 0, PageBytes, 0}), Bytes{Duplicates, 0}, Longs({0}), Bytes{62, 0}});
}

}  // namespace

// A page holds 62 items of key length + 9 bytes plus 6 more bytes, so 30 characters give 62 * 39 +
// 6 = 2424. The bases are running sums of the sizes before them, and the return value, 4482, is
// the stride from one page set to the next.
TEST(StorageFormats, PageSetOfThirtyFiveAndTenCharacterKeys) {
    int32_t Sizes[3] = {CreatedPageBytes(30), CreatedPageBytes(5), CreatedPageBytes(10)};
    EXPECT_EQ(Sizes[0], 2424);
    EXPECT_EQ(Sizes[1], 874);
    EXPECT_EQ(Sizes[2], 1184);
    int32_t Bases[3];
    int32_t S = LayoutPageSet(3, Sizes, Bases);
    EXPECT_EQ(S, 4482);
    EXPECT_EQ(Bases[0], 0);
    EXPECT_EQ(Bases[1], 2424);
    EXPECT_EQ(Bases[2], 2424 + 874);
    EXPECT_EQ(PagePosition(2, S, Bases[2]), 2 * 4482 + 2424 + 874);
    EXPECT_EQ(PagePosition(2, S, Bases[2]), 12262);
    EXPECT_EQ(RecordPosition(7, 30), 210);
}

TEST(StorageFormats, PositionsAreSixtyFourBitAndBoundedByTheFormat) {
    // 100 keys of 30 characters: page 8860 already lies past 2^31.
    EXPECT_GT(PagePosition(8860, 100 * 2424, 0), int64_t(INT32_MAX));
    // The largest arguments give 2^62 - 2^31, which still fits in 64 bits. The product must be
    // widened before multiplying, since a 32-bit multiplication would overflow first.
    EXPECT_EQ(PagePosition(INT32_MAX, INT32_MAX, INT32_MAX), int64_t(INT32_MAX) * INT32_MAX + INT32_MAX);
    EXPECT_EQ(RecordPosition(214749, 10000), int64_t(2147490000));
    EXPECT_TRUE(WithinFormat(0, 0));
    // The arguments are a start and a length. A range may end exactly at MaxFileEnd but not one
    // byte beyond it, and a negative start or length is refused.
    EXPECT_TRUE(WithinFormat(MaxFileEnd - 10, 10));
    EXPECT_FALSE(WithinFormat(MaxFileEnd - 10, 11));
    EXPECT_FALSE(WithinFormat(-1, 4));
    EXPECT_FALSE(WithinFormat(0, -1));
}

TEST(StorageFormats, CreatedFilesAreByteForByteTheLayout) {
    TempDir Dir;
    std::string Stem = Dir.Path + "/ADDR";
    ASSERT_TRUE(CreateFiles(Stem, 30, {{30, true}, {5, false}, {10, true}})) << EngineErrorCode;

    // Data file: record 0 alone, the header then zeros.
    Bytes Data = ReadWhole(Stem + ".DAT");
    // The header takes 21 bytes of the 30-byte record: five longs and the in-use byte. The ten
    // zeros are therefore the in-use byte at offset 20 and nine bytes of filling.
    Bytes WantData = Cat({Longs({-1, 0, 0, 30, 3}), Bytes(10, 0)});
    EXPECT_EQ(Data, WantData);
    ASSERT_EQ(Data.size(), 30u);
    EXPECT_EQ(Data[20], 0);  // InUse

    // Index file: page set 0 alone, each key's header at its base, zeros between.
    Bytes Index = ReadWhole(Stem + ".IX");
    Bytes WantIndex(4482, 0);
    Bytes K1 = NewKeyHeader(2424, 1), K2 = NewKeyHeader(874, 0), K3 = NewKeyHeader(1184, 1);
    std::copy(K1.begin(), K1.end(), WantIndex.begin());
    std::copy(K2.begin(), K2.end(), WantIndex.begin() + 2424);
    // 3298 is 2424 + 874, the base of the third key.
    std::copy(K3.begin(), K3.end(), WantIndex.begin() + 3298);
    EXPECT_EQ(Index, WantIndex);
    // The hex of key 2's header, as the layout gives it.
    const uint8_t Hex[28] = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0x6A, 0x03, 0, 0,
                             0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0x3E, 0};
    // K2 was built through PutLong, so literal bytes check the byte order independently of it: 874
    // is stored as 6A 03 00 00 at offset 12 and 62 as 3E 00 at offset 26.
    EXPECT_EQ(0, std::memcmp(Index.data() + 2424, Hex, 28));
}

// The engine's own create lays down the same bytes.
TEST(StorageFormats, TheCreateWritesTheLayout) {
    TempDir Dir;
    std::string Ours = Dir.Path + "/OURS", Engine = Dir.Path + "/ENGINE";
    ASSERT_TRUE(CreateFiles(Ours, 30, {{30, true}, {5, false}, {10, true}}));
    KeyDefinitions Keys;
    Keys.Keys[0] = {30, true};
    Keys.Keys[1] = {5, false};
    Keys.Keys[2] = {10, true};
    ClearEngineStatus();
    ASSERT_TRUE(CreateFileblock(Engine, 30, 3, Keys)) << EngineErrorCode;
    // The test above pins the output of CreateFiles to the layout. Equality here carries that over
    // to CreateFileblock, so tests that start from CreateFiles work on the same bytes the engine
    // would create.
    EXPECT_EQ(ReadWhole(Engine + ".DAT"), ReadWhole(Ours + ".DAT"));
    EXPECT_EQ(ReadWhole(Engine + ".IX"), ReadWhole(Ours + ".IX"));
    EXPECT_EQ(ReadWhole(Engine + ".IX").size(), 4482u);
}

TEST(StorageFormats, NoKeysMeansNoIndexFile) {
    TempDir Dir;
    std::string Stem = Dir.Path + "/PLAIN";
    ASSERT_TRUE(CreateFiles(Stem, 21, {}));
    // 21 is exactly the size of the header, so record 0 has no filling after the in-use byte.
    EXPECT_EQ(ReadWhole(Stem + ".DAT"), Cat({Longs({-1, 0, 0, 21, 0}), Bytes{0}}));
    EXPECT_FALSE(std::filesystem::exists(Stem + ".IX"));
}

TEST(StorageFormats, HeadersRoundTripThroughTheirBytes) {
    // The values all differ, so two fields swapped in the encoding would show in the byte
    // comparison.
    DataHeader H{7, 2, 300000, 1234, 55, 1};
    uint8_t B[DataHeaderSize];
    EncodeDataHeader(H, B);
    EXPECT_EQ(Bytes(B, B + DataHeaderSize), Cat({Longs({7, 2, 300000, 1234, 55}), Bytes{1}}));
    DataHeader Back = DecodeDataHeader(B);
    EXPECT_EQ(Back.FreeHead, 7);
    EXPECT_EQ(Back.HighestRecord, 300000);
    EXPECT_EQ(Back.KeyCount, 55);
    EXPECT_EQ(Back.InUse, 1);

    KeyHeader K;
    K.FreeHead = -1;
    K.FreeCount = 0;
    // Four different bytes reveal the byte order: the field starts at offset 8, where 0x04, the
    // low byte, must lie, and 0x01 ends it at offset 11.
    K.HighestPage = 0x01020304;
    K.PageBytes = 2424;
    K.Root = 9;
    K.AllowDuplicates = 1;
    K.Reserved = 0xAB;
    K.EntryCount = 77;
    K.ItemsPerPage = 0;
    uint8_t KB[KeyHeaderSize];
    EncodeKeyHeader(K, KB);
    EXPECT_EQ(KB[8], 0x04);
    EXPECT_EQ(KB[11], 0x01);
    EXPECT_EQ(KB[21], 0xAB);
    KeyHeader KBack = DecodeKeyHeader(KB);
    EXPECT_EQ(KBack.HighestPage, 0x01020304);
    EXPECT_EQ(KBack.EntryCount, 77);
    // A stored 0 must come back as 0. Reading it as 62 is left to EffectiveItemsPerPage, so
    // decoding and encoding again does not alter the file.
    EXPECT_EQ(KBack.ItemsPerPage, 0);
    EXPECT_EQ(EffectiveItemsPerPage(KBack.ItemsPerPage), 62);
}

TEST(StorageFormats, KeyGeometryChecks) {
    struct Case {
        int32_t PageBytes;
        uint16_t Items;
        int16_t Code;
        uint8_t KeyLength;
    };
    // The key length is (PageBytes - 6) / items - 9 and must lie in 1 to 30; 626 gives 620 / 62 -
    // 9 = 1. Code 10120 means the division leaves a remainder, 10121 a key length out of range and
    // 10122 a refused item count. As for the wrapping sizes, 2^28 * 10000 is 625 * 2^32, so in 32
    // bits 2424 + 2^28 would give the same product as 2424.
    const Case Cases[] = {
        {2424, 62, 0, 30},
        {874, 0, 0, 5},            // 0 items per page is read as 62
        {626, 62, 0, 1},
        {2425, 62, 10120, 0},      // not a whole number of items
        {62 * 40 + 6, 62, 10121, 0},  // key length 31
        {62 * 9 + 6, 62, 10121, 0},   // key length 0
        {6, 62, 10121, 0},
        {-100, 62, 10120, 0},
        {2424, 63, 10122, 0},
        {4 * 19 + 6, 4, 0, 10},
        {61 * 19 + 6, 61, 10122, 0},  // odd: a split would drop an entry
        {2 * 19 + 6, 2, 10122, 0},    // too few to keep trees within 8 levels
        // Sizes whose product with 10000 wraps in 32 bits must not pass.
        {2424 + (1 << 28), 62, 10120, 0},
        {INT32_MAX, 62, 10120, 0},
    };
    for (const Case& C : Cases) {
        KeyGeometry G = CheckKeyGeometry(C.PageBytes, C.Items);
        EXPECT_EQ(G.Code, C.Code) << C.PageBytes << "/" << C.Items;
        // Refused rows carry 0 as a filler, so the key length is compared only where the geometry
        // is accepted.
        if (C.Code == 0) {
            EXPECT_EQ(G.KeyLength, C.KeyLength);
        }
    }
}

TEST(StorageFormats, JournalRecordSizes) {
    // An item takes key length + 9 bytes, as in the page itself, and the record adds 14: 5 * 19 +
    // 14 = 109.
    EXPECT_EQ(JournalPageRecordSize(5, 10), 109);
    EXPECT_EQ(JournalPageRecordSize(62, 30), 62 * 39 + 14);
    EXPECT_EQ(JournalHeaderRecordSize, 36u);
    // The sizes follow from key count + 2 bits rounded up to whole bytes: 6 keys need 8 bits and
    // fit in one byte, while 100 keys need 102 bits and so 13 bytes.
    EXPECT_EQ(SlotBytes(0), 1);
    EXPECT_EQ(SlotBytes(6), 1);
    EXPECT_EQ(SlotBytes(7), 2);  // bit 8 ("anything changed") needs a second byte
    EXPECT_EQ(SlotBytes(100), 13);
}

TEST(StorageFormats, DialogFileClassification) {
    TempDir Dir;
    struct Case {
        const char* What;
        Bytes File;
        int KeyCount;
        bool Shared;
        DialogState Want;
    };
    // Builds three leading bytes, with the word at offset 1, followed by zeroed slots. The 0x55 in
    // byte 0 has no influence, because the classification is not given that byte.
    auto Area = [](uint16_t Word, size_t Slots, size_t SlotSize) {
        Bytes B(3 + Slots * SlotSize, 0);
        B[0] = 0x55;
        PutWord(B.data() + 1, Word);
        return B;
    };
    // Slots are 1 byte wide for 3 keys and 2 for 7, so the same length can pass or fail depending
    // on the key count. With the word 2000, an unshared file is clean with exactly one slot; the
    // shared rows accept 2 and 251 slots and refuse 1 and 252. In the last row D0 07 is 2000, but
    // 4 bytes leave just one for a 2-byte slot.
    const Case Cases[] = {
        {"1 byte, unshared", Bytes{0}, 3, false, DialogState::Fresh},
        {"1 byte, shared", Bytes{0xFF}, 3, true, DialogState::Fresh},
        {"empty", Bytes{}, 3, false, DialogState::Repair},
        {"3 bytes with 2000", Area(2000, 0, 1), 3, false, DialogState::Repair},
        {"3 bytes with 2000, shared", Area(2000, 0, 1), 3, true, DialogState::Repair},
        {"one slot, unshared", Area(2000, 1, 1), 3, false, DialogState::Clean},
        {"one slot, shared", Area(2000, 1, 1), 3, true, DialogState::Repair},
        {"251 slots, shared", Area(2000, 251, 1), 3, true, DialogState::Clean},
        {"two 2-byte slots, shared", Area(2000, 2, 2), 7, true, DialogState::Clean},
        {"two slots, unshared", Area(2000, 2, 1), 3, false, DialogState::Repair},
        {"more slots than stations", Area(2000, 252, 1), 3, true, DialogState::Repair},
        {"word 1000", Area(1000, 1, 1), 3, false, DialogState::Repair},
        {"not a whole number of slots", Area(2000, 3, 1), 7, true, DialogState::Repair},
        {"slot one byte short", [] { Bytes B{0, 0xD0, 0x07, 0}; return B; }(), 7, false, DialogState::Repair},
    };
    int N = 0;
    for (const Case& C : Cases) {
        // Classified from the file itself, as the open reads it.
        std::string Path = Dir.Path + "/D" + std::to_string(N++) + ".DIA";
        WriteWhole(Path, C.File);
        ClearEngineStatus();
        FileEntry E;
        ASSERT_TRUE(InitFileEntry(E, Path) && DosOpenFile(E, false, true));
        uint32_t Size = 0;
        ASSERT_TRUE(DosFileSize(E, Size));
        uint8_t Word[2] = {0, 0};
        // A shorter file does not hold both bytes of the word. Word then stays 0 and the size has
        // to decide.
        if (Size >= 3) {
            ASSERT_TRUE(ReadFileAt(E, 1, 2, Word));
        }
        DosCloseFile(E);
        EXPECT_EQ(ClassifyDialogFile(Size, GetWord(Word), C.KeyCount, C.Shared), C.Want) << C.What;
    }
}
