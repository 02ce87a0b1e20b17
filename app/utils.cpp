#include "app/utils.h"

#include "platform/core/cp437.h"
#include "platform/core/work.h"
#include "platform/dos/dos.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>

namespace {

MessageHook& Hook() {
  static MessageHook hook;
  return hook;
}

bool IsBlankOrControl(unsigned char c) { return c <= 32; }

// Case folding used to find an existing name: ASCII letters only, as the names
// the program makes are upper-cased ASCII.
bool SameNameIgnoringCase(const std::string& a, const char* b) {
  std::size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

bool Exists(const std::string& p, struct stat* st) { return ::stat(p.c_str(), st) == 0; }

AppStatus WriteAll(int fd, const std::string& bytes, const std::string& path) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    platform::NoteWork();
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      return AppStatus::Fail(AppError::WriteError, IoCodeFromErrno(err, 101),
                             "The file " + path + " could not be written: " + std::strerror(err) + ".");
    }
    if (n == 0)
      return AppStatus::Fail(AppError::WriteError, 101, "The file " + path + " could not be written.");
    done += static_cast<std::size_t>(n);
  }
  return AppStatus::Ok();
}

}  // namespace

int IoCodeFromErrno(int err, int fallback) {
  switch (err) {
    case ENOENT: return 2;
    case ENOTDIR: return 3;
    case EMFILE:
    case ENFILE: return 4;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case EBUSY:
    case ETXTBSY: return 5;
    case ENAMETOOLONG: return 3;
    case ENOSPC: return 101;
    default: return fallback;
  }
}

void SetMessageHook(MessageHook hook) { Hook() = std::move(hook); }

void ShowAppMessage(const std::string& title, const std::string& text) {
  if (Hook()) Hook()(title, text);
}

// ---------------------------------------------------------------------------
// Paths

std::string AppendBackslash(const std::string& path) {
  if (path.empty() || path.back() == PathSeparator) return path;
  return path + PathSeparator;
}

std::string FileNameOf(const std::string& path) {
  std::size_t slash = path.rfind(PathSeparator);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string DirectoryOf(const std::string& path) {
  std::size_t slash = path.rfind(PathSeparator);
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

namespace {
// Position of the extension's "." in path, npos when the name part has none.
// A name that starts with "." (".profile") has no extension.
std::size_t ExtensionDot(const std::string& path) {
  std::size_t nameStart = path.rfind(PathSeparator);
  nameStart = nameStart == std::string::npos ? 0 : nameStart + 1;
  std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot <= nameStart) return std::string::npos;
  return dot;
}
}  // namespace

std::string ExtensionOf(const std::string& path) {
  std::size_t dot = ExtensionDot(path);
  return dot == std::string::npos ? std::string() : path.substr(dot);
}

bool HasExtension(const std::string& path) { return ExtensionDot(path) != std::string::npos; }

std::string CombinePath(const std::string& path) {
  if (FileNameOf(path).empty()) return path;
  std::size_t dot = ExtensionDot(path);
  return dot == std::string::npos ? path : path.substr(0, dot);
}

std::string ChangeExtension(const std::string& path, const std::string& ext) {
  if (FileNameOf(path).empty()) return path;
  return CombinePath(path) + ext;
}

bool ExtensionIs(const std::string& path, const std::string& ext) {
  return SameNameIgnoringCase(ExtensionOf(path), ext.c_str());
}

std::string CurrentDirectory() {
  std::string buf(4096, '\0');
  if (::getcwd(buf.data(), buf.size()) == nullptr) return "/";
  buf.resize(std::strlen(buf.c_str()));
  return AppendBackslash(buf);
}

std::string ExpandPath(const std::string& path) {
  if (path.empty()) return path;
  std::string full = path[0] == PathSeparator ? path : CurrentDirectory() + path;
  bool endsInSlash = full.back() == PathSeparator;
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i <= full.size()) {
    std::size_t j = full.find(PathSeparator, i);
    if (j == std::string::npos) j = full.size();
    std::string part = full.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out;
  for (const std::string& p : parts) out += PathSeparator + p;
  if (out.empty()) return "/";
  if (endsInSlash || FileNameOf(path) == "." || FileNameOf(path) == "..") out += PathSeparator;
  return out;
}

void NormalizeFileName(std::string& name) { name = ExpandPath(name); }

namespace {

bool HasHighBytes(const std::string& s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

std::string JoinHost(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == PathSeparator ? dir + name : dir + PathSeparator + name;
}

// The entry of dir whose name is `name` (CP437) without regard to case; the
// first in byte order when there are several.
std::string MatchInDirectory(const std::string& dir, const std::string& name) {
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return std::string();
  std::string want = platform::Cp437UpperText(name);
  std::string best;
  while (dirent* e = ::readdir(d)) {
    std::string host = e->d_name;
    if (host == "." || host == "..") continue;
    bool lossless = false;
    std::string cp = platform::Utf8ToCp437(host, &lossless);
    if (!lossless || platform::Cp437UpperText(cp) != want) continue;
    if (best.empty() || host < best) best = host;
  }
  ::closedir(d);
  return best;
}

}  // namespace

std::string HostPath(const std::string& path) {
  if (path.empty()) return path;
  struct stat st;
  std::string utf8 = platform::Cp437ToUtf8(path);
  if (Exists(utf8, &st)) return utf8;
  if (HasHighBytes(path) && Exists(path, &st)) return path;
  std::string out = path[0] == PathSeparator ? "/" : "";
  bool searching = true;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = path.find(PathSeparator, i);
    if (j == std::string::npos) j = path.size();
    std::string part = path.substr(i, j - i);
    i = j + 1;
    if (part.empty()) continue;
    std::string exact = JoinHost(out, platform::Cp437ToUtf8(part));
    if (!searching || part == "." || part == ".." || Exists(exact, &st)) {
      out = exact;
      continue;
    }
    if (HasHighBytes(part) && Exists(JoinHost(out, part), &st)) {
      out = JoinHost(out, part);
      continue;
    }
    std::string found = MatchInDirectory(out, part);
    if (found.empty()) {
      out = exact;
      searching = false;
    } else {
      out = JoinHost(out, found);
    }
  }
  if (path.back() == PathSeparator) out = AppendBackslash(out);
  return out;
}

std::string FindExistingPath(const std::string& path) {
  std::string host = HostPath(path);
  struct stat st;
  return !host.empty() && Exists(host, &st) ? host : std::string();
}

bool FileExists(const std::string& path) {
  std::string found = FindExistingPath(path);
  if (found.empty()) return false;
  struct stat st;
  return ::stat(found.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsDirectory(const std::string& path) {
  std::string found = FindExistingPath(path);
  if (found.empty()) return false;
  struct stat st;
  return ::stat(found.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& path) { return !path.empty() && IsDirectory(path); }

uint32_t FileSizeOf(const std::string& path) {
  std::string found = FindExistingPath(path);
  struct stat st;
  if (found.empty() || ::stat(found.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return st.st_size > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<uint32_t>(st.st_size);
}

std::string ProgramFileDirectory() {
  std::string buf(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return CurrentDirectory();
  buf.resize(static_cast<std::size_t>(n));
  std::string dir = DirectoryOf(buf);
  return dir.empty() ? CurrentDirectory() : dir;
}

std::string ChooseProgramDirectory(const char* envValue, const std::string& programDir) {
  std::string d = (envValue != nullptr && envValue[0] != '\0') ? std::string(envValue) : programDir;
  if (!DirectoryExists(d)) d = CurrentDirectory();
  return AppendBackslash(ExpandPath(d));
}

std::string HomeDirectory(const char* varName) {
  return ChooseProgramDirectory(std::getenv(varName), ProgramFileDirectory());
}

EraseResult EraseFile(const std::string& name) {
  namespace dos = platform::dos;
  if (name.empty()) return EraseResult::NotThere;
  // Through the DOS file layer, which refuses to erase a file that is open
  // anywhere: a database in use is never erased under another station.
  dos::Result attr = dos::GetAttributes(name);
  if (!attr.ok() || (attr.count & dos::kAttrDirectory) != 0) return EraseResult::NotThere;
  if ((attr.count & dos::kAttrReadOnly) != 0) dos::SetAttributes(name, 0);
  if (!dos::Erase(name).ok()) {
    ShowAppMessage(" Error! ", "Could not erase the file " + name + ".");
    return EraseResult::Failed;
  }
  return EraseResult::Erased;
}

// ---------------------------------------------------------------------------
// Text files

namespace {
AppStatus ReadLinesFrom(const std::string& path, std::vector<std::string>& lines, std::size_t maxLine);
}  // namespace

AppStatus ReadTextLines(const std::string& path, std::vector<std::string>& lines, std::size_t maxLine) {
  try {
    return ReadLinesFrom(path, lines, maxLine);
  } catch (const std::bad_alloc&) {
    lines.clear();
    return AppStatus::Fail(AppError::NoMemory, 8, "Out of memory while reading " + path + ".");
  }
}

namespace {
AppStatus ReadLinesFrom(const std::string& path, std::vector<std::string>& lines, std::size_t maxLine) {
  lines.clear();
  int fd = ::open(HostPath(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    return AppStatus::Fail(err == ENOENT ? AppError::NotFound : AppError::AccessDenied, IoCodeFromErrno(err, 2),
                           "The file " + path + " could not be opened: " + std::strerror(err) + ".");
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    return AppStatus::Fail(AppError::AccessDenied, 5, "The file " + path + " is a directory.");
  }
  std::string line;
  bool any = false;
  auto endLine = [&]() {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > maxLine) line.resize(maxLine);
    lines.push_back(std::move(line));
    line.clear();
  };
  char buf[4096];
  for (;;) {
    platform::NoteWork();
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      lines.clear();
      return AppStatus::Fail(AppError::ReadError, IoCodeFromErrno(err, 100),
                             "The file " + path + " could not be read: " + std::strerror(err) + ".");
    }
    if (n == 0) break;
    for (ssize_t k = 0; k < n; ++k) {
      char c = buf[k];
      if (c == '\n') {
        endLine();
        any = false;
      } else {
        any = true;
        // One character more than a line keeps, so that the CR of a CR LF is
        // still seen on a line of exactly maxLine characters.
        if (line.size() <= maxLine) line.push_back(c);
      }
    }
  }
  if (any) endLine();
  return AppStatus::Ok();
}
}  // namespace

AppStatus ReadFileWhole(const std::string& path, std::string& bytes) {
  bytes.clear();
  int fd = ::open(HostPath(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    return AppStatus::Fail(err == ENOENT ? AppError::NotFound : AppError::AccessDenied, IoCodeFromErrno(err, 2),
                           "The file " + path + " could not be opened: " + std::strerror(err) + ".");
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode))
    return AppStatus::Fail(AppError::AccessDenied, 5, "The file " + path + " is a directory.");
  try {
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        int err = errno;
        bytes.clear();
        return AppStatus::Fail(AppError::ReadError, IoCodeFromErrno(err, 100),
                               "The file " + path + " could not be read: " + std::strerror(err) + ".");
      }
      if (n == 0) break;
      bytes.append(buf, static_cast<std::size_t>(n));
    }
  } catch (const std::bad_alloc&) {
    bytes.clear();
    return AppStatus::Fail(AppError::NoMemory, 8, "Out of memory while reading " + path + ".");
  }
  return AppStatus::Ok();
}

AppStatus WriteFileReplacing(const std::string& path, const std::string& bytes) {
  if (path.empty() || FileNameOf(path).empty())
    return AppStatus::Fail(AppError::BadArgument, 2, "No file name was given.");
  if (path.size() > MaxPathLength)
    return AppStatus::Fail(AppError::PathTooLong, 3, "The path " + path + " is too long.");
  // Replace the file that exists under another spelling rather than make a
  // second one beside it.
  std::string target = HostPath(path);
  std::string temp = target + ".new";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    int err = errno;
    return AppStatus::Fail(err == ENOENT ? AppError::NotFound : AppError::AccessDenied, IoCodeFromErrno(err, 5),
                           "The file " + path + " could not be created: " + std::strerror(err) + ".");
  }
  AppStatus st = WriteAll(fd, bytes, path);
  if (st.ok() && ::fsync(fd) != 0) {
    int err = errno;
    st = AppStatus::Fail(AppError::WriteError, IoCodeFromErrno(err, 101),
                         "The file " + path + " could not be written: " + std::strerror(err) + ".");
  }
  if (::close(fd) != 0 && st.ok()) {
    int err = errno;
    st = AppStatus::Fail(AppError::WriteError, IoCodeFromErrno(err, 101),
                         "The file " + path + " could not be written: " + std::strerror(err) + ".");
  }
  if (st.ok() && ::rename(temp.c_str(), target.c_str()) != 0) {
    int err = errno;
    st = AppStatus::Fail(AppError::WriteError, IoCodeFromErrno(err, 101),
                         "The file " + path + " could not be replaced: " + std::strerror(err) + ".");
  }
  if (!st.ok()) ::unlink(temp.c_str());
  return st;
}

AppStatus WriteTextFileReplacing(const std::string& path, const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& l : lines) {
    bytes += l;
    bytes += "\r\n";
  }
  return WriteFileReplacing(path, bytes);
}

// ---------------------------------------------------------------------------
// Text helpers

std::string PadOrCut(const std::string& s, std::size_t n) {
  if (s.size() >= n) return s.substr(0, n);
  return s + std::string(n - s.size(), ' ');
}

std::string BooleanText(bool b) { return b ? "True" : "False"; }

std::string TrimBlanks(const std::string& s) {
  std::size_t a = 0, b = s.size();
  while (a < b && IsBlankOrControl(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && IsBlankOrControl(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

char UpperChar(char c) { return platform::Cp437Upper(c); }

std::string UpperText(const std::string& s) {
  std::string out = s;
  for (char& c : out) c = UpperChar(c);
  return out;
}

std::string LowerText(const std::string& s) {
  std::string out = s;
  for (char& c : out) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= 'A' && u <= 'Z') c = static_cast<char>(u + 32);
  }
  return out;
}

bool StartsWith(const std::string& s, const std::string& prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

std::string OneLine(const std::string& s) {
  std::string out = s;
  for (char& c : out) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return out;
}

bool TextToInteger(const std::string& s, uint16_t& value, int& errorPos) {
  std::size_t end = s.size();
  while (end > 0 && s[end - 1] == ' ') --end;
  std::size_t i = 0;
  bool negative = false;
  if (i < end && (s[i] == '-' || s[i] == '+')) {
    negative = s[i] == '-';
    ++i;
  }
  int base = 10;
  std::size_t digitsEnd = end;
  if (end - i >= 2 && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    base = 16;
    i += 2;
  } else if (end > i && (s[end - 1] == 'H' || s[end - 1] == 'h')) {
    base = 16;
    digitsEnd = end - 1;
  }
  if (i >= digitsEnd) {
    errorPos = static_cast<int>(i) + 1;
    return false;
  }
  int64_t v = 0;
  for (std::size_t k = i; k < digitsEnd; ++k) {
    unsigned char c = static_cast<unsigned char>(s[k]);
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (d < 0) {
      errorPos = static_cast<int>(k) + 1;
      return false;
    }
    v = v * base + d;
    if (v > 65535 + 32768) {
      errorPos = static_cast<int>(k) + 1;
      return false;
    }
  }
  if (negative) v = -v;
  if (v < -32768 || v > 65535) {
    errorPos = static_cast<int>(digitsEnd);
    return false;
  }
  value = static_cast<uint16_t>(v & 0xFFFF);
  errorPos = 0;
  return true;
}

std::string IntegerText(uint32_t v) { return std::to_string(v); }
