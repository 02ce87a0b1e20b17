/*
 * Keeps overlapping text windows, each with its own image of cells, and composes them into one
 * screen. Drawing methods change only a window's image and then invalidate the screen;
 * stack::Compose later copies the images from the bottom window to the top one. Top-level windows
 * live on a shared stack, while a child is reached through its parent alone. Init must succeed
 * before a window is drawn, since it makes the frame and the image, and Show makes it visible.
 * Moves, resizes, zooming and mouse drags all end in SetBounds, which checks the limits before it
 * changes anything.
 */
#include "kit/window.h"

#include <algorithm>
#include <new>

#include "kit/keyboard.h"
#include "kit/mouse.h"
#include "platform/core/heap.h"

namespace kit {

namespace {
// The top-level windows from bottom to top, so back() is the top one. The pointers are not owned:
// a window takes itself off when it is hidden, destroyed or made a child.
std::vector<RawWindow*> Stack;

int Clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }
}  // namespace

namespace stack {

const std::vector<RawWindow*>& Windows() { return Stack; }

RawWindow* Top() { return Stack.empty() ? nullptr : Stack.back(); }

// Later windows overwrite the cells and take the shadows of earlier ones, so the order of the
// stack is the order of depth.
void Compose(std::vector<Cell>& cells, int columns, int rows) {
  for (RawWindow* w : Stack) w->ComposeOnto(cells, columns, rows);
}

namespace {
// Searches the children from last to first because the last is composed on top. When no shown
// child covers the cell, the window itself is the answer.
RawWindow* Deepest(RawWindow* w, int column, int row) {
  const std::vector<RawWindow*>& kids = w->Children();
  for (auto it = kids.rbegin(); it != kids.rend(); ++it)
    if ((*it)->IsShown() && (*it)->Contains(column, row)) return Deepest(*it, column, row);
  return w;
}
}  // namespace

RawWindow* WindowAt(int column, int row) {
  for (auto it = Stack.rbegin(); it != Stack.rend(); ++it)
    if ((*it)->Contains(column, row)) return Deepest(*it, column, row);
  return nullptr;
}

void Clear() {
  // Hide erases the window from Stack, which would spoil the iterators of a loop over Stack
  // itself, so the loop runs over a copy.
  std::vector<RawWindow*> copy = Stack;
  for (auto it = copy.rbegin(); it != copy.rend(); ++it) (*it)->Hide();
  Stack.clear();
  TheScreen().Invalidate();
}

}  // namespace stack

RawWindow::RawWindow() = default;

RawWindow::~RawWindow() {
  if (shown_) {
    if (parent_ == nullptr) {
      auto it = std::find(Stack.begin(), Stack.end(), this);
      if (it != Stack.end()) Stack.erase(it);
    }
    TheScreen().Invalidate();
  }
  if (parent_ != nullptr) parent_->RemoveChild(this);
  // Children are not owned. They only lose their pointer to this window, which would otherwise
  // point at freed memory.
  for (RawWindow* c : children_) c->parent_ = nullptr;
}

// The coordinates are those of the interior, counted from 1; a frame takes one more cell on each
// side. On 80 x 25 the largest framed window is therefore 2, 2, 79, 24, and x1 = 1 with a frame
// fails because 1 - 1 < 1. The window is not put on the stack here.
bool RawWindow::Init(int x1, int y1, int x2, int y2, const ColorScheme& colors, uint32_t options) {
  options_ = options;
  colors_ = colors;
  text_ = colors[scText];
  int b = (options & wFramed) ? 1 : 0;
  uint16_t code = err::None;
  if (x1 > x2 || y1 > y2 || x1 - b < 1 || y1 - b < 1 || x2 + b > ScreenColumns() || y2 + b > ScreenRows())
    code = err::BadCoordinates;
  if (code == err::None) {
    frame_ = std::make_unique<WindowFrame>();
    if (!ResizeImage(x1, y1, x2, y2)) code = err::NoMemory;
  }
  if (code != err::None) {
    error_ = code;
    // The code is also kept outside the window, so it can still be read after Create has dropped
    // the failed object.
    SetLastCreateError(code);
    return false;
  }
  frame_->SetFrameColors(colors[scFrame]);
  frame_->SetHeaderColors(colors[scHeader]);
  // A framed window needs at least 3 x 3: two border cells and one interior cell each way.
  frame_->SetFrameLimits(b ? 3 : 1, b ? 3 : 1, ScreenColumns(), ScreenRows());
  ClearInterior();
  DrawFrame();
  error_ = 0;
  SetLastCreateError(0);
  return true;
}

std::unique_ptr<RawWindow> RawWindow::Create(int x1, int y1, int x2, int y2, const ColorScheme& colors,
                                             uint32_t options) {
  auto w = std::make_unique<RawWindow>();
  if (!w->Init(x1, y1, x2, y2, colors, options)) return DiscardFailed(w);
  return w;
}

// The image comes from the platform heap and must go back to it, not to delete.
void RawWindow::HeapFree::operator()(Cell* p) const { platform::heap::Free(p); }

// Builds the new image completely before it touches the old one, so a failed allocation leaves
// image and bounds as they were. The image holds the frame too, row by row: a framed 10 x 3
// interior takes 12 x 5 = 60 cells, and its first interior cell has index 1 * 12 + 1 = 13.
bool RawWindow::ResizeImage(int x1, int y1, int x2, int y2) {
  int b = Border();
  int fw = x2 - x1 + 1 + 2 * b, fh = y2 - y1 + 1 + 2 * b;
  size_t cells = static_cast<size_t>(fw) * static_cast<size_t>(fh);
  std::unique_ptr<Cell, HeapFree> img(static_cast<Cell*>(platform::heap::Allocate(cells * sizeof(Cell))));
  if (!img) return false;
  Cell blank{' ', TextAttr()};
  // The heap gives raw memory, so each Cell is constructed in place before it is assigned to.
  for (size_t i = 0; i < cells; ++i) new (img.get() + i) Cell(blank);
  if (image_) {
    // These must be read before the bounds change below, as they describe the old image. Only the
    // overlap of the two interiors is copied; the frame cells stay blank until DrawFrame.
    int ow = Width(), oh = Height(), ofw = FrameWidth();
    int nw = x2 - x1 + 1, nh = y2 - y1 + 1;
    for (int r = 0; r < std::min(oh, nh); ++r)
      for (int c = 0; c < std::min(ow, nw); ++c)
        img.get()[static_cast<size_t>((r + b) * fw + (c + b))] =
            image_.get()[static_cast<size_t>((r + b) * ofw + (c + b))];
  }
  image_.swap(img);
  x1_ = x1;
  y1_ = y1;
  x2_ = x2;
  y2_ = y2;
  return true;
}

void RawWindow::Changed() {
  // Drawing into a hidden window still changes its image, so nothing is lost when it is shown
  // later.
  if (shown_) TheScreen().Invalidate();
}

// --- the stack ---

void RawWindow::Show() {
  // A child only gets its flag set; its parent composes it, and it appears only while the parent
  // is shown too.
  if (parent_ != nullptr) {
    shown_ = true;
    Changed();
    return;
  }
  // Taking the window off and pushing it again raises one that is already shown, without a second
  // entry.
  auto it = std::find(Stack.begin(), Stack.end(), this);
  if (it != Stack.end()) Stack.erase(it);
  Stack.push_back(this);
  bool wasShown = shown_;
  shown_ = true;
  if (explode_ && !wasShown) {
    int fw = FrameWidth(), fh = FrameHeight();
    // Height counts double. A 40 x 10 window has min(40, 20) / 4 = 5 steps, and the loop draws
    // boxes of 8 x 2, 16 x 4, 24 x 6 and 32 x 8 before the full window. Below 8 by this measure
    // there is one step and no animation.
    int steps = std::max(1, std::min(fw, fh * 2) / 4);
    for (int s = 1; s < steps; ++s) {
      explodeW_ = std::max(2, fw * s / steps);
      explodeH_ = std::max(2, fh * s / steps);
      TheScreen().Invalidate();
      Delay(explodeDelay_);
    }
    // Zero ends the box mode; while explodeW_ is positive, ComposeOnto draws the box instead of
    // the image.
    explodeW_ = explodeH_ = 0;
  }
  TheScreen().Invalidate();
  RestoreCursorState();
}

void RawWindow::Hide() {
  if (!shown_) return;
  shown_ = false;
  if (parent_ == nullptr) {
    auto it = std::find(Stack.begin(), Stack.end(), this);
    if (it != Stack.end()) Stack.erase(it);
    // The cursor passes to the window that is now on top. Hiding a child leaves the cursor alone.
    if (RawWindow* top = stack::Top()) top->RestoreCursorState();
  }
  TheScreen().Invalidate();
}

// A child counts as top when it is shown and its outermost parent is the top window, so several
// children can be top at once.
bool RawWindow::IsTop() const {
  if (!shown_) return false;
  if (parent_ != nullptr) return parent_->IsTop();
  return stack::Top() == this;
}

// A window is either on the stack or in one parent's list, so it leaves its old place first.
// Coming from another parent it is hidden by RemoveChild and needs a new Show; coming from the
// stack it stays shown.
void RawWindow::AddChild(RawWindow* child) {
  if (child == nullptr || child == this) return;
  if (child->parent_ != nullptr) child->parent_->RemoveChild(child);
  auto it = std::find(Stack.begin(), Stack.end(), child);
  if (it != Stack.end()) Stack.erase(it);
  child->parent_ = this;
  try {
    children_.push_back(child);
  } catch (const std::bad_alloc&) {
    child->parent_ = nullptr;
    ErrorRaised(err::NoMemory);
  }
  TheScreen().Invalidate();
}

void RawWindow::RemoveChild(RawWindow* child) {
  auto it = std::find(children_.begin(), children_.end(), child);
  if (it == children_.end()) return;
  children_.erase(it);
  child->parent_ = nullptr;
  // The window is now in no list that gets composed, so it counts as hidden. A later Show puts it
  // on the stack as a top-level window.
  child->shown_ = false;
  TheScreen().Invalidate();
}

void RawWindow::RedrawChildren() {
  for (RawWindow* c : children_) c->Redraw();
}

// --- frame ---

void RawWindow::ExchangeFrame(std::unique_ptr<WindowFrame>& other) {
  // An empty pointer is refused because the other methods use frame_ without a check. After the
  // swap the caller holds the old frame.
  if (!other) return;
  frame_.swap(other);
  DrawFrame();
}

void RawWindow::DrawFrame() {
  if (!IsFramed()) return;
  frame_->Draw(*this, ColorScreen());
  Changed();
}

void RawWindow::DrawHeader(uint8_t index) {
  if (!IsFramed()) return;
  frame_->DrawHeader(*this, index);
  Changed();
}

void RawWindow::RetitleHeader(uint8_t index, std::string_view text) {
  if (frame_->ChangeHeaderText(index, text))
    DrawFrame();
  else
    DrawHeader(index);
}

void RawWindow::SetShadow(bool on) {
  frame_->SetShadow(on);
  Changed();
}

// Positions count from 1 at the top left corner of the frame, not of the interior. Cells outside
// the window are dropped, so callers need not clip.
void RawWindow::PutFrameCell(int col, int row, uint8_t ch, uint8_t attr) {
  if (col < 1 || row < 1 || col > FrameWidth() || row > FrameHeight()) return;
  ImageAt(col, row) = Cell{ch, attr};
  Changed();
}

void RawWindow::WriteOnFrame(int col, int row, std::string_view text, uint8_t attr) {
  for (size_t i = 0; i < text.size(); ++i)
    PutFrameCell(col + static_cast<int>(i), row, static_cast<uint8_t>(text[i]), attr);
}

void RawWindow::SetScrollRanges(int64_t hLow, int64_t hHigh, int64_t vLow, int64_t vHigh) {
  // A side without a bar is skipped. Top and bottom bars share the horizontal range, left and
  // right bars the vertical one.
  for (FrameRegion side : {frBB, frTT})
    if (ScrollBar* b = frame_->Bar(side)) b->SetRange(hLow, hHigh);
  for (FrameRegion side : {frRR, frLL})
    if (ScrollBar* b = frame_->Bar(side)) b->SetRange(vLow, vHigh);
  DrawFrame();
}

void RawWindow::SetSliderValue(uint8_t side, int64_t value) {
  ScrollBar* b = frame_->Bar(static_cast<FrameRegion>(side));
  if (b == nullptr) return;
  // The value is stored even when there is no frame to draw it on. Only this one bar is redrawn,
  // not the whole frame.
  b->SetValue(value);
  if (IsFramed()) {
    b->Draw(*this, ColorScreen());
    Changed();
  }
}

void RawWindow::SetSliderValues(int64_t h, int64_t v) {
  SetSliderValue(frBB, h);
  SetSliderValue(frTT, h);
  SetSliderValue(frRR, v);
  SetSliderValue(frLL, v);
}

// --- interior ---

void RawWindow::WriteAt(int col, int row, std::string_view text, uint8_t attr) {
  if (row < 1 || row > Height()) return;
  int b = Border();
  // Text is clipped and never wraps. With col = -1, "ABCD" loses A and B and starts with C in
  // column 1; stopping past Width() keeps the right border intact.
  for (size_t i = 0; i < text.size(); ++i) {
    int c = col + static_cast<int>(i);
    if (c < 1) continue;
    if (c > Width()) break;
    ImageAt(c + b, row + b) = Cell{static_cast<uint8_t>(text[i]), attr};
  }
  Changed();
}

void RawWindow::FillAt(int col, int row, uint8_t ch, int count, uint8_t attr) {
  if (row < 1 || row > Height()) return;
  int b = Border();
  for (int i = 0; i < count; ++i) {
    int c = col + i;
    if (c < 1) continue;
    if (c > Width()) break;
    ImageAt(c + b, row + b) = Cell{ch, attr};
  }
  Changed();
}

void RawWindow::WriteCentered(int row, std::string_view text, uint8_t attr) {
  int len = static_cast<int>(text.size());
  // Width 10 and 3 characters give (10 - 3) / 2 + 1 = 4, so an odd blank goes to the right. Text
  // that is too long starts in column 1 and is cut at the right.
  int col = len >= Width() ? 1 : (Width() - len) / 2 + 1;
  WriteAt(col, row, text, attr);
}

void RawWindow::ClearInterior() {
  for (int r = 1; r <= Height(); ++r) FillAt(1, r, ' ', Width(), TextAttr());
}

// A positive n moves the rows up, a negative one down, and the freed rows become blank. If n is at
// least the number of rows, the whole range is blanked.
void RawWindow::ScrollRows(int top, int bottom, int n) {
  top = std::max(top, 1);
  bottom = std::min(bottom, Height());
  if (top > bottom || n == 0) return;
  int b = Border();
  auto rowCell = [&](int r, int c) -> Cell& { return ImageAt(c + b, r + b); };
  if (n > 0) {
    // Going down the rows reads each source before it is overwritten: for rows 2 to 5 and n = 1,
    // row 2 takes row 3, and so on until row 5 is blanked. The other branch runs upwards for the
    // same reason.
    for (int r = top; r <= bottom; ++r)
      for (int c = 1; c <= Width(); ++c) rowCell(r, c) = r + n <= bottom ? rowCell(r + n, c) : Cell{' ', TextAttr()};
  } else {
    n = -n;
    for (int r = bottom; r >= top; --r)
      for (int c = 1; c <= Width(); ++c) rowCell(r, c) = r - n >= top ? rowCell(r - n, c) : Cell{' ', TextAttr()};
  }
  Changed();
}

Cell RawWindow::InteriorCell(int col, int row) const {
  if (col < 1 || row < 1 || col > Width() || row > Height()) return Cell{};
  return ImageAt(col + Border(), row + Border());
}

void RawWindow::Redraw() {
  DrawFrame();
  DrawInterior();
  RedrawChildren();
}

// --- cursor ---

void RawWindow::PlaceCursor(int col, int row) {
  // The position is kept even when the window is not on top, and is applied once it gets there.
  cursorCol_ = col;
  cursorRow_ = row;
  if (IsTop()) RestoreCursorState();
}

// Turns the screen position into an interior one, the reverse of RestoreCursorState: with x1_ =
// 10, screen column 12 is stored as 3 and restored as 10 + 3 - 1 = 12.
void RawWindow::SaveCursorState() {
  const CursorState& c = TheScreen().Cursor();
  cursorKind_ = c.kind;
  cursorCol_ = c.column - x1_ + 1;
  cursorRow_ = c.row - y1_ + 1;
}

void RawWindow::RestoreCursorState() {
  Screen& s = TheScreen();
  s.SetCursor(x1_ + cursorCol_ - 1, y1_ + cursorRow_ - 1);
  // A cursor outside the interior, perhaps after a resize, is hidden on the screen only;
  // cursorKind_ keeps its value for when it is inside again.
  bool inside = cursorCol_ >= 1 && cursorRow_ >= 1 && cursorCol_ <= Width() && cursorRow_ <= Height();
  s.SetCursorKind(inside && !HasOption(wNoCursor) ? cursorKind_ : cuHidden);
}

// --- moving and resizing ---

bool RawWindow::FitsLimits(int fx1, int fy1, int fx2, int fy2) const {
  if (fx1 < 1 || fy1 < 1 || fx2 > ScreenColumns() || fy2 > ScreenRows()) return false;
  if (fx2 < fx1 || fy2 < fy1) return false;
  if (frame_->HasPositionLimits()) {
    int a, b, c, d;
    frame_->GetPositionLimits(a, b, c, d);
    if (fx1 < a || fy1 < b || fx2 > c || fy2 > d) return false;
  }
  int w = fx2 - fx1 + 1, h = fy2 - fy1 + 1;
  // The size is checked only when it changes, so a window whose size is already outside the limits
  // can still be moved.
  if (w != FrameWidth() || h != FrameHeight()) {
    int mw, mh, xw, xh;
    frame_->GetFrameLimits(mw, mh, xw, xh);
    if (w < mw || h < mh || w > xw || h > xh) return false;
  }
  return true;
}

bool RawWindow::SetBounds(int x1, int y1, int x2, int y2) {
  int b = Border();
  if (!FitsLimits(x1 - b, y1 - b, x2 + b, y2 + b)) return false;
  // Taken before the bounds change, as the children need the same shift afterwards.
  int dx = x1 - x1_, dy = y1 - y1_;
  bool resized = (x2 - x1) != (x2_ - x1_) || (y2 - y1) != (y2_ - y1_);
  if (resized) {
    if (!ResizeImage(x1, y1, x2, y2)) {
      ErrorRaised(err::NoMemory);
      return false;
    }
  } else {
    x1_ = x1;
    y1_ = y1;
    x2_ = x2;
    y2_ = y2;
  }
  // Children have screen coordinates of their own and must be shifted too; each shifts its own
  // children in the same way. A pure resize leaves them in place.
  for (RawWindow* c : children_)
    if (dx != 0 || dy != 0) c->SetBounds(c->x1_ + dx, c->y1_ + dy, c->x2_ + dx, c->y2_ + dy);
  // After a resize the frame cells and any added interior cells are blank. After a plain move the
  // image is still right.
  if (resized) {
    DrawFrame();
    DrawInterior();
  }
  TheScreen().Invalidate();
  if (IsTop()) RestoreCursorState();
  return true;
}

bool RawWindow::MoveWindow(int dx, int dy) { return SetBounds(x1_ + dx, y1_ + dy, x2_ + dx, y2_ + dy); }

bool RawWindow::MoveTo(int frameX1, int frameY1) { return MoveWindow(frameX1 - FrameX1(), frameY1 - FrameY1()); }

bool RawWindow::ResizeWindow(int dw, int dh) { return SetBounds(x1_, y1_, x2_ + dw, y2_ + dh); }

bool RawWindow::Zoom() {
  if (zoomed_) {
    zoomed_ = false;
    return SetBounds(zx1_, zy1_, zx2_, zy2_);
  }
  // The target is the screen cut down to the position limits, then to the largest frame size: with
  // a = 1 and xw = 40, c becomes min(80, 1 + 40 - 1) = 40.
  int a = 1, b = 1, c = ScreenColumns(), d = ScreenRows();
  if (frame_->HasPositionLimits()) {
    int pa, pb, pc, pd;
    frame_->GetPositionLimits(pa, pb, pc, pd);
    a = std::max(a, pa);
    b = std::max(b, pb);
    c = std::min(c, pc);
    d = std::min(d, pd);
  }
  int mw, mh, xw, xh;
  frame_->GetFrameLimits(mw, mh, xw, xh);
  c = std::min(c, a + xw - 1);
  d = std::min(d, b + xh - 1);
  int bd = Border();
  // SetBounds overwrites the bounds, so they are copied first, but become the restore bounds only
  // on success. A refused zoom leaves the window unzoomed.
  int ox1 = x1_, oy1 = y1_, ox2 = x2_, oy2 = y2_;
  if (!SetBounds(a + bd, b + bd, c - bd, d - bd)) return false;
  zx1_ = ox1;
  zy1_ = oy1;
  zx2_ = ox2;
  zy2_ = oy2;
  zoomed_ = true;
  return true;
}

namespace {
// The next mouse event of a drag; false when the drag is over (a release
// was taken, a key came, or the input ran dry).
bool NextDragEvent(MouseEvent& ev) {
  // Queued mouse events are used up before anything else is looked at. A waiting key ends the drag
  // but is not taken, so it stays for the next reader.
  for (;;) {
    if (ReadMouseEvent(ev)) return ev.action == MouseAction::Drag || ev.action == MouseAction::Move;
    if (input::HasKey()) return false;
    if (CurrentBackend() == nullptr) return false;
    // Called after the release (CmdMouseSel): nothing more to follow.
    if (!MouseButtonHeld()) return false;
    input::Pump(-1);
    if (!input::HasMouse() && input::HasKey()) return false;
  }
}
}  // namespace

void RawWindow::DragWithMouse(const MouseEvent& press) {
  // The offset keeps the same frame cell under the pointer: a press in column 15 on a frame
  // starting at 10 gives 5, and a drag to column 20 then puts the frame at 15.
  int offX = press.column - FrameX1(), offY = press.row - FrameY1();
  MouseEvent ev;
  while (NextDragEvent(ev)) {
    int tx = ev.column - offX, ty = ev.row - offY;
    // The frame's corners stay within the position limits and the screen.
    int a = 1, b = 1, c = ScreenColumns(), d = ScreenRows();
    if (frame_->HasPositionLimits()) frame_->GetPositionLimits(a, b, c, d);
    int minX = std::max(a, 1), minY = std::max(b, 1);
    int maxX = std::min(c, ScreenColumns()) - FrameWidth() + 1;
    int maxY = std::min(d, ScreenRows()) - FrameHeight() + 1;
    // If the window is larger than the allowed area, maxX falls below minX. The max keeps Clamp's
    // range valid, and the top left corner wins.
    tx = Clamp(tx, minX, std::max(minX, maxX));
    ty = Clamp(ty, minY, std::max(minY, maxY));
    MoveTo(tx, ty);
  }
}

void RawWindow::ResizeWithMouse(const MouseEvent& press) {
  (void)press;
  MouseEvent ev;
  while (NextDragEvent(ev)) {
    int mw, mh, xw, xh;
    frame_->GetFrameLimits(mw, mh, xw, xh);
    // The pointer becomes the bottom right corner of the frame: with the frame at column 10,
    // column 30 gives a width of 21. Position limits are not applied here; SetBounds refuses a
    // step that breaks them and the size stays.
    int w = Clamp(ev.column - FrameX1() + 1, mw, xw);
    int h = Clamp(ev.row - FrameY1() + 1, mh, xh);
    w = std::min(w, ScreenColumns() - FrameX1() + 1);
    h = std::min(h, ScreenRows() - FrameY1() + 1);
    ResizeWindow(w - FrameWidth(), h - FrameHeight());
  }
}

// --- mouse ---

bool RawWindow::Contains(int column, int row) const {
  // The frame counts as part of the window, the shadow doesn't. A hidden window contains no cell.
  return shown_ && column >= FrameX1() && column <= FrameX2() && row >= FrameY1() && row <= FrameY2();
}

// Does not ask whether the window is shown. Region and hot spot are found separately, so a cell of
// the frame has both; without a frame each cell of the window is frInside with hsNone.
void RawWindow::LocateCell(int column, int row, uint8_t& region, uint8_t& hotSpot) const {
  hotSpot = hsNone;
  if (column < FrameX1() || column > FrameX2() || row < FrameY1() || row > FrameY2()) {
    region = frOutside;
    return;
  }
  int fc = column - FrameX1() + 1, fr = row - FrameY1() + 1;
  int w = FrameWidth(), h = FrameHeight();
  if (IsFramed()) hotSpot = frame_->HotSpotCodeAt(fc, fr, w, h);
  if (!IsFramed()) {
    region = frInside;
  } else if (fr == 1) {
    region = fc == 1 ? frTL : fc == w ? frTR : frTT;
  } else if (fr == h) {
    region = fc == 1 ? frBL : fc == w ? frBR : frBB;
  } else if (fc == 1) {
    region = frLL;
  } else if (fc == w) {
    region = frRR;
  } else {
    region = frInside;
  }
}

int64_t RawWindow::ScrollValueAt(const MouseEvent& event) const {
  uint8_t region, spot;
  LocateCell(event.column, event.row, region, spot);
  int fc = event.column - FrameX1() + 1, fr = event.row - FrameY1() + 1;
  int w = FrameWidth(), h = FrameHeight();
  auto bar = [&](FrameRegion side) { return frame_->Bar(side); };
  if (region == frRR || region == frLL) {
    if (const ScrollBar* b = bar(static_cast<FrameRegion>(region))) return b->ValueAt(fr, w, h);
  } else if (region == frTT || region == frBB) {
    if (const ScrollBar* b = bar(static_cast<FrameRegion>(region))) return b->ValueAt(fc, w, h);
  }
  // Away from a bar the right one answers by row, then the bottom one by column, so a slider can
  // still be followed when the pointer leaves it. Without either the result is 0.
  if (const ScrollBar* b = bar(frRR)) return b->ValueAt(fr, w, h);
  if (const ScrollBar* b = bar(frBB)) return b->ValueAt(fc, w, h);
  return 0;
}

// --- errors ---

void RawWindow::ErrorRaised(uint16_t code, const std::string& message) {
  error_ = code;
  // The code is stored in any case, but multiples of 10000 do not reach the handler: 20000 stays
  // silent, 20008 is reported.
  if (handler_ == nullptr || code % 10000 == 0) return;
  uint16_t c = code;
  handler_(c, message);
  // Decided after the handler returns: the code stays in error_ only if its class is 0, otherwise
  // it is cleared.
  error_ = ErrorClass(c) == 0 ? c : 0;
}

// --- composition ---

void RawWindow::ComposeOnto(std::vector<Cell>& cells, int columns, int rows) const {
  if (!shown_) return;
  // Positions count from 1, and cells off the screen are dropped: column 3 of row 2 on 80 columns
  // has index 80 + 2 = 82.
  auto put = [&](int c, int r, const Cell& cell) {
    if (c >= 1 && r >= 1 && c <= columns && r <= rows) cells[static_cast<size_t>((r - 1) * columns + (c - 1))] = cell;
  };
  // Only the attribute changes, so the character under a shadow stays.
  auto darken = [&](int c, int r) {
    if (c >= 1 && r >= 1 && c <= columns && r <= rows)
      cells[static_cast<size_t>((r - 1) * columns + (c - 1))].attr = ShadowAttr;
  };
  int fw = FrameWidth(), fh = FrameHeight();
  if (explodeW_ > 0) {
    // The growing box of the opening animation, centred on the window.
    int bx = FrameX1() + (fw - explodeW_) / 2, by = FrameY1() + (fh - explodeH_) / 2;
    const FrameChars& fc = frame_->Chars();
    uint8_t fa = ColorOrMono(frame_->FrameColors());
    for (int r = 0; r < explodeH_; ++r)
      for (int c = 0; c < explodeW_; ++c) {
        uint8_t ch = ' ', a = TextAttr();
        if (IsFramed()) {
          bool top = r == 0, bottom = r == explodeH_ - 1, left = c == 0, right = c == explodeW_ - 1;
          if (top || bottom || left || right) {
            a = fa;
            ch = top      ? (left    ? fc.tl
                             : right ? fc.tr
                                     : fc.top)
                 : bottom ? (left    ? fc.bl
                             : right ? fc.br
                                     : fc.bottom)
                          : (left ? fc.left : fc.right);
          }
        }
        put(bx + c, by + r, Cell{ch, a});
      }
    // While the box grows, neither the shadow nor the children are drawn.
    return;
  }
  for (int r = 1; r <= fh; ++r)
    for (int c = 1; c <= fw; ++c) put(FrameX1() + c - 1, FrameY1() + r - 1, ImageAt(c, r));
  // The shadow is two columns wide at the right and one row high below, starting one row down and
  // two columns in. A frame over columns 10 to 20 and rows 5 to 8 darkens columns 21 and 22 in
  // rows 6 to 9, and columns 12 to 20 in row 9.
  if (frame_->HasShadow()) {
    for (int r = FrameY1() + 1; r <= FrameY2() + 1; ++r) {
      darken(FrameX2() + 1, r);
      darken(FrameX2() + 2, r);
    }
    for (int c = FrameX1() + 2; c <= FrameX2(); ++c) darken(c, FrameY2() + 1);
  }
  // Children come last so that they cover the parent's image and shadow. A hidden parent has
  // returned above, which hides them as well.
  for (RawWindow* child : children_) child->ComposeOnto(cells, columns, rows);
}

// Puts a cell given in screen coordinates into this window's image, frame cells included, so it
// survives the next composition. False means the window is hidden or elsewhere and nothing was
// written.
bool RawWindow::TakeScreenWrite(int column, int row, const Cell& cell) {
  if (!Contains(column, row)) return false;
  ImageAt(column - FrameX1() + 1, row - FrameY1() + 1) = cell;
  return true;
}

}  // namespace kit
