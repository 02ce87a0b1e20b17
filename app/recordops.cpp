#include "app/recordops.h"

#include <cstring>
#include <string>

#include "app/dialogs/messagebox.h"
#include "app/headerfile.h"
#include "app/layoutfile.h"
#include "app/mainbody.h"
#include "app/settings.h"
#include "engine/status.h"
#include "kit/errors.h"
#include "kit/keys.h"

using namespace engine;
using namespace browser;

namespace app {

namespace {

constexpr size_t KeyChars = 30;
// The help topic of the browser window, its keys and mouse.
constexpr uint16_t BrowserHelp = 7;

// The key text as the engine takes it: a length byte and the characters.
struct KeyBuffer {
  uint8_t bytes[KeyTextBytes] = {};
  explicit KeyBuffer(const std::string& text) {
    // A text of 42 characters gives length byte 30 and its first 30 characters; the bytes behind a
    // shorter text stay 0 from the initializer.
    const size_t n = text.size() < KeyChars ? text.size() : KeyChars;
    bytes[0] = static_cast<uint8_t>(n);
    std::memcpy(bytes + 1, text.data(), n);
  }
  std::string Text() const {
    // The engine writes into bytes, so the length is limited again on the way out: a length byte
    // of 200 is read as 30.
    const size_t n = bytes[0] < KeyChars ? bytes[0] : KeyChars;
    return std::string(reinterpret_cast<const char*>(bytes + 1), n);
  }
};

std::string CurrentKeyOf(DatabaseFile& db) {
  const size_t n = db.CurrentKey[0] < KeyChars ? db.CurrentKey[0] : KeyChars;
  return std::string(reinterpret_cast<const char*>(db.CurrentKey + 1), n);
}
void SetCurrentKey(DatabaseFile& db, const std::string& text) {
  KeyBuffer k(text);
  // The whole array is copied, so no characters of a longer earlier key remain behind a shorter
  // one.
  std::memcpy(db.CurrentKey, k.bytes, sizeof k.bytes);
}

FormValueBuffer* FormValuesOf(DatabaseFile& db) { return db.FormValues.get(); }

void ShowWorkRecord(DatabaseFile& db) {
  if (FormValueBuffer* values = FormValuesOf(db)) RecordToForm(*db.Header, db.WorkRecord(), *values);
}

// A step that found no record at all: the index is empty (or another
// station emptied it).
bool NoRecordCode(int16_t code) {
  return code == ErrNoKeyAtOrAfter || code == ErrNoLargerKey || code == ErrNoSmallerKey;
}

// Failures of kind 1 are the caller's to show; the engine layer has
// reported the others (through RetryLock and ReportDbError).
void ReportUnreported() {
  if (!EngineStatus && EngineErrorKind() == ErrorKindNotFound) SayDatabaseError();
}

// A change undone in save mode reports the undo, not what stopped it. A
// damaged index page on the record's path is met again by a search for its
// keys and reported as the defect it is, so that the next open offers the
// rebuild. The failure stays the caller's; the form's key is put back on
// its record for the steps. true when a defect was found.
bool LookForIndexDefect(DatabaseFile& db, const uint8_t* record) {
  if (record == nullptr || EngineStatus || EngineErrorKind() != ErrorKindSaveMode) return false;
  EngineStatusBlock failed;
  SaveEngineStatus(failed);
  uint16_t damaged = 0;
  for (uint16_t k = 1; k <= db.KeyCount && damaged == 0; ++k) {
    KeyBuffer key(db.MakeKey(record, k).Str());
    int32_t ref = 0;
    db.SeekKeyAtOrAfter(k, ref, key.bytes);
    if (!EngineStatus && EngineErrorCode == ErrFileDefect) damaged = k;
  }
  if (db.CurrentRef > 0 && damaged != db.KeyNr) {
    KeyBuffer key(CurrentKeyOf(db));
    int32_t ref = db.CurrentRef;
    db.SeekKeyAndRecord(db.KeyNr, ref, key.bytes, 0);
  }
  RestoreEngineStatus(failed);
  return damaged != 0;
}

}  // namespace

// Buffers, reference and key are reset together, because CurrentRef 0 is what StepWrap and
// RestorePosition take as "no position" and answer by going to the first record.
void ClearCurrentRecord(DatabaseFile& db) {
  db.ClearBuffers();
  db.CurrentRef = 0;
  SetCurrentKey(db, "");
}

bool ReadCurrentRecord(DatabaseFile& db) {
  if (db.WorkRecord() == nullptr) return false;
  if (db.CurrentRef <= 0) {
    // Record 0 is the data file's header.
    ClearCurrentRecord(db);
    return false;
  }
  db.FetchRecord(db.CurrentRef, db.WorkRecord());
  if (!EngineStatus) {
    ReportUnreported();
    return false;
  }
  if (db.RecordDeleted(db.WorkRecord())) {
    // A freed record: its key was stale.
    Say(" Error! ", "Record has been deleted by another user!");
    ClearCurrentRecord(db);
    return false;
  }
  ShowWorkRecord(db);
  return true;
}

bool GoFirstRecord(DatabaseFile& db) {
  if (db.KeyCount == 0) return false;
  int32_t ref = 0;
  KeyBuffer key("");
  db.SeekKeyAtOrAfter(db.KeyNr, ref, key.bytes);
  if (EngineStatus) {
    db.CurrentRef = ref;
    SetCurrentKey(db, key.Text());
    return ReadCurrentRecord(db);
  }
  // This code means there is nothing to show, which is no error, so the form is cleared without a
  // box. Other failures leave the position alone.
  if (EngineErrorCode == ErrNoKeyAtOrAfter)
    ClearCurrentRecord(db);
  else
    ReportUnreported();
  return false;
}

bool GoLastRecord(DatabaseFile& db) {
  // Starts from the first key because a single step back from there leaves the index. On an empty
  // index GoFirstRecord has already cleared the form.
  if (!GoFirstRecord(db)) return false;
  int32_t ref = db.CurrentRef;
  KeyBuffer key(CurrentKeyOf(db));
  // Back until the index is left before its first key; the next step back
  // comes in again at its end.
  do {
    // Usually one pass is enough; a pass succeeds only if a key now sorts before the one just
    // read, for instance one added by another station.
    db.StepKeyBack(db.KeyNr, ref, key.bytes);
  } while (EngineStatus);
  if (EngineErrorCode != ErrNoSmallerKey) {
    ReportUnreported();
    return ReadCurrentRecord(db);  // stays on the first record
  }
  // This step relies on where the failed one left the index, so no other index call may come
  // between them.
  db.StepKeyBack(db.KeyNr, ref, key.bytes);
  if (!EngineStatus) {
    if (NoRecordCode(EngineErrorCode)) {
      ClearCurrentRecord(db);
      return false;
    }
    ReportUnreported();
    return ReadCurrentRecord(db);
  }
  db.CurrentRef = ref;
  SetCurrentKey(db, key.Text());
  return ReadCurrentRecord(db);
}

namespace {

bool StepWrap(DatabaseFile& db, uint8_t keyNr, bool showMessage, bool forward) {
  if (db.CurrentRef <= 0) return GoFirstRecord(db);
  int32_t ref = db.CurrentRef;
  KeyBuffer key(CurrentKeyOf(db));
  auto step = [&] {
    if (forward)
      db.StepKeyForward(keyNr, ref, key.bytes);
    else
      db.StepKeyBack(keyNr, ref, key.bytes);
  };
  step();
  if (!EngineStatus) {
    const int16_t code = EngineErrorCode;
    if (code != (forward ? ErrNoLargerKey : ErrNoSmallerKey)) {
      if (NoRecordCode(code)) {
        ClearCurrentRecord(db);
        return false;
      }
      ReportUnreported();
      return ReadCurrentRecord(db);
    }
    step();  // past the end: in again at the other end
    if (!EngineStatus) {
      if (NoRecordCode(EngineErrorCode))
        ClearCurrentRecord(db);
      else
        ReportUnreported();
      return false;
    }
    if (showMessage)
      Say(" Information ", forward ? "End of database.  Resetting to first record."
                                   : "Beginning of database.  Resetting to last record.");
  }
  db.CurrentRef = ref;
  SetCurrentKey(db, key.Text());
  return ReadCurrentRecord(db);
}

}  // namespace

bool StepNextWrap(DatabaseFile& db, uint8_t keyNr, bool showMessage) { return StepWrap(db, keyNr, showMessage, true); }

bool StepPrevWrap(DatabaseFile& db, uint8_t keyNr, bool showMessage) { return StepWrap(db, keyNr, showMessage, false); }

bool SeekByText(DatabaseFile& db, uint8_t keyNr, const std::string& text) {
  SetCurrentKey(db, text);
  int32_t ref = 0;
  KeyBuffer key(text);
  db.SeekKeyAtOrAfter(keyNr, ref, key.bytes);
  // The key found may differ from the text: seeking "M" can land on "MILLER", and CurrentKey then
  // takes "MILLER" so that later steps start from a real key.
  if (EngineStatus) {
    db.CurrentRef = ref;
    SetCurrentKey(db, key.Text());
    if (ReadCurrentRecord(db)) return true;
    // The key was found but its record could not be shown. The form goes to the first record, yet
    // the result stays FALSE because the text was not reached.
    GoFirstRecord(db);
    return false;
  }
  if (EngineErrorCode != ErrNoKeyAtOrAfter) ReportUnreported();
  return false;
}

void RememberPosition(DatabaseFile& db, SavedPosition& pos) {
  // The key is built anew, since after an add or a modify the old CurrentKey may no longer belong
  // to the record.
  SetCurrentKey(db, db.CurrentRef > 0 ? db.KeyText(db.KeyNr) : std::string());
  pos.Ref = db.CurrentRef;
  pos.Key.AssignCut(CurrentKeyOf(db));
  pos.KeyNr = db.KeyNr;
}

namespace {

// The key's position on pos's record, so that the steps go on from it; false
// when the record (or its key) is gone and the form is on the first record.
bool FindPosition(DatabaseFile& db, const SavedPosition& pos) {
  db.CurrentRef = pos.Ref;
  SetCurrentKey(db, std::string(pos.Key.View()));
  db.KeyNr = pos.KeyNr;
  if (pos.Ref > 0) {
    int32_t ref = pos.Ref;
    KeyBuffer key(std::string(pos.Key.View()));
    db.SeekKeyAndRecord(db.KeyNr, ref, key.bytes, 0);
    if (EngineStatus) return true;
  }
  GoFirstRecord(db);
  return false;
}

// After the record on the form was stored: WorkRecord holds it as it was
// written, so it is shown from there, not read back.
void ShowStoredRecord(DatabaseFile& db) {
  SavedPosition p;
  RememberPosition(db, p);
  if (FindPosition(db, p)) ShowWorkRecord(db);
}

}  // namespace

void RestorePosition(DatabaseFile& db, const SavedPosition& pos) {
  if (FindPosition(db, pos) && !ReadCurrentRecord(db)) GoFirstRecord(db);
}

bool AddCurrentRecord(DatabaseFile& db) {
  FormValueBuffer* values = FormValuesOf(db);
  if (values == nullptr || db.WorkRecord() == nullptr) return false;
  FormToRecord(*db.Header, *values, db.WorkRecord());
  int32_t ref = 0;
  db.AddRecord(ref, db.WorkRecord());
  if (!EngineStatus || ref <= 0) {
    ReportUnreported();
    LookForIndexDefect(db, db.WorkRecord());
    return false;
  }
  db.CurrentRef = ref;
  ShowStoredRecord(db);
  return true;
}

bool ModifyCurrentRecord(DatabaseFile& db) {
  if (db.WorkRecord() == nullptr || db.SavedRecord() == nullptr || db.CurrentRef <= 0) return false;
  db.ModifyRecord(db.CurrentRef, db.SavedRecord(), db.WorkRecord());
  if (!LookForIndexDefect(db, db.WorkRecord())) LookForIndexDefect(db, db.SavedRecord());
  if (!EngineStatus) {
    // Another station changed the record: the report put the stored version
    // on the form, and it is what a second Save must find unchanged.
    if (EngineErrorCode == ErrRecordModified) {
      EngineStatusBlock failed;
      SaveEngineStatus(failed);
      if (db.CurrentRef > 0 && ReadCurrentRecord(db)) CopyRecordFields(*db.Header, db.WorkRecord(), db.SavedRecord());
      RestoreEngineStatus(failed);
    } else if (EngineErrorCode == ErrRecordDeleted) {
      // Another station deleted it: no Save can store these values any more.
      // The form goes on at the record that now follows it by key.
      EngineStatusBlock failed;
      SaveEngineStatus(failed);
      if (!SeekByText(db, db.KeyNr, CurrentKeyOf(db))) GoFirstRecord(db);
      RestoreEngineStatus(failed);
    }
    return false;
  }
  ShowStoredRecord(db);
  return true;
}

bool DeleteCurrentRecord(DatabaseFile& db) {
  if (db.CurrentRef <= 0 || db.WorkRecord() == nullptr) return false;
  db.DeleteRecord(db.CurrentRef, db.WorkRecord());
  if (!EngineStatus) {
    ReportUnreported();
    LookForIndexDefect(db, db.WorkRecord());
    GoFirstRecord(db);
    return false;
  }
  if (!StepNextWrap(db, db.KeyNr, true)) GoFirstRecord(db);
  return true;
}

std::string RecordStatusText(int32_t ref, int32_t count) {
  return " Rec # " + std::to_string(ref) + " of " + std::to_string(count) + " Total Records ";
}

int32_t DatabaseRecordCount(DatabaseFile& db) {
  const int32_t count = db.UsedRecordCount();
  // A count that a lock refused says nothing of the records: the last one stands.
  if (EngineStatus) db.LastRecordCount = count;
  return db.LastRecordCount;
}

void ShowRecordStatus(DatabaseFile& db) { SetStatusText(RecordStatusText(db.CurrentRef, DatabaseRecordCount(db))); }

bool BrowserCornersUsable(uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2) {
  // The default corners 8, 7, 73, 19 pass; 1, 7, 73, 19 fails on column 1, and equal left and
  // right columns fail the strict comparison.
  auto col = [](uint8_t v) { return v >= 2 && v <= 79; };
  auto row = [](uint8_t v) { return v >= 2 && v <= 24; };
  return col(x1) && col(x2) && row(y1) && row(y2) && x1 < x2 && y1 < y2;
}

// ---- the browser -------------------------------------------------------------------

std::string UnreadableRowText() {
  // The pattern has 5 characters, so 51 rounds give exactly 255.
  std::string line;
  while (line.size() < 255) line += "**   ";
  return line.substr(0, 255);
}

uint16_t RecordBrowserWindow::BuildRowText(BrowserRow& row) {
  if (row.Lines == nullptr) return 0;
  if (row.Status == 0 && db_.WorkRecord() != nullptr)
    row.Lines[0].AssignCut(RecordRowText(*db_.Header, db_.Layout(), db_.WorkRecord()));
  else
    row.Lines[0].AssignCut(UnreadableRowText());
  return 0;
}

void RecordBrowserWindow::CharTyped() {
  if (CurrentCommand() != kit::CmdChar) return;
  char c = static_cast<char>(kit::KeyChar(LastKey()));
  // Only a to z are raised, so "m" seeks "M"; other characters are sought as typed.
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  GotoKey(KeyString(std::string_view(&c, 1)), 0);
}

void BrowseIndex(DatabaseFile& db, uint8_t& x1, uint8_t& y1, uint8_t& x2, uint8_t& y2, const std::string& title,
                 const std::string& lowKey, const std::string& highKey, uint8_t keyNr) {
  SavedPosition p;
  RememberPosition(db, p);
  if (!BrowserCornersUsable(x1, y1, x2, y2)) {
    x1 = DefaultBrowserCorners[0];
    y1 = DefaultBrowserCorners[1];
    x2 = DefaultBrowserCorners[2];
    y2 = DefaultBrowserCorners[3];
  }
  if (db.WorkRecord() == nullptr) return;
  if (!InitBrowserKeys()) {
    Say("Error!", "Error # " + std::to_string(kit::err::NoMemory) + " initializing browser window.");
    return;
  }
  RecordBrowserWindow win(db);
  db.FieldNameLine = db.FieldHeaderLine();
  const KeyString low(lowKey);
  const KeyString high = highKey.empty() ? KeyString::Highest() : KeyString(highKey);
  if (!win.Init(x1, y1, x2, y2, WaitColors, db.Block, 1, 25, keyNr, low, high, db.FieldNameLine, "", db.WorkRecord(),
                db.RecordLength, false, 0x0727 | kit::wResizeable)) {
    const uint16_t code = kit::LastCreateError();
    Say("Error!", "Error # " + std::to_string(code) + " initializing browser window.");
    return;
  }
  db.BrowserWin = &win;
  DecorateRecordWindow(win, title, WaitColors);
  win.SetHelpIndex(BrowserHelp);
  win.SetKeyNumber(keyNr);
  // On the form's record when it is in the list, else at the list's start.
  win.GotoKey(keyNr == p.KeyNr ? KeyString(p.Key.View()) : low, keyNr == p.KeyNr ? p.Ref : 0);
  win.SetRefreshDelay(static_cast<uint32_t>(Settings.RefreshDelay) * 1000u);
  win.SetHeaderFooter(db.FieldNameLine, " Sorted by " + db.KeyName(win.KeyNumber()));
  uint8_t command = 0;
  for (;;) {
    command = win.Run();
    if (command == kit::CmdMouseDown) {
      if (win.HandleFrameClick() == kit::hsClose) command = kit::CmdQuit;
    } else if (command == kit::CmdAccept) {
      bool same = false;
      win.RecheckCurrentRow(same);
      const int32_t ref = win.CurrentRef();
      if (same && ref > 0) {
        db.CurrentRef = ref;
        SetCurrentKey(db, db.KeyText(db.KeyNr));
        RememberPosition(db, p);
      } else {
        Say(" Error! ", "Could not find record.");
      }
      RestorePosition(db, p);
    }
    if (command == kit::CmdAccept || command == kit::CmdQuit || command == kit::CmdError) break;
  }
  if (command == kit::CmdQuit || command == kit::CmdError) RestorePosition(db, p);
  x1 = static_cast<uint8_t>(win.X1());
  y1 = static_cast<uint8_t>(win.Y1());
  x2 = static_cast<uint8_t>(win.X2());
  y2 = static_cast<uint8_t>(win.Y2());
  win.Hide();
  db.BrowserWin = nullptr;
}

}  // namespace app
