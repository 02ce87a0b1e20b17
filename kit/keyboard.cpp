/*
 * Keeps one queue of key and mouse events, filled from the current back end, from which key reads
 * and mouse reads each take their own kind and leave the rest in order. Blocking reads go through
 * WaitMore, which flushes the screen first so that the user sees what is being asked. ReadKeyChar
 * spreads an extended key over two calls through PendingScan, which KeyPressed and FlushKeyboard
 * therefore check as well.
 */
#include "kit/keyboard.h"

#include <deque>

#include "kit/keys.h"
#include "kit/mouse.h"
#include "kit/screen.h"

namespace kit {

namespace {
std::deque<InputEvent> Queue;
uint8_t Flags = 0;
int PendingScan = -1;

void Accept(InputEvent& ev) {
  if (ev.kind == InputEvent::Kind::Mouse) {
    if (!MousePresent()) return;
    TrackMouseEvent(ev.mouse);
  } else if (ev.key == key::CtrlBreak) {
    // Set on arrival, not on reading, so code that only polls learns of the break; the key is
    // queued all the same.
    SetCtrlBreakSeen(true);
  }
  Queue.push_back(ev);
}

// One blocking (or timed) wait, then whatever else is there.
void WaitMore(int timeoutMs) {
  Backend* b = CurrentBackend();
  if (b == nullptr) return;
  TheScreen().Flush();
  InputEvent ev;
  if (b->WaitInput(timeoutMs, ev)) Accept(ev);
  while (b->WaitInput(0, ev)) Accept(ev);
}

}  // namespace

namespace input {

void Pump(int timeoutMs) {
  Backend* b = CurrentBackend();
  if (b == nullptr) return;
  // Waits only on an empty queue: Pump(-1) with one event queued takes what is there and returns.
  if (Queue.empty() && timeoutMs != 0) {
    WaitMore(timeoutMs);
    return;
  }
  InputEvent ev;
  while (b->WaitInput(0, ev)) Accept(ev);
}

bool HasKey() {
  for (const InputEvent& e : Queue)
    if (e.kind == InputEvent::Kind::Key) return true;
  return false;
}

bool HasMouse() {
  for (const InputEvent& e : Queue)
    if (e.kind == InputEvent::Kind::Mouse) return true;
  return false;
}

bool HasAny() { return !Queue.empty(); }

bool ReadAny(InputEvent& event) {
  Pump(0);
  // A wait can end with nothing queued, since Accept drops mouse events when no mouse is present;
  // hence the loop.
  while (Queue.empty()) {
    if (CurrentBackend() == nullptr) return false;
    WaitMore(-1);
  }
  event = Queue.front();
  Queue.pop_front();
  return true;
}

bool PeekAny(InputEvent& event) {
  Pump(0);
  if (Queue.empty()) return false;
  event = Queue.front();
  return true;
}

bool PeekMouse(MouseEvent& event) {
  Pump(0);
  for (const InputEvent& e : Queue)
    if (e.kind == InputEvent::Kind::Mouse) {
      event = e.mouse;
      return true;
    }
  return false;
}

bool ReadMouse(MouseEvent& event) {
  Pump(0);
  for (auto it = Queue.begin(); it != Queue.end(); ++it)
    if (it->kind == InputEvent::Kind::Mouse) {
      event = it->mouse;
      Queue.erase(it);
      return true;
    }
  return false;
}

void ClearMouse() {
  Pump(0);
  for (auto it = Queue.begin(); it != Queue.end();) {
    if (it->kind == InputEvent::Kind::Mouse)
      it = Queue.erase(it);
    else
      ++it;
  }
}

void Clear() {
  Queue.clear();
  // Otherwise the next ReadKeyChar would return the scan code of a key from before the clear.
  PendingScan = -1;
  Flags = 0;
}

void Unread(const InputEvent& event) { Queue.push_front(event); }

}  // namespace input

bool KeyPressed() {
  if (PendingScan >= 0) return true;
  TheScreen().FlushIfDue();
  input::Pump(0);
  return input::HasKey();
}

uint16_t ReadKeyWord() {
  input::Pump(0);
  // Tests for a key, not for any event: mouse events that arrive meanwhile stay queued for the
  // mouse calls.
  while (!input::HasKey()) {
    if (CurrentBackend() == nullptr) return key::Esc;
    WaitMore(-1);
  }
  for (auto it = Queue.begin(); it != Queue.end(); ++it)
    if (it->kind == InputEvent::Kind::Key) {
      uint16_t k = it->key;
      Flags = it->flags;
      Queue.erase(it);
      return k;
    }
  return key::Esc;
}

uint8_t ReadKeyChar() {
  if (PendingScan >= 0) {
    uint8_t s = static_cast<uint8_t>(PendingScan);
    PendingScan = -1;
    return s;
  }
  uint16_t k = ReadKeyWord();
  if (KeyChar(k) == 0) {
    // F1, BIOS code 3B00h, gives 0 now and 3Bh on the next call.
    PendingScan = KeyScan(k);
    return 0;
  }
  return KeyChar(k);
}

void FlushKeyboard() {
  // The second half of a key already begun counts as the waiting key; the queue is left alone.
  if (PendingScan >= 0) {
    PendingScan = -1;
    return;
  }
  if (KeyPressed()) (void)ReadKeyWord();
}

uint8_t KeyboardFlags() { return Flags; }

}  // namespace kit
