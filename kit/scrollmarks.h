// Marks on a window's frame that tell that more lies before (above) or
// after (below) what the window shows: an up arrow near the top-right
// corner and a down arrow near the bottom-right corner, in the frame's
// header colours.
#pragma once

#include <cstdint>

namespace kit {

class RawWindow;

class ScrollMarks {
 public:
  static constexpr uint8_t BeforeChar = 0x18, AfterChar = 0x19;
  // Columns left of the right corner where the marks sit.
  explicit ScrollMarks(int offset = 2) : offset_(offset) {}
  void Reset() { before_ = after_ = false; }
  // Puts the frame line back where the marks are (when any, or always).
  void Blank(RawWindow& window, bool any = true);
  // Draws the marks that apply; none when not any.
  void Draw(RawWindow& window, bool moreBefore, bool moreAfter, bool any = true);
  bool ShowsBefore() const { return before_; }
  bool ShowsAfter() const { return after_; }

 private:
  int offset_;
  bool before_ = false, after_ = false;
};

}  // namespace kit
