// File-name helpers ("/" is the separator) and file tests.
#pragma once

#include <string>
#include <string_view>

namespace kit {

// The name after the last "/".
std::string FileNameOf(std::string_view path);
// Up to the last "/", without it unless it is the root.
std::string DirectoryOf(std::string_view path);
// The directory with one "/" at the end (empty stays empty).
std::string WithTrailingSlash(std::string_view dir);
// Extension with its ".", or empty; only the name part counts.
std::string ExtensionOf(std::string_view path);
std::string ForceExtension(std::string_view path, std::string_view ext);  // ext with or without "."
std::string DefaultExtension(std::string_view path, std::string_view ext);
std::string JoinPath(std::string_view dir, std::string_view name);
// A regular file (or other non-directory) exists; a directory does not count.
bool FileExists(const std::string& path);
bool IsDirectory(const std::string& path);
// Absolute path with "." and ".." resolved against the current directory.
std::string FullPath(std::string_view path);
// Looks for a file: the name itself, then the program's own directory,
// then each directory of PATH; name becomes the one found. False when none.
bool FindOnPath(std::string& name);
// "*" and "?" wildcard match (without regard to case when foldCase).
bool MatchesMask(std::string_view name, std::string_view mask, bool foldCase = true);

}  // namespace kit
