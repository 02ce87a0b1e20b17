// The record operations of the database being worked on: reading the
// current record into the form, stepping by key with wrap-around, first,
// last, seeking by a key text, coming back to a saved position, add,
// modify and delete of the record on the form, the status line, and the
// record browser opened on the form's record.
//
// They work on the DatabaseFile's CurrentRef, CurrentKey and KeyNr and on
// WorkRecord, SavedRecord and the form's values. When the index is empty
// (or the last record was deleted) the form is cleared and CurrentRef is 0:
// record 0 (the data file's header) and freed records are never shown.
#pragma once

#include <cstdint>
#include <string>

#include "app/recordform.h"
#include "browser/browserwindow.h"
#include "platform/core/text.h"

namespace app {

// A place to come back to: the record, its key text and the key number.
struct SavedPosition {
  int32_t Ref = 0;
  platform::Text<30> Key;
  uint8_t KeyNr = 1;
};

// CurrentRef into WorkRecord and the form. false after the error box; also
// false (the form cleared, nothing shown) when there is no current record.
bool ReadCurrentRecord(DatabaseFile& db);
// The first record by KeyNr; true when one is shown. An empty index clears
// the form silently.
bool GoFirstRecord(DatabaseFile& db);
// The last record by KeyNr; true when one is shown.
bool GoLastRecord(DatabaseFile& db);
// The next (previous) record by keyNr, from the last to the first (first to
// last) with the box when showMessage. true when a record is shown.
bool StepNextWrap(DatabaseFile& db, uint8_t keyNr, bool showMessage);
bool StepPrevWrap(DatabaseFile& db, uint8_t keyNr, bool showMessage);
// The first record whose key keyNr is at or after text (cut to 30; not
// upper-cased here). true when it is shown.
bool SeekByText(DatabaseFile& db, uint8_t keyNr, const std::string& text);

void RememberPosition(DatabaseFile& db, SavedPosition& pos);
void RestorePosition(DatabaseFile& db, const SavedPosition& pos);

// The form's values as a new record; true when the add succeeded (the new
// record is then shown as written, found again by its key), whatever finding
// it gave.
bool AddCurrentRecord(DatabaseFile& db);
// WorkRecord, which the caller has filled from the form's values, over the
// record shown, which must still be as SavedRecord holds it; true when the
// record was written (it is then shown as written, found again by its key). When another
// station changed it meanwhile, the stored version is on the form and in
// SavedRecord, so a second Save writes what the user sees.
bool ModifyCurrentRecord(DatabaseFile& db);
// Deletes the record shown and steps to the next (the first after the
// last); true when it was deleted.
bool DeleteCurrentRecord(DatabaseFile& db);

// " Rec # <CurrentRef> of <count> Total Records "
std::string RecordStatusText(int32_t ref, int32_t count);
void ShowRecordStatus(DatabaseFile& db);
int32_t DatabaseRecordCount(DatabaseFile& db);
// No record on the form: the values and both records cleared, CurrentRef 0.
void ClearCurrentRecord(DatabaseFile& db);

// The browser of the form: each row's text from the record the browser
// read into WorkRecord, and a typed letter jumps to the first key at or
// after it.
class RecordBrowserWindow : public browser::BrowserWindow {
 public:
  explicit RecordBrowserWindow(DatabaseFile& db) : db_(db) {}
  uint16_t BuildRowText(browser::BrowserRow& row) override;
  void CharTyped() override;

 private:
  DatabaseFile& db_;
};
// The text of a row whose record could not be read.
std::string UnreadableRowText();

// The record browser over key keyNr between lowKey and highKey (empty: no
// upper bound), opened on the form's record. The corners are brought into
// range and stored back when the window was moved or resized.
void BrowseIndex(DatabaseFile& db, uint8_t& x1, uint8_t& y1, uint8_t& x2, uint8_t& y2, const std::string& title,
                 const std::string& lowKey, const std::string& highKey, uint8_t keyNr);
// The default browser corners, and whether stored corners can be used.
constexpr uint8_t DefaultBrowserCorners[4] = {8, 7, 73, 19};
bool BrowserCornersUsable(uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2);

}  // namespace app
