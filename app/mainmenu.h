// The main menu: seven commands in the middle of the desktop, and the loop
// that runs them until the user confirms the exit.
#pragma once

#include <cstdint>
#include <functional>

#include "app/dialogs/framework.h"
#include "kit/colors.h"
#include "kit/menu.h"

namespace app {

// Item keys.
enum MainMenuKey : uint32_t {
  mkCreate = 1,
  mkOpen = 2,
  mkImport = 3,
  mkDelete = 4,
  mkAbout = 7,
  mkExit = 8,
  mkConfigure = 9,
};

// The menu, a static object; null before CreateMainMenu and after its disposal.
extern kit::MenuWindow* MainMenu;

// 0 when the menu is complete, else the kit's error.
uint16_t BuildMainMenu(kit::MenuWindow& menu, const kit::ColorScheme& scheme);
// False after " Error " "Could not initialize the menu.  Error # <n>" (the
// caller ends the program with code 1).
bool CreateMainMenu();
void MainMenuShow();
// Hides it when it is on top and disposes of it (without freeing: it is static).
void DisposeMainMenu();

// The work of the commands other parts build: create, the open of
// CurrentDatabasePath once the file dialog has chosen it, import, and the
// configuration dialog (after the settings are read again); the file
// dialog's maker (null: the plain one). A procedure not given: the item
// does nothing.
struct MainMenuHandlers {
  std::function<void()> createDatabase;
  std::function<void()> openDatabase;
  std::function<void()> importDatabase;
  std::function<void()> configure;
  FileNameDialogMaker fileDialog = nullptr;
};

// Returns when the user has confirmed the exit (or the program was told to end).
void MainMenuLoop(const MainMenuHandlers& handlers);

// The commands built here.
void OpenDatabaseCommand(const MainMenuHandlers& handlers);
void DeleteDatabaseCommand(const MainMenuHandlers& handlers);
// The configuration dialog on Settings and ExplodeDelay; on O&k they take
// the new values and the settings file is written (a failure to write it
// is shown and the program goes on).
void ConfigurationCommand();
// The exit question; true when the user confirmed.
bool ConfirmExit();

}  // namespace app
