/*
 * Connects the program's parts by filling the call tables of a Program with functions and small
 * lambdas, and builds the main menu's commands. Many of the lambdas hold references into the
 * Program, so it must outlive the tables and the menu handlers.
 */
#include "app/programparts.h"

#include <memory>

#include "app/delimited.h"
#include "app/designer.h"
#include "app/filedialog.h"
#include "app/formcommands.h"
#include "app/mainbody.h"
#include "app/mainmenu.h"
#include "app/openbyname.h"
#include "app/program.h"
#include "app/recordform.h"
#include "app/recordops.h"
#include "app/search.h"
#include "app/smalldialogs.h"
#include "app/templates.h"
#include "browser/browserfile.h"

namespace app {

void InstallRecordForm(Program& program) {
  DatabaseSessionParts& parts = program.SessionParts;
  std::unique_ptr<RecordForm>& form = program.CurrentRecordForm;
  parts.CreateRecordForm = [&form, &commands = program.FormParts](DatabaseFile& db) {
    // The old form is destroyed before the new one is built, so two never exist together, and a
    // failed Create leaves the pointer null.
    form.reset();
    form = RecordForm::Create(db, commands);
    return form != nullptr;
  };
  parts.RunRecordForm = [&form](DatabaseFile& db) {
    // A form that belongs to another database is left alone.
    if (form == nullptr || form->Database != &db) return;
    RunRecordForm(*form);
    // The form ends with its command loop; running it again needs a new CreateRecordForm.
    form.reset();
  };
  parts.DisposeRecordForm = [&form](DatabaseFile&) { form.reset(); };
  parts.GoFirstRecord = [](DatabaseFile& db) { GoFirstRecord(db); };
  parts.ReadCurrentRecord = [](DatabaseFile& db) { return ReadCurrentRecord(db); };
}

void InstallFilesParts(Program& program) {
  program.SessionParts.NewDatabaseDialog = NewDatabaseDialog;
  program.FormParts.SearchDialog = AskSearch;
  program.FormParts.DescriptionDialog = EditDescription;
}

void InstallLayoutDesigner(Program& program) {
  program.SessionParts.LayoutDesigner = [](DatabaseFile& db) { return RunLayoutDesigner(db); };
  program.FormParts.LayoutDesigner = [](DatabaseFile& db) { return RunLayoutDesigner(db); };
}

void InstallProgramParts(Program& program) {
  InstallRecordForm(program);
  InstallFilesParts(program);
  InstallLayoutDesigner(program);
  browser::UseBrowserEngine(&program.BrowserEngine);
}

MainMenuHandlers ProgramMenuHandlers(Program& program) {
  MainMenuHandlers handlers;
  // ForSession is called when the command runs, not when the menu is built, so each session gets
  // the wiring as it is at that moment.
  handlers.createDatabase = [&program] { CreateDatabaseSession(program.ForSession()); };
  handlers.openDatabase = [&program] { RunOpenDatabaseByName(program.ForSession(), ConvertTemplateDatabase); };
  handlers.importDatabase = [&program] { ImportDatabaseCommand(program.ForSession()); };
  handlers.configure = ConfigurationCommand;
  handlers.fileDialog = MakeFileNameDialog;
  return handlers;
}

}  // namespace app
