// The back-end interface: where the screen is shown and input comes from.
// Two implementations: the terminal (terminal.h) and headless (headless.h).
#pragma once

#include <cstdint>
#include <vector>

#include "kit/screen.h"

namespace kit {

// Mouse buttons as bits.
enum MouseButton : uint8_t { mbLeft = 1, mbRight = 2, mbMiddle = 4 };

enum class MouseAction : uint8_t { Press, Release, Drag, Move };

// One mouse event in text cells (1-based screen column and row).
struct MouseEvent {
  MouseAction action = MouseAction::Press;
  uint8_t button = mbLeft;  // the button pressed or released; for Drag the held ones
  int column = 1;
  int row = 1;
  constexpr bool operator==(const MouseEvent&) const = default;
};

// Keyboard flags (BIOS 0:417h layout), where the back end knows them.
enum KeyFlag : uint8_t {
  kfRightShift = 0x01,
  kfLeftShift = 0x02,
  kfCtrl = 0x04,
  kfAlt = 0x08,
  kfShift = kfRightShift | kfLeftShift,
};

struct InputEvent {
  enum class Kind : uint8_t { Key, Mouse } kind = Kind::Key;
  uint16_t key = 0;   // BIOS key code: scan code high, character low
  uint8_t flags = 0;  // KeyFlag bits known with the key
  MouseEvent mouse{};
  static InputEvent Key(uint16_t code, uint8_t flags = 0) {
    InputEvent e;
    e.kind = Kind::Key;
    e.key = code;
    e.flags = flags;
    return e;
  }
  static InputEvent Mouse(const MouseEvent& m) {
    InputEvent e;
    e.kind = Kind::Mouse;
    e.mouse = m;
    return e;
  }
};

class Backend {
 public:
  virtual ~Backend() = default;
  // Takes the display (raw mode, alternate screen); false when it cannot.
  virtual bool Start() = 0;
  // Gives it back as it was. Safe to call twice.
  virtual void Stop() = 0;
  virtual int Rows() const = 0;
  virtual int Columns() const = 0;
  // Shows the cells (columns x rows, row by row) and the cursor.
  virtual void Present(const std::vector<Cell>& cells, int columns, int rows, const CursorState& cursor) = 0;
  // Waits up to timeoutMs (-1: no limit, 0: poll) for one input event.
  virtual bool WaitInput(int timeoutMs, InputEvent& event) = 0;
  virtual bool HasMouse() const = 0;
  virtual void Delay(int ms) = 0;
  // Around running another program: the display is given back, then taken again.
  virtual void Suspend() { Stop(); }
  virtual void Resume() { Start(); }
};

// The kit's back end. Install one before drawing; the kit does not own it.
void SetBackend(Backend* backend);
Backend* CurrentBackend();

// The program's choice: the terminal when standard input and output are a
// terminal, else none (nullptr, with a message on stderr).
Backend* ChooseBackend();

}  // namespace kit
