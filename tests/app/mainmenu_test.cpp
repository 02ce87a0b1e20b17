// The main menu and its loop: items and hot characters, the exit question,
// the settings read again before the configuration, and Delete, which
// erases one database's files and stops when its data file is in use.
#include "app/mainmenu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/dialogs/framework.h"
#include "app/dialogs/messagebox.h"
#include "app/mainbody.h"
#include "app/settings.h"
#include "app/status.h"
#include "appfiles_testutil.h"
#include "frame_session.h"
#include "kit/keys.h"
#include "platform/dos/dos.h"

using namespace app;

using appfiles_test::PathExists;
using appfiles_test::TempDir;
using appfiles_test::WriteFileBytes;
using frame_test::FrameSession;

namespace {

// The handlers append their names here, so a test can check both which commands ran and in what
// order.
std::vector<std::string> Calls;

// Runs MainMenuLoop against a scripted keyboard with handlers that only record. TearDown comes
// before the members are destroyed, so the menu is disposed while session_ still exists.
class FrameMenu : public ::testing::Test {
 protected:
  void SetUp() override {
    Calls.clear();
    // Comes before SettingsFilePath is used below, so the settings file is written to this test's
    // own directory.
    SetProgramPaths(dir_.Path());
    DefaultSettings(Settings);
    ExplodeDelay = InitialExplodeDelay;
    WriteFileBytes(SettingsFilePath, "[OPTIONS]\r\n");
    handlers_.createDatabase = [] { Calls.push_back("create"); };
    handlers_.importDatabase = [] { Calls.push_back("import"); };
    // The title is read at the moment of the call, which shows which settings were in force when
    // the command ran.
    handlers_.configure = [] { Calls.push_back("configure:" + Settings.TitleBar); };
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs the loop without a
    // menu.
    ASSERT_TRUE(CreateMainMenu());
    MainMenuShow();
  }
  void TearDown() override { DisposeMainMenu(); }
  // Runs the loop with the keys, then Escape and Yes to leave it.
  void RunMenu(std::initializer_list<uint16_t> keys) {
    for (uint16_t k : keys) session_->PushKey(k);
    session_->PushKey(kit::key::Esc);
    session_->PushKey(kit::CharKey('y'));
    MainMenuLoop(handlers_);
    // Together with the next check this proves that the script fits exactly: no key is left over
    // and no read found the queue empty.
    EXPECT_EQ(session_->Pending(), 0u);
    EXPECT_EQ(session_->DryReads(), 0) << "the script ended before the loop";
  }
  void TypeName(const std::string& name) {
    // The keys are only queued here; nothing reads them until MainMenuLoop runs. The order of the
    // calls in a test is therefore the order of the typing.
    session_->PushKey(kit::CtrlKey('Y'));
    session_->PushText(name);
    session_->PushKey(kit::key::Enter);
  }
  void MakeDatabase(const std::string& stem) {
    for (const char* ext : {".DAT", ".DBH", ".DIA", ".INF", ".IX"}) WriteFileBytes(dir_ / (stem + ext), "x");
  }
  int FilesOf(const std::string& stem) {
    // Each file found adds 1, so 5 means untouched, 0 means erased, and anything between is a
    // half-done delete.
    int n = 0;
    for (const char* ext : {".DAT", ".DBH", ".DIA", ".INF", ".IX"}) n += PathExists(dir_ / (stem + ext));
    return n;
  }

  FrameSession session_;
  MainMenuHandlers handlers_;
  TempDir dir_;
};

uint16_t Key(char c) { return kit::CharKey(static_cast<uint8_t>(c)); }

}  // namespace

TEST_F(FrameMenu, ItemsRowsAndSeparator) {
  ASSERT_NE(MainMenu, nullptr);
  struct Row {
    int row;
    std::string text;
    uint32_t key;
  };
  // The key is the number of the command and does not follow the order of the rows: 9 stands above
  // 7 and 8.
  const std::vector<Row> rows = {
      {2, "Create A New Database", 1},  {4, "Open An Existing Database", 2},
      {6, "Import A Database", 3},      {8, "Delete An Existing Database", 4},
      {10, "Configuration Options", 9}, {16, "About Vesmara", 7},
      {18, "Exit Vesmara", 8},
  };
  std::vector<Row> found;
  bool separator = false;
  for (size_t i = 0; i < MainMenu->ItemCount(); ++i) {
    const kit::MenuItem& item = MainMenu->Item(i);
    // The separator is an item of the menu too, but it has no text to compare, so it is checked by
    // its row and left out of the list.
    if (item.separator) {
      separator = item.row == 9;
      continue;
    }
    found.push_back({item.row, item.text, item.key});
  }
  EXPECT_TRUE(separator);
  ASSERT_EQ(found.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(found[i].row, rows[i].row);
    EXPECT_EQ(found[i].text, rows[i].text);
    EXPECT_EQ(found[i].key, rows[i].key);
  }
  EXPECT_EQ(MainMenu->X1(), 15);
  EXPECT_EQ(MainMenu->X2(), 43);
  EXPECT_EQ(MainMenu->Y1(), 4);
  session_.Flush();
  // The title sits on the frame, one row above the first inside row, 4.
  EXPECT_NE(session_->Row(3).find(" Vesmara "), std::string::npos);
  // Menu row 9 is screen row 4 + 9 - 1 = 12. The inside ends at column 43, so the frame is in
  // column 44, which is index 43 of the row.
  EXPECT_EQ(static_cast<uint8_t>(session_->Row(12)[43]), 0xB4) << "the tee where the separator meets the frame";
}

TEST_F(FrameMenu, HotCharactersChooseTheirItems) {
  struct Case {
    char hot;
    std::vector<uint16_t> then;  // what the chosen command needs
    std::string call;            // handler called, or a text the screen showed
  };
  // The hot characters work in either case, as the capital O shows. The configure call has an
  // empty title because the file written by SetUp sets none.
  const std::vector<Case> cases = {
      {'c', {}, "create"},     {'O', {kit::key::Esc}, " File Open "},
      {'i', {}, "import"},     {'d', {kit::key::Esc}, " File Delete "},
      {'f', {}, "configure:"}, {'a', {kit::key::Esc}, "A database manager"},
  };
  for (const Case& c : cases) {
    Calls.clear();
    // Without this the exit questions of earlier cases would be counted again and the check for
    // exactly one would fail.
    session_->ForgetWaits();
    std::vector<uint16_t> keys = {Key(c.hot)};
    keys.insert(keys.end(), c.then.begin(), c.then.end());
    for (uint16_t k : keys) session_->PushKey(k);
    session_->PushKey(kit::key::Esc);
    session_->PushKey(Key('y'));
    MainMenuLoop(handlers_);
    const bool called = !Calls.empty() && Calls[0] == c.call;
    EXPECT_TRUE(called || session_->AskedWith(c.call) > 0) << c.hot;
    EXPECT_EQ(session_->AskedWith("Are you sure you want to exit Vesmara?"), 1) << c.hot;
    ASSERT_NE(MainMenu, nullptr);
    // A confirmed exit hides the menu but does not dispose of it, so it has to be shown again
    // before the next case.
    MainMenuShow();
  }
  EXPECT_EQ(session_->DryReads(), 0);
}

TEST_F(FrameMenu, ExitQuestion) {
  // Escape, "No": back to the menu; x, Escape: back again; Escape, Yes: out.
  session_->PushKey(kit::key::Esc);
  session_->PushKey(Key('n'));
  session_->PushKey(Key('x'));
  session_->PushKey(kit::key::Esc);
  session_->PushKey(kit::key::Esc);
  session_->PushKey(Key('y'));
  MainMenuLoop(handlers_);
  // Two refusals and one "Yes"; Escape in the question counts as a refusal just as "n" does.
  EXPECT_EQ(session_->AskedWith(" Warning "), 3);
  EXPECT_EQ(session_->DryReads(), 0);
  EXPECT_FALSE(MainMenu->IsShown()) << "the menu stays hidden after a confirmed exit";
}

TEST_F(FrameMenu, ConfigurationReadsTheSettingsFileFirst) {
  // The settings in memory still hold the defaults from SetUp. The handler can see this title only
  // if the loop reads the file before calling it.
  WriteFileBytes(SettingsFilePath, "[OPTIONS]\r\nTitleBar=Changed by hand\r\n");
  RunMenu({Key('f')});
  EXPECT_EQ(Calls, std::vector<std::string>{"configure:Changed by hand"});
}

TEST_F(FrameMenu, DeleteErasesTheDatabaseNamedAndNothingElse) {
  MakeDatabase("CUSTOMER");
  MakeDatabase("OTHER");
  session_->PushKey(Key('d'));
  TypeName("CUSTOMER");
  // This "y" answers the delete question; RunMenu adds its own Escape and "y" for the exit
  // question.
  RunMenu({Key('y')});
  // The name was typed without an extension, and the question shows the full path of the data
  // file.
  EXPECT_EQ(session_->AskedWith("Delete " + (dir_ / "CUSTOMER.DAT") + "?"), 1);
  EXPECT_EQ(FilesOf("CUSTOMER"), 0);
  EXPECT_EQ(FilesOf("OTHER"), 5);
}

TEST_F(FrameMenu, DeleteDeclinedOrCancelledErasesNothing) {
  MakeDatabase("CUSTOMER");
  session_->PushKey(Key('d'));
  TypeName("CUSTOMER");
  RunMenu({Key('n')});
  EXPECT_EQ(FilesOf("CUSTOMER"), 5);

  MainMenuShow();
  // The first half has already asked a delete question, which would spoil the count of 0 below.
  session_->ForgetWaits();
  RunMenu({Key('d'), kit::key::Esc});
  EXPECT_EQ(session_->AskedWith("Delete " + dir_.Path()), 0) << "no question without a name";
  EXPECT_EQ(FilesOf("CUSTOMER"), 5);
}

TEST_F(FrameMenu, DeleteRefusesAFileThatIsNoDatabase) {
  // A whole database with the same stem lies beside the text file. If the extension typed were
  // ignored, these five files would be the ones erased.
  MakeDatabase("NOTES");
  WriteFileBytes(dir_ / "NOTES.TXT", "x");
  session_->PushKey(Key('d'));
  TypeName("NOTES.TXT");
  RunMenu({kit::key::Esc});
  EXPECT_EQ(session_->AskedWith("Delete " + dir_.Path()), 0);
  EXPECT_EQ(session_->AskedWith("is not a database."), 1);
  EXPECT_EQ(FilesOf("NOTES"), 5);
  EXPECT_TRUE(PathExists(dir_ / "NOTES.TXT"));
}

TEST_F(FrameMenu, DeleteStopsWhenTheDataFileIsInUse) {
  namespace dos = platform::dos;
  MakeDatabase("CUSTOMER");
  // Another station has the database open.
  const dos::Result open = dos::Open(dir_ / "CUSTOMER.DAT", dos::ReadWrite | dos::DenyNone);
  ASSERT_TRUE(open.Ok());
  session_->PushKey(Key('d'));
  TypeName("CUSTOMER");
  RunMenu({Key('y'), kit::key::Esc});
  // The handle is closed only after the loop, so the file stays in use during the whole attempt.
  dos::Close(open.handle);
  EXPECT_EQ(session_->AskedWith("Could not erase the file " + (dir_ / "CUSTOMER.DAT") + "."), 1);
  // All five files are left, so the data file is tried before the others and a failure there ends
  // the delete.
  EXPECT_EQ(FilesOf("CUSTOMER"), 5) << "header, layout and indexes stay with the data";
}
