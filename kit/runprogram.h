// Running another program: with an argument vector, never through a
// shell. The display is given back to the terminal and the mouse turned
// off while it runs; both are taken back afterwards and the screen drawn
// again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kit {

// Runs path with args (args[0] is the program's name as it sees it; empty
// args give it path). Returns 0 with the program's exit code (128 + the
// signal when a signal ended it), or a DOS error when it could not be run:
// 2 not found, 5 access denied, 8 no memory, 11 not a program, 31 any
// other failure.
uint16_t RunProgram(const std::string& path, const std::vector<std::string>& args, int& exitCode);

}  // namespace kit
