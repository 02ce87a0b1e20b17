/*
 * Maps a value in a range to a cell of the track and back, and draws the bar into a frame. Sides 6
 * and 7 are the left and right columns, 5 is the bottom row and any other side the top row. Extent
 * gives drawing and hit testing the same cells, so a click lands on what is shown.
 */
#include "kit/scrollbar.h"

#include "kit/frame.h"
#include "kit/screen.h"

namespace kit {

ScrollBar::ScrollBar(uint8_t side) : side_(side) {}

void ScrollBar::SetRange(int64_t low, int64_t high) {
  if (high < low) high = low;
  low_ = low;
  high_ = high;
  // The old value is clamped again, as it may lie outside the new range.
  SetValue(value_);
}

void ScrollBar::SetValue(int64_t value) { value_ = value < low_ ? low_ : value > high_ ? high_ : value; }

void ScrollBar::Extent(int width, int height, int& first, int& last) const {
  // The bar leaves the frame's corners free: in a frame 25 high a vertical bar covers rows 2 to
  // 24, with its track in rows 3 to 23.
  first = 2;
  last = Vertical() ? height - 1 : width - 1;
}

int ScrollBar::SliderCell(int n) const {
  if (n <= 1 || high_ <= low_) return 0;
  int64_t span = high_ - low_;
  // Adding half the span rounds to the nearest cell: 56 in 0 to 100 on 10 cells gives (504 + 50) /
  // 100, cell 5. The test above keeps the span from being zero.
  return static_cast<int>(((value_ - low_) * (n - 1) + span / 2) / span);
}

int64_t ScrollBar::ValueAtCell(int cell, int n) const {
  if (cell < 0) cell = 0;
  if (cell > n - 1) cell = n - 1;
  if (n <= 1) return low_;
  int64_t span = high_ - low_;
  // 128-bit free: the ranges reach 7FFFFFFFh, cells at most a few hundred.
  return low_ + (span / (n - 1)) * cell + ((span % (n - 1)) * cell + (n - 1) / 2) / (n - 1);
}

uint8_t ScrollBar::CodeAt(int p, int width, int height) const {
  int first, last;
  Extent(width, height, first, last);
  if (p < first || p > last) return 0;
  // On a bar of one cell the first arrow wins, as it does in Draw.
  if (p == first) return Vertical() ? 1 : 3;
  if (p == last) return Vertical() ? 2 : 4;
  return 5;
}

int64_t ScrollBar::ValueAt(int p, int width, int height) const {
  int first, last;
  Extent(width, height, first, last);
  if (p <= first) return low_;
  if (p >= last) return high_;
  return ValueAtCell(p - first - 1, last - first - 1);
}

void ScrollBar::Draw(FrameCanvas& canvas, bool color) const {
  int w = canvas.FrameWidth(), h = canvas.FrameHeight();
  int first, last;
  Extent(w, h, first, last);
  if (last < first) return;
  auto put = [&](int p, uint8_t ch, ColorPair cp) {
    uint8_t a = color ? cp.color : cp.mono;
    switch (side_) {
      case 7:
        canvas.PutFrameCell(w, p, ch, a);
        break;
      case 6:
        canvas.PutFrameCell(1, p, ch, a);
        break;
      case 5:
        canvas.PutFrameCell(p, h, ch, a);
        break;
      default:
        canvas.PutFrameCell(p, 1, ch, a);
        break;
    }
  };
  put(first, Vertical() ? UpChar : LeftChar, arrowColors_);
  if (last > first) put(last, Vertical() ? DownChar : RightChar, arrowColors_);
  int n = last - first - 1;
  int slider = SliderCell(n);
  for (int i = 0; i < n; ++i)
    put(first + 1 + i, i == slider ? SliderChar : TrackChar, i == slider ? sliderColors_ : barColors_);
}

}  // namespace kit
