// The dialog framework: centred rectangles, the standard buttons, Up and
// Down in clusters, field delimiters, typed edit ranges, and the file-open
// dialog's acceptance rules, driven headless.
#include "app/dialogs/framework.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/dialogs/messagebox.h"
#include "appfiles_testutil.h"
#include "frame_session.h"
#include "kit/keys.h"
#include "kit/screen.h"
#include "kit/widgetkeys.h"

using namespace app;

using frame_test::FrameSession;

// Coordinates count from 1 and include both ends, and an odd spare cell goes to the right or the
// bottom. A box of 14 rows on a 25-row screen leaves 11 spare, so 5 stay above it and it covers
// rows 6 to 19. A box that is too large is cut to the screen, and a framed one also gives up a
// cell at each edge.
TEST(FrameFramework, CenterRect) {
  struct Case {
    int screenRows, rows, columns;
    bool framed;
    int x1, x2, y1, y2;
  };
  const std::vector<Case> cases = {
      {25, 14, 46, true, 18, 63, 6, 19},  {25, 30, 40, true, 21, 60, 2, 24},  // too tall: rows 2 to 24
      {25, 30, 40, false, 21, 60, 1, 25}, {25, 10, 90, true, 2, 79, 8, 17},   // too wide: columns 2 to 79
      {50, 19, 70, true, 6, 75, 16, 34},
  };
  for (const Case& c : cases) {
    // CenterRect takes no screen size as an argument, so the session that sets the size must exist
    // before the call, and each case needs its own.
    FrameSession s(80, c.screenRows);
    int x1, x2, y1, y2;
    CenterRect(c.rows, c.columns, x1, x2, y1, y2, c.framed);
    EXPECT_EQ(x1, c.x1) << c.rows << "x" << c.columns;
    EXPECT_EQ(x2, c.x2) << c.rows << "x" << c.columns;
    EXPECT_EQ(y1, c.y1) << c.rows << "x" << c.columns;
    EXPECT_EQ(y2, c.y2) << c.rows << "x" << c.columns;
  }
}

// The two widths lie on either side of the limit. At 21 columns neither button is added and a
// message is shown; at 22 both go in, so a caller never gets Ok without Cancel here.
TEST(FrameFramework, OkCancelButtonsNeedTwentyTwoColumns) {
  {
    FrameSession s;
    std::unique_ptr<StandardDialog> d = CreateDialog(6, 21, DialogColors, " Narrow ");
    ASSERT_NE(d, nullptr);
    AddOkCancelButtons(*d, 0);
    EXPECT_EQ(d->ControlCount(), 0u);
    EXPECT_EQ(s->AskedWith("Dialog box is not wide enough to display both standard push"), 1);
    d.reset();
  }
  FrameSession s;
  std::unique_ptr<StandardDialog> d = CreateDialog(6, 22, DialogColors, " Wide ");
  ASSERT_NE(d, nullptr);
  // The 7 is a help index, and the Ok button must hand it back below.
  AddOkCancelButtons(*d, 7);
  ASSERT_EQ(d->ControlCount(), 2u);
  // Controls are numbered from 0 in the order they were added, so Ok comes before Cancel.
  const kit::Control& ok = d->ControlAt(0);
  const kit::Control& cancel = d->ControlAt(1);
  EXPECT_EQ(ok.Caption().text, "Ok");
  EXPECT_TRUE(ok.IsDefault());
  EXPECT_EQ(ok.ButtonCommand(), 3);
  EXPECT_EQ(ok.Column(), 2);
  // The buttons take the last row but one: row 5 of a box 6 rows high.
  EXPECT_EQ(ok.Row(), 5);
  EXPECT_EQ(ok.HelpIndex(), 7);
  EXPECT_EQ(cancel.Caption().text, "Cancel");
  EXPECT_EQ(cancel.ButtonCommand(), 4);
  EXPECT_EQ(cancel.Column(), 13);
  // An empty wait list shows that no message box stopped for a key at this width.
  EXPECT_TRUE(s->Waits().empty());
  d.reset();
}

TEST(FrameFramework, ClusterArrowKeysMoveBetweenFieldsAndInsideClusters) {
  FrameSession s;
  // The arrow keys are added to the reader shared by dialogs, not to this dialog, so this has to
  // happen before Run reads the first key.
  AddClusterArrowKeys(kit::DialogReader());
  std::unique_ptr<StandardDialog> d = CreateDialog(10, 40, DialogColors, " Options ");
  ASSERT_NE(d, nullptr);
  std::string name = "abc";
  // The group writes its choice into this variable. It starts at 0, "None", so the first Down must
  // only enter the group and leave the value alone.
  uint8_t network = 0;
  std::string other;
  const int nameField = d->PutTextField("&Name:", 2, 2, 2, 12, 'X', 20, 30, 0, name);
  const int radio = d->PutRadioGroup(
      "Net &Type:", {.promptRow = 4, .promptCol = 2, .row = 4, .col = 12, .itemWidth = 16, .rows = 3, .spacing = 20}, 0,
      network);
  d->PutRadioChoice("N&one", 0);
  d->PutRadioChoice("Novell Net&Ware", 1);
  d->PutRadioChoice("&MS-Net", 2);
  const int otherField = d->PutTextField("O&ther:", 8, 2, 8, 12, 'X', 20, 30, 0, other);
  // Run starts from the current field, so the keys below are counted from the name field.
  d->SetCurrentField(nameField);

  // The value goes 0 on entering, then 1, 2 and back to 1. If entering the group also moved the
  // choice, the run would end at 2 moves further on than the three that count.
  s->PushKey(kit::key::Down);  // name -> cluster
  s->PushKey(kit::key::Down);  // inside: Novell
  s->PushKey(kit::key::Down);  // inside: MS-Net
  s->PushKey(kit::key::Up);    // inside: Novell
  s->PushKey(kit::key::Esc);
  EXPECT_EQ(d->Run(), kit::CmdQuit);
  EXPECT_EQ(d->CurrentField(), radio);
  // Escape ends the run but does not undo the choice: the variable keeps the 1 that the arrow keys
  // left there.
  EXPECT_EQ(network, 1);

  d->SetCurrentField(otherField);
  s->PushKey(kit::key::Up);  // an edit field: the previous control
  s->PushKey(kit::key::Esc);
  EXPECT_EQ(d->Run(), kit::CmdQuit);
  EXPECT_EQ(d->CurrentField(), radio);
  // Coming into the group from below keeps its choice too; Up does not select the last item or
  // step from 1 to 0.
  EXPECT_EQ(network, 1);
  d.reset();
}

// A delimiter goes in the cell just before a field and the cell just after it. The field at column
// 1 with width 10 would need columns 0 and 11, and column 0 is the frame, so it gets only the
// right one. The field at column 12 with width 8 gets columns 11 and 20.
TEST(FrameFramework, FieldDelimitersInsideTheWindowOnly) {
  FrameSession s;
  std::unique_ptr<StandardDialog> d = CreateDialog(5, 30, DialogColors, "");
  ASSERT_NE(d, nullptr);
  std::string a, b;
  d->PutTextField("", 0, 0, 2, 1, 'X', 10, 10, 0, a);  // touches the left side
  d->PutTextField("", 0, 0, 3, 12, 'X', 8, 8, 0, b);
  d->PutButton("O&k", 5, 20, 8, 0, 3, true);
  // Cells are read from the dialog's own interior, counted from 1, so the drawing can be checked
  // before the dialog is on the screen.
  auto cellAt = [&](int col, int row) { return d->InteriorCell(col, row).ch; };

  d->DrawDialog();
  for (int c = 1; c <= d->Width(); ++c) EXPECT_NE(cellAt(c, 3), '[') << "no delimiters set";

  SetFieldDelimiters(*d, '[', ']');
  EXPECT_TRUE(HasFieldDelimiters(*d));
  // Setting the delimiters is followed by a new drawing, because the cells checked next are those
  // of the last drawing.
  d->DrawDialog();
  EXPECT_EQ(cellAt(11, 2), ']');
  EXPECT_EQ(cellAt(11, 3), '[');
  EXPECT_EQ(cellAt(20, 3), ']');
  EXPECT_NE(cellAt(19, 5), '[') << "a push button gets none";
  d->Show();
  s.Flush();
  // X1 - 1 is the frame's left side at interior row 2, just where the first field's left delimiter
  // would fall. The screen is read here because the interior cells do not include the frame.
  EXPECT_EQ(s->Char(d->X1() - 1, d->Y1() + 1), 0xB3) << "the frame is not written over";

  // One character is not enough: with a zero on the right the dialog counts as having no
  // delimiters.
  SetFieldDelimiters(*d, '[', 0);
  EXPECT_FALSE(HasFieldDelimiters(*d));
  d.reset();
}

// Equal bounds mean no range check, even when they are not zero: with 7 and 7 a typed 0 is
// accepted and stored. The case 1 to 100 shows that a value inside an ordinary range still passes.
TEST(FrameFramework, TypedEditRangesWithLoEqualHiTakeTheWholeType) {
  struct Case {
    uint16_t lo, hi;
    std::string typed;
    uint16_t stored;
  };
  const std::vector<Case> cases = {
      {0, 0, "65535", 65535},
      {7, 7, "0", 0},
      {1, 100, "50", 50},
  };
  for (const Case& c : cases) {
    FrameSession s;
    std::unique_ptr<StandardDialog> d = CreateDialog(5, 30, DialogColors, "");
    ASSERT_NE(d, nullptr);
    // Both variables start at 9, a value that no case expects, so an edit that never stored its
    // result would show.
    uint16_t w = 9;
    uint8_t b = 9;
    AddWordEdit(*d, "&Word:", 2, 2, "#####", 2, 10, 5, 0, c.lo, c.hi, w);
    // The byte edit has the bounds 0 and 0 in every case, so 255, the largest byte, must pass.
    AddByteEdit(*d, "&Byte:", 3, 2, "###", 3, 10, 3, 0, 0, 0, b);
    d->PutButton("O&k", 4, 20, 8, 0, 3, true);
    // Ctrl+Y clears the line first; otherwise the typed digits would meet the 9 already shown in
    // the field.
    s->PushKey(kit::CtrlKey('Y'));
    s->PushText(c.typed);
    s->PushKey(kit::key::Tab);
    s->PushKey(kit::CtrlKey('Y'));
    s->PushText("255");
    // Enter accepts the dialog through its default button, and the values are compared after Run
    // returns.
    s->PushKey(kit::key::Enter);
    EXPECT_EQ(d->Run(), kit::CmdAccept) << c.typed;
    EXPECT_EQ(w, c.stored) << c.typed;
    EXPECT_EQ(b, 255);
    d.reset();
  }
}

TEST(FrameFramework, FileOpenDialogAcceptsOnlyAnExistingFile) {
  appfiles_test::TempDir dir;
  appfiles_test::WriteFileBytes(dir / "CUSTOMER.DAT", "x");
  appfiles_test::WriteFileBytes(dir / "NOTES.TXT", "x");
  // The mask carries the directory as well as the extension, so a bare name such as CUSTOMER is
  // looked for in the temporary directory and not in the current one.
  const std::string mask = dir.Path() + "*.DAT";
  const uint16_t clear = kit::CtrlKey('Y');
  struct Case {
    const char* name;
    std::vector<std::string> typed;  // each typed into a cleared line, then Enter
    std::string result;
  };
  const std::vector<Case> cases = {
      {"a name gets the mask's extension", {"CUSTOMER"}, dir / "CUSTOMER.DAT"},
      {"a full name", {dir / "CUSTOMER.DAT"}, dir / "CUSTOMER.DAT"},
      {"another extension that exists", {"NOTES.TXT"}, dir / "NOTES.TXT"},
      {"a missing name keeps it open", {"NOPE", "CUSTOMER"}, dir / "CUSTOMER.DAT"},
      {"a mask is refused", {"*.DAT"}, ""},
      {"an empty name part is refused", {""}, ""},
      {"a missing name, then Escape", {"NOPE"}, ""},
  };
  for (const Case& c : cases) {
    FrameSession s;
    // The whole conversation is queued before the dialog opens, since the call below returns only
    // when the dialog has closed.
    for (const std::string& t : c.typed) {
      s->PushKey(clear);
      s->PushText(t);
      s->PushKey(kit::key::Enter);
    }
    // This Escape ends the dialog when the last entry was refused, giving an empty result. After
    // an accepted name it is simply left over.
    s->PushKey(kit::key::Esc);
    EXPECT_EQ(FileOpenDialog(" File Open ", mask, PopupColors), c.result) << c.name;
    EXPECT_EQ(kit::stack::Windows().size(), 0u) << c.name;
    EXPECT_GE(s->AskedWith(" File Open "), 1) << c.name;
  }
}

namespace {
// The maker's parameters are fixed by FileOpenDialog, so the test passes the error code to it
// through this variable.
uint16_t MakerError = 0;
std::unique_ptr<FileNameDialogBase> FailingMaker(int, int, const kit::ColorScheme&, uint32_t,
                                                 const kit::DialogColorSet&, int, const std::string&) {
  // A maker reports failure in two parts: the code is recorded first, then null is returned, and
  // the caller turns the code into its message.
  kit::SetLastCreateError(MakerError);
  return nullptr;
}
}  // namespace

// Code 8 has a text of its own, while 22200 has none and appears as the bare number. In both cases
// the caller gets an empty name, the same answer as after Escape.
TEST(FrameFramework, FileOpenDialogThatCannotBeBuiltSaysWhy) {
  struct Case {
    uint16_t code;
    std::string text;
  };
  for (const Case& c : {Case{8, "Error initializing dialog box: Too many files!"},
                        Case{22200, "Error initializing dialog box: 22200"}}) {
    FrameSession s;
    MakerError = c.code;
    EXPECT_EQ(FileOpenDialog(" File Open ", "*.DAT", PopupColors, FailingMaker), "");
    EXPECT_EQ(s->AskedWith(c.text), 1);
    EXPECT_EQ(s->AskedWith("Reading directory"), 0) << "the wait window is gone first";
    EXPECT_EQ(kit::stack::Windows().size(), 0u);
  }
}

// Each failure shows twice: in the return value, null or false, and in a message to the user.
TEST(FrameFramework, RawWindowAndPopupThatDoNotFitReportIt) {
  FrameSession s;
  EXPECT_EQ(CreateRawWindow(70, 10, 95, 12, 0x70, true, WaitColors), nullptr);
  EXPECT_EQ(s->AskedWith("Failed to initialize Raw Window."), 1);
  kit::DialogBox d;
  EXPECT_FALSE(CreatePopupAt(d, 1, 1, 120, 5, DialogColors, " T ", {.dragBar = true, .closeBox = true}));
  EXPECT_EQ(s->AskedWith("Init error: "), 1);
}

TEST(FrameFramework, DecorationsDrawWhereTheyBelong) {
  FrameSession s;
  // The corners given are those of the interior: columns 11 to 48 are 38 wide, and the frame adds
  // one cell on each side.
  std::unique_ptr<kit::RawWindow> w = CreateRawWindow(11, 6, 48, 15, 0x70, false, DialogColors);  // frame 40 x 12
  ASSERT_NE(w, nullptr);
  AddCloseBox(*w, DialogColors);
  AddFrameRule(*w, 3, DialogColors);
  const uint8_t caption = CaptionTab(*w, "Fields", 2, DialogColors);
  w->Show();
  s.Flush();
  // Turns frame coordinates, where (1, 1) is the top left corner of the frame, into screen
  // coordinates. Interior row 3 is therefore frame row 4 in the checks below.
  auto cell = [&](int fcol, int frow) { return s->Char(w->FrameX1() + fcol - 1, w->FrameY1() + frow - 1); };
  // The close box and its hot spot.
  EXPECT_EQ(cell(2, 1), '[');
  EXPECT_EQ(cell(3, 1), 0xFE);
  EXPECT_EQ(cell(4, 1), ']');
  uint8_t region = 0, spot = 0;
  w->LocateCell(w->FrameX1() + 2, w->FrameY1(), region, spot);
  EXPECT_EQ(spot, kit::hsClose);
  EXPECT_EQ(s->Attr(w->FrameX1() + 2, w->FrameY1()), kit::ColorOrMono(DialogColors[CloseMarkPair]));
  // The rule across interior row 3, shaded tee on the right.
  EXPECT_EQ(cell(1, 4), 0xC3);
  EXPECT_EQ(cell(5, 4), 0xC4);
  EXPECT_EQ(cell(40, 4), 0xB4);
  EXPECT_EQ(s->Attr(w->FrameX1() + 39, w->FrameY1() + 3), kit::ColorOrMono(DialogColors[FrameShadePair]));
  // The caption tab: a groove of a shaded rule 8 columns left of the right
  // side, closing the left part, and the panel's rule 6 left of the side,
  // opening the panel; nothing between them is boxed in. The caption is
  // centred left of them.
  EXPECT_EQ(cell(32, 1), 0xBF);
  EXPECT_EQ(cell(33, 1), ' ');
  EXPECT_EQ(cell(32, 12), 0xD9);
  EXPECT_EQ(cell(32, 6), 0xB3);
  EXPECT_EQ(cell(34, 1), 0xDA);
  EXPECT_EQ(cell(34, 12), 0xC0);
  EXPECT_EQ(cell(34, 6), 0xB3);
  EXPECT_EQ(cell(26, 1), 0xC4);
  EXPECT_EQ(cell(26, 6), ' ');
  ASSERT_NE(caption, kit::NoHeader);
  // The search result counts from 0, while frame columns count from 1. The caption starts in frame
  // column 13; with the frame at screen column 10 that is index 10 - 1 + 13 - 1 = 21.
  EXPECT_EQ(s->Row(w->FrameY1()).find("Fields"), static_cast<size_t>(w->FrameX1() - 1 + 13 - 1));
  // The shading of the frame: light top and left, shaded bottom and right.
  EXPECT_EQ(s->Attr(w->FrameX1(), w->FrameY1() + 5), kit::ColorOrMono(DialogColors[FramePair]));
  EXPECT_EQ(s->Attr(w->FrameX2(), w->FrameY1() + 5), kit::ColorOrMono(DialogColors[FrameShadePair]));
  w->Hide();
  w.reset();

  std::unique_ptr<kit::RawWindow> box = CreateRawWindow(11, 6, 48, 15, 0x10, false, ProgressBarColors);
  ASSERT_NE(box, nullptr);
  // The box is given in frame coordinates, left and top before right and bottom, then two
  // attributes: 0x19 for the left corners and 0x10 for the right ones.
  DrawInsetBox(*box, 5, 2, 12, 6, 0x19, 0x10);
  box->Show();
  s.Flush();
  auto at = [&](int fcol, int frow) { return s->Char(box->FrameX1() + fcol - 1, box->FrameY1() + frow - 1); };
  auto attr = [&](int fcol, int frow) { return s->Attr(box->FrameX1() + fcol - 1, box->FrameY1() + frow - 1); };
  EXPECT_EQ(at(5, 2), 0xDA);
  EXPECT_EQ(attr(5, 2), 0x19);
  EXPECT_EQ(at(12, 6), 0xD9);
  EXPECT_EQ(attr(12, 6), 0x10);
  EXPECT_EQ(at(12, 2), 0xBF);
  EXPECT_EQ(attr(12, 2), 0x10);
  EXPECT_EQ(at(5, 6), 0xC0);
  EXPECT_EQ(attr(5, 6), 0x19);
  // The cell inside the box stays blank, so only an outline is drawn.
  EXPECT_EQ(at(8, 4), ' ');
  box->Hide();
  box.reset();
}
