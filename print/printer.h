// The device-independent printer: keeps the print head's row and column
// (from 1), reaches a place with line breaks, blanks and backspaces, ends a
// page with a form feed, and reports errors through one error word and an
// overridable error hook. While Error is not 0 nothing is sent.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/core/text.h"
#include "print/device.h"

namespace print {

// Printer Options bits.
constexpr uint16_t PoRuleFields = 0x0010;    // rule fields print as filled rectangles
constexpr uint16_t PoInAddedOrder = 0x0081;  // both bits: fields print in the order added
constexpr uint16_t PoSuppress = 0x0200;      // ports: run the form's suppression pass
constexpr uint16_t PoOwnsDevice = 0x8000;

class Printer {
 public:
  // (printer, code, fatal) -> true when the error is handled (it is then cleared).
  using ErrorProcType = bool (*)(Printer& printer, uint16_t code, bool fatal);

  // Type 0..2: the BIOS port; 3: the DOS printer; 4: the file `name`, created.
  // Null with platform::LastCreateError() 8400 for any other type, 8 when there is
  // no memory or the device cannot be created or opened.
  static Printer* Create(std::string_view name, uint8_t type, uint16_t options);
  // Frees a printer made by Create (null is ignored).
  static void Destroy(Printer* printer);
  virtual ~Printer();  // the device too, when owned

  virtual void PrintText(std::string_view text);
  virtual void PrintTextAt(std::string_view text, double row, double col, uint8_t mode);
  // Mode 0 absolute, 1 relative; any other mode does nothing.
  virtual void GotoRowCol(double row, double col, uint8_t mode);
  virtual void NewLine();
  virtual bool ErrorHook(uint16_t code, bool fatal);

  // Sends text as it is, without moving the head's position.
  void PrintRaw(std::string_view text);
  // A form feed, then the head back to row 1, column 1 (also after an error).
  void EndPage();
  void ResetPosition();
  bool OptionSet(uint16_t bits) const { return (Options & bits) != 0; }
  // No attribute is defined in this system: every code has no effect.
  void AttributeOn(uint8_t code);
  void AttributeOff(uint8_t code);

  uint16_t Options = 0;
  uint16_t Error = 0;
  double HeadColumn = 1.0;
  double HeadRow = 1.0;
  double LinesPerInch = 6.0;
  double CharsPerInch = 10.0;
  PrinterDevice* Device = nullptr;
  ErrorProcType PrinterErrorProc = nullptr;

 protected:
  explicit Printer(uint16_t options) : Options(options) {}

 private:
  void SendCount(uint8_t ch, long count, double& position, double step);
};

// Rows and columns to decipoints (1/720 inch).
double ToDecipoints(double value, const Printer& printer);
double ColumnsToDecipoints(double value, const Printer& printer);

// The template with its first `marker` replaced by the value as the nearest
// whole number; with `isSigned` a "+" before a value above 0 and a "-" before
// any other ("-0" for 0). Empty when the marker does not occur.
platform::Text<255> FormatEscapeNumber(double value, std::string_view tmpl, char marker, bool isSigned);

// The whole number nearest to x, halves away from zero.
long Nearest(double x);

}  // namespace print
