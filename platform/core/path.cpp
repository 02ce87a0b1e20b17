#include "platform/core/path.h"

#include <vector>

#include "platform/core/textutil.h"

namespace platform {

std::string FileNameOf(std::string_view path) {
  const std::size_t p = path.find_last_of(PathSeparator);
  return std::string(p == std::string_view::npos ? path : path.substr(p + 1));
}

std::string DirectoryOf(std::string_view path) {
  const std::size_t p = path.find_last_of(PathSeparator);
  if (p == std::string_view::npos) return "";
  if (p == 0) return "/";
  return std::string(path.substr(0, p));
}

std::string DirectoryWithSlashOf(std::string_view path) {
  const std::size_t p = path.find_last_of(PathSeparator);
  return p == std::string_view::npos ? std::string() : std::string(path.substr(0, p + 1));
}

std::string WithTrailingSlash(std::string_view path) {
  std::string d(path);
  if (!d.empty() && d.back() != PathSeparator) d.push_back(PathSeparator);
  return d;
}

std::size_t ExtensionDot(std::string_view path, std::string_view separators) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return std::string_view::npos;
  if (path.find_first_of(separators, dot + 1) != std::string_view::npos) return std::string_view::npos;
  auto separator = [&](std::size_t i) { return separators.find(path[i]) != std::string_view::npos; };
  if (dot == 0 || separator(dot - 1)) return std::string_view::npos;
  if (path[dot - 1] == '.' && (dot == 1 || separator(dot - 2))) return std::string_view::npos;
  return dot;
}

std::string ExtensionOf(std::string_view path) {
  const std::size_t dot = ExtensionDot(path);
  return dot == std::string_view::npos ? std::string() : std::string(path.substr(dot));
}

bool HasExtension(std::string_view path) { return !ExtensionOf(path).empty(); }

bool ExtensionIs(std::string_view path, std::string_view ext) { return UpperText(ExtensionOf(path)) == UpperText(ext); }

std::string WithExtension(std::string_view path, std::string_view ext) {
  std::string p(path);
  if (FileNameOf(p).empty()) return p;
  p.resize(p.size() - ExtensionOf(p).size());
  if (!ext.empty() && ext[0] != '.') p.push_back('.');
  p += ext;
  return p;
}

std::string WithDefaultExtension(std::string_view path, std::string_view ext) {
  if (HasExtension(path)) return std::string(path);
  return WithExtension(path, ext);
}

std::string WithoutExtension(std::string_view path) { return WithExtension(path, ""); }

std::string JoinPath(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  return WithTrailingSlash(dir) + std::string(name);
}

std::string ResolvePath(std::string_view path, std::string_view currentDirectory) {
  if (path.empty()) return "";
  std::string full(path);
  if (!IsAbsolutePath(full)) full = WithTrailingSlash(currentDirectory.empty() ? "/" : currentDirectory) + full;
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i <= full.size()) {
    std::size_t j = full.find(PathSeparator, i);
    if (j == std::string::npos) j = full.size();
    std::string part = full.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(std::move(part));
    }
    i = j + 1;
  }
  std::string out;
  for (const std::string& p : parts) out += PathSeparator + p;
  if (out.empty()) return "/";
  const std::string last = FileNameOf(path);
  if (path.back() == PathSeparator || last == "." || last == "..") out += PathSeparator;
  return out;
}

}  // namespace platform
