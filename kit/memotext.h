// The memo editor's text: a buffer of CP437 text with CR LF line breaks
// and a size limit, a cursor, and the lines it shows in a window of a given
// width. Long lines wrap at the last blank that fits (the text itself keeps
// no soft breaks, so a wider window shows longer lines).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kit {

// The end mark of a memo buffer (Ctrl-Z).
constexpr char MemoEndMark = 0x1A;

class MemoText {
 public:
  // limit: bytes the text may take with its end mark.
  explicit MemoText(size_t limit = 4096, int wrapWidth = 60);

  // The text up to the first end mark or zero byte (cut to the limit).
  void Load(std::string_view buffer);
  // The text followed by the end mark, into at most size bytes (a zero
  // byte after it when there is room). False when size is too small.
  bool Save(char* buffer, size_t size) const;
  const std::string& Text() const { return text_; }
  size_t Limit() const { return limit_; }
  // Characters the text may hold (the limit less the end mark).
  size_t Capacity() const { return limit_ > 0 ? limit_ - 1 : 0; }

  void SetWrapWidth(int width);
  int WrapWidth() const { return wrap_; }
  void SetTabSize(int n) { tab_ = n < 1 ? 1 : n; }
  int TabSize() const { return tab_; }
  void SetReadOnly(bool on) { readOnly_ = on; }
  bool ReadOnly() const { return readOnly_; }
  void SetInsertMode(bool on) { insert_ = on; }
  bool InsertMode() const { return insert_; }
  bool Modified() const { return modified_; }

  // --- editing (false when refused: the limit or read-only) ---
  bool InsertChar(uint8_t ch);
  bool InsertText(std::string_view text);  // all of it or nothing
  bool NewLine();
  bool Tab();  // blanks up to the next tab stop
  bool Backspace();
  bool Delete();  // the character (or line break) at the cursor
  bool DeleteToLineEnd();
  bool DeleteLine();  // the shown line at the cursor, with its break
  bool DeleteWord();

  // --- the cursor ---
  size_t Cursor() const { return cursor_; }
  void SetCursor(size_t offset);
  void Left();
  void Right();
  void Up();
  void Down();
  void LineStart();
  void LineEnd();
  void WordLeft();
  void WordRight();
  void TextStart() { SetCursor(0); }
  void TextEnd() { SetCursor(text_.size()); }
  // Moves n shown lines (negative: up) keeping the column.
  void MoveLines(int n);
  // The cursor on shown line `line` (0-based) at column `col` (a click).
  void PlaceAt(size_t line, size_t col);

  // --- what the window shows ---
  struct Line {
    size_t start = 0;     // offset of the first character
    size_t length = 0;    // characters shown (no line break)
    bool hardEnd = true;  // ends at a line break or the end of the text
  };
  const std::vector<Line>& Lines() const;
  std::string LineText(size_t line) const;  // the shown characters
  size_t CursorLine() const;                // 0-based shown line of the cursor
  size_t CursorColumn() const;              // 0-based column
  // Percentage of the text before the cursor (100 at the end).
  int Percent() const;

 private:
  bool Room(size_t n) const { return text_.size() + n <= Capacity(); }
  bool Edit() const { return !readOnly_; }
  void Changed();
  size_t LineOf(size_t offset) const;
  size_t MaxOffsetIn(size_t line) const;
  void Relayout() const;
  bool BreakAt(size_t i) const;  // a line break starts at offset i
  size_t BreakLength(size_t i) const;

  std::string text_;
  size_t limit_;
  int wrap_;
  int tab_ = 5;
  size_t cursor_ = 0;
  size_t wantCol_ = 0;
  bool insert_ = true;
  bool readOnly_ = false;
  bool modified_ = false;
  mutable bool stale_ = true;
  mutable std::vector<Line> lines_;
};

}  // namespace kit
