// The record form's command loop and its commands: New, Edit, Save,
// Cancel, Delete, stepping, Browse, Search, the memo window, the Other
// Options, the description and the layout redesign; Escape asks "Close
// database file now?".
#pragma once

#include <cstdint>
#include <string>

#include "app/recordform.h"
#include "app/session.h"

namespace app {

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
// DatabaseFile of its own. Opening goes through RunOpenDatabaseByName,
// which converts template databases first.
void CreateDatabaseSession(const SessionWiring& wiring);

}  // namespace app
