// The line editor: one line of text edited in a field of a shown width,
// which scrolls sideways when the text is longer, under a picture mask and
// a maximum length. Edit fields, entry screens and the field selector use it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kit/picture.h"

namespace kit {

class LineEditor {
 public:
  LineEditor(size_t width = 10, size_t maxLength = 255, Picture picture = Picture());

  void SetText(std::string_view text);  // cut to the maximum; cursor to the start
  const std::string& Text() const { return text_; }
  void SetWidth(size_t width);
  size_t Width() const { return width_; }
  void SetMaxLength(size_t maxLength);
  size_t MaxLength() const { return max_; }
  void SetPicture(const Picture& picture) { picture_ = picture; }
  const Picture& GetPicture() const { return picture_; }
  // A signed number field also takes '-' and '+' on digit places.
  void SetSigned(bool on) { signed_ = on; }
  // A number field: the text is a number as people type it, whatever the
  // picture's places: digits, one "." when it has decimals (a second "."
  // moves the cursor to the decimals), at most `decimals` digits after it,
  // and a leading "-" when it is signed; no more places before the point
  // than the maximum length leaves beside the decimals.
  void SetNumber(bool on, int decimals) {
    number_ = on;
    decimals_ = decimals < 0 ? 0 : decimals;
  }
  bool IsNumber() const { return number_; }
  void SetReadOnly(bool on) { readOnly_ = on; }
  // Every character typed is upper-cased (before the mask sees it).
  void SetUpperCase(bool on) { upper_ = on; }
  bool ReadOnly() const { return readOnly_; }
  void SetInsertMode(bool on) { insert_ = on; }
  bool InsertMode() const { return insert_; }

  // Carries out an editing command (kit/command.h numbers; CmdChar with
  // the key's character). False when the command is not an editing one, so
  // the caller handles it.
  bool HandleCommand(uint8_t command, uint16_t key);
  // Types one character; false when the mask, the maximum length or the
  // read-only state refuses it.
  bool TypeChar(uint8_t ch);
  // A character was refused since the last call (the caller may beep).
  bool TakeRefused();
  // Why a number field refused the last character it refused: the text the
  // user is shown (empty when nothing was refused).
  std::string RefusalText() const;

  size_t CursorPos() const { return cursor_; }
  void SetCursorPos(size_t pos);
  // Where the cursor stands when the field is entered: after the text, also
  // when the field is full. The text is then selected:
  // a printable character typed first replaces it, an editing key or a
  // click starts an edit of it. A text that starts with the prefix given to
  // SetAddToPrefix (the program directory) is not selected, so typing adds
  // to it.
  void EnterField();
  bool Selected() const { return selected_; }
  static void SetAddToPrefix(std::string_view prefix);
  // Places the cursor at a column of the shown part (a mouse click).
  void ClickAt(size_t column);
  size_t FirstShown() const { return first_; }
  // The shown part: Width() characters from FirstShown(), padded with blanks.
  std::string Shown() const;
  // A field not being edited: the text from its start (a number longer than
  // the field: its picture starred).
  std::string ShownAtRest() const;
  size_t CursorColumn() const { return cursor_ - first_; }
  bool Modified() const { return text_ != original_; }
  // Puts back the text the field had when editing began.
  void Restore();
  void MarkClean() { original_ = text_; }

 private:
  enum class Refusal : uint8_t { None, Full, Character, Decimals, Places };
  size_t PlacesBeforePoint() const;  // a leading "-" takes one of them
  bool Overflows() const;            // a number longer than the field
  uint8_t AcceptAt(size_t pos, uint8_t ch) const;
  bool Fits(std::string_view text) const;
  bool TypeNumberChar(uint8_t ch);
  Refusal CheckNumber(std::string_view text) const;
  bool Refuse(Refusal why);
  void Scroll();
  std::string text_;
  std::string original_;
  size_t width_;
  size_t max_;
  Picture picture_;
  size_t cursor_ = 0;
  size_t first_ = 0;
  bool insert_ = true;
  bool readOnly_ = false;
  bool signed_ = false;
  bool upper_ = false;
  bool refused_ = false;
  bool number_ = false;
  int decimals_ = 0;
  bool selected_ = false;
  Refusal refusal_ = Refusal::None;
};

}  // namespace kit
