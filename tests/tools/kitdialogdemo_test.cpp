// Runs kit-dialog-demo in a tmux pane: keys and mouse reports go in with
// send-keys, the screen comes back with capture-pane; the values the dialog
// leaves are printed after the terminal is given back, which must be as it was.

#include <gtest/gtest.h>

#include "tmux_pane.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

namespace {

using namespace tmux_pane;

// The program is built beside this test: <build>/tools/kit-dialog-demo.
std::string DemoPath() {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "";
  std::string p(self, static_cast<size_t>(n));
  for (int i = 0; i < 3; ++i) p = p.substr(0, p.find_last_of('/'));
  return p + "/tools/kit-dialog-demo/kit-dialog-demo";
}

TEST(KitDialogDemo, RunsInTmuxWithEveryControlKind) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  const std::string demo = DemoPath();
  ASSERT_EQ(access(demo.c_str(), X_OK), 0) << "not built: " << demo;
  Tmux t("kitdlgdemo");
  ASSERT_TRUE(t.Start());
  std::string d = t.Dir();
  t.Keys("'stty -g > " + d + "/before; " + demo + "; echo exit=$? > " + d + "/rc; stty -g > " + d +
         "/after; echo END-OF-\"\"DEMO' Enter");
  ASSERT_TRUE(t.WaitForText(" Kit dialog demo ")) << t.Screen();
  for (const char* text : {"Name:", "Vesmara", "Delay:", "Grade:", "Price:", "9.50", "(•) None", "[X] Sound", "Apple",
                           "Ok", "Cancel", "Memo"})
    EXPECT_NE(t.Screen().find(text), std::string::npos) << text << "\n" << t.Screen();

  // A text field, then a value outside the delay's range: the message shows.
  t.Keys("C-y Ada Tab C-y 0 Tab");
  ASSERT_TRUE(t.WaitForText("Value not in valid range")) << t.Screen();
  // The next key takes the message away and counts. The number field refuses
  // the letter and says why; "!" upper-cases the grade.
  t.Keys("C-y 2x");
  ASSERT_TRUE(t.WaitForText("Only digits")) << t.Screen();
  EXPECT_EQ(t.Screen().find("Value not in"), std::string::npos) << t.Screen();
  t.Keys("50 Tab c Tab");
  ASSERT_TRUE(t.WaitForText("250")) << t.Screen();
  ASSERT_TRUE(t.WaitFor([&] { return t.Screen().find("Only digits") == std::string::npos; })) << t.Screen();
  // A click on the third radio button, Alt+S toggles the check box, the
  // list's hot key and two steps down in it.
  t.Literal("\x1b[<0;28;14M\x1b[<0;28;14m");
  ASSERT_TRUE(t.WaitForText("(•) MS-Net")) << t.Screen();
  t.Keys("M-s");
  ASSERT_TRUE(t.WaitForText("[ ] Sound")) << t.Screen();
  t.Keys("M-f Down Down");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // The memo window behind its button.
  t.Keys("M-e");
  ASSERT_TRUE(t.WaitForText("│A memo: type here.")) << t.Screen();
  t.Keys("Hi");
  ASSERT_TRUE(t.WaitForText("HiA memo")) << t.Screen();
  t.Keys("Escape");
  ASSERT_TRUE(t.WaitFor([&] { return t.Screen().find("HiA memo") == std::string::npos; })) << t.Screen();
  // Alt+K is Ok: the values come out after the terminal is back.
  t.Keys("M-k");
  ASSERT_TRUE(t.WaitForText("END-OF-DEMO")) << t.Screen();
  std::string screen = t.Screen();
  // The pane wraps the long line.
  screen.erase(std::remove(screen.begin(), screen.end(), '\n'), screen.end());
  EXPECT_NE(screen.find("kit-dialog-demo: name=Ada delay=250 grade=C price=9.50 network=2 "
                        "delimiters=0 sound=0 fruit=3 memo=HiA memo: type here."),
            std::string::npos)
      << screen;
  EXPECT_EQ(screen.find("Kit dialog demo"), std::string::npos) << screen;
  EXPECT_EQ(ReadFile(d + "/rc"), "exit=0\n");
  EXPECT_EQ(ReadFile(d + "/before"), ReadFile(d + "/after"));
  EXPECT_EQ(t.Query("#{alternate_on} #{mouse_any_flag}"), "0 0");
}

}  // namespace
