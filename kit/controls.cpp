/*
 * Turns a caption with an "&" mark into text and hot character, moves an edit field's text between
 * its editor and its bound variable, and works out which cell belongs to which control or cluster
 * item. The dialog calls Load to show a value and Store to check and write it back. Cluster items
 * keep no state of their own here: whether one is on is asked of the bound getters each time.
 */
#include "kit/controls.h"

#include <algorithm>

#include "platform/core/textutil.h"

namespace kit {

HotText HotText::Parse(std::string_view caption) {
  HotText h;
  for (size_t i = 0; i < caption.size(); ++i) {
    if (caption[i] == '&' && i + 1 < caption.size()) {
      if (caption[i + 1] == '&') {  // "&&" is an ampersand
        h.text.push_back('&');
        ++i;
        continue;
      }
      // The first mark wins; a later single "&" is dropped too but changes nothing. "E&xit" gives
      // "Exit", place 1 and 'X'. An "&" at the very end has nothing to mark and stays as text.
      if (h.hotPos < 0) {
        h.hotPos = static_cast<int>(h.text.size());
        h.hot = platform::UpperChar(static_cast<uint8_t>(caption[i + 1]));
      }
      continue;
    }
    h.text.push_back(caption[i]);
  }
  return h;
}

int Control::Height() const {
  if (IsCluster()) return rows_;
  if (IsPushButton()) return 2;  // the button and its shadow
  return 1;
}

void Control::SetWidth(int w) {
  width_ = std::max(w, 1);
  if (IsEditField()) editor_.SetWidth(static_cast<size_t>(width_));
}

bool Control::Selectable() const {
  if (kind_ == ControlKind::Label) return false;
  return (flags_ & (cfProtected | cfBlanked | cfSuppressed)) == 0;
}

void Control::Load() {
  if (IsEditField() && value_) {
    const std::string t = value_->Load();
    // A number is never cut to the field's length: the field scrolls instead,
    // for this value only.
    if (value_->IsNumber()) {
      // Remembers the field's own limit once, before the first widening. With a limit of 8, a
      // 12-character number raises it to 12, and a later 5-character one brings it back to 8.
      if (numberMax_ == 0) numberMax_ = editor_.MaxLength();
      editor_.SetMaxLength(std::max(numberMax_, t.size()));
    }
    editor_.SetText(t);
    editor_.EnterField();
  } else if (kind_ == ControlKind::RadioCluster) {
    const int v = RadioValue();
    for (size_t i = 0; i < items_.size(); ++i)
      if (items_[i].value == v) cursorItem_ = static_cast<int>(i);
  }
}

StoreResult Control::Store() {
  if (!IsEditField() || !value_ || editor_.ReadOnly() || HasFlag(cfReadOnly)) return StoreResult::Stored;
  // A number not edited keeps its value: the text shows it rounded to the
  // field's decimals.
  if (value_->IsNumber() && !editor_.Modified()) return StoreResult::Stored;
  const StoreResult r = value_->Store(editor_.Text());
  // A stored text is loaded again, so the field shows it as the variable gives it back. A refused
  // text stays as typed, for correction.
  if (r == StoreResult::Stored) {
    editor_.SetText(value_->Load());
  }
  return r;
}

void Control::SetCursorItem(int i) {
  if (items_.empty()) return;
  cursorItem_ = std::clamp(i, 0, static_cast<int>(items_.size()) - 1);
}

void Control::ItemPlace(int i, int& row, int& col) const {
  const int rows = std::max(rows_, 1);
  // Items run down first, then across. With 3 rows, spacing 0 and item width 10, item 4 is one row
  // down and 14 columns right.
  row = row_ + i % rows;
  col = col_ + (i / rows) * std::max(spacing_, itemWidth_ + 4);
}

int Control::ItemAt(int row, int col) const {
  for (size_t i = 0; i < items_.size(); ++i) {
    int r = 0, c = 0;
    ItemPlace(static_cast<int>(i), r, c);
    if (row == r && col >= c && col < c + 4 + itemWidth_) return static_cast<int>(i);
  }
  return -1;
}

void Control::ChooseItem(int i) {
  if (i < 0 || i >= static_cast<int>(items_.size())) return;
  cursorItem_ = i;
  ClusterItem& it = items_[static_cast<size_t>(i)];
  if (kind_ == ControlKind::RadioCluster) {
    SetRadioValue(it.value);
  } else if (kind_ == ControlKind::CheckCluster && it.get && it.set) {
    it.set(!it.get());
  }
}

bool Control::ItemOn(int i) const {
  if (i < 0 || i >= static_cast<int>(items_.size())) return false;
  const ClusterItem& it = items_[static_cast<size_t>(i)];
  if (kind_ == ControlKind::RadioCluster) return RadioValue() == it.value;
  return it.get && it.get();
}

uint8_t Control::HotChar() const {
  if (prompt_.hot != 0) return prompt_.hot;
  if (IsPushButton()) return caption_.hot;
  return 0;
}

bool Control::Covers(int row, int col) const {
  if (IsCluster()) return ItemAt(row, col) >= 0;
  // The shadow cell beside a button counts as part of it, the shadow row beneath does not.
  const int w = IsPushButton() ? width_ + 1 : width_;
  return row >= row_ && row < row_ + (IsPushButton() ? 1 : Height()) && col >= col_ && col < col_ + w;
}

bool Control::PromptCovers(int row, int col) const {
  return !prompt_.text.empty() && row == promptRow_ && col >= promptCol_ &&
         col < promptCol_ + static_cast<int>(prompt_.text.size());
}

}  // namespace kit
