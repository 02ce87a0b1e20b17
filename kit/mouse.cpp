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
  int rawColumn = 0, rawRow = 0;  // where the pointer really was, before confinement
  int repeatDelay = 0;
  MouseEvent last{};
  MouseEvent lastPress{};
};
State gMouse;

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
  return b != nullptr && b->HasMouse() && gMouse.enabled;
}

void SetMouseEnabled(bool on) {
  gMouse.enabled = on;
  if (!on) {
    input::ClearMouse();
    gMouse.held = 0;
  }
}

void ShowMouse() { gMouse.visible = true; }
void HideMouse() { gMouse.visible = false; }
bool MouseVisible() { return gMouse.visible; }
bool HideMouseSaving() {
  bool was = gMouse.visible;
  gMouse.visible = false;
  return was;
}
void RestoreMouseVisibility(bool visible) { gMouse.visible = visible; }

int MouseColumn() { return gMouse.column; }
int MouseRow() { return gMouse.row; }

bool MouseButtonHeld(uint8_t buttons) {
  input::Pump(0);
  return (gMouse.held & buttons) != 0;
}

void MouseMotion(int& dx, int& dy) {
  input::Pump(0);
  dx = gMouse.motionX;
  dy = gMouse.motionY;
  gMouse.motionX = gMouse.motionY = 0;
}

void SetMouseWindow(int x1, int y1, int x2, int y2) {
  gMouse.wx1 = x1;
  gMouse.wy1 = y1;
  gMouse.wx2 = x2;
  gMouse.wy2 = y2;
  gMouse.column = Clamp(gMouse.column, x1, x2);
  gMouse.row = Clamp(gMouse.row, y1, y2);
}

void GetMouseWindow(int& x1, int& y1, int& x2, int& y2) {
  x1 = gMouse.wx1;
  y1 = gMouse.wy1;
  x2 = gMouse.wx2 > 0 ? gMouse.wx2 : ScreenColumns();
  y2 = gMouse.wy2 > 0 ? gMouse.wy2 : ScreenRows();
}

void ResetMouseWindow() {
  gMouse.wx1 = gMouse.wy1 = 1;
  gMouse.wx2 = gMouse.wy2 = 0;
}

void PlaceMouse(int column, int row) {
  int x1, y1, x2, y2;
  GetMouseWindow(x1, y1, x2, y2);
  gMouse.column = Clamp(column, x1, x2);
  gMouse.row = Clamp(row, y1, y2);
}

void ClearMouseEvents() { input::ClearMouse(); }
bool MouseEventWaiting() {
  input::Pump(0);
  return input::HasMouse();
}
bool PeekMouseEvent(MouseEvent& event) { return input::PeekMouse(event); }
bool ReadMouseEvent(MouseEvent& event) {
  if (!input::ReadMouse(event)) return false;
  NoteMouseEvent(event);
  return true;
}

const MouseEvent& LastMouseEvent() { return gMouse.last; }
const MouseEvent& LastMousePress() { return gMouse.lastPress; }
void NoteMouseEvent(const MouseEvent& event) {
  gMouse.last = event;
  if (event.action == MouseAction::Press) gMouse.lastPress = event;
}

void SetMouseRepeatDelay(int ms) { gMouse.repeatDelay = ms < 0 ? 0 : ms; }
int MouseRepeatDelay() { return gMouse.repeatDelay; }

MouseState SaveMouseState() {
  MouseState s;
  s.column = gMouse.column;
  s.row = gMouse.row;
  s.wx1 = gMouse.wx1;
  s.wy1 = gMouse.wy1;
  s.wx2 = gMouse.wx2;
  s.wy2 = gMouse.wy2;
  s.visible = gMouse.visible;
  s.enabled = gMouse.enabled;
  return s;
}

void RestoreMouseState(const MouseState& s) {
  gMouse.column = s.column;
  gMouse.row = s.row;
  gMouse.wx1 = s.wx1;
  gMouse.wy1 = s.wy1;
  gMouse.wx2 = s.wx2;
  gMouse.wy2 = s.wy2;
  gMouse.visible = s.visible;
  gMouse.enabled = s.enabled;
}

void TrackMouseEvent(MouseEvent& e) {
  int x1, y1, x2, y2;
  GetMouseWindow(x1, y1, x2, y2);
  // Motion counts follow the hand, also while the pointer is confined.
  if (gMouse.rawColumn > 0) {
    gMouse.motionX += (e.column - gMouse.rawColumn) * MouseCountsPerCell;
    gMouse.motionY += (e.row - gMouse.rawRow) * MouseCountsPerCell;
  }
  gMouse.rawColumn = e.column;
  gMouse.rawRow = e.row;
  e.column = Clamp(e.column, x1, x2);
  e.row = Clamp(e.row, y1, y2);
  gMouse.column = e.column;
  gMouse.row = e.row;
  switch (e.action) {
    case MouseAction::Press:
      gMouse.held = static_cast<uint8_t>(gMouse.held | e.button);
      break;
    case MouseAction::Release:
      gMouse.held = static_cast<uint8_t>(gMouse.held & ~e.button);
      break;
    case MouseAction::Drag:
      gMouse.held = e.button;
      break;
    case MouseAction::Move:
      gMouse.held = 0;
      break;
  }
}

void ResetMouse() {
  int delay = gMouse.repeatDelay;
  gMouse = State{};
  gMouse.repeatDelay = delay;
}

}  // namespace kit
