// The record form's command loop and its commands: New, Edit, Save,
// Cancel, Delete, stepping, Browse, Search, the memo window, the Other
// Options, the description and the layout redesign; Escape asks "Close
// database file now?".
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "app/recordform.h"

namespace app {

// The dialogs of other parts the form's commands open. Until a part
// installs its procedure the command does nothing.

struct FormCommandParts {
  // The search dialog: true when accepted, with the key number and the text
  // (upper-cased).
  std::function<bool(DatabaseFile&, uint8_t& keyNr, std::string& text)> SearchDialog;
  // The description dialog (DatabaseDescription changed when accepted).
  std::function<bool()> DescriptionDialog;
  std::function<void(DatabaseFile&)> ExportDialog;
  // The Print Records dialog over the database and the form's dialog.
  std::function<void(DatabaseFile&, kit::DialogBox&)> PrintRecords;
  // The layout designer in RecordFormMode::Redesigning: true when it gave a new layout (the
  // header and layout files were rewritten), false for "as it was".
  std::function<bool(DatabaseFile&)> LayoutDesigner;
};
extern FormCommandParts& FormParts;  // TheProgram.FormParts

// Runs the form until the user closes the database; the form's dialog is
// hidden and destroyed at the end.
void RunRecordForm(RecordForm& form);
void SaveRecord(RecordForm& form);
void CancelEdit(RecordForm& form);
void EditMemoField(RecordForm& form);
// The memo window over buffer (bufferSize bytes: the text and its end
// mark); corners out of range become 9, 8, 72, 18 and stay so.
void RunMemoWindow(uint8_t& x1, uint8_t& y1, uint8_t& x2, uint8_t& y2, const std::string& title, char* buffer,
                   size_t bufferSize, uint16_t helpIndex, bool readOnly);
// " Line: <l> Column: <c> <p>% " with each number right-aligned in 3.
std::string MemoStatusText(size_t line, size_t column, int percent);
// 0, CmdLayout or CmdExport.
uint8_t OtherOptions();
// false when the database could not be opened again (the form then ends).
bool RedesignLayout(RecordForm& form);
void SearchRecords(RecordForm& form);

// The main menu's create command: the session in create mode in a
// DatabaseFile of its own (CurrentDatabase while it runs). Opening goes
// through OpenDatabaseByName, which converts template databases first.
void CreateDatabaseSession();

}  // namespace app
