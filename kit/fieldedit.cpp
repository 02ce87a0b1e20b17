/*
 * Edits one line of text held in text_, with a cursor and the index of the first shown character.
 * HandleCommand is the entry for keys: it moves the cursor, passes characters to TypeChar, or
 * applies a deletion. Each change is tested against the picture mask for the whole text and taken
 * back if a shifted character no longer fits. Cursor moves end in Scroll, which keeps the cursor
 * visible. Refusals are noted in refused_ until TakeRefused collects them.
 */
#include "kit/fieldedit.h"

#include <algorithm>

#include "kit/command.h"

namespace kit {

LineEditor::LineEditor(size_t width, size_t maxLength, Picture picture)
    : width_(std::max<size_t>(width, 1)), max_(maxLength), picture_(std::move(picture)) {}

void LineEditor::SetText(std::string_view text) {
  text_.assign(text.substr(0, max_));
  // The cut text becomes the baseline, so Modified is false right after loading and Restore
  // returns to this text.
  original_ = text_;
  cursor_ = 0;
  first_ = 0;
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
  // With a maximum of 8, a text of 3 puts the cursor at 3, while a text of 8 puts it at 7, where
  // overwriting is still possible.
  SetCursorPos(n > 0 && n >= max_ ? n - 1 : n);
}

void LineEditor::SetCursorPos(size_t pos) {
  // After the last character (a full field then takes nothing more); a
  // one-character field keeps it on its character.
  cursor_ = std::min(pos, text_.size());
  if (max_ <= 1) cursor_ = 0;
  Scroll();
}

void LineEditor::ClickAt(size_t column) { SetCursorPos(first_ + column); }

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

std::string LineEditor::Shown() const {
  std::string s = first_ < text_.size() ? text_.substr(first_, width_) : std::string();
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
  for (size_t i = 0; i < text.size(); ++i) {
    const uint8_t c = static_cast<uint8_t>(text[i]);
    // A character the mask would merely convert also counts as a misfit, since the text is stored
    // as it stands and not converted again.
    if (AcceptAt(i, c) != c) return false;
  }
  return true;
}

bool LineEditor::TypeChar(uint8_t ch) {
  if (readOnly_) {
    refused_ = true;
    return false;
  }
  if (upper_) ch = Picture("!").Accept(0, ch);
  const uint8_t c = AcceptAt(cursor_, ch);
  // A one-character field takes the new character in place of the old.
  const bool overwrite = (!insert_ || max_ == 1) && cursor_ < text_.size();
  if (c == 0 || (!overwrite && text_.size() >= max_)) {
    refused_ = true;
    return false;
  }
  if (overwrite) {
    text_[cursor_] = static_cast<char>(c);
  } else {
    text_.insert(text_.begin() + static_cast<std::ptrdiff_t>(cursor_), static_cast<char>(c));
    // Inserting shifts the later characters; drop them where their new place refuses them.
    if (!Fits(text_)) {
      // The cursor has not moved yet, so erasing at cursor_ removes exactly the character just
      // inserted and restores the old text.
      text_.erase(cursor_, 1);
      refused_ = true;
      return false;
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
  SetCursorPos(0);
}

// Works in two stages: movement and typing first, then deletions, so a read-only field can still
// be walked through. True means the command was dealt with, even if the change was refused; the
// refusal shows through TakeRefused.
bool LineEditor::HandleCommand(uint8_t command, uint16_t key) {
  auto isWord = [this](size_t i) { return text_[i] != ' '; };
  switch (command) {
    case CmdChar: {
      const uint8_t ch = static_cast<uint8_t>(key & 0xFF);
      // Control characters are left to the caller.
      if (ch < 0x20) return false;
      TypeChar(ch);
      return true;
    }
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
      // Skips blanks to the left, then the word before them: in "ab cd" the cursor goes from 5 to
      // 3, then to 0.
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
  // Commands that change the text.
  switch (command) {
    case CmdBack:
    case CmdDel:
    case CmdDelEol:
    case CmdDelBol:
    case CmdDelLine:
    case CmdDelWord:
    case CmdRestore:
      if (readOnly_) {
        refused_ = true;
        return true;
      }
      break;
    default:
      return false;
  }
  // The edit works on text_ directly while the new cursor stays in cur. If the result fails the
  // mask, putting back the copy is enough, because cursor_ still belongs to it.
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
      // Takes the rest of the word and the blanks after it, so "ab  cd" at cursor 0 becomes "cd".
      // On a blank, the blanks up to the next word go.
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
