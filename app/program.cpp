#include "app/program.h"

namespace app {

Program::Program() : DbMessages(StandardDbMessages()) {}
Program::~Program() = default;

Program TheProgram;

// Constant-initialized, so they are bound before any dynamic initializer runs.
DatabaseSessionParts& SessionParts = TheProgram.SessionParts;
DatabaseMessages& DbMessages = TheProgram.DbMessages;
std::unique_ptr<kit::RawWindow>& MainWindow = TheProgram.MainWindow;
DatabaseFile*& CurrentDatabase = TheProgram.CurrentDatabase;
std::unique_ptr<RecordForm>& CurrentRecordForm = TheProgram.CurrentRecordForm;
RecordFormMode& FormMode = TheProgram.FormMode;
FieldLayoutList& FieldList = TheProgram.FieldList;
std::unique_ptr<help::HelpWindow>& CurrentHelpWindow = TheProgram.CurrentHelpWindow;

}  // namespace app
