// The record form built from the header and layout: its controls, memo
// markers, buttons in each mode, tab order and field-exit procedure.
#include <gtest/gtest.h>

#include "form_support.h"
#include "kit/frame.h"

using namespace app;

using namespace form_test;

namespace {

class RecordFormTest : public FormTest {};

// Every field holds something, so the test that loads each control's value can expect none to be
// empty.
std::vector<Person> One() { return {{"Adams", 2, 10, "c memo"}}; }

}  // namespace

// Controls and fields are numbered apart: the database has five fields, the form four field
// controls, because field 0 gets no control. Control i therefore belongs to field i + 1, so Notes
// is control 3 but field 4.
TEST_F(RecordFormTest, OneControlPerFieldBoundToItsSlot) {
  MakeDatabase(One());
  ASSERT_TRUE(OpenWithForm([&](DatabaseFile& db, RecordForm& form) {
    EXPECT_EQ(db.FieldCount, 5);
    ASSERT_EQ(form.FieldControlCount(), 4u);
    kit::DialogBox& d = *form.Dialog;
    const char* prompts[] = {"Name", "Amount", "Count", "Notes"};
    for (int i = 0; i < 4; ++i) {
      const kit::Control& c = d.ControlAt(static_cast<size_t>(i));
      EXPECT_TRUE(c.IsEditField()) << i;
      EXPECT_EQ(c.Prompt().text, prompts[i]);
      EXPECT_EQ(form.FieldOfControl(i), i + 1);
      EXPECT_EQ(c.Value()->Load().empty(), false) << prompts[i];
    }
    EXPECT_EQ(d.ControlAt(0).Value()->Load(), "Adams");
    EXPECT_EQ(d.ControlAt(2).Value()->Load(), "10") << "a long field shows its own value";
    EXPECT_EQ(d.ControlAt(3).Value()->Load(), "c memo");
    EXPECT_NE(d.ControlAt(3).Options() & MemoControlOption, 0u);
    EXPECT_EQ(d.ControlAt(0).Options() & MemoControlOption, 0u);
    EXPECT_NE(d.ControlAt(1).Options() & NumberControlOption, 0u);
    // Indexed by field number, not control number: 4 is Notes. The memo marker's cell gives the
    // same code back when it is located on the dialog.
    EXPECT_EQ(MemoHotSpotCodes[4], 104);
  }));
}

TEST_F(RecordFormTest, TheMemoMarkerStandsAfterTheFieldAndItsDelimiter) {
  MakeDatabase(One());
  for (bool delimiters : {true, false}) {
    // Set before the form is opened, so that each pass gets a form laid out under its own setting.
    Settings.UseFieldDelimiters = delimiters;
    ASSERT_TRUE(OpenWithForm([&](DatabaseFile&, RecordForm& form) {
      // The layout list has no entry for field 0 either, so Notes is entry 3 here.
      const FieldLayout& notes = *TheProgram.FieldList.At(3);
      form.Dialog->Show();
      screen.Flush();
      // Layout columns count from 1 at the dialog's left edge, hence the - 1. With FCol 10 and
      // DisplayLen 12 the value would cover offsets 9 to 20 from X1; the marker would stand at 21,
      // or at 22 when a closing delimiter takes 21.
      const int col = form.Dialog->X1() + notes.FCol + notes.DisplayLen + (delimiters ? 1 : 0) - 1;
      const int row = form.Dialog->Y1() + notes.FRow - 1;
      EXPECT_EQ(screen->Char(col, row), 0x0E) << delimiters;
      EXPECT_EQ(screen->Attr(col, row), 0x1A) << delimiters;
      // Both start at 0, so a spot of 104 can only have come from LocateCell.
      uint8_t region = 0, spot = 0;
      form.Dialog->LocateCell(col, row, region, spot);
      EXPECT_EQ(spot, 104) << delimiters;
    }));
  }
}

TEST_F(RecordFormTest, ButtonsAndFieldsFollowTheMode) {
  MakeDatabase(One());
  ASSERT_TRUE(OpenWithForm([&](DatabaseFile&, RecordForm& form) {
    kit::DialogBox& d = *form.Dialog;
    auto flags = [&](FormButton b) { return d.ControlAt(form.Button(b)).Flags(); };
    const FormButton others[] = {fbDelete,  fbBrowse,    fbSearch,     fbOther,       fbPrint,
                                 fbUpArrow, fbDownArrow, fbUpTriangle, fbDownTriangle};
    // The first pass ends an edit that was never begun, which must still give the viewing state;
    // the last one shows that EndEdit undoes all that the editing pass changed.
    for (bool editing : {false, true, false}) {
      if (editing) {
        SetFieldsEditable(form, true);
        TheProgram.FormMode = RecordFormMode::Editing;
        BeginEdit(form);
      } else {
        // Nothing here sets the mode or locks the fields, so the checks below also require EndEdit
        // to return FormMode to Viewing and make the fields unselectable.
        EndEdit(form);
      }
      // New and Edit trade places with Save and Cancel by suppression, while the other buttons are
      // blanked, which is a different flag.
      EXPECT_EQ((flags(fbNew) & kit::cfSuppressed) != 0, editing);
      EXPECT_EQ((flags(fbEdit) & kit::cfSuppressed) != 0, editing);
      EXPECT_EQ((flags(fbSave) & kit::cfSuppressed) != 0, !editing);
      EXPECT_EQ((flags(fbCancel) & kit::cfSuppressed) != 0, !editing);
      for (FormButton b : others) EXPECT_EQ((flags(b) & kit::cfBlanked) != 0, editing) << int(b);
      for (size_t i = 0; i < form.FieldControlCount(); ++i) EXPECT_EQ(d.ControlAt(i).Selectable(), editing) << i;
      EXPECT_EQ(TheProgram.FormMode, editing ? RecordFormMode::Editing : RecordFormMode::Viewing);
    }
    EXPECT_EQ(d.ControlAt(form.Button(fbNew)).ButtonCommand(), CmdNewRecord);
    EXPECT_EQ(d.ControlAt(form.Button(fbDownTriangle)).ButtonCommand(), CmdLastRecord);
    EXPECT_EQ(d.ControlAt(form.Button(fbCancel)).ButtonCommand(), CmdCancelEdit);
  }));
}

TEST_F(RecordFormTest, TabWalksTheFieldsByRowThenColumnThenSaveAndCancel) {
  MakeDatabase(One());
  ASSERT_TRUE(OpenWithForm([&](DatabaseFile&, RecordForm& form) {
    // Name at (3, 2), Amount at (2, 40), Count at (2, 2), Notes at (4, 2).
    const int places[4][2] = {{3, 2}, {2, 40}, {2, 2}, {4, 2}};
    for (int i = 0; i < 4; ++i) {
      FieldLayout& f = *TheProgram.FieldList.At(static_cast<size_t>(i));
      f.PRow = f.FRow = static_cast<uint8_t>(places[i][0]);
      f.PCol = static_cast<uint8_t>(places[i][1]);
      f.FCol = static_cast<uint8_t>(places[i][1] + 8);
      f.DisplayLen = 10;
    }
    // The places were changed after the form was opened, so the dialog is built again before its
    // tab order is set, and the reference to it is taken only afterwards.
    ASSERT_TRUE(BuildRecordFormDialog(form));
    kit::DialogBox& d = *form.Dialog;
    SetEditTabOrder(form);
    std::vector<int> walk;
    int n = form.FirstField;
    // Six stops make the ring; the seventh step shows that Cancel leads back to the first field.
    for (int i = 0; i < 7; ++i) {
      walk.push_back(n);
      n = d.ControlAt(static_cast<size_t>(n)).NextLink();
    }
    const int save = form.Button(fbSave), cancel = form.Button(fbCancel);
    // Row 2 comes first, with Count at column 2 before Amount at column 40, then Name on row 3 and
    // Notes on row 4. By control number that is 2, 1, 0, 3.
    EXPECT_EQ(walk, (std::vector<int>{2, 1, 0, 3, save, cancel, 2}));
    EXPECT_EQ(d.ControlAt(2).PrevLink(), cancel);
    EXPECT_EQ(d.ControlAt(static_cast<size_t>(save)).PrevLink(), 3);
  }));
}

// FormFieldExit rewrites the dialog's current command in place, going by the form's mode and the
// current field. Quit turns into a cancel only while a record is edited or new, and Accept opens
// the memo only on a memo field: control 3 gives CmdEditMemo, control 0 keeps Accept.
TEST_F(RecordFormTest, FieldExitTurnsKeysIntoTheFormsCommands) {
  MakeDatabase(One());
  ASSERT_TRUE(OpenWithForm([&](DatabaseFile&, RecordForm& form) {
    kit::DialogBox& d = *form.Dialog;
    struct Case {
      RecordFormMode mode;
      uint8_t command;
      int current;  // control; -1 leaves it
      uint8_t expected;
    } cases[] = {
        {RecordFormMode::Editing, kit::CmdQuit, -1, CmdCancelEdit},
        {RecordFormMode::NewRecord, kit::CmdQuit, -1, CmdCancelEdit},
        {RecordFormMode::Editing, CmdFormUp, -1, kit::CmdPrevField},
        {RecordFormMode::Editing, CmdFormDown, -1, kit::CmdNextField},
        {RecordFormMode::Editing, kit::CmdAccept, 3, CmdEditMemo},
        {RecordFormMode::Editing, kit::CmdAccept, 0, kit::CmdAccept},
        {RecordFormMode::Viewing, kit::CmdQuit, -1, kit::CmdQuit},
        {RecordFormMode::Viewing, CmdFormUp, -1, kit::CmdPrevField},
        {RecordFormMode::Viewing, CmdFormDown, -1, kit::CmdNextField},
        {RecordFormMode::Viewing, CmdNewRecord, -1, CmdNewRecord},
        {RecordFormMode::Redesigning, kit::CmdQuit, -1, kit::CmdQuit},
    };
    for (const Case& c : cases) {
      TheProgram.FormMode = c.mode;
      if (c.current >= 0) {
        // The mode is set here without BeginEdit, so the field's protection is lifted by hand
        // before it is made current.
        d.SetProtected(c.current, false);
        d.SetCurrentField(c.current);
      }
      d.SetCurrentCommand(c.command);
      FormFieldExit(d);
      EXPECT_EQ(d.CurrentCommand(), c.expected) << "mode " << int(c.mode) << " command " << int(c.command);
    }
    // The mode is shared program state and the last case leaves it at Redesigning, so it is put
    // back before the form closes.
    TheProgram.FormMode = RecordFormMode::Viewing;
  }));
}
