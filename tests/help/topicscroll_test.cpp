// The scrolling help window on a compiled help file: drawing and scrolling, the cursor
// keys, word and cross-reference jumps, following and the history, and the mouse.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "help/topicscroll.h"
#include "kit/errors.h"
#include "kit/headless.h"
#include "kit/keys.h"
#include "kit/window.h"
#include "tools/helpc/helpcompiler.h"

namespace {

namespace fs = std::filesystem;
using help::TopicScrollWindow;
using namespace kit::key;

void IgnoreError(uint16_t&, const std::string&) {}

// Interior columns 11..30 (text 12..29), rows 5..9.
constexpr int X1 = 11, Y1 = 5, X2 = 30, Y2 = 9;

class ScrollTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string t = (fs::temp_directory_path() / "helpscroll-XXXXXX").string();
    dir_ = mkdtemp(t.data());
  }
  void TearDown() override {
    window_.reset();
    kit::stack::Clear();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  TopicScrollWindow* Open(const std::string& topics) {
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_TRUE(helpc::CompileHelp(".width 20\n.kind 1\n" + topics, bytes, error)) << error;
    const std::string path = dir_ + "/TEST.HLP";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    window_ = TopicScrollWindow::Create(X1, Y1, X2, Y2, kit::DefaultColorScheme(),
                                        kit::DefaultWindowOptions | kit::wFramed, path, kit::VerticalLayout, 3);
    if (window_) window_->SetErrorHandler(IgnoreError);
    return window_.get();
  }
  // Runs the keys, then Escape; the view stays where the keys left it.
  void Run(std::initializer_list<uint16_t> keys) {
    session_->PushKeys(keys);
    session_->PushKey(Esc);
    window_->Run();
  }
  std::string Row(int row) {
    session_.Flush();
    return session_->Row(Y1 + row - 1).substr(X1 - 1, X2 - X1 + 1);
  }
  // The cursor as (text column 1.., interior row 1..).
  std::pair<int, int> Cursor() const { return {window_->CursorX() - X1, window_->CursorY() - Y1 + 1}; }

  kit::HeadlessSession session_;
  std::string dir_;
  std::unique_ptr<TopicScrollWindow> window_;
};

std::string Lines(int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) s += "Line " + std::to_string(i) + "\n";
  return s;
}

TEST_F(ScrollTest, ShortTopicLeavesRowsBlankAndDownStopsAtTheLastLine) {
  TopicScrollWindow* w = Open(".topic 1 Short\nab  \ncd\n");
  ASSERT_NE(w, nullptr);
  w->ShowTopic(1);
  Run({Down, Down, Down, Down});
  EXPECT_EQ(Row(1), " ab                 ");
  EXPECT_EQ(Row(2), " cd                 ");
  EXPECT_EQ(Row(5), std::string(20, ' '));
  EXPECT_EQ(w->TopLine(), 0);
  // The compiled text ends with a line end: the empty line after it is the last.
  EXPECT_EQ(Cursor().second, w->LineCount());
  // End goes just after the last non-blank character.
  w->ShowTopic(1);
  Run({End});
  EXPECT_EQ(Cursor(), std::make_pair(3, 1));
}

TEST_F(ScrollTest, ScrollsByLinesAndPagesAndStopsAtTheEnds) {
  TopicScrollWindow* w = Open(".topic 1 Long\n" + Lines(1, 12));
  ASSERT_NE(w, nullptr);
  w->ShowTopic(1);
  // Down past the last row scrolls one line and keeps the cursor on the last row.
  Run({Down, Down, Down, Down, Down});
  EXPECT_EQ(w->TopLine(), 1);
  EXPECT_EQ(Cursor().second, 5);
  EXPECT_EQ(Row(1), " Line 2             ");
  EXPECT_EQ(Row(4), " Line 5             ");
  EXPECT_EQ(Row(5), " Line 6             ");
  Run({Up, Up, Up, Up, Up});
  EXPECT_EQ(w->TopLine(), 0);
  EXPECT_EQ(Row(1), " Line 1             ");
  EXPECT_EQ(Row(2), " Line 2             ");
  Run({Down, Down, Down, Down, Down});
  Run({PgDn});
  EXPECT_EQ(w->TopLine(), 6);
  EXPECT_EQ(Row(1), " Line 7             ");
  // PgDn near the end moves as far as there is text, cursor to the last row.
  Run({PgDn, PgDn});
  EXPECT_EQ(w->TopLine(), w->LineCount() - 5);
  // PgUp near the start stops at the start with the cursor on the first row.
  Run({PgUp, PgUp, PgUp});
  EXPECT_EQ(w->TopLine(), 0);
  EXPECT_EQ(Cursor().second, 1);
  Run({CtrlPgDn});
  EXPECT_EQ(w->TopLine(), w->LineCount() - 5);
  EXPECT_EQ(Cursor().second, 5);
  Run({CtrlPgUp});
  EXPECT_EQ(w->TopLine(), 0);
  EXPECT_EQ(Cursor(), std::make_pair(1, 1));
  // Ctrl-Z scrolls while the cursor stays on its text.
  Run({Down, kit::CtrlKey('Z')});
  EXPECT_EQ(w->TopLine(), 1);
  EXPECT_EQ(Cursor().second, 1);
}

TEST_F(ScrollTest, SidewaysScrollingHidesLeadingCharacters) {
  TopicScrollWindow* w = Open(".topic 1 Wide\n~1abcdefghijklmnopq~1r\nxyz\n");
  ASSERT_NE(w, nullptr);
  w->ShowTopic(1);
  // Right on the last text column (the 18th) scrolls one column and keeps the cursor there.
  std::initializer_list<uint16_t> rights = {Right, Right, Right, Right, Right, Right, Right, Right, Right, Right, Right,
                                            Right, Right, Right, Right, Right, Right, Right, Right, Right, Right};
  Run(rights);
  EXPECT_EQ(w->FirstColumn(), 5);
  EXPECT_EQ(Cursor().first, 18);
  EXPECT_EQ(Row(1), " efghijklmnopqr     ");
  // Home goes back to the line's start, unscrolled; Left there does nothing.
  Run({Home, Left});
  EXPECT_EQ(w->FirstColumn(), 1);
  EXPECT_EQ(Cursor().first, 1);
  EXPECT_EQ(Row(1), " abcdefghijklmnopqr ");
}

TEST_F(ScrollTest, WordKeysWalkWordsAndLines) {
  TopicScrollWindow* w = Open(".topic 1 Words\none two\nthree\n");
  ASSERT_NE(w, nullptr);
  w->ShowTopic(1);
  Run({CtrlRight});
  EXPECT_EQ(Cursor(), std::make_pair(5, 1));
  // On the last word: the end of the line's text, then the next line's start.
  Run({CtrlRight});
  EXPECT_EQ(Cursor(), std::make_pair(8, 1));
  Run({CtrlRight});
  EXPECT_EQ(Cursor(), std::make_pair(1, 2));
  // Ctrl-Left at a line's start goes to the end of the previous line.
  Run({CtrlLeft});
  EXPECT_EQ(Cursor(), std::make_pair(8, 1));
  Run({CtrlLeft});
  EXPECT_EQ(Cursor(), std::make_pair(5, 1));
  Run({CtrlLeft, CtrlLeft});
  EXPECT_EQ(Cursor(), std::make_pair(1, 1));
}

const char* const Xrefs =
    ".topic 1 Start\n"
    "Go {there|2} now\n"
    "plain\nplain\nplain\nplain\nplain\nplain\n"
    "and {back|1} too\n"
    ".topic 2 There\n"
    "Arrived.\n";

TEST_F(ScrollTest, TabJumpsBetweenCrossReferencesAndScrolls) {
  TopicScrollWindow* w = Open(Xrefs);
  ASSERT_NE(w, nullptr);
  w->ShowTopic(1);
  Run({Tab});
  EXPECT_EQ(Cursor(), std::make_pair(4, 1));
  EXPECT_EQ(w->SelectedXrefTopic(), 2);
  // The next one lies three lines below the last row: the view scrolls at once.
  Run({Tab});
  EXPECT_EQ(w->TopLine(), 3);
  EXPECT_EQ(Cursor(), std::make_pair(5, 5));
  EXPECT_EQ(w->SelectedXrefTopic(), 1);
  // None after it: nothing moves.
  Run({Tab});
  EXPECT_EQ(w->TopLine(), 3);
  EXPECT_EQ(Cursor(), std::make_pair(5, 5));
  Run({kit::key::ShiftTab});
  EXPECT_EQ(w->SelectedXrefTopic(), 2);
  EXPECT_EQ(w->TopLine(), 0);
  EXPECT_EQ(Cursor(), std::make_pair(4, 1));
}

TEST_F(ScrollTest, ShiftTabFromAnEmptyLineFindsTheCrossReferenceAbove) {
  TopicScrollWindow* w = Open(".topic 1 Gap\nGo {there|1}\n\n\nend\n");
  ASSERT_NE(w, nullptr);
  w->ShowTopic(1);
  Run({Down, Down, End, ShiftTab});
  EXPECT_EQ(Cursor(), std::make_pair(4, 1));
  EXPECT_EQ(w->SelectedXrefTopic(), 1);
}

TEST_F(ScrollTest, EnterFollowsAndAltF1RestoresTheView) {
  TopicScrollWindow* w = Open(Xrefs);
  ASSERT_NE(w, nullptr);
  w->ShowTopic(1);
  // Enter on plain text does nothing.
  Run({Enter});
  EXPECT_EQ(w->CurrentTopic(), 1);
  Run({Down, Tab, Enter});
  EXPECT_EQ(w->CurrentTopic(), 1);  // "back" leads to topic 1 itself
  EXPECT_EQ(w->TopLine(), 0);
  Run({AltF1});
  EXPECT_EQ(w->TopLine(), 3);
  EXPECT_EQ(Cursor(), std::make_pair(5, 5));
  Run({ShiftTab, Enter});
  EXPECT_EQ(w->CurrentTopic(), 2);
  EXPECT_EQ(Row(1), " Arrived.           ");
  Run({AltF1});
  EXPECT_EQ(w->CurrentTopic(), 1);
  EXPECT_EQ(Cursor(), std::make_pair(4, 1));
  EXPECT_EQ(Row(1), " Go there now       ");
}

TEST_F(ScrollTest, ClickPlacesTheCursorAndASecondClickFollows) {
  TopicScrollWindow* w = Open(Xrefs);
  ASSERT_NE(w, nullptr);
  w->ShowTopic(1);
  // "there" starts at text column 4: screen column X1 + 4.
  session_->PushClick(X1 + 5, Y1);
  Run({});
  EXPECT_EQ(w->CurrentTopic(), 1);
  EXPECT_EQ(Cursor(), std::make_pair(5, 1));
  session_->PushClick(X1 + 5, Y1);
  Run({});
  EXPECT_EQ(w->CurrentTopic(), 2);
  // A click on plain text only moves the cursor; below the text it does nothing.
  session_->PushClick(X1 + 3, Y1);
  session_->PushClick(X1 + 3, Y1 + 4);
  Run({});
  EXPECT_EQ(w->CurrentTopic(), 2);
  EXPECT_EQ(Cursor(), std::make_pair(3, 1));
}

TEST_F(ScrollTest, AttributeOnAnEarlierLineColoursTheFirstShownLine) {
  TopicScrollWindow* w = Open(".topic 1 Attr\n~2one\ntwo~2\n" + Lines(1, 6));
  ASSERT_NE(w, nullptr);
  w->ShowTopic(1);
  Run({kit::CtrlKey('Z')});
  EXPECT_EQ(Row(1), " two                ");
  session_.Flush();
  EXPECT_EQ(session_->Attr(X1 + 1, Y1), w->Attribute(2));
  EXPECT_EQ(session_->Attr(X1 + 1, Y1 + 1), w->Attribute(0));
  Run({kit::CtrlKey('W')});
  session_.Flush();
  EXPECT_EQ(session_->Attr(X1 + 1, Y1), w->Attribute(2));
  EXPECT_EQ(session_->Attr(X1 + 1, Y1 + 1), w->Attribute(2));
}

}  // namespace
