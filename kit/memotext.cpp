/*
 * Keeps the text as one string of bytes with the cursor as an offset into it, and derives the
 * displayed lines on demand. An edit changes text_, calls Changed() and last SetCursor(); that
 * order matters, because SetCursor() takes the column from the lines and would read the old layout
 * if stale_ were not set. wantCol_ remembers the column that Up and Down aim for.
 */
#include "kit/memotext.h"

#include <algorithm>
#include <cstring>

namespace kit {

MemoText::MemoText(size_t limit, int wrapWidth) : limit_(limit), wrap_(wrapWidth < 2 ? 2 : wrapWidth) {}

void MemoText::Load(std::string_view buffer) {
  size_t n = 0;
  while (n < buffer.size() && buffer[n] != MemoEndMark && buffer[n] != '\0') ++n;
  text_.assign(buffer.substr(0, std::min(n, Capacity())));
  // Never keep half of a CR LF pair at the cut.
  if (!text_.empty() && text_.back() == '\r' && n > text_.size() && buffer[text_.size()] == '\n') text_.pop_back();
  cursor_ = 0;
  wantCol_ = 0;
  modified_ = false;
  stale_ = true;
}

// Needs one byte more than the text for the end mark; a zero byte follows only if there is room.
// With 3 bytes of text, a size of 4 gets the mark alone and 5 gets both.
bool MemoText::Save(char* buffer, size_t size) const {
  if (buffer == nullptr || size < text_.size() + 1) return false;
  std::memcpy(buffer, text_.data(), text_.size());
  buffer[text_.size()] = MemoEndMark;
  if (size > text_.size() + 1) buffer[text_.size() + 1] = '\0';
  return true;
}

void MemoText::SetWrapWidth(int width) {
  wrap_ = width < 2 ? 2 : width;
  stale_ = true;
}

void MemoText::Changed() {
  modified_ = true;
  stale_ = true;
}

bool MemoText::BreakAt(size_t i) const { return i < text_.size() && (text_[i] == '\r' || text_[i] == '\n'); }

size_t MemoText::BreakLength(size_t i) const {
  if (!BreakAt(i)) return 0;
  if (text_[i] == '\r' && i + 1 < text_.size() && text_[i + 1] == '\n') return 2;
  return 1;
}

// Empty text, or text that ends in a line break, gets an empty last line, so the list always has
// an entry; LineOf and MoveLines rely on that.
void MemoText::Relayout() const {
  if (!stale_) return;
  lines_.clear();
  const size_t w = static_cast<size_t>(wrap_);
  size_t i = 0;
  for (;;) {
    // One paragraph: i .. the next line break.
    size_t end = i;
    while (end < text_.size() && !BreakAt(end)) ++end;
    size_t s = i;
    // With w = 5, "abc defgh" gives "abc " and "defgh": the blank stays at the end of the first
    // line.
    while (end - s > w) {
      // The last blank among the first w characters ends the line.
      size_t cut = s + w;
      size_t b = cut;
      while (b > s && text_[b - 1] != ' ') --b;
      // Without a blank the word is cut after w characters. Both ways the line takes at least one
      // character, so the loop moves on.
      if (b > s) cut = b;
      lines_.push_back({s, cut - s, false});
      s = cut;
    }
    lines_.push_back({s, end - s, true});
    if (end >= text_.size()) break;
    i = end + BreakLength(end);
  }
  stale_ = false;
}

const std::vector<MemoText::Line>& MemoText::Lines() const {
  Relayout();
  return lines_;
}

std::string MemoText::LineText(size_t line) const {
  const auto& ls = Lines();
  if (line >= ls.size()) return {};
  return text_.substr(ls[line].start, ls[line].length);
}

size_t MemoText::LineOf(size_t offset) const {
  const auto& ls = Lines();
  // The last line starting at or before offset; an offset on a line break
  // belongs to the line before it.
  size_t lo = 0, hi = ls.size();
  while (hi - lo > 1) {
    const size_t mid = (lo + hi) / 2;
    if (ls[mid].start <= offset)
      lo = mid;
    else
      hi = mid;
  }
  return lo;
}

// The line must be a valid index. For "abc " starting at 0 the result is 3 if the line is wrapped
// and 4 if a line break or the end of the text follows.
size_t MemoText::MaxOffsetIn(size_t line) const {
  const auto& ls = Lines();
  const Line& l = ls[line];
  // On a wrapped line the place after its last character is the next line's start.
  return l.hardEnd ? l.start + l.length : l.start + (l.length > 0 ? l.length - 1 : 0);
}

size_t MemoText::CursorLine() const { return LineOf(cursor_); }

size_t MemoText::CursorColumn() const { return cursor_ - Lines()[CursorLine()].start; }

int MemoText::Percent() const {
  if (text_.empty()) return 100;
  return static_cast<int>(cursor_ * 100 / text_.size());
}

void MemoText::SetCursor(size_t offset) {
  offset = std::min(offset, text_.size());
  // Never inside a CR LF pair.
  if (offset > 0 && offset < text_.size() && text_[offset] == '\n' && text_[offset - 1] == '\r') --offset;
  cursor_ = offset;
  wantCol_ = CursorColumn();
}

void MemoText::Left() {
  if (cursor_ == 0) return;
  size_t c = cursor_ - 1;
  if (c > 0 && text_[c] == '\n' && text_[c - 1] == '\r') --c;
  SetCursor(c);
}

void MemoText::Right() {
  if (cursor_ >= text_.size()) return;
  // A CR LF pair must be passed in one step: SetCursor would put a cursor between the two back
  // before the CR, and it would never get past.
  SetCursor(cursor_ + std::max<size_t>(1, BreakLength(cursor_)));
}

void MemoText::MoveLines(int n) {
  const auto& ls = Lines();
  const size_t cur = CursorLine();
  long target = static_cast<long>(cur) + n;
  target = std::clamp<long>(target, 0, static_cast<long>(ls.size()) - 1);
  const size_t want = wantCol_;
  const size_t t = static_cast<size_t>(target);
  // Set directly, as SetCursor would overwrite wantCol_: coming from column 20 through a line of 5
  // characters, the cursor returns to column 20 on the next long line.
  cursor_ = std::min(ls[t].start + want, MaxOffsetIn(t));
  wantCol_ = want;
}

void MemoText::Up() { MoveLines(-1); }
void MemoText::Down() { MoveLines(1); }

void MemoText::PlaceAt(size_t line, size_t col) {
  const auto& ls = Lines();
  if (ls.empty()) return;
  line = std::min(line, ls.size() - 1);
  cursor_ = std::min(ls[line].start + col, MaxOffsetIn(line));
  wantCol_ = CursorColumn();
}

void MemoText::LineStart() { SetCursor(Lines()[CursorLine()].start); }
void MemoText::LineEnd() {
  cursor_ = MaxOffsetIn(CursorLine());
  wantCol_ = CursorColumn();
}

// Blanks and line breaks both separate words, so the move crosses lines. In "one two" the cursor
// goes from 6 to 4 and then to 0.
void MemoText::WordLeft() {
  size_t i = cursor_;
  auto word = [this](size_t k) { return text_[k] != ' ' && !BreakAt(k); };
  while (i > 0 && !word(i - 1)) --i;
  while (i > 0 && word(i - 1)) --i;
  SetCursor(i);
}

void MemoText::WordRight() {
  size_t i = cursor_;
  auto word = [this](size_t k) { return text_[k] != ' ' && !BreakAt(k); };
  while (i < text_.size() && word(i)) ++i;
  while (i < text_.size() && !word(i)) ++i;
  SetCursor(i);
}

bool MemoText::InsertChar(uint8_t ch) {
  if (!Edit()) return false;
  // Overwriting never eats a line break: there, and at the end of the text, the character is
  // inserted. Replacing needs no room, so it works in a full text too.
  const bool over = !insert_ && cursor_ < text_.size() && !BreakAt(cursor_);
  if (over) {
    text_[cursor_] = static_cast<char>(ch);
  } else {
    if (!Room(1)) return false;
    text_.insert(cursor_, 1, static_cast<char>(ch));
  }
  Changed();
  SetCursor(cursor_ + 1);
  return true;
}

bool MemoText::InsertText(std::string_view text) {
  if (!Edit() || !Room(text.size())) return false;
  text_.insert(cursor_, text);
  Changed();
  SetCursor(cursor_ + text.size());
  return true;
}

bool MemoText::NewLine() { return InsertText("\r\n"); }

bool MemoText::Tab() {
  const size_t col = CursorColumn();
  // Blanks up to the next tab stop: with tab_ 8, column 5 gets 3 and column 8 gets 8.
  const size_t n = static_cast<size_t>(tab_) - col % static_cast<size_t>(tab_);
  return InsertText(std::string(n, ' '));
}

bool MemoText::Backspace() {
  if (!Edit()) return false;
  // Nothing to remove still counts as success; false means the edit was refused.
  if (cursor_ == 0) return true;
  Left();
  return Delete();
}

bool MemoText::Delete() {
  if (!Edit()) return false;
  if (cursor_ >= text_.size()) return true;
  text_.erase(cursor_, std::max<size_t>(1, BreakLength(cursor_)));
  Changed();
  // The offset is the same, but the column may not be. Erasing X from CR X LF also joins a pair,
  // and SetCursor then steps back before it.
  SetCursor(cursor_);
  return true;
}

bool MemoText::DeleteToLineEnd() {
  if (!Edit()) return false;
  const size_t line = CursorLine();
  const Line l = Lines()[line];
  const size_t end = l.start + l.length;
  if (end > cursor_) {
    text_.erase(cursor_, end - cursor_);
    Changed();
    SetCursor(cursor_);
  }
  return true;
}

bool MemoText::DeleteLine() {
  if (!Edit()) return false;
  const size_t line = CursorLine();
  const Line l = Lines()[line];
  size_t end = l.start + l.length;
  // Adds nothing on a wrapped line, where the text runs on directly, so only the displayed line
  // goes and not the whole paragraph.
  end += BreakLength(end);
  if (end > l.start) {
    text_.erase(l.start, end - l.start);
    Changed();
  }
  SetCursor(l.start);
  return true;
}

bool MemoText::DeleteWord() {
  if (!Edit()) return false;
  if (cursor_ >= text_.size()) return true;
  if (BreakAt(cursor_)) return Delete();
  // Takes the rest of the word and the blanks after it but stops at a line break: "one two" from
  // offset 0 leaves "two".
  size_t e = cursor_;
  auto word = [this](size_t k) { return text_[k] != ' ' && !BreakAt(k); };
  while (e < text_.size() && word(e)) ++e;
  while (e < text_.size() && text_[e] == ' ') ++e;
  text_.erase(cursor_, e - cursor_);
  Changed();
  SetCursor(cursor_);
  return true;
}

}  // namespace kit
