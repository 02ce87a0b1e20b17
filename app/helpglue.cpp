#include "app/helpglue.h"

#include <string>

#include "app/dialogs/framework.h"
#include "app/dialogs/messagebox.h"
#include "app/mainbody.h"
#include "app/paths.h"
#include "browser/browserwindow.h"
#include "help/topicpage.h"
#include "help/topicscroll.h"
#include "kit/errors.h"
#include "kit/fileutil.h"
#include "kit/mouse.h"
#include "kit/widgetkeys.h"

using namespace browser;

namespace app {

namespace {

// A header only draws a mark and a hot spot only reacts to the mouse, so each mark needs both, and
// moving one means moving the other.
void DecorateHelpFrame(kit::WindowFrame& f, const kit::ColorScheme& scheme) {
  const kit::ColorPair marks = scheme[CaptionPair];
  f.SetChars(kit::SingleFrame);
  f.SetShadow(true);
  f.PutHeader("\x18", kit::hpFromTopRight, 0, 0, marks);
  f.PutHotSpotAt(kit::hsZoom, kit::hpFromTopRight, 0, 0);
  f.PutHeader("[ ]", kit::hpCustom, 1, 0, marks);
  // Put after the brackets because it fills their middle cell: they start at 1, so the middle is
  // 2.
  f.PutHeader("\xFE", kit::hpCustom, 2, 0, kit::ColorPair{0x7A, 0x70});
  f.PutHotSpot(kit::hsClose, 3, 1);
  f.PutHeader("\xF0", kit::hpFromBottomRight, 0, 0, marks);
  f.PutHotSpotAt(kit::hsResize, kit::hpFromBottomRight, 0, 0);
  f.PutSideHotSpot(kit::hsDragBar, kit::frTT);
}

// The kit's help procedure is a plain function: the request it serves is
// the program's one.
bool Serving = false;

}  // namespace

std::unique_ptr<help::HelpWindow> OpenHelpWindow(const kit::ColorScheme& scheme) {
  if (!kit::FileExists(HelpFilePath)) {
    MessageBox(" Error! ", "Could not locate the file " + HelpFilePath + ".");
    return nullptr;
  }
  const std::string path = FindExistingPath(HelpFilePath);
  const bool scrolling = help::ReadHelpKind(path) != 0;
  // Resizeable, so the resize and zoom marks on the frame do what they show.
  const uint32_t options = kit::DefaultWindowOptions | kit::wFramed | kit::wResizeable;
  std::unique_ptr<help::HelpWindow> w;
  if (scrolling)
    w = help::TopicScrollWindow::Create(10, 4, 70, 22, scheme, options, path, kit::VerticalLayout,
                                        help::hoKeepTables | help::hoIndexCommand);
  else
    w = help::TopicPageWindow::Create(10, 4, 70, 22, scheme, options, path, kit::VerticalLayout,
                                      help::hoKeepTables | help::hoIndexCommand);
  if (w == nullptr) {
    MessageBox(" Error! ", "Could not initialize help window.  Error=" + std::to_string(kit::LastCreateError()));
    return nullptr;
  }
  w->SetErrorHandler(KitErrorHandler);
  w->SetTopicHeader(1, 60, kit::hpTopCenter);
  DecorateHelpFrame(w->IndexFrame(), scheme);
  DecorateHelpFrame(w->TopicFrame(), scheme);
  w->IndexFrame().PutHeader(" Topic Index ", kit::hpTopCenter);
  w->TopicFrame().AddScrollBar(kit::frRR);
  if (scrolling) w->TopicFrame().AddScrollBar(kit::frBB);
  w->DrawFrame();
  w->ClearErrors();
  return w;
}

void HelpHook(kit::RawWindow* window, uint16_t helpIndex) {
  (void)window;
  // One request at a time: help asked for inside help is already being served.
  if (Serving) return;
  const std::unique_ptr<help::HelpWindow> w = OpenHelpWindow(PopupColors);
  if (w == nullptr) return;
  Serving = true;
  w->ShowTopic(helpIndex);
  for (bool done = false; !done;) {
    switch (w->Run()) {
      case kit::CmdMouseDown:
      case kit::CmdMouseSel:
        if (w->HandleFrameClick() == kit::hsClose) {
          kit::ClearMouseEvents();
          done = true;
        }
        break;
      case kit::CmdAccept:
        w->ShowTopic(w->ChosenTopic());
        break;
      case kit::CmdQuit:
      case kit::CmdError:
        done = true;
        break;
      default:
        break;
    }
  }
  if (w->IsShown()) w->Hide();
  Serving = false;
}

bool HelpBeingServed() { return Serving; }

void InstallHelpHooks() {
  help::InitHelpKeys();
  kit::DialogReader().InstallHelpProcedure(HelpHook);
  kit::EntryReader().InstallHelpProcedure(HelpHook);
  help::HelpCommandReader().InstallHelpProcedure(HelpHook);
  kit::MemoReader().InstallHelpProcedure(HelpHook);
  kit::MenuReader().InstallHelpProcedure(HelpHook);
  kit::PickReader().InstallHelpProcedure(HelpHook);
  // The browser may have no reader to offer, so null is skipped.
  if (kit::CommandReader* browse = BrowseCommandReader()) browse->InstallHelpProcedure(HelpHook);
}

}  // namespace app
