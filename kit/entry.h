// Entry screens: a dialog of edit fields driven by the entry key set.
// Enter, Tab, Down and Ctrl-X move to the next field, Shift-Tab, Up and
// Ctrl-E to the previous one; Enter on the last field, Ctrl-Enter or F10
// accept (CmdAccept); Escape gives CmdQuit. Fields are checked and stored as in dialogs.
#pragma once

#include <memory>

#include "kit/dialog.h"

namespace kit {

class EntryScreen : public DialogBox {
 public:
  bool Init(int x1, int y1, int x2, int y2, const ColorScheme& colors, uint32_t options,
            const DialogColorSet& dialogColors, CommandReader* reader = nullptr);
  static std::unique_ptr<EntryScreen> Create(int x1, int y1, int x2, int y2, const ColorScheme& colors,
                                             uint32_t options, const DialogColorSet& dialogColors);

  void FieldExitHook() override;
};

}  // namespace kit
