/*
 * Turns DOS calls into operations that return an Outcome, and builds longer transfers, a commit
 * and a whole-file copy from them. An operation on a file notes the DOS function, makes the call,
 * asks for a critical error first and only then looks at the call's own result, whose error goes
 * through a small table for that operation. The FileEntry carries the state between calls: the
 * handle, and the Written and Resized flags that creating and writing raise and CommitFile reads
 * and clears. Transfers at a position seek once and rely on the file position moving on with each
 * piece, so nothing else may move that handle in between.
 */
#include "engine/doslayer.h"

#include <algorithm>
#include <cstring>

#include "engine/status.h"
#include "platform/core/clock.h"
#include "platform/core/heap.h"
#include "platform/core/path.h"
#include "platform/core/work.h"
#include "platform/dos/dos.h"

namespace engine {

namespace dos = platform::dos;

bool UseCommitFunction = true;

namespace {

// DOS error -> engine code, for one operation; Other for every number not listed.
struct ErrorMap {
  // Each field holds the engine code for the DOS error number in its name.
  int16_t E2, E3, E4, E6, E12, E17;
};
constexpr int16_t Other = ErrAccess;
// Marks a gap in a table. MapError turns it into Other, so a failed call cannot come out with the
// code 0.
constexpr int16_t Unmapped = 0;

// A failed open with DOS error 2 gives ErrFileNotFound; error 5 has no field and gives ErrAccess.
constexpr ErrorMap OpenMap = {ErrFileNotFound, ErrInvalidPath,   ErrTooManyOpenFiles,
                              Unmapped,        ErrInvalidAccess, Unmapped};
constexpr ErrorMap CreateMap = {Unmapped, ErrInvalidPath, ErrTooManyOpenFiles, Unmapped, Unmapped, Unmapped};
// For the calls that work on an open handle: close, seek, size, read and write.
constexpr ErrorMap HandleMap = {Unmapped, Unmapped, Unmapped, ErrInvalidHandle, Unmapped, Unmapped};
constexpr ErrorMap EraseMap = {ErrFileNotFound, ErrInvalidPath, Unmapped, Unmapped, Unmapped, Unmapped};
// Errors 3 and 17 give the same engine code; only the noted DOS error can tell them apart.
constexpr ErrorMap RenameMap = {ErrFileNotFound, ErrInvalidPath, Unmapped, Unmapped, Unmapped, ErrInvalidPath};

int16_t MapError(uint16_t error, const ErrorMap& map) {
  int16_t code = Unmapped;
  switch (error) {
    case 2:
      code = map.E2;
      break;
    case 3:
      code = map.E3;
      break;
    case 4:
      code = map.E4;
      break;
    case 6:
      code = map.E6;
      break;
    case 12:
      code = map.E12;
      break;
    case 17:
      code = map.E17;
      break;
    default:
      break;
  }
  return code == Unmapped ? Other : code;
}

// The failure of a call: the first DOS error is kept, the engine code is the map's.
Outcome Failed(uint16_t error, const ErrorMap& map) {
  NoteDosError(error);
  return Outcome::Failure(MapError(error, map));
}

constexpr Outcome Refuse(int16_t code) { return Outcome::Failure(code); }

// The view of an entry's name ends at its first zero, so the search for a zero byte matters for
// names passed in directly, such as the new name of a rename.
[[nodiscard]] bool FitsName(std::string_view name) {
  return !name.empty() && name.size() <= MaxFileNameLength && name.find('\0') == std::string_view::npos;
}

// The most that ReadFileAt and WriteFileAt move in one call: 150000 bytes go as 65520, 65520 and
// 18960.
constexpr uint32_t PieceSize = 65520;
// The highest position a seek can name. A transfer may end one byte past it, so one byte at
// 0xFFFFFFFF is still accepted.
constexpr int64_t MaxPosition = 0xFFFFFFFFll;
constexpr uint32_t ZeroChunk = 1024;
constexpr uint32_t CopyBufferMax = 32766;

}  // namespace

Outcome InitFileEntry(FileEntry& entry, std::string_view name) {
  entry.Handle = -1;
  std::memset(entry.Name, 0, sizeof entry.Name);
  // A zero byte inside the name would end it early: another file.
  if (name.size() > MaxFileNameLength || name.find('\0') != std::string_view::npos) return Refuse(ErrInvalidPath);
  // At most 255 bytes go into 256 cleared ones, so a zero follows the name and NameView finds its
  // end.
  std::memcpy(entry.Name, name.data(), name.size());
  return {};
}

Outcome DosOpenFile(FileEntry& entry, bool shared, bool readOnly) {
  // An empty name is what a refused name leaves behind; it names no file.
  if (!FitsName(entry.NameView())) return Refuse(ErrInvalidPath);
  uint8_t mode = static_cast<uint8_t>((readOnly ? dos::ReadOnly : dos::ReadWrite) | dos::NoInherit |
                                      (shared ? dos::DenyNone : dos::DenyAll));
  NoteDosFunction(static_cast<uint16_t>(dos::FnOpen | mode));
  dos::Result r = dos::Open(entry.NameView(), mode);
  // The call may have succeeded although a critical error is pending. The handle is not in the
  // entry yet, so it must be closed here or nobody could close it later.
  if (const Outcome critical = CriticalError(); !critical.Ok()) {
    if (r.Ok()) dos::Close(r.handle);
    return critical;
  }
  if (!r.Ok()) return Failed(r.error, OpenMap);
  entry.Handle = r.handle;
  return {};
}

Outcome DosCreateFile(FileEntry& entry) {
  if (!FitsName(entry.NameView())) return Refuse(ErrInvalidPath);
  NoteDosFunction(dos::FnCreate);
  dos::Result r = dos::Create(entry.NameView(), 0);
  if (const Outcome critical = CriticalError(); !critical.Ok()) {
    if (r.Ok()) dos::Close(r.handle);
    return critical;
  }
  if (!r.Ok()) return Failed(r.error, CreateMap);
  entry.Handle = r.handle;
  // A new file is a change of the directory and of its size until committed.
  entry.Written = entry.Resized = true;
  return {};
}

Outcome DosCloseFile(FileEntry& entry) {
  NoteDosFunction(dos::FnClose);
  dos::Result r = dos::Close(entry.Handle);
  // A handle DOS calls invalid is not open: the entry is closed either way.
  if (r.Ok() || r.error == dos::InvalidHandle) entry.Handle = -1;
  // Asked only after the handle is cleared, so a file that did close is not closed a second time.
  // After a failure other than an invalid handle the entry keeps its handle.
  if (const Outcome critical = CriticalError(); !critical.Ok()) return critical;
  if (!r.Ok()) return Failed(r.error, HandleMap);
  return {};
}

// Works by name and does not look at the handle; CopyFile closes the file before it erases it.
Outcome DosEraseFile(FileEntry& entry) {
  if (!FitsName(entry.NameView())) return Refuse(ErrInvalidPath);
  NoteDosFunction(dos::FnErase);
  dos::Result r = dos::Erase(entry.NameView());
  if (const Outcome critical = CriticalError(); !critical.Ok()) return critical;
  if (!r.Ok()) return Failed(r.error, EraseMap);
  return {};
}

Outcome DosRenameFile(FileEntry& entry, std::string_view newName) {
  if (!FitsName(entry.NameView()) || !FitsName(newName)) return Refuse(ErrInvalidPath);
  NoteDosFunction(dos::FnRename);
  dos::Result r = dos::Rename(entry.NameView(), newName);
  if (const Outcome critical = CriticalError(); !critical.Ok()) return critical;
  if (!r.Ok()) return Failed(r.error, RenameMap);
  return {};
}

Outcome DosSeek(FileEntry& entry, int64_t position) {
  // A position DOS cannot name would land somewhere else in the file.
  if (position < 0 || position > MaxPosition) return Refuse(ErrAccess);
  NoteDosFunction(dos::FnSeek);
  dos::Result r = dos::Seek(entry.Handle, static_cast<uint32_t>(position));
  if (const Outcome critical = CriticalError(); !critical.Ok()) return critical;
  if (!r.Ok()) return Failed(r.error, HandleMap);
  return {};
}

// Finds the size by moving to the end of the file and leaves the position there, so a caller must
// seek before the next transfer.
Outcome DosFileSize(FileEntry& entry, uint32_t& size) {
  NoteDosFunction(dos::FnSeekEnd);
  dos::Result r = dos::SeekEnd(entry.Handle);
  size = r.Ok() ? r.count : 0;
  if (const Outcome critical = CriticalError(); !critical.Ok()) return critical;
  if (!r.Ok()) return Failed(r.error, HandleMap);
  return {};
}

// Fewer bytes than asked for is a success here. ReadExact makes it a failure, while CopyFile takes
// 0 bytes as the end of the file.
Outcome DosRead(FileEntry& entry, void* buffer, uint32_t count, uint32_t& got) {
  NoteDosFunction(dos::FnRead);
  dos::Result r = dos::Read(entry.Handle, buffer, count);
  if (const Outcome critical = CriticalError(); !critical.Ok()) return critical;
  if (!r.Ok()) return Failed(r.error, HandleMap);
  got = r.count;
  return {};
}

Outcome ReadExact(FileEntry& entry, void* buffer, uint32_t count) {
  uint32_t got = 0;
  if (const Outcome read = DosRead(entry, buffer, count, got); !read.Ok()) return read;
  // A short read in a call that failed already keeps that failure's code.
  if (got < count) return EngineStatus ? Refuse(ErrFileRead) : StatusFailure();
  return {};
}

Outcome WriteExact(FileEntry& entry, const void* buffer, uint32_t count) {
  // Raised before the call, because a write that fails may still have changed part of the file,
  // and a commit must not skip it.
  entry.Written = true;
  // A write of 0 bytes moves the end of the file, so the next commit has to use Commit rather than
  // CommitData.
  if (count == 0) entry.Resized = true;
  NoteDosFunction(dos::FnWrite);
  dos::Result r = dos::Write(entry.Handle, buffer, count);
  if (const Outcome critical = CriticalError(); !critical.Ok()) return critical;
  if (!r.Ok()) return Failed(r.error, HandleMap);
  // A short write, as on a full disk, comes without a DOS error; the count is the only sign of it.
  if (r.count < count) return Refuse(ErrFileWrite);
  return {};
}

// An unusable name and every error of the attribute query count as absent, not only a file that
// was not found.
bool FileEntryExists(FileEntry& entry) {
  if (!FitsName(entry.NameView())) return false;
  NoteDosFunction(dos::FnGetAttributes);
  dos::Result r = dos::GetAttributes(entry.NameView());
  if (CheckCriticalError()) return false;
  if (!r.Ok()) {
    NoteDosError(r.error);
    return false;
  }
  return true;
}

bool FileNameExists(std::string_view name) {
  FileEntry entry;
  if (!InitFileEntry(entry, name).Ok()) return false;
  return FileEntryExists(entry);
}

bool SetSharingRetry(uint16_t retries, uint16_t pause) {
  NoteDosFunction(dos::FnSharingRetry);
  dos::Result r = dos::SetSharingRetry(retries, pause);
  if (!r.Ok()) {
    NoteDosError(r.error);
    return false;
  }
  return true;
}

// Tries up to three ways: the commit call, closing a duplicate of the handle, and closing and
// reopening the file. The flags are cleared only where one of them succeeded, so after a failure
// the file still counts as written.
Outcome CommitFile(FileEntry& entry, bool& done, bool shared) {
  if (!entry.Written) {
    done = true;
    return {};
  }
  if (UseCommitFunction) {
    NoteDosFunction(dos::FnCommit);
    dos::Result r = entry.Resized ? dos::Commit(entry.Handle) : dos::CommitData(entry.Handle);
    if (r.Ok()) {
      done = true;
      entry.Written = entry.Resized = false;
      return {};
    }
    // Only a missing commit function sends us on to the fallback. A failed flush
    // is reported: the kernel tells of a lost write once, so a second flush
    // through a duplicate would report success over lost data.
    if (r.error != dos::InvalidFunction) {
      done = false;
      NoteDosError(r.error);
      return Refuse(ErrFileWrite);
    }
  }
  // Closing a duplicate makes DOS bring the file up to date on disk, while the original handle
  // stays open with its position and locks.
  NoteDosFunction(dos::FnDuplicate);
  dos::Result dup = dos::Duplicate(entry.Handle);
  if (dup.Ok()) {
    done = true;
    NoteDosFunction(dos::FnClose);
    dos::Result c = dos::Close(dup.handle);
    if (!c.Ok()) return Failed(c.error, HandleMap);
    entry.Written = entry.Resized = false;
    return {};
  }
  done = false;
  if (shared) {
    // Closing a shared file would drop its locks.
    NoteDosError(dup.error);
    return Refuse(ErrNoFlushHandle);
  }
  // Done stays false although this way can succeed, which tells the caller that the handle was
  // replaced. If the reopening fails, the entry is left closed.
  if (const Outcome closed = DosCloseFile(entry); !closed.Ok()) return closed;
  if (const Outcome opened = DosOpenFile(entry, false, false); !opened.Ok()) return opened;
  entry.Written = entry.Resized = false;
  return {};
}

Outcome ReadFileAt(FileEntry& entry, int64_t position, int64_t count, void* buffer) {
  if (count < 0 || position < 0 || position + count > MaxPosition + 1) return Refuse(ErrAccess);
  if (const Outcome sought = DosSeek(entry, position); !sought.Ok()) return sought;
  auto* p = static_cast<uint8_t*>(buffer);
  while (count > PieceSize) {
    if (const Outcome read = ReadExact(entry, p, PieceSize); !read.Ok()) return read;
    p += PieceSize;
    count -= PieceSize;
  }
  // The seek has been made, but no read call follows for an empty transfer.
  if (count == 0) return {};
  return ReadExact(entry, p, static_cast<uint32_t>(count));
}

Outcome WriteFileAt(FileEntry& entry, int64_t position, int64_t count, const void* buffer) {
  if (count < 0 || position < 0 || position + count > MaxPosition + 1) return Refuse(ErrAccess);
  if (const Outcome sought = DosSeek(entry, position); !sought.Ok()) return sought;
  const auto* p = static_cast<const uint8_t*>(buffer);
  // The comparison must stay "greater than". With 65520 bytes the loop is skipped and the last
  // call writes them all; if the loop took a full last piece, a write of 0 bytes would follow and
  // cut off everything behind it.
  while (count > PieceSize) {
    if (const Outcome written = WriteExact(entry, p, PieceSize); !written.Ok()) return written;
    p += PieceSize;
    count -= PieceSize;
  }
  // The last piece may be empty: a write of 0 bytes sets the file's end here.
  return WriteExact(entry, p, static_cast<uint32_t>(count));
}

Outcome WriteZeros(FileEntry& entry, int64_t position, int64_t count) {
  if (count < 0 || position < 0 || position + count > MaxPosition + 1) return Refuse(ErrAccess);
  // No zero bytes to write is no truncation either.
  if (count == 0) return DosSeek(entry, position);
  // A middling count goes out in one write from the heap; any other count, or a block the heap
  // refuses, falls through to the small static block. 5000 zeros then take four writes of 1024 and
  // one of 904.
  if (count < PieceSize && count > ZeroChunk && static_cast<size_t>(count) < platform::heap::LargestFree()) {
    platform::heap::Block zeros(static_cast<size_t>(count), true);
    if (zeros) return WriteFileAt(entry, position, count, zeros.data());
  }
  static const uint8_t zeros[ZeroChunk] = {};
  if (const Outcome sought = DosSeek(entry, position); !sought.Ok()) return sought;
  // As in WriteFileAt, a full last chunk is left for the final call: 2048 zeros are two writes of
  // 1024, with no write of 0 bytes to truncate the file.
  while (count > ZeroChunk) {
    if (const Outcome written = WriteExact(entry, zeros, ZeroChunk); !written.Ok()) return written;
    count -= ZeroChunk;
  }
  return WriteExact(entry, zeros, static_cast<uint32_t>(count));
}

Outcome CopyFile(std::string_view source, std::string_view dest, bool deleteSource) {
  FileEntry src, dst;
  if (const Outcome named = InitFileEntry(src, source); !named.Ok()) return named;
  if (const Outcome named = InitFileEntry(dst, dest); !named.Ok()) return named;
  if (const Outcome opened = DosOpenFile(src, false, true); !opened.Ok()) return opened;
  if (const Outcome created = DosCreateFile(dst); !created.Ok()) {
    // The clean-up's calls are not the ones the failure's notes name.
    const KeepEngineStatus notes;
    NotTheOutcome(DosCloseFile(src));
    return created;
  }

  // Ends a failed copy: both files closed, the partial destination erased, and the
  // first failure kept whatever the clean-up meets.
  auto abort = [&](platform::heap::Block& buffer, Outcome failure) {
    // Declared before the clean-up calls so that it covers them all.
    const KeepEngineStatus notes;
    buffer.Reset();
    // Either file may be closed already when the copy fails at one of the final closes; the handle
    // of -1 shows it.
    if (src.Handle != -1) NotTheOutcome(DosCloseFile(src));
    if (dst.Handle != -1) NotTheOutcome(DosCloseFile(dst));
    NotTheOutcome(DosEraseFile(dst));
    return failure;
  };

  platform::heap::Block buffer;
  size_t largest = platform::heap::LargestFree();
  // Below the maximum the size is rounded down to whole kilobytes: 20000 free bytes give 19456.
  // With less than 1024 free it is 0, no block is asked for, and the copy ends with
  // ErrWorkBuffers.
  size_t size = largest >= CopyBufferMax ? CopyBufferMax : largest / 1024 * 1024;
  if (size >= 1024) buffer = platform::heap::Block(size);
  if (!buffer) return abort(buffer, Refuse(ErrWorkBuffers));

  for (;;) {
    uint32_t got = 0;
    if (const Outcome read = DosRead(src, buffer.data(), static_cast<uint32_t>(size), got); !read.Ok())
      return abort(buffer, read);
    // Leaving here also keeps a count of 0 away from WriteExact. An empty source gives an empty
    // destination.
    if (got == 0) break;
    if (const Outcome written = WriteExact(dst, buffer.data(), got); !written.Ok()) return abort(buffer, written);
  }
  buffer.Reset();
  // A failed close counts as a failed copy, and the source is erased only after both closes
  // succeeded. If that erase fails, its failure is returned and the finished copy stays.
  if (const Outcome closed = DosCloseFile(src); !closed.Ok()) return abort(buffer, closed);
  if (const Outcome closed = DosCloseFile(dst); !closed.Ok()) return abort(buffer, closed);
  if (deleteSource) return DosEraseFile(src);
  return {};
}

void RemoveBlanks(platform::Text255& text) {
  platform::Text255 kept;
  // The result is never longer than the text it comes from, so Append cannot run out of room. Only
  // the space character is dropped, not tabs.
  for (char c : text.View())
    if (c != ' ') kept.Append(c);
  text = kept;
}

// "DATA; INDEX" gives "DATA" and "INDEX", and "A;B;C" gives "A" and "B;C". Blanks are dropped
// before the length counts, so a long Spec may still fit. Both results are emptied before Spec is
// read, so it must not be a view of either.
Outcome SplitSpecPart(std::string_view spec, platform::Text255& first, platform::Text255& rest) {
  first.Clear();
  rest.Clear();
  platform::Text255 part;
  for (char c : spec) {
    if (c == ' ') continue;
    if (!part.Append(c)) return Refuse(ErrInvalidPath);
  }
  std::string_view s = part.View();
  size_t semi = s.find(';');
  if (semi == std::string_view::npos) {
    first = part;
    rest = part;
  } else {
    first.Assign(s.substr(0, semi));
    rest.Assign(s.substr(semi + 1));
  }
  return {};
}

// DotPos is written only when the result is true.
bool HasExtension(std::string_view name, size_t& dotPos) {
  const size_t dot = platform::ExtensionDot(name, "/\\");
  if (dot == std::string_view::npos) return false;
  dotPos = dot;
  return true;
}

bool HasExtension(std::string_view name) {
  size_t dot = 0;
  return HasExtension(name, dot);
}

Outcome ChangeExtension(std::string_view name, std::string_view ext, platform::Text255& result) {
  result.Clear();
  size_t dot = 0;
  // The dot is kept or added here, so Ext comes without one: "data.dat" and "data" with "idx" both
  // give "data.idx".
  bool ok =
      HasExtension(name, dot) ? result.Assign(name.substr(0, dot + 1)) : (result.Assign(name) && result.Append('.'));
  if (!ok || !result.Append(ext)) {
    // What fitted is thrown away, so that no cut name is left to be used.
    result.Clear();
    return Refuse(ErrInvalidPath);
  }
  return {};
}

// The failure goes to the engine status, since the result can only show it as an empty text, which
// the file operations refuse as a name.
platform::Text255 ChangeExtension(std::string_view name, std::string_view ext) {
  platform::Text255 result;
  Report(ChangeExtension(name, ext, result));
  return result;
}

int32_t TimeOfDayMs() {
  dos::DosTime t = dos::GetTime();
  // 01:02:03.45 gives 3723 * 1000 + 450 = 3723450. The largest value, 86399990, fits 32 bits. The
  // count starts again at midnight, so a difference taken across it is negative.
  return (int32_t(t.minute) * 60 + int32_t(t.hour) * 3600 + int32_t(t.second)) * 1000 + int32_t(t.hundredths) * 10;
}

void LockRetryPause(int32_t ms) {
  constexpr int32_t oneHour = 3'600'000;
  if (ms > oneHour) ms = oneHour;
  if (ms <= 0) return;
  // Nothing the user does ends the pause: what the program drew is seen now,
  // not once the lock is had.
  platform::NotePause();
  platform::SleepMs(static_cast<uint32_t>(ms));
}

namespace {
// LockWaitEnd means something only while this is set.
bool LockWaitBounded = false;
uint64_t LockWaitEnd = 0;  // monotonic ms
}  // namespace

// The end is stored as a point in time, not as a remaining amount, so successive waits all draw on
// the same allowance. With Ms = 0 it has passed at once and every wait becomes 0.
void BoundLockWaits(int32_t ms) {
  LockWaitBounded = ms >= 0;
  LockWaitEnd = LockWaitBounded ? platform::MonotonicMs() + static_cast<uint64_t>(ms) : 0;
}

uint32_t LockWaitWithinBound(uint32_t ms) {
  if (!LockWaitBounded) return ms;
  const uint64_t now = platform::MonotonicMs();
  // Tested before the subtraction, which is unsigned and would wrap to a huge wait once the end
  // has passed. With an end at 105000, a wait of 2000 asked for at 103500 is cut to 1500.
  if (now >= LockWaitEnd) return 0;
  return static_cast<uint32_t>(std::min<uint64_t>(ms, LockWaitEnd - now));
}

uint16_t DosVersion() { return dos::Version(); }

}  // namespace engine
