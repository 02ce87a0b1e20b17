// kit-demo: a framed window with a header, a scroll bar, a close box and a
// drag bar on a desktop. Up/Down move through the lines, the mouse moves the
// window by its top line, Escape or the close box end the program.

#include <cstdio>
#include <string>

#include "kit/command.h"
#include "kit/interactivewindow.h"
#include "kit/keys.h"
#include "kit/mouse.h"
#include "kit/screen.h"
#include "kit/terminal.h"
#include "platform/core/exit.h"

namespace {

// Starts a terminal backend, paints a backdrop and runs one window in a command loop until it is
// closed. Keys become commands through a byte table; the window handles movement itself, and the
// loop in RunDemo deals with mouse clicks on the frame and with the ending commands. The current
// line drives both the highlighted row and the slider, so each change is followed by a full redraw
// of the interior.
constexpr int Lines = 12;

class DemoWindow : public kit::InteractiveWindow {
 public:
  int current = 1;

  void DrawInterior() override {
    // Padding to the full width overwrites what an earlier draw left in the row; rows past Lines
    // come out blank.
    for (int r = 1; r <= Height(); ++r) {
      std::string text;
      if (r <= Lines) text = " Line " + std::to_string(r) + (r == current ? "  (current)" : "");
      text.resize(static_cast<size_t>(Width()), ' ');
      WriteAt(1, r, text, r == current ? 0x70 : TextAttr());
    }
    SetSliderValue(kit::frRR, current);
  }

  bool HandleCommand(uint8_t command) override {
    // At either end the bounds test fails, so the command falls through to the last branch and
    // nothing is redrawn.
    if (command == kit::CmdUp && current > 1)
      --current;
    else if (command == kit::CmdDown && current < Lines)
      ++current;
    else if (command == kit::CmdMouseDown || command == kit::CmdMouseDrag)
      ScrollByMouse();
    else
      return false;
    DrawInterior();
    return false;
  }

 private:
  // The arrows and the track of the scroll bar.
  void ScrollByMouse() {
    const kit::MouseEvent& ev = Reader()->LastMouse();
    uint8_t region, spot;
    LocateMouseEvent(ev, region, spot);
    if (spot == kit::hsUpArrow && current > 1)
      --current;
    else if (spot == kit::hsDownArrow && current < Lines)
      ++current;
    else if (spot == kit::hsScrollBar)
      current = static_cast<int>(ScrollValueAt(ev));
    else if (region == kit::frInside && ev.row - Y1() + 1 <= Lines)
      current = ev.row - Y1() + 1;
  }
};

// Each entry starts with the number of bytes after it, the last of them being the command; a count
// of 0 ends the table.
const uint8_t DemoKeys[] = {
    2,
    0x1B,
    kit::CmdQuit,
    2,
    0x0D,
    kit::CmdAccept,
    3,
    0,
    0x48,
    kit::CmdUp,
    3,
    0,
    0x50,
    kit::CmdDown,
    3,
    0,
    0xEF,
    kit::CmdMouseSel,
    3,
    0,
    0xEE,
    kit::CmdQuit,
    0,
};

void Desktop() {
  kit::Screen& s = kit::TheScreen();
  for (int r = 1; r < s.Rows(); ++r) s.PutChar(1, r, 0xB0, 0x17, s.Columns());
  std::string status = " kit-demo: drag the title line with the mouse, Up/Down move, Esc ends";
  status.resize(static_cast<size_t>(s.Columns()), ' ');
  s.PutText(1, s.Rows(), status, 0x70);
}

int RunDemo() {
  Desktop();
  // Declared before the window, which keeps a pointer to it, so that it is destroyed after the
  // window.
  kit::CommandReader reader(kit::KeySet(DemoKeys, sizeof DemoKeys, 64), kit::roMouseKeys);
  DemoWindow w;
  if (!w.Init(20, 6, 59, 15, kit::DefaultColorScheme(), kit::DefaultWindowOptions | kit::wFramed, &reader)) {
    std::fprintf(stderr, "kit-demo: the window cannot be made (error %u)\n",
                 static_cast<unsigned>(kit::LastCreateError()));
    return 1;
  }
  kit::WindowFrame& f = w.Frame();
  f.PutHeader(" Kit demo ", kit::hpTopCenter);
  f.PutHeader("[\xFE]", kit::hpTopLeft);
  f.PutHotSpot(kit::hsClose, 3, 1);
  f.PutSideHotSpot(kit::hsDragBar, kit::frTT);
  // The bottom limit stops one row short of the screen, which keeps the window off the status
  // line.
  f.SetPositionLimits(1, 1, kit::ScreenColumns(), kit::ScreenRows() - 1);
  f.AddScrollBar(kit::frRR);
  // The vertical range equals the range of current, so slider values and line numbers need no
  // conversion.
  w.SetScrollRanges(0, 0, 1, Lines);
  w.SetShadow(true);
  w.SetCursorKind(kit::cuHidden);
  w.SetExplode(true, 5);
  w.DrawFrame();
  w.DrawInterior();
  for (;;) {
    uint8_t c = w.Run();
    if (c == kit::CmdMouseDown) {
      if (w.HandleFrameClick() == kit::hsClose) break;
      continue;
    }
    if (c == kit::CmdQuit || c == kit::CmdError || c == kit::CmdAccept) break;
  }
  w.Hide();
  return 0;
}

}  // namespace

int main() {
  platform::InstallSignalHandlers();
  kit::Backend* backend = kit::ChooseBackend();
  if (backend == nullptr) return 1;
  if (!backend->Start()) {
    std::fprintf(stderr, "kit-demo: %s\n", static_cast<kit::TerminalBackend*>(backend)->Message().c_str());
    return 1;
  }
  kit::SetBackend(backend);
  int rc = RunDemo();
  // The kit lets go of the backend before it is stopped; the closing message then goes to the
  // ordinary terminal.
  kit::SetBackend(nullptr);
  backend->Stop();
  std::printf("kit-demo: done\n");
  return rc;
}
