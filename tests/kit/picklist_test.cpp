// Pick lists driven by keys, typed search and clicks.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "kit/keys.h"
#include "kit/picklist.h"
#include "widget_session.h"

namespace kit {
namespace {

using test::WidgetSession;

class NameList : public PickList {
 public:
  std::vector<std::string> names;
  std::string ItemText(size_t item, uint8_t) const override {
    return item >= 1 && item <= names.size() ? names[item - 1] : std::string();
  }
};

std::unique_ptr<NameList> MakeList(std::vector<std::string> names, int rows = 5, PickLayout layout = VerticalLayout,
                                   int itemWidth = 12) {
  std::unique_ptr<NameList> l(new NameList());
  l->names = std::move(names);
  EXPECT_TRUE(l->Init(10, 5, 10 + 23, 5 + rows - 1, DefaultColorScheme(), DefaultWindowOptions | wFramed, itemWidth,
                      l->names.size(), layout));
  return l;
}

const std::vector<std::string> Names = {"Adams",  "Baker", "Clark", "Davis",  "Evans",
                                        "Foster", "Green", "Smith", "Smythe", "Turner"};

TEST(KitPickList, KeysMoveAndEnterChooses) {
  WidgetSession s;
  auto l = MakeList(Names);
  struct Case {
    std::vector<uint16_t> keys;
    size_t chosen;
  };
  const Case cases[] = {
      {{key::Enter}, 1},
      {{key::Down, key::Down, key::Enter}, 3},
      {{key::Up, key::Enter}, 1},  // no wrap at the top
      {{key::PgDn, key::Enter}, 6},
      {{key::PgDn, key::PgDn, key::PgDn, key::Enter}, 10},
      {{key::CtrlPgDn, key::Enter}, 10},
      {{key::CtrlPgDn, key::PgUp, key::Enter}, 5},
      {{key::CtrlPgDn, key::CtrlPgUp, key::Enter}, 1},
  };
  for (const Case& c : cases) {
    l->SetChosenItem(1);
    for (uint16_t k : c.keys) s->PushKey(k);
    EXPECT_EQ(l->Run(), CmdAccept);
    EXPECT_EQ(l->ChosenItem(), c.chosen);
  }
  s->PushKey(key::Esc);
  EXPECT_EQ(l->Run(), CmdQuit);
  // The list scrolled so the current item shows, in the selected colours.
  l->SetChosenItem(9);
  s->PushKey(key::Esc);
  l->Run();
  auto& b = s.Flush();
  EXPECT_NE(b.Region(10, 5, 33, 9).find("Smythe"), std::string::npos);
  EXPECT_EQ(b.Region(10, 5, 33, 9).find("Adams"), std::string::npos);
  EXPECT_EQ(b.Attr(11, 9), DefaultColorScheme()[scPickSelected].color);
}

TEST(KitPickList, TypedLettersSearch) {
  WidgetSession s;
  auto l = MakeList(Names);
  s->PushText("smy\r");
  EXPECT_EQ(l->Run(), CmdAccept);
  EXPECT_EQ(l->ChosenItem(), 9u);
  // A new first letter searches on from the current item, wrapping.
  l->SetChosenItem(8);
  s->PushText("s");
  s->PushKey(key::Enter);
  EXPECT_EQ(l->Run(), CmdAccept);
  EXPECT_EQ(l->ChosenItem(), 9u);
  s->PushText("a\r");
  l->Run();
  EXPECT_EQ(l->ChosenItem(), 1u);
  // Nothing matches: the current item stays.
  s->PushText("q\r");
  l->Run();
  EXPECT_EQ(l->ChosenItem(), 1u);
}

TEST(KitPickList, ClicksSelectAndASecondClickChooses) {
  WidgetSession s;
  auto l = MakeList(Names);
  l->Show();
  s->PushClick(15, 7);  // the third row
  s->PushKey(key::Esc);
  EXPECT_EQ(l->Run(), CmdQuit);
  EXPECT_EQ(l->ChosenItem(), 3u);
  s->PushClick(15, 8);
  s->PushClick(15, 8);
  EXPECT_EQ(l->Run(), CmdAccept);
  EXPECT_EQ(l->ChosenItem(), 4u);
}

TEST(KitPickList, MarksAndExitCommands) {
  WidgetSession s;
  auto l = MakeList(Names);
  l->PickOptionsOn(poMultiple);
  s->PushText(" ");
  s->PushKey(key::Down);
  s->PushKey(key::Down);
  s->PushText(" ");
  s->PushKey(key::Esc);
  l->Run();
  EXPECT_TRUE(l->IsMarked(1));
  EXPECT_FALSE(l->IsMarked(2));
  EXPECT_TRUE(l->IsMarked(3));
  EXPECT_EQ(l->MarkedCount(), 2u);
  // The marker goes left of the marked items and the current one.
  l->SetPickMarks(1, 1);
  l->SetChosenItem(5);
  s->PushKey(key::Esc);
  l->Run();
  auto& b = s.Flush();
  EXPECT_EQ(b.Char(10, 5), 0x10);  // item 1, marked
  EXPECT_EQ(b.Char(10, 6), ' ');   // item 2
  EXPECT_EQ(b.Char(10, 7), 0x10);  // item 3, marked
  EXPECT_EQ(b.Char(10, 9), 0x10);  // item 5, current
  l->SetPickMarks(0, 1);
  s->PushKey(key::Esc);
  l->Run();
  EXPECT_EQ(s.Flush().Char(10, 5), ' ');
  EXPECT_EQ(s->Char(10, 9), 0x10);
  // A command of the exit set ends the loop; program commands too.
  CommandSet exits;
  exits.Add(55);
  l->SetExitCommands(&exits);
  l->Reader()->AddCommandKey(key::AltF1, 55);
  l->Reader()->AddCommandKey(AltKey('K'), 200);
  s->PushKey(key::AltF1);
  EXPECT_EQ(l->Run(), 55);
  s->PushKey(AltKey('K'));
  EXPECT_EQ(l->Run(), 200);
  l->SetExitCommands(nullptr);
}

TEST(KitPickList, SnakingLayoutGoesDownThenAcross) {
  WidgetSession s;
  auto l = MakeList(Names, 3, SnakingLayout, 8);  // 24 columns: three columns of 8
  s->PushKey(key::Right);
  s->PushKey(key::Down);
  s->PushKey(key::Enter);
  EXPECT_EQ(l->Run(), CmdAccept);
  EXPECT_EQ(l->ChosenItem(), 5u);
  auto& b = s.Flush();
  EXPECT_EQ(b.Region(10, 5, 33, 5), " Adams   Davis   Green  ");
  EXPECT_EQ(b.Region(10, 7, 33, 7), " Clark   Foster  Smythe ");
  // Past the last column the list scrolls by a column.
  s->PushKey(key::CtrlPgDn);
  s->PushKey(key::Enter);
  l->Run();
  EXPECT_EQ(l->ChosenItem(), 10u);
  EXPECT_EQ(s.Flush().Region(10, 5, 33, 5), " Davis   Green   Turner ");
}

TEST(KitPickList, EmptyListAndShrinking) {
  WidgetSession s;
  std::unique_ptr<NameList> empty(new NameList());
  ASSERT_TRUE(empty->Init(10, 5, 30, 10, DefaultColorScheme(), DefaultWindowOptions | wFramed, 10, 0));
  s->PushKey(key::Down);
  s->PushKey(key::Enter);
  s->PushKey(key::Esc);
  EXPECT_EQ(empty->Run(), CmdQuit);  // Enter chooses nothing
  EXPECT_EQ(empty->ChosenItem(), 0u);
  // By default a list shrinks to fewer items than rows; without the option it keeps its height.
  auto small = MakeList({"one", "two"}, 6);
  EXPECT_EQ(small->Height(), 2);
  const uint32_t saved = PickList::DefaultPickOptions();
  PickList::SetDefaultPickOptions(saved & ~poShrink);
  auto kept = MakeList({"one", "two"}, 6);
  PickList::SetDefaultPickOptions(saved);
  EXPECT_EQ(kept->Height(), 6);
}

}  // namespace
}  // namespace kit

namespace kit {
namespace {

TEST(KitPickList, ScrollBarFollowsTheCurrentItem) {
  WidgetSession s;
  auto own = MakeList(Names);
  own->Frame().AddScrollBar(frRR);
  own->SetChosenItem(7);
  EXPECT_EQ(own->Frame().Bar(frRR)->High(), 10);
  EXPECT_EQ(own->Frame().Bar(frRR)->Value(), 7);
  // A range the program set is kept; the item is scaled into it.
  auto custom = MakeList(Names);
  custom->Frame().AddScrollBar(frRR)->SetRange(0, 0x7FFFFFFF);
  custom->SetChosenItem(10);
  EXPECT_EQ(custom->Frame().Bar(frRR)->High(), 0x7FFFFFFF);
  EXPECT_EQ(custom->Frame().Bar(frRR)->Value(), 0x7FFFFFFF);
  custom->SetChosenItem(1);
  EXPECT_EQ(custom->Frame().Bar(frRR)->Value(), 0);
  // A snaking list: its column on the bottom bar.
  auto snake = MakeList(Names, 3, SnakingLayout, 8);
  snake->Frame().AddScrollBar(frBB);
  snake->SetChosenItem(8);
  EXPECT_EQ(snake->Frame().Bar(frBB)->High(), 4);
  EXPECT_EQ(snake->Frame().Bar(frBB)->Value(), 3);
}

}  // namespace
}  // namespace kit
