// Print forms: a form holds pages, a page holds groups, a group holds print
// fields placed at printer rows and columns. A page prints its fields by row,
// then column (fields at one place in the order added), lets each position
// the printer and print itself, then ends the page with a form feed.
//
// A field's place on the page is its place in the group plus the group's
// offset; a group's offset is the place given to AddGroup plus the margins.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "print/fields.h"
#include "print/printer.h"

namespace print {

// PageOptions bit: print the fields in the order added.
constexpr uint16_t PgInAddedOrder = 4;

// FormFlags bit: the form owns its printer and destroys it with itself.
constexpr uint16_t FfOwnsPrinter = 1;

class PrintGroup {
 public:
  using ShouldPrintProcType = bool (*)(PrintGroup& group);

  PrintGroup(double rowOffset, double colOffset, ShouldPrintProcType proc)
      : RowOffset(rowOffset), ColOffset(colOffset), ShouldPrintProc(proc) {}
  virtual ~PrintGroup();  // the fields
  virtual bool ShouldPrint();

  // Appends a field; the group owns it from here on.
  void Append(PrintField* field);

  double RowOffset = 0.0;
  double ColOffset = 0.0;
  PrintField* FirstField = nullptr;  // the Fields list, in the order added
  PrintField* LastField = nullptr;
  ShouldPrintProcType ShouldPrintProc = nullptr;
  PrintGroup* Next = nullptr;
};

// One field chosen for printing; does not own the field.
struct PrintFieldRef {
  PrintField* Field = nullptr;
  PrintFieldRef* Next = nullptr;
};

class PrintPage {
 public:
  using PageProcType = bool (*)(PrintPage& page);

  PrintPage() = default;
  virtual ~PrintPage();  // groups, header and footer
  // The outcome is in PageError. A page without a printable field ends with
  // 28420 and no page end; the printer's error is not left set by it.
  virtual void Print(print::Printer& printer);

  void AppendGroup(PrintGroup* group);

  uint16_t PageOptions = 0;
  uint16_t PageError = 0;
  PrintGroup* FirstGroup = nullptr;  // the Groups list
  PrintGroup* LastGroup = nullptr;
  PageProcType PageProc = nullptr;
  PrintField* HeaderField = nullptr;  // owned
  PrintField* FooterField = nullptr;  // owned
  PrintGroup* CurrentGroup = nullptr;
  PrintFieldRef* Refs = nullptr;  // alive only while the page prints
  PrintPage* Next = nullptr;

 private:
  // Takes the next field to print from Refs; null when none is left.
  PrintField* NextField();
  void DisposeRefs();
};

// Whether a prints before b: by row, then column; at one place only when a
// carries FoWinsTie.
bool PrintsBefore(const PrintField& a, const PrintField& b);

class PrintForm {
 public:
  using StartStopProcType = bool (*)(bool starting, PrintForm& form);
  using ErrorProcType = bool (*)(print::Printer& printer, uint16_t code, bool fatal);

  // No allocation: a form can also live in the caller's own block.
  PrintForm(uint8_t flags, print::Printer* printer) noexcept;
  // Null when there is no memory.
  static PrintForm* Create(uint8_t flags, print::Printer* printer);
  // Frees a form made by Create (null is ignored).
  static void Destroy(PrintForm* form);
  // The pages and all below them; the printer when FormFlags has FfOwnsPrinter.
  virtual ~PrintForm();
  PrintForm(const PrintForm&) = delete;
  PrintForm& operator=(const PrintForm&) = delete;

  // The outcome is in LastError.
  virtual void Print();
  virtual void SuppressFields();
  virtual bool ErrorHook(bool fatal);
  // A place in the current group made a place on the page.
  virtual void ToPagePosition(double& row, double& col);
  virtual void ToPageDecipoints(double& row, double& col);
  virtual void OffsetFromGroup(double row, double col, double& relRow, double& relCol);

  void AddPage();
  // Needs a current page; hands the page's error word (cleared) to LastError.
  void AddGroup(double row, double col, PrintGroup::ShouldPrintProcType proc = nullptr);
  void AddLabel(uint16_t id, std::string_view text, double row, double col, uint8_t attr, uint8_t width);
  // The field keeps the address of value: it is read when the form prints.
  // An empty prompt adds no label.
  void AddTextField(uint16_t promptId, std::string_view prompt, double promptRow, double promptCol, uint8_t promptAttr,
                    uint8_t promptWidth, uint16_t fieldId, std::string_view picture, double row, double col,
                    uint8_t attr, uint8_t width, const PrintText& value);
  void AddNumberField(uint16_t promptId, std::string_view prompt, double promptRow, double promptCol,
                      uint8_t promptAttr, uint8_t promptWidth, uint16_t fieldId, std::string_view picture, double row,
                      double col, uint8_t attr, uint8_t decimals, uint8_t width, const RealBytes& value);
  // Adds a made field to the current group, which then owns it; without a
  // group the field is destroyed and the page's error becomes 28421. A null
  // field sets LastError 8.
  void AddField(PrintField* field);

  uint16_t FormFlags = 0;
  std::array<double, 4> Margins{};  // the first adds to group rows, the third to columns
  uint16_t LastError = 0;
  uint8_t CreateFlags = 0;
  char LabelPad = ' ';
  char FieldPad = ' ';
  uint32_t LabelOptions = 0;
  uint32_t FieldOptions = 0;
  print::Printer* Printer = nullptr;
  PrintPage* FirstPage = nullptr;  // the Pages list
  PrintPage* LastPage = nullptr;
  PrintPage* CurrentPage = nullptr;
  StartStopProcType StartStopProc = nullptr;
  ErrorProcType ErrorProc = nullptr;

 private:
  // AddLabel; false when the label was not added.
  bool AddLabelChecked(uint16_t id, std::string_view text, double row, double col, uint8_t attr, uint8_t width);
};

}  // namespace print
