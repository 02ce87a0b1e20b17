/*
 * Runs three modal dialogs and hands back what was chosen in them. Each edits local copies bound
 * to the dialog's fields, runs the dialog, and passes the values on only after the accept command,
 * so that a cancel changes nothing. The two about a database put the description into
 * DatabaseDescription; the configuration goes back to the caller, who has to put it into use and
 * store it.
 */
#include "app/smalldialogs.h"

#include <memory>

#include "app/databasefile.h"
#include "app/dialogs/framework.h"
#include "app/dialogs/messagebox.h"
#include "app/filedialog.h"
#include "app/layoutfile.h"
#include "app/mainbody.h"
#include "app/paths.h"
#include "app/settings.h"
#include "app/status.h"
#include "kit/fileutil.h"
#include "kit/keys.h"
#include "platform/core/path.h"
#include "platform/core/textutil.h"

namespace app {

namespace {

constexpr uint16_t NewDatabaseHelp = 10;
constexpr uint16_t DescriptionHelp = 26;
constexpr uint16_t ConfigurationHelp = 30;
constexpr std::size_t DescriptionLength = 30;

// The dialog as a pop-up; false after its box.
bool PopupAt(StandardDialog& d, int x1, int y1, int x2, int y2, const std::string& title) {
  return CreatePopupAt(d, x1, y1, x2, y2, DialogColors, title,
                       {.explode = true, .explodeDelay = ExplodeDelay, .dragBar = true, .closeBox = true});
}

// Also reached when CheckDialogCreated reports a failure and the dialog was never run, so Hide
// depends on its being on top.
void HideDialog(StandardDialog& d) {
  if (d.IsTop()) d.Hide();
}

}  // namespace

// Returns "" on a cancel, a failed pop-up or a dialog that could not be built. A refused entry
// makes the first field current and runs the same dialog again, with the typed text still in it.
std::string NewDatabaseDialog() {
  StandardDialog d;
  if (!PopupAt(d, 14, 10, 66, 17, " Enter Database Filename ")) return "";
  std::string fileName = ProgramDirectory;
  std::string description;
  // Typed characters are upper-cased; the directory it starts with keeps
  // the host's spelling.
  d.SetUpperCase(d.PutTextField("Database Filename:", 2, 3, 2, 22, 'X', 30, MaxPathLength, NewDatabaseHelp, fileName),
                 true);
  d.PutTextField("Description......:", 4, 3, 4, 22, 'X', 30, DescriptionLength, NewDatabaseHelp, description);
  AddOkCancelButtons(d, NewDatabaseHelp);
  std::string result;
  if (!CheckDialogCreated(d)) {
    while (RunDialog(d) == kit::CmdAccept) {
      const std::string typed = platform::TrimBlanks(fileName);
      // The field starts as the bare program directory, so accepting it untouched leaves no file
      // name and is refused here.
      if (typed.empty() || platform::FileNameOf(platform::WithoutExtension(typed)).empty()) {
        Say(" Error! ", "Filename field is not complete!");
        d.SetCurrentField(0);
        continue;
      }
      // Names are not cut to eight characters here: a cut name could name
      // another database.
      const std::string path = TypedFileName(platform::WithExtension(typed, ".DAT"));
      // The extension and TypedFileName come after the field's own limit and can make the name
      // longer, so the length is tested again on the result.
      if (path.size() > MaxPathLength) {
        Say(" Error! ", "The name " + path + " is too long.");
        d.SetCurrentField(0);
        continue;
      }
      if (path.find(';') != std::string::npos) {
        Say(" Error! ", "The name " + path + " holds a \";\", which no database name may hold.");
        d.SetCurrentField(0);
        continue;
      }
      if (kit::FileExists(path) && Declined(" Information ", "The file " + path + " already exists.  Overwrite?")) {
        d.SetCurrentField(0);
        continue;
      }
      result = path;
      DatabaseDescription = description;
      break;
    }
  }
  HideDialog(d);
  return result;
}

bool EditDescription() {
  StandardDialog d;
  if (!PopupAt(d, 14, 11, 66, 16, " Enter Database Description ")) return false;
  std::string description = DatabaseDescription.substr(0, DescriptionLength);
  d.PutTextField("Description......:", 2, 3, 2, 22, 'X', 30, DescriptionLength, DescriptionHelp, description);
  AddOkCancelButtons(d, DescriptionHelp);
  bool changed = false;
  if (!CheckDialogCreated(d) && RunDialog(d) == kit::CmdAccept) {
    DatabaseDescription = description;
    changed = true;
  }
  HideDialog(d);
  return changed;
}

// With ProgramDirectory "C:\VES\", "books" becomes "C:\VES\books.DAT". The directory is joined
// without a separator and must end in one.
std::string StartupFileSetting(const std::string& typedIn) {
  const std::string typed = platform::TrimBlanks(typedIn);
  if (typed.empty()) return "";
  const std::string full = platform::IsAbsolutePath(typed) ? typed : ProgramDirectory + typed;
  return platform::WithExtension(full, ".DAT");
}

std::optional<Configuration> AskConfiguration(const Configuration& current) {
  SettingsRecord copy = current.Settings;
  uint16_t explode = current.ExplodeDelay;
  StandardDialog d;
  if (!CreatePopup(d, 18, 51, DialogColors, " Configuration Options ",
                   {.explode = true, .explodeDelay = current.ExplodeDelay, .dragBar = true, .closeBox = true}))
    return std::nullopt;
  // The kit draws the button or box outside the item width: the width is the
  // caption's.
  d.PutRadioGroup("Optimi&zation...:",
                  {.promptRow = 2, .promptCol = 2, .row = 2, .col = 18, .itemWidth = 28, .rows = 2, .spacing = 28},
                  ConfigurationHelp, copy.UseSaveMode);
  // The choice values are what lands in the bound variable: 1 and 0 for the bool UseSaveMode here,
  // 0 to 2 for NetworkType below, the numbers ParseNetworkType gives and SettingsFileLines writes
  // as names.
  d.PutRadioChoice("Optimize For Data &Integrity ", 1);
  d.PutRadioChoice("Optimize For &Speed ", 0);
  d.PutRadioGroup("Network &Type...:",
                  {.promptRow = 5, .promptCol = 2, .row = 5, .col = 18, .itemWidth = 19, .rows = 3, .spacing = 19},
                  ConfigurationHelp, copy.NetworkType);
  d.PutRadioChoice("N&one", 0);
  d.PutRadioChoice("Novell Net&Ware", 1);
  d.PutRadioChoice("&MS-Net Compatible", 2);
  d.SetUpperCase(d.PutTextField("Startup &File...:", 9, 2, 9, 19, 'X', 30, MaxPathLength, ConfigurationHelp,
                                copy.StartupDatabaseFile),
                 true);
  // The limits, 1 to 9999 here and 0 to 999 below, match those ApplySettingsLine enforces, so an
  // accepted value is not altered when it is read back from the file.
  AddWordEdit(d, "&Refresh Delay..:", 11, 2, "9999", 11, 19, 4, ConfigurationHelp, 1, MaxRefreshDelay,
              copy.RefreshDelay);
  AddWordEdit(d, "&Explode Delay..:", 13, 2, "999", 13, 19, 3, ConfigurationHelp, 0, MaxExplodeDelay, explode);
  d.PutCheckGroup("E&diting Options:",
                  {.promptRow = 15, .promptCol = 2, .row = 15, .col = 18, .itemWidth = 20, .rows = 1, .spacing = 20},
                  ConfigurationHelp);
  d.PutCheckBox("&Use Field Delimiters", copy.UseFieldDelimiters);
  AddOkCancelButtons(d, ConfigurationHelp);
  d.SetFieldExitProc(ClusterArrowHook);
  std::optional<Configuration> chosen;
  if (!CheckDialogCreated(d) && RunDialog(d) == kit::CmdAccept) {
    // Only on acceptance is the name completed; an empty field stays empty, which leaves no
    // startup file set.
    copy.StartupDatabaseFile = StartupFileSetting(copy.StartupDatabaseFile);
    chosen = Configuration{copy, explode};
  }
  HideDialog(d);
  return chosen;
}

}  // namespace app
