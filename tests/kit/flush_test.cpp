// What the user sees while the program works: a change reaches the terminal
// without waiting for the next key, a stream of changes goes out at a bounded
// rate, and the headless dump shows only what was flushed.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "kit/headless.h"
#include "kit/keyboard.h"
#include "kit/keys.h"
#include "kit/screen.h"
#include "kit/window.h"
#include "platform/core/clock.h"
#include "platform/core/work.h"

namespace kit {
namespace {

struct Fixture {
  platform::FakeClock clock;
  platform::ClockScope scope{clock};
  HeadlessSession session;
  std::unique_ptr<RawWindow> window;
  Fixture() {
    window = RawWindow::Create(10, 5, 60, 8, DefaultColorScheme(), DefaultWindowOptions | wFramed);
    window->Show();
    TheScreen().Flush();  // the start: the empty window is on the terminal
  }
  std::string Shown() { return session->Dump(); }
};

TEST(KitFlush, WhatIsDrawnReachesTheTerminalBeforeTheNextKey) {
  struct Case {
    const char* what;
    std::function<void(Fixture&)> then;
  };
  const Case cases[] = {
      {"file work once the change is old enough",
       [](Fixture& f) {
         f.clock.Advance(Screen::FlushIntervalMs);
         platform::NoteWork();
       }},
      {"a poll for a key once the change is old enough",
       [](Fixture& f) {
         f.clock.Advance(Screen::FlushIntervalMs);
         (void)KeyPressed();
       }},
      {"a further change once the first is old enough",
       [](Fixture& f) {
         f.clock.Advance(Screen::FlushIntervalMs);
         f.window->WriteAt(1, 3, "more", 0x07);
       }},
      {"a wait for the user, at once",
       [](Fixture& f) {
         f.session->PushWait();
         f.session->PushKey(CharKey('x'));
         (void)ReadKeyWord();
       }},
      {"a delay, at once", [](Fixture&) { Delay(1); }},
      {"a pause of the program's (a lock wait), at once", [](Fixture&) { platform::NotePause(); }},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.window->WriteAt(1, 1, "Adding records to database...  Please wait.", 0x07);
    c.then(f);
    EXPECT_NE(f.Shown().find("Adding records to database...  Please wait."), std::string::npos) << c.what << "\n"
                                                                                                << f.Shown();
  }
}

TEST(KitFlush, ACounterDrawnForEveryRecordGoesOutAtABoundedRate) {
  Fixture f;
  const int before = f.session->Presents();
  const int records = 10000;
  for (int i = 1; i <= records; ++i) {
    f.window->WriteAt(1, 2, "Adding Record # : " + std::to_string(i), 0x07);
    f.clock.Advance(1);  // a record takes a millisecond
  }
  const int presents = f.session->Presents() - before;
  EXPECT_GE(presents, records / (Screen::FlushIntervalMs + 1) - 1);
  EXPECT_LE(presents, records / Screen::FlushIntervalMs + 1);
  EXPECT_TRUE(f.session->EverShown("Adding Record # : 5"));
  // The last count is on the terminal once the program waits.
  (void)ReadKeyWord();
  EXPECT_NE(f.Shown().find("Adding Record # : 10000"), std::string::npos) << f.Shown();
}

TEST(KitFlush, TheDumpShowsOnlyWhatWasFlushedUnlessAskedForTheLiveScreen) {
  Fixture f;
  f.window->WriteAt(1, 1, "not flushed yet", 0x07);
  EXPECT_EQ(f.session.Refresh().Dump().find("not flushed yet"), std::string::npos);
  EXPECT_FALSE(f.session->EverShown("not flushed yet"));
  f.session->SetDumpMode(HeadlessBackend::DumpMode::Live);
  EXPECT_NE(f.session->Dump().find("not flushed yet"), std::string::npos);
  f.session->SetDumpMode(HeadlessBackend::DumpMode::Flushed);
  // A window that came and went is remembered as seen, not as shown now.
  f.session.Flush();
  f.window->Hide();
  f.session.Flush();
  EXPECT_EQ(f.Shown().find("not flushed yet"), std::string::npos);
  EXPECT_TRUE(f.session->EverShown("not flushed yet"));
}

}  // namespace
}  // namespace kit
