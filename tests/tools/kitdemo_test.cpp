// Runs kit-demo in a tmux pane: keys and mouse reports go in with
// send-keys, the screen comes back with capture-pane, and after Escape the
// terminal must be as it was.

#include <gtest/gtest.h>

#include "tmux_pane.h"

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

using namespace tmux_pane;

TEST(KitDemo, RunsInTmuxAndRestoresTheTerminal) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  Tmux t("kitdemo");
  ASSERT_TRUE(t.Start());
  std::string d = t.Dir();
  t.Keys("'stty -g > " + d + "/before; " + KIT_DEMO_PATH + "; echo exit=$? > " + d + "/rc; stty -g > " + d +
         "/after; echo END-OF-DEMO' Enter");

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
