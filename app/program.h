// The program's wiring: the call tables that connect its parts and the state
// they share (the open database, its form, mode and layout, the desktop). One
// Program, TheProgram, exists while the program runs; the main block hands it
// to InstallProgramParts, which fills its tables, and to MainBody. The parts
// do not name it: a DatabaseFile is made with what ForDatabase gives, the
// sessions of the menu's commands with ForSession, and the record form with
// FormParts; tests replace a table's procedure and put the saved one back.
// The message layer keeps its own hooks (DbMessages). The browser's engine calls are handed down, as
// the browser sits below the program; the browser tests change the
// browser's own table.
#pragma once

#include <cstdint>
#include <memory>

#include "app/databasefile.h"
#include "app/dialogs/messagebox.h"
#include "app/layoutfile.h"
#include "app/recordform.h"
#include "app/session.h"
#include "browser/browserfile.h"
#include "kit/window.h"

namespace app {

struct Program {
  Program();
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // What a DatabaseFile is made with: the program's session parts (or
  // parts), its layout and form mode, and the frame's values.
  DatabaseWiring ForDatabase();
  DatabaseWiring ForDatabase(DatabaseSessionParts& parts);
  // What a session the program starts is given: that, and CurrentDatabase.
  SessionWiring ForSession();

  // The call tables that connect the parts.
  DatabaseSessionParts SessionParts;
  FormCommandParts FormParts;
  // The engine calls every browser makes, handed to the browser layer by
  // InstallProgramParts.
  browser::BrowserEngineCalls BrowserEngine = browser::EngineBrowserCalls();

  // The state the parts share.
  std::unique_ptr<kit::RawWindow> MainWindow;  // the desktop
  DatabaseFile* CurrentDatabase = nullptr;     // null while none is open
  std::unique_ptr<RecordForm> CurrentRecordForm;
  RecordFormMode FormMode = RecordFormMode::Viewing;
  FieldLayoutList FieldList;
};

// The running program.
extern Program TheProgram;

}  // namespace app
