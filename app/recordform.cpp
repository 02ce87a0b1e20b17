/*
 * Builds the record form's dialog from the database's layout and switches it between viewing and
 * editing. RecordForm::Create loads the record definition, then BuildRecordFormDialog puts the
 * field controls first and the buttons after them, an order the mapping from control to field
 * number relies on. BeginEdit and EndEdit change which buttons can be used and how the Tab key
 * walks. While the dialog runs, FormFieldExit rewrites keys and mouse presses into the form's
 * commands according to the database's current mode.
 */
#include "app/recordform.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#include "app/dialogs/messagebox.h"
#include "app/headerfile.h"
#include "app/layoutfile.h"
#include "app/mainbody.h"
#include "app/settings.h"
#include "app/values.h"
#include "kit/fieldvalue.h"
#include "kit/frame.h"
#include "kit/keys.h"
#include "kit/mouse.h"
#include "kit/widgetkeys.h"

namespace app {

// Set only by a mouse press on a memo marker, in FormFieldExit. Opening a memo with the accept key
// leaves it as it was.
uint8_t ClickedMemoField = NoMemoField;
std::array<uint16_t, 100> MemoHotSpotCodes{};

namespace {

constexpr uint16_t FieldHelpIndex = 13;
constexpr uint8_t FirstMemoCode = 101;
constexpr uint8_t LastMemoCode = 199;

// A text slot of the form's values (a length-prefixed text of N).
template <std::size_t N>
class SlotTextValue : public kit::FieldValue {
 public:
  // The limit is the smaller of the field's length and the slot's capacity, so a layout that
  // claims more than N characters cannot overrun the slot.
  SlotTextValue(platform::Text<N>& target, size_t maxLength) : target_(target), max_(std::min(maxLength, N)) {}
  std::string Load() const override { return std::string(target_.View()); }
  // Text over the limit is cut and still counts as stored; this field never refuses what the user
  // typed.
  kit::StoreResult Store(std::string_view text) override {
    target_.AssignCut(text.substr(0, std::min(text.size(), max_)));
    return kit::StoreResult::Stored;
  }
  kit::StoreResult Check(std::string_view) const override { return kit::StoreResult::Stored; }

 private:
  platform::Text<N>& target_;
  size_t max_;
};

template <std::size_t N>
int PutSlotText(kit::DialogBox& dialog, const FieldLayout& f, platform::Text<N>& slot, size_t maxLength) {
  // The value object keeps a reference to the slot, not a copy, so the database's value buffer
  // must live as long as the dialog.
  auto value = std::make_unique<SlotTextValue<N>>(slot, maxLength);
  return dialog.PutEditField(std::string(f.FPrompt.View()), f.PRow, f.PCol, f.FRow, f.FCol, f.DisplayLen,
                             FieldHelpIndex, std::move(value), "X", maxLength);
}

// The Number picture: "#" for the places before the point, "." and a "#"
// per decimal; "9" for each place without decimals. A display length too
// short for its decimals gives no places before the point.
std::string NumberPicture(const FieldLayout& f) {
  const int len = f.DisplayLen;
  const int d = f.DecimalPlaces;
  if (d == 0) return std::string(static_cast<size_t>(std::max(len, 1)), '9');
  // The point takes one of the places: length 8 with 2 decimals leaves 8 - 2 - 1 = 5, giving
  // "#####.##". Length 2 with 2 decimals would leave -1, which becomes 0 and gives ".##".
  const int before = std::max(len - d - 1, 0);
  return std::string(static_cast<size_t>(before), '#') + "." + std::string(static_cast<size_t>(d), '#');
}

// The frame coordinates of an interior cell.
int FrameCol(int interiorCol) { return interiorCol + 1; }
int FrameRow(int interiorRow) { return interiorRow + 1; }

}  // namespace

// ---- the dialog --------------------------------------------------------------------

bool RecordFormDialog::SelectorMouse(uint8_t command, const kit::MouseEvent& event) {
  // A press on a memo marker is accepted here without asking the base class. FormFieldExit then
  // finds the same hot spot code and turns the press into CmdEditMemo.
  if (command == kit::CmdMouseDown) {
    uint8_t region = 0, spot = 0;
    LocateMouseEvent(event, region, spot);
    if (region == kit::frInside && spot >= FirstMemoCode && spot <= LastMemoCode) return true;
  }
  return StandardDialog::SelectorMouse(command, event);
}

void RecordFormDialog::DrawFieldHook() {
  StandardDialog::DrawFieldHook();
  // The markers are no controls but characters written straight into the window, so they are put
  // back each time the hook runs. One that falls outside the window is left out.
  for (const MemoMarker& m : MemoMarkers)
    if (m.col >= 1 && m.col <= Width() && m.row >= 1 && m.row <= Height())
      WriteAt(m.col, m.row, "\x0E", kit::ColorOrMono(0x1A, 0x07));
}

RecordForm::~RecordForm() { DestroyDialog(); }

// Does nothing without a dialog, so the destructor, a rebuild and a failed build can all call it.
// A window still on the screen is hidden before it is destroyed.
void RecordForm::DestroyDialog() {
  if (Dialog == nullptr) return;
  if (Dialog->IsShown()) Dialog->Hide();
  Dialog.reset();
}

// 0 means "no field", since field numbers start at 1. The buttons give 0 too, because their
// control numbers lie beyond the end of ControlFields.
uint16_t RecordForm::FieldOfControl(int n) const {
  if (n < 0 || static_cast<size_t>(n) >= ControlFields.size()) return 0;
  return ControlFields[static_cast<size_t>(n)];
}

// ---- building ------------------------------------------------------------------------

bool BuildFormControls(kit::DialogBox& dialog, RecordForm& form) {
  form.ControlFields.clear();
  // The markers and ControlFields are emptied first because both are filled by appending, and
  // entries from an earlier build would shift the new ones.
  if (auto* formDialog = dynamic_cast<RecordFormDialog*>(&dialog)) formDialog->MemoMarkers.clear();
  if (form.Database->Layout().Empty()) {
    Say(" Error! ", "No template fields found!");
    return false;
  }
  const HeaderFile& header = *form.Database->Header;
  // Field k gets the hot spot code k + 100, so fields 1 to 99 have the codes 101 to 199, the range
  // that SelectorMouse and FormFieldExit test for. Entry 0 is not used.
  for (uint16_t k = 1; k < MemoHotSpotCodes.size(); ++k) MemoHotSpotCodes[k] = static_cast<uint16_t>(k + 100);

  FormValueBuffer* values = form.Database != nullptr ? form.Database->FormValues.get() : nullptr;
  if (values == nullptr) {
    Say(" Error! ", "Template dialog could not be created!");
    return false;
  }
  const bool delimiters = Settings.UseFieldDelimiters;
  for (size_t k = 0; k < form.Database->Layout().Count(); ++k) {
    const FieldLayout& f = *form.Database->Layout().At(k);
    if (f.Deleted) continue;
    // The number comes from the place in the layout, not from a count of controls, so a deleted
    // field leaves a gap: with field 2 deleted, the third entry is still field 3 although its
    // control is number 1.
    const uint16_t fieldNr = static_cast<uint16_t>(k + 1);
    FormValueSlot* slot = values->SlotOf(fieldNr);
    if (slot == nullptr || fieldNr >= header.FieldCount()) continue;
    int n = -1;
    switch (f.FType) {
      case CharKind:
        // A length of 0 in the layout is raised to 1, so the field can hold at least one
        // character.
        n = PutSlotText(dialog, f, slot->CharText, std::max<size_t>(f.FLength, 1));
        break;
      case NumberKind: {
        // The default options apply to the controls made while they are set. They must be cleared
        // after this field, or the next ones would carry the number option too.
        dialog.SetControlDefaults(NumberControlOption);
        const std::string prompt(f.FPrompt.View());
        // The program makes its numbers as reals; a header's byte, word and
        // long fields keep their own slots, so their values show and are kept.
        const std::string whole = "#";
        // The layout says only that this is a number; the header's stored type decides which slot
        // the control edits.
        switch (header.FieldTypeOf(fieldNr)) {
          case ByteField:
            n = AddByteEdit(dialog, prompt, f.PRow, f.PCol, whole, f.FRow, f.FCol, f.DisplayLen, FieldHelpIndex, 0, 0,
                            slot->ByteValue);
            break;
          case WordField:
            n = AddWordEdit(dialog, prompt, f.PRow, f.PCol, whole, f.FRow, f.FCol, f.DisplayLen, FieldHelpIndex, 0, 0,
                            slot->WordValue);
            break;
          case LongField:
            n = dialog.PutLongField(prompt, f.PRow, f.PCol, f.FRow, f.FCol, whole, f.DisplayLen, FieldHelpIndex,
                                    INT32_MIN, INT32_MAX, slot->LongValue);
            break;
          default:
            n = AddRealEdit(dialog, prompt, f.PRow, f.PCol, NumberPicture(f), f.FRow, f.FCol, f.DisplayLen,
                            FieldHelpIndex, 0, 0, f.DecimalPlaces, slot->RealValue);
            break;
        }
        dialog.ClearControlDefaults(NumberControlOption);
        break;
      }
      case MemoKind: {
        // FormFieldExit knows a memo control by this option bit. Left set, it would make the
        // accept key open a memo window on the ordinary fields that follow.
        dialog.SetControlDefaults(MemoControlOption);
        n = PutSlotText(dialog, f, slot->MemoText, std::max<size_t>(f.DisplayLen, 1));
        dialog.ClearControlDefaults(MemoControlOption);
        // The preview is not the memo: the memo window edits it.
        if (n >= 0) dialog.SetReadOnly(n, true);
        // The marker stands in the first cell after the field, one further when a closing
        // delimiter takes that cell: a field at column 20 with 10 columns has it at 30, or at 31
        // with delimiters.
        const int col = f.FCol + f.DisplayLen + (delimiters ? 1 : 0);
        const uint8_t code = static_cast<uint8_t>(MemoHotSpotCodes[fieldNr]);
        if (auto* formDialog = dynamic_cast<RecordFormDialog*>(&dialog))
          formDialog->MemoMarkers.push_back({f.FRow, col});
        // The hot spot covers the same cell as the marker, but the frame counts its coordinates
        // one higher than the window's interior.
        dialog.Frame().PutHotSpot(code, FrameCol(col), FrameRow(f.FRow));
        break;
      }
      default:
        Say(" Error! ", "Unrecognized field type in .INF file");
        // This continues the field loop, not the switch: the unknown field gets no control and the
        // remaining fields are still built.
        continue;
    }
    if (n < 0) continue;  // the dialog's pending error reports it
    // ControlFields is indexed by control number, so a field is entered only when its control has
    // exactly the next number. That holds while nothing else is put on the dialog before the
    // fields.
    if (static_cast<size_t>(n) != form.ControlFields.size()) continue;
    form.ControlFields.push_back(fieldNr);
  }
  return true;
}

uint8_t DescriptionHeader(RecordForm& form, const std::string& text) {
  kit::RawWindow& w = *form.Dialog;
  // The column depends on the text's length: a frame 76 wide and a text of 20 characters give 38 -
  // 10 - 7 = 21. A text too long for this would give a negative position, which is raised to 0
  // below.
  const int col = (w.FrameWidth() / 2) - static_cast<int>(text.size() / 2) - 7;
  const uint8_t index = w.Frame().PutHeader(text, kit::hpCustom, std::max(col - 1, 0), 0,
                                            kit::ColorPair{DialogColors.Byte(6), DialogColors.Byte(7)});
  w.DrawHeader(index);
  return index;
}

void RetitleForm(RecordForm& form) {
  if (form.Dialog == nullptr) return;
  // The old title is emptied and a new header put in, because DescriptionHeader works out the
  // column afresh from the new text.
  if (form.TitleHeader != kit::NoHeader) form.Dialog->RetitleHeader(form.TitleHeader, "");
  const std::string title = DatabaseDescription.empty() ? std::string() : " " + DatabaseDescription + " ";
  form.TitleHeader = DescriptionHeader(form, title);
  form.Dialog->DrawFrame();
}

void AddFormButtons(RecordForm& form) {
  RecordFormDialog& d = *form.Dialog;
  const std::string title = DatabaseDescription.empty() ? std::string() : " " + DatabaseDescription + " ";
  form.TitleHeader = CaptionTab(d, title, 8, DialogColors);
  struct ButtonSpec {
    const char* caption;
    int row, col, width;
    uint16_t help;
    uint8_t command;
    FormButton slot;
    bool isDefault;
  };
  // New and Save share one place, as do Edit and Cancel, so only one of each pair may be active at
  // a time. These four must stay first in the table, since the loop below treats the first four
  // entries differently from the rest.
  static const ButtonSpec specs[] = {
      {"&New", 2, 65, 8, 14, CmdNewRecord, fbNew, true},
      {"&Edit", 4, 65, 8, 15, CmdEditRecord, fbEdit, false},
      {"&Save", 2, 65, 8, 23, CmdSaveRecord, fbSave, false},
      {"&Cancel", 4, 65, 8, 24, CmdCancelEdit, fbCancel, false},
      {"&Delete", 6, 65, 8, 16, CmdDeleteRecord, fbDelete, false},
      {"&Browse", 8, 65, 8, 17, CmdBrowse, fbBrowse, false},
      {"Sea&rch", 10, 65, 8, 18, CmdSearch, fbSearch, false},
      {"&Other", 12, 65, 8, 19, CmdOther, fbOther, false},
      {"&Print", 14, 65, 8, 21, CmdPrint, fbPrint, false},
      {"\x18", 16, 65, 3, 22, CmdPrevRecord, fbUpArrow, false},
      {"\x19", 18, 65, 3, 22, CmdNextRecord, fbDownArrow, false},
      {"\x1E", 16, 70, 3, 22, CmdFirstRecord, fbUpTriangle, false},
      {"\x1F", 18, 70, 3, 22, CmdLastRecord, fbDownTriangle, false},
  };
  int added = 0;
  for (const ButtonSpec& s : specs) {
    const int n = d.PutButton(s.caption, s.row, s.col, s.width, s.help, s.command, s.isDefault);
    form.Buttons[s.slot] = static_cast<uint8_t>(n < 0 ? 0 : n);
    if (n >= 0) {
      // The count goes up for failed buttons too, so this tests the place in the table and not the
      // number of buttons made. All buttons start out hidden; EndEdit below brings back those of
      // viewing mode.
      if (added < 4)
        d.SetSuppressed(n, true);
      else
        d.SetBlanked(n, true);
    }
    ++added;
  }
  EndEdit(form);
}

bool BuildRecordFormDialog(RecordForm& form) {
  form.DestroyDialog();
  form.FirstField = 0;
  auto dialog = std::make_unique<RecordFormDialog>();
  if (!InitDialog(*dialog, 19, 74, DialogColors, "")) {
    Say(" Error! ", "Template dialog could not be created!");
    return false;
  }
  // The form must own the dialog before the controls go in, as AddFormButtons and EndEdit reach it
  // through form.Dialog.
  form.Dialog = std::move(dialog);
  // This is a pointer to the database's own mode and no copy, so FormFieldExit sees a change of
  // mode at once.
  form.Dialog->Mode = &form.Database->FormMode();
  DecorateStandardDialog(*form.Dialog);
  if (Settings.UseFieldDelimiters) SetFieldDelimiters(*form.Dialog, '[', ']');
  if (!BuildFormControls(*form.Dialog, form)) {
    form.DestroyDialog();
    return false;
  }
  AddFormButtons(form);
  form.Dialog->SetFieldExitProc(FormFieldExit);
  // Cancel leaves whatever the field holds.
  form.Dialog->AddUncheckedCommand(CmdCancelEdit);
  // The memo command is below the program's range: it must end the loop too.
  static const kit::CommandSet formExits = [] {
    kit::CommandSet set;
    set.Add(CmdEditMemo);
    return set;
  }();
  form.Dialog->SetExitCommands(&formExits);

  // The reader belongs to the form and outlives the dialog, so a rebuild after a layout change
  // finds it here and does not add the keys twice. If it cannot be made, the dialog is left
  // without a reader of its own.
  if (form.Reader == nullptr) {
    form.Reader = kit::NewReader(kit::DialogKeySet(), kit::DialogKeyRoom, kit::roMouseKeys);
    if (form.Reader != nullptr) {
      kit::CommandReader& r = *form.Reader;
      r.AddCommandKey(kit::key::F3, CmdDescription);
      // The arrows get commands of the form's own, which FormFieldExit turns into the previous and
      // the next field.
      r.AddCommandKey(kit::key::Up, CmdFormUp);
      r.AddCommandKey(kit::key::Down, CmdFormDown);
      r.AddCommandKey(kit::key::F10, CmdSaveRecord);
      r.AddCommandKey(kit::key::PgUp, CmdPrevRecord);
      r.AddCommandKey(kit::key::PgDn, CmdNextRecord);
      r.AddCommandKey(kit::key::CtrlHome, CmdFirstRecord);
      r.AddCommandKey(kit::key::CtrlPgUp, CmdFirstRecord);
      r.AddCommandKey(kit::key::CtrlEnd, CmdLastRecord);
      r.AddCommandKey(kit::key::CtrlPgDn, CmdLastRecord);
    }
  }
  // The program's help procedure, as the kit's own dialogs have it.
  if (form.Reader != nullptr) form.Reader->InstallHelpProcedure(kit::DialogReader().HelpProcedure());
  if (form.Reader != nullptr) form.Dialog->SetReader(form.Reader.get());
  // One check at the end covers all the steps above; true means that something failed, and the
  // half-built dialog is thrown away.
  if (CheckDialogCreated(*form.Dialog)) {
    form.DestroyDialog();
    return false;
  }
  return true;
}

std::unique_ptr<RecordForm> RecordForm::Create(DatabaseFile& database, FormCommandParts& commands) {
  auto form = std::make_unique<RecordForm>();
  form->Database = &database;
  form->Commands = &commands;
  form->FirstField = 0;
  std::unique_ptr<kit::RawWindow> wait;
  OpenWaitWindow(wait, "Creating new template...  Please wait.", 1, 0);
  // The dialog is built only when the record definition was loaded, since its controls are made
  // from the layout and the header. The wait window is closed before the result is looked at, so
  // it goes away after a failure too.
  const bool ok = database.LoadRecordDefinition() && BuildRecordFormDialog(*form);
  CloseWaitWindow(wait);
  if (!ok) return nullptr;
  database.ClearBuffers();
  return form;
}

// ---- modes ---------------------------------------------------------------------------------

void SetFieldsEditable(RecordForm& form, bool editable) {
  // The field controls are numbers 0 to FieldControlCount() - 1, so the buttons after them are not
  // touched.
  for (size_t i = 0; i < form.FieldControlCount(); ++i) form.Dialog->SetProtected(static_cast<int>(i), !editable);
}

// Swaps the buttons to Save and Cancel and blanks the rest. Unlike EndEdit, it changes neither the
// form's mode nor the protection of the fields.
void BeginEdit(RecordForm& form) {
  RecordFormDialog& d = *form.Dialog;
  DatabaseFile& db = *form.Database;
  if (db.WorkRecord() != nullptr && db.SavedRecord() != nullptr)
    CopyRecordFields(*db.Header, db.WorkRecord(), db.SavedRecord());
  d.SetSuppressed(form.Button(fbNew), true);
  d.SetSuppressed(form.Button(fbEdit), true);
  d.SetSuppressed(form.Button(fbSave), false);
  d.SetSuppressed(form.Button(fbCancel), false);
  for (FormButton b :
       {fbDelete, fbBrowse, fbSearch, fbOther, fbPrint, fbUpArrow, fbDownArrow, fbUpTriangle, fbDownTriangle})
    d.SetBlanked(form.Button(b), true);
  SetEditTabOrder(form);
  d.MarkForRedraw();
  if (d.IsShown()) d.DrawDialog();
}

// Also gives a new form its first state, called from AddFormButtons before the dialog has been
// shown. It therefore needs all the buttons in place, and it only marks the dialog for redrawing.
void EndEdit(RecordForm& form) {
  RecordFormDialog& d = *form.Dialog;
  SetFieldsEditable(form, false);
  form.Database->FormMode() = RecordFormMode::Viewing;
  d.SetSuppressed(form.Button(fbSave), true);
  d.SetSuppressed(form.Button(fbCancel), true);
  d.SetSuppressed(form.Button(fbNew), false);
  d.SetSuppressed(form.Button(fbEdit), false);
  for (FormButton b :
       {fbDelete, fbBrowse, fbSearch, fbOther, fbPrint, fbUpArrow, fbDownArrow, fbUpTriangle, fbDownTriangle})
    d.SetBlanked(form.Button(b), false);
  SetViewTabOrder(form);
  d.MarkForRedraw();
}

// Links the fields, Save and Cancel into one ring. If controls 0, 1 and 2 stand at row 5 column
// 10, row 2 column 40 and row 2 column 5, the order is 2, 1, 0, Save, Cancel and back to 2.
void SetEditTabOrder(RecordForm& form) {
  RecordFormDialog& d = *form.Dialog;
  const int count = static_cast<int>(form.FieldControlCount());
  const int save = form.Button(fbSave);
  const int cancel = form.Button(fbCancel);
  // Without fields there is no first or last entry to link, so the focus goes to Save and the
  // links stay as they are.
  if (count == 0) {
    form.FirstField = static_cast<uint16_t>(save);
    return;
  }
  // Top to bottom, left to right within a row.
  std::vector<int> order(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) order[static_cast<size_t>(i)] = i;
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    // The places are read from the controls themselves, so the walk follows the screen even when
    // the layout lists its fields in another order.
    const kit::Control& ca = d.ControlAt(static_cast<size_t>(a));
    const kit::Control& cb = d.ControlAt(static_cast<size_t>(b));
    if (ca.Row() != cb.Row()) return ca.Row() < cb.Row();
    if (ca.Column() != cb.Column()) return ca.Column() < cb.Column();
    return a < b;
  });
  for (int i = 0; i < count; ++i) {
    const int n = order[static_cast<size_t>(i)];
    const int next = i + 1 < count ? order[static_cast<size_t>(i + 1)] : save;
    const int prev = i > 0 ? order[static_cast<size_t>(i - 1)] : cancel;
    d.SetFieldLinks(n, next, prev);
  }
  d.SetFieldLinks(cancel, order.front(), save);
  d.SetFieldLinks(save, cancel, order.back());
  // FocusForm starts here, on the topmost field, which need not be control 0.
  form.FirstField = static_cast<uint16_t>(order.front());
}

void SetViewTabOrder(RecordForm& form) {
  RecordFormDialog& d = *form.Dialog;
  // In viewing mode no field leads to another field: forward goes to New and backward to the last
  // button in the table.
  for (size_t i = 0; i < form.FieldControlCount(); ++i)
    d.SetFieldLinks(static_cast<int>(i), form.Button(fbNew), form.Button(fbDownTriangle));
  // The buttons walk in their own order again.
  d.SetFieldLinks(form.Button(fbSave), -1, -1);
  d.SetFieldLinks(form.Button(fbCancel), -1, -1);
}

void FocusForm(RecordForm& form) {
  if (form.Dialog == nullptr) return;
  form.Dialog->SetCurrentField(form.FirstField);
  if (form.Dialog->IsShown()) form.Dialog->DrawDialog();
}

// Runs when a control is left and may replace the command that ended it. Commands it does not name
// pass through unchanged.
void FormFieldExit(kit::DialogBox& dialog) {
  ClusterArrowHook(dialog);
  const uint8_t command = dialog.CurrentCommand();
  // For anything but a mouse press the spot stays hsNone, so an old press cannot be taken for a
  // click on a memo marker.
  uint8_t spot = kit::hsNone;
  if (command == kit::CmdMouseDown) {
    uint8_t region = 0;
    dialog.LocateMouseEvent(kit::LastMousePress(), region, spot);
  }
  const bool onMemoMarker = spot >= FirstMemoCode && spot <= LastMemoCode;
  auto become = [&](uint8_t c) { dialog.SetCurrentCommand(c); };
  const auto* formDialog = dynamic_cast<const RecordFormDialog*>(&dialog);
  // A dialog that is no RecordFormDialog, or one without a mode, is treated as viewing.
  const RecordFormMode mode =
      formDialog != nullptr && formDialog->Mode != nullptr ? *formDialog->Mode : RecordFormMode::Viewing;
  if (mode == RecordFormMode::NewRecord || mode == RecordFormMode::Editing) {
    if (command == kit::CmdMouseDown && spot == kit::hsClose) {
      // While a record is edited, the close spot and the quit command both cancel the edit and
      // leave the form open; in viewing mode the close spot quits.
      become(CmdCancelEdit);
    } else if (command == kit::CmdMouseDown && onMemoMarker) {
      // Undoes the k + 100 of MemoHotSpotCodes: spot 103 is field 3.
      ClickedMemoField = static_cast<uint8_t>(spot - 100);
      become(CmdEditMemo);
    } else if (command == kit::CmdQuit) {
      become(CmdCancelEdit);
    } else if (command == CmdFormUp) {
      become(kit::CmdPrevField);
    } else if (command == CmdFormDown) {
      become(kit::CmdNextField);
    } else if (command == kit::CmdAccept) {
      // The accept key opens a memo only from a memo control, and only in the editing modes; on
      // other controls it keeps its usual meaning.
      const int n = dialog.CurrentField();
      if (n >= 0 && static_cast<size_t>(n) < dialog.ControlCount() &&
          (dialog.ControlAt(static_cast<size_t>(n)).Options() & MemoControlOption) != 0)
        become(CmdEditMemo);
    }
  } else if (mode == RecordFormMode::Viewing) {
    if (command == kit::CmdMouseDown && spot == kit::hsClose) {
      become(kit::CmdQuit);
    } else if (command == kit::CmdMouseDown && onMemoMarker) {
      ClickedMemoField = static_cast<uint8_t>(spot - 100);
      become(CmdEditMemo);
    } else if (command == CmdFormUp) {
      become(kit::CmdPrevField);
    } else if (command == CmdFormDown) {
      become(kit::CmdNextField);
    }
  }
}

}  // namespace app
