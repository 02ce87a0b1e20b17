// The keyboard: keys in arrival order from the back end. Keys and mouse
// events share one input queue (input order is kept); these calls see only
// the keys, mouse.h only the mouse events.
#pragma once

#include <cstdint>

#include "kit/backend.h"

namespace kit {

// A key is waiting (does not wait; shows the screen first).
bool KeyPressed();
// Reads one key, waiting for it. Ctrl-Break comes as key::CtrlBreak and also sets
// CtrlBreakSeen(). See headless.h for what a dry test queue gives; without
// a back end it gives Escape.
uint16_t ReadKeyWord();
// Reads one key character: the character, or 0 for an extended key (whose
// scan code the next call returns), as the BIOS read did.
uint8_t ReadKeyChar();
// Drops one waiting key, if any.
void FlushKeyboard();
// The flags that came with the last key read (KeyFlag bits).
uint8_t KeyboardFlags();

// --- the input queue, for the mouse and the command readers ---
namespace input {
// Moves what the back end has into the queue without waiting (or waiting
// up to timeoutMs when the queue is empty; -1 waits without limit).
void Pump(int timeoutMs = 0);
bool HasKey();
bool HasMouse();
bool HasAny();
// The first event of either kind; waits. False only when no back end is set.
bool ReadAny(InputEvent& event);
bool PeekAny(InputEvent& event);
// Mouse events, first in first out; false when none waits.
bool PeekMouse(MouseEvent& event);
bool ReadMouse(MouseEvent& event);
void ClearMouse();
void Clear();
// Puts an event back at the front.
void Unread(const InputEvent& event);
}  // namespace input

}  // namespace kit
