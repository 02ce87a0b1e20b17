// The browser object below the window: the range test, filling and paging,
// re-reading after other stations' changes, growing and shrinking, the lock
// retries, the status contract and the scroll-bar positions.
#include <gtest/gtest.h>

#include <memory>

#include "browser_fixture.h"
#include "kit/headless.h"

using namespace engine;
using namespace browser;

using namespace browser_test;

namespace {

// The fixture ties a temporary database, a small browser window over it and the counting engine
// table together, and the tests work on the window's layer directly. A test calls Build first,
// which adds the people and sets l_; it then pages, seeks or locks through l_ and compares the
// rows with everyone_ and refs_ and the engine calls with Tap. Faults are armed by writing to Tap,
// or by replacing entries of BrowserEngine after Build. taps_ puts the real table back when the
// test's fixture goes, so a test need not undo what it replaced.
class BrowserLayer : public ::testing::Test {
 protected:
  // The engine is started for the whole process and shared by the tests. A fatal failure here
  // keeps the test body from running.
  void SetUp() override { StartEngineOnce(); }

  // A database of Count people and a window showing Rows rows (no header).
  void Build(int count, int rows = 10, const std::string& low = "", const std::string& high = "", bool shared = true) {
    // The window works on the Fileblock that the database closes in its destructor, so the window
    // has to go first. This matters when one test calls Build again, as the loops over several
    // record counts do; TearDown keeps the same order.
    w_.reset();
    db_ = std::make_unique<Database>(shared);
    everyone_ = People(count);
    refs_.clear();
    for (const Person& p : everyone_) refs_.push_back(db_->Add(p));
    w_.reset(MakeBrowser(*db_, 3, 3, 60, 2 + rows, 1, "", low, high));
    ASSERT_NE(w_, nullptr);
    l_ = w_->Layer;
  }
  void TearDown() override {
    w_.reset();
    db_.reset();
  }

  // Both ends are counted and start at 1: Names(11, 14) gives NAME011 to NAME014. The zero-padded
  // numbers make key order the same as the order of adding. If from is above to, the list is
  // empty.
  std::vector<std::string> Names(int from, int to) {
    std::vector<std::string> n;
    for (int i = from; i <= to; ++i) n.push_back(everyone_[size_t(i - 1)].Name);
    return n;
  }
  // Filled rows form one block from row 1; the rows behind it are empty.
  void ExpectInvariant() {
    const uint16_t last = l_->LastFilledRow();
    // The loop runs over the whole row table, not just the page, so leftovers below the last
    // visible row are caught too.
    for (uint16_t i = 1; i <= l_->RowCount; ++i) {
      if (i <= last) {
        EXPECT_NE(l_->RowAt(i).Ref, 0) << "row " << i;
      } else {
        EXPECT_EQ(l_->RowAt(i).Ref, 0) << "row " << i;
        EXPECT_TRUE(l_->RowAt(i).Key.Empty()) << "row " << i;
      }
    }
  }
  // The name and the record number together pick out one entry. The row is a wish: near the ends
  // of the range the layer puts the cursor elsewhere, so the helper checks Ok but not the row.
  void GoTo(int person, uint16_t row) {
    l_->GotoKey(1, KeyString(everyone_[size_t(person - 1)].Name), refs_[size_t(person - 1)], row, l_->PageRows);
    ASSERT_TRUE(l_->Ok);
  }
  // Row text is the name, a space and the town, so the cut at the first space leaves the name. A
  // marker row gives "**" and an empty row gives an empty string.
  std::string CurrentName() {
    std::string_view t = l_->RowAt(l_->CurrentRow).Lines[0].View();
    return std::string(t.substr(0, t.find(' ')));
  }

  // scope_ keeps hold of clock_, so the clock has to be declared before it. Members are built in
  // this order and destroyed in reverse.
  platform::FakeClock clock_;
  platform::ClockScope scope_{clock_};
  kit::HeadlessSession session_;
  TapScope taps_;
  std::unique_ptr<Database> db_;
  std::unique_ptr<TestBrowser> w_;
  // Borrowed from w_, which owns it; the pointer is good until the next Build or TearDown.
  BrowserWindowLayer* l_ = nullptr;
  // everyone_ and refs_ run in parallel: person n is at index n - 1 in both, so refs_[14] belongs
  // to NAME015. Removing or renaming through the database does not update them.
  std::vector<Person> everyone_;
  std::vector<int32_t> refs_;
};

// A key is compared with a limit over the limit's length. With B to C, CYAN is inside because it
// begins with C, and DOVE is above. SM is outside SMI to SMI because it is shorter than the limit
// and sorts below it, while SMITH fits.
TEST_F(BrowserLayer, KeyInRangeComparesPrefixes) {
  Build(0);
  struct Case {
    const char* Low;
    const char* High;
    const char* Key;
    bool In;
  } cases[] = {
      {"B", "C", "BROWN", true},       {"B", "C", "CYAN", true},      {"B", "C", "ABEL", false},
      {"B", "C", "DOVE", false},       {"", "", "ANY", true},         {"", "", "", true},
      {"SMI", "SMI", "SM", false},     {"SMI", "SMI", "SMITH", true}, {"SMI", "SMI", "SMJ", false},
      {"", nullptr, "\xFF\xFF", true},
  };
  for (const Case& c : cases) {
    // The limits are written straight into the layer, so the test needs no records. A null High
    // stands for the highest key there is, which takes even a key of 0xFF bytes.
    l_->LowKey = KeyString(c.Low);
    l_->HighKey = c.High == nullptr ? KeyString::Highest() : KeyString(c.High);
    l_->KeyNumber = 1;
    EXPECT_EQ(l_->KeyInRange(KeyString(c.Key)), c.In) << c.Low << ".." << (c.High ? c.High : "max") << " " << c.Key;
    // Key number 0 means record order, where the limits play no part.
    l_->KeyNumber = 0;
    EXPECT_TRUE(l_->KeyInRange(KeyString(c.Key))) << "record order takes every key";
  }
}

TEST_F(BrowserLayer, LimitsLongerThanAKeyAreCut) {
  // The database's keys have 30 characters. Left at 40, the low limit would be longer than the
  // longest possible key and would shut out even 30 times N.
  const std::string longest(40, 'N');
  Build(0, 10, longest, longest);
  EXPECT_EQ(l_->LowKey.View(), std::string(30, 'N'));
  EXPECT_EQ(l_->HighKey.View(), std::string(30, 'N'));
  l_->KeyNumber = 1;
  EXPECT_TRUE(l_->KeyInRange(KeyString(std::string(30, 'N'))));
  EXPECT_FALSE(l_->KeyInRange(KeyString(std::string(29, 'N'))));
}

TEST_F(BrowserLayer, FirstAndLastPageFillFromEitherEnd) {
  for (int count : {0, 1, 3, 30}) {
    for (bool fromEnd : {false, true}) {
      SCOPED_TRACE(testing::Message() << count << " records, " << (fromEnd ? "LastPage" : "FirstPage"));
      Build(count);
      Tap.ResetCounts();
      bool changed = false;
      const uint16_t r = fromEnd ? l_->LastPage(changed) : l_->FirstPage(changed);
      ExpectInvariant();
      if (count == 0) {
        // The result 1 means that the range holds no entry; it is not reported as a failure.
        EXPECT_EQ(r, 1);
        EXPECT_EQ(l_->LastFilledRow(), 0);
        EXPECT_EQ(Tap.Reads, 0) << "nothing to load";
        continue;
      }
      EXPECT_EQ(r, 0);
      const int shown = std::min(count, 10);
      // The last page of 30 records starts at 30 - 10 + 1 = 21. With 1 or 3 records both ends give
      // the same short page, filled from row 1.
      const std::vector<std::string> want = fromEnd ? Names(count - shown + 1, count) : Names(1, shown);
      EXPECT_EQ(PageNames(*w_), want);
      EXPECT_EQ(l_->CurrentRow, fromEnd ? shown : 1);
      EXPECT_EQ(Tap.Reads, shown) << "each placed row read once";
      EXPECT_TRUE(changed);
    }
  }
}

TEST_F(BrowserLayer, AnEmptyRangeClearsTheTextOfEveryRow) {
  Build(5);
  bool changed = false;
  // The page is filled first so that there is text to clear; no name begins with X, so the new
  // limits leave nothing.
  ASSERT_EQ(l_->FirstPage(changed), 0);
  l_->LowKey = KeyString("X");
  l_->HighKey = KeyString("X");
  EXPECT_EQ(l_->FirstPage(changed), 1);
  EXPECT_EQ(l_->LastPage(changed), 1);
  for (uint16_t i = 1; i <= l_->RowCount; ++i) EXPECT_TRUE(l_->RowAt(i).Lines[0].empty()) << i;
}

TEST_F(BrowserLayer, PagingMovesByRowsAndReadsOnlyNewRows) {
  Build(30);
  bool changed = false;
  uint16_t moved = 99;
  ASSERT_EQ(l_->FirstPage(changed), 0);
  // The expected cursor shows what the rules do. Rule 0 keeps the row. Rule 1 keeps it too, but
  // goes to the edge row when the page could not move. Rule 2 carries the cursor N entries along:
  // in the third step it stands on NAME012 and goes to NAME022, which is row 2 of the page from
  // NAME021.
  struct Step {
    bool Forward;
    uint16_t N;
    uint16_t Rule;
    uint16_t Moved;
    int First;  // the first name on the page afterwards
    uint16_t Cursor;
  } steps[] = {
      {true, 1, 0, 1, 2, 1},   {true, 10, 1, 10, 12, 1},   {true, 10, 2, 9, 21, 2},  {true, 10, 1, 0, 21, 10},
      {true, 1, 0, 0, 21, 10}, {false, 10, 2, 10, 11, 10}, {false, 1, 0, 1, 10, 10}, {false, 10, 1, 9, 1, 10},
      {false, 10, 1, 0, 1, 1}, {false, 25, 2, 0, 1, 1},
  };
  // Each step starts from the page and cursor the one before it left, so the table's order
  // matters. The third step moves 9 rather than 10 because only NAME022 to NAME030 lie below the
  // page.
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << (s.Forward ? "forward " : "back ") << s.N << " rule " << s.Rule);
    Tap.ResetCounts();
    const uint16_t r = s.Forward ? l_->PageForward(s.N, moved, true, s.Rule, changed)
                                 : l_->PageBack(s.N, moved, true, s.Rule, changed);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(moved, s.Moved);
    EXPECT_EQ(PageNames(*w_), Names(s.First, s.First + 9));
    EXPECT_EQ(l_->CurrentRow, s.Cursor);
    EXPECT_EQ(Tap.Reads, s.Moved) << "only the rows that came in are read";
    ExpectInvariant();
  }
}

TEST_F(BrowserLayer, RereadFollowsTheCurrentEntryThroughOtherStationsChanges) {
  // The current entry deleted elsewhere: the next one takes its row.
  Build(30);
  Fileblock* other = db_->Station();
  ASSERT_NE(other, nullptr);
  // Entry 15 on row 5 puts 15 - 4 = 11 at the top of the page.
  GoTo(15, 5);
  EXPECT_EQ(PageNames(*w_), Names(11, 20));
  db_->Remove(refs_[14], everyone_[14], other);
  bool changed = false;
  EXPECT_EQ(l_->RereadPage(changed), 0);
  EXPECT_TRUE(changed);
  EXPECT_EQ(l_->CurrentRow, 5);
  EXPECT_EQ(CurrentName(), "NAME016");
  // The gap left by NAME015 is closed from below: NAME021 comes in, so the page stays at ten rows.
  std::vector<std::string> want = Names(11, 14);
  for (const std::string& n : Names(16, 21)) want.push_back(n);
  EXPECT_EQ(PageNames(*w_), want);

  // The last entry deleted: the one before it.
  GoTo(30, 5);
  EXPECT_EQ(l_->CurrentRow, 10) << "near the end the page is filled from the end";
  db_->Remove(refs_[29], everyone_[29], other);
  EXPECT_EQ(l_->RereadPage(changed), 0);
  EXPECT_EQ(CurrentName(), "NAME029");
  EXPECT_EQ(l_->CurrentRow, 10);

  // An entry inserted above the cursor: the cursor entry keeps its row.
  GoTo(20, 5);
  // NAME017A sorts between NAME017 and NAME018. The page began with NAME016; as NAME020 keeps row
  // 5, the new entry pushes NAME016 out at the top.
  db_->Add({"NAME017A", "TOWNX"}, other);
  EXPECT_EQ(l_->RereadPage(changed), 0);
  EXPECT_EQ(l_->CurrentRow, 5);
  EXPECT_EQ(CurrentName(), "NAME020");
  EXPECT_EQ(PageNames(*w_)[0], "NAME017");
  EXPECT_EQ(PageNames(*w_)[1], "NAME017A");

  // Near the start of the range: filled from the start, the cursor follows.
  GoTo(3, 8);
  EXPECT_EQ(l_->CurrentRow, 3);
  EXPECT_EQ(PageNames(*w_), Names(1, 10));
}

TEST_F(BrowserLayer, PagingGoesOnFromAnEntryDeletedElsewhere) {
  Build(30);
  Fileblock* other = db_->Station();
  GoTo(1, 1);
  // NAME010 and NAME001 are the last and first rows of the page on show. The page is not read
  // again, so paging has to start from keys that are no longer in the index.
  db_->Remove(refs_[9], everyone_[9], other);
  db_->Remove(refs_[0], everyone_[0], other);
  uint16_t moved = 0;
  bool changed = false;
  EXPECT_EQ(l_->PageForward(1, moved, true, 0, changed), 0);
  EXPECT_EQ(moved, 1);
  EXPECT_EQ(l_->RowAt(10).Key.View(), "NAME011");
  // The step forward dropped NAME001 from the page, so NAME002 is now the top row and nothing is
  // left above it.
  EXPECT_EQ(l_->PageBack(10, moved, true, 0, changed), 0);
  EXPECT_EQ(moved, 0) << "the entry before NAME002 is gone";
  EXPECT_EQ(l_->RowAt(1).Key.View(), "NAME002");
}

TEST_F(BrowserLayer, RereadOfAnEmptiedRangeClearsThePage) {
  // Equal limits of full length let in one of the 30 records, so removing it empties the range.
  Build(30, 10, "NAME015", "NAME015");
  GoTo(15, 1);
  EXPECT_EQ(PageNames(*w_), Names(15, 15));
  db_->Remove(refs_[14], everyone_[14], db_->Station());
  bool changed = false;
  EXPECT_EQ(l_->RereadPage(changed), 1);
  EXPECT_EQ(l_->LastFilledRow(), 0);
  EXPECT_EQ(l_->CurrentRow, 1);
  for (uint16_t i = 1; i <= l_->RowCount; ++i) EXPECT_TRUE(l_->RowAt(i).Lines[0].empty());
}

TEST_F(BrowserLayer, PositionAtBringsKeysIntoTheRange) {
  // The limits work as prefixes, so the range runs from NAME010 to NAME029, twenty entries.
  Build(30, 10, "NAME01", "NAME02");
  // Below the range: the first entry in it; above: the last.
  l_->GotoKey(1, KeyString("A"), 0, 4, 10);
  EXPECT_TRUE(l_->Ok);
  EXPECT_EQ(CurrentName(), "NAME010");
  EXPECT_EQ(l_->CurrentRow, 1);
  l_->GotoKey(1, KeyString("Z"), 0, 4, 10);
  EXPECT_TRUE(l_->Ok);
  EXPECT_EQ(CurrentName(), "NAME029");
  EXPECT_EQ(PageNames(*w_), Names(20, 29));
  // A key between entries: the first one at or after it.
  l_->GotoKey(1, KeyString("NAME0155"), 0, 4, 10);
  EXPECT_EQ(CurrentName(), "NAME016");
  EXPECT_EQ(l_->CurrentRow, 4);
}

TEST_F(BrowserLayer, TheOrderOfTheSecondKey) {
  Build(30);
  l_->GotoKey(2, KeyString(), 0, 1, 10);
  ASSERT_TRUE(l_->Ok);
  std::vector<std::string> towns;
  // The keys are compared because the row text begins with the name. 37 and 30 share no factor, so
  // the towns 0 to 29 each occur once and the first ten are TOWN000 to TOWN009.
  for (uint16_t i = 1; i <= l_->LastFilledRow(); ++i) towns.push_back(std::string(l_->RowAt(i).Key.View()));
  std::vector<std::string> want;
  for (int i = 0; i < 10; ++i) {
    char t[16];
    std::snprintf(t, sizeof t, "TOWN%03d", i);
    want.push_back(t);
  }
  EXPECT_EQ(towns, want);
}

TEST_F(BrowserLayer, GrowAndShrinkKeepTheCursorEntry) {
  Build(30);
  l_->GotoKey(1, KeyString("NAME025"), refs_[24], 5, 8);
  ASSERT_TRUE(l_->Ok);
  EXPECT_EQ(PageNames(*w_), Names(21, 28));
  // Growing at the end of the range pulls rows in from above.
  l_->GrowTo(12);
  EXPECT_TRUE(l_->Ok);
  EXPECT_EQ(PageNames(*w_), Names(19, 30));
  EXPECT_EQ(CurrentName(), "NAME025");
  EXPECT_EQ(l_->CurrentRow, 7);
  // Shrinking below the cursor row keeps its entry on the last row.
  l_->ShrinkTo(4);
  EXPECT_TRUE(l_->Ok);
  EXPECT_EQ(l_->PageRows, 4);
  EXPECT_EQ(l_->CurrentRow, 4);
  EXPECT_EQ(CurrentName(), "NAME025");
  EXPECT_EQ(PageNames(*w_), Names(22, 25));
  ExpectInvariant();
}

TEST_F(BrowserLayer, RowCountsAboveTheRowTableAreCut) {
  // A window of 30 or 47 visible rows on a table of 25: no step reads or
  // writes past the table, and no page comes out blank.
  for (uint16_t visible : {30, 47}) {
    SCOPED_TRACE(visible);
    // A hundred records leave room for a full page on either side of NAME050. With the cursor on
    // any row from 1 to 25 the top lies between 26 and 50, so one page forward and two back can
    // each move 25.
    Build(100, 10);
    l_->GotoKey(1, KeyString("NAME050"), refs_[49], 30, visible);
    ASSERT_TRUE(l_->Ok);
    EXPECT_EQ(l_->PageRows, 25);
    EXPECT_LE(l_->CurrentRow, 25);
    uint16_t moved = 0;
    bool changed = false;
    l_->GoPageForward(visible, moved, true, 1, changed);
    EXPECT_TRUE(l_->Ok);
    EXPECT_EQ(moved, 25);
    EXPECT_EQ(l_->LastFilledRow(), 25);
    l_->GoPageBack(visible, moved, true, 1, changed);
    l_->GoPageBack(visible, moved, true, 1, changed);
    EXPECT_TRUE(l_->Ok);
    EXPECT_EQ(moved, 25);
    EXPECT_EQ(l_->LastFilledRow(), 25);
    for (uint16_t i = 1; i <= 25; ++i) EXPECT_FALSE(l_->RowAt(i).Lines[0].empty()) << i;
    l_->GrowTo(visible);
    // 30 - 3 and 47 - 3 are still above 25, so the shrink must leave the page as long as the
    // table.
    l_->ShrinkTo(uint16_t(visible - 3));
    EXPECT_TRUE(l_->Ok);
    EXPECT_EQ(l_->PageRows, 25);
    l_->SetPageRows(visible);
    EXPECT_EQ(l_->PageRows, 25);
    ExpectInvariant();
  }
}

// ---- lock retries ---------------------------------------------------------------------------

TEST_F(BrowserLayer, AStepThatStaysLockedIsTriedThirtyThreeTimes) {
  Build(5);
  BrowserProbe p(1);
  p.Row.Key = KeyString("NAME002");
  p.Row.Ref = refs_[1];
  l_->KeyNumber = 1;
  Tap.ResetCounts();
  Tap.StepFail = ErrHeldElsewhere;
  // -1 makes the fault last for good; the tap runs the real step and then sets the error code.
  Tap.StepFailures = -1;
  EXPECT_EQ(l_->StepForward(p.Row), 2);
  EXPECT_EQ(Tap.Steps, 33);
  // The layer pauses after the last failed try as well, 33 times 30 ms or 990 ms. The read lock
  // differs: it pauses only between its tries.
  EXPECT_EQ(Tap.PausedMs, 33 * 30) << "about a second";
  // A conflict that ends within the retries is no failure.
  Tap.ResetCounts();
  // ResetCounts clears the counters but leaves the fault fields, so StepFail is still armed. Three
  // failures and one success make four seeks.
  Tap.StepFailures = 3;
  p.Row.Key = KeyString("NAME002");
  p.Row.Ref = refs_[1];
  EXPECT_EQ(l_->SeekRow(p.Row, 0), 0);
  EXPECT_EQ(Tap.Seeks, 4);
  EXPECT_EQ(p.Row.Ref, refs_[1]);
}

TEST_F(BrowserLayer, RecordReadsOfAPageTryOnceAndMarkTheRow) {
  Build(5);
  Tap.ReadFail = ErrHeldElsewhere;
  Tap.ReadFailures = -1;
  // The fault is limited to the third record. The page still returns 0: a record that cannot be
  // read costs its own row its text, not the page.
  Tap.FailRef = refs_[2];
  bool changed = false;
  Tap.ResetCounts();
  EXPECT_EQ(l_->FirstPage(changed), 0);
  EXPECT_EQ(Tap.Reads, 5) << "one try each, no retry";
  EXPECT_EQ(Tap.Pauses, 0);
  EXPECT_EQ(l_->RowAt(3).Status, -1);
  EXPECT_EQ(l_->RowAt(3).Lines[0].View().substr(0, 5), "**   ");
  EXPECT_EQ(l_->RowAt(2).Status, 0);
}

TEST_F(BrowserLayer, TheReadLockIsTriedFiveTimes) {
  Build(5);
  Tap.LockFail = ErrHeldElsewhere;
  Tap.LockFailures = -1;
  Tap.ResetCounts();
  EXPECT_EQ(l_->AcquireReadLock(), 2);
  EXPECT_EQ(Tap.ReadLocks, 5);
  // Five tries have four pauses between them, 120 ms.
  EXPECT_EQ(Tap.PausedMs, 4 * 30);
  // A page operation stops at once on it and reports it.
  bool changed = false;
  Tap.ResetCounts();
  l_->GoFirstPage(changed);
  EXPECT_FALSE(l_->Ok);
  // The lock is asked for before the first seek, so a refusal leaves the index and the records
  // untouched.
  EXPECT_EQ(Tap.Steps + Tap.Seeks + Tap.Reads, 0);
  ASSERT_FALSE(w_->Errors.empty());
  EXPECT_EQ(w_->Errors.back(), 2);
}

TEST_F(BrowserLayer, LockNestingNeverReleasesTheCallersLock) {
  Build(5);
  ASSERT_TRUE(l_->SharedFileblock);
  // The caller's lock is taken on the engine directly, past the counting table, and so is its
  // release at the end. The counts show just what the layer does.
  FileblockLock(db_->Block);
  ASSERT_TRUE(EngineStatus);
  EXPECT_EQ(l_->LockForRead(), 0);
  // LockForRead found a lock already held and counted one level instead of taking its own. The
  // matching UnlockAfterRead takes that level off and leaves the lock in place.
  EXPECT_EQ(l_->LockNesting, 1);
  bool changed = false;
  Tap.ResetCounts();
  EXPECT_EQ(l_->FirstPage(changed), 0);
  EXPECT_EQ(Tap.Unlocks, 0);
  EXPECT_EQ(l_->UnlockAfterRead(), 0);
  EXPECT_EQ(l_->LockNesting, 0);
  EXPECT_TRUE(FileblockIsLocked(db_->Block)) << "the caller's write lock is still held";
  // The break after 64 rows leaves a lock of the caller's alone.
  EXPECT_EQ(l_->LockForRead(), 0);
  // At 63 the next step is the 64th, which makes the break due without reading 64 rows. The
  // counter starts again from 0 although no lock was let go.
  l_->ReadsSinceLock = 63;
  BrowserProbe p(1);
  p.Row.Key = KeyString("NAME001");
  p.Row.Ref = refs_[0];
  EXPECT_EQ(l_->StepForward(p.Row), 0);
  EXPECT_EQ(l_->ReadsSinceLock, 0);
  EXPECT_EQ(Tap.Unlocks, 0);
  EXPECT_TRUE(FileblockIsLocked(db_->Block));
  l_->UnlockAfterRead();
  FileblockUnlock(db_->Block);
}

TEST_F(BrowserLayer, AfterSixtyFourRowsTheReadLockIsLetGoForAMoment) {
  Build(5);
  ASSERT_EQ(l_->LockForRead(), 0);
  // A nesting of 0 after a successful LockForRead means that the layer took the lock itself, so it
  // may let it go for the break.
  ASSERT_EQ(l_->LockNesting, 0);
  l_->ReadsSinceLock = 63;
  Tap.ResetCounts();
  BrowserProbe p(1);
  p.Row.Key = KeyString("NAME001");
  p.Row.Ref = refs_[0];
  EXPECT_EQ(l_->StepForward(p.Row), 0);
  EXPECT_EQ(Tap.Unlocks, 1);
  EXPECT_EQ(Tap.ReadLocks, 1);
  EXPECT_EQ(Tap.PausedMs, 50);
  // The break ends with the lock taken again, so the caller goes on under the lock it asked for.
  EXPECT_TRUE(FileblockIsReadLocked(db_->Block));
  EXPECT_EQ(l_->UnlockAfterRead(), 0);
}

TEST_F(BrowserLayer, AnUnsharedFileblockTakesNoLocks) {
  Build(30, 10, "", "", false);
  EXPECT_FALSE(l_->SharedFileblock);
  Tap.ResetCounts();
  bool changed = false;
  uint16_t moved = 0;
  EXPECT_EQ(l_->FirstPage(changed), 0);
  EXPECT_EQ(l_->PageForward(10, moved, true, 1, changed), 0);
  // Makes the break after 64 rows due, to show that it does nothing on an unshared file either.
  l_->ReadsSinceLock = 63;
  EXPECT_EQ(l_->PageForward(1, moved, true, 1, changed), 0);
  EXPECT_EQ(Tap.ReadLocks, 0);
  EXPECT_EQ(Tap.Unlocks, 0);
}

TEST_F(BrowserLayer, RecordOrderStepsPastRecordsLockedElsewhere) {
  Build(5);
  l_->KeyNumber = 0;
  BrowserProbe p(1);
  p.Row.Ref = refs_[1];
  Tap.ResetCounts();
  // The tap sets this code after the real step, so the reference has already moved on to the next
  // record when the layer sees it.
  Tap.StepFail = ErrRecordLockedInStep;
  Tap.StepFailures = -1;
  EXPECT_EQ(l_->StepForward(p.Row), 0);
  EXPECT_EQ(Tap.Steps, 1) << "10390 counts as done, without retries";
  EXPECT_EQ(p.Row.Ref, refs_[2]);
  // The failure count is still -1, so clearing the code is what ends the fault before the page is
  // filled.
  Tap.StepFail = 0;
  // Record order fills a page too.
  l_->GotoKey(0, KeyString(), 0, 1, 10);
  EXPECT_TRUE(l_->Ok);
  EXPECT_EQ(l_->LastFilledRow(), 5);
  EXPECT_EQ(l_->RowAt(1).Ref, refs_[0]);
}

TEST_F(BrowserLayer, AVariableLengthReadIsToldTheBuffersRealSize) {
  Build(3);
  // Static, so the lambda can reach it without a capture.
  static uint16_t asked;
  BrowserEngine.ReadVarRecord = [](Fileblock*, int32_t, uint16_t& length, void* buffer) {
    asked = length;
    std::memset(buffer, 0, length);
  };
  l_->VarRecords = true;
  for (bool full : {true, false}) {
    // Set back to 0 so that a read that never happens cannot pass on the value of the round
    // before.
    asked = 0;
    EXPECT_EQ(l_->ReadRowRecord(l_->RowAt(1), false, full), 0);
    EXPECT_EQ(asked, RecordLength) << "full length " << full;
  }
}

// ---- the status contract -----------------------------------------------------------------

TEST_F(BrowserLayer, AFailedPageStepIsFollowedByARereadFirst) {
  Build(30);
  l_->GotoKey(1, KeyString(), 0, 1, 10);
  ASSERT_TRUE(l_->Ok);
  Tap.StepFail = 10501;  // an error of kind 4
  // Just one step fails; the calls after it meet a working engine.
  Tap.StepFailures = 1;
  uint16_t moved = 0;
  bool changed = false;
  l_->GoPageForward(10, moved, true, 1, changed);
  EXPECT_FALSE(l_->Ok);
  ASSERT_FALSE(w_->Errors.empty());
  EXPECT_EQ(w_->Errors.back(), 4);
  EXPECT_EQ(PageNames(*w_).size(), 10u);
  // This call reads the page again before it moves. The result, NAME011 to NAME020, shows that the
  // failed step neither skipped nor repeated entries.
  l_->GoPageForward(10, moved, true, 1, changed);
  EXPECT_TRUE(l_->Ok);
  EXPECT_TRUE(l_->RereadDone);
  EXPECT_EQ(PageNames(*w_), Names(11, 20));
  l_->GoPageForward(10, moved, true, 1, changed);
  EXPECT_FALSE(l_->RereadDone);
  EXPECT_EQ(PageNames(*w_), Names(21, 30));
}

TEST_F(BrowserLayer, ARecheckNeverAcceptsAnotherRecordUnderTheNumber) {
  Build(5);
  Fileblock* other = db_->Station();
  l_->GotoKey(1, KeyString(), 0, 2, 10);
  ASSERT_TRUE(l_->Ok);
  bool same = false;
  EXPECT_EQ(l_->RecheckRow(2, true, true, same), 0);
  EXPECT_TRUE(same);
  EXPECT_EQ(FieldText(w_->Record, NameOffset), "NAME002");
  // Changed elsewhere.
  db_->Rename(refs_[1], everyone_[1], "NAME002X", other);
  EXPECT_EQ(l_->RecheckRow(2, true, true, same), 0);
  EXPECT_FALSE(same);
  // Deleted elsewhere.
  db_->Remove(refs_[2], everyone_[2], other);
  EXPECT_EQ(l_->RecheckRow(3, true, true, same), 1);
  EXPECT_FALSE(same);
  // The marker row of a record read while locked; its number now belongs
  // to a readable record: not the one the row showed.
  l_->GotoKey(1, KeyString(), 0, 1, 10);
  Tap.ReadFail = ErrHeldElsewhere;
  // The one failure is used up by the reread, so the recheck that follows can read the record.
  Tap.ReadFailures = 1;
  Tap.FailRef = refs_[3];
  bool changed = false;
  l_->Reread(changed);
  // With NAME003 gone, the fourth person's record has moved up to row 3.
  ASSERT_EQ(l_->RowAt(3).Ref, refs_[3]);
  ASSERT_EQ(l_->RowAt(3).Status, -1);
  EXPECT_EQ(l_->RecheckRow(3, true, true, same), 0);
  EXPECT_FALSE(same);
  // An empty row reads nothing.
  Tap.ResetCounts();
  EXPECT_EQ(l_->RecheckRow(9, true, true, same), 1);
  EXPECT_FALSE(same);
  EXPECT_EQ(Tap.Reads, 0);
}

// ---- scroll positions ----------------------------------------------------------------------

TEST(BrowserPositionStep, Scale63) {
  // Most counts come in pairs that mark the ends of a band: 3 and 5 give 62, 6 and 12 give 30, so
  // a limit that is off by one shows. The steps are even, and from 64 entries on the step stays at
  // 2.
  struct Case {
    int32_t Count;
    uint16_t Step;
  } cases[] = {{2, 126}, {3, 62}, {5, 62}, {6, 30}, {12, 30}, {13, 10},   {21, 10},
               {22, 8},  {31, 8}, {32, 4}, {63, 4}, {64, 2},  {100000, 2}};
  for (const Case& c : cases) EXPECT_EQ(PositionStep(63, c.Count), c.Step) << c.Count;
  // A scale below the least one meant does not divide by zero.
  EXPECT_GE(PositionStep(3, 2), 2);
}

TEST_F(BrowserLayer, PositionsOfKeysRunFromZeroToTheScale) {
  Build(1);
  // Set to a value off the scale, so the 0 has to be written by the call.
  uint16_t pos = 99;
  Tap.ResetCounts();
  l_->PositionOfKey(pos, 63, KeyString("NAME001"), refs_[0]);
  EXPECT_TRUE(l_->Ok);
  EXPECT_EQ(pos, 0);
  EXPECT_EQ(Tap.Fractions, 0) << "one entry has no place to measure";

  Build(100);
  l_->PositionOfKey(pos, 63, KeyString("NAME001"), refs_[0]);
  EXPECT_EQ(pos, 0);
  l_->PositionOfKey(pos, 63, KeyString("NAME100"), refs_[99]);
  EXPECT_EQ(pos, 63);
  uint16_t mid = 0;
  l_->PositionOfKey(mid, 63, KeyString("NAME050"), refs_[49]);
  // Entry 50 of 100 would lie at about 49/99 of 63, or 31; anything from 21 to 42 is accepted.
  EXPECT_GT(mid, 20);
  EXPECT_LT(mid, 43);
  // The ends of the scale give the first and last entry of the whole
  // index, whatever the range.
  l_->LowKey = KeyString("NAME05");
  l_->HighKey = KeyString("NAME05");
  KeyString k;
  int32_t r = 0;
  l_->KeyAtPosition(0, 63, k, r);
  EXPECT_EQ(k.View(), "NAME001");
  l_->KeyAtPosition(63, 63, k, r);
  EXPECT_EQ(k.View(), "NAME100");
  EXPECT_EQ(r, refs_[99]);
  // A place between: an entry whose own place is close to it.
  l_->KeyAtPosition(32, 63, k, r);
  EXPECT_TRUE(l_->Ok);
  uint16_t back = 0;
  l_->PositionOfKey(back, 63, k, r);
  // Two is the step for 100 entries on this scale, so a key may come back that far from the place
  // asked for.
  EXPECT_LE(std::abs(int(back) - 32), 2) << k.View();
  EXPECT_EQ(l_->LockNesting, 0);
}

// Fake fractions that make the bisection exact: the entry found at numerator
// Mid is "K<Mid>", and its place is Low below numerator 20, Far from it on.
struct Places {
  static inline uint16_t Low = 0, Far = 30;
  static uint16_t PlaceOf(const uint8_t* key) {
    // The key has its length in byte 0 and K in byte 1. For K19 the length is 3, so two digits are
    // taken from byte 2 on. The copy into a string gives atoi its end mark.
    const int mid = std::atoi(std::string(reinterpret_cast<const char*>(key + 2), key[0] - 1).c_str());
    return mid < 20 ? Low : Far;
  }
  static void Install() {
    BrowserEngine.KeyEntryCount = [](Fileblock*, int) { return int32_t(100); };  // a step of 2
    BrowserEngine.FractionToKey = [](Fileblock*, int, uint16_t mid, uint16_t, uint8_t* key, int32_t& ref) {
      // Built by appending: GCC 12 warns wrongly about a literal plus a
      // temporary at -O3.
      std::string t("K");
      t += std::to_string(mid);
      KeyString k(t);
      std::memcpy(key, k.B, KeyTextBytes);
      // One is added so that numerator 0 does not give record number 0, which marks an empty row.
      ref = mid + 1;
    };
    BrowserEngine.KeyToFraction = [](Fileblock*, int, uint16_t& f, uint16_t, const uint8_t* key, int32_t) {
      f = uint16_t(PlaceOf(key) + 1);  // the step's half is taken off again
    };
  }
};

TEST_F(BrowserLayer, AStalledBisectionTakesTheNearestCandidate) {
  Build(3);
  Places::Install();
  struct Case {
    uint16_t Low, Far, A;
    // Halving 0 to 63 probes 31, 15, 23, 19, 21 and 20, and stalls between 19 and 20. For place 10
    // the first case is 10 from the low side and 20 from the far one, so K19 wins; the second is
    // 10 from both. In the last case 15 already has place 5, so the search ends there.
    const char* Key;
  } cases[] = {
      {0, 30, 10, "K19"},  // the low bound is nearer
      {0, 20, 10, "K20"},  // a tie: the probe wins
      {0, 14, 10, "K20"},  // the probe (and high bound) nearer
      {5, 30, 5, "K15"},   // an exact place ends the search at once
  };
  for (const Case& c : cases) {
    Places::Low = c.Low;
    Places::Far = c.Far;
    KeyString k;
    int32_t ref = 0;
    l_->KeyAtPosition(c.A, 63, k, ref);
    EXPECT_TRUE(l_->Ok);
    EXPECT_EQ(k.View(), c.Key) << c.Low << "/" << c.Far << " at " << c.A;
    EXPECT_EQ(l_->LockNesting, 0);
  }
}

TEST_F(BrowserLayer, AFailingCountIsNotHiddenByTheUnlock) {
  Build(10);
  BrowserEngine.KeyEntryCount = [](Fileblock*, int) {
    // The layer still has to give back its read lock after this error. A good unlock must not turn
    // Ok true again, and the lock must be gone all the same.
    SetEngineError(10501);
    return int32_t(0);
  };
  uint16_t pos = 7;
  l_->PositionOfKey(pos, 63, KeyString("NAME005"), refs_[4]);
  EXPECT_FALSE(l_->Ok);
  EXPECT_EQ(pos, 0);
  EXPECT_EQ(l_->LockNesting, 0);
  EXPECT_FALSE(FileblockIsReadLocked(db_->Block));
}

}  // namespace
