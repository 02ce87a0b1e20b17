// Both programs in a real terminal (tmux): the desktop and the settings
// box, the About box, the main menu, the exit question, exit code 0 and
// the terminal given back (main screen, cursor shown, mouse reports off).
// Skipped when tmux or the programs are not there.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "appfiles_testutil.h"

namespace {

// Only standard output comes back. The exit status is dropped, and a failed popen and a silent
// command both give "", so callers judge by the text alone.
std::string Shell(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

std::string ProgramPath(const std::string& name) {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "";
  // Three steps up from the test binary lead to the build root: /b/tests/app/t gives /b/tests/app,
  // /b/tests, then /b, so the program is looked for at /b/app/<name>. A binary placed at another
  // depth finds nothing, and the tests skip.
  const std::filesystem::path p = self.parent_path().parent_path().parent_path() / "app" / name;
  return std::filesystem::exists(p) ? p.string() : "";
}

// One private tmux server for each test process: the pid in the socket name keeps it apart from
// the user's own server and from tests running in parallel. The directory must end in a slash,
// since file names are appended to it directly.
class Tmux {
 public:
  explicit Tmux(const std::string& dir) : socket_("vesmara-frame-" + std::to_string(getpid())), dir_(dir) {}
  // Ends the whole server on this socket, and with it a program still running or the script's last
  // sleep, also when an assertion left the test early.
  ~Tmux() { Shell(Cmd("kill-server") + " 2>/dev/null"); }

  std::string Cmd(const std::string& args) const { return "tmux -L " + socket_ + " " + args; }
  bool Start(const std::string& program, int columns = 80, int rows = 25) {
    // Standard error goes to a file so that it can be read apart from the screen. The exit code is
    // written once the program has ended, and the sleep then keeps the pane open, so that screen
    // and flags can still be read.
    appfiles_test::WriteFileBytes(dir_ + "run.sh", "VESMARA='" + dir_ + "' '" + program + "' 2>'" + dir_ +
                                                       "stderr.txt'\n" + "echo $? > '" + dir_ +
                                                       "exit.txt'\nsleep 60\n");
    // The empty configuration keeps the user's tmux settings out, and -d is needed because the
    // test has no terminal to attach.
    Shell(Cmd("-f /dev/null new-session -d -x " + std::to_string(columns) + " -y " + std::to_string(rows) +
              " -s t 'sh " + dir_ + "run.sh'"));
    return WaitFor("", 1);
  }
  std::string Screen() const { return Shell(Cmd("capture-pane -p -t t 2>/dev/null")); }
  // The keys are shell words, each an argument of send-keys: "cust Enter" types cust and then
  // presses Enter.
  void Send(const std::string& keys) const { Shell(Cmd("send-keys -t t " + keys)); }
  // The program's process: the one child of the pane's shell.
  std::string ProgramPid() const {
    // The pane's own process is the shell running run.sh. The answer is the program only while it
    // runs: afterwards the shell's child is the sleep.
    const std::string shell = Shell(Cmd("display-message -p -t t '#{pane_pid}'"));
    std::string pid = Shell("pgrep -P " + shell.substr(0, shell.find('\n')));
    return pid.substr(0, pid.find('\n'));
  }
  // Three digits, 1 for on, with the newline kept: "0 1 0\n" is main screen, cursor visible, no
  // mouse reports.
  std::string Flags() const {
    return Shell(Cmd("display-message -p -t t '#{alternate_on} #{cursor_flag} #{mouse_any_flag}'"));
  }
  // Waits up to 20 seconds for the text on the screen.
  bool WaitFor(const std::string& text, int seconds = 20) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    do {
      if (Screen().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < end);
    return false;
  }
  std::string ExitCode(int seconds = 20) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    do {
      const std::string s = appfiles_test::ReadFileBytes(dir_ + "exit.txt");
      // The shell creates the file before echo fills it, so text without its final newline counts
      // as not yet written. "0\n" gives "0"; a timeout gives "none", which no exit code equals.
      if (!s.empty() && s.back() == '\n') return s.substr(0, s.size() - 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < end);
    return "none";
  }

 private:
  std::string socket_;
  std::string dir_;
};

bool HaveTmux() { return Shell("command -v tmux 2>/dev/null").find("tmux") != std::string::npos; }

// A skip or a failed ASSERT returns from this helper only, so the tests that call it do nothing
// after it.
void StartToExit(const std::string& name, const std::string& version) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  const std::string program = ProgramPath(name);
  if (program.empty()) GTEST_SKIP() << name << " is not built";
  // Declared before the Tmux object and so destroyed after it: the server is gone before the
  // directory object is.
  appfiles_test::TempDir dir;
  Tmux tmux(dir.Path());
  ASSERT_TRUE(tmux.Start(program));

  ASSERT_TRUE(tmux.WaitFor("The file VESMARA.INI could not be found!")) << tmux.Screen();
  EXPECT_NE(tmux.Screen().find("Vesmara  Vesmara"), std::string::npos) << "the desktop";
  // Each key is sent only after the text of the box it answers has been seen, so it cannot reach
  // an earlier box.
  tmux.Send("Enter");
  ASSERT_TRUE(tmux.WaitFor(version)) << tmux.Screen();
  tmux.Send("Enter");
  ASSERT_TRUE(tmux.WaitFor("Create A New Database")) << tmux.Screen();
  EXPECT_NE(tmux.Screen().find("Exit Vesmara"), std::string::npos);
  tmux.Send("Escape");
  ASSERT_TRUE(tmux.WaitFor("Are you sure you want to exit Vesmara?")) << tmux.Screen();
  tmux.Send("y");
  EXPECT_EQ(tmux.ExitCode(), "0") << tmux.Screen();
  EXPECT_TRUE(appfiles_test::PathExists(dir / "VESMARA.INI"));
  // The terminal is given back: the main screen, the cursor, no mouse reports.
  EXPECT_EQ(tmux.Flags(), "0 1 0\n");
  EXPECT_EQ(tmux.Screen().find("Vesmara  Vesmara"), std::string::npos);
}

}  // namespace

TEST(FrameTmux, ATerminalSmallerThan80By25IsRefusedWithAMessage) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  const std::string program = ProgramPath("vesmarap");
  if (program.empty()) GTEST_SKIP() << "vesmarap is not built";
  appfiles_test::TempDir dir;
  Tmux tmux(dir.Path());
  ASSERT_TRUE(tmux.Start(program, 60, 20));
  EXPECT_EQ(tmux.ExitCode(), "1");
  // Read after the exit code has arrived, when the message has been written in full.
  EXPECT_NE(appfiles_test::ReadFileBytes(dir / "stderr.txt").find("The terminal has 60 columns"), std::string::npos);
  EXPECT_FALSE(appfiles_test::PathExists(dir / "VESMARA.INI")) << "nothing was started";
}

TEST(FrameTmux, DeleteADatabaseFromTheMenu) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  const std::string program = ProgramPath("vesmarap");
  if (program.empty()) GTEST_SKIP() << "vesmarap is not built";
  appfiles_test::TempDir dir;
  // With a settings file in place the could-not-be-found box is not expected, and the test waits
  // for the version text straight away.
  appfiles_test::WriteFileBytes(dir / "VESMARA.INI", "[OPTIONS]\r\n");
  for (const char* ext : {".DAT", ".DBH", ".DIA", ".INF", ".IX"}) {
    appfiles_test::WriteFileBytes(dir / (std::string("CUST") + ext), "x");
    // The second set has the same extensions under another name, to show that the deletion takes
    // only the database that was named.
    appfiles_test::WriteFileBytes(dir / (std::string("KEEP") + ext), "x");
  }
  Tmux tmux(dir.Path());
  ASSERT_TRUE(tmux.Start(program));
  ASSERT_TRUE(tmux.WaitFor("Version 2.18 (P)")) << tmux.Screen();
  tmux.Send("Enter");
  ASSERT_TRUE(tmux.WaitFor("Create A New Database")) << tmux.Screen();
  tmux.Send("d");
  ASSERT_TRUE(tmux.WaitFor("File Delete")) << tmux.Screen();
  tmux.Send("C-y");
  tmux.Send("cust Enter");
  ASSERT_TRUE(tmux.WaitFor("CUST.DAT?")) << tmux.Screen();
  tmux.Send("y");
  // The menu's return marks the end of the deletion; only then may Escape ask for the exit.
  ASSERT_TRUE(tmux.WaitFor("Create A New Database")) << tmux.Screen();
  tmux.Send("Escape");
  ASSERT_TRUE(tmux.WaitFor("Are you sure you want to exit Vesmara?")) << tmux.Screen();
  tmux.Send("y");
  EXPECT_EQ(tmux.ExitCode(), "0") << tmux.Screen();
  for (const char* ext : {".DAT", ".DBH", ".DIA", ".INF", ".IX"}) {
    EXPECT_FALSE(appfiles_test::PathExists(dir / (std::string("CUST") + ext))) << ext;
    EXPECT_TRUE(appfiles_test::PathExists(dir / (std::string("KEEP") + ext))) << ext;
  }
}

// Disabled until the terminal back end answers only waiting reads with the
// Escape of a noted termination: it answers polls too, and the keyboard's
// drain of polled input then never ends.
TEST(FrameTmux, TerminationSignalEndsThroughTheNormalPath) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  const std::string program = ProgramPath("vesmarap");
  if (program.empty()) GTEST_SKIP() << "vesmarap is not built";
  appfiles_test::TempDir dir;
  appfiles_test::WriteFileBytes(dir / "VESMARA.INI", "[OPTIONS]\r\n");
  Tmux tmux(dir.Path());
  ASSERT_TRUE(tmux.Start(program));
  ASSERT_TRUE(tmux.WaitFor("Version 2.18 (P)")) << tmux.Screen();
  tmux.Send("Enter");
  ASSERT_TRUE(tmux.WaitFor("Create A New Database")) << tmux.Screen();
  const std::string pid = tmux.ProgramPid();
  ASSERT_FALSE(pid.empty());
  // The signal goes to the program alone, so the shell lives on to record the exit code. A program
  // killed by it would be recorded as 143 (128 + 15); "0" shows that it ended by itself.
  Shell("kill -TERM " + pid);
  EXPECT_EQ(tmux.ExitCode(), "0") << tmux.Screen();
  EXPECT_EQ(tmux.Flags(), "0 1 0\n");
  EXPECT_EQ(tmux.Screen().find("Are you sure"), std::string::npos) << "no question asked";
}

TEST(FrameTmux, ProtectedModeProgramStartsAndEnds) { StartToExit("vesmarap", "Version 2.18 (P)"); }

TEST(FrameTmux, RealModeProgramStartsAndEnds) { StartToExit("vesmara", "Version 2.18 (R)"); }
