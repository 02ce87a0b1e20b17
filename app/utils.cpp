#include "app/utils.h"

#include "app/messages.h"
#include "platform/core/cp437.h"
#include "platform/core/work.h"
#include "platform/dos/dos.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace app {

namespace {

// The parameter is unsigned on purpose: as a signed char, CP437 letters from 128 up would be
// negative and count as blanks.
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

AppStatus DosFailure(AppError e, std::uint16_t error, int fallback, const std::string& what) {
  return AppStatus::Fail(e, IoCodeFromDos(error, fallback), what + ": " + DosErrorText(error) + ".");
}

// Closes the handle when it goes.
struct DosCloser {
  platform::dos::Handle handle;
  ~DosCloser() { platform::dos::Close(handle); }
};

// Opens a program file for reading, sharing it with everyone; a directory is refused.
AppStatus OpenForReading(const std::string& path, platform::dos::Handle& handle) {
  namespace dos = platform::dos;
  handle = dos::kNoHandle;
  dos::Result attr = dos::GetAttributes(path);
  if (attr.Ok() && (attr.count & dos::kAttrDirectory) != 0)
    return AppStatus::Fail(AppError::AccessDenied, 5, "The file " + path + " is a directory.");
  dos::Result r = dos::Open(path, dos::kReadOnly | dos::kDenyNone);
  if (!r.Ok()) {
    bool missing = r.error == dos::kFileNotFound || r.error == dos::kPathNotFound;
    return DosFailure(missing ? AppError::NotFound : AppError::AccessDenied, r.error, 2,
                      "The file " + path + " could not be opened");
  }
  handle = r.handle;
  return AppStatus::Success();
}

AppStatus WriteAll(platform::dos::Handle h, const std::string& bytes, const std::string& path) {
  namespace dos = platform::dos;
  std::size_t done = 0;
  while (done < bytes.size()) {
    platform::NoteWork();
    const std::uint32_t chunk = static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size() - done, 0x8000));
    dos::Result r = dos::Write(h, bytes.data() + done, chunk);
    if (!r.Ok()) return DosFailure(AppError::WriteError, r.error, 101, "The file " + path + " could not be written");
    // A short write is a full disk.
    if (r.count < chunk) {
      done += r.count;
      return DosFailure(AppError::WriteError, dos::kDiskFull, 101, "The file " + path + " could not be written");
    }
    done += r.count;
  }
  return AppStatus::Success();
}

}  // namespace

int IoCodeFromDos(std::uint16_t error, int fallback) {
  namespace dos = platform::dos;
  switch (error) {
    // Both are one host error, which the run-time library reported as 2.
    case dos::kFileNotFound:
    case dos::kPathNotFound:
      return 2;
    case dos::kTooManyOpenFiles:
      return 4;
    case dos::kAccessDenied:
    case dos::kSharingViolation:
    case dos::kLockViolation:
      return 5;
    case dos::kDiskFull:
      return 101;
    default:
      return fallback;
  }
}

std::string DosErrorText(std::uint16_t error) {
  namespace dos = platform::dos;
  switch (error) {
    case dos::kFileNotFound:
    case dos::kPathNotFound:
      return std::strerror(ENOENT);
    case dos::kTooManyOpenFiles:
      return std::strerror(EMFILE);
    case dos::kAccessDenied:
      return std::strerror(EACCES);
    case dos::kSharingViolation:
    case dos::kLockViolation:
      return std::strerror(EBUSY);
    case dos::kNotEnoughMemory:
      return std::strerror(ENOMEM);
    case dos::kDiskFull:
      return std::strerror(ENOSPC);
    case dos::kDriveNotReady:
      return std::strerror(ENOMEDIUM);
    default:
      return std::strerror(EIO);
  }
}

// ---------------------------------------------------------------------------
// Paths

std::string WithTrailingSlash(const std::string& path) {
  if (path.empty() || path.back() == PathSeparator) return path;
  return path + PathSeparator;
}

std::string DirectoryWithSlashOf(const std::string& path) {
  std::size_t slash = path.rfind(PathSeparator);
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

namespace {
// Position of the extension's "." in path, npos when the name part has none.
// A name that starts with "." (".profile") has no extension.
std::size_t ExtensionDot(const std::string& path) {
  // The last dot counts only when it lies after the first character of the name. In "/a.b/c" the
  // name starts at 5 and the dot is at 2, so there is no extension; "a.tar.gz" has ".gz".
  std::size_t nameStart = path.rfind(PathSeparator);
  nameStart = nameStart == std::string::npos ? 0 : nameStart + 1;
  std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot <= nameStart) return std::string::npos;
  return dot;
}
}  // namespace

std::string WithoutExtension(const std::string& path) {
  if (FileNameOf(path).empty()) return path;
  std::size_t dot = ExtensionDot(path);
  return dot == std::string::npos ? path : path.substr(0, dot);
}

// ext needs its dot: "x.dat" matches ".DAT" but not "DAT". An empty ext matches a path without
// extension.
bool ExtensionIs(const std::string& path, const std::string& ext) {
  return SameNameIgnoringCase(ExtensionOf(path), ext.c_str());
}

std::string CurrentDirectory() {
  const std::string dir = platform::dos::CurrentDirectory();
  return dir.empty() ? "/" : WithTrailingSlash(dir);
}

// Works on the text alone, without looking at the disk, so ".." after a symbolic link removes the
// link's name rather than going to the parent of its target. "/a/b/../c/" collects a and b, drops
// b, adds c and gives "/a/c/". A ".." at the root is ignored.
std::string ExpandPath(const std::string& path) {
  if (path.empty()) return path;
  std::string full = path[0] == PathSeparator ? path : CurrentDirectory() + path;
  bool endsInSlash = full.back() == PathSeparator;
  std::vector<std::string> parts;
  std::size_t i = 0;
  // i may equal the size when the path ends in a separator; that yields one last empty part, which
  // is skipped. After the last part i is size + 1 and the loop ends.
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
  // A path ending in "." or ".." names a directory, so it gets the separator too: "/a/b/.."
  // becomes "/a/".
  if (endsInSlash || FileNameOf(path) == "." || FileNameOf(path) == "..") out += PathSeparator;
  return out;
}

void NormalizeFileName(std::string& name) { name = ExpandPath(name); }

std::string HostPath(const std::string& path) { return platform::dos::HostPath(path); }

std::string FindExistingPath(const std::string& path) {
  return !path.empty() && platform::dos::Exists(path) ? HostPath(path) : std::string();
}

bool DirectoryExists(const std::string& path) { return !path.empty() && IsDirectory(path); }

uint32_t FileSizeOf(const std::string& path) {
  const platform::dos::Result size = platform::dos::FileSizeByName(path);
  return size.Ok() ? size.count : 0;
}

std::string ProgramFileDirectory() {
  const std::string self = platform::dos::ProgramFile();
  if (self.empty()) return CurrentDirectory();
  std::string dir = DirectoryWithSlashOf(self);
  return dir.empty() ? CurrentDirectory() : dir;
}

std::string ChooseProgramDirectory(const char* envValue, const std::string& programDir) {
  std::string d = (envValue != nullptr && envValue[0] != '\0') ? std::string(envValue) : programDir;
  if (!DirectoryExists(d)) d = CurrentDirectory();
  return WithTrailingSlash(ExpandPath(d));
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
  if (!attr.Ok() || (attr.count & dos::kAttrDirectory) != 0) return EraseResult::NotThere;
  if ((attr.count & dos::kAttrReadOnly) != 0) dos::SetAttributes(name, 0);
  if (!dos::Erase(name).Ok()) {
    Say(" Error! ", "Could not erase the file " + name + ".");
    return EraseResult::Failed;
  }
  return EraseResult::Erased;
}

// ---------------------------------------------------------------------------
// Text files

namespace {
AppStatus ReadLinesFrom(const std::string& path, std::vector<std::string>& lines, std::size_t maxLine);
}  // namespace

// Keeps std::bad_alloc from reaching the caller: lines read so far are dropped and the failure
// becomes error 8.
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
  platform::dos::Handle h;
  AppStatus opened = OpenForReading(path, h);
  if (!opened.Ok()) return opened;
  DosCloser closer{h};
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
    platform::dos::Result r = platform::dos::Read(h, buf, sizeof buf);
    if (!r.Ok()) {
      lines.clear();
      return DosFailure(AppError::ReadError, r.error, 100, "The file " + path + " could not be read");
    }
    const std::size_t n = r.count;
    if (n == 0) break;
    for (std::size_t k = 0; k < n; ++k) {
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
  return AppStatus::Success();
}
}  // namespace

AppStatus ReadFileWhole(const std::string& path, std::string& bytes) {
  bytes.clear();
  platform::dos::Handle h;
  AppStatus opened = OpenForReading(path, h);
  if (!opened.Ok()) return opened;
  DosCloser closer{h};
  try {
    char buf[65536];
    for (;;) {
      platform::dos::Result r = platform::dos::Read(h, buf, sizeof buf);
      if (!r.Ok()) {
        bytes.clear();
        return DosFailure(AppError::ReadError, r.error, 100, "The file " + path + " could not be read");
      }
      if (r.count == 0) break;
      bytes.append(buf, r.count);
    }
  } catch (const std::bad_alloc&) {
    bytes.clear();
    return AppStatus::Fail(AppError::NoMemory, 8, "Out of memory while reading " + path + ".");
  }
  return AppStatus::Success();
}

AppStatus WriteFileReplacing(const std::string& path, const std::string& bytes) {
  if (path.empty() || FileNameOf(path).empty())
    return AppStatus::Fail(AppError::BadArgument, 2, "No file name was given.");
  if (path.size() > MaxPathLength)
    return AppStatus::Fail(AppError::PathTooLong, 3, "The path " + path + " is too long.");
  // Replace the file that exists under another spelling rather than make a
  // second one beside it.
  namespace dos = platform::dos;
  std::string temp = path + ".new";
  dos::Result made = dos::Create(temp);
  if (!made.Ok()) {
    bool missing = made.error == dos::kFileNotFound || made.error == dos::kPathNotFound;
    return DosFailure(missing ? AppError::NotFound : AppError::AccessDenied, made.error, 5,
                      "The file " + path + " could not be created");
  }
  AppStatus st = WriteAll(made.handle, bytes, path);
  if (st.Ok()) {
    dos::Result r = dos::Commit(made.handle);
    if (!r.Ok()) st = DosFailure(AppError::WriteError, r.error, 101, "The file " + path + " could not be written");
  }
  dos::Result closed = dos::Close(made.handle);
  if (!closed.Ok() && st.Ok())
    st = DosFailure(AppError::WriteError, closed.error, 101, "The file " + path + " could not be written");
  if (st.Ok()) {
    dos::Result r = dos::Replace(temp, path);
    if (!r.Ok()) st = DosFailure(AppError::WriteError, r.error, 101, "The file " + path + " could not be replaced");
  }
  if (!st.Ok()) dos::Erase(temp);
  return st;
}

// ReadTextLines gives the same lines back as long as none contains a line break or exceeds its
// maxLine.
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

// Folds A to Z only; bytes from 128 up stay as they are, unlike in UpperText, which goes through
// the CP437 conversion.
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

// Replaces byte for byte, so the length stays the same and a CR LF becomes two blanks.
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
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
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

}  // namespace app
