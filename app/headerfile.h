// The field-definition header file ("<stem>.DBH"): which fields a record holds,
// of which type, how many bytes each takes and where each starts.
//
//   0  u16  reserved word (written back unchanged)
//   2  u16  FieldCount, field 0 ("Del") included
//   4  u16  RecordLength, the sum of all sizes
//   6  FieldCount x 21-byte FieldDef: name (length byte + 15), type, size, offset
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/status.h"
#include "platform/core/text.h"
#include "platform/dos/dos.h"

namespace app {

enum FieldType : uint8_t {
  CharField = 1,  // length byte, then the characters
  ByteField = 2,  // 8-bit unsigned
  WordField = 3,  // 16-bit unsigned
  LongField = 4,  // 32-bit signed
  RealField = 5,  // 6-byte real
  MemoField = 6,  // characters ended by a zero byte
};

// Limits every header must keep, so that nothing read from a file can index
// past the form's slots or a record buffer.
constexpr uint16_t MaxHeaderFields = 100;  // "Del" and 99 user fields
constexpr uint16_t MaxRecordLength = 65530;
constexpr uint16_t MaxCharFieldSize = 256;  // a text of 255 and its length byte
constexpr uint16_t MinTextFieldSize = 2;    // text and memo: room for one character

struct FieldDef {
  static constexpr std::size_t DiskSize = 21;
  platform::Text<15> Name;
  uint8_t Type = 0;
  uint16_t Size = 0;
  uint16_t Offset = 0;

  void Store(uint8_t* out) const;
  // False when the name's length byte is above 15.
  bool Load(const uint8_t* in);
};

// The size a field of this type takes: forced for the number types, as given
// for text, memo and anything else.
uint16_t ForcedFieldSize(uint8_t type, uint16_t size);

class HeaderFile {
 public:
  static constexpr std::size_t HeaderSize = 6;

  HeaderFile() = default;
  ~HeaderFile();
  HeaderFile(const HeaderFile&) = delete;
  HeaderFile& operator=(const HeaderFile&) = delete;

  // Makes a new file; fails (Exists) without touching it when a file of that
  // name is already there, and when the file cannot be created.
  AppStatus Create(const std::string& fileName);
  // Appends one field while creating. The name is cut to 15 characters and the
  // sizes of types 2 to 5 are forced. Refused (false, nothing written) outside
  // Create, for a text field outside 2..256 bytes, a memo under 2 bytes, a
  // type outside 1..6, and beyond 100 fields or 65,530 bytes; FinishCreate then
  // fails too.
  bool AddField(const std::string& name, uint8_t type, uint16_t size);
  // Writes the counts at offset 0; the entries are then in memory.
  AppStatus FinishCreate();

  // Opens an existing file for reading and writing and reads its entries. The
  // entries are checked (see ValidateFields); a file that breaks a limit, or is
  // shorter than its counts, is refused and nothing is kept.
  AppStatus Open(const std::string& fileName);
  // Writes the reserved word back at offset 0 and closes the file; the entries
  // stay in memory.
  AppStatus Close();
  // Frees the entries (and closes the file if it is still open, without
  // writing).
  void Destroy();

  bool Creating() const { return creating_; }
  bool IsOpen() const { return handle_ != platform::dos::NoHandle; }
  bool Loaded() const { return loaded_; }

  uint16_t FieldCount() const { return static_cast<uint16_t>(fields_.size()); }
  uint16_t RecordLength() const { return recordLength_; }
  uint16_t ReservedWord() const { return reserved_; }
  // "*ERROR*" for a field number that does not exist.
  std::string FieldName(uint16_t n) const;
  // 0 for a field number that does not exist.
  uint8_t FieldTypeOf(uint16_t n) const;
  uint16_t FieldSize(uint16_t n) const;
  uint16_t FieldOffset(uint16_t n) const;
  // The entries, for readers that index them directly after testing
  // n < FieldCount().
  const std::vector<FieldDef>& FieldDefs() const { return fields_; }
  const std::string& FileName() const { return fileName_; }

  // Fills the header in memory only (no file), as a reader would find it; the
  // same checks as Open. For the restructure code and tests.
  AppStatus SetFields(const std::vector<FieldDef>& fields, uint16_t recordLength, uint16_t reserved = 0);

 private:
  void CloseHandle();

  std::vector<FieldDef> fields_;
  uint16_t recordLength_ = 0;
  uint16_t reserved_ = 0;
  platform::dos::Handle handle_ = platform::dos::NoHandle;
  bool creating_ = false;
  bool loaded_ = false;
  bool refused_ = false;  // an AddField was refused while creating
  AppStatus writeError_;  // first write failure while creating
  std::string fileName_;
};

// The checks a header must pass: 1 to 100 fields; field 0 a LongField of 4
// bytes at offset 0; types 1..6 with the forced sizes; text fields of 2 to 256
// bytes, memo fields of at least 2; each offset the sum of the sizes before
// it; the sizes summing to RecordLength, at most 65,530. The message names
// the first fault.
AppStatus ValidateFields(const std::vector<FieldDef>& fields, uint16_t recordLength, const std::string& fileName);

// Erases the file when it exists, then hf.Create(fileName). On failure shows
// " Error! " "The file <name> could not be created!" through Say.
AppStatus CreateHeaderFile(HeaderFile& hf, const std::string& fileName);

// The header of the open database and the name of its file.
extern HeaderFile CurrentHeaderFile;
extern std::string HeaderFilePath;

}  // namespace app
