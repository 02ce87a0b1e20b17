#include "kit/menu.h"

#include <algorithm>
#include <new>

#include "kit/keys.h"
#include "kit/mouse.h"
#include "kit/widgetkeys.h"
#include "platform/core/textutil.h"

namespace kit {

uint8_t MenuItem::HotChar() const {
  if (separator || hotPos < 1 || hotPos > static_cast<int>(text.size())) return 0;
  return platform::UpperChar(static_cast<uint8_t>(text[static_cast<size_t>(hotPos - 1)]));
}

bool MenuWindow::Init(int x1, int y1, int x2, int y2, const ColorScheme& colors, uint32_t options,
                      Orientation orientation, CommandReader* reader) {
  orientation_ = orientation;
  if (!InteractiveWindow::Init(x1, y1, x2, y2, colors, options, reader != nullptr ? reader : &MenuReader()))
    return false;
  SetTextAttr(colors[scMenuText]);
  Frame().SetFrameColors(colors[scMenuFrame]);
  Frame().SetHeaderColors(colors[scMenuHeader]);
  SetCursorKind(cuHidden);
  return true;
}

std::unique_ptr<MenuWindow> MenuWindow::Create(int x1, int y1, int x2, int y2, const ColorScheme& colors,
                                               uint32_t options, Orientation orientation) {
  auto m = std::make_unique<MenuWindow>();
  if (!m->Init(x1, y1, x2, y2, colors, options, orientation)) return DiscardFailed(m);
  return m;
}

// The row is checked against the height the window has now, so a menu must be opened tall enough
// for its last row before CloseLevel fits it. A refused item leaves the list as it was.
bool MenuWindow::AddItem(std::string_view text, int hotPos, uint32_t key, int row) {
  if (row < 1 || row > Height()) {
    ErrorRaised(err::ControlDoesNotFit);
    return false;
  }
  try {
    MenuItem it;
    it.text.assign(text);
    it.hotPos = hotPos;
    it.key = key;
    it.row = row;
    items_.push_back(std::move(it));
  } catch (const std::bad_alloc&) {
    ErrorRaised(err::NoMemory);
    return false;
  }
  // The first item added becomes the current one. Separators never set current_, so it stays -1 in
  // a menu that has nothing to choose.
  if (current_ < 0) current_ = static_cast<int>(items_.size()) - 1;
  return true;
}

bool MenuWindow::AddSeparator(int row, uint8_t left, uint8_t fill, uint8_t right, int schemePair) {
  if (row < 1 || row > Height()) {
    ErrorRaised(err::ControlDoesNotFit);
    return false;
  }
  try {
    MenuItem it;
    it.separator = true;
    it.row = row;
    it.sepLeft = left;
    it.sepFill = fill;
    it.sepRight = right;
    it.sepPair = schemePair;
    items_.push_back(std::move(it));
  } catch (const std::bad_alloc&) {
    ErrorRaised(err::NoMemory);
    return false;
  }
  // The ends lie on the frame, as headers, so a redrawn frame keeps them
  // and the program can put its own tee over one.
  if (IsFramed()) {
    const ColorPair p = Colors()[schemePair];
    Frame().PutHeader(std::string(1, static_cast<char>(left)), hpCustom, 0, row, p);
    Frame().PutHeader(std::string(1, static_cast<char>(right)), hpFromTopRight, 0, row, p);
    DrawFrame();
  }
  return true;
}

// Separators count for the height but not for the width. With a longest text of 8 characters and a
// last row of 5, a window at X1 10, Y1 3 gets the corners 10,3 and 19,7.
void MenuWindow::CloseLevel() {
  int width = 1, height = 1;
  for (const MenuItem& it : items_) {
    if (!it.separator) width = std::max(width, static_cast<int>(it.text.size()) + 2);
    height = std::max(height, it.row);
  }
  if (!SetBounds(X1(), Y1(), X1() + width - 1, Y1() + height - 1)) ErrorRaised(err::BadCoordinates);
}

void MenuWindow::SetCurrentItem(int i) {
  if (i >= 0 && i < static_cast<int>(items_.size()) && !items_[static_cast<size_t>(i)].separator) current_ = i;
}

// This goes by the current item and not by how the loop ended, so after Escape it still gives a
// key. Check the command first.
uint32_t MenuWindow::ChosenKey() const {
  if (current_ < 0 || current_ >= static_cast<int>(items_.size())) return 0;
  return items_[static_cast<size_t>(current_)].key;
}

int MenuWindow::Step(int from, int step) const {
  // Items in the order of their rows.
  const int n = static_cast<int>(items_.size());
  int best = -1;
  const int fromRow = from >= 0 ? items_[static_cast<size_t>(from)].row : (step > 0 ? 0 : 1 << 20);
  for (int i = 0; i < n; ++i) {
    const MenuItem& it = items_[static_cast<size_t>(i)];
    if (it.separator) continue;
    if (step > 0 ? it.row > fromRow : it.row < fromRow) {
      if (best < 0 ||
          (step > 0 ? it.row < items_[static_cast<size_t>(best)].row : it.row > items_[static_cast<size_t>(best)].row))
        best = i;
    }
  }
  if (best >= 0) return best;
  // Wrap around to the first or last item.
  for (int i = 0; i < n; ++i) {
    const MenuItem& it = items_[static_cast<size_t>(i)];
    if (it.separator) continue;
    if (best < 0 ||
        (step > 0 ? it.row < items_[static_cast<size_t>(best)].row : it.row > items_[static_cast<size_t>(best)].row))
      best = i;
  }
  return best;
}

// Gives -1 for a separator or an empty row, which the mouse code takes as no item.
int MenuWindow::ItemAtRow(int row) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (!items_[i].separator && items_[i].row == row) return static_cast<int>(i);
  return -1;
}

void MenuWindow::Show() {
  InteractiveWindow::Show();
  DrawInterior();
}

void MenuWindow::DrawInterior() {
  const ColorScheme& s = Colors();
  for (size_t i = 0; i < items_.size(); ++i) {
    const MenuItem& it = items_[i];
    if (it.separator) {
      const uint8_t a = ColorOrMono(s[it.sepPair]);
      if (IsFramed()) {
        FillAt(1, it.row, it.sepFill, Width(), a);
      } else {
        FillAt(1, it.row, it.sepLeft, 1, a);
        FillAt(2, it.row, it.sepFill, Width() - 2, a);
        FillAt(Width(), it.row, it.sepRight, 1, a);
      }
      continue;
    }
    const bool cur = static_cast<int>(i) == current_;
    const uint8_t a = ColorOrMono(s[cur ? scMenuSelected : scMenuText]);
    std::string line = " " + it.text;
    line.resize(static_cast<size_t>(std::max(Width(), 1)), ' ');
    WriteAt(1, it.row, line, a);
    if (it.HotChar() != 0)
      FillAt(1 + it.hotPos, it.row, static_cast<uint8_t>(it.text[static_cast<size_t>(it.hotPos - 1)]), 1,
             ColorOrMono(s[cur ? scMenuSelectedHot : scMenuHot]));
  }
  if (current_ >= 0) PlaceCursor(2, items_[static_cast<size_t>(current_)].row);
}

bool MenuWindow::StartLoop() {
  if (!InteractiveWindow::StartLoop()) return false;
  if (current_ < 0 || items_[static_cast<size_t>(current_)].separator) current_ = Step(-1, 1);
  pressed_ = -1;
  return true;
}

bool MenuWindow::NextCommand(uint8_t& command) {
  DrawInterior();
  return InteractiveWindow::NextCommand(command);
}

InteractiveWindow::Answer MenuWindow::AnswerCommand(uint8_t command) {
  switch (command) {
    case CmdUp:
    case CmdLeft:
      if (current_ >= 0) current_ = Step(current_, -1);
      return Answer::GoOn;
    case CmdDown:
    case CmdRight:
      if (current_ >= 0) current_ = Step(current_, 1);
      return Answer::GoOn;
    case CmdHome:
      current_ = Step(-1, 1);
      return Answer::GoOn;
    case CmdEnd:
      current_ = Step(-1, -1);
      return Answer::GoOn;
    case CmdAccept:
      return current_ >= 0 ? Answer::End : Answer::GoOn;
    case CmdMouseDown:
    case CmdMouseDrag:
    case CmdMouseSel:
      return AnswerMouse(command);
    case CmdQuit:
    case CmdError:
    case CmdHelp:
      return Answer::Standing;
    default:
      if (command >= CmdUser0 || IsExitCommand(command)) return Answer::Standing;
      return AnswerHotChar(command);
  }
}

InteractiveWindow::Answer MenuWindow::AnswerMouse(uint8_t command) {
  uint8_t region = 0, spot = 0;
  const MouseEvent& e = LocateLastMouse(region, spot);
  const int i = region == frInside ? ItemAtRow(e.row - Y1() + 1) : -1;
  if (command == CmdMouseSel) {
    const bool chosen = i >= 0 && i == pressed_;
    pressed_ = -1;
    if (!chosen) return Answer::GoOn;
    current_ = i;
    command_ = CmdAccept;
    return Answer::End;
  }
  // A menu carries out its frame's actions itself; the close box gives CmdQuit.
  if (command == CmdMouseDown && spot >= hsDragBar) return HandleFrameClick() == hsClose ? Answer::End : Answer::GoOn;
  if (region == frInside) {
    if (i >= 0) current_ = i;
    if (command == CmdMouseDown) pressed_ = i;
  }
  return Answer::GoOn;
}

InteractiveWindow::Answer MenuWindow::AnswerHotChar(uint8_t command) {
  // A hot character, typed plainly or with Alt.
  uint8_t ch = 0;
  if (const char alt = AltKeyChar(lastKey_); alt != 0)
    ch = platform::UpperChar(static_cast<uint8_t>(alt));
  else if (command == CmdChar)
    ch = platform::UpperChar(KeyChar(lastKey_));
  if (ch == 0) return Answer::GoOn;
  for (size_t i = 0; i < items_.size(); ++i) {
    if (items_[i].HotChar() == ch) {
      current_ = static_cast<int>(i);
      command_ = CmdAccept;
      return Answer::End;
    }
  }
  return Answer::GoOn;
}

void MenuWindow::EndLoop() { DrawInterior(); }

}  // namespace kit
