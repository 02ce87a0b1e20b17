// The work on one database from open (or create) to close, led from here: the
// new-database dialog or the open's recovery, the layout designer, the record
// form built, the Fileblock opened or made, the form's command loop, the
// close. The database object does the database's part of each step; the
// session's parts (the dialogs, the designer and the record form) the rest.
#pragma once

#include <cstdint>

#include "app/databasefile.h"

namespace app {

constexpr uint8_t CreateSession = 0;
constexpr uint8_t OpenSession = 1;

class DatabaseSession {
 public:
  DatabaseSession(DatabaseFile& database, DatabaseSessionParts& parts) : db_(database), parts_(parts) {}

  // The whole work on CurrentDatabasePath (open mode) or on a new database
  // (create mode): true when the record form ran and the database was closed,
  // false when the work stopped before (with its reason shown). No Fileblock
  // is left open either way; the caller disposes of the database object.
  bool Run(uint8_t mode);

 private:
  bool Open();
  bool Create();
  bool BuildForm();
  void DisposeUnusedForm();
  bool Finish();

  DatabaseFile& db_;
  DatabaseSessionParts& parts_;
  // The form was made by CreateRecordForm and has not been run yet.
  bool formBuilt_ = false;
};

// A session on the database with the parts it was made with.
bool RunDatabaseSession(DatabaseFile& database, uint8_t mode);

// What the sessions of the program's commands are given from above: what
// their DatabaseFile is made with, and where the program keeps the
// database being worked on (set while a session runs, null otherwise).
struct SessionWiring {
  DatabaseWiring Database;
  DatabaseFile*& Current;
};

// A DatabaseFile made with wiring's, in the program's place for the
// database being worked on while the session runs.
bool RunWiredSession(const SessionWiring& wiring, uint8_t mode);

}  // namespace app
