#include "help/helpfile.h"

#include <cstdint>
#include <cstring>

#include "kit/fileutil.h"
#include "platform/core/heap.h"

namespace help {

namespace dos = platform::dos;
namespace heap = platform::heap;

namespace {

// Longest path the program's texts hold; a longer one is refused, never cut.
constexpr std::size_t MaxPathLength = 255;
// Zero bytes kept after the text buffer: a text damaged in its last bytes (no end code,
// a cross-reference cut short) still ends inside memory we own.
constexpr std::size_t TextBufferGuard = 4;

bool FindHelpFile(std::string& name) {
  if (name.empty() || name.size() > MaxPathLength) return false;
  if (kit::FindOnPath(name)) return true;
  // The file layer also finds a name that differs only in case.
  return dos::Exists(name);
}

// Other stations may read the help file at the same time; nobody writes it.
std::uint8_t HelpOpenMode() { return (dos::Version() & 0xFF) >= 3 ? (dos::ReadOnly | dos::DenyNone) : dos::ReadOnly; }

std::uint16_t ReadAll(dos::Handle h, void* buffer, std::uint32_t count) {
  dos::Result r = dos::Read(h, buffer, count);
  if (!r.Ok()) return r.error;
  return r.count == count ? 0 : HelpReadShort;
}

}  // namespace

std::uint8_t ReadHelpKind(const std::string& fileName) {
  std::string name = fileName;
  if (!FindHelpFile(name)) return 0;
  dos::Result r = dos::Open(name, HelpOpenMode());
  if (!r.Ok()) return 0;
  std::uint8_t raw[HelpHeaderSize];
  const std::uint16_t e = ReadAll(r.handle, raw, sizeof raw);
  dos::Close(r.handle);
  return e == 0 ? raw[15] : 0;
}

HelpFile::~HelpFile() { Close(); }

void HelpFile::Close() {
  if (file_) {
    if (open_) dos::Close(*file_);
    heap::Delete(file_);
    file_ = nullptr;
  }
  open_ = false;
  ReleaseHelpTables();
  heap::Free(textBuffer_);
  textBuffer_ = nullptr;
  heap::Delete(header_);
  header_ = nullptr;
  loadedTopic_ = 0;
}

std::uint16_t HelpFile::OpenHelpFile(const std::string& fileName) {
  Close();
  std::string name = fileName;
  if (!FindHelpFile(name)) return HelpNotFound;
  header_ = heap::New<HelpFileHeader>();
  file_ = heap::New<dos::Handle>(dos::NoHandle);
  if (!header_ || !file_) return HelpNoMemory;
  dos::Result r = dos::Open(name, HelpOpenMode());
  if (!r.Ok()) return r.error;
  *file_ = r.handle;
  open_ = true;
  std::uint8_t raw[HelpHeaderSize];
  if (std::uint16_t e = ReadAll(*file_, raw, sizeof raw)) return e;
  *header_ = DecodeHelpHeader(raw);
  return 0;
}

std::uint16_t HelpFile::CheckHelpHeader() {
  if (!header_) return HelpNotOpen;
  if (!HasHelpSignature(*header_)) return HelpBadSignature;
  heap::Free(textBuffer_);
  textBuffer_ = static_cast<std::uint8_t*>(heap::AllocateZeroed(header_->TextBufferSize + TextBufferGuard));
  loadedTopic_ = 0;
  return textBuffer_ ? 0 : HelpNoMemory;
}

std::uint16_t HelpFile::ReadAt(std::uint32_t offset, void* buffer, std::uint32_t count) {
  if (!open_ || !file_) return HelpNotOpen;
  dos::Result r = dos::Seek(*file_, offset);
  if (!r.Ok()) return r.error;
  return ReadAll(*file_, buffer, count);
}

std::uint16_t HelpFile::LoadHelpSection(int section, std::uint8_t*& table) {
  if (table) return 0;
  if (!header_ || section < 1 || section > 4) return HelpNotOpen;
  const SectionPlace place = HelpSectionPlace(*header_, section);
  auto* block = static_cast<std::uint8_t*>(heap::Allocate(place.Size));
  if (!block) return HelpNoMemory;
  if (std::uint16_t e = ReadAt(place.Offset, block, place.Size)) {
    heap::Free(block);
    return e;
  }
  table = block;
  return 0;
}

std::uint16_t HelpFile::LoadHelpTables() {
  if (std::uint16_t e = LoadHelpSection(1, nameOffsets_)) return e;
  if (std::uint16_t e = LoadHelpSection(2, nameBlock_)) return e;
  return LoadHelpSection(3, indexList_);
}

void HelpFile::ReleaseHelpTables() {
  heap::Free(nameOffsets_);
  heap::Free(nameBlock_);
  heap::Free(indexList_);
  nameOffsets_ = nameBlock_ = indexList_ = nullptr;
}

std::uint16_t HelpFile::NameOffset(std::uint16_t topic) const {
  if (!nameOffsets_ || topic == 0 || topic > TopicCount()) return NoTopicName;
  return platform::GetU16(nameOffsets_ + 2 * (topic - 1));
}

std::uint16_t HelpFile::IndexEntry(std::uint16_t item) const {
  if (!indexList_ || item >= IndexCount()) return 0;
  return platform::GetU16(indexList_ + 2 * item);
}

bool HelpFile::TopicSearchable(std::uint16_t topic) const {
  const std::uint16_t off = NameOffset(topic);
  if (off == NoTopicName || !nameBlock_ || off >= header_->NameBlockSize) return false;
  return NameIsSearchable(nameBlock_[off]);
}

std::string HelpFile::TopicNameAt(std::uint16_t offset) const {
  std::string name;
  if (!nameBlock_ || !header_ || offset >= header_->NameBlockSize) return name;
  const std::size_t length = NameLengthOf(nameBlock_[offset]);
  // A name running past the block is damage; show none rather than bytes of other tables.
  if (offset + 1u + length > header_->NameBlockSize) return name;
  name.reserve(length);
  for (std::size_t i = 0; i < length; ++i)
    name.push_back(static_cast<char>(static_cast<std::uint8_t>(~nameBlock_[offset + 1 + i])));
  return name;
}

std::uint16_t HelpFile::TopicName(std::uint16_t topic, std::string& name) {
  name.clear();
  if (!header_ || header_->NameBlockSize == 0 || topic == 0 || topic > header_->TopicCount) return 0;
  if (nameOffsets_ && nameBlock_) {
    const std::uint16_t off = NameOffset(topic);
    if (off != NoTopicName) name = TopicNameAt(off);
    return 0;
  }
  std::uint8_t raw[2];
  if (std::uint16_t e = ReadAt(static_cast<std::uint32_t>(HelpHeaderSize + 2 * (topic - 1)), raw, 2))
    return HelpIoBase + e;
  const std::uint16_t off = platform::GetU16(raw);
  if (off == NoTopicName || off >= header_->NameBlockSize) return 0;
  const std::uint32_t at = HelpSectionPlace(*header_, 2).Offset + off;
  std::uint8_t stored = 0;
  if (std::uint16_t e = ReadAt(at, &stored, 1)) return HelpIoBase + e;
  const std::size_t length = NameLengthOf(stored);
  if (off + 1u + length > header_->NameBlockSize) return 0;
  std::uint8_t chars[MaxTopicName];
  if (length > 0) {
    if (std::uint16_t e = ReadAll(*file_, chars, static_cast<std::uint32_t>(length))) return HelpIoBase + e;
  }
  for (std::size_t i = 0; i < length; ++i) name.push_back(static_cast<char>(static_cast<std::uint8_t>(~chars[i])));
  return 0;
}

namespace {

// Nibbles low half first; fails past the end of the stream.
struct NibbleReader {
  const std::uint8_t* src;
  std::size_t length;
  std::size_t pos = 0;
  bool half = false;
  std::uint8_t byte = 0;

  bool Next(std::uint8_t& n) {
    if (!half) {
      if (pos >= length) return false;
      byte = src[pos];
      half = true;
      n = byte & 0x0F;
    } else {
      half = false;
      ++pos;
      n = byte >> 4;
    }
    return true;
  }
  // The first byte not taken into the reader yet.
  std::size_t Unfetched() const { return pos + (half ? 1 : 0); }
};

// Expands into dest; false when the stream ends inside an escape, dest is full, or
// (expanding in place) the output would overwrite input not read yet.
bool Expand(const std::uint8_t* table, std::uint8_t* dest, std::size_t destSize, const std::uint8_t* src,
            std::size_t length, std::size_t& written) {
  NibbleReader in{src, length};
  const auto destAt = reinterpret_cast<std::uintptr_t>(dest);
  const auto srcAt = reinterpret_cast<std::uintptr_t>(src);
  written = 0;
  while (in.pos < length) {
    std::uint8_t n = 0, lo = 0, hi = 0;
    if (!in.Next(n)) return false;
    std::uint8_t out = 0;
    if (n < NibbleEscape) {
      out = table[n];
    } else {
      if (!in.Next(lo) || !in.Next(hi)) return false;
      out = static_cast<std::uint8_t>(lo | (hi << 4));
    }
    if (written >= destSize) return false;
    const std::uintptr_t w = destAt + written;
    if (w >= srcAt + in.Unfetched() && w < srcAt + length) return false;
    dest[written++] = out;
  }
  return true;
}

}  // namespace

std::size_t HelpFile::ExpandTopicText(std::uint8_t* dest, std::size_t destSize, const std::uint8_t* src,
                                      std::size_t length) const {
  static const std::uint8_t noTable[16] = {};
  std::size_t written = 0;
  Expand(header_ ? header_->NibbleTable : noTable, dest, destSize, src, length, written);
  return written;
}

std::uint16_t HelpFile::LoadTopic(std::uint16_t topic) {
  if (!header_) return HelpIoBase + HelpNotOpen;
  if (topic == 0 || topic > header_->TopicCount) return HelpNoTopicText;
  if (!textBuffer_) return HelpNoMemory;
  std::uint8_t record[TopicRecordSize];
  const std::uint32_t at =
      HelpSectionPlace(*header_, 4).Offset + static_cast<std::uint32_t>(TopicRecordSize) * (topic - 1);
  if (std::uint16_t e = ReadAt(at, record, sizeof record)) return HelpIoBase + e;
  const std::uint32_t offset = platform::GetU32(record);
  const std::uint16_t length = platform::GetU16(record + 4);
  if (offset == NoTopicText) return HelpNoTopicText;
  const std::size_t size = header_->TextBufferSize;
  // A text that cannot be expanded inside the buffer is damage: refuse it before reading.
  if (length > size) return HelpNoTopicText;
  std::uint8_t* src = textBuffer_ + size - length;
  if (std::uint16_t e = ReadAt(offset, src, length)) {
    // A short read has put part of the new text over the end of the old one.
    if (e == HelpReadShort) {
      textBuffer_[0] = TextEnd;
      loadedTopic_ = 0;
    }
    return HelpIoBase + e;
  }
  std::size_t written = 0;
  const bool complete = Expand(header_->NibbleTable, textBuffer_, size, src, length, written);
  if (!complete) {
    textBuffer_[0] = TextEnd;
    loadedTopic_ = 0;
    return HelpNoTopicText;
  }
  // The text ends where a walker of the windows stops: at the first end code that is not
  // a cross-reference's target. The bytes after the last one written may still be
  // compressed input: they are cleared, so a walk that steps over the end lands on end
  // codes.
  std::memset(textBuffer_ + written, 0, size - written);
  std::size_t end = 0;
  while (end < written && textBuffer_[end] != TextEnd) end += textBuffer_[end] == TextXref ? 3 : 1;
  if (end >= MaxTopicText) {
    textBuffer_[0] = TextEnd;
    loadedTopic_ = 0;
    return HelpNoTopicText;
  }
  loadedTopic_ = topic;
  return 0;
}

}  // namespace help
