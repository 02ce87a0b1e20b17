// The DOS file services on Linux: handles, sharing modes, region locks and DOS error
// numbers, as the engine and the program expect them from DOS.
//
// Each process is one workstation; two handles in one process behave as two stations.
// Paths are CP437 texts with "/" as separator and are converted to UTF-8 for the host.
// When a path does not exist as written, each component is looked up without regard to
// case (CP437 upper-casing); a created file keeps the final name exactly as given, unless
// a name differing only in case already exists, which is then the file meant. A path
// component that exists byte for byte as given (a host name passed unconverted, such as a
// UTF-8 directory from the environment) is taken as it is.
//
// Calls return a Result and touch no status of the caller; the caller keeps its own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::dos {

using Handle = std::int16_t;
constexpr Handle NoHandle = -1;

// DOS error numbers.
constexpr std::uint16_t NoError = 0;
constexpr std::uint16_t InvalidFunction = 1;
constexpr std::uint16_t FileNotFound = 2;
constexpr std::uint16_t PathNotFound = 3;
constexpr std::uint16_t TooManyOpenFiles = 4;
constexpr std::uint16_t AccessDenied = 5;
constexpr std::uint16_t InvalidHandle = 6;
constexpr std::uint16_t NotEnoughMemory = 8;
constexpr std::uint16_t InvalidAccess = 12;
constexpr std::uint16_t InvalidData = 13;
constexpr std::uint16_t InvalidDrive = 15;
constexpr std::uint16_t NotSameDevice = 17;
constexpr std::uint16_t NoMoreFiles = 18;
constexpr std::uint16_t DriveNotReady = 21;
constexpr std::uint16_t WriteFault = 29;
constexpr std::uint16_t ReadFault = 30;
constexpr std::uint16_t GeneralFailure = 31;
constexpr std::uint16_t SharingViolation = 32;
constexpr std::uint16_t LockViolation = 33;
constexpr std::uint16_t DiskFull = 39;

// Function words (function number in the high byte, subfunction or mode in the low).
constexpr std::uint16_t FnGetDate = 0x2A00;
constexpr std::uint16_t FnGetTime = 0x2C00;
constexpr std::uint16_t FnVersion = 0x3000;
constexpr std::uint16_t FnCreate = 0x3C00;
constexpr std::uint16_t FnOpen = 0x3D00;  // | open mode byte
constexpr std::uint16_t FnClose = 0x3E00;
constexpr std::uint16_t FnRead = 0x3F00;
constexpr std::uint16_t FnWrite = 0x4000;
constexpr std::uint16_t FnErase = 0x4100;
constexpr std::uint16_t FnSeek = 0x4200;
constexpr std::uint16_t FnSeekCurrent = 0x4201;
constexpr std::uint16_t FnSeekEnd = 0x4202;
constexpr std::uint16_t FnGetAttributes = 0x4300;
constexpr std::uint16_t FnSetAttributes = 0x4301;
constexpr std::uint16_t FnIsRemoteDrive = 0x4409;
constexpr std::uint16_t FnSharingRetry = 0x440B;
constexpr std::uint16_t FnDuplicate = 0x4500;
constexpr std::uint16_t FnFindFirst = 0x4E00;
constexpr std::uint16_t FnFindNext = 0x4F00;
constexpr std::uint16_t FnRename = 0x5600;
constexpr std::uint16_t FnLock = 0x5C00;
constexpr std::uint16_t FnUnlock = 0x5C01;
constexpr std::uint16_t FnCommit = 0x6800;

// Open mode byte: access | sharing | NoInherit.
constexpr std::uint8_t ReadOnly = 0x00;
constexpr std::uint8_t WriteOnly = 0x01;
constexpr std::uint8_t ReadWrite = 0x02;
constexpr std::uint8_t DenyCompat = 0x00;  // treated as deny read and write
constexpr std::uint8_t DenyAll = 0x10;
constexpr std::uint8_t DenyWrite = 0x20;  // shares when read only, else as deny read and write
constexpr std::uint8_t DenyRead = 0x30;   // treated as deny read and write
constexpr std::uint8_t DenyNone = 0x40;
constexpr std::uint8_t NoInherit = 0x80;  // every file is opened close-on-exec anyway

// File attributes.
constexpr std::uint8_t AttrReadOnly = 0x01;
constexpr std::uint8_t AttrHidden = 0x02;  // a name beginning with "."
constexpr std::uint8_t AttrSystem = 0x04;
constexpr std::uint8_t AttrVolume = 0x08;
constexpr std::uint8_t AttrDirectory = 0x10;
constexpr std::uint8_t AttrArchive = 0x20;  // set on every regular file

// The outcome of one call. count holds what the call returns: bytes moved, the new file
// position, the file size, attributes, or the handle of an open, create or duplicate.
struct Result {
  std::uint16_t error = NoError;  // DOS error number; 0 when the call succeeded
  std::uint32_t count = 0;
  Handle handle = NoHandle;  // Open, Create, Duplicate and OpenDevice only
  bool wouldWait = false;    // WriteDevice only: the device took nothing and would have waited

  constexpr bool Ok() const { return error == NoError; }
};

// --- Files ------------------------------------------------------------------------------

// 3Dh. Deny-none opens share the file with other deny-none opens. A read-only deny-write
// open shares it with other such opens and with deny-none opens for reading only; every
// other sharing mode is exclusive. A conflict is error 32. Bad access or sharing bits are
// error 12.
Result Open(std::string_view path, std::uint8_t mode);
// 3Ch (attributes 0 or AttrReadOnly): creates or truncates, opened read/write and
// exclusive. A file open elsewhere is not truncated (error 5).
Result Create(std::string_view path, std::uint8_t attributes = 0);
// 3Eh. A handle made by Duplicate flushes the file to disk as it closes, as DOS's close
// did; a failing flush is reported (the handle is closed all the same).
Result Close(Handle h);
// 3Fh: up to count bytes at the current position; count says how many came (fewer only
// at the end of the file). Over a region another handle has locked: error 33.
Result Read(Handle h, void* buffer, std::uint32_t count);
// 40h: count bytes at the current position; count 0 truncates or extends the file to the
// position. A full disk is a short write (success, fewer bytes), as on DOS. A write that
// would pass position FFFFFFFFh writes what fits. Over a region another handle has
// locked: error 33.
Result Write(Handle h, const void* buffer, std::uint32_t count);
// 4200h: to an unsigned 32-bit position from the start; count is the new position.
Result Seek(Handle h, std::uint32_t position);
// 4201h with offset 0: count is the current position.
Result Position(Handle h);
// 4202h with offset 0: count is the file size; the position is left at the end. A file
// larger than FFFFFFFFh bytes is error 30.
Result SeekEnd(Handle h);
// The file size without moving the position (fstat).
Result FileSize(Handle h);
// 68h: fsync; a failure is reported.
Result Commit(Handle h);
// The same for a file whose size did not change since its last commit: fdatasync.
// Faults armed for Commit hit it as well.
Result CommitData(Handle h);
// 45h: a second handle on the same open file (shares position, sharing and locks).
Result Duplicate(Handle h);

// 5Ch: region lock and unlock of length bytes at offset (any offset, also beyond the end).
// A region overlapping one this handle (or a duplicate of it) holds is refused with 33, as
// one held by another handle; an unlock must name exactly a held region, else 33.
Result Lock(Handle h, std::uint32_t offset, std::uint32_t length);
Result Unlock(Handle h, std::uint32_t offset, std::uint32_t length);

// 41h: refused with 5 while the file is open through any handle, or read-only.
Result Erase(std::string_view path);
// 56h: refused with 5 while the source is open through any handle, or when the new name
// exists; 17 across file systems.
Result Rename(std::string_view from, std::string_view to);
// Rename onto a name that may exist: the file there is replaced in one step, so that a
// reader sees the old file or the new one, never neither. No DOS call does this; it is
// the way the program's own files are rewritten. Refused with 5 while the source is open.
// Faults armed for Rename hit it as well.
Result Replace(std::string_view from, std::string_view to);
// --- Devices ------------------------------------------------------------------------------

// A device (a printer port, a FIFO, or a file standing in for one) opened for writing at
// its end: never created or truncated, and without waiting for a reader, so that nothing
// here can hold the program. A FIFO nobody reads fails at once. Failures of the host do
// not go to the critical-error handler: a port that is not ready is an answer, not a
// failing disk. Faults armed for Open hit it.
Result OpenDevice(std::string_view path);
// Up to count bytes to a handle of OpenDevice, without waiting: count says how many the
// device took; a device that can take nothing now reports wouldWait (no error). Faults
// armed for Write hit it; a crash leaves devices alone.
Result WriteDevice(Handle h, const void* buffer, std::uint32_t count);
// Waits at most ms milliseconds for the device to take bytes; false when it still cannot
// (or h is no handle of OpenDevice).
bool WaitWritable(Handle h, std::uint32_t ms);
// Ends a handle of OpenDevice. Not a file's close: nothing to flush, no fault hits it.
void CloseDevice(Handle h);

// 4300h: count holds the attributes (2 or 3 when there is no such file or path).
Result GetAttributes(std::string_view path);
// 4301h: only AttrReadOnly has an effect (the owner's write permission).
Result SetAttributes(std::string_view path, std::uint8_t attributes);
// Whether the path names something (GetAttributes without the result).
bool Exists(std::string_view path);
// The size of a named file without opening it (count; beyond 4 GB it reads 4 GB less one
// byte). 2 or 3 when there is no such file, 5 when the name is not a regular file.
// Faults armed for Size hit it.
Result FileSizeByName(std::string_view path);
// Whether the two paths name the same file (through a link as well); false when either
// does not exist. Faults armed for Attributes hit it (false).
bool SameFile(std::string_view a, std::string_view b);
// 47h: the current directory as the host names it; empty when the host cannot tell.
std::string CurrentDirectory();
// The program's own file as the host names it; empty when the host cannot tell.
std::string ProgramFile();

// The host's name for a program path, as every call here finds it: the path converted
// from CP437 (or byte for byte as given) when that exists, else component by component a
// name that differs only in case; from the first part that does not exist on, the name
// as given. Symbolic links are names like any other (not followed to decide). Empty
// stays empty.
std::string HostPath(std::string_view path);

// 4Eh/4Fh. The pattern's last component may hold "*" and "?" ("*.*" matches every name),
// matched without regard to case. Normal files always match; hidden files and directories
// only when their attribute is asked for ("." and ".." are directories, never hidden).
// Matches come in name order. No match: 18 (3 when the directory does not exist).
struct FindData {
  std::string name;  // CP437, without the directory part
  std::uint8_t attributes = 0;
  std::uint32_t size = 0;
  std::uint16_t time = 0;  // DOS packed time and date of the last change
  std::uint16_t date = 0;

  // The rest of the search.
  std::vector<FindData> pending;
};
Result FindFirst(std::string_view pattern, std::uint8_t attributes, FindData& out);
Result FindNext(FindData& data);

// 440Bh: accepted and ignored (there is no sharing retry to set).
Result SetSharingRetry(std::uint16_t retries, std::uint16_t pause);
// 4409h: drive 0 is the current directory's file system; count has bit 1000h set when it
// is a network file system. Any other drive is error 15 (there are no drive letters).
Result IsRemoteDrive(std::uint8_t drive);

// --- Clock and version -----------------------------------------------------------------

struct DosTime {
  std::uint8_t hour = 0, minute = 0, second = 0, hundredths = 0;
};
struct DosDate {
  std::uint16_t year = 1980;
  std::uint8_t month = 1, day = 1;
  std::uint8_t weekday = 0;  // 0 Sunday
};
// 2Ch and 2Ah, from the replaceable clock of platform/core.
DosTime GetTime();
DosDate GetDate();
// 30h: major version in the low byte, minor in the high byte. 7.10 unless a test sets
// another.
std::uint16_t Version();
void SetVersion(std::uint8_t major, std::uint8_t minor);

// --- Errors ------------------------------------------------------------------------------

// --- Critical errors -----------------------------------------------------------------------
// Before a call fails on a device that fails (a drive not ready, a write-protected disk, a
// disk error) DOS asks its critical-error handler, with the critical-error code and the
// call's error number. The stand-in has no retry: whatever the handler answers, the call
// then fails with that error. No handler: the call just fails.
constexpr std::uint8_t CriticalWriteProtected = 0;
constexpr std::uint8_t CriticalNotReady = 2;
constexpr std::uint8_t CriticalGeneralFailure = 0x0C;
using CriticalErrorHandler = std::uint8_t (*)(std::uint8_t code, std::uint16_t error);
void SetCriticalErrorHandler(CriticalErrorHandler handler);
// The critical-error code DOS would raise for a host errno value (EROFS, ENXIO, ENODEV,
// ENOMEDIUM, EIO); -1 for a failure that is no critical error.
int CriticalCodeOf(int err);

// The DOS error for a host errno value. ENOENT gives FileNotFound; callers that can tell
// a missing directory part give PathNotFound themselves.
std::uint16_t DosErrorFromErrno(int err);

// --- Fault injection for tests ------------------------------------------------------------

enum class Op : std::uint8_t {
  Open,
  Create,
  Close,
  Read,
  Write,  // also a write of 0 bytes (truncate)
  Seek,   // Seek, Position, SeekEnd
  Size,   // FileSize
  Commit,
  Duplicate,
  Lock,
  Unlock,
  Erase,
  Rename,
  Attributes,  // GetAttributes, SetAttributes, Exists
  Find,        // FindFirst, FindNext
  kCount
};

struct Fault {
  Op op = Op::Write;
  std::uint32_t nth = 1;                 // 1 = the next call of this kind, counted from injection
  std::uint16_t error = GeneralFailure;  // what the call reports; it does nothing
  bool every = false;                    // every call from the n-th on, not only the n-th
  // Read and Write only: when short_count is set the call moves only that many bytes
  // (fewer than asked) and reports success.
  bool short_transfer = false;
  std::uint32_t short_count = 0;
  // When set, the call fails as if the host had reported this errno value: its DOS error,
  // and the critical-error handler first for a failing device (EIO, EROFS, ENOMEDIUM...).
  int host_errno = 0;
};
// Several faults may be armed at once; the first armed that matches a call wins.
void InjectFault(const Fault& fault);
// A crash: the n-th write (counted from now, writes of 0 bytes included) and every later
// write, truncate, commit, erase, rename and attribute change report success but leave the
// disk untouched, as if the machine had stopped there; Create reports error 5.
void CrashAtWrite(std::uint32_t nth);
// The same counting commits as well as writes: the machine may stop during a commit.
void CrashAtWriteOrCommit(std::uint32_t nth);
bool Crashed();
// Disarms every fault and the crash, and zeroes the counters.
void ClearFaults();
// How many calls of a kind were made since the last ClearFaults (failed ones included).
std::uint32_t OperationCount(Op op);
// Closes every handle without flushing, as the end of the process would.
void CloseAllHandles();
// How many handles are open.
std::size_t OpenHandleCount();

// --- Commit counts and power loss ----------------------------------------------------------

// fsyncs (Commit, and a duplicate's close) and fdatasyncs (CommitData) made since the
// program started.
std::uint32_t SyncCount();
std::uint32_t DataSyncCount();
// Power-loss mode: from now on every file opened or created is watched; its content at
// its last commit is kept, and the writes and truncations made since. Off drops them.
void TrackPowerLoss(bool on);
// Writes made and not yet committed, of every watched file.
std::size_t UncommittedWrites();
// A simulated power cut: every watched file goes back to its content at its last commit,
// with what a disk may keep of each write made since (picked by seed; seed 0 keeps none,
// seed 1 keeps all, in their order). Of a write it may keep all, nothing, only its first
// 512-byte sectors (torn), all but one sector, whose bytes of the write hold neither the
// old nor the new ones (garbled); of a write that made the file longer, the new length
// without the bytes beyond the old end, or those bytes without the length. The writes
// kept reach the disk in any order. Creating, erasing and renaming files count as done.
// Handles are left as they are; the watch ends.
void PowerCut(std::uint32_t seed);
// The same without touching the files: each watched file's host name and the bytes the
// cut of that seed leaves in it. The watch goes on.
struct CutImage {
  std::string host;
  std::vector<std::uint8_t> bytes;
};
std::vector<CutImage> PowerCutState(std::uint32_t seed);

}  // namespace platform::dos
