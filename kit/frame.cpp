/*
 * Keeps a window's border as data and works out, for the frame size at the time of the call, what
 * to draw and which code a cell carries. Headers and placed hot spots both get their cell from
 * Place, so those tied to the right or bottom follow a resized frame without being changed
 * themselves. Drawing and hit testing each have a fixed order, which decides who wins where items
 * overlap. Headers and spots are addressed by their index in the order they were added.
 */
#include "kit/frame.h"

#include <algorithm>
#include <new>

#include "kit/screen.h"

namespace kit {

WindowFrame::WindowFrame() = default;

// The copy has its own header and hot spot lists, so a later change to one frame's lists does not
// reach the other. The try covers the allocations of the lists as well as that of the object.
std::unique_ptr<WindowFrame> WindowFrame::CreateCopy() const {
  try {
    return std::unique_ptr<WindowFrame>(new WindowFrame(*this));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

uint8_t WindowFrame::PutHeader(std::string_view text, HeaderPos pos, int dx, int dy) {
  // Index 255 would read as NoHeader, so the list stops at 255 headers, indexes 0 to 254.
  if (headers_.size() >= NoHeader) return NoHeader;
  try {
    FrameHeader h;
    h.text.assign(text);
    h.pos = pos;
    h.dx = dx;
    h.dy = dy;
    headers_.push_back(std::move(h));
  } catch (const std::bad_alloc&) {
    return NoHeader;
  }
  return static_cast<uint8_t>(headers_.size() - 1);
}

uint8_t WindowFrame::PutHeader(std::string_view text, HeaderPos pos, int dx, int dy, ColorPair colors) {
  uint8_t i = PutHeader(text, pos, dx, dy);
  if (i != NoHeader) SetHeaderColors(i, colors);
  return i;
}

// The pointer goes into the vector: a later PutHeader or RemoveHeaders can leave it dangling, so
// fetch it again instead of keeping it.
FrameHeader* WindowFrame::Header(uint8_t index) { return index < headers_.size() ? &headers_[index] : nullptr; }

bool WindowFrame::ChangeHeaderText(uint8_t index, std::string_view text) {
  FrameHeader* h = Header(index);
  if (h == nullptr) return false;
  // This and the next test compare with the old text, so they must come before the assign. A
  // longer text with a fixed start simply covers the old one and gives false; in a centred or
  // right-hand header any change of length gives true.
  bool shorter = text.size() < h->text.size();
  // A centred header moves when its length changes.
  bool moved = text.size() != h->text.size() &&
               (h->pos == hpTopCenter || h->pos == hpBottomCenter || h->pos == hpTopRight || h->pos == hpBottomRight);
  try {
    h->text.assign(text);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return shorter || moved;
}

void WindowFrame::SetHeaderPlace(uint8_t index, HeaderPos pos, int dx, int dy) {
  if (FrameHeader* h = Header(index)) {
    h->pos = pos;
    h->dx = dx;
    h->dy = dy;
  }
}

void WindowFrame::SetHeaderColors(uint8_t index, ColorPair colors) {
  if (FrameHeader* h = Header(index)) {
    h->colors = colors;
    h->ownColors = true;
  }
}

void WindowFrame::SetHeaderHidden(uint8_t index, bool hidden) {
  if (FrameHeader* h = Header(index)) h->hidden = hidden;
}

void WindowFrame::PutHotSpot(uint8_t code, int col, int row, int width, int height) {
  // Cells count from 1 and offsets from 0: cell (1, 1) becomes (0, 0), the corner.
  PutHotSpotAt(code, hpCustom, col - 1, row - 1, width, height);
}

void WindowFrame::PutHotSpotAt(uint8_t code, HeaderPos anchor, int dx, int dy, int width, int height) {
  HotSpot s;
  s.code = code;
  s.anchor = anchor;
  s.dx = dx;
  s.dy = dy;
  // A spot without at least one cell each way could never be hit in HotSpotCodeAt.
  s.width = width < 1 ? 1 : width;
  s.height = height < 1 ? 1 : height;
  try {
    hotSpots_.push_back(s);
  } catch (const std::bad_alloc&) {
  }
}

void WindowFrame::PutSideHotSpot(uint8_t code, FrameRegion side) {
  HotSpot s;
  s.code = code;
  s.side = side;
  try {
    hotSpots_.push_back(s);
  } catch (const std::bad_alloc&) {
  }
}

void WindowFrame::SetHotSpotPlace(size_t index, int col, int row) {
  if (index < hotSpots_.size()) {
    hotSpots_[index].anchor = hpCustom;
    hotSpots_[index].dx = col - 1;
    hotSpots_[index].dy = row - 1;
    // Turns a side spot into a placed one; its width and height stay as they were.
    hotSpots_[index].side = -1;
  }
}

HotSpot* WindowFrame::HotSpotAt(size_t index) { return index < hotSpots_.size() ? &hotSpots_[index] : nullptr; }

// The six line places use length and ignore dy; the others use dx and dy from a corner and ignore
// length. Nothing is clipped here, so the cell can lie outside the frame and the caller has to
// deal with that.
void WindowFrame::Place(HeaderPos pos, int dx, int dy, int length, int width, int height, int& col, int& row) {
  switch (pos) {
    case hpTopLeft:
      col = 2 + dx;
      row = 1;
      break;
    case hpTopRight:
      // With width 20 and length 5 this gives column 15, so the text fills 15 to 19 and leaves the
      // corner at 20 free.
      col = width - length + dx;
      row = 1;
      break;
    case hpTopCenter:
      // The division rounds down, so an odd gap leans left: width 20 and length 5 give column 8,
      // with 7 cells before the text and 8 after it.
      col = (width - length) / 2 + 1 + dx;
      row = 1;
      break;
    case hpBottomLeft:
      col = 2 + dx;
      row = height;
      break;
    case hpBottomRight:
      col = width - length + dx;
      row = height;
      break;
    case hpBottomCenter:
      col = (width - length) / 2 + 1 + dx;
      row = height;
      break;
    case hpFromTopRight:
      col = width + dx;
      row = 1 + dy;
      break;
    case hpFromBottomLeft:
      col = 1 + dx;
      row = height + dy;
      break;
    case hpFromBottomRight:
      col = width + dx;
      row = height + dy;
      break;
    case hpCustom:
    default:
      col = 1 + dx;
      row = 1 + dy;
      break;
  }
}

// Asks in three passes: placed spots, then scroll bars, then side spots. A close button on the top
// line therefore wins over a drag bar that covers the whole line.
uint8_t WindowFrame::HotSpotCodeAt(int col, int row, int width, int height) const {
  // Backwards, so that the spot added last wins where two overlap.
  for (auto it = hotSpots_.rbegin(); it != hotSpots_.rend(); ++it) {
    if (it->side >= 0) continue;
    int c, r;
    Place(it->anchor, it->dx, it->dy, it->width, width, height, c, r);
    if (col >= c && col < c + it->width && row >= r && row < r + it->height) return it->code;
  }
  for (const ScrollBar& b : bars_) {
    // The position along the bar's side, a row for left and right and a column for top and bottom;
    // -1 means the cell is not on that side. A bar that answers 0 lets the search go on.
    int p = -1;
    switch (b.Side()) {
      case frRR:
        if (col == width) p = row;
        break;
      case frLL:
        if (col == 1) p = row;
        break;
      case frBB:
        if (row == height) p = col;
        break;
      case frTT:
        if (row == 1) p = col;
        break;
      default:
        break;
    }
    if (p >= 0)
      if (uint8_t code = b.CodeAt(p, width, height)) return code;
  }
  // A corner cell belongs to two sides: at (1, 1) a top and a left spot both match, and the newer
  // one is taken.
  for (auto it = hotSpots_.rbegin(); it != hotSpots_.rend(); ++it) {
    bool on = false;
    switch (it->side) {
      case frTT:
        on = row == 1;
        break;
      case frBB:
        on = row == height;
        break;
      case frLL:
        on = col == 1;
        break;
      case frRR:
        on = col == width;
        break;
      default:
        break;
    }
    if (on) return it->code;
  }
  return hsNone;
}

// There is one bar per side, so a second call returns the first bar with its state. Adding a bar
// for another side may move the vector and make earlier pointers invalid.
ScrollBar* WindowFrame::AddScrollBar(FrameRegion side) {
  if (ScrollBar* b = Bar(side)) return b;
  try {
    bars_.emplace_back(static_cast<uint8_t>(side));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return &bars_.back();
}

ScrollBar* WindowFrame::Bar(FrameRegion side) {
  for (ScrollBar& b : bars_)
    if (b.Side() == side) return &b;
  return nullptr;
}

const ScrollBar* WindowFrame::Bar(FrameRegion side) const {
  for (const ScrollBar& b : bars_)
    if (b.Side() == side) return &b;
  return nullptr;
}

void WindowFrame::SetFrameLimits(int minWidth, int minHeight, int maxWidth, int maxHeight) {
  minW_ = minWidth;
  minH_ = minHeight;
  maxW_ = maxWidth;
  maxH_ = maxHeight;
}

void WindowFrame::GetFrameLimits(int& minWidth, int& minHeight, int& maxWidth, int& maxHeight) const {
  minWidth = minW_;
  minHeight = minH_;
  maxWidth = maxW_;
  maxHeight = maxH_;
}

void WindowFrame::SetPositionLimits(int minX, int minY, int maxX, int maxY) {
  pminX_ = minX;
  pminY_ = minY;
  pmaxX_ = maxX;
  pmaxY_ = maxY;
  hasPosLimits_ = true;
}

void WindowFrame::GetPositionLimits(int& minX, int& minY, int& maxX, int& maxY) const {
  minX = pminX_;
  minY = pminY_;
  maxX = pmaxX_;
  maxY = pmaxY_;
}

void WindowFrame::Draw(FrameCanvas& canvas, bool color) const {
  int w = canvas.FrameWidth(), h = canvas.FrameHeight();
  uint8_t fa = color ? frameColors_.color : frameColors_.mono;
  // Without shading sa equals fa, so the code below needs no second case.
  uint8_t sa = shaded_ ? (color ? shade_.color : shade_.mono) : fa;
  canvas.PutFrameCell(1, 1, chars_.tl, fa);
  canvas.PutFrameCell(w, 1, chars_.tr, sa);
  canvas.PutFrameCell(1, h, chars_.bl, fa);
  canvas.PutFrameCell(w, h, chars_.br, sa);
  for (int c = 2; c < w; ++c) {
    canvas.PutFrameCell(c, 1, chars_.top, fa);
    canvas.PutFrameCell(c, h, chars_.bottom, sa);
  }
  for (int r = 2; r < h; ++r) {
    canvas.PutFrameCell(1, r, chars_.left, fa);
    canvas.PutFrameCell(w, r, chars_.right, sa);
  }
  // Bars and headers go over finished lines, and headers last, so a header stays readable where it
  // crosses a bar.
  for (const ScrollBar& b : bars_) b.Draw(canvas, color);
  for (size_t i = 0; i < headers_.size(); ++i) DrawHeader(canvas, static_cast<uint8_t>(i));
}

void WindowFrame::DrawHeader(FrameCanvas& canvas, uint8_t index) const {
  if (index >= headers_.size()) return;
  const FrameHeader& h = headers_[index];
  if (h.hidden) return;
  ColorPair cp = h.ownColors ? h.colors : headerColors_;
  uint8_t a = ColorScreen() ? cp.color : cp.mono;
  const int w = canvas.FrameWidth();
  // A header placed on the top or bottom line stays between the corners: a
  // longer one is cut at its end, and placed as its cut length.
  const bool onLine = h.pos >= hpTopLeft && h.pos <= hpBottomCenter;
  int length = static_cast<int>(h.text.size());
  // The cut comes before Place so that centring uses what will be shown: 12 characters in a frame
  // 10 wide become 8, placed at columns 2 to 9.
  if (onLine) length = std::min(length, std::max(w - 2, 0));
  int col, row;
  Place(h.pos, h.dx, h.dy, length, w, canvas.FrameHeight(), col, row);
  for (int i = 0; i < length; ++i) {
    const int c = col + i;
    // dx can still push a cut header onto a corner or past it; those cells are dropped one by one.
    if (onLine && (c < 2 || c > w - 1)) continue;
    canvas.PutFrameCell(c, row, static_cast<uint8_t>(h.text[static_cast<size_t>(i)]), a);
  }
}

}  // namespace kit
