// The screen: an array of cells (CP437 character and DOS attribute), the
// text area for plain output, the cursor, and the colour/mono choice.
// Windows compose into it (window.h); a back end shows it (backend.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kit/colors.h"

namespace kit {

class Backend;

struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = 0x07;
  constexpr bool operator==(const Cell&) const = default;
};

// Cursor shapes, as the window cursor kinds: 0 underline, 1 block, 2 half
// block, 3 hidden.
enum CursorKind : uint8_t { cuNormal = 0, cuBlock = 1, cuHalf = 2, cuHidden = 3 };

struct CursorState {
  int column = 1;  // 1-based screen position
  int row = 1;
  CursorKind kind = cuNormal;
};

constexpr uint8_t ShadowAttr = 0x08;  // dark grey on black

class Screen {
 public:
  // Rows and columns follow the back end: 80 columns, 25, 43 or 50 rows.
  int Rows() const { return rows_; }
  int Columns() const { return columns_; }

  // Re-reads the back end's size (the video state); clears the screen when
  // it changed.
  void ReadVideoState();

  // The base layer: what lies under every window. Direct writes go here,
  // or into the top window's image where a window covers the cell.
  Cell CellAt(int column, int row) const;  // the composed (visible) cell
  void PutText(int column, int row, std::string_view text, uint8_t attr);
  void PutChar(int column, int row, uint8_t ch, uint8_t attr, int count = 1);

  // Text area for clearing and plain output (1-based, inclusive).
  void SetTextArea(int x1, int y1, int x2, int y2);
  void ResetTextArea();  // the whole screen
  void SetColors(uint8_t foreground, uint8_t background);
  uint8_t TextAttr() const { return textAttr_; }
  void SetTextAttr(uint8_t attr) { textAttr_ = attr; }
  void ClearTextArea();

  // Cursor (screen coordinates).
  void SetCursor(int column, int row);
  void SetCursorKind(CursorKind kind);
  const CursorState& Cursor() const { return cursor_; }

  // Shows the composed screen through the back end (only changed cells go out).
  void Flush();
  // Marks the composition stale (windows call it after drawing). A change
  // not yet shown goes out once it is FlushIntervalMs old, so a counter drawn
  // for every record is shown at that rate, not for every record.
  void Invalidate() { Changed(); }
  // Shows what changed since the last flush once the interval has passed:
  // for polls and for work (file reads and writes), so that nothing drawn
  // before long work waits for the next key to be seen.
  void FlushIfDue();
  // Shows what changed since the last flush, at once: before the program
  // pauses, as before a wait for input.
  void FlushChanges();
  static constexpr int FlushIntervalMs = 40;
  const std::vector<Cell>& Composed();  // the visible cells, row by row

  // The base layer itself (used by the window stack).
  std::vector<Cell>& Base() { return base_; }

  void Resize(int columns, int rows);

 private:
  friend Screen& TheScreen();
  Screen();
  int rows_ = 25;
  int columns_ = 80;
  int tx1_ = 1, ty1_ = 1, tx2_ = 80, ty2_ = 25;
  uint8_t textAttr_ = 0x07;
  CursorState cursor_;
  bool stale_ = true;
  bool dirty_ = true;  // changed since the last flush
  bool presenting_ = false;
  uint64_t lastFlushMs_ = 0, dirtySinceMs_ = 0;
  void Changed();
  std::vector<Cell> base_;
  std::vector<Cell> composed_;
};

Screen& TheScreen();

int ScreenRows();
int ScreenColumns();

// true on a colour display; false picks the mono attributes.
bool ColorScreen();
void SetColorScreen(bool color);
uint8_t ColorOrMono(uint8_t color, uint8_t mono);
inline uint8_t ColorOrMono(ColorPair p) { return ColorOrMono(p.color, p.mono); }

// The kit draws straight into the screen's cells; there is no separate
// virtual screen, so this is always false.
inline bool DrawingToVirtualScreen() { return false; }

void SetHiddenCursor();
void SetNormalCursor();

// Ctrl-Break seen by the keyboard since the flag was last cleared.
bool CtrlBreakSeen();
void SetCtrlBreakSeen(bool seen);

// The kit's time of day in milliseconds since midnight.
uint32_t MillisecondsToday();

// Waits ms milliseconds (the back end may skip it: headless does).
void Delay(int ms);

}  // namespace kit
