#include "app/programparts.h"

#include "app/designer.h"
#include "app/filedialog.h"
#include "app/formcommands.h"
#include "app/mainmenu.h"
#include "app/openbyname.h"
#include "app/printdialog.h"
#include "app/program.h"
#include "app/smalldialogs.h"
#include "app/templates.h"
#include "browser/browserfile.h"

namespace app {

void InstallProgramParts(Program& program) {
  InstallFileNameDialog();
  InstallRecordForm(program);
  InstallFilesParts(program);
  InstallLayoutDesigner(program);
  InstallTemplateConversion();
  InstallPrintDialog(program);
  browser::UseBrowserEngine(&program.BrowserEngine);

  MainMenuHandlers handlers;
  handlers.createDatabase = CreateDatabaseSession;
  handlers.importDatabase = ImportDatabaseCommand;
  handlers.configure = ConfigurationDialog;
  SetMainMenuHandlers(handlers);
}

}  // namespace app
