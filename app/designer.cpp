/*
 * Lets the user arrange a record form in a live dialog, for a new database or for one that already
 * holds records. Execute builds the dialog and then loops: a command that ends Run becomes an edit
 * of the owner's layout list, which ControlFromLayout, PlaceHandle and Redisplay carry to the
 * screen. The layout list, fields_, controls_ and the handle arrays share one index, so a deleted
 * entry is flagged and keeps its slot. For a new database nothing is written until Done; in a
 * redesign a change that affects stored records converts the data file at once.
 */
#include "app/designer.h"

#include <algorithm>
#include <memory>

#include "app/editfield.h"
#include "app/formcommands.h"
#include "app/mainbody.h"
#include "app/recordform.h"
#include "app/settings.h"
#include "app/status.h"
#include "kit/keyboard.h"
#include "kit/keys.h"
#include "kit/mouse.h"
#include "kit/widgetkeys.h"
#include "platform/core/textutil.h"

namespace app {

const char* const NoFieldsText = "No fields found!";
const char* const TotalLengthText = "The sum of all field lengths cannot be less than 21 or greater than 65,530.";
const char* const TooManyFieldsText = "A form cannot hold more than 99 fields.";

namespace {

constexpr uint16_t ButtonHelp = 10;
constexpr uint16_t FieldHelp = 11;
constexpr uint32_t FieldControlOption = 0x800000;
constexpr uint8_t HandleChar = 0xE5;
constexpr int MinimumRecordLength = 21;
// A drag that the terminal never ends (no release reported) stops after this
// many idle polls of 20 ms.
constexpr int DragIdleLimit = 3000;

bool Redesigning(const DatabaseFile& db) { return db.FormMode() == RecordFormMode::Redesigning; }

std::string Trimmed(const FieldLayout& e) { return platform::TrimBlanks(e.FPrompt.Str()); }

// The field an entry stands for in the header: the stored one when it has
// one, else the one its kind and length give.
EntryField Effective(const FieldLayout& e, const std::vector<EntryField>& fields, std::size_t k) {
  if (k < fields.size() && fields[k].Stored) return fields[k];
  return FieldOfEntry(e);
}

}  // namespace

// x2 and y2 lie one past the last cell, hence the + 1: with Right at 60, a field at column 51 of
// width 10 has x2 = 61 and just fits.
bool InLayoutArea(const LayoutArea& a, int x1, int y1, int x2, int y2) {
  return a.Left <= x1 && a.Top <= y1 && x2 <= a.Right + 1 && y2 <= a.Bottom + 1;
}

// Stored is false, so Effective works the field out again from the entry each time and later edits
// of its length count. A text or memo takes one byte more than its length, 20 characters giving
// 21; a number takes 6 whatever its length.
EntryField FieldOfEntry(const FieldLayout& e) {
  switch (e.FType) {
    case NumberKind:
      return {false, RealField, 6};
    case MemoKind:
      return {false, MemoField, static_cast<uint16_t>(std::min<uint32_t>(e.FLength + 1u, 0xFFFF))};
    default:
      return {false, CharField, static_cast<uint16_t>(e.FLength + 1u)};
  }
}

std::string CheckTotalLength(const FieldLayoutList& list, const std::vector<EntryField>& fields) {
  // The 4 bytes are the "Del" field at the head of each record, which has no layout entry. Three
  // numbers give 4 + 18 = 22 and pass, two give 16 and fail, as long as ForcedFieldSize keeps
  // their 6 bytes.
  uint32_t length = 4;
  std::size_t live = 0;
  for (std::size_t k = 0; k < list.Count(); ++k) {
    const FieldLayout* e = list.At(k);
    if (e == nullptr || e->Deleted) continue;
    ++live;
    const EntryField f = Effective(*e, fields, k);
    length += ForcedFieldSize(f.Type, f.Size);
  }
  if (live == 0) return NoFieldsText;
  if (length < MinimumRecordLength || length > MaxRecordLength) return TotalLengthText;
  return {};
}

// ---- the dialog --------------------------------------------------------------------------

LayoutDialog::LayoutDialog(DatabaseFile& owner)
    : owner_(owner), reader_(kit::DialogReader().Keys(), kit::roMouseKeys) {}

LayoutDialog::~LayoutDialog() = default;

// A layout file is a text anyone can edit: places outside the dialog are
// brought inside, so that every database can be redesigned.
void LayoutDialog::FitEntryToDialog(FieldLayout& e) const {
  const int rows = std::max(1, Height());
  const int columns = std::max(2, Width());
  auto clamp = [](int v, int lo, int hi) { return std::max(lo, std::min(v, hi)); };
  e.PRow = static_cast<uint8_t>(clamp(e.PRow, 1, rows));
  e.FRow = static_cast<uint8_t>(clamp(e.FRow, 1, rows));
  // PCol starts at 2 because the control's prompt is put at PCol - 1, with a blank before its
  // text.
  e.PCol = static_cast<uint8_t>(clamp(e.PCol, 2, LayoutRightColumn));
  // DisplayLen has to be settled before FCol, whose limit depends on it. With 70 columns and a
  // length of 20, FCol may reach 50: the field covers 50 to 69 and column 70 is left for the
  // handle.
  e.DisplayLen = static_cast<uint8_t>(clamp(e.DisplayLen, 1, columns - 1));
  e.FCol = static_cast<uint8_t>(clamp(e.FCol, 1, columns - e.DisplayLen));
}

std::string LayoutDialog::PromptText(const FieldLayout& e) const { return " " + Trimmed(e); }

// Buttons are put first, so numbers below DesignerButtonCount are buttons and give -1, which
// callers read as no field having the focus. A button added to Build must be counted there too.
int LayoutDialog::EntryOfControl(int n) const {
  if (n < DesignerButtonCount) return -1;
  for (std::size_t k = 0; k < controls_.size(); ++k)
    if (controls_[k] == n) return static_cast<int>(k);
  return -1;
}

bool LayoutDialog::Build() {
  moveMode_ = MoveBoth;
  fieldsMove_ = false;
  area_ = {1, Width(), 1, Height()};
  reader_.OptionsOn(kit::roMouseKeys);
  reader_.AddCommandKey(kit::key::Down, CmdDesignDown);
  reader_.AddCommandKey(kit::key::Up, CmdDesignUp);
  reader_.AddCommandKey(kit::key::Left, CmdDesignLeft);
  reader_.AddCommandKey(kit::key::Right, CmdDesignRight);
  SetReader(&reader_);

  SetExplode(true, ExplodeDelay);
  AddCloseBox(*this, app::DialogColors);
  SetShadow(true);
  if (Settings.UseFieldDelimiters) {
    SetFieldDelimiters(*this, '[', ']');
    SetStatusText(" Click the field's right bracket to drag & drop the field using the mouse. ");
  } else {
    SetStatusText(" Click the field's \"handle\" to drag & drop the field using the mouse. ");
  }
  SetDialogFlag(0x20, false);
  CaptionTab(*this, " Vesmara ", 8, app::DialogColors);

  PutButton("&New", 2, 65, 8, ButtonHelp, CmdDesignNew);
  PutButton("&Done", 6, 65, 8, ButtonHelp, CmdDesignDone);
  const int cancel = PutButton("&Cancel", 8, 65, 8, ButtonHelp, CmdDesignCancel);
  const int notes = PutButton("N&otes", 14, 65, 8, ButtonHelp, CmdDesignEdit, true);
  PutButton("&Field", 14, 65, 8, ButtonHelp, CmdDesignField);
  PutButton("N&ame", 16, 65, 8, ButtonHelp, CmdDesignName);
  PutButton("&Both", 18, 65, 8, ButtonHelp, CmdDesignBoth);
  // In a redesign records may already have been converted, so there is no Cancel to offer; the
  // close box still sends the command, and Execute then treats it like Done.
  if (Redesigning(owner_) && cancel >= 0) SetSuppressed(cancel, true);
  if (notes >= 0) SetSuppressed(notes, true);

  fields_.clear();
  if (Redesigning(owner_)) {
    // A restructure cut off last time is finished or undone first, so the
    // header read here describes the data file.
    RecoverRestructure(CurrentDatabasePath);
    if (!owner_.ReadHeaderFile()) return false;
    const HeaderFile& h = *owner_.Header;
    DefaultLayoutResult made;
    const AppStatus st = LoadFieldLayouts(DatabaseStem(HeaderFilePath) + ".INF", h, VersionNumber, DatabaseDescription,
                                          WindowCorners, owner_.Layout(), LayoutFieldCount, &made);
    if (!st.Ok()) {
      Say(" Error! ", st.message);
      return false;
    }
    for (std::size_t k = 0; k < owner_.Layout().Count(); ++k) {
      // Header field 0 is "Del", so entry k is header field k + 1. An entry past the header's last
      // field is not Stored and takes its size from its own kind and length.
      const auto nr = static_cast<uint16_t>(k + 1);
      fields_.push_back({nr < h.FieldCount(), h.FieldTypeOf(nr), h.FieldSize(nr)});
    }
  } else {
    for (std::size_t k = 0; k < owner_.Layout().Count(); ++k) fields_.push_back(FieldOfEntry(*owner_.Layout().At(k)));
  }
  for (std::size_t k = 0; k < owner_.Layout().Count(); ++k) {
    // Changes the layout entry itself, so the corrected place is also what gets written to the
    // layout file.
    FitEntryToDialog(*owner_.Layout().At(k));
    if (!AddFieldControl(k)) break;
  }

  // The button column in two boxes, and the move mode on the bottom line.
  kit::WindowFrame& f = Frame();
  const kit::ColorPair frameColors = app::DialogColors[FramePair];
  f.PutHeader("\xC0" + std::string(11, '\xC4') + "\xD9", kit::hpFromBottomRight, -12, -9, frameColors);
  f.PutHeader("\xDA" + std::string(11, '\xC4') + "\xBF", kit::hpFromBottomRight, -12, -8, frameColors);
  f.PutHeader(" Move ", kit::hpFromBottomRight, -9, -8, frameColors);
  moveHeader_ = f.PutHeader(" Move Field and Prompt ", kit::hpFromBottomLeft, 3, 0);

  fieldsMove_ = true;
  moveMode_ = MoveBoth;
  area_ = {1, std::min(LayoutRightColumn, Width()), 1, Height()};
  reader_.AddCommandKey(kit::key::Del, CmdDesignDelete);
  reader_.AddCommandKey(kit::key::Ins, CmdDesignNew);
  if (kit::DialogReader().HelpProcedure() != nullptr) reader_.InstallHelpProcedure(kit::DialogReader().HelpProcedure());
  return !CheckDialogCreated(*this);
}

// Makes the control, hot spot and handle of entry k and notes their numbers in arrays indexed like
// the layout. A deleted entry keeps its slot, with -1 and NoHeader in it when it never had a
// control, and counts as success so that the loop in Build goes on.
bool LayoutDialog::AddFieldControl(std::size_t k) {
  controls_.resize(owner_.Layout().Count(), -1);
  spots_.resize(owner_.Layout().Count(), 0);
  handleHeaders_.resize(owner_.Layout().Count(), kit::NoHeader);
  codes_.resize(owner_.Layout().Count(), 0);
  const FieldLayout* e = owner_.Layout().At(k);
  if (e == nullptr || e->Deleted) return true;
  designValue_.clear();
  // Only the low byte of a text's length counts: 256 gives 0, which the max in the call below
  // raises to 1.
  const std::size_t maxLength = e->FType == CharKind ? (e->FLength & 0xFF) : e->DisplayLen;
  SetControlDefaults(FieldControlOption);
  const int n = PutTextField(PromptText(*e), e->PRow, e->PCol - 1, e->FRow, e->FCol, 'X', e->DisplayLen,
                             std::max<std::size_t>(maxLength, 1), FieldHelp, designValue_);
  ClearControlDefaults(FieldControlOption);
  if (n < 0) return false;  // the kit's placement error is pending
  SetReadOnly(n, true);     // the designer never reads a value typed here
  ControlAt(static_cast<std::size_t>(n)).SetDecimals(e->DecimalPlaces);
  controls_[k] = n;
  kit::WindowFrame& f = Frame();
  const std::size_t before = f.HotSpotCount();
  // Codes follow the number of spots there already: three give hsUser + 2, none or one gives
  // hsUser. The cap at 254 keeps the code within the range that Execute passes on to DragField.
  codes_[k] = static_cast<uint8_t>(
      std::min<std::size_t>(before == 0 ? std::size_t(kit::hsUser) : before - 1 + kit::hsUser, 254));
  // Hot spots count frame cells from 1, headers from the corner's 0.
  f.PutHotSpot(codes_[k], e->FCol + e->DisplayLen + 1, e->FRow + 1, 1, 1);
  spots_[k] = f.HotSpotCount() - 1;
  // For FCol 10 and DisplayLen 20 the field covers 10 to 29; the handle stands at 30 and its hot
  // spot, counted from 1, at 31.
  handleHeaders_[k] =
      f.PutHeader(std::string(1, static_cast<char>(HandleChar)), kit::hpCustom, e->FCol + e->DisplayLen, e->FRow);
  return true;
}

// Carries one entry over to its control and draws nothing: callers follow it with Redisplay.
// Lengths and places are worked out as in AddFieldControl, and the two must stay alike.
void LayoutDialog::ControlFromLayout(std::size_t k) {
  const FieldLayout* e = owner_.Layout().At(k);
  const int n = ControlOfEntry(k);
  if (e == nullptr || n < 0) return;
  kit::Control& c = ControlAt(static_cast<std::size_t>(n));
  c.SetPrompt(PromptText(*e));
  c.SetWidth(e->DisplayLen);
  const std::size_t maxLength = e->FType == CharKind ? (e->FLength & 0xFF) : e->DisplayLen;
  c.Editor().SetMaxLength(std::max<std::size_t>(maxLength, 1));
  c.SetPlace(e->FRow, e->FCol);
  c.SetPromptPlace(e->PRow, e->PCol - 1);
  c.SetDecimals(e->DecimalPlaces);
}

void LayoutDialog::PlaceHandle(std::size_t k) {
  const FieldLayout* e = owner_.Layout().At(k);
  if (e == nullptr || k >= handleHeaders_.size() || handleHeaders_[k] == kit::NoHeader) return;
  kit::WindowFrame& f = Frame();
  f.SetHotSpotPlace(spots_[k], e->FCol + e->DisplayLen + 1, e->FRow + 1);
  f.SetHeaderPlace(handleHeaders_[k], kit::hpCustom, e->FCol + e->DisplayLen, e->FRow);
  f.SetHeaderHidden(handleHeaders_[k], false);
}

// Only the drawn handle goes; its hot spot remains, and DragField passes over a click on it
// because the entry is deleted.
void LayoutDialog::HideHandle(std::size_t k) {
  if (k >= handleHeaders_.size() || handleHeaders_[k] == kit::NoHeader) return;
  Frame().SetHeaderHidden(handleHeaders_[k], true);
}

// Moved controls leave no trace; the frame's headers inside the window (the
// handles, the panel's rules) are drawn again over the cleared interior.
void LayoutDialog::Redisplay() {
  MarkForRedraw();
  if (IsShown()) {
    DrawDialog();
    DrawFrame();
  }
}

// Tests a move without making it: index 0 of each offset is the column, 1 the row. Prompt and
// field must both lie inside the area, even the one that stays put. A step left from PCol 2 is
// refused, since the prompt would start at column 0.
bool LayoutDialog::PlacesFit(const FieldLayout& e, int dPrompt[2], int dField[2]) const {
  const int promptCol = e.PCol - 1 + dPrompt[0];
  const int promptRow = e.PRow + dPrompt[1];
  const int promptLength = static_cast<int>(PromptText(e).size());
  const int fieldCol = e.FCol + dField[0];
  const int fieldRow = e.FRow + dField[1];
  return InLayoutArea(area_, promptCol, promptRow, promptCol + promptLength, promptRow + 1) &&
         InLayoutArea(area_, fieldCol, fieldRow, fieldCol + e.DisplayLen, fieldRow + 1);
}

kit::InteractiveWindow::Answer LayoutDialog::AnswerCommand(uint8_t command) {
  const Answer answer = StandardDialog::AnswerCommand(command);
  const uint8_t c = CurrentCommand();
  // The range test needs the four move commands to be numbered in a row, from CmdDesignLeft to
  // CmdDesignUp. Anything else keeps the base class's answer.
  if (answer != Answer::End || c < CmdDesignLeft || c > CmdDesignUp) return answer;
  // A move by key ends one run of the dialog and the next starts after it.
  EndLoop();
  SaveCursorState();
  MoveByKey(c);
  return StartLoop() ? Answer::GoOn : Answer::End;
}

void LayoutDialog::MoveByKey(uint8_t command) {
  const int n = CurrentField();
  const int k = EntryOfControl(n);
  if (k < 0 || !fieldsMove_) return;
  FieldLayout& e = *owner_.Layout().At(static_cast<std::size_t>(k));
  int step[2] = {0, 0};
  switch (command) {
    case CmdDesignUp:
      step[1] = -1;
      break;
    case CmdDesignDown:
      step[1] = 1;
      break;
    case CmdDesignLeft:
      step[0] = -1;
      break;
    default:
      step[0] = 1;
      break;
  }
  int none[2] = {0, 0};
  int* prompt = moveMode_ == MoveEditArea ? none : step;
  int* field = moveMode_ == MovePrompt ? none : step;
  // All or nothing: if either part would leave the area neither moves, which also keeps the
  // unsigned places below from dropping under zero.
  if (!PlacesFit(e, prompt, field)) return;
  e.PCol = static_cast<uint8_t>(e.PCol + prompt[0]);
  e.PRow = static_cast<uint8_t>(e.PRow + prompt[1]);
  e.FCol = static_cast<uint8_t>(e.FCol + field[0]);
  e.FRow = static_cast<uint8_t>(e.FRow + field[1]);
  ControlFromLayout(static_cast<std::size_t>(k));
  PlaceHandle(static_cast<std::size_t>(k));
  Redisplay();
}

void LayoutDialog::DragField(uint8_t code) {
  std::size_t k = codes_.size();
  for (std::size_t i = 0; i < codes_.size(); ++i)
    if (codes_[i] == code && controls_[i] >= 0 && !owner_.Layout().At(i)->Deleted) k = i;
  if (k == codes_.size()) return;
  FieldLayout& e = *owner_.Layout().At(k);
  // The events are taken one at a time up to the release, so a gesture that
  // follows at once is left for the loop; each cell of motion is 16 counts.
  int lastColumn = kit::LastMousePress().column, lastRow = kit::LastMousePress().row;
  int sumX = 0, sumY = 0, idle = 0;
  for (;;) {
    if (!kit::MouseEventWaiting()) {
      if (!kit::MouseButtonHeld(kit::mbLeft)) break;
      kit::input::Pump(20);
      if (++idle > DragIdleLimit) break;
      continue;
    }
    kit::MouseEvent ev;
    if (!kit::ReadMouseEvent(ev)) break;
    idle = 0;
    sumX += (ev.column - lastColumn) * kit::MouseCountsPerCell;
    sumY += (ev.row - lastRow) * kit::MouseCountsPerCell;
    lastColumn = ev.column;
    lastRow = ev.row;
    int cells[2] = {sumX / kit::MouseCountsPerCell, sumY / kit::MouseCountsPerCell};
    if (cells[0] != 0 || cells[1] != 0) {
      // Cleared even when the move is then refused, so motion past the edge is dropped and the
      // field follows again as soon as the mouse turns back.
      sumX = sumY = 0;
      // Both parts get the same offset: a drag moves prompt and field together, whatever the move
      // mode.
      if (PlacesFit(e, cells, cells)) {
        e.PCol = static_cast<uint8_t>(e.PCol + cells[0]);
        e.PRow = static_cast<uint8_t>(e.PRow + cells[1]);
        e.FCol = static_cast<uint8_t>(e.FCol + cells[0]);
        e.FRow = static_cast<uint8_t>(e.FRow + cells[1]);
        ControlFromLayout(k);
        PlaceHandle(k);
        SetCurrentField(controls_[k]);
        Redisplay();
      }
    }
    // Tested after the motion is applied, so the cell where the button came up still counts.
    if (ev.action == kit::MouseAction::Release || ev.action == kit::MouseAction::Move) break;
  }
}

void LayoutDialog::SetMoveMode(uint8_t mode, const std::string& text) {
  moveMode_ = mode;
  if (moveHeader_ != kit::NoHeader) {
    if (Frame().ChangeHeaderText(moveHeader_, text))
      DrawFrame();
    else
      DrawHeader(moveHeader_);
  }
  FocusFirstField();
}

// Gives the fields as the header should hold them: live entries in layout order under their
// present prompts, so a changed prompt becomes the field's new name. "Del" is not in the list.
std::vector<StagedField> LayoutDialog::HeaderFields(const FieldLayoutList& list,
                                                    const std::vector<EntryField>& fields) const {
  std::vector<StagedField> out;
  for (std::size_t k = 0; k < list.Count(); ++k) {
    const FieldLayout* e = list.At(k);
    if (e == nullptr || e->Deleted) continue;
    const EntryField f = Effective(*e, fields, k);
    out.push_back({Trimmed(*e), f.Type, f.Size});
  }
  return out;
}

// Writes the wanted fields to the staged header, then runs the converter. converted_ is set after
// a success and stays set: from then on Execute reports true even if the final header cannot be
// written. On false the caller puts its own lists back.
bool LayoutDialog::StageAndConvert(FieldConverter& converter, const std::vector<StagedField>& fields) {
  if (!WriteHeaderFileAt(StagedHeaderPath(), fields)) return false;
  if (!converter.Run()) return false;
  converted_ = true;
  AfterConversion();
  return true;
}

// The layout file follows the records at once, so that a program stopped
// before Done finds a layout of the fields its data file holds.
void LayoutDialog::AfterConversion() { owner_.WriteLayoutFile(); }

void LayoutDialog::AddFieldToLayout() {
  if (owner_.Layout().Count() >= MaxLayoutFields) {
    Say(" Error! ", TooManyFieldsText);
    return;
  }
  if (!EditFieldDialog(EditFieldNew, owner_.FormMode(), owner_.Layout(), 0, owner_.Layout().Count(),
                       static_cast<uint8_t>(area_.Bottom))) {
    FocusFirstField();
    return;
  }
  const std::size_t k = owner_.Layout().Count() - 1;
  fields_.resize(owner_.Layout().Count());
  fields_[k] = FieldOfEntry(*owner_.Layout().At(k));
  auto drop = [&] {
    owner_.Layout().Truncate(k);
    fields_.resize(k);
  };
  if (Redesigning(owner_)) {
    const std::string problem = CheckTotalLength(owner_.Layout(), fields_);
    if (!problem.empty()) {
      Say(" Error! ", problem);
      drop();
      return;
    }
    FieldAddConverter converter(owner_.Wiring(), fields_[k].Size);
    if (!StageAndConvert(converter, HeaderFields(owner_.Layout(), fields_))) {
      drop();
      return;
    }
    fields_[k].Stored = true;
  }
  if (!AddFieldControl(k)) {
    CheckDialogCreated(*this);
    // In a redesign the field is already in the data file, so its entry stays although it has no
    // control.
    if (!Redesigning(owner_)) drop();
    return;
  }
  SetCurrentField(controls_[k]);
  Redisplay();
}

void LayoutDialog::EditFieldOfLayout() {
  const int n = CurrentField();
  const int ki = EntryOfControl(n);
  if (ki < 0) return;
  const auto k = static_cast<std::size_t>(ki);
  // A whole copy, because the dialog edits the entry in place and a failed conversion puts
  // everything back, prompt included.
  const FieldLayout before = *owner_.Layout().At(k);
  if (!EditFieldDialog(EditFieldEdit, owner_.FormMode(), owner_.Layout(), k, owner_.Layout().Count(),
                       static_cast<uint8_t>(area_.Bottom)))
    return;
  FieldLayout& e = *owner_.Layout().At(k);
  // An entry that is not Stored needs nothing here: its size is derived from the entry when the
  // header is written. A changed prompt alone does not convert either; it reaches the header
  // through HeaderFields at the next conversion or in FinishLayout.
  if (Redesigning(owner_) && fields_[k].Stored) {
    std::vector<EntryField> changed = fields_;
    bool convert = false;
    if ((e.FType == CharKind || e.FType == MemoKind) && e.FLength != before.FLength) {
      changed[k].Size = FieldOfEntry(e).Size;
      convert = true;
    }
    // Number keys are written with the field's decimals: they are built anew.
    if (e.FType == NumberKind && e.DecimalPlaces != before.DecimalPlaces) convert = true;
    if (convert) {
      const std::string problem = CheckTotalLength(owner_.Layout(), changed);
      bool ok = problem.empty();
      if (!ok) Say(" Error! ", problem);
      FieldChangeConverter converter(owner_.Wiring());
      ok = ok && StageAndConvert(converter, HeaderFields(owner_.Layout(), changed));
      if (ok)
        fields_ = changed;
      else
        e = before;
    }
  }
  ControlFromLayout(k);
  PlaceHandle(k);
  SetCurrentField(n);
  Redisplay();
}

void LayoutDialog::DeleteFieldFromLayout() {
  const int n = CurrentField();
  const int ki = EntryOfControl(n);
  if (ki < 0) return;
  const auto k = static_cast<std::size_t>(ki);
  if (Declined(" Warning ", "Are you sure you want to delete this field?")) return;
  FieldLayout& e = *owner_.Layout().At(k);
  if (Redesigning(owner_) && fields_[k].Stored) {
    // The field's number in the header counts only the live fields before it.
    uint8_t headerNr = 1;
    // With entries 0 to 3 and entry 1 deleted, entry 3 has two live ones before it and is header
    // field 3; the count starts at 1 because field 0 is "Del".
    for (std::size_t j = 0; j < k; ++j)
      if (!owner_.Layout().At(j)->Deleted) ++headerNr;
    // Flagged before the check, as CheckTotalLength and HeaderFields leave out flagged entries; a
    // failure takes the flag back.
    e.Deleted = true;
    const std::string problem = CheckTotalLength(owner_.Layout(), fields_);
    bool ok = problem.empty();
    if (!ok) Say(" Error! ", problem == NoFieldsText ? TotalLengthText : problem);
    FieldDeleteConverter converter(owner_.Wiring(), headerNr, fields_[k].Size);
    ok = ok && StageAndConvert(converter, HeaderFields(owner_.Layout(), fields_));
    if (!ok) {
      e.Deleted = false;
      return;
    }
  } else {
    e.Deleted = true;
  }
  SetBlanked(n, true);
  HideHandle(k);
  FocusFirstField();
  Redisplay();
}

bool LayoutDialog::FinishLayout() {
  const std::string problem = CheckTotalLength(owner_.Layout(), fields_);
  if (!problem.empty()) {
    Say(" Error! ", problem);
    FocusFirstField();
    return false;
  }
  // The header goes first: when it cannot be replaced, the layout file is not written either.
  if (!ReplaceHeaderFile(HeaderFields(owner_.Layout(), fields_))) return false;
  return owner_.WriteLayoutFile();
}

void LayoutDialog::DrawFieldHook() {
  StandardDialog::DrawFieldHook();
  if (LeftDelimiter == 0 || RightDelimiter == 0) return;
  const uint8_t attr = kit::ColorOrMono(FieldColors());
  for (std::size_t k = 0; k < controls_.size(); ++k) {
    const FieldLayout* e = owner_.Layout().At(k);
    if (controls_[k] < 0 || e == nullptr || e->Deleted) continue;
    if (e->FCol > 1) FillAtBeneath(e->FCol - 1, e->FRow, static_cast<uint8_t>(LeftDelimiter), 1, attr);
    // The right bracket takes the very cell of the handle, which is why the status line tells the
    // user to click it.
    if (e->FCol + e->DisplayLen <= Width())
      FillAtBeneath(e->FCol + e->DisplayLen, e->FRow, static_cast<uint8_t>(RightDelimiter), 1, attr);
  }
}

bool LayoutDialog::Execute() {
  if (!Build()) return false;
  Show();
  DrawFrame();
  FocusFirstField();
  bool result = false;
  bool running = true;
  while (running) {
    uint8_t command = Run();
    // A click ends Run: the close box is turned into Cancel, a handle starts a drag, and a click
    // elsewhere just goes round the loop.
    if (command == kit::CmdMouseDown) {
      const uint8_t code = HandleFrameClick();
      if (code == kit::hsClose) {
        command = CmdDesignCancel;
      } else {
        if (code >= kit::hsUser && code <= 254) DragField(code);
        continue;
      }
    }
    switch (command) {
      case CmdDesignEdit:
        EditFieldOfLayout();
        break;
      case CmdDesignNew:
        AddFieldToLayout();
        break;
      case CmdDesignDelete:
        DeleteFieldFromLayout();
        break;
      case CmdDesignBoth:
        SetMoveMode(MoveBoth, " Move Field and Name ");
        break;
      case CmdDesignName:
        SetMoveMode(MovePrompt, " Move Name ");
        break;
      case CmdDesignField:
        SetMoveMode(MoveEditArea, " Move Field ");
        break;
      case CmdDesignDone:
      case CmdDesignCancel:
      case kit::CmdError:
        if (Redesigning(owner_)) {
          // No way back once records may have changed; a header that cannot
          // be written leaves the old one, which still describes the data.
          result = FinishLayout() || converted_;
          running = false;
        } else if (command == CmdDesignDone) {
          // A new layout with a problem keeps the dialog open, so the user can mend it and choose
          // Done again.
          if (FinishLayout()) {
            result = true;
            running = false;
          }
        } else {
          // result is still false and this dialog has written nothing in this mode, so leaving
          // here needs no undoing on disk.
          running = false;
        }
        break;
      default:
        break;
    }
  }
  if (IsShown()) Hide();
  return result;
}

bool RunLayoutDesigner(DatabaseFile& db) {
  LayoutDialog dialog(db);
  if (!InitDialog(dialog, 19, 74, DialogColors, "")) {
    // InitDialog has said why.
    Say(" Error! ", "Could not initialize dialog box.  Error: " + std::to_string(kit::LastCreateError()));
    Say(" Error! ", "Could not create Layout Dialog box.");
    return false;
  }
  return dialog.Execute();
}

}  // namespace app
