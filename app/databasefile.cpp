#include "app/databasefile.h"

#include <algorithm>
#include <limits>
#include <new>

#include "app/values.h"

#include "app/dialogs/framework.h"
#include "app/dialogs/messagebox.h"
#include "app/paths.h"
#include "app/settings.h"
#include "app/status.h"
#include "engine/doslayer.h"
#include "engine/fileblock.h"
#include "engine/rebuild.h"
#include "engine/reorganise.h"
#include "engine/status.h"
#include "kit/fileutil.h"
#include "kit/screen.h"
#include "platform/core/path.h"
#include "platform/core/random.h"
#include "platform/dos/dos.h"

using namespace engine;

namespace app {

const char* const LockQuestionText = "A lock prevents the operation.  Try operation again?";
const char* const IndexMissingText = "The database index is missing.  Rebuild it?";
const char* const KeyLengthChangedText =
    "The maximum length of an index key has changed.  The index must be rebuilt.  Rebuild it?";
const char* const RebuildingText = "Rebuilding database index...  Please wait.";
const char* const BeingRebuiltText =
    "The database is currently being rebuilt by another user.  Please try again later.";

namespace {

// The rebuild window's numbers: column and width.
constexpr int ProgressColumn = 35;
constexpr std::size_t ProgressWidth = 9;
// The labels are 18 characters long, so they end just before the numbers: 17 + 18 = 35, which is
// ProgressColumn. Changing a label's length means moving that column.
constexpr int LabelColumn = 17;
constexpr uint8_t RebuildTextAttr = 0x70;

// A file that another station has open cannot be opened exclusively.
bool InUseElsewhere(const std::string& path) {
  namespace dos = platform::dos;
  if (!dos::Exists(path)) return false;
  const dos::Result r = dos::Open(path, dos::ReadWrite | dos::DenyAll);
  if (r.Ok()) {
    dos::Close(r.handle);
    return false;
  }
  return r.error == dos::SharingViolation;
}

}  // namespace

bool DatabaseNameIsUsable(const std::string& path) {
  if (path.find(';') == std::string::npos) return true;
  Say(" Error! ", "The name " + path + " cannot be used for a database: it contains \";\".");
  return false;
}

bool UndoInterruptedRebuild(const std::string& path) {
  const std::string stem = DatabaseStem(path);
  if (!kit::FileExists(stem + ".SAV")) return true;
  for (const std::string& ext : {std::string(".SAV"), std::string(".DAT"), std::string(".IX"), std::string(".DIA"),
                                 std::string(RebuildStemSuffix) + ".IX"})
    if (InUseElsewhere(stem + ext)) return false;
  EngineStatusBlock saved;
  SaveEngineStatus(saved);
  NotTheOutcome(UndoInterruptedReorganisation(stem));
  RestoreEngineStatus(saved);
  return true;
}

namespace {

// Pads with blanks on the right so that a short number wipes a longer one written before it: 7
// over 1200 leaves no old digits. A number of more than nine digits is written whole.
std::string PaddedNumber(int32_t n) {
  std::string s = std::to_string(n);
  if (s.size() < ProgressWidth) s.resize(ProgressWidth, ' ');
  return s;
}

}  // namespace

std::string DatabaseStem(const std::string& path) { return platform::WithoutExtension(path); }

std::vector<std::string> DatabaseFileNames(const std::string& stem) {
  std::vector<std::string> names;
  for (const char* ext : {".DAT", ".DBH", ".DIA", ".INF", ".IX", ".SAV", ".MSG"}) names.push_back(stem + ext);
  const std::string rebuildStem = stem + std::string(RebuildStemSuffix);
  if (!kit::FileExists(rebuildStem + ".DAT")) names.push_back(rebuildStem + ".IX");
  return names;
}

std::string JournalAsideName(const std::string& stem) {
  for (const char* ext : {".BAD", ".BA1", ".BA2", ".BA3", ".BA4", ".BA5", ".BA6", ".BA7", ".BA8", ".BA9"})
    if (!kit::FileExists(stem + ext)) return stem + ext;
  // Older journals kept aside must not lock the database out: the names go
  // on as ".B10" to ".B99", then ".C00" to ".Z99".
  for (char letter = 'B'; letter <= 'Z'; ++letter)
    for (int n = letter == 'B' ? 10 : 0; n <= 99; ++n) {
      const std::string name = stem + "." + letter + char('0' + n / 10) + char('0' + n % 10);
      if (!kit::FileExists(name)) return name;
    }
  return std::string();
}

// ---- life -------------------------------------------------------------------------

DatabaseFile::DatabaseFile(const DatabaseWiring& wiring) : wiring_(wiring) {}

DatabaseFile::~DatabaseFile() {
  CloseRebuildWindow();
  if (OwnsFormState) {
    Layout().Clear();
    LayoutFieldCount = 0;
  }
}

// ---- the session's steps (app/session.h leads them) ------------------------------------

void DatabaseFile::BeginSession() {
  OwnsFormState = true;
  FormValues = std::make_unique<FormValueBuffer>();
  Layout().Clear();
  LayoutFieldCount = 0;
  CurrentRef = 0;
  CurrentKey[0] = 0;
  KeyNr = 1;
  RecordLength = 0;
  KeyCount = 1;
  indexDefect_ = false;
}

bool DatabaseFile::ReadLayoutHeader() {
  const std::string stem = DatabaseStem(wiring_.DatabasePath);
  HeaderFilePath = stem + ".DBH";
  const std::string layoutPath = stem + ".INF";
  // A database without a layout file opens with the default layout, which
  // the form's loading makes and writes.
  InfHeader inf;
  const AppStatus st = ReadInfHeader(layoutPath, kit::FileExists(HeaderFilePath), inf);
  if (!st.Ok() && st.error != AppError::NotFound) {
    if (!st.message.empty()) Say(" Error! ", st.message);
    Say(" Error! ", "The file " + layoutPath + " could not be read correctly!");
    return false;
  }
  DatabaseDescription = inf.Description;
  WindowCorners = inf.Corners;
  return true;
}

bool DatabaseFile::OpenForSession() {
  if (!UndoInterruptedRebuild(wiring_.DatabasePath)) {
    Say(" Error! ", BeingRebuiltText);
    return false;
  }
  return OpenFileblock(wiring_.DatabasePath);
}

bool DatabaseFile::PrepareCreate(const std::string& path) {
  if (!DatabaseNameIsUsable(path)) return false;
  wiring_.DatabasePath = path;
  const std::string stem = DatabaseStem(path);
  HeaderFilePath = stem + ".DBH";
  // Replacing the files of a database that another station works on would
  // leave it with a foreign header: refuse before anything is erased.
  const std::vector<std::string> files = DatabaseFileNames(stem);
  for (const std::string& file : files) {
    if (InUseElsewhere(file)) {
      Say(" Error! ", "The database " + path + " is in use and cannot be replaced.");
      return false;
    }
  }
  EraseFile(HeaderFilePath);
  for (const std::string& file : files) EraseFile(file);
  return true;
}

bool DatabaseFile::CreateForSession() {
  if (!CreateFileblock(wiring_.DatabasePath)) {
    // The engine's reason first (a record too short for the data file, a
    // disk that is full, ...).
    SayDatabaseError();
    Say(" Error! ", "The file " + wiring_.DatabasePath + " could not be created.");
    return false;
  }
  // A failure has been shown; the close writes the layout file again.
  WriteLayoutFile();
  return true;
}

void DatabaseFile::EndSession() {
  CloseDatabase();
  Header->Destroy();
}

void DatabaseFile::AbandonSession() {
  if (Block != nullptr) FileblockObject::Close();
  Header->Destroy();
  Say(" Error! ", "Out Of Memory");
}

bool DatabaseFile::ReadHeaderFile() {
  Header->Destroy();
  AppStatus st = Header->Open(HeaderFilePath);
  if (st.Ok()) st = Header->Close();
  if (!st.Ok()) {
    // A damaged file says what is wrong with it before the usual box.
    if (st.error == AppError::BadFormat && !st.message.empty()) Say(" Error! ", st.message);
    Say(" Error! ", "Could not open header file!");
    return false;
  }
  return true;
}

bool DatabaseFile::LoadRecordDefinition() {
  if (!ReadHeaderFile()) return false;
  DefaultLayoutResult made;
  const AppStatus st = LoadFieldLayouts(DatabaseStem(HeaderFilePath) + ".INF", *Header, wiring_.VersionNumber,
                                        DatabaseDescription, WindowCorners, Layout(), LayoutFieldCount, &made);
  if (made.tooManyFields) Say(" Error! ", "Too many fields to display!");
  if (made.unknownType) Say("", "Unknown Field Type!");
  if (!st.Ok()) {
    Say(" Error! ", st.message);
    return false;
  }
  RecordLength = Header->RecordLength();
  FieldCount = Header->FieldCount();
  KeyCount = static_cast<uint8_t>(FieldCount > 0 ? FieldCount - 1 : 0);
  workRecord_.Reset();
  savedRecord_.Reset();
  const std::size_t n = RecordLength > 0 ? static_cast<std::size_t>(RecordLength) : 1;
  workRecord_ = platform::heap::Block(n, true);
  savedRecord_ = platform::heap::Block(n, true);
  if (!workRecord_ || !savedRecord_) {
    workRecord_.Reset();
    savedRecord_.Reset();
    Say(" Error! ", "Out Of Memory");
    return false;
  }
  ClearBuffers();
  return true;
}

bool DatabaseFile::WriteLayoutFile() {
  std::unique_ptr<kit::RawWindow> wait;
  OpenWaitWindow(wait, "Writing INF file...  Please wait.", 1, 0);
  const AppStatus st = WriteInfFile(DatabaseStem(wiring_.DatabasePath) + ".INF", wiring_.VersionNumber,
                                    DatabaseDescription, WindowCorners, Layout());
  CloseWaitWindow(wait);
  if (!st.Ok()) {
    Say(" Error! ", st.message);
    return false;
  }
  return true;
}

bool DatabaseFile::CloseDatabase() {
  if (!FileblockObject::Close()) {
    SayDatabaseError();
    Say(" Error! ", "The file " + wiring_.DatabasePath + " could not be closed.");
    return false;
  }
  // The close writes the data header as clean; a damaged index would be
  // trusted again by the next open.
  if (indexDefect_ && MarkForRebuild(wiring_.DatabasePath)) indexDefect_ = false;
  return WriteLayoutFile();
}

bool MarkForRebuild(const std::string& dataPath) {
  namespace dos = platform::dos;
  const dos::Result r = dos::Open(dataPath, dos::ReadWrite | dos::DenyNone);
  if (!r.Ok()) return false;
  const uint8_t one = 1;
  dos::Result size = dos::FileSize(r.handle);
  bool ok = size.Ok() && size.count > uint32_t(DataInUseOffset);
  if (ok) ok = dos::Seek(r.handle, uint32_t(DataInUseOffset)).Ok();
  if (ok) {
    const dos::Result w = dos::Write(r.handle, &one, 1);
    ok = w.Ok() && w.count == 1;
  }
  if (ok) ok = dos::Commit(r.handle).Ok();
  if (!dos::Close(r.handle).Ok()) ok = false;
  return ok;
}

// ---- the Fileblock ---------------------------------------------------------------------

bool DatabaseFile::CreateFileblock(const std::string& path) {
  std::unique_ptr<kit::RawWindow> wait;
  OpenWaitWindow(wait, "Creating database...  Please wait.", 1, 0);
  KeyDefinitions keys;
  KeyLengths(keys);
  const bool ok = FileblockObject::Create(DatabaseStem(path), RecordLength, KeyCount, keys, false, false,
                                          Settings.UseSaveMode, Settings.NetworkType != 0);
  CloseWaitWindow(wait);
  return ok;
}

bool DatabaseFile::OpenFileblock(const std::string& path) {
  std::unique_ptr<kit::RawWindow> wait;
  OpenWaitWindow(wait, "Opening database...  Please wait.", 1, 0);
  const bool opened =
      FileblockObject::Open(DatabaseStem(path), false, false, Settings.UseSaveMode, Settings.NetworkType != 0);
  CloseWaitWindow(wait);
  if (opened) return HeaderMatchesFileblock() && IndexKeysFit();
  const int16_t code = EngineErrorCode;
  if (code == ErrRepairFailed) return RebuildAfterRefusedReplay(path);
  if (code == ErrFileDefect || code == ErrKeyLengthMismatch) {
    const std::string question = code == ErrFileDefect ? IndexMissingText : KeyLengthChangedText;
    const int answer = DbMessages.Choice ? DbMessages.Choice(" Error ", question, "&Yes", "&No") : 2;
    if (answer != 1) return false;
    if (RebuildIndex()) return HeaderMatchesFileblock();
    Say(" Error! ", "The database index could not be rebuilt!");
    return false;
  }
  SayDatabaseError();
  return false;
}

// The journal of an interrupted change that cannot be put back leaves the
// index in an unknown state, and every open would fail on it again. The
// records are all in the data file: the journal is kept aside for whoever
// wants to look at it, and the index is built anew from them.
bool DatabaseFile::RebuildAfterRefusedReplay(const std::string& path) {
  const std::string stem = DatabaseStem(path);
  const std::string journal = stem + ".DIA";
  const std::string aside = JournalAsideName(stem);
  if (aside.empty()) {
    SayDatabaseError();
    return false;
  }
  // Both beside the database: their names are enough, and the question fits its box.
  const std::string question = "The journal in " + platform::FileNameOf(journal) + " cannot be replayed.  Keep it as " +
                               platform::FileNameOf(aside) + " and rebuild the index from the data file?";
  const int answer = DbMessages.Choice ? DbMessages.Choice(" Error ", question, "&Yes", "&No") : 2;
  if (answer != 1) return false;
  if (!platform::dos::Rename(journal, aside).Ok()) {
    Say(" Error! ",
        "The file " + platform::FileNameOf(journal) + " could not be renamed to " + platform::FileNameOf(aside) + ".");
    return false;
  }
  if (RebuildIndex()) return HeaderMatchesFileblock();
  Say(" Error! ", "The database index could not be rebuilt!");
  return false;
}

// An index made with shorter keys than the ones made now opens, but a value
// whose key is longer is refused ("Key too long"): offered for rebuilding.
// Declined, the database opens with the index it has.
bool DatabaseFile::IndexKeysFit() {
  KeyDefinitions keys;
  KeyLengths(keys);
  bool fit = true;
  for (uint16_t k = 1; k <= Block->KeyCount && k <= std::size(keys.Keys); ++k)
    if (keys.Keys[k - 1].KeyLength != 0 && Descriptor(*Block, k).KeyLength != keys.Keys[k - 1].KeyLength) fit = false;
  if (fit) return true;
  const int answer = DbMessages.Choice ? DbMessages.Choice(" Error ", KeyLengthChangedText, "&Yes", "&No") : 2;
  if (answer != 1) return true;
  if (!FileblockObject::Close()) {
    // Still open as it was.
    SayDatabaseError();
    return true;
  }
  if (RebuildIndex()) return HeaderMatchesFileblock();
  Say(" Error! ", "The database index could not be rebuilt!");
  return false;
}

// Records are read into buffers of the header's length and keyed by its
// fields: a data file of another shape would be read past its buffers.
bool DatabaseFile::HeaderMatchesFileblock() {
  if (FileblockObject::RecordLength() == RecordLength && FileblockObject::KeyCount() == KeyCount) return true;
  EngineStatusBlock saved;
  SaveEngineStatus(saved);
  FileblockObject::Close();
  RestoreEngineStatus(saved);
  Say(" Error! ",
      "The header file " + HeaderFilePath + " does not describe the records of " + wiring_.DatabasePath + ".");
  return false;
}

bool DatabaseFile::RebuildIndex() {
  OpenRebuildWindow();
  KeyDefinitions keys;
  KeyLengths(keys);
  const bool ok =
      Reorganize(DatabaseStem(wiring_.DatabasePath), RecordLength, KeyCount, keys,
                 {.AddEmptyKeys = true, .SaveMode = Settings.UseSaveMode, .Net = Settings.NetworkType != 0});
  if (!ok) SayDatabaseError();
  if (ok) indexDefect_ = false;
  CloseRebuildWindow();
  // A data file cut short loses the records it no longer holds: the
  // rebuild keeps the others, and the user must know.
  if (ok && RebuildRecordsCounted > RebuildRecordsKept && RebuildRecordsKept >= 0)
    Say(" Warning ", "The database index was rebuilt with " + std::to_string(RebuildRecordsKept) + " of the " +
                         std::to_string(RebuildRecordsCounted) +
                         " records.  The others were missing from the data file.");
  return ok;
}

void DatabaseFile::OpenRebuildWindow() {
  // A window left from an earlier rebuild is closed first, or its pointer would be overwritten and
  // the window lost.
  CloseRebuildWindow();
  OpenWaitWindow(RebuildWindow, RebuildingText, 4, 0);
  if (RebuildWindow == nullptr) return;
  RebuildWindow->WriteAt(LabelColumn, 2, "Working on Key #: ", RebuildTextAttr);
  RebuildWindow->WriteAt(LabelColumn, 3, "Records Read    : ", RebuildTextAttr);
  RebuildWindow->WriteAt(LabelColumn, 4, "Records Written : ", RebuildTextAttr);
  kit::TheScreen().Flush();
}

void DatabaseFile::CloseRebuildWindow() {
  if (RebuildWindow == nullptr) return;
  if (RebuildWindow->IsTop()) RebuildWindow->Hide();
  CloseWaitWindow(RebuildWindow);
}

void DatabaseFile::ShowRebuildProgress(uint16_t key, int32_t done, int32_t added, void*, uint16_t) {
  if (RebuildWindow == nullptr || !RebuildWindow->IsShown()) return;
  RebuildWindow->WriteAt(ProgressColumn, 2, PaddedNumber(key), RebuildTextAttr);
  RebuildWindow->WriteAt(ProgressColumn, 3, PaddedNumber(done), RebuildTextAttr);
  RebuildWindow->WriteAt(ProgressColumn, 4, PaddedNumber(added), RebuildTextAttr);
  kit::TheScreen().FlushIfDue();
}

// ---- the engine layer's questions ------------------------------------------------------

bool DatabaseFile::RetryLock() {
  if (EngineStatus) return false;
  switch (EngineErrorKind()) {
    case ErrorKindNotFound:
      return false;
    case ErrorKindLocked: {
      const int32_t limit = wiring_.LockWaitLimit;
      // The engine call waited for its lock too (768 ms for a read lock):
      // counted, the question comes after the allowance in all, not after
      // that many of our own pauses.
      LockWaitMs = static_cast<int32_t>(
          std::min<int64_t>(int64_t{LockWaitMs} + LastCallMs, std::numeric_limits<int32_t>::max()));
      LastCallMs = 0;
      if (LockWaitMs < limit) {
        int32_t w = static_cast<int32_t>(platform::Random(LockRetryDelayMs)) + 1;
        if (LockWaitMs + w > limit) w = limit - LockWaitMs;
        LockRetryPause(w);
        LockWaitMs += w;
        // The repeated call waits for its lock no longer than is left.
        LockWaitLeftMs = limit - LockWaitMs;
        return true;
      }
      if (!Declined(" Error! ", LockQuestionText)) {
        LockWaitMs = 0;
        return true;
      }
      SetEngineError(ErrTooManyRetries);
      ReportDbError();
      return false;
    }
    default:
      ReportDbError();
      return false;
  }
}

void DatabaseFile::ReportDbError() {
  if (EngineStatus) return;
  EngineStatusBlock reported;
  SaveEngineStatus(reported);
  const int16_t code = EngineErrorCode;
  // A defect met in use: CloseDatabase leaves the mark for the rebuild.
  if (code == ErrFileDefect && Block != nullptr) indexDefect_ = true;
  if (code == ErrRecordDeleted) {
    Say(" Error! ", "Record has been deleted by another user!");
  } else if (code == ErrRecordModified) {
    Say(" Error! ", "Record has been modified by another user!");
    // The form shows the stored version; the failure stays the caller's.
    const bool reread = wiring_.Parts.ReadCurrentRecord && wiring_.Parts.ReadCurrentRecord(*this);
    if (!reread && wiring_.Parts.GoFirstRecord) wiring_.Parts.GoFirstRecord(*this);
  } else {
    Say(" Error=" + std::to_string(code) + " ", EngineErrorText(code).Str());
  }
  RestoreEngineStatus(reported);
}

// ---- records and keys ------------------------------------------------------------------

platform::Text255 DatabaseFile::MakeKey(const void* record, uint16_t key) {
  return platform::Text255::Cut(app::MakeKey(*Header, &Layout(), static_cast<const uint8_t*>(record), key));
}

bool DatabaseFile::RecordsEqual(const void* a, const void* b) {
  return app::RecordsEqual(*Header, static_cast<const uint8_t*>(a), static_cast<const uint8_t*>(b));
}

void DatabaseFile::KeyLengths(KeyDefinitions& keys) {
  const std::vector<uint8_t> lengths = app::KeyLengths(*Header);
  for (std::size_t k = 0; k < lengths.size() && k < KeyCount && k < std::size(keys.Keys); ++k) {
    if (lengths[k] != 0) keys.Keys[k].KeyLength = lengths[k];
    keys.Keys[k].AllowDuplicates = true;
  }
}

std::string DatabaseFile::KeyText(uint16_t key) { return app::KeyText(*Header, &Layout(), WorkRecord(), key); }

void DatabaseFile::ClearBuffers() {
  if (FormValues != nullptr) FormValues->Clear();
  const std::size_t n = RecordLength > 0 ? static_cast<std::size_t>(RecordLength) : 0;
  if (WorkRecord() != nullptr) std::fill_n(WorkRecord(), n, uint8_t{0});
  if (SavedRecord() != nullptr) std::fill_n(SavedRecord(), n, uint8_t{0});
}

std::string DatabaseFile::KeyName(uint16_t key) { return app::KeyName(*Header, key); }

std::string DatabaseFile::FieldHeaderLine() { return app::FieldHeaderLine(*Header, Layout()); }

}  // namespace app
