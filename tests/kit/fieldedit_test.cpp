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

// An out value of 0 means the character is refused. Past the end of a mask its last character goes
// on applying: "X" takes a character at position 7, and "9X" takes q at position 5. In "99/99"
// position 2 is a literal that takes only the slash.
TEST(KitPicture, MaskCharactersTakeTheirCharacters) {
  struct Case { const char* mask; size_t pos; char in; char out; };
  const Case cases[] = {
      {"X", 0, 'a', 'a'},   {"X", 7, '%', '%'},  {"!", 3, 'a', 'A'}, {"!", 0, '1', '1'},
      {"9", 0, '5', '5'},   {"9", 0, 'a', 0},    {"9", 0, '-', 0},   {"#", 0, '-', '-'},
      {"#", 0, '.', '.'},   {"#", 0, 'x', 0},    {"99/99", 2, '/', '/'},
      {"99/99", 2, '1', 0}, {"99/99", 4, '7', '7'}, {"9X", 5, 'q', 'q'},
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
  // A one-character field keeps the cursor on its character and replaces it.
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

// A field that starts filled in (a program directory) is added to when typed
// into, not typed over; a full field puts the cursor on its last character.
TEST(KitLineEditor, EnteringAFieldPutsTheCursorAfterItsText) {
  struct Case { const char* text; size_t max; const char* typed; const char* result; };
  const Case cases[] = {
      {"", 30, "ab", "ab"},
      {"/tmp/db/", 30, "ADDR", "/tmp/db/ADDR"},
      {"abcde", 5, "", "abcde"},
      {"x", 1, "y", "y"},
  };
  for (const Case& c : cases) {
    LineEditor e(10, c.max);
    e.SetText(c.text);
    e.EnterField();
    const size_t n = std::string_view(c.text).size();
    // Text that fills the field puts the cursor on its last character: "abcde" with a maximum of 5
    // gives 4. Otherwise it stands after the text. The n > 0 test keeps n - 1 from wrapping round
    // for an empty text.
    EXPECT_EQ(e.CursorPos(), n > 0 && n >= c.max ? n - 1 : n) << c.text;
    if (c.max > 1) {
      Type(e, c.typed);
      EXPECT_EQ(e.Text(), c.result) << c.text;
    }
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

}  // namespace
}  // namespace kit
