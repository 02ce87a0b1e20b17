/*
 * Drives a Printer writing to a disk file or a port and compares two things after each step: the
 * head position the object keeps, and the bytes that came out. The file's bytes are read back
 * through the fixture once the printer is destroyed, so Finish ends a test's use of its printer.
 * An error stays in the printer and silences later output, which is why the order of calls within
 * a test matters. The tests of the number formatting and of the unit conversions send no output.
 */
#include "print/printer.h"

#include <gtest/gtest.h>

#include "platform/core/heap.h"
#include "print_fixture.h"

namespace {

using namespace print;
using printtest::Blanks;
using printtest::PrintTest;

class PrintPrinterTest : public PrintTest {
 protected:
  Printer* MakeFilePrinter(uint16_t options = 0) {
    file_ = Path("PRINT.TXT");
    Printer* p = Printer::Create(file_, PtDiskFile, options);
    EXPECT_NE(p, nullptr);
    return p;
  }
  // Destroys the printer (closing the file) and answers what it wrote.
  std::string Finish(Printer* p) {
    Printer::Destroy(p);
    return Read(file_);
  }
  std::string file_;
};

TEST_F(PrintPrinterTest, CreateStartsAtRowOneColumnOneAndOwnsItsDevice) {
  Printer* p = MakeFilePrinter(0x200);
  ASSERT_NE(p, nullptr);
  // The caller passes 0x200 and reads back 0x8200, so Create adds the bit 0x8000 itself.
  EXPECT_EQ(p->Options, 0x8200);
  EXPECT_EQ(p->Error, 0);
  EXPECT_EQ(p->HeadRow, 1.0);
  EXPECT_EQ(p->HeadColumn, 1.0);
  EXPECT_EQ(p->LinesPerInch, 6.0);
  EXPECT_EQ(p->CharsPerInch, 10.0);
  ASSERT_NE(p->Device, nullptr);
  EXPECT_EQ(p->Device->Type, PtDiskFile);
  EXPECT_TRUE(p->OptionSet(0x200));
  EXPECT_FALSE(p->OptionSet(0x10));
  EXPECT_EQ(Finish(p), "");
  EXPECT_EQ(platform::dos::OpenHandleCount(), 0u);
}

TEST_F(PrintPrinterTest, CreateErrors) {
  const size_t before = platform::heap::InUse();
  for (uint8_t type : {uint8_t{5}, uint8_t{0x80}, uint8_t{0x83}, uint8_t{200}}) {
    // Cleared for each type, so that a code left by the previous round cannot satisfy the check
    // below.
    kit::SetLastCreateError(0);
    EXPECT_EQ(Printer::Create(Path("X"), type, 0), nullptr) << int(type);
    EXPECT_EQ(kit::LastCreateError(), err::TypeNotSupported) << int(type);
  }
  // A disk file is opened inside Create, so a missing folder gives no printer at all. A port that
  // cannot be opened behaves differently: its printer exists and reports NotReady at the first
  // output.
  EXPECT_EQ(Printer::Create(Path("missing/X"), PtDiskFile, 0), nullptr);
  EXPECT_EQ(kit::LastCreateError(), err::NoMemory);
  {
    // With a budget of zero no heap block can be had. The file must not exist afterwards, so the
    // failure may not leave an empty one behind.
    platform::heap::BudgetScope none(0);
    EXPECT_EQ(Printer::Create(Path("Y"), PtDiskFile, 0), nullptr);
    EXPECT_EQ(kit::LastCreateError(), err::NoMemory);
  }
  EXPECT_FALSE(Exists(Path("Y")));
  EXPECT_EQ(platform::heap::InUse(), before);  // failures free what they built
}

TEST_F(PrintPrinterTest, AbsoluteMovesUseLineBreaksBlanksAndBackspaces) {
  Printer* p = MakeFilePrinter();
  p->GotoRowCol(3, 10, 0);
  EXPECT_EQ(p->HeadRow, 3.0);
  EXPECT_EQ(p->HeadColumn, 10.0);
  p->PrintText("abcdef");
  EXPECT_EQ(p->HeadColumn, 16.0);
  p->GotoRowCol(3.4, 12.5, 0);  // rounds: row 3, column 13 (halves away from zero)
  EXPECT_EQ(p->HeadColumn, 13.0);
  p->PrintText("Z");
  EXPECT_EQ(p->Error, 0);
  // Moving up the page is refused: nothing more is sent, the position stays.
  p->GotoRowCol(2, 5, 0);
  EXPECT_EQ(p->Error, err::CannotMoveUp);
  EXPECT_EQ(p->HeadRow, 3.0);
  EXPECT_EQ(p->HeadColumn, 14.0);
  p->PrintText("lost");
  p->NewLine();
  EXPECT_EQ(p->HeadColumn, 14.0);
  // The page end sends nothing now, but the position goes back to the top.
  p->EndPage();
  EXPECT_EQ(p->HeadRow, 1.0);
  EXPECT_EQ(p->HeadColumn, 1.0);
  // Two line breaks reach row 3, nine blanks column 10, and the six letters column 16. Three
  // backspaces go back to column 13 and Z ends at 14. Neither the refused texts nor the page end
  // leave a byte.
  EXPECT_EQ(Finish(p), "\r\n\r\n" + Blanks(9) + "abcdef\b\b\bZ");
}

TEST_F(PrintPrinterTest, RelativeMovesKeepTheColumnLinesLower) {
  Printer* p = MakeFilePrinter();
  p->PrintText("ab");      // column 3
  p->GotoRowCol(2, 4, 1);  // two lines down, back to column 3, then 4 further
  EXPECT_EQ(p->HeadRow, 3.0);
  EXPECT_EQ(p->HeadColumn, 7.0);
  p->GotoRowCol(0, -2, 1);  // two to the left
  EXPECT_EQ(p->HeadColumn, 5.0);
  p->GotoRowCol(0, 0, 1);  // nothing
  p->GotoRowCol(5, 5, 7);  // an unknown mode does nothing
  p->PrintText("x");
  p->EndPage();
  EXPECT_EQ(p->Error, 0);
  // The head is in row 1 after the page end, yet a negative row distance is still refused, and the
  // column part of the move is dropped with it.
  p->GotoRowCol(-1, 3, 1);
  EXPECT_EQ(p->Error, err::CannotMoveUp);
  // A line break returns to column 1, so two blanks restore column 3 and four more reach 7. Two
  // backspaces give 5, where x is printed.
  EXPECT_EQ(Finish(p), "ab\r\n\r\n" + Blanks(2) + Blanks(4) + "\b\bx\f");
}

TEST_F(PrintPrinterTest, PrintTextAtAndLongMoves) {
  Printer* p = MakeFilePrinter();
  // Beyond the 255 that one byte counts: the head still arrives.
  p->PrintTextAt("far", 1, 300, 0);
  EXPECT_EQ(p->HeadColumn, 303.0);
  p->PrintTextAt("next", 2, 1, 0);
  EXPECT_EQ(Finish(p), Blanks(299) + "far\r\nnext");
}

TEST_F(PrintPrinterTest, FormatEscapeNumber) {
  struct Case {
    double value;
    const char* tmpl;
    bool isSigned;
    const char* out;
  } cases[] = {
      {120.4, "\033&a#V", false, "\033&a120V"},
      {120.4, "\033&a#V", true, "\033&a+120V"},
      {-7, "\033&a#V", true, "\033&a-7V"},
      {-7, "#", false, "-7"},
      {0, "x#y", true, "x-0y"},
      {2.5, "#", false, "3"},
      {-2.5, "#", false, "-3"},
      {99999999, "#H", false, "99999999H"},
      {5, "no marker", false, ""},
      {5, "a#b#", false, "a5b#"},
  };
  // The value is rounded to a whole number, halves away from zero, and replaces the first marker;
  // a second marker stays as text, and a template without one gives an empty result. The signed
  // form puts a plus before 120 but a minus before zero.
  for (const Case& c : cases) {
    EXPECT_EQ(FormatEscapeNumber(c.value, c.tmpl, '#', c.isSigned).View(), c.out) << c.tmpl;
  }
}

TEST_F(PrintPrinterTest, Decipoints) {
  Printer* p = MakeFilePrinter();
  // There are 720 decipoints to the inch: 6 lines at 6 per inch and 10 columns at 10 per inch both
  // make one inch, and a single line is 120.
  EXPECT_DOUBLE_EQ(ToDecipoints(6, *p), 720);
  EXPECT_DOUBLE_EQ(ColumnsToDecipoints(10, *p), 720);
  EXPECT_DOUBLE_EQ(ToDecipoints(1, *p), 120);
  Finish(p);
}

int HookCalls = 0;
uint16_t HookCode = 0;
// Answers true on the first call after HookCalls is set to 0, which makes the printer go on, and
// false from then on, which leaves the error standing.
bool RetryOnce(Printer&, uint16_t code, bool fatal) {
  ++HookCalls;
  HookCode = code;
  EXPECT_TRUE(fatal);
  return HookCalls == 1;
}

TEST_F(PrintPrinterTest, WriteFailingHalfwayResendsOnlyTheRestWhenTheHookHandlesIt) {
  Printer* p = MakeFilePrinter();
  p->PrinterErrorProc = RetryOnce;
  HookCalls = 0;
  platform::dos::InjectFault({platform::dos::Op::Write, 3, platform::dos::WriteFault});
  p->PrintText("abcdef");
  EXPECT_EQ(HookCalls, 1);
  EXPECT_EQ(HookCode, platform::dos::WriteFault);
  EXPECT_EQ(p->Error, 0);
  EXPECT_EQ(p->HeadColumn, 7.0);
  // Without a handler the error stays and stops all output.
  platform::dos::InjectFault({platform::dos::Op::Write, 2, platform::dos::WriteFault});
  p->PrintText("gh");
  p->PrintText("ij");
  // The hook is still installed, but on this second call it answers false. Printing "ij" does not
  // call it again, because the error already blocks output.
  EXPECT_EQ(HookCalls, 2);
  EXPECT_EQ(p->Error, platform::dos::WriteFault);
  // The g did reach the file, but the column does not count a text that failed partway.
  EXPECT_EQ(p->HeadColumn, 7.0);
  EXPECT_EQ(Finish(p), "abcdefg");
}

TEST_F(PrintPrinterTest, PortThatCannotBeOpenedIsNotReady) {
  MissingPort(0);
  Printer* p = Printer::Create("", PtLpt1, 0x200);
  ASSERT_NE(p, nullptr);
  p->PrintText("x");
  EXPECT_EQ(p->Error, err::NotReady);
  EXPECT_EQ(p->HeadColumn, 1.0);
  Printer::Destroy(p);

  // Ports are numbered from zero here, so 2 stands for LPT3 and the 0 above for LPT1. The name
  // given to Create plays no part for a port.
  std::string lpt3 = MakePort(2);
  p = Printer::Create("ignored", PtLpt3, 0x200);
  ASSERT_NE(p, nullptr);
  p->PrintTextAt("ok", 2, 3, 0);
  p->EndPage();
  EXPECT_EQ(p->Error, 0);
  Printer::Destroy(p);
  EXPECT_EQ(Read(lpt3), "\r\n  ok\f");
  EXPECT_FALSE(Exists(Path("ignored")));
}

}  // namespace
