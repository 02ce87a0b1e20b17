// File, path and text utilities shared by the application: paths in the host's
// form ("/" separators, no drives), the program directory, erasing a file with a
// report, the application's own text files (CR LF written, LF alone accepted),
// and the small string operations. No screen code: messages go through Say
// (app/messages.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "kit/fileutil.h"

namespace app {

// ---------------------------------------------------------------------------
// Status of an operation on one of the application's own files.

enum class AppError : uint8_t {
  None = 0,
  NotFound,      // the file or its directory does not exist
  Exists,        // a file that must be new already exists
  AccessDenied,  // the host refused the access
  ReadError,     // a read failed or the file ended too soon
  WriteError,    // a write, flush or rename failed
  BadFormat,     // the file's contents are not valid
  PathTooLong,   // a path longer than the program's text allows
  NoMemory,
  BadArgument,
};

struct AppStatus {
  AppError error = AppError::None;
  // The run-time library's I/O error number for the failure (2 file not found,
  // 3 path not found, 5 access denied, 100 read, 101 write, ...); 0 on success.
  int ioCode = 0;
  std::string message;  // a sentence that can be shown to the user

  bool Ok() const { return error == AppError::None; }
  static AppStatus Success() { return {}; }
  static AppStatus Fail(AppError e, int code, std::string text) { return AppStatus{e, code, std::move(text)}; }
};

// The run-time I/O error number for a DOS error number; `fallback` when none fits.
int IoCodeFromDos(std::uint16_t error, int fallback);
// What the host says about a failure with that DOS error number, for a message.
std::string DosErrorText(std::uint16_t error);

// ---------------------------------------------------------------------------
// Paths.

constexpr std::size_t MaxPathLength = 255;
constexpr char PathSeparator = '/';

// Path with a "/" added when its last character is not "/"; empty stays empty.
std::string WithTrailingSlash(const std::string& path);
// The directory part (ending in "/") followed by the name part without its
// extension; the path unchanged when its name part is empty.
std::string WithoutExtension(const std::string& path);
// The name part (after the last "/"), and the extension of the name part with
// its "." (".DAT"), "" when it has none: the kit's.
using kit::ExtensionOf;
using kit::FileNameOf;
// The directory part including its final "/" ("" when there is none).
std::string DirectoryWithSlashOf(const std::string& path);
// The path with the extension of its name part replaced by (or given) another
// (".DAT"): the kit's, as is kit::HasExtension (the engine has its own by that name).
using kit::WithExtension;
// True when the extensions are equal without regard to case.
bool ExtensionIs(const std::string& path, const std::string& ext);

// A path that starts at the root (what a drive letter meant on DOS).
inline bool IsAbsolutePath(const std::string& path) { return !path.empty() && path[0] == PathSeparator; }
// A full path: relative paths are taken from the current directory, "." and
// ".." parts resolved by name. Empty stays empty.
std::string ExpandPath(const std::string& path);
// The name expanded to a full path. Names are never cut to DOS lengths here.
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
// A file or a directory exists under this name (found as FindExistingPath
// finds it): the kit's.
using kit::FileExists;
using kit::IsDirectory;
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
// " Error! " "Could not erase the file <Name>." through Say and
// the caller goes on.
EraseResult EraseFile(const std::string& name);

// ---------------------------------------------------------------------------
// The application's text files (settings, layout). Lines are read in CP437 as
// they are; a line longer than `maxLine` characters keeps its first `maxLine`
// and the rest of it is dropped. LF or CR LF end a line.

AppStatus ReadTextLines(const std::string& path, std::vector<std::string>& lines, std::size_t maxLine = 255);
// The whole file as it is.
AppStatus ReadFileWhole(const std::string& path, std::string& bytes);
// Writes the lines, each ended by CR LF, to a new file beside `path` and
// renames it over `path`, so a failure leaves the old file as it was.
AppStatus WriteTextFileReplacing(const std::string& path, const std::vector<std::string>& lines);
// The same for a file of bytes.
AppStatus WriteFileReplacing(const std::string& path, const std::string& bytes);

// ---------------------------------------------------------------------------
// Text helpers (texts are CP437 bytes).

std::string PadOrCut(const std::string& s, std::size_t n);
std::string BooleanText(bool b);
// Without the blanks and control characters (codes 0 to 32) at both ends.
std::string TrimBlanks(const std::string& s);
char UpperChar(char c);
std::string UpperText(const std::string& s);
std::string LowerText(const std::string& s);
bool StartsWith(const std::string& s, const std::string& prefix);
// The value as one line of a text file: CR and LF become blanks, so that a
// value written with its key can never add a line (and a key) of its own.
std::string OneLine(const std::string& s);

// The kit's text-to-integer conversion: decimal, or hexadecimal with a trailing
// "H" or a leading "0x"; a leading "-" or "+"; trailing blanks ignored. The
// result must fit 16 bits (-32768 to 65535) and is given as it is stored in
// 16 bits. On failure errorPos is the 1-based position of the first character
// that could not be read and value is unchanged.
bool TextToInteger(const std::string& s, uint16_t& value, int& errorPos);
// Unsigned decimal, no leading zeros or blanks.
std::string IntegerText(uint32_t v);

}  // namespace app
