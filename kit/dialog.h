// Dialog boxes: a window of controls run by the standard dialog loop.
//
// The loop reads commands from the dialog's reader (the kit's dialog reader
// unless another is set). Editing keys go to the current edit field; Tab,
// Shift-Tab, Up and Down, hot keys and mouse presses move between the
// controls; a push button, Enter (the default button's command), Escape (CmdQuit)
// or a program command from 200 up end it, as do a stop on an error (CmdError)
// and a press on a frame hot spot (CmdMouseDown: the caller calls HandleFrameClick).
// Whenever a control is left or the loop is about to act on such a command,
// the edited field is checked and stored, and then FieldExitHook runs: it
// may change CurrentCommand (0 keeps the dialog running). It runs too, with
// CurrentCommand 0, after every other way a control is left or changed: a
// hot key, a cluster's Space and arrows, a mouse press.
//
// Hot keys: the character after "&" in a prompt or caption. Alt with the
// letter works everywhere; the plain letter works while the current control
// is not an edit field or a window control.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "kit/colors.h"
#include "kit/controls.h"
#include "kit/interactivewindow.h"

namespace kit {

class DialogBox;
using FieldExitProc = std::function<void(DialogBox&)>;

// Where a cluster goes: its prompt at (promptRow, promptCol), its items from
// (row, col) down `rows` rows, then on to the next column `spacing` columns on.
struct ClusterPlace {
  int promptRow = 0;
  int promptCol = 0;
  int row = 0;
  int col = 0;
  int itemWidth = 0;
  int rows = 1;
  int spacing = 0;
};

class DialogBox : public InteractiveWindow {
 public:
  DialogBox() = default;
  ~DialogBox() override;

  // Interior corners; options as for windows; reader null = the kit's dialog reader.
  bool Init(int x1, int y1, int x2, int y2, const ColorScheme& colors, uint32_t options,
            const DialogColorSet& dialogColors, CommandReader* reader = nullptr);
  static std::unique_ptr<DialogBox> Create(int x1, int y1, int x2, int y2, const ColorScheme& colors, uint32_t options,
                                           const DialogColorSet& dialogColors);

  // --- adding controls (each returns its number, or -1 when it could not
  // be added: the pending error tells why) ---
  int PutEditField(std::string_view prompt, int promptRow, int promptCol, int row, int col, int width,
                   uint16_t helpIndex, std::unique_ptr<FieldValue> value, std::string_view picture,
                   size_t maxLength = 0);
  int PutTextField(std::string_view prompt, int promptRow, int promptCol, int row, int col, char picture, int width,
                   size_t maxLength, uint16_t helpIndex, std::string& text);
  int PutCharField(std::string_view prompt, int promptRow, int promptCol, int row, int col, std::string_view picture,
                   uint16_t helpIndex, uint8_t lo, uint8_t hi, char& c);
  int PutByteField(std::string_view prompt, int promptRow, int promptCol, int row, int col, std::string_view picture,
                   int width, uint16_t helpIndex, uint8_t lo, uint8_t hi, uint8_t& b);
  int PutWordField(std::string_view prompt, int promptRow, int promptCol, int row, int col, std::string_view picture,
                   int width, uint16_t helpIndex, uint16_t lo, uint16_t hi, uint16_t& w);
  int PutLongField(std::string_view prompt, int promptRow, int promptCol, int row, int col, std::string_view picture,
                   int width, uint16_t helpIndex, int32_t lo, int32_t hi, int32_t& l);
  // A real reached through get/set (any storage format), lo..hi, decimals places.
  int PutRealField(std::string_view prompt, int promptRow, int promptCol, int row, int col, std::string_view picture,
                   int width, uint16_t helpIndex, double lo, double hi, int decimals, std::function<double()> get,
                   std::function<void(double)> set);

  // A radio-button cluster bound to a value; items added with PutRadioChoice.
  int PutRadioGroup(std::string_view prompt, const ClusterPlace& place, uint16_t helpIndex, std::function<int()> get,
                    std::function<void(int)> set);
  int PutRadioGroup(std::string_view prompt, const ClusterPlace& place, uint16_t helpIndex, uint8_t& value);
  int PutRadioGroup(std::string_view prompt, const ClusterPlace& place, uint16_t helpIndex, bool& value);
  // An enumeration's underlying values are the choices' values.
  template <class E>
  requires std::is_enum_v<E>
  int PutRadioGroup(std::string_view prompt, const ClusterPlace& place, uint16_t helpIndex, E& value) {
    return PutRadioGroup(
        prompt, place, helpIndex, [&value] { return static_cast<int>(value); },
        [&value](int v) { value = static_cast<E>(v); });
  }
  bool PutRadioChoice(std::string_view caption, int value);
  template <class E>
  requires std::is_enum_v<E>
  bool PutRadioChoice(std::string_view caption, E value) { return PutRadioChoice(caption, static_cast<int>(value)); }
  // A check-box cluster; boxes added with PutCheckBox.
  int PutCheckGroup(std::string_view prompt, const ClusterPlace& place, uint16_t helpIndex);
  bool PutCheckBox(std::string_view caption, bool& value);

  int PutButton(std::string_view caption, int row, int col, int width, uint16_t helpIndex, uint8_t command,
                bool isDefault = false);
  // Embeds a window, which the dialog owns from here on (also when it
  // fails): its frame's top-left corner goes to (row, col).
  int PutWindowControl(std::string_view prompt, int promptRow, int promptCol, std::unique_ptr<InteractiveWindow> window,
                       int row, int col, uint16_t helpIndex);
  // A text without a control.
  int PutLabel(std::string_view text, int row, int col);

  // For controls of the program's own classes: sets up an edit control as
  // PutEditField does, and appends a control made so (its number, or -1).
  bool InitEditControl(Control& c, std::string_view prompt, int promptRow, int promptCol, int row, int col, int width,
                       uint16_t helpIndex, std::unique_ptr<FieldValue> value, std::string_view picture,
                       size_t maxLength = 0);
  int AppendControl(std::unique_ptr<Control> c) { return AddControl(std::move(c)); }
  // The rectangle (interior rows and columns) lies inside the dialog.
  bool FitsInside(int row, int col, int width, int height) const { return Fits(row, col, width, height); }

  // --- controls ---
  size_t ControlCount() const { return controls_.size(); }
  Control& ControlAt(size_t i) { return *controls_[i]; }
  const Control& ControlAt(size_t i) const { return *controls_[i]; }
  int CurrentField() const { return current_; }
  // The control that is current when the dialog runs (again).
  void SetCurrentField(int n);
  // The first selectable edit field becomes current; nothing when there is none.
  void FocusFirstField();
  void SetFieldLinks(int n, int next, int prev);
  void SetProtected(int n, bool on);
  void SetBlanked(int n, bool on);
  void SetSuppressed(int n, bool on);
  // An edit field that can be selected but takes no edits.
  void SetReadOnly(int n, bool on);
  // Every character typed into the field is upper-cased.
  void SetUpperCase(int n, bool on);
  // Shows control n's bound variable again and draws it.
  void RedrawField(int n);
  // The interior is cleared and every control drawn again before the next
  // command (after controls were moved); DrawDialog does it at once.
  void MarkForRedraw() { clearNext_ = true; }
  void DrawDialog();

  // Option bits given to every control added from now on.
  void SetControlDefaults(uint32_t bits) { controlDefaults_ |= bits; }
  void ClearControlDefaults(uint32_t bits) { controlDefaults_ &= ~bits; }
  uint32_t ControlDefaults() const { return controlDefaults_; }
  void SetDialogFlag(uint32_t bits, bool on) { flags_ = on ? (flags_ | bits) : (flags_ & ~bits); }
  uint32_t DialogFlags() const { return flags_; }
  void SetSelectorOptions(uint32_t o) { selectorOptions_ = o; }
  uint32_t SelectorOptions() const { return selectorOptions_; }

  // --- colours ---
  const DialogColorSet& DialogColors() const { return dialogColors_; }
  // Colours of every edit field (normal, and the current one).
  void SetFieldColors(ColorPair normal, ColorPair selected);
  void SetFieldColors(ColorPair both) { SetFieldColors(both, both); }
  ColorPair FieldColors() const { return fieldColors_; }
  ColorPair SelectedFieldColors() const { return selectedFieldColors_; }

  // --- running ---
  void SetFieldExitProc(FieldExitProc proc) { exitProc_ = std::move(proc); }
  // A command that leaves the dialog without checking the edited field, as
  // Escape does (a Cancel button's): its button is reached by a hot key or
  // a click even when the field holds a value that cannot be stored.
  void AddUncheckedCommand(uint8_t command);
  // Hands a command to the current control as if it came from a key
  // (a cluster moves its selection on CmdUp and CmdDown). true when taken.
  bool PassToControl(uint8_t command, uint16_t key);

  // Virtual slots.
  // Drawn after the controls; the base draws nothing more.
  virtual void DrawFieldHook() {}
  // A mouse command in the dialog; true when it ends the loop.
  virtual bool SelectorMouse(uint8_t command, const MouseEvent& event);
  // After a control was left or changed, before the loop acts on the
  // command; the base calls the field-exit procedure.
  virtual void FieldExitHook() {
    if (exitProc_) exitProc_(*this);
  }

  void DrawInterior() override { DrawControls(); }
  void Show() override;

  // Why a field refused a key or its text: a box over the dialog until the
  // next key or mouse event is read, which then counts as typed.
  void ShowFieldMessage(const char* message);
  void ShowFieldMessage(const std::string& message) { ShowFieldMessage(message.c_str()); }
  bool FieldMessageShown() const { return fieldMessage_ != nullptr; }

 protected:
  bool StartLoop() override;
  // Draws the controls; the current embedded window's own loop, else the reader's command.
  bool NextCommand(uint8_t& command) override;
  Answer AnswerCommand(uint8_t command) override;
  void EndLoop() override;
  // The command an embedded window ended on, and one the dialog read; true when the
  // loop acts on CurrentCommand (Act), false when the command was all.
  bool AnswerWindowCommand(uint8_t command);
  bool AnswerOwnCommand(uint8_t command);
  // Space and the arrows on a cluster, Space and Enter on a button, Enter elsewhere.
  void AnswerControlKey(Control* c, uint8_t command, uint16_t key);
  // Checks and stores the field, runs the hook and carries out what it leaves.
  Answer Act();
  // The moves and help left after the hook; true when the command was one.
  bool MoveAfterHook(uint8_t command);
  Control* CurrentControl();

  int AddControl(std::unique_ptr<Control> c);
  std::unique_ptr<Control> NewCluster(ControlKind kind, std::string_view prompt, const ClusterPlace& place,
                                      uint16_t helpIndex);
  bool AddClusterItem(int index, std::string_view caption, ClusterItem item);
  bool Fits(int row, int col, int width, int height) const;
  void DrawControls();
  void DrawControl(size_t i);
  void PlaceDialogCursor();
  int NextSelectable(int from, int step) const;
  int LinkedNext(int from, bool forward) const;
  // Leaves the current control for n (checks and stores an edit field first).
  bool MoveTo(int n);
  // Makes n current; an edit field is entered with its text selected.
  void EnterControl(int n);
  bool LeaveCurrent(bool check);
  // 0: no hot key; 1: moved to its control; 2: pushed a button (CurrentCommand set).
  int HandleHotKey(uint16_t key, uint8_t command);
  // Runs an embedded window while its control is current; its command.
  uint8_t RunWindowControl(Control& c);
  bool Ends(uint8_t command) const;
  bool Unchecked(uint8_t command) const;
  int DefaultButton() const;
  void LoadAll();
  void TakeFieldMessageAway();

  std::vector<std::unique_ptr<Control>> controls_;
  int current_ = -1;
  int lastRadio_ = -1, lastCheck_ = -1;
  DialogColorSet dialogColors_{};
  ColorPair fieldColors_{};
  ColorPair selectedFieldColors_{};
  uint32_t controlDefaults_ = 0;
  uint32_t flags_ = 0;
  uint32_t selectorOptions_ = 0;
  FieldExitProc exitProc_;
  std::vector<uint8_t> unchecked_;
  bool redrawAll_ = true;
  bool clearNext_ = false;
  int pressedButton_ = -1;
  bool changed_ = false;  // the command moved to another control or chose an item
  // The current control when the command was read, and whether its embedded window gave the command.
  Control* loopControl_ = nullptr;
  bool fromWindowControl_ = false;
  std::unique_ptr<RawWindow> fieldMessage_;
};

}  // namespace kit
