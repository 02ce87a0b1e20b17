// The browser object below the window: the range test, filling and paging,
// re-reading after other stations' changes, growing and shrinking, the lock
// retries, the status contract and the scroll-bar positions.
#include <gtest/gtest.h>

#include <memory>

#include "browser_fixture.h"
#include "kit/headless.h"

using namespace browser_test;

namespace {

class BrowserLayer : public ::testing::Test {
protected:
    void SetUp() override { StartEngineOnce(); }

    // A database of Count people and a window showing Rows rows (no header).
    void Build(int Count, int Rows = 10, const std::string& Low = "", const std::string& High = "",
               bool Shared = true) {
        W.reset();
        Db = std::make_unique<Database>(Shared);
        Everyone = People(Count);
        Refs.clear();
        for (const Person& P : Everyone) Refs.push_back(Db->Add(P));
        W.reset(MakeBrowser(*Db, 3, 3, 60, 2 + Rows, 1, "", Low, High));
        ASSERT_NE(W, nullptr);
        L = W->Layer;
    }
    void TearDown() override {
        W.reset();
        Db.reset();
    }

    std::vector<std::string> Names(int From, int To) {
        std::vector<std::string> N;
        for (int i = From; i <= To; ++i) N.push_back(Everyone[size_t(i - 1)].Name);
        return N;
    }
    // Filled rows form one block from row 1; the rows behind it are empty.
    void ExpectInvariant() {
        const uint16_t Last = L->LastFilledRow();
        for (uint16_t i = 1; i <= L->RowCount; ++i) {
            if (i <= Last) {
                EXPECT_NE(L->RowAt(i).Ref, 0) << "row " << i;
            } else {
                EXPECT_EQ(L->RowAt(i).Ref, 0) << "row " << i;
                EXPECT_TRUE(L->RowAt(i).Key.Empty()) << "row " << i;
            }
        }
    }
    void GoTo(int Person, uint16_t Row) {
        L->GotoKey(1, KeyString(Everyone[size_t(Person - 1)].Name), Refs[size_t(Person - 1)], Row, L->PageRows);
        ASSERT_TRUE(L->Ok);
    }
    std::string CurrentName() {
        std::string_view T = L->RowAt(L->CurrentRow).Lines[0].view();
        return std::string(T.substr(0, T.find(' ')));
    }

    platform::FakeClock Clock;
    platform::ClockScope Scope{Clock};
    kit::HeadlessSession Session;
    TapScope Taps;
    std::unique_ptr<Database> Db;
    std::unique_ptr<TestBrowser> W;
    BrowserWindowLayer* L = nullptr;
    std::vector<Person> Everyone;
    std::vector<int32_t> Refs;
};

TEST_F(BrowserLayer, KeyInRangeComparesPrefixes) {
    Build(0);
    struct Case {
        const char* Low;
        const char* High;
        const char* Key;
        bool In;
    } Cases[] = {
        {"B", "C", "BROWN", true},   {"B", "C", "CYAN", true},   {"B", "C", "ABEL", false},
        {"B", "C", "DOVE", false},   {"", "", "ANY", true},      {"", "", "", true},
        {"SMI", "SMI", "SM", false}, {"SMI", "SMI", "SMITH", true}, {"SMI", "SMI", "SMJ", false},
        {"", nullptr, "\xFF\xFF", true},
    };
    for (const Case& C : Cases) {
        L->LowKey = KeyString(C.Low);
        L->HighKey = C.High == nullptr ? KeyString::Highest() : KeyString(C.High);
        L->KeyNumber = 1;
        EXPECT_EQ(L->KeyInRange(KeyString(C.Key)), C.In) << C.Low << ".." << (C.High ? C.High : "max") << " " << C.Key;
        L->KeyNumber = 0;
        EXPECT_TRUE(L->KeyInRange(KeyString(C.Key))) << "record order takes every key";
    }
}

TEST_F(BrowserLayer, LimitsLongerThanAKeyAreCut) {
    const std::string Long(40, 'N');
    Build(0, 10, Long, Long);
    EXPECT_EQ(L->LowKey.View(), std::string(30, 'N'));
    EXPECT_EQ(L->HighKey.View(), std::string(30, 'N'));
    L->KeyNumber = 1;
    EXPECT_TRUE(L->KeyInRange(KeyString(std::string(30, 'N'))));
    EXPECT_FALSE(L->KeyInRange(KeyString(std::string(29, 'N'))));
}

TEST_F(BrowserLayer, FirstAndLastPageFillFromEitherEnd) {
    for (int Count : {0, 1, 3, 30}) {
        for (bool FromEnd : {false, true}) {
            SCOPED_TRACE(testing::Message() << Count << " records, " << (FromEnd ? "LastPage" : "FirstPage"));
            Build(Count);
            Tap.ResetCounts();
            bool Changed = false;
            const uint16_t R = FromEnd ? L->LastPage(Changed) : L->FirstPage(Changed);
            ExpectInvariant();
            if (Count == 0) {
                EXPECT_EQ(R, 1);
                EXPECT_EQ(L->LastFilledRow(), 0);
                EXPECT_EQ(Tap.Reads, 0) << "nothing to load";
                continue;
            }
            EXPECT_EQ(R, 0);
            const int Shown = std::min(Count, 10);
            const std::vector<std::string> Want = FromEnd ? Names(Count - Shown + 1, Count) : Names(1, Shown);
            EXPECT_EQ(PageNames(*W), Want);
            EXPECT_EQ(L->CurrentRow, FromEnd ? Shown : 1);
            EXPECT_EQ(Tap.Reads, Shown) << "each placed row read once";
            EXPECT_TRUE(Changed);
        }
    }
}

TEST_F(BrowserLayer, AnEmptyRangeClearsTheTextOfEveryRow) {
    Build(5);
    bool Changed = false;
    ASSERT_EQ(L->FirstPage(Changed), 0);
    L->LowKey = KeyString("X");
    L->HighKey = KeyString("X");
    EXPECT_EQ(L->FirstPage(Changed), 1);
    EXPECT_EQ(L->LastPage(Changed), 1);
    for (uint16_t i = 1; i <= L->RowCount; ++i) EXPECT_TRUE(L->RowAt(i).Lines[0].empty()) << i;
}

TEST_F(BrowserLayer, PagingMovesByRowsAndReadsOnlyNewRows) {
    Build(30);
    bool Changed = false;
    uint16_t Moved = 99;
    ASSERT_EQ(L->FirstPage(Changed), 0);
    struct Step {
        bool Forward;
        uint16_t N;
        uint16_t Rule;
        uint16_t Moved;
        int First;      // the first name on the page afterwards
        uint16_t Cursor;
    } Steps[] = {
        {true, 1, 0, 1, 2, 1},     {true, 10, 1, 10, 12, 1},  {true, 10, 2, 9, 21, 2},
        {true, 10, 1, 0, 21, 10},  {true, 1, 0, 0, 21, 10},   {false, 10, 2, 10, 11, 10},
        {false, 1, 0, 1, 10, 10},  {false, 10, 1, 9, 1, 10},  {false, 10, 1, 0, 1, 1},
        {false, 25, 2, 0, 1, 1},
    };
    for (const Step& S : Steps) {
        SCOPED_TRACE(testing::Message() << (S.Forward ? "forward " : "back ") << S.N << " rule " << S.Rule);
        Tap.ResetCounts();
        const uint16_t R = S.Forward ? L->PageForward(S.N, Moved, true, S.Rule, Changed)
                                     : L->PageBack(S.N, Moved, true, S.Rule, Changed);
        EXPECT_EQ(R, 0);
        EXPECT_EQ(Moved, S.Moved);
        EXPECT_EQ(PageNames(*W), Names(S.First, S.First + 9));
        EXPECT_EQ(L->CurrentRow, S.Cursor);
        EXPECT_EQ(Tap.Reads, S.Moved) << "only the rows that came in are read";
        ExpectInvariant();
    }
}

TEST_F(BrowserLayer, RereadFollowsTheCurrentEntryThroughOtherStationsChanges) {
    // The current entry deleted elsewhere: the next one takes its row.
    Build(30);
    Fileblock* Other = Db->Station();
    ASSERT_NE(Other, nullptr);
    GoTo(15, 5);
    EXPECT_EQ(PageNames(*W), Names(11, 20));
    Db->Remove(Refs[14], Everyone[14], Other);
    bool Changed = false;
    EXPECT_EQ(L->RereadPage(Changed), 0);
    EXPECT_TRUE(Changed);
    EXPECT_EQ(L->CurrentRow, 5);
    EXPECT_EQ(CurrentName(), "NAME016");
    std::vector<std::string> Want = Names(11, 14);
    for (const std::string& N : Names(16, 21)) Want.push_back(N);
    EXPECT_EQ(PageNames(*W), Want);

    // The last entry deleted: the one before it.
    GoTo(30, 5);
    EXPECT_EQ(L->CurrentRow, 10) << "near the end the page is filled from the end";
    Db->Remove(Refs[29], Everyone[29], Other);
    EXPECT_EQ(L->RereadPage(Changed), 0);
    EXPECT_EQ(CurrentName(), "NAME029");
    EXPECT_EQ(L->CurrentRow, 10);

    // An entry inserted above the cursor: the cursor entry keeps its row.
    GoTo(20, 5);
    Db->Add({"NAME017A", "TOWNX"}, Other);
    EXPECT_EQ(L->RereadPage(Changed), 0);
    EXPECT_EQ(L->CurrentRow, 5);
    EXPECT_EQ(CurrentName(), "NAME020");
    EXPECT_EQ(PageNames(*W)[0], "NAME017");
    EXPECT_EQ(PageNames(*W)[1], "NAME017A");

    // Near the start of the range: filled from the start, the cursor follows.
    GoTo(3, 8);
    EXPECT_EQ(L->CurrentRow, 3);
    EXPECT_EQ(PageNames(*W), Names(1, 10));
}

TEST_F(BrowserLayer, PagingGoesOnFromAnEntryDeletedElsewhere) {
    Build(30);
    Fileblock* Other = Db->Station();
    GoTo(1, 1);
    Db->Remove(Refs[9], Everyone[9], Other);
    Db->Remove(Refs[0], Everyone[0], Other);
    uint16_t Moved = 0;
    bool Changed = false;
    EXPECT_EQ(L->PageForward(1, Moved, true, 0, Changed), 0);
    EXPECT_EQ(Moved, 1);
    EXPECT_EQ(L->RowAt(10).Key.View(), "NAME011");
    EXPECT_EQ(L->PageBack(10, Moved, true, 0, Changed), 0);
    EXPECT_EQ(Moved, 0) << "the entry before NAME002 is gone";
    EXPECT_EQ(L->RowAt(1).Key.View(), "NAME002");
}

TEST_F(BrowserLayer, RereadOfAnEmptiedRangeClearsThePage) {
    Build(30, 10, "NAME015", "NAME015");
    GoTo(15, 1);
    EXPECT_EQ(PageNames(*W), Names(15, 15));
    Db->Remove(Refs[14], Everyone[14], Db->Station());
    bool Changed = false;
    EXPECT_EQ(L->RereadPage(Changed), 1);
    EXPECT_EQ(L->LastFilledRow(), 0);
    EXPECT_EQ(L->CurrentRow, 1);
    for (uint16_t i = 1; i <= L->RowCount; ++i) EXPECT_TRUE(L->RowAt(i).Lines[0].empty());
}

TEST_F(BrowserLayer, PositionAtBringsKeysIntoTheRange) {
    Build(30, 10, "NAME01", "NAME02");
    // Below the range: the first entry in it; above: the last.
    L->GotoKey(1, KeyString("A"), 0, 4, 10);
    EXPECT_TRUE(L->Ok);
    EXPECT_EQ(CurrentName(), "NAME010");
    EXPECT_EQ(L->CurrentRow, 1);
    L->GotoKey(1, KeyString("Z"), 0, 4, 10);
    EXPECT_TRUE(L->Ok);
    EXPECT_EQ(CurrentName(), "NAME029");
    EXPECT_EQ(PageNames(*W), Names(20, 29));
    // A key between entries: the first one at or after it.
    L->GotoKey(1, KeyString("NAME0155"), 0, 4, 10);
    EXPECT_EQ(CurrentName(), "NAME016");
    EXPECT_EQ(L->CurrentRow, 4);
}

TEST_F(BrowserLayer, TheOrderOfTheSecondKey) {
    Build(30);
    L->GotoKey(2, KeyString(), 0, 1, 10);
    ASSERT_TRUE(L->Ok);
    std::vector<std::string> Towns;
    for (uint16_t i = 1; i <= L->LastFilledRow(); ++i) Towns.push_back(std::string(L->RowAt(i).Key.View()));
    std::vector<std::string> Want;
    for (int i = 0; i < 10; ++i) {
        char T[16];
        std::snprintf(T, sizeof T, "TOWN%03d", i);
        Want.push_back(T);
    }
    EXPECT_EQ(Towns, Want);
}

TEST_F(BrowserLayer, GrowAndShrinkKeepTheCursorEntry) {
    Build(30);
    L->GotoKey(1, KeyString("NAME025"), Refs[24], 5, 8);
    ASSERT_TRUE(L->Ok);
    EXPECT_EQ(PageNames(*W), Names(21, 28));
    // Growing at the end of the range pulls rows in from above.
    L->GrowTo(12);
    EXPECT_TRUE(L->Ok);
    EXPECT_EQ(PageNames(*W), Names(19, 30));
    EXPECT_EQ(CurrentName(), "NAME025");
    EXPECT_EQ(L->CurrentRow, 7);
    // Shrinking below the cursor row keeps its entry on the last row.
    L->ShrinkTo(4);
    EXPECT_TRUE(L->Ok);
    EXPECT_EQ(L->PageRows, 4);
    EXPECT_EQ(L->CurrentRow, 4);
    EXPECT_EQ(CurrentName(), "NAME025");
    EXPECT_EQ(PageNames(*W), Names(22, 25));
    ExpectInvariant();
}

TEST_F(BrowserLayer, RowCountsAboveTheRowTableAreCut) {
    // A window of 30 or 47 visible rows on a table of 25: no step reads or
    // writes past the table, and no page comes out blank.
    for (uint16_t Visible : {30, 47}) {
        SCOPED_TRACE(Visible);
        Build(100, 10);
        L->GotoKey(1, KeyString("NAME050"), Refs[49], 30, Visible);
        ASSERT_TRUE(L->Ok);
        EXPECT_EQ(L->PageRows, 25);
        EXPECT_LE(L->CurrentRow, 25);
        uint16_t Moved = 0;
        bool Changed = false;
        L->GoPageForward(Visible, Moved, true, 1, Changed);
        EXPECT_TRUE(L->Ok);
        EXPECT_EQ(Moved, 25);
        EXPECT_EQ(L->LastFilledRow(), 25);
        L->GoPageBack(Visible, Moved, true, 1, Changed);
        L->GoPageBack(Visible, Moved, true, 1, Changed);
        EXPECT_TRUE(L->Ok);
        EXPECT_EQ(Moved, 25);
        EXPECT_EQ(L->LastFilledRow(), 25);
        for (uint16_t i = 1; i <= 25; ++i) EXPECT_FALSE(L->RowAt(i).Lines[0].empty()) << i;
        L->GrowTo(Visible);
        L->ShrinkTo(uint16_t(Visible - 3));
        EXPECT_TRUE(L->Ok);
        EXPECT_EQ(L->PageRows, 25);
        L->SetPageRows(Visible);
        EXPECT_EQ(L->PageRows, 25);
        ExpectInvariant();
    }
}

// ---- lock retries ---------------------------------------------------------------------------

TEST_F(BrowserLayer, AStepThatStaysLockedIsTriedThirtyThreeTimes) {
    Build(5);
    BrowserProbe P(1);
    P.Row.Key = KeyString("NAME002");
    P.Row.Ref = Refs[1];
    L->KeyNumber = 1;
    Tap.ResetCounts();
    Tap.StepFail = ErrHeldElsewhere;
    Tap.StepFailures = -1;
    EXPECT_EQ(L->StepForward(P.Row), 2);
    EXPECT_EQ(Tap.Steps, 33);
    EXPECT_EQ(Tap.PausedMs, 33 * 30) << "about a second";
    // A conflict that ends within the retries is no failure.
    Tap.ResetCounts();
    Tap.StepFailures = 3;
    P.Row.Key = KeyString("NAME002");
    P.Row.Ref = Refs[1];
    EXPECT_EQ(L->SeekRow(P.Row, 0), 0);
    EXPECT_EQ(Tap.Seeks, 4);
    EXPECT_EQ(P.Row.Ref, Refs[1]);
}

TEST_F(BrowserLayer, RecordReadsOfAPageTryOnceAndMarkTheRow) {
    Build(5);
    Tap.ReadFail = ErrHeldElsewhere;
    Tap.ReadFailures = -1;
    Tap.FailRef = Refs[2];
    bool Changed = false;
    Tap.ResetCounts();
    EXPECT_EQ(L->FirstPage(Changed), 0);
    EXPECT_EQ(Tap.Reads, 5) << "one try each, no retry";
    EXPECT_EQ(Tap.Pauses, 0);
    EXPECT_EQ(L->RowAt(3).Status, -1);
    EXPECT_EQ(L->RowAt(3).Lines[0].view().substr(0, 5), "**   ");
    EXPECT_EQ(L->RowAt(2).Status, 0);
}

TEST_F(BrowserLayer, TheReadLockIsTriedFiveTimes) {
    Build(5);
    Tap.LockFail = ErrHeldElsewhere;
    Tap.LockFailures = -1;
    Tap.ResetCounts();
    EXPECT_EQ(L->AcquireReadLock(), 2);
    EXPECT_EQ(Tap.ReadLocks, 5);
    EXPECT_EQ(Tap.PausedMs, 4 * 30);
    // A page operation stops at once on it and reports it.
    bool Changed = false;
    Tap.ResetCounts();
    L->GoFirstPage(Changed);
    EXPECT_FALSE(L->Ok);
    EXPECT_EQ(Tap.Steps + Tap.Seeks + Tap.Reads, 0);
    ASSERT_FALSE(W->Errors.empty());
    EXPECT_EQ(W->Errors.back(), 2);
}

TEST_F(BrowserLayer, LockNestingNeverReleasesTheCallersLock) {
    Build(5);
    ASSERT_TRUE(L->SharedFileblock);
    FileblockLock(Db->Block);
    ASSERT_TRUE(EngineStatus);
    EXPECT_EQ(L->LockForRead(), 0);
    EXPECT_EQ(L->LockNesting, 1);
    bool Changed = false;
    Tap.ResetCounts();
    EXPECT_EQ(L->FirstPage(Changed), 0);
    EXPECT_EQ(Tap.Unlocks, 0);
    EXPECT_EQ(L->UnlockAfterRead(), 0);
    EXPECT_EQ(L->LockNesting, 0);
    EXPECT_TRUE(FileblockIsLocked(Db->Block)) << "the caller's write lock is still held";
    // The break after 64 rows leaves a lock of the caller's alone.
    EXPECT_EQ(L->LockForRead(), 0);
    L->ReadsSinceLock = 63;
    BrowserProbe P(1);
    P.Row.Key = KeyString("NAME001");
    P.Row.Ref = Refs[0];
    EXPECT_EQ(L->StepForward(P.Row), 0);
    EXPECT_EQ(L->ReadsSinceLock, 0);
    EXPECT_EQ(Tap.Unlocks, 0);
    EXPECT_TRUE(FileblockIsLocked(Db->Block));
    L->UnlockAfterRead();
    FileblockUnlock(Db->Block);
}

TEST_F(BrowserLayer, AfterSixtyFourRowsTheReadLockIsLetGoForAMoment) {
    Build(5);
    ASSERT_EQ(L->LockForRead(), 0);
    ASSERT_EQ(L->LockNesting, 0);
    L->ReadsSinceLock = 63;
    Tap.ResetCounts();
    BrowserProbe P(1);
    P.Row.Key = KeyString("NAME001");
    P.Row.Ref = Refs[0];
    EXPECT_EQ(L->StepForward(P.Row), 0);
    EXPECT_EQ(Tap.Unlocks, 1);
    EXPECT_EQ(Tap.ReadLocks, 1);
    EXPECT_EQ(Tap.PausedMs, 50);
    EXPECT_TRUE(FileblockIsReadLocked(Db->Block));
    EXPECT_EQ(L->UnlockAfterRead(), 0);
}

TEST_F(BrowserLayer, AnUnsharedFileblockTakesNoLocks) {
    Build(30, 10, "", "", false);
    EXPECT_FALSE(L->SharedFileblock);
    Tap.ResetCounts();
    bool Changed = false;
    uint16_t Moved = 0;
    EXPECT_EQ(L->FirstPage(Changed), 0);
    EXPECT_EQ(L->PageForward(10, Moved, true, 1, Changed), 0);
    L->ReadsSinceLock = 63;
    EXPECT_EQ(L->PageForward(1, Moved, true, 1, Changed), 0);
    EXPECT_EQ(Tap.ReadLocks, 0);
    EXPECT_EQ(Tap.Unlocks, 0);
}

TEST_F(BrowserLayer, RecordOrderStepsPastRecordsLockedElsewhere) {
    Build(5);
    L->KeyNumber = 0;
    BrowserProbe P(1);
    P.Row.Ref = Refs[1];
    Tap.ResetCounts();
    Tap.StepFail = ErrRecordLockedInStep;
    Tap.StepFailures = -1;
    EXPECT_EQ(L->StepForward(P.Row), 0);
    EXPECT_EQ(Tap.Steps, 1) << "10390 counts as done, without retries";
    EXPECT_EQ(P.Row.Ref, Refs[2]);
    Tap.StepFail = 0;
    // Record order fills a page too.
    L->GotoKey(0, KeyString(), 0, 1, 10);
    EXPECT_TRUE(L->Ok);
    EXPECT_EQ(L->LastFilledRow(), 5);
    EXPECT_EQ(L->RowAt(1).Ref, Refs[0]);
}

TEST_F(BrowserLayer, AVariableLengthReadIsToldTheBuffersRealSize) {
    Build(3);
    static uint16_t Asked;
    BrowserEngine.ReadVarRecord = [](Fileblock*, int32_t, uint16_t& Length, void* Buffer) {
        Asked = Length;
        std::memset(Buffer, 0, Length);
    };
    L->VarRecords = true;
    for (bool Full : {true, false}) {
        Asked = 0;
        EXPECT_EQ(L->ReadRowRecord(L->RowAt(1), false, Full), 0);
        EXPECT_EQ(Asked, RecordLength) << "full length " << Full;
    }
}

// ---- the status contract -----------------------------------------------------------------

TEST_F(BrowserLayer, AFailedPageStepIsFollowedByARereadFirst) {
    Build(30);
    L->GotoKey(1, KeyString(), 0, 1, 10);
    ASSERT_TRUE(L->Ok);
    Tap.StepFail = 10501;  // an error of kind 4
    Tap.StepFailures = 1;
    uint16_t Moved = 0;
    bool Changed = false;
    L->GoPageForward(10, Moved, true, 1, Changed);
    EXPECT_FALSE(L->Ok);
    ASSERT_FALSE(W->Errors.empty());
    EXPECT_EQ(W->Errors.back(), 4);
    EXPECT_EQ(PageNames(*W).size(), 10u);
    L->GoPageForward(10, Moved, true, 1, Changed);
    EXPECT_TRUE(L->Ok);
    EXPECT_TRUE(L->RereadDone);
    EXPECT_EQ(PageNames(*W), Names(11, 20));
    L->GoPageForward(10, Moved, true, 1, Changed);
    EXPECT_FALSE(L->RereadDone);
    EXPECT_EQ(PageNames(*W), Names(21, 30));
}

TEST_F(BrowserLayer, ARecheckNeverAcceptsAnotherRecordUnderTheNumber) {
    Build(5);
    Fileblock* Other = Db->Station();
    L->GotoKey(1, KeyString(), 0, 2, 10);
    ASSERT_TRUE(L->Ok);
    bool Same = false;
    EXPECT_EQ(L->RecheckRow(2, true, true, Same), 0);
    EXPECT_TRUE(Same);
    EXPECT_EQ(FieldText(W->Record, NameOffset), "NAME002");
    // Changed elsewhere.
    Db->Rename(Refs[1], Everyone[1], "NAME002X", Other);
    EXPECT_EQ(L->RecheckRow(2, true, true, Same), 0);
    EXPECT_FALSE(Same);
    // Deleted elsewhere.
    Db->Remove(Refs[2], Everyone[2], Other);
    EXPECT_EQ(L->RecheckRow(3, true, true, Same), 1);
    EXPECT_FALSE(Same);
    // The marker row of a record read while locked; its number now belongs
    // to a readable record: not the one the row showed.
    L->GotoKey(1, KeyString(), 0, 1, 10);
    Tap.ReadFail = ErrHeldElsewhere;
    Tap.ReadFailures = 1;
    Tap.FailRef = Refs[3];
    bool Changed = false;
    L->Reread(Changed);
    ASSERT_EQ(L->RowAt(3).Ref, Refs[3]);
    ASSERT_EQ(L->RowAt(3).Status, -1);
    EXPECT_EQ(L->RecheckRow(3, true, true, Same), 0);
    EXPECT_FALSE(Same);
    // An empty row reads nothing.
    Tap.ResetCounts();
    EXPECT_EQ(L->RecheckRow(9, true, true, Same), 1);
    EXPECT_FALSE(Same);
    EXPECT_EQ(Tap.Reads, 0);
}

// ---- scroll positions ----------------------------------------------------------------------

TEST(BrowserPositionStep, Scale63) {
    struct Case {
        int32_t Count;
        uint16_t Step;
    } Cases[] = {{2, 126}, {3, 62}, {5, 62}, {6, 30}, {12, 30}, {13, 10}, {21, 10},
                 {22, 8},  {31, 8}, {32, 4}, {63, 4}, {64, 2}, {100000, 2}};
    for (const Case& C : Cases) EXPECT_EQ(PositionStep(63, C.Count), C.Step) << C.Count;
    // A scale below the least one meant does not divide by zero.
    EXPECT_GE(PositionStep(3, 2), 2);
}

TEST_F(BrowserLayer, PositionsOfKeysRunFromZeroToTheScale) {
    Build(1);
    uint16_t Pos = 99;
    Tap.ResetCounts();
    L->PositionOfKey(Pos, 63, KeyString("NAME001"), Refs[0]);
    EXPECT_TRUE(L->Ok);
    EXPECT_EQ(Pos, 0);
    EXPECT_EQ(Tap.Fractions, 0) << "one entry has no place to measure";

    Build(100);
    L->PositionOfKey(Pos, 63, KeyString("NAME001"), Refs[0]);
    EXPECT_EQ(Pos, 0);
    L->PositionOfKey(Pos, 63, KeyString("NAME100"), Refs[99]);
    EXPECT_EQ(Pos, 63);
    uint16_t Mid = 0;
    L->PositionOfKey(Mid, 63, KeyString("NAME050"), Refs[49]);
    EXPECT_GT(Mid, 20);
    EXPECT_LT(Mid, 43);
    // The ends of the scale give the first and last entry of the whole
    // index, whatever the range.
    L->LowKey = KeyString("NAME05");
    L->HighKey = KeyString("NAME05");
    KeyString K;
    int32_t R = 0;
    L->KeyAtPosition(0, 63, K, R);
    EXPECT_EQ(K.View(), "NAME001");
    L->KeyAtPosition(63, 63, K, R);
    EXPECT_EQ(K.View(), "NAME100");
    EXPECT_EQ(R, Refs[99]);
    // A place between: an entry whose own place is close to it.
    L->KeyAtPosition(32, 63, K, R);
    EXPECT_TRUE(L->Ok);
    uint16_t Back = 0;
    L->PositionOfKey(Back, 63, K, R);
    EXPECT_LE(std::abs(int(Back) - 32), 2) << K.View();
    EXPECT_EQ(L->LockNesting, 0);
}

// Fake fractions that make the bisection exact: the entry found at numerator
// Mid is "K<Mid>", and its place is Low below numerator 20, Far from it on.
struct Places {
    static inline uint16_t Low = 0, Far = 30;
    static uint16_t PlaceOf(const uint8_t* Key) {
        const int Mid = std::atoi(std::string(reinterpret_cast<const char*>(Key + 2), Key[0] - 1).c_str());
        return Mid < 20 ? Low : Far;
    }
    static void Install() {
        BrowserEngine.KeyEntryCount = [](Fileblock*, int) { return int32_t(100); };  // a step of 2
        BrowserEngine.FractionToKey = [](Fileblock*, int, uint16_t Mid, uint16_t, uint8_t* Key, int32_t& Ref) {
            // Built by appending: GCC 12 warns wrongly about a literal plus a
            // temporary at -O3.
            std::string T("K");
            T += std::to_string(Mid);
            KeyString K(T);
            std::memcpy(Key, K.B, KeyTextBytes);
            Ref = Mid + 1;
        };
        BrowserEngine.KeyToFraction = [](Fileblock*, int, uint16_t& F, uint16_t, const uint8_t* Key, int32_t) {
            F = uint16_t(PlaceOf(Key) + 1);  // the step's half is taken off again
        };
    }
};

TEST_F(BrowserLayer, AStalledBisectionTakesTheNearestCandidate) {
    Build(3);
    Places::Install();
    struct Case {
        uint16_t Low, Far, A;
        const char* Key;
    } Cases[] = {
        {0, 30, 10, "K19"},  // the low bound is nearer
        {0, 20, 10, "K20"},  // a tie: the probe wins
        {0, 14, 10, "K20"},  // the probe (and high bound) nearer
        {5, 30, 5, "K15"},   // an exact place ends the search at once
    };
    for (const Case& C : Cases) {
        Places::Low = C.Low;
        Places::Far = C.Far;
        KeyString K;
        int32_t Ref = 0;
        L->KeyAtPosition(C.A, 63, K, Ref);
        EXPECT_TRUE(L->Ok);
        EXPECT_EQ(K.View(), C.Key) << C.Low << "/" << C.Far << " at " << C.A;
        EXPECT_EQ(L->LockNesting, 0);
    }
}

TEST_F(BrowserLayer, AFailingCountIsNotHiddenByTheUnlock) {
    Build(10);
    BrowserEngine.KeyEntryCount = [](Fileblock*, int) {
        SetEngineError(10501);
        return int32_t(0);
    };
    uint16_t Pos = 7;
    L->PositionOfKey(Pos, 63, KeyString("NAME005"), Refs[4]);
    EXPECT_FALSE(L->Ok);
    EXPECT_EQ(Pos, 0);
    EXPECT_EQ(L->LockNesting, 0);
    EXPECT_FALSE(FileblockIsReadLocked(Db->Block));
}

}  // namespace
