// Connects the program's parts into the call points of the frame, the main
// menu, and the database session and record form tables of program. The main block calls it
// once before MainBody; tests of the whole program call it the same way.
#pragma once

namespace app {

struct Program;

void InstallProgramParts(Program& program);

}  // namespace app
