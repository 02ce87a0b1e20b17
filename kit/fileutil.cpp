#include "kit/fileutil.h"

#include <cstdlib>
#include <vector>

#include "kit/textutil.h"
#include "platform/dos/dos.h"

namespace kit {

std::string FileNameOf(std::string_view path) {
  size_t p = path.find_last_of('/');
  return std::string(p == std::string_view::npos ? path : path.substr(p + 1));
}

std::string DirectoryOf(std::string_view path) {
  size_t p = path.find_last_of('/');
  if (p == std::string_view::npos) return "";
  if (p == 0) return "/";
  return std::string(path.substr(0, p));
}

std::string WithTrailingSlash(std::string_view dir) {
  std::string d(dir);
  if (!d.empty() && d.back() != '/') d.push_back('/');
  return d;
}

std::string ExtensionOf(std::string_view path) {
  std::string name = FileNameOf(path);
  size_t p = name.find_last_of('.');
  if (p == std::string::npos || p == 0) return "";
  return name.substr(p);
}

bool HasExtension(std::string_view path) { return !ExtensionOf(path).empty(); }

std::string WithExtension(std::string_view path, std::string_view ext) {
  std::string p(path);
  if (FileNameOf(p).empty()) return p;
  std::string e = ExtensionOf(p);
  p.resize(p.size() - e.size());
  if (!ext.empty() && ext[0] != '.') p.push_back('.');
  p += ext;
  return p;
}

std::string WithDefaultExtension(std::string_view path, std::string_view ext) {
  if (HasExtension(path)) return std::string(path);
  return WithExtension(path, ext);
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  return WithTrailingSlash(dir) + std::string(name);
}

bool FileExists(const std::string& path) {
  const platform::dos::Result attr = platform::dos::GetAttributes(path);
  return !path.empty() && attr.Ok() && (attr.count & platform::dos::kAttrDirectory) == 0;
}

bool IsDirectory(const std::string& path) {
  const platform::dos::Result attr = platform::dos::GetAttributes(path);
  return !path.empty() && attr.Ok() && (attr.count & platform::dos::kAttrDirectory) != 0;
}

std::string FullPath(std::string_view path) {
  std::string p(path);
  if (p.empty() || p[0] != '/') {
    const std::string cwd = platform::dos::CurrentDirectory();
    if (cwd.empty()) return p;
    p = WithTrailingSlash(cwd) + p;
  }
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string::npos) j = p.size();
    std::string part = p.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out;
  for (const std::string& part : parts) out += "/" + part;
  if (out.empty()) out.push_back('/');
  if (p.size() > 1 && p.back() == '/' && out != "/") out.push_back('/');
  return out;
}

bool FindOnPath(std::string& name) {
  if (name.empty()) return false;
  if (FileExists(name)) return true;
  std::string base = FileNameOf(name);
  const std::string self = platform::dos::ProgramFile();
  if (!self.empty()) {
    std::string candidate = JoinPath(DirectoryOf(self), base);
    if (FileExists(candidate)) {
      name = candidate;
      return true;
    }
  }
  const char* path = std::getenv("PATH");
  if (path == nullptr || name.find('/') != std::string::npos) return false;
  std::string p = path;
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find(':', i);
    if (j == std::string::npos) j = p.size();
    std::string dir = p.substr(i, j - i);
    std::string candidate = JoinPath(dir.empty() ? "." : dir, base);
    if (FileExists(candidate)) {
      name = candidate;
      return true;
    }
    i = j + 1;
  }
  return false;
}

namespace {
bool Match(std::string_view n, std::string_view m, bool fold) {
  size_t ni = 0, mi = 0, starM = std::string_view::npos, starN = 0;
  auto same = [&](char a, char b) {
    return fold ? UpperChar(static_cast<uint8_t>(a)) == UpperChar(static_cast<uint8_t>(b)) : a == b;
  };
  while (ni < n.size()) {
    if (mi < m.size() && (m[mi] == '?' || same(m[mi], n[ni]))) {
      ++ni;
      ++mi;
    } else if (mi < m.size() && m[mi] == '*') {
      starM = mi++;
      starN = ni;
    } else if (starM != std::string_view::npos) {
      mi = starM + 1;
      ni = ++starN;
    } else {
      return false;
    }
  }
  while (mi < m.size() && m[mi] == '*') ++mi;
  return mi == m.size();
}
}  // namespace

bool MatchesMask(std::string_view name, std::string_view mask, bool foldCase) {
  // "*.*" matches names without an extension too, as on DOS.
  if (mask == "*.*") return true;
  return Match(name, mask, foldCase);
}

}  // namespace kit
