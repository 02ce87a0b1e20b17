// Running another program: an argument vector taken word for word (no
// shell between), the exit code, a program that cannot be run, and the
// display and the mouse taken back in every case.
#include "app/runprogram.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/mainbody.h"
#include "app/program.h"
#include "frame_session.h"
#include "kit/mouse.h"

using namespace app;

using frame_test::FrameSession;

TEST(FrameRunProgram, ArgumentsArePassedWordForWordAndTheExitCodeComesBack) {
  FrameSession s;
  struct Case {
    std::vector<std::string> args;
    uint16_t error;
    int exitCode;
  };
  const std::vector<Case> cases = {
      {{"/bin/sh", "-c", "exit 3"}, 0, 3},
      // Blanks, ";" and "$( )" reach the program as one argument each.
      {{"/bin/sh", "-c", "test \"$1\" = 'a b;c$(x)' && test $# -eq 1", "sh", "a b;c$(x)"}, 0, 0},
      {{"/nonexistent/TRANSV.EXE", "/E"}, 2, 0},
      {{}, 2, 0},
  };
  for (const Case& c : cases) {
    int exitCode = -1;
    EXPECT_EQ(RunProgram(c.args, exitCode), c.error);
    EXPECT_EQ(exitCode, c.exitCode);
    EXPECT_TRUE(kit::MousePresent()) << "the mouse is taken back";
  }
}

TEST(FrameRunProgram, TheDesktopIsDrawnAgainAfterwards) {
  FrameSession s;
  ASSERT_TRUE(OpenMainWindow(TheProgram));
  s.Flush();
  const std::string before = s->Dump();
  int exitCode = -1;
  EXPECT_EQ(RunProgram({"/bin/sh", "-c", "exit 0"}, exitCode), 0);
  s.Refresh();
  EXPECT_EQ(s->Dump(), before);
  TheProgram.MainWindow->Hide();
  TheProgram.MainWindow.reset();
}
