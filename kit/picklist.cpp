#include "kit/picklist.h"

#include <algorithm>
#include <new>

#include "kit/keys.h"
#include "kit/mouse.h"
#include "kit/widgetkeys.h"
#include "platform/core/textutil.h"

namespace kit {
namespace {

// A static inside the function is set up on first use, so the defaults can be read or changed even
// while other static objects are being built. A list copies them in Init; later changes do not
// reach it.
uint32_t& DefaultOptions() {
  static uint32_t o = poShrink | poSearch;
  return o;
}

}  // namespace

// With first at 5, item 7 lands on row 3. False means the item is not in view, and row and col are
// then left untouched.
bool VerticalLayout(const PickList& list, size_t first, size_t item, int& row, int& col) {
  if (item < first) return false;
  const size_t r = item - first;
  if (r >= static_cast<size_t>(list.Height())) return false;
  row = static_cast<int>(r) + 1;
  col = 1;
  return true;
}

// Fills a column from top to bottom before starting the next. With 10 rows, a width of 60 and
// items 20 wide there are 3 columns: from first 1, item 24 has k 23 and lands on row 4, column 41,
// while item 31 is out of view.
bool SnakingLayout(const PickList& list, size_t first, size_t item, int& row, int& col) {
  if (item < first) return false;
  const size_t rows = static_cast<size_t>(std::max(list.Height(), 1));
  const size_t cols = static_cast<size_t>(std::max(list.Width() / std::max(list.ItemWidth(), 1), 1));
  const size_t k = item - first;
  if (k >= rows * cols) return false;
  row = static_cast<int>(k % rows) + 1;
  col = static_cast<int>(k / rows) * list.ItemWidth() + 1;
  return true;
}

void PickList::SetDefaultPickOptions(uint32_t o) { DefaultOptions() = o; }
uint32_t PickList::DefaultPickOptions() { return DefaultOptions(); }

bool PickList::PrintableKey(uint16_t key) {
  const uint8_t c = KeyChar(key);
  return c >= 0x20 && c != 0x7F && !IsExtendedKey(key);
}

bool PickList::Init(int x1, int y1, int x2, int y2, const ColorScheme& colors, uint32_t options, int itemWidth,
                    size_t itemCount, PickLayout layout, CommandReader* reader) {
  itemWidth_ = std::max(itemWidth, 1);
  layout_ = layout != nullptr ? layout : VerticalLayout;
  pickOptions_ = DefaultOptions();
  normal_ = colors[scPickItem];
  selected_ = colors[scPickSelected];
  marked_ = colors[scPickMarked];
  // A list that shrinks to fewer items than rows keeps its top.
  if ((pickOptions_ & poShrink) && layout_ == VerticalLayout && itemCount > 0 &&
      static_cast<int>(itemCount) < y2 - y1 + 1)
    y2 = y1 + static_cast<int>(itemCount) - 1;
  if (!InteractiveWindow::Init(x1, y1, x2, y2, colors, options, reader != nullptr ? reader : &PickReader()))
    return false;
  SetTextAttr(colors[scList]);
  SetCursorKind(cuHidden);
  SetItemCount(itemCount);
  return true;
}

std::unique_ptr<PickList> PickList::Create(int x1, int y1, int x2, int y2, const ColorScheme& colors, uint32_t options,
                                           int itemWidth, size_t itemCount, PickLayout layout) {
  auto p = std::make_unique<PickList>();
  if (!p->Init(x1, y1, x2, y2, colors, options, itemWidth, itemCount, layout)) return DiscardFailed(p);
  return p;
}

std::string PickList::ItemText(size_t item, uint8_t) const { return "Item " + std::to_string(item); }

void PickList::SetItemCount(size_t n) {
  try {
    // One slot more than there are items lets marks be indexed by item number, with slot 0 unused.
    // A new count clears all marks; if memory runs out the list becomes empty.
    marks_.assign(n + 1, 0);
  } catch (const std::bad_alloc&) {
    marks_.clear();
    ErrorRaised(err::NoMemory);
    n = 0;
  }
  count_ = n;
  // Keeps the current item when it still exists and otherwise takes the nearest: item 12 becomes 8
  // when 8 items are left. The top goes back to 1, and Scroll moves it down again if needed.
  current_ = n > 0 ? std::clamp<size_t>(current_, 1, n) : 0;
  first_ = 1;
  Scroll();
}

// Unlike MoveTo, this neither calls the picked hook nor redraws the items.
void PickList::SetChosenItem(size_t item) {
  if (count_ == 0) return;
  current_ = std::clamp<size_t>(item, 1, count_);
  Scroll();
}

size_t PickList::PageItems() const {
  if (layout_ == SnakingLayout)
    return static_cast<size_t>(std::max(Height(), 1)) * static_cast<size_t>(std::max(Width() / itemWidth_, 1));
  return static_cast<size_t>(std::max(Height(), 1));
}

// Numbers outside the list read as unmarked.
bool PickList::IsMarked(size_t item) const { return item < marks_.size() && marks_[item] != 0; }

void PickList::SetMarked(size_t item, bool on) {
  // Item 0 is refused, which keeps the unused slot clear and out of MarkedCount.
  if (item >= 1 && item < marks_.size()) marks_[item] = on ? 1 : 0;
}

size_t PickList::MarkedCount() const { return static_cast<size_t>(std::count(marks_.begin(), marks_.end(), 1)); }

void PickList::SetItemColors(ColorPair normal, ColorPair selected, ColorPair marked) {
  normal_ = normal;
  selected_ = selected;
  marked_ = marked;
}

void PickList::Scroll() {
  if (count_ == 0) {
    first_ = 1;
    return;
  }
  const size_t page = PageItems();
  if (layout_ == SnakingLayout) {
    // Whole columns scroll.
    const size_t rows = static_cast<size_t>(std::max(Height(), 1));
    while (current_ < first_) first_ = first_ > rows ? first_ - rows : 1;
    while (current_ >= first_ + page) first_ += rows;
  } else {
    if (current_ < first_) first_ = current_;
    if (current_ >= first_ + page) first_ = current_ - page + 1;
  }
  if (ScrollBar* bar = Frame().Bar(frRR)) {
    // The list's own range follows its items; a range the program set
    // (a custom bar) is kept and the item scaled into it.
    const bool own = bar->Low() == bar->High() || (bar->Low() == barLow_ && bar->High() == barHigh_);
    if (own) {
      barLow_ = 1;
      barHigh_ = static_cast<int64_t>(std::max<size_t>(count_, 1));
      bar->SetRange(barLow_, barHigh_);
    }
    SetSliderValue(frRR, ItemToBar(current_));
  }
  // A snaking list shows its column on the bottom bar.
  if (ScrollBar* bottom = Frame().Bar(frBB); bottom != nullptr && layout_ == SnakingLayout) {
    const size_t rows = static_cast<size_t>(std::max(Height(), 1));
    bottom->SetRange(1, static_cast<int64_t>(std::max<size_t>((count_ + rows - 1) / rows, 1)));
    SetSliderValue(frBB, static_cast<int64_t>((current_ - 1) / rows + 1));
  }
}

// Spreads the items evenly over the bar, the first at Low and the last at High: on a bar from 0 to
// 100, item 2 of 5 gives 25. A single item gives Low, which also avoids dividing by zero.
int64_t PickList::ItemToBar(size_t item) {
  const ScrollBar* bar = Frame().Bar(frRR);
  if (bar == nullptr || count_ <= 1) return bar != nullptr ? bar->Low() : 0;
  const long double f = static_cast<long double>(item - 1) / static_cast<long double>(count_ - 1);
  return bar->Low() + static_cast<int64_t>(f * static_cast<long double>(bar->High() - bar->Low()));
}

size_t PickList::BarToItem(int64_t value) {
  const ScrollBar* bar = Frame().Bar(frRR);
  if (bar == nullptr || count_ == 0) return current_;
  if (bar->High() <= bar->Low()) return 1;
  const long double f =
      static_cast<long double>(value - bar->Low()) / static_cast<long double>(bar->High() - bar->Low());
  return 1 + static_cast<size_t>(std::clamp<long double>(f, 0, 1) * static_cast<long double>(count_ - 1) + 0.5L);
}

void PickList::CallPicked() {
  if (picked_) picked_(*this);
}

// Too large a number is cut to the last item, so callers may simply add. They must test before
// subtracting, as an unsigned number below zero would wrap and land at the end.
void PickList::MoveTo(size_t item) {
  if (count_ == 0) return;
  item = std::clamp<size_t>(item, 1, count_);
  const bool moved = item != current_;
  current_ = item;
  Scroll();
  // Called after the item and the scroll position are set, so the hook sees the new state, and not
  // at all when the item stays the same.
  if (moved) CallPicked();
}

void PickList::Show() {
  InteractiveWindow::Show();
  DrawInterior();
}

bool PickList::SetBounds(int x1, int y1, int x2, int y2) {
  if (!InteractiveWindow::SetBounds(x1, y1, x2, y2)) return false;
  // A new size changes the page, so the current item must be brought into view before drawing.
  Scroll();
  DrawInterior();
  return true;
}

void PickList::DrawInterior() {
  ClearInterior();
  const size_t page = PageItems();
  const int w = layout_ == SnakingLayout ? itemWidth_ : Width();
  for (size_t i = first_; i <= count_ && i < first_ + page; ++i) {
    int row = 0, col = 0;
    if (!layout_(*this, first_, i, row, col)) continue;
    std::string t = ItemText(i, pmDisplay);
    const bool cur = i == current_;
    const bool mark = (cur && markOnCurrent_) || (markOnMarked_ && IsMarked(i));
    std::string cell;
    // The first column belongs to the marker even when there is none, so texts stay aligned and
    // lose one column of width.
    cell.push_back(static_cast<char>(mark ? marker_ : ' '));
    cell += t;
    if (static_cast<int>(cell.size()) < w) cell.resize(static_cast<size_t>(w), static_cast<char>(fill_));
    // The line before pads short cells with the fill character; this one cuts long ones, so that
    // text does not run into the next column. With a width of 10, "Item 3" takes 7 cells with its
    // marker column and gets 3 of fill.
    cell.resize(static_cast<size_t>(std::max(w, 1)), ' ');
    // The selected colours win over the item's own, so a marked item that is current shows as
    // current.
    const ColorPair p = cur ? selected_ : ItemColor(i);
    WriteAt(col, row, cell, ColorOrMono(p));
  }
  if (current_ != 0) {
    int row = 1, col = 1;
    if (layout_(*this, first_, current_, row, col)) PlaceCursor(col, row);
  }
}

// Asks the layout about each item in view instead of working backwards from the cell, so custom
// layouts need no reverse function. Gives 0 outside the interior or on an empty cell.
size_t PickList::ItemAt(int screenCol, int screenRow) const {
  const int row = screenRow - Y1() + 1;
  const int col = screenCol - X1() + 1;
  if (row < 1 || row > Height() || col < 1 || col > Width()) return 0;
  const size_t page = PageItems();
  for (size_t i = first_; i <= count_ && i < first_ + page; ++i) {
    int r = 0, c = 0;
    if (!layout_(*this, first_, i, r, c)) continue;
    const int w = layout_ == SnakingLayout ? itemWidth_ : Width();
    if (row == r && col >= c && col < c + w) return i;
  }
  return 0;
}

bool PickList::SearchChar(uint8_t ch) {
  if (count_ == 0) return false;
  std::string want = search_;
  want.push_back(static_cast<char>(platform::UpperChar(ch)));
  // A new search starts after the current item, a longer one at it; wrapping.
  const size_t start = search_.empty() ? 1 : 0;
  for (size_t k = start; k < count_ + start; ++k) {
    const size_t i = (current_ - 1 + k) % count_ + 1;
    const std::string t = platform::UpperText(platform::TrimLeading(ItemText(i, pmSearch)));
    if (t.compare(0, want.size(), want) == 0) {
      search_ = want;
      MoveTo(i);
      return true;
    }
  }
  return false;
}

bool PickList::HandleCommand(uint8_t command) {
  const size_t rows = static_cast<size_t>(std::max(Height(), 1));
  const size_t page = PageItems();
  if (command != CmdChar && command != CmdBack) search_.clear();
  if (count_ == 0) return false;
  switch (command) {
    case CmdUp:
      MoveTo(current_ > 1 ? current_ - 1 : 1);
      break;
    case CmdDown:
      MoveTo(current_ + 1);
      break;
    case CmdLeft:
      if (layout_ == SnakingLayout) MoveTo(current_ > rows ? current_ - rows : 1);
      break;
    case CmdRight:
      if (layout_ == SnakingLayout) MoveTo(current_ + rows);
      break;
    case CmdPageUp:
      MoveTo(current_ > page ? current_ - page : 1);
      break;
    case CmdPageDown:
      MoveTo(current_ + page);
      break;
    case CmdHome:
      MoveTo(first_);
      break;
    case CmdEnd:
      MoveTo(std::min(count_, first_ + page - 1));
      break;
    case CmdFirstPage:
      MoveTo(1);
      break;
    case CmdLastPage:
      MoveTo(count_);
      break;
    case CmdSelect:
      if (HasPickOption(poMultiple)) {
        SetMarked(current_, !IsMarked(current_));
        CallPicked();
      } else if (searchTest_ != nullptr && searchTest_(lastKey_)) {
        SearchChar(KeyChar(lastKey_));
      }
      break;
    case CmdBack:
      if (!search_.empty()) search_.pop_back();
      break;
    case CmdChar:
      if (HasPickOption(poSearch) && searchTest_ != nullptr && searchTest_(lastKey_)) SearchChar(KeyChar(lastKey_));
      break;
    default:
      return false;
  }
  DrawInterior();
  return false;
}

bool PickList::StartLoop() {
  if (!ReadyToStart()) return false;
  if (!IsShown()) Show();
  search_.clear();
  lastPress_ = 0;
  return true;
}

bool PickList::NextCommand(uint8_t& command) {
  DrawInterior();
  return InteractiveWindow::NextCommand(command);
}

InteractiveWindow::Answer PickList::AnswerCommand(uint8_t command) {
  if (command == CmdAccept) return ChooseCurrent();
  if (command == CmdMouseDown || command == CmdMouseDrag) return AnswerMouse(command);
  return Answer::Standing;
}

InteractiveWindow::Answer PickList::AnswerMouse(uint8_t command) {
  uint8_t region = 0, spot = 0;
  const MouseEvent& e = LocateLastMouse(region, spot);
  const bool press = command == CmdMouseDown;
  if (press && IsFrameAction(spot)) return Answer::Standing;  // the frame action is the caller's
  if (region == frInside) {
    const size_t i = ItemAt(e.column, e.row);
    if (press && i != 0 && i == current_ && i == lastPress_) {
      // A second click on the current item chooses it.
      command_ = CmdAccept;
      return ChooseCurrent();
    }
    if (i != 0) MoveTo(i);
    if (press) lastPress_ = i;
    return Answer::GoOn;
  }
  if (!press) return Answer::GoOn;
  if (spot == hsUpArrow) {
    MoveTo(current_ > 1 ? current_ - 1 : 1);
  } else if (spot == hsDownArrow) {
    MoveTo(current_ + 1);
  } else if (spot == hsScrollBar) {
    MoveTo(BarToItem(ScrollValueAt(e)));
  } else if (region == frOutside && HasOption(wDoneOnOutside)) {
    return Answer::End;
  }
  return Answer::GoOn;
}

InteractiveWindow::Answer PickList::ChooseCurrent() {
  if (!Choose()) return Answer::GoOn;
  CallPicked();
  return Answer::End;
}

void PickList::EndLoop() { DrawInterior(); }

}  // namespace kit
