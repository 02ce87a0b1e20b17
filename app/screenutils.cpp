#include "app/screenutils.h"

#include "kit/keyboard.h"
#include "kit/mouse.h"
#include "kit/screen.h"

namespace app {

void ResetScreen() {
  kit::Screen& s = kit::TheScreen();
  s.ResetTextArea();
  // Set before the clear, which uses these colours.
  SetColors(7, 0);
  kit::SetNormalCursor();
  s.ClearTextArea();
}

void SetColors(uint8_t foreground, uint8_t background) { kit::TheScreen().SetColors(foreground, background); }

void FlushKeyboard() { kit::FlushKeyboard(); }

bool IsVgaText() { return false; }

void SetTextRows(uint8_t rows) {
  (void)rows;
  if (!IsVgaText()) return;
  kit::TheScreen().ReadVideoState();
  kit::ResetMouseWindow();
}

}  // namespace app
