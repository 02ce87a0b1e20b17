// Message boxes, questions, message dialogs, line wrapping, the database
// error box, the wait window and the progress window, driven headless.
#include "app/dialogs/messagebox.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/dialogs/framework.h"
#include "engine/status.h"
#include "frame_session.h"
#include "kit/keys.h"
#include "kit/screen.h"

using namespace engine;
using namespace app;

using frame_test::FrameSession;

namespace {

const std::string Question = "Are you sure you want to exit Vesmara?";

// Screen cells of the message box built for text: the button (n = 0 the
// first, 1 the second of two) and the close box mark.
void ButtonCell(const std::string& text, int n, int& col, int& row) {
  // Two buttons 12 columns apart take 20 columns and are centred in the box. For a width of 34 the
  // first starts at inside column (34 - 20) / 2 + 1 = 8 and the second at 20. The extra 2 puts the
  // click inside the button, and the button row is the last but one of the box.
  const MessageBoxLayout l = LayoutMessageBox(text);
  const int c = (l.width - 20) / 2 + 1 + 12 * n;
  col = l.x1 + c - 1 + 2;
  row = l.y1 + l.height - 2;
}
void CloseCell(const std::string& text, int& col, int& row) {
  const MessageBoxLayout l = LayoutMessageBox(text);
  col = l.x1 + 1;
  // The mark is on the frame, one row above the inside of the box.
  row = l.y1 - 1;
}

}  // namespace

// The result is turned round: true means "do not go on". Leaving by Escape or by the close box
// therefore counts as "No", and a caller that tests for true stops in those cases as well.
TEST(FrameMessageBox, AskYesNoIsTrueOnlyWhenTheUserDeclines) {
  struct Case {
    const char* name;
    bool expected;
    // The lambdas capture nothing, so they convert to plain function pointers.
    void (*script)(FrameSession&);
  };
  const Case cases[] = {
      {"Enter on the default", false, [](FrameSession& s) { s->PushKey(kit::key::Enter); }},
      {"Y hot key", false, [](FrameSession& s) { s->PushText("y"); }},
      {"Alt-Y", false, [](FrameSession& s) { s->PushKey(kit::AltKey('Y')); }},
      {"click on Yes", false,
       [](FrameSession& s) {
         int c, r;
         ButtonCell(Question, 0, c, r);
         s->PushClick(c, r);
       }},
      {"N hot key", true, [](FrameSession& s) { s->PushText("n"); }},
      {"click on No", true,
       [](FrameSession& s) {
         int c, r;
         ButtonCell(Question, 1, c, r);
         s->PushClick(c, r);
       }},
      {"Escape", true, [](FrameSession& s) { s->PushKey(kit::key::Esc); }},
      {"Tab to No, Enter", true,
       [](FrameSession& s) {
         s->PushKeys({kit::key::Tab, kit::key::Enter});
       }},
      {"close box", true,
       [](FrameSession& s) {
         int c, r;
         CloseCell(Question, c, r);
         s->PushClick(c, r);
       }},
  };
  for (const Case& c : cases) {
    // A new session for each case, so a key or a button release left over from one case cannot
    // answer the next.
    FrameSession s;
    c.script(s);
    EXPECT_EQ(AskYesNo(" Warning ", Question), c.expected) << c.name;
    // (the close box answers on the press; its release is dropped later)
    if (std::string(c.name) != "close box") {
      EXPECT_EQ(s->Pending(), 0u) << c.name;
    }
    EXPECT_EQ(kit::stack::Windows().size(), 0u) << c.name << ": the box is gone";
    EXPECT_GE(s->AskedWith(Question), 1) << c.name;
  }
}

TEST(FrameMessageBox, AQuestionThatCannotBeShownIsDeclined) {
  // The narrowest message box is 34 columns wide, and the screen has 20.
  FrameSession s(20, 5);  // no box fits
  EXPECT_TRUE(AskYesNo(" Delete File? ", "Delete CUSTOMER.DAT?"));
  // AskChoice gives the number of the button, and a box that cannot be shown counts as the second
  // one, the refusal.
  EXPECT_EQ(AskChoice(" Confirm ", "Go on?", "&Yes", "&No"), 2);
  MessageBox(" Error! ", "nothing can be shown");  // returns at once
  // None of the three calls tried to read a key. A program that waited here would be waiting on a
  // box the user cannot see.
  EXPECT_EQ(s->DryReads(), 0);
}

TEST(FrameMessageBox, MessageBoxShowsTitleTextAndOkAndClosesOnEnter) {
  FrameSession s;
  s->PushKey(kit::key::Enter);
  MessageBox(" Error! ", "The file X.DAT could not be found.");
  ASSERT_EQ(s->Waits().size(), 1u);
  const std::string& shown = s->Waits()[0];
  EXPECT_NE(shown.find(" Error! "), std::string::npos);
  EXPECT_NE(shown.find("The file X.DAT could not be found."), std::string::npos);
  EXPECT_NE(shown.find("Ok"), std::string::npos);
  EXPECT_NE(shown.find("[\xE2\x96\xA0]"), std::string::npos) << "the close box [■]";
  EXPECT_EQ(kit::stack::Windows().size(), 0u);
}

TEST(FrameMessageBox, TextKeepsItsAmpersands) {
  FrameSession s;
  // In a button label "&" marks the hot key, as in "&Yes", but in the text of the box it is an
  // ordinary character.
  MessageBox(" Information ", "Smith & Sons");
  ASSERT_EQ(s->Waits().size(), 1u);
  EXPECT_NE(s->Waits()[0].find("Smith & Sons"), std::string::npos);
}

TEST(FrameMessageBox, Layout) {
  struct Case {
    std::string text;
    int rows;
    std::vector<std::string> lines;
    int width, x1, y1, x2, y2;
  };
  // Longer than the 63 characters a line can hold, and without a blank to break at, so it has to
  // be cut inside the word.
  const std::string longWord(70, 'w');
  std::string words;
  while (words.size() < 300) words += "abcdefghi ";
  // The width is the longest line plus 4, but at least 34; the height is the number of lines plus
  // 4; both are centred. "Done." on 80 by 25 gives x1 = (80 - 34) / 2 + 1 = 24 and y1 = (25 - 5) /
  // 2 + 1 = 11. The long word gives a width of 63 + 4 = 67 and so x1 = 7. On 50 rows the division
  // rounds down: 45 / 2 + 1 = 23.
  std::vector<Case> cases = {
      {"Done.", 25, {"Done."}, 34, 24, 11, 57, 15},
      {"x " + longWord, 25, {"x", std::string(63, 'w'), std::string(7, 'w')}, 67, 7, 10, 73, 16},
      {"Done.", 43, {"Done."}, 34, 24, 20, 57, 24},
      {"Done.", 50, {"Done."}, 34, 24, 23, 57, 27},
  };
  for (const Case& c : cases) {
    FrameSession s(80, c.rows);
    const MessageBoxLayout l = LayoutMessageBox(c.text);
    EXPECT_EQ(l.lines, c.lines) << c.text;
    EXPECT_EQ(l.width, c.width) << c.text;
    EXPECT_EQ(l.height, static_cast<int>(c.lines.size()) + 4);
    EXPECT_EQ(l.x1, c.x1) << c.text;
    EXPECT_EQ(l.y1, c.y1) << c.text;
    EXPECT_EQ(l.x2, c.x2) << c.text;
    EXPECT_EQ(l.y2, c.y2) << c.text;
  }
  // 300 characters: four lines of whole words, the rest not shown.
  FrameSession s;
  const MessageBoxLayout l = LayoutMessageBox(words);
  ASSERT_EQ(l.lines.size(), 4u);
  for (const std::string& line : l.lines) {
    EXPECT_LE(line.size(), 63u);
    EXPECT_NE(line.back(), ' ');
  }
  // Each word takes 10 characters with its blank. Six words are 59 characters without the last
  // blank, and a seventh would need 69. Four lines show 24 of the 30 words.
  EXPECT_EQ(l.lines[0], words.substr(0, 59));
}

TEST(FrameMessageBox, WrapLine) {
  struct Case {
    std::string text;
    size_t width;
    bool pad, skip;
    std::string line, rest;
  };
  // CR LF, a lone CR and a lone LF each end a line, and the pair counts once. Without a line end
  // in reach, the text breaks at the last blank that fits, or at the width if there is none. The
  // skip flag drops the blank at the break; without it the rest starts with that blank, as in "
  // ghi jkl". The pad flag fills the line with blanks to the full width.
  const std::vector<Case> cases = {
      {"abc", 10, false, false, "abc", ""},
      {"abc\r\ndef", 10, false, false, "abc", "def"},
      {"abc\rdef", 10, false, false, "abc", "def"},
      {"abcdefghijklmnopqrstuvwxyz", 10, false, false, "abcdefghij", "klmnopqrstuvwxyz"},
      {"ab\r\ncdefghijklmnop", 10, false, false, "ab", "cdefghijklmnop"},
      {"abcd fghij klmno", 10, false, true, "abcd fghij", "klmno"},  // blank exactly at W
      {"abc def ghi jkl", 10, false, true, "abc def", "ghi jkl"},    // back to the last blank
      {"abc def ghi jkl", 10, false, false, "abc def", " ghi jkl"},
      {"abc def", 10, true, false, "abc def   ", ""},
      {"\r\nabc", 10, false, false, "", "abc"},
      {"x", 10, false, false, "x", ""},
      {"\n", 10, false, false, "", ""},
      {" ", 10, false, true, "", ""},
  };
  for (const Case& c : cases) {
    std::string line, rest;
    WrapLine(line, c.text, rest, c.width, c.pad, c.skip);
    EXPECT_EQ(line, c.line) << "[" << c.text << "]";
    EXPECT_EQ(rest, c.rest) << "[" << c.text << "]";
  }
  // Text and rest may be one string.
  std::string text = "first line\r\nsecond", line;
  // This is how a caller can take line after line from one string. It works only if text is no
  // longer needed by the time rest is written.
  WrapLine(line, text, text, 63, false, true);
  EXPECT_EQ(line, "first line");
  EXPECT_EQ(text, "second");
}

TEST(FrameMessageBox, MessageDialogLinesAndWidth) {
  std::string forty;
  for (int i = 0; i < 40; ++i) forty += "line " + std::to_string(i) + "\r\n";
  const std::vector<std::string> lines = MessageDialogLines(forty);
  // 40 lines go in and 17 come out; those beyond the limit are dropped without a sign.
  ASSERT_EQ(lines.size(), 17u);
  EXPECT_EQ(lines[0], "line 0");
  EXPECT_EQ(lines[16], "line 16");
  // Nothing after a zero byte counts.
  EXPECT_EQ(MessageDialogLines(std::string_view("one\0two", 7)), std::vector<std::string>{"one"});

  // The width: 38 at least, or the title's length + 8.
  struct Case {
    std::string title;
    int width;
  };
  // A title of 6 characters would need 14, so the minimum of 38 applies; a title of 40 needs 48.
  for (const Case& c : {Case{" Note ", 38}, Case{std::string(40, 'T'), 48}}) {
    FrameSession s;
    MessageDialog(c.title, "Hi", 0);
    ASSERT_EQ(s->Waits().size(), 1u);
    int widest = 0;
    for (const std::string& row : s->WaitRows()[0]) {
      // The width is measured on the screen: the columns strictly between the upper left corner
      // 0xDA and the upper right corner 0xBF of the same row. Rows without both corners are passed
      // over.
      const size_t a = row.find('\xDA'), b = row.rfind('\xBF');
      if (a != std::string::npos && b != std::string::npos && b > a)
        widest = std::max(widest, static_cast<int>(b - a - 1));
    }
    EXPECT_EQ(widest, c.width) << c.title;
  }
}

TEST(FrameMessageBox, MessageDialogResultsForEveryButtonSet) {
  struct Case {
    int set;
    std::vector<uint16_t> keys;
    int result;
  };
  // Answers keep their numbers in every set: 0 for Enter in sets 0 and 1, 1 for "c", 2 for "y", 3
  // for "n". Escape takes the mildest answer the set has: 1 in sets 1 and 3, 3 in set 2, and 0 in
  // set 0, which has nothing else.
  const std::vector<Case> cases = {
      {0, {kit::key::Enter}, 0},
      {0, {kit::key::Esc}, 0},
      {1, {kit::key::Enter}, 0},
      {1, {'c'}, 1},
      {1, {kit::key::Esc}, 1},
      {2, {kit::key::Enter}, 2},
      {2, {'y'}, 2},
      {2, {'n'}, 3},
      {2, {kit::key::Esc}, 3},
      {3, {'y'}, 2},
      {3, {'n'}, 3},
      {3, {'c'}, 1},
      {3, {kit::key::Esc}, 1},
  };
  for (const Case& c : cases) {
    FrameSession s;
    // The table mixes plain characters with full key codes. Values below 0x100 are turned into
    // character keys, the others are passed as they are.
    for (uint16_t k : c.keys) s->PushKey(k < 0x100 ? kit::CharKey(static_cast<uint8_t>(k)) : k);
    EXPECT_EQ(MessageDialog(" Confirm ", "Save the changes?", c.set), c.result)
        << "set " << c.set << " key " << c.keys[0];
    EXPECT_EQ(kit::stack::Windows().size(), 0u);
  }
}

TEST(FrameMessageBox, DatabaseErrorTitlesAndTexts) {
  struct Case {
    int16_t code;
    std::string text;
  };
  const std::vector<Case> cases = {
      {8100, "Too Many Retries"},      {8101, "Record Modified"}, {8102, "Record Deleted"},
      {8103, "Error Undoing Changes"}, {8108, "Out Of Memory"},   {10000, EngineErrorText(10000).Str()},
  };
  for (const Case& c : cases) {
    FrameSession s;
    SetEngineError(c.code);
    ShowDatabaseError();
    ASSERT_EQ(s->Waits().size(), 1u);
    EXPECT_NE(s->Waits()[0].find(" Isam Error # " + std::to_string(c.code) + " "), std::string::npos);
    // An empty text would be found in any screen, and the next check would then prove nothing.
    EXPECT_FALSE(c.text.empty());
    EXPECT_NE(s->Waits()[0].find(c.text), std::string::npos) << c.code;
  }
  ClearEngineStatus();
}

TEST(FrameMessageBox, TheMessageLayerWithoutHooksShowsTheProgramsOwnBoxes) {
  // The hooks are global, so they are saved here and put back at the end. An empty
  // DatabaseMessages is the state in which the program's own boxes appear.
  const DatabaseMessages saved = DbMessages;
  DbMessages = DatabaseMessages{};
  {
    FrameSession s;
    s->PushKey(kit::key::Enter);
    Say(" Note ", "Nothing to import.");
    EXPECT_EQ(s->AskedWith("Nothing to import."), 1);
    s->PushText("y");
    // Declined has the same sense as AskYesNo: false means the user agreed.
    EXPECT_FALSE(Declined(" Warning! ", "Overwrite it?"));
    s->PushText("n");
    EXPECT_TRUE(Declined(" Warning! ", "Overwrite it?"));
    EXPECT_TRUE(Declined(" Warning! ", "Overwrite it?")) << "no answer is a refusal";
    EXPECT_EQ(s->AskedWith("Overwrite it?"), 3);
    // SayDatabaseError takes no argument; it reads the code from the engine status, which has to
    // be set first.
    SetEngineError(8102);
    s->PushKey(kit::key::Enter);
    SayDatabaseError();
    EXPECT_EQ(s->AskedWith(" Isam Error # 8102 "), 1);
    EXPECT_EQ(kit::stack::Windows().size(), 0u);
  }
  {
    // Installed hooks take the messages instead.
    FrameSession s;
    // The hooks below hold a reference to this local. It ends with the block, so the saved hooks
    // must be back before another message is raised.
    std::vector<std::string> seen;
    DbMessages.Show = [&](const std::string&, const std::string& text) { seen.push_back(text); };
    DbMessages.YesNo = [&](const std::string&, const std::string& text) {
      seen.push_back(text);
      return false;
    };
    DbMessages.DatabaseError = [&] { seen.push_back("error"); };
    Say(" Note ", "Nothing to import.");
    EXPECT_FALSE(Declined(" Warning! ", "Overwrite it?"));
    SayDatabaseError();
    EXPECT_EQ(seen, (std::vector<std::string>{"Nothing to import.", "Overwrite it?", "error"}));
    EXPECT_TRUE(s->Waits().empty());
  }
  ClearEngineStatus();
  DbMessages = saved;
}

TEST(FrameMessageBox, KitErrorHandlerWithAndWithoutMessage) {
  FrameSession s;
  uint16_t code = 18300;
  // With a message, the number follows it after two blanks; with an empty one, the box shows the
  // number alone.
  KitErrorHandler(code, "Cannot open the window.");
  code = 8;
  KitErrorHandler(code, "");
  ASSERT_EQ(s->Waits().size(), 2u);
  EXPECT_NE(s->Waits()[0].find("Cannot open the window.  Error = 18300"), std::string::npos);
  EXPECT_NE(s->Waits()[1].find("Error = 8"), std::string::npos);
  EXPECT_NE(s->Waits()[1].find(" Error! "), std::string::npos);
}

TEST(FrameMessageBox, WaitWindowShowsItsTextAndGoesAway) {
  FrameSession s;
  std::unique_ptr<kit::RawWindow> w;
  OpenWaitWindow(w, "Opening database...  Please wait.", 1, 0);
  ASSERT_NE(w, nullptr);
  // The inside is 52 columns wide and centred, (80 - 52) / 2 + 1 = 15, and it is a single row, so
  // Y1 equals Y2.
  EXPECT_EQ(w->X1(), 15);
  EXPECT_EQ(w->X2(), 66);
  EXPECT_EQ(w->Y1(), 10);
  EXPECT_EQ(w->Y2(), 10);
  // Shown before the work it announces, with no flush of the test's.
  EXPECT_NE(s->Row(10).find("Opening database...  Please wait."), std::string::npos);
  // Closing also empties the caller's pointer, so a second close of the same variable finds null.
  CloseWaitWindow(w);
  EXPECT_EQ(w, nullptr);
  CloseWaitWindow(w);  // null is allowed
  // The test's screen still holds the old cells until it is flushed, so the row is read only after
  // this.
  s.Flush();
  EXPECT_EQ(s->Row(10).find("Please wait"), std::string::npos);
}

TEST(FrameMessageBox, ProgressPercentWithoutOverflow) {
  struct Case {
    int32_t done, total;
    int percent;
  };
  // 30000000 * 100 is 3000000000, more than an int32_t can hold, so the product needs a wider
  // type. A total of zero or less gives 0 instead of a division, and results are kept between 0
  // and 100, as 20 of 10 and -5 of 10 show.
  const std::vector<Case> cases = {
      {0, 0, 0},
      {5, 0, 0},
      {5, -3, 0},
      {0, 10, 0},
      {5, 10, 50},
      {10, 10, 100},
      {30000000, 40000000, 75},
      {2147483647, 2147483647, 100},
      {20, 10, 100},
      {-5, 10, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ProgressWindow::Percent(c.done, c.total), c.percent) << c.done << "/" << c.total;
}

TEST(FrameMessageBox, ProgressWindowDrawsTheBarAndEscapeCancels) {
  FrameSession s;
  std::unique_ptr<ProgressWindow> p = ProgressWindow::Create(" Printing ", "Vesmara", "Version 2.18 (P)",
                                                             "Printing record ", " of ", " total records.");
  ASSERT_NE(p, nullptr);
  // True means carry on and false means the user cancelled. A total of 0 is allowed and shows 0%.
  EXPECT_TRUE(p->Update(0, 0));
  s.Flush();
  // Counts a character over the whole screen. 0xFE is the filled part of the bar and 0xB1 the part
  // still to come. The close box mark is 0xFE as well, so a count of 0 also shows that this window
  // has none.
  auto countBar = [&](uint8_t ch) {
    int n = 0;
    for (int r = 1; r <= 25; ++r)
      for (int c = 1; c <= 80; ++c) n += s->Char(c, r) == ch;
    return n;
  };
  EXPECT_EQ(countBar(0xFE), 0);
  // The bar is 50 cells long, so a cell stands for 2 percent.
  EXPECT_EQ(countBar(0xB1), 50);
  std::string screen = s->Dump();
  EXPECT_NE(screen.find("Percent Complete = 0%"), std::string::npos);

  EXPECT_TRUE(p->Update(40000000, 40000000));
  s.Flush();
  EXPECT_EQ(countBar(0xFE), 50);
  screen = s->Dump();
  EXPECT_NE(screen.find("Percent Complete = 100%"), std::string::npos);
  EXPECT_NE(screen.find("Printing record 40000000 of 40000000 total records."), std::string::npos);
  EXPECT_NE(screen.find("Escape"), std::string::npos);
  EXPECT_NE(screen.find("Version 2.18 (P)"), std::string::npos);

  s->SetTypeAhead(true);
  s->PushText("a");  // other keys are dropped
  // The key has to be taken out of the queue and not just ignored, or it would stand in front of
  // the Escape pushed next.
  EXPECT_TRUE(p->Update(1, 2));
  s->PushKey(kit::key::Esc);
  EXPECT_FALSE(p->Update(1, 2));
  // The flag is set directly, as there is no key for it in the script. The Update that reports it
  // also clears it, so the one after carries on.
  kit::SetCtrlBreakSeen(true);
  EXPECT_FALSE(p->Update(1, 2));
  EXPECT_TRUE(p->Update(1, 2)) << "Ctrl-Break cancels once";
  // The window is destroyed while the session still exists; only then can the window stack be
  // checked for leftovers.
  p.reset();
  EXPECT_EQ(kit::stack::Windows().size(), 0u);
}

TEST(FrameMessageBox, ProgressWindowThatCannotBeMadeIsNull) {
  FrameSession s(20, 5);
  // Failure is a null pointer, so a caller has to test the result before the first Update.
  EXPECT_EQ(ProgressWindow::Create("t", "p", "v", "a", "b", "c"), nullptr);
}
