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

using namespace browser_test;

namespace {

constexpr uint16_t KeyDown = 0x5000, KeyUp = 0x4800, KeyPgDn = 0x5100, KeyPgUp = 0x4900, KeyHome = 0x4700,
                   KeyEnd = 0x4F00, KeyCtrlPgDn = 0x7600, KeyCtrlPgUp = 0x8400, KeyEnter = 0x1C0D,
                   KeyEsc = 0x011B, KeyRight = 0x4D00, KeyCtrlRight = 0x7400, KeyPlus = 0x0D2B;

// Interior corners of the window the tests use: 12 lines, a header and a
// footer, so 10 rows.
constexpr int X1 = 5, Y1 = 4, X2 = 64, Y2 = 15;

class BrowserScreen : public ::testing::Test {
protected:
    void SetUp() override { StartEngineOnce(); }
    void TearDown() override {
        W.reset();
        Db.reset();
    }

    void Build(const std::vector<Person>& List, bool Shared = true, uint16_t KeyNr = 1, int Bottom = Y2) {
        Db = std::make_unique<Database>(Shared);
        Everyone = List;
        Refs.clear();
        for (const Person& P : Everyone) Refs.push_back(Db->Add(P));
        W.reset(MakeBrowser(*Db, X1, Y1, X2, Bottom, KeyNr, "NAME    TOWN"));
        ASSERT_NE(W, nullptr);
        W->GotoKey(KeyString(), 0);
        W->SetHeaderFooter("NAME    TOWN", " Sorted by name");
    }
    void Run(std::initializer_list<uint16_t> Keys) {
        for (uint16_t K : Keys) Session->PushKey(K);
        W->Run();
    }

    // The text on interior line N of the window, as the screen shows it.
    std::string Line(int N) {
        Session.Flush();
        std::string R = Session->Row(Y1 + N - 1).substr(size_t(X1 - 1), size_t(X2 - X1 + 1));
        while (!R.empty() && R.back() == ' ') R.pop_back();
        return R;
    }
    // The names the screen shows on rows 1..10, and the row in the cursor colour.
    std::vector<std::string> ShownNames() {
        std::vector<std::string> N;
        for (int i = 1; i <= W->VisibleRows; ++i) {
            const std::string L = Line(i + W->FirstRowLine - 1);
            if (!L.empty()) N.push_back(L.substr(0, L.find(' ')));
        }
        return N;
    }
    int CursorLine() {
        Session.Flush();
        for (int i = 1; i <= W->VisibleRows; ++i)
            if (Session->Attr(X1, Y1 + i + W->FirstRowLine - 2) == 0x70) return i;
        return 0;
    }
    std::vector<std::string> Names(int From, int To) {
        std::vector<std::string> N;
        for (int i = From; i <= To; ++i) N.push_back(Everyone[size_t(i - 1)].Name);
        return N;
    }
    std::string CursorName() { return ShownNames()[size_t(CursorLine() - 1)]; }

    platform::FakeClock Clock;
    platform::ClockScope Scope{Clock};
    kit::HeadlessSession Session;
    TapScope Taps;
    std::unique_ptr<Database> Db;
    std::unique_ptr<TestBrowser> W;
    std::vector<Person> Everyone;
    std::vector<int32_t> Refs;
};

TEST_F(BrowserScreen, ShowsHeaderRowsAndFooterInKeyOrder) {
    Build(People(300));
    W->Show();
    EXPECT_EQ(W->VisibleRows, 10);
    EXPECT_EQ(Line(1), "NAME    TOWN");
    EXPECT_EQ(Line(2), "NAME001 TOWN037");
    EXPECT_EQ(Line(12), " Sorted by name");
    EXPECT_EQ(ShownNames(), Names(1, 10));
    EXPECT_EQ(CursorLine(), 1);

    // The same records in the order of the town key.
    W.reset(MakeBrowser(*Db, X1, Y1, X2, Y2, 2, "TOWN"));
    ASSERT_NE(W, nullptr);
    W->GotoKey(KeyString(), 0);
    W->Show();
    std::vector<std::string> Towns;
    for (int i = 2; i <= 11; ++i) {
        const std::string L = Line(i);
        Towns.push_back(L.substr(L.find(' ') + 1));
    }
    EXPECT_EQ(Towns, (std::vector<std::string>{"TOWN000", "TOWN001", "TOWN002", "TOWN003", "TOWN004", "TOWN005",
                                              "TOWN006", "TOWN007", "TOWN008", "TOWN009"}));
}

TEST_F(BrowserScreen, KeysMoveTheCursorAndThePage) {
    Build(People(300));
    struct Step {
        std::vector<uint16_t> Keys;
        int First;   // first name shown
        int Cursor;  // cursor line
    } Steps[] = {
        {{KeyDown, KeyDown}, 1, 3},
        {{KeyUp}, 1, 2},
        {std::vector<uint16_t>(9, KeyDown), 2, 10},  // Down on the last row scrolls by one
        {{KeyPgDn}, 12, 10},
        {{KeyPgUp, KeyPgUp}, 1, 10},
        {{KeyPgUp}, 1, 1},                           // PgUp at the start: the cursor to the top
        {{KeyUp}, 1, 1},
        {{KeyCtrlPgDn}, 291, 10},
        {{KeyDown}, 291, 10},
        {{KeyPgDn}, 291, 10},
        {{KeyCtrlPgUp}, 1, 1},
        {{0x1A, 0x1A, 0x03}, 11, 3},                 // Ctrl-Z twice, Ctrl-C
        {{KeyUp, KeyUp, KeyUp}, 10, 1},              // Up on the first row scrolls by one
        {{0x05, 0x17}, 8, 1},                        // Ctrl-E, Ctrl-W
        {{0x11, 0x03}, 291, 10},                     // Ctrl-Q Ctrl-C
        {{0x11, 0x12}, 1, 1},                        // Ctrl-Q Ctrl-R
    };
    for (const Step& S : Steps) {
        for (uint16_t K : S.Keys) Session->PushKey(K);
        W->Run();
        EXPECT_EQ(W->CurrentCommand(), 4);
        EXPECT_EQ(ShownNames(), Names(S.First, S.First + 9)) << "after key " << std::hex << S.Keys[0];
        EXPECT_EQ(CursorLine(), S.Cursor) << "after key " << std::hex << S.Keys[0];
    }
    EXPECT_TRUE(W->Errors.empty());
}

TEST_F(BrowserScreen, DownOnAPartialPageMovesTheCursorToTheNewRow) {
    Build(People(4));
    Fileblock* Other = Db->Station();
    W->Show();
    Run({KeyDown, KeyDown, KeyDown});
    EXPECT_EQ(CursorLine(), 4);
    Db->Add({"NAME005", "TOWN"}, Other);
    Run({KeyDown});
    EXPECT_EQ(ShownNames(), (std::vector<std::string>{"NAME001", "NAME002", "NAME003", "NAME004", "NAME005"}));
    EXPECT_EQ(CursorLine(), 5);
}

TEST_F(BrowserScreen, ColumnCommandsScrollTheLinesWithinTheirRange) {
    Build(People(20));
    EXPECT_EQ(W->HorizontalRange, 255 - 60);
    Run({KeyRight, KeyRight});
    EXPECT_EQ(W->ColumnOffset, 2);
    EXPECT_EQ(Line(2), "ME001 " + Everyone[0].Town);
    EXPECT_EQ(Line(1), "ME    TOWN") << "the column titles scroll with the rows";
    EXPECT_EQ(Line(12), " Sorted by name") << "the footer stays";
    Run({KeyEnd, KeyCtrlRight});
    EXPECT_EQ(W->ColumnOffset, W->HorizontalRange);
    Run({KeyHome});
    EXPECT_EQ(W->ColumnOffset, 0);
    Run({0x01});  // Ctrl-A below 0
    EXPECT_EQ(W->ColumnOffset, 0);
    EXPECT_EQ(Line(2), "NAME001 " + Everyone[0].Town);
}

TEST_F(BrowserScreen, MouseClicksMoveAndChoose) {
    Build(People(300));
    W->Show();
    // One click moves the cursor; a second one on it chooses the row.
    Session->PushClick(X1 + 3, Y1 + 5);
    W->Run();
    EXPECT_EQ(W->CurrentCommand(), 4);
    EXPECT_EQ(CursorLine(), 5);
    Session->PushClick(X1 + 3, Y1 + 5);
    EXPECT_EQ(W->Run(), 3);
    EXPECT_EQ(W->CurrentRef(), Refs[4]);
    // A click on the header does nothing.
    Session->PushClick(X1 + 3, Y1);
    Session->PushClick(X1 + 3, Y1);
    EXPECT_EQ(W->Run(), 4);
    EXPECT_EQ(CursorLine(), 5);
    // A right release leaves.
    Session->PushClick(X1 + 3, Y1 + 2, kit::mbRight);
    EXPECT_EQ(W->Run(), 4);
}

TEST_F(BrowserScreen, ADragCarriesTheCursorAlong) {
    Build(People(300));
    W->Show();
    Session->PushDrag(X1 + 3, Y1 + 2, X1 + 3, Y1 + 8);
    EXPECT_EQ(W->Run(), 4);
    EXPECT_EQ(CursorLine(), 8);
    EXPECT_EQ(CursorName(), "NAME008");
}

TEST_F(BrowserScreen, TheScrollBarGoesToTheKeyAtItsPlace) {
    Build(People(300));
    W->Show();
    // The right frame column: arrows at the ends, the track between.
    Session->PushClick(X2 + 1, Y2 - 1);  // the bottom of the track
    W->Run();
    EXPECT_EQ(W->Layer->CurrentRowKey().View(), "NAME300");
    EXPECT_EQ(CursorName(), "NAME300");
    Session->PushClick(X2 + 1, Y1 + 1);  // the top of the track
    W->Run();
    EXPECT_EQ(CursorName(), "NAME001");
    Session->PushClick(X2 + 1, (Y1 + Y2) / 2);
    W->Run();
    const std::string Mid = CursorName();
    EXPECT_GT(Mid, "NAME090");
    EXPECT_LT(Mid, "NAME210");
    // The arrows step by a row.
    Session->PushKey(KeyCtrlPgUp);
    Session->PushClick(X2 + 1, Y2);
    Session->PushClick(X2 + 1, Y2);
    W->Run();
    EXPECT_EQ(CursorLine(), 3);
    Session->PushClick(X2 + 1, Y1);
    W->Run();
    EXPECT_EQ(CursorLine(), 2);
    // The slider shows where the cursor entry lies.
    Session->PushKey(KeyCtrlPgDn);
    W->Run();
    EXPECT_EQ(W->Frame().Bar(kit::frRR)->Value(), 63);
    Session->PushKey(KeyCtrlPgUp);
    W->Run();
    EXPECT_EQ(W->Frame().Bar(kit::frRR)->Value(), 0);
}

TEST_F(BrowserScreen, EnterChoosesTheCursorRecordAndEscapeLeaves) {
    Build(People(300));
    Run({KeyPgDn, KeyDown, KeyDown, KeyEnter});
    EXPECT_EQ(W->CurrentCommand(), 3);
    bool Same = false;
    EXPECT_EQ(W->RecheckCurrentRow(Same), 0);
    EXPECT_TRUE(Same);
    EXPECT_EQ(W->CurrentRef(), Refs[12]);
    EXPECT_EQ(W->Layer->CurrentRowKey().View(), "NAME013");
    EXPECT_EQ(FieldText(W->Record, NameOffset), "NAME013");
    EXPECT_EQ(W->KeyNumber(), 1);
    Run({KeyDown, KeyEsc});
    EXPECT_EQ(W->CurrentCommand(), 4);
}

TEST_F(BrowserScreen, ChoosingARowDeletedMeanwhileIsRefused) {
    Build(People(30));
    Fileblock* Other = Db->Station();
    Run({KeyDown});
    Db->Remove(Refs[1], Everyone[1], Other);
    Run({KeyEnter});
    EXPECT_EQ(W->CurrentCommand(), 3);
    bool Same = true;
    EXPECT_NE(W->RecheckCurrentRow(Same), 0);
    EXPECT_FALSE(Same);
    // The page is read again: the row now shows the next record, which a
    // second Enter chooses.
    EXPECT_EQ(CursorLine(), 2);
    EXPECT_EQ(CursorName(), "NAME003");
    EXPECT_EQ(W->RecheckCurrentRow(Same), 0);
    EXPECT_TRUE(Same);
    EXPECT_EQ(W->CurrentRef(), Refs[2]);
}

TEST_F(BrowserScreen, TheTimedRereadShowsOtherStationsChanges) {
    Build(People(30));
    Fileblock* Other = Db->Station();
    W->SetRefreshDelay(100 * 1000);
    W->Show();
    const uint64_t Start = Clock.MonotonicMs();
    // Between the commands another station adds, changes and deletes.
    W->Before = [&](TestBrowser& B) {
        if (B.Commands == 1) {
            Db->Add({"NAME002A", "TOWNA"}, Other);
            Db->Rename(Refs[4], Everyone[4], "NAME005X", Other);
            Db->Remove(Refs[6], Everyone[6], Other);
        }
        if (B.Commands == 2) {
            // The record of a row goes while its key stays: the marker.
            FileblockLock(Other);
            FreeRecord(Other, Refs[2]);
            FileblockUnlock(Other);
        }
        if (B.Commands == 3) Session->PushKey(KeyEsc);
    };
    EXPECT_EQ(ShownNames(), Names(1, 10));
    W->Run();
    EXPECT_EQ(W->CurrentCommand(), 4);
    EXPECT_EQ(Clock.MonotonicMs() - Start, 2u * 100 * 1000) << "two re-reads, each after the delay";
    EXPECT_EQ(ShownNames(), (std::vector<std::string>{"NAME001", "NAME002", "NAME002A", "**", "NAME004", "NAME005X",
                                                     "NAME006", "NAME008", "NAME009", "NAME010"}));
    EXPECT_EQ(Line(5).substr(0, 10), "**   **   ");
}

TEST_F(BrowserScreen, RefreshIsDueOnlyOnASharedDatabaseWithNoKeyWaiting) {
    Build(People(5));
    const uint64_t Start = Clock.MonotonicMs();
    EXPECT_FALSE(W->RefreshDue()) << "no delay set";
    W->SetRefreshDelay(5000);
    EXPECT_TRUE(W->RefreshDue());
    EXPECT_EQ(Clock.MonotonicMs() - Start, 5000u);
    W->BrowseOptions |= BrowseNoRefresh;
    EXPECT_FALSE(W->RefreshDue());
    W->BrowseOptions = BrowseClickChooses;
    // A key waiting wins at once, and so does one that comes during the wait.
    Session->PushKey(KeyDown);
    const uint64_t Before = Clock.MonotonicMs();
    EXPECT_FALSE(W->RefreshDue());
    EXPECT_EQ(Clock.MonotonicMs(), Before);
    Session->ClearInput();
    kit::input::Clear();
    Session->PushWait();
    Session->PushKey(KeyDown);
    EXPECT_FALSE(W->RefreshDue());
    Session->ClearInput();
    kit::input::Clear();
    // The largest delay the settings allow does not overflow.
    W->SetRefreshDelay(65535u * 1000u);
    const uint64_t Long = Clock.MonotonicMs();
    EXPECT_TRUE(W->RefreshDue());
    EXPECT_EQ(Clock.MonotonicMs() - Long, 65535000u);

    // A database that is not shared never re-reads.
    Build(People(5), false);
    W->SetRefreshDelay(5000);
    const uint64_t Unshared = Clock.MonotonicMs();
    EXPECT_FALSE(W->RefreshDue());
    EXPECT_EQ(Clock.MonotonicMs(), Unshared);
}

TEST_F(BrowserScreen, APlusRereadsAtOnce) {
    Build(People(10));
    Fileblock* Other = Db->Station();
    W->Show();
    Db->Add({"NAME001A", "TOWN"}, Other);
    EXPECT_EQ(ShownNames()[1], "NAME002");
    Run({KeyPlus});
    EXPECT_EQ(ShownNames()[1], "NAME001A");
    EXPECT_EQ(CursorLine(), 1);
}

TEST_F(BrowserScreen, ATypedLetterGoesToTheFirstKeyAtOrAfterIt) {
    Build({{"ADAMS", "A"}, {"BAKER", "B"}, {"MILLER", "C"}, {"MOORE", "D"}, {"NASH", "E"}, {"ZED", "F"}});
    Run({0x326D});  // m
    EXPECT_EQ(W->Layer->CurrentRowKey().View(), "MILLER");
    Run({0x1F73});  // s: after every S... comes ZED
    EXPECT_EQ(W->Layer->CurrentRowKey().View(), "ZED");
}

TEST_F(BrowserScreen, ABlankHeaderTakesNoLine) {
    Build(People(20));
    W->SetHeaderFooter("   \t ", "");
    EXPECT_EQ(W->FirstRowLine, 1);
    EXPECT_EQ(W->VisibleRows, 12);
    EXPECT_EQ(W->Layer->PageRows, 12);
    W->Show();
    EXPECT_EQ(Line(1), "NAME001 " + Everyone[0].Town);
    EXPECT_EQ(ShownNames(), Names(1, 12));
}

TEST_F(BrowserScreen, RowsBelowTheRowTableAreBlank) {
    // A tall screen: 45 visible rows on a table of 25.
    kit::HeadlessSession Tall(80, 50);
    Build(People(300), true, 1, 49);
    W->Show();
    EXPECT_EQ(W->VisibleRows, 44);
    EXPECT_EQ(W->Layer->PageRows, 25);
    for (uint16_t K : {KeyPgDn, KeyPgDn, KeyPgUp}) Tall->PushKey(K);
    W->Run();
    EXPECT_EQ(W->Layer->CurrentRowKey().View(), "NAME026");
    for (uint16_t K : {KeyCtrlPgDn, KeyDown}) Tall->PushKey(K);
    W->Run();
    Tall.Refresh();
    auto TallLine = [&](int N) {
        std::string R = Tall->Row(Y1 + N - 1).substr(size_t(X1 - 1), size_t(X2 - X1 + 1));
        while (!R.empty() && R.back() == ' ') R.pop_back();
        return R;
    };
    EXPECT_EQ(TallLine(2).substr(0, 7), "NAME276");
    EXPECT_EQ(TallLine(26).substr(0, 7), "NAME300");
    for (int i = 27; i <= 45; ++i) EXPECT_EQ(TallLine(i), "") << i;
    EXPECT_EQ(TallLine(46), " Sorted by name");
    // Growing and shrinking the window keeps within the table.
    EXPECT_TRUE(W->SetBounds(X1, Y1, X2, 40));
    EXPECT_EQ(W->Layer->PageRows, 25);
    EXPECT_TRUE(W->SetBounds(X1, Y1, X2, 20));
    EXPECT_EQ(W->VisibleRows, 15);
    EXPECT_EQ(W->Layer->PageRows, 15);
    EXPECT_EQ(W->Layer->CurrentRowKey().View(), "NAME300");
    EXPECT_TRUE(W->SetBounds(X1, Y1, X2, 45));
    EXPECT_EQ(W->Layer->PageRows, 25);
    EXPECT_EQ(W->Layer->LastFilledRow(), 25);
    EXPECT_EQ(W->Layer->CurrentRowKey().View(), "NAME300");
}

TEST_F(BrowserScreen, AnEmptyDatabaseShowsNothingAndChoosesNothing) {
    Build({});
    EXPECT_FALSE(W->BrowserOk());
    Run({KeyDown, KeyPgDn, KeyCtrlPgDn, KeyUp, KeyPgUp, KeyEnter});
    EXPECT_EQ(W->CurrentCommand(), 3);
    EXPECT_TRUE(ShownNames().empty());
    EXPECT_EQ(W->CurrentRef(), 0);
    Tap.ResetCounts();
    bool Same = true;
    EXPECT_EQ(W->RecheckCurrentRow(Same), 1);
    EXPECT_FALSE(Same);
    EXPECT_EQ(Tap.Reads, 0) << "no record 0 is read for an empty row";
}

TEST_F(BrowserScreen, NoMemoryForTheRowsFailsCleanly) {
    Build(People(5));
    W.reset();
    kit::ColorScheme Colors;
    const size_t Before = platform::heap::InUse();
    bool Made = false;
    for (size_t Budget = 0; Budget < 40000 && !Made; Budget += 700) {
        std::unique_ptr<TestBrowser> B(new TestBrowser);
        {
            platform::heap::BudgetScope Scope(Budget);
            Made = B->Init(X1, Y1, X2, Y2, Colors, Db->Block, 1, 25, 1, KeyString(), KeyString::Highest(), "", "",
                           B->Record, RecordLength, false, kit::wFramed);
        }
        if (!Made) {
            EXPECT_EQ(kit::LastCreateError(), 8) << Budget;
            EXPECT_EQ(B->Layer, nullptr);
            EXPECT_EQ(platform::heap::InUse(), Before) << "nothing stays allocated at " << Budget;
        }
    }
    EXPECT_TRUE(Made) << "some budget is enough";
}

TEST(BrowseKeys, TheKeySetMapsEveryKeyToItsCommand) {
    const std::vector<uint8_t> T = BrowseKeyTable();
    EXPECT_EQ(T.size(), 124u);
    kit::KeySet Set(T.data(), T.size(), BrowseKeyRoom);
    struct Case {
        std::vector<uint8_t> Keys;
        uint8_t Command;
    } Cases[] = {
        {{0, 0}, 4},       {{0, 0x3B}, 31},   {{0, 0x47}, 8},    {{0x11, 0x13}, 8}, {{0, 0x4F}, 9},
        {{0x11, 0x04}, 9}, {{0, 0x4B}, 10},   {{0x13}, 10},      {{0, 0x4D}, 11},   {{0x04}, 11},
        {{0, 0x48}, 12},   {{0x05}, 12},      {{0x17}, 12},      {{0, 0x50}, 13},   {{0x18}, 13},
        {{0x1A}, 13},      {{0, 0x73}, 16},   {{0x01}, 16},      {{0, 0x74}, 17},   {{0x06}, 17},
        {{0, 0x49}, 18},   {{0x12}, 18},      {{0, 0x51}, 19},   {{0x03}, 19},      {{0, 0x84}, 22},
        {{0x11, 0x12}, 22}, {{0, 0x76}, 23},  {{0x11, 0x03}, 23}, {{0x1B}, 4},      {{0x0D}, 3},
        {{'+'}, 199},      {{0, 0xEF}, 6},    {{0, 0xEE}, 4},    {{0, 0xED}, 31},
    };
    for (const Case& C : Cases) {
        uint8_t Command = 0;
        EXPECT_EQ(Set.Match(C.Keys, Command), 1) << int(C.Keys[0]) << " " << int(C.Keys.size() > 1 ? C.Keys[1] : 0);
        EXPECT_EQ(Command, C.Command) << int(C.Keys[0]) << " " << int(C.Keys.size() > 1 ? C.Keys[1] : 0);
    }
    uint8_t Command = 0;
    EXPECT_EQ(Set.Match({0x11}, Command), 0) << "Ctrl-Q waits for the second key";
}

}  // namespace
