// Reading the help file: open and check it, load its tables, topic names, and load and
// expand one topic at a time. A help window owns one HelpFile and reads through it.
//
// Every routine returns an error word, 0 for success:
//   2      the file is not on the search path (OpenHelpFile)
//   8      no memory for the header, file record, text buffer or a table
//   103    the file is not open (LoadHelpSection)
//   8220   the signature is not "OPH1" (CheckHelpHeader)
//   18221  the topic has no text, is not a topic of the file, or its text is damaged
//   10000+n  I/O result n of a seek or read (TopicName, LoadTopic)
//   other  the I/O result of the open, seek or read (OpenHelpFile, LoadHelpSection);
//          a read that returns fewer bytes than asked is I/O result 100.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "help/helpformat.h"
#include "platform/dos/dos.h"

namespace help {

constexpr std::uint16_t HelpNotFound = 2;
constexpr std::uint16_t HelpNoMemory = 8;
constexpr std::uint16_t HelpReadShort = 100;  // the run-time library's "disk read error"
constexpr std::uint16_t HelpNotOpen = 103;
constexpr std::uint16_t HelpBadSignature = 8220;
constexpr std::uint16_t HelpNoTopicText = 18221;
constexpr std::uint16_t HelpIoBase = 10000;

// The help file's window kind (header byte 15); 0 also when the file cannot be found,
// opened or read. The signature is not tested.
std::uint8_t ReadHelpKind(const std::string& fileName);

class HelpFile {
 public:
  HelpFile() = default;
  ~HelpFile();  // closes the file, frees the tables, the text buffer and the header
  HelpFile(const HelpFile&) = delete;
  HelpFile& operator=(const HelpFile&) = delete;

  // Finds the file (the name, the program's directory, then PATH), opens it for reading
  // and reads the header: 2, 8 or the I/O result.
  std::uint16_t OpenHelpFile(const std::string& fileName);
  // The signature, then the text buffer of the header's size: 8220, 8.
  std::uint16_t CheckHelpHeader();
  // Sections 1, 2, 3, each only when not loaded yet; stops at the first error.
  std::uint16_t LoadHelpTables();
  void ReleaseHelpTables();
  // Section 1..4 into a new block of its size; nothing when table is set already.
  std::uint16_t LoadHelpSection(int section, std::uint8_t*& table);
  // Closes the file, frees everything (what the destructor does).
  void Close();

  // The name of a topic: empty when the file has no names, the topic has none or is
  // not a topic of the file. From the tables when loaded, else from the file: 0 or
  // 10000 + the I/O result.
  std::uint16_t TopicName(std::uint16_t topic, std::string& name);
  // The name stored at an offset of the loaded name block; empty when there is none.
  std::string TopicNameAt(std::uint16_t offset) const;
  // Loads topic 1..N and expands it into the text buffer: 0, 18221 or 10000 + the I/O
  // result. A topic without text or a failed seek or read leaves the buffer as it was;
  // a short read or a damaged text (one that cannot be expanded in the buffer, or does
  // not end before MaxTopicText) leaves an empty text (BufferTopic 0).
  std::uint16_t LoadTopic(std::uint16_t topic);
  // Expands length compressed bytes at src into dest with the file's nibble table;
  // writes at most destSize bytes. Returns the number of bytes written.
  std::size_t ExpandTopicText(std::uint8_t* dest, std::size_t destSize, const std::uint8_t* src,
                              std::size_t length) const;

  bool IsOpen() const { return open_; }
  const HelpFileHeader* Header() const { return header_; }  // null before OpenHelpFile
  std::uint16_t TopicCount() const { return header_ ? header_->TopicCount : 0; }
  std::uint16_t IndexCount() const { return header_ ? header_->IndexCount : 0; }
  std::uint8_t WindowKind() const { return header_ ? header_->WindowKind : 0; }

  bool TablesLoaded() const { return nameOffsets_ && nameBlock_ && indexList_; }
  // From the loaded tables (0xFFFF / 0 / false when not loaded or out of range).
  std::uint16_t NameOffset(std::uint16_t topic) const;
  std::uint16_t IndexEntry(std::uint16_t item) const;  // topic of index entry 0..M-1
  bool TopicSearchable(std::uint16_t topic) const;     // has a name with the search mark
  const std::uint8_t* NameOffsets() const { return nameOffsets_; }
  const std::uint8_t* NameBlock() const { return nameBlock_; }
  const std::uint8_t* IndexList() const { return indexList_; }

  // The expanded text of the last topic loaded; always followed by zero bytes, so a
  // reader that stops at code 0 never runs past the buffer.
  const std::uint8_t* TextBuffer() const { return textBuffer_; }
  std::uint16_t TextBufferSize() const { return header_ ? header_->TextBufferSize : 0; }
  std::uint16_t BufferTopic() const { return loadedTopic_; }  // topic in the buffer; 0 = none

 private:
  std::uint16_t ReadAt(std::uint32_t offset, void* buffer, std::uint32_t count);

  HelpFileHeader* header_ = nullptr;
  platform::dos::Handle* file_ = nullptr;  // the file record
  bool open_ = false;
  std::uint8_t* nameOffsets_ = nullptr;
  std::uint8_t* nameBlock_ = nullptr;
  std::uint8_t* indexList_ = nullptr;
  std::uint8_t* textBuffer_ = nullptr;
  std::uint16_t loadedTopic_ = 0;
};

}  // namespace help
