// The one family of path helpers every layer uses: paths in the host's form
// ("/" separates directories, no drives), taken apart and put together as
// texts. Nothing here touches the disk.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

constexpr char PathSeparator = '/';

// The name after the last "/".
std::string FileNameOf(std::string_view path);
// Up to the last "/", without it unless it is the root.
std::string DirectoryOf(std::string_view path);
// Up to the last "/", with it ("" when there is none).
std::string DirectoryWithSlashOf(std::string_view path);
// The path with one "/" at the end (empty stays empty).
std::string WithTrailingSlash(std::string_view path);
// Where the "." that starts the name part's extension is, npos when it has none:
// ".profile" has none, and "." and ".." name directories. `separators` are the
// characters that end a directory ("\" too for names written the DOS way).
std::size_t ExtensionDot(std::string_view path, std::string_view separators = "/");
// Extension of the name part with its ".", or empty.
std::string ExtensionOf(std::string_view path);
bool HasExtension(std::string_view path);
// True when the path's extension is `ext` (".DAT"), without regard to case.
bool ExtensionIs(std::string_view path, std::string_view ext);
// The path with its name part's extension replaced by, or given, `ext` (with or without
// its "."; empty removes the extension); unchanged when the name part is empty.
std::string WithExtension(std::string_view path, std::string_view ext);
// The path given `ext` when its name part has no extension.
std::string WithDefaultExtension(std::string_view path, std::string_view ext);
// The path without the extension of its name part; unchanged when the name part is empty.
std::string WithoutExtension(std::string_view path);
std::string JoinPath(std::string_view dir, std::string_view name);
// A path that starts at the root (what a drive letter meant on DOS).
inline bool IsAbsolutePath(std::string_view path) { return !path.empty() && path[0] == PathSeparator; }
// The full path: a relative path is taken from `currentDirectory` (the root when
// that is empty), "." and ".." parts are resolved by name, and a path that ends
// in "/", "." or ".." names a directory and ends in "/". Empty stays empty.
std::string ResolvePath(std::string_view path, std::string_view currentDirectory);

}  // namespace platform
