/*
 * Runs each part's install routine in turn, then fills a table with the create, import and
 * configure functions and hands it to the main menu, which is thereby given its targets as
 * pointers.
 */
#include "app/programparts.h"

#include "app/designer.h"
#include "app/dialogs/smalldialogs.h"
#include "app/filedialog.h"
#include "app/formcommands.h"
#include "app/helpglue.h"
#include "app/mainmenu.h"
#include "app/openbyname.h"
#include "app/printdialog.h"
#include "app/templates.h"

void InstallProgramParts() {
  InstallFileNameDialog();
  InstallRecordForm();
  InstallFilesParts();
  InstallLayoutDesigner();
  InstallTemplateConversion();
  InstallPrintDialog();
  InstallHelpGlue();

  MainMenuHandlers handlers;
  handlers.createDatabase = CreateDatabaseSession;
  handlers.importDatabase = ImportDatabaseCommand;
  handlers.configure = ConfigurationDialog;
  SetMainMenuHandlers(handlers);
}
