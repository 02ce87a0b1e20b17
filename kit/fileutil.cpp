/*
 * Tests paths through the DOS attribute call, searches for a file and matches wildcard masks.
 * FindOnPath puts each candidate through FileExists, so a directory of the same name is passed
 * over; MatchesMask works on the text alone and does not ask whether the name exists.
 */
#include "kit/fileutil.h"

#include <cstdlib>
#include <vector>

#include "platform/core/path.h"
#include "platform/core/textutil.h"
#include "platform/dos/dos.h"

namespace kit {

using platform::DirectoryOf;
using platform::FileNameOf;
using platform::JoinPath;

bool FileExists(const std::string& path) {
  const platform::dos::Result attr = platform::dos::GetAttributes(path);
  return !path.empty() && attr.Ok() && (attr.count & platform::dos::AttrDirectory) == 0;
}

bool IsDirectory(const std::string& path) {
  const platform::dos::Result attr = platform::dos::GetAttributes(path);
  return !path.empty() && attr.Ok() && (attr.count & platform::dos::AttrDirectory) != 0;
}

std::string FullPath(std::string_view path) { return platform::ResolvePath(path, platform::dos::CurrentDirectory()); }

bool FindOnPath(std::string& name) {
  if (name.empty()) return false;
  if (FileExists(name)) return true;
  std::string base = platform::FileNameOf(name);
  const std::string self = platform::dos::ProgramFile();
  if (!self.empty()) {
    std::string candidate = platform::JoinPath(platform::DirectoryOf(self), base);
    if (FileExists(candidate)) {
      name = candidate;
      return true;
    }
  }
  const char* path = std::getenv("PATH");
  // A name with a slash has been tried as given and beside the program; it is not looked for along
  // PATH.
  if (path == nullptr || name.find('/') != std::string::npos) return false;
  std::string p = path;
  size_t i = 0;
  // The <= lets an empty last entry count: for "/bin:" i reaches 5, the size, and that entry is
  // searched as ".".
  while (i <= p.size()) {
    size_t j = p.find(':', i);
    if (j == std::string::npos) j = p.size();
    std::string dir = p.substr(i, j - i);
    std::string candidate = platform::JoinPath(dir.empty() ? "." : dir, base);
    if (FileExists(candidate)) {
      name = candidate;
      return true;
    }
    i = j + 1;
  }
  return false;
}

namespace {
// Walks both texts once and falls back only to the latest star, which needs no recursion. For
// "abcb" and "*b" the star first takes "a", the b matches, c does not, and the star grows to "abc"
// before the last b fits.
bool Match(std::string_view n, std::string_view m, bool fold) {
  size_t ni = 0, mi = 0, starM = std::string_view::npos, starN = 0;
  auto same = [&](char a, char b) { return fold ? platform::UpperChar(a) == platform::UpperChar(b) : a == b; };
  while (ni < n.size()) {
    if (mi < m.size() && (m[mi] == '?' || same(m[mi], n[ni]))) {
      ++ni;
      ++mi;
    } else if (mi < m.size() && m[mi] == '*') {
      starM = mi++;
      starN = ni;
    } else if (starM != std::string_view::npos) {
      // The star swallows one more character and the mask resumes just after it.
      mi = starM + 1;
      ni = ++starN;
    } else {
      return false;
    }
  }
  while (mi < m.size() && m[mi] == '*') ++mi;
  // A mask with more than stars left over fails: "a?" does not match "a".
  return mi == m.size();
}
}  // namespace

bool MatchesMask(std::string_view name, std::string_view mask, bool foldCase) {
  // "*.*" matches names without an extension too, as on DOS.
  if (mask == "*.*") return true;
  return Match(name, mask, foldCase);
}

}  // namespace kit
