// Menu windows driven by keys, hot characters and clicks.
#include <gtest/gtest.h>

#include <memory>

#include "kit/keys.h"
#include "kit/menu.h"
#include "widget_session.h"

namespace kit {
namespace {

using test::WidgetSession;

std::unique_ptr<MenuWindow> MainLikeMenu() {
  std::unique_ptr<MenuWindow> m(MenuWindow::Create(15, 4, 43, 21, DefaultColorScheme(), 0x0000100B));
  EXPECT_NE(m, nullptr);
  m->AddItem("Create A New Database", 1, 1, 2);
  m->AddItem("Open An Existing Database", 1, 2, 4);
  m->AddItem("Import A Database", 1, 3, 6);
  m->AddItem("Delete An Existing Database", 1, 4, 8);
  m->AddSeparator(9, 0xC3, 0xC4, 0xB4, scFrame);
  m->AddItem("Configuration Options", 4, 9, 10);
  m->AddItem("About Vesmara", 1, 7, 16);
  m->AddItem("Exit Vesmara", 2, 8, 18);
  m->CloseLevel();
  return m;
}

TEST(KitMenu, ClosingTheLevelFitsTheItems) {
  WidgetSession s;
  auto m = MainLikeMenu();
  EXPECT_EQ(m->PeekError(), 0);
  EXPECT_EQ(m->Width(), 29);  // the longest text and a blank on each side
  EXPECT_EQ(m->Height(), 18);
  s->PushKey(key::Esc);
  EXPECT_EQ(m->Run(), CmdQuit);
  auto& b = s.Flush();
  EXPECT_EQ(b.Region(14, 5, 44, 5), "│ Create A New Database       │");
  // The separator runs across the frame at its row.
  EXPECT_EQ(b.Char(14, 4 + 9 - 1), 0xC3);
  EXPECT_EQ(b.Char(30, 4 + 9 - 1), 0xC4);
  EXPECT_EQ(b.Char(44, 4 + 9 - 1), 0xB4);
  // The current item and the hot characters have their colours.
  const ColorScheme& cs = DefaultColorScheme();
  EXPECT_EQ(b.Attr(16, 5), cs[scMenuSelectedHot].color);
  EXPECT_EQ(b.Attr(17, 5), cs[scMenuSelected].color);
  EXPECT_EQ(b.Attr(16, 7), cs[scMenuHot].color);
  EXPECT_EQ(b.Attr(19, 13), cs[scMenuHot].color);  // the "f" of Configuration
  // A tee the program puts where the separator meets the frame stays.
  m->Frame().PutHeader("\xB4", hpFromTopRight, 0, 9, cs[scFrameShade]);
  m->DrawFrame();
  s->PushKey(key::Esc);
  m->Run();
  EXPECT_EQ(s.Flush().Attr(44, 4 + 9 - 1), cs[scFrameShade].color);
  EXPECT_EQ(s->Char(44, 4 + 9 - 1), 0xB4);
}

TEST(KitMenu, ArrowsHomeEndAndEnter) {
  WidgetSession s;
  auto m = MainLikeMenu();
  struct Case {
    std::vector<uint16_t> keys;
    uint32_t chosen;
  };
  const Case cases[] = {
      {{key::Enter}, 1},
      {{key::Down, key::Down, key::Enter}, 3},
      {{key::Down, key::Down, key::Down, key::Down, key::Enter}, 9},  // over the separator
      {{key::Up, key::Enter}, 8},                                     // wraps to the last
      {{key::End, key::Enter}, 8},
      {{key::End, key::Home, key::Enter}, 1},
      {{key::End, key::Down, key::Enter}, 1},
  };
  for (const Case& c : cases) {
    m->SetCurrentItem(0);
    for (uint16_t k : c.keys) s->PushKey(k);
    EXPECT_EQ(m->Run(), CmdAccept);
    EXPECT_EQ(m->ChosenKey(), c.chosen);
  }
}

TEST(KitMenu, HotCharactersChooseAtOnce) {
  WidgetSession s;
  auto m = MainLikeMenu();
  const std::pair<uint16_t, uint32_t> cases[] = {
      {CharKey('c'), 1}, {CharKey('O'), 2}, {CharKey('i'), 3}, {CharKey('d'), 4},
      {CharKey('f'), 9}, {CharKey('a'), 7}, {CharKey('x'), 8}, {AltKey('O'), 2},
  };
  for (const auto& [k, chosen] : cases) {
    s->PushKey(k);
    EXPECT_EQ(m->Run(), CmdAccept) << KeyName(k);
    EXPECT_EQ(m->ChosenKey(), chosen) << KeyName(k);
  }
  // A letter that is no hot character does nothing.
  s->PushText("z");
  s->PushKey(key::Esc);
  EXPECT_EQ(m->Run(), CmdQuit);
}

TEST(KitMenu, MouseChoosesAndCloses) {
  WidgetSession s;
  auto m = MainLikeMenu();
  m->Frame().PutHotSpot(hsClose, 3, 1);
  // A click on "About Vesmara" (row 16) chooses it.
  s->PushClick(20, 4 + 16 - 1);
  EXPECT_EQ(m->Run(), CmdAccept);
  EXPECT_EQ(m->ChosenKey(), 7u);
  // A click on the separator or beside the items chooses nothing.
  s->PushClick(20, 4 + 9 - 1);
  s->PushClick(20, 4 + 3 - 1);
  // The right button gives CmdQuit.
  s->PushClick(20, 10, mbRight);
  EXPECT_EQ(m->Run(), CmdQuit);
  // So does the close box.
  s->PushClick(m->FrameX1() + 2, m->FrameY1());
  EXPECT_EQ(m->Run(), CmdQuit);
  // A press on one item and a release on another chooses nothing.
  s->PushMouse(MouseAction::Press, 20, 5);
  s->PushMouse(MouseAction::Release, 20, 7);
  s->PushKey(key::Esc);
  EXPECT_EQ(m->Run(), CmdQuit);
}

TEST(KitMenu, ItemsOutsideTheMenuAreRefused) {
  WidgetSession s;
  std::unique_ptr<MenuWindow> m(MenuWindow::Create(10, 5, 30, 8, DefaultColorScheme(), 0x100B));
  EXPECT_FALSE(m->AddItem("Too low", 1, 1, 9));
  EXPECT_EQ(m->WindowError(), err::ControlDoesNotFit);
  EXPECT_TRUE(m->AddItem("Fine", 1, 1, 4));
  EXPECT_EQ(m->WindowError(), 0);
}

}  // namespace
}  // namespace kit
