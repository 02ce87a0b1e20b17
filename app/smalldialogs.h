// Small modal dialogs: the new database's file name and description, the
// description of the open database (F3 on the record form), and the
// configuration options of the main menu, which write the settings file.
#pragma once

#include <string>

namespace app {

// The full ".DAT" name chosen (an existing database replaced only when the
// user agreed), or empty when cancelled; DatabaseDescription set when a
// name is chosen.
std::string NewDatabaseDialog();

// true when DatabaseDescription was replaced.
bool EditDescription();

// Edits a copy of the settings and ExplodeDelay; on O&k they take the new
// values and the settings file is written (a failure to write it is shown
// and the program goes on).
void ConfigurationDialog();

// The startup file as the configuration dialog stores it: a relative
// name in ProgramDirectory, the extension ".DAT"; empty stays empty.
std::string StartupFileSetting(const std::string& typed);

}  // namespace app
