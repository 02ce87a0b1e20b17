#include "kit/fieldedit.h"

#include <algorithm>

#include "kit/command.h"
#include "platform/core/realtext.h"

namespace kit {
namespace {

std::string& AddToPrefix() {
  static std::string prefix;
  return prefix;
}

}  // namespace

void LineEditor::SetAddToPrefix(std::string_view prefix) { AddToPrefix().assign(prefix); }

LineEditor::LineEditor(size_t width, size_t maxLength, Picture picture)
    : width_(std::max<size_t>(width, 1)), max_(maxLength), picture_(std::move(picture)) {}

void LineEditor::SetText(std::string_view text) {
  text_.assign(text.substr(0, max_));
  original_ = text_;
  cursor_ = 0;
  first_ = 0;
  selected_ = false;
}

void LineEditor::SetWidth(size_t width) {
  width_ = std::max<size_t>(width, 1);
  Scroll();
}

void LineEditor::SetMaxLength(size_t maxLength) {
  max_ = maxLength;
  if (text_.size() > max_) text_.resize(max_);
  // Setting the cursor again pulls it back inside a shortened text and scrolls to match.
  SetCursorPos(cursor_);
}

void LineEditor::EnterField() {
  const size_t n = text_.size();
  SetCursorPos(n);
  const std::string& prefix = AddToPrefix();
  const bool addTo = !prefix.empty() && text_.compare(0, prefix.size(), prefix) == 0;
  selected_ = n > 0 && !addTo;
}

void LineEditor::SetCursorPos(size_t pos) {
  // At most just after the last character, also in a full field, so that
  // Backspace there takes the last one.
  cursor_ = std::min(pos, text_.size());
  Scroll();
}

void LineEditor::ClickAt(size_t column) {
  selected_ = false;
  SetCursorPos(first_ + column);
}

void LineEditor::Scroll() {
  if (cursor_ < first_) first_ = cursor_;
  // Past the end of a full text the cursor may stand just after the field,
  // so a field as wide as its text shows all of it.
  const bool pastFull = cursor_ == text_.size() && text_.size() >= max_;
  // With width 5 and a maximum of 20, cursor 5 gives first_ = 1, so the cursor stands in the last
  // column, 4. A full text of 5 in the same width keeps first_ = 0 and lets the cursor stand in
  // column 5.
  if (!pastFull && cursor_ >= first_ + width_) first_ = cursor_ - width_ + 1;
  if (pastFull && cursor_ > first_ + width_) first_ = cursor_ - width_;
}

// A number wider than the field shows as print shows it, never as some of
// its digits, until an edit of it begins.
bool LineEditor::Overflows() const { return number_ && text_.size() > width_; }

std::string LineEditor::Shown() const {
  if (selected_ && Overflows()) return platform::StarredPicture(picture_.Mask(), width_);
  std::string s = first_ < text_.size() ? text_.substr(first_, width_) : std::string();
  s.resize(width_, ' ');
  return s;
}

std::string LineEditor::ShownAtRest() const {
  if (Overflows()) return platform::StarredPicture(picture_.Mask(), width_);
  std::string s = text_.substr(0, width_);
  s.resize(width_, ' ');
  return s;
}

// Gives the character to store at pos, which the mask may have changed, or 0 for a refusal. The
// sign exception comes first because it bypasses the mask on digit places.
uint8_t LineEditor::AcceptAt(size_t pos, uint8_t ch) const {
  if (signed_ && (ch == '-' || ch == '+')) {
    const uint8_t m = picture_.MaskAt(pos);
    if (m == '9' || m == '#') return ch;
  }
  return picture_.Accept(pos, ch);
}

bool LineEditor::Fits(std::string_view text) const {
  if (number_) return CheckNumber(text) == Refusal::None;
  for (size_t i = 0; i < text.size(); ++i) {
    const uint8_t c = static_cast<uint8_t>(text[i]);
    if (AcceptAt(i, c) != c) return false;
  }
  return true;
}

bool LineEditor::Refuse(Refusal why) {
  refused_ = true;
  refusal_ = why;
  return false;
}

size_t LineEditor::PlacesBeforePoint() const {
  const size_t after = decimals_ > 0 ? static_cast<size_t>(decimals_) + 1 : 0;
  return max_ > after ? max_ - after : 0;
}

LineEditor::Refusal LineEditor::CheckNumber(std::string_view text) const {
  size_t i = 0;
  if (!text.empty() && text[0] == '-') {
    if (!signed_) return Refusal::Character;
    i = 1;
  }
  size_t dot = std::string_view::npos;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') continue;
    if (c == '.' && dot == std::string_view::npos && decimals_ > 0) {
      dot = i;
      continue;
    }
    return Refusal::Character;
  }
  if (dot != std::string_view::npos && text.size() - dot - 1 > static_cast<size_t>(decimals_)) return Refusal::Decimals;
  // The number must fit once it is shown with all its decimals.
  const size_t places = PlacesBeforePoint();
  if (decimals_ > 0 && places > 0 && (dot == std::string_view::npos ? text.size() : dot) > places)
    return Refusal::Places;
  return Refusal::None;
}

bool LineEditor::TypeNumberChar(uint8_t ch) {
  // One point: typed again, it takes the cursor to the decimals.
  const size_t dot = text_.find('.');
  if (ch == '.' && dot != std::string::npos && decimals_ > 0) {
    if (cursor_ <= dot) SetCursorPos(dot + 1);
    return true;
  }
  const bool overwrite = !insert_ && cursor_ < text_.size();
  std::string next = text_;
  if (overwrite) {
    next[cursor_] = static_cast<char>(ch);
  } else {
    if (text_.size() >= max_) return Refuse(Refusal::Full);
    next.insert(next.begin() + static_cast<std::ptrdiff_t>(cursor_), static_cast<char>(ch));
  }
  const Refusal why = CheckNumber(next);
  if (why != Refusal::None) return Refuse(why);
  text_ = std::move(next);
  SetCursorPos(cursor_ + 1);
  return true;
}

std::string LineEditor::RefusalText() const {
  switch (refusal_) {
    case Refusal::None:
      return "";
    case Refusal::Full:
      return "The field holds no more characters";
    case Refusal::Decimals:
      return decimals_ == 1 ? "Only 1 decimal place" : "Only " + std::to_string(decimals_) + " decimal places";
    case Refusal::Places:
      return PlacesBeforePoint() == 1 ? "Only 1 place before the point"
                                      : "Only " + std::to_string(PlacesBeforePoint()) + " places before the point";
    case Refusal::Character:
      break;
  }
  if (!number_) return "Character not allowed here";
  std::string text = "Only digits";
  if (decimals_ > 0 && signed_) return text + ", one \".\" and a leading \"-\"";
  if (decimals_ > 0) return text + " and one \".\"";
  if (signed_) return text + " and a leading \"-\"";
  return text;
}

bool LineEditor::TypeChar(uint8_t ch) {
  refusal_ = Refusal::None;
  if (readOnly_) {
    refused_ = true;
    return false;
  }
  if (number_) return TypeNumberChar(ch);
  if (upper_) ch = Picture("!").Accept(0, ch);
  // A one-character field takes the new character in place of the old.
  const bool replace = max_ == 1 && !text_.empty();
  const size_t at = replace ? 0 : cursor_;
  const uint8_t c = AcceptAt(at, ch);
  const bool overwrite = replace || (!insert_ && cursor_ < text_.size());
  if (c == 0) return Refuse(Refusal::Character);
  if (!overwrite && text_.size() >= max_) return Refuse(Refusal::Full);
  if (overwrite) {
    text_[at] = static_cast<char>(c);
    cursor_ = at;
  } else {
    text_.insert(text_.begin() + static_cast<std::ptrdiff_t>(cursor_), static_cast<char>(c));
    // Inserting shifts the later characters; drop them where their new place refuses them.
    if (!Fits(text_)) {
      text_.erase(cursor_, 1);
      return Refuse(Refusal::Character);
    }
  }
  SetCursorPos(cursor_ + 1);
  return true;
}

bool LineEditor::TakeRefused() {
  const bool r = refused_;
  refused_ = false;
  return r;
}

void LineEditor::Restore() {
  text_ = original_;
  selected_ = false;
  SetCursorPos(0);
}

bool LineEditor::HandleCommand(uint8_t command, uint16_t key) {
  auto isWord = [this](size_t i) { return text_[i] != ' '; };
  if (command == CmdChar) {
    const uint8_t ch = static_cast<uint8_t>(key & 0xFF);
    if (ch < 0x20) return false;
    if (selected_ && !readOnly_) {
      // The first character typed into a selected field replaces its text;
      // a refused one leaves it as it was.
      std::string before;
      before.swap(text_);
      const size_t cursor = cursor_;
      SetCursorPos(0);
      if (!TypeChar(ch)) {
        text_.swap(before);
        SetCursorPos(cursor);
        return true;
      }
    } else {
      TypeChar(ch);
    }
    selected_ = false;
    return true;
  }
  // Any other key starts an edit of the text as it stands.
  const bool wasSelected = selected_;
  selected_ = false;
  switch (command) {
    case CmdLeft:
      if (cursor_ > 0) SetCursorPos(cursor_ - 1);
      return true;
    case CmdRight:
      if (cursor_ < text_.size()) SetCursorPos(cursor_ + 1);
      return true;
    case CmdHome:
      SetCursorPos(0);
      return true;
    case CmdEnd:
      SetCursorPos(text_.size());
      return true;
    case CmdWordLeft: {
      size_t i = std::min(cursor_, text_.size());
      while (i > 0 && !isWord(i - 1)) --i;
      while (i > 0 && isWord(i - 1)) --i;
      SetCursorPos(i);
      return true;
    }
    case CmdWordRight: {
      size_t i = cursor_;
      while (i < text_.size() && isWord(i)) ++i;
      while (i < text_.size() && !isWord(i)) ++i;
      SetCursorPos(i);
      return true;
    }
    case CmdIns:
      insert_ = !insert_;
      return true;
    default:
      break;
  }
  // A key that is not the editor's leaves the selection to the next one.
  switch (command) {
    case CmdBack:
    case CmdDel:
    case CmdDelEol:
    case CmdDelBol:
    case CmdDelLine:
    case CmdDelWord:
    case CmdRestore:
      break;
    default:
      selected_ = wasSelected;
      return false;
  }
  // Commands that change the text.
  if (readOnly_) {
    refused_ = true;
    return true;
  }
  std::string before = text_;
  size_t cur = cursor_;
  switch (command) {
    case CmdBack:
      if (cursor_ == 0) return true;
      text_.erase(cursor_ - 1, 1);
      cur = cursor_ - 1;
      break;
    case CmdDel:
      if (cursor_ < text_.size()) text_.erase(cursor_, 1);
      break;
    case CmdDelEol:
      if (cursor_ < text_.size()) text_.resize(cursor_);
      break;
    case CmdDelBol:
      text_.erase(0, std::min(cursor_, text_.size()));
      cur = 0;
      break;
    case CmdDelLine:
      text_.clear();
      cur = 0;
      break;
    case CmdDelWord: {
      size_t e = cursor_;
      while (e < text_.size() && isWord(e)) ++e;
      while (e < text_.size() && !isWord(e)) ++e;
      if (cursor_ < text_.size()) text_.erase(cursor_, e - cursor_);
      break;
    }
    case CmdRestore:
      text_ = original_;
      cur = 0;
      break;
    default:
      break;
  }
  // A deletion that moves characters onto places whose mask refuses them is undone.
  if (!Fits(text_)) {
    text_ = std::move(before);
    refused_ = true;
    return true;
  }
  SetCursorPos(cur);
  return true;
}

}  // namespace kit
