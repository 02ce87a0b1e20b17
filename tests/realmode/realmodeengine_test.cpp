// The engine started with the real-mode page pool: an index many times larger than the
// ring of expanded-memory buffers gives the same answers as under the ordinary pool.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/engine.h"
#include "engine/formats.h"
#include "engine/journal.h"
#include "engine/pagecache.h"
#include "engine/realmodehooks.h"
#include "platform/ems/ems.h"
#include "realmode/emsheap.h"
#include "realmode/realengine.h"
#include "tests/engine/life_support.h"

using namespace life_test;
namespace ems = platform::ems;

namespace {

constexpr int32_t RecordLength = 40;
constexpr long KeyCount = 1500;
constexpr uint16_t BuffersInEms = 12;  // the whole ring: no heap buffer beside them

// 1 .. KeyCount in a scattered order, so inserts and removes land all over the tree.
long Scattered(long I) { return (I * 7919) % KeyCount + 1; }

std::string KeyOf(long N) {
    char S[32];
    std::snprintf(S, sizeof S, "K%06ld", N * 37 % 100003);
    return S;
}

// Inserts, removes and searches; everything the engine answered goes into Out. A
// non-zero result names the first step that failed.
int Workload(const std::string& Stem, bool SaveMode, std::ostringstream& Out, const std::function<bool()>& After) {
    FileblockCreate(Stem, RecordLength, 1, Keys({{10, false}}));
    Fileblock* B = nullptr;
    FileblockOpen(B, Stem, {.SaveMode = SaveMode});
    if (!EngineStatus || !After()) return 20;
    for (long I = 0; I < KeyCount; I++) {
        const long N = Scattered(I);
        int32_t Ref = 0;
        Bytes R = Record(RecordLength, Numbered("rec", N));
        StoreNewRecord(B, Ref, R.data(), RecordLength);
        if (!EngineStatus) return 21;
        InsertKey(B, 1, Ref, KeyText(KeyOf(N)).B);
        if (!EngineStatus || !After()) return 22;
        Out << Ref << ' ';
    }
    for (long I = 0; I < KeyCount; I += 3) {
        const long N = Scattered(I);
        KeyText K(KeyOf(N));
        int32_t Ref = 0;
        SeekKeyAtOrAfter(B, 1, Ref, K.B);
        if (!EngineStatus || K.Text() != KeyOf(N) || !After()) return 23;
        RemoveKey(B, 1, Ref, K.B);
        if (!EngineStatus || !After()) return 24;
        FreeRecord(B, Ref);
        if (!EngineStatus) return 25;
    }
    Out << "\ncount " << KeyEntryCount(B, 1) << '\n';
    // Every key left, in order, with its record.
    KeyText K;
    int32_t Ref = 0;
    SeekKeyAtOrAfter(B, 1, Ref, K.B);
    while (EngineStatus) {
        Bytes R(RecordLength, 0);
        ReadRecord(B, Ref, R.data(), RecordLength);
        if (!EngineStatus || !After()) return 26;
        Out << K.Text() << '=' << RecordText(R) << ' ';
        StepKeyForward(B, 1, Ref, K.B);
        if (!After()) return 27;
    }
    Out << "\nend " << EngineErrorCode << '\n';
    // Searches for removed keys and keys between others.
    for (long I = 0; I < KeyCount; I += 50) {
        KeyText Q(KeyOf(Scattered(I)) + "5");
        SeekKeyAtOrAfter(B, 1, Ref, Q.B);
        Out << EngineErrorCode << ':' << Q.Text() << ':' << Ref << ' ';
        if (!After()) return 28;
    }
    FileblockClose(B);
    if (!EngineStatus) return 29;
    return 0;
}

struct ChildRun {
    int Code = -1;
    std::string Answers;
};

// Body runs in a child process; its answers come back through a file.
ChildRun InChild(const TempDir& Dir, const std::string& Name, const std::function<int(std::ostringstream&)>& Body) {
    const std::string Answers = Dir / (Name + ".out");
    const int Status = RunChild([&] {
        std::ostringstream Out;
        const int Code = Body(Out);
        std::ofstream(Answers) << Out.str();
        return Code;
    });
    ChildRun R;
    R.Code = ExitCodeOf(Status);
    std::ifstream In(Answers);
    std::stringstream S;
    S << In.rdbuf();
    R.Answers = S.str();
    return R;
}

ChildRun PlainRun(const TempDir& Dir, bool SaveMode) {
    return InChild(Dir, SaveMode ? "plain-save" : "plain", [&](std::ostringstream& Out) {
        InitEngineUnit();
        if (InitEngine(NONET, int32_t(MinimumPoolRequest), 0) != 8) return 10;
        return Workload(Dir / (SaveMode ? "PLAINS" : "PLAIN"), SaveMode, Out, [] { return true; });
    });
}

ChildRun RealModeRun(const TempDir& Dir, bool SaveMode) {
    return InChild(Dir, SaveMode ? "real-save" : "real", [&](std::ostringstream& Out) {
        if (!ems::Install(64)) return 11;
        EmsHeapOpen(1);
        if (!EmsHeapActive) return 12;
        InstallRealModeEngine();
        InitEngineUnit();
        const uint32_t Pool = InitEngine(NONET, int32_t(MinimumPoolRequest), BuffersInEms);
        if (Pool != uint32_t(BuffersInEms) << 16 || !CacheUsesEms) return 13;
        // Between calls no mapping is held, and the frame is as the call found it.
        uint16_t Frame[4];
        std::memcpy(Frame, FrameContents, sizeof Frame);
        auto After = [&] {
            if (SavedEmsContext != 0) return false;
            const bool Same = std::memcmp(Frame, FrameContents, sizeof Frame) == 0;
            return Same;
        };
        return Workload(Dir / (SaveMode ? "REALS" : "REAL"), SaveMode, Out, After);
    });
}

TEST(RealModeEngine, ExpandedMemoryPoolAnswersAsThePlainOne) {
    for (bool SaveMode : {false, true}) {
        TempDir Dir;
        const ChildRun Plain = PlainRun(Dir, SaveMode);
        const ChildRun Real = RealModeRun(Dir, SaveMode);
        ASSERT_EQ(Plain.Code, 0) << SaveMode;
        ASSERT_EQ(Real.Code, 0) << SaveMode;
        EXPECT_NE(Plain.Answers.find("count 1000"), std::string::npos) << SaveMode;
        EXPECT_EQ(Real.Answers, Plain.Answers) << SaveMode;
        // The index needs many more pages than the ring holds.
        EXPECT_GT(std::filesystem::file_size(Dir / (SaveMode ? "REALS.IX" : "REAL.IX")),
                  uint64_t(2) * BuffersInEms * uint64_t(CreatedPageBytes(10)))
            << SaveMode;
    }
}

// A replay outside an engine call saves and restores a mapping of its own; one the
// caller saved is left for the end of the call.
TEST(RealModeEngine, JournalReplayPutsTheFrameBack) {
    TempDir Dir;
    const ChildRun R = InChild(Dir, "replay", [&](std::ostringstream& Out) {
        if (!ems::Install(64)) return 11;
        EmsHeapOpen(1);
        InstallRealModeEngine();
        InitEngineUnit();
        if (InitEngine(NONET, int32_t(MinimumPoolRequest), BuffersInEms) != uint32_t(BuffersInEms) << 16) return 13;
        const std::string Stem = Dir / "REPLAY";
        FileblockCreate(Stem, RecordLength, 1, Keys({{10, false}}));
        Fileblock* B = nullptr;
        FileblockOpen(B, Stem, {.SaveMode = true});
        for (long N = 1; N <= 400 && EngineStatus; N++) {
            int32_t Ref = 0;
            Bytes Rec = Record(RecordLength, Numbered("rec", N));
            StoreNewRecord(B, Ref, Rec.data(), RecordLength);
            InsertKey(B, 1, Ref, KeyText(KeyOf(N)).B);
        }
        if (!EngineStatus) return 20;
        uint16_t Frame[4];
        std::memcpy(Frame, FrameContents, sizeof Frame);
        if (!FileblockRepair(B) || SavedEmsContext != 0) return 21;
        if (std::memcmp(Frame, FrameContents, sizeof Frame) != 0) return 22;
        const uint8_t Callers = EmsSaveContext();
        SavedEmsContext = Callers;
        if (!FileblockRepair(B) || SavedEmsContext != Callers) return 23;
        RealModeLeaveEngine();
        if (SavedEmsContext != 0 || std::memcmp(Frame, FrameContents, sizeof Frame) != 0) return 24;
        Out << KeyEntryCount(B, 1);
        FileblockClose(B);
        return EngineStatus ? 0 : 25;
    });
    EXPECT_EQ(R.Code, 0);
    EXPECT_EQ(R.Answers, "400");
}

TEST(RealModeEngine, WithoutTheHooksNothingChanges) {
    EXPECT_EQ(PagePoolBuilder, nullptr);
    EXPECT_EQ(ExpandedPageAddress, nullptr);
    EXPECT_EQ(ExpandedPageFree, nullptr);
    EXPECT_EQ(EngineLeaveHook, nullptr);
    EXPECT_EQ(ReplayContextSave, nullptr);
    EXPECT_EQ(EnginePoolEmsPages, 0);
    InstallRealModeEngine();
    EXPECT_EQ(PagePoolBuilder, &BuildRealModePagePool);
    EXPECT_EQ(EnginePoolEmsPages, RealModeEmsPages);
    UninstallRealModeEngine();
    EXPECT_EQ(PagePoolBuilder, nullptr);
}

}  // namespace
