// The byte layouts of the database files and their arithmetic.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/lifecycle.h"
#include "storage_fixture.h"

using namespace engine;

using namespace storage_test;

namespace {

// Concatenates the PutLong form of each value, so a run of header fields can be written as one
// list. The bytes come out low byte first: 874 becomes 6A 03 00 00.
Bytes Longs(std::initializer_list<int32_t> values) {
  Bytes b;
  for (int32_t v : values) {
    uint8_t l[4];
    PutLong(l, v);
    b.insert(b.end(), l, l + 4);
  }
  return b;
}

// Joins pieces of different widths in order with nothing between them, which is how the headers
// are packed. Any alignment padding would have to be passed as a part of its own.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

// A KeyHeader of a new key as the create writes it.
Bytes NewKeyHeader(int32_t pageBytes, uint8_t duplicates) {
  // Five longs, two single bytes, one long and a 16-bit 62 make 28 bytes, in the field order of
  // KeyHeader. The braces matter: Bytes{62, 0} is two bytes, while Bytes(62, 0) would be 62 zeros.
  return Cat({Longs({-1, 0, 0, pageBytes, 0}), Bytes{duplicates, 0}, Longs({0}), Bytes{62, 0}});
}

}  // namespace

TEST(StorageFormats, PageSetOfThirtyFiveAndTenCharacterKeys) {
  // Each size is 62 items of key length plus 9 bytes, plus 6 for the page: 62 * 39 + 6 = 2424 for
  // a 30-character key.
  int32_t sizes[3] = {CreatedPageBytes(30), CreatedPageBytes(5), CreatedPageBytes(10)};
  EXPECT_EQ(sizes[0], 2424);
  EXPECT_EQ(sizes[1], 874);
  EXPECT_EQ(sizes[2], 1184);
  int32_t bases[3];
  // A page set holds one page per key, back to back. Each base is the sum of the sizes before it
  // and the returned total, 2424 + 874 + 1184, is the stride from one set to the next.
  int32_t s = LayoutPageSet(3, sizes, bases);
  EXPECT_EQ(s, 4482);
  EXPECT_EQ(bases[0], 0);
  EXPECT_EQ(bases[1], 2424);
  EXPECT_EQ(bases[2], 2424 + 874);
  EXPECT_EQ(PagePosition(2, s, bases[2]), 2 * 4482 + 2424 + 874);
  EXPECT_EQ(PagePosition(2, s, bases[2]), 12262);
  EXPECT_EQ(RecordPosition(7, 30), 210);
}

TEST(StorageFormats, PositionsAreSixtyFourBitAndBoundedByTheFormat) {
  // 100 keys of 30 characters: page 8860 already lies past 2^31.
  EXPECT_GT(PagePosition(8860, 100 * 2424, 0), int64_t(INT32_MAX));
  // The largest arguments give just under 2^62, so the sum still fits in a signed 64-bit value
  // provided the widening comes before the multiplication.
  EXPECT_EQ(PagePosition(INT32_MAX, INT32_MAX, INT32_MAX), int64_t(INT32_MAX) * INT32_MAX + INT32_MAX);
  EXPECT_EQ(RecordPosition(214749, 10000), int64_t(2147490000));
  EXPECT_TRUE(WithinFormat(0, 0));
  // The limit is inclusive: a range may end exactly at MaxFileEnd, and one byte more is refused.
  EXPECT_TRUE(WithinFormat(MaxFileEnd - 10, 10));
  EXPECT_FALSE(WithinFormat(MaxFileEnd - 10, 11));
  EXPECT_FALSE(WithinFormat(-1, 4));
  EXPECT_FALSE(WithinFormat(0, -1));
}

TEST(StorageFormats, CreatedFilesAreByteForByteTheLayout) {
  TempDir dir;
  std::string stem = dir.Path + "/ADDR";
  ASSERT_TRUE(CreateFiles(stem, 30, {{30, true}, {5, false}, {10, true}})) << EngineErrorCode;

  // Data file: record 0 alone, the header then zeros.
  Bytes data = ReadWhole(stem + ".DAT");
  // The header takes 21 bytes, five longs and the InUse byte. Its last byte and nine bytes of fill
  // are the ten zeros that bring record 0 to the record length of 30.
  Bytes wantData = Cat({Longs({-1, 0, 0, 30, 3}), Bytes(10, 0)});
  EXPECT_EQ(data, wantData);
  // Stops the test on a wrong size, so that the index 20 below stays inside the buffer.
  ASSERT_EQ(data.size(), 30u);
  EXPECT_EQ(data[20], 0);  // InUse

  // Index file: page set 0 alone, each key's header at its base, zeros between.
  Bytes index = ReadWhole(stem + ".IX");
  Bytes wantIndex(4482, 0);
  Bytes k1 = NewKeyHeader(2424, 1), k2 = NewKeyHeader(874, 0), k3 = NewKeyHeader(1184, 1);
  std::copy(k1.begin(), k1.end(), wantIndex.begin());
  std::copy(k2.begin(), k2.end(), wantIndex.begin() + 2424);
  // 3298 is 2424 + 874, the base of the third key.
  std::copy(k3.begin(), k3.end(), wantIndex.begin() + 3298);
  EXPECT_EQ(index, wantIndex);
  // The hex of key 2's header, as the layout gives it.
  const uint8_t hex[28] = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0x6A, 0x03,
                           0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0x3E, 0};
  EXPECT_EQ(0, std::memcmp(index.data() + 2424, hex, 28));
}

// The engine's own create lays down the same bytes.
TEST(StorageFormats, TheCreateWritesTheLayout) {
  TempDir dir;
  std::string ours = dir.Path + "/OURS", engine = dir.Path + "/ENGINE";
  ASSERT_TRUE(CreateFiles(ours, 30, {{30, true}, {5, false}, {10, true}}));
  KeyDefinitions keys;
  keys.Keys[0] = {30, true};
  keys.Keys[1] = {5, false};
  keys.Keys[2] = {10, true};
  ClearEngineStatus();
  ASSERT_TRUE(Report(CreateFileblock(engine, 30, 3, keys))) << EngineErrorCode;
  EXPECT_EQ(ReadWhole(engine + ".DAT"), ReadWhole(ours + ".DAT"));
  EXPECT_EQ(ReadWhole(engine + ".IX"), ReadWhole(ours + ".IX"));
  EXPECT_EQ(ReadWhole(engine + ".IX").size(), 4482u);
}

TEST(StorageFormats, NoKeysMeansNoIndexFile) {
  TempDir dir;
  std::string stem = dir.Path + "/PLAIN";
  // A record length of 21 is exactly the header size, so record 0 has no fill after InUse.
  ASSERT_TRUE(CreateFiles(stem, 21, {}));
  EXPECT_EQ(ReadWhole(stem + ".DAT"), Cat({Longs({-1, 0, 0, 21, 0}), Bytes{0}}));
  EXPECT_FALSE(std::filesystem::exists(stem + ".IX"));
}

TEST(StorageFormats, HeadersRoundTripThroughTheirBytes) {
  // All six values differ, so two swapped fields would show up in the byte comparison.
  DataHeader h{7, 2, 300000, 1234, 55, 1};
  uint8_t b[DataHeaderSize];
  EncodeDataHeader(h, b);
  EXPECT_EQ(Bytes(b, b + DataHeaderSize), Cat({Longs({7, 2, 300000, 1234, 55}), Bytes{1}}));
  DataHeader back = DecodeDataHeader(b);
  EXPECT_EQ(back.FreeHead, 7);
  EXPECT_EQ(back.HighestRecord, 300000);
  EXPECT_EQ(back.KeyCount, 55);
  EXPECT_EQ(back.InUse, 1);

  KeyHeader k;
  k.FreeHead = -1;
  k.FreeCount = 0;
  // Four different bytes make the order visible: the low byte 04 must land at offset 8 and the
  // high byte 01 at offset 11.
  k.HighestPage = 0x01020304;
  k.PageBytes = 2424;
  k.Root = 9;
  k.AllowDuplicates = 1;
  k.Reserved = 0xAB;
  k.EntryCount = 77;
  // A stored 0 has to survive the round trip unchanged. Only EffectiveItemsPerPage turns it into
  // 62.
  k.ItemsPerPage = 0;
  uint8_t kb[KeyHeaderSize];
  EncodeKeyHeader(k, kb);
  EXPECT_EQ(kb[8], 0x04);
  EXPECT_EQ(kb[11], 0x01);
  EXPECT_EQ(kb[21], 0xAB);
  KeyHeader kBack = DecodeKeyHeader(kb);
  EXPECT_EQ(kBack.HighestPage, 0x01020304);
  EXPECT_EQ(kBack.EntryCount, 77);
  EXPECT_EQ(kBack.ItemsPerPage, 0);
  EXPECT_EQ(EffectiveItemsPerPage(kBack.ItemsPerPage), 62);
}

TEST(StorageFormats, KeyGeometryChecks) {
  struct Case {
    int32_t PageBytes;
    uint16_t Items;
    int16_t Code;
    uint8_t KeyLength;
  };
  // Key length is (PageBytes - 6) / items - 9 and must lie in 1 to 30: 626 gives 620 / 62 - 9 = 1.
  // The item count is judged first, since 2424 with 63 items does not divide evenly either, yet
  // expects 10122. Adding 1 << 28 adds a multiple of 2^32 to the product with 10000, so in 32 bits
  // that size would look just like 2424.
  const Case cases[] = {
      {2424, 62, 0, 30},
      {874, 0, 0, 5},  // 0 items per page is read as 62
      {626, 62, 0, 1},
      {2425, 62, 10120, 0},         // not a whole number of items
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
  for (const Case& c : cases) {
    KeyGeometry g = CheckKeyGeometry(c.PageBytes, c.Items);
    EXPECT_EQ(g.Code, c.Code) << c.PageBytes << "/" << c.Items;
    // The key length counts only for accepted geometry; the 0 in the refused rows is a filler.
    if (c.Code == 0) {
      EXPECT_EQ(g.KeyLength, c.KeyLength);
    }
  }
}

TEST(StorageFormats, JournalRecordSizes) {
  EXPECT_EQ(JournalPageRecordSize(5, 10), 109);
  // A journal page record is the page plus 8 bytes: 62 * 39 + 6 is the page, hence the 14.
  EXPECT_EQ(JournalPageRecordSize(62, 30), 62 * 39 + 14);
  EXPECT_EQ(JournalHeaderRecordSize, 36u);
  // A slot needs two bits more than there are keys, rounded up to bytes: 6 keys fill 8 bits, 7
  // need 9, and 100 need 102, which is 13 bytes.
  EXPECT_EQ(SlotBytes(0), 1);
  EXPECT_EQ(SlotBytes(6), 1);
  EXPECT_EQ(SlotBytes(7), 2);  // bit 8 ("anything changed") needs a second byte
  EXPECT_EQ(SlotBytes(100), 13);
}

TEST(StorageFormats, DialogFileClassification) {
  TempDir dir;
  struct Case {
    const char* What;
    Bytes File;
    int KeyCount;
    bool Shared;
    DialogState Want;
  };
  // Builds a lead byte, a 16-bit word at offset 1 and then zeroed slots. The lead byte 0x55 is
  // arbitrary, as the classifier is given only the size and the word.
  auto area = [](uint16_t word, size_t slots, size_t slotSize) {
    Bytes b(3 + slots * slotSize, 0);
    b[0] = 0x55;
    PutWord(b.data() + 1, word);
    return b;
  };
  // Slot size follows from the key count, 1 byte for 3 keys and 2 for 7. With the word 2000, an
  // unshared file must hold exactly one slot and a shared one 2 to 251. A single byte is Fresh
  // whatever its value.
  const Case cases[] = {
      {"1 byte, unshared", Bytes{0}, 3, false, DialogState::Fresh},
      {"1 byte, shared", Bytes{0xFF}, 3, true, DialogState::Fresh},
      {"empty", Bytes{}, 3, false, DialogState::Repair},
      {"3 bytes with 2000", area(2000, 0, 1), 3, false, DialogState::Repair},
      {"3 bytes with 2000, shared", area(2000, 0, 1), 3, true, DialogState::Repair},
      {"one slot, unshared", area(2000, 1, 1), 3, false, DialogState::Clean},
      {"one slot, shared", area(2000, 1, 1), 3, true, DialogState::Repair},
      {"251 slots, shared", area(2000, 251, 1), 3, true, DialogState::Clean},
      {"two 2-byte slots, shared", area(2000, 2, 2), 7, true, DialogState::Clean},
      {"two slots, unshared", area(2000, 2, 1), 3, false, DialogState::Repair},
      {"more slots than stations", area(2000, 252, 1), 3, true, DialogState::Repair},
      {"word 1000", area(1000, 1, 1), 3, false, DialogState::Repair},
      {"not a whole number of slots", area(2000, 3, 1), 7, true, DialogState::Repair},
      {"slot one byte short",
       [] {
         // D0 07 is 2000 low byte first, so the word is good and only the size is wrong: 7 keys
         // need a 2-byte slot and one byte is there.
         Bytes b{0, 0xD0, 0x07, 0};
         return b;
       }(),
       7, false, DialogState::Repair},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Classified from the file itself, as the open reads it.
    std::string path = dir.Path + "/D" + std::to_string(n++) + ".DIA";
    WriteWhole(path, c.File);
    ClearEngineStatus();
    FileEntry e;
    ASSERT_TRUE(Report(InitFileEntry(e, path)) && Report(DosOpenFile(e, false, true)));
    uint32_t size = 0;
    ASSERT_TRUE(Report(DosFileSize(e, size)));
    // Stays zero for files under 3 bytes, which have no complete word to read; their state must
    // then follow from the size alone.
    uint8_t word[2] = {0, 0};
    if (size >= 3) {
      ASSERT_TRUE(Report(ReadFileAt(e, 1, 2, word)));
    }
    NotTheOutcome(DosCloseFile(e));
    EXPECT_EQ(ClassifyDialogFile(size, GetWord(word), c.KeyCount, c.Shared), c.Want) << c.What;
  }
}
