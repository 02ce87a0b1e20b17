// The browser window driven through the headless back end: the rows in the
// order of each key, moving with keys, the mouse and the scroll bar, the
// timed re-read, the first-letter search, choosing and leaving.
#include <gtest/gtest.h>

#include <memory>

#include "browser_fixture.h"
#include "kit/headless.h"
#include "kit/keyboard.h"
#include "kit/keys.h"
#include "platform/core/heap.h"

using namespace engine;
using namespace browser;

using namespace browser_test;

namespace {

// Puts a browser window on a freshly filled database and checks the screen, the cursor and the
// chosen record after queued keys, clicks and fake-clock waits. Build fills the database and makes
// the window; input is then pushed into the headless session, and the window's Run works through
// it, ending with 3 for a chosen row or 4 for leaving or used-up input. Line, ShownNames and
// CursorLine read the result back from the screen, so drawing is tested along with the logic.
// Changes by other users come through a second Fileblock from Station. The last test needs no
// window and checks the key table by itself.
constexpr uint16_t KeyDown = 0x5000, KeyUp = 0x4800, KeyPgDn = 0x5100, KeyPgUp = 0x4900, KeyHome = 0x4700,
                   KeyEnd = 0x4F00, KeyCtrlPgDn = 0x7600, KeyCtrlPgUp = 0x8400, KeyEnter = 0x1C0D, KeyEsc = 0x011B,
                   KeyRight = 0x4D00, KeyCtrlRight = 0x7400, KeyPlus = 0x0D2B;

// Interior corners of the window the tests use: 12 lines, a header and a
// footer, so 10 rows.
constexpr int X1 = 5, Y1 = 4, X2 = 64, Y2 = 15;

class BrowserScreen : public ::testing::Test {
 protected:
  void SetUp() override { StartEngineOnce(); }
  // The window goes before the database because it was made on *db_ and works on its file block.
  void TearDown() override {
    w_.reset();
    db_.reset();
  }

  // A failed ASSERT here leaves Build but not the calling test, as gtest assertions return from
  // the function they stand in.
  void Build(const std::vector<Person>& list, bool shared = true, uint16_t keyNr = 1, int bottom = Y2) {
    db_ = std::make_unique<Database>(shared);
    everyone_ = list;
    refs_.clear();
    // Record numbers are kept in list order, so refs_[i] belongs to everyone_[i]. With names
    // counted from 1, NAME005 is refs_[4].
    for (const Person& p : everyone_) refs_.push_back(db_->Add(p));
    w_.reset(MakeBrowser(*db_, X1, Y1, X2, bottom, keyNr, "NAME    TOWN"));
    ASSERT_NE(w_, nullptr);
    w_->GotoKey(KeyString(), 0);
    w_->SetHeaderFooter("NAME    TOWN", " Sorted by name");
  }
  void Run(std::initializer_list<uint16_t> keys) {
    for (uint16_t k : keys) session_->PushKey(k);
    w_->Run();
  }

  // The text on interior line N of the window, as the screen shows it.
  std::string Line(int n) {
    session_.Flush();
    // Screen rows and columns count from 1, the string from 0. Line(2) reads screen row 5 and
    // takes 60 characters from offset 4, which are columns 5 to 64. Padding at the end is cut off,
    // but leading blanks stay, as in " Sorted by name".
    std::string r = session_->Row(Y1 + n - 1).substr(size_t(X1 - 1), size_t(X2 - X1 + 1));
    while (!r.empty() && r.back() == ' ') r.pop_back();
    return r;
  }
  // The names the screen shows on rows 1..10, and the row in the cursor colour.
  std::vector<std::string> ShownNames() {
    std::vector<std::string> n;
    for (int i = 1; i <= w_->VisibleRows; ++i) {
      const std::string l = Line(i + w_->FirstRowLine - 1);
      if (!l.empty()) n.push_back(l.substr(0, l.find(' ')));
    }
    return n;
  }
  // Finds the cursor by the colour of the first column of a row. Row 1 under a header is screen
  // row 4 + 1 + 2 - 2 = 5. The result is 0 when no row has the cursor colour.
  int CursorLine() {
    session_.Flush();
    for (int i = 1; i <= w_->VisibleRows; ++i)
      if (session_->Attr(X1, Y1 + i + w_->FirstRowLine - 2) == 0x70) return i;
    return 0;
  }
  // Both ends count from 1 and are included: Names(1, 10) takes everyone_[0] to everyone_[9]. The
  // range must lie within the list, and the list must already be in name order.
  std::vector<std::string> Names(int from, int to) {
    std::vector<std::string> n;
    for (int i = from; i <= to; ++i) n.push_back(everyone_[size_t(i - 1)].Name);
    return n;
  }
  // Needs a visible cursor, since a CursorLine of 0 would give an index outside the list, and no
  // blank row above it.
  std::string CursorName() { return ShownNames()[size_t(CursorLine() - 1)]; }

  platform::FakeClock clock_;
  // Bound to clock_, so clock_ must be declared before it. Members are destroyed in reverse order,
  // which keeps the clock alive until the scope has ended.
  platform::ClockScope scope_{clock_};
  kit::HeadlessSession session_;
  TapScope taps_;
  std::unique_ptr<Database> db_;
  std::unique_ptr<TestBrowser> w_;
  std::vector<Person> everyone_;
  std::vector<int32_t> refs_;
};

TEST_F(BrowserScreen, ShowsHeaderRowsAndFooterInKeyOrder) {
  Build(People(300));
  w_->Show();
  EXPECT_EQ(w_->VisibleRows, 10);
  EXPECT_EQ(Line(1), "NAME    TOWN");
  EXPECT_EQ(Line(2), "NAME001 TOWN037");
  EXPECT_EQ(Line(12), " Sorted by name");
  EXPECT_EQ(ShownNames(), Names(1, 10));
  EXPECT_EQ(CursorLine(), 1);

  // The same records in the order of the town key.
  w_.reset(MakeBrowser(*db_, X1, Y1, X2, Y2, 2, "TOWN"));
  ASSERT_NE(w_, nullptr);
  w_->GotoKey(KeyString(), 0);
  w_->Show();
  std::vector<std::string> towns;
  for (int i = 2; i <= 11; ++i) {
    const std::string l = Line(i);
    // The name still comes first on the line in town order, so the town is what follows the first
    // blank.
    towns.push_back(l.substr(l.find(' ') + 1));
  }
  EXPECT_EQ(towns, (std::vector<std::string>{"TOWN000", "TOWN001", "TOWN002", "TOWN003", "TOWN004", "TOWN005",
                                             "TOWN006", "TOWN007", "TOWN008", "TOWN009"}));
}

TEST_F(BrowserScreen, KeysMoveTheCursorAndThePage) {
  Build(People(300));
  // The steps share one window and each starts where the one before ended, so their order matters.
  // From cursor row 2, eight of the nine Downs reach row 10 and the ninth scrolls to NAME002; PgDn
  // then adds ten, giving 12. The last full page of 300 starts at 300 - 9 = 291.
  struct Step {
    std::vector<uint16_t> Keys;
    int First;   // first name shown
    int Cursor;  // cursor line
  } steps[] = {
      {{KeyDown, KeyDown}, 1, 3},
      {{KeyUp}, 1, 2},
      {std::vector<uint16_t>(9, KeyDown), 2, 10},  // Down on the last row scrolls by one
      {{KeyPgDn}, 12, 10},
      {{KeyPgUp, KeyPgUp}, 1, 10},
      {{KeyPgUp}, 1, 1},  // PgUp at the start: the cursor to the top
      {{KeyUp}, 1, 1},
      {{KeyCtrlPgDn}, 291, 10},
      {{KeyDown}, 291, 10},
      {{KeyPgDn}, 291, 10},
      {{KeyCtrlPgUp}, 1, 1},
      {{0x1A, 0x1A, 0x03}, 11, 3},     // Ctrl-Z twice, Ctrl-C
      {{KeyUp, KeyUp, KeyUp}, 10, 1},  // Up on the first row scrolls by one
      {{0x05, 0x17}, 8, 1},            // Ctrl-E, Ctrl-W
      {{0x11, 0x03}, 291, 10},         // Ctrl-Q Ctrl-C
      {{0x11, 0x12}, 1, 1},            // Ctrl-Q Ctrl-R
  };
  for (const Step& s : steps) {
    for (uint16_t k : s.Keys) session_->PushKey(k);
    w_->Run();
    EXPECT_EQ(w_->CurrentCommand(), 4);
    EXPECT_EQ(ShownNames(), Names(s.First, s.First + 9)) << "after key " << std::hex << s.Keys[0];
    EXPECT_EQ(CursorLine(), s.Cursor) << "after key " << std::hex << s.Keys[0];
  }
  EXPECT_TRUE(w_->Errors.empty());
}

TEST_F(BrowserScreen, DownOnAPartialPageMovesTheCursorToTheNewRow) {
  Build(People(4));
  Fileblock* other = db_->Station();
  w_->Show();
  Run({KeyDown, KeyDown, KeyDown});
  EXPECT_EQ(CursorLine(), 4);
  // The window has already read its page of four rows, so the next Down must look in the database
  // beyond the last filled row to find this record. Six rows are still free, so the cursor moves
  // and nothing scrolls.
  db_->Add({"NAME005", "TOWN"}, other);
  Run({KeyDown});
  EXPECT_EQ(ShownNames(), (std::vector<std::string>{"NAME001", "NAME002", "NAME003", "NAME004", "NAME005"}));
  EXPECT_EQ(CursorLine(), 5);
}

TEST_F(BrowserScreen, ColumnCommandsScrollTheLinesWithinTheirRange) {
  Build(People(20));
  // 60 is the visible width, X2 - X1 + 1, which leaves offsets 0 to 195.
  EXPECT_EQ(w_->HorizontalRange, 255 - 60);
  Run({KeyRight, KeyRight});
  EXPECT_EQ(w_->ColumnOffset, 2);
  EXPECT_EQ(Line(2), "ME001 " + everyone_[0].Town);
  EXPECT_EQ(Line(1), "ME    TOWN") << "the column titles scroll with the rows";
  EXPECT_EQ(Line(12), " Sorted by name") << "the footer stays";
  // End already reaches the greatest offset; the further step to the right must not pass it.
  Run({KeyEnd, KeyCtrlRight});
  EXPECT_EQ(w_->ColumnOffset, w_->HorizontalRange);
  Run({KeyHome});
  EXPECT_EQ(w_->ColumnOffset, 0);
  Run({0x01});  // Ctrl-A below 0
  EXPECT_EQ(w_->ColumnOffset, 0);
  EXPECT_EQ(Line(2), "NAME001 " + everyone_[0].Town);
}

TEST_F(BrowserScreen, MouseClicksMoveAndChoose) {
  Build(People(300));
  w_->Show();
  // One click moves the cursor; a second one on it chooses the row.
  session_->PushClick(X1 + 3, Y1 + 5);
  // Y1 is the header line, so a click at Y1 + r falls on row r, here row 5.
  w_->Run();
  EXPECT_EQ(w_->CurrentCommand(), 4);
  EXPECT_EQ(CursorLine(), 5);
  session_->PushClick(X1 + 3, Y1 + 5);
  EXPECT_EQ(w_->Run(), 3);
  EXPECT_EQ(w_->CurrentRef(), refs_[4]);
  // A click on the header does nothing.
  session_->PushClick(X1 + 3, Y1);
  // Two clicks on the same spot would choose a row, so this shows that the header counts as none.
  session_->PushClick(X1 + 3, Y1);
  EXPECT_EQ(w_->Run(), 4);
  EXPECT_EQ(CursorLine(), 5);
  // A right release leaves.
  session_->PushClick(X1 + 3, Y1 + 2, kit::mbRight);
  EXPECT_EQ(w_->Run(), 4);
}

TEST_F(BrowserScreen, ADragCarriesTheCursorAlong) {
  Build(People(300));
  w_->Show();
  session_->PushDrag(X1 + 3, Y1 + 2, X1 + 3, Y1 + 8);
  // The button is let go on row 8, where the drag has just put the cursor. The result 4 shows that
  // the release does not count as a choosing click.
  EXPECT_EQ(w_->Run(), 4);
  EXPECT_EQ(CursorLine(), 8);
  EXPECT_EQ(CursorName(), "NAME008");
}

TEST_F(BrowserScreen, TheScrollBarGoesToTheKeyAtItsPlace) {
  Build(People(300));
  w_->Show();
  // The right frame column: arrows at the ends, the track between.
  session_->PushClick(X2 + 1, Y2 - 1);  // the bottom of the track
  w_->Run();
  EXPECT_EQ(w_->Layer->CurrentRowKey().View(), "NAME300");
  EXPECT_EQ(CursorName(), "NAME300");
  session_->PushClick(X2 + 1, Y1 + 1);  // the top of the track
  w_->Run();
  EXPECT_EQ(CursorName(), "NAME001");
  // The bar covers screen rows 4 to 15 with its arrows on 4 and 15. The middle is (4 + 15) / 2 =
  // 9, and the test accepts a wide range around the half because the place is approximate.
  session_->PushClick(X2 + 1, (Y1 + Y2) / 2);
  w_->Run();
  const std::string mid = CursorName();
  // Comparing as text gives the numeric order here because the numbers in the names have three
  // digits with leading zeros.
  EXPECT_GT(mid, "NAME090");
  EXPECT_LT(mid, "NAME210");
  // The arrows step by a row.
  session_->PushKey(KeyCtrlPgUp);
  session_->PushClick(X2 + 1, Y2);
  session_->PushClick(X2 + 1, Y2);
  w_->Run();
  EXPECT_EQ(CursorLine(), 3);
  session_->PushClick(X2 + 1, Y1);
  w_->Run();
  EXPECT_EQ(CursorLine(), 2);
  // The slider shows where the cursor entry lies.
  session_->PushKey(KeyCtrlPgDn);
  w_->Run();
  // The slider runs from 0 at the first entry to 63 at the last.
  EXPECT_EQ(w_->Frame().Bar(kit::frRR)->Value(), 63);
  session_->PushKey(KeyCtrlPgUp);
  w_->Run();
  EXPECT_EQ(w_->Frame().Bar(kit::frRR)->Value(), 0);
}

TEST_F(BrowserScreen, EnterChoosesTheCursorRecordAndEscapeLeaves) {
  Build(People(300));
  // PgDn shows NAME011 to NAME020 with the cursor still on row 1; two Downs lead to NAME013, which
  // is refs_[12].
  Run({KeyPgDn, KeyDown, KeyDown, KeyEnter});
  EXPECT_EQ(w_->CurrentCommand(), 3);
  // Preset to the opposite of the expected answer, so a call that leaves it untouched fails the
  // test.
  bool same = false;
  EXPECT_EQ(w_->RecheckCurrentRow(same), 0);
  EXPECT_TRUE(same);
  EXPECT_EQ(w_->CurrentRef(), refs_[12]);
  EXPECT_EQ(w_->Layer->CurrentRowKey().View(), "NAME013");
  EXPECT_EQ(FieldText(w_->Record, NameOffset), "NAME013");
  EXPECT_EQ(w_->KeyNumber(), 1);
  Run({KeyDown, KeyEsc});
  EXPECT_EQ(w_->CurrentCommand(), 4);
}

TEST_F(BrowserScreen, ChoosingARowDeletedMeanwhileIsRefused) {
  Build(People(30));
  Fileblock* other = db_->Station();
  Run({KeyDown});
  db_->Remove(refs_[1], everyone_[1], other);
  // Enter still ends Run with 3 although the record is gone. The deletion comes to light in
  // RecheckCurrentRow, so a caller has to ask it before using the chosen row.
  Run({KeyEnter});
  EXPECT_EQ(w_->CurrentCommand(), 3);
  bool same = true;
  EXPECT_NE(w_->RecheckCurrentRow(same), 0);
  EXPECT_FALSE(same);
  // The page is read again: the row now shows the next record, which a
  // second Enter chooses.
  EXPECT_EQ(CursorLine(), 2);
  EXPECT_EQ(CursorName(), "NAME003");
  EXPECT_EQ(w_->RecheckCurrentRow(same), 0);
  EXPECT_TRUE(same);
  EXPECT_EQ(w_->CurrentRef(), refs_[2]);
}

TEST_F(BrowserScreen, TheTimedRereadShowsOtherStationsChanges) {
  Build(People(30));
  Fileblock* other = db_->Station();
  w_->SetRefreshDelay(100 * 1000);
  w_->Show();
  const uint64_t start = clock_.MonotonicMs();
  // Between the commands another station adds, changes and deletes.
  w_->Before = [&](TestBrowser& b) {
    // The hook counts on b.Commands: changes at 1, a freed record at 2, Escape at 3. Between these
    // lie two waits of 100000 ms, which pass on the fake clock alone.
    if (b.Commands == 1) {
      db_->Add({"NAME002A", "TOWNA"}, other);
      db_->Rename(refs_[4], everyone_[4], "NAME005X", other);
      db_->Remove(refs_[6], everyone_[6], other);
    }
    if (b.Commands == 2) {
      // The record of a row goes while its key stays: the marker.
      FileblockLock(other);
      // Frees the record without removing its keys. NAME003 therefore keeps its place in the order
      // but has no record to show, unlike NAME007, which was removed with its keys and disappears.
      FreeRecord(other, refs_[2]);
      FileblockUnlock(other);
    }
    if (b.Commands == 3) session_->PushKey(KeyEsc);
  };
  EXPECT_EQ(ShownNames(), Names(1, 10));
  w_->Run();
  EXPECT_EQ(w_->CurrentCommand(), 4);
  EXPECT_EQ(clock_.MonotonicMs() - start, 2u * 100 * 1000) << "two re-reads, each after the delay";
  // One entry came in above the end of the page and one went, so NAME010 is still the tenth row.
  EXPECT_EQ(ShownNames(), (std::vector<std::string>{"NAME001", "NAME002", "NAME002A", "**", "NAME004", "NAME005X",
                                                    "NAME006", "NAME008", "NAME009", "NAME010"}));
  EXPECT_EQ(Line(5).substr(0, 10), "**   **   ");
}

TEST_F(BrowserScreen, RefreshIsDueOnlyOnASharedDatabaseWithNoKeyWaiting) {
  Build(People(5));
  const uint64_t start = clock_.MonotonicMs();
  EXPECT_FALSE(w_->RefreshDue()) << "no delay set";
  w_->SetRefreshDelay(5000);
  // RefreshDue does the waiting itself: it returns true after the full delay has passed on the
  // clock.
  EXPECT_TRUE(w_->RefreshDue());
  EXPECT_EQ(clock_.MonotonicMs() - start, 5000u);
  w_->BrowseOptions |= BrowseNoRefresh;
  EXPECT_FALSE(w_->RefreshDue());
  w_->BrowseOptions = BrowseClickChooses;
  // A key waiting wins at once, and so does one that comes during the wait.
  session_->PushKey(KeyDown);
  const uint64_t before = clock_.MonotonicMs();
  EXPECT_FALSE(w_->RefreshDue());
  EXPECT_EQ(clock_.MonotonicMs(), before);
  // Both the session's queue and the kit's own input are emptied, so that no key left in either
  // cuts a later wait short.
  session_->ClearInput();
  kit::input::Clear();
  session_->PushWait();
  session_->PushKey(KeyDown);
  EXPECT_FALSE(w_->RefreshDue());
  session_->ClearInput();
  kit::input::Clear();
  // The largest delay the settings allow does not overflow.
  w_->SetRefreshDelay(65535u * 1000u);
  const uint64_t longest = clock_.MonotonicMs();
  EXPECT_TRUE(w_->RefreshDue());
  EXPECT_EQ(clock_.MonotonicMs() - longest, 65535000u);

  // A database that is not shared never re-reads.
  Build(People(5), false);
  w_->SetRefreshDelay(5000);
  const uint64_t unshared = clock_.MonotonicMs();
  // The answer must come without waiting even though a delay is set, hence the unchanged clock
  // below.
  EXPECT_FALSE(w_->RefreshDue());
  EXPECT_EQ(clock_.MonotonicMs(), unshared);
}

TEST_F(BrowserScreen, APlusRereadsAtOnce) {
  Build(People(10));
  Fileblock* other = db_->Station();
  w_->Show();
  db_->Add({"NAME001A", "TOWN"}, other);
  // Confirms that the page on screen is still the old one, so the new row seen later must come
  // from the re-read.
  EXPECT_EQ(ShownNames()[1], "NAME002");
  Run({KeyPlus});
  EXPECT_EQ(ShownNames()[1], "NAME001A");
  EXPECT_EQ(CursorLine(), 1);
}

TEST_F(BrowserScreen, ATypedLetterGoesToTheFirstKeyAtOrAfterIt) {
  Build({{"ADAMS", "A"}, {"BAKER", "B"}, {"MILLER", "C"}, {"MOORE", "D"}, {"NASH", "E"}, {"ZED", "F"}});
  // The typed letter is lower case and the keys are upper case, so the search has to ignore case.
  // MILLER comes before MOORE and is the first match.
  Run({0x326D});  // m
  EXPECT_EQ(w_->Layer->CurrentRowKey().View(), "MILLER");
  Run({0x1F73});  // s: after every S... comes ZED
  EXPECT_EQ(w_->Layer->CurrentRowKey().View(), "ZED");
}

TEST_F(BrowserScreen, ABlankHeaderTakesNoLine) {
  Build(People(20));
  // Blanks and a tab count as no header, and an empty footer takes no line either, so the 12
  // interior lines become rows.
  w_->SetHeaderFooter("   \t ", "");
  EXPECT_EQ(w_->FirstRowLine, 1);
  EXPECT_EQ(w_->VisibleRows, 12);
  EXPECT_EQ(w_->Layer->PageRows, 12);
  w_->Show();
  EXPECT_EQ(Line(1), "NAME001 " + everyone_[0].Town);
  EXPECT_EQ(ShownNames(), Names(1, 12));
}

TEST_F(BrowserScreen, RowsBelowTheRowTableAreBlank) {
  // A tall screen: 45 visible rows on a table of 25.
  kit::HeadlessSession tall(80, 50);
  Build(People(300), true, 1, 49);
  w_->Show();
  EXPECT_EQ(w_->VisibleRows, 44);
  EXPECT_EQ(w_->Layer->PageRows, 25);
  for (uint16_t k : {KeyPgDn, KeyPgDn, KeyPgUp}) tall->PushKey(k);
  w_->Run();
  // Paging goes by the 25 rows of the table, not by the 44 visible ones: 1, 26, 51 and back to 26.
  EXPECT_EQ(w_->Layer->CurrentRowKey().View(), "NAME026");
  for (uint16_t k : {KeyCtrlPgDn, KeyDown}) tall->PushKey(k);
  w_->Run();
  tall.Refresh();
  auto tallLine = [&](int n) {
    std::string r = tall->Row(Y1 + n - 1).substr(size_t(X1 - 1), size_t(X2 - X1 + 1));
    while (!r.empty() && r.back() == ' ') r.pop_back();
    return r;
  };
  EXPECT_EQ(tallLine(2).substr(0, 7), "NAME276");
  EXPECT_EQ(tallLine(26).substr(0, 7), "NAME300");
  for (int i = 27; i <= 45; ++i) EXPECT_EQ(tallLine(i), "") << i;
  EXPECT_EQ(tallLine(46), " Sorted by name");
  // Growing and shrinking the window keeps within the table.
  EXPECT_TRUE(w_->SetBounds(X1, Y1, X2, 40));
  EXPECT_EQ(w_->Layer->PageRows, 25);
  EXPECT_TRUE(w_->SetBounds(X1, Y1, X2, 20));
  EXPECT_EQ(w_->VisibleRows, 15);
  EXPECT_EQ(w_->Layer->PageRows, 15);
  EXPECT_EQ(w_->Layer->CurrentRowKey().View(), "NAME300");
  EXPECT_TRUE(w_->SetBounds(X1, Y1, X2, 45));
  EXPECT_EQ(w_->Layer->PageRows, 25);
  // After NAME300 there is nothing left to read, so the rows gained by growing have to be filled
  // with entries that come before the page.
  EXPECT_EQ(w_->Layer->LastFilledRow(), 25);
  EXPECT_EQ(w_->Layer->CurrentRowKey().View(), "NAME300");
}

TEST_F(BrowserScreen, AnEmptyDatabaseShowsNothingAndChoosesNothing) {
  Build({});
  EXPECT_FALSE(w_->BrowserOk());
  Run({KeyDown, KeyPgDn, KeyCtrlPgDn, KeyUp, KeyPgUp, KeyEnter});
  EXPECT_EQ(w_->CurrentCommand(), 3);
  EXPECT_TRUE(ShownNames().empty());
  EXPECT_EQ(w_->CurrentRef(), 0);
  // Reset after the keys have run, so that the count covers the recheck alone.
  Tap.ResetCounts();
  bool same = true;
  EXPECT_EQ(w_->RecheckCurrentRow(same), 1);
  EXPECT_FALSE(same);
  EXPECT_EQ(Tap.Reads, 0) << "no record 0 is read for an empty row";
}

TEST_F(BrowserScreen, NoMemoryForTheRowsFailsCleanly) {
  Build(People(5));
  // The window must be gone before the heap level is noted, or its memory would count as part of
  // the level to return to. The database stays, as Init needs its block.
  w_.reset();
  kit::ColorScheme colors;
  const size_t before = platform::heap::InUse();
  bool made = false;
  // Raising the budget in steps of 700 makes Init run out at different points along its way until
  // one attempt succeeds, so the clean-up is tried from several half-built states.
  for (size_t budget = 0; budget < 40000 && !made; budget += 700) {
    std::unique_ptr<TestBrowser> b(new TestBrowser);
    {
      // The limit covers Init alone; the object is created before it and the checks run after it.
      platform::heap::BudgetScope scope(budget);
      made = b->Init(X1, Y1, X2, Y2, colors, db_->Block, 1, 25, 1, KeyString(), KeyString::Highest(), "", "", b->Record,
                     RecordLength, false, kit::wFramed);
    }
    if (!made) {
      EXPECT_EQ(kit::LastCreateError(), 8) << budget;
      EXPECT_EQ(b->Layer, nullptr);
      // b still exists at this point, so a failed Init must have given back its memory itself and
      // not left that to the destructor.
      EXPECT_EQ(platform::heap::InUse(), before) << "nothing stays allocated at " << budget;
    }
  }
  EXPECT_TRUE(made) << "some budget is enough";
}

TEST(BrowseKeys, TheKeySetMapsEveryKeyToItsCommand) {
  const std::vector<uint8_t> t = BrowseKeyTable();
  EXPECT_EQ(t.size(), 124u);
  kit::KeySet set(t.data(), t.size(), BrowseKeyRoom);
  struct Case {
    // The bytes as the key set receives them: an extended key is a 0 followed by its scan code, so
    // KeyDown, 0x5000, is {0, 0x50} here. Ctrl-Q, 0x11, opens a sequence of two keys.
    std::vector<uint8_t> Keys;
    uint8_t Command;
  } cases[] = {
      {{0, 0}, 4},     {{0, 0x3B}, 31},    {{0, 0x47}, 8},  {{0x11, 0x13}, 8},  {{0, 0x4F}, 9},  {{0x11, 0x04}, 9},
      {{0, 0x4B}, 10}, {{0x13}, 10},       {{0, 0x4D}, 11}, {{0x04}, 11},       {{0, 0x48}, 12}, {{0x05}, 12},
      {{0x17}, 12},    {{0, 0x50}, 13},    {{0x18}, 13},    {{0x1A}, 13},       {{0, 0x73}, 16}, {{0x01}, 16},
      {{0, 0x74}, 17}, {{0x06}, 17},       {{0, 0x49}, 18}, {{0x12}, 18},       {{0, 0x51}, 19}, {{0x03}, 19},
      {{0, 0x84}, 22}, {{0x11, 0x12}, 22}, {{0, 0x76}, 23}, {{0x11, 0x03}, 23}, {{0x1B}, 4},     {{0x0D}, 3},
      {{'+'}, 199},    {{0, 0xEF}, 6},     {{0, 0xEE}, 4},  {{0, 0xED}, 31},
  };
  for (const Case& c : cases) {
    // Set back for each case so that a command left from the previous one cannot pass; no case
    // expects 0.
    uint8_t command = 0;
    EXPECT_EQ(set.Match(c.Keys, command), 1) << int(c.Keys[0]) << " " << int(c.Keys.size() > 1 ? c.Keys[1] : 0);
    EXPECT_EQ(command, c.Command) << int(c.Keys[0]) << " " << int(c.Keys.size() > 1 ? c.Keys[1] : 0);
  }
  uint8_t command = 0;
  // Match answers 1 for a complete sequence and 0 for one that has only begun, so the caller knows
  // to wait for more.
  EXPECT_EQ(set.Match({0x11}, command), 0) << "Ctrl-Q waits for the second key";
}

}  // namespace
