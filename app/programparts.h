// Connects the program's parts into the call points of the frame, the main
// menu, and the database session and record form tables of program. The main
// block calls InstallProgramParts once before MainBody; tests of the whole
// program call it the same way, and tests of one part call that part's
// installer. The parts themselves know nothing of Program: the wiring is all
// here, at the top.
#pragma once

namespace app {

struct Program;

void InstallProgramParts(Program& program);

// The record form (builder, command loop, disposal, the form's globals and
// the record operations) into the database session's call points.
void InstallRecordForm(Program& program);
// The files part: RunOpenDatabaseByName as OpenDatabaseByName, FileNameDialog
// as FileOpenDialog's dialog, NewDatabaseDialog as the session's, and the
// form's search (AskSearch), description (EditDescription) and export
// (ExportOptions) dialogs.
void InstallFilesParts(Program& program);
// The designer into the database session (create) and the record form's
// Layout command (redesign).
void InstallLayoutDesigner(Program& program);
// The print dialog into the record form's Print command.
void InstallPrintDialog(Program& program);
// ConvertTemplateDatabase into opening by name (SetTemplateConversion).
void InstallTemplateConversion();

}  // namespace app
