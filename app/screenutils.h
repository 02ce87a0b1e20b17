// Screen and keyboard utilities: the screen reset used at start and exit,
// the text colours, dropping a waiting key, and the text-row switch (which
// a terminal cannot do).
#pragma once

#include <cstdint>

namespace app {

// Whole screen as the text area, colours 7 on 0, normal cursor, cleared.
void ResetScreen();
// The attribute used for clearing and plain output.
void SetColors(uint8_t foreground, uint8_t background);
// Drops one waiting key (one decoded key, never half of one).
void FlushKeyboard();
// A terminal has no VGA text modes.
bool IsVgaText();
// Does nothing unless IsVgaText; then the kit re-reads the screen's size.
void SetTextRows(uint8_t rows);

}  // namespace app
