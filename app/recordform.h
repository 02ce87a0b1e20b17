// The record form: the dialog in which one record is seen and edited, one
// edit control per field at the places the layout file gives and a column
// of push buttons on the right. Built from the header and layout files of
// the database being worked on; its command loop is RunRecordForm
// (app/formcommands.h).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/databasefile.h"
#include "app/dialogs/framework.h"
#include "app/values.h"
#include "kit/command.h"
#include "kit/dialog.h"

namespace app {

// ---- modes and globals -------------------------------------------------------

constexpr uint8_t NoMemoField = 255;
// The field number of a memo whose marker was clicked; 255 = none.
extern uint8_t ClickedMemoField;
// Entry k (1..99): the hot-spot code of field k's memo marker (k + 100).
extern std::array<uint16_t, 100> MemoHotSpotCodes;

// Control option bits the form gives its field controls.
constexpr uint32_t NumberControlOption = 0x4400;
constexpr uint32_t MemoControlOption = 0x800000;

// The dialogs of other parts the form's commands open, given to the form
// when it is made. A procedure not given: the command does nothing.

struct FormCommandParts {
  // The search dialog: true when accepted, with the key number and the text
  // (upper-cased).
  std::function<bool(DatabaseFile&, uint8_t& keyNr, std::string& text)> SearchDialog;
  // The description dialog (DatabaseDescription changed when accepted).
  std::function<bool()> DescriptionDialog;
  // The layout designer in RecordFormMode::Redesigning: true when it gave a new layout (the
  // header and layout files were rewritten), false for "as it was".
  std::function<bool(DatabaseFile&)> LayoutDesigner;
};

// ---- commands ----------------------------------------------------------------

enum FormCommand : uint8_t {
  CmdEditMemo = 46,
  CmdNewRecord = 201,
  CmdSaveRecord = 202,
  CmdEditRecord = 203,
  CmdDeleteRecord = 204,
  CmdBrowse = 205,
  CmdSearch = 206,
  CmdOther = 207,
  CmdPrint = 208,
  CmdLayout = 209,
  CmdExport = 210,
  CmdPrevRecord = 211,
  CmdNextRecord = 212,
  CmdFirstRecord = 213,
  CmdLastRecord = 214,
  CmdCancelEdit = 215,
  CmdDescription = 216,
  CmdFormUp = 250,
  CmdFormDown = 252,
};

// The push buttons, in the order their control numbers are kept.
enum FormButton : uint8_t {
  fbNew,
  fbEdit,
  fbDelete,
  fbBrowse,
  fbSearch,
  fbPrint,
  fbOther,
  fbUpArrow,
  fbDownArrow,
  fbUpTriangle,
  fbDownTriangle,
  fbSave,
  fbCancel,
  FormButtonCount
};

// The form's dialog: a press on a memo marker ends its loop (CmdMouseDown) so the
// field-exit procedure can open that memo, whichever control is current.
class RecordFormDialog : public StandardDialog {
 public:
  bool SelectorMouse(uint8_t command, const kit::MouseEvent& event) override;
  // The delimiters, then the memo markers (interior places).
  void DrawFieldHook() override;
  struct MemoMarker {
    int row, col;
  };
  std::vector<MemoMarker> MemoMarkers;
  // The mode of the form the dialog shows (set when it is built).
  const RecordFormMode* Mode = nullptr;
};

struct RecordForm {
  RecordForm() = default;
  ~RecordForm();  // destroys the dialog before the reader it reads with
  RecordForm(const RecordForm&) = delete;
  RecordForm& operator=(const RecordForm&) = delete;

  // Control numbers of the buttons (index: FormButton).
  std::array<uint8_t, FormButtonCount> Buttons{};
  std::unique_ptr<RecordFormDialog> Dialog;
  uint16_t FirstField = 0;  // first field control in tab order (0 until the first edit)
  DatabaseFile* Database = nullptr;
  FormCommandParts* Commands = nullptr;  // set by Create
  uint8_t TitleHeader = kit::NoHeader;
  std::unique_ptr<kit::CommandReader> Reader;  // the form's own reader
  // The field number (1..) each field control edits, by control number.
  std::vector<uint16_t> ControlFields;

  // Builds the form over the database's record definition (header and
  // layout loaded, WorkRecord and SavedRecord allocated: see
  // DatabaseFile::LoadRecordDefinition). Null after the box that says why.
  static std::unique_ptr<RecordForm> Create(DatabaseFile& database, FormCommandParts& commands);

  uint8_t Button(FormButton b) const { return Buttons[b]; }
  size_t FieldControlCount() const { return ControlFields.size(); }
  // The field control n edits; 0 when n is not a field control.
  uint16_t FieldOfControl(int n) const;
  // Hides and destroys the dialog (the form can be built again in place).
  void DestroyDialog();
};

// ---- building ------------------------------------------------------------------

// Makes the dialog (19 x 74) with its controls, buttons, field-exit
// procedure and reader; false after the box. Used by Create and by the
// layout redesign, which builds the form anew in place.
bool BuildRecordFormDialog(RecordForm& form);
// One control per entry of the database's layout, bound to the field's slot. False
// after the box when there is no field to show.
bool BuildFormControls(kit::DialogBox& dialog, RecordForm& form);
// The title, the thirteen buttons, then view mode.
void AddFormButtons(RecordForm& form);
// A frame header with text on the dialog's top line; its index.
uint8_t DescriptionHeader(RecordForm& form, const std::string& text);
// Puts the database's description as the form's title again.
void RetitleForm(RecordForm& form);

// ---- modes ---------------------------------------------------------------------

void BeginEdit(RecordForm& form);
void EndEdit(RecordForm& form);
void SetEditTabOrder(RecordForm& form);
void SetViewTabOrder(RecordForm& form);
// Field controls selectable (false: protected).
void SetFieldsEditable(RecordForm& form, bool editable);
void FocusForm(RecordForm& form);
// The form's field-exit procedure: Esc, Up, Down, the close box, memo
// markers and Enter on a memo become the form's commands.
void FormFieldExit(kit::DialogBox& dialog);

}  // namespace app
