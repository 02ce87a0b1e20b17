// The fourteen built-in templates of the first generation and the
// conversion of a database made from one.
//
// Such a database has a data file, an index and a layout file whose
// "Template=" line names the template, but no header file. The first open
// writes the template's header (the records exactly as they were stored),
// rewrites every record through TemplateConverter (deleted records
// dropped, texts and memos made sound, every key rebuilt), writes the
// template's form to the layout file (without "Template=", so this runs
// once) and only then puts the header in place. The header is staged as
// "<stem>.TMP" meanwhile, so a failure at any step leaves the database as
// it was, a template database that the next open converts again; a run cut
// off once the records were done is finished by RecoverRestructure.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "app/databasefile.h"
#include "app/headerfile.h"
#include "app/layoutfile.h"
#include "app/restructure.h"

namespace app {

constexpr uint8_t TemplateCount = 14;

// One stored field of a template and the form entry that shows it.
struct TemplateFieldSpec {
  const char* Name;  // the header's name
  uint8_t Type;      // CharField or MemoField
  uint16_t Size;     // bytes it takes: its characters + 1
  const char* Prompt;
  uint8_t FType;  // FieldKind
  uint16_t FLength;
  uint8_t DisplayLen;
  uint8_t Row;  // PRow and FRow
  uint8_t PCol;
  uint8_t FCol;
};

// The fields after "Del" of template 1..14; empty for any other number.
std::span<const TemplateFieldSpec> TemplateTable(uint8_t templateNr);
// The "Template=" name of template 1..14; empty for any other number.
std::string TemplateName(uint8_t templateNr);
// The stored fields after "Del" as a header is written from them.
std::vector<StagedField> TemplateStoredFields(uint8_t templateNr);

// Writes the template's first-generation header to Path: "Del", then its
// stored fields (only "Del" for a number outside 1..14). false after the
// box that says why; no partial file is left.
bool OldTemplateHeader(uint8_t templateNr, const std::string& path);

// Appends one entry to list: the values given (the prompt cut to 15
// characters), DecimalPlaces as given, shown in the browser, BrowserOrder
// and TabOrder 1. false when memory ran out.
bool AddTemplateField(FieldLayoutList& list, uint8_t fType, const std::string& prompt, uint8_t pRow, uint8_t pCol,
                      uint8_t fRow, uint8_t fCol, uint16_t fLength, uint8_t displayLen, uint8_t decimalPlaces);

// Appends the template's form entries to database.Layout() in field order, fits
// them to Database's header when it is loaded (so that no entry claims more
// than its stored field holds), and for a template 1..14 writes the layout
// file of CurrentDatabasePath. false after the box when that failed.
bool TemplateFields(uint8_t templateNr, DatabaseFile& database);

// The conversion of the template database CurrentDatabasePath (closed, no
// header file yet) from template 1..14.
class TemplateConverter : public DatabaseFile {
 public:
  TemplateConverter(const DatabaseWiring& wiring, uint8_t templateNr) : DatabaseFile(wiring), template_(templateNr) {}
  ~TemplateConverter() override;

  // true when the database has its header, its layout and its converted
  // records; false after the boxes, the database then still a template
  // database (or, when only the header could not be put in place, one
  // that the next open finishes).
  bool Run();

  bool ConvertRec(void* oldRec, void* newRec, uint16_t& length) override;

  HeaderFile TemplateHeader;

 private:
  uint8_t template_;
};

// The conversion that opening by name calls: TemplateConverter on
// CurrentDatabasePath.
bool ConvertTemplateDatabase(const DatabaseWiring& wiring, uint8_t templateNr);

}  // namespace app
