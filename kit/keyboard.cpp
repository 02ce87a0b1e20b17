#include "kit/keyboard.h"

#include <deque>

#include "kit/keys.h"
#include "kit/mouse.h"
#include "kit/screen.h"

namespace kit {

namespace {
std::deque<InputEvent> gQueue;
uint8_t gFlags = 0;
int gPendingScan = -1;

void Accept(InputEvent& ev) {
  if (ev.kind == InputEvent::Kind::Mouse) {
    if (!MousePresent()) return;
    TrackMouseEvent(ev.mouse);
  } else if (ev.key == key::CtrlBreak) {
    SetCtrlBreakSeen(true);
  }
  gQueue.push_back(ev);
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
  if (gQueue.empty() && timeoutMs != 0) {
    WaitMore(timeoutMs);
    return;
  }
  InputEvent ev;
  while (b->WaitInput(0, ev)) Accept(ev);
}

bool HasKey() {
  for (const InputEvent& e : gQueue)
    if (e.kind == InputEvent::Kind::Key) return true;
  return false;
}

bool HasMouse() {
  for (const InputEvent& e : gQueue)
    if (e.kind == InputEvent::Kind::Mouse) return true;
  return false;
}

bool HasAny() { return !gQueue.empty(); }

bool ReadAny(InputEvent& event) {
  Pump(0);
  while (gQueue.empty()) {
    if (CurrentBackend() == nullptr) return false;
    WaitMore(-1);
  }
  event = gQueue.front();
  gQueue.pop_front();
  return true;
}

bool PeekAny(InputEvent& event) {
  Pump(0);
  if (gQueue.empty()) return false;
  event = gQueue.front();
  return true;
}

bool PeekMouse(MouseEvent& event) {
  Pump(0);
  for (const InputEvent& e : gQueue)
    if (e.kind == InputEvent::Kind::Mouse) {
      event = e.mouse;
      return true;
    }
  return false;
}

bool ReadMouse(MouseEvent& event) {
  Pump(0);
  for (auto it = gQueue.begin(); it != gQueue.end(); ++it)
    if (it->kind == InputEvent::Kind::Mouse) {
      event = it->mouse;
      gQueue.erase(it);
      return true;
    }
  return false;
}

void ClearMouse() {
  Pump(0);
  for (auto it = gQueue.begin(); it != gQueue.end();) {
    if (it->kind == InputEvent::Kind::Mouse)
      it = gQueue.erase(it);
    else
      ++it;
  }
}

void Clear() {
  gQueue.clear();
  gPendingScan = -1;
  gFlags = 0;
}

void Unread(const InputEvent& event) { gQueue.push_front(event); }

}  // namespace input

bool KeyPressed() {
  if (gPendingScan >= 0) return true;
  TheScreen().FlushIfDue();
  input::Pump(0);
  return input::HasKey();
}

uint16_t ReadKeyWord() {
  input::Pump(0);
  while (!input::HasKey()) {
    if (CurrentBackend() == nullptr) return key::Esc;
    WaitMore(-1);
  }
  for (auto it = gQueue.begin(); it != gQueue.end(); ++it)
    if (it->kind == InputEvent::Kind::Key) {
      uint16_t k = it->key;
      gFlags = it->flags;
      gQueue.erase(it);
      return k;
    }
  return key::Esc;
}

uint8_t ReadKeyChar() {
  if (gPendingScan >= 0) {
    uint8_t s = static_cast<uint8_t>(gPendingScan);
    gPendingScan = -1;
    return s;
  }
  uint16_t k = ReadKeyWord();
  if (KeyChar(k) == 0) {
    gPendingScan = KeyScan(k);
    return 0;
  }
  return KeyChar(k);
}

void FlushKeyboard() {
  if (gPendingScan >= 0) {
    gPendingScan = -1;
    return;
  }
  if (KeyPressed()) (void)ReadKeyWord();
}

uint8_t KeyboardFlags() { return gFlags; }

}  // namespace kit
