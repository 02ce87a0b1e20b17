// Connects the program's parts into the call points of the frame, the main
// menu, the database session and the record form. The main block calls it
// once before MainBody; tests of the whole program call it the same way.
#pragma once

void InstallProgramParts();
