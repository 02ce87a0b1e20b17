#include "app/formcommands.h"

#include "platform/core/exit.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/delimited.h"
#include "app/dialogs/messagebox.h"
#include "app/headerfile.h"
#include "app/layoutfile.h"
#include "app/mainbody.h"
#include "app/printdialog.h"
#include "app/recordops.h"
#include "app/session.h"
#include "app/settings.h"
#include "kit/frame.h"
#include "kit/memo.h"
#include "kit/screen.h"
#include "platform/core/textutil.h"

using namespace engine;

namespace app {

namespace {

constexpr uint16_t MemoHelpIndex = 27;
// Left, top, right and bottom, for use when the remembered corners are not usable.
constexpr uint8_t DefaultMemoCorners[4] = {9, 8, 72, 18};

DatabaseFile& Db(RecordForm& form) { return *form.Database; }
const FormCommandParts& Commands(const RecordForm& form) { return *form.Commands; }

RecordFormMode& Mode(RecordForm& form) { return form.Database->FormMode(); }

bool InEditMode(RecordForm& form) {
  return Mode(form) == RecordFormMode::NewRecord || Mode(form) == RecordFormMode::Editing;
}

// Back to view mode on the stored record (the first one when it is gone).
void EndEditReread(RecordForm& form) {
  EndEdit(form);
  if (!ReadCurrentRecord(Db(form))) GoFirstRecord(Db(form));
}

void StartEdit(RecordForm& form, RecordFormMode mode) {
  SetFieldsEditable(form, true);
  if (mode == RecordFormMode::NewRecord) Db(form).ClearBuffers();
  Mode(form) = mode;
  BeginEdit(form);
  FocusForm(form);
}

void DeleteCommand(RecordForm& form) {
  DatabaseFile& db = Db(form);
  // Nothing to delete on an empty form: record 0 is the data file's header.
  if (db.CurrentRef <= 0) return;
  // Declined is true for no, so the negation means the user agreed.
  if (!Declined(" Warning! ", "Delete the current record?")) {
    if (!DeleteCurrentRecord(db)) Say(" Error! ", "Error deleting current record.");
  }
  FocusForm(form);
}

void BrowseCommand(RecordForm& form) {
  BrowseIndex(Db(form), WindowCorners[4], WindowCorners[5], WindowCorners[6], WindowCorners[7], " Vesmara Browser ", "",
              "", 1);
  FocusForm(form);
}

void ShowForm(RecordForm& form) {
  if (form.Dialog != nullptr && !form.Dialog->IsShown()) form.Dialog->Show();
}

}  // namespace

// ---- save and cancel -----------------------------------------------------------

void SaveRecord(RecordForm& form) {
  DatabaseFile& db = Db(form);
  if (Mode(form) == RecordFormMode::NewRecord) {
    if (AddCurrentRecord(db)) EndEdit(form);
  } else if (Mode(form) == RecordFormMode::Editing) {
    // Converted once: the same record is compared and written.
    FormToRecord(*db.Header, *db.FormValues, db.WorkRecord());
    if (db.RecordsEqual(db.WorkRecord(), db.SavedRecord()))
      EndEditReread(form);
    else if (ModifyCurrentRecord(db) || EngineErrorCode == ErrRecordDeleted)
      EndEdit(form);  // a deleted record: the form shows another one
  }
  FocusForm(form);
}

void CancelEdit(RecordForm& form) {
  if (!InEditMode(form)) return;
  DatabaseFile& db = Db(form);
  FormToRecord(*db.Header, *db.FormValues, db.WorkRecord());
  if (db.RecordsEqual(db.WorkRecord(), db.SavedRecord())) {
    EndEditReread(form);
    FocusForm(form);
    return;
  }
  switch (MessageDialog(" Warning! ", "Save Changes?", 3)) {
    case 2:  // Yes
      SaveRecord(form);
      break;
    case 3:  // No: the changes are dropped
      EndEditReread(form);
      FocusForm(form);
      break;
    default:  // Cancel or Escape: go on editing
      break;
  }
}

// ---- memos -------------------------------------------------------------------------

std::string MemoStatusText(size_t line, size_t column, int percent) {
  auto three = [](const std::string& n) { return n.size() < 3 ? std::string(3 - n.size(), ' ') + n : n; };
  return " Line: " + three(std::to_string(line)) + " Column: " + three(std::to_string(column)) + " " +
         three(std::to_string(percent)) + "% ";
}

namespace {

void MemoStatusLine(kit::MemoWindow& memo) {
  // On the screen's last row, where the desktop's status line is redrawn after the
  // memo window (row 25 would stay behind in the middle of a taller screen).
  kit::TheScreen().PutText(27, kit::ScreenRows(),
                           MemoStatusText(memo.CursorLine(), memo.CursorColumn(), memo.Percent()), 0x07);
}

// The corners must lie in columns 2 to 79 and rows 2 to 24, which leaves the outermost cells of an
// 80 by 25 screen free. Left must be less than right and top less than bottom, so corners that are
// all zero fail too.
bool MemoCornersUsable(uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2) {
  auto col = [](uint8_t v) { return v >= 2 && v <= 79; };
  auto row = [](uint8_t v) { return v >= 2 && v <= 24; };
  return col(x1) && col(x2) && row(y1) && row(y2) && x1 < x2 && y1 < y2;
}

}  // namespace

void RunMemoWindow(uint8_t& x1, uint8_t& y1, uint8_t& x2, uint8_t& y2, const std::string& title, char* buffer,
                   size_t bufferSize, uint16_t helpIndex, bool readOnly) {
  if (!MemoCornersUsable(x1, y1, x2, y2)) {
    x1 = DefaultMemoCorners[0];
    y1 = DefaultMemoCorners[1];
    x2 = DefaultMemoCorners[2];
    y2 = DefaultMemoCorners[3];
  }
  std::unique_ptr<kit::MemoWindow> memo(kit::MemoWindow::Create(
      x1, y1, x2, y2, PopupColors, kit::DefaultWindowOptions | kit::wFramed | kit::wResizeable, buffer, bufferSize));
  if (!memo) {
    Say(" Error!", "Failed to initialize Memo Window");
    return;
  }
  ApplyFrameColors(*memo, PopupColors);
  DecorateWindow(*memo, title, PopupColors,
                 {.explode = true,
                  .explodeDelay = ExplodeDelay,
                  .shadow = true,
                  .scrollBar = true,
                  .dragBar = true,
                  .closeBox = true,
                  .resize = true,
                  .zoom = true});
  memo->SetTabSize(5);
  memo->SetStatusProc(MemoStatusLine);
  memo->MemoOptionsOff(8);
  if (readOnly) memo->MemoOptionsOn(kit::moReadOnly);
  if (memo->HasOption(kit::wResizeable)) {
    // The smallest memo window is 17 by 4, the largest the whole screen.
    memo->Frame().SetFrameLimits(17, 4, 80, 25);
    memo->Frame().AddScrollBar(kit::frBB);
  }
  memo->SetHelpIndex(helpIndex);
  for (;;) {
    const uint8_t c = memo->Run();
    if (c == kit::CmdQuit || c == kit::CmdError) break;
    if (c == kit::CmdMouseDown && memo->HandleFrameClick() == kit::hsClose) break;
  }
  memo->Hide();
}

void EditMemoField(RecordForm& form) {
  DatabaseFile& db = Db(form);
  const HeaderFile& header = *db.Header;
  uint16_t f = ClickedMemoField != NoMemoField ? ClickedMemoField : form.FieldOfControl(form.Dialog->CurrentField());
  ClickedMemoField = NoMemoField;
  if (f == 0 || f >= header.FieldCount() || header.FieldTypeOf(f) != MemoField || db.WorkRecord() == nullptr) return;
  const size_t s = header.FieldSize(f);
  if (s < 2) return;
  // One byte more than the field: the editor's end mark always has room.
  std::vector<char> buffer(s + 1, '\0');
  GetField(header, db.WorkRecord(), buffer.data(), f);
  buffer[s] = '\0';
  CutMemoText(buffer.data(), s);
  buffer[std::strlen(buffer.data())] = kit::MemoEndMark;
  const bool readOnly = Mode(form) == RecordFormMode::Viewing;
  RunMemoWindow(WindowCorners[0], WindowCorners[1], WindowCorners[2], WindowCorners[3], " " + header.FieldName(f) + " ",
                buffer.data(), s, MemoHelpIndex, readOnly);
  if (!readOnly) {
    buffer[s] = '\0';
    CutMemoText(buffer.data(), s);
    PutField(header, db.WorkRecord(), buffer.data(), f);
    if (FormValueSlot* slot = db.FormValues->SlotOf(f)) {
      std::string preview = GetMemoText(header, db.WorkRecord(), f).substr(0, 60);
      BlankLineBreaks(preview);
      slot->MemoText.AssignCut(preview);
    }
  }
}

// ---- other options, search, redesign -------------------------------------------------

uint8_t OtherOptions() {
  StandardDialog dialog;
  if (!CreatePopupAt(dialog, 20, 8, 59, 16, DialogColors, "",
                     {.explode = true, .explodeDelay = ExplodeDelay, .dragBar = true, .closeBox = true}))
    return 0;
  dialog.PutButton("&Layout", 2, 2, 8, 10, CmdLayout);
  dialog.PutButton("&Export", 4, 2, 8, 20, CmdExport);
  dialog.PutButton("&Done", 2, 31, 8, 19, kit::CmdAccept, true);
  CaptionTab(dialog, " Other Options ", 8, DialogColors);
  const uint8_t c = RunDialog(dialog);
  dialog.Hide();
  return c == CmdLayout || c == CmdExport ? c : 0;
}

void SearchRecords(RecordForm& form) {
  DatabaseFile& db = Db(form);
  if (!Commands(form).SearchDialog) return;
  SavedPosition p;
  RememberPosition(db, p);
  uint8_t keyNr = 1;
  std::string text;
  if (!Commands(form).SearchDialog(db, keyNr, text)) return;
  text = text.substr(0, text.size() < 30 ? text.size() : 30);
  const bool found = SeekByText(db, keyNr, text);
  // The key the search found, for the searched field.
  if (found && platform::StartsWith(db.KeyText(keyNr), text)) {
    BrowseIndex(db, WindowCorners[4], WindowCorners[5], WindowCorners[6], WindowCorners[7], " Search Results ", text,
                text, keyNr);
    return;
  }
  // A search that failed has said why; it did not find that nothing matches.
  const bool failed = !found && !EngineStatus && EngineErrorKind() != ErrorKindNotFound;
  if (!failed) Say(" Error! ", "Search string not found!");
  RestorePosition(db, p);
}

bool RedesignLayout(RecordForm& form) {
  if (Mode(form) != RecordFormMode::Viewing) return true;
  DatabaseFile& db = Db(form);
  Mode(form) = RecordFormMode::Redesigning;
  if (form.Dialog != nullptr) form.Dialog->Hide();
  if (!db.CloseDatabase()) {
    // Still open: back to the form as it was.
    Mode(form) = RecordFormMode::Viewing;
    ShowForm(form);
    return true;
  }
  const bool changed = Commands(form).LayoutDesigner && Commands(form).LayoutDesigner(db);
  if (changed) {
    if (!db.LoadRecordDefinition() || !BuildRecordFormDialog(form)) {
      Mode(form) = RecordFormMode::Viewing;
      return false;
    }
  }
  if (!db.OpenFileblock(CurrentDatabasePath)) {
    Mode(form) = RecordFormMode::Viewing;
    return false;
  }
  db.ClearBuffers();
  db.CurrentRef = 0;
  GoFirstRecord(db);
  ShowForm(form);
  Mode(form) = RecordFormMode::Viewing;
  return true;
}

// ---- the loop ------------------------------------------------------------------------------

void RunRecordForm(RecordForm& form) {
  DatabaseFile& db = Db(form);
  SetStatusHeaderColor(0x08);
  SetStatusText("\xC4");
  GoFirstRecord(db);
  bool running = true;
  while (running) {
    SetStatusHeaderColor(0x07);
    ShowRecordStatus(db);
    const uint8_t command = form.Dialog->Run();
    if (platform::PendingTermination() != 0) {
      // The program is asked to end: a change not saved is dropped, and the
      // database is closed without the question.
      if (InEditMode(form)) EndEditReread(form);
      break;
    }
    const bool viewing = Mode(form) == RecordFormMode::Viewing;
    switch (command) {
      case kit::CmdQuit:
        if (viewing && !Declined(" Confirm ", "Close database file now?")) running = false;
        break;
      case kit::CmdError:
        running = false;
        break;
      case kit::CmdMouseDown:
        // Moves and the like on the frame; a close is Escape's.
        if (form.Dialog->HandleFrameClick() == kit::hsClose) {
          if (viewing) {
            if (!Declined(" Confirm ", "Close database file now?")) running = false;
          } else {
            CancelEdit(form);
          }
        }
        break;
      case CmdEditMemo:
        EditMemoField(form);
        break;
      case CmdNewRecord:
        if (viewing) StartEdit(form, RecordFormMode::NewRecord);
        break;
      case CmdSaveRecord:
        SaveRecord(form);
        break;
      case CmdEditRecord:
        if (viewing && DatabaseRecordCount(db) != 0 && db.CurrentRef > 0) StartEdit(form, RecordFormMode::Editing);
        break;
      case CmdDeleteRecord:
        if (viewing) DeleteCommand(form);
        break;
      case CmdBrowse:
        if (viewing) BrowseCommand(form);
        break;
      case CmdSearch:
        if (viewing) {
          SearchRecords(form);
          FocusForm(form);
        }
        break;
      case CmdOther:
        if (viewing) {
          const uint8_t choice = OtherOptions();
          if (choice == CmdLayout) {
            running = RedesignLayout(form);
          } else if (choice == CmdExport) {
            ExportOptions(db);
          }
          if (running) FocusForm(form);
        }
        break;
      case CmdPrint:
        if (viewing) {
          if (DatabaseRecordCount(db) <= 0)
            Say(" Error! ", "There aren't any records in the database.");
          else
            PrintRecordsDialog::Create(db, *form.Dialog);
        }
        break;
      case CmdPrevRecord:
        if (viewing) {
          StepPrevWrap(db, db.KeyNr, true);
          FocusForm(form);
        }
        break;
      case CmdNextRecord:
        if (viewing) {
          StepNextWrap(db, db.KeyNr, true);
          FocusForm(form);
        }
        break;
      case CmdFirstRecord:
        if (viewing) {
          GoFirstRecord(db);
          FocusForm(form);
        }
        break;
      case CmdLastRecord:
        if (viewing) {
          GoLastRecord(db);
          FocusForm(form);
        }
        break;
      case CmdCancelEdit:
        CancelEdit(form);
        break;
      case CmdDescription:
        if (viewing && Commands(form).DescriptionDialog && Commands(form).DescriptionDialog()) RetitleForm(form);
        break;
      default:
        break;
    }
  }
  form.DestroyDialog();
}

void CreateDatabaseSession(const SessionWiring& wiring) { RunWiredSession(wiring, CreateSession); }

}  // namespace app
