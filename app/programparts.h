// Connects the program's parts: the database session's and the record
// form's tables of program, and the main menu's commands. The main block
// calls InstallProgramParts once before MainBody, whose menu runs the
// commands of ProgramMenuHandlers; tests of the whole program call it the
// same way, and tests of one part call that part's installer. The parts
// themselves know nothing of Program: the wiring is all here, at the top.
#pragma once

#include "app/mainmenu.h"

namespace app {

struct Program;

void InstallProgramParts(Program& program);

// The record form (builder, command loop, disposal, the form's globals and
// the record operations) into the database session's call points.
void InstallRecordForm(Program& program);
// The files part: NewDatabaseDialog as the session's, and the form's search
// (AskSearch) and description (EditDescription) dialogs.
void InstallFilesParts(Program& program);
// The designer into the database session (create) and the record form's
// Layout command (redesign).
void InstallLayoutDesigner(Program& program);

// The main menu's commands on program: create, open by name (template
// databases converted by ConvertTemplateDatabase), import, configuration,
// and FileNameDialog as the file dialog.
MainMenuHandlers ProgramMenuHandlers(Program& program);

}  // namespace app
