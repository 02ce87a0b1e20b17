/*
 * Builds a dialog from controls, draws it and runs the part of the command loop that is special to
 * dialogs. The Put methods make a control, and AddControl checks its place and gives it the index
 * by which it is known from then on. In the loop, StartLoop loads the bound variables, NextCommand
 * draws and reads, AnswerCommand sorts out clicks, editing and hot keys, and Act stores the field,
 * calls the exit hook and then moves or ends. These steps share current_, the control with the
 * focus, and command_, which any of them and the hook may replace; CmdNone there means that the
 * loop goes on.
 */
#include "kit/dialog.h"

#include <algorithm>
#include <new>

#include "kit/keyboard.h"
#include "kit/keys.h"
#include "kit/mouse.h"
#include "kit/widgetkeys.h"
#include "platform/core/textutil.h"

namespace kit {
namespace {

constexpr uint8_t RadioOn = 0x07;  // the bullet of a chosen radio button

bool IsLetterOrDigit(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

}  // namespace

// An embedded window leaves the child list before it is destroyed. The base class destructor runs
// after this body, so it must not find a pointer to a window that is gone.
DialogBox::~DialogBox() {
  for (auto& c : controls_) {
    if (c->window_ != nullptr) {
      RemoveChild(c->window_);
      c->ownedWindow_.reset();
      c->window_ = nullptr;
    }
  }
}

bool DialogBox::Init(int x1, int y1, int x2, int y2, const ColorScheme& colors, uint32_t options,
                     const DialogColorSet& dialogColors, CommandReader* reader) {
  dialogColors_ = dialogColors;
  // The two field pairs are kept apart from the colour set so that SetFieldColors can change them
  // alone. A null reader means the one from DialogReader().
  fieldColors_ = dialogColors[dcField];
  selectedFieldColors_ = dialogColors[dcSelectedField];
  if (!InteractiveWindow::Init(x1, y1, x2, y2, colors, options, reader != nullptr ? reader : &DialogReader()))
    return false;
  return true;
}

std::unique_ptr<DialogBox> DialogBox::Create(int x1, int y1, int x2, int y2, const ColorScheme& colors,
                                             uint32_t options, const DialogColorSet& dialogColors) {
  auto d = std::make_unique<DialogBox>();
  if (!d->Init(x1, y1, x2, y2, colors, options, dialogColors)) return DiscardFailed(d);
  return d;
}

// ---------------------------------------------------------------- adding

bool DialogBox::Fits(int row, int col, int width, int height) const {
  // Both ends count, as rows and columns start at 1: a width of 10 at column 5 reaches column 14,
  // so Width() must be at least 14.
  return row >= 1 && col >= 1 && width >= 1 && row + height - 1 <= Height() && col + width - 1 <= Width();
}

int DialogBox::AddControl(std::unique_ptr<Control> c) {
  if (!c) {
    ErrorRaised(err::NoMemory);
    return -1;
  }
  const bool promptFits =
      c->prompt_.text.empty() || Fits(c->promptRow_, c->promptCol_, static_cast<int>(c->prompt_.text.size()), 1);
  // A button is checked for its face row alone; drawing leaves out the shadow where there is no
  // room. A cluster is checked for its first column of items, as it has none yet, and
  // AddClusterItem checks the place of each one added later.
  int w = c->width_;
  int h = 1;
  if (c->IsCluster()) {
    w = 4 + c->itemWidth_;
    h = c->rows_;
  }
  if (!promptFits || !Fits(c->row_, c->col_, w, h)) {
    ErrorRaised(err::ControlDoesNotFit);
    return -1;
  }
  c->options_ = controlDefaults_;
  try {
    controls_.push_back(std::move(c));
  } catch (const std::bad_alloc&) {
    ErrorRaised(err::NoMemory);
    return -1;
  }
  const int n = static_cast<int>(controls_.size()) - 1;
  // The first selectable control added gets the focus. The index returned is what the setters
  // take, and a refused control is destroyed with c on return.
  if (current_ < 0 && controls_.back()->Selectable()) current_ = n;
  redrawAll_ = true;
  return n;
}

bool DialogBox::InitEditControl(Control& c, std::string_view prompt, int promptRow, int promptCol, int row, int col,
                                int width, uint16_t helpIndex, std::unique_ptr<FieldValue> value,
                                std::string_view picture, size_t maxLength) {
  if (!value) {
    ErrorRaised(err::NoMemory);
    return false;
  }
  try {
    c.kind_ = ControlKind::EditField;
    c.SetPrompt(prompt);
    c.promptRow_ = promptRow;
    c.promptCol_ = promptCol;
    c.row_ = row;
    c.col_ = col;
    c.help_ = helpIndex;
    const Picture pic(picture);
    // An explicit length wins, then the length of a picture of two or more characters, then the
    // width. "999.99" gives 6 whatever the width, while "9" in a field 5 wide gives 5.
    const size_t maxLen =
        maxLength != 0 ? maxLength : (picture.size() > 1 ? picture.size() : static_cast<size_t>(std::max(width, 1)));
    c.editor_ = LineEditor(static_cast<size_t>(std::max(width, 1)), maxLen, pic);
    // The value is asked about its sign and decimals before it is moved into the control. Load
    // comes last because it needs both the finished editor and value_ in place.
    c.editor_.SetSigned(value->IsSigned());
    if (value->IsNumber()) c.editor_.SetNumber(true, value->Decimals());
    c.width_ = std::max(width, 1);
    c.decimals_ = static_cast<uint8_t>(pic.Decimals());
    c.value_ = std::move(value);
    c.Load();
  } catch (const std::bad_alloc&) {
    ErrorRaised(err::NoMemory);
    return false;
  }
  return true;
}

int DialogBox::PutEditField(std::string_view prompt, int promptRow, int promptCol, int row, int col, int width,
                            uint16_t helpIndex, std::unique_ptr<FieldValue> value, std::string_view picture,
                            size_t maxLength) {
  auto c = std::make_unique<Control>();
  if (!InitEditControl(*c, prompt, promptRow, promptCol, row, col, width, helpIndex, std::move(value), picture,
                       maxLength))
    return -1;
  return AddControl(std::move(c));
}

int DialogBox::PutTextField(std::string_view prompt, int promptRow, int promptCol, int row, int col, char picture,
                            int width, size_t maxLength, uint16_t helpIndex, std::string& text) {
  // A picture of 0 becomes 'X'. Being one character long, the picture has no say in the length: a
  // maxLength of 0 falls back to the width.
  const char pic[2] = {picture == 0 ? 'X' : picture, 0};
  return PutEditField(prompt, promptRow, promptCol, row, col, width, helpIndex,
                      std::make_unique<TextValue>(text, maxLength), pic, maxLength);
}

// The length is fixed at 1, so a longer picture does not make the field longer.
int DialogBox::PutCharField(std::string_view prompt, int promptRow, int promptCol, int row, int col,
                            std::string_view picture, uint16_t helpIndex, uint8_t lo, uint8_t hi, char& ch) {
  return PutEditField(prompt, promptRow, promptCol, row, col, 1, helpIndex, std::make_unique<CharValue>(ch, lo, hi),
                      picture.empty() ? "X" : picture, 1);
}

// Passing 0 as the length leaves it to InitEditControl: the picture's length, or the width when
// the picture is a single character, as the default "9" is. The word and long fields do the same.
int DialogBox::PutByteField(std::string_view prompt, int promptRow, int promptCol, int row, int col,
                            std::string_view picture, int width, uint16_t helpIndex, uint8_t lo, uint8_t hi,
                            uint8_t& b) {
  return PutEditField(prompt, promptRow, promptCol, row, col, width, helpIndex, std::make_unique<ByteValue>(b, lo, hi),
                      picture.empty() ? "9" : picture, 0);
}

int DialogBox::PutWordField(std::string_view prompt, int promptRow, int promptCol, int row, int col,
                            std::string_view picture, int width, uint16_t helpIndex, uint16_t lo, uint16_t hi,
                            uint16_t& w) {
  return PutEditField(prompt, promptRow, promptCol, row, col, width, helpIndex, std::make_unique<WordValue>(w, lo, hi),
                      picture.empty() ? "9" : picture, 0);
}

int DialogBox::PutLongField(std::string_view prompt, int promptRow, int promptCol, int row, int col,
                            std::string_view picture, int width, uint16_t helpIndex, int32_t lo, int32_t hi,
                            int32_t& l) {
  return PutEditField(prompt, promptRow, promptCol, row, col, width, helpIndex, std::make_unique<LongValue>(l, lo, hi),
                      picture.empty() ? "9" : picture, 0);
}

// The value is reached through the two functions, so whatever they refer to must live as long as
// the control.
int DialogBox::PutRealField(std::string_view prompt, int promptRow, int promptCol, int row, int col,
                            std::string_view picture, int width, uint16_t helpIndex, double lo, double hi, int decimals,
                            std::function<double()> get, std::function<void(double)> set) {
  // A number field is as long as its picture, and never shorter than its width.
  size_t maxLen = std::max(picture.size(), static_cast<size_t>(std::max(width, 1)));
  return PutEditField(prompt, promptRow, promptCol, row, col, width, helpIndex,
                      std::make_unique<RealValue>(std::move(get), std::move(set), lo, hi, decimals),
                      picture.empty() ? "#" : picture, maxLen);
}

int DialogBox::PutRadioGroup(std::string_view prompt, const ClusterPlace& place, uint16_t helpIndex,
                             std::function<int()> get, std::function<void(int)> set) {
  std::unique_ptr<Control> c = NewCluster(ControlKind::RadioCluster, prompt, place, helpIndex);
  if (!c) return -1;
  c->radioGet_ = std::move(get);
  c->radioSet_ = std::move(set);
  const int n = AddControl(std::move(c));
  // The choices that follow go to this group. If AddControl refused it, n is -1 and PutRadioChoice
  // returns false for them.
  lastRadio_ = n;
  return n;
}

// The variable is captured by reference and must outlive the control. Choice values need to lie in
// 0 to 255, since the cast would store 256 as 0.
int DialogBox::PutRadioGroup(std::string_view prompt, const ClusterPlace& place, uint16_t helpIndex, uint8_t& value) {
  return PutRadioGroup(
      prompt, place, helpIndex, [&value] { return static_cast<int>(value); },
      [&value](int v) { value = static_cast<uint8_t>(v); });
}

int DialogBox::PutRadioGroup(std::string_view prompt, const ClusterPlace& place, uint16_t helpIndex, bool& value) {
  return PutRadioGroup(
      prompt, place, helpIndex, [&value] { return value ? 1 : 0; }, [&value](int v) { value = v != 0; });
}

// Both kinds of cluster: the control with its place, or null (and the kit's error).
std::unique_ptr<Control> DialogBox::NewCluster(ControlKind kind, std::string_view prompt, const ClusterPlace& place,
                                               uint16_t helpIndex) {
  auto c = std::make_unique<Control>();
  try {
    c->kind_ = kind;
    c->SetPrompt(prompt);
  } catch (const std::bad_alloc&) {
    ErrorRaised(err::NoMemory);
    return nullptr;
  }
  c->promptRow_ = place.promptRow;
  c->promptCol_ = place.promptCol;
  c->row_ = place.row;
  c->col_ = place.col;
  c->itemWidth_ = place.itemWidth;
  // At least one row, as ItemPlace divides by the row count. The 4 in the width below is the
  // marker, "( ) " or "[ ] ", in front of each caption.
  c->rows_ = std::max(place.rows, 1);
  c->spacing_ = place.spacing;
  c->width_ = 4 + place.itemWidth;
  c->help_ = helpIndex;
  return c;
}

// An item of the cluster at index; false (and the kit's error) when it does not fit.
bool DialogBox::AddClusterItem(int index, std::string_view caption, ClusterItem item) {
  if (index < 0 || index >= static_cast<int>(controls_.size())) return false;
  Control& c = *controls_[static_cast<size_t>(index)];
  try {
    item.caption = HotText::Parse(caption);
    c.items_.push_back(std::move(item));
  } catch (const std::bad_alloc&) {
    ErrorRaised(err::NoMemory);
    return false;
  }
  const int i = static_cast<int>(c.items_.size()) - 1;
  int r = 0, col = 0;
  c.ItemPlace(i, r, col);
  // The place follows from the index, so an item that does not fit can simply be taken off the end
  // again and the earlier ones stay. With 2 rows, item width 10 and spacing up to 14, the third
  // item starts 14 columns to the right and needs the interior to reach 27 columns past the
  // cluster's own.
  if (!Fits(r, col, 4 + c.itemWidth_, 1)) {
    c.items_.pop_back();
    ErrorRaised(err::ControlDoesNotFit);
    return false;
  }
  return true;
}

bool DialogBox::PutRadioChoice(std::string_view caption, int value) {
  ClusterItem item;
  item.value = value;
  if (!AddClusterItem(lastRadio_, caption, std::move(item))) return false;
  // Load puts the cluster's cursor on the item whose value equals the bound one, so it has to run
  // again once the new item is in the list.
  controls_[static_cast<size_t>(lastRadio_)]->Load();
  return true;
}

int DialogBox::PutCheckGroup(std::string_view prompt, const ClusterPlace& place, uint16_t helpIndex) {
  std::unique_ptr<Control> c = NewCluster(ControlKind::CheckCluster, prompt, place, helpIndex);
  if (!c) return -1;
  const int n = AddControl(std::move(c));
  lastCheck_ = n;
  return n;
}

// The bool is captured by reference and must outlive the control. The box belongs to the group
// last added with PutCheckGroup.
bool DialogBox::PutCheckBox(std::string_view caption, bool& value) {
  ClusterItem item;
  item.get = [&value] { return value; };
  item.set = [&value](bool v) { value = v; };
  return AddClusterItem(lastCheck_, caption, std::move(item));
}

int DialogBox::PutButton(std::string_view caption, int row, int col, int width, uint16_t helpIndex, uint8_t command,
                         bool isDefault) {
  auto c = std::make_unique<Control>();
  try {
    c->kind_ = ControlKind::PushButton;
    c->SetCaption(caption);
  } catch (const std::bad_alloc&) {
    ErrorRaised(err::NoMemory);
    return -1;
  }
  c->row_ = row;
  c->col_ = col;
  c->width_ = std::max(width, 1);
  c->help_ = helpIndex;
  c->command_ = command;
  c->default_ = isDefault;
  return AddControl(std::move(c));
}

// Takes over the window whatever the outcome: on every failing return it is destroyed, with the
// parameter or with the control that already holds it. A raw pointer the caller kept is then no
// longer valid.
int DialogBox::PutWindowControl(std::string_view prompt, int promptRow, int promptCol,
                                std::unique_ptr<InteractiveWindow> owned, int row, int col, uint16_t helpIndex) {
  if (owned == nullptr) {
    ErrorRaised(err::NoMemory);
    return -1;
  }
  InteractiveWindow* window = owned.get();
  auto c = std::make_unique<Control>();
  try {
    c->kind_ = ControlKind::Window;
    c->SetPrompt(prompt);
  } catch (const std::bad_alloc&) {
    ErrorRaised(err::NoMemory);
    return -1;
  }
  c->promptRow_ = promptRow;
  c->promptCol_ = promptCol;
  c->row_ = row;
  c->col_ = col;
  c->width_ = window->FrameWidth();
  c->help_ = helpIndex;
  // The whole frame is checked here because AddControl looks at one row only for this kind of
  // control.
  const bool fits = Fits(row, col, window->FrameWidth(), window->FrameHeight());
  if (!fits) {
    ErrorRaised(err::ControlDoesNotFit);
    return -1;
  }
  c->window_ = window;
  c->ownedWindow_ = std::move(owned);
  // Its frame's corner to (row, col) of the interior; it lies over the dialog.
  const int dx = (X1() + col - 1) - window->FrameX1();
  const int dy = (Y1() + row - 1) - window->FrameY1();
  // All four bounds shift by the same amounts, so the window keeps its size. With X1() at 11,
  // column 3 and the frame's left edge at 1, dx is 13 - 1 = 12.
  window->SetBounds(window->X1() + dx, window->Y1() + dy, window->X2() + dx, window->Y2() + dy);
  // A press outside has to end the embedded window's loop, so that AnswerWindowCommand gets it and
  // can move to another control.
  window->OptionsOn(wDoneOnOutside);
  const int n = AddControl(std::move(c));  // a control it refuses takes the window with it
  if (n < 0) return -1;
  // The window joins the child list only once the control is accepted; before that a refusal would
  // destroy it while still listed.
  AddChild(window);
  if (IsShown() && !window->IsShown()) window->Show();
  return n;
}

// The text is kept as the prompt, which is what DrawControl writes; the label has no body to draw.
// Labels are not selectable, so the focus and the hot keys pass them by.
int DialogBox::PutLabel(std::string_view text, int row, int col) {
  auto c = std::make_unique<Control>();
  try {
    c->kind_ = ControlKind::Label;
    c->SetPrompt(text);
  } catch (const std::bad_alloc&) {
    ErrorRaised(err::NoMemory);
    return -1;
  }
  c->promptRow_ = row;
  c->promptCol_ = col;
  c->row_ = row;
  c->col_ = col;
  c->width_ = std::max<int>(1, static_cast<int>(c->prompt_.text.size()));
  return AddControl(std::move(c));
}

// ---------------------------------------------------------------- state

void DialogBox::SetCurrentField(int n) {
  if (n >= 0 && n < static_cast<int>(controls_.size())) {
    current_ = n;
    redrawAll_ = true;
  }
}

// A read-only field counts, since Selectable does not look at that flag. With no selectable edit
// field the focus stays where it is.
void DialogBox::FocusFirstField() {
  for (size_t i = 0; i < controls_.size(); ++i) {
    if (controls_[i]->IsEditField() && controls_[i]->Selectable()) {
      SetCurrentField(static_cast<int>(i));
      return;
    }
  }
}

// The two links are not checked here. LinkedNext tests them when it follows them, so they may name
// controls that are added later.
void DialogBox::SetFieldLinks(int n, int next, int prev) {
  if (n >= 0 && n < static_cast<int>(controls_.size())) controls_[static_cast<size_t>(n)]->SetLinks(next, prev);
}

// The focus stays put even if this is the current control; NextCommand moves it on before the next
// read. The same holds for blanking and suppressing.
void DialogBox::SetProtected(int n, bool on) {
  if (n < 0 || n >= static_cast<int>(controls_.size())) return;
  controls_[static_cast<size_t>(n)]->SetFlag(cfProtected, on);
  redrawAll_ = true;
  if (IsShown()) DrawControls();
}

void DialogBox::SetBlanked(int n, bool on) {
  if (n < 0 || n >= static_cast<int>(controls_.size())) return;
  controls_[static_cast<size_t>(n)]->SetFlag(cfBlanked, on);
  redrawAll_ = true;
  if (IsShown()) DrawControls();
}

void DialogBox::SetSuppressed(int n, bool on) {
  if (n < 0 || n >= static_cast<int>(controls_.size())) return;
  controls_[static_cast<size_t>(n)]->SetFlag(cfSuppressed, on);
  redrawAll_ = true;
  if (IsShown()) DrawControls();
}

// The flag and the editor both hold this state, and Store looks at both, so they have to change
// together.
void DialogBox::SetReadOnly(int n, bool on) {
  if (n < 0 || n >= static_cast<int>(controls_.size())) return;
  Control& c = *controls_[static_cast<size_t>(n)];
  c.SetFlag(cfReadOnly, on);
  c.editor_.SetReadOnly(on);
}

void DialogBox::SetUpperCase(int n, bool on) {
  if (n < 0 || n >= static_cast<int>(controls_.size())) return;
  Control& c = *controls_[static_cast<size_t>(n)];
  c.SetFlag(cfUpperCase, on);
  c.editor_.SetUpperCase(on);
}

// For a variable the program has changed. Loading replaces the field's text, so edits not yet
// stored are lost.
void DialogBox::RedrawField(int n) {
  if (n < 0 || n >= static_cast<int>(controls_.size())) return;
  controls_[static_cast<size_t>(n)]->Load();
  if (IsShown()) DrawControl(static_cast<size_t>(n));
}

void DialogBox::SetFieldColors(ColorPair normal, ColorPair selected) {
  fieldColors_ = normal;
  selectedFieldColors_ = selected;
  redrawAll_ = true;
  if (IsShown()) DrawControls();
}

void DialogBox::LoadAll() {
  for (auto& c : controls_) c->Load();
}

void DialogBox::Show() {
  // The dialog is shown before its embedded windows, which lie over it. One added while the dialog
  // was hidden has not been shown yet.
  InteractiveWindow::Show();
  for (auto& c : controls_)
    if (c->window_ != nullptr && !c->window_->IsShown()) c->window_->Show();
  DrawControls();
}

// ---------------------------------------------------------------- drawing

void DialogBox::DrawDialog() {
  // Asks for a cleared interior. Other calls of DrawControls paint over what is there, without
  // clearing first.
  clearNext_ = true;
  DrawControls();
}

void DialogBox::DrawControls() {
  if (clearNext_) {
    ClearInterior();
    // Frame headers may reach into the interior (a panel's groove): put them back.
    DrawFrame();
    clearNext_ = false;
  }
  // Suppressed and blanked areas first, so a control sharing the place shows.
  for (size_t i = 0; i < controls_.size(); ++i)
    if (controls_[i]->HasFlag(cfSuppressed | cfBlanked)) DrawControl(i);
  for (size_t i = 0; i < controls_.size(); ++i)
    if (!controls_[i]->HasFlag(cfSuppressed | cfBlanked)) DrawControl(i);
  // The hook runs after the controls and can draw over them. The cursor is placed after it, so a
  // place the hook gave it does not last.
  DrawFieldHook();
  redrawAll_ = false;
  PlaceDialogCursor();
}

void DialogBox::DrawControl(size_t i) {
  Control& c = *controls_[i];
  const bool cur = static_cast<int>(i) == current_;
  const uint8_t back = TextAttr();
  const uint8_t blank = ColorOrMono(dialogColors_[dcBlanked]);
  auto clearPrompt = [&](uint8_t attr) {
    if (!c.prompt_.text.empty()) FillAt(c.promptCol_, c.promptRow_, ' ', static_cast<int>(c.prompt_.text.size()), attr);
  };
  auto clearBody = [&](uint8_t attr) {
    if (c.IsPushButton()) {
      // One column more than the button, for the shadow: the face takes width_ cells, the shadow
      // one beside it, and the row beneath ends in that same column.
      FillAt(c.col_, c.row_, ' ', c.width_ + 1, attr);
      if (c.row_ + 1 <= Height()) FillAt(c.col_, c.row_ + 1, ' ', c.width_ + 1, attr);
    } else if (c.IsCluster()) {
      for (size_t k = 0; k < c.items_.size(); ++k) {
        int r = 0, col = 0;
        c.ItemPlace(static_cast<int>(k), r, col);
        FillAt(col, r, ' ', 4 + c.itemWidth_, attr);
      }
    } else if (c.IsEditField()) {
      FillAt(c.col_, c.row_, ' ', c.width_, attr);
    }
  };
  if (c.HasFlag(cfSuppressed)) {
    clearPrompt(back);
    clearBody(back);
    return;
  }
  if (c.HasFlag(cfBlanked)) {
    // A blanked control leaves an empty area in its own colour, while its prompt goes into the
    // background. A suppressed one, above, goes into the background altogether.
    clearPrompt(back);
    clearBody(blank);
    return;
  }
  // The prompt, with its hot character.
  if (!c.prompt_.text.empty()) {
    const uint8_t pa = ColorOrMono(dialogColors_[cur ? dcSelectedPrompt : dcPrompt]);
    const uint8_t ha = ColorOrMono(dialogColors_[dcPromptHot]);
    WriteAt(c.promptCol_, c.promptRow_, c.prompt_.text, c.IsPushButton() ? back : pa);
    // The hot character is written again over the prompt in its own colour; hotPos counts in the
    // text without the "&". A label gets none because no key can select it.
    if (c.prompt_.hotPos >= 0 && c.kind_ != ControlKind::Label)
      FillAt(c.promptCol_ + c.prompt_.hotPos, c.promptRow_,
             static_cast<uint8_t>(c.prompt_.text[static_cast<size_t>(c.prompt_.hotPos)]), 1, ha);
  }
  switch (c.kind_) {
    case ControlKind::EditField: {
      ColorPair p = cur ? selectedFieldColors_ : fieldColors_;
      // The later test wins: a marked field shows the marked colours even when it is protected or
      // current.
      if (c.HasFlag(cfProtected)) p = dialogColors_[dcProtectedField];
      if (c.entryOptions_ & eoMarkColors) p = Colors()[scMarkedField];
      WriteAt(c.col_, c.row_, cur ? c.editor_.Shown() : c.editor_.ShownAtRest(), ColorOrMono(p));
      break;
    }
    case ControlKind::PushButton: {
      const int role = cur ? dcSelectedButton : (c.default_ ? dcDefaultButton : dcButton);
      const uint8_t a = ColorOrMono(dialogColors_[role]);
      std::string face(static_cast<size_t>(c.width_), ' ');
      const std::string& t = c.caption_.text;
      // Centres the caption: 4 characters on a button 10 wide start at 3. A caption wider than the
      // button starts at 0 and is cut, and a hot character beyond the cut is not drawn.
      const int start = std::max(0, (c.width_ - static_cast<int>(t.size())) / 2);
      for (size_t k = 0; k < t.size() && start + static_cast<int>(k) < c.width_; ++k)
        face[static_cast<size_t>(start) + k] = t[k];
      WriteAt(c.col_, c.row_, face, a);
      if (c.caption_.hotPos >= 0 && start + c.caption_.hotPos < c.width_)
        FillAt(c.col_ + start + c.caption_.hotPos, c.row_,
               static_cast<uint8_t>(t[static_cast<size_t>(c.caption_.hotPos)]), 1,
               ColorOrMono(dialogColors_[dcButtonHot]));
      // The shadow: a half block beside it and a row of upper halves beneath.
      const uint8_t sa = ColorOrMono(dialogColors_[dcShadowedButton]);
      // Either part of the shadow is left out where the interior ends, since AddControl lets a
      // button stand at the edge.
      if (c.col_ + c.width_ <= Width()) FillAt(c.col_ + c.width_, c.row_, 0xDC, 1, sa);
      if (c.row_ + 1 <= Height()) FillAt(c.col_ + 1, c.row_ + 1, 0xDF, c.width_, sa);
      break;
    }
    case ControlKind::RadioCluster:
    case ControlKind::CheckCluster: {
      const bool radio = c.kind_ == ControlKind::RadioCluster;
      for (size_t k = 0; k < c.items_.size(); ++k) {
        int r = 0, col = 0;
        c.ItemPlace(static_cast<int>(k), r, col);
        const bool on = c.ItemOn(static_cast<int>(k));
        const bool sel = cur && static_cast<int>(k) == c.cursorItem_;
        const uint8_t a = ColorOrMono(dialogColors_[sel ? dcSelectedCluster : dcCluster]);
        std::string s = radio ? "( ) " : "[ ] ";
        if (on) s[1] = static_cast<char>(radio ? RadioOn : 'X');
        const std::string& t = c.items_[k].caption.text;
        // Cut and padded to exactly the item width, so older text is covered and the drawn cells
        // are those that ItemAt answers for.
        std::string cap = t.substr(0, static_cast<size_t>(std::max(c.itemWidth_, 0)));
        cap.resize(static_cast<size_t>(std::max(c.itemWidth_, 0)), ' ');
        WriteAt(col, r, s + cap, a);
        const int hp = c.items_[k].caption.hotPos;
        if (hp >= 0 && hp < c.itemWidth_)
          FillAt(col + 4 + hp, r, static_cast<uint8_t>(t[static_cast<size_t>(hp)]), 1,
                 ColorOrMono(dialogColors_[dcClusterHot]));
      }
      break;
    }
    case ControlKind::Window:
      // The embedded window draws itself; all the dialog does is make sure that it is shown.
      if (c.window_ != nullptr && IsShown() && !c.window_->IsShown()) c.window_->Show();
      break;
    case ControlKind::Label:
      break;
  }
}

void DialogBox::PlaceDialogCursor() {
  if (current_ < 0 || current_ >= static_cast<int>(controls_.size())) {
    SetCursorKind(cuHidden);
    PlaceCursor(1, 1);
    return;
  }
  Control& c = *controls_[static_cast<size_t>(current_)];
  if (c.IsEditField() && c.Selectable()) {
    // The cursor's shape tells the mode: normal while inserting, a block while overwriting.
    SetCursorKind(c.editor_.InsertMode() ? cuNormal : cuBlock);
    PlaceCursor(c.col_ + static_cast<int>(c.editor_.CursorColumn()), c.row_);
  } else if (c.IsCluster() && !c.items_.empty()) {
    int r = 0, col = 0;
    c.ItemPlace(c.cursorItem_, r, col);
    SetCursorKind(cuNormal);
    // One column in from the item's start, on the mark between the brackets.
    PlaceCursor(col + 1, r);
  } else {
    SetCursorKind(cuHidden);
    PlaceCursor(c.col_, c.row_);
  }
}

// ---------------------------------------------------------------- moving

int DialogBox::NextSelectable(int from, int step) const {
  const int n = static_cast<int>(controls_.size());
  if (n == 0) return -1;
  int i = from;
  for (int k = 0; k < n; ++k) {
    // The remainder of a negative number is negative in C++, hence the second step: from 0
    // backwards among 5 controls gives -1, then 4.
    i = ((i + step) % n + n) % n;
    if (controls_[static_cast<size_t>(i)]->Selectable()) return i;
  }
  return -1;
}

// A link outside the list, such as the default -1, means the neighbour in order, so linked and
// unlinked controls can be mixed. If the links just circle among unselectable controls, the search
// falls back to plain order and can still give -1.
int DialogBox::LinkedNext(int from, bool forward) const {
  const int n = static_cast<int>(controls_.size());
  if (n == 0) return -1;
  int i = from;
  // Follow the links (or the order) until a selectable control; a ring of
  // unselectable links ends after one round.
  for (int k = 0; k <= n; ++k) {
    int link = -1;
    if (i >= 0 && i < n) {
      const Control& c = *controls_[static_cast<size_t>(i)];
      link = forward ? c.NextLink() : c.PrevLink();
    }
    if (link >= 0 && link < n) {
      i = link;
    } else {
      i = ((i + (forward ? 1 : -1)) % n + n) % n;
    }
    if (controls_[static_cast<size_t>(i)]->Selectable()) return i;
  }
  return NextSelectable(from, forward ? 1 : -1);
}

// Stores the current edit field and tells whether it may be left. Without check the text is still
// offered to the variable, but a refusal neither shows a message nor holds the focus. False means
// that the message is up and the field stays current.
bool DialogBox::LeaveCurrent(bool check) {
  if (current_ < 0 || current_ >= static_cast<int>(controls_.size())) return true;
  Control& c = *controls_[static_cast<size_t>(current_)];
  if (!c.IsEditField()) return true;
  const StoreResult r = c.Store();
  if (r == StoreResult::Stored || !check) return true;
  ShowFieldMessage(r == StoreResult::BadNumber ? BadNumberMessage : RangeMessage);
  return false;
}

void DialogBox::AddUncheckedCommand(uint8_t command) {
  if (!Unchecked(command)) unchecked_.push_back(command);
}

bool DialogBox::Unchecked(uint8_t command) const {
  // Quit and error are unchecked whatever the list holds, so Escape can leave a field with a bad
  // value in it.
  return command == CmdQuit || command == CmdError ||
         std::find(unchecked_.begin(), unchecked_.end(), command) != unchecked_.end();
}

// Stores the field being left and moves the focus. Staying on the current control counts as
// success but leaves changed_ alone, so callers clear changed_ first and can then tell a real move
// from none.
bool DialogBox::MoveTo(int n) {
  if (n < 0 || n >= static_cast<int>(controls_.size()) || n == current_) return n == current_;
  const Control& target = *controls_[static_cast<size_t>(n)];
  // A button with an unchecked command must be reachable from a field whose text is refused;
  // otherwise a bad value would block a cancel button.
  const bool check = !(target.IsPushButton() && Unchecked(target.command_));
  if (!LeaveCurrent(check)) return false;
  EnterControl(n);
  changed_ = true;
  return true;
}

// Does no storing and no range check: n must be valid, and the control left has to be dealt with
// first.
void DialogBox::EnterControl(int n) {
  current_ = n;
  Control& c = *controls_[static_cast<size_t>(n)];
  if (c.IsEditField()) c.editor_.EnterField();
}

// The first selectable default button in order. With none, the callers leave CmdAccept as it is,
// and it ends the loop itself.
int DialogBox::DefaultButton() const {
  for (size_t i = 0; i < controls_.size(); ++i) {
    const Control& c = *controls_[i];
    if (c.IsPushButton() && c.IsDefault() && c.Selectable()) return static_cast<int>(i);
  }
  return -1;
}

// A press that moved or chose has become CmdNone before this is asked. One that arrives here
// unchanged was on a hot spot, and ending the loop hands it to the caller.
bool DialogBox::Ends(uint8_t command) const {
  return command == CmdAccept || command == CmdQuit || command == CmdError || command == CmdMouseDown ||
         command >= CmdUser0 || IsExitCommand(command);
}

bool DialogBox::PassToControl(uint8_t command, uint16_t key) {
  if (current_ < 0 || current_ >= static_cast<int>(controls_.size())) return false;
  Control& c = *controls_[static_cast<size_t>(current_)];
  if (c.IsCluster()) {
    const int count = static_cast<int>(c.items_.size());
    if (count == 0) return false;
    if (command == CmdUp || command == CmdLeft) {
      // Adding the count before stepping back keeps the number from going negative: with 3 items,
      // up from 0 gives (0 + 2) % 3 = 2, so the cursor wraps to the last item.
      c.cursorItem_ = (c.cursorItem_ + count - 1) % count;
    } else if (command == CmdDown || command == CmdRight) {
      c.cursorItem_ = (c.cursorItem_ + 1) % count;
    } else if (command == CmdToggle || (command == CmdChar && KeyChar(key) == ' ')) {
      c.ChooseItem(c.cursorItem_);
      return true;
    } else {
      return false;
    }
    // Radio buttons follow the cursor; check boxes wait for the space bar.
    if (c.kind_ == ControlKind::RadioCluster) c.ChooseItem(c.cursorItem_);
    return true;
  }
  if (c.IsEditField() && c.Selectable()) return c.editor_.HandleCommand(command, key);
  if (c.IsWindowControl() && c.window_ != nullptr) return c.window_->HandleCommand(command);
  return false;
}

// Gives 0 when the key is no hot key, 1 when it is used up, and 2 when it pushed a button, whose
// command is then in command_. With 1, changed_ tells whether something happened or the current
// field refused to be left.
int DialogBox::HandleHotKey(uint16_t key, uint8_t command) {
  uint8_t ch = 0;
  const char alt = AltKeyChar(key);
  if (alt != 0) {
    ch = platform::UpperChar(static_cast<uint8_t>(alt));
  } else if (command == CmdChar) {
    const Control* cur = (current_ >= 0 && current_ < static_cast<int>(controls_.size()))
                             ? controls_[static_cast<size_t>(current_)].get()
                             : nullptr;
    // A plain letter is text for an edit field or an embedded window, so there a hot key needs
    // Alt. On a button or cluster the letter alone will do.
    if (cur != nullptr && (cur->IsEditField() || cur->IsWindowControl())) return 0;
    ch = platform::UpperChar(KeyChar(key));
  }
  if (ch == 0 || !IsLetterOrDigit(ch)) return 0;
  for (size_t i = 0; i < controls_.size(); ++i) {
    Control& c = *controls_[i];
    if (!c.Selectable()) continue;
    const int n = static_cast<int>(i);
    // Controls are searched in order, a cluster's own hot character before those of its items, and
    // the first match wins. Unselectable controls are skipped, so a hidden one cannot take a key
    // from a later one.
    if (c.HotChar() == ch) {
      if (!MoveTo(n)) return 1;
      if (c.IsPushButton()) {
        command_ = c.command_;
        return 2;
      }
      return 1;
    }
    if (c.IsCluster()) {
      for (size_t k = 0; k < c.items_.size(); ++k) {
        if (c.items_[k].caption.hot == ch) {
          if (MoveTo(n)) {
            c.ChooseItem(static_cast<int>(k));
            changed_ = true;
          }
          return 1;
        }
      }
    }
  }
  return 0;
}

// ---------------------------------------------------------------- running

void DialogBox::ShowFieldMessage(const char* message) {
  TakeFieldMessageAway();
  const std::string text = std::string(" ") + message + " ";
  const int w = static_cast<int>(text.size());
  // Centred on the screen: 20 characters on 80 columns run from 31 to 50. Neither coordinate goes
  // below 2, which leaves a cell for the frame above and to the left.
  const int x1 = std::max(2, (ScreenColumns() - w) / 2 + 1);
  const int y = std::max(2, ScreenRows() / 2);
  std::unique_ptr<RawWindow> box =
      RawWindow::Create(x1, y, x1 + w - 1, y, DefaultColorScheme(), DefaultWindowOptions | wFramed);
  // Without the box the message is simply not shown; LeaveCurrent still keeps the focus on the
  // field.
  if (box == nullptr) return;
  box->Frame().SetChars(DoubleFrame);
  box->SetTextAttr(DefaultColorScheme()[scHighlight]);
  box->SetCursorKind(cuHidden);
  box->Show();
  box->ClearInterior();
  box->WriteAt(1, 1, text, box->TextAttr());
  // Seen at once, also when keys typed ahead follow: the next of them takes
  // it away and is then carried out, never dropped.
  TheScreen().Flush();
  fieldMessage_ = std::move(box);
}

void DialogBox::TakeFieldMessageAway() {
  if (fieldMessage_ == nullptr) return;
  fieldMessage_->Hide();
  fieldMessage_.reset();
}

// Hands control to the embedded window until its loop ends and gives back the command it ended on.
// The caller then treats that command much as if the dialog had read it.
uint8_t DialogBox::RunWindowControl(Control& c) {
  InteractiveWindow* w = c.window_;
  // The embedded window's own loop, ending on the moves between controls too.
  CommandSet exits;
  exits.Add(CmdNextField);
  exits.Add(CmdPrevField);
  exits.Add(CmdFirstField);
  exits.Add(CmdLastField);
  exits.Add(CmdNone);  // unknown keys come back for the dialog's hot keys
  // Its own exit set is put aside meanwhile; its tag comes back as it was.
  void* tag = w->WindowTag();
  w->SetExitCommands(&exits);
  w->CommandLoop();
  // The set is a local variable, so the window must drop its pointer to it before this method
  // returns.
  w->SetExitCommands(nullptr);
  w->SetWindowTag(tag);
  // The dialog did not read this key itself, but its hot-key search works from lastKey_.
  lastKey_ = w->LastKey();
  if (w->CurrentCommand() == CmdError && w->PeekError() != 0) {
    // The embedded window's error is the dialog's.
    ErrorRaised(w->WindowError());
  }
  return w->CurrentCommand();
}

// True means that command_ should go on to Act: a press on a hot spot, or a completed push of a
// button. False means that the event is dealt with or ignored, and changed_ then tells whether a
// press moved or chose. A button acts in two steps: the press notes it in pressedButton_, the
// release looks whether it is still over it.
bool DialogBox::SelectorMouse(uint8_t command, const MouseEvent& event) {
  uint8_t region = 0, spot = 0;
  LocateMouseEvent(event, region, spot);
  if (command == CmdMouseDown) {
    pressedButton_ = -1;
    // A hot spot of the program's (on the frame or inside, a memo marker's):
    // the caller's business, through HandleFrameClick or the field-exit hook.
    if (IsFrameAction(spot)) return true;
    if (region != frInside) return false;
    // From screen cells to interior cells counted from 1: with Y1() at 5, screen row 7 is interior
    // row 3.
    const int row = event.row - Y1() + 1;
    const int col = event.column - X1() + 1;
    for (size_t i = 0; i < controls_.size(); ++i) {
      Control& c = *controls_[i];
      if (!c.Selectable()) continue;
      const int n = static_cast<int>(i);
      // A press that moves the focus here is put back in the input, so the window's own loop reads
      // it on the next round.
      if (c.IsWindowControl() && c.window_ != nullptr && c.window_->Contains(event.column, event.row)) {
        // The embedded window takes the press itself; one it gave back
        // already (it ended on it) is not handed to it again.
        if (n != current_ && MoveTo(n)) input::Unread(InputEvent::Mouse(event));
        return false;
      }
      if (c.Covers(row, col) || c.PromptCovers(row, col)) {
        // A field that refuses to be left stops the click altogether: no button is armed and no
        // item chosen.
        if (!MoveTo(n)) return false;
        if (c.IsPushButton()) pressedButton_ = n;
        if (c.IsCluster()) {
          const int item = c.ItemAt(row, col);
          if (item >= 0) {
            c.ChooseItem(item);
            changed_ = true;
          }
        }
        // After MoveTo, which calls EnterField, so that the clicked place is what counts in the
        // end. The editor gets the column counted from 0 at the field's left edge.
        if (c.IsEditField() && c.Covers(row, col)) c.editor_.ClickAt(static_cast<size_t>(col - c.col_));
        return false;
      }
    }
    return false;
  }
  if (command == CmdMouseSel) {
    const int n = pressedButton_;
    // Cleared before the test, so one press can lead to one push at most. Letting go anywhere but
    // on the button does nothing.
    pressedButton_ = -1;
    if (n < 0 || region != frInside) return false;
    const Control& c = *controls_[static_cast<size_t>(n)];
    if (c.Covers(event.row - Y1() + 1, event.column - X1() + 1)) {
      command_ = c.command_;
      return true;
    }
  }
  return false;
}

Control* DialogBox::CurrentControl() {
  return (current_ >= 0 && current_ < static_cast<int>(controls_.size()))
             ? controls_[static_cast<size_t>(current_)].get()
             : nullptr;
}

bool DialogBox::StartLoop() {
  if (!InteractiveWindow::StartLoop()) return false;
  // The variables may have changed since the last run, so the fields are filled again. Edits that
  // were not stored are lost.
  LoadAll();
  // A missing or unselectable current control gives way to the next selectable one; starting from
  // -1 that is the first. If there is none, current_ is -1 and the loop runs without a focused
  // control.
  if (current_ < 0 || current_ >= static_cast<int>(controls_.size()) ||
      !controls_[static_cast<size_t>(current_)]->Selectable())
    current_ = NextSelectable(current_ < 0 ? -1 : current_, 1);
  pressedButton_ = -1;
  return true;
}

bool DialogBox::NextCommand(uint8_t& command) {
  // A control made unselectable meanwhile (by a hook) gives way to the next.
  if (current_ >= 0 && current_ < static_cast<int>(controls_.size()) &&
      !controls_[static_cast<size_t>(current_)]->Selectable())
    current_ = NextSelectable(current_, 1);
  // Drawn before each read, so changes made by the last command or by the hook are on the screen
  // while the dialog waits.
  DrawControls();
  if (PeekError() != 0) {
    command_ = CmdError;
    return false;
  }
  // Remembers the control the command is read for. A click or hot key may change current_ before
  // Act, which still has to know where the command came from.
  loopControl_ = CurrentControl();
  Control* c = loopControl_;
  fromWindowControl_ = c != nullptr && c->IsWindowControl() && c->window_ != nullptr && c->Selectable();
  if (fromWindowControl_) {
    // The embedded window reads in a loop of its own, so a message still up has to go before it
    // starts. In the other branch it stays until a command has come.
    TakeFieldMessageAway();
    command = RunWindowControl(*c);
    command_ = command;
  } else {
    command = ReadCommand();
    TakeFieldMessageAway();
  }
  return true;
}

InteractiveWindow::Answer DialogBox::AnswerCommand(uint8_t command) {
  // True from either method means that command_ is ready for Act; false means that the command is
  // used up or has no meaning here.
  const bool acts = fromWindowControl_ ? AnswerWindowCommand(command) : AnswerOwnCommand(command);
  return acts ? Act() : Answer::GoOn;
}

bool DialogBox::AnswerWindowCommand(uint8_t command) {
  if (command == CmdMouseDown) {
    // A press outside the embedded window: the dialog's business, and so is its release.
    const MouseEvent press = LastMousePress();
    // The embedded window read this press, so the dialog takes it over before its release comes
    // in.
    AdoptPress(press);
    changed_ = false;
    if (!SelectorMouse(command, press)) {
      if (!changed_) return false;
      // The press has done its work. As CmdNone it still brings the hook a call, but it does not
      // end the loop as CmdMouseDown would.
      command_ = CmdNone;
    }
  } else if (command == CmdAccept) {
    const int d = DefaultButton();
    // Enter in the embedded window works as the default button; with no such button CmdAccept goes
    // on unchanged.
    if (d >= 0) command_ = controls_[static_cast<size_t>(d)]->command_;
  } else if (command == CmdNone) {
    // A key the window does not know: perhaps a hot key of the dialog.
    changed_ = false;
    const int hot = HandleHotKey(lastKey_, command);
    // A 2 falls through with the button's command already in command_. A 1 without a change was a
    // refused move or a key for the control already current, so there is nothing for the hook.
    if (hot == 0 || (hot == 1 && !changed_)) return false;
    if (hot == 1) command_ = CmdNone;
  }
  return true;
}

// The order decides who gets a key: help comes first, then the edit field, then the hot keys, and
// last the cluster or button. Because the field comes before the hot keys, typing and cursor moves
// stay within it, and only what it does not handle goes further.
bool DialogBox::AnswerOwnCommand(uint8_t command) {
  Control* c = loopControl_;
  const uint16_t key = lastKey_;
  if (command == CmdMouseDown || command == CmdMouseSel) {
    const MouseEvent ev = reader_->LastMouse();
    changed_ = false;
    if (SelectorMouse(command, ev)) return true;
    // A release that did not complete a push means nothing, even if the earlier press moved the
    // focus; the hook had its call then.
    if (command == CmdMouseSel || !changed_) return false;
    command_ = CmdNone;  // a press moved or chose: the hook
    return true;
  }
  if (command == CmdMouseDrag) return false;
  if (command == CmdHelp) {
    AskHelp(c != nullptr ? c->help_ : HelpIndex());
    return false;
  }
  if (c != nullptr && c->IsEditField() && c->Selectable() && c->editor_.HandleCommand(command, key)) {
    // A number field says why it refused a key.
    if (c->editor_.TakeRefused() && c->editor_.IsNumber() && !c->editor_.ReadOnly()) {
      const std::string why = c->editor_.RefusalText();
      if (!why.empty()) ShowFieldMessage(why);
    }
    return false;
  }
  changed_ = false;
  if (const int hot = HandleHotKey(key, command); hot != 0) {
    // Moved or chose: the hook; a pushed button goes on to it too.
    if (hot == 1 && !changed_) return false;
    if (hot == 1) command_ = CmdNone;
    return true;
  }
  AnswerControlKey(c, command, key);
  return true;
}

// Turns a key into what the control makes of it, leaving the result in command_. In a cluster the
// change is made at once and CmdNone goes on to the hook. Up and Down are left to Act, and keys
// with no special meaning pass unchanged.
void DialogBox::AnswerControlKey(Control* c, uint8_t command, uint16_t key) {
  const bool space = command == CmdChar && KeyChar(key) == ' ';
  if (c != nullptr && c->IsCluster() && (command == CmdLeft || command == CmdRight || space)) {
    PassToControl(command, key);
    command_ = CmdNone;
  } else if (c != nullptr && c->IsPushButton() && (space || command == CmdAccept)) {
    command_ = c->command_;
  } else if (command == CmdAccept) {
    const int d = DefaultButton();
    if (d >= 0) command_ = controls_[static_cast<size_t>(d)]->command_;
  }
}

// The order matters: the field is stored first, so the hook sees the new value; the hook may then
// replace the command; and the move or the end follows from what it left. GoOn on a refused value
// skips both the hook and the move.
InteractiveWindow::Answer DialogBox::Act() {
  // The control is left or the loop acts: check and store, then the hook.
  Control* c = loopControl_;
  // Copied because command_ may be changed further down, by the cluster branch and by the hook.
  const uint8_t acting = command_;
  const bool checks = !Unchecked(acting) &&
                      (acting == CmdAccept || acting >= CmdUser0 ||
                       (acting >= CmdNextField && acting <= CmdLastField) || acting == CmdUp || acting == CmdDown);
  bool stored = false;
  // A command that ends the loop stores even when it is unchecked: CmdQuit passes false to
  // LeaveCurrent, so a good text is stored and a bad one does not hold the dialog open.
  if (checks || Ends(acting)) {
    if (!LeaveCurrent(checks)) return Answer::GoOn;
    stored = true;
  }
  // Up and Down in a cluster change it before the hook looks.
  if ((acting == CmdUp || acting == CmdDown) && c != nullptr && c->IsCluster()) {
    PassToControl(acting, lastKey_);
    command_ = CmdNone;
  }
  FieldExitHook();
  const uint8_t after = command_;
  // The hook can cancel a move or an end by setting CmdNone.
  if (after == CmdNone) return Answer::GoOn;
  // Needed when the hook turned a command that stored nothing, such as CmdNone, into a move
  // between fields or an end. A field already stored is not stored again.
  if (!stored && ((after >= CmdNextField && after <= CmdLastField) || Ends(after))) {
    const bool check = !Unchecked(after) && after != CmdMouseDown;
    if (!LeaveCurrent(check)) return Answer::GoOn;
  }
  if (MoveAfterHook(after)) return Answer::GoOn;
  return Ends(after) ? Answer::End : Answer::GoOn;
}

// Carries out the moves and the help request, and returns false for commands that are not its
// business. For the next, previous, first and last field, Act has already stored the field, so
// EnterControl is enough.
bool DialogBox::MoveAfterHook(uint8_t command) {
  Control* c = CurrentControl();
  switch (command) {
    case CmdNextField:
    case CmdPrevField: {
      const int n = LinkedNext(current_, command == CmdNextField);
      if (n >= 0) EnterControl(n);
      return true;
    }
    case CmdFirstField:
    case CmdLastField: {
      const int n =
          command == CmdFirstField ? NextSelectable(-1, 1) : NextSelectable(static_cast<int>(controls_.size()), -1);
      if (n >= 0) EnterControl(n);
      return true;
    }
    case CmdUp:
    case CmdDown:
      // Act turns an Up or Down read in a cluster into CmdNone, so this branch serves one that the
      // hook has set.
      if (c != nullptr && c->IsCluster()) {
        PassToControl(command, lastKey_);
      } else {
        const int n = LinkedNext(current_, command == CmdDown);
        if (n >= 0) EnterControl(n);
      }
      return true;
    case CmdHelp:
      AskHelp(c != nullptr ? c->help_ : HelpIndex());
      return true;
    default:
      return false;
  }
}

// Draws once more after the message is gone, so the dialog shows the values as they were when the
// loop ended.
void DialogBox::EndLoop() {
  TakeFieldMessageAway();
  DrawControls();
}

}  // namespace kit
