#include "print/fields.h"

#include <cstdio>
#include <new>

#include "platform/core/createerror.h"
#include "platform/core/heap.h"
#include "platform/core/realtext.h"
#include "platform/core/textutil.h"
#include "print/printer.h"

namespace print {

namespace heap = platform::heap;

// --- 6-byte reals ----------------------------------------------------------------------

bool IsBlankReal(const RealBytes& r) { return r == BlankReal; }

// --- PrintField ------------------------------------------------------------------------

PrintField::~PrintField() {
  heap::Delete(Text);
  heap::Delete(Picture);
  if (Options & FoOwnsValue) heap::Delete(static_cast<PrintText*>(const_cast<void*>(Value)));
}

void PrintField::Destroy(PrintField* field) { heap::Delete(field); }

bool PrintField::Init(uint16_t id, std::string_view picture, double row, double col, uint8_t attr, double extentWidth,
                      double extentHeight, uint16_t width, uint16_t dataSize, uint8_t decimals,
                      FormatProcType formatProc, const void* value, char pad, uint32_t options) {
  if (picture.size() > PrintText::MaxLength) picture = picture.substr(0, PrintText::MaxLength);
  FieldId = id;
  Row = row;
  Col = col;
  Attr = attr;
  ExtentWidth = extentWidth;
  ExtentHeight = extentHeight;
  size_t w = width > picture.size() ? width : picture.size();
  Width = static_cast<uint8_t>(w > 255 ? 255 : w);
  DataSize = dataSize;
  Decimals = decimals;
  FormatProc = formatProc;
  Value = value;
  Pad = pad;
  Options = options & ~FoOwnsPicture;
  FieldError = 0;
  Text = heap::New<PrintText>();
  if (!Text) return false;
  if (!picture.empty()) {
    Picture = heap::New<PrintText>();
    if (!Picture) return false;
    Picture->Assign(picture);
    Options |= FoOwnsPicture;
  }
  for (char c : picture) {
    if (c == 'K') Options |= FoPictureHasK;
    if (c == '.' || c == '$' || c == ',') Options |= FoRightJustify;
  }
  return true;
}

PrintText PrintField::PictureText() const {
  PrintText t;
  if (Picture && !Picture->empty()) {
    t = *Picture;
  } else {
    for (uint8_t i = 0; i < Width; ++i) t.Append('X');
  }
  return t;
}

bool PrintField::FormatValue() { return FormatProc ? FormatProc(*this) : true; }

void PrintField::PrintOn(Printer& printer) {
  if (printer.OptionSet(PoRuleFields) && (Options & FoRule)) {
    PrintRule(printer);
    return;
  }
  if (!(Options & FoNoPosition)) {
    printer.GotoRowCol(Row, Col, 0);
    if (printer.Error) return;
  }
  if (!(Options & FoNoAttrOn)) {
    printer.AttributeOn(Attr);
    if (printer.Error) return;
  }
  if (!(Options & FoNoText) && Text && !Text->empty()) {
    printer.PrintText(Text->View());
    if (printer.Error) return;
  }
  if (!(Options & FoNoAttrOff)) printer.AttributeOff(Attr);
}

void PrintField::RulePlace(const Printer& printer, double& vertical, double& horizontal) const {
  vertical = ToDecipoints(Row, printer);
  horizontal = ColumnsToDecipoints(Col, printer);
}

void PrintField::PrintRule(Printer& printer) {
  double vertical = 0, horizontal = 0;
  RulePlace(printer, vertical, horizontal);
  const double shading = Attr > 100 ? 100.0 : static_cast<double>(Attr);
  struct Step {
    double value;
    const char* tmpl;
  };
  const Step steps[] = {{vertical, "\033&a#V"},
                        {horizontal, "\033&a#H"},
                        {ExtentHeight, "\033*c#V"},
                        {ExtentWidth, "\033*c#H"},
                        {shading, "\033*c#G"}};
  for (const Step& s : steps) {
    printer.PrintRaw(FormatEscapeNumber(s.value, s.tmpl, '#', false).View());
    if (printer.Error) return;
  }
  if (!(Options & FoRuleFill)) {
    printer.PrintRaw("\033*c0P");
  } else {
    printer.PrintRaw(Attr <= 100 ? "\033*c2P" : "\033*c3P");
  }
}

void PrintField::ShiftPosition(double fromRow, double fromCol, double toRow, double toCol) {
  // Moves by the distance between the two origins: row 12 with fromRow 10 and toRow 25 becomes 27.
  Row = Row - fromRow + toRow;
  Col = Col - fromCol + toCol;
}

bool PrintField::HoldsValue() const {
  if (Options & FoClone) return !(Options & FoNotValueClone);
  return !(Options & FoOwnsValue);
}

// --- The kinds -------------------------------------------------------------------------

TextPrintField* TextPrintField::Create(uint16_t id, std::string_view picture, double row, double col, uint8_t attr,
                                       uint8_t width, const PrintText* value, char pad, uint32_t options) {
  auto* f = heap::New<TextPrintField>();
  if (!f) {
    platform::SetLastCreateError(platform::CreateNoMemory);
    return nullptr;
  }
  if (!f->Init(id, picture, row, col, attr, static_cast<double>(width), 1.0, width, static_cast<uint16_t>(width + 1), 0,
               TextFormat, value, pad, options)) {
    // The value is the caller's until the field exists.
    f->Options &= ~FoOwnsValue;
    Destroy(f);
    platform::SetLastCreateError(platform::CreateNoMemory);
    return nullptr;
  }
  return f;
}

PrintField* TextPrintField::Clone() const {
  TextPrintField* f = Create(FieldId, PictureText().View(), Row, Col, Attr, Width, static_cast<const PrintText*>(Value),
                             Pad, (Options & ~FoOwnsValue) | FoClone);
  if (f) f->FormatProc = FormatProc;
  return f;
}

NumberPrintField* NumberPrintField::Create(uint16_t id, std::string_view picture, double row, double col, uint8_t attr,
                                           uint8_t width, uint8_t decimals, const RealBytes* value, char pad,
                                           uint32_t options) {
  auto* f = heap::New<NumberPrintField>();
  if (!f) {
    platform::SetLastCreateError(platform::CreateNoMemory);
    return nullptr;
  }
  if (!f->Init(id, picture, row, col, attr, 1.0, 1.0, width, 6, decimals, NumberFormat, value, pad,
               (options | FoNumber) & ~FoOwnsValue)) {
    Destroy(f);
    platform::SetLastCreateError(platform::CreateNoMemory);
    return nullptr;
  }
  return f;
}

PrintField* NumberPrintField::Clone() const {
  NumberPrintField* f = Create(FieldId, PictureText().View(), Row, Col, Attr, Width, Decimals,
                               static_cast<const RealBytes*>(Value), Pad, Options);
  if (f) f->FormatProc = FormatProc;
  return f;
}

RulePrintField* RulePrintField::Create(uint16_t id, double rowDecipoints, double colDecipoints, double extentWidth,
                                       double extentHeight, uint8_t shading, uint32_t options) {
  auto* f = heap::New<RulePrintField>();
  if (!f) {
    platform::SetLastCreateError(platform::CreateNoMemory);
    return nullptr;
  }
  // Its row and column (at 6 lines and 10 characters an inch) only order it
  // among the page's fields; elsewhere than on a rule printer it prints nothing.
  if (!f->Init(id, "", rowDecipoints / 120.0 + 1.0, colDecipoints / 72.0 + 1.0, shading, extentWidth, extentHeight, 0,
               1, 0, TextFormat, &f->empty_, ' ',
               (options | FoRule | FoNoPosition | FoNoText) & ~(FoOwnsValue | FoNumber))) {
    Destroy(f);
    platform::SetLastCreateError(platform::CreateNoMemory);
    return nullptr;
  }
  f->RuleRow = rowDecipoints;
  f->RuleCol = colDecipoints;
  return f;
}

void RulePrintField::RulePlace(const Printer&, double& vertical, double& horizontal) const {
  vertical = RuleRow;
  horizontal = RuleCol;
}

PrintField* RulePrintField::Clone() const {
  RulePrintField* f = Create(FieldId, RuleRow, RuleCol, ExtentWidth, ExtentHeight, Attr, Options);
  if (f) f->Options |= FoClone;
  return f;
}

// --- Formatting ------------------------------------------------------------------------

namespace {

bool IsPlace(char c) { return c == 'X' || c == '!' || c == '9' || c == '#'; }
bool IsDigitPlace(char c) { return c == '9' || c == '#'; }

void PadToWidth(PrintField& field) {
  PrintText& t = *field.Text;
  if (t.size() > field.Width) t.AssignCut(t.View().substr(0, field.Width));
  size_t missing = field.Width - t.size();
  if (missing == 0) return;
  if (field.Options & FoRightJustify) {
    char buf[256];
    for (size_t i = 0; i < missing; ++i) buf[i] = field.Pad;
    std::string_view old = t.View();
    for (size_t i = 0; i < old.size(); ++i) buf[missing + i] = old[i];
    t.Assign(std::string_view(buf, field.Width));
  } else {
    for (size_t i = 0; i < missing; ++i) t.Append(field.Pad);
  }
}

// Trailing "0"s, then a trailing ".", then blanks at both ends.
std::string_view TrimTrailingZeros(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  // Zeros go only when there is a point: 12.50 becomes 12.5 and 100.00 becomes 100, but 100 stays
  // whole.
  if (s.find('.') != std::string_view::npos) {
    while (!s.empty() && s.back() == '0') s.remove_suffix(1);
    if (!s.empty() && s.back() == '.') s.remove_suffix(1);
  }
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

std::string_view TrimBoth(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

}  // namespace

void CountPictureDigits(const PrintField& field, int& intDigits, int& decimals) {
  PrintText pic = field.PictureText();
  intDigits = 0;
  decimals = 0;
  bool afterPoint = false;
  for (char c : pic.View()) {
    if (c == '.' && !afterPoint) {
      afterPoint = true;
    } else if (IsDigitPlace(c)) {
      ++(afterPoint ? decimals : intDigits);
    }
  }
}

PrintText MergeIntoPicture(std::string_view value, const PrintField& field) {
  PrintText pic = field.PictureText();
  std::string_view p = pic.View();
  PrintText out;
  if (!(field.Options & FoNumber)) {
    size_t j = 0;
    for (char c : p) {
      if (j == value.size() || out.size() >= field.FieldWidth()) break;
      if (IsPlace(c)) {
        char v = value[j++];
        out.Append(c == '!' ? static_cast<char>(platform::UpperChar(static_cast<uint8_t>(v))) : v);
      } else {
        out.Append(c);
      }
    }
    return out;
  }

  // A number: aligned at the decimal point. A picture without digit places
  // (none given) takes the number as it is.
  if (p.find_first_of("9#") == std::string_view::npos) {
    out.Assign(value.substr(0, field.FieldWidth()));
    return out;
  }
  char buf[256];
  for (size_t i = 0; i < p.size(); ++i) buf[i] = p[i];
  size_t point = p.find('.');
  size_t intEnd = point == std::string_view::npos ? p.size() : point;
  size_t vpoint = value.find('.');
  std::string_view intPart = value.substr(0, vpoint);
  std::string_view fracPart = vpoint == std::string_view::npos ? std::string_view() : value.substr(vpoint + 1);
  size_t places = 0;
  for (size_t i = 0; i < intEnd; ++i) places += IsDigitPlace(p[i]) ? 1 : 0;
  size_t fracPlaces = 0;
  for (size_t i = intEnd; i < p.size(); ++i) fracPlaces += IsDigitPlace(p[i]) ? 1 : 0;
  if (intPart.size() > places || fracPart.size() > fracPlaces) {
    const std::string stars = platform::StarredPicture(p, p.size());
    for (size_t i = 0; i < p.size(); ++i) buf[i] = stars[i];
  } else {
    // Integer digits from the right; unused places and separators before the
    // first digit become blanks.
    size_t k = intPart.size();
    for (size_t i = intEnd; i-- > 0;) {
      if (IsDigitPlace(p[i])) {
        buf[i] = k > 0 ? intPart[--k] : ' ';
      } else if (k == 0 && p[i] == ',') {
        buf[i] = ' ';
      }
    }
    size_t f = 0;
    for (size_t i = intEnd; i < p.size(); ++i) {
      if (IsDigitPlace(p[i])) buf[i] = f < fracPart.size() ? fracPart[f++] : '0';
    }
  }
  size_t n = p.size() < field.FieldWidth() ? p.size() : field.FieldWidth();
  out.Assign(std::string_view(buf, n));
  return out;
}

bool TextFormat(PrintField& field) {
  if (!field.Text) return false;
  const auto* value = static_cast<const PrintText*>(field.Value);
  std::string_view v = value ? value->View() : std::string_view();
  uint8_t w = field.FieldWidth();
  field.Text->Assign(v.substr(0, w));
  if (field.Text->size() < w) {
    *field.Text = MergeIntoPicture(field.Text->View(), field);
    PadToWidth(field);
  }
  return true;
}

bool NumberFormat(PrintField& field) {
  if (!field.Text) return false;
  const auto* value = static_cast<const RealBytes*>(field.Value);
  if (!value || IsBlankReal(*value)) return false;
  int intDigits = 0, decimals = 0;
  CountPictureDigits(field, intDigits, decimals);
  const std::string text =
      platform::FormatReal(RealBytesToDouble(*value), intDigits > 80 ? 80 : intDigits, decimals > 80 ? 80 : decimals);
  std::string_view s(text);
  s = field.FieldDecimals() != 0 ? TrimTrailingZeros(s) : TrimBoth(s);
  *field.Text = MergeIntoPicture(s, field);
  PadToWidth(field);
  return true;
}

}  // namespace print
