// Byte layouts of the database files (".DAT", ".IX", ".DIA") and the
// arithmetic of record, page and page-set positions. Everything on disk is
// little-endian and written through the encoders here, never by struct casts.
#pragma once

#include <cstddef>
#include <cstdint>

namespace engine {

// Limits of the format.
constexpr int MaxKeys = 100;         // keys per database
constexpr int MaxHeight = 8;         // levels of a key's tree
constexpr int MaxItemsPerPage = 62;  // items per index page
constexpr int MaxKeyLength = 30;     // characters of a key text
constexpr int MaxStations = 250;     // highest station number on a network

// ---- little-endian helpers ------------------------------------------------

inline void PutWord(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void PutLong(uint8_t* p, int32_t v) {
  uint32_t u = uint32_t(v);
  p[0] = uint8_t(u);
  p[1] = uint8_t(u >> 8);
  p[2] = uint8_t(u >> 16);
  p[3] = uint8_t(u >> 24);
}
inline uint16_t GetWord(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline int32_t GetLong(const uint8_t* p) {
  return int32_t(uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24));
}

// ---- positions --------------------------------------------------------------

// Positions in the data and index files are signed 32-bit in the format; a
// file may not grow past MaxFileEnd bytes.
constexpr int64_t MaxFileEnd = 0x7FFFFFFF;

// The byte range [Position, Position + Count) lies inside the format's range.
inline bool WithinFormat(int64_t position, int64_t count) {
  return position >= 0 && count >= 0 && position + count <= MaxFileEnd;
}

// Record n of the data file lies at n * RecordLength.
inline int64_t RecordPosition(int32_t ref, int32_t recordLength) { return int64_t(ref) * int64_t(recordLength); }

// Page p of a key lies at p * PageSetSize + KeyBase.
inline int64_t PagePosition(int32_t pageNumber, int32_t pageSetSize, int32_t keyBase) {
  return int64_t(pageNumber) * int64_t(pageSetSize) + int64_t(keyBase);
}

// ---- data file ------------------------------------------------------------

constexpr int32_t MinRecordLength = 21;
constexpr size_t DataHeaderSize = 21;
constexpr int32_t DataInUseOffset = 20;

struct DataHeader {
  int32_t FreeHead = -1;
  int32_t FreeCount = 0;
  int32_t HighestRecord = 0;
  int32_t RecordLength = 0;
  int32_t KeyCount = 0;  // stored as a long
  uint8_t InUse = 0;
};

void EncodeDataHeader(const DataHeader& h, uint8_t out[DataHeaderSize]);

// The numbers a usable data header holds: RecordLength at least 21, HighestRecord
// with its record inside the format's range, FreeCount 0..HighestRecord,
// FreeHead -1 or 1..HighestRecord. (KeyCount is the open's to judge.)
[[nodiscard]] bool SoundDataHeader(const DataHeader& h);
DataHeader DecodeDataHeader(const uint8_t in[DataHeaderSize]);

// ---- index file -----------------------------------------------------------

constexpr size_t KeyHeaderSize = 28;
constexpr size_t HeaderImageSize = 28;  // a journalled header: KeyHeader, or DataHeader + padding
constexpr uint16_t CreatedItemsPerPage = 62;
constexpr size_t PageHeadSize = 6;  // Count (word) + LeftChild (long)
constexpr size_t ItemHeadSize = 9;  // RecordRef, Child, key length byte

struct KeyHeader {
  int32_t FreeHead = -1;
  int32_t FreeCount = 0;
  int32_t HighestPage = 0;
  int32_t PageBytes = 0;
  int32_t Root = 0;
  uint8_t AllowDuplicates = 0;
  uint8_t Reserved = 0;  // never read
  int32_t EntryCount = 0;
  uint16_t ItemsPerPage = CreatedItemsPerPage;  // as stored; 0 means 62 (see EffectiveItemsPerPage)
};

void EncodeKeyHeader(const KeyHeader& h, uint8_t out[KeyHeaderSize]);
KeyHeader DecodeKeyHeader(const uint8_t in[KeyHeaderSize]);

// The numbers a usable key header holds: HighestPage >= 0, FreeCount and Root
// within 0..HighestPage, FreeHead -1 or 1..HighestPage, EntryCount >= 0.
// (PageBytes and ItemsPerPage: CheckKeyGeometry.)
[[nodiscard]] bool SoundKeyHeader(const KeyHeader& h);

// A stored ItemsPerPage of 0 is read as 62.
inline uint16_t EffectiveItemsPerPage(uint16_t stored) { return stored == 0 ? CreatedItemsPerPage : stored; }

// Bytes of one packed item of a key of KeyLength characters.
inline int32_t ItemBytes(int keyLength) { return keyLength + int32_t(ItemHeadSize); }

// Bytes of a page slot: ItemsPerPage x (KeyLength + 9) + 6.
inline int64_t PageBytesFor(int itemsPerPage, int keyLength) {
  return int64_t(itemsPerPage) * ItemBytes(keyLength) + int64_t(PageHeadSize);
}

// Page size of a key as the engine creates it: 62 x KeyLength + 564.
inline int32_t CreatedPageBytes(int keyLength) { return int32_t(PageBytesFor(CreatedItemsPerPage, keyLength)); }

// Bytes of a page's used part as written back: Count x (KeyLength + 9) + 6.
inline int64_t PackedPageBytes(int count, int keyLength) {
  return int64_t(count) * ItemBytes(keyLength) + int64_t(PageHeadSize);
}

// The key length that a key header's PageBytes and ItemsPerPage describe.
// Ok is 0 when the geometry is sound; otherwise the open's code: ErrItemsPerPage for
// ItemsPerPage above 62 or below MinItemsPerPage or odd, ErrPageSizeMismatch when the page
// size is not a whole number of items, ErrKeyLengthMismatch when the key length is not 1..30.
// Computed in 64 bits, so no page size can wrap into a valid one.
constexpr uint16_t MinItemsPerPage = 4;
struct KeyGeometry {
  int16_t Code = 0;       // 0, ErrPageSizeMismatch, ErrKeyLengthMismatch or ErrItemsPerPage
  uint8_t KeyLength = 0;  // valid when Code is 0
};
KeyGeometry CheckKeyGeometry(int32_t pageBytes, uint16_t storedItemsPerPage);

// Page-set layout: PageBytes[0..KeyCount-1] are the page sizes of keys
// 1..KeyCount; Bases receives each key's offset inside a page set (the sum of
// the sizes before it). Returns the page-set size S, the sum of all sizes.
int32_t LayoutPageSet(int keyCount, const int32_t* pageBytes, int32_t* bases);

// ---- dialog file ----------------------------------------------------------

constexpr uint16_t StationAreaWord = 2000;  // at byte 1 of a station area
constexpr int32_t StationAreaOffset = 3;    // first slot
constexpr uint16_t JournalHeaderKind = 1000;
constexpr uint16_t JournalLinkKind = 1001;  // see JournalLinkRecordSize
constexpr size_t JournalHeaderRecordSize = 36;
// An entry taken from or put on a free list within a save-mode change:
// word 1001, word KeyNr, long entry number, long the link the entry held
// before (0 for a data record that was in use). 12 bytes.
constexpr size_t JournalLinkRecordSize = 12;
// A data record rewritten within a save-mode change: word 1002, word 0, long
// the record number, then the record's RecordLength bytes as they were.
constexpr uint16_t JournalRecordKind = 1002;
constexpr size_t JournalRecordHeadSize = 8;
constexpr size_t JournalPageTrailerSize = 8;  // PageNumber + LeftChild
constexpr size_t JournalPageHeadSize = 6;     // Count, KeyNr, 2 bytes not significant

// A page-image record of Count items: Count x (KeyLength + 9) + 14 bytes.
inline int64_t JournalPageRecordSize(int count, int keyLength) {
  return int64_t(count) * ItemBytes(keyLength) + int64_t(JournalPageHeadSize + JournalPageTrailerSize);
}

// The journal since the first format: pieces laid end to end from byte 1,
// one per write of the journal, each proving itself. A piece's head:
//   word 1100, long the change's number (the same in every piece of a
//   journal), long the length of its records, long the CRC-32 of the
//   records, long the CRC-32 of the 12 bytes before it after the word;
// then the records. The end of a journal writes the word 2000 over the first
// word; a first head whose word is neither (a cut garbled that write) still
// counts. The first piece holds its head twice, at byte 1 and at byte 512
// (zeros between), so that a first sector that holds neither the old nor the
// new bytes still shows a journal of ours that was never acted on; its records
// follow the second head.
// A record is a before-image of bytes of the data (file 0) or the index file
// (1): byte the file, long the position, long the count, the bytes. A replay
// writes them back last first, so the oldest image of each byte stands. A
// piece whose head or records do not prove themselves, or that holds another
// change's number, ends the journal; a journal whose first piece does not
// prove itself was never acted on.
constexpr uint16_t JournalPieceKind = 1100;
constexpr size_t JournalPieceHeadSize = 18;
constexpr int64_t JournalHeadCopyAt = 512;
constexpr int64_t JournalFirstRecordsAt = JournalHeadCopyAt + int64_t(JournalPieceHeadSize);
constexpr size_t JournalImageHeadSize = 9;
constexpr uint8_t JournalDataFile = 0;
constexpr uint8_t JournalIndexFile = 1;

// The CRC-32 (polynomial EDB88320h) of Count bytes, continuing Crc (0 to start).
uint32_t Crc32(uint32_t crc, const uint8_t* bytes, size_t count);

// Bytes of one station slot: (KeyCount + 1) / 8 + 1.
inline uint16_t SlotBytes(int keyCount) { return uint16_t((keyCount + 1) / 8 + 1); }

// State of a dialog file found at open.
enum class DialogState { Fresh, Clean, Repair };

// Classifies a dialog file of Size bytes whose bytes 1 and 2 hold Word
// (ignored when Size is below 3): 1 byte is fresh; the station-area word 2000
// with a whole number n of slots behind byte 3, n exactly 1 for an unshared
// open and 2..MaxStations + 1 for a shared one, is clean; anything else holds
// a journal to replay.
DialogState ClassifyDialogFile(int64_t size, uint16_t word, int keyCount, bool shared);

}  // namespace engine
