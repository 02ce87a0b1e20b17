/*
 * Builds a framed popup from the caller's title and version and a fixed text, then runs it modally
 * until a command ends it.
 */
#include "app/about.h"

#include "app/dialogs/framework.h"
#include "app/mainbody.h"
#include "app/settings.h"
#include "kit/command.h"
#include "kit/dialog.h"
#include "kit/mouse.h"

namespace app {

namespace {

// Rows 4 to 10.
const char* const AboutLines[7] = {
    "", "A database manager", "for the text screen", "", "Forms, lists, search, printing,", "import and export", "",
};

}  // namespace

void AboutBox(const std::string& title, const std::string& version, const kit::ColorScheme& scheme, uint16_t delay) {
  kit::DialogBox box;
  if (!CreatePopup(box, 14, 40, scheme, "", {.explode = true, .explodeDelay = delay})) return;
  const uint8_t text = box.TextAttr();
  box.WriteCentered(1, title, text);
  box.WriteCentered(2, version, text);
  AddFrameRule(box, 3, scheme);
  const uint8_t highlight = kit::ColorOrMono(scheme[CaptionPair]);
  // Row r shows AboutLines[r - 4], so row 5 gets "A database manager"; the bounds must change
  // together with the array's size.
  for (int r = 4; r <= 10; ++r) box.WriteCentered(r, AboutLines[r - 4], highlight);
  AddFrameRule(box, 11, scheme);
  box.PutButton("O&k", 13, 17, 8, 0, kit::CmdAccept, true);
  // A true result skips the command loop and goes straight to the hiding below.
  if (!CheckDialogCreated(box)) {
    for (;;) {
      const uint8_t command = box.Run();
      if (command == kit::CmdAccept || command == kit::CmdQuit || command == kit::CmdError) break;
      if (command == kit::CmdMouseDown || command == kit::CmdMouseSel) {
        // Mouse commands end the box only through hsClose; other clicks run it again.
        if (box.HandleFrameClick() == kit::hsClose) break;
        continue;
      }
      if (command >= kit::CmdUser0) break;
    }
  }
  // Also reached when the loop never ran, hence the test.
  if (box.IsShown()) box.Hide();
}

void ShowAbout() { AboutBox("Vesmara", VersionText, DialogColors, ExplodeDelay); }

}  // namespace app
