// A browse over 100,000 records opens and pages with a small, fixed number of
// engine calls: nothing walks the whole file.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "browser_fixture.h"
#include "kit/headless.h"

using namespace browser_test;

namespace {

constexpr int Count = 100000;

std::string NameOf(int i) {
    char N[16];
    std::snprintf(N, sizeof N, "P%06d", i);
    return N;
}

TEST(BrowserBigFile, OpensAndPagesWithoutReadingTheWholeFile) {
    StartEngineOnce();
    platform::FakeClock Clock;
    platform::ClockScope Scope(Clock);
    kit::HeadlessSession Session;
    TempDir Dir;
    const std::string Stem = Dir / "BIG";
    {
        KeyDefinitions K;
        K.Keys[0] = {30, true};
        K.Keys[1] = {30, true};
        FileblockCreate(Stem, RecordLength, 2, K);
        ASSERT_TRUE(EngineStatus) << EngineErrorCode;
        Fileblock* B = nullptr;
        FileblockOpen(B, Stem);
        ASSERT_NE(B, nullptr);
        // Added in a scattered order, so key order and record order differ.
        for (int n = 0; n < Count; ++n) {
            const int i = int((int64_t(n) * 7919) % Count) + 1;
            std::vector<uint8_t> R = MakeRecord({NameOf(i), "T"});
            int32_t Ref = 0;
            StoreNewRecord(B, Ref, R.data(), RecordLength);
            InsertKey(B, 1, Ref, KeyString(NameOf(i)).Data());
            ASSERT_TRUE(EngineStatus) << EngineErrorCode << " at " << n;
        }
        FileblockClose(B);
    }
    Database Db(true);  // a fixture only for its window's needs; the big file is opened below
    Fileblock* Big = nullptr;
    FileblockOpen(Big, Stem, {.Net = true});
    ASSERT_NE(Big, nullptr);
    Fileblock* Kept = Db.Block;
    Db.Block = Big;

    TapScope Taps;
    std::unique_ptr<TestBrowser> W(MakeBrowser(Db, 3, 3, 60, 22, 1, "NAME"));
    ASSERT_NE(W, nullptr);
    W->SetHeaderFooter("NAME", " Sorted by name");
    const uint16_t Rows = W->Layer->PageRows;
    EXPECT_EQ(Rows, 18);

    // Opening on a record in the middle.
    Tap.ResetCounts();
    W->GotoKey(KeyString(NameOf(50000)), 0);
    ASSERT_TRUE(W->BrowserOk());
    EXPECT_EQ(W->Layer->CurrentRowKey().View(), NameOf(50000));
    const int Open = Tap.Total();
    EXPECT_LE(Tap.Reads, Rows);
    EXPECT_LE(Tap.Steps + Tap.Seeks, 4 * Rows);
    EXPECT_LT(Open, 100) << "opening made " << Open << " engine calls";

    // Each page: the new rows read once, a step each, and the scroll bar.
    for (int Page = 1; Page <= 5; ++Page) {
        Tap.ResetCounts();
        Session->PushKey(0x5100);  // PgDn
        W->Run();
        EXPECT_EQ(Tap.Reads, Rows) << "page " << Page;
        EXPECT_LE(Tap.Steps + Tap.Seeks, Rows + 2) << "page " << Page;
        EXPECT_LT(Tap.Total(), 2 * Rows + 20) << "page " << Page;
        EXPECT_EQ(W->Layer->RowAt(1).Key.View(), NameOf(50000 + Page * Rows));
    }
    // The ends of the file are as near.
    Tap.ResetCounts();
    Session->PushKey(0x7600);  // Ctrl-PgDn
    W->Run();
    EXPECT_EQ(W->Layer->CurrentRowKey().View(), NameOf(Count));
    EXPECT_EQ(W->Frame().Bar(kit::frRR)->Value(), 63);
    EXPECT_LT(Tap.Total(), 4 * Rows + 40);
    Tap.ResetCounts();
    Session->PushClick(61, 12);  // the middle of the scroll bar's track
    W->Run();
    EXPECT_LT(Tap.Total(), 150) << "a scroll-bar jump bisects, it does not walk";
    const std::string Mid(W->Layer->CurrentRowKey().View());
    EXPECT_GT(Mid, NameOf(30000));
    EXPECT_LT(Mid, NameOf(70000));

    W.reset();
    Db.Block = Kept;
    FileblockClose(Big);
}

}  // namespace
