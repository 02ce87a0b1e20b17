// The application's text files (settings, layout). Lines are read in CP437 as
// they are; a line longer than `maxLine` characters keeps its first `maxLine`
// and the rest of it is dropped. LF or CR LF end a line.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "app/status.h"

namespace app {

AppStatus ReadTextLines(const std::string& path, std::vector<std::string>& lines, std::size_t maxLine = 255);
// The whole file as it is.
AppStatus ReadFileWhole(const std::string& path, std::string& bytes);
// Writes the lines, each ended by CR LF, to a new file beside `path` and
// renames it over `path`, so a failure leaves the old file as it was.
AppStatus WriteTextFileReplacing(const std::string& path, const std::vector<std::string>& lines);
// The same for a file of bytes.
AppStatus WriteFileReplacing(const std::string& path, const std::string& bytes);

}  // namespace app
