/*
 * Runs the modal form for one layout field and checks the result before it reaches the list. The
 * controls work on a local entry and a separate name string, so the list stays untouched while the
 * user types. After an accept, CheckFieldEntry may shorten lengths or report a problem, and a
 * problem sends the user back to the control concerned in the same running dialog. An entry that
 * passes is appended or copied over the old one, depending on the mode.
 */
#include "app/editfield.h"

#include <algorithm>

#include "app/databasefile.h"
#include "app/dialogs/framework.h"
#include "app/messages.h"
#include "app/recordform.h"
#include "kit/command.h"

namespace app {

const char* const CharLengthText = "The length of a character field must be between 1 and 254.";
const char* const PlacementText =
    "The placement and size of this field exceeds the bounds of the layout area.  Either shorten the display "
    "length, or adjust the field's column position.";

namespace {

constexpr uint16_t EditFieldHelp = 11;
constexpr uint32_t EditControlOption = 0x4000;

// A number's stored size does not follow its length: only its display does.
void FollowKind(FieldLayout& e) {
  if (e.FType == NumberKind) e.FLength = e.DisplayLen;
}

}  // namespace

// Changes the entry as well as judging it: lengths are already adjusted when Placement is
// returned, while CharLength returns before any change.
FieldProblem CheckFieldEntry(FieldLayout& e) {
  if (e.FType == CharKind && (e.FLength == 0 || e.FLength > 254)) return FieldProblem::CharLength;
  if (e.FType == CharKind || e.FType == MemoKind) {
    // Length 10 with display length 20 becomes 10 and 10. The cast loses nothing, because FLength
    // is below an 8-bit value here.
    if (e.DisplayLen > e.FLength) e.DisplayLen = static_cast<uint8_t>(e.FLength);
  } else if (e.DisplayLen < e.FLength) {
    // For a number the display length wins: length 12 with display length 8 becomes 8 and 8.
    e.FLength = e.DisplayLen;
  }
  // The sum is the column just past the last display cell: column 20 and length 30 give 50. A sum
  // equal to the limit still passes.
  if (int(e.FCol) + int(e.DisplayLen) > LayoutRightColumn) return FieldProblem::Placement;
  return FieldProblem::None;
}

bool EditFieldDialog(uint8_t mode, RecordFormMode formMode, FieldLayoutList& list, std::size_t index,
                     std::size_t fieldControls, uint8_t layoutRows) {
  FieldLayout entry;
  if (mode == EditFieldEdit) {
    const FieldLayout* e = list.At(index);
    if (e == nullptr) return false;
    entry = *e;
  } else {
    // With 19 rows, 3 controls give row 5 and 30 controls give row 19.
    const std::size_t row = std::min<std::size_t>(fieldControls + 2, layoutRows);
    entry.FRow = entry.PRow = static_cast<uint8_t>(row);
  }
  std::string name = entry.FPrompt.Str();

  StandardDialog dialog;
  if (!InitDialog(dialog, 19, 38, DialogColors, " Edit Field ")) {
    Say(" Error! ", "Could not initialize dialog box!");
    return false;
  }
  DecorateStandardDialog(dialog);
  // Zero layout rows would turn the row range into 1 to 0, so the upper bound is at least 1.
  const uint8_t rows = std::max<uint8_t>(layoutRows, 1);
  dialog.SetControlDefaults(EditControlOption);
  dialog.PutTextField("Field &Name....:", 2, 2, 2, 18, 'X', 15, 15, EditFieldHelp, name);
  const int kindControl = dialog.PutRadioGroup(
      "Field &Type....:",
      {.promptRow = 4, .promptCol = 2, .row = 4, .col = 17, .itemWidth = 15, .rows = 3, .spacing = 15}, EditFieldHelp,
      entry.FType);
  dialog.PutRadioChoice("Character", CharKind);
  dialog.PutRadioChoice("Number", NumberKind);
  dialog.PutRadioChoice("Memo", MemoKind);
  const int decimalsControl =
      AddByteEdit(dialog, "D&ecimal Places:", 8, 2, "99", 8, 18, 2, EditFieldHelp, 0, 4, entry.DecimalPlaces);
  AddByteEdit(dialog, "&Prompt Row,Col:", 10, 2, "99", 10, 18, 2, EditFieldHelp, 1, rows, entry.PRow);
  dialog.PutLabel(",", 10, 20);
  AddByteEdit(dialog, "", 0, 0, "99", 10, 21, 2, EditFieldHelp, 2, LayoutRightColumn, entry.PCol);
  AddByteEdit(dialog, "&Field Row,Col.:", 12, 2, "99", 12, 18, 2, EditFieldHelp, 1, rows, entry.FRow);
  dialog.PutLabel(",", 12, 20);
  AddByteEdit(dialog, "", 0, 0, "99", 12, 21, 2, EditFieldHelp, 2, LayoutRightColumn, entry.FCol);
  // The range is wide enough for memos. The limit of 254 for characters waits for the accept,
  // since the kind can still change after the length was typed.
  const int lengthControl =
      AddWordEdit(dialog, "Field &Length..:", 14, 2, "99999", 14, 18, 5, EditFieldHelp, 1, 65530, entry.FLength);
  const int displayControl =
      AddByteEdit(dialog, "&Display Length:", 16, 2, "99", 16, 18, 2, EditFieldHelp, 1, 58, entry.DisplayLen);
  dialog.ClearControlDefaults(EditControlOption);
  AddOkCancelButtons(dialog, EditFieldHelp);
  if (CheckDialogCreated(dialog)) return false;
  if (formMode == RecordFormMode::Redesigning && mode == EditFieldEdit) dialog.SetProtected(kindControl, true);

  // Decimals are open for numbers and the length for the other kinds. The length is redrawn
  // because FollowKind may just have changed it.
  auto protections = [&](kit::DialogBox& d) {
    const bool number = entry.FType == NumberKind;
    FollowKind(entry);
    d.SetProtected(decimalsControl, !number);
    d.SetProtected(lengthControl, number);
    d.RedrawField(lengthControl);
  };
  dialog.SetFieldExitProc([&](kit::DialogBox& d) {
    ClusterArrowHook(d);
    protections(d);
  });
  // No field has been left yet, so the protections are set once by hand to match the initial kind.
  protections(dialog);

  bool accepted = false;
  for (;;) {
    const uint8_t command = RunDialog(dialog);
    if (command != kit::CmdAccept) break;  // Cancel, Escape, the close box, a stop
    const FieldProblem p = CheckFieldEntry(entry);
    // The check may have shortened either length, so both are redrawn before a message appears.
    dialog.RedrawField(lengthControl);
    dialog.RedrawField(displayControl);
    if (p == FieldProblem::CharLength) {
      Say(" Error! ", CharLengthText);
      dialog.SetCurrentField(lengthControl);
      continue;
    }
    if (p == FieldProblem::Placement) {
      Say(" Error! ", PlacementText);
      dialog.SetCurrentField(displayControl);
      continue;
    }
    entry.FPrompt = platform::Text<15>::Cut(name);
    // Accepting clears the deleted mark, also on an existing entry that carried it.
    entry.Deleted = false;
    if (mode == EditFieldNew) {
      accepted = list.Append(entry) != nullptr;
      if (!accepted) Say(" Error! ", "Out Of Memory");
    } else if (FieldLayout* e = list.At(index)) {
      *e = entry;
      accepted = true;
    }
    break;
  }
  if (dialog.IsTop()) dialog.Hide();
  return accepted;
}

}  // namespace app
