/*
 * Keeps the field layout of a record in memory and in its header file. Creation runs Create,
 * AddField for each field, then FinishCreate: a zeroed 6-byte head goes out first and the real
 * counts last, so a creation that stops halfway leaves a field count of 0, which Open refuses.
 * Open parses into locals and fills the object only after ValidateFields accepts them; SetFields
 * applies the same check without a file. The entries outlive Close, so the layout stays readable
 * without a descriptor, while Destroy drops both.
 */
#include "app/headerfile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/core/le.h"

HeaderFile CurrentHeaderFile;
std::string HeaderFilePath;

namespace {

// The error number comes in as an argument because building the message, or a later close, may
// overwrite errno.
AppStatus IoFailure(AppError e, int err, int fallback, const std::string& what, const std::string& name) {
  return AppStatus::Fail(e, IoCodeFromErrno(err, fallback),
                         "The header file " + name + " could not be " + what + ": " + std::strerror(err) + ".");
}

// Loops because pwrite may write fewer bytes than asked. On failure errno tells the caller why,
// and part of the data may already be in the file.
bool WriteAt(int fd, const uint8_t* data, std::size_t n, off_t at) {
  std::size_t done = 0;
  while (done < n) {
    ssize_t w = ::pwrite(fd, data + done, n - done, at + static_cast<off_t>(done));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      // A zero return sets no errno, yet callers build their message from it.
      if (w == 0) errno = ENOSPC;
      return false;
    }
    done += static_cast<std::size_t>(w);
  }
  return true;
}

AppStatus BadHeader(const std::string& name, const std::string& why) {
  return AppStatus::Fail(AppError::BadFormat, 100, "The header file " + name + " is damaged: " + why + ".");
}

}  // namespace

// Needs room for kDiskSize bytes at out. The name fills bytes 0 to 15, type is at 16, size at 17
// and offset at 19, which ends the entry at 21.
void FieldDef::Store(uint8_t* out) const {
  std::memset(out, 0, kDiskSize);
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
    case ByteField: return 1;
    case WordField: return 2;
    case LongField: return 4;
    case RealField: return 6;
    default: return size;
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
  // 32 bits wide so that the sum cannot wrap: at most 65530 plus a memo of 65535 gives 131065,
  // which the limit test in the loop then catches.
  uint32_t offset = 0;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const FieldDef& f = fields[i];
    std::string fault = FieldFault(f.Type, f.Size);
    if (!fault.empty()) return BadHeader(fileName, "field " + std::to_string(i) + " is " + fault);
    // Fields must follow each other without gap or overlap: sizes 4, 21 and 2 need offsets 0, 4
    // and 25.
    if (f.Offset != offset)
      return BadHeader(fileName, "field " + std::to_string(i) + " starts at " + std::to_string(f.Offset) +
                                     " instead of " + std::to_string(offset));
    offset += f.Size;
    if (offset > MaxRecordLength) return BadHeader(fileName, "its records are longer than 65530 bytes");
  }
  if (offset != recordLength)
    return BadHeader(fileName, "its record length " + std::to_string(recordLength) + " is not the sum " +
                                   std::to_string(offset) + " of its field sizes");
  return AppStatus::Ok();
}

HeaderFile::~HeaderFile() { CloseFd(); }

void HeaderFile::CloseFd() {
  // -1 marks a closed file, so repeated calls do nothing and the destructor can follow Close or
  // Destroy.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

AppStatus HeaderFile::Create(const std::string& fileName) {
  Destroy();
  if (fileName.empty()) return AppStatus::Fail(AppError::BadArgument, 2, "No header file name was given.");
  if (fileName.size() > MaxPathLength)
    return AppStatus::Fail(AppError::PathTooLong, 3, "The path " + fileName + " is too long.");
  if (!FindExistingPath(fileName).empty())
    return AppStatus::Fail(AppError::Exists, 5, "The header file " + fileName + " already exists.");
  std::string host = HostPath(fileName);
  // O_EXCL makes open itself fail if a file of that name turned up after the test above, so an
  // existing file is never overwritten.
  int fd = ::open(host.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return IoFailure(errno == EEXIST ? AppError::Exists : AppError::AccessDenied, errno, 5, "created", fileName);
  uint8_t head[kHeaderSize] = {};
  if (!WriteAt(fd, head, sizeof head, 0)) {
    // The status is built before close and unlink, which may change errno; the unfinished file is
    // then removed.
    AppStatus st = IoFailure(AppError::WriteError, errno, 101, "written", fileName);
    ::close(fd);
    ::unlink(host.c_str());
    return st;
  }
  fd_ = fd;
  fileName_ = fileName;
  creating_ = true;
  refused_ = false;
  writeError_ = AppStatus::Ok();
  recordLength_ = 0;
  reserved_ = 0;
  return AppStatus::Ok();
}

bool HeaderFile::AddField(const std::string& name, uint8_t type, uint16_t size) {
  if (!creating_) return false;
  // Forced before the checks, so a number field is accepted whatever size the caller gives: a
  // RealField of 0 becomes 6.
  size = ForcedFieldSize(type, size);
  bool fits = FieldFault(type, size).empty() && fields_.size() < MaxHeaderFields &&
              uint32_t(recordLength_) + size <= MaxRecordLength;
  if (!fits) {
    // Stays set until the next Create or Destroy, so a caller that ignores the false result still
    // gets a failure from FinishCreate.
    refused_ = true;
    return false;
  }
  FieldDef f;
  f.Name.AssignCut(name);
  f.Type = type;
  f.Size = size;
  // The length so far is where the new field starts; it grows by the field's size below.
  f.Offset = recordLength_;
  uint8_t disk[FieldDef::kDiskSize];
  f.Store(disk);
  // Entry n goes to 6 + n x 21, so field 2 lands at 48. After a first write failure no more
  // entries are written, but fields still collect in memory and true is returned; the kept error
  // comes out in FinishCreate.
  if (writeError_.ok() &&
      !WriteAt(fd_, disk, sizeof disk, static_cast<off_t>(kHeaderSize + fields_.size() * FieldDef::kDiskSize)))
    writeError_ = IoFailure(AppError::WriteError, errno, 101, "written", fileName_);
  fields_.push_back(f);
  recordLength_ = static_cast<uint16_t>(recordLength_ + size);
  return true;
}

AppStatus HeaderFile::FinishCreate() {
  if (!creating_) return AppStatus::Fail(AppError::BadArgument, 0, "The header file is not being created.");
  // Cleared before any check, so a failed finish cannot be repeated and AddField refuses from here
  // on.
  creating_ = false;
  if (!writeError_.ok()) return writeError_;
  if (refused_)
    return AppStatus::Fail(AppError::BadFormat, 0,
                           "The header file " + fileName_ + " could not hold one of its fields.");
  AppStatus st = ValidateFields(fields_, recordLength_, fileName_);
  if (!st.ok()) return st;
  uint8_t head[kHeaderSize];
  platform::PutU16(head, reserved_);
  platform::PutU16(head + 2, FieldCount());
  platform::PutU16(head + 4, recordLength_);
  // The entries are already in place, so writing the counts is what makes the file readable; fsync
  // then has to succeed before the header counts as loaded.
  if (!WriteAt(fd_, head, sizeof head, 0)) return IoFailure(AppError::WriteError, errno, 101, "written", fileName_);
  if (::fsync(fd_) != 0) return IoFailure(AppError::WriteError, errno, 101, "written", fileName_);
  loaded_ = true;
  return AppStatus::Ok();
}

AppStatus HeaderFile::Open(const std::string& fileName) {
  Destroy();
  if (fileName.size() > MaxPathLength)
    return AppStatus::Fail(AppError::PathTooLong, 3, "The path " + fileName + " is too long.");
  int fd = ::open(HostPath(fileName).c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return IoFailure(errno == ENOENT ? AppError::NotFound : AppError::AccessDenied, errno, 2, "opened", fileName);
  struct stat st;
  // Opening can also succeed on a device or pipe, where reading at an offset makes no sense.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return AppStatus::Fail(AppError::AccessDenied, 5, "The header file " + fileName + " is not a file.");
  }
  // The largest valid header is 6 + 100 x 21 bytes; read a little more so that
  // a longer file is seen, and never more.
  constexpr std::size_t kMaxRead = kHeaderSize + MaxHeaderFields * FieldDef::kDiskSize + 1;
  std::vector<uint8_t> data(kMaxRead);
  std::size_t got = 0;
  // pread may return fewer bytes than asked, so reading goes on until the buffer is full or the
  // file ends.
  while (got < data.size()) {
    ssize_t n = ::pread(fd, data.data() + got, data.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      AppStatus s = IoFailure(AppError::ReadError, errno, 100, "read", fileName);
      ::close(fd);
      return s;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  // Closes the descriptor on each refusal below; fd_ is not set yet, so nothing else would.
  auto fail = [&](AppStatus s) {
    ::close(fd);
    return s;
  };
  if (got < kHeaderSize) return fail(BadHeader(fileName, "it is shorter than its header"));
  uint16_t reserved = platform::GetU16(data.data());
  uint16_t count = platform::GetU16(data.data() + 2);
  uint16_t length = platform::GetU16(data.data() + 4);
  if (count == 0 || count > MaxHeaderFields)
    return fail(BadHeader(fileName, "it holds " + std::to_string(count) + " fields (1 to 100 are allowed)"));
  // A count of 3 needs 6 + 63 = 69 bytes. This test keeps the Load loop inside the bytes really
  // read; extra bytes at the end are accepted.
  if (got < kHeaderSize + std::size_t(count) * FieldDef::kDiskSize)
    return fail(BadHeader(fileName, "it is shorter than its " + std::to_string(count) + " fields"));
  std::vector<FieldDef> fields(count);
  for (uint16_t i = 0; i < count; ++i) {
    if (!fields[i].Load(data.data() + kHeaderSize + std::size_t(i) * FieldDef::kDiskSize))
      return fail(BadHeader(fileName, "the name of field " + std::to_string(i) + " is longer than 15 characters"));
  }
  AppStatus v = ValidateFields(fields, length, fileName);
  if (!v.ok()) return fail(v);
  // Reached only when every check has passed; until here the object is as empty as Destroy left
  // it.
  fd_ = fd;
  fileName_ = fileName;
  fields_ = std::move(fields);
  recordLength_ = length;
  reserved_ = reserved;
  loaded_ = true;
  return AppStatus::Ok();
}

AppStatus HeaderFile::Close() {
  if (fd_ < 0) return AppStatus::Ok();
  AppStatus st;
  // An unfinished header is closed without touching its zeroed head, and the caller gets a
  // failure.
  if (creating_) {
    st = AppStatus::Fail(AppError::BadArgument, 0, "The header file " + fileName_ + " was closed before it was finished.");
    creating_ = false;
  } else {
    uint8_t word[2];
    platform::PutU16(word, reserved_);
    if (!WriteAt(fd_, word, sizeof word, 0)) st = IoFailure(AppError::WriteError, errno, 101, "written", fileName_);
  }
  // close can report a delayed write error, but an earlier failure takes precedence. The
  // descriptor is forgotten either way, so it is not closed twice.
  if (::close(fd_) != 0 && st.ok()) st = IoFailure(AppError::WriteError, errno, 101, "closed", fileName_);
  fd_ = -1;
  return st;
}

// fileName_ is kept, so FileName() still gives the last name after this.
void HeaderFile::Destroy() {
  CloseFd();
  fields_.clear();
  fields_.shrink_to_fit();
  recordLength_ = 0;
  reserved_ = 0;
  creating_ = false;
  loaded_ = false;
  refused_ = false;
  writeError_ = AppStatus::Ok();
}

AppStatus HeaderFile::SetFields(const std::vector<FieldDef>& fields, uint16_t recordLength, uint16_t reserved) {
  // Runs before the copy, so fields must not be this object's own FieldDefs(), which would be
  // emptied here. A refused layout leaves the header empty.
  Destroy();
  AppStatus st = ValidateFields(fields, recordLength, "in memory");
  if (!st.ok()) return st;
  fields_ = fields;
  recordLength_ = recordLength;
  reserved_ = reserved;
  loaded_ = true;
  return st;
}

std::string HeaderFile::FieldName(uint16_t n) const {
  return n < fields_.size() ? fields_[n].Name.str() : std::string("*ERROR*");
}

uint8_t HeaderFile::FieldTypeOf(uint16_t n) const { return n < fields_.size() ? fields_[n].Type : 0; }

uint16_t HeaderFile::FieldSize(uint16_t n) const { return n < fields_.size() ? fields_[n].Size : 0; }

// 0 is also the true offset of field 0, so test the number against FieldCount() where the
// difference matters.
uint16_t HeaderFile::FieldOffset(uint16_t n) const { return n < fields_.size() ? fields_[n].Offset : 0; }

AppStatus CreateHeaderFile(HeaderFile& hf, const std::string& fileName) {
  // Create refuses an existing file, so the old one has to go first; its contents are lost even if
  // Create then fails.
  EraseFile(fileName);
  AppStatus st = hf.Create(fileName);
  if (!st.ok()) ShowAppMessage(" Error! ", "The file " + fileName + " could not be created!");
  return st;
}
