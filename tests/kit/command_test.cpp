#include "kit/command.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kit/headless.h"
#include "kit/interactivewindow.h"
#include "kit/keyboard.h"
#include "kit/keys.h"
#include "kit/memo.h"
#include "kit/menu.h"
#include "kit/mouse.h"
#include "kit/picklist.h"
#include "widget_session.h"

namespace kit {
namespace {

// The record browser's key set, in its stored order.
const std::vector<uint8_t> BrowseKeys = {
    3,    0,    0x00, 4,  3,    0,    0x3B, 31,   3,    0,    0x47, 8,  3,    0,    0x48, 12, 3,    0,
    0x49, 18,   3,    0,  0x4B, 10,   3,    0,    0x4D, 11,   3,    0,  0x4F, 9,    3,    0,  0x50, 13,
    3,    0,    0x51, 19, 3,    0,    0x76, 23,   3,    0,    0x84, 22, 2,    0x03, 19,   2,  0x04, 11,
    2,    0x05, 12,   2,  0x12, 18,   2,    0x13, 10,   2,    0x17, 12, 2,    0x18, 13,   2,  0x1A, 13,
    2,    0x1B, 4,    3,  0x11, 0x12, 22,   3,    0x11, 0x03, 23,   3,  0x11, 0x04, 9,    3,  0x11, 0x13,
    8,    2,    0x0D, 3,  2,    0x01, 16,   2,    0x06, 17,   3,    0,  0x73, 16,   3,    0,  0x74, 17,
    2,    0x2B, 199,  3,  0,    0xEF, 6,    3,    0,    0xEE, 4,    3,  0,    0xED, 31,   0,
};

TEST(KitKeySet, KeepsTheTableFormatAndItsRoom) {
  ASSERT_EQ(BrowseKeys.size(), 124u);
  KeySet set(BrowseKeys.data(), BrowseKeys.size(), 220);
  EXPECT_EQ(set.Size(), 124u);
  EXPECT_EQ(set.Bytes(), BrowseKeys);
  EXPECT_EQ(set.Room(), 220u);

  uint8_t cmd = 0;
  EXPECT_EQ(set.Match({0, 0x48}, cmd), 1);
  EXPECT_EQ(cmd, 12);
  EXPECT_EQ(set.Match({0x11}, cmd), 0);  // Ctrl-Q begins sequences
  EXPECT_EQ(set.Match({0x11, 0x13}, cmd), 1);
  EXPECT_EQ(cmd, 8);
  EXPECT_EQ(set.Match({0x11, 0x41}, cmd), -1);
  EXPECT_EQ(set.Match({'a'}, cmd), -1);

  // Adding: replace gives a key a new command, keep leaves it; a new key goes at the end.
  EXPECT_TRUE(set.AddKey(key::Up, 245));
  EXPECT_EQ(set.Size(), 124u);
  EXPECT_TRUE(set.AddKey(key::Up, 99, false));
  set.Match({0, 0x48}, cmd);
  EXPECT_EQ(cmd, 245);
  EXPECT_TRUE(set.AddKey(key::F3, 216));
  EXPECT_EQ(set.Size(), 128u);
  EXPECT_EQ(set.Bytes()[123], 3);
  EXPECT_EQ(set.Bytes()[127], 0);

  // The room is a hard limit.
  KeySet small(BrowseKeys.data(), BrowseKeys.size(), 131);
  EXPECT_TRUE(small.AddKey(key::F3, 216));
  EXPECT_TRUE(small.AddKey(CharKey('x'), 201));
  EXPECT_EQ(small.Size(), 131u);
  EXPECT_FALSE(small.AddKey(key::F4, 217));
  EXPECT_EQ(small.Size(), 131u);
}

TEST(KitKeySet, ACutTableKeepsItsWholeEntries) {
  // The second count promises three bytes but only two are left, so that entry is dropped whole
  // and an end mark is written after the first.
  const uint8_t cut[] = {2, 0x1B, 4, 3, 0, 0x3B};  // the second entry is cut off
  KeySet set(cut, sizeof cut, 10);
  EXPECT_EQ(set.Bytes(), (std::vector<uint8_t>{2, 0x1B, 4, 0}));
}

// One or more keys that together must give exactly one command.
struct Step {
  std::vector<uint16_t> keys;
  uint8_t command;
};

TEST(KitCommandReader, TurnsKeysAndSequencesIntoCommands) {
  HeadlessSession s;
  CommandReader reader(KeySet(BrowseKeys.data(), BrowseKeys.size(), 220), roMouseKeys);
  const Step steps[] = {
      {{key::Up}, 12},
      {{CtrlKey('Q'), CtrlKey('S')}, 8},
      {{CtrlKey('S')}, 10},
      {{CtrlKey('Q'), CharKey('x')}, CmdNone},
      {{CharKey('+')}, 199},
      {{key::CtrlBreak}, 4},
      {{key::F1}, 31},
      {{key::CtrlPgUp}, 22},
      {{key::Enter}, 3},
      {{CharKey('a')}, CmdChar},
      {{CtrlKey('K')}, CmdCtrlChar},
      {{key::F9}, CmdNone},
  };
  for (const Step& st : steps)
    for (uint16_t k : st.keys) s->PushKey(k);
  for (const Step& st : steps) EXPECT_EQ(reader.ReadCommand(), st.command) << KeyName(st.keys[0]);
  EXPECT_TRUE(CtrlBreakSeen());
  EXPECT_FALSE(s->Dry());
}

TEST(KitCommandReader, MouseEventsBecomeCommandsWithMouseKeysOn) {
  HeadlessSession s;
  CommandReader reader(KeySet(BrowseKeys.data(), BrowseKeys.size(), 220), roMouseKeys);
  s->PushDrag(5, 5, 7, 5);
  s->PushClick(9, 9, mbRight);
  s->PushMouse(MouseAction::Release, 3, 3, mbMiddle);
  s->PushKey(key::Enter);
  EXPECT_EQ(reader.ReadCommand(), CmdMouseDown);  // added by the reader
  EXPECT_TRUE(reader.LastWasMouse());
  EXPECT_EQ(reader.LastMouse().column, 5);
  EXPECT_EQ(reader.ReadCommand(), CmdMouseDrag);
  EXPECT_EQ(reader.ReadCommand(), CmdMouseDrag);
  EXPECT_EQ(reader.LastMouse().column, 7);
  EXPECT_EQ(reader.ReadCommand(), 6);  // left release
  EXPECT_EQ(reader.ReadCommand(), CmdMouseDown);
  EXPECT_EQ(reader.ReadCommand(), 4);  // right release
  EXPECT_EQ(reader.ReadCommand(), 31);
  EXPECT_EQ(reader.ReadCommand(), 3);
  EXPECT_EQ(LastMousePress().column, 9);
  EXPECT_EQ(reader.Keys().Size(), 124u + 8u);

  // Without mouse keys the events are passed over.
  CommandReader keysOnly(KeySet(BrowseKeys.data(), BrowseKeys.size(), 220), 0);
  s->PushClick(2, 2);
  s->PushKey(key::Down);
  EXPECT_EQ(keysOnly.ReadCommand(), 13);
  EXPECT_EQ(keysOnly.Keys().Size(), 124u);
}

TEST(KitCommandReader, AHeldButtonRepeatsAsDrags) {
  HeadlessSession s;
  SetMouseRepeatDelay(20);
  CommandReader reader(KeySet(BrowseKeys.data(), BrowseKeys.size(), 220), roMouseKeys);
  s->PushMouse(MouseAction::Press, 6, 7);
  EXPECT_EQ(reader.ReadCommand(), CmdMouseDown);
  EXPECT_EQ(reader.ReadCommand(), CmdMouseDrag);  // nothing came: the press repeats
  EXPECT_EQ(reader.LastMouse().column, 6);
  EXPECT_EQ(reader.ReadCommand(), CmdMouseDrag);
  s->PushMouse(MouseAction::Release, 6, 7);
  s->PushKey(key::Up);
  EXPECT_EQ(reader.ReadCommand(), 6);
  EXPECT_EQ(reader.ReadCommand(), 12);  // released: no more repeats
  EXPECT_FALSE(s->Dry());
  SetMouseRepeatDelay(0);
}

TEST(KitMouse, MotionCountsWhileThePointerIsConfined) {
  HeadlessSession s;
  s->PushMouse(MouseAction::Press, 10, 10);
  MouseEvent e;
  ASSERT_TRUE(ReadMouseEvent(e));
  int dx, dy;
  MouseMotion(dx, dy);
  SetMouseWindow(10, 10, 10, 10);  // one cell, as a field drag does
  s->PushMouse(MouseAction::Drag, 13, 8);
  s->PushMouse(MouseAction::Drag, 14, 8);
  ASSERT_TRUE(ReadMouseEvent(e));
  EXPECT_EQ(e.column, 10);  // the pointer stays in its cell ...
  EXPECT_EQ(e.row, 10);
  MouseMotion(dx, dy);  // ... the counts follow the hand: 16 a cell
  EXPECT_EQ(dx, 4 * MouseCountsPerCell);
  EXPECT_EQ(dy, -2 * MouseCountsPerCell);
  MouseMotion(dx, dy);
  EXPECT_EQ(dx, 0);
  int x1, y1, x2, y2;
  GetMouseWindow(x1, y1, x2, y2);
  EXPECT_EQ(x2, 10);
  ResetMouseWindow();
  GetMouseWindow(x1, y1, x2, y2);
  EXPECT_EQ(x2, 80);
  EXPECT_TRUE(MouseButtonHeld(mbLeft));
  EXPECT_FALSE(MouseButtonHeld(mbRight));
}

TEST(KitCommandReader, KeysAndMouseKeepTheirOrder) {
  HeadlessSession s;
  CommandReader reader(KeySet(BrowseKeys.data(), BrowseKeys.size(), 220), roMouseKeys);
  s->PushKey(key::Up);
  s->PushClick(4, 4);
  s->PushKey(key::Down);
  EXPECT_EQ(reader.ReadCommand(), 12);
  EXPECT_TRUE(reader.CommandWaiting());
  EXPECT_EQ(reader.ReadCommand(), CmdMouseDown);
  EXPECT_EQ(reader.ReadCommand(), 6);
  EXPECT_EQ(reader.ReadCommand(), 13);
  EXPECT_FALSE(reader.CommandWaiting());
}

TEST(KitKeyboard, KeysCharactersFlushAndADryQueue) {
  HeadlessSession s;
  s->PushKeys({key::F3, CharKey('x'), CharKey('y')});
  EXPECT_TRUE(KeyPressed());
  EXPECT_EQ(ReadKeyChar(), 0);  // an extended key: 0, then its scan code
  EXPECT_EQ(ReadKeyChar(), scan::F3);
  FlushKeyboard();  // drops one key only
  EXPECT_EQ(ReadKeyWord(), CharKey('y'));
  EXPECT_FALSE(KeyPressed());
  FlushKeyboard();  // nothing waits: nothing happens
  EXPECT_FALSE(s->Dry());
  // A dry script: no key waits, and a read gives Escape.
  EXPECT_EQ(ReadKeyWord(), key::Esc);
  EXPECT_EQ(ReadKeyWord(), key::Esc);
  EXPECT_TRUE(s->Dry());
  EXPECT_EQ(s->DryReads(), 2);
  EXPECT_FALSE(KeyPressed());
}

TEST(KitKeyboard, InputAfterAWaitComesOnlyToARead) {
  HeadlessSession s;
  s->PushKey(CharKey('a'));
  s->PushWait();
  s->PushKeys({key::Enter, key::Esc});
  EXPECT_EQ(s->Pending(), 3u);
  FlushKeyboard();             // drops the key typed ahead ...
  EXPECT_FALSE(KeyPressed());  // ... and sees nothing after the wait
  FlushKeyboard();
  EXPECT_EQ(ReadKeyWord(), key::Enter);  // a read goes on past it
  EXPECT_TRUE(KeyPressed());
  EXPECT_EQ(ReadKeyWord(), key::Esc);
  EXPECT_FALSE(s->Dry());
}

TEST(KitKeyboard, TextPushesItsCharacters) {
  HeadlessSession s;
  s->PushText("Ab1\r\x1b\t");
  std::vector<uint16_t> got;
  while (KeyPressed()) got.push_back(ReadKeyWord());
  // A key word holds the scan code in its high byte and the character in its low one, so A is
  // 0x1E41. Control characters in the text become the keys that type them.
  EXPECT_EQ(got, (std::vector<uint16_t>{0x1E41, 0x3062, 0x0231, key::Enter, key::Esc, key::Tab}));
}

struct HelpCall {
  int count = 0;
  RawWindow* window = nullptr;
  uint16_t index = 0;
};
HelpCall Help;

void RecordHelp(RawWindow* window, uint16_t helpIndex) {
  ++Help.count;
  Help.window = window;
  Help.index = helpIndex;
}

KeySet LoopKeys() {
  return KeySet::FromEntries(
      {{0x1B, 4}, {0x0D, 3}, {0, 0x3B, 31}, {0, 0x48, 12}, {0, 0x50, 13}, {0, 0xEF, 6}, {0, 0xEE, 4}}, 100);
}

TEST(KitInteractiveWindow, StandardLoopEndsOnItsCommandsAndAsksForHelp) {
  HeadlessSession s(40, 12);
  CommandReader reader(LoopKeys(), roMouseKeys);
  reader.InstallHelpProcedure(&RecordHelp);
  InteractiveWindow w;
  ASSERT_TRUE(w.Init(5, 3, 20, 8, DefaultColorScheme(), DefaultWindowOptions | wFramed, &reader));
  w.SetHelpIndex(27);
  Help = HelpCall{};
  s->PushKeys({key::F1, key::Up, key::Enter});
  EXPECT_EQ(w.Run(), CmdAccept);
  EXPECT_TRUE(w.IsTop());
  EXPECT_EQ(Help.count, 1);
  EXPECT_EQ(Help.window, &w);
  EXPECT_EQ(Help.index, 27);

  // A command of the exit set ends the loop too.
  CommandSet exits;
  exits.Add(12);
  w.SetExitCommands(&exits);
  EXPECT_TRUE(w.IsExitCommand(12));
  s->PushKeys({key::Down, key::Up});
  EXPECT_EQ(w.Run(), 12);

  // The queue runs dry: Escape ends the loop.
  EXPECT_EQ(w.Run(), CmdQuit);
  EXPECT_TRUE(s->Dry());
}

TEST(KitInteractiveWindow, FrameClicksDragAndClose) {
  HeadlessSession s(40, 12);
  CommandReader reader(LoopKeys(), roMouseKeys);
  InteractiveWindow w;
  ASSERT_TRUE(w.Init(5, 3, 20, 8, DefaultColorScheme(), DefaultWindowOptions | wFramed, &reader));
  w.Frame().PutSideHotSpot(hsDragBar, frTT);
  w.Frame().PutHotSpot(hsClose, 3, 1);
  w.Frame().SetPositionLimits(1, 2, 40, 11);
  w.Frame().PutHeader("[\xFE]", hpTopLeft);
  w.DrawFrame();

  // A press on the top line ends the loop; the frame click carries out the drag.
  s->PushDrag(10, 2, 14, 4);
  EXPECT_EQ(w.Run(), CmdMouseDown);
  EXPECT_EQ(w.HandleFrameClick(), hsDragBar);
  EXPECT_EQ(w.FrameX1(), 8);
  EXPECT_EQ(w.FrameY1(), 4);
  s.Flush();
  EXPECT_EQ(s->Region(8, 4, 13, 4), "┌[■]──");

  // Dragged past the limits it stops at them.
  s->PushDrag(12, 4, 12, 9);
  EXPECT_EQ(w.Run(), CmdMouseDown);
  w.HandleFrameClick();
  EXPECT_EQ(w.FrameY2(), 11);
  s->PushDrag(12, 4, 12, 1);
  EXPECT_EQ(w.Run(), CmdMouseDown);
  w.HandleFrameClick();
  EXPECT_EQ(w.FrameY1(), 2);

  // Carried out after the release, the drag ends at once.
  s->PushClick(12, 2);
  s->PushKey(key::Enter);
  EXPECT_EQ(w.Run(), CmdMouseDown);
  MouseEvent release;
  ASSERT_TRUE(ReadMouseEvent(release));
  EXPECT_EQ(w.HandleFrameClick(), hsDragBar);
  EXPECT_EQ(w.FrameY1(), 2);
  EXPECT_EQ(w.Run(), CmdAccept);
  EXPECT_FALSE(s->Dry());

  // The close box: hsClose and CmdQuit.
  s->PushClick(w.FrameX1() + 2, w.FrameY1());
  EXPECT_EQ(w.Run(), CmdMouseDown);
  EXPECT_EQ(w.HandleFrameClick(), hsClose);
  EXPECT_EQ(w.CurrentCommand(), CmdQuit);

  // A click inside goes on; the left release is CmdMouseSel for the caller.
  s->PushClick(10, 5);
  s->PushKey(key::Enter);
  EXPECT_EQ(w.Run(), CmdAccept);
  EXPECT_FALSE(w.FilterMouseCommand(MouseEvent{MouseAction::Press, mbLeft, 10, 5}));
  EXPECT_TRUE(w.FilterMouseCommand(MouseEvent{MouseAction::Release, mbLeft, 39, 11}));
  EXPECT_TRUE(w.FilterMouseCommand(MouseEvent{MouseAction::Press, mbLeft, 39, 11}));

  // Outside the window a press ends the loop only with the option.
  s->PushClick(39, 11);
  s->PushKey(key::Enter);
  EXPECT_EQ(w.Run(), CmdAccept);
  w.OptionsOn(wDoneOnOutside);
  s->PushClick(39, 11);
  EXPECT_EQ(w.Run(), CmdMouseDown);
}

TEST(KitInteractiveWindow, ResizeAndZoomOnlyWhenResizeable) {
  HeadlessSession s(40, 12);
  CommandReader reader(LoopKeys(), roMouseKeys);
  InteractiveWindow w;
  ASSERT_TRUE(w.Init(5, 3, 20, 8, DefaultColorScheme(), DefaultWindowOptions | wFramed, &reader));
  // Both hot spots are placed from a right-hand corner, so they follow it when the size changes:
  // zoom is clicked at 21, 2 first and at 25, 2 after the resize.
  w.Frame().PutHotSpotAt(hsZoom, hpFromTopRight, 0, 0);
  w.Frame().PutHotSpotAt(hsResize, hpFromBottomRight, 0, 0);
  w.Frame().SetFrameLimits(10, 4, 40, 12);
  s->PushClick(21, 2);
  w.Run();
  EXPECT_EQ(w.HandleFrameClick(), hsZoom);
  EXPECT_EQ(w.FrameWidth(), 18);  // not resizeable: nothing happens

  w.OptionsOn(wResizeable);
  s->PushDrag(21, 9, 25, 10);
  w.Run();
  EXPECT_EQ(w.HandleFrameClick(), hsResize);
  EXPECT_EQ(w.FrameX2(), 25);
  EXPECT_EQ(w.FrameY2(), 10);
  s->PushClick(25, 2);
  w.Run();
  EXPECT_EQ(w.HandleFrameClick(), hsZoom);
  // Zoom goes to the largest size set by the frame limits, 40 by 12, which here is also the whole
  // screen.
  EXPECT_EQ(w.FrameWidth(), 40);
  EXPECT_EQ(w.FrameHeight(), 12);
}

// A release or drag belongs to the press that started it: one read by this window inside
// its interior, not one on a frame action and not one another window read.
TEST(KitInteractiveWindow, AReleaseBelongsToThePressThatStartedIt) {
  HeadlessSession s(40, 12);
  CommandReader reader(LoopKeys(), roMouseKeys);
  InteractiveWindow w, other;
  ASSERT_TRUE(w.Init(5, 3, 20, 8, DefaultColorScheme(), DefaultWindowOptions | wFramed | wResizeable, &reader));
  ASSERT_TRUE(other.Init(25, 3, 35, 8, DefaultColorScheme(), DefaultWindowOptions | wFramed, &reader));
  w.Frame().PutHotSpotAt(hsZoom, hpFromTopRight, 0, 0);
  w.Frame().SetFrameLimits(10, 4, 40, 12);
  const MouseEvent releaseInside{MouseAction::Release, mbLeft, 10, 5};
  const MouseEvent dragInside{MouseAction::Drag, mbLeft, 11, 5};

  // A press inside, read by the window: its release and drags are the window's.
  s->PushClick(10, 5);
  s->PushKey(key::Enter);
  EXPECT_EQ(w.Run(), CmdAccept);
  EXPECT_FALSE(w.FilterMouseCommand(releaseInside));
  EXPECT_FALSE(w.FilterMouseCommand(dragInside));

  // A press on the zoom mark grows the window under the pointer: the release is not the
  // window's, though it now lands inside.
  s->PushMouse(MouseAction::Press, 21, 2);
  EXPECT_EQ(w.Run(), CmdMouseDown);
  EXPECT_EQ(w.HandleFrameClick(), hsZoom);
  ASSERT_TRUE(w.Contains(21, 2));
  EXPECT_TRUE(w.FilterMouseCommand(MouseEvent{MouseAction::Release, mbLeft, 21, 2}));
  EXPECT_TRUE(w.FilterMouseCommand(MouseEvent{MouseAction::Drag, mbLeft, 21, 3}));
  input::Clear();

  // A press that another window read: its release is not this window's either.
  w.Zoom();
  s->PushMouse(MouseAction::Press, 10, 5);
  s->PushKey(key::Enter);
  EXPECT_EQ(other.Run(), CmdAccept);
  EXPECT_TRUE(w.FilterMouseCommand(releaseInside));
}

// A press another window read ends that window's loop; the drag that follows it over the
// items of a menu, a pick list or a memo is not theirs and moves nothing.
TEST(KitInteractiveWindow, EveryWindowDropsTheDragOfAPressItDidNotRead) {
  static char memoText[32];
  struct Case {
    const char* name;
    std::function<std::unique_ptr<InteractiveWindow>()> make;
    int col, pressRow, dragRow;  // on the first item and on the third
    uint16_t endKey;
    std::function<size_t(InteractiveWindow&)> where;  // the current item, 1-based
  };
  const std::vector<Case> cases = {
      {"menu",
       [] {
         std::unique_ptr<MenuWindow> m = MenuWindow::Create(15, 4, 43, 12, DefaultColorScheme(), 0x100B);
         for (int i = 1; i <= 3; ++i) m->AddItem("Item " + std::to_string(i), 1, static_cast<uint32_t>(i), i);
         m->CloseLevel();
         return std::unique_ptr<InteractiveWindow>(std::move(m));
       },
       20, 4, 6, key::Enter, [](InteractiveWindow& w) { return size_t{static_cast<MenuWindow&>(w).ChosenKey()}; }},
      {"pick list",
       [] {
         return std::unique_ptr<InteractiveWindow>(
             PickList::Create(10, 5, 33, 9, DefaultColorScheme(), DefaultWindowOptions | wFramed, 12, 5));
       },
       15, 5, 7, key::Enter, [](InteractiveWindow& w) { return static_cast<PickList&>(w).ChosenItem(); }},
      {"memo",
       [] {
         std::strcpy(memoText, "one\r\ntwo\r\nthree\x1A");
         return std::unique_ptr<InteractiveWindow>(MemoWindow::Create(
             10, 5, 29, 8, DefaultColorScheme(), DefaultWindowOptions | wFramed, memoText, sizeof memoText));
       },
       12, 5, 7, key::Esc, [](InteractiveWindow& w) { return static_cast<MemoWindow&>(w).CursorLine(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::WidgetSession s;
    std::unique_ptr<InteractiveWindow> w = c.make();
    ASSERT_NE(w, nullptr);
    InteractiveWindow other;
    ASSERT_TRUE(
        other.Init(50, 15, 70, 20, DefaultColorScheme(), DefaultWindowOptions | wFramed | wDoneOnOutside, w->Reader()));
    s->PushMouse(MouseAction::Press, c.col, c.pressRow);
    EXPECT_EQ(other.Run(), CmdMouseDown);
    s->PushMouse(MouseAction::Drag, c.col, c.dragRow);
    s->PushKey(c.endKey);
    w->Run();
    EXPECT_EQ(c.where(*w), 1u);
  }
}

TEST(KitInteractiveWindow, NoReaderStopsOnAnError) {
  HeadlessSession s(40, 12);
  InteractiveWindow w;
  ASSERT_TRUE(w.Init(5, 3, 20, 8, DefaultColorScheme(), DefaultWindowOptions | wFramed, nullptr));
  // Without a reader the loop has no source of commands, so it returns at once instead of waiting.
  EXPECT_EQ(w.Run(), CmdError);
}

}  // namespace
}  // namespace kit
