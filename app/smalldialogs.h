// Small modal dialogs: the new database's file name and description, the
// description of the open database (F3 on the record form), and the
// configuration options of the main menu.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/settings.h"

namespace app {

// The full ".DAT" name chosen (an existing database replaced only when the
// user agreed), or empty when cancelled; DatabaseDescription set when a
// name is chosen.
std::string NewDatabaseDialog();

// true when DatabaseDescription was replaced.
bool EditDescription();

// What the configuration dialog edits.
struct Configuration {
  SettingsRecord Settings;
  uint16_t ExplodeDelay = 0;
};
// Edits a copy of current: the copy on O&k (the startup file as
// StartupFileSetting stores it), nothing when cancelled.
std::optional<Configuration> AskConfiguration(const Configuration& current);

// The startup file as the configuration dialog stores it: a relative
// name in ProgramDirectory, the extension ".DAT"; empty stays empty.
std::string StartupFileSetting(const std::string& typed);

}  // namespace app
