// The controls of a dialog box: edit fields, push buttons, radio-button
// and check-box clusters, window controls and labels. A control is data
// the dialog draws and drives; its place is in interior rows and columns
// of the dialog, counted from 1.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kit/fieldedit.h"
#include "kit/fieldvalue.h"

namespace kit {

class InteractiveWindow;

enum class ControlKind : uint8_t { EditField, PushButton, RadioCluster, CheckCluster, Window, Label };

enum ControlFlag : uint32_t {
  cfProtected = 0x00000001,     // shown, not selectable
  cfBlanked = 0x00000002,       // its area drawn empty, not selectable
  cfSuppressed = 0x00000004,    // not drawn, never selected
  cfReadOnly = 0x00000008,      // an edit field that shows but takes no edits
  cfUpperCase = 0x00000010,     // every character typed is upper-cased
  cfNoDelimiters = 0x40000000,  // field-delimiter drawing passes it by
};

enum EntryOption : uint8_t {
  eoMarkColors = 0x02,  // drawn in the marked-field colours
};

// A caption with an "&" before its hot character: the text without it,
// the hot character's place (-1 when none) and the character upper-cased.
struct HotText {
  std::string text;
  int hotPos = -1;
  uint8_t hot = 0;
  static HotText Parse(std::string_view caption);
};

struct ClusterItem {
  HotText caption;
  int value = 0;              // radio buttons: the value the item stands for
  std::function<bool()> get;  // check boxes: the bound bool
  std::function<void(bool)> set;
};

class Control {
 public:
  Control() = default;
  virtual ~Control() = default;
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  ControlKind Kind() const { return kind_; }
  bool IsEditField() const { return kind_ == ControlKind::EditField; }
  bool IsPushButton() const { return kind_ == ControlKind::PushButton; }
  bool IsCluster() const { return kind_ == ControlKind::RadioCluster || kind_ == ControlKind::CheckCluster; }
  bool IsWindowControl() const { return kind_ == ControlKind::Window; }
  // The "dialog controls": push buttons, clusters and window controls.
  bool IsDialogControl() const { return IsPushButton() || IsCluster() || IsWindowControl(); }

  // Place and size.
  int Row() const { return row_; }
  int Column() const { return col_; }
  int Width() const { return width_; }  // the shown width
  int Height() const;
  void SetPlace(int row, int col) {
    row_ = row;
    col_ = col;
  }
  void SetWidth(int w);
  const HotText& Prompt() const { return prompt_; }
  void SetPrompt(std::string_view prompt) { prompt_ = HotText::Parse(prompt); }
  int PromptRow() const { return promptRow_; }
  int PromptColumn() const { return promptCol_; }
  void SetPromptPlace(int row, int col) {
    promptRow_ = row;
    promptCol_ = col;
  }
  uint16_t HelpIndex() const { return help_; }
  void SetHelpIndex(uint16_t h) { help_ = h; }

  // Options (the dialog's control defaults when it was added), flags and entry options.
  uint32_t Options() const { return options_; }
  void SetOptions(uint32_t o) { options_ = o; }
  uint32_t Flags() const { return flags_; }
  bool HasFlag(uint32_t f) const { return (flags_ & f) != 0; }
  void SetFlag(uint32_t f, bool on) { flags_ = on ? (flags_ | f) : (flags_ & ~f); }
  uint8_t EntryOptions() const { return entryOptions_; }
  void SetEntryOptions(uint8_t o) { entryOptions_ = o; }
  bool Selectable() const;

  // Explicit tab ring (-1: the next or previous in order).
  int NextLink() const { return next_; }
  int PrevLink() const { return prev_; }
  void SetLinks(int next, int prev) {
    next_ = next;
    prev_ = prev;
  }

  // --- edit fields ---
  LineEditor& Editor() { return editor_; }
  const LineEditor& Editor() const { return editor_; }
  FieldValue* Value() const { return value_.get(); }
  const Picture& GetPicture() const { return editor_.GetPicture(); }
  size_t MaxLength() const { return editor_.MaxLength(); }
  uint8_t Decimals() const { return decimals_; }
  void SetDecimals(uint8_t d) { decimals_ = d; }
  // Shows the bound variable again.
  void Load();
  // Checks and stores the edited text in the bound variable.
  StoreResult Store();

  // --- push buttons ---
  const HotText& Caption() const { return caption_; }
  void SetCaption(std::string_view c) { caption_ = HotText::Parse(c); }
  uint8_t ButtonCommand() const { return command_; }
  bool IsDefault() const { return default_; }

  // --- clusters ---
  std::vector<ClusterItem>& Items() { return items_; }
  const std::vector<ClusterItem>& Items() const { return items_; }
  int ItemWidth() const { return itemWidth_; }
  int ItemRows() const { return rows_; }
  int Spacing() const { return spacing_; }
  int CursorItem() const { return cursorItem_; }
  void SetCursorItem(int i);
  // The item at a cell of the cluster, -1 when none.
  int ItemAt(int row, int col) const;
  void ItemPlace(int i, int& row, int& col) const;
  // Radio buttons: the bound value and the item that has it.
  int RadioValue() const { return radioGet_ ? radioGet_() : 0; }
  void SetRadioValue(int v) {
    if (radioSet_) radioSet_(v);
  }
  void ChooseItem(int i);  // radio: the value of item i; check box: toggles it
  bool ItemOn(int i) const;

  // --- window controls ---
  InteractiveWindow* EmbeddedWindow() const { return window_; }

  // The hot character of the control (its prompt's, or its caption's).
  uint8_t HotChar() const;
  // Whether a cell (interior row, column) is on the control or its prompt.
  bool Covers(int row, int col) const;
  bool PromptCovers(int row, int col) const;

 private:
  friend class DialogBox;
  ControlKind kind_ = ControlKind::Label;
  int row_ = 1, col_ = 1, width_ = 1;
  HotText prompt_;
  int promptRow_ = 0, promptCol_ = 0;
  uint16_t help_ = 0;
  uint32_t options_ = 0;
  uint32_t flags_ = 0;
  uint8_t entryOptions_ = 0;
  int next_ = -1, prev_ = -1;
  // edit fields
  LineEditor editor_;
  std::unique_ptr<FieldValue> value_;
  uint8_t decimals_ = 0;
  size_t numberMax_ = 0;  // a number field's own maximum length, before a long value widened it
  // buttons
  HotText caption_;
  uint8_t command_ = 0;
  bool default_ = false;
  // clusters
  std::vector<ClusterItem> items_;
  int itemWidth_ = 0, rows_ = 1, spacing_ = 0;
  int cursorItem_ = 0;
  std::function<int()> radioGet_;
  std::function<void(int)> radioSet_;
  // window controls
  InteractiveWindow* window_ = nullptr;
  std::unique_ptr<InteractiveWindow> ownedWindow_;  // window_ from PutWindowControl
};

}  // namespace kit
