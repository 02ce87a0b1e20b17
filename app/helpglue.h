// The help glue: the help key in the kit's dialogs, entry screens, help windows, memo
// windows, menus, pick lists and the record browser opens a help window on
// HelpFilePath at the topic the asking window names.
#pragma once

#include <cstdint>
#include <memory>

#include "help/helpwindow.h"
#include "kit/colors.h"
#include "kit/window.h"

namespace app {

// The kit's help procedure: a help window at topic helpIndex (0 = the topic index),
// run until the user leaves it; then the asking window goes on.
void HelpHook(kit::RawWindow* window, uint16_t helpIndex);
// The help window, paged or scrolling as the help file says; null after the
// error box.
std::unique_ptr<help::HelpWindow> OpenHelpWindow(const kit::ColorScheme& scheme);
// true while HelpHook serves a request.
bool HelpBeingServed();
// HelpHook into the seven command readers; the main body calls it at start-up.
void InstallHelpHooks();

}  // namespace app
