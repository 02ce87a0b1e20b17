#include "print/printer.h"

#include <cmath>
#include <cstdio>
#include <new>

#include "platform/core/createerror.h"
#include "platform/core/heap.h"

namespace print {

// Halves round away from zero, so 2.5 gives 3 and -2.5 gives -3; NaN gives 0. The limits fit a
// 32-bit long and can be negated without overflow.
long Nearest(double x) {
  // Clamped so that wild values stay countable.
  if (!(x == x)) return 0;
  if (x > 2147483647.0) return 2147483647L;
  if (x < -2147483647.0) return -2147483647L;
  return std::lround(x);
}

Printer* Printer::Create(std::string_view name, uint8_t type, uint16_t options) {
  void* block = platform::heap::Allocate(sizeof(Printer));
  if (!block) {
    platform::SetLastCreateError(err::NoMemory);
    return nullptr;
  }
  Printer* printer = new (block) Printer(options);
  if (type > PtDiskFile) {
    Destroy(printer);
    platform::SetLastCreateError(err::TypeNotSupported);
    return nullptr;
  }
  if (type <= PtLpt3) {
    printer->Device = CreateBiosPrinterDevice(type);
  } else {
    printer->Device = DosPrinterDevice::Create(name, type);
  }
  if (!printer->Device) {
    Destroy(printer);
    platform::SetLastCreateError(err::NoMemory);
    return nullptr;
  }
  printer->Options |= PoOwnsDevice;
  platform::SetLastCreateError(0);
  return printer;
}

void Printer::Destroy(Printer* printer) { platform::heap::Delete(printer); }

Printer::~Printer() {
  if (Options & PoOwnsDevice) PrinterDevice::Destroy(Device);
  Device = nullptr;
}

void Printer::PrintRaw(std::string_view text) {
  while (Error == 0 && !text.empty()) {
    // A device call takes at most FFFFh characters.
    std::string_view piece = text.substr(0, 0xFFFF);
    text.remove_prefix(piece.size());
    for (;;) {
      if (!Device) {
        ErrorHook(err::NoMemory, true);
        return;
      }
      Device->WriteText(piece);
      uint16_t e = Device->TakeError();
      if (e == 0) break;
      bool handled = ErrorHook(e, true);
      piece.remove_prefix(Device->CharsWritten < piece.size() ? Device->CharsWritten : piece.size());
      if (!handled) return;
      if (piece.empty()) break;
    }
  }
}

void Printer::PrintText(std::string_view text) {
  if (Error != 0) return;
  PrintRaw(text);
  // Each character counts as one column, so control sequences belong in PrintRaw, which leaves the
  // position alone.
  if (Error == 0) HeadColumn += static_cast<double>(text.size());
}

void Printer::PrintTextAt(std::string_view text, double row, double col, uint8_t mode) {
  GotoRowCol(row, col, mode);
  if (Error == 0) PrintText(text);
}

// Sends in pieces of up to 64, so 150 goes as 64, 64 and 22. position moves after each piece that
// went out; a count of 0 or less sends nothing.
void Printer::SendCount(uint8_t ch, long count, double& position, double step) {
  char buf[64];
  for (char& c : buf) c = static_cast<char>(ch);
  while (count > 0 && Error == 0) {
    long n = count < 64 ? count : 64;
    PrintRaw(std::string_view(buf, static_cast<size_t>(n)));
    if (Error == 0) position += step * static_cast<double>(n);
    count -= n;
  }
}

void Printer::GotoRowCol(double row, double col, uint8_t mode) {
  if (mode == 0) {
    double d = static_cast<double>(Nearest(row)) - HeadRow;
    if (d >= 0) {
      for (long n = Nearest(d); n > 0 && Error == 0; --n) NewLine();
    } else {
      ErrorHook(err::CannotMoveUp, false);
    }
    // Measured after the line feeds, since NewLine puts the head back to column 1: from row 3,
    // column 20 to row 5, column 10 takes two new lines and nine spaces.
    d = static_cast<double>(Nearest(col)) - HeadColumn;
    if (d >= 0) {
      SendCount(' ', Nearest(d), HeadColumn, 1.0);
    } else {
      SendCount('\b', Nearest(-d), HeadColumn, -1.0);
    }
  } else if (mode == 1) {
    if (row < 0) {
      ErrorHook(err::CannotMoveUp, false);
    } else {
      long n = Nearest(row);
      if (n > 0) {
        // A relative move down keeps the column, which NewLine resets: from column 12, eleven
        // spaces bring the head back before col is applied.
        double column = HeadColumn;
        for (; n > 0 && Error == 0; --n) NewLine();
        SendCount(' ', Nearest(column) - 1, HeadColumn, 1.0);
      }
    }
    if (col > 0) {
      SendCount(' ', Nearest(col), HeadColumn, 1.0);
    } else {
      SendCount('\b', Nearest(-col), HeadColumn, -1.0);
    }
  }
}

void Printer::NewLine() {
  PrintRaw("\r\n");
  if (Error == 0) {
    HeadRow += 1.0;
    HeadColumn = 1.0;
  }
}

bool Printer::ErrorHook(uint16_t code, bool fatal) {
  Error = code;
  if (PrinterErrorProc && PrinterErrorProc(*this, code, fatal)) {
    Error = 0;
    return true;
  }
  return false;
}

void Printer::EndPage() {
  PrintRaw("\f");
  ResetPosition();
}

void Printer::ResetPosition() {
  HeadColumn = 1.0;
  HeadRow = 1.0;
}

void Printer::AttributeOn(uint8_t) {}
void Printer::AttributeOff(uint8_t) {}

double ToDecipoints(double value, const Printer& printer) { return value / printer.LinesPerInch * 720.0; }

double ColumnsToDecipoints(double value, const Printer& printer) { return value / printer.CharsPerInch * 720.0; }

platform::Text<255> FormatEscapeNumber(double value, std::string_view tmpl, char marker, bool isSigned) {
  platform::Text<255> out;
  size_t p = tmpl.find(marker);
  if (p == std::string_view::npos) return out;
  char num[32];
  long n = Nearest(value);
  int len = std::snprintf(num, sizeof num, "%ld", n);
  std::string_view digits(num, len > 0 ? static_cast<size_t>(len) : 0);
  out.Append(tmpl.substr(0, p), platform::Overflow::Cut);
  if (isSigned) {
    if (value > 0) {
      out.Append('+');
    } else if (digits.empty() || digits[0] != '-') {
      out.Append('-');
    }
  }
  out.Append(digits, platform::Overflow::Cut);
  out.Append(tmpl.substr(p + 1), platform::Overflow::Cut);
  return out;
}

}  // namespace print
