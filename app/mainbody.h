// The program's frame: the global state every part reads, the desktop
// with its title and status lines, the program paths, the engine's start,
// the database opened at start-up, and the two ways the program ends.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kit/window.h"

namespace app {

class DatabaseFile;
struct Program;

extern std::string VersionText;    // "Version 2.18 (P)" or "Version 2.18 (R)"
extern std::string VersionNumber;  // "2.18"
// Milliseconds of random lock waits before the user is asked.
extern uint16_t LockWaitLimit;
constexpr uint16_t InitialLockWaitLimit = 768;

extern uint8_t TitleHeaderIndex;  // 255 = none
extern uint8_t StatusHeaderIndex;
extern std::string ProgramDirectory;  // always ends in "/"
extern std::string SettingsFilePath;
extern std::string HelpFilePath;
extern std::string CurrentDatabasePath;

// What SetStatusText with the empty text puts back.
extern const char* const DefaultStatusText;

// ---- the desktop ---------------------------------------------------------

// Creates program.MainWindow and shows it; false after " Error! " "Failed to
// initialize Raw Window." (the caller ends the program with code 1).
bool OpenMainWindow(Program& program);
// The desktop window with its background pattern; false after the box.
bool DesktopBackground(std::unique_ptr<kit::RawWindow>& window, const std::string& text, bool shifted);
// The 76 characters of background row r (1 = the first interior row).
std::string DesktopLine(const std::string& text, int row, bool shifted);
// " " + TitleBar + " ", or "" when the setting is empty.
std::string TitleText();
void SetTitleLine();
// An empty text puts back the default status text.
void SetStatusText(const std::string& text);
// The status line's text colour (on 0x07).
void SetStatusHeaderColor(uint8_t color);
// The desktop built anew after another program has used the screen.
void RedrawMainWindow();

// ---- start-up --------------------------------------------------------------

extern const char* const HelpFileName;  // "VESMARA.HLP"

// ProgramDirectory from "VESMARA" or the program's own directory (or the
// directory given), SettingsFilePath beside it, HelpFilePath as
// ChooseHelpFilePath finds it.
void SetProgramPaths(const std::string& directory = "");
// The help file of the program directory; when it has none, the one beside
// the program file; when neither exists, the program directory's (the name
// the missing-file message shows).
std::string ChooseHelpFilePath(const std::string& programDirectory, const std::string& programFileDirectory);

// The engine's start: (NetworkType, page memory, expanded-memory pages),
// InitEngine unless a test gives another.
using EngineStarter = uint32_t (*)(uint8_t networkType, int32_t pageMemory, uint16_t emsPages);
// False after the boxes (the caller ends the program with code 1).
bool StartEngine(EngineStarter starter = nullptr);

// The database to open at start-up: the parameters joined, upper-cased,
// expanded, ".DAT" added to a name without an extension, looked for in
// ProgramDirectory when missing; without parameters the setting.
std::string StartupDatabasePath(const std::vector<std::string>& parameters, const std::string& startupSetting);
// The database to open at start-up opened with open (OpenDatabaseByName).
void OpenStartupDatabase(const std::vector<std::string>& parameters, const std::function<void()>& open);

// open (the work of opening by name) on CurrentDatabasePath when it names a
// file; nothing without open.
void OpenDatabaseByName(const std::function<void()>& open);

// ---- the end -----------------------------------------------------------------

// Screen reset, then the program ends with code (the exit procedures run).
[[noreturn]] void FatalExit(int16_t code);
// Disposes of the main menu and ends the program with code 0.
[[noreturn]] void Shutdown();

// ---- the main body -------------------------------------------------------------

struct MainBodyOptions {
  std::vector<std::string> parameters;  // the command line's parameters 1 .. n
  std::string programDirectory;         // empty: HomeDirectory("VESMARA")
  EngineStarter startEngine = nullptr;  // null: InitEngine
  std::function<void()> openDatabase;   // null: the program's open by name
};

// The whole run, from the desktop to the end, on the kit's current back
// end; the exit code. Everything it made is disposed of again, so tests can
// run it more than once.
int RunMainBody(Program& program, const MainBodyOptions& options);
// RunMainBody, then the end of the program with its code.
[[noreturn]] void MainBody(Program& program, const MainBodyOptions& options);

}  // namespace app
