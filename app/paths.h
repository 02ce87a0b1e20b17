// The application's paths: names expanded to full paths, the host's name for a
// program path, file and directory tests, the current and the program
// directory, and erasing a file with a report. The path texts themselves are
// platform/core/path.h's, the file tests kit/fileutil.h's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace app {

// The longest path the program's texts hold.
constexpr std::size_t MaxPathLength = 255;

// The name expanded to a full path (kit::FullPath). Names are never cut to
// DOS lengths here.
void NormalizeFileName(std::string& name);

// The host's name for a program path, found as the DOS file layer finds it:
// the path converted from CP437 (or byte for byte as given) when that exists,
// else component by component a name that differs only in case; a part that
// does not exist keeps the name as given. What every file operation here
// opens or creates.
std::string HostPath(const std::string& path);
// The existing file or directory that `path` names: the exact name when it
// exists, else, component by component, a name that differs only in case.
// Empty when nothing matches.
std::string FindExistingPath(const std::string& path);
// A directory exists under this name (found as FindExistingPath finds it).
bool DirectoryExists(const std::string& path);
// 32-bit size of the file, 0 when it does not exist.
uint32_t FileSizeOf(const std::string& path);

// The current directory, ending in "/".
std::string CurrentDirectory();
// The directory of the running program's file, ending in "/".
std::string ProgramFileDirectory();
// The program's directory: the environment variable `varName` when it is set
// and not empty, else the program file's directory; when the chosen directory
// does not exist, the current directory. Always a full path ending in "/".
std::string HomeDirectory(const char* varName);
// The same choice with the inputs given (null: the variable is not set).
std::string ChooseProgramDirectory(const char* envValue, const std::string& programDir);

enum class EraseResult : uint8_t { NotThere, Erased, Failed };
// Erases Name if it exists (a directory does not count). A failure shows
// " Error! " "Could not erase the file <Name>." through Say and the caller
// goes on.
EraseResult EraseFile(const std::string& name);

}  // namespace app
