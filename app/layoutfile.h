// Field layouts and the layout file ("<stem>.INF"): the database's description,
// the saved corners of the memo and browser windows, and one group of keys per
// field saying where its prompt and control stand on the form.
//
// The readers and the writer here show nothing: a failure comes back as a
// status whose message is the text the program shows in its " Error! " box.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/headerfile.h"
#include "app/status.h"
#include "platform/core/text.h"

namespace app {

enum FieldKind : uint8_t { CharKind = 0, NumberKind = 1, MemoKind = 2 };

// One field's entry; the defaults are those of a new entry.
struct FieldLayout {
  bool BrowserDisplay = true;
  uint8_t BrowserOrder = 1;
  uint8_t DecimalPlaces = 2;
  uint8_t DisplayLen = 25;
  uint8_t FCol = 18;
  uint16_t FLength = 25;
  platform::Text<15> FPrompt = platform::Text<15>::Cut("New Field");
  uint8_t FRow = 2;
  uint8_t FType = CharKind;
  bool Deleted = true;  // until laid out or read from the file
  uint8_t PCol = 2;
  uint8_t PRow = 2;
  uint8_t TabOrder = 1;
};

// The entries of the open database in field order: entry k describes header
// field k + 1. The list owns its entries; their addresses stay fixed while
// they are in the list.
class FieldLayoutList {
 public:
  std::size_t Count() const { return items_.size(); }
  bool Empty() const { return items_.empty(); }
  // Null when k is out of range.
  FieldLayout* At(std::size_t k) { return k < items_.size() ? items_[k].get() : nullptr; }
  const FieldLayout* At(std::size_t k) const { return k < items_.size() ? items_[k].get() : nullptr; }
  // Appends a copy; null when memory ran out.
  FieldLayout* Append(const FieldLayout& entry);
  // Drops entries from k on.
  void Truncate(std::size_t k);
  void Clear() { items_.clear(); }

 private:
  std::vector<std::unique_ptr<FieldLayout>> items_;
};

// Corner bytes in the order of the file's keys: memo window X1, Y1, X2, Y2,
// then browser window X1, Y1, X2, Y2.
using WindowCornerArray = std::array<uint8_t, 8>;
extern const char* const CornerKeys[8];

// The layout state of the open database.
extern uint8_t LayoutFieldCount;
extern std::string DatabaseDescription;
extern WindowCornerArray WindowCorners;

// The built-in template a "Template=" name stands for (exact case), 0 for
// none.
uint8_t TemplateNumberForName(const std::string& name);

// What the header keys of a layout file hold.
struct InfHeader {
  std::string Description;
  WindowCornerArray Corners{};  // keys missing from the file give 0
  // The template to convert from: set only when "Template=" names one of the
  // fourteen and the header file "<stem>.DBH" does not exist yet.
  uint8_t TemplateNumber = 0;
};

// Reads "Template=", "DatabaseDescription=" and the corner keys of
// layoutPath. headerFileExists tells whether the database's ".DBH" is there
// (then "Template=" is ignored). Failures: NotFound ("The file <path> could not
// be found!"), BadFormat for a template name outside the fourteen
// ("Unrecognized Template Type located in file <path>."), read errors.
AppStatus ReadInfHeader(const std::string& layoutPath, bool headerFileExists, InfHeader& out);

// Rebuilds list from the field groups of layoutPath (a group ends with its
// "TabOrder=" line). When header is given and the file has groups, the
// entries are then fitted to it (FitLayoutToHeader). Missing file: NotFound ("The file <path> could not be
// found!") and an empty list. layoutFieldCount receives the number of entries.
AppStatus ReadInfFields(const std::string& layoutPath, const HeaderFile* header, FieldLayoutList& list,
                        uint8_t& layoutFieldCount);

// Makes the entries agree with the header, so that no value read from a file
// can reach past a form slot: one entry per field after "Del" (entries beyond
// the header's fields dropped, missing ones made as the default layout makes
// them); the kind from the field's type; for text and memo fields FLength
// size - 1 and DisplayLen at most FLength; DisplayLen 1 to 58;
// and every place inside the layout area (FitPlaces).
void FitLayoutToHeader(FieldLayoutList& list, const HeaderFile& header);

// The layout area of the record form: rows 1 to 19 and columns 1 to 59 (the
// last column a field's edit area, with its handle, may reach).
constexpr int LayoutBottomRow = 19;
constexpr int LayoutRightColumn = 59;
// Moves a prompt or an edit area that lies outside the layout area to its
// nearest edge; places inside it stay as they are.
void FitPlaces(FieldLayout& entry);

// The lines of the layout file for these values (without line ends).
std::vector<std::string> LayoutFileLines(const std::string& version, const std::string& description,
                                         const WindowCornerArray& corners, const FieldLayoutList& list);
// Writes the layout file: a new file renamed over the old one, so a failure
// leaves the old layout; the status says whether it was written. (The caller
// shows "Writing INF file...  Please wait." around it.)
AppStatus WriteInfFile(const std::string& layoutPath, const std::string& version, const std::string& description,
                       const WindowCornerArray& corners, const FieldLayoutList& list);

// The entry the default layout makes for header field i (1-based) of a layout
// of `columns` columns. unknownType is set for a type outside 1..6 in a layout
// of two or more columns ("Unknown Field Type!").
FieldLayout DefaultFieldLayout(const HeaderFile& header, uint16_t i, unsigned columns, bool* unknownType = nullptr);

struct DefaultLayoutResult {
  bool tooManyFields = false;  // more than 36: " Error! " "Too many fields to display!"
  bool unknownType = false;    // a box with an empty title: "Unknown Field Type!"
};
// Rebuilds list from the header's fields: 18 fields a column, prompts at
// column 2 (32), controls at column 18 (48). The caller then writes the file
// with WriteInfFile and reads it back with ReadInfFields.
DefaultLayoutResult BuildDefaultLayout(const HeaderFile& header, FieldLayoutList& list);

// What the record form's builder does to get its entries: when the layout file
// is missing, the default layout is made and written; then the field groups
// are read (fitted to the header); a file without any is replaced by the
// default layout, read again. Fails with "No template fields found!" (BadFormat)
// when the list is still empty, and with a write or read failure. made reports
// the default layout's boxes when one was made. A database without a layout
// file so opens with the default layout.
AppStatus LoadFieldLayouts(const std::string& layoutPath, const HeaderFile& header, const std::string& version,
                           const std::string& description, const WindowCornerArray& corners, FieldLayoutList& list,
                           uint8_t& layoutFieldCount, DefaultLayoutResult* made = nullptr);

}  // namespace app
