// Dialog boxes driven by scripted keys and clicks through the headless back end.
#include <gtest/gtest.h>

#include "kit/dialog.h"
#include "kit/keys.h"
#include "kit/picklist.h"
#include "kit/widgetkeys.h"
#include "widget_session.h"

namespace kit {
namespace {

using test::WidgetSession;

// A dialog with one control of each kind, at interior 11..60 x 5..19.
struct Form {
  std::string name = "old";
  uint16_t delay = 5;
  char grade = 'B';
  uint8_t network = 0;
  bool delimiters = false;
  double price = 1.5;
  std::unique_ptr<DialogBox> dlg;
  int nameField = -1, delayField = -1, gradeField = -1, priceField = -1, radio = -1, check = -1, ok = -1, cancel = -1;

  Form() {
    dlg = DialogBox::Create(11, 5, 60, 19, DefaultColorScheme(), DefaultWindowOptions | wFramed,
                            DefaultColorScheme().dialog);
    nameField = dlg->PutTextField("&Name:", 2, 2, 2, 12, 'X', 20, 30, 1, name);
    delayField = dlg->PutWordField("&Delay:", 3, 2, 3, 12, "9999", 4, 2, 1, 9999, delay);
    gradeField = dlg->PutCharField("&Grade:", 4, 2, 4, 12, "!", 3, 'A', 'F', grade);
    priceField = dlg->PutRealField(
        "&Price:", 5, 2, 5, 12, "#####.##", 8, 4, -1e6, 1e6, 2, [this] { return price; },
        [this](double v) { price = v; });
    radio = dlg->PutRadioGroup(
        "Net &Type:", {.promptRow = 7, .promptCol = 2, .row = 7, .col = 12, .itemWidth = 16, .rows = 3, .spacing = 20},
        5, network);
    dlg->PutRadioChoice("N&one", 0);
    dlg->PutRadioChoice("Novell Net&Ware", 1);
    dlg->PutRadioChoice("&MS-Net", 2);
    check = dlg->PutCheckGroup(
        "&Editing:", {.promptRow = 11, .promptCol = 2, .row = 11, .col = 12, .itemWidth = 22, .rows = 1, .spacing = 22},
        6);
    dlg->PutCheckBox("&Use Field Delimiters", delimiters);
    ok = dlg->PutButton("O&k", 13, 14, 8, 7, CmdAccept, true);
    cancel = dlg->PutButton("&Cancel", 13, 26, 8, 7, CmdQuit);
  }
};

TEST(KitDialog, BuildsAndDrawsEveryKindOfControl) {
  WidgetSession s;
  Form f;
  ASSERT_NE(f.dlg, nullptr);
  EXPECT_EQ(f.dlg->PeekError(), 0);
  EXPECT_EQ(f.dlg->ControlCount(), 8u);
  EXPECT_EQ(f.cancel, 7);
  s->PushKey(key::Esc);
  EXPECT_EQ(f.dlg->Run(), CmdQuit);
  const std::string screen = s.Flush().Dump();
  for (const char* text : {"Name:", "old", "Delay:", "5", "Grade:", "Price:", "1.50", "Net Type:", "( ) Novell NetWare",
                           "[ ] Use Field Delimiters", "Ok", "Cancel"})
    EXPECT_NE(screen.find(text), std::string::npos) << text << "\n" << screen;
  // The chosen radio button carries the bullet, at the item's place.
  EXPECT_EQ(s->Char(11 + 12, 5 + 7 - 1 + 0), 0x07);
  // The default button is drawn in its colours, the hot key in its own.
  const DialogColorSet& dc = DefaultColorScheme().dialog;
  EXPECT_EQ(s->Attr(10 + 14 + 3, 4 + 13), dc[dcDefaultButton].color);
  EXPECT_EQ(s->Attr(10 + 14 + 4, 4 + 13), dc[dcButtonHot].color);
}

TEST(KitDialog, TypedValuesAreStoredOnAccept) {
  WidgetSession s;
  Form f;
  s->PushKey(CtrlKey('Y'));  // clear the name
  s->PushText("New name\t");
  s->PushKey(CtrlKey('Y'));
  s->PushText("12a");  // the number field refuses the letter with a message,
  s->PushText("3\t");  // which the next key takes away, and that key counts
  s->PushText("c\t");  // upper-cased by "!"
  s->PushKey(CtrlKey('Y'));
  s->PushText("-42.5\r");  // Enter: the default button
  EXPECT_EQ(f.dlg->Run(), CmdAccept);
  EXPECT_EQ(f.name, "New name");
  EXPECT_EQ(f.delay, 123);
  EXPECT_EQ(f.grade, 'C');
  EXPECT_DOUBLE_EQ(f.price, -42.5);
  // A value longer than its picture is shown whole and kept as it was.
  f.price = 999999.25;
  f.dlg->SetCurrentField(f.priceField);
  s->PushKey(key::Tab);
  s->PushKey(key::Enter);
  EXPECT_EQ(f.dlg->Run(), CmdAccept);
  EXPECT_DOUBLE_EQ(f.price, 999999.25);
}

// A key the number field refuses costs only itself: its message stays until
// the next key or press, which counts as if the message were not there.
TEST(KitDialog, ARefusedKeyCostsOnlyItself) {
  struct Case {
    const char* typed;  // into the price field, then
    uint16_t then;      // this key (0: a click on Cancel)
    uint8_t command;
    double price;
  };
  const Case cases[] = {
      {"1x5", key::Enter, CmdAccept, 15},
      {"1x", key::Enter, CmdAccept, 1},
      {"1x", key::Esc, CmdQuit, 1},  // the loop stores what it can, also on Escape
      {"1x", 0, CmdQuit, 1},
      {"1.2x5", key::Enter, CmdAccept, 1.25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.typed) + " then " + std::to_string(c.then));
    WidgetSession s;
    Form f;
    f.dlg->SetCurrentField(f.priceField);
    s->PushKey(key::Tab);  // into the field from the one before, its text selected
    f.dlg->SetCurrentField(f.gradeField);
    s->PushText(c.typed);
    s->PushWait();
    if (c.then != 0)
      s->PushKey(c.then);
    else
      s->PushClick(10 + 26 + 2, 4 + 13);
    EXPECT_EQ(f.dlg->Run(), c.command);
    EXPECT_DOUBLE_EQ(f.price, c.price);
    EXPECT_TRUE(s->EverShowed("Only digits, one \".\" and a leading \"-\""));
    EXPECT_FALSE(f.dlg->FieldMessageShown());
    EXPECT_EQ(s.Flush().Dump().find("Only digits"), std::string::npos);
  }
}

TEST(KitDialog, RangeCheckShowsItsMessageAndKeepsTheField) {
  WidgetSession s;
  Form f;
  f.dlg->SetCurrentField(f.delayField);
  s->PushKey(CtrlKey('Y'));
  s->PushText("0\t");  // 0 is outside 1..9999
  // Still in the field: fix it and go on.
  s->PushKey(CtrlKey('Y'));
  s->PushText("77\t");
  s->PushKey(key::Esc);
  EXPECT_EQ(f.dlg->Run(), CmdQuit);
  EXPECT_TRUE(s->EverShowed("Value not in valid range"));
  EXPECT_EQ(f.delay, 77);
  // A grade outside A..F is refused the same way; Escape then leaves the old value.
  s->ForgetShown();
  f.dlg->SetCurrentField(f.gradeField);
  s->PushText("Z\r");
  s->PushKey(key::Esc);
  EXPECT_EQ(f.dlg->Run(), CmdQuit);
  EXPECT_TRUE(s->EverShowed("Value not in valid range"));
  EXPECT_EQ(f.grade, 'B');
}

TEST(KitDialog, HotKeysMoveToTheirControl) {
  WidgetSession s;
  Form f;
  // Alt+D goes to the delay field from the name field; Alt+W chooses Novell.
  s->PushKey(AltKey('D'));
  s->PushKey(CtrlKey('Y'));
  s->PushText("9");
  s->PushKey(AltKey('W'));
  s->PushKey(key::Esc);
  EXPECT_EQ(f.dlg->Run(), CmdQuit);
  EXPECT_EQ(f.delay, 9);
  EXPECT_EQ(f.network, 1);
  EXPECT_EQ(f.dlg->CurrentField(), f.radio);
  // On a button a plain letter is a hot key: C pushes Cancel.
  f.dlg->SetCurrentField(f.ok);
  s->PushText("c");
  EXPECT_EQ(f.dlg->Run(), CmdQuit);
  // In an edit field the same letter is typed.
  f.dlg->SetCurrentField(f.nameField);
  s->PushKey(key::End);
  s->PushText("c\r");
  EXPECT_EQ(f.dlg->Run(), CmdAccept);
  EXPECT_EQ(f.name, "oldc");
}

TEST(KitDialog, RadioButtonsAndCheckBoxesToggle) {
  WidgetSession s;
  Form f;
  f.dlg->SetCurrentField(f.radio);
  s->PushKey(key::Down);  // Down in a cluster moves its selection
  s->PushKey(key::Down);
  s->PushKey(key::Tab);
  s->PushText(" ");  // the space bar toggles the check box
  s->PushKey(key::Esc);
  EXPECT_EQ(f.dlg->Run(), CmdQuit);
  EXPECT_EQ(f.network, 2);
  EXPECT_TRUE(f.delimiters);
  // A click toggles it back; a click on an item chooses it.
  s->PushClick(10 + 12, 4 + 11);
  s->PushClick(10 + 13, 4 + 7);
  s->PushKey(key::Esc);
  EXPECT_EQ(f.dlg->Run(), CmdQuit);
  EXPECT_FALSE(f.delimiters);
  EXPECT_EQ(f.network, 0);
  // Down on an edit field goes to the next control.
  f.dlg->SetCurrentField(f.nameField);
  s->PushKey(key::Down);
  s->PushKey(key::Esc);
  f.dlg->Run();
  EXPECT_EQ(f.dlg->CurrentField(), f.delayField);
}

TEST(KitDialog, DefaultButtonAnswersEnterAndButtonsAnswerClicks) {
  WidgetSession s;
  std::unique_ptr<DialogBox> d = DialogBox::Create(20, 8, 50, 14, DefaultColorScheme(), DefaultWindowOptions | wFramed,
                                                   DefaultColorScheme().dialog);
  std::string text;
  d->PutTextField("&Find:", 2, 2, 2, 9, 'X', 20, 45, 0, text);
  const int go = d->PutButton("&Go", 5, 4, 8, 0, 200, true);
  d->PutButton("&Stop", 5, 16, 8, 0, 201);
  s->PushText("abc\r");
  EXPECT_EQ(d->Run(), 200);
  EXPECT_EQ(text, "abc");
  // Enter on a button gives that button's command.
  d->SetCurrentField(go + 1);
  s->PushKey(key::Enter);
  EXPECT_EQ(d->Run(), 201);
  // A click: press and release on the button.
  s->PushClick(19 + 16 + 1, 7 + 5);
  EXPECT_EQ(d->Run(), 201);
  // A press that ends elsewhere pushes nothing.
  s->PushMouse(MouseAction::Press, 19 + 17, 7 + 5);
  s->PushMouse(MouseAction::Release, 19 + 2, 7 + 3);
  s->PushKey(key::Esc);
  EXPECT_EQ(d->Run(), CmdQuit);
  // The right button gives CmdQuit.
  s->PushClick(30, 10, mbRight);
  EXPECT_EQ(d->Run(), CmdQuit);
  d.reset();
}

TEST(KitDialog, FieldExitProcSeesAndChangesTheCommand) {
  WidgetSession s;
  Form f;
  int calls = 0;
  std::string seenName;
  f.dlg->SetFieldExitProc([&](DialogBox& d) {
    ++calls;
    if (d.CurrentCommand() == CmdAccept && calls == 1) {
      seenName = f.name;             // stored before the hook runs
      d.SetCurrentCommand(CmdNone);  // the dialog stays
    }
  });
  s->PushKey(CtrlKey('Y'));
  s->PushText("x\r");  // kept open by the hook
  s->PushText("\r");   // accepted
  EXPECT_EQ(f.dlg->Run(), CmdAccept);
  EXPECT_EQ(seenName, "x");
  EXPECT_EQ(calls, 2);
}

TEST(KitDialog, ClusterArrowKeysThroughTheHook) {
  WidgetSession s;
  Form f;
  // A reader of the program's own with Up and Down as program commands,
  // which the hook hands back to a cluster or turns into field moves.
  std::unique_ptr<CommandReader> r = NewReader(DialogKeySet(), DialogKeyRoom);
  r->AddCommandKey(key::Up, 245);
  r->AddCommandKey(key::Down, 246);
  f.dlg->SetReader(r.get());
  f.dlg->SetFieldExitProc([](DialogBox& d) {
    const uint8_t c = d.CurrentCommand();
    if (c != 245 && c != 246) return;
    const Control& cur = d.ControlAt(static_cast<size_t>(d.CurrentField()));
    if (cur.IsDialogControl()) {
      d.PassToControl(c == 245 ? CmdUp : CmdDown, c == 245 ? key::Up : key::Down);
      d.SetCurrentCommand(CmdNone);
    } else {
      d.SetCurrentCommand(c == 245 ? CmdPrevField : CmdNextField);
    }
  });
  s->PushKey(key::Down);  // name -> delay
  s->PushKey(key::Down);  // -> grade
  s->PushKey(key::Down);  // -> price
  s->PushKey(key::Down);  // -> radio
  s->PushKey(key::Down);  // inside: Novell
  s->PushKey(key::Esc);
  EXPECT_EQ(f.dlg->Run(), CmdQuit);
  EXPECT_EQ(f.dlg->CurrentField(), f.radio);
  EXPECT_EQ(f.network, 1);
  f.dlg->SetReader(&DialogReader());
}

TEST(KitDialog, ProtectedBlankedAndSuppressedControls) {
  WidgetSession s;
  Form f;
  f.dlg->SetProtected(f.delayField, true);
  f.dlg->SetSuppressed(f.gradeField, true);
  f.dlg->SetBlanked(f.cancel, true);
  s->PushKey(key::Tab);
  s->PushKey(key::Esc);
  EXPECT_EQ(f.dlg->Run(), CmdQuit);
  EXPECT_EQ(f.dlg->CurrentField(), f.priceField);  // both skipped
  const std::string screen = s.Flush().Dump();
  EXPECT_NE(screen.find("Delay:"), std::string::npos);
  EXPECT_EQ(screen.find("Grade:"), std::string::npos);
  EXPECT_EQ(screen.find("Cancel"), std::string::npos);
  // A hot key of an unselectable control does nothing.
  s->PushKey(AltKey('C'));
  s->PushKey(key::Esc);
  EXPECT_EQ(f.dlg->Run(), CmdQuit);
  EXPECT_EQ(f.dlg->CurrentField(), f.priceField);
  // Links make an explicit ring: from the name field straight to Ok.
  f.dlg->SetFieldLinks(f.nameField, f.ok, f.check);
  f.dlg->SetCurrentField(f.nameField);
  s->PushKey(key::Tab);
  s->PushKey(key::Esc);
  f.dlg->Run();
  EXPECT_EQ(f.dlg->CurrentField(), f.ok);
}

TEST(KitDialog, ControlsOutsideTheDialogAreRefused) {
  WidgetSession s;
  std::unique_ptr<DialogBox> d = DialogBox::Create(20, 8, 40, 12, DefaultColorScheme(), DefaultWindowOptions | wFramed,
                                                   DefaultColorScheme().dialog);
  std::string t;
  EXPECT_EQ(d->PutTextField("Far:", 2, 2, 2, 15, 'X', 10, 10, 0, t), -1);
  EXPECT_EQ(d->WindowError(), err::ControlDoesNotFit);
  EXPECT_EQ(d->PutButton("Ok", 9, 2, 8, 0, 3), -1);
  EXPECT_EQ(d->WindowError(), err::ControlDoesNotFit);
  EXPECT_EQ(d->ControlCount(), 0u);
  // A pending error stops the loop with CmdError.
  d->PutButton("Ok", 9, 2, 8, 0, 3);
  s->PushKey(key::Enter);
  EXPECT_EQ(d->Run(), CmdError);
  d.reset();
}

TEST(KitDialog, FrameHotSpotPressEndsTheLoopForTheCaller) {
  WidgetSession s;
  Form f;
  f.dlg->Frame().PutHotSpot(hsClose, 3, 1);
  f.dlg->Show();
  s->PushClick(f.dlg->FrameX1() + 2, f.dlg->FrameY1());
  EXPECT_EQ(f.dlg->Run(), CmdMouseDown);
  EXPECT_EQ(f.dlg->HandleFrameClick(), hsClose);
  EXPECT_EQ(f.dlg->CurrentCommand(), CmdQuit);
  // A hot spot of the program's inside the dialog (a note marker beside a
  // field) ends the loop too, whichever control is current; the hook sees it.
  f.dlg->Frame().PutHotSpot(101, 1 + 12 + 20, 1 + 2);
  uint8_t seen = 0;
  f.dlg->SetFieldExitProc([&](DialogBox& d) {
    uint8_t region = 0;
    if (d.CurrentCommand() == CmdMouseDown) d.LocateMouseEvent(LastMousePress(), region, seen);
  });
  f.dlg->SetCurrentField(f.radio);
  s->PushClick(10 + 12 + 20, 4 + 2);
  EXPECT_EQ(f.dlg->Run(), CmdMouseDown);
  EXPECT_EQ(seen, 101);
}

}  // namespace
}  // namespace kit

namespace kit {
namespace {

class FruitList : public PickList {
 public:
  std::string ItemText(size_t item, uint8_t) const override {
    static const char* const names[] = {"Apple", "Banana", "Cherry", "Damson", "Elder"};
    return item >= 1 && item <= 5 ? names[item - 1] : "";
  }
};

TEST(KitDialog, WindowControlEmbedsAPickList) {
  WidgetSession s;
  std::unique_ptr<DialogBox> d = DialogBox::Create(10, 4, 60, 16, DefaultColorScheme(), DefaultWindowOptions | wFramed,
                                                   DefaultColorScheme().dialog);
  std::string text;
  const int field = d->PutTextField("&Search:", 2, 2, 2, 12, 'X', 20, 20, 0, text);
  auto owned = std::make_unique<FruitList>();
  FruitList* list = owned.get();
  ASSERT_TRUE(list->Init(2, 2, 17, 4, DefaultColorScheme(), DefaultWindowOptions | wFramed, 14, 5));
  const int lc = d->PutWindowControl("&Field:", 5, 2, std::move(owned), 4, 12, 0);
  ASSERT_GE(lc, 0);
  // The list's frame corner went to row 4, column 12 of the dialog.
  EXPECT_EQ(list->FrameX1(), 9 + 12);
  EXPECT_EQ(list->FrameY1(), 3 + 4);
  d->PutButton("O&k", 10, 10, 8, 0, 200, true);
  const int cancel = d->PutButton("&Cancel", 10, 22, 8, 0, CmdQuit);
  // Tab into the list, move, Tab on to Ok: the list keeps its choice.
  s->PushKey(key::Tab);
  s->PushKey(key::Down);
  s->PushKey(key::Down);
  s->PushKey(key::Tab);
  s->PushKey(key::Esc);
  EXPECT_EQ(d->Run(), CmdQuit);
  EXPECT_EQ(list->ChosenItem(), 3u);
  EXPECT_EQ(d->CurrentField(), lc + 1);
  EXPECT_NE(s.Flush().Dump().find("Cherry"), std::string::npos);
  // The hot key of its prompt goes into the list; Enter there answers with
  // the default button's command.
  d->SetCurrentField(field);
  s->PushKey(AltKey('F'));
  s->PushText("e");  // typed search in the list
  s->PushKey(key::Enter);
  EXPECT_EQ(d->Run(), 200);
  EXPECT_EQ(list->ChosenItem(), 5u);
  // A click on an item of the list picks it; a click on Cancel then ends.
  d->SetCurrentField(field);
  s->PushClick(list->X1() + 2, list->Y1() + 1);
  s->PushClick(9 + 23, 3 + 10);
  EXPECT_EQ(d->Run(), CmdQuit);
  EXPECT_EQ(d->CurrentField(), cancel);
  EXPECT_EQ(list->FirstShown() + 1, list->ChosenItem());
  // The dialog's hot keys work from inside the list.
  d->SetCurrentField(lc);
  s->PushKey(AltKey('C'));
  EXPECT_EQ(d->Run(), CmdQuit);
  EXPECT_EQ(d->CurrentField(), cancel);
  d.reset();  // the list goes with it
}

}  // namespace
}  // namespace kit

namespace kit {
namespace {

// A control class of the program's own, with bytes of its own.
class TaggedControl : public Control {
 public:
  uint8_t extra[3] = {255, 255, 255};
};

TEST(KitDialog, ReadOnlyUpperCaseAndControlsOfTheProgramsOwnClass) {
  WidgetSession s;
  Form f;
  f.dlg->SetReadOnly(f.nameField, true);
  f.dlg->SetUpperCase(f.delayField, true);
  std::string code = "ab";
  auto* tagged = new TaggedControl();
  ASSERT_TRUE(f.dlg->InitEditControl(*tagged, "&Zip:", 6, 30, 6, 37, 6, 9, std::make_unique<TextValue>(code, 6), "X"));
  const int n = f.dlg->AppendControl(std::unique_ptr<Control>(tagged));
  ASSERT_GE(n, 0);
  f.dlg->SetUpperCase(n, true);
  s->PushText("zz");        // refused: read-only
  s->PushKey(AltKey('Z'));  // into the control of the program's class
  s->PushKey(key::End);
  s->PushText("xy\r");
  EXPECT_EQ(f.dlg->Run(), CmdAccept);
  EXPECT_EQ(f.name, "old");
  EXPECT_EQ(code, "abXY");
  EXPECT_EQ(static_cast<TaggedControl&>(f.dlg->ControlAt(static_cast<size_t>(n))).extra[0], 255);
  EXPECT_EQ(f.dlg->ControlAt(static_cast<size_t>(n)).HelpIndex(), 9);
  // A moved control leaves no trace once the dialog is marked for a full redraw.
  Control& zip = f.dlg->ControlAt(static_cast<size_t>(n));
  zip.SetPromptPlace(9, 30);
  zip.SetPlace(9, 37);
  f.dlg->MarkForRedraw();
  s->PushKey(key::Esc);
  f.dlg->Run();
  const std::string screen = s.Flush().Region(11, 5, 60, 19);
  EXPECT_EQ(screen.find("abXY"), screen.rfind("abXY"));
  EXPECT_EQ(s->Region(10 + 30, 4 + 6, 10 + 42, 4 + 6), "             ");
  EXPECT_NE(s->Region(10 + 30, 4 + 9, 10 + 42, 4 + 9).find("Zip:   abXY"), std::string::npos);
  EXPECT_TRUE(f.dlg->FitsInside(1, 1, 50, 15));
  EXPECT_FALSE(f.dlg->FitsInside(1, 1, 51, 15));
}

}  // namespace
}  // namespace kit

namespace kit {
namespace {

// The embedded window reads the press on a button and gives it back: the dialog takes it as
// its own, so the release there pushes the button.
TEST(KitDialog, AClickOnAButtonFromAnEmbeddedWindowPushesIt) {
  WidgetSession s;
  std::unique_ptr<DialogBox> d = DialogBox::Create(10, 4, 60, 16, DefaultColorScheme(), DefaultWindowOptions | wFramed,
                                                   DefaultColorScheme().dialog);
  auto owned = std::make_unique<FruitList>();
  FruitList* list = owned.get();
  ASSERT_TRUE(list->Init(2, 2, 17, 4, DefaultColorScheme(), DefaultWindowOptions | wFramed, 14, 5));
  const int lc = d->PutWindowControl("&Field:", 5, 2, std::move(owned), 4, 12, 0);
  const int go = d->PutButton("&Go", 10, 10, 8, 0, 200);
  d->PutButton("&Cancel", 10, 22, 8, 0, CmdQuit);
  d->SetCurrentField(lc);
  s->PushClick(9 + 12, 3 + 10);
  EXPECT_EQ(d->Run(), 200);
  EXPECT_EQ(d->CurrentField(), go);
  d.reset();
}

TEST(KitDialog, APressAnEmbeddedWindowGivesBackIsNotHandedToItAgain) {
  WidgetSession s;
  std::unique_ptr<DialogBox> d = DialogBox::Create(10, 4, 60, 16, DefaultColorScheme(), DefaultWindowOptions | wFramed,
                                                   DefaultColorScheme().dialog);
  auto owned = std::make_unique<FruitList>();
  FruitList* list = owned.get();
  ASSERT_TRUE(list->Init(2, 2, 17, 4, DefaultColorScheme(), DefaultWindowOptions | wFramed, 14, 5));
  list->Frame().PutHotSpot(hsZoom, 2, 1);  // a hot spot of its own on its frame
  const int lc = d->PutWindowControl("&Field:", 5, 2, std::move(owned), 4, 12, 0);
  d->SetCurrentField(lc);
  s->PushClick(list->FrameX1() + 1, list->FrameY1());
  s->PushKey(key::Esc);
  EXPECT_EQ(d->Run(), CmdQuit);  // the press was dropped, Escape then ended it
  d.reset();
}

}  // namespace
}  // namespace kit
