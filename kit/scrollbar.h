// A scroll bar on one side of a frame: arrows at the ends, a track with a
// slider that shows a value within a range.
#pragma once

#include <cstdint>

#include "kit/colors.h"

namespace kit {

class FrameCanvas;

class ScrollBar {
 public:
  explicit ScrollBar(uint8_t side = 7);  // frRR (the default), frBB, frLL or frTT
  uint8_t Side() const { return side_; }
  bool Vertical() const { return side_ == 6 || side_ == 7; }

  void SetRange(int64_t low, int64_t high);
  int64_t Low() const { return low_; }
  int64_t High() const { return high_; }
  // The slider's value, clamped to the range.
  void SetValue(int64_t value);
  int64_t Value() const { return value_; }

  void SetColors(ColorPair bar, ColorPair slider, ColorPair arrows) {
    barColors_ = bar;
    sliderColors_ = slider;
    arrowColors_ = arrows;
  }
  static constexpr uint8_t TrackChar = 0xB1, SliderChar = 0xFE;
  static constexpr uint8_t UpChar = 0x18, DownChar = 0x19, LeftChar = 0x1B, RightChar = 0x1A;

  // Cells of the bar in a frame of this size: the first and last frame
  // column (or row) it covers, arrows included.
  void Extent(int width, int height, int& first, int& last) const;
  // Track cell (0-based) of the slider for a track of n cells.
  int SliderCell(int trackLength) const;
  // The value that a click on track cell i (0-based) of n stands for.
  int64_t ValueAtCell(int cell, int trackLength) const;
  // The hot-spot code (hsUpArrow..hsScrollBar) at position p (frame column or row) on the
  // bar; 0 when p is off the bar.
  uint8_t CodeAt(int p, int width, int height) const;
  // The value at frame position p (row for vertical bars, column else).
  int64_t ValueAt(int p, int width, int height) const;

  void Draw(FrameCanvas& canvas, bool colorScreen) const;

 private:
  uint8_t side_;
  int64_t low_ = 0, high_ = 0, value_ = 0;
  ColorPair barColors_{0x13, 0x07};
  ColorPair sliderColors_{0x1F, 0x70};
  ColorPair arrowColors_{0x1B, 0x0F};
};

}  // namespace kit
