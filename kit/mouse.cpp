#include "kit/mouse.h"

#include "kit/keyboard.h"
#include "kit/screen.h"

namespace kit {

namespace {
struct State {
  int column = 1, row = 1;
  uint8_t held = 0;
  int wx1 = 1, wy1 = 1, wx2 = 0, wy2 = 0;  // 0: the whole screen
  bool visible = true;
  bool enabled = true;
  int motionX = 0, motionY = 0;
  // Zero means that no event has been seen yet, so the first one sets the starting point and
  // counts no motion.
  int rawColumn = 0, rawRow = 0;  // where the pointer really was, before confinement
  int repeatDelay = 0;
  MouseEvent last{};
  MouseEvent lastPress{};
};
State Mouse;

int Clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }
}  // namespace

uint16_t MouseEventKey(const MouseEvent& e) {
  switch (e.action) {
    case MouseAction::Press:
      return mousekey::Press;
    case MouseAction::Drag:
      return mousekey::Drag;
    case MouseAction::Release:
      if (e.button & mbLeft) return mousekey::LeftRelease;
      if (e.button & mbRight) return mousekey::RightRelease;
      return mousekey::MiddleRelease;
    case MouseAction::Move:
      return 0;
  }
  return 0;
}

bool IsMouseKey(uint16_t key) { return (key & 0xFF) == 0 && (key >> 8) >= 0xE7 && (key >> 8) <= 0xEF; }

bool MousePresent() {
  Backend* b = CurrentBackend();
  return b != nullptr && b->HasMouse() && Mouse.enabled;
}

void SetMouseEnabled(bool on) {
  Mouse.enabled = on;
  if (!on) {
    input::ClearMouse();
    Mouse.held = 0;
  }
}

void ShowMouse() { Mouse.visible = true; }
void HideMouse() { Mouse.visible = false; }
bool MouseVisible() { return Mouse.visible; }
bool HideMouseSaving() {
  bool was = Mouse.visible;
  Mouse.visible = false;
  return was;
}
void RestoreMouseVisibility(bool visible) { Mouse.visible = visible; }

int MouseColumn() { return Mouse.column; }
int MouseRow() { return Mouse.row; }

bool MouseButtonHeld(uint8_t buttons) {
  input::Pump(0);
  return (Mouse.held & buttons) != 0;
}

void MouseMotion(int& dx, int& dy) {
  input::Pump(0);
  dx = Mouse.motionX;
  dy = Mouse.motionY;
  Mouse.motionX = Mouse.motionY = 0;
}

void SetMouseWindow(int x1, int y1, int x2, int y2) {
  Mouse.wx1 = x1;
  Mouse.wy1 = y1;
  Mouse.wx2 = x2;
  Mouse.wy2 = y2;
  Mouse.column = Clamp(Mouse.column, x1, x2);
  Mouse.row = Clamp(Mouse.row, y1, y2);
}

void GetMouseWindow(int& x1, int& y1, int& x2, int& y2) {
  x1 = Mouse.wx1;
  y1 = Mouse.wy1;
  x2 = Mouse.wx2 > 0 ? Mouse.wx2 : ScreenColumns();
  y2 = Mouse.wy2 > 0 ? Mouse.wy2 : ScreenRows();
}

void ResetMouseWindow() {
  Mouse.wx1 = Mouse.wy1 = 1;
  Mouse.wx2 = Mouse.wy2 = 0;
}

void PlaceMouse(int column, int row) {
  int x1, y1, x2, y2;
  GetMouseWindow(x1, y1, x2, y2);
  Mouse.column = Clamp(column, x1, x2);
  Mouse.row = Clamp(row, y1, y2);
}

void ClearMouseEvents() { input::ClearMouse(); }
bool MouseEventWaiting() {
  input::Pump(0);
  return input::HasMouse();
}
bool PeekMouseEvent(MouseEvent& event) { return input::PeekMouse(event); }
// Unlike a peek, a read makes the event the last one, and the last press if it is one.
bool ReadMouseEvent(MouseEvent& event) {
  if (!input::ReadMouse(event)) return false;
  NoteMouseEvent(event);
  return true;
}

const MouseEvent& LastMouseEvent() { return Mouse.last; }
const MouseEvent& LastMousePress() { return Mouse.lastPress; }
void NoteMouseEvent(const MouseEvent& event) {
  Mouse.last = event;
  if (event.action == MouseAction::Press) Mouse.lastPress = event;
}

void SetMouseRepeatDelay(int ms) { Mouse.repeatDelay = ms < 0 ? 0 : ms; }
int MouseRepeatDelay() { return Mouse.repeatDelay; }

MouseState SaveMouseState() {
  MouseState s;
  s.column = Mouse.column;
  s.row = Mouse.row;
  s.wx1 = Mouse.wx1;
  s.wy1 = Mouse.wy1;
  s.wx2 = Mouse.wx2;
  s.wy2 = Mouse.wy2;
  s.visible = Mouse.visible;
  s.enabled = Mouse.enabled;
  return s;
}

void RestoreMouseState(const MouseState& s) {
  Mouse.column = s.column;
  Mouse.row = s.row;
  Mouse.wx1 = s.wx1;
  Mouse.wy1 = s.wy1;
  Mouse.wx2 = s.wx2;
  Mouse.wy2 = s.wy2;
  Mouse.visible = s.visible;
  Mouse.enabled = s.enabled;
}

void TrackMouseEvent(MouseEvent& e) {
  int x1, y1, x2, y2;
  GetMouseWindow(x1, y1, x2, y2);
  // Motion counts follow the hand, also while the pointer is confined.
  if (Mouse.rawColumn > 0) {
    Mouse.motionX += (e.column - Mouse.rawColumn) * MouseCountsPerCell;
    Mouse.motionY += (e.row - Mouse.rawRow) * MouseCountsPerCell;
  }
  Mouse.rawColumn = e.column;
  Mouse.rawRow = e.row;
  e.column = Clamp(e.column, x1, x2);
  e.row = Clamp(e.row, y1, y2);
  Mouse.column = e.column;
  Mouse.row = e.row;
  switch (e.action) {
    case MouseAction::Press:
      Mouse.held = static_cast<uint8_t>(Mouse.held | e.button);
      break;
    case MouseAction::Release:
      Mouse.held = static_cast<uint8_t>(Mouse.held & ~e.button);
      break;
    case MouseAction::Drag:
      Mouse.held = e.button;
      break;
    case MouseAction::Move:
      Mouse.held = 0;
      break;
  }
}

void ResetMouse() {
  int delay = Mouse.repeatDelay;
  Mouse = State{};
  Mouse.repeatDelay = delay;
}

}  // namespace kit
