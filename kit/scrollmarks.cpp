/*
 * Puts arrows on a framed window's top and bottom border and takes them off again by redrawing the
 * border character in its own colour, while two flags record which arrows show.
 */
#include "kit/scrollmarks.h"

#include "kit/window.h"

namespace kit {

void ScrollMarks::Blank(RawWindow& w, bool any) {
  (void)any;
  if (!w.IsFramed()) return;
  int col = w.FrameWidth() - offset_;
  if (col < 2) return;
  const FrameChars& fc = w.Frame().Chars();
  WindowFrame& f = w.Frame();
  uint8_t fa = ColorOrMono(f.FrameColors());
  uint8_t sa = f.Shaded() ? ColorOrMono(f.ShadeColors()) : fa;
  w.PutFrameCell(col, 1, fc.top, fa);
  w.PutFrameCell(col, w.FrameHeight(), fc.bottom, sa);
  before_ = after_ = false;
}

void ScrollMarks::Draw(RawWindow& w, bool moreBefore, bool moreAfter, bool any) {
  // Old marks go first, so one that no longer applies vanishes even when nothing new is drawn.
  Blank(w);
  if (!any || !w.IsFramed()) return;
  int col = w.FrameWidth() - offset_;
  if (col < 2) return;
  uint8_t a = ColorOrMono(w.Frame().HeaderColors());
  if (moreBefore) w.PutFrameCell(col, 1, BeforeChar, a);
  if (moreAfter) w.PutFrameCell(col, w.FrameHeight(), AfterChar, a);
  before_ = moreBefore;
  after_ = moreAfter;
}

}  // namespace kit
