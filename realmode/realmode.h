// What only the real-mode program starts: the overlays, the expanded-memory manager
// and its page heap, and the engine's critical-error handler.
#pragma once

#include <cstdint>
#include <string>

// Logical pages of the expanded-memory manager: VESMARA_EMS_PAGES when it is a number
// from 0 (no manager) to 32768, else the default.
constexpr uint16_t DefaultEmsPages = 512;  // 8 MB
uint16_t ConfiguredEmsPages();

// The program file's full path: the running executable, else argv0 as given.
std::string ProgramFilePath(const char* argv0);

// Call once from the main block after the DOS service hooks and before the engine's
// start: the overlay start-up (which ends the program with code 1 when the overlay file
// is missing or damaged), the expanded-memory manager, the page heap, and the engine's
// critical-error handler. Each is taken down again by the exit procedures.
void StartRealMode(const char* argv0);
