#include "kit/entry.h"

#include <memory>

#include "kit/keys.h"
#include "kit/widgetkeys.h"

namespace kit {

bool EntryScreen::Init(int x1, int y1, int x2, int y2, const ColorScheme& colors, uint32_t options,
                       const DialogColorSet& dialogColors, CommandReader* reader) {
  if (!DialogBox::Init(x1, y1, x2, y2, colors, options, dialogColors, reader != nullptr ? reader : &EntryReader()))
    return false;
  return true;
}

std::unique_ptr<EntryScreen> EntryScreen::Create(int x1, int y1, int x2, int y2, const ColorScheme& colors,
                                                 uint32_t options, const DialogColorSet& dialogColors) {
  auto e = std::make_unique<EntryScreen>();
  if (!e->Init(x1, y1, x2, y2, colors, options, dialogColors)) return DiscardFailed(e);
  return e;
}

void EntryScreen::FieldExitHook() {
  // Enter on the last field accepts the screen.
  if (command_ == CmdNextField && KeyChar(lastKey_) == '\r') {
    const int next = NextSelectable(current_, 1);
    // An index not above current_ is taken to mean that no later field can be selected.
    if (next <= current_) command_ = CmdAccept;
  }
  DialogBox::FieldExitHook();
}

}  // namespace kit
