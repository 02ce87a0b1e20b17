/*
 * Bundles the program's shared state into the wiring that databases and sessions are made with,
 * and defines the one Program that holds it.
 */
#include "app/program.h"

#include "app/mainbody.h"

namespace app {

Program::Program() = default;
Program::~Program() = default;

DatabaseWiring Program::ForDatabase() { return ForDatabase(SessionParts); }

DatabaseWiring Program::ForDatabase(DatabaseSessionParts& parts) {
  return {parts, CurrentDatabasePath, VersionNumber, LockWaitLimit, FieldList, FormMode};
}

SessionWiring Program::ForSession() { return {ForDatabase(), CurrentDatabase}; }

Program TheProgram;

}  // namespace app
