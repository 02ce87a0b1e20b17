// The Edit Field dialog: its O&k checks as a table, and the dialog driven
// through the headless screen (new and edited entries, Cancel after typing,
// a refused length, the kind locked while a database is redesigned).
#include <gtest/gtest.h>

#include "app/dialogs/framework.h"
#include "app/editfield.h"
#include "app/program.h"
#include "app/recordform.h"
#include "dbfile_support.h"
#include "kit/keys.h"
#include "kit/widgetkeys.h"

using namespace app;

using namespace dbfile_test;

namespace {

// Sets only the kind, length, display width and column; the other members keep FieldLayout's
// defaults. Column plus display may reach 59, so at column 18 a display can be up to 41 wide.
FieldLayout Entry(uint8_t kind, uint16_t length, uint8_t display, uint8_t col = 18) {
  FieldLayout e;
  e.FType = kind;
  e.FLength = length;
  e.DisplayLen = display;
  e.FCol = col;
  return e;
}

// Each test queues its key script before it calls EditFieldDialog, which takes the keys in the
// order they were pushed. The keys that mend a refused Ok must therefore already be in the queue.
class EditField : public ::testing::Test {
 public:
  void SetUp() override {
    TheProgram.FormMode = RecordFormMode::Creating;
    AddClusterArrowKeys(kit::DialogReader());  // as the program's start-up does
  }
  void TearDown() override {
    TheProgram.FormMode = RecordFormMode::Viewing;
    TheProgram.FieldList.Clear();
  }
  // Alt with the hot letter, the field emptied, then the text.
  void Type(char hot, const std::string& text) {
    screen->PushKey(kit::AltKey(hot));
    screen->PushKey(0x0019);  // Ctrl-Y
    screen->PushText(text);
  }
  void Ok() { screen->PushKey(kit::AltKey('K')); }

  FakeMessages messages;
  frame_test::FrameSession screen;
  FieldLayoutList list;
};

}  // namespace

TEST(EditFieldChecks, TheOkChecks) {
  // CheckFieldEntry may change the entry it is given, so a case holds both the verdict and the
  // length and display expected afterwards.
  struct Case {
    const char* name;
    FieldLayout entry;
    FieldProblem problem;
    uint16_t length;
    uint8_t display;
  };
  // Placement allows column plus display up to 59: 50 + 9 passes and 50 + 10 is refused. Text
  // lengths 0 and 255 are refused while 254 passes. A memo may be longer, as 1000 shows, but its
  // display too is cut to its length.
  const Case cases[] = {
      {"text of 255", Entry(CharKind, 255, 20), FieldProblem::CharLength, 255, 20},
      {"text of 254", Entry(CharKind, 254, 20), FieldProblem::None, 254, 20},
      {"text of 0", Entry(CharKind, 0, 20), FieldProblem::CharLength, 0, 20},
      {"display cut to the length", Entry(CharKind, 10, 25), FieldProblem::None, 10, 10},
      {"a number's length follows its display", Entry(NumberKind, 25, 8), FieldProblem::None, 8, 8},
      {"ends at 58, handle at 59", Entry(CharKind, 20, 9, 50), FieldProblem::None, 20, 9},
      {"ends at 59", Entry(CharKind, 20, 10, 50), FieldProblem::Placement, 20, 10},
      {"a long memo", Entry(MemoKind, 1000, 40), FieldProblem::None, 1000, 40},
      {"a memo's display cut", Entry(MemoKind, 5, 40), FieldProblem::None, 5, 5},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    FieldLayout e = k.entry;
    EXPECT_EQ(CheckFieldEntry(e), k.problem);
    EXPECT_EQ(e.FLength, k.length);
    EXPECT_EQ(e.DisplayLen, k.display);
  }
}

TEST_F(EditField, ANewFieldIsAppendedBelowTheOthers) {
  Type('N', "Price");
  Type('L', "40");
  Type('D', "12");
  Ok();
  // The last argument is the number of field controls already in the design. The new row is that
  // number plus 2, so 3 gives row 5 and 17 gives row 19.
  ASSERT_TRUE(EditFieldDialog(EditFieldNew, TheProgram.FormMode, list, 0, 3)) << messages.All();
  ASSERT_EQ(list.Count(), 1u);
  const FieldLayout& e = *list.At(0);
  EXPECT_EQ(e.FPrompt.Str(), "Price");
  EXPECT_EQ(e.FType, CharKind);
  EXPECT_EQ(e.FLength, 40);
  EXPECT_EQ(e.DisplayLen, 12);
  EXPECT_EQ(e.FRow, 5);  // the fourth field of the design
  EXPECT_EQ(e.PRow, 5);
  EXPECT_FALSE(e.Deleted);
  // With 17 or more field controls a new field lands on the last row.
  Ok();
  ASSERT_TRUE(EditFieldDialog(EditFieldNew, TheProgram.FormMode, list, 0, 17));
  EXPECT_EQ(list.At(1)->FRow, 19);
}

TEST_F(EditField, ANumberTakesItsLengthFromItsDisplay) {
  Type('N', "Amount");
  screen->PushKey(kit::AltKey('T'));
  // The kind starts as text, so one Down reaches Number. This has to come before Alt-E, because
  // the decimals line opens when Number is chosen.
  screen->PushKey(kit::key::Down);  // Up and Down choose in the group
  Type('D', "8");
  Type('E', "3");
  Ok();
  ASSERT_TRUE(EditFieldDialog(EditFieldNew, TheProgram.FormMode, list, 0, 0)) << messages.All();
  const FieldLayout& e = *list.At(0);
  EXPECT_EQ(e.FType, NumberKind);
  // No length was typed: 8 is the display width copied over by the check.
  EXPECT_EQ(e.FLength, 8);
  EXPECT_EQ(e.DisplayLen, 8);
  EXPECT_EQ(e.DecimalPlaces, 3);
}

TEST_F(EditField, CancelLeavesTheFieldAsItWas) {
  FieldLayout e = Entry(CharKind, 30, 20);
  e.FPrompt = platform::Text<15>::Cut("Name");
  e.Deleted = false;
  list.Append(e);
  // Escape and Cancel's hot key must behave alike; the second pass starts from the entry the first
  // one left.
  for (uint16_t leave : {kit::key::Esc, kit::AltKey('C')}) {
    // The values typed would pass the Ok checks (200 is below 255, and 18 + 5 is below 59), so the
    // old values stay because of Cancel and not because of a refusal.
    Type('N', "Other");
    Type('L', "200");
    Type('D', "5");
    screen->PushKey(leave);
    EXPECT_FALSE(EditFieldDialog(EditFieldEdit, TheProgram.FormMode, list, 0, 1));
    const FieldLayout& now = *list.At(0);
    EXPECT_EQ(now.FPrompt.Str(), "Name");
    EXPECT_EQ(now.FLength, 30);
    EXPECT_EQ(now.DisplayLen, 20);
  }
  EXPECT_TRUE(messages.boxes.empty()) << messages.All();
}

TEST_F(EditField, RefusedValuesKeepTheDialogOpenUntilMended) {
  FieldLayout e = Entry(CharKind, 30, 20, 30);
  e.Deleted = false;
  list.Append(e);
  Type('L', "255");
  Ok();
  Type('L', "254");
  Type('D', "40");  // 30 + 40 passes column 59
  Ok();
  // 30 + 29 is exactly 59, the widest display that fits at column 30.
  Type('D', "29");
  Ok();
  ASSERT_TRUE(EditFieldDialog(EditFieldEdit, TheProgram.FormMode, list, 0, 1)) << messages.All();
  EXPECT_EQ(messages.Count(CharLengthText), 1);
  EXPECT_EQ(messages.Count(PlacementText), 1);
  EXPECT_EQ(list.At(0)->FLength, 254);
  EXPECT_EQ(list.At(0)->DisplayLen, 29);
}

TEST_F(EditField, AnExistingFieldKeepsItsKindWhileADatabaseIsRedesigned) {
  struct Case {
    RecordFormMode formMode;
    uint8_t mode;
    uint8_t kind;
  };
  // Two Downs lead from text over Number to Memo. Only the first case, an existing field edited
  // during a redesign, ignores them; a field added during a redesign and one edited during
  // creation both become memos.
  for (const Case& k : {Case{RecordFormMode::Redesigning, EditFieldEdit, CharKind},
                        Case{RecordFormMode::Redesigning, EditFieldNew, MemoKind},
                        Case{RecordFormMode::Creating, EditFieldEdit, MemoKind}}) {
    SCOPED_TRACE(int(k.formMode) * 10 + k.mode);
    list.Clear();
    FieldLayout e = Entry(CharKind, 30, 20);
    e.Deleted = false;
    list.Append(e);
    TheProgram.FormMode = k.formMode;
    screen->PushKey(kit::AltKey('T'));
    screen->PushKey(kit::key::Down);
    screen->PushKey(kit::key::Down);
    Ok();
    ASSERT_TRUE(EditFieldDialog(k.mode, TheProgram.FormMode, list, 0, 1)) << messages.All();
    EXPECT_EQ(list.At(list.Count() - 1)->FType, k.kind);
  }
}

// The name line opens selected: typing replaces "New Field"; a field
// entered by its hot key is typed over too, and End first edits it.
TEST_F(EditField, TypingReplacesTheTextOfAFieldEntered) {
  screen->PushText("Title");
  screen->PushKey(kit::AltKey('D'));
  screen->PushText("9");
  screen->PushKey(kit::AltKey('L'));
  screen->PushKey(kit::key::End);
  // The length line starts at 25, so End and a 0 make 250. Without End the 0 would replace the
  // selected 25.
  screen->PushText("0");
  Ok();
  ASSERT_TRUE(EditFieldDialog(EditFieldNew, TheProgram.FormMode, list, 0, 3)) << messages.All();
  const FieldLayout& e = *list.At(0);
  EXPECT_EQ(e.FPrompt.Str(), "Title");
  EXPECT_EQ(e.DisplayLen, 9);
  EXPECT_EQ(e.FLength, 250);
}

// Backspace in a full field takes its last character: row 18, Backspace, 2
// is row 12.
TEST_F(EditField, BackspaceInAFullRowTakesItsLastDigit) {
  FieldLayout e = Entry(CharKind, 30, 20);
  e.FRow = 18;
  e.Deleted = false;
  list.Append(e);
  screen->PushKey(kit::AltKey('F'));
  // The line has just been entered, yet Backspace takes one digit and not the whole text. Had it
  // emptied the line, the row would be 2.
  screen->PushKey(kit::key::Backspace);
  screen->PushText("2");
  Ok();
  ASSERT_TRUE(EditFieldDialog(EditFieldEdit, TheProgram.FormMode, list, 0, 1)) << messages.All();
  EXPECT_EQ(list.At(0)->FRow, 12);
  EXPECT_TRUE(messages.boxes.empty()) << messages.All();
}
