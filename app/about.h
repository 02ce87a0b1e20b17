// The About box: shown once at start-up and from the main menu.
#pragma once

#include <cstdint>
#include <string>

#include "kit/colors.h"

namespace app {

// "Vesmara", VersionText, DialogColors and ExplodeDelay.
void ShowAbout();
void AboutBox(const std::string& title, const std::string& version, const kit::ColorScheme& scheme, uint16_t delay);

}  // namespace app
