// Entry screens and running another program, headless.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "kit/entry.h"
#include "kit/keys.h"
#include "kit/runprogram.h"
#include "widget_session.h"

namespace kit {
namespace {

using test::WidgetSession;

TEST(KitEntry, EnterMovesOnAndAcceptsOnTheLastField) {
  WidgetSession s;
  std::string first, last;
  uint16_t age = 30;
  std::unique_ptr<EntryScreen> e(EntryScreen::Create(10, 5, 50, 10, DefaultColorScheme(),
                                                     DefaultWindowOptions | wFramed, DefaultColorScheme().dialog));
  ASSERT_NE(e, nullptr);
  e->PutTextField("&First:", 1, 2, 1, 10, 'X', 20, 20, 0, first);
  e->PutTextField("&Last:", 2, 2, 2, 10, '!', 20, 20, 0, last);
  e->PutWordField("&Age:", 3, 2, 3, 10, "999", 3, 0, 1, 150, age);
  s->PushText("Ann\rlee\r");
  s->PushKey(CtrlKey('Y'));
  s->PushText("200\r");  // out of range: the message, and the field stays
  s->PushKey(CtrlKey('Y'));
  s->PushText("41\r");
  EXPECT_EQ(e->Run(), CmdAccept);
  EXPECT_EQ(first, "Ann");
  EXPECT_EQ(last, "LEE");
  EXPECT_EQ(age, 41);
  EXPECT_TRUE(s->EverShowed("Value not in valid range"));
  // Up goes back; F10 accepts from anywhere.
  e->SetCurrentField(2);
  s->PushKey(key::Up);
  s->PushKey(key::End);
  s->PushText("S");
  s->PushKey(key::F10);
  EXPECT_EQ(e->Run(), CmdAccept);
  EXPECT_EQ(last, "LEES");
}

TEST(KitRunProgram, ArgumentsGoAsTheyAreAndTheExitCodeComesBack) {
  WidgetSession s;
  int code = -1;
  // A shell here is only the program under test: the argument with blanks
  // and ";" must arrive as one argument, unexpanded.
  EXPECT_EQ(RunProgram("/bin/sh", {"sh", "-c", "test \"$1\" = 'a b;$c' && exit 7", "sh", "a b;$c"}, code), 0);
  EXPECT_EQ(code, 7);
  EXPECT_EQ(RunProgram("/bin/sh", {"sh", "-c", "kill -TERM $$"}, code), 0);
  EXPECT_EQ(code, 128 + 15);
  EXPECT_EQ(RunProgram("/no/such/program", {}, code), 2);
  char plain[] = "/tmp/kitrunXXXXXX";
  const int fd = mkstemp(plain);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EQ(RunProgram(plain, {}, code), 5);  // no execute permission
  unlink(plain);
  // The display came back.
  EXPECT_GT(s->Presents(), 0);
}

}  // namespace
}  // namespace kit
