// The memo window driven by keys: inserting, deleting, wrapping, the limit.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "kit/keys.h"
#include "kit/memo.h"
#include "widget_session.h"

namespace kit {
namespace {

using test::WidgetSession;

// The window works on buf through a raw pointer. As w is declared after buf it is destroyed first,
// so the buffer outlives it.
struct Memo {
  char buf[48];
  std::unique_ptr<MemoWindow> w;
  // A size below 48 makes the window believe in a smaller buffer, while the real array still has
  // room to show a write past that limit.
  explicit Memo(const char* text, size_t size = sizeof buf) {
    std::memset(buf, 0, sizeof buf);
    std::strcpy(buf, text);
    std::strcat(buf, "\x1A");
    w = MemoWindow::Create(10, 5, 29, 8, DefaultColorScheme(), DefaultWindowOptions | wFramed, buf, size);
  }
  std::string Text() const {
    // The search covers the whole array, not just the size given to the window; a lost mark gives
    // a text that no test expects.
    const char* end = static_cast<const char*>(std::memchr(buf, 0x1A, sizeof buf));
    return end == nullptr ? "<no end mark>" : std::string(buf, static_cast<size_t>(end - buf));
  }
};

TEST(KitMemo, InsertsDeletesAndWritesTheBufferBack) {
  WidgetSession s;
  Memo m("Hello world");
  ASSERT_NE(m.w, nullptr);
  // Keys are queued first and read once Run starts, so the closing Esc is what ends the loop.
  s->PushKey(key::End);
  s->PushText("!");
  s->PushKey(key::Home);
  s->PushKey(key::Del);
  s->PushText("J");
  s->PushKey(key::End);
  s->PushKey(key::Enter);  // a line break
  s->PushText("second");
  s->PushKey(0x0E08);  // Backspace
  s->PushKey(key::Esc);
  EXPECT_EQ(m.w->Run(), CmdQuit);
  EXPECT_EQ(m.Text(), "Jello world!\r\nsecon");
  EXPECT_EQ(m.w->CursorLine(), 2u);
  // Lines and columns count from 1 here: after the five letters of "secon" the cursor is in column
  // 6.
  EXPECT_EQ(m.w->CursorColumn(), 6u);
  const std::string screen = s.Flush().Region(10, 5, 29, 6);
  EXPECT_EQ(screen, "Jello world!        \nsecon               ");
}

TEST(KitMemo, WrapsLongLinesAtTheWindowWidth) {
  WidgetSession s;
  Memo m("");
  s->PushText("the quick brown fox jumps over");
  s->PushKey(key::Esc);
  m.w->Run();
  EXPECT_EQ(m.Text(), "the quick brown fox jumps over");  // no breaks stored
  // "the quick brown fox " is exactly 20 characters, the window's width, yet fox moves down: lines
  // wrap short of the full width.
  EXPECT_EQ(s.Flush().Region(10, 5, 29, 6), "the quick brown     \nfox jumps over      ");
  // A wider window shows longer lines.
  m.w->SetBounds(10, 5, 49, 8);
  EXPECT_EQ(s.Flush().Region(10, 5, 49, 5), "the quick brown fox jumps over          ");
}

TEST(KitMemo, RefusesTextBeyondItsLimit) {
  WidgetSession s;
  Memo m("abc", 8);  // seven characters and the end mark
  s->PushKey(key::End);
  s->PushText("defghij");
  s->PushKey(key::Enter);
  s->PushKey(key::Esc);
  m.w->Run();
  // Seven characters and the mark fill the 8 bytes, so h, i, j and the line break are refused.
  EXPECT_EQ(m.Text(), "abcdefg");
  EXPECT_EQ(m.buf[8], 0);  // nothing written past the buffer
}

TEST(KitMemo, ReadOnlyAndStatus) {
  WidgetSession s;
  Memo m("one\r\ntwo\r\nthree");
  m.w->MemoOptionsOn(moReadOnly);
  std::string status;
  m.w->SetStatusProc([&](MemoWindow& w) {
    status = std::to_string(w.CursorLine()) + ":" + std::to_string(w.CursorColumn()) + " " +
             std::to_string(w.Percent()) + "%";
  });
  s->PushText("xyz");
  s->PushKey(key::Del);
  s->PushKey(key::Down);
  s->PushKey(key::Down);
  s->PushKey(key::End);
  s->PushKey(key::Esc);
  m.w->Run();
  EXPECT_EQ(m.Text(), "one\r\ntwo\r\nthree");
  EXPECT_EQ(status, "3:6 100%");
  // Scrolling keeps the cursor in the window (four rows shown).
  Memo tall("1\r\n2\r\n3\r\n4\r\n5\r\n6");
  s->PushKey(key::CtrlPgDn);
  s->PushKey(key::Esc);
  tall.w->Run();
  // TopLine counts from 0: with six lines in four rows, 2 puts the sixth on the bottom row.
  EXPECT_EQ(tall.w->TopLine(), 2u);
  EXPECT_EQ(s.Flush().Region(10, 8, 10, 8), "6");
}

TEST(KitMemo, FrameHotSpotEndsTheLoopForTheCaller) {
  WidgetSession s;
  Memo m("text");
  m.w->Frame().PutHotSpot(hsClose, 3, 1);
  m.w->Show();
  s->PushClick(m.w->FrameX1() + 2, m.w->FrameY1());
  // Run only reports the press; HandleFrameClick then finds the hot spot and sets the command to
  // CmdQuit, so it must come before the last check.
  EXPECT_EQ(m.w->Run(), CmdMouseDown);
  EXPECT_EQ(m.w->HandleFrameClick(), hsClose);
  EXPECT_EQ(m.w->CurrentCommand(), CmdQuit);
}

}  // namespace
}  // namespace kit
