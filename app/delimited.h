// Delimited text import and export. One character delimits texts (the
// text delimiter, TD) and one separates fields (the field delimiter, FD).
//
// Import grammar, the same in both passes:
// - TD opens a text value, which runs to a TD followed by FD or by the end
//   of the line (that FD belongs to the value). Two TDs in a row inside it
//   are one TD of the text; any other TD inside belongs to the text, and
//   so does a line end: the line goes on after it. A text whose closing TD
//   never comes is not counted (and once one has run open to the end of
//   the file, texts end at their line's end).
// - Any other character but FD and blanks opens a plain value, which runs
//   to the next FD or the end of the line (trailing blanks dropped). It is
//   a number when the whole of it reads as one ("-5", "42.50", "1E3"),
//   else a text ("12 Main St", "abc").
// - An FD that follows an FD, or stands first on the line, is an empty
//   field.
// A column is a memo when any of its values is longer than 253 characters,
// a number when every value it has is a number, and a text otherwise.
// Empty lines are passed over. The file has as many fields as its longest
// line. Every record starts empty: a field a line does not give stays
// empty (0 for a number).
//
// The export writes a TD inside a text or memo twice, so that what it
// writes reads back as it was.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/headerfile.h"
#include "app/layoutfile.h"
#include "app/status.h"

namespace app {

class DatabaseFile;

// What a line (with the line ends inside its texts) keeps; the rest is
// skipped. Room for any record's values, delimiters and doubled TDs.
constexpr std::size_t MaxImportRecordLength = std::size_t{1} << 18;
constexpr std::size_t MaxImportFields = 99;      // a line with more is refused
constexpr std::size_t MaxImportedFields = 36;    // what the form can show
constexpr std::size_t MaxImportTextWidth = 253;  // wider texts make a memo

struct ImportValue {
  enum Kind : uint8_t { Text, Number, Empty };
  Kind kind = Empty;
  std::string chars;
};

// The values of one line (a CR at its end is dropped).
std::vector<ImportValue> SplitImportLine(const std::string& line, char td, char fd);
// The file's bytes as lines, each without its line end; a line end inside a
// text belongs to the text.
std::vector<std::string> SplitImportRecords(std::string_view bytes, char td, char fd);

struct ImportColumn {
  uint16_t width = 0;       // the widest value
  uint8_t kind = CharKind;  // CharKind, NumberKind or MemoKind
  bool anyText = false;
  bool anyNumber = false;
};

struct ImportPlan {
  std::vector<ImportColumn> columns;  // one per field of the file
  uint32_t lines = 0;                 // lines with something on them
  char td = '"';
  char fd = ',';
};

// Pass 1 over the lines. Fails (BadFormat, with the message to show) for a
// line with more than 99 fields and for a file without any field.
AppStatus ScanImportLines(const std::vector<std::string>& lines, char td, char fd, ImportPlan& plan);
// The header fields for the plan: "Del", then "Field <n>" of its kind
// (a text of width + 1, a real, a memo of width + 1).
bool AddImportFields(HeaderFile& header, const ImportPlan& plan);
// One line into rec (cleared first: RecordLength bytes of the header).
void ParseImportLine(const HeaderFile& header, const ImportPlan& plan, const std::string& line, uint8_t* rec);

// Reads a text file's lines for the import (SplitImportRecords).
AppStatus ReadImportFile(const std::string& fileName, char td, char fd, std::vector<std::string>& lines);

// A file of the database at stem (DatabaseFileNames) is open somewhere:
// another station, or this one.
bool DatabaseInUse(const std::string& stem);

// The work of the import into the database CurrentDatabasePath names: the
// old files of that database erased (never while another station has it
// open, and never the import file itself), the header and layout made,
// the records added. true when the database was made. The caller owns db
// and disposes of it.
bool ImportDelimited(DatabaseFile& db, const std::string& fileName, char td, char fd);

// ---- export --------------------------------------------------------------

// One record's line without its CR LF.
std::string ExportLine(const HeaderFile& header, const FieldLayoutList& layout, const uint8_t* rec, char td, char fd,
                       bool eliminate);

// Why a name cannot take an export: empty when it can. The database's own
// files (its data, index, dialog, header, layout and save files) are
// refused, and so are names that are no file.
std::string ExportTargetProblem(const std::string& fileName, const std::string& databasePath);

// Every record in the order of key 1, one line each, to fileName (replaced
// as a whole once it is written; a failure leaves any old file as it was).
// An empty database writes nothing. false after a box.
bool ExportRecords(DatabaseFile& db, const std::string& fileName, char td, char fd, bool eliminate);

// The " Export Options " dialog: the file (an existing one replaced only
// after the user agreed), the delimiters, "Eliminate Text Delimiter".
void ExportOptions(DatabaseFile& db);

}  // namespace app
