#include "app/delimited.h"

#include <sys/stat.h>

#include <algorithm>
#include <new>

#include "app/databasefile.h"
#include "app/dialogs/framework.h"
#include "app/dialogs/messagebox.h"
#include "app/filedialog.h"
#include "app/mainbody.h"
#include "app/recordops.h"
#include "app/settings.h"
#include "app/values.h"
#include "engine/status.h"
#include "platform/dos/dos.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A plain value that reads whole as a number.
bool ReadsAsNumber(const std::string& s) {
  if (s.empty()) return false;
  Real48 r;
  int pos = 0;
  return TextToReal48(s, r, pos);
}

// The database files a database's stem stands for.
constexpr const char* OwnExtensions[] = {".DAT", ".DBH", ".IX", ".INF", ".DIA", ".SAV", ".MSG"};

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  const std::string ha = FindExistingPath(a), hb = FindExistingPath(b);
  if (ha.empty() || hb.empty()) return false;
  if (::stat(ha.c_str(), &sa) != 0 || ::stat(hb.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

bool DatabaseInUse(const std::string& stem) {
  namespace dos = platform::dos;
  for (const char* ext : OwnExtensions) {
    const std::string path = stem + ext;
    if (!FileExists(path)) continue;
    const dos::Result r = dos::Open(path, dos::kReadOnly | dos::kDenyAll);
    if (!r.ok()) {
      if (r.error == 32 || r.error == 33) return true;
      continue;
    }
    dos::Close(r.handle);
  }
  return false;
}

namespace {

void WriteCount(kit::RawWindow* w, int col, const std::string& text) {
  if (w != nullptr) w->WriteAt(col, 2, text, 0x70);
}

// The engine keeps no record shorter than 21 bytes: narrow files get a
// wider first text field (or, with numbers only, their last number kept
// as text), so that any file can be imported.
constexpr std::size_t MinImportRecordLength = 21;

std::size_t FieldSizeOf(const ImportColumn& col) {
  return col.kind == NumberKind ? 6 : std::size_t(col.width == 0 ? 1 : col.width) + 1;
}

void FitRecordLength(ImportPlan& plan) {
  std::size_t total = 4;
  for (const ImportColumn& col : plan.columns) total += FieldSizeOf(col);
  if (total >= MinImportRecordLength || plan.columns.empty()) return;
  ImportColumn* text = nullptr;
  for (ImportColumn& col : plan.columns)
    if (col.kind != NumberKind) {
      text = &col;
      break;
    }
  if (text == nullptr) {
    text = &plan.columns.back();
    total -= FieldSizeOf(*text);
    text->kind = CharKind;
    total += FieldSizeOf(*text);
    if (total >= MinImportRecordLength) return;
  }
  if (text->width == 0) text->width = 1;
  text->width = static_cast<uint16_t>(text->width + (MinImportRecordLength - total));
}

}  // namespace

// ---- the grammar -------------------------------------------------------------

std::vector<ImportValue> SplitImportLine(const std::string& lineIn, char td, char fd) {
  std::string line = lineIn;
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  if (line.size() > MaxImportLineLength) line.resize(MaxImportLineLength);
  std::vector<ImportValue> out;
  const std::size_t n = line.size();
  std::size_t i = 0;
  // Whether the previous character ended a field with an FD (or we are at
  // the start): an FD then stands for an empty field.
  bool fieldStart = true;
  while (i < n) {
    const char c = line[i];
    if (c == td) {
      // A text to a TD followed by FD or the end of the line.
      std::size_t j = i + 1;
      bool closed = false;
      for (; j < n; ++j) {
        if (line[j] == td && (j + 1 == n || line[j + 1] == fd)) {
          closed = true;
          break;
        }
      }
      if (!closed) break;  // never closed: not counted
      out.push_back({ImportValue::Text, line.substr(i + 1, j - i - 1)});
      i = j + 1;
      if (i < n) ++i;  // its FD
      fieldStart = true;
      if (i == n) break;
      continue;
    }
    if (c == fd) {
      if (fieldStart) out.push_back({ImportValue::Empty, ""});
      fieldStart = true;
      ++i;
      continue;
    }
    if (IsBlank(c)) {
      ++i;
      continue;
    }
    // A plain value to the next FD.
    std::size_t j = line.find(fd, i);
    if (j == std::string::npos) j = n;
    std::string chars = line.substr(i, j - i);
    while (!chars.empty() && IsBlank(chars.back())) chars.pop_back();
    out.push_back({ReadsAsNumber(chars) ? ImportValue::Number : ImportValue::Text, chars});
    i = j < n ? j + 1 : n;
    fieldStart = true;
  }
  return out;
}

AppStatus ScanImportLines(const std::vector<std::string>& lines, char td, char fd,
                          ImportPlan& plan) {
  plan = ImportPlan{};
  plan.td = td;
  plan.fd = fd;
  std::vector<ImportColumn> cols(MaxImportFields);
  std::size_t lastCount = 0;
  uint32_t lineNr = 0;
  for (const std::string& line : lines) {
    ++lineNr;
    if (TrimBlanks(line).empty()) continue;
    const std::vector<ImportValue> values = SplitImportLine(line, td, fd);
    if (values.size() > MaxImportFields) {
      return AppStatus::Fail(AppError::BadFormat, 0,
                             "Line " + IntegerText(lineNr) + " holds more than " +
                                 IntegerText(MaxImportFields) +
                                 " fields; nothing has been imported.");
    }
    ++plan.lines;
    lastCount = values.size();
    for (std::size_t k = 0; k < values.size(); ++k) {
      ImportColumn& col = cols[k];
      const ImportValue& v = values[k];
      if (v.kind == ImportValue::Empty) continue;
      col.width = static_cast<uint16_t>(std::max<std::size_t>(col.width, v.chars.size()));
      if (v.kind == ImportValue::Number)
        col.anyNumber = true;
      else
        col.anyText = true;
    }
  }
  if (lastCount == 0)
    return AppStatus::Fail(AppError::BadFormat, 0, "No fields were found in the file.");
  cols.resize(lastCount);
  for (ImportColumn& col : cols) {
    if (col.width > MaxImportTextWidth)
      col.kind = MemoKind;
    else if (col.anyNumber && !col.anyText)
      col.kind = NumberKind;
    else
      col.kind = CharKind;
  }
  plan.columns = std::move(cols);
  FitRecordLength(plan);
  return AppStatus::Ok();
}

bool AddImportFields(HeaderFile& header, const ImportPlan& plan) {
  bool ok = header.AddField("Del", LongField, 4);
  for (std::size_t k = 0; k < plan.columns.size(); ++k) {
    const ImportColumn& col = plan.columns[k];
    const uint16_t width = col.width == 0 ? 1 : col.width;
    const std::string name = "Field " + IntegerText(static_cast<uint32_t>(k + 1));
    if (col.kind == NumberKind)
      ok = header.AddField(name, RealField, 6) && ok;
    else if (col.kind == MemoKind)
      ok = header.AddField(name, MemoField, static_cast<uint16_t>(width + 1)) && ok;
    else
      ok = header.AddField(name, CharField, static_cast<uint16_t>(width + 1)) && ok;
  }
  return ok;
}

void ParseImportLine(const HeaderFile& header, const ImportPlan& plan, const std::string& line,
                     uint8_t* rec) {
  std::fill(rec, rec + header.RecordLength(), uint8_t{0});
  const std::vector<ImportValue> values = SplitImportLine(line, plan.td, plan.fd);
  for (std::size_t k = 0; k < values.size() && k < plan.columns.size(); ++k) {
    const uint16_t fieldNr = static_cast<uint16_t>(k + 1);
    if (fieldNr >= header.FieldCount()) break;
    const ImportValue& v = values[k];
    switch (header.FieldTypeOf(fieldNr)) {
      case CharField:
        PutCharText(header, rec, fieldNr, v.chars);
        break;
      case MemoField:
        PutMemoText(header, rec, fieldNr, v.chars);
        break;
      case RealField: {
        Real48 r;
        int pos = 0;
        if (v.kind == ImportValue::Number && TextToReal48(v.chars, r, pos))
          PutRealValue(header, rec, fieldNr, r);
        break;
      }
      default:
        break;
    }
  }
}

AppStatus ReadImportFile(const std::string& fileName, std::vector<std::string>& lines) {
  return ReadTextLines(fileName, lines, MaxImportLineLength);
}

// ---- the import ------------------------------------------------------------

bool ImportDelimited(DatabaseFile& db, const std::string& fileName, char td, char fd) {
  const std::string stem = DatabaseStem(CurrentDatabasePath);
  // ";" parts a Fileblock's name: such a database could never be made.
  if (CurrentDatabasePath.find(';') != std::string::npos) {
    Say(" Error! ", "The name " + CurrentDatabasePath + " holds a \";\", which no database name may hold.");
    return false;
  }
  if (!FileExists(fileName)) {
    Say(" Error! ", "The file " + fileName + " could not be found.");
    return false;
  }
  // The import file is never one of the files the import replaces.
  for (const char* ext : OwnExtensions) {
    if (SameFile(fileName, stem + ext)) {
      Say(" Error! ", "The file " + fileName + " belongs to the database " +
                          CurrentDatabasePath + " and cannot be imported into it.");
      return false;
    }
  }
  if (DatabaseInUse(stem)) {
    Say(" Error! ", "The database " + CurrentDatabasePath +
                        " is in use by another user.  Please try again later.");
    return false;
  }

  kit::RawWindow* wait = nullptr;
  OpenWaitWindow(wait, "Scanning file for field lengths...  Please wait.", 2, 0);
  WriteCount(wait, 10, "Scanning Record # : ");
  std::vector<std::string> lines;
  AppStatus st = ReadImportFile(fileName, lines);
  ImportPlan plan;
  if (st.ok()) st = ScanImportLines(lines, td, fd, plan);
  if (st.ok()) WriteCount(wait, 30, IntegerText(plan.lines));
  CloseWaitWindow(wait);
  if (!st.ok()) {
    Say(" Error! ", st.message.empty() ? "The file " + fileName + " could not be read." : st.message);
    return false;
  }
  if (plan.columns.size() > MaxImportedFields) {
    Say(" Warning! ",
        "Vesmara cannot display more than 36 fields at a time, due to the lack of screen space.");
    return false;
  }

  // The old database goes only now that the new one can be made.
  HeaderFilePath = stem + ".DBH";
  for (const char* ext : {".DAT", ".DBH", ".IX", ".INF", ".DIA"}) {
    if (EraseFile(stem + ext) == EraseResult::Failed) return false;
  }
  CurrentHeaderFile.Destroy();
  if (!CreateHeaderFile(CurrentHeaderFile, HeaderFilePath).ok()) return false;
  const bool fieldsOk = AddImportFields(CurrentHeaderFile, plan);
  st = CurrentHeaderFile.FinishCreate();
  const AppStatus closed = CurrentHeaderFile.Close();
  if (!fieldsOk || !st.ok() || !closed.ok()) {
    Say(" Error! ", "The file " + HeaderFilePath + " could not be created!");
    EraseFile(HeaderFilePath);
    return false;
  }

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
  uint32_t i = 0;
  bool added = true;
  for (std::size_t n = 0; n < lines.size(); ++n) {
    if (TrimBlanks(lines[n]).empty()) continue;
    ++i;
    WriteCount(wait, 28, IntegerText(i) + " of " + IntegerText(plan.lines));
    ParseImportLine(CurrentHeaderFile, plan, lines[n], db.WorkRecord());
    RecordToForm(CurrentHeaderFile, db.WorkRecord(), *db.FormValues);
    int32_t ref = 0;
    ClearEngineStatus();
    db.AddRecord(ref, db.WorkRecord());
    if (!EngineStatus) {
      CloseWaitWindow(wait);
      SayDatabaseError();
      Say(" Error! ", "Line " + IntegerText(static_cast<uint32_t>(n + 1)) + " of " + fileName +
                          " could not be added; the lines after it were not imported.");
      added = false;
      break;
    }
    db.CurrentRef = ref;
  }
  CloseWaitWindow(wait);
  const bool closedOk = db.CloseDatabase();
  return added && closedOk;
}

// ---- the export ------------------------------------------------------------

std::string ExportLine(const HeaderFile& header, const FieldLayoutList& layout, const uint8_t* rec,
                       char td, char fd, bool eliminate) {
  std::string out;
  const uint16_t count = header.FieldCount();
  for (uint16_t j = 1; j < count; ++j) {
    switch (header.FieldTypeOf(j)) {
      case CharField:
      case MemoField: {
        const std::string text =
            header.FieldTypeOf(j) == CharField ? GetCharText(header, rec, j) : GetMemoText(header, rec, j);
        if (!eliminate) out += td;
        out += text;
        if (!eliminate) out += td;
        break;
      }
      case ByteField:
      case WordField:
      case LongField:
        out += std::to_string(GetIntegerValue(header, rec, j));
        break;
      case RealField: {
        const FieldLayout* e = layout.At(j - 1u);
        const int width = e != nullptr ? e->DisplayLen : 15;
        const int decimals = e != nullptr ? e->DecimalPlaces : 2;
        out += TrimBlanks(RealToText(GetRealValue(header, rec, j), width, decimals));
        break;
      }
      default:
        break;
    }
    if (j + 1 < count) out += fd;
  }
  return out;
}

std::string ExportTargetProblem(const std::string& fileName, const std::string& databasePath) {
  if (TrimBlanks(fileName).empty() || FileNameOf(fileName).empty())
    return "The export file name is not complete.";
  if (fileName.size() > MaxPathLength) return "The export file name is too long.";
  if (IsDirectory(fileName)) return "The name " + fileName + " is a directory.";
  const std::string stem = DatabaseStem(databasePath);
  const std::string target = ExpandPath(fileName);
  for (const char* ext : OwnExtensions) {
    const std::string own = stem + ext;
    if (SameFile(target, own) || UpperText(target) == UpperText(ExpandPath(own)))
      return "The file " + fileName + " belongs to the open database and cannot be replaced.";
  }
  return "";
}

bool ExportRecords(DatabaseFile& db, const std::string& fileName, char td, char fd,
                   bool eliminate) {
  kit::RawWindow* w = CreateRawWindow(20, 10, 61, 11, 0x70, true, WaitColors);
  if (w != nullptr) {
    w->Show();
    kit::SetHiddenCursor();
    w->WriteCentered(1, "Exporting Records...  Please wait.", 0x70);
    w->WriteAt(8, 2, "Exporting Record #: ", 0x70);
  }
  auto closeWindow = [&] {
    if (w != nullptr) {
      if (w->IsShown()) w->Hide();
      delete w;
      w = nullptr;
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
    if (w != nullptr) w->WriteAt(28, 2, IntegerText(static_cast<uint32_t>(i)), 0x70);
    lines.push_back(ExportLine(*db.Header, FieldList, db.WorkRecord(), td, fd, eliminate));
    if (i == n) break;
    // Another station may have deleted records meanwhile: the walk ends
    // where it came round to the first one again.
    if (!StepNextWrap(db, 1, false) || db.CurrentRef == first) break;
  }
  const AppStatus st = ok ? WriteTextFileReplacing(fileName, lines)
                          : AppStatus::Fail(AppError::ReadError, 100, "");
  GoFirstRecord(db);
  closeWindow();
  if (!st.ok()) {
    Say(" Error! ", "The file " + fileName + " could not be written." +
                        (st.message.empty() ? std::string() : "  " + st.message));
    return false;
  }
  return true;
}

void ExportOptions(DatabaseFile& db) {
  auto dialog = std::make_unique<StandardDialog>();
  if (!CreatePopupAt(*dialog, 13, 8, 66, 16, DialogColors, " Export Options ", true, ExplodeDelay,
                     true, true))
    return;
  std::string fileName;
  char td = '"';
  char fd = ',';
  bool eliminate = false;
  dialog->PutTextField("&Export File Name:", 2, 2, 2, 20, '!', 30, MaxPathLength, 20, fileName);
  AddCharEdit(*dialog, "&Text Delimiter..:", 4, 2, "X", 4, 20, 1, 20, 0, 0, td);
  // The kit's item width leaves out the box, which the old one counted.
  dialog->PutCheckGroup("", 0, 0, 4, 25, 25, 1, 25, 20);
  dialog->PutCheckBox("Eliminate Text Delimiter", eliminate);
  AddCharEdit(*dialog, "&Field Delimiter.:", 6, 2, "X", 6, 20, 1, 20, 0, 0, fd);
  AddOkCancelButtons(*dialog, 20);
  dialog->SetFieldExitProc(ClusterArrowHook);
  if (CheckDialogCreated(*dialog)) return;
  for (;;) {
    const uint8_t command = RunDialog(*dialog);
    if (command != kit::CmdAccept) break;
    const std::string name = TrimBlanks(fileName).empty() ? std::string() : TypedFileName(fileName);
    const std::string problem = ExportTargetProblem(name, CurrentDatabasePath);
    if (!problem.empty()) {
      Say(" Error! ", problem);
      dialog->SetCurrentField(0);
      continue;
    }
    if (FileExists(name) &&
        Declined(" Information ", "The file " + name + " already exists.  Overwrite?")) {
      dialog->SetCurrentField(0);
      continue;
    }
    if (dialog->IsTop()) dialog->Hide();
    ExportRecords(db, name, td, fd, eliminate);
    break;
  }
  if (dialog->IsTop()) dialog->Hide();
}
