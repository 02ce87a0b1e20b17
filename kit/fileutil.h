// File tests and the full path from the current directory; the path texts
// themselves are platform/core/path.h's.
#pragma once

#include <string>
#include <string_view>

#include "platform/core/path.h"

namespace kit {

// A regular file (or other non-directory) exists; a directory does not count.
bool FileExists(const std::string& path);
bool IsDirectory(const std::string& path);
// The path resolved against the current directory (platform::ResolvePath).
std::string FullPath(std::string_view path);
// Looks for a file: the name itself, then the program's own directory,
// then each directory of PATH; name becomes the one found. False when none.
bool FindOnPath(std::string& name);
// "*" and "?" wildcard match (without regard to case when foldCase).
bool MatchesMask(std::string_view name, std::string_view mask, bool foldCase = true);

}  // namespace kit
