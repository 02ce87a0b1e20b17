/*
 * Shows a topic as lines that scroll both ways under a text cursor. BuildLineTable turns the
 * loaded text into lines_, where each character carries its attribute, cross-reference and text
 * offset, and the other methods work on that table. Commands change cx_, cy_, top_, firstColumn_
 * or pendingScroll_, and UpdateView afterwards brings the screen in line, by a one-line scroll
 * where it can. UpdateView watches firstColumn_ but not top_, so code that sets top_ directly must
 * also call ForceRedraw. cx_ and cy_ are screen coordinates, lines count from 0, and characters
 * and firstColumn_ from 1.
 */
#include "help/topicscroll.h"

#include <algorithm>
#include <new>

#include "kit/errors.h"
#include "kit/mouse.h"

namespace help {

std::unique_ptr<TopicScrollWindow> TopicScrollWindow::Create(int x1, int y1, int x2, int y2,
                                                             const kit::ColorScheme& colors, uint32_t options,
                                                             const std::string& fileName, kit::PickLayout layout,
                                                             uint16_t helpOptions) {
  auto w = std::make_unique<TopicScrollWindow>();
  if (!w->InitHelp(x1, y1, x2, y2, colors, options, fileName, layout, helpOptions, sizeof(HistoryEntry)))
    return kit::DiscardFailed(w);
  w->layoutHeight_ = w->Height();
  w->savedKind_ = kit::cuNormal;  // the topic view shows an underline cursor
  // The cursor's start depends on the window's bounds, so it is set only after InitHelp has
  // succeeded.
  w->cx_ = w->FirstTextColumn();
  w->cy_ = w->Y1();
  w->SetOrigin();
  return w;
}

void TopicScrollWindow::FollowWindowMove() {
  if (X1() == originX_ && Y1() == originY_) return;
  // The cursor shifts by as much as the window did: from left edge 10 to 15, column 20 becomes 25.
  // The inner max keeps the upper bound from falling below the lower one in a very narrow window,
  // which std::clamp does not allow.
  cx_ = std::clamp(cx_ + X1() - originX_, FirstTextColumn(), std::max(FirstTextColumn(), LastTextColumn()));
  cy_ = std::clamp(cy_ + Y1() - originY_, Y1(), std::max(Y1(), Y2()));
  // Comes last, as the shifts above need the old origin.
  SetOrigin();
}

// One pass over the loaded text: the lines with their starting attribute state and, for
// each character, the attribute in force and the cross-reference it belongs to.
bool TopicScrollWindow::BuildLines() {
  try {
    BuildLineTable();
    return true;
  } catch (const std::bad_alloc&) {
    lines_.clear();
    // With both topics at 0 a half-built table is not taken for a loaded topic, and selecting the
    // topic again loads it anew.
    currentTopic_ = loadedTopic_ = 0;
    ErrorRaised(kit::err::NoMemory, "Insufficient memory");
    return false;
  }
}

void TopicScrollWindow::BuildLineTable() {
  lines_.clear();
  TextPosition pos;
  Line line;
  line.start = pos;
  int xrefNumber = 0, target = -1;
  bool startNext = false;
  const uint32_t size = file_.TextBufferSize();
  for (;;) {
    const uint8_t c = TextAt(pos.Offset);
    if (c == help::TextEnd || pos.Offset >= size) {
      // The open line is stored even when empty, so an empty topic still has one line.
      lines_.push_back(std::move(line));
      return;
    }
    if (c == TextAttr1 || c == TextAttr2 || c == TextAttr3) {
      pos.ToggleAttribute(c);
      ++pos.Offset;
    } else if (c == TextXrefMark) {
      pos.ToggleAttribute(c);
      if (pos.Top() == TextXrefMark) {
        // The first character after the opening mark becomes the start that NextXref and PrevXref
        // look for. An empty cross-reference clears the flag again and leaves no start.
        startNext = true;
      } else {
        startNext = false;
      }
      ++pos.Offset;
    } else if (c == TextXref) {
      // Numbers start at 1, so that 0 can mean a character outside any cross-reference.
      ++xrefNumber;
      target = TextAt(pos.Offset + 1u) | (TextAt(pos.Offset + 2u) << 8);
      // Skips the code and its two target bytes; the mark that follows opens the visible text.
      pos.Offset = static_cast<uint16_t>(pos.Offset + 3);
    } else if (c == TextLineEnd || c == TextPageBreak) {
      ++pos.Offset;
      lines_.push_back(std::move(line));
      line = Line();
      // The next line starts past the line end and inherits the attribute state, so emphasis and
      // cross-references can run over several lines.
      line.start = pos;
    } else {
      // The mark may lie deeper in the stack, under another attribute. Such a character is drawn
      // in its own attribute but still belongs to the cross-reference.
      const bool inXref = pos.Top() == TextXrefMark || std::find(pos.Stack + 1, pos.Stack + pos.Depth + 1,
                                                                 TextXrefMark) != pos.Stack + pos.Depth + 1;
      Char ch{c, pos.Top(), inXref && startNext, inXref ? xrefNumber : 0, inXref ? target : -1, pos.Offset};
      if (inXref) startNext = false;
      line.chars.push_back(ch);
      ++pos.Offset;
    }
    // The limit keeps line numbers within the 16 bits that a history entry has for the top line.
    if (lines_.size() > 0xFFF0) return;
  }
}

int TopicScrollWindow::LineLength(int line) const {
  if (line < 0 || line >= LineCount()) return 0;
  const auto& chars = lines_[static_cast<size_t>(line)].chars;
  // Trailing blanks do not count, so a line of blanks has length 0, as has a line outside the
  // table.
  int n = static_cast<int>(chars.size());
  while (n > 0 && chars[static_cast<size_t>(n - 1)].ch == ' ') --n;
  return n;
}

int TopicScrollWindow::XrefTargetAt(int column, int row) const {
  if (column < margin_ || column > Width() - 1 - margin_ || row < 0 || row >= Height()) return -1;
  const int line = top_ + row;
  if (line >= LineCount()) return -1;
  // Converts an interior column, counted from 0, to a character number: with margin 1 and
  // firstColumn_ 5, column 3 shows character 7. The result is -1 where there is no
  // cross-reference, since 0 is the index.
  const int n = firstColumn_ + (column - margin_);
  const auto& chars = lines_[static_cast<size_t>(line)].chars;
  if (n < 1 || n > static_cast<int>(chars.size())) return -1;
  return chars[static_cast<size_t>(n - 1)].target;
}

int TopicScrollWindow::SelectedXrefTopic() { return XrefTargetAt(cx_ - X1(), cy_ - Y1()); }

uint16_t TopicScrollWindow::CursorTextOffset() {
  if (!CursorLineValid()) return 0xFFFF;
  const auto& chars = lines_[static_cast<size_t>(CursorLine())].chars;
  const int n = CursorCharNumber();
  // The cursor may stand past the end of its line, where no character and so no offset exists.
  if (n < 1 || n > static_cast<int>(chars.size())) return 0xFFFF;
  return chars[static_cast<size_t>(n - 1)].offset;
}

void TopicScrollWindow::DrawLine(int row, int line) {
  const int width = Width();
  const uint8_t plain = Attribute(0);
  // The whole row is blanked first, which covers the margins, the space after short lines and rows
  // below the text.
  FillAt(1, row, ' ', width, plain);
  if (line >= LineCount()) return;
  const int first = margin_ + 1, last = width - margin_;
  int column = first;
  const auto& chars = lines_[static_cast<size_t>(line)].chars;
  for (size_t i = static_cast<size_t>(std::max(firstColumn_ - 1, 0)); i < chars.size(); ++i) {
    if (column > last) break;
    WriteAt(column, row, std::string(1, static_cast<char>(chars[i].ch)), Attribute(chars[i].code));
    ++column;
  }
}

void TopicScrollWindow::DrawTopic() {
  FollowWindowMove();
  const bool mouse = kit::HideMouseSaving();
  const int h = Height();
  if (h != layoutHeight_) {
    if (!BottomValid()) top_ = std::max(0, LineCount() - h);
    layoutHeight_ = h;
  }
  // Keeps at least one line in view if the table has become shorter than the old top.
  if (top_ > LineCount() - 1) top_ = std::max(0, LineCount() - 1);
  for (int row = 1; row <= h; ++row) DrawLine(row, top_ + row - 1);
  if (!(helpOptions_ & hoLoopRunning)) {
    UpdateScrollRanges();
    UpdateSliders();
    // The next run resumes where the view now stands.
    if (history_.HoldsEntry()) {
      HistoryEntry dropped{};
      // Taking the newest entry off before pushing replaces it, so redrawing does not lengthen the
      // history.
      history_.Pop(&dropped);
      PushPosition();
    }
  }
  kit::RestoreMouseVisibility(mouse);
}

void TopicScrollWindow::UpdateScrollRanges() {
  const int h = Height();
  const bool scrolls = LineCount() >= h && LineCount() > 0;
  const int64_t scrollStart = scrolls ? lines_[static_cast<size_t>(h - 1)].start.Offset : 0;
  const int64_t lastLine = scrolls ? lines_.back().start.Offset : 0;
  SetScrollRanges(1, MaxFirstColumnValue, scrollStart, lastLine);
}

void TopicScrollWindow::UpdateSliders() {
  int64_t v = 0;
  if (!lines_.empty()) {
    // A text shorter than the window has its last line as the bottom one.
    const int bottom = std::min(top_ + Height() - 1, LineCount() - 1);
    v = lines_[static_cast<size_t>(bottom)].start.Offset;
  }
  SetSliderValues(firstColumn_, v);
}

bool TopicScrollWindow::UpdateView() {
  FollowWindowMove();
  if (currentTopic_ != loadedTopic_) {
    if (LoadCurrentTopic() != 0) return false;
    if (!BuildLines()) return false;
    UpdateScrollRanges();
    if (headerIndex_ != kit::NoHeader) {
      std::string text;
      if (!TopicHeaderText(text)) return false;
      SetHeaderText(text);
    }
    drawnFirstColumn_ = 0;
    pendingScroll_ = 0;
    // Follows only after loading, line building and header have succeeded; after a failure the
    // topic still counts as not loaded.
    loadedTopic_ = currentTopic_;
  }
  if (firstColumn_ != drawnFirstColumn_ || pendingScroll_ != 0) {
    const int before = top_;
    // A scroll request beyond either end of the text leaves top_ alone, so the cursor commands may
    // ask without checking.
    if (pendingScroll_ > 0 && BottomValid() && top_ + Height() < LineCount()) ++top_;
    if (pendingScroll_ < 0 && top_ > 0) --top_;
    if (!IsShown()) {
      Show();
      if (WindowError() != 0) return false;
      DrawTopic();
    } else if (firstColumn_ == drawnFirstColumn_ && Height() == layoutHeight_) {
      // A one-line scroll moves the rows and draws only the uncovered one.
      if (top_ > before) {
        ScrollRows(1, Height(), 1);
        DrawLine(Height(), top_ + Height() - 1);
      } else if (top_ < before) {
        ScrollRows(1, Height(), -1);
        DrawLine(1, top_);
      }
    } else {
      DrawTopic();
    }
    pendingScroll_ = 0;
    drawnFirstColumn_ = firstColumn_;
    UpdateSliders();
  }
  // Runs on each successful pass, because many commands move nothing but the cursor.
  MoveCursorTo(cx_, cy_);
  return true;
}

void TopicScrollWindow::SelectTopic(uint16_t topic) {
  currentTopic_ = topic;
  top_ = 0;
  firstColumn_ = 1;
  cx_ = FirstTextColumn();
  cy_ = Y1();
  SetOrigin();
  // Columns start at 1, so 0 differs from any first column and forces a full draw, even when the
  // same topic is selected again.
  drawnFirstColumn_ = 0;
  pendingScroll_ = 0;
}

void TopicScrollWindow::PushTopic(uint16_t topic) {
  const HistoryEntry e{topic, 0, 1, static_cast<uint8_t>(margin_ + 1), 1};
  history_.Push(&e);
}

void TopicScrollWindow::PushPosition() {
  FollowWindowMove();
  // The cursor is stored relative to the window, from 1, so the entry stays valid if the window
  // moves. The call above first brings cx_ and cy_ into step with the present position.
  const HistoryEntry e{currentTopic_, static_cast<uint16_t>(top_), static_cast<int16_t>(firstColumn_),
                       static_cast<uint8_t>(cx_ - X1() + 1), static_cast<uint8_t>(cy_ - Y1() + 1)};
  history_.Push(&e);
}

void TopicScrollWindow::PopPosition() {
  HistoryEntry e{};
  if (!history_.Pop(&e)) return;
  currentTopic_ = e.topic;
  top_ = e.top;
  firstColumn_ = std::max<int>(1, e.firstColumn);
  drawnFirstColumn_ = 0;
  // The window may have become smaller since the entry was pushed.
  const int col = std::clamp<int>(e.column, 1, Width());
  const int row = std::clamp<int>(e.row, 1, Height());
  cx_ = X1() + col - 1;
  cy_ = Y1() + row - 1;
  SetOrigin();
  // Whichever view is active, the cursor lands there.
  if (InTopicView()) {
    PlaceCursor(col, row);
  } else {
    savedCol_ = col;
    savedRow_ = row;
  }
}

uint16_t TopicScrollWindow::PushTopicAt(uint16_t topic, uint16_t offset, uint16_t column) {
  if (topic != currentTopic_) {
    currentTopic_ = topic;
    const uint16_t e = LoadCurrentTopic();
    if (e != 0) return e;
    if (!BuildLines()) return kit::err::NoMemory;
    loadedTopic_ = currentTopic_;
  }
  int line = 0, n = 1;
  for (int i = 0; i < LineCount(); ++i) {
    // Ends on the last line that starts at or before the offset.
    if (lines_[static_cast<size_t>(i)].start.Offset > offset) break;
    line = i;
  }
  const auto& chars = lines_[static_cast<size_t>(line)].chars;
  // n becomes the first character at or past the offset: with offsets 40, 41 and 44, a search for
  // 44 gives 3. If there is none, it is one past the end of the line.
  for (size_t i = 0; i < chars.size() && chars[i].offset < offset; ++i) n = static_cast<int>(i) + 2;
  const int h = Height();
  const int top = line < h ? 0 : line - h + 1;
  // column is the number of columns to keep free right of the cursor. Width 40, margin 1 and
  // column 8 leave 30, so character 50 needs first column 21 and the cursor lands in interior
  // column 31.
  const int room = std::max(1, Width() - 2 * margin_ - static_cast<int>(column));
  const int first = n > room ? n - room + 1 : 1;
  const HistoryEntry e{topic, static_cast<uint16_t>(top), static_cast<int16_t>(first),
                       static_cast<uint8_t>(margin_ + 1 + (n - first)), static_cast<uint8_t>(line - top + 1)};
  history_.Push(&e);
  return 0;
}

// ---- cursor movements -------------------------------------------------------

void TopicScrollWindow::PlaceCursorColumn(int n) {
  // c is the screen column character n would have now. If it falls outside the text columns, the
  // view scrolls by just the difference. With text columns 2 to 39 and firstColumn_ 1, character
  // 50 would be at 51, so firstColumn_ becomes 13 and the cursor stands at 39.
  const int c = FirstTextColumn() + n - firstColumn_;
  if (c < FirstTextColumn()) {
    firstColumn_ = std::max(1, firstColumn_ - (FirstTextColumn() - c));
    cx_ = FirstTextColumn();
  } else if (c > LastTextColumn()) {
    firstColumn_ = std::min(MaxFirstColumnValue, firstColumn_ + (c - LastTextColumn()));
    cx_ = LastTextColumn();
  } else {
    cx_ = c;
  }
}

void TopicScrollWindow::PlaceCursorAt(int column, int row) {
  if (column < FirstTextColumn() || column > LastTextColumn()) return;
  if (row < Y1() || row > Y2()) return;
  // Below the last line there is nothing to stand on, though a place right of a line's end is
  // accepted.
  if (row > cy_ && top_ + (row - Y1()) >= LineCount()) return;
  cx_ = column;
  cy_ = row;
}

void TopicScrollWindow::CursorLeft() {
  if (cx_ > FirstTextColumn())
    --cx_;
  else if (firstColumn_ > 1)
    --firstColumn_;
}

void TopicScrollWindow::CursorRight() {
  if (cx_ < LastTextColumn())
    ++cx_;
  else if (firstColumn_ < MaxFirstColumnValue)
    ++firstColumn_;
}

void TopicScrollWindow::CursorUp() {
  if (cy_ > Y1())
    --cy_;
  else
    pendingScroll_ = -1;
}

void TopicScrollWindow::CursorDown() {
  if (cy_ >= Y2())
    pendingScroll_ = +1;
  else if (CursorLine() + 1 < LineCount())
    ++cy_;
}

void TopicScrollWindow::LineUp() {
  if (top_ == 0) return;
  pendingScroll_ = -1;
  // The cursor moves against the scroll to stay on its line of text, except at the bottom row,
  // where the line leaves the window. LineDown mirrors this.
  if (cy_ < Y2()) ++cy_;
}

void TopicScrollWindow::LineDown() {
  if (!(BottomValid() && top_ + Height() < LineCount())) return;
  pendingScroll_ = +1;
  if (cy_ > Y1()) --cy_;
}

void TopicScrollWindow::WindowBottomRow() {
  while (cy_ < Y2() && CursorLine() + 1 < LineCount()) ++cy_;
}

void TopicScrollWindow::LineEnd() {
  // One past the last character that is not blank.
  if (CursorLineValid()) PlaceCursorColumn(LineLength(CursorLine()) + 1);
}

void TopicScrollWindow::PageUpScroll() {
  const int h = Height();
  if (top_ == 0) {
    cy_ = Y1();
    return;
  }
  // A full page keeps the cursor's row. With height 10 and top 4 only 4 lines can be moved, and
  // the cursor then goes to the top row.
  const int moved = std::min(h, top_);
  top_ -= moved;
  ForceRedraw();
  if (moved < h) cy_ = Y1();
}

void TopicScrollWindow::PageDownScroll() {
  const int h = Height();
  if (!BottomValid()) {
    WindowBottomRow();
    return;
  }
  int moved = 0;
  // Stops when the last line reaches the bottom row: with 25 lines and height 10, top goes from 0
  // to 10 and then to 15, a short move that also sends the cursor to the bottom.
  while (moved < h && top_ + h < LineCount()) {
    ++top_;
    ++moved;
  }
  ForceRedraw();
  if (moved < h) WindowBottomRow();
}

void TopicScrollWindow::TextStart() {
  cx_ = FirstTextColumn();
  cy_ = Y1();
  if (firstColumn_ != 1 || top_ != 0) {
    top_ = 0;
    firstColumn_ = 1;
    ForceRedraw();
  }
}

void TopicScrollWindow::TextEnd() {
  if (!BottomValid()) {
    WindowBottomRow();
  } else {
    top_ = LineCount() - Height();
    ForceRedraw();
    cy_ = Y2();
  }
  // Works on the cursor's line, so the row must be settled before it.
  LineEnd();
}

void TopicScrollWindow::WordLeft() {
  if (!CursorLineValid()) return;
  const int line = CursorLine();
  const int n = CursorCharNumber();
  if (line == 0 && n <= 1) return;
  const auto& chars = lines_[static_cast<size_t>(line)].chars;
  if (n <= 1) {
    if (cx_ == FirstTextColumn() && firstColumn_ == 1) {
      if (line == 0) return;
      if (cy_ > Y1())
        --cy_;
      else
        pendingScroll_ = -1;
      // line was read before the cursor moved, so line - 1 names the right line whether the row
      // changed or a scroll is still pending.
      PlaceCursorColumn(LineLength(line - 1) + 1);
    } else {
      PlaceCursorColumn(1);
    }
    return;
  }
  // From the character before the cursor's: blanks, then the word.
  int p = std::min(n - 1, static_cast<int>(chars.size()));
  while (p >= 1 && chars[static_cast<size_t>(p - 1)].ch == ' ') --p;
  while (p >= 1 && chars[static_cast<size_t>(p - 1)].ch != ' ') --p;
  // p has stopped on the blank before the word, or at 0. In "foo bar", character 7 leads to 5, and
  // 5 leads to 1.
  PlaceCursorColumn(p + 1);
}

void TopicScrollWindow::WordRight() {
  if (!CursorLineValid()) return;
  const int line = CursorLine();
  const int n = CursorCharNumber();
  const auto& chars = lines_[static_cast<size_t>(line)].chars;
  const int len = static_cast<int>(chars.size());
  int p = n;
  // Passes the rest of the word and the blanks after it. In "foo bar", character 1 leads to 5;
  // from 5 no word is left, so the cursor goes to the line's end at 8, and from there to the next
  // line.
  if (p >= 1 && p <= len) {
    while (p <= len && chars[static_cast<size_t>(p - 1)].ch != ' ') ++p;
    while (p <= len && chars[static_cast<size_t>(p - 1)].ch == ' ') ++p;
    if (p <= len) {
      PlaceCursorColumn(p);
      return;
    }
  }
  const int end = LineLength(line) + 1;
  if (end > n) {
    PlaceCursorColumn(end);
  } else if (line + 1 < LineCount()) {
    firstColumn_ = 1;
    cx_ = FirstTextColumn();
    if (cy_ < Y2())
      ++cy_;
    else
      pendingScroll_ = +1;
  }
}

// Puts the cursor on character n of a line, scrolling the view by whole lines so the
// line is shown.
void TopicScrollWindow::MoveCursorToChar(int line, int n) {
  const int row = line - top_;
  if (row < 0) {
    top_ = line;
    cy_ = Y1();
    ForceRedraw();
  } else if (row >= Height()) {
    // Scrolls just far enough for the line to appear in the bottom row; a line above the window
    // goes to the top row instead.
    top_ = line - Height() + 1;
    cy_ = Y2();
    ForceRedraw();
  } else {
    cy_ = Y1() + row;
  }
  const int oldFirst = firstColumn_;
  PlaceCursorColumn(n);
  if (firstColumn_ != oldFirst) ForceRedraw();
}

void TopicScrollWindow::NextXref() {
  if (!CursorLineValid()) return;
  int line = CursorLine();
  const int n = CursorCharNumber();
  const auto& here = lines_[static_cast<size_t>(line)].chars;
  const int current = (n >= 1 && n <= static_cast<int>(here.size())) ? here[static_cast<size_t>(n - 1)].xref : 0;
  int i = std::max(n, 1) - 1;
  for (; line < LineCount(); ++line, i = 0) {
    const auto& chars = lines_[static_cast<size_t>(line)].chars;
    for (; i < static_cast<int>(chars.size()); ++i) {
      const Char& c = chars[static_cast<size_t>(i)];
      // The cross-reference under the cursor is passed over, as otherwise a cursor on its start
      // would not move on. There is no wrap: with none further on, the cursor stays.
      if (c.xrefStart && c.xref != current) {
        // On another line the view returns to the first column, and PlaceCursorColumn then scrolls
        // right only as far as needed.
        if (line != CursorLine()) firstColumn_ = 1;
        MoveCursorToChar(line, i + 1);
        return;
      }
    }
  }
}

void TopicScrollWindow::PrevXref() {
  if (!CursorLineValid()) return;
  int line = CursorLine();
  const auto& here = lines_[static_cast<size_t>(line)].chars;
  // A cursor far right of the text counts as standing on the last character that is not blank.
  const int n = std::min(CursorCharNumber(), std::max(LineLength(line), 1));
  const int current = (n >= 1 && n <= static_cast<int>(here.size())) ? here[static_cast<size_t>(n - 1)].xref : 0;
  int ownLine = -1, ownChar = 0;
  int i = std::min(n, static_cast<int>(here.size())) - 1;
  for (; line >= 0; --line) {
    const auto& chars = lines_[static_cast<size_t>(line)].chars;
    // -2 asks for the end of the line just reached. It differs from the -1 at which the inner loop
    // runs out and which an empty line gives.
    if (i == -2) i = static_cast<int>(chars.size()) - 1;
    for (; i >= 0; --i) {
      const Char& c = chars[static_cast<size_t>(i)];
      if (!c.xrefStart) continue;
      if (c.xref == current) {
        // The start of the cross-reference under the cursor is only remembered while the search
        // goes on for an earlier one.
        ownLine = line;
        ownChar = i + 1;
        continue;
      }
      MoveCursorToChar(line, i + 1);
      return;
    }
    i = -2;
  }
  // None earlier: the cross-reference the walk began in keeps the cursor on its start.
  if (ownLine >= 0) MoveCursorToChar(ownLine, ownChar);
}

bool TopicScrollWindow::FollowTarget(int target) {
  if (target < 0) return false;
  if (target == 0) return ShowIndexFromTopic();
  // Saves the place before SelectTopic resets it, so that going back returns to this
  // cross-reference.
  PushPosition();
  SelectTopic(static_cast<uint16_t>(target));
  return false;
}

bool TopicScrollWindow::FollowCursorXref() { return FollowTarget(SelectedXrefTopic()); }

bool TopicScrollWindow::ScrollCommand() {
  switch (CurrentCommand()) {
    case kit::CmdAccept:
      return FollowCursorXref();
    case kit::CmdMouseSel:
    case kit::CmdMouseDown:
    case kit::CmdMouseDrag:
      return ScrollMouseCommand();
    case kit::CmdHome:
      cx_ = FirstTextColumn();
      firstColumn_ = 1;
      break;
    case kit::CmdEnd:
      LineEnd();
      break;
    case kit::CmdLeft:
      CursorLeft();
      break;
    case kit::CmdRight:
      CursorRight();
      break;
    case kit::CmdUp:
      CursorUp();
      break;
    case kit::CmdDown:
      CursorDown();
      break;
    case kit::CmdScrollUp:
      LineUp();
      break;
    case kit::CmdScrollDown:
      LineDown();
      break;
    case kit::CmdWordLeft:
      WordLeft();
      break;
    case kit::CmdWordRight:
      WordRight();
      break;
    case kit::CmdPageUp:
      PageUpScroll();
      break;
    case kit::CmdPageDown:
      PageDownScroll();
      break;
    case kit::CmdScreenTop:
      cy_ = Y1();
      break;
    case kit::CmdScreenBottom:
      WindowBottomRow();
      break;
    case kit::CmdFirstPage:
      TextStart();
      break;
    case kit::CmdLastPage:
      TextEnd();
      break;
    case CmdHelpBack:
      if (history_.HoldsEntry()) PopPosition();
      break;
    case CmdHelpIndex:
      if (helpOptions_ & hoIndexCommand) return ShowIndexFromTopic();
      break;
    case CmdNextXref:
      NextXref();
      break;
    case CmdPrevXref:
      PrevXref();
      break;
    default:
      if (CurrentCommand() == kit::CmdQuit || CurrentCommand() >= kit::CmdUser0) {
        // As the loop is about to end, the place goes into the history for the next run.
        PushPosition();
        return true;
      }
      break;
  }
  return false;
}

bool TopicScrollWindow::ScrollMouseCommand() {
  const uint8_t command = CurrentCommand();
  const kit::MouseEvent& event = Reader()->LastMouse();
  if (!Contains(event.column, event.row)) return false;  // a press outside is not the window's
  uint8_t region = 0, spot = 0;
  LocateMouseEvent(event, region, spot);
  if (region == kit::frInside && spot == kit::hsNone) {
    const int target = XrefTargetAt(event.column - X1(), event.row - Y1());
    if (target < 0) {
      PlaceCursorAt(event.column, event.row);
      return false;
    }
    if (event.column != cx_ || event.row != cy_) {
      PlaceCursorAt(event.column, event.row);
      // A press that moved the cursor must not follow at once: the mark makes the next CmdMouseSel
      // on that cell merely clear it. A further click there, with the cursor already in place,
      // follows.
      if (command == kit::CmdMouseDown) helpOptions_ |= hoJustSelected;
    }
    if (command == kit::CmdMouseSel && event.column == cx_ && event.row == cy_) {
      if (helpOptions_ & hoJustSelected) {
        helpOptions_ &= static_cast<uint16_t>(~hoJustSelected);
        return false;
      }
      return FollowTarget(target);
    }
    return false;
  }
  if (spot >= 6) {
    if (command == kit::CmdMouseDrag) return false;
    PushPosition();
    return true;
  }
  if (spot < kit::hsUpArrow || spot > kit::hsScrollBar || command == kit::CmdMouseSel) return false;
  switch (spot) {
    case kit::hsUpArrow:
      LineUp();
      break;
    case kit::hsDownArrow:
      LineDown();
      break;
    case kit::hsLeftArrow:
      if (firstColumn_ > 1) {
        --firstColumn_;
        // The cursor shifts against the scroll to stay on its character until it meets the edge of
        // the text columns.
        if (cx_ < LastTextColumn()) ++cx_;
      }
      break;
    case kit::hsRightArrow:
      if (firstColumn_ < MaxFirstColumnValue) {
        ++firstColumn_;
        if (cx_ > FirstTextColumn()) --cx_;
      }
      break;
    case kit::hsScrollBar: {
      const int64_t value = ScrollValueAt(event);
      if (region == kit::frRR || region == kit::frLL) {
        // Without this exit a text shorter than the window would give the clamp below a negative
        // upper bound.
        if (LineCount() <= Height()) break;
        // The last shown line follows the slider's text offset.
        int bottom = LineCount() - 1;
        for (int i = 0; i < LineCount(); ++i)
          if (lines_[static_cast<size_t>(i)].start.Offset >= value) {
            bottom = i;
            break;
          }
        const int top = std::clamp(bottom - Height() + 1, 0, LineCount() - Height());
        if (top != top_) {
          top_ = top;
          ForceRedraw();
        }
      } else {
        firstColumn_ = static_cast<int>(std::clamp<int64_t>(value, 1, MaxFirstColumnValue));
      }
      break;
    }
    default:
      break;
  }
  return false;
}

}  // namespace help
