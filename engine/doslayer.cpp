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
  int16_t E2, E3, E4, E6, E12, E17;
};
constexpr int16_t Other = ErrAccess;
constexpr int16_t Unmapped = 0;

constexpr ErrorMap OpenMap = {ErrFileNotFound, ErrInvalidPath,   ErrTooManyOpenFiles,
                              Unmapped,        ErrInvalidAccess, Unmapped};
constexpr ErrorMap CreateMap = {Unmapped, ErrInvalidPath, ErrTooManyOpenFiles, Unmapped, Unmapped, Unmapped};
constexpr ErrorMap HandleMap = {Unmapped, Unmapped, Unmapped, ErrInvalidHandle, Unmapped, Unmapped};
constexpr ErrorMap EraseMap = {ErrFileNotFound, ErrInvalidPath, Unmapped, Unmapped, Unmapped, Unmapped};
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
[[nodiscard]] bool Failed(uint16_t error, const ErrorMap& map) {
  NoteDosError(error);
  SetEngineError(MapError(error, map));
  return false;
}

[[nodiscard]] bool Refuse(int16_t code) {
  SetEngineError(code);
  return false;
}

[[nodiscard]] bool FitsName(std::string_view name) {
  return !name.empty() && name.size() <= MaxFileNameLength && name.find('\0') == std::string_view::npos;
}

constexpr uint32_t PieceSize = 65520;
constexpr int64_t MaxPosition = 0xFFFFFFFFll;
constexpr uint32_t ZeroChunk = 1024;
constexpr uint32_t CopyBufferMax = 32766;

}  // namespace

bool InitFileEntry(FileEntry& entry, std::string_view name) {
  entry.Handle = -1;
  std::memset(entry.Name, 0, sizeof entry.Name);
  // A zero byte inside the name would end it early: another file.
  if (name.size() > MaxFileNameLength || name.find('\0') != std::string_view::npos) return Refuse(ErrInvalidPath);
  std::memcpy(entry.Name, name.data(), name.size());
  return true;
}

bool DosOpenFile(FileEntry& entry, bool shared, bool readOnly) {
  // An empty name is what a refused name leaves behind; it names no file.
  if (!FitsName(entry.NameView())) return Refuse(ErrInvalidPath);
  uint8_t mode = static_cast<uint8_t>((readOnly ? dos::ReadOnly : dos::ReadWrite) | dos::NoInherit |
                                      (shared ? dos::DenyNone : dos::DenyAll));
  NoteDosFunction(static_cast<uint16_t>(dos::FnOpen | mode));
  dos::Result r = dos::Open(entry.NameView(), mode);
  if (CheckCriticalError()) {
    if (r.Ok()) dos::Close(r.handle);
    return false;
  }
  if (!r.Ok()) return Failed(r.error, OpenMap);
  entry.Handle = r.handle;
  return true;
}

bool DosCreateFile(FileEntry& entry) {
  if (!FitsName(entry.NameView())) return Refuse(ErrInvalidPath);
  NoteDosFunction(dos::FnCreate);
  dos::Result r = dos::Create(entry.NameView(), 0);
  if (CheckCriticalError()) {
    if (r.Ok()) dos::Close(r.handle);
    return false;
  }
  if (!r.Ok()) return Failed(r.error, CreateMap);
  entry.Handle = r.handle;
  // A new file is a change of the directory and of its size until committed.
  entry.Written = entry.Resized = true;
  return true;
}

bool DosCloseFile(FileEntry& entry) {
  NoteDosFunction(dos::FnClose);
  dos::Result r = dos::Close(entry.Handle);
  // A handle DOS calls invalid is not open: the entry is closed either way.
  if (r.Ok() || r.error == dos::InvalidHandle) entry.Handle = -1;
  if (CheckCriticalError()) return false;
  if (!r.Ok()) return Failed(r.error, HandleMap);
  return true;
}

bool DosEraseFile(FileEntry& entry) {
  if (!FitsName(entry.NameView())) return Refuse(ErrInvalidPath);
  NoteDosFunction(dos::FnErase);
  dos::Result r = dos::Erase(entry.NameView());
  if (CheckCriticalError()) return false;
  if (!r.Ok()) return Failed(r.error, EraseMap);
  return true;
}

bool DosRenameFile(FileEntry& entry, std::string_view newName) {
  if (!FitsName(entry.NameView()) || !FitsName(newName)) return Refuse(ErrInvalidPath);
  NoteDosFunction(dos::FnRename);
  dos::Result r = dos::Rename(entry.NameView(), newName);
  if (CheckCriticalError()) return false;
  if (!r.Ok()) return Failed(r.error, RenameMap);
  return true;
}

bool DosSeek(FileEntry& entry, int64_t position) {
  // A position DOS cannot name would land somewhere else in the file.
  if (position < 0 || position > MaxPosition) return Refuse(ErrAccess);
  NoteDosFunction(dos::FnSeek);
  dos::Result r = dos::Seek(entry.Handle, static_cast<uint32_t>(position));
  if (CheckCriticalError()) return false;
  if (!r.Ok()) return Failed(r.error, HandleMap);
  return true;
}

bool DosFileSize(FileEntry& entry, uint32_t& size) {
  NoteDosFunction(dos::FnSeekEnd);
  dos::Result r = dos::SeekEnd(entry.Handle);
  size = r.Ok() ? r.count : 0;
  if (CheckCriticalError()) return false;
  if (!r.Ok()) return Failed(r.error, HandleMap);
  return true;
}

bool DosRead(FileEntry& entry, void* buffer, uint32_t count, uint32_t& got) {
  NoteDosFunction(dos::FnRead);
  dos::Result r = dos::Read(entry.Handle, buffer, count);
  if (CheckCriticalError()) return false;
  if (!r.Ok()) return Failed(r.error, HandleMap);
  got = r.count;
  return true;
}

bool ReadExact(FileEntry& entry, void* buffer, uint32_t count) {
  uint32_t got = 0;
  if (!DosRead(entry, buffer, count, got)) return false;
  if (got < count) {
    if (EngineStatus) SetEngineError(ErrFileRead);
    return false;
  }
  return true;
}

bool WriteExact(FileEntry& entry, const void* buffer, uint32_t count) {
  entry.Written = true;
  if (count == 0) entry.Resized = true;
  NoteDosFunction(dos::FnWrite);
  dos::Result r = dos::Write(entry.Handle, buffer, count);
  if (CheckCriticalError()) return false;
  if (!r.Ok()) return Failed(r.error, HandleMap);
  if (r.count < count) return Refuse(ErrFileWrite);
  return true;
}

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
  if (!InitFileEntry(entry, name)) return false;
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

bool CommitFile(FileEntry& entry, bool& done, bool shared) {
  if (!entry.Written) {
    done = true;
    return true;
  }
  if (UseCommitFunction) {
    NoteDosFunction(dos::FnCommit);
    dos::Result r = entry.Resized ? dos::Commit(entry.Handle) : dos::CommitData(entry.Handle);
    if (r.Ok()) {
      done = true;
      entry.Written = entry.Resized = false;
      return true;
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
  NoteDosFunction(dos::FnDuplicate);
  dos::Result dup = dos::Duplicate(entry.Handle);
  if (dup.Ok()) {
    done = true;
    NoteDosFunction(dos::FnClose);
    dos::Result c = dos::Close(dup.handle);
    if (!c.Ok()) return Failed(c.error, HandleMap);
    entry.Written = entry.Resized = false;
    return true;
  }
  done = false;
  if (shared) {
    // Closing a shared file would drop its locks.
    NoteDosError(dup.error);
    return Refuse(ErrNoFlushHandle);
  }
  if (!DosCloseFile(entry)) return false;
  if (!DosOpenFile(entry, false, false)) return false;
  entry.Written = entry.Resized = false;
  return true;
}

bool ReadFileAt(FileEntry& entry, int64_t position, int64_t count, void* buffer) {
  if (count < 0 || position < 0 || position + count > MaxPosition + 1) return Refuse(ErrAccess);
  if (!DosSeek(entry, position)) return false;
  auto* p = static_cast<uint8_t*>(buffer);
  while (count > PieceSize) {
    if (!ReadExact(entry, p, PieceSize)) return false;
    p += PieceSize;
    count -= PieceSize;
  }
  return count == 0 || ReadExact(entry, p, static_cast<uint32_t>(count));
}

bool WriteFileAt(FileEntry& entry, int64_t position, int64_t count, const void* buffer) {
  if (count < 0 || position < 0 || position + count > MaxPosition + 1) return Refuse(ErrAccess);
  if (!DosSeek(entry, position)) return false;
  const auto* p = static_cast<const uint8_t*>(buffer);
  while (count > PieceSize) {
    if (!WriteExact(entry, p, PieceSize)) return false;
    p += PieceSize;
    count -= PieceSize;
  }
  // The last piece may be empty: a write of 0 bytes sets the file's end here.
  return WriteExact(entry, p, static_cast<uint32_t>(count));
}

bool WriteZeros(FileEntry& entry, int64_t position, int64_t count) {
  if (count < 0 || position < 0 || position + count > MaxPosition + 1) return Refuse(ErrAccess);
  // No zero bytes to write is no truncation either.
  if (count == 0) return DosSeek(entry, position);
  if (count < PieceSize && count > ZeroChunk && static_cast<size_t>(count) < platform::heap::LargestFree()) {
    platform::heap::Block zeros(static_cast<size_t>(count), true);
    if (zeros) return WriteFileAt(entry, position, count, zeros.data());
  }
  static const uint8_t zeros[ZeroChunk] = {};
  if (!DosSeek(entry, position)) return false;
  while (count > ZeroChunk) {
    if (!WriteExact(entry, zeros, ZeroChunk)) return false;
    count -= ZeroChunk;
  }
  return WriteExact(entry, zeros, static_cast<uint32_t>(count));
}

bool CopyFile(std::string_view source, std::string_view dest, bool deleteSource) {
  FileEntry src, dst;
  if (!InitFileEntry(src, source) || !InitFileEntry(dst, dest)) return false;
  if (!DosOpenFile(src, false, true)) return false;
  if (!DosCreateFile(dst)) {
    const KeepEngineStatus failure;
    NotTheOutcome(DosCloseFile(src));
    return false;
  }

  // Ends a failed copy: both files closed, the partial destination erased, and the
  // first failure's code kept whatever the clean-up meets.
  auto abort = [&](platform::heap::Block& buffer) {
    const KeepEngineStatus failure;
    buffer.Reset();
    if (src.Handle != -1) NotTheOutcome(DosCloseFile(src));
    if (dst.Handle != -1) NotTheOutcome(DosCloseFile(dst));
    NotTheOutcome(DosEraseFile(dst));
    return false;
  };

  platform::heap::Block buffer;
  size_t largest = platform::heap::LargestFree();
  size_t size = largest >= CopyBufferMax ? CopyBufferMax : largest / 1024 * 1024;
  if (size >= 1024) buffer = platform::heap::Block(size);
  if (!buffer) {
    SetEngineError(ErrWorkBuffers);
    return abort(buffer);
  }

  for (;;) {
    uint32_t got = 0;
    if (!DosRead(src, buffer.data(), static_cast<uint32_t>(size), got)) return abort(buffer);
    if (got == 0) break;
    if (!WriteExact(dst, buffer.data(), got)) return abort(buffer);
  }
  buffer.Reset();
  if (!DosCloseFile(src)) return abort(buffer);
  if (!DosCloseFile(dst)) return abort(buffer);
  if (deleteSource) return DosEraseFile(src);
  return true;
}

void RemoveBlanks(platform::Text255& text) {
  platform::Text255 kept;
  for (char c : text.View())
    if (c != ' ') kept.Append(c);
  text = kept;
}

bool SplitSpecPart(std::string_view spec, platform::Text255& first, platform::Text255& rest) {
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
  return true;
}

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

platform::Text255 ChangeExtension(std::string_view name, std::string_view ext) {
  platform::Text255 result;
  size_t dot = 0;
  bool ok =
      HasExtension(name, dot) ? result.Assign(name.substr(0, dot + 1)) : (result.Assign(name) && result.Append('.'));
  if (!ok || !result.Append(ext)) {
    result.Clear();
    SetEngineError(ErrInvalidPath);
  }
  return result;
}

int32_t TimeOfDayMs() {
  dos::DosTime t = dos::GetTime();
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
bool LockWaitBounded = false;
uint64_t LockWaitEnd = 0;  // monotonic ms
}  // namespace

void BoundLockWaits(int32_t ms) {
  LockWaitBounded = ms >= 0;
  LockWaitEnd = LockWaitBounded ? platform::MonotonicMs() + static_cast<uint64_t>(ms) : 0;
}

uint32_t LockWaitWithinBound(uint32_t ms) {
  if (!LockWaitBounded) return ms;
  const uint64_t now = platform::MonotonicMs();
  if (now >= LockWaitEnd) return 0;
  return static_cast<uint32_t>(std::min<uint64_t>(ms, LockWaitEnd - now));
}

uint16_t DosVersion() { return dos::Version(); }

}  // namespace engine
