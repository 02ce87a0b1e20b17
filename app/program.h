// The program's wiring: the call tables that connect its parts and the state
// every part reads (the open database, its form and layout, the desktop, the
// help window being served). One Program, TheProgram, exists while the
// program runs; the main block hands it to InstallProgramParts, which fills
// its tables. The short names the parts use
// (SessionParts, FormParts, DbMessages, CurrentDatabase, ...) are references
// to its members, declared beside their types; tests replace a table by
// assigning to that name and put the saved one back. The browser's engine
// calls are handed down instead, as the browser sits below the program; the
// browser tests change the browser's own table.
#pragma once

#include <cstdint>
#include <memory>

#include "app/databasefile.h"
#include "app/dialogs/messagebox.h"
#include "app/formcommands.h"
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
  // parts), its messages and the frame's values.
  DatabaseWiring ForDatabase();
  DatabaseWiring ForDatabase(DatabaseSessionParts& parts);
  // What a session the program starts is given: that, and CurrentDatabase.
  SessionWiring ForSession();

  // The call tables that connect the parts.
  DatabaseSessionParts SessionParts;
  FormCommandParts FormParts;
  DatabaseMessages DbMessages;
  // The engine calls every browser makes, handed to the browser layer by
  // InstallProgramParts.
  browser::BrowserEngineCalls BrowserEngine = browser::EngineBrowserCalls();

  // The state every part reads.
  std::unique_ptr<kit::RawWindow> MainWindow;  // the desktop
  DatabaseFile* CurrentDatabase = nullptr;     // null while none is open
  std::unique_ptr<RecordForm> CurrentRecordForm;
  RecordFormMode FormMode = RecordFormMode::Viewing;
  FieldLayoutList FieldList;
};

// The running program.
extern Program TheProgram;

}  // namespace app
