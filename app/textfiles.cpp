#include "app/textfiles.h"

#include <algorithm>
#include <new>
#include <utility>

#include "app/paths.h"
#include "platform/core/path.h"
#include "platform/core/work.h"
#include "platform/dos/dos.h"

namespace app {

namespace {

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
  handle = dos::NoHandle;
  dos::Result attr = dos::GetAttributes(path);
  if (attr.Ok() && (attr.count & dos::AttrDirectory) != 0)
    return AppStatus::Fail(AppError::AccessDenied, 5, "The file " + path + " is a directory.");
  dos::Result r = dos::Open(path, dos::ReadOnly | dos::DenyNone);
  if (!r.Ok()) {
    bool missing = r.error == dos::FileNotFound || r.error == dos::PathNotFound;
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
      return DosFailure(AppError::WriteError, dos::DiskFull, 101, "The file " + path + " could not be written");
    }
    done += r.count;
  }
  return AppStatus::Success();
}

}  // namespace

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
  if (path.empty() || platform::FileNameOf(path).empty())
    return AppStatus::Fail(AppError::BadArgument, 2, "No file name was given.");
  if (path.size() > MaxPathLength)
    return AppStatus::Fail(AppError::PathTooLong, 3, "The path " + path + " is too long.");
  // Replace the file that exists under another spelling rather than make a
  // second one beside it.
  namespace dos = platform::dos;
  std::string temp = path + ".new";
  dos::Result made = dos::Create(temp);
  if (!made.Ok()) {
    bool missing = made.error == dos::FileNotFound || made.error == dos::PathNotFound;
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

AppStatus WriteTextFileReplacing(const std::string& path, const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& l : lines) {
    bytes += l;
    bytes += "\r\n";
  }
  return WriteFileReplacing(path, bytes);
}

}  // namespace app
