// The program frame end to end, headless: the desktop, the settings box,
// the About box, the menu and the exit question; the start-up database
// chosen from the command line or the setting; an engine that cannot
// start; the exit codes.
#include "app/mainbody.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/mainmenu.h"
#include "app/program.h"
#include "app/settings.h"
#include "appfiles_testutil.h"
#include "engine/status.h"
#include "frame_session.h"
#include "kit/keys.h"

using namespace engine;
using namespace app;

using appfiles_test::PathExists;
using appfiles_test::TempDir;
using appfiles_test::WriteFileBytes;
using frame_test::FrameSession;

namespace {

// A nonzero value makes FakeEngineStart fail with that engine error. SetUp puts it back to 0, so a
// failure chosen by one test does not reach the next.
int16_t EngineFailure = 0;
int EngineStarts = 0;
// The network and memory of the latest start are kept here and in EngineMemory. SetUp does not
// reset these two, so a test can rely on them only after a run of its own that got as far as the
// engine.
uint8_t EngineNetwork = 255;
int32_t EngineMemory = 0;

// Stands in for the engine through options_.startEngine. The start is counted and its arguments
// kept before the failure is decided, so a refused start counts too. Failure is a result of 0 with
// the engine error set; success is a nonzero result with the status cleared, so no error from an
// earlier run is left behind.
uint32_t FakeEngineStart(uint8_t network, int32_t pageMemory, uint16_t emsPages) {
  ++EngineStarts;
  EngineNetwork = network;
  EngineMemory = pageMemory;
  (void)emsPages;
  ClearEngineStatus();
  if (EngineFailure != 0) {
    SetEngineError(EngineFailure);
    return 0;
  }
  return 8;
}

std::vector<std::string> Opened;
// The callback gets no argument, so it reads the global path. A test therefore sees the path as it
// stood at the moment of the call.
void RecordOpen() { Opened.push_back(CurrentDatabasePath); }

// Runs in another current directory for its lifetime.
class InDirectory {
 public:
  // The old directory is saved in the initializer, before the body changes it. The destructor goes
  // back even when a failed ASSERT leaves the test early.
  explicit InDirectory(const std::string& dir) : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~InDirectory() { std::filesystem::current_path(saved_); }

 private:
  std::filesystem::path saved_;
};

// Each test gets a fresh program directory and fresh options. The globals above outlive a test,
// which is why SetUp resets those that steer or count.
class FrameBody : public ::testing::Test {
 protected:
  void SetUp() override {
    EngineFailure = 0;
    EngineStarts = 0;
    Opened.clear();
    options_.openDatabase = RecordOpen;
    options_.programDirectory = pd_.Path();
    options_.startEngine = FakeEngineStart;
  }
  void WriteSettingsFile(const std::string& body) {
    // The body lands directly under [OPTIONS], so callers pass bare "Name=value" lines with CR LF
    // endings. An empty body still makes the file exist, and then the run starts with the About
    // box instead of the settings box.
    WriteFileBytes(pd_ / "VESMARA.INI", "INIVersion=2.18\r\n\r\n[OPTIONS]\r\n" + body);
  }

  TempDir pd_;
  MainBodyOptions options_;
};

const std::string ExitQuestion = "Are you sure you want to exit Vesmara?";

}  // namespace

TEST(FrameMainBody, LockWaitLimitStartsAt768) { EXPECT_EQ(LockWaitLimit, 768); }

TEST(FrameMainBody, DesktopPatternMovesRightOnEachRow) {
  const std::string t = "Vesmara  ";
  EXPECT_EQ(DesktopLine(t, 1, true).substr(0, 12), "Vesmara  Ves");
  EXPECT_EQ(DesktopLine(t, 2, true).substr(0, 12), " Vesmara  Ve");
  EXPECT_EQ(DesktopLine(t, 3, true).substr(0, 12), "  Vesmara  V");
  // The title with its two blanks is nine characters long, so row 10 has shifted nine times and
  // looks like row 1 again.
  EXPECT_EQ(DesktopLine(t, 10, true).substr(0, 12), "Vesmara  Ves");
  // With false the pattern moves the other way: row 2 starts at the second character of the title,
  // the "e".
  EXPECT_EQ(DesktopLine(t, 2, false).substr(0, 12), "esmara  Vesm");
  EXPECT_EQ(DesktopLine(t, 1, true).size(), 76u);
}

TEST_F(FrameBody, StartsShowsTheBoxesAndEndsOnYes) {
  for (int rows : {25, 50}) {
    FrameSession s(80, rows);
    // The first pass leaves a settings file behind. If it stayed, the second pass would show no
    // settings box and each key of the script would go to the wrong window.
    std::filesystem::remove(pd_ / "VESMARA.INI");
    s->PushKey(kit::key::Enter);  // the settings box
    s->PushKey(kit::key::Esc);    // the About box
    s->PushKey(kit::key::Esc);    // the menu
    s->PushKey(kit::CharKey('y'));
    EXPECT_EQ(RunMainBody(TheProgram, options_), 0);
    EXPECT_EQ(s->DryReads(), 0);
    // One wait for each key of the script. Waits holds each screen as one text in UTF-8, WaitRows
    // the same screens as rows of raw CP437 bytes.
    ASSERT_EQ(s->Waits().size(), 4u);
    // The settings box: titled "Information", without blanks around it.
    const std::vector<std::string>& first = s->WaitRows()[0];
    // The title must touch the frame's line character 0xC4 on both sides; a blank on either side
    // would make the search fail.
    bool titled = false;
    for (const std::string& row : first) titled = titled || row.find("\xC4Information\xC4") != std::string::npos;
    EXPECT_TRUE(titled);
    EXPECT_NE(s->Waits()[0].find("The file VESMARA.INI could not be found!"), std::string::npos);
    EXPECT_TRUE(PathExists(pd_ / "VESMARA.INI"));
    // The About box over the desktop, whose pattern fills every row but the
    // first and the last.
    const std::vector<std::string>& about = s->WaitRows()[1];
    EXPECT_NE(s->Waits()[1].find("Vesmara"), std::string::npos);
    EXPECT_EQ(about[1].substr(0, 12), "\xB3 Vesmara  V");
    // The last row inside the frame: index 23 on a 25-row screen and 48 on a 50-row one.
    EXPECT_EQ(about[static_cast<size_t>(rows) - 2].substr(0, 2), "\xB3 ");
    // Plain char may be signed, and 0xC0 would then compare as a negative number, hence the cast.
    EXPECT_EQ(static_cast<uint8_t>(about[static_cast<size_t>(rows) - 1][0]), 0xC0);
    EXPECT_NE(about[static_cast<size_t>(rows) - 1].find(" Vesmara "), std::string::npos);
    // The menu, then the exit question.
    EXPECT_NE(s->Waits()[2].find("Create A New Database"), std::string::npos);
    EXPECT_NE(s->Waits()[3].find(ExitQuestion), std::string::npos);
    // Everything is gone again.
    EXPECT_EQ(kit::stack::Windows().size(), 0u);
    EXPECT_EQ(TheProgram.MainWindow, nullptr);
    EXPECT_EQ(MainMenu, nullptr);
  }
  // One start for each screen height in the loop.
  EXPECT_EQ(EngineStarts, 2);
  EXPECT_EQ(EngineMemory, 0x40000000) << "the minimum pool of 8 buffers";
}

TEST_F(FrameBody, TitleFromTheSettingsReachesTheScreenAsGlyphs) {
  // The title carries a terminal control sequence. In the literal, the bracket ends the hex
  // escape, so the byte is 0x1B and nothing more.
  WriteSettingsFile("TitleBar=Bad\x1b[2Jtitle\r\nNetworkType=MSNET\r\n");
  FrameSession s;
  s->PushKey(kit::key::Esc);
  s->PushKey(kit::key::Esc);
  s->PushKey(kit::CharKey('y'));
  EXPECT_EQ(RunMainBody(TheProgram, options_), 0);
  // The settings file exists, so there are only the About box, the menu and the exit question.
  ASSERT_EQ(s->Waits().size(), 3u);
  EXPECT_NE(s->WaitRows()[0][0].find(" Bad\x1b[2Jtitle "), std::string::npos);
  // The escape byte is its CP437 glyph, never a control byte for the terminal.
  EXPECT_NE(s->Waits()[0].find("Bad\xE2\x86\x90[2Jtitle"), std::string::npos);
  EXPECT_EQ(EngineNetwork, 2);
}

// The longest title the settings hold is cut inside the desktop's frame.
TEST_F(FrameBody, ALongTitleLeavesTheFramesCorners) {
  WriteSettingsFile("TitleBar=" + std::string(255, 'x') + "\r\n");
  FrameSession s;
  s->PushKey(kit::key::Esc);
  s->PushKey(kit::key::Esc);
  s->PushKey(kit::CharKey('y'));
  EXPECT_EQ(RunMainBody(TheProgram, options_), 0);
  ASSERT_EQ(s->Waits().size(), 3u);
  for (const std::vector<std::string>& rows : s->WaitRows()) {
    const std::string& top = rows[0];
    ASSERT_EQ(top.size(), 80u);
    EXPECT_EQ(static_cast<uint8_t>(top[0]), 0xDA);
    EXPECT_EQ(static_cast<uint8_t>(top[79]), 0xBF);
    // The title is framed by a blank on each side, 257 characters here, and 78 columns lie between
    // the corners. The cut leaves the leading blank and 77 characters, and the trailing blank is
    // lost.
    EXPECT_EQ(top.substr(1, 78), " " + std::string(77, 'x'));
  }
}

TEST_F(FrameBody, ExitQuestionAnsweredNoGoesBackToTheMenu) {
  WriteSettingsFile("");
  FrameSession s;
  s->PushKey(kit::key::Esc);
  s->PushKey(kit::key::Esc);
  // "No" shows the menu again, so Escape has to raise the question a second time before "y" can
  // end the run.
  s->PushKey(kit::CharKey('n'));
  s->PushKey(kit::key::Esc);
  s->PushKey(kit::CharKey('y'));
  EXPECT_EQ(RunMainBody(TheProgram, options_), 0);
  EXPECT_EQ(s->AskedWith(ExitQuestion), 2);
  EXPECT_EQ(s->DryReads(), 0);
}

TEST_F(FrameBody, EngineThatCannotStartEndsWithCodeOne) {
  WriteSettingsFile("");
  struct Case {
    int16_t code;
    std::vector<std::string> boxes;
  };
  const std::vector<Case> cases = {
      {10000, {"Insufficient memory!", "For more information about solving insufficient memory"}},
      {10310, {" Isam Error # 10310 "}},
  };
  for (const Case& c : cases) {
    FrameSession s;
    EngineFailure = c.code;
    // No keys are queued. Each box is ended by a read that finds the script empty, so DryReads is
    // not checked here.
    EXPECT_EQ(RunMainBody(TheProgram, options_), 1) << c.code;
    // The About box, then one wait per box; nothing else.
    ASSERT_EQ(s->Waits().size(), 1 + c.boxes.size()) << c.code;
    for (size_t i = 0; i < c.boxes.size(); ++i)
      EXPECT_NE(s->Waits()[i + 1].find(c.boxes[i]), std::string::npos) << c.boxes[i];
    EXPECT_EQ(s->AskedWith("Create A New Database"), 0) << "no menu";
    EXPECT_EQ(kit::stack::Windows().size(), 0u);
  }
  // The last case leaves its error in the engine's global status, where a later test could find
  // it.
  ClearEngineStatus();
}

TEST_F(FrameBody, DesktopOrMenuThatCannotBeMadeEndWithCodeOne) {
  WriteSettingsFile("");
  {
    // The inside of the menu starts at screen row 4 and its last item is on menu row 18, which
    // would be screen row 21 of 20.
    FrameSession s(80, 20);  // the menu does not fit
    EXPECT_EQ(RunMainBody(TheProgram, options_), 1);
    EXPECT_EQ(s->AskedWith(" Error "), 1);
    EXPECT_EQ(s->AskedWith("Could not initialize the menu.  Error # 18300"), 1);
    EXPECT_EQ(s->AskedWith("A database manager"), 0) << "no About box after it";
    // The menu is made before the engine is started, so a failure here leaves the engine
    // untouched.
    EXPECT_EQ(EngineStarts, 0);
  }
  {
    FrameSession s(2, 2);  // not even the desktop
    EXPECT_EQ(RunMainBody(TheProgram, options_), 1);
    EXPECT_EQ(EngineStarts, 0);
    EXPECT_EQ(kit::stack::Windows().size(), 0u);
  }
}

TEST_F(FrameBody, SettingsThatCannotBeWrittenEndWithTheirErrorNumber) {
  // A directory under the file's name can be neither read nor written as a file. This holds for
  // the root user too, whom a read-only file would not stop.
  std::filesystem::create_directory(pd_ / "VESMARA.INI");
  FrameSession s;
  const int code = RunMainBody(TheProgram, options_);
  EXPECT_NE(code, 0);
  // 1 is the code for a menu or an engine that failed; here the exit code is the error number of
  // the write itself.
  EXPECT_NE(code, 1);
  EXPECT_EQ(s->AskedWith("VESMARA.INI could not be found"), 1);
  EXPECT_EQ(EngineStarts, 0);
}

TEST_F(FrameBody, StartupDatabasePath) {
  TempDir cwd;
  WriteFileBytes(cwd / "TEST.DAT", "x");
  WriteFileBytes(cwd / "MY FILE.DAT", "x");
  std::filesystem::create_directory(cwd / "v2.0");
  WriteFileBytes(cwd / "v2.0/TEST.DAT", "x");
  WriteFileBytes(pd_ / "ONLY.DAT", "x");
  // RunMainBody is not called in this test, so the program directory has to be set by hand.
  SetProgramPaths(pd_.Path());
  // Declared after cwd and so destroyed before it: the old directory is current again by the time
  // cwd goes away.
  InDirectory in(cwd.Path());
  struct Case {
    std::vector<std::string> args;
    std::string setting;
    std::string path;
  };
  // A missing extension becomes .DAT and names are raised to upper case. The current directory is
  // searched first, then the program directory, whose path is also the answer when neither has the
  // file. A directory that does not exist is dropped, so "/nowhere/data/x.db" becomes X.DB in the
  // program directory. Several arguments are joined by a blank. The dot in "v2.0" is not taken for
  // an extension. Arguments that are blank or empty count as none, and the setting is used.
  const std::vector<Case> cases = {
      {{"TEST"}, "", cwd / "TEST.DAT"},           {{"test"}, "", cwd / "TEST.DAT"},
      {{"ONLY"}, "", pd_ / "ONLY.DAT"},           {{"NOWHERE"}, "", pd_ / "NOWHERE.DAT"},
      {{"/nowhere/data/x.db"}, "", pd_ / "X.DB"}, {{"my", "file"}, "", cwd / "MY FILE.DAT"},
      {{"v2.0/test"}, "", cwd / "V2.0/TEST.DAT"}, {{"  ", ""}, "/DATA/SET.DAT", "/DATA/SET.DAT"},
      {{}, "/DATA/SET.DAT", "/DATA/SET.DAT"},     {{}, "", ""},
  };
  for (const Case& c : cases) {
    std::string args;
    // The brackets make blank and empty arguments visible in a failure message.
    for (const std::string& a : c.args) args += "[" + a + "]";
    EXPECT_EQ(StartupDatabasePath(c.args, c.setting), c.path) << args;
  }
}

// A program directory of the user's own holds no help file: the one the build
// put beside the program is shown (the real program: tests/e2e/program_dir.sh).
TEST(FrameMainBody, HelpFileFromTheProgramDirectoryElseBesideTheProgram) {
  struct Case {
    bool inProgramDirectory;
    bool besideProgram;
    bool fromProgramDirectory;  // else the one beside the program
  };
  // In the last case neither file exists, and the answer is still the path in the program
  // directory.
  const Case cases[] = {{true, true, true}, {true, false, true}, {false, true, false}, {false, false, true}};
  for (const Case& c : cases) {
    TempDir pd;
    TempDir bin;
    if (c.inProgramDirectory) WriteFileBytes(pd / "VESMARA.HLP", "OPH1");
    if (c.besideProgram) WriteFileBytes(bin / "VESMARA.HLP", "OPH1");
    const std::string want = (c.fromProgramDirectory ? pd : bin) / "VESMARA.HLP";
    EXPECT_EQ(ChooseHelpFilePath(pd.Path(), bin.Path()), want) << c.inProgramDirectory << c.besideProgram;
  }
  // Found without regard to case, as every file of the program directory is.
  TempDir pd;
  TempDir bin;
  WriteFileBytes(pd / "vesmara.hlp", "OPH1");
  WriteFileBytes(bin / "VESMARA.HLP", "OPH1");
  // The answer carries the name in upper case although the file on disk is in lower case; what
  // matters is that the file beside the program does not win.
  EXPECT_EQ(ChooseHelpFilePath(pd.Path(), bin.Path()), pd / "VESMARA.HLP");
}

TEST_F(FrameBody, StartupDatabaseOpensFindsOrSaysItCouldNotBeFound) {
  WriteFileBytes(pd_ / "CUST.DAT", "x");
  SetProgramPaths(pd_.Path());
  {
    FrameSession s;
    // Settings is global, so the file named there is emptied first, and only the argument can
    // supply a name.
    Settings.StartupDatabaseFile = "";
    OpenStartupDatabase({"CUST"}, RecordOpen);
    EXPECT_EQ(Opened, std::vector<std::string>{pd_ / "CUST.DAT"});
    EXPECT_TRUE(s->Waits().empty());
  }
  {
    FrameSession s;
    Opened.clear();
    OpenStartupDatabase({}, RecordOpen);
    EXPECT_TRUE(Opened.empty());
    EXPECT_TRUE(s->Waits().empty()) << "nothing named, nothing said";
    // With no argument the setting decides. It is emptied again below, since it would outlive this
    // test.
    Settings.StartupDatabaseFile = pd_ / "CUST.DAT";
    OpenStartupDatabase({}, RecordOpen);
    EXPECT_EQ(Opened, std::vector<std::string>{pd_ / "CUST.DAT"});
    Settings.StartupDatabaseFile = "";
  }
  {
    FrameSession s;
    Opened.clear();
    // Neither directory has GONE.DAT: the box is shown and the open callback is not called.
    OpenStartupDatabase({"GONE"}, RecordOpen);
    EXPECT_TRUE(Opened.empty());
    ASSERT_EQ(s->Waits().size(), 1u);
    EXPECT_NE(s->Waits()[0].find("The file " + (pd_ / "GONE.DAT") + " could not be found."), std::string::npos);
  }
}

TEST_F(FrameBody, StartupDatabaseThatIsMissingIsNotFatal) {
  WriteSettingsFile("");
  // The box about the missing file comes between the About box and the menu, and the key script
  // has to follow that order.
  options_.parameters = {"GONE"};
  FrameSession s;
  s->PushKey(kit::key::Esc);  // About
  s->PushKey(kit::key::Esc);  // the "could not be found" box
  s->PushKey(kit::key::Esc);  // the menu
  s->PushKey(kit::CharKey('y'));
  EXPECT_EQ(RunMainBody(TheProgram, options_), 0);
  EXPECT_EQ(s->AskedWith("could not be found."), 1);
  EXPECT_EQ(s->AskedWith(ExitQuestion), 1);
}

TEST(FrameMainBody, StatusTextAndItsDefault) {
  FrameSession s;
  ASSERT_TRUE(OpenMainWindow(TheProgram));
  auto bottom = [&] { return s.Flush().Row(25); };
  EXPECT_NE(bottom().find(DefaultStatusText), std::string::npos);
  SetStatusText(" Record 1 of 20  F1 Help  Esc Close ");
  EXPECT_NE(bottom().find(" Record 1 of 20  F1 Help  Esc Close "), std::string::npos);
  SetStatusText("");
  // Kept in a variable so that both checks look at the same screen. The default text must also
  // clear what the longer text left on the row.
  const std::string row = bottom();
  EXPECT_NE(row.find(DefaultStatusText), std::string::npos);
  EXPECT_EQ(row.find("Record"), std::string::npos) << "no remnant of the longer text";
  TheProgram.MainWindow->Hide();
  // TheProgram is global and would keep the window after the session ends, so it is released here
  // while the screen still exists.
  TheProgram.MainWindow.reset();
}

TEST(FrameMainBodyDeath, FatalExitEndsWithItsCode) {
  // gtest runs the block in a child process, so the exit does not end the test program. The
  // session is made inside the block and belongs to that child alone.
  EXPECT_EXIT(
      {
        FrameSession s;
        FatalExit(3);
      },
      ::testing::ExitedWithCode(3), "");
}
