#include "platform/dos/dos.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <setjmp.h>
#include <signal.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>

#include "platform/core/clock.h"
#include "platform/core/cp437.h"
#include "platform/core/work.h"

namespace platform::dos {
namespace {

// Sharing modes are locks on one byte far beyond any data a 32-bit position can reach.
constexpr off_t Sentinel = off_t(1) << 62;
// Beside it, shared marks of the opens that share and write (deny none with write
// access) and of those that share and deny writing (deny write, read only): either
// refuses the other.
constexpr off_t WriterMark = Sentinel + 1;
constexpr off_t DenyWriteMark = Sentinel + 2;
constexpr std::uint64_t MaxPosition = 0xFFFFFFFFull;
constexpr Handle FirstHandle = 5;  // 0 to 4 were the standard devices
constexpr std::size_t MaxHandles = 255;

// A byte range taken by Lock. Both fields have 64 bits so that offset + length of two 32-bit
// values cannot wrap.
struct Region {
  std::uint64_t offset;
  std::uint64_t length;
};

// One open file description, shared by a handle and its duplicates.
struct OpenFile {
  bool can_read = false;
  bool can_write = false;
  bool shared = false;       // deny none: other handles may lock regions and write
  bool fd_readable = false;  // what the host descriptor allows, for the lock types
  bool fd_writable = false;
  int refs = 0;
  std::vector<Region> regions;
  int tracked = -1;     // power-loss mode: the file's entry in the list of tracked files
  bool device = false;  // opened by OpenDevice: written without waiting, never positioned
  // A regular file's position is kept here and its reads and writes go there
  // directly: a record read is one call to the host, not three.
  bool positioned = false;
  std::uint64_t position = 0;
  // A regular file that no other open can change (held exclusively) is read
  // through a mapping of it, so that reading a record costs no call to the
  // host. Only bytes known to lie in the file are read there: up to its size
  // when last asked, or where a write of 0 bytes through it cut it since.
  bool mappable = false;
  std::uint8_t* map = nullptr;
  std::uint64_t mapped = 0;  // bytes of address space mapped
  std::uint64_t known = 0;   // bytes known to be in the file
};

// A slot is free exactly when file is null. Each slot owns its own descriptor, while duplicates
// share the OpenFile and, through the host, the file position and the locks.
struct Slot {
  int fd = -1;
  OpenFile* file = nullptr;
  // Set by Duplicate; it makes Close flush the file before letting go of it.
  bool duplicate = false;
};

std::array<Slot, MaxHandles> Slots;
std::uint16_t ReportedVersion = 0x0A07;  // 7.10

// --- Fault injection ---------------------------------------------------------------------

struct Armed {
  // seen counts the calls of the fault's operation since it was armed; spent marks a one-time
  // fault that has already struck.
  Fault fault;
  std::uint32_t seen = 0;
  bool spent = false;
};
std::vector<Armed> ArmedFaults;
std::array<std::uint32_t, static_cast<std::size_t>(Op::kCount)> OpCounts{};
bool CrashArmed = false;
std::uint32_t CrashNth = 0;
std::uint32_t CrashSeen = 0;
bool CrashAtCommits = false;  // commits count towards the crash point too
bool CrashFired = false;

// Commit counts and power loss (the section at the end of this file).
std::uint32_t SyncCallCount = 0;
std::uint32_t DataSyncCallCount = 0;
void TrackOpen(OpenFile& file, const std::string& host, int fd);
void TrackWrite(const OpenFile& file, std::uint64_t offset, const void* bytes, std::uint32_t count, bool truncate);
void TrackCommit(const OpenFile& file, int fd);

// Counts the call and returns the fault that hits it, if any.
const Fault* Hit(Op op) {
  ++OpCounts[static_cast<std::size_t>(op)];
  const Fault* hit = nullptr;
  for (Armed& a : ArmedFaults) {
    if (a.fault.op != op || a.spent) continue;
    ++a.seen;
    if (hit) continue;
    if (a.seen == a.fault.nth || (a.fault.every && a.seen >= a.fault.nth)) {
      hit = &a.fault;
      if (!a.fault.every) a.spent = true;
    }
  }
  return hit;
}

// A write-like call after the crash point does nothing.
bool CrashedWrite(bool countsAsWrite) {
  if (CrashArmed && countsAsWrite && !CrashFired) {
    if (++CrashSeen >= CrashNth) CrashFired = true;
  }
  return CrashFired;
}

Result Error(std::uint16_t e) {
  Result r;
  r.error = e;
  return r;
}

CriticalErrorHandler CriticalHandler = nullptr;

// A failure the host reported. A device that fails (not ready, write-protected, a disk
// error) goes to the critical-error handler first, as DOS does; the call fails either way.
std::uint16_t HostFailure(int e, std::uint16_t error) {
  const int code = CriticalCodeOf(e);
  if (code >= 0 && CriticalHandler != nullptr) CriticalHandler(static_cast<std::uint8_t>(code), error);
  return error;
}
std::uint16_t HostFailure(int e) { return HostFailure(e, DosErrorFromErrno(e)); }

// What an injected fault reports.
std::uint16_t Injected(const Fault& f) { return f.host_errno != 0 ? HostFailure(f.host_errno) : f.error; }
Result Count(std::uint32_t n) {
  Result r;
  r.count = n;
  return r;
}

// --- Handles -----------------------------------------------------------------------------

Slot* Find(Handle h) {
  if (h < FirstHandle || static_cast<std::size_t>(h - FirstHandle) >= MaxHandles) return nullptr;
  Slot& s = Slots[static_cast<std::size_t>(h - FirstHandle)];
  return s.file ? &s : nullptr;
}

int FreeSlot() {
  for (std::size_t i = 0; i < MaxHandles; ++i)
    if (!Slots[i].file) return static_cast<int>(i);
  return -1;
}

Handle HandleOf(int slot) { return static_cast<Handle>(FirstHandle + slot); }

// --- Host calls ----------------------------------------------------------------------------

int OpenRetry(const std::string& path, int flags, mode_t mode = 0) {
  int fd;
  do {
    // O_CLOEXEC keeps the descriptor out of programs started later, and O_NOCTTY keeps a terminal
    // device from becoming the controlling terminal.
    fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Sets or clears an open-file-description lock; returns 0 or an errno value.
int OfdLock(int fd, short type, off_t start, off_t len) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = len;
  // The open-file-description commands require l_pid to be 0 and otherwise fail with EINVAL.
  fl.l_pid = 0;
  int rc;
  do {
    // This command does not wait: a conflicting lock is reported at once. The lock belongs to the
    // description, so it is shared by duplicates and ends when the last of them is closed.
    rc = fcntl(fd, F_OFD_SETLK, &fl);
  } while (rc < 0 && errno == EINTR);
  return rc < 0 ? errno : 0;
}

// True when another description holds a lock over [start, start + len).
bool LockedByOther(int fd, std::uint64_t start, std::uint64_t len) {
  struct flock fl {};
  // Asking about a write lock finds both read and write locks of others.
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(start);
  // A length of 0 would mean everything from start onwards; the callers pass only lengths above 0.
  fl.l_len = static_cast<off_t>(len);
  fl.l_pid = 0;
  // A failed query counts as not locked, so reading and writing go on where the file system has no
  // locks.
  if (fcntl(fd, F_OFD_GETLK, &fl) < 0) return false;
  return fl.l_type != F_UNLCK;
}

// The host may report a conflicting lock with either value.
bool IsLockConflict(int e) { return e == EAGAIN || e == EACCES; }
// File systems without byte-range locks: as DOS without its sharing support.
bool LocksUnsupported(int e) { return e == ENOLCK || e == EINVAL || e == EOPNOTSUPP; }

// "a/b" gives "a", "/x" gives "/", and a bare "x" gives "." for the current directory.
std::string Parent(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// 2 when the directory part exists, else 3.
std::uint16_t NotFound(const std::string& host) { return IsDirectory(Parent(host)) ? FileNotFound : PathNotFound; }

std::uint16_t FromErrno(int e, const std::string& host) {
  if (e == ENOENT) return NotFound(host);
  return HostFailure(e);
}

// An empty dir leaves the name relative, and a dir that ends in a slash, such as "/", gets no
// second one.
std::string Join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// The entry of dir whose name equals name (CP437) without regard to case; the first in
// byte order when there are several. Empty when there is none.
std::string MatchInDirectory(const std::string& dir, const std::string& name) {
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  // A directory that cannot be opened counts as having no match.
  if (!d) return {};
  std::string want = Cp437UpperText(name);
  std::string best;
  while (dirent* e = ::readdir(d)) {
    std::string_view host = e->d_name;
    if (host == "." || host == "..") continue;
    // An entry whose name has no exact CP437 form is passed over, since no program path could
    // spell it.
    bool lossless = false;
    std::string cp = Utf8ToCp437(host, &lossless);
    if (!lossless || Cp437UpperText(cp) != want) continue;
    // readdir returns entries in no fixed order, so the smallest name is taken to make the choice
    // repeatable: "README" wins over "Readme".
    if (best.empty() || host < best) best = std::string(host);
  }
  ::closedir(d);
  return best;
}

// Plain ASCII is the same in CP437 and UTF-8, so trying the unconverted bytes is of use only when
// this is true.
bool HasHighBytes(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// The host path for a program path: as written when it exists, else found component by
// component without regard to case. With exact_last the last component is kept as written
// (a new name), only the directories are looked up. A component that exists byte for byte
// as given is a host name that reached us unconverted, and is taken as it is.
bool Resolve(std::string_view path, std::string& host, bool exactLast = false) {
  if (path.empty()) return false;
  std::string cp(path);
  host = Cp437ToUtf8(cp);
  struct stat st {};
  if (::lstat(host.c_str(), &st) == 0) return true;
  if (HasHighBytes(cp) && ::lstat(cp.c_str(), &st) == 0) {
    host = cp;
    return true;
  }

  std::string out = cp[0] == '/' ? "/" : "";
  std::size_t i = 0;
  std::vector<std::string> parts;
  while (i < cp.size()) {
    std::size_t j = cp.find('/', i);
    if (j == std::string::npos) j = cp.size();
    if (j > i) parts.push_back(cp.substr(i, j - i));
    i = j + 1;
  }
  bool searching = true;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    std::string exact = Join(out, Cp437ToUtf8(parts[k]));
    bool last = k + 1 == parts.size();
    if (!searching || (last && exactLast) || parts[k] == "." || parts[k] == ".." || ::lstat(exact.c_str(), &st) == 0) {
      out = exact;
      continue;
    }
    if (HasHighBytes(parts[k])) {
      std::string raw = Join(out, parts[k]);
      if (::lstat(raw.c_str(), &st) == 0) {
        out = raw;
        continue;
      }
    }
    std::string found = MatchInDirectory(out, parts[k]);
    if (found.empty()) {
      out = exact;
      searching = false;
    } else {
      out = Join(out, found);
    }
  }
  if (cp.back() == '/' && !out.empty() && out.back() != '/') out += '/';
  host = out;
  return true;
}

// The handle's position: its own for a regular file, else the host's.
off_t CurrentPosition(const Slot& s) {
  return s.file->positioned ? static_cast<off_t>(s.file->position) : ::lseek(s.fd, 0, SEEK_CUR);
}
ssize_t ReadAt(const Slot& s, void* p, std::size_t n, std::uint64_t at) {
  return s.file->positioned ? ::pread(s.fd, p, n, static_cast<off_t>(at)) : ::read(s.fd, p, n);
}
ssize_t WriteAt(const Slot& s, const void* p, std::size_t n, std::uint64_t at) {
  return s.file->positioned ? ::pwrite(s.fd, p, n, static_cast<off_t>(at)) : ::write(s.fd, p, n);
}
// Where a transfer that ended at At leaves the position (the host moves its own).
void MovedTo(const Slot& s, std::uint64_t at) {
  if (s.file->positioned) s.file->position = at;
}

// A mapped page that cannot be read (a disk error, a file cut by a program that
// ignores our lock) raises SIGBUS where a read would fail: the read is then
// made again by the host, which reports the error as it always did.
sigjmp_buf MappedReadJump;
volatile sig_atomic_t InMappedRead = 0;
struct sigaction BeforeMapping {};
bool BusGuardInstalled = false;

void OnMappedReadFault(int sig) {
  if (InMappedRead) siglongjmp(MappedReadJump, 1);
  // Not ours: whoever handled it before does.
  sigaction(sig, &BeforeMapping, nullptr);
  raise(sig);
}

bool InstallBusGuard() {
  if (BusGuardInstalled) return true;
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = OnMappedReadFault;
  sa.sa_flags = SA_NODEFER;  // left by a jump, not a return
  if (sigaction(SIGBUS, &sa, &BeforeMapping) != 0) return false;
  BusGuardInstalled = true;
  return true;
}

void Unmap(OpenFile& f) {
  if (f.map != nullptr) ::munmap(f.map, f.mapped);
  f.map = nullptr;
  f.mapped = f.known = 0;
}

// Reads Want bytes at At through the mapping; false when they are not known
// to lie in the file (the host then answers, a short read at the end too).
bool MappedRead(const Slot& s, std::uint8_t* p, std::uint32_t want, std::uint64_t at) {
  OpenFile& f = *s.file;
  const std::uint64_t end = at + want;
  if (end > f.known) {
    struct stat st {};
    if (::fstat(s.fd, &st) != 0) return false;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (end > size) return false;
    if (size > f.mapped) {
      Unmap(f);
      if (!InstallBusGuard()) return false;
      // Room to grow, so that a growing file is not mapped anew at every step.
      const std::uint64_t length = std::min<std::uint64_t>(MaxPosition + 1, size + size / 2 + (1u << 20));
      void* m = ::mmap(nullptr, static_cast<std::size_t>(length), PROT_READ, MAP_SHARED, s.fd, 0);
      if (m == MAP_FAILED) return false;
      f.map = static_cast<std::uint8_t*>(m);
      f.mapped = length;
    }
    f.known = size;
  }
  if (sigsetjmp(MappedReadJump, 0) != 0) {
    InMappedRead = 0;
    f.known = 0;
    return false;
  }
  InMappedRead = 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::memcpy(p, f.map + at, want);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  InMappedRead = 0;
  return true;
}

// Closes fd and drops the file's share of it.
void Release(Slot& s) {
  ::close(s.fd);
  if (--s.file->refs == 0) {
    Unmap(*s.file);
    delete s.file;
  }
  s = Slot{};
}

// Opens path to test whether another handle has it open: an exclusive lock on the
// sentinel, which fails while any other open holds its sharing lock. On success fd holds
// the lock (close it after the change); -1 when the file could not be opened to test.
std::uint16_t ExclusiveProbe(const std::string& host, int& fd) {
  fd = OpenRetry(host, O_RDWR | O_NONBLOCK);
  bool writable = fd >= 0;
  if (fd < 0) fd = OpenRetry(host, O_RDONLY | O_NONBLOCK);
  if (fd < 0) return NoError;
  int e = OfdLock(fd, writable ? F_WRLCK : F_RDLCK, Sentinel, 1);
  if (IsLockConflict(e)) {
    ::close(fd);
    fd = -1;
    return AccessDenied;
  }
  return NoError;
}

void PackTime(time_t t, std::uint16_t& time, std::uint16_t& date) {
  std::tm tm{};
  // A time that cannot be converted or lies before 1980 becomes midnight on 1 January 1980, the
  // earliest date the format can hold.
  if (!localtime_r(&t, &tm) || tm.tm_year < 80) {
    time = 0;
    date = (1 << 5) | 1;
    return;
  }
  // The year has seven bits, so years after 2107 are stored as 2107.
  int year = std::min(tm.tm_year + 1900 - 1980, 127);
  // Seconds are stored in steps of two to fit five bits. 14:30:20 gives 14 << 11 | 30 << 5 | 10 =
  // 73CAh, and 15 March 2024 gives 44 << 9 | 3 << 5 | 15 = 586Fh.
  time = static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  date = static_cast<std::uint16_t>((year << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
}

std::uint8_t AttributesOf(const struct stat& st, std::string_view name) {
  std::uint8_t a = S_ISDIR(st.st_mode) ? AttrDirectory : AttrArchive;
  if (!(st.st_mode & S_IWUSR)) a |= AttrReadOnly;
  if (!name.empty() && name[0] == '.' && name != "." && name != "..") a |= AttrHidden;
  return a;
}

std::string_view BaseName(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  // "/a/b/" gives "b", while "/" alone gives an empty name.
  std::size_t slash = p.find_last_of('/');
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

// "*" any run of characters, "?" any one; the text and pattern upper-cased already.
bool Glob(std::string_view pat, std::string_view name) {
  // star is the place of the last "*" in the pattern, and back is where the name continues after
  // the characters that star has taken so far.
  std::size_t p = 0, n = 0, star = std::string_view::npos, back = 0;
  while (n < name.size()) {
    if (p < pat.size() && (pat[p] == '?' || pat[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pat.size() && pat[p] == '*') {
      star = p++;
      back = n;
    } else if (star != std::string_view::npos) {
      // On a mismatch the last star takes one more character and matching resumes behind it. With
      // "A*B" and "AXBXB", the first B leaves "XB" unmatched, so the star grows to "XBX" and the
      // last B fits. Earlier stars never need another try.
      p = star + 1;
      n = ++back;
    } else {
      return false;
    }
  }
  while (p < pat.size() && pat[p] == '*') ++p;
  return p == pat.size();
}

bool MatchesPattern(const std::string& patternUpper, const std::string& name) {
  if (patternUpper == "*.*" || patternUpper == "*") return true;
  std::string up = Cp437UpperText(name);
  if (Glob(patternUpper, up)) return true;
  // As on DOS, "NAME.*" also finds "NAME" without an extension.
  if (patternUpper.size() >= 2 && patternUpper.ends_with(".*") && up.find('.') == std::string::npos)
    return Glob(std::string_view(patternUpper).substr(0, patternUpper.size() - 2), up);
  return false;
}

}  // namespace

// --- Errors --------------------------------------------------------------------------------

int CriticalCodeOf(int err) {
  switch (err) {
    case EROFS:
      return CriticalWriteProtected;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
      return CriticalNotReady;
    case EIO:
      return CriticalGeneralFailure;
    default:
      return -1;
  }
}

void SetCriticalErrorHandler(CriticalErrorHandler handler) { CriticalHandler = handler; }

std::uint16_t DosErrorFromErrno(int err) {
  switch (err) {
    case 0:
      return NoError;
    case ENOENT:
      return FileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return PathNotFound;
    case EMFILE:
    case ENFILE:
      return TooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
    case EEXIST:
    case ENOTEMPTY:
    case EBUSY:
      return AccessDenied;
    case EBADF:
      return InvalidHandle;
    case ENOMEM:
      return NotEnoughMemory;
    case EINVAL:
      return InvalidAccess;
    case EXDEV:
      return NotSameDevice;
    case EAGAIN:
      return SharingViolation;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return DiskFull;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
      return DriveNotReady;
    case EIO:
    default:
      return GeneralFailure;
  }
}

// --- Files ---------------------------------------------------------------------------------

Result Open(std::string_view path, std::uint8_t mode) {
  if (const Fault* f = Hit(Op::Open)) return Error(Injected(*f));
  int access = mode & 0x07;
  int sharing = (mode >> 4) & 0x07;
  if (access > 2 || sharing > 4 || (mode & 0x08)) return Error(InvalidAccess);
  int slot = FreeSlot();
  if (slot < 0) return Error(TooManyOpenFiles);
  std::string host;
  if (!Resolve(path, host)) return Error(PathNotFound);

  // Read/write where the file allows it, so that every lock type can be taken; the
  // access asked for is checked by Read and Write.
  int fd = OpenRetry(host, O_RDWR);
  bool readable = true, writable = true;
  if (fd < 0 && access != ReadWrite && (errno == EACCES || errno == EPERM || errno == EROFS || errno == ETXTBSY)) {
    fd = OpenRetry(host, access == ReadOnly ? O_RDONLY : O_WRONLY);
    readable = access == ReadOnly;
    writable = access == WriteOnly;
  }
  if (fd < 0) return Error(FromErrno(errno, host));
  struct stat st {};
  // The read-only attribute refuses writing, also to a user the host would let write.
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) ||
      (access != ReadOnly && S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR))) {
    ::close(fd);
    return Error(AccessDenied);
  }
  bool shared = sharing == 4;
  // Opens that only read and deny writing share with each other and with deny-none
  // opens that do not write, as DOS lets them.
  const bool readersOnly = sharing == (DenyWrite >> 4) && access == ReadOnly;
  bool held = false;  // no other open can write while this one is open
  if (S_ISREG(st.st_mode)) {
    // A descriptor that cannot take the wanted lock type takes the other.
    auto typeFor = [&](short type) -> short {
      if (type == F_RDLCK && !readable) return F_WRLCK;
      if (type == F_WRLCK && !writable) return F_RDLCK;
      return type;
    };
    const short type = typeFor(shared || readersOnly ? F_RDLCK : F_WRLCK);
    int e = OfdLock(fd, type, Sentinel, 1);
    // Each mark is set before the other is looked at, so two opens racing each
    // other can both fail but never both succeed.
    const off_t mark = readersOnly ? DenyWriteMark : WriterMark;
    const off_t other = readersOnly ? WriterMark : DenyWriteMark;
    if (e == 0 && (readersOnly || (shared && access != ReadOnly))) {
      e = OfdLock(fd, typeFor(F_RDLCK), mark, 1);
      if (e == 0 && LockedByOther(fd, static_cast<std::uint64_t>(other), 1)) e = EAGAIN;
    }
    if (e != 0 && !LocksUnsupported(e)) {
      ::close(fd);
      return Error(IsLockConflict(e) ? SharingViolation : HostFailure(e));
    }
    held = e == 0 && type == F_WRLCK;
  }
  OpenFile* file = new (std::nothrow) OpenFile;
  if (!file) {
    ::close(fd);
    return Error(NotEnoughMemory);
  }
  file->can_read = access != WriteOnly;
  file->can_write = access != ReadOnly;
  file->shared = shared || readersOnly;
  file->fd_readable = readable;
  file->fd_writable = writable;
  file->positioned = S_ISREG(st.st_mode);
  file->mappable = held && readable;
  file->refs = 1;
  Slots[static_cast<std::size_t>(slot)] = Slot{fd, file, false};
  TrackOpen(*file, host, fd);
  Result r;
  r.handle = HandleOf(slot);
  r.count = static_cast<std::uint32_t>(r.handle);
  return r;
}

Result Create(std::string_view path, std::uint8_t attributes) {
  if (const Fault* f = Hit(Op::Create)) return Error(Injected(*f));
  if (CrashFired) return Error(AccessDenied);
  int slot = FreeSlot();
  if (slot < 0) return Error(TooManyOpenFiles);
  std::string host;
  if (!Resolve(path, host)) return Error(PathNotFound);
  struct stat st {};
  if (::stat(host.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode) || !(st.st_mode & S_IWUSR)) return Error(AccessDenied);
  }
  mode_t perm = (attributes & AttrReadOnly) ? 0444 : 0666;
  int fd = OpenRetry(host, O_RDWR | O_CREAT, perm);
  if (fd < 0) return Error(FromErrno(errno, host));
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return Error(AccessDenied);
  }
  bool held = false;
  if (S_ISREG(st.st_mode)) {
    // Not truncated from under another handle.
    int e = OfdLock(fd, F_WRLCK, Sentinel, 1);
    if (e != 0 && !LocksUnsupported(e)) {
      ::close(fd);
      return Error(IsLockConflict(e) ? AccessDenied : HostFailure(e));
    }
    held = e == 0;
    int rc;
    do {
      rc = ::ftruncate(fd, 0);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
      int e2 = errno;
      ::close(fd);
      return Error(HostFailure(e2));
    }
  }
  OpenFile* file = new (std::nothrow) OpenFile;
  if (!file) {
    ::close(fd);
    return Error(NotEnoughMemory);
  }
  file->can_read = file->can_write = true;
  file->fd_readable = file->fd_writable = true;
  file->positioned = S_ISREG(st.st_mode);
  file->mappable = held;
  file->refs = 1;
  Slots[static_cast<std::size_t>(slot)] = Slot{fd, file, false};
  TrackOpen(*file, host, fd);
  Result r;
  r.handle = HandleOf(slot);
  r.count = static_cast<std::uint32_t>(r.handle);
  return r;
}

Result Close(Handle h) {
  if (const Fault* f = Hit(Op::Close)) return Error(Injected(*f));
  Slot* s = Find(h);
  if (!s) return Error(InvalidHandle);
  std::uint16_t error = NoError;
  if (s->duplicate && !CrashFired) {
    ++SyncCallCount;
    int rc;
    do {
      rc = ::fsync(s->fd);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0 && errno != EINVAL && errno != EROFS)
      error = HostFailure(errno);
    else
      TrackCommit(*s->file, s->fd);
  }
  Release(*s);
  return Error(error);
}

Result Read(Handle h, void* buffer, std::uint32_t count) {
  NoteWork();
  std::uint32_t want = count;
  if (const Fault* f = Hit(Op::Read)) {
    if (!f->short_transfer) return Error(Injected(*f));
    want = std::min(count, f->short_count);
  }
  Slot* s = Find(h);
  if (!s) return Error(InvalidHandle);
  if (!s->file->can_read) return Error(AccessDenied);
  off_t pos = CurrentPosition(*s);
  if (pos < 0) return Error(HostFailure(errno));
  std::uint64_t upos = static_cast<std::uint64_t>(pos);
  if (upos >= MaxPosition)
    want = 0;
  else
    want = static_cast<std::uint32_t>(std::min<std::uint64_t>(want, MaxPosition - upos));
  if (want == 0) return Count(0);
  if (s->file->shared && LockedByOther(s->fd, upos, want)) return Error(LockViolation);
  std::uint32_t got = 0;
  auto* p = static_cast<std::uint8_t*>(buffer);
  if (s->file->mappable && MappedRead(*s, p, want, upos)) {
    MovedTo(*s, upos + want);
    return Count(want);
  }
  while (got < want) {
    ssize_t n = ReadAt(*s, p + got, want - got, upos + got);
    if (n < 0) {
      if (errno == EINTR) continue;
      MovedTo(*s, upos + got);
      Result r = Error(HostFailure(errno));
      r.count = got;
      return r;
    }
    if (n == 0) break;
    got += static_cast<std::uint32_t>(n);
  }
  MovedTo(*s, upos + got);
  return Count(got);
}

Result Write(Handle h, const void* buffer, std::uint32_t count) {
  NoteWork();
  if (CrashedWrite(true)) {
    ++OpCounts[static_cast<std::size_t>(Op::Write)];
    return Find(h) ? Count(count) : Error(InvalidHandle);
  }
  std::uint32_t want = count;
  if (const Fault* f = Hit(Op::Write)) {
    if (!f->short_transfer) return Error(Injected(*f));
    want = std::min(count, f->short_count);
  }
  Slot* s = Find(h);
  if (!s) return Error(InvalidHandle);
  if (!s->file->can_write) return Error(AccessDenied);
  off_t pos = CurrentPosition(*s);
  if (pos < 0) return Error(HostFailure(errno));
  std::uint64_t upos = static_cast<std::uint64_t>(pos);

  if (count == 0) {
    if (s->file->shared) {
      struct stat st {};
      if (::fstat(s->fd, &st) == 0) {
        // Cutting or growing the file touches the bytes between the end and the position.
        std::uint64_t end = static_cast<std::uint64_t>(st.st_size);
        std::uint64_t lo = std::min(end, upos), hi = std::max(end, upos);
        if (hi > lo && LockedByOther(s->fd, lo, hi - lo)) return Error(LockViolation);
      }
    }
    int rc;
    do {
      rc = ::ftruncate(s->fd, pos);
    } while (rc < 0 && errno == EINTR);
    // Bytes past the new end are no longer in the file.
    s->file->known = std::min(s->file->known, upos);
    if (rc < 0) return Error(HostFailure(errno));
    TrackWrite(*s->file, upos, nullptr, 0, true);
    return Count(0);
  }

  // A 32-bit position cannot pass FFFFFFFFh; what does not fit is a short write.
  if (upos >= MaxPosition)
    want = 0;
  else
    want = static_cast<std::uint32_t>(std::min<std::uint64_t>(want, MaxPosition - upos));
  if (want > 0 && s->file->shared && LockedByOther(s->fd, upos, want)) return Error(LockViolation);
  std::uint32_t done = 0;
  const auto* p = static_cast<const std::uint8_t*>(buffer);
  while (done < want) {
    ssize_t n = WriteAt(*s, p + done, want - done, upos + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) break;  // a full disk
      MovedTo(*s, upos + done);
      Result r = Error(HostFailure(errno));
      r.count = done;
      return r;
    }
    if (n == 0) break;
    done += static_cast<std::uint32_t>(n);
  }
  MovedTo(*s, upos + done);
  TrackWrite(*s->file, upos, p, done, false);
  return Count(done);
}

// --- Devices -------------------------------------------------------------------------------

namespace {

Slot* FindDevice(Handle h) {
  Slot* s = Find(h);
  return s && s->file->device ? s : nullptr;
}

}  // namespace

Result OpenDevice(std::string_view path) {
  if (const Fault* f = Hit(Op::Open)) return Error(Injected(*f));
  int slot = FreeSlot();
  if (slot < 0) return Error(TooManyOpenFiles);
  std::string host;
  if (!Resolve(path, host)) return Error(PathNotFound);
  int fd = OpenRetry(host, O_WRONLY | O_APPEND | O_NONBLOCK);
  if (fd < 0) return Error(errno == ENOENT ? NotFound(host) : DosErrorFromErrno(errno));
  OpenFile* file = new (std::nothrow) OpenFile;
  if (!file) {
    ::close(fd);
    return Error(NotEnoughMemory);
  }
  file->can_write = file->fd_writable = true;
  file->shared = true;
  file->device = true;
  file->refs = 1;
  Slots[static_cast<std::size_t>(slot)] = Slot{fd, file, false};
  Result r;
  r.handle = HandleOf(slot);
  r.count = static_cast<std::uint32_t>(r.handle);
  return r;
}

Result WriteDevice(Handle h, const void* buffer, std::uint32_t count) {
  std::uint32_t want = count;
  if (const Fault* f = Hit(Op::Write)) {
    if (!f->short_transfer) return Error(Injected(*f));
    want = std::min(count, f->short_count);
  }
  Slot* s = FindDevice(h);
  if (!s) return Error(InvalidHandle);
  for (;;) {
    ssize_t n = ::write(s->fd, buffer, want);
    if (n >= 0) return Count(static_cast<std::uint32_t>(n));
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      Result r;
      r.wouldWait = true;
      return r;
    }
    std::uint16_t e = DosErrorFromErrno(errno);
    return Error(e != NoError ? e : WriteFault);
  }
}

bool WaitWritable(Handle h, std::uint32_t ms) {
  Slot* s = FindDevice(h);
  if (!s) return false;
  pollfd p{s->fd, POLLOUT, 0};
  const int rc = ::poll(&p, 1, static_cast<int>(std::min<std::uint32_t>(ms, 0x7FFFFFFF)));
  return rc > 0 && (p.revents & POLLOUT) != 0;
}

void CloseDevice(Handle h) {
  if (Slot* s = FindDevice(h)) Release(*s);
}

Result Seek(Handle h, std::uint32_t position) {
  if (const Fault* f = Hit(Op::Seek)) return Error(Injected(*f));
  Slot* s = Find(h);
  if (!s) return Error(InvalidHandle);
  if (s->file->positioned) {
    s->file->position = position;
    return Count(position);
  }
  if (::lseek(s->fd, static_cast<off_t>(position), SEEK_SET) < 0) return Error(HostFailure(errno));
  return Count(position);
}

namespace {
// The position after a move of 0 from whence (the current place or the end).
Result SeekFrom(Handle h, int whence) {
  if (const Fault* f = Hit(Op::Seek)) return Error(Injected(*f));
  Slot* s = Find(h);
  if (!s) return Error(InvalidHandle);
  off_t pos = whence == SEEK_CUR ? CurrentPosition(*s) : ::lseek(s->fd, 0, whence);
  if (pos < 0) return Error(HostFailure(errno));
  MovedTo(*s, static_cast<std::uint64_t>(pos));
  if (static_cast<std::uint64_t>(pos) > MaxPosition) return Error(ReadFault);
  return Count(static_cast<std::uint32_t>(pos));
}
}  // namespace

Result Position(Handle h) { return SeekFrom(h, SEEK_CUR); }

Result SeekEnd(Handle h) { return SeekFrom(h, SEEK_END); }

Result FileSize(Handle h) {
  if (const Fault* f = Hit(Op::Size)) return Error(Injected(*f));
  Slot* s = Find(h);
  if (!s) return Error(InvalidHandle);
  struct stat st {};
  if (::fstat(s->fd, &st) != 0) return Error(HostFailure(errno));
  if (static_cast<std::uint64_t>(st.st_size) > MaxPosition) return Error(ReadFault);
  return Count(static_cast<std::uint32_t>(st.st_size));
}

namespace {

// fsync, or fdatasync where the file's length did not change.
Result Sync(Handle h, bool dataOnly) {
  if (CrashArmed && CrashAtCommits && !CrashFired && ++CrashSeen >= CrashNth) CrashFired = true;
  if (CrashFired) {
    ++OpCounts[static_cast<std::size_t>(Op::Commit)];
    return Find(h) ? Count(0) : Error(InvalidHandle);
  }
  if (const Fault* f = Hit(Op::Commit)) return Error(Injected(*f));
  Slot* s = Find(h);
  if (!s) return Error(InvalidHandle);
  ++(dataOnly ? DataSyncCallCount : SyncCallCount);
  int rc;
  do {
    rc = dataOnly ? ::fdatasync(s->fd) : ::fsync(s->fd);
  } while (rc < 0 && errno == EINTR);
  // EINVAL: a device or pipe, with nothing to flush.
  if (rc < 0 && errno != EINVAL && errno != EROFS) return Error(HostFailure(errno));
  TrackCommit(*s->file, s->fd);
  return Count(0);
}

}  // namespace

Result Commit(Handle h) { return Sync(h, false); }

Result CommitData(Handle h) { return Sync(h, true); }

Result Duplicate(Handle h) {
  if (const Fault* f = Hit(Op::Duplicate)) return Error(Injected(*f));
  Slot* s = Find(h);
  if (!s) return Error(InvalidHandle);
  int slot = FreeSlot();
  if (slot < 0) return Error(TooManyOpenFiles);
  int fd = ::fcntl(s->fd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return Error(HostFailure(errno));
  ++s->file->refs;
  Slots[static_cast<std::size_t>(slot)] = Slot{fd, s->file, true};
  Result r;
  r.handle = HandleOf(slot);
  r.count = static_cast<std::uint32_t>(r.handle);
  return r;
}

Result Lock(Handle h, std::uint32_t offset, std::uint32_t length) {
  if (const Fault* f = Hit(Op::Lock)) return Error(Injected(*f));
  Slot* s = Find(h);
  if (!s) return Error(InvalidHandle);
  if (length == 0) return Error(InvalidFunction);
  std::uint64_t lo = offset, hi = lo + length;
  for (const Region& r : s->file->regions)
    if (lo < r.offset + r.length && r.offset < hi) return Error(LockViolation);
  short type = s->file->fd_writable ? F_WRLCK : F_RDLCK;
  int e = OfdLock(s->fd, type, static_cast<off_t>(lo), static_cast<off_t>(length));
  if (e != 0) {
    if (IsLockConflict(e)) return Error(LockViolation);
    if (LocksUnsupported(e)) return Error(InvalidFunction);
    return Error(HostFailure(e));
  }
  try {
    s->file->regions.push_back({lo, length});
  } catch (const std::bad_alloc&) {
    OfdLock(s->fd, F_UNLCK, static_cast<off_t>(lo), static_cast<off_t>(length));
    return Error(NotEnoughMemory);
  }
  return Count(0);
}

Result Unlock(Handle h, std::uint32_t offset, std::uint32_t length) {
  if (const Fault* f = Hit(Op::Unlock)) return Error(Injected(*f));
  Slot* s = Find(h);
  if (!s) return Error(InvalidHandle);
  if (length == 0) return Error(InvalidFunction);
  auto& regions = s->file->regions;
  auto it = std::find_if(regions.begin(), regions.end(),
                         [&](const Region& r) { return r.offset == offset && r.length == length; });
  if (it == regions.end()) return Error(LockViolation);
  int e = OfdLock(s->fd, F_UNLCK, static_cast<off_t>(offset), static_cast<off_t>(length));
  if (e != 0) return Error(HostFailure(e));
  regions.erase(it);
  return Count(0);
}

Result Erase(std::string_view path) {
  if (const Fault* f = Hit(Op::Erase)) return Error(Injected(*f));
  if (CrashedWrite(false)) return Count(0);
  std::string host;
  if (!Resolve(path, host)) return Error(PathNotFound);
  struct stat st {};
  if (::lstat(host.c_str(), &st) != 0) return Error(FromErrno(errno, host));
  if (S_ISDIR(st.st_mode)) return Error(AccessDenied);
  int fd = -1;
  if (S_ISREG(st.st_mode)) {
    if (!(st.st_mode & S_IWUSR)) return Error(AccessDenied);
    if (std::uint16_t e = ExclusiveProbe(host, fd)) return Error(e);
  }
  int rc = ::unlink(host.c_str());
  int e = errno;
  if (fd >= 0) ::close(fd);
  if (rc != 0) return Error(FromErrno(e, host));
  return Count(0);
}

Result Rename(std::string_view from, std::string_view to) {
  if (const Fault* f = Hit(Op::Rename)) return Error(Injected(*f));
  if (CrashedWrite(false)) return Count(0);
  std::string src, dst;
  if (!Resolve(from, src) || !Resolve(to, dst, true)) return Error(PathNotFound);
  struct stat sst {};
  if (::lstat(src.c_str(), &sst) != 0) return Error(FromErrno(errno, src));
  // The new name must not exist, also not in another case (the same file aside).
  struct stat dstSt {};
  std::string dstDir = Parent(dst);
  if (!IsDirectory(dstDir)) return Error(PathNotFound);
  std::string variant = ::lstat(dst.c_str(), &dstSt) == 0 ? std::string(BaseName(dst))
                                                          : MatchInDirectory(dstDir, std::string(BaseName(to)));
  if (!variant.empty()) {
    struct stat vst {};
    if (::lstat(Join(dstDir, variant).c_str(), &vst) == 0 && (vst.st_ino != sst.st_ino || vst.st_dev != sst.st_dev))
      return Error(AccessDenied);
  }
  int fd = -1;
  if (S_ISREG(sst.st_mode)) {
    if (std::uint16_t e = ExclusiveProbe(src, fd)) return Error(e);
  }
  int rc = ::renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE);
  if (rc != 0 && errno == EINVAL) {
    // A file system without RENAME_NOREPLACE: test, then rename.
    struct stat tmp {};
    if (::lstat(dst.c_str(), &tmp) == 0) {
      if (fd >= 0) ::close(fd);
      return Error(AccessDenied);
    }
    rc = ::rename(src.c_str(), dst.c_str());
  }
  int e = errno;
  if (fd >= 0) ::close(fd);
  if (rc != 0) {
    if (e == EEXIST) return Error(AccessDenied);
    if (e == ENOENT) return Error(PathNotFound);
    return Error(HostFailure(e));
  }
  return Count(0);
}

Result Replace(std::string_view from, std::string_view to) {
  if (const Fault* f = Hit(Op::Rename)) return Error(Injected(*f));
  if (CrashedWrite(false)) return Count(0);
  std::string src, dst;
  if (!Resolve(from, src) || !Resolve(to, dst)) return Error(PathNotFound);
  struct stat sst {};
  if (::lstat(src.c_str(), &sst) != 0) return Error(FromErrno(errno, src));
  if (!IsDirectory(Parent(dst))) return Error(PathNotFound);
  int fd = -1;
  if (S_ISREG(sst.st_mode)) {
    if (std::uint16_t e = ExclusiveProbe(src, fd)) return Error(e);
  }
  int rc = ::rename(src.c_str(), dst.c_str());
  int e = errno;
  if (fd >= 0) ::close(fd);
  if (rc != 0) return Error(e == ENOENT ? PathNotFound : HostFailure(e));
  return Count(0);
}

Result GetAttributes(std::string_view path) {
  if (const Fault* f = Hit(Op::Attributes)) return Error(Injected(*f));
  std::string host;
  if (!Resolve(path, host)) return Error(PathNotFound);
  struct stat st {};
  if (::stat(host.c_str(), &st) != 0) return Error(FromErrno(errno, host));
  return Count(AttributesOf(st, BaseName(host)));
}

Result SetAttributes(std::string_view path, std::uint8_t attributes) {
  if (const Fault* f = Hit(Op::Attributes)) return Error(Injected(*f));
  if (CrashedWrite(false)) return Count(0);
  std::string host;
  if (!Resolve(path, host)) return Error(PathNotFound);
  struct stat st {};
  if (::stat(host.c_str(), &st) != 0) return Error(FromErrno(errno, host));
  if ((attributes & AttrDirectory) != (S_ISDIR(st.st_mode) ? AttrDirectory : 0) && (attributes & AttrDirectory))
    return Error(AccessDenied);
  mode_t mode = st.st_mode & 07777;
  if (attributes & AttrReadOnly) {
    mode &= ~static_cast<mode_t>(0222);
  } else if (!(mode & S_IWUSR)) {
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode |= S_IWUSR | (0222 & ~mask & ((mode & 0444) >> 1));
  }
  if (::chmod(host.c_str(), mode) != 0) return Error(FromErrno(errno, host));
  return Count(0);
}

bool Exists(std::string_view path) { return GetAttributes(path).Ok(); }

Result FileSizeByName(std::string_view path) {
  if (const Fault* f = Hit(Op::Size)) return Error(Injected(*f));
  std::string host;
  if (!Resolve(path, host)) return Error(PathNotFound);
  struct stat st {};
  if (::stat(host.c_str(), &st) != 0) return Error(FromErrno(errno, host));
  if (!S_ISREG(st.st_mode)) return Error(AccessDenied);
  return Count(st.st_size > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<std::uint32_t>(st.st_size));
}

bool SameFile(std::string_view a, std::string_view b) {
  if (Hit(Op::Attributes) != nullptr) return false;
  std::string ha, hb;
  if (!Resolve(a, ha) || !Resolve(b, hb)) return false;
  struct stat sa {
  }, sb{};
  if (::stat(ha.c_str(), &sa) != 0 || ::stat(hb.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::string CurrentDirectory() {
  std::string buf(4096, '\0');
  if (::getcwd(buf.data(), buf.size()) == nullptr) return std::string();
  buf.resize(std::char_traits<char>::length(buf.c_str()));
  return buf;
}

std::string ProgramFile() {
  std::string buf(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return std::string();
  buf.resize(static_cast<std::size_t>(n));
  return buf;
}

std::string HostPath(std::string_view path) {
  std::string host;
  return Resolve(path, host) ? host : std::string();
}

Result FindFirst(std::string_view pattern, std::uint8_t attributes, FindData& out) {
  if (const Fault* f = Hit(Op::Find)) return Error(Injected(*f));
  out = FindData{};
  try {
    std::string cp(pattern);
    std::size_t slash = cp.find_last_of('/');
    std::string dirCp = slash == std::string::npos ? "" : cp.substr(0, slash + 1);
    std::string namePat = Cp437UpperText(slash == std::string::npos ? cp : cp.substr(slash + 1));
    std::string dir;
    if (dirCp.empty()) {
      dir = ".";
    } else if (!Resolve(dirCp, dir)) {
      return Error(PathNotFound);
    }
    DIR* d = ::opendir(dir.c_str());
    if (!d) {
      int e = errno;
      return Error(e == ENOENT || e == ENOTDIR ? PathNotFound : HostFailure(e));
    }
    struct stat dst {
    }, root{};
    bool isRoot = ::stat(dir.c_str(), &dst) == 0 && ::stat("/", &root) == 0 && dst.st_ino == root.st_ino &&
                  dst.st_dev == root.st_dev;
    std::vector<FindData> found;
    while (dirent* e = ::readdir(d)) {
      NoteWork();
      std::string_view host = e->d_name;
      bool dots = host == "." || host == "..";
      if (dots && (isRoot || !(attributes & AttrDirectory))) continue;
      bool lossless = false;
      std::string name = Utf8ToCp437(host, &lossless);
      if (!lossless || !MatchesPattern(namePat, name)) continue;
      struct stat st {};
      if (::stat(Join(dir, std::string(host)).c_str(), &st) != 0) continue;
      FindData fd;
      fd.attributes = AttributesOf(st, host);
      std::uint8_t special = fd.attributes & (AttrHidden | AttrSystem | AttrDirectory);
      if ((special & attributes) != special) continue;
      fd.name = std::move(name);
      fd.size = static_cast<std::uint64_t>(st.st_size) > MaxPosition ? static_cast<std::uint32_t>(MaxPosition)
                                                                     : static_cast<std::uint32_t>(st.st_size);
      PackTime(st.st_mtime, fd.time, fd.date);
      found.push_back(std::move(fd));
    }
    ::closedir(d);
    if (found.empty()) return Error(NoMoreFiles);
    // Kept in reverse, so FindNext takes from the back.
    std::sort(found.begin(), found.end(), [](const FindData& a, const FindData& b) { return a.name > b.name; });
    out = std::move(found.back());
    found.pop_back();
    out.pending = std::move(found);
    return Count(0);
  } catch (const std::bad_alloc&) {
    out = FindData{};
    return Error(NotEnoughMemory);
  }
}

Result FindNext(FindData& data) {
  if (const Fault* f = Hit(Op::Find)) return Error(Injected(*f));
  if (data.pending.empty()) return Error(NoMoreFiles);
  std::vector<FindData> rest = std::move(data.pending);
  data = std::move(rest.back());
  rest.pop_back();
  data.pending = std::move(rest);
  return Count(0);
}

// Accepted without effect: locks are tried once and a conflict is reported at once.
Result SetSharingRetry(std::uint16_t, std::uint16_t) { return Count(0); }

Result IsRemoteDrive(std::uint8_t drive) {
  if (drive != 0) return Error(InvalidDrive);
  struct statfs fs {};
  if (::statfs(".", &fs) != 0) return Error(HostFailure(errno));
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x564C:      // NCP
      return Count(0x1000);
    default:
      return Count(0);
  }
}

// --- Clock and version ---------------------------------------------------------------------

DosTime GetTime() {
  // The clock is read once, so the fields belong together. 45,296,780 ms gives 12:34:56 and 78
  // hundredths.
  std::uint32_t ms = TimeOfDayMs();
  DosTime t;
  t.hour = static_cast<std::uint8_t>(ms / 3'600'000);
  t.minute = static_cast<std::uint8_t>(ms / 60'000 % 60);
  t.second = static_cast<std::uint8_t>(ms / 1000 % 60);
  t.hundredths = static_cast<std::uint8_t>(ms % 1000 / 10);
  return t;
}

DosDate GetDate() {
  CalendarDate c = Today();
  DosDate d;
  d.year = c.year;
  d.month = c.month;
  d.day = c.day;
  d.weekday = c.weekday;
  return d;
}

std::uint16_t Version() { return ReportedVersion; }
void SetVersion(std::uint8_t major, std::uint8_t minor) {
  ReportedVersion = static_cast<std::uint16_t>(major | (minor << 8));
}

// --- Fault injection -----------------------------------------------------------------------

void InjectFault(const Fault& fault) {
  Armed a{fault, 0, false};
  if (a.fault.nth == 0) a.fault.nth = 1;
  ArmedFaults.push_back(a);
}

void CrashAtWrite(std::uint32_t nth) {
  CrashArmed = true;
  CrashNth = nth == 0 ? 1 : nth;
  CrashSeen = 0;
  CrashAtCommits = false;
  CrashFired = false;
}

void CrashAtWriteOrCommit(std::uint32_t nth) {
  CrashAtWrite(nth);
  CrashAtCommits = true;
}

bool Crashed() { return CrashFired; }

void ClearFaults() {
  ArmedFaults.clear();
  OpCounts.fill(0);
  CrashArmed = false;
  CrashNth = CrashSeen = 0;
  CrashAtCommits = false;
  CrashFired = false;
}

std::uint32_t OperationCount(Op op) { return OpCounts[static_cast<std::size_t>(op)]; }

void CloseAllHandles() {
  for (Slot& s : Slots)
    if (s.file) Release(s);
}

std::size_t OpenHandleCount() {
  return static_cast<std::size_t>(
      std::count_if(Slots.begin(), Slots.end(), [](const Slot& s) { return s.file != nullptr; }));
}

// --- Commit counts and power loss ----------------------------------------------------------

namespace {

// A file written in power-loss mode: its bytes as of its last commit, and the
// writes made since, in order.
struct TrackedWrite {
  std::uint64_t offset;
  std::vector<std::uint8_t> bytes;
  bool truncate;
};
struct TrackedFile {
  std::string host;
  std::vector<std::uint8_t> committed;
  std::vector<TrackedWrite> pending;
};
bool PowerTracking = false;
std::vector<TrackedFile> TrackedFiles;

std::vector<std::uint8_t> ReadWhole(int fd) {
  std::vector<std::uint8_t> bytes;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return bytes;
  bytes.resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

void TrackOpen(OpenFile& file, const std::string& host, int fd) {
  if (!PowerTracking) return;
  for (std::size_t i = 0; i < TrackedFiles.size(); ++i)
    if (TrackedFiles[i].host == host) {
      file.tracked = static_cast<int>(i);
      return;
    }
  // What a file holds when it is first seen is on the disk already.
  TrackedFiles.push_back(TrackedFile{host, ReadWhole(fd), {}});
  file.tracked = static_cast<int>(TrackedFiles.size() - 1);
}

void TrackWrite(const OpenFile& file, std::uint64_t offset, const void* bytes, std::uint32_t count, bool truncate) {
  if (!PowerTracking || file.tracked < 0) return;
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  TrackedFiles[static_cast<std::size_t>(file.tracked)].pending.push_back(
      TrackedWrite{offset, std::vector<std::uint8_t>(p, p + count), truncate});
}

void TrackCommit(const OpenFile& file, int fd) {
  if (!PowerTracking || file.tracked < 0) return;
  TrackedFile& t = TrackedFiles[static_cast<std::size_t>(file.tracked)];
  t.committed = ReadWhole(fd);
  t.pending.clear();
}

constexpr std::uint64_t Sector = 512;

// What the disk keeps of one write made since the file's last commit.
enum class Fate { Lost, Kept, Torn, Garbled, LengthOnly, BytesOnly };

// A small generator of its own: the cut must not disturb anybody's sequence.
class CutRandom {
 public:
  explicit CutRandom(std::uint32_t seed) : state_(seed * 2654435761u + 0x9E3779B9u) {}
  std::uint32_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  std::uint32_t Below(std::uint32_t n) { return n == 0 ? 0 : Next() % n; }

 private:
  std::uint32_t state_;
};

Fate PickFate(CutRandom& rng) {
  const std::uint32_t r = rng.Below(20);
  if (r < 5) return Fate::Lost;
  if (r < 11) return Fate::Kept;
  if (r < 14) return Fate::Torn;
  if (r < 17) return Fate::Garbled;
  if (r < 19) return Fate::LengthOnly;
  return Fate::BytesOnly;
}

void Put(std::vector<std::uint8_t>& image, std::uint64_t at, const std::uint8_t* bytes, std::uint64_t n) {
  if (image.size() < at + n) image.resize(static_cast<std::size_t>(at + n));
  std::copy(bytes, bytes + n, image.begin() + static_cast<std::ptrdiff_t>(at));
}

void Apply(std::vector<std::uint8_t>& image, const TrackedWrite& w, Fate fate, CutRandom& rng) {
  if (fate == Fate::Lost) return;
  if (w.truncate) {
    image.resize(static_cast<std::size_t>(w.offset));
    return;
  }
  const std::uint64_t begin = w.offset, end = w.offset + w.bytes.size();
  if (begin == end) return;
  const std::uint64_t oldEnd = image.size();
  // Sectors of the file the write touches.
  const std::uint64_t first = begin / Sector, last = (end - 1) / Sector;
  const std::uint64_t sectors = last - first + 1;
  if (fate == Fate::Torn && sectors < 2) fate = Fate::Kept;
  if ((fate == Fate::LengthOnly || fate == Fate::BytesOnly) && end <= oldEnd) fate = Fate::Kept;
  switch (fate) {
    case Fate::Kept:
      Put(image, begin, w.bytes.data(), w.bytes.size());
      break;
    case Fate::Torn: {
      const std::uint64_t keep = 1 + rng.Below(static_cast<std::uint32_t>(sectors - 1));
      const std::uint64_t stop = std::min(end, (first + keep) * Sector);
      Put(image, begin, w.bytes.data(), stop - begin);
      break;
    }
    case Fate::Garbled: {
      const std::uint64_t s = first + rng.Below(static_cast<std::uint32_t>(sectors));
      const std::uint64_t lo = std::max(begin, s * Sector), hi = std::min(end, (s + 1) * Sector);
      std::vector<std::uint8_t> before(static_cast<std::size_t>(hi - lo), 0);
      for (std::uint64_t i = lo; i < hi && i < oldEnd; ++i)
        before[static_cast<std::size_t>(i - lo)] = image[static_cast<std::size_t>(i)];
      Put(image, begin, w.bytes.data(), w.bytes.size());
      for (std::uint64_t i = lo; i < hi; ++i) {
        std::uint8_t g = static_cast<std::uint8_t>(rng.Next() >> 11);
        // Neither the old nor the new byte.
        while (g == w.bytes[static_cast<std::size_t>(i - begin)] ||
               (i < oldEnd && g == before[static_cast<std::size_t>(i - lo)]))
          ++g;
        image[static_cast<std::size_t>(i)] = g;
      }
      break;
    }
    case Fate::LengthOnly:
      image.resize(static_cast<std::size_t>(end), 0);
      break;
    case Fate::BytesOnly:
      if (begin < oldEnd) Put(image, begin, w.bytes.data(), oldEnd - begin);
      break;
    case Fate::Lost:
      break;
  }
}

std::vector<std::uint8_t> ImageAfterCut(const TrackedFile& t, CutRandom& rng, std::uint32_t seed) {
  std::vector<std::uint8_t> image = t.committed;
  if (seed == 0) return image;
  std::vector<std::size_t> order(t.pending.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  if (seed == 1) {
    for (const TrackedWrite& w : t.pending) Apply(image, w, Fate::Kept, rng);
    return image;
  }
  for (std::size_t i = order.size(); i > 1; --i)
    std::swap(order[i - 1], order[rng.Below(static_cast<std::uint32_t>(i))]);
  for (std::size_t i : order) Apply(image, t.pending[i], PickFate(rng), rng);
  return image;
}

}  // namespace

std::uint32_t SyncCount() { return SyncCallCount; }
std::uint32_t DataSyncCount() { return DataSyncCallCount; }

void TrackPowerLoss(bool on) {
  PowerTracking = on;
  TrackedFiles.clear();
}

std::size_t UncommittedWrites() {
  std::size_t n = 0;
  for (const TrackedFile& t : TrackedFiles) n += t.pending.size();
  return n;
}

std::vector<CutImage> PowerCutState(std::uint32_t seed) {
  CutRandom rng(seed);
  std::vector<CutImage> out;
  for (const TrackedFile& t : TrackedFiles) out.push_back(CutImage{t.host, ImageAfterCut(t, rng, seed)});
  return out;
}

void PowerCut(std::uint32_t seed) {
  // The files are written anew under the handles: their sizes are asked again.
  for (Slot& s : Slots)
    if (s.file != nullptr) s.file->known = 0;
  for (const CutImage& c : PowerCutState(seed)) {
    int fd = OpenRetry(c.host, O_WRONLY | O_TRUNC);
    if (fd < 0) continue;
    std::size_t done = 0;
    while (done < c.bytes.size()) {
      ssize_t n = ::write(fd, c.bytes.data() + done, c.bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);
  }
  TrackedFiles.clear();
}

}  // namespace platform::dos
