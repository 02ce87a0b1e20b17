// A browse over 100,000 records opens and pages with a small, fixed number of
// engine calls: nothing walks the whole file.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "browser_fixture.h"
#include "kit/headless.h"

using namespace engine;
using namespace browser;

using namespace browser_test;

namespace {

constexpr int Count = 100000;

std::string NameOf(int i) {
  char n[16];
  std::snprintf(n, sizeof n, "P%06d", i);
  return n;
}

TEST(BrowserBigFile, OpensAndPagesWithoutReadingTheWholeFile) {
  StartEngineOnce();
  platform::FakeClock clock;
  platform::ClockScope scope(clock);
  kit::HeadlessSession session;
  TempDir dir;
  const std::string stem = dir / "BIG";
  {
    KeyDefinitions k;
    k.Keys[0] = {30, true};
    k.Keys[1] = {30, true};
    FileblockCreate(stem, RecordLength, 2, k);
    ASSERT_TRUE(EngineStatus) << EngineErrorCode;
    Fileblock* b = nullptr;
    FileblockOpen(b, stem);
    ASSERT_NE(b, nullptr);
    // Added in a scattered order, so key order and record order differ.
    for (int n = 0; n < Count; ++n) {
      const int i = int((int64_t(n) * 7919) % Count) + 1;
      std::vector<uint8_t> r = MakeRecord({NameOf(i), "T"});
      int32_t ref = 0;
      StoreNewRecord(b, ref, r.data(), RecordLength);
      InsertKey(b, 1, ref, KeyString(NameOf(i)).Data());
      ASSERT_TRUE(EngineStatus) << EngineErrorCode << " at " << n;
    }
    FileblockClose(b);
  }
  Database db(true);  // a fixture only for its window's needs; the big file is opened below
  Fileblock* big = nullptr;
  FileblockOpen(big, stem, {.Net = true});
  ASSERT_NE(big, nullptr);
  Fileblock* kept = db.Block;
  db.Block = big;

  TapScope taps;
  std::unique_ptr<TestBrowser> w(MakeBrowser(db, 3, 3, 60, 22, 1, "NAME"));
  ASSERT_NE(w, nullptr);
  w->SetHeaderFooter("NAME", " Sorted by name");
  const uint16_t rows = w->Layer->PageRows;
  EXPECT_EQ(rows, 18);

  // Opening on a record in the middle.
  Tap.ResetCounts();
  w->GotoKey(KeyString(NameOf(50000)), 0);
  ASSERT_TRUE(w->BrowserOk());
  EXPECT_EQ(w->Layer->CurrentRowKey().View(), NameOf(50000));
  const int open = Tap.Total();
  EXPECT_LE(Tap.Reads, rows);
  EXPECT_LE(Tap.Steps + Tap.Seeks, 4 * rows);
  EXPECT_LT(open, 100) << "opening made " << open << " engine calls";

  // Each page: the new rows read once, a step each, and the scroll bar.
  for (int page = 1; page <= 5; ++page) {
    Tap.ResetCounts();
    session->PushKey(0x5100);  // PgDn
    w->Run();
    EXPECT_EQ(Tap.Reads, rows) << "page " << page;
    EXPECT_LE(Tap.Steps + Tap.Seeks, rows + 2) << "page " << page;
    EXPECT_LT(Tap.Total(), 2 * rows + 20) << "page " << page;
    EXPECT_EQ(w->Layer->RowAt(1).Key.View(), NameOf(50000 + page * rows));
  }
  // The ends of the file are as near.
  Tap.ResetCounts();
  session->PushKey(0x7600);  // Ctrl-PgDn
  w->Run();
  EXPECT_EQ(w->Layer->CurrentRowKey().View(), NameOf(Count));
  EXPECT_EQ(w->Frame().Bar(kit::frRR)->Value(), 63);
  EXPECT_LT(Tap.Total(), 4 * rows + 40);
  Tap.ResetCounts();
  session->PushClick(61, 12);  // the middle of the scroll bar's track
  w->Run();
  EXPECT_LT(Tap.Total(), 150) << "a scroll-bar jump bisects, it does not walk";
  const std::string mid(w->Layer->CurrentRowKey().View());
  EXPECT_GT(mid, NameOf(30000));
  EXPECT_LT(mid, NameOf(70000));

  w.reset();
  db.Block = kept;
  FileblockClose(big);
}

}  // namespace
