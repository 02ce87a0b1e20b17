// Running another program: with an argument vector, never through a
// shell. The terminal is given back while it runs and taken back after;
// the desktop is drawn again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace app {

// args[0] is the program's path. Returns 0 when the program ran, with its
// exit code in exitCode, or the DOS error why it could not be run (2 not
// found, 5 access denied, 8 no memory, 11 not a program, 31 other).
uint16_t RunProgram(const std::vector<std::string>& args, int& exitCode);

}  // namespace app
