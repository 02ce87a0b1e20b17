// The mouse: presence, the event queue, state, and mouse events as keys.
#pragma once

#include <cstdint>

#include "kit/backend.h"

namespace kit {

// Mouse events read as keys by the command readers (extended codes).
namespace mousekey {
constexpr uint16_t Drag = 0xE700;           // moved with a button down
constexpr uint16_t Press = 0xE800;          // a button pressed
constexpr uint16_t MiddleRelease = 0xED00;  // middle button released
constexpr uint16_t RightRelease = 0xEE00;
constexpr uint16_t LeftRelease = 0xEF00;
}  // namespace mousekey

// The mouse key of an event: 0 for plain moves.
uint16_t MouseEventKey(const MouseEvent& event);
bool IsMouseKey(uint16_t key);

// A mouse is there (the back end reports it and it is not turned off).
bool MousePresent();
// Turns the kit's mouse handling off and on (before and after another
// program; events are dropped while off).
void SetMouseEnabled(bool on);
// Pointer visible (the terminal draws its own pointer; kept for state).
void ShowMouse();
void HideMouse();
bool MouseVisible();
// Hides the pointer and tells whether it was visible (for RestoreMouseVisibility).
bool HideMouseSaving();
void RestoreMouseVisibility(bool visible);

// Current state, as events have arrived.
int MouseColumn();
int MouseRow();
bool MouseButtonHeld(uint8_t buttons = mbLeft | mbRight | mbMiddle);
// Motion since the last call in mouse counts (16 counts per cell), signed.
void MouseMotion(int& dx, int& dy);
constexpr int MouseCountsPerCell = 16;
// Confines the pointer to a rectangle (screen cells); events outside are
// clamped to it. GetMouseWindow reads it back.
void SetMouseWindow(int x1, int y1, int x2, int y2);
void GetMouseWindow(int& x1, int& y1, int& x2, int& y2);
void ResetMouseWindow();  // the whole screen
void PlaceMouse(int column, int row);

// The event queue.
void ClearMouseEvents();
bool MouseEventWaiting();
bool PeekMouseEvent(MouseEvent& event);
bool ReadMouseEvent(MouseEvent& event);

// The last event handed out by a command reader or ReadMouseEvent, and the
// last press; windows locate clicks with them.
const MouseEvent& LastMouseEvent();
const MouseEvent& LastMousePress();
void NoteMouseEvent(const MouseEvent& event);

// Auto-repeat: while a button is held and nothing arrives for the delay, the
// readers repeat the press as a drag at the pointer's place (scroll arrows).
void SetMouseRepeatDelay(int ms);  // 0 = off
int MouseRepeatDelay();

// Saved mouse state (position, window, visibility, enabled).
struct MouseState {
  int column = 1, row = 1;
  int wx1 = 1, wy1 = 1, wx2 = 80, wy2 = 25;
  bool visible = true, enabled = true;
};
MouseState SaveMouseState();
void RestoreMouseState(const MouseState& state);

// Called by the input queue for every mouse event that arrives.
void TrackMouseEvent(MouseEvent& event);
void ResetMouse();

}  // namespace kit
