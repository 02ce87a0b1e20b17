#include "app/mainbody.h"

#include "app/about.h"
#include "app/dialogs/framework.h"
#include "app/dialogs/messagebox.h"
#include "app/helpglue.h"
#include "app/mainmenu.h"
#include "app/paths.h"
#include "app/program.h"
#include "app/programparts.h"
#include "app/screenutils.h"
#include "app/settings.h"
#include "app/status.h"
#include "engine/engine.h"
#include "engine/status.h"
#include "kit/fieldedit.h"
#include "kit/fileutil.h"
#include "kit/screen.h"
#include "kit/widgetkeys.h"
#include "platform/core/exit.h"
#include "platform/core/path.h"
#include "platform/core/textutil.h"

using namespace engine;

namespace app {

std::string VersionText;
std::string VersionNumber = "2.18";
uint16_t LockWaitLimit = InitialLockWaitLimit;

uint8_t TitleHeaderIndex = kit::NoHeader;
uint8_t StatusHeaderIndex = kit::NoHeader;
std::string ProgramDirectory;
std::string SettingsFilePath;
std::string HelpFilePath;
std::string CurrentDatabasePath;

const char* const HelpFileName = "VESMARA.HLP";
const char* const DefaultStatusText = " Vesmara ";

namespace {

const char* const BackgroundText = "Vesmara  ";
constexpr int BackgroundWidth = 76;

kit::ColorPair HeaderColors(uint8_t color) { return kit::ColorPair{color, DialogColors[CaptionPair].mono}; }

void WriteBackground(kit::RawWindow& window, const std::string& text, bool shifted) {
  // Stops at the smaller of the two heights, so that no row is written beyond the screen or the
  // window.
  for (int r = 1; r <= kit::ScreenRows() - 2 && r <= window.Height(); ++r)
    window.WriteAt(2, r, DesktopLine(text, r, shifted), 0x08);
}

// The frame's lines are drawn by every part; the desktop is the running
// program's.
kit::RawWindow* Desktop() { return TheProgram.MainWindow.get(); }

// What every end does before the program goes: the menu and the desktop
// disposed of, the screen reset.
int FinishFrame(Program& program, int code) {
  DisposeMainMenu();
  if (program.MainWindow != nullptr) {
    program.MainWindow->Hide();
    program.MainWindow.reset();
  }
  TitleHeaderIndex = kit::NoHeader;
  StatusHeaderIndex = kit::NoHeader;
  ResetScreen();
  SetTextRows(25);
  kit::TheScreen().ReadVideoState();
  kit::TheScreen().Flush();
  return code;
}

}  // namespace

// ---- the desktop ---------------------------------------------------------

std::string DesktopLine(const std::string& text, int row, bool shifted) {
  const int n = static_cast<int>(text.size());
  // Without this an empty text would lead to a remainder by zero below.
  if (n == 0) return std::string(BackgroundWidth, ' ');
  // With a text of 9 characters and shifted set, rows 1, 2 and 3 start at 0, 8 and 7, so the
  // pattern moves one place right per row; without it they start at 0, 1 and 2. Adding n is needed
  // because the remainder of a negative number is negative or zero in C++.
  int k;  // 0-based start
  if (shifted)
    k = ((-(row - 1)) % n + n) % n;
  else
    k = (row - 1) % n;
  std::string line;
  line.reserve(BackgroundWidth);
  for (int i = 0; i < BackgroundWidth; ++i) line += text[static_cast<size_t>((k + i) % n)];
  return line;
}

bool DesktopBackground(std::unique_ptr<kit::RawWindow>& window, const std::string& text, bool shifted) {
  window = kit::RawWindow::Create(2, 2, kit::ScreenColumns() - 1, kit::ScreenRows() - 1, DesktopColors,
                                  kit::DefaultWindowOptions | kit::wFramed);
  if (window == nullptr) {
    MessageBox(" Error! ", "Failed to initialize Raw Window.");
    return false;
  }
  window->Frame().SetChars(kit::SingleFrame);
  window->Frame().SetFrameColors(HeaderColors(0x07));
  ApplyFrameColors(*window, DesktopColors);
  window->Show();
  WriteBackground(*window, text, shifted);
  return true;
}

bool OpenMainWindow(Program& program) {
  ResetScreen();
  if (!DesktopBackground(program.MainWindow, BackgroundText, true)) return false;
  StatusHeaderIndex =
      program.MainWindow->Frame().PutHeader(DefaultStatusText, kit::hpBottomCenter, 0, 0, HeaderColors(0x07));
  program.MainWindow->DrawFrame();
  return true;
}

std::string TitleText() { return Settings.TitleBar.empty() ? std::string() : " " + Settings.TitleBar + " "; }

void SetTitleLine() {
  if (Desktop() == nullptr) return;
  kit::WindowFrame& f = Desktop()->Frame();
  const std::string title = TitleText();
  if (TitleHeaderIndex != kit::NoHeader && f.Header(TitleHeaderIndex) != nullptr) {
    f.ChangeHeaderText(TitleHeaderIndex, title);
    f.SetHeaderHidden(TitleHeaderIndex, title.empty());
  } else if (!title.empty()) {
    TitleHeaderIndex = f.PutHeader(title, kit::hpTopCenter, 0, 0, HeaderColors(0x0F));
  }
  Desktop()->DrawFrame();
}

void SetStatusText(const std::string& text) {
  if (Desktop() == nullptr || StatusHeaderIndex == kit::NoHeader) return;
  const std::string shown = text.empty() ? std::string(DefaultStatusText) : text;
  if (Desktop()->Frame().ChangeHeaderText(StatusHeaderIndex, shown))
    Desktop()->DrawFrame();
  else
    Desktop()->DrawHeader(StatusHeaderIndex);
}

void SetStatusHeaderColor(uint8_t color) {
  if (Desktop() == nullptr || StatusHeaderIndex == kit::NoHeader) return;
  Desktop()->Frame().SetHeaderColors(StatusHeaderIndex, kit::ColorPair{color, 0x07});
  Desktop()->DrawHeader(StatusHeaderIndex);
}

void RedrawMainWindow() {
  // Built again in place: the windows above it keep their order.
  kit::TheScreen().ReadVideoState();
  if (Desktop() == nullptr) {
    kit::TheScreen().Invalidate();
    kit::TheScreen().Flush();
    return;
  }
  Desktop()->ClearInterior();
  Desktop()->DrawFrame();
  WriteBackground(*Desktop(), BackgroundText, true);
  SetTitleLine();
  kit::TheScreen().Invalidate();
  kit::TheScreen().Flush();
}

// ---- start-up --------------------------------------------------------------

std::string ChooseHelpFilePath(const std::string& programDirectory, const std::string& programFileDirectory) {
  const std::string own = platform::WithTrailingSlash(programDirectory) + HelpFileName;
  if (kit::FileExists(own)) return own;
  // The build puts the help file beside the programs; a program directory of the
  // user's own (VESMARA) need not hold a copy.
  const std::string beside = platform::WithTrailingSlash(programFileDirectory) + HelpFileName;
  return kit::FileExists(beside) ? beside : own;
}

void SetProgramPaths(const std::string& directory) {
  ProgramDirectory =
      directory.empty() ? HomeDirectory("VESMARA") : platform::WithTrailingSlash(kit::FullPath(directory));
  SettingsFilePath = ProgramDirectory + SettingsFileName;
  HelpFilePath = ChooseHelpFilePath(ProgramDirectory, ProgramFileDirectory());
  // A field that starts with the program directory is added to, not typed over.
  kit::LineEditor::SetAddToPrefix(ProgramDirectory);
}

bool StartEngine(EngineStarter starter) {
  if (starter == nullptr) starter = InitEngine;
  starter(Settings.NetworkType, 0x40000000, 0);
  if (EngineStatus) return true;
  if (EngineErrorCode == ErrPageBufferTooSmall) {
    MessageBox(" Error! ", "Insufficient memory!");
    MessageBox(" Error! ",
               "For more information about solving insufficient memory errors, see the Memory "
               "Requirements section of the Vesmara documentation.");
  } else {
    ShowDatabaseError();
  }
  return false;
}

std::string StartupDatabasePath(const std::vector<std::string>& parameters, const std::string& startupSetting) {
  std::string joined;
  for (const std::string& p : parameters) joined += " " + p;
  joined = platform::TrimBlanks(platform::UpperText(joined));
  if (joined.empty()) return startupSetting;
  std::string path = kit::FullPath(joined);
  // Only the name part decides: a dot in a directory's name is no extension.
  if (!platform::HasExtension(path)) path += ".DAT";
  if (!kit::FileExists(path)) path = ProgramDirectory + platform::FileNameOf(path);
  return path;
}

void OpenStartupDatabase(const std::vector<std::string>& parameters, const std::function<void()>& open) {
  CurrentDatabasePath = StartupDatabasePath(parameters, Settings.StartupDatabaseFile);
  if (CurrentDatabasePath.empty()) return;
  if (kit::FileExists(CurrentDatabasePath)) {
    SetStatusText("");
    OpenDatabaseByName(open);
  } else {
    MessageBox(" Error! ", "The file " + CurrentDatabasePath + " could not be found.");
  }
}

void OpenDatabaseByName(const std::function<void()>& open) {
  if (CurrentDatabasePath.empty() || !kit::FileExists(CurrentDatabasePath)) return;
  if (open) open();
}

// ---- the end -----------------------------------------------------------------

void FatalExit(int16_t code) {
  FinishFrame(TheProgram, code);
  platform::ExitProgram(code);
}

void Shutdown() { FatalExit(0); }

// ---- the main body -------------------------------------------------------------

int RunMainBody(Program& program, const MainBodyOptions& options) {
  if (!OpenMainWindow(program)) return FinishFrame(program, 1);
  kit::SetHiddenCursor();
  SetProgramPaths(options.programDirectory);
  const AppStatus read = ReadSettings(SettingsFilePath, Settings, ExplodeDelay, VersionNumber);
  if (!read.Ok()) return FinishFrame(program, read.ioCode != 0 ? read.ioCode : 1);
  SetTitleLine();
  InstallHelpHooks();
  AddClusterArrowKeys(kit::DialogReader());
  if (!CreateMainMenu()) return FinishFrame(program, 1);
  ShowAbout();
  if (!StartEngine(options.startEngine)) return FinishFrame(program, 1);
  MainMenuHandlers handlers = ProgramMenuHandlers(program);
  if (options.openDatabase) handlers.openDatabase = options.openDatabase;
  OpenStartupDatabase(options.parameters, handlers.openDatabase);
  MainMenuShow();
  MainMenuLoop(handlers);
  return FinishFrame(program, 0);
}

void MainBody(Program& program, const MainBodyOptions& options) {
  const int code = RunMainBody(program, options);
  platform::ExitProgram(code);
}

}  // namespace app
