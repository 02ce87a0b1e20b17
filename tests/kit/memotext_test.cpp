// The memo editor's text: inserting, deleting, wrapping and the limit.
#include <gtest/gtest.h>

#include <cstring>

#include "kit/memotext.h"

namespace kit {
namespace {

std::vector<std::string> Shown(const MemoText& m) {
  std::vector<std::string> out;
  for (size_t i = 0; i < m.Lines().size(); ++i) out.push_back(m.LineText(i));
  return out;
}

TEST(KitMemoText, LoadsUpToTheEndMarkAndSavesWithIt) {
  MemoText m(100);
  const char buf[] = "one\r\ntwo\x1Ajunk";
  m.Load(std::string_view(buf, sizeof buf - 1));
  EXPECT_EQ(m.Text(), "one\r\ntwo");
  EXPECT_EQ(Shown(m), (std::vector<std::string>{"one", "two"}));
  char out[12];
  std::memset(out, '#', sizeof out);
  ASSERT_TRUE(m.Save(out, sizeof out));
  EXPECT_EQ(std::string(out, 10), std::string("one\r\ntwo\x1A\0", 10));
  EXPECT_FALSE(m.Save(out, 8));  // no room for the end mark
}

TEST(KitMemoText, WrapsAtTheLastBlankThatFits) {
  MemoText m(200, 10);
  m.Load("the quick brown fox jumps\r\nabcdefghijklmnop");
  EXPECT_EQ(Shown(m), (std::vector<std::string>{"the quick ", "brown fox ", "jumps", "abcdefghij", "klmnop"}));
  m.SetWrapWidth(20);
  EXPECT_EQ(Shown(m), (std::vector<std::string>{"the quick brown fox ", "jumps", "abcdefghijklmnop"}));
  // The text is unchanged by wrapping.
  EXPECT_EQ(m.Text(), "the quick brown fox jumps\r\nabcdefghijklmnop");
}

TEST(KitMemoText, InsertsAndRewrapsAsYouType) {
  MemoText m(200, 10);
  for (char c : std::string("hello big world")) m.InsertChar(static_cast<uint8_t>(c));
  EXPECT_EQ(Shown(m), (std::vector<std::string>{"hello big ", "world"}));
  EXPECT_EQ(m.CursorLine(), 1u);
  EXPECT_EQ(m.CursorColumn(), 5u);
  m.NewLine();
  m.InsertChar('x');
  EXPECT_EQ(m.Text(), "hello big world\r\nx");
  EXPECT_EQ(m.CursorLine(), 2u);
  EXPECT_EQ(m.Percent(), 100);
}

TEST(KitMemoText, DeletesCharactersAndLineBreaksAsOne) {
  MemoText m(200, 40);
  m.Load("ab\r\ncd");
  m.SetCursor(2);  // before the break
  m.Delete();
  EXPECT_EQ(m.Text(), "abcd");
  m.SetCursor(2);
  m.NewLine();
  EXPECT_EQ(m.Text(), "ab\r\ncd");
  m.Backspace();  // removes the whole CR LF
  EXPECT_EQ(m.Text(), "abcd");
  m.Load("one\r\ntwo\r\nthree");
  m.Down();
  m.DeleteLine();
  EXPECT_EQ(m.Text(), "one\r\nthree");
  m.SetCursor(0);
  m.DeleteWord();
  EXPECT_EQ(m.Text(), "\r\nthree");
  m.DeleteToLineEnd();
  m.Delete();
  EXPECT_EQ(m.Text(), "three");
}

TEST(KitMemoText, RefusesTextBeyondItsLimit) {
  MemoText m(6);  // five characters and the end mark
  m.Load("abcd");
  m.TextEnd();
  EXPECT_TRUE(m.InsertChar('e'));
  EXPECT_FALSE(m.InsertChar('f'));
  EXPECT_FALSE(m.NewLine());
  EXPECT_EQ(m.Text(), "abcde");
  // Overwriting needs no room.
  m.SetInsertMode(false);
  m.TextStart();
  EXPECT_TRUE(m.InsertChar('X'));
  EXPECT_EQ(m.Text(), "Xbcde");
  // A loaded text longer than the limit is cut, never half a CR LF.
  MemoText n(5);
  n.Load("abc\r\nd");
  EXPECT_EQ(n.Text(), "abc");
}

TEST(KitMemoText, ReadOnlyRefusesEveryEdit) {
  MemoText m(100);
  m.Load("keep");
  m.SetReadOnly(true);
  EXPECT_FALSE(m.InsertChar('x'));
  EXPECT_FALSE(m.Delete());
  EXPECT_FALSE(m.NewLine());
  EXPECT_FALSE(m.DeleteLine());
  EXPECT_EQ(m.Text(), "keep");
  EXPECT_FALSE(m.Modified());
}

TEST(KitMemoText, CursorKeepsItsColumnUpAndDown) {
  MemoText m(200, 40);
  m.Load("long line here\r\nab\r\nanother long line");
  m.SetCursor(10);
  m.Down();
  EXPECT_EQ(m.CursorLine(), 1u);
  EXPECT_EQ(m.CursorColumn(), 2u);  // the short line's end
  m.Down();
  EXPECT_EQ(m.CursorColumn(), 10u);  // back to the wanted column
  m.LineStart();
  EXPECT_EQ(m.CursorColumn(), 0u);
  m.LineEnd();
  EXPECT_EQ(m.CursorColumn(), 17u);
  m.Up();
  m.Up();
  EXPECT_EQ(m.CursorLine(), 0u);
  m.WordRight();
  EXPECT_EQ(m.Cursor(), 16u);  // over the line break to the next word
  m.Tab();
  EXPECT_EQ(m.Text().substr(14, 3), "\r\n ");
}

}  // namespace
}  // namespace kit
