// Helpers of the browser tests: a temporary database of name records with
// two keys, a second station on it, a counting and fault-injecting engine
// call table, and a small browser window of the tests' own.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "browser/browserwindow.h"
#include "engine/engine.h"
#include "engine/pagecache.h"
#include "engine/status.h"
#include "platform/core/clock.h"

namespace browser_test {

class TempDir {
public:
    TempDir() {
        std::string Pattern = (std::filesystem::temp_directory_path() / "browser_test_XXXXXX").string();
        std::vector<char> Buf(Pattern.begin(), Pattern.end());
        Buf.push_back('\0');
        if (mkdtemp(Buf.data()) != nullptr) Path = Buf.data();
    }
    ~TempDir() {
        std::error_code Ec;
        if (!Path.empty()) std::filesystem::remove_all(Path, Ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string operator/(const std::string& Name) const { return Path + "/" + Name; }
    std::string Path;
};

// Record layout: the engine's long, then two texts of 30 characters (a
// length byte each): the name (key 1) and the town (key 2).
constexpr int32_t RecordLength = 4 + 31 + 31;
constexpr int NameOffset = 4;
constexpr int TownOffset = 35;

struct Person {
    std::string Name;
    std::string Town;
};

inline std::vector<uint8_t> MakeRecord(const Person& P) {
    std::vector<uint8_t> R(size_t(RecordLength), 0);
    auto Put = [&](int Offset, const std::string& S) {
        const size_t N = std::min<size_t>(S.size(), 30);
        R[size_t(Offset)] = uint8_t(N);
        std::memcpy(R.data() + Offset + 1, S.data(), N);
    };
    Put(NameOffset, P.Name);
    Put(TownOffset, P.Town);
    return R;
}

inline std::string FieldText(const uint8_t* Record, int Offset) {
    const uint8_t N = std::min<uint8_t>(Record[Offset], 30);
    return std::string(reinterpret_cast<const char*>(Record + Offset + 1), N);
}

inline void StartEngineOnce() {
    if (!EngineStarted) {
        InitEngineUnit();
        ASSERT_GT(InitEngine(MSNET, int32_t(MinimumPoolRequest), 0), 0u) << EngineErrorCode;
    }
}

// A database with a name key and a town key, and a way to change it as a
// station of its own.
class Database {
public:
    explicit Database(bool Shared = true) : Stem(Dir / "PEOPLE") {
        KeyDefinitions K;
        K.Keys[0] = {30, true};
        K.Keys[1] = {30, true};
        FileblockCreate(Stem, RecordLength, 2, K);
        EXPECT_TRUE(EngineStatus) << EngineErrorCode;
        FileblockOpen(Block, Stem, {.Net = Shared});
        EXPECT_TRUE(EngineStatus) << EngineErrorCode;
    }
    ~Database() {
        if (Other != nullptr) FileblockClose(Other);
        if (Block != nullptr) FileblockClose(Block);
    }
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // The second station: the same files opened once more, shared.
    Fileblock* Station() {
        if (Other == nullptr) FileblockOpen(Other, Stem, {.Net = true});
        return Other;
    }

    int32_t Add(const Person& P, Fileblock* Through = nullptr) {
        Fileblock* B = Through != nullptr ? Through : Block;
        std::vector<uint8_t> R = MakeRecord(P);
        int32_t Ref = 0;
        FileblockLock(B);
        EXPECT_TRUE(EngineStatus) << EngineErrorCode;
        StoreNewRecord(B, Ref, R.data(), RecordLength);
        EXPECT_TRUE(EngineStatus) << EngineErrorCode;
        InsertKey(B, 1, Ref, KeyString(P.Name).Data());
        InsertKey(B, 2, Ref, KeyString(P.Town).Data());
        EXPECT_TRUE(EngineStatus) << EngineErrorCode;
        FileblockUnlock(B);
        return Ref;
    }

    void Remove(int32_t Ref, const Person& P, Fileblock* Through = nullptr) {
        Fileblock* B = Through != nullptr ? Through : Block;
        FileblockLock(B);
        RemoveKey(B, 1, Ref, KeyString(P.Name).Data());
        RemoveKey(B, 2, Ref, KeyString(P.Town).Data());
        FreeRecord(B, Ref);
        EXPECT_TRUE(EngineStatus) << EngineErrorCode;
        FileblockUnlock(B);
    }

    // Changes the record's name (and its key 1 entry).
    void Rename(int32_t Ref, const Person& Old, const std::string& NewName, Fileblock* Through = nullptr) {
        Fileblock* B = Through != nullptr ? Through : Block;
        Person New = Old;
        New.Name = NewName;
        std::vector<uint8_t> R = MakeRecord(New);
        FileblockLock(B);
        RewriteRecord(B, Ref, R.data(), RecordLength);
        RemoveKey(B, 1, Ref, KeyString(Old.Name).Data());
        InsertKey(B, 1, Ref, KeyString(NewName).Data());
        EXPECT_TRUE(EngineStatus) << EngineErrorCode;
        FileblockUnlock(B);
    }

    TempDir Dir;
    std::string Stem;
    Fileblock* Block = nullptr;
    Fileblock* Other = nullptr;
};

// "NAME001" .. with towns in another order.
inline std::vector<Person> People(int Count) {
    std::vector<Person> P;
    for (int i = 1; i <= Count; ++i) {
        char Name[16], Town[16];
        std::snprintf(Name, sizeof Name, "NAME%03d", i);
        std::snprintf(Town, sizeof Town, "TOWN%03d", (i * 37) % Count);
        P.push_back({Name, Town});
    }
    return P;
}

// ---- the engine call table ------------------------------------------------------------------

// Counts every call the browser makes and can fail chosen ones with a code.
struct EngineTap {
    int Reads = 0, Steps = 0, Seeks = 0, ReadLocks = 0, Unlocks = 0, Pauses = 0, Fractions = 0, Counts = 0;
    int32_t PausedMs = 0;
    // Code set after a read, a step or seek, or a read lock while the
    // corresponding count of failures lasts (-1: always).
    int16_t ReadFail = 0, StepFail = 0, LockFail = 0;
    int ReadFailures = 0, StepFailures = 0, LockFailures = 0;
    int32_t FailRef = 0;  // 0: any record
    int Total() const { return Reads + Steps + Seeks + ReadLocks + Unlocks + Fractions + Counts; }
    void ResetCounts() {
        Reads = Steps = Seeks = ReadLocks = Unlocks = Pauses = Fractions = Counts = 0;
        PausedMs = 0;
    }
};

inline EngineTap Tap;

inline bool Take(int& Left) {
    if (Left == 0) return false;
    if (Left > 0) --Left;
    return true;
}

inline void TapStep(bool Seek) {
    ++(Seek ? Tap.Seeks : Tap.Steps);
    if (Tap.StepFail != 0 && Take(Tap.StepFailures)) SetEngineError(Tap.StepFail);
}

// Installs the counting table for its lifetime.
class TapScope {
public:
    TapScope() {
        Tap = EngineTap();
        const BrowserEngineCalls& E = EngineBrowserCalls();
        BrowserEngine = E;
        BrowserEngine.ReadRecord = [](Fileblock* B, int32_t Ref, void* Buf, int32_t Len) {
            ++Tap.Reads;
            EngineBrowserCalls().ReadRecord(B, Ref, Buf, Len);
            if (Tap.ReadFail != 0 && (Tap.FailRef == 0 || Tap.FailRef == Ref) && Take(Tap.ReadFailures))
                SetEngineError(Tap.ReadFail);
        };
        BrowserEngine.StepKeyForward = [](Fileblock* B, int K, int32_t& Ref, uint8_t* Key) {
            EngineBrowserCalls().StepKeyForward(B, K, Ref, Key);
            TapStep(false);
        };
        BrowserEngine.StepKeyBack = [](Fileblock* B, int K, int32_t& Ref, uint8_t* Key) {
            EngineBrowserCalls().StepKeyBack(B, K, Ref, Key);
            TapStep(false);
        };
        BrowserEngine.SeekKeyAndRecord = [](Fileblock* B, int K, int32_t& Ref, uint8_t* Key, int16_t D) {
            EngineBrowserCalls().SeekKeyAndRecord(B, K, Ref, Key, D);
            TapStep(true);
        };
        BrowserEngine.StepToNextRecord = [](Fileblock* B, int32_t& Ref) {
            EngineBrowserCalls().StepToNextRecord(B, Ref);
            TapStep(false);
        };
        BrowserEngine.StepToPrevRecord = [](Fileblock* B, int32_t& Ref) {
            EngineBrowserCalls().StepToPrevRecord(B, Ref);
            TapStep(false);
        };
        BrowserEngine.StepUsedRecord = [](Fileblock* B, int32_t& Ref, int16_t D) {
            EngineBrowserCalls().StepUsedRecord(B, Ref, D);
            TapStep(true);
        };
        BrowserEngine.FileblockReadLock = [](Fileblock* B) {
            ++Tap.ReadLocks;
            if (Tap.LockFail != 0 && Take(Tap.LockFailures)) {
                // Refused as another station's lock would be: nothing taken.
                ClearEngineStatus();
                SetEngineError(Tap.LockFail);
                return;
            }
            EngineBrowserCalls().FileblockReadLock(B);
        };
        BrowserEngine.FileblockUnlock = [](Fileblock* B) {
            ++Tap.Unlocks;
            EngineBrowserCalls().FileblockUnlock(B);
        };
        BrowserEngine.KeyToFraction = [](Fileblock* B, int K, uint16_t& F, uint16_t S, const uint8_t* Key,
                                         int32_t Ref) {
            ++Tap.Fractions;
            EngineBrowserCalls().KeyToFraction(B, K, F, S, Key, Ref);
        };
        BrowserEngine.FractionToKey = [](Fileblock* B, int K, uint16_t F, uint16_t S, uint8_t* Key, int32_t& Ref) {
            ++Tap.Fractions;
            EngineBrowserCalls().FractionToKey(B, K, F, S, Key, Ref);
        };
        BrowserEngine.KeyEntryCount = [](Fileblock* B, int K) {
            ++Tap.Counts;
            return EngineBrowserCalls().KeyEntryCount(B, K);
        };
        BrowserEngine.LockRetryPause = [](int32_t Ms) {
            ++Tap.Pauses;
            Tap.PausedMs += Ms;
            EngineBrowserCalls().LockRetryPause(Ms);
        };
    }
    ~TapScope() { BrowserEngine = EngineBrowserCalls(); }
    TapScope(const TapScope&) = delete;
    TapScope& operator=(const TapScope&) = delete;
};

// ---- a browser window of the tests' own ---------------------------------------------------------

// Rows show the name and the town; a record that could not be read shows
// the marker; a typed letter jumps to the first key at or after it.
class TestBrowser : public BrowserWindow {
public:
    uint16_t BuildRowText(BrowserRow& Row) override {
        ++Builds;
        if (Row.Status == 0) {
            const uint8_t* R = static_cast<const uint8_t*>(Layer->RecordBuffer);
            Row.Lines[0].AssignCut(FieldText(R, NameOffset) + " " + FieldText(R, TownOffset));
        } else {
            std::string M;
            while (M.size() < 255) M += "**   ";
            Row.Lines[0].AssignCut(M);
        }
        return 0;
    }
    void CharTyped() override {
        uint8_t C = uint8_t(LastKey() & 0xFF);
        if (C >= 'a' && C <= 'z') C = uint8_t(C - 'a' + 'A');
        GotoKey(KeyString(std::string(1, char(C))), 0);
    }
    void BeforeCommand() override {
        ++Commands;
        if (Before) Before(*this);
    }
    void ReportBrowserError(uint16_t Code) override { Errors.push_back(Code); }

    std::function<void(TestBrowser&)> Before;
    int Commands = 0;
    int Builds = 0;
    std::vector<uint16_t> Errors;
    uint8_t Record[RecordLength] = {0};
};

// Builds a TestBrowser over the database; null when it failed.
inline TestBrowser* MakeBrowser(Database& Db, int X1, int Y1, int X2, int Y2, uint16_t KeyNr = 1,
                                const std::string& Header = "", const std::string& Low = "",
                                const std::string& High = "") {
    static kit::ColorScheme Colors = [] {
        kit::ColorScheme C;
        C[kit::scText] = {0x1E, 0x07};
        C[kit::scSelected] = {0x70, 0x70};
        C[kit::scHeader] = {0x1F, 0x0F};
        return C;
    }();
    TestBrowser* W = new TestBrowser;
    const KeyString HighKey = High.empty() ? KeyString::Highest() : KeyString(High);
    if (!W->Init(X1, Y1, X2, Y2, Colors, Db.Block, 1, 25, KeyNr, KeyString(Low), HighKey, Header, "", W->Record,
                 RecordLength, false, kit::wFramed | kit::wClear | kit::wResizeable)) {
        delete W;
        return nullptr;
    }
    W->Frame().AddScrollBar(kit::frRR);
    W->Frame().AddScrollBar(kit::frBB);
    W->SetScrollRanges(0, W->HorizontalRange, 0, W->VerticalScale);
    return W;
}

// The names on the window's rows, top to bottom, as the layer holds them.
inline std::vector<std::string> PageNames(BrowserWindow& W) {
    std::vector<std::string> N;
    for (uint16_t i = 1; i <= W.Layer->LastFilledRow(); ++i) {
        std::string_view L = W.Layer->RowAt(i).Lines[0].view();
        N.emplace_back(L.substr(0, L.find(' ')));
    }
    return N;
}

}  // namespace browser_test
