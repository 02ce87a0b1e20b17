#include "app/headerfile.h"

#include "app/messages.h"

#include <cstring>

#include "app/paths.h"
#include "app/status.h"
#include "platform/core/le.h"

namespace app {

HeaderFile CurrentHeaderFile;
std::string HeaderFilePath;

namespace {

namespace dos = platform::dos;

AppStatus IoFailure(AppError e, std::uint16_t error, int fallback, const std::string& what, const std::string& name) {
  return AppStatus::Fail(e, IoCodeFromDos(error, fallback),
                         "The header file " + name + " could not be " + what + ": " + DosErrorText(error) + ".");
}

// The DOS error of a failed write of n bytes at `at`; 0 when all of them went. A short
// write is a full disk.
std::uint16_t WriteAt(dos::Handle h, const uint8_t* data, std::size_t n, std::uint32_t at) {
  dos::Result r = dos::Seek(h, at);
  if (r.Ok()) r = dos::Write(h, data, static_cast<std::uint32_t>(n));
  if (!r.Ok()) return r.error;
  return r.count < n ? dos::DiskFull : dos::NoError;
}

AppStatus BadHeader(const std::string& name, const std::string& why) {
  return AppStatus::Fail(AppError::BadFormat, 100, "The header file " + name + " is damaged: " + why + ".");
}

}  // namespace

void FieldDef::Store(uint8_t* out) const {
  std::memset(out, 0, DiskSize);
  Name.Store(out);
  platform::PutU8(out + 16, Type);
  platform::PutU16(out + 17, Size);
  platform::PutU16(out + 19, Offset);
}

// Checks the name alone; type, size and offset are taken as found, and ValidateFields must judge
// them before use.
bool FieldDef::Load(const uint8_t* in) {
  if (!Name.Load(in)) return false;
  Type = platform::GetU8(in + 16);
  Size = platform::GetU16(in + 17);
  Offset = platform::GetU16(in + 19);
  return true;
}

uint16_t ForcedFieldSize(uint8_t type, uint16_t size) {
  switch (type) {
    case ByteField:
      return 1;
    case WordField:
      return 2;
    case LongField:
      return 4;
    case RealField:
      return 6;
    default:
      return size;
  }
}

namespace {
// Why a field of this type and size cannot be stored, or empty.
std::string FieldFault(uint8_t type, uint16_t size) {
  // Tested first, so the size rules below deal with types 1 to 6 only.
  if (type < CharField || type > MemoField) return "type " + std::to_string(type) + " is not a field type";
  if (type == CharField && (size < MinTextFieldSize || size > MaxCharFieldSize))
    return "a text field of " + std::to_string(size) + " bytes (2 to 256 are allowed)";
  if (type == MemoField && size < MinTextFieldSize)
    return "a memo field of " + std::to_string(size) + " bytes (at least 2 are needed)";
  // Text and memo sizes come back unchanged and pass here; a LongField of 2 bytes is forced to 4,
  // differs, and is refused.
  if (ForcedFieldSize(type, size) != size)
    return "a number field of type " + std::to_string(type) + " with " + std::to_string(size) + " bytes";
  return std::string();
}
}  // namespace

AppStatus ValidateFields(const std::vector<FieldDef>& fields, uint16_t recordLength, const std::string& fileName) {
  if (fields.empty() || fields.size() > MaxHeaderFields)
    return BadHeader(fileName, "it holds " + std::to_string(fields.size()) + " fields (1 to 100 are allowed)");
  const FieldDef& del = fields[0];
  if (del.Type != LongField || del.Size != 4 || del.Offset != 0)
    return BadHeader(fileName, "its first field is not the 4-byte record word");
  uint32_t offset = 0;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const FieldDef& f = fields[i];
    std::string fault = FieldFault(f.Type, f.Size);
    if (!fault.empty()) return BadHeader(fileName, "field " + std::to_string(i) + " is " + fault);
    if (f.Offset != offset)
      return BadHeader(fileName, "field " + std::to_string(i) + " starts at " + std::to_string(f.Offset) +
                                     " instead of " + std::to_string(offset));
    offset += f.Size;
    if (offset > MaxRecordLength) return BadHeader(fileName, "its records are longer than 65530 bytes");
  }
  if (offset != recordLength)
    return BadHeader(fileName, "its record length " + std::to_string(recordLength) + " is not the sum " +
                                   std::to_string(offset) + " of its field sizes");
  return AppStatus::Success();
}

HeaderFile::~HeaderFile() { CloseHandle(); }

void HeaderFile::CloseHandle() {
  if (handle_ != dos::NoHandle) dos::Close(handle_);
  handle_ = dos::NoHandle;
}

AppStatus HeaderFile::Create(const std::string& fileName) {
  Destroy();
  if (fileName.empty()) return AppStatus::Fail(AppError::BadArgument, 2, "No header file name was given.");
  if (fileName.size() > MaxPathLength)
    return AppStatus::Fail(AppError::PathTooLong, 3, "The path " + fileName + " is too long.");
  if (!FindExistingPath(fileName).empty())
    return AppStatus::Fail(AppError::Exists, 5, "The header file " + fileName + " already exists.");
  dos::Result made = dos::Create(fileName);
  if (!made.Ok()) return IoFailure(AppError::AccessDenied, made.error, 5, "created", fileName);
  uint8_t head[HeaderSize] = {};
  if (std::uint16_t e = WriteAt(made.handle, head, sizeof head, 0)) {
    AppStatus st = IoFailure(AppError::WriteError, e, 101, "written", fileName);
    dos::Close(made.handle);
    dos::Erase(fileName);
    return st;
  }
  handle_ = made.handle;
  fileName_ = fileName;
  creating_ = true;
  refused_ = false;
  writeError_ = AppStatus::Success();
  recordLength_ = 0;
  reserved_ = 0;
  return AppStatus::Success();
}

bool HeaderFile::AddField(const std::string& name, uint8_t type, uint16_t size) {
  if (!creating_) return false;
  size = ForcedFieldSize(type, size);
  bool fits = FieldFault(type, size).empty() && fields_.size() < MaxHeaderFields &&
              uint32_t(recordLength_) + size <= MaxRecordLength;
  if (!fits) {
    refused_ = true;
    return false;
  }
  FieldDef f;
  f.Name.AssignCut(name);
  f.Type = type;
  f.Size = size;
  f.Offset = recordLength_;
  uint8_t disk[FieldDef::DiskSize];
  f.Store(disk);
  if (writeError_.Ok()) {
    const auto at = static_cast<std::uint32_t>(HeaderSize + fields_.size() * FieldDef::DiskSize);
    if (std::uint16_t e = WriteAt(handle_, disk, sizeof disk, at))
      writeError_ = IoFailure(AppError::WriteError, e, 101, "written", fileName_);
  }
  fields_.push_back(f);
  recordLength_ = static_cast<uint16_t>(recordLength_ + size);
  return true;
}

AppStatus HeaderFile::FinishCreate() {
  if (!creating_) return AppStatus::Fail(AppError::BadArgument, 0, "The header file is not being created.");
  creating_ = false;
  if (!writeError_.Ok()) return writeError_;
  if (refused_)
    return AppStatus::Fail(AppError::BadFormat, 0,
                           "The header file " + fileName_ + " could not hold one of its fields.");
  AppStatus st = ValidateFields(fields_, recordLength_, fileName_);
  if (!st.Ok()) return st;
  uint8_t head[HeaderSize];
  platform::PutU16(head, reserved_);
  platform::PutU16(head + 2, FieldCount());
  platform::PutU16(head + 4, recordLength_);
  if (std::uint16_t e = WriteAt(handle_, head, sizeof head, 0))
    return IoFailure(AppError::WriteError, e, 101, "written", fileName_);
  dos::Result synced = dos::Commit(handle_);
  if (!synced.Ok()) return IoFailure(AppError::WriteError, synced.error, 101, "written", fileName_);
  loaded_ = true;
  return AppStatus::Success();
}

AppStatus HeaderFile::Open(const std::string& fileName) {
  Destroy();
  if (fileName.size() > MaxPathLength)
    return AppStatus::Fail(AppError::PathTooLong, 3, "The path " + fileName + " is too long.");
  const dos::Result attr = dos::GetAttributes(fileName);
  if (attr.Ok() && (attr.count & dos::AttrDirectory) != 0)
    return AppStatus::Fail(AppError::AccessDenied, 5, "The header file " + fileName + " is not a file.");
  const dos::Result opened = dos::Open(fileName, dos::ReadWrite | dos::DenyNone);
  if (!opened.Ok()) {
    const bool missing = opened.error == dos::FileNotFound || opened.error == dos::PathNotFound;
    return IoFailure(missing ? AppError::NotFound : AppError::AccessDenied, opened.error, 2, "opened", fileName);
  }
  const dos::Handle fd = opened.handle;
  // The largest valid header is 6 + 100 x 21 bytes; read a little more so that
  // a longer file is seen, and never more.
  constexpr std::size_t maxRead = HeaderSize + MaxHeaderFields * FieldDef::DiskSize + 1;
  std::vector<uint8_t> data(maxRead);
  std::size_t got = 0;
  while (got < data.size()) {
    const dos::Result n = dos::Read(fd, data.data() + got, static_cast<std::uint32_t>(data.size() - got));
    if (!n.Ok()) {
      AppStatus s = IoFailure(AppError::ReadError, n.error, 100, "read", fileName);
      dos::Close(fd);
      return s;
    }
    if (n.count == 0) break;
    got += n.count;
  }
  auto fail = [&](AppStatus s) {
    dos::Close(fd);
    return s;
  };
  if (got < HeaderSize) return fail(BadHeader(fileName, "it is shorter than its header"));
  uint16_t reserved = platform::GetU16(data.data());
  uint16_t count = platform::GetU16(data.data() + 2);
  uint16_t length = platform::GetU16(data.data() + 4);
  if (count == 0 || count > MaxHeaderFields)
    return fail(BadHeader(fileName, "it holds " + std::to_string(count) + " fields (1 to 100 are allowed)"));
  if (got < HeaderSize + std::size_t(count) * FieldDef::DiskSize)
    return fail(BadHeader(fileName, "it is shorter than its " + std::to_string(count) + " fields"));
  std::vector<FieldDef> fields(count);
  for (uint16_t i = 0; i < count; ++i) {
    if (!fields[i].Load(data.data() + HeaderSize + std::size_t(i) * FieldDef::DiskSize))
      return fail(BadHeader(fileName, "the name of field " + std::to_string(i) + " is longer than 15 characters"));
  }
  AppStatus v = ValidateFields(fields, length, fileName);
  if (!v.Ok()) return fail(v);
  handle_ = fd;
  fileName_ = fileName;
  fields_ = std::move(fields);
  recordLength_ = length;
  reserved_ = reserved;
  loaded_ = true;
  return AppStatus::Success();
}

AppStatus HeaderFile::Close() {
  if (handle_ == dos::NoHandle) return AppStatus::Success();
  AppStatus st;
  if (creating_) {
    st = AppStatus::Fail(AppError::BadArgument, 0,
                         "The header file " + fileName_ + " was closed before it was finished.");
    creating_ = false;
  } else {
    uint8_t word[2];
    platform::PutU16(word, reserved_);
    if (std::uint16_t e = WriteAt(handle_, word, sizeof word, 0))
      st = IoFailure(AppError::WriteError, e, 101, "written", fileName_);
  }
  const dos::Result closed = dos::Close(handle_);
  if (!closed.Ok() && st.Ok()) st = IoFailure(AppError::WriteError, closed.error, 101, "closed", fileName_);
  handle_ = dos::NoHandle;
  return st;
}

void HeaderFile::Destroy() {
  CloseHandle();
  fields_.clear();
  fields_.shrink_to_fit();
  recordLength_ = 0;
  reserved_ = 0;
  creating_ = false;
  loaded_ = false;
  refused_ = false;
  writeError_ = AppStatus::Success();
}

AppStatus HeaderFile::SetFields(const std::vector<FieldDef>& fields, uint16_t recordLength, uint16_t reserved) {
  Destroy();
  AppStatus st = ValidateFields(fields, recordLength, "in memory");
  if (!st.Ok()) return st;
  fields_ = fields;
  recordLength_ = recordLength;
  reserved_ = reserved;
  loaded_ = true;
  return st;
}

std::string HeaderFile::FieldName(uint16_t n) const {
  return n < fields_.size() ? fields_[n].Name.Str() : std::string("*ERROR*");
}

uint8_t HeaderFile::FieldTypeOf(uint16_t n) const { return n < fields_.size() ? fields_[n].Type : 0; }

uint16_t HeaderFile::FieldSize(uint16_t n) const { return n < fields_.size() ? fields_[n].Size : 0; }

// 0 is also the true offset of field 0, so test the number against FieldCount() where the
// difference matters.
uint16_t HeaderFile::FieldOffset(uint16_t n) const { return n < fields_.size() ? fields_[n].Offset : 0; }

AppStatus CreateHeaderFile(HeaderFile& hf, const std::string& fileName) {
  EraseFile(fileName);
  AppStatus st = hf.Create(fileName);
  if (!st.Ok()) Say(" Error! ", "The file " + fileName + " could not be created!");
  return st;
}

}  // namespace app
