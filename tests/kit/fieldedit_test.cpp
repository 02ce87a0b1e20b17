// The line editor, picture masks and typed field values.
#include <gtest/gtest.h>

#include "kit/command.h"
#include "kit/fieldedit.h"
#include "kit/fieldvalue.h"
#include "kit/picture.h"

namespace kit {
namespace {

// Sends each character as its own CmdChar and ignores the answers, so refused characters are
// simply skipped. The cast keeps bytes above 127 from turning negative on their way to the
// command's argument.
void Type(LineEditor& e, std::string_view s) {
  for (char c : s) e.HandleCommand(CmdChar, static_cast<uint8_t>(c));
}

TEST(KitPicture, MaskCharactersTakeTheirCharacters) {
  struct Case {
    const char* mask;
    size_t pos;
    char in;
    char out;
  };
  const Case cases[] = {
      {"X", 0, 'a', 'a'},     {"X", 7, '%', '%'},   {"!", 3, 'a', 'A'},     {"!", 0, '1', '1'},  {"9", 0, '5', '5'},
      {"9", 0, 'a', 0},       {"9", 0, '-', 0},     {"#", 0, '-', '-'},     {"#", 0, '.', '.'},  {"#", 0, 'x', 0},
      {"99/99", 2, '/', '/'}, {"99/99", 2, '1', 0}, {"99/99", 4, '7', '7'}, {"9X", 5, 'q', 'q'},
  };
  for (const Case& c : cases) {
    Picture p(c.mask);
    EXPECT_EQ(p.Accept(c.pos, static_cast<uint8_t>(c.in)), static_cast<uint8_t>(c.out))
        << c.mask << " at " << c.pos << " with '" << c.in << "'";
  }
  EXPECT_EQ(Picture("!").Accept(0, 0x84), 0x8E);  // CP437 a umlaut
  EXPECT_TRUE(Picture("###.##").IsNumeric());
  EXPECT_EQ(Picture("###.##").Decimals(), 2);
  EXPECT_FALSE(Picture("X").IsNumeric());
}

TEST(KitLineEditor, PictureRefusesWrongCharacters) {
  LineEditor e(4, 4, Picture("9999"));
  Type(e, "1a2b34");
  EXPECT_EQ(e.Text(), "1234");
  // Reading the flag clears it, so the second call reports nothing although the letters were
  // refused earlier.
  EXPECT_TRUE(e.TakeRefused());
  EXPECT_FALSE(e.TakeRefused());
  // Full: nothing more goes in; the whole text stays shown.
  e.HandleCommand(CmdEnd, 0);
  Type(e, "5");
  EXPECT_EQ(e.Text(), "1234");
  EXPECT_EQ(e.Shown(), "1234");
  EXPECT_EQ(e.CursorColumn(), 4u);
  // Backspace at the end takes the last character.
  e.HandleCommand(CmdBack, 0);
  EXPECT_EQ(e.Text(), "123");
  // A one-character field takes a new character in place of its own.
  LineEditor one(1, 1, Picture("!"));
  // End cannot move past the only character here, so the typed c lands on B and replaces it, in
  // upper case, instead of being refused for want of room.
  one.SetText("B");
  one.HandleCommand(CmdEnd, 0);
  Type(one, "c");
  EXPECT_EQ(one.Text(), "C");
}

TEST(KitLineEditor, UpperCasePicture) {
  LineEditor e(10, 30, Picture("!"));
  Type(e, "customers.dat");
  EXPECT_EQ(e.Text(), "CUSTOMERS.DAT");
}

TEST(KitLineEditor, EditingCommands) {
  LineEditor e(20, 30);
  e.SetText("hello world");
  e.HandleCommand(CmdEnd, 0);
  e.HandleCommand(CmdBack, 0);
  EXPECT_EQ(e.Text(), "hello worl");
  e.HandleCommand(CmdHome, 0);
  e.HandleCommand(CmdDel, 0);
  EXPECT_EQ(e.Text(), "ello worl");
  // In "ello worl" the next word starts at position 5, after the blank. Deleting to the end from
  // there therefore leaves the blank, giving "ello ".
  e.HandleCommand(CmdWordRight, 0);
  EXPECT_EQ(e.CursorPos(), 5u);
  e.HandleCommand(CmdDelEol, 0);
  EXPECT_EQ(e.Text(), "ello ");
  e.HandleCommand(CmdIns, 0);  // overwrite
  e.HandleCommand(CmdHome, 0);
  Type(e, "J");
  EXPECT_EQ(e.Text(), "Jllo ");
  // Restore goes back to the text last given to SetText, undoing all the edits since then and not
  // just the latest.
  e.HandleCommand(CmdRestore, 0);
  EXPECT_EQ(e.Text(), "hello world");
  e.HandleCommand(CmdDelLine, 0);
  EXPECT_EQ(e.Text(), "");
  // A false result tells the caller that the command is not an editing one and is still to be
  // dealt with.
  EXPECT_FALSE(e.HandleCommand(CmdNextField, 0));
}

// Entering a field selects its text: a printable character replaces it, an
// editing key or a click starts an edit of it. A field that starts with the
// program directory is added to instead. The cursor stands after the text,
// also in a full field.
TEST(KitLineEditor, EnteringAFieldSelectsItsTextForTyping) {
  struct Case {
    const char* text;
    size_t max;
    uint8_t first;  // a command before the typing (CmdNone: none)
    const char* typed;
    const char* result;
  };
  const Case cases[] = {
      {"", 30, CmdNone, "ab", "ab"},
      {"New Field", 30, CmdNone, "Title", "Title"},
      {"*.DAT", 255, CmdNone, "/data/people", "/data/people"},
      {"/prog/dir/", 30, CmdNone, "ADDR", "/prog/dir/ADDR"},  // the program directory
      {"/prog/dirx", 30, CmdNone, "A", "A"},
      {"abc", 30, CmdEnd, "d", "abcd"},
      {"abc", 30, CmdHome, "x", "xabc"},
      {"abc", 30, CmdLeft, "x", "abxc"},
      {"abc", 30, CmdRight, "x", "abcx"},
      {"abc", 30, CmdBack, "x", "abx"},
      {"abc", 30, CmdDel, "x", "abcx"},
      {"abcde", 5, CmdNone, "", "abcde"},
      {"abcde", 5, CmdBack, "x", "abcdx"},
      {"x", 1, CmdNone, "y", "y"},
  };
  LineEditor::SetAddToPrefix("/prog/dir/");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    LineEditor e(10, c.max);
    e.SetText(c.text);
    e.EnterField();
    EXPECT_EQ(e.CursorPos(), std::string_view(c.text).size());
    if (c.first != CmdNone) e.HandleCommand(c.first, 0);
    Type(e, c.typed);
    EXPECT_EQ(e.Text(), c.result);
  }
  // A click puts the cursor where it was clicked.
  LineEditor e(10, 30);
  e.SetText("abcdef");
  e.EnterField();
  e.ClickAt(2);
  Type(e, "x");
  EXPECT_EQ(e.Text(), "abxcdef");
  LineEditor::SetAddToPrefix("");
}

// The editing keys do what they say in an empty, a partly filled and a full
// field, entered as a dialog enters it: Backspace takes the character before
// the cursor, Del the one under it.
TEST(KitLineEditor, EditingKeysActAtTheCursorWhateverTheFieldHolds) {
  struct Case {
    const char* text;
    size_t width, max;
    bool number;
    uint8_t command;
    const char* after;  // the text after the key
    size_t cursor;      // the cursor after the key
    const char* typed;  // then typed
    const char* result;
  };
  const Case cases[] = {
      {"", 5, 5, false, CmdBack, "", 0, "x", "x"},
      {"", 5, 5, false, CmdDel, "", 0, "x", "x"},
      {"", 5, 5, false, CmdLeft, "", 0, "x", "x"},
      {"", 5, 5, false, CmdRight, "", 0, "x", "x"},
      {"", 5, 5, false, CmdHome, "", 0, "x", "x"},
      {"", 5, 5, false, CmdEnd, "", 0, "x", "x"},
      {"Jo", 5, 5, false, CmdBack, "J", 1, "x", "Jx"},
      {"Jo", 5, 5, false, CmdDel, "Jo", 2, "x", "Jox"},
      {"Jo", 5, 5, false, CmdLeft, "Jo", 1, "x", "Jxo"},
      {"Jo", 5, 5, false, CmdRight, "Jo", 2, "x", "Jox"},
      {"Jo", 5, 5, false, CmdHome, "Jo", 0, "x", "xJo"},
      {"Jo", 5, 5, false, CmdEnd, "Jo", 2, "x", "Jox"},
      {"Jon", 3, 3, false, CmdBack, "Jo", 2, "x", "Jox"},
      {"Jon", 3, 3, false, CmdDel, "Jon", 3, "", "Jon"},
      {"Jon", 3, 3, false, CmdLeft, "Jon", 2, "", "Jon"},
      {"Jon", 3, 3, false, CmdRight, "Jon", 3, "", "Jon"},
      {"Jon", 3, 3, false, CmdHome, "Jon", 0, "", "Jon"},
      {"Jon", 3, 3, false, CmdEnd, "Jon", 3, "", "Jon"},
      // Full and wider than shown: the field scrolls.
      {"abcdefgh", 4, 8, false, CmdBack, "abcdefg", 7, "x", "abcdefgx"},
      {"abcdefgh", 4, 8, false, CmdLeft, "abcdefgh", 7, "", "abcdefgh"},
      // A one-character field.
      {"B", 1, 1, false, CmdBack, "", 0, "c", "c"},
      {"B", 1, 1, false, CmdDel, "B", 1, "c", "c"},
      {"B", 1, 1, false, CmdLeft, "B", 0, "c", "c"},
      {"B", 1, 1, false, CmdHome, "B", 0, "", "B"},
      {"B", 1, 1, false, CmdEnd, "B", 1, "", "B"},
      // A full number field: "18", Backspace, "2" is 12.
      {"18", 2, 2, true, CmdBack, "1", 1, "2", "12"},
      {"18", 2, 2, true, CmdLeft, "18", 1, "", "18"},
      {"18", 2, 2, true, CmdHome, "18", 0, "", "18"},
      {"1937", 4, 4, true, CmdBack, "193", 3, "8", "1938"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " in " + std::to_string(c.max) + ", command " + std::to_string(c.command));
    LineEditor e(c.width, c.max, Picture(c.number ? "9" : "X"));
    if (c.number) e.SetNumber(true, 0);
    e.SetText(c.text);
    e.EnterField();
    EXPECT_TRUE(e.HandleCommand(c.command, 0));
    EXPECT_EQ(e.Text(), c.after);
    EXPECT_EQ(e.CursorPos(), c.cursor);
    // Shown in the field or just after it.
    EXPECT_LE(e.CursorColumn(), c.width);
    Type(e, c.typed);
    EXPECT_EQ(e.Text(), c.result);
  }
}

TEST(KitLineEditor, ScrollsSidewaysPastTheShownWidth) {
  LineEditor e(5, 79);
  Type(e, "abcdefgh");
  EXPECT_EQ(e.Text(), "abcdefgh");
  // After eight characters the cursor is at position 8. Five columns ending there begin at 4, so
  // the window shows "efgh" and a blank for the cursor, in column 8 - 4 = 4.
  EXPECT_EQ(e.FirstShown(), 4u);
  EXPECT_EQ(e.Shown(), "efgh ");
  EXPECT_EQ(e.CursorColumn(), 4u);
  e.HandleCommand(CmdHome, 0);
  EXPECT_EQ(e.Shown(), "abcde");
  // A long path is kept whole, never cut to the width.
  std::string path(200, 'p');
  e.SetText(path);
  // The limit is the maximum length, 79, and not the five columns shown.
  EXPECT_EQ(e.Text().size(), 79u);
}

TEST(KitLineEditor, ReadOnlyRefusesEdits) {
  LineEditor e(10, 10);
  e.SetText("abc");
  e.SetReadOnly(true);
  Type(e, "x");
  e.HandleCommand(CmdDel, 0);
  e.HandleCommand(CmdDelLine, 0);
  EXPECT_EQ(e.Text(), "abc");
  // Moving the cursor still works; only changes are refused.
  e.HandleCommand(CmdEnd, 0);
  EXPECT_EQ(e.CursorPos(), 3u);
}

TEST(KitLineEditor, SignedNumbersTakeASign) {
  LineEditor e(6, 6, Picture("9"));
  // Without SetSigned the mask 9 refuses the minus and takes the digits after it.
  Type(e, "-12");
  EXPECT_EQ(e.Text(), "12");
  e.SetText("");
  e.SetSigned(true);
  Type(e, "-12");
  EXPECT_EQ(e.Text(), "-12");
}

// Store checks the text before it writes, so the bound variable keeps its old value when the text
// is refused. Load formats the variable as it is at the time of the call.
TEST(KitFieldValue, RangesAndNumbers) {
  uint16_t w = 7;
  WordValue wv(w, 1, 9999);
  EXPECT_EQ(wv.Load(), "7");
  EXPECT_EQ(wv.Store("0"), StoreResult::OutOfRange);
  // 10000 fits in 16 bits, so it is the range of the field that refuses it. The much longer number
  // further down fits no 16-bit variable and is also reported as out of range, not as a bad
  // number.
  EXPECT_EQ(wv.Store("10000"), StoreResult::OutOfRange);
  EXPECT_EQ(w, 7);
  EXPECT_EQ(wv.Store(" 250 "), StoreResult::Stored);
  EXPECT_EQ(w, 250);
  EXPECT_EQ(wv.Store("12x"), StoreResult::BadNumber);
  EXPECT_EQ(wv.Store("99999999999999"), StoreResult::OutOfRange);

  uint8_t b = 0;
  ByteValue bv(b, 0, 255);
  // 256 must be refused before it is narrowed to a byte, where it would become 0 and pass the
  // range check.
  EXPECT_EQ(bv.Store("256"), StoreResult::OutOfRange);
  EXPECT_EQ(bv.Store(""), StoreResult::Stored);
  EXPECT_EQ(b, 0);

  int32_t l = 0;
  LongValue lv(l, -100, 100);
  EXPECT_TRUE(lv.IsSigned());
  EXPECT_EQ(lv.Store("-100"), StoreResult::Stored);
  EXPECT_EQ(l, -100);

  char c = 'a';
  CharValue cv(c, 'A', 'Z');
  // The range is compared by character code and nothing is converted to upper case, so q lies
  // above Z.
  EXPECT_EQ(cv.Store("q"), StoreResult::OutOfRange);
  EXPECT_EQ(cv.Store("Q"), StoreResult::Stored);
  EXPECT_EQ(c, 'Q');

  double r = 1.5;
  RealValue rv(r, -1.5e38, 1.5e38, 2);
  EXPECT_EQ(rv.Load(), "1.50");
  EXPECT_EQ(rv.Store("-3.25"), StoreResult::Stored);
  EXPECT_DOUBLE_EQ(r, -3.25);
  // A double could hold 1e39; the upper limit of 1.5e38 is what refuses it.
  EXPECT_EQ(rv.Store("1e39"), StoreResult::OutOfRange);
  EXPECT_EQ(rv.Store("1.2.3"), StoreResult::BadNumber);
  r = 1e30;
  // Large values are written out in digits and not with an exponent, so the text begins with 1000
  // and not with 1e.
  EXPECT_EQ(rv.Load().substr(0, 4), "1000");

  std::string s = "abc";
  TextValue tv(s, 5);
  tv.Store("abcdefgh");
  // Text that is too long is cut to the length given, here 5, before it reaches the string.
  EXPECT_EQ(s, "abcde");
}

// A number field takes a number as people type it, whatever its picture's
// places: digits, one "." (typed again it moves to the decimals), at most
// the field's decimals after it, a leading "-"; what it refuses it says.
TEST(KitLineEditor, NumberFieldsTakeNumbersAsTyped) {
  struct Case {
    const char* picture;
    size_t max;
    int decimals;
    bool isSigned;
    const char* start;
    const char* typed;
    const char* result;
    const char* refusal;  // the last refusal's text ("" when none)
  };
  const Case cases[] = {
      {"####.##", 7, 2, true, "0.00", "15.75", "15.75", ""},
      {"####.##", 7, 2, true, "0.00", "12.34", "12.34", ""},
      {"####.##", 7, 2, true, "0.00", "123.45", "123.45", ""},
      {"####.##", 7, 2, true, "0.00", "1234.56", "1234.56", ""},
      {"####.##", 7, 2, true, "0.00", "-3.5", "-3.5", ""},
      {"####.##", 7, 2, true, "0.00", "15.755", "15.75", "Only 2 decimal places"},
      {"####.##", 7, 2, true, "0.00", "1.2.5", "1.25", ""},  // a second "." is where the cursor is
      {"####.##", 7, 2, true, "15.00", "", "15.00", ""},
      {"####.##", 7, 2, true, "0.00", "4-", "4", "Only digits, one \".\" and a leading \"-\""},
      {"####.##", 7, 2, true, "0.00", "12345678", "1234", "Only 4 places before the point"},
      // The number must fit the field once its decimals are shown.
      {"######.#", 8, 1, true, "0.0", "1234567", "123456", "Only 6 places before the point"},
      {"####.##", 7, 2, true, "0.00", "-1234", "-123", "Only 4 places before the point"},
      {"9999", 4, 0, false, "0", "12345", "1234", "The field holds no more characters"},
      {"9999", 4, 0, false, "0", "1937", "1937", ""},
      {"9999", 4, 0, false, "0", "19.", "19", "Only digits"},
      {"9999", 4, 0, true, "0", "-12", "-12", ""},
      {"############.##", 15, 2, true, "0.00", "15.75", "15.75", ""},
      {"99", 2, 0, false, "5", "x", "5", "Only digits"},  // refused: the text stays
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.picture) + " " + c.typed);
    LineEditor e(c.max, c.max, Picture(c.picture));
    e.SetSigned(c.isSigned);
    e.SetNumber(true, c.decimals);
    e.SetText(c.start);
    e.EnterField();
    Type(e, c.typed);
    EXPECT_EQ(e.Text(), c.result);
    EXPECT_EQ(e.TakeRefused(), *c.refusal != 0);
    if (*c.refusal != 0) {
      EXPECT_EQ(e.RefusalText(), c.refusal);
    }
  }
}

}  // namespace
}  // namespace kit
