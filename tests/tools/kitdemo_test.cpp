// Runs kit-demo in a tmux pane: keys and mouse reports go in with
// send-keys, the screen comes back with capture-pane, and after Escape the
// terminal must be as it was.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

namespace {

std::string Run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

bool HaveTmux() { return std::system("tmux -V >/dev/null 2>&1") == 0; }

std::string ReadFile(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class Tmux {
 public:
  Tmux() {
    char tmpl[] = "/tmp/kitdemoXXXXXX";
    dir_ = mkdtemp(tmpl) ? tmpl : "/tmp";
    socket_ = "kitdemo" + std::to_string(getpid());
    tmux_ = "LC_ALL=C.UTF-8 tmux -u -L " + socket_ + " -f /dev/null ";
  }
  ~Tmux() {
    Run(tmux_ + "kill-server 2>/dev/null");
    Run("rm -rf '" + dir_ + "'");
  }
  bool Start() {
    return std::system((tmux_ + "new-session -d -s demo -x 100 -y 30 sh").c_str()) == 0;
  }
  void Keys(const std::string& keys) { Run(tmux_ + "send-keys -t demo " + keys); }
  // Bytes as they are (escape sequences of mouse reports).
  void Literal(const std::string& bytes) {
    std::string path = dir_ + "/keys";
    std::ofstream(path) << bytes;
    Run(tmux_ + "send-keys -t demo -l \"$(cat '" + path + "')\"");
  }
  std::string Screen() { return Run(tmux_ + "capture-pane -t demo -p"); }
  std::string Row(int row) {  // from 1
    std::istringstream s(Screen());
    std::string line;
    for (int i = 0; i < row && std::getline(s, line);) ++i;
    return line;
  }
  std::string Query(const std::string& format) {
    std::string r = Run(tmux_ + "display -t demo -p '" + format + "'");
    while (!r.empty() && r.back() == '\n') r.pop_back();
    return r;
  }
  // Waits up to 10 s for the condition.
  bool WaitFor(const std::function<bool()>& condition) {
    for (int i = 0; i < 200; ++i) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  bool WaitForText(const std::string& text) {
    return WaitFor([&] { return Screen().find(text) != std::string::npos; });
  }
  const std::string& Dir() const { return dir_; }

 private:
  std::string dir_, socket_, tmux_;
};

TEST(KitDemo, RunsInTmuxAndRestoresTheTerminal) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  Tmux t;
  ASSERT_TRUE(t.Start());
  std::string d = t.Dir();
  t.Keys("'stty -g > " + d + "/before; " + KIT_DEMO_PATH + "; echo exit=$? > " + d +
         "/rc; stty -g > " + d + "/after; echo END-OF-DEMO' Enter");

  // The window: framed, with its header, close box and scroll bar.
  ASSERT_TRUE(t.WaitForText(" Kit demo ")) << t.Screen();
  ASSERT_TRUE(t.WaitFor([&] { return t.Row(5).find("┌[■]") == 18 * 3; })) << t.Screen();
  EXPECT_NE(t.Row(6).find("Line 1  (current)"), std::string::npos) << t.Screen();
  EXPECT_NE(t.Row(6).find("↑"), std::string::npos);
  EXPECT_NE(t.Row(15).find("↓"), std::string::npos);
  EXPECT_EQ(t.Query("#{alternate_on} #{mouse_any_flag}"), "1 1");

  // Keys move the current line and the slider.
  t.Keys("Down Down");
  ASSERT_TRUE(t.WaitForText("Line 3  (current)")) << t.Screen();

  // A drag on the top line moves the window by 10 columns and 4 rows.
  t.Literal("\x1b[<0;30;5M\x1b[<32;35;7M\x1b[<32;40;9M\x1b[<0;40;9m");
  ASSERT_TRUE(t.WaitFor([&] { return t.Row(9).find("┌[■]") == 28 * 3; })) << t.Screen();
  EXPECT_NE(t.Row(12).find("Line 3  (current)"), std::string::npos) << t.Screen();

  // Escape ends it; the shell's screen, the terminal modes and the mouse are back.
  t.Keys("Escape");
  ASSERT_TRUE(t.WaitForText("END-OF-DEMO")) << t.Screen();
  std::string screen = t.Screen();
  EXPECT_NE(screen.find("kit-demo: done"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("Kit demo"), std::string::npos) << screen;
  EXPECT_EQ(ReadFile(d + "/rc"), "exit=0\n");
  EXPECT_EQ(ReadFile(d + "/before"), ReadFile(d + "/after"));
  EXPECT_FALSE(ReadFile(d + "/before").empty());
  EXPECT_EQ(t.Query("#{alternate_on} #{mouse_any_flag} #{cursor_flag}"), "0 0 1");
}

}  // namespace
