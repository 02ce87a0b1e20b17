// The new-database, description and configuration dialogs, driven headless.
#include "app/smalldialogs.h"

#include <gtest/gtest.h>

#include <string>

#include "app/mainmenu.h"
#include "dbfile_support.h"
#include "kit/keys.h"
#include "platform/core/textutil.h"

using namespace app;

using namespace dbfile_test;
namespace key = kit::key;

namespace {

struct Fixture {
  frame_test::FrameSession screen;
  FakeMessages messages;
  SessionScope scope;
  TempDir program;
  std::string savedProgramDir = ProgramDirectory;
  std::string savedSettingsPath = SettingsFilePath;
  uint16_t savedExplode = ExplodeDelay;
  std::string savedDescription = DatabaseDescription;
  Fixture() {
    ProgramDirectory = program.Path();
    SettingsFilePath = program / "VESMARA.INI";
    DefaultSettings(Settings);
    ExplodeDelay = 3;
  }
  ~Fixture() {
    ProgramDirectory = savedProgramDir;
    SettingsFilePath = savedSettingsPath;
    ExplodeDelay = savedExplode;
    DatabaseDescription = savedDescription;
  }
  // Alt with the field's hot key, the field emptied, the text typed.
  void Field(char hot, const std::string& text) {
    screen->PushKey(kit::AltKey(hot));
    screen->PushKey(kit::CtrlKey('Y'));
    screen->PushText(text);
  }
};

}  // namespace

TEST(FilesSmallDialogs, TheConfigurationDialogChangesAndWritesTheSettings) {
  Fixture f;
  f.screen->PushKey(kit::AltKey('S'));  // Optimize For Speed
  f.screen->PushKey(kit::AltKey('W'));  // Novell NetWare
  f.Field('F', "books");
  f.Field('R', "30");
  f.Field('E', "0");                    // an explode delay of 0 can be entered
  f.screen->PushKey(kit::AltKey('U'));  // field delimiters off
  f.screen->PushKey(key::Enter);
  ConfigurationCommand();
  EXPECT_FALSE(Settings.UseSaveMode);
  EXPECT_EQ(Settings.NetworkType, 1);
  EXPECT_EQ(Settings.StartupDatabaseFile, f.program / "BOOKS.DAT");
  EXPECT_EQ(Settings.RefreshDelay, 30);
  EXPECT_EQ(ExplodeDelay, 0);
  EXPECT_FALSE(Settings.UseFieldDelimiters);
  // The file holds the new values.
  SettingsRecord read;
  uint16_t explode = 99;
  ASSERT_TRUE(ReadSettings(SettingsFilePath, read, explode, VersionNumber).Ok());
  EXPECT_FALSE(read.UseSaveMode);
  EXPECT_EQ(read.NetworkType, 1);
  EXPECT_EQ(read.StartupDatabaseFile, platform::UpperText(f.program / "BOOKS.DAT"));
  EXPECT_EQ(read.RefreshDelay, 30);
  EXPECT_EQ(explode, 0);
  EXPECT_FALSE(read.UseFieldDelimiters);
  EXPECT_TRUE(f.messages.boxes.empty()) << f.messages.All();
  // Opened again over the program directory's own spelling, O&k keeps it.
  f.screen->PushKey(key::Enter);
  ConfigurationCommand();
  EXPECT_EQ(Settings.StartupDatabaseFile, f.program / "BOOKS.DAT");
  EXPECT_EQ(Settings.RefreshDelay, 30);
}

TEST(FilesSmallDialogs, CancelAndRefusedValuesChangeNothing) {
  Fixture f;
  const SettingsRecord before = Settings;
  f.screen->PushKey(kit::AltKey('W'));
  f.screen->PushKey(key::Esc);
  ConfigurationCommand();
  EXPECT_EQ(Settings.NetworkType, before.NetworkType);
  EXPECT_FALSE(PathExists(SettingsFilePath));
  // A refresh delay of 0 is refused by the field; the dialog is then left.
  f.Field('R', "0");
  f.screen->PushKey(key::Enter);
  f.screen->PushKey(key::Esc);  // takes the field's message away
  f.screen->PushKey(key::Esc);
  ConfigurationCommand();
  EXPECT_EQ(Settings.RefreshDelay, before.RefreshDelay);
  EXPECT_FALSE(PathExists(SettingsFilePath));
}

TEST(FilesSmallDialogs, StartupFileSetting) {
  Fixture f;
  EXPECT_EQ(StartupFileSetting("BOOKS"), f.program / "BOOKS.DAT");
  EXPECT_EQ(StartupFileSetting("SUB/BOOKS.TXT"), f.program / "SUB/BOOKS.DAT");
  EXPECT_EQ(StartupFileSetting("/DATA/V2.0/X.TXT"), "/DATA/V2.0/X.DAT");
  EXPECT_EQ(StartupFileSetting("/DATA/V2.0/X"), "/DATA/V2.0/X.DAT");
  EXPECT_EQ(StartupFileSetting("  "), "");
}

TEST(FilesSmallDialogs, TheNewDatabaseDialog) {
  Fixture f;
  // The line starts with the program directory; the name is typed after it
  // and upper-cased, never cut to eight characters.
  f.screen->PushKey(key::End);
  f.screen->PushText("customers.dat");
  f.screen->PushKey(key::Tab);
  f.screen->PushText("My customers");
  f.screen->PushKey(key::Enter);
  EXPECT_EQ(NewDatabaseDialog(), f.program / "CUSTOMERS.DAT");
  EXPECT_EQ(DatabaseDescription, "My customers");

  // Only a directory: refused, the dialog stays; Escape gives nothing.
  f.screen->PushKey(key::Enter);
  f.screen->PushKey(key::Esc);
  DatabaseDescription = "kept";
  EXPECT_EQ(NewDatabaseDialog(), "");
  EXPECT_EQ(f.messages.All(), "[ Error! |Filename field is not complete!]");
  EXPECT_EQ(DatabaseDescription, "kept");

  // An existing file: the question; declined keeps the dialog open.
  WriteFileBytes(f.program / "OLD.DAT", "x");
  f.messages.boxes.clear();
  f.messages.answers = {false, true};
  f.screen->PushKey(key::End);
  f.screen->PushText("old");
  f.screen->PushKey(key::Enter);
  f.screen->PushKey(key::Enter);
  EXPECT_EQ(NewDatabaseDialog(), f.program / "OLD.DAT");
  EXPECT_EQ(f.messages.Count("The file " + f.program / "OLD.DAT" + " already exists.  Overwrite?"), 2);
}

TEST(FilesSmallDialogs, TheDescriptionDialog) {
  Fixture f;
  DatabaseDescription = "Old";
  f.screen->PushKey(key::Esc);
  EXPECT_FALSE(EditDescription());
  EXPECT_EQ(DatabaseDescription, "Old");
  f.screen->PushKey(key::End);
  f.screen->PushText(" and new");
  f.screen->PushKey(key::Enter);
  EXPECT_TRUE(EditDescription());
  EXPECT_EQ(DatabaseDescription, "Old and new");
}
