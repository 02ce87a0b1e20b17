/*
 * Keeps a base layer of cells and a composed copy of it with the windows laid over, and sends the
 * copy to the active back end. Changes to cells or cursor end in Changed, which marks the copy
 * stale and limits how often Flush runs; Composed rebuilds the copy only when somebody needs it.
 * SetBackend ties flushing to the platform's hooks, so that drawn output appears during long work,
 * at the limited rate, and at once before a pause.
 */
#include "kit/screen.h"

#include "kit/backend.h"
#include "kit/window.h"
#include "platform/core/clock.h"
#include "platform/core/work.h"

namespace kit {

namespace {
bool ColorScreenOn = true;
bool CtrlBreak = false;
Backend* ActiveBackend = nullptr;
}  // namespace

Screen::Screen() { Resize(80, 25); }

Screen& TheScreen() {
  static Screen screen;
  return screen;
}

// Both layers are refilled with blanks, so the old contents are lost. The text area goes back to
// the full screen and the cursor is pulled inside the new size.
void Screen::Resize(int columns, int rows) {
  if (columns < 1) columns = 1;
  if (rows < 1) rows = 1;
  columns_ = columns;
  rows_ = rows;
  base_.assign(static_cast<size_t>(columns * rows), Cell{' ', 0x07});
  composed_ = base_;
  ResetTextArea();
  if (cursor_.column > columns_) cursor_.column = columns_;
  if (cursor_.row > rows_) cursor_.row = rows_;
  Changed();
}

void Screen::ReadVideoState() {
  if (ActiveBackend == nullptr) return;
  int c = ActiveBackend->Columns();
  int r = ActiveBackend->Rows();
  // 80 columns; 25, 43 or 50 rows when the display has them.
  int columns = c >= 80 ? 80 : c;
  // The height drops to the nearest of the three sizes: 60 rows give 50 and 30 give 25, while a
  // display of 20 rows keeps its 20.
  int rows = r >= 50 ? 50 : r >= 43 ? 43 : r >= 25 ? 25 : r;
  if (columns != columns_ || rows != rows_) Resize(columns, rows);
}

Cell Screen::CellAt(int column, int row) const {
  if (column < 1 || row < 1 || column > columns_ || row > rows_) return Cell{};
  // Reading a cell may have to rebuild the composed copy, hence the cast in a const method.
  const std::vector<Cell>& cells = const_cast<Screen*>(this)->Composed();
  return cells[static_cast<size_t>((row - 1) * columns_ + (column - 1))];
}

void Screen::PutChar(int column, int row, uint8_t ch, uint8_t attr, int count) {
  if (row < 1 || row > rows_) return;
  for (int i = 0; i < count; ++i) {
    int c = column + i;
    // Cells beyond the left or right edge are skipped one by one; a run neither wraps nor loses
    // its visible part.
    if (c < 1 || c > columns_) continue;
    Cell cell{ch, attr};
    RawWindow* w = stack::WindowAt(c, row);
    // The window covering the cell is offered the write first; the base layer gets it only when
    // there is no window or the window declines.
    if (w == nullptr || !w->TakeScreenWrite(c, row, cell))
      base_[static_cast<size_t>((row - 1) * columns_ + (c - 1))] = cell;
  }
  Changed();
}

void Screen::PutText(int column, int row, std::string_view text, uint8_t attr) {
  for (size_t i = 0; i < text.size(); ++i)
    PutChar(column + static_cast<int>(i), row, static_cast<uint8_t>(text[i]), attr, 1);
}

// Each edge is clamped on its outer side only, so an area whose end lies before its start stays
// empty and ClearTextArea draws nothing in it.
void Screen::SetTextArea(int x1, int y1, int x2, int y2) {
  tx1_ = x1 < 1 ? 1 : x1;
  ty1_ = y1 < 1 ? 1 : y1;
  tx2_ = x2 > columns_ ? columns_ : x2;
  ty2_ = y2 > rows_ ? rows_ : y2;
}

void Screen::ResetTextArea() { SetTextArea(1, 1, columns_, rows_); }

void Screen::SetColors(uint8_t foreground, uint8_t background) {
  // Foreground 14 on background 1 gives 0x1E.
  textAttr_ = static_cast<uint8_t>(((background & 0x0F) << 4) | (foreground & 0x0F));
}

void Screen::ClearTextArea() {
  for (int r = ty1_; r <= ty2_; ++r) PutChar(tx1_, r, ' ', textAttr_, tx2_ - tx1_ + 1);
}

void Screen::SetCursor(int column, int row) {
  cursor_.column = column < 1 ? 1 : column > columns_ ? columns_ : column;
  cursor_.row = row < 1 ? 1 : row > rows_ ? rows_ : row;
  Changed();
}

void Screen::SetCursorKind(CursorKind kind) {
  cursor_.kind = kind;
  Changed();
}

const std::vector<Cell>& Screen::Composed() {
  if (stale_) {
    composed_ = base_;
    stack::Compose(composed_, columns_, rows_);
    stale_ = false;
  }
  return composed_;
}

void Screen::Flush() {
  // The flag stops a second flush from starting inside the first, should composing or presenting
  // cause a change.
  if (ActiveBackend == nullptr || presenting_) return;
  presenting_ = true;
  ActiveBackend->Present(Composed(), columns_, rows_, cursor_);
  presenting_ = false;
  dirty_ = false;
  lastFlushMs_ = platform::MonotonicMs();
}

// The first change after a flush only starts the clock, and a later one flushes once 40 ms have
// gone by: of changes at 0, 10 and 45 ms, the third sends all of them. A change with no successor
// waits for FlushIfDue, FlushChanges or a direct Flush.
void Screen::Changed() {
  stale_ = true;
  uint64_t now = platform::MonotonicMs();
  if (!dirty_) {
    dirty_ = true;
    dirtySinceMs_ = now;
  } else if (now - dirtySinceMs_ >= FlushIntervalMs) {
    Flush();
  }
}

void Screen::FlushIfDue() {
  // The interval counts from the last flush, not from the first change, so after a quiet spell a
  // change goes out at the first poll.
  if (dirty_ && platform::MonotonicMs() - lastFlushMs_ >= FlushIntervalMs) Flush();
}

void Screen::FlushChanges() {
  if (dirty_) Flush();
}

int ScreenRows() { return TheScreen().Rows(); }
int ScreenColumns() { return TheScreen().Columns(); }

bool ColorScreen() { return ColorScreenOn; }
void SetColorScreen(bool color) {
  ColorScreenOn = color;
  TheScreen().Invalidate();
}
uint8_t ColorOrMono(uint8_t color, uint8_t mono) { return ColorScreenOn ? color : mono; }

void SetHiddenCursor() { TheScreen().SetCursorKind(cuHidden); }
void SetNormalCursor() { TheScreen().SetCursorKind(cuNormal); }

bool CtrlBreakSeen() { return CtrlBreak; }
void SetCtrlBreakSeen(bool seen) { CtrlBreak = seen; }

uint32_t MillisecondsToday() { return platform::TimeOfDayMs(); }

void Delay(int ms) {
  if (ActiveBackend == nullptr || ms <= 0) return;
  TheScreen().Flush();
  ActiveBackend->Delay(ms);
}

namespace {
void FlushBeforeWork() { TheScreen().FlushIfDue(); }
void FlushBeforePause() { TheScreen().FlushChanges(); }
}  // namespace

// The back end must be set before ReadVideoState, which asks it for the size and may clear the
// screen. A null back end removes both hooks, and Flush and Delay then do nothing.
void SetBackend(Backend* backend) {
  ActiveBackend = backend;
  platform::SetWorkHook(backend != nullptr ? &FlushBeforeWork : nullptr);
  platform::SetPauseHook(backend != nullptr ? &FlushBeforePause : nullptr);
  if (backend != nullptr) TheScreen().ReadVideoState();
}

Backend* CurrentBackend() { return ActiveBackend; }

}  // namespace kit
