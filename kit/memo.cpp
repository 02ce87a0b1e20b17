/*
 * Runs a text editor inside a window: commands become cursor moves and edits on text_, and the
 * result is drawn and copied back to the caller's buffer. NextCommand redraws before it fetches,
 * so HandleCommand and AnswerCommand only change state. Both call KeepCursorShown after moving the
 * cursor, and DrawInterior relies on that when it subtracts the unsigned top_ from the cursor's
 * line.
 */
#include "kit/memo.h"

#include <algorithm>
#include <memory>
#include <string_view>

#include "kit/keys.h"
#include "kit/mouse.h"
#include "kit/widgetkeys.h"

namespace kit {

bool MemoWindow::Init(int x1, int y1, int x2, int y2, const ColorScheme& colors, uint32_t options, char* buffer,
                      size_t bufferSize, CommandReader* reader) {
  if (buffer == nullptr || bufferSize == 0) {
    SetLastCreateError(err::NoMemory);
    return false;
  }
  if (!InteractiveWindow::Init(x1, y1, x2, y2, colors, options, reader != nullptr ? reader : &MemoReader()))
    return false;
  // Only the pointer is kept, and WriteBack writes through it, so the buffer must outlive the
  // editing.
  buffer_ = buffer;
  bufferSize_ = bufferSize;
  // One column less than the window leaves room for the cursor after a full line: at width 40 a
  // line holds 39 characters and the cursor can stand in column 40. The fresh MemoText replaces
  // the earlier one, so options and tab size are to be set after Init.
  text_ = MemoText(bufferSize, std::max(Width() - 1, 2));
  text_.Load(std::string_view(buffer, bufferSize));
  SetTextAttr(colors[scMemoText]);
  return true;
}

std::unique_ptr<MemoWindow> MemoWindow::Create(int x1, int y1, int x2, int y2, const ColorScheme& colors,
                                               uint32_t options, char* buffer, size_t bufferSize) {
  auto m = std::make_unique<MemoWindow>();
  if (!m->Init(x1, y1, x2, y2, colors, options, buffer, bufferSize)) return DiscardFailed(m);
  return m;
}

void MemoWindow::MemoOptionsOn(uint16_t o) {
  memoOptions_ |= o;
  text_.SetReadOnly((memoOptions_ & moReadOnly) != 0);
}

void MemoWindow::MemoOptionsOff(uint16_t o) {
  memoOptions_ &= static_cast<uint16_t>(~o);
  text_.SetReadOnly((memoOptions_ & moReadOnly) != 0);
}

void MemoWindow::WriteBack() {
  if (text_.Modified()) text_.Save(buffer_, bufferSize_);
}

void MemoWindow::KeepCursorShown() {
  const size_t line = text_.CursorLine();
  const size_t rows = static_cast<size_t>(std::max(Height(), 1));
  if (line < top_) top_ = line;
  if (line >= top_ + rows) top_ = line - rows + 1;
}

bool MemoWindow::SetBounds(int x1, int y1, int x2, int y2) {
  if (!InteractiveWindow::SetBounds(x1, y1, x2, y2)) return false;
  text_.SetWrapWidth(std::max(Width() - 1, 2));
  // A new wrap width renumbers the lines while the cursor keeps its text offset, so its line may
  // now lie outside the view.
  KeepCursorShown();
  DrawInterior();
  return true;
}

void MemoWindow::Show() {
  InteractiveWindow::Show();
  DrawInterior();
}

void MemoWindow::DrawInterior() {
  const auto& lines = text_.Lines();
  const uint8_t a = TextAttr();
  for (int r = 1; r <= Height(); ++r) {
    const size_t line = top_ + static_cast<size_t>(r - 1);
    std::string s = line < lines.size() ? text_.LineText(line) : std::string();
    for (char& ch : s)
      if (ch == '\t') ch = ' ';
    // Padding to the full width wipes what the row showed before, also on rows below the last
    // line.
    s.resize(static_cast<size_t>(std::max(Width(), 1)), ' ');
    WriteAt(1, r, s, a);
  }
  if (ScrollBar* bar = Frame().Bar(frRR)) {
    bar->SetRange(1, static_cast<int64_t>(std::max<size_t>(lines.size(), 1)));
    SetSliderValue(frRR, static_cast<int64_t>(text_.CursorLine() + 1));
  }
  SetCursorKind(text_.InsertMode() ? cuNormal : cuBlock);
  PlaceCursor(static_cast<int>(text_.CursorColumn()) + 1, static_cast<int>(text_.CursorLine() - top_) + 1);
}

bool MemoWindow::HandleCommand(uint8_t command) {
  const int rows = std::max(Height(), 1);
  switch (command) {
    case CmdChar: {
      const uint8_t ch = KeyChar(lastKey_);
      // Extended keys carry character 0 and stop here along with the control codes; bytes from 80h
      // up pass.
      if (ch >= 0x20 && ch != 0x7F) text_.InsertChar(ch);
      break;
    }
    case CmdNewLine:
      text_.NewLine();
      break;
    case CmdTab:
      text_.Tab();
      break;
    case CmdBack:
      text_.Backspace();
      break;
    case CmdDel:
      text_.Delete();
      break;
    case CmdDelLine:
      text_.DeleteLine();
      break;
    case CmdDelWord:
      text_.DeleteWord();
      break;
    case CmdDelEol:
      text_.DeleteToLineEnd();
      break;
    case CmdIns:
      text_.SetInsertMode(!text_.InsertMode());
      break;
    case CmdLeft:
      text_.Left();
      break;
    case CmdRight:
      text_.Right();
      break;
    case CmdUp:
      text_.Up();
      break;
    case CmdDown:
      text_.Down();
      break;
    case CmdHome:
      text_.LineStart();
      break;
    case CmdEnd:
      text_.LineEnd();
      break;
    case CmdWordLeft:
      text_.WordLeft();
      break;
    case CmdWordRight:
      text_.WordRight();
      break;
    case CmdPageUp:
      // View and cursor move by the same number of lines, which keeps the cursor on its screen row
      // where the text allows it. The test stops the unsigned top_ from wrapping below 0.
      top_ = top_ > static_cast<size_t>(rows) ? top_ - static_cast<size_t>(rows) : 0;
      text_.MoveLines(-rows);
      break;
    case CmdPageDown: {
      text_.MoveLines(rows);
      const size_t last = text_.Lines().size() - 1;
      top_ = std::min(top_ + static_cast<size_t>(rows), last);
      break;
    }
    case CmdScreenTop:
      text_.PlaceAt(top_, text_.CursorColumn());
      break;
    case CmdScreenBottom:
      text_.PlaceAt(top_ + static_cast<size_t>(rows) - 1, text_.CursorColumn());
      break;
    case CmdFirstPage:
      text_.TextStart();
      break;
    case CmdLastPage:
      text_.TextEnd();
      break;
    case CmdScrollUp:
      if (top_ > 0) --top_;
      if (text_.CursorLine() >= top_ + static_cast<size_t>(rows)) text_.Up();
      break;
    case CmdScrollDown:
      if (top_ + 1 < text_.Lines().size()) ++top_;
      if (text_.CursorLine() < top_) text_.Down();
      break;
    default:
      return false;
  }
  KeepCursorShown();
  WriteBack();
  return false;
}

bool MemoWindow::StartLoop() {
  if (!ReadyToStart()) return false;
  if (!IsShown()) Show();
  return true;
}

bool MemoWindow::NextCommand(uint8_t& command) {
  DrawInterior();
  if (status_) status_(*this);
  return InteractiveWindow::NextCommand(command);
}

InteractiveWindow::Answer MemoWindow::AnswerCommand(uint8_t command) {
  // CmdAccept does not end a memo, unless its exit set holds it.
  if (command == CmdAccept) return EndsOrHandles(command) ? Answer::End : Answer::GoOn;
  if (command != CmdMouseDown && command != CmdMouseDrag) return Answer::Standing;
  uint8_t region = 0, spot = 0;
  const MouseEvent& e = LocateLastMouse(region, spot);
  const bool press = command == CmdMouseDown;
  if (press && IsFrameAction(spot)) return Answer::Standing;  // the frame action is the caller's
  if (region == frInside) {
    text_.PlaceAt(top_ + static_cast<size_t>(e.row - Y1()), static_cast<size_t>(e.column - X1()));
    KeepCursorShown();
  } else if (press) {
    if (spot == hsUpArrow) {
      HandleCommand(CmdScrollUp);
    } else if (spot == hsDownArrow) {
      HandleCommand(CmdScrollDown);
    }
  }
  return Answer::GoOn;
}

void MemoWindow::EndLoop() {
  // A program can also edit through Text(), outside HandleCommand, so the text is saved once more.
  WriteBack();
  DrawInterior();
  if (status_) status_(*this);
}

}  // namespace kit
