// The work on one database: the record object of the open database, and the
// steps of the session (app/session.h) that opens (or creates) it, runs the
// record form and closes it.
//
// DatabaseFile gives the engine layer what it asks of the application: the
// keys and the record comparison (from the header file and the layout), the
// lock retries with the user's question, the rebuild progress and the error
// reports. It holds what the record form works on: the current record's
// reference and key, the header's record length and field count, the form's
// value slots and the windows it opens.
//
// The parts that show a database (the new-database dialog, the layout
// designer, the record form and its command loop) are the session's call
// points, handed to the object when it is made with the state it shares and
// the frame's values it reads (DatabaseWiring), so that tests can put their
// own. The session calls them; the object itself only reads the form's
// record again after an engine error. Its messages go through the message
// layer (app/messages.h), as every part's do.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/dialogs/messagebox.h"
#include "app/headerfile.h"
#include "app/layoutfile.h"
#include "app/messages.h"
#include "engine/fileblockobject.h"
#include "engine/keypages.h"
#include "kit/window.h"
#include "platform/core/heap.h"

namespace app {

// What the record form is doing (DatabaseFile::FormMode).
enum class RecordFormMode : uint8_t {
  Viewing = 0,      // a record is seen
  NewRecord = 1,    // a record is being added
  Editing = 2,      // the record shown is being edited
  Creating = 3,     // the layout designer makes a new database
  Redesigning = 4,  // the layout designer changes this one
};

struct FormValueBuffer;
class RecordBrowserWindow;
class DatabaseFile;

// ---- the session's call points -----------------------------------------------

struct DatabaseSessionParts {
  // The full ".DAT" name of the database to create (DatabaseDescription set
  // by the dialog); empty when the user cancelled. None installed: cancelled.
  std::function<std::string()> NewDatabaseDialog;
  // Makes the header and layout files of a new database (RecordFormMode::Creating); false
  // when it gave no dialog. None installed: false.
  std::function<bool(DatabaseFile&)> LayoutDesigner;
  // Builds the record form: reads the header and the layout, allocates
  // WorkRecord and SavedRecord, sets RecordLength, FieldCount and KeyCount;
  // false when there is no form (it has said why). None installed:
  // LoadRecordDefinition, which does the same without a window.
  std::function<bool(DatabaseFile&)> CreateRecordForm;
  // The form's command loop; it ends when the user leaves the database, and
  // disposes of the form. None installed: nothing runs.
  std::function<void(DatabaseFile&)> RunRecordForm;
  // Disposes of a form that was built but never run (the open stopped after
  // the form was made).
  std::function<void(DatabaseFile&)> DisposeRecordForm;
  // The record operations the session and the error reports use: the first
  // record by key 1 onto the form, and the current record read again.
  std::function<void(DatabaseFile&)> GoFirstRecord;
  std::function<bool(DatabaseFile&)> ReadCurrentRecord;
};

// What a DatabaseFile is made with. The frame owns the values and may change
// them between sessions; the object reads them where it was given them.
struct DatabaseWiring {
  DatabaseSessionParts& Parts;
  std::string& DatabasePath;         // the database worked on (the frame's CurrentDatabasePath)
  const std::string& VersionNumber;  // written into the layout file
  const uint16_t& LockWaitLimit;     // milliseconds of lock waits before the question
  FieldLayoutList& Layout;           // the form's entries, shared by the converters of the database
  RecordFormMode& FormMode;          // what the record form is doing
};

// ---- the texts -----------------------------------------------------------------

extern const char* const LockQuestionText;      // "A lock prevents the operation.  Try operation again?"
extern const char* const IndexMissingText;      // ErrFileDefect
extern const char* const KeyLengthChangedText;  // ErrKeyLengthMismatch
extern const char* const RebuildingText;        // the rebuild window's first line
extern const char* const BeingRebuiltText;      // a ".SAV" beside the database

// A ".SAV" beside the database at path is left by a reorganisation or
// rebuild that was cut off, belongs to one running at another station, or
// to nothing at all. While another station has a file of the database open
// it stays, and the answer is false: the database is being rebuilt there.
// Otherwise a run cut off is undone (the save file holds every record: the
// database then opens and offers the rebuild), and a save file that belongs
// to nothing is kept aside as "<stem>.SA1" to "<stem>.SA9"; true.
bool UndoInterruptedRebuild(const std::string& path);

// A database name that holds ";" is refused (the engine would read it as the
// names of several files), after the box.
bool DatabaseNameIsUsable(const std::string& path);

// ---- the object ------------------------------------------------------------------

class DatabaseFile : public engine::FileblockObject {
 public:
  explicit DatabaseFile(const DatabaseWiring& wiring);
  // Frees the value slots and the record buffers, and when OwnsFormState the
  // layout list. It does not close the
  // Fileblock (CloseDatabase does); the base class closes, without asking,
  // what is still open.
  ~DatabaseFile() override;

  // What the object was made with.
  const DatabaseWiring& Wiring() const { return wiring_; }
  DatabaseSessionParts& Parts() const { return wiring_.Parts; }
  FieldLayoutList& Layout() const { return wiring_.Layout; }
  RecordFormMode& FormMode() const { return wiring_.FormMode; }

  // ---- the session's steps, in the order app/session.h takes them ----
  // The object's state for a new session; it owns the form state from now on.
  void BeginSession();
  // HeaderFilePath, the description and the window corners for opening
  // CurrentDatabasePath; false after the boxes.
  bool ReadLayoutHeader();
  // The Fileblock of CurrentDatabasePath opened (a rebuild cut off undone
  // first); false after the boxes.
  bool OpenForSession();
  // CurrentDatabasePath and HeaderFilePath set to path's, and every file of a
  // database of that name erased; false after the box when the name is not
  // usable or another station works on the database.
  bool PrepareCreate(const std::string& path);
  // The Fileblock made for the record definition and the layout file written;
  // false after the boxes.
  bool CreateForSession();
  // The close after the record form (CloseDatabase), the header freed.
  void EndSession();
  // What is still open closed without asking, after memory ran out.
  void AbandonSession();

  // Closes the Fileblock and rewrites the layout file; an index found
  // damaged while it was open is marked on disk, so that the next open
  // offers the rebuild. false after the boxes
  // when the close failed (the Fileblock stays with the object) or the layout
  // file could not be written (the Fileblock is closed then).
  bool CloseDatabase();
  bool CreateFileblock(const std::string& path);
  // Opens; a missing or damaged index, one whose key length changed or is
  // not the one the keys are made for, and a journal that cannot be
  // replayed are offered for rebuilding. false when nothing is open.
  bool OpenFileblock(const std::string& path);
  bool RebuildIndex();
  void OpenRebuildWindow();
  void CloseRebuildWindow();
  // The header file of HeaderFilePath read into Header.
  bool ReadHeaderFile();
  // What the record form stands on, without the form: the header read, the
  // layout loaded (the default layout made and written when the database
  // has none), WorkRecord and SavedRecord made, RecordLength,
  // FieldCount and KeyCount set, the buffers cleared. false after a box.
  bool LoadRecordDefinition();
  // The layout file rewritten from the description, the corners and
  // Layout(), under the wait window. false after a box.
  bool WriteLayoutFile();

  // ---- the virtual operations ----
  platform::Text255 MakeKey(const void* record, uint16_t keyNr) override;
  bool RecordsEqual(const void* a, const void* b) override;
  bool RetryLock() override;
  void ShowRebuildProgress(uint16_t keyNr, int32_t done, int32_t added, void* record, uint16_t length) override;
  // Leaves the status words as it found them.
  void ReportDbError() override;
  virtual void KeyLengths(engine::KeyDefinitions& keys);
  virtual std::string KeyText(uint16_t keyNr);
  virtual void ClearBuffers();
  virtual std::string KeyName(uint16_t keyNr);
  virtual std::string FieldHeaderLine();

  // ---- the fields ----
  int32_t CurrentRef = 0;                          // the record on the form; 0 for none
  int32_t LastRecordCount = 0;                     // the last count the engine gave
  uint8_t CurrentKey[engine::KeyTextBytes] = {0};  // its key for KeyNr: length byte, characters
  uint8_t KeyNr = 1;                               // the form always follows key 1
  // The header's numbers; the Fileblock's own are FileblockObject::RecordLength()
  // and FileblockObject::KeyCount().
  int32_t RecordLength = 0;
  uint8_t KeyCount = 1;     // FieldCount - 1: every field has a key
  uint16_t FieldCount = 0;  // "Del" included
  std::unique_ptr<FormValueBuffer> FormValues;
  std::unique_ptr<kit::RawWindow> RebuildWindow;
  RecordBrowserWindow* BrowserWin = nullptr;
  std::string FieldNameLine;
  // The header the records follow (a converter points it at another).
  HeaderFile* Header = &CurrentHeaderFile;
  // The layout list belongs to this object's work (set by BeginSession):
  // the destructor disposes of it.
  bool OwnsFormState = false;

  // The record shown on the form and the copy taken when New or Edit begins:
  // RecordLength bytes each (one when it is 0), made by LoadRecordDefinition;
  // null before.
  uint8_t* WorkRecord() const { return workRecord_.data(); }
  uint8_t* SavedRecord() const { return savedRecord_.data(); }

 private:
  DatabaseWiring wiring_;
  platform::heap::Block workRecord_;
  platform::heap::Block savedRecord_;

  bool HeaderMatchesFileblock();
  bool RebuildAfterRefusedReplay(const std::string& path);
  bool IndexKeysFit();

  // A file defect (ErrFileDefect) was reported while the Fileblock was open.
  bool indexDefect_ = false;
};

// Sets the data file's in-use mark, which the engine leaves on a database
// that was not closed properly: its next open reports ErrFileDefect and offers the
// rebuild. false when the file could not be written.
bool MarkForRebuild(const std::string& dataPath);

// The stem of a database's full name: the name without its extension.
std::string DatabaseStem(const std::string& path);

// Every file of the database at stem, the data file first: the data, header,
// dialog, layout, index, save and log files and the rebuild's own index
// (unless a database has the rebuild's name). A database made or deleted
// under the name takes all of them with it, so that nothing of an earlier
// one is taken for its own.
std::vector<std::string> DatabaseFileNames(const std::string& stem);

// The name a journal that cannot be replayed is kept under: the first of
// "<stem>.BAD", "<stem>.BA1" .. "<stem>.BA9", "<stem>.B10" .. "<stem>.B99",
// "<stem>.C00" .. "<stem>.Z99" that does not exist; empty when every one does.
std::string JournalAsideName(const std::string& stem);

}  // namespace app
