#include "app/mainmenu.h"

#include <optional>

#include "app/about.h"
#include "app/databasefile.h"
#include "app/dialogs/framework.h"
#include "app/dialogs/messagebox.h"
#include "app/mainbody.h"
#include "app/paths.h"
#include "app/settings.h"
#include "app/smalldialogs.h"
#include "app/status.h"
#include "kit/command.h"
#include "kit/fileutil.h"
#include "kit/screen.h"
#include "platform/core/exit.h"
#include "platform/core/path.h"
#include "platform/core/textutil.h"

namespace app {

kit::MenuWindow* MainMenu = nullptr;

namespace {

// The menu lives in static storage, never on the heap.
std::optional<kit::MenuWindow> MenuObject;

// The free row between the items on rows 8 and 10. BuildMainMenu uses it for the line and again
// for the line's end in the frame, so the two cannot drift apart.
constexpr int SeparatorRow = 9;

struct ItemRow {
  int row;
  const char* text;
  int hot;
  // Comes back from ChosenKey and selects the case in MainMenuLoop.
  uint32_t key;
};
constexpr ItemRow Items[] = {
    {2, "Create A New Database", 1, mkCreate},
    {4, "Open An Existing Database", 1, mkOpen},
    {6, "Import A Database", 1, mkImport},
    {8, "Delete An Existing Database", 1, mkDelete},
    {10, "Configuration Options", 4, mkConfigure},
    {16, "About Vesmara", 1, mkAbout},
    {18, "Exit Vesmara", 2, mkExit},
};

constexpr uint16_t MainMenuHelp = 1;

void HideMenu() {
  if (MainMenu != nullptr && MainMenu->IsShown()) MainMenu->Hide();
}

void ReadSettingsAgain() {
  const AppStatus s = ReadSettings(SettingsFilePath, Settings, ExplodeDelay, VersionNumber);
  if (!s.Ok()) FatalExit(static_cast<int16_t>(s.ioCode != 0 ? s.ioCode : 1));
}

}  // namespace

uint16_t BuildMainMenu(kit::MenuWindow& menu, const kit::ColorScheme& scheme) {
  if (!menu.Init(15, 4, 43, 21, scheme, kit::DefaultWindowOptions | kit::wFramed, kit::MenuWindow::Vertical)) {
    const uint16_t code = kit::LastCreateError();
    return code != 0 ? code : kit::err::NoMemory;
  }
  menu.MenuOptionsOn(0xBB);
  menu.MenuOptionsOff(0x844);
  menu.Frame().SetChars(kit::SingleFrame);
  menu.SetExplode(true, ExplodeDelay);
  menu.SetShadow(true);
  // F1 on the menu: the overview, which leads to each of its commands.
  menu.SetHelpIndex(MainMenuHelp);
  menu.Frame().PutHeader(" Vesmara ", kit::hpTopCenter, 0, 0, scheme[CaptionPair]);
  for (const ItemRow& item : Items) {
    menu.AddItem(item.text, item.hot, item.key, item.row);
    if (item.row == 8) menu.AddSeparator(SeparatorRow, 0xC3, 0xC4, 0xB4, FramePair);
  }
  menu.CloseLevel();
  ApplyFrameColors(menu, scheme);
  menu.Frame().PutHeader("\xB4", kit::hpCustom, menu.FrameWidth() - 1, SeparatorRow, scheme[FrameShadePair]);
  menu.DrawFrame();
  return menu.PeekError();
}

bool CreateMainMenu() {
  MenuObject.reset();
  MenuObject.emplace();
  const uint16_t code = BuildMainMenu(*MenuObject, DialogColors);
  if (code != 0) {
    MenuObject.reset();
    MainMenu = nullptr;
    MessageBox(" Error ", "Could not initialize the menu.  Error # " + platform::IntegerText(code));
    return false;
  }
  MainMenu = &*MenuObject;
  MainMenu->SetErrorHandler(KitErrorHandler);
  return true;
}

void MainMenuShow() {
  if (MainMenu != nullptr) MainMenu->Show();
}

void DisposeMainMenu() {
  if (MainMenu != nullptr && MainMenu->IsTop()) MainMenu->Hide();
  MainMenu = nullptr;
  MenuObject.reset();
}

void OpenDatabaseCommand(const MainMenuHandlers& handlers) {
  kit::SetHiddenCursor();
  CurrentDatabasePath = FileOpenDialog(" File Open ", ProgramDirectory + "*.DAT", PopupColors, handlers.fileDialog);
  OpenDatabaseByName(handlers.openDatabase);
}

void DeleteDatabaseCommand(const MainMenuHandlers& handlers) {
  const std::string name =
      FileOpenDialog(" File Delete ", ProgramDirectory + "*.DAT", PopupColors, handlers.fileDialog);
  if (name.empty() || !kit::FileExists(name)) return;
  // Only a data file names a database: any other file would make us erase
  // the files of a database the question never named.
  if (!platform::ExtensionIs(name, ".DAT")) {
    MessageBox(" Error! ", "The file " + name + " is not a database.");
    return;
  }
  if (AskYesNo(" Delete File? ", "Delete " + name + "?")) return;
  const std::string data = platform::WithoutExtension(name) + ".DAT";
  for (const std::string& file : DatabaseFileNames(platform::WithoutExtension(name))) {
    const EraseResult r = EraseFile(file);
    // A data file that cannot be erased is in use (or protected): the
    // rest of the database stays, so it can still be opened.
    if (r == EraseResult::Failed && file == data) return;
  }
}

void ConfigurationCommand() {
  const std::optional<Configuration> chosen = AskConfiguration({Settings, ExplodeDelay});
  if (!chosen) return;
  Settings = chosen->Settings;
  ExplodeDelay = chosen->ExplodeDelay;
  const AppStatus st = WriteSettings(SettingsFilePath, Settings, ExplodeDelay, VersionNumber);
  if (!st.Ok())
    Say(" Error! ", "The file " + SettingsFilePath + " could not be written." +
                        (st.message.empty() ? std::string() : "  " + st.message));
}

// On yes the menu stays hidden, since the caller leaves the loop; on no it is shown again for the
// next run.
bool ConfirmExit() {
  HideMenu();
  if (!AskYesNo(" Warning ", "Are you sure you want to exit Vesmara?")) return true;
  MainMenuShow();
  return false;
}

void MainMenuLoop(const MainMenuHandlers& handlers) {
  if (MainMenu == nullptr) return;
  for (;;) {
    // A termination signal ends the program through its normal path.
    if (platform::PendingTermination() != 0) return;
    kit::SetHiddenCursor();
    SetStatusText("");
    const uint8_t command = MainMenu->Run();
    if (platform::PendingTermination() != 0) return;
    if (command == kit::CmdAccept) {
      const uint32_t key = MainMenu->ChosenKey();
      switch (key) {
        case mkCreate:
          HideMenu();
          if (handlers.createDatabase) handlers.createDatabase();
          MainMenuShow();
          break;
        case mkOpen:
          HideMenu();
          OpenDatabaseCommand(handlers);
          MainMenuShow();
          break;
        case mkImport:
          HideMenu();
          if (handlers.importDatabase) handlers.importDatabase();
          MainMenuShow();
          break;
        case mkDelete:
          HideMenu();
          DeleteDatabaseCommand(handlers);
          MainMenuShow();
          break;
        case mkAbout:
          HideMenu();
          ShowAbout();
          MainMenuShow();
          break;
        case mkExit:
          if (ConfirmExit()) return;
          break;
        case mkConfigure:
          HideMenu();
          ReadSettingsAgain();
          if (handlers.configure) handlers.configure();
          MainMenuShow();
          break;
        default:
          break;
      }
    } else if (command == kit::CmdQuit || command == mkExit) {
      if (ConfirmExit()) return;
    } else if (command == kit::CmdError) {
      // The error has been reported; a pending one would end every run at once.
      MainMenu->ClearErrors();
      if (MainMenu->Reader() != nullptr) MainMenu->Reader()->ClearError();
    }
  }
}

}  // namespace app
