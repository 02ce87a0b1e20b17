// The headless back end: a virtual screen, a scripted queue of keys and
// mouse events, and a dump of text and attributes. Tests drive the real
// code through it.
//
// When the queue runs dry, a blocking read (WaitInput with no limit) returns
// Escape (key::Esc) and counts it; a poll (a timeout) returns nothing, so "a key
// is waiting" is false. Loops that end on Escape therefore end by themselves.
// After DryReadLimit() such Escapes the program is stopped with a message
// (a test that loops on Escape fails instead of hanging). Delays are skipped;
// when a test has put a platform FakeClock in place, they move it on instead.
//
// The dump shows what was flushed to the "terminal", as a user would see it:
// a window drawn and never flushed is not there. Every row a flush changed is
// also kept, so a test can tell what was seen while long work ran.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "kit/backend.h"

namespace kit {

class HeadlessBackend : public Backend {
 public:
  explicit HeadlessBackend(int columns = 80, int rows = 25);

  // Script: keys as BIOS codes, text as CP437 bytes (each byte becomes its
  // key; '\r' is Enter, '\x1b' Escape, '\t' Tab, '\b' Backspace).
  void PushKey(uint16_t code, uint8_t flags = 0);
  void PushKeys(std::initializer_list<uint16_t> codes);
  void PushText(std::string_view cp437);
  void PushMouse(MouseAction action, int column, int row, uint8_t button = mbLeft);
  // A left click: press and release at one cell.
  void PushClick(int column, int row, uint8_t button = mbLeft);
  // Press at (c1,r1), drag through each cell on the way to (c2,r2), release there.
  void PushDrag(int c1, int r1, int c2, int r2, uint8_t button = mbLeft);
  // What follows comes only once the program waits for input: a poll ("a
  // key is waiting", FlushKeyboard) does not see it, a read does. So keys
  // meant for a dialog are not dropped by the flush before it opens.
  void PushWait();
  size_t Pending() const { return queue_.size() - waits_; }
  void ClearInput() {
    queue_.clear();
    waits_ = 0;
  }

  // true once a read found the queue empty.
  bool Dry() const { return dryReads_ > 0; }
  int DryReads() const { return dryReads_; }
  void SetDryReadLimit(int n) { dryLimit_ = n; }
  int DryReadLimit() const { return dryLimit_; }
  void SetMouse(bool present) { mouse_ = present; }

  // Flushed: the dump is the screen as last presented (the default). Live:
  // the screen as composed now, for unit tests that call draw routines
  // with no program loop.
  enum class DumpMode : uint8_t { Flushed, Live };
  void SetDumpMode(DumpMode mode) { mode_ = mode; }
  DumpMode Mode() const { return mode_; }

  // Some flush showed a row holding the UTF-8 text (the oldest rows are
  // forgotten after ShownRowLimit).
  bool EverShown(std::string_view utf8) const;
  void ForgetShown() { shownRows_.clear(); }
  static constexpr size_t ShownRowLimit = 100000;

  // The screen as last presented.
  std::string Row(int row) const;         // CP437 text of one row (1-based)
  std::string RowUtf8(int row) const;     // the same as UTF-8 (box lines read as ┌─┐)
  std::vector<std::string> Text() const;  // every row as UTF-8
  std::string Dump() const;               // rows as UTF-8 joined by '\n', trailing blanks cut
  uint8_t Attr(int column, int row) const;
  uint8_t Char(int column, int row) const;
  // Attributes of one row, two hex digits per cell ("1F1F07...").
  std::string AttrRow(int row) const;
  // The UTF-8 text of the rectangle (1-based, inclusive), rows joined by '\n'.
  std::string Region(int x1, int y1, int x2, int y2) const;
  const CursorState& Cursor() const { return cursor_; }
  int Presents() const { return presents_; }

  bool Start() override {
    started_ = true;
    return true;
  }
  void Stop() override { started_ = false; }
  int Rows() const override { return rows_; }
  int Columns() const override { return columns_; }
  void Present(const std::vector<Cell>& cells, int columns, int rows, const CursorState& cursor) override;
  bool WaitInput(int timeoutMs, InputEvent& event) override;
  bool HasMouse() const override { return mouse_; }
  void Delay(int ms) override;

  // Changes the virtual screen's size (as a terminal resize would).
  void Resize(int columns, int rows);

 private:
  int columns_, rows_;
  bool started_ = false;
  bool mouse_ = true;
  int dryReads_ = 0;
  int dryLimit_ = 1000;
  int presents_ = 0;
  struct Scripted {
    bool wait = false;
    InputEvent event;
  };
  std::deque<Scripted> queue_;
  size_t waits_ = 0;
  std::vector<Cell> cells_;
  CursorState cursor_;
  DumpMode mode_ = DumpMode::Flushed;
  std::deque<std::string> shownRows_;
  const Cell& At(int column, int row) const;  // 1-based, inside the screen
};

// A test fixture helper: installs a fresh headless back end as the kit's,
// resets the screen and input, and puts everything back on destruction.
class HeadlessSession {
 public:
  explicit HeadlessSession(int columns = 80, int rows = 25);
  ~HeadlessSession();
  HeadlessSession(const HeadlessSession&) = delete;
  HeadlessSession& operator=(const HeadlessSession&) = delete;
  HeadlessBackend& operator*() { return backend_; }
  HeadlessBackend* operator->() { return &backend_; }
  HeadlessBackend& Headless() { return backend_; }
  // The back end, for a look at what the user was shown. Only in the Live
  // mode does it flush first.
  HeadlessBackend& Refresh();
  // Flushes first: for unit tests that call draw routines with no program
  // loop and look at what a flush would show now.
  HeadlessBackend& Flush();

 private:
  HeadlessBackend backend_;
  kit::Backend* previous_;
};

}  // namespace kit
