#include "app/openbyname.h"

#include <new>

#include "app/databasefile.h"
#include "app/delimited.h"
#include "app/dialogs/framework.h"
#include "app/dialogs/messagebox.h"
#include "app/filedialog.h"
#include "app/formcommands.h"
#include "app/layoutfile.h"
#include "app/mainbody.h"
#include "app/paths.h"
#include "app/restructure.h"
#include "app/runprogram.h"
#include "app/search.h"
#include "app/session.h"
#include "app/settings.h"
#include "app/smalldialogs.h"
#include "app/textfiles.h"
#include "kit/fileutil.h"
#include "platform/core/path.h"
#include "platform/core/textutil.h"

namespace app {

namespace {

uint16_t RunWithProgramRunner(const std::vector<std::string>& args, int& exitCode) {
  return RunProgram(args, exitCode);
}

constexpr uint16_t ImportHelp = 28;
// The help topics of the choice of import and of the first-generation import.
constexpr uint16_t ImportTypeHelp = 4;
constexpr uint16_t OldImportHelp = 5;

struct OldTemplate {
  const char* value;
  const char* table;
};
constexpr OldTemplate OldTemplateTables[] = {
    {"BUSINESS", "BusTable"}, {"INSURANCE", "InsTable"}, {"LIBRARY", "LibTable"},   {"PERSONAL", "PersTable"},
    {"RECIPES", "RecTable"},  {"SMALLNOTES", "SNTable"}, {"SOFTWARE", "SoftTable"},
};

std::string TypedPath(const std::string& typed) { return TypedFileName(typed); }

// Opens CurrentDatabasePath in a session of its own.
void OpenSessionOnCurrentPath(const SessionWiring& wiring) { RunWiredSession(wiring, OpenSession); }

// An import into a DatabaseFile of its own, in the program's place for the
// database worked on while it runs.
bool ImportInto(const SessionWiring& wiring, const std::string& source, char td, char fd) {
  DatabaseFile db(wiring.Database);
  wiring.Current = &db;
  const bool imported = ImportDelimited(db, source, td, fd);
  wiring.Current = nullptr;
  return imported;
}

// The files a new database stem + ".DAT" would replace.
bool DatabaseFamilyExists(const std::string& stem) {
  for (const char* ext : {".DAT", ".DBH", ".INF", ".IX", ".DIA"})
    if (kit::FileExists(stem + ext)) return true;
  return false;
}

// The question before an existing database is replaced; true to go on.
bool MayReplace(const std::string& path) {
  if (!DatabaseFamilyExists(platform::WithoutExtension(path))) return true;
  return !Declined(" Information ", "The file " + path + " already exists.  Overwrite?");
}

}  // namespace

// ---- the import's dialogs ------------------------------------------------------

int AskImportType() {
  std::unique_ptr<StandardDialog> dialog = CreateDialog(6, 45, DialogColors, " Import Options ");
  if (dialog == nullptr) return 0;
  DecorateStandardDialog(*dialog);
  uint8_t type = 2;
  // The kit draws the button outside the item width: the width is the caption's.
  dialog->PutRadioGroup(
      "Import File &Type:",
      {.promptRow = 2, .promptCol = 2, .row = 2, .col = 19, .itemWidth = 22, .rows = 2, .spacing = 22}, ImportTypeHelp,
      type);
  dialog->PutRadioChoice("Vesmara v1.x Database", 1);
  dialog->PutRadioChoice("Delimited File", 2);
  dialog->SetFieldExitProc(ClusterArrowHook);
  AddOkCancelButtons(*dialog, ImportTypeHelp);
  int result = 0;
  if (!CheckDialogCreated(*dialog) && RunDialog(*dialog) == kit::CmdAccept) result = type;
  if (dialog->IsTop()) dialog->Hide();
  return result;
}

void AskOldDatabaseFile(std::string& name) {
  name.clear();
  std::unique_ptr<StandardDialog> dialog = CreateDialog(5, 48, DialogColors, " Import Vesmara v1 File ");
  if (dialog == nullptr) return;
  DecorateStandardDialog(*dialog);
  std::string typed;
  dialog->PutTextField("&File To Convert:", 2, 2, 2, 19, '!', 30, MaxPathLength, OldImportHelp, typed);
  AddOkCancelButtons(*dialog, OldImportHelp);
  dialog->SetFieldExitProc(ClusterArrowHook);
  if (!CheckDialogCreated(*dialog)) {
    while (RunDialog(*dialog) == kit::CmdAccept) {
      if (platform::TrimBlanks(typed).empty()) {
        dialog->SetCurrentField(0);
        continue;
      }
      const std::string path = TypedPath(platform::WithoutExtension(TypedPath(typed)) + ".VSR");
      if (!kit::FileExists(path)) {
        Say(" Error! ", "The file " + path + " does not exist!");
        dialog->SetCurrentField(0);
        continue;
      }
      name = path;
      break;
    }
  }
  if (dialog->IsTop()) dialog->Hide();
}

std::string OldTemplateTable(const std::string& value) {
  // The comparison is exact and the table is in capitals, so the caller must pass upper-case text.
  for (const OldTemplate& t : OldTemplateTables)
    if (value == t.value) return t.table;
  return "";
}

void ReadOldTemplate(std::string& table, const std::string& infPath) {
  table.clear();
  DatabaseDescription.clear();
  if (!kit::FileExists(infPath)) return;
  std::vector<std::string> lines;
  if (!ReadTextLines(infPath, lines).Ok()) return;
  for (const std::string& raw : lines) {
    const std::string line = platform::TrimBlanks(raw);
    if (platform::StartsWith(line, "Template=")) {
      const std::string t = OldTemplateTable(platform::UpperText(line.substr(9)));
      if (!t.empty()) table = t;
    } else if (platform::StartsWith(line, "DatabaseDescription=")) {
      DatabaseDescription = line.substr(20);
    }
  }
}

// ---- the converter ---------------------------------------------------------------

std::string ConverterPath() {
  const std::string path = ProgramDirectory + "TRANSV.EXE";
  const std::string found = FindExistingPath(path);
  // When nothing is found the plain path is still returned, so that the caller can name the file
  // in its message.
  return found.empty() ? path : found;
}

std::vector<std::string> ConverterArguments(const std::string& converter, const std::string& tmp,
                                            const std::string& source, const std::string& table) {
  std::vector<std::string> args = {converter, "/E", tmp, source};
  // Left out altogether when empty, so the converter does not receive an empty argument.
  if (!table.empty()) args.push_back(table);
  return args;
}

std::string ConverterOutputPath(const std::string& source) {
  return ProgramDirectory + platform::FileNameOf(platform::WithoutExtension(source)) + ".TMP";
}

std::string RunConverterOn(const std::string& source, ConverterRunner runner) {
  if (runner == nullptr) runner = RunWithProgramRunner;
  std::string table;
  ReadOldTemplate(table, platform::WithoutExtension(source) + ".INF");
  const std::string converter = ConverterPath();
  const std::string tmp = ConverterOutputPath(source);
  EraseFile(tmp);
  if (!kit::FileExists(converter)) {
    Say(" Error! ", "The file " + converter + " could not be found.");
    return "";
  }
  // Another program finds files by their exact names.
  const std::string hostSource = FindExistingPath(source);
  int exitCode = 0;
  const uint16_t error =
      runner(ConverterArguments(converter, tmp, hostSource.empty() ? source : hostSource, table), exitCode);
  const std::string tail = " was generated when attempting to generate the  conversion file.";
  if (error == 0 && exitCode == 0) {
    if (kit::FileExists(tmp)) return tmp;
    Say(" Error! ", "The file " + tmp + " could not be found.");
    return "";
  }
  if (error != 0) Say(" Error! ", "An error code of " + std::to_string(static_cast<int16_t>(error)) + tail);
  if (exitCode != 0) Say(" Error! ", "An exit code of " + std::to_string(exitCode) + tail);
  EraseFile(tmp);
  return "";
}

void RunConverter(std::string& tmpName) {
  tmpName.clear();
  std::string source;
  AskOldDatabaseFile(source);
  if (source.empty()) return;
  tmpName = RunConverterOn(source);
}

void FirstGenerationImport(const SessionWiring& wiring) {
  std::string source;
  AskOldDatabaseFile(source);
  if (source.empty()) return;
  const std::string tmp = ConverterOutputPath(source);
  const std::string target = platform::WithoutExtension(tmp) + ".DAT";
  // The new database's layout file must not be the source's own.
  const std::string oldInf = platform::WithoutExtension(source) + ".INF";
  const std::string newInf = platform::WithoutExtension(target) + ".INF";
  const std::string a = FindExistingPath(oldInf), b = FindExistingPath(newInf);
  if (!a.empty() && a == b) {
    Say(" Error! ", "The new database " + target + " would replace the file " + oldInf +
                        " of the database being converted.  Move " + source + " out of the directory " +
                        ProgramDirectory + " first.");
    return;
  }
  if (!MayReplace(target)) return;
  const std::string converted = RunConverterOn(source);
  if (converted.empty()) return;
  CurrentDatabasePath = target;
  const bool imported = ImportInto(wiring, converted, '"', ',');
  EraseFile(platform::WithoutExtension(converted) + ".TMP");
  // A failed import opens nothing: what exists under the name is not the import.
  if (imported && kit::FileExists(CurrentDatabasePath)) OpenSessionOnCurrentPath(wiring);
}

// ---- the delimited import ------------------------------------------------------

bool ImportDelimitedDialog(const SessionWiring& wiring) {
  char td = '"';
  char fd = ',';
  std::string fileName;
  std::string dbName;
  CurrentDatabasePath.clear();
  // A description of the last database opened has no place in this one.
  DatabaseDescription.clear();

  auto dialog = std::make_unique<StandardDialog>();
  if (!CreatePopupAt(*dialog, 15, 7, 66, 17, DialogColors, " Import Options ",
                     {.explode = true, .explodeDelay = ExplodeDelay, .dragBar = true, .closeBox = true}))
    return false;
  dialog->PutTextField("File To &Import....:", 2, 2, 2, 22, '!', 30, MaxPathLength, ImportHelp, fileName);
  AddCharEdit(*dialog, "&Text Delimiter....:", 4, 2, "X", 4, 22, 1, ImportHelp, 0, 0, td);
  AddCharEdit(*dialog, "&Field Delimiter...:", 6, 2, "X", 6, 22, 1, ImportHelp, 0, 0, fd);
  dialog->PutTextField("&Database File Name:", 8, 2, 8, 22, '!', 30, MaxPathLength, ImportHelp, dbName);
  AddOkCancelButtons(*dialog, ImportHelp);
  dialog->SetFieldExitProc(ClusterArrowHook);
  if (CheckDialogCreated(*dialog)) return false;
  bool imported = false;
  while (RunDialog(*dialog) == kit::CmdAccept) {
    if (td == fd) {
      Say(" Error! ", "The text delimiter and the field delimiter must differ.");
      dialog->SetCurrentField(1);
      continue;
    }
    std::string name = platform::TrimBlanks(dbName);
    // A relative name lies in the program directory.
    if (!name.empty() && !platform::IsAbsolutePath(name)) name = ProgramDirectory + name;
    if (platform::FileNameOf(platform::WithoutExtension(name)).empty()) {
      Say(" Error! ", "Invalid filename.");
      dialog->SetCurrentField(0);
      continue;
    }
    const std::string path = TypedPath(platform::WithExtension(name, ".DAT"));
    if (path.size() > MaxPathLength) {
      Say(" Error! ", "The name " + path + " is too long.");
      dialog->SetCurrentField(3);
      continue;
    }
    if (!MayReplace(path)) {
      dialog->SetCurrentField(0);
      continue;
    }
    CurrentDatabasePath = path;
    if (dialog->IsTop()) dialog->Hide();
    imported = ImportInto(wiring, TypedPath(fileName), td, fd);
    break;
  }
  if (dialog->IsTop()) dialog->Hide();
  return imported;
}

void ImportDatabaseCommand(const SessionWiring& wiring) {
  switch (AskImportType()) {
    case 2:
      if (ImportDelimitedDialog(wiring) && !CurrentDatabasePath.empty() && kit::FileExists(CurrentDatabasePath))
        OpenSessionOnCurrentPath(wiring);
      break;
    case 1:
      FirstGenerationImport(wiring);
      break;
    default:
      break;
  }
}

// ---- opening by name ------------------------------------------------------------

bool TemplateNumberOf(uint8_t& number) {
  number = 0;
  const std::string stem = platform::WithoutExtension(CurrentDatabasePath);
  const std::string inf = stem + ".INF";
  if (!kit::FileExists(inf)) return false;
  std::vector<std::string> lines;
  if (!ReadTextLines(inf, lines).Ok()) return false;
  bool result = false;
  const bool hasHeader = kit::FileExists(stem + ".DBH");
  for (const std::string& raw : lines) {
    const std::string line = platform::TrimBlanks(raw);
    if (!platform::StartsWith(line, "Template=") || hasHeader) continue;
    number = TemplateNumberForName(line.substr(9));
    result = number != 0;
  }
  return result;
}

void RunOpenDatabaseByName(const SessionWiring& wiring, TemplateConversion conversion) {
  wiring.Current = nullptr;
  if (CurrentDatabasePath.empty() || !kit::FileExists(CurrentDatabasePath)) return;
  if (CurrentDatabasePath.find(';') != std::string::npos) {
    Say(" Error! ", "The name " + CurrentDatabasePath + " holds a \";\", which no database name may hold.");
    return;
  }
  // A conversion or restructure cut off by a crash is finished or undone
  // first; otherwise its save file would refuse every later open.
  RecoverRestructure(CurrentDatabasePath);
  const bool rebuiltElsewhere = !UndoInterruptedRebuild(CurrentDatabasePath);
  uint8_t number = 0;
  if (TemplateNumberOf(number)) {
    const std::string stem = platform::WithoutExtension(CurrentDatabasePath);
    // The conversion rewrites the database: never while it is being
    // rebuilt or another station has it.
    if (rebuiltElsewhere) {
      Say(" Error! ", BeingRebuiltText);
      return;
    }
    if (DatabaseInUse(stem)) {
      Say(" Error! ", "The database " + CurrentDatabasePath + " is in use by another user.  Please try again later.");
      return;
    }
    HeaderFilePath = stem + ".DBH";
    InfHeader header;
    if (!ReadInfHeader(stem + ".INF", false, header).Ok()) {
      Say(" Error! ", "The file " + stem + ".INF" + " could not be read correctly!");
      return;
    }
    DatabaseDescription = header.Description;
    if (conversion == nullptr) {
      Say(" Error! ", "The database " + CurrentDatabasePath + " could not be converted.");
      return;
    }
    if (!conversion(wiring.Database, number)) return;
  }
  OpenSessionOnCurrentPath(wiring);
}

}  // namespace app
