// Print fields: one item on a print form, a text or a number printed at a row
// and a column through a picture. A field keeps the address of the caller's
// value and formats it only when the form prints, so one form can be filled
// once and printed with changing values. Labels are text fields that own a
// copy of their text.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "platform/core/real48.h"
#include "platform/core/text.h"

namespace print {

class Printer;

using platform::DoubleToRealBytes;
using platform::RealBytes;
using platform::RealBytesToDouble;
// The value of a blank number: the most negative real (all bits set). A
// number field holding it is not printed.
constexpr RealBytes BlankReal = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
bool IsBlankReal(const RealBytes& r);

using PrintText = platform::Text<255>;

// Field Options bits.
constexpr uint32_t FoWinsTie = 0x00000001;
constexpr uint32_t FoRule = 0x00000002;
constexpr uint32_t FoRuleFill = 0x00000010;
constexpr uint32_t FoNotPrinted = 0x00000200;
constexpr uint32_t FoNoPosition = 0x00001000;
constexpr uint32_t FoNoText = 0x00002000;
constexpr uint32_t FoNoAttrOff = 0x00004000;
constexpr uint32_t FoNoAttrOn = 0x00008000;
constexpr uint32_t FoRightJustify = 0x00010000;
constexpr uint32_t FoPictureHasK = 0x00040000;
constexpr uint32_t FoMaySuppress = 0x04000000;
constexpr uint32_t FoNotValueClone = 0x08000000;
constexpr uint32_t FoNumber = 0x10000000;
constexpr uint32_t FoOwnsValue = 0x20000000;
constexpr uint32_t FoOwnsPicture = 0x40000000;
constexpr uint32_t FoClone = 0x80000000;

class PrintField {
 public:
  using FormatProcType = bool (*)(PrintField& field);

  virtual ~PrintField();  // the text, the picture copy, an owned value
  // Frees a field made by a Create (null is ignored).
  static void Destroy(PrintField* field);

  virtual uint8_t FieldWidth() const { return Width; }
  // Picture, or "X" Width times when there is none.
  virtual PrintText PictureText() const;
  virtual uint8_t FieldDecimals() const { return Decimals; }
  virtual bool FreeForm() const { return false; }
  virtual bool ForceNumeric() const { return false; }
  virtual bool PictureHasK() const { return (Options & FoPictureHasK) != 0; }
  virtual bool RightJustify() const { return (Options & FoRightJustify) != 0; }
  virtual bool StripZeros() const { return (Options & FoNumber) != 0; }
  // Formats the value into Text; false when there is nothing to print.
  virtual bool FormatValue();
  virtual void PrintOn(Printer& printer);
  virtual void ShiftPosition(double fromRow, double fromCol, double toRow, double toCol);
  // A new field of the same kind; null with platform::LastCreateError() 8.
  virtual PrintField* Clone() const = 0;
  virtual bool HoldsValue() const;
  // Whether a field with FoMaySuppress is left out; no field of this system is.
  virtual bool Suppressed() const { return false; }

  // The five rule sequences and the fill; stops at the first printer error.
  void PrintRule(Printer& printer);
  // The rule's vertical and horizontal place in decipoints: here the field's
  // own row and column converted by the printer.
  virtual void RulePlace(const Printer& printer, double& vertical, double& horizontal) const;

  uint16_t FieldId = 0;
  double Row = 0.0;
  double Col = 0.0;
  double ExtentWidth = 0.0;
  double ExtentHeight = 0.0;
  uint8_t Attr = 0;
  uint8_t Decimals = 0;
  uint8_t Width = 0;
  char Pad = ' ';
  uint16_t DataSize = 0;
  uint32_t Options = 0;
  uint16_t FieldError = 0;
  PrintText* Picture = nullptr;  // own copy, null when empty
  const void* Value = nullptr;   // a PrintText or a RealBytes
  PrintText* Text = nullptr;     // the formatted text
  FormatProcType FormatProc = nullptr;

  // The group's list.
  PrintField* Prev = nullptr;
  PrintField* Next = nullptr;

 protected:
  PrintField() = default;
  // The rest of Create: the text buffer and picture copy; false on no memory.
  bool Init(uint16_t id, std::string_view picture, double row, double col, uint8_t attr, double extentWidth,
            double extentHeight, uint16_t width, uint16_t dataSize, uint8_t decimals, FormatProcType formatProc,
            const void* value, char pad, uint32_t options);
};

class TextPrintField : public PrintField {
 public:
  // Null with platform::LastCreateError() 8 when there is no memory.
  static TextPrintField* Create(uint16_t id, std::string_view picture, double row, double col, uint8_t attr,
                                uint8_t width, const PrintText* value, char pad, uint32_t options);
  PrintField* Clone() const override;
};

class NumberPrintField : public PrintField {
 public:
  static NumberPrintField* Create(uint16_t id, std::string_view picture, double row, double col, uint8_t attr,
                                  uint8_t width, uint8_t decimals, const RealBytes* value, char pad, uint32_t options);
  PrintField* Clone() const override;
};

// A rule: a filled rectangle at a place in decipoints, printed on printers
// with PoRuleFields (elsewhere as the empty text field it also is).
class RulePrintField : public TextPrintField {
 public:
  // ExtentWidth and ExtentHeight in decipoints; options get FoRule.
  static RulePrintField* Create(uint16_t id, double rowDecipoints, double colDecipoints, double extentWidth,
                                double extentHeight, uint8_t shading, uint32_t options);
  void RulePlace(const Printer& printer, double& vertical, double& horizontal) const override;
  PrintField* Clone() const override;

  double RuleRow = 0.0;  // decipoints
  double RuleCol = 0.0;

 private:
  PrintText empty_;
};

// The format procedures.
bool TextFormat(PrintField& field);
bool NumberFormat(PrintField& field);

// The picture formatter: digit places ('9', '#') before and after the '.'.
void CountPictureDigits(const PrintField& field, int& intDigits, int& decimals);
// Merges value into the field's picture: a number by its decimal point
// (integer digits right-aligned, decimals left-aligned and filled with "0",
// "*" in every place when it does not fit), a text place by place with the
// picture's other characters kept. The result is at most FieldWidth long.
PrintText MergeIntoPicture(std::string_view value, const PrintField& field);

}  // namespace print
