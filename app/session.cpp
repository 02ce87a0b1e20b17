#include "app/session.h"

#include <new>
#include <string>

#include "app/mainbody.h"
#include "app/recordform.h"
#include "app/restructure.h"

namespace app {

bool DatabaseSession::Run(uint8_t mode) {
  try {
    db_.BeginSession();
    formBuilt_ = false;
    ClickedMemoField = NoMemoField;
    MemoHotSpotCodes.fill(0);
    return mode == CreateSession ? Create() : Open();
  } catch (const std::bad_alloc&) {
    // Memory ran out somewhere in the work: nothing stays open, and the
    // caller disposes of the object as after any stop.
    try {
      db_.CloseRebuildWindow();
      DisposeUnusedForm();
      db_.AbandonSession();
    } catch (const std::bad_alloc&) {
    }
    return false;
  }
}

bool DatabaseSession::Open() {
  if (!DatabaseNameIsUsable(CurrentDatabasePath)) return false;
  // A restructure cut off by a crash is finished or undone before the header
  // and the data file are compared.
  RecoverRestructure(CurrentDatabasePath);
  if (!db_.ReadLayoutHeader()) return false;
  db_.FormMode() = RecordFormMode::Viewing;
  if (!BuildForm()) return false;
  if (!db_.OpenForSession()) {
    DisposeUnusedForm();
    return false;
  }
  return Finish();
}

bool DatabaseSession::Create() {
  const std::string path = parts_.NewDatabaseDialog ? parts_.NewDatabaseDialog() : std::string();
  if (path.empty()) return false;
  if (!db_.PrepareCreate(path)) return false;
  db_.FormMode() = RecordFormMode::Creating;
  if (!parts_.LayoutDesigner || !parts_.LayoutDesigner(db_)) return false;
  db_.FormMode() = RecordFormMode::Viewing;
  if (!BuildForm()) return false;
  if (!db_.CreateForSession()) {
    DisposeUnusedForm();
    return false;
  }
  return Finish();
}

bool DatabaseSession::BuildForm() {
  const bool ok = parts_.CreateRecordForm ? parts_.CreateRecordForm(db_) : db_.LoadRecordDefinition();
  formBuilt_ = ok && parts_.CreateRecordForm != nullptr;
  return ok;
}

void DatabaseSession::DisposeUnusedForm() {
  if (formBuilt_ && parts_.DisposeRecordForm) parts_.DisposeRecordForm(db_);
  formBuilt_ = false;
}

bool DatabaseSession::Finish() {
  if (parts_.GoFirstRecord) parts_.GoFirstRecord(db_);
  if (parts_.RunRecordForm) {
    parts_.RunRecordForm(db_);
    formBuilt_ = false;
  } else {
    DisposeUnusedForm();
  }
  db_.EndSession();
  return true;
}

bool RunDatabaseSession(DatabaseFile& database, uint8_t mode) {
  return DatabaseSession(database, database.Parts()).Run(mode);
}

bool RunWiredSession(const SessionWiring& wiring, uint8_t mode) {
  DatabaseFile db(wiring.Database);
  wiring.Current = &db;
  const bool ran = RunDatabaseSession(db, mode);
  wiring.Current = nullptr;
  return ran;
}

}  // namespace app
