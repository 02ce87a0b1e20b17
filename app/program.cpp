#include "app/program.h"

namespace app {

Program::Program() : DbMessages(StandardDbMessages()) {}
Program::~Program() = default;

Program TheProgram;

// Constant-initialized, so they are bound before any dynamic initializer runs.
DatabaseSessionParts& SessionParts = TheProgram.SessionParts;
DatabaseMessages& DbMessages = TheProgram.DbMessages;
DatabaseFile*& CurrentDatabase = TheProgram.CurrentDatabase;
RecordFormMode& FormMode = TheProgram.FormMode;
FieldLayoutList& FieldList = TheProgram.FieldList;

}  // namespace app
