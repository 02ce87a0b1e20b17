// The engine's file layer: every byte the engine moves goes through here. Each
// operation returns its outcome, a DOS failure mapped to an engine code, and
// keeps the first DOS failure of the engine call in the status words.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/status.h"
#include "platform/core/text.h"

namespace engine {

// Longest file name a FileEntry holds. A longer name is refused with ErrInvalidPath, never
// cut: a cut name can name another file.
constexpr std::size_t MaxFileNameLength = 255;

// One file of a Fileblock: the handle (-1 while closed) and the zero-terminated name.
struct FileEntry {
  int16_t Handle = -1;
  char Name[MaxFileNameLength + 1] = {};
  // Since the last commit: written at all, and perhaps grown or cut (then the
  // commit flushes the size as well). A commit of a file not written is left out.
  bool Written = false;
  bool Resized = false;

  std::string_view NameView() const { return std::string_view(Name); }
};

// Fills Entry from Name and sets the handle to -1. A name longer than
// MaxFileNameLength, or holding a zero byte, is refused with ErrInvalidPath, and Entry
// holds an empty name.
Outcome InitFileEntry(FileEntry& entry, std::string_view name);

// The file operations.
Outcome DosOpenFile(FileEntry& entry, bool shared, bool readOnly);
Outcome DosCreateFile(FileEntry& entry);
Outcome DosCloseFile(FileEntry& entry);
Outcome DosEraseFile(FileEntry& entry);
// The entry keeps its old name; a NewName too long is refused with ErrInvalidPath.
Outcome DosRenameFile(FileEntry& entry, std::string_view newName);
// Positions are taken in 64 bits so that a caller's overflowing product is refused
// (ErrAccess) rather than wrapped; the file itself is limited to 32-bit positions.
Outcome DosSeek(FileEntry& entry, int64_t position);
// Size is 0 when the call fails.
Outcome DosFileSize(FileEntry& entry, uint32_t& size);
// Up to Count bytes; Got is not written on failure.
Outcome DosRead(FileEntry& entry, void* buffer, uint32_t count, uint32_t& got);
// Fewer bytes than Count is ErrFileRead (without a FirstDosError), or in a call
// that has failed already, that failure.
Outcome ReadExact(FileEntry& entry, void* buffer, uint32_t count);
// Count 0 truncates or extends the file to the current position; a short write is ErrFileWrite.
Outcome WriteExact(FileEntry& entry, const void* buffer, uint32_t count);
// false when the file does not exist; the status changes only for a critical error.
[[nodiscard]] bool FileEntryExists(FileEntry& entry);
[[nodiscard]] bool FileNameExists(std::string_view name);
// false on failure, with FirstDosError recorded and EngineStatus left as it was.
[[nodiscard]] bool SetSharingRetry(uint16_t retries, uint16_t pause);
// Flushes the file. Done reports whether it was flushed without closing it. When no
// handle is left for the flush, a Shared file fails with ErrNoFlushHandle and any other is closed
// and reopened exclusively, its position then 0.
Outcome CommitFile(FileEntry& entry, bool& done, bool shared);

// Transfers of any length at a position, in contiguous pieces. Count 0 in WriteFileAt
// truncates or extends the file at Position.
Outcome ReadFileAt(FileEntry& entry, int64_t position, int64_t count, void* buffer);
Outcome WriteFileAt(FileEntry& entry, int64_t position, int64_t count, const void* buffer);
Outcome WriteZeros(FileEntry& entry, int64_t position, int64_t count);

// Copies the whole file; with DeleteSource the source is erased afterwards. A copy
// that fails erases its partial destination; too little memory for a buffer is ErrWorkBuffers.
Outcome CopyFile(std::string_view source, std::string_view dest, bool deleteSource);

// Name helpers. "/" separates directories ("\" too, for names written the DOS way).
// SplitSpecPart removes every blank from Spec and splits it at its first ";"; without
// one, First and Rest both get the whole text. A Spec too long is refused with ErrInvalidPath.
Outcome SplitSpecPart(std::string_view spec, platform::Text255& first, platform::Text255& rest);
// The last "." of Name not followed by a separator starts the extension to replace;
// otherwise "." and Ext are appended. A "." that starts the last component (a hidden
// file's name) is no extension. A result longer than MaxFileNameLength is
// refused: ErrInvalidPath and an empty result.
[[nodiscard]] bool HasExtension(std::string_view name, std::size_t& dotPos);
[[nodiscard]] bool HasExtension(std::string_view name);
platform::Text255 ChangeExtension(std::string_view name, std::string_view ext);
Outcome ChangeExtension(std::string_view name, std::string_view ext, platform::Text255& result);
void RemoveBlanks(platform::Text255& text);

// Milliseconds since midnight, with the clock's hundredths.
int32_t TimeOfDayMs();
// Waits about Ms milliseconds on the clock of platform/core, which sleeps on the
// monotonic clock (at most one hour; Ms <= 0 returns at once). The pause is
// noted first (platform::NotePause), so the screen is shown before it.
void LockRetryPause(int32_t ms);

// An end to the lock waits of the engine calls until the bound is taken away:
// the lock drivers wait no longer than Ms milliseconds from now in all (each
// lock is still tried once). The object layer sets it for a call that is
// repeated with only so much of its allowance left. Ms < 0 takes it away.
void BoundLockWaits(int32_t ms);
// What of a wait of Ms milliseconds fits the bound (Ms when there is none).
uint32_t LockWaitWithinBound(uint32_t ms);

// Commit uses the flush function (DOS 3.30 on); engine start clears it for older DOS.
extern bool UseCommitFunction;
// DOS version: major in the low byte, minor in the high byte.
uint16_t DosVersion();

}  // namespace engine
