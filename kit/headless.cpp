/*
 * Stands in for a real screen and keyboard: Present copies the cells it is given into a grid that
 * can be read back as text or attributes, and WaitInput hands out events queued beforehand by the
 * Push calls. HeadlessSession puts such a backend in place for its lifetime, resetting the shared
 * window, input and mouse state first and bringing back the previous backend at the end. Input has
 * to be queued before the program reads it, since a blocking read on an empty queue gets Escape.
 */
#include "kit/headless.h"

#include <cstdio>
#include <cstdlib>

#include "kit/errors.h"
#include "kit/keyboard.h"
#include "kit/keys.h"
#include "kit/mouse.h"
#include "kit/window.h"
#include "platform/core/clock.h"
#include "platform/core/cp437.h"

namespace kit {

HeadlessBackend::HeadlessBackend(int columns, int rows) : columns_(columns), rows_(rows) {
  cells_.assign(static_cast<size_t>(columns_ * rows_), Cell{});
}

// The old picture is dropped, not carried over; queued input and the rows recorded for EverShown
// stay.
void HeadlessBackend::Resize(int columns, int rows) {
  columns_ = columns;
  rows_ = rows;
  cells_.assign(static_cast<size_t>(columns_ * rows_), Cell{});
}

void HeadlessBackend::PushKey(uint16_t code, uint8_t flags) {
  queue_.push_back(Scripted{false, InputEvent::Key(code, flags)});
}

// Holds back what follows from a program that only polls. With A, a wait and B queued, polls get A
// and then nothing, until a read with a nonzero timeout drops the wait and returns B.
void HeadlessBackend::PushWait() {
  queue_.push_back(Scripted{true, InputEvent{}});
  ++waits_;
}

void HeadlessBackend::PushKeys(std::initializer_list<uint16_t> codes) {
  for (uint16_t c : codes) PushKey(c);
}

void HeadlessBackend::PushText(std::string_view cp437) {
  for (char ch : cp437) {
    // Unsigned first, so that CP437 codes from 128 up do not turn negative.
    uint8_t b = static_cast<uint8_t>(ch);
    PushKey(b == '\n' ? key::Enter : CharKey(b));
  }
}

void HeadlessBackend::PushMouse(MouseAction action, int column, int row, uint8_t button) {
  queue_.push_back(Scripted{false, InputEvent::Mouse(MouseEvent{action, button, column, row})});
}

void HeadlessBackend::PushClick(int column, int row, uint8_t button) {
  PushMouse(MouseAction::Press, column, row, button);
  PushMouse(MouseAction::Release, column, row, button);
}

void HeadlessBackend::PushDrag(int c1, int r1, int c2, int r2, uint8_t button) {
  PushMouse(MouseAction::Press, c1, r1, button);
  int dc = c2 - c1, dr = r2 - r1;
  // One step per cell along the longer axis, the other rounded toward the start: (1, 1) to (5, 3)
  // drags through (2, 1), (3, 2), (4, 2) and (5, 3). With equal ends n is 0, so there is no drag
  // and no division.
  int n = std::abs(dc) > std::abs(dr) ? std::abs(dc) : std::abs(dr);
  for (int i = 1; i <= n; ++i) PushMouse(MouseAction::Drag, c1 + dc * i / n, r1 + dr * i / n, button);
  PushMouse(MouseAction::Release, c2, r2, button);
}

void HeadlessBackend::Present(const std::vector<Cell>& cells, int columns, int rows, const CursorState& cursor) {
  ++presents_;
  cursor_ = cursor;
  for (int r = 0; r < rows && r < rows_; ++r) {
    bool changed = false;
    for (int c = 0; c < columns && c < columns_; ++c) {
      Cell& shown = cells_[static_cast<size_t>(r * columns_ + c)];
      // The source is indexed by the caller's width and the grid by its own, as the two sizes may
      // differ; only the part they share is copied.
      const Cell& cell = cells[static_cast<size_t>(r * columns + c)];
      // Only characters count as a change. A row that merely changes colour updates the grid but
      // is not recorded again.
      if (shown.ch != cell.ch) changed = true;
      shown = cell;
    }
    if (!changed) continue;
    std::string text;
    for (int c = 0; c < columns_; ++c)
      platform::AppendUtf8(text, platform::Cp437Glyph(cells_[static_cast<size_t>(r * columns_ + c)].ch));
    // The oldest row goes first, so EverShown looks back over a limited number of rows.
    if (shownRows_.size() >= ShownRowLimit) shownRows_.pop_front();
    shownRows_.push_back(std::move(text));
  }
}

// Searches row by row, so a text that runs over two rows is not found.
bool HeadlessBackend::EverShown(std::string_view utf8) const {
  for (const std::string& row : shownRows_)
    if (row.find(utf8) != std::string::npos) return true;
  return false;
}

// Takes 1-based cells and does not check them; callers do. In Live mode it reads the composed
// screen, but only when the sizes agree, because the index is built with this backend's width.
const Cell& HeadlessBackend::At(int column, int row) const {
  size_t i = static_cast<size_t>((row - 1) * columns_ + (column - 1));
  if (mode_ == DumpMode::Live) {
    Screen& s = TheScreen();
    if (s.Columns() == columns_ && s.Rows() == rows_) return s.Composed()[i];
  }
  return cells_[i];
}

bool HeadlessBackend::WaitInput(int timeoutMs, InputEvent& event) {
  while (!queue_.empty()) {
    if (queue_.front().wait) {
      if (timeoutMs == 0) return false;  // a poll stops here
      queue_.pop_front();
      --waits_;
      continue;
    }
    event = queue_.front().event;
    queue_.pop_front();
    return true;
  }
  // A timed read returns at once instead of waiting out its time.
  if (timeoutMs >= 0) return false;
  // A dry queue under a blocking read: Escape, so loops end.
  if (++dryReads_ > dryLimit_) {
    std::fprintf(stderr,
                 "headless: the input script ran dry and the program read %d more keys;"
                 " it seems to loop on Escape\n",
                 dryReads_);
    std::abort();
  }
  event = InputEvent::Key(key::Esc);
  return true;
}

void HeadlessBackend::Delay(int ms) {
  // Also keeps a negative value from becoming a huge unsigned one in the cast below.
  if (ms <= 0) return;
  // Only a fake clock is moved on; under any other clock the delay takes no time.
  if (auto* fake = dynamic_cast<platform::FakeClock*>(&platform::CurrentClock()))
    fake->SleepMs(static_cast<uint32_t>(ms));
}

// One CP437 byte per column, so an offset in the result plus 1 is the column. RowUtf8 does not
// keep this, since a glyph may take several bytes.
std::string HeadlessBackend::Row(int row) const {
  std::string s;
  if (row < 1 || row > rows_) return s;
  for (int c = 1; c <= columns_; ++c) s.push_back(static_cast<char>(At(c, row).ch));
  return s;
}

std::string HeadlessBackend::RowUtf8(int row) const {
  std::string s;
  for (char ch : Row(row)) platform::AppendUtf8(s, platform::Cp437Glyph(static_cast<uint8_t>(ch)));
  return s;
}

std::vector<std::string> HeadlessBackend::Text() const {
  std::vector<std::string> rows;
  for (int r = 1; r <= rows_; ++r) rows.push_back(RowUtf8(r));
  return rows;
}

namespace {
void CutTrailingBlanks(std::string& s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
}
}  // namespace

// Blank rows at the bottom are dropped but those between others stay as empty lines, so line n of
// the result is still screen row n.
std::string HeadlessBackend::Dump() const {
  std::vector<std::string> rows = Text();
  for (std::string& r : rows) CutTrailingBlanks(r);
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  std::string out;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i) out.push_back('\n');
    out += rows[i];
  }
  return out;
}

uint8_t HeadlessBackend::Attr(int column, int row) const {
  if (column < 1 || row < 1 || column > columns_ || row > rows_) return 0;
  return At(column, row).attr;
}

uint8_t HeadlessBackend::Char(int column, int row) const {
  if (column < 1 || row < 1 || column > columns_ || row > rows_) return 0;
  return At(column, row).ch;
}

// Two hex digits per cell, with column c at offset 2 * (c - 1): 0x1F gives "1F". A row off the
// screen gives all "00", as Attr returns 0 there.
std::string HeadlessBackend::AttrRow(int row) const {
  static const char* hex = "0123456789ABCDEF";
  std::string s;
  for (int c = 1; c <= columns_; ++c) {
    uint8_t a = Attr(c, row);
    s.push_back(hex[a >> 4]);
    s.push_back(hex[a & 15]);
  }
  return s;
}

std::string HeadlessBackend::Region(int x1, int y1, int x2, int y2) const {
  std::string out;
  for (int r = y1; r <= y2; ++r) {
    if (r > y1) out.push_back('\n');
    for (int c = x1; c <= x2; ++c) platform::AppendUtf8(out, platform::Cp437Glyph(Char(c, r)));
  }
  return out;
}

// The previous backend is noted before SetBackend replaces it. Nested sessions must end in reverse
// order, or the wrong backend is put back.
HeadlessSession::HeadlessSession(int columns, int rows) : backend_(columns, rows), previous_(CurrentBackend()) {
  stack::Clear();
  input::Clear();
  ResetMouse();
  SetMouseRepeatDelay(0);
  SetColorScreen(true);
  SetCtrlBreakSeen(false);
  SetLastCreateError(0);
  SetBackend(&backend_);
  Screen& s = TheScreen();
  s.Resize(s.Columns(), s.Rows());
  s.SetTextAttr(0x07);
  s.SetCursor(1, 1);
  s.SetCursorKind(cuNormal);
  backend_.Start();
}

HeadlessSession::~HeadlessSession() {
  stack::Clear();
  input::Clear();
  backend_.Stop();
  SetBackend(previous_);
}

// Flushes only in Live mode; otherwise the grid is left as the program last presented it, while
// Flush below brings it up to date in either case.
HeadlessBackend& HeadlessSession::Refresh() {
  if (backend_.Mode() == HeadlessBackend::DumpMode::Live) TheScreen().Flush();
  return backend_;
}

HeadlessBackend& HeadlessSession::Flush() {
  TheScreen().Flush();
  return backend_;
}

}  // namespace kit
