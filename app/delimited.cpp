/*
 * Runs the delimited import and export between the database, the files and the screen. The import
 * has two halves: checks and a scan that leave the database alone, then the erasing of its old
 * files, a new header and Fileblock, and a second pass over the same lines, which are held in
 * memory. The export goes the other way: it walks the records into a list of lines and hands that
 * list over in one write. The import works through the shared CurrentDatabasePath, HeaderFilePath
 * and CurrentHeaderFile, so one run must end before another starts.
 */
#include "app/delimited.h"

#include <algorithm>
#include <chrono>
#include <new>

#include "app/databasefile.h"
#include "app/dialogs/framework.h"
#include "app/dialogs/messagebox.h"
#include "app/filedialog.h"
#include "app/mainbody.h"
#include "app/paths.h"
#include "app/recordops.h"
#include "app/settings.h"
#include "app/status.h"
#include "app/textfiles.h"
#include "app/values.h"
#include "engine/status.h"
#include "kit/fileutil.h"
#include "platform/core/path.h"
#include "platform/core/textutil.h"
#include "platform/dos/dos.h"

using namespace engine;

namespace app {

bool DatabaseInUse(const std::string& stem) {
  namespace dos = platform::dos;
  for (const std::string& path : DatabaseFileNames(stem)) {
    if (!kit::FileExists(path)) continue;
    // Under the DOS sharing rules a DenyAll open fails while another handle holds the file, so the
    // open itself is the test and is closed again at once.
    const dos::Result r = dos::Open(path, dos::ReadOnly | dos::DenyAll);
    if (!r.Ok()) {
      // 32 is the DOS sharing violation and 33 the lock violation; another error does not count as
      // in use, and the next file is tried.
      if (r.error == 32 || r.error == 33) return true;
      continue;
    }
    dos::Close(r.handle);
  }
  return false;
}

namespace {

// Holds the counter to about 20 draws a second, besides the first and the last record, which are
// drawn whatever the time.
constexpr auto CounterInterval = std::chrono::milliseconds(50);

// A null window is passed over, so the import runs on without a counter when there is none.
void WriteCount(const std::unique_ptr<kit::RawWindow>& w, int col, const std::string& text) {
  if (w != nullptr) w->WriteAt(col, 2, text, 0x70);
}

}  // namespace

// ---- the import ------------------------------------------------------------

bool ImportDelimited(DatabaseFile& db, const std::string& fileName, char td, char fd) {
  const std::string stem = DatabaseStem(CurrentDatabasePath);
  // ";" parts a Fileblock's name: such a database could never be made.
  if (CurrentDatabasePath.find(';') != std::string::npos) {
    Say(" Error! ", "The name " + CurrentDatabasePath + " holds a \";\", which no database name may hold.");
    return false;
  }
  if (!kit::FileExists(fileName)) {
    Say(" Error! ", "The file " + fileName + " could not be found.");
    return false;
  }
  // The import file is never one of the files the import replaces.
  for (const std::string& own : DatabaseFileNames(stem)) {
    if (platform::dos::SameFile(fileName, own)) {
      Say(" Error! ", "The file " + fileName + " belongs to the database " + CurrentDatabasePath +
                          " and cannot be imported into it.");
      return false;
    }
  }
  if (DatabaseInUse(stem)) {
    Say(" Error! ", "The database " + CurrentDatabasePath + " is in use by another user.  Please try again later.");
    return false;
  }

  std::unique_ptr<kit::RawWindow> wait;
  OpenWaitWindow(wait, "Scanning file for field lengths...  Please wait.", 2, 0);
  WriteCount(wait, 10, "Scanning Record # : ");
  // The lines stay in memory from the scan to the adding pass, so the widths in the plan fit the
  // very text that is stored, even if the file changes in between.
  std::vector<std::string> lines;
  AppStatus st = ReadImportFile(fileName, td, fd, lines);
  ImportPlan plan;
  if (st.Ok()) st = ScanImportLines(lines, td, fd, plan);
  if (st.Ok()) WriteCount(wait, 30, platform::IntegerText(plan.lines));
  CloseWaitWindow(wait);
  if (!st.Ok()) {
    Say(" Error! ", st.message.empty() ? "The file " + fileName + " could not be read." : st.message);
    return false;
  }
  // The scan lets a line hold up to 99 fields, the form 36: a file of 40 fields passes the scan
  // and is turned away here, with the old database still whole.
  if (plan.columns.size() > MaxImportedFields) {
    Say(" Warning! ", "Vesmara cannot display more than 36 fields at a time, due to the lack of screen space.");
    return false;
  }

  // The old database goes only now that the new one can be made.
  HeaderFilePath = stem + ".DBH";
  for (const std::string& file : DatabaseFileNames(stem)) {
    if (EraseFile(file) == EraseResult::Failed) return false;
  }
  CurrentHeaderFile.Destroy();
  if (!CreateHeaderFile(CurrentHeaderFile, HeaderFilePath).Ok()) return false;
  // The result is kept rather than returned at once, so that FinishCreate and Close run in either
  // case and the header file is closed before it may be erased.
  const bool fieldsOk = AddImportFields(CurrentHeaderFile, plan);
  st = CurrentHeaderFile.FinishCreate();
  const AppStatus closed = CurrentHeaderFile.Close();
  if (!fieldsOk || !st.Ok() || !closed.Ok()) {
    Say(" Error! ", "The file " + HeaderFilePath + " could not be created!");
    EraseFile(HeaderFilePath);
    return false;
  }

  // db is pointed at the shared header, with no current record, an empty key text and key 1
  // chosen, before LoadRecordDefinition works on it.
  db.OwnsFormState = true;
  if (db.FormValues == nullptr) db.FormValues = std::make_unique<FormValueBuffer>();
  db.Header = &CurrentHeaderFile;
  db.CurrentRef = 0;
  db.CurrentKey[0] = 0;
  db.KeyNr = 1;
  // The header read back, the default layout made and written, the buffers.
  if (!db.LoadRecordDefinition()) return false;
  if (!db.CreateFileblock(CurrentDatabasePath)) {
    SayDatabaseError();
    Say(" Error! ", "The file " + CurrentDatabasePath + " could not be created.");
    return false;
  }

  OpenWaitWindow(wait, "Adding records to database...  Please wait.", 2, 0);
  WriteCount(wait, 10, "Adding Record # : ");
  // The new database is nobody else's yet: its records go in as a bulk
  // load and its keys are built at the end. A run cut off leaves it marked,
  // and the next open offers the rebuild.
  bool added = db.BeginBulkLoad();
  uint32_t i = 0;
  uint32_t lineNr = 1;
  auto shown = std::chrono::steady_clock::now();
  for (std::size_t n = 0; added && n < lines.size(); ++n) {
    const uint32_t firstLine = lineNr;
    lineNr += 1 + static_cast<uint32_t>(std::count(lines[n].begin(), lines[n].end(), '\n'));
    // The same test as in ScanImportLines, so i reaches plan.lines exactly at the last record and
    // the final count is drawn.
    if (platform::TrimBlanks(lines[n]).empty()) continue;
    ++i;
    // The counter at a rate the terminal can take.
    const auto now = std::chrono::steady_clock::now();
    if (i == 1 || i == plan.lines || now - shown >= CounterInterval) {
      WriteCount(wait, 28, platform::IntegerText(i) + " of " + platform::IntegerText(plan.lines));
      shown = now;
    }
    ParseImportLine(CurrentHeaderFile, plan, lines[n], db.WorkRecord());
    int32_t ref = 0;
    if (!db.AddBulkRecord(ref, db.WorkRecord())) {
      CloseWaitWindow(wait);
      Say(" Error! ", "Line " + platform::IntegerText(firstLine) + " of " + fileName +
                          " could not be added; the lines after it were not imported.");
      // With added false EndBulkLoad is not called, and the function leaves through db.Close
      // instead of CloseDatabase.
      added = false;
      break;
    }
    db.CurrentRef = ref;
  }
  if (added && !db.EndBulkLoad()) added = false;
  CloseWaitWindow(wait);
  if (!added) {
    db.Close();
    return false;
  }
  return db.CloseDatabase();
}

// ---- the export ------------------------------------------------------------

std::string ExportTargetProblem(const std::string& fileName, const std::string& databasePath) {
  if (platform::TrimBlanks(fileName).empty() || platform::FileNameOf(fileName).empty())
    return "The export file name is not complete.";
  if (fileName.size() > MaxPathLength) return "The export file name is too long.";
  if (kit::IsDirectory(fileName)) return "The name " + fileName + " is a directory.";
  const std::string stem = DatabaseStem(databasePath);
  const std::string target = kit::FullPath(fileName);
  for (const std::string& own : DatabaseFileNames(stem)) {
    // Two tests, either of which is enough: SameFile asks the platform, while the comparison of
    // full paths ignores letter case, so "People.dbh" is refused for "PEOPLE.DBH" in the same
    // directory.
    if (platform::dos::SameFile(target, own) || platform::UpperText(target) == platform::UpperText(kit::FullPath(own)))
      return "The file " + fileName + " belongs to the open database and cannot be replaced.";
  }
  return "";
}

bool ExportRecords(DatabaseFile& db, const std::string& fileName, char td, char fd, bool eliminate) {
  std::unique_ptr<kit::RawWindow> w = CreateRawWindow(20, 10, 61, 11, 0x70, true, WaitColors);
  if (w != nullptr) {
    w->Show();
    kit::SetHiddenCursor();
    w->WriteCentered(1, "Exporting Records...  Please wait.", 0x70);
    w->WriteAt(8, 2, "Exporting Record #: ", 0x70);
  }
  // Run on each way out, and before the error box, so that the wait window does not stand in front
  // of the message.
  auto closeWindow = [&] {
    if (w != nullptr) {
      if (w->IsShown()) w->Hide();
      w.reset();
    }
  };
  const int32_t n = DatabaseRecordCount(db);
  if (n <= 0) {
    closeWindow();
    return true;
  }
  std::vector<std::string> lines;
  bool ok = GoFirstRecord(db);
  const int32_t first = db.CurrentRef;
  for (int32_t i = 1; ok && i <= n; ++i) {
    if (w != nullptr) w->WriteAt(28, 2, platform::IntegerText(static_cast<uint32_t>(i)), 0x70);
    lines.push_back(ExportLine(*db.Header, db.Layout(), db.WorkRecord(), td, fd, eliminate));
    if (i == n) break;
    // Another station may have deleted records meanwhile: the walk ends
    // where it came round to the first one again.
    if (!StepNextWrap(db, 1, false) || db.CurrentRef == first) break;
  }
  // The target is touched only here, with the lines gathered; if not even the first record could
  // be reached, no write is tried.
  const AppStatus st = ok ? WriteTextFileReplacing(fileName, lines) : AppStatus::Fail(AppError::ReadError, 100, "");
  GoFirstRecord(db);
  closeWindow();
  if (!st.Ok()) {
    Say(" Error! ",
        "The file " + fileName + " could not be written." + (st.message.empty() ? std::string() : "  " + st.message));
    return false;
  }
  return true;
}

void ExportOptions(DatabaseFile& db) {
  auto dialog = std::make_unique<StandardDialog>();
  if (!CreatePopupAt(*dialog, 13, 8, 66, 16, DialogColors, " Export Options ",
                     {.explode = true, .explodeDelay = ExplodeDelay, .dragBar = true, .closeBox = true}))
    return;
  std::string fileName;
  char td = '"';
  char fd = ',';
  bool eliminate = false;
  dialog->PutTextField("&Export File Name:", 2, 2, 2, 20, '!', 30, MaxPathLength, 20, fileName);
  AddCharEdit(*dialog, "&Text Delimiter..:", 4, 2, "X", 4, 20, 1, 20, 0, 0, td);
  // The kit draws the box outside the item width: the width is the caption's.
  dialog->PutCheckGroup(
      "", {.promptRow = 0, .promptCol = 0, .row = 4, .col = 25, .itemWidth = 25, .rows = 1, .spacing = 25}, 20);
  dialog->PutCheckBox("Eliminate Text Delimiter", eliminate);
  AddCharEdit(*dialog, "&Field Delimiter.:", 6, 2, "X", 6, 20, 1, 20, 0, 0, fd);
  AddOkCancelButtons(*dialog, 20);
  dialog->SetFieldExitProc(ClusterArrowHook);
  if (CheckDialogCreated(*dialog)) return;
  for (;;) {
    const uint8_t command = RunDialog(*dialog);
    if (command != kit::CmdAccept) break;
    // A blank entry stays blank instead of going through TypedFileName, so ExportTargetProblem
    // answers it with "not complete".
    const std::string name = platform::TrimBlanks(fileName).empty() ? std::string() : TypedFileName(fileName);
    const std::string problem = ExportTargetProblem(name, CurrentDatabasePath);
    if (!problem.empty()) {
      Say(" Error! ", problem);
      dialog->SetCurrentField(0);
      continue;
    }
    if (kit::FileExists(name) && Declined(" Information ", "The file " + name + " already exists.  Overwrite?")) {
      dialog->SetCurrentField(0);
      continue;
    }
    // Out of the way before ExportRecords opens its own window; the Hide after the loop serves the
    // other way out.
    if (dialog->IsTop()) dialog->Hide();
    ExportRecords(db, name, td, fd, eliminate);
    break;
  }
  if (dialog->IsTop()) dialog->Hide();
}

}  // namespace app
