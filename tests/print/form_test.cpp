/*
 * Builds forms from pages, groups and fields, prints them to a disk file and compares its bytes
 * with the expected layout. Building goes from page to group to field, because each new part joins
 * the current one above it. Print reads the values at that moment, moves the head to each place
 * with blanks, line ends or backspaces, and ends a printed page with a form feed. An error from
 * building stays in LastError and stops Print, while a device error also stays on the printer and
 * stops later forms.
 */
#include "print/form.h"

#include <gtest/gtest.h>

#include "platform/core/heap.h"
#include "print_fixture.h"

namespace {

using namespace print;
using printtest::Blanks;
using printtest::PrintTest;

RealBytes Real(double v) {
  RealBytes r;
  EXPECT_TRUE(DoubleToRealBytes(v, r));
  return r;
}

PrintText Txt(const char* s) {
  PrintText t;
  t.Assign(s);
  return t;
}

class PrintFormTest : public PrintTest {
 protected:
  void SetUp() override {
    // The base comes first, so that the heap count is taken once the fixture is ready.
    PrintTest::SetUp();
    heapBefore_ = platform::heap::InUse();
  }
  void TearDown() override {
    // Forms on a test's stack are already gone here, so this also checks that their destructors
    // release pages, groups and fields.
    EXPECT_EQ(platform::heap::InUse(), heapBefore_);  // everything released
    PrintTest::TearDown();
  }
  Printer* Open(uint16_t options = 0) {
    file_ = Path("FORM.PRN");
    Printer* p = Printer::Create(file_, PtDiskFile, options);
    EXPECT_NE(p, nullptr);
    return p;
  }
  std::string Finish(Printer* p) {
    // The printer is destroyed before the file is read, so the file holds its complete output.
    // Several tests do this while a form on the stack still points to the printer, so a form that
    // does not own its printer must not use it on destruction.
    Printer::Destroy(p);
    return Read(file_);
  }
  // A form with one page and one group at (0, 0).
  static void Start(PrintForm& form) {
    form.AddPage();
    form.AddGroup(0, 0);
  }
  void AddText(PrintForm& form, double row, double col, const PrintText& value, uint8_t width = 1,
               uint32_t options = 0) {
    // FieldOptions belongs to the form and applies to the fields added while it is set. It goes
    // back to 0 below so that the next field does not inherit it. The form keeps a reference to
    // the value, so callers must keep it alive until Print is done.
    form.FieldOptions = options;
    form.AddTextField(0, "", 0, 0, 0, 0, 2, "", row, col, 251, width, value);
    form.FieldOptions = 0;
  }

  std::string file_;
  size_t heapBefore_ = 0;
};

TEST_F(PrintFormTest, FieldsPrintByRowThenColumn) {
  Printer* p = Open();
  PrintForm form(1, p);
  Start(form);
  PrintText a = Txt("A"), b = Txt("B"), c = Txt("C");
  AddText(form, 5, 10, a);
  AddText(form, 2, 40, b);
  AddText(form, 2, 3, c);
  form.Print();
  EXPECT_EQ(form.LastError, 0);
  // One line end leads to row 2 and two blanks to column 3. After "C" the head stands at column 4,
  // so column 40 takes 36 blanks. Three more line ends lead to row 5.
  EXPECT_EQ(Finish(p), "\r\n" + Blanks(2) + "C" + Blanks(36) + "B" + "\r\n\r\n\r\n" + Blanks(9) + "A\f");
}

TEST_F(PrintFormTest, FieldsAtOnePlacePrintInTheOrderAddedUnlessALaterOneWinsTheTie) {
  Printer* p = Open();
  {
    PrintForm form(1, p);
    Start(form);
    PrintText x = Txt("x"), y = Txt("y"), z = Txt("z");
    AddText(form, 1, 2, x);
    AddText(form, 1, 2, y);
    // Added last but printed first, as column 1 comes before column 2. "x" then leaves the head at
    // column 3, so "y" needs one backspace.
    AddText(form, 1, 1, z);
    form.Print();
    EXPECT_EQ(form.LastError, 0);
  }
  {
    PrintForm form(1, p);
    Start(form);
    PrintText x = Txt("x"), y = Txt("y");
    AddText(form, 1, 2, x);
    AddText(form, 1, 2, y, 1, FoWinsTie);
    form.Print();
    EXPECT_EQ(form.LastError, 0);
  }
  // Each field goes to its own place: the second one backs up over the first.
  EXPECT_EQ(Finish(p),
            "z"
            "x\by"
            "\f"
            " y\bx"
            "\f");
}

TEST_F(PrintFormTest, PrinterOptions81PrintInTheOrderAdded) {
  Printer* p = Open(0x81);
  PrintForm form(1, p);
  Start(form);
  PrintText a = Txt("a"), b = Txt("b");
  AddText(form, 1, 10, a);
  AddText(form, 1, 3, b);
  form.Print();
  EXPECT_EQ(form.LastError, 0);
  EXPECT_EQ(form.FirstPage->PageOptions & PgInAddedOrder, PgInAddedOrder);
  // "a" at column 10 leaves the head at 11, and column 3 is eight backspaces away.
  EXPECT_EQ(Finish(p), Blanks(9) + "a" + std::string(8, '\b') + "b\f");
}

TEST_F(PrintFormTest, RecordWithPromptsTextAndNumberFields) {
  Printer* p = Open();
  PrintForm form(1, p);
  Start(form);
  PrintText name = Txt("Bob"), longText = Txt("Vesmara street");
  RealBytes amount = Real(123.5), count = Real(42), blank = BlankReal;
  form.AddTextField(1, "Name", 1, 1, 252, 4, 2, "", 1, 7, 251, 10, name);
  // Decimals come before the width here, 2 and then 10, while NumberPrintField::Create takes the
  // width first.
  form.AddNumberField(1, "Amount", 3, 1, 252, 6, 2, "#######.##", 3, 8, 251, 2, 10, amount);
  form.AddNumberField(1, "Count", 4, 1, 252, 5, 2, "99999", 4, 8, 251, 0, 5, count);
  form.AddTextField(1, "Street", 5, 1, 252, 3, 2, "", 5, 8, 251, 5, longText);
  form.AddNumberField(1, "Empty", 6, 1, 252, 5, 2, "999", 6, 8, 251, 0, 3, blank);
  EXPECT_EQ(form.LastError, 0);
  // Values are read when the form prints.
  name.Assign("Alice");
  form.Print();
  EXPECT_EQ(form.LastError, 0);
  EXPECT_EQ(Finish(p), std::string("Name") + Blanks(2) + "Alice     " +   //
                           "\r\n\r\nAmount" + Blanks(1) + "    123.50" +  //
                           "\r\nCount" + Blanks(2) + "   42" +            //
                           "\r\nStr" + Blanks(4) + "Vesma" +              //
                           "\r\nEmpty" + "\f");                           // the blank number is left out
}

TEST_F(PrintFormTest, GroupOffsetsAndMarginsMoveTheFields) {
  Printer* p = Open();
  PrintForm form(1, p);
  form.Margins = {1, 9, 2, 9};  // only the first and third count
  form.AddPage();
  // The group adds the margins to its own offset when it is added: 1 + 1 gives row offset 2 and 2
  // + 2 gives column offset 4. Margins therefore have to be set before this call. The field at 3,
  // 4 then lands on row 5, column 8.
  form.AddGroup(1, 2);
  EXPECT_EQ(form.CurrentPage->CurrentGroup->RowOffset, 2);
  EXPECT_EQ(form.CurrentPage->CurrentGroup->ColOffset, 4);
  PrintText v = Txt("v");
  AddText(form, 3, 4, v);
  EXPECT_EQ(form.CurrentPage->CurrentGroup->FirstField->Row, 5);
  double r = 0, c = 0;
  form.OffsetFromGroup(5, 8, r, c);  // back to the place in the group
  EXPECT_EQ(r, 3);
  EXPECT_EQ(c, 4);
  form.Print();
  EXPECT_EQ(Finish(p), "\r\n\r\n\r\n\r\n" + Blanks(7) + "v\f");
}

TEST_F(PrintFormTest, PagesEachEndWithAFormFeedFromTheTop) {
  Printer* p = Open();
  PrintForm form(1, p);
  PrintText one = Txt("1"), two = Txt("2");
  Start(form);
  AddText(form, 2, 2, one);
  Start(form);
  AddText(form, 2, 2, two);
  form.Print();
  EXPECT_EQ(form.LastError, 0);
  // Printed twice: the same form can print again.
  form.Print();
  // Each page starts again with a line end to row 2, which shows that the head position returns to
  // the top after a form feed.
  EXPECT_EQ(Finish(p), "\r\n 1\f\r\n 2\f\r\n 1\f\r\n 2\f");
}

bool Never(PrintGroup&) { return false; }

TEST_F(PrintFormTest, PageWithoutPrintableFieldsEndsWith28420AndNoPageEnd) {
  Printer* p = Open();
  RealBytes blank = BlankReal;
  PrintText t = Txt("t");
  {
    PrintForm form(1, p);
    Start(form);
    form.AddNumberField(0, "", 0, 0, 0, 0, 2, "999", 1, 1, 0, 0, 3, blank);
    form.Print();
    EXPECT_EQ(form.LastError, err::NoPrintableField);
    // A page with nothing to print is an error of the form only. Were it left on the printer, the
    // forms below would print nothing.
    EXPECT_EQ(p->Error, 0);  // the next record still prints
  }
  {
    PrintForm form(1, p);
    form.AddPage();
    // The procedure returns false, which leaves out the whole group, including its printable
    // field.
    form.AddGroup(0, 0, Never);
    AddText(form, 1, 1, t);
    form.Print();
    EXPECT_EQ(form.LastError, err::NoPrintableField);
  }
  PrintForm form(1, p);
  Start(form);
  AddText(form, 1, 1, t);
  form.Print();
  EXPECT_EQ(form.LastError, 0);
  EXPECT_EQ(Finish(p), "t\f");
}

TEST_F(PrintFormTest, FieldWithoutAGroupIsRefusedAndStopsThePrint) {
  Printer* p = Open();
  PrintForm form(1, p);
  form.AddPage();
  PrintText t = Txt("t");
  AddText(form, 1, 1, t);  // no group yet: not added
  EXPECT_EQ(form.LastError, 0);
  EXPECT_EQ(form.CurrentPage->PageError, err::NoGroup);
  // Adding a group moves the waiting error from the page to the form and clears it on the page.
  // The refused field is not added afterwards.
  form.AddGroup(0, 0);
  EXPECT_EQ(form.LastError, err::NoGroup);
  EXPECT_EQ(form.CurrentPage->PageError, 0);
  EXPECT_EQ(form.CurrentPage->CurrentGroup->FirstField, nullptr);
  AddText(form, 1, 1, t);
  form.Print();
  EXPECT_EQ(form.LastError, err::NoGroup);
  EXPECT_EQ(Finish(p), "");
}

TEST_F(PrintFormTest, NoMemoryWhileBuilding) {
  Printer* p = Open();
  PrintText t = Txt("t");
  {
    platform::heap::BudgetScope none(0);
    EXPECT_EQ(PrintForm::Create(1, p), nullptr);
    // The form itself is on the stack, so it can exist without heap memory; the page is the first
    // thing that fails.
    PrintForm form(1, p);
    form.AddPage();
    EXPECT_EQ(form.LastError, err::NoMemory);
    EXPECT_EQ(form.FirstPage, nullptr);
  }
  PrintForm form(1, p);
  Start(form);
  {
    // Room for the label's copy but not for its field.
    platform::heap::BudgetScope some(sizeof(PrintText) + 8);
    form.AddTextField(1, "Prompt", 1, 1, 0, 6, 2, "", 1, 8, 0, 1, t);
  }
  EXPECT_EQ(form.LastError, err::NoMemory);
  // The value's field is not added either: a prompt that fails leaves no half of the pair in the
  // group.
  EXPECT_EQ(form.CurrentPage->CurrentGroup->FirstField, nullptr);
  // The first failure stays, also across a later group.
  form.AddGroup(0, 0);
  EXPECT_EQ(form.LastError, err::NoMemory);
  form.Print();
  EXPECT_EQ(form.LastError, err::NoMemory);
  EXPECT_EQ(Finish(p), "");
}

TEST_F(PrintFormTest, NoMemoryWhilePrintingEndsThePage) {
  Printer* p = Open();
  PrintForm* form = PrintForm::Create(1, p);
  ASSERT_NE(form, nullptr);
  Start(*form);
  PrintText t = Txt("t");
  AddText(*form, 1, 1, t);
  {
    // The form was built before this limit, so the failure can only come from Print.
    platform::heap::BudgetScope none(0);
    form->Print();
  }
  EXPECT_EQ(form->LastError, err::NoMemory);
  EXPECT_EQ(p->Error, err::NoMemory);
  // The form does not own the printer, so Finish can still use it.
  PrintForm::Destroy(form);
  EXPECT_EQ(Finish(p), "");
}

TEST_F(PrintFormTest, PrintWhereTheHeadStandsAndOtherFieldOptions) {
  Printer* p = Open();
  PrintForm form(1, p);
  Start(form);
  PrintText a = Txt("a"), b = Txt("b"), c = Txt("c");
  AddText(form, 1, 5, a);
  AddText(form, 2, 9, b, 1, FoNoPosition);  // printed right after "a"
  AddText(form, 3, 1, c, 1, FoNoText);      // positions, prints nothing
  form.Print();
  EXPECT_EQ(form.LastError, 0);
  // "b" stays on row 1 despite its row 2, so reaching row 3 for "c" takes two line ends.
  EXPECT_EQ(Finish(p), Blanks(4) + "ab\r\n\r\n\f");
}

TEST_F(PrintFormTest, MovingUpThePageStopsThePrintWith18401) {
  // Sorting would put row 1 first and the head would never have to move up, so the test needs the
  // order added.
  Printer* p = Open(0x81);
  PrintForm form(1, p);
  Start(form);
  PrintText a = Txt("a"), b = Txt("b");
  AddText(form, 3, 1, a);
  AddText(form, 1, 1, b);
  form.Print();
  EXPECT_EQ(form.LastError, err::CannotMoveUp);
  EXPECT_EQ(Finish(p), "\r\n\r\na");
}

TEST_F(PrintFormTest, NotReadyPortAndFailingFileStopThePrint) {
  MissingPort(1);
  // The printer is created even though its port cannot be opened; the error appears only when a
  // form prints.
  Printer* port = Printer::Create("", PtLpt2, 0x200);
  ASSERT_NE(port, nullptr);
  PrintText t = Txt("t");
  {
    PrintForm form(1, port);
    Start(form);
    AddText(form, 1, 1, t);
    form.Print();
    EXPECT_EQ(form.LastError, err::NotReady);
  }
  {
    // The error stays on the printer: the next form prints nothing either.
    PrintForm form(1, port);
    Start(form);
    AddText(form, 1, 1, t);
    form.Print();
    EXPECT_EQ(form.LastError, err::NotReady);
  }
  // Both forms are out of scope by now, so none of them is left with a pointer to this printer.
  Printer::Destroy(port);

  Printer* p = Open();
  PrintForm form(1, p);
  Start(form);
  PrintText abc = Txt("abc");
  AddText(form, 2, 1, abc, 3);
  // Bytes are written one at a time. The line end to row 2 takes two writes and "a" the third, so
  // the fourth, for "b", fails.
  platform::dos::InjectFault({platform::dos::Op::Write, 4, platform::dos::WriteFault});
  form.Print();
  EXPECT_EQ(form.LastError, platform::dos::WriteFault);
  // A form feed that cannot be written fails the page too.
  p->Error = 0;
  PrintForm form2(1, p);
  Start(form2);
  AddText(form2, 1, 1, t);
  platform::dos::ClearFaults();
  // "t" is the first write and the form feed the second.
  platform::dos::InjectFault({platform::dos::Op::Write, 2, platform::dos::DiskFull});
  form2.Print();
  EXPECT_EQ(form2.LastError, platform::dos::DiskFull);
  EXPECT_EQ(Finish(p),
            "\r\na"
            "t");
}

TEST_F(PrintFormTest, RulesPrintAsEscapeSequencesOnRulePrinters) {
  struct Case {
    uint8_t shading;
    uint32_t options;
    const char* fill;
    const char* g;
  } cases[] = {{0, 0, "\033*c0P", "0"},
               {50, FoRuleFill, "\033*c2P", "50"},
               {100, FoRuleFill, "\033*c2P", "100"},
               {150, FoRuleFill, "\033*c3P", "100"},
               {150, 0, "\033*c0P", "100"}};
  for (const Case& c : cases) {
    Printer* p = Open(PoRuleFields);
    PrintForm form(1, p);
    Start(form);
    // The form takes over the field and releases it; the test must not destroy it.
    form.AddField(RulePrintField::Create(7, 720, 360.4, 300, 20, c.shading, c.options));
    EXPECT_EQ(form.LastError, 0);
    form.Print();
    EXPECT_EQ(form.LastError, 0);
    // The row 720 goes into the V sequence and the column, 360.4 cut to 360, into H. Then come
    // height 20, width 300 and the shading, limited to 100. With FoRuleFill the fill code is 2 for
    // the shadings 50 and 100 and 3 for 150; without it the code is 0 even for 150.
    EXPECT_EQ(Finish(p), std::string("\033&a720V\033&a360H\033*c20V\033*c300H\033*c") + c.g + "G" + c.fill + "\f")
        << int(c.shading);
  }
  // Elsewhere a rule prints nothing and does not move the head.
  Printer* p = Open();
  PrintForm form(1, p);
  Start(form);
  form.AddField(RulePrintField::Create(7, 720, 360, 300, 20, 50, FoRuleFill));
  PrintText t = Txt("t");
  AddText(form, 1, 2, t);
  form.Print();
  EXPECT_EQ(form.LastError, 0);
  EXPECT_EQ(Finish(p), " t\f");
}

int Starts = 0, Stops = 0;
bool CountStartStop(bool starting, PrintForm&) {
  ++(starting ? Starts : Stops);
  return true;
}
bool SkipPage(PrintPage&) { return false; }
// Returning true reports the error as handled, which clears it and lets the work go on.
bool HandleEverything(Printer&, uint16_t, bool) { return true; }

TEST_F(PrintFormTest, ProceduresAndHandledErrors) {
  Printer* p = Open();
  PrintForm* form = PrintForm::Create(1, p);
  ASSERT_NE(form, nullptr);
  // Because of this flag the test ends with PrintForm::Destroy and Read. Finish would destroy the
  // printer a second time.
  form->FormFlags = FfOwnsPrinter;  // destroyed with the form
  form->StartStopProc = CountStartStop;
  form->AddPage();  // a page without groups: the handled 28420 gives an empty page
  form->AddPage();
  form->CurrentPage->PageProc = SkipPage;
  p->PrinterErrorProc = HandleEverything;
  Starts = Stops = 0;
  form->Print();
  EXPECT_EQ(form->LastError, 0);
  // The procedure runs once at the start and once at the stop of the whole print, not once for
  // each of the two pages.
  EXPECT_EQ(Starts, 1);
  EXPECT_EQ(Stops, 1);
  form->ErrorProc = HandleEverything;
  form->LastError = 5;
  EXPECT_TRUE(form->ErrorHook(true));
  EXPECT_EQ(form->LastError, 0);
  PrintForm::Destroy(form);
  // The single form feed comes from the page without groups; the page that SkipPage refuses adds
  // nothing.
  EXPECT_EQ(Read(file_), "\f");
}

}  // namespace
