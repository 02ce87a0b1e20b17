// The help file's layout, shared by the reader and the help compiler.
//
// Header (34 bytes), topic name offsets (2 x N), name block, index list (2 x M), topic
// records (6 x N), back to back from offset 0; compressed topic texts lie after them and
// are reached through the topic records only. All numbers little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/core/le.h"

namespace help {

constexpr std::size_t HelpHeaderSize = 34;
constexpr std::size_t TopicRecordSize = 6;
constexpr char HelpSignature[4] = {'O', 'P', 'H', '1'};
constexpr std::uint16_t NoTopicName = 0xFFFF;      // name offset of a topic without a name
constexpr std::uint32_t NoTopicText = 0xFFFFFFFF;  // text offset of a topic without text
constexpr std::size_t MaxTopicName = 127;
constexpr std::uint8_t NameSearchMark = 0x80;  // in the stored name-length byte

// Control codes of an expanded topic text; every other byte is a character.
constexpr std::uint8_t TextEnd = 0;
constexpr std::uint8_t TextAttr1 = 1;  // 1, 2, 3 toggle an attribute
constexpr std::uint8_t TextAttr2 = 2;
constexpr std::uint8_t TextAttr3 = 3;
constexpr std::uint8_t TextXref = 4;      // then the target topic, 16 bits, then TextXrefMark
constexpr std::uint8_t TextXrefMark = 5;  // opens and closes a cross-reference's visible text
constexpr std::uint8_t TextPageBreak = 12;
constexpr std::uint8_t TextLineEnd = 13;
// Texts are addressed by 16-bit offsets and a walker steps at most three bytes at a time
// (a cross-reference's code and target): a text that ends before this offset never
// lets an offset pass 0xFFFF, the mark of "no line".
constexpr std::uint32_t MaxTopicText = 0xFFF0;

constexpr std::uint8_t NibbleEscape = 15;  // then the literal byte, low nibble first

struct HelpFileHeader {
  char Signature[4] = {};
  std::uint16_t TopicCount = 0;      // N; topics are 1..N
  std::uint16_t TextBufferSize = 0;  // holds the largest topic, expanded in place
  std::uint16_t IndexCount = 0;      // M
  std::uint16_t NameBlockSize = 0;   // 0 = no topic names
  std::uint8_t Unused = 0;
  std::uint8_t LongestIndexName = 0;  // sets the width of the index entries
  std::uint8_t TextWidth = 0;         // columns of topic text
  std::uint8_t WindowKind = 0;        // 0 = paged, other = scrolling
  std::uint16_t LongestLine = 0;
  std::uint8_t NibbleTable[16] = {};  // bytes for nibbles 0..14; [15] unused
};

inline HelpFileHeader DecodeHelpHeader(const std::uint8_t* p) {
  HelpFileHeader h;
  for (int i = 0; i < 4; ++i) h.Signature[i] = static_cast<char>(p[i]);
  h.TopicCount = platform::GetU16(p + 4);
  h.TextBufferSize = platform::GetU16(p + 6);
  h.IndexCount = platform::GetU16(p + 8);
  h.NameBlockSize = platform::GetU16(p + 10);
  h.Unused = p[12];
  h.LongestIndexName = p[13];
  h.TextWidth = p[14];
  h.WindowKind = p[15];
  h.LongestLine = platform::GetU16(p + 16);
  for (int i = 0; i < 16; ++i) h.NibbleTable[i] = p[18 + i];
  return h;
}

inline void EncodeHelpHeader(const HelpFileHeader& h, std::uint8_t* p) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(h.Signature[i]);
  platform::PutU16(p + 4, h.TopicCount);
  platform::PutU16(p + 6, h.TextBufferSize);
  platform::PutU16(p + 8, h.IndexCount);
  platform::PutU16(p + 10, h.NameBlockSize);
  p[12] = h.Unused;
  p[13] = h.LongestIndexName;
  p[14] = h.TextWidth;
  p[15] = h.WindowKind;
  platform::PutU16(p + 16, h.LongestLine);
  for (int i = 0; i < 16; ++i) p[18 + i] = h.NibbleTable[i];
}

inline bool HasHelpSignature(const HelpFileHeader& h) {
  for (int i = 0; i < 4; ++i)
    if (h.Signature[i] != HelpSignature[i]) return false;
  return true;
}

// Stored name-length byte: the complement of the length in the low 7 bits, the search
// mark in bit 7 (not complemented).
inline std::uint8_t StoredNameLength(std::size_t length, bool searchable) {
  return static_cast<std::uint8_t>((~length & 0x7F) | (searchable ? NameSearchMark : 0));
}
inline std::size_t NameLengthOf(std::uint8_t stored) { return static_cast<std::uint8_t>(~stored) & 0x7F; }
inline bool NameIsSearchable(std::uint8_t stored) { return (stored & NameSearchMark) != 0; }

// Where one of the sections 1 (name offsets) to 4 (topic records) lies.
struct SectionPlace {
  std::uint32_t Offset = 0;
  std::uint32_t Size = 0;
};

inline SectionPlace HelpSectionPlace(const HelpFileHeader& h, int section) {
  const std::uint32_t n = h.TopicCount, m = h.IndexCount, names = h.NameBlockSize;
  const std::uint32_t offsets = HelpHeaderSize, block = offsets + 2 * n, index = block + names, records = index + 2 * m;
  switch (section) {
    case 1:
      return {offsets, 2 * n};
    case 2:
      return {block, names};
    case 3:
      return {index, 2 * m};
    case 4:
      return {records, static_cast<std::uint32_t>(TopicRecordSize) * n};
    default:
      return {};
  }
}

}  // namespace help
