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

using namespace engine;

using namespace life_test;
namespace ems = platform::ems;

namespace {

constexpr int32_t RecordLength = 40;
constexpr long KeyCount = 1500;
constexpr uint16_t BuffersInEms = 12;  // the whole ring: no heap buffer beside them

// 1 .. KeyCount in a scattered order, so inserts and removes land all over the tree.
long Scattered(long i) { return (i * 7919) % KeyCount + 1; }

std::string KeyOf(long n) {
  char s[32];
  std::snprintf(s, sizeof s, "K%06ld", n * 37 % 100003);
  return s;
}

// Inserts, removes and searches; everything the engine answered goes into Out. A
// non-zero result names the first step that failed.
int Workload(const std::string& stem, bool saveMode, std::ostringstream& out, const std::function<bool()>& after) {
  FileblockCreate(stem, RecordLength, 1, Keys({{10, false}}));
  Fileblock* b = nullptr;
  FileblockOpen(b, stem, {.SaveMode = saveMode});
  if (!EngineStatus || !after()) return 20;
  for (long i = 0; i < KeyCount; i++) {
    const long n = Scattered(i);
    int32_t ref = 0;
    Bytes r = Record(RecordLength, Numbered("rec", n));
    StoreNewRecord(b, ref, r.data(), RecordLength);
    if (!EngineStatus) return 21;
    InsertKey(b, 1, ref, KeyText(KeyOf(n)).B);
    if (!EngineStatus || !after()) return 22;
    out << ref << ' ';
  }
  for (long i = 0; i < KeyCount; i += 3) {
    const long n = Scattered(i);
    KeyText k(KeyOf(n));
    int32_t ref = 0;
    SeekKeyAtOrAfter(b, 1, ref, k.B);
    if (!EngineStatus || k.Text() != KeyOf(n) || !after()) return 23;
    RemoveKey(b, 1, ref, k.B);
    if (!EngineStatus || !after()) return 24;
    FreeRecord(b, ref);
    if (!EngineStatus) return 25;
  }
  out << "\ncount " << KeyEntryCount(b, 1) << '\n';
  // Every key left, in order, with its record.
  KeyText k;
  int32_t ref = 0;
  SeekKeyAtOrAfter(b, 1, ref, k.B);
  while (EngineStatus) {
    Bytes r(RecordLength, 0);
    ReadRecord(b, ref, r.data(), RecordLength);
    if (!EngineStatus || !after()) return 26;
    out << k.Text() << '=' << RecordText(r) << ' ';
    StepKeyForward(b, 1, ref, k.B);
    if (!after()) return 27;
  }
  out << "\nend " << EngineErrorCode << '\n';
  // Searches for removed keys and keys between others.
  for (long i = 0; i < KeyCount; i += 50) {
    KeyText q(KeyOf(Scattered(i)) + "5");
    SeekKeyAtOrAfter(b, 1, ref, q.B);
    out << EngineErrorCode << ':' << q.Text() << ':' << ref << ' ';
    if (!after()) return 28;
  }
  FileblockClose(b);
  if (!EngineStatus) return 29;
  return 0;
}

struct ChildRun {
  int Code = -1;
  std::string Answers;
};

// Body runs in a child process; its answers come back through a file.
ChildRun InChild(const TempDir& dir, const std::string& name, const std::function<int(std::ostringstream&)>& body) {
  const std::string answers = dir / (name + ".out");
  const int status = RunChild([&] {
    std::ostringstream out;
    const int code = body(out);
    std::ofstream(answers) << out.str();
    return code;
  });
  ChildRun r;
  r.Code = ExitCodeOf(status);
  std::ifstream in(answers);
  std::stringstream s;
  s << in.rdbuf();
  r.Answers = s.str();
  return r;
}

ChildRun PlainRun(const TempDir& dir, bool saveMode) {
  return InChild(dir, saveMode ? "plain-save" : "plain", [&](std::ostringstream& out) {
    InitEngineUnit();
    if (InitEngine(NONET, int32_t(MinimumPoolRequest), 0) != 8) return 10;
    return Workload(dir / (saveMode ? "PLAINS" : "PLAIN"), saveMode, out, [] { return true; });
  });
}

ChildRun RealModeRun(const TempDir& dir, bool saveMode) {
  return InChild(dir, saveMode ? "real-save" : "real", [&](std::ostringstream& out) {
    if (!ems::Install(64)) return 11;
    EmsHeapOpen(1);
    if (!EmsHeapActive) return 12;
    InstallRealModeEngine();
    InitEngineUnit();
    const uint32_t pool = InitEngine(NONET, int32_t(MinimumPoolRequest), BuffersInEms);
    if (pool != uint32_t(BuffersInEms) << 16 || !CacheUsesEms) return 13;
    // Between calls no mapping is held, and the frame is as the call found it.
    uint16_t frame[4];
    std::memcpy(frame, FrameContents, sizeof frame);
    auto after = [&] {
      if (SavedEmsContext != 0) return false;
      const bool same = std::memcmp(frame, FrameContents, sizeof frame) == 0;
      return same;
    };
    return Workload(dir / (saveMode ? "REALS" : "REAL"), saveMode, out, after);
  });
}

TEST(RealModeEngine, ExpandedMemoryPoolAnswersAsThePlainOne) {
  for (bool saveMode : {false, true}) {
    TempDir dir;
    const ChildRun plain = PlainRun(dir, saveMode);
    const ChildRun real = RealModeRun(dir, saveMode);
    ASSERT_EQ(plain.Code, 0) << saveMode;
    ASSERT_EQ(real.Code, 0) << saveMode;
    EXPECT_NE(plain.Answers.find("count 1000"), std::string::npos) << saveMode;
    EXPECT_EQ(real.Answers, plain.Answers) << saveMode;
    // The index needs many more pages than the ring holds.
    EXPECT_GT(std::filesystem::file_size(dir / (saveMode ? "REALS.IX" : "REAL.IX")),
              uint64_t(2) * BuffersInEms * uint64_t(CreatedPageBytes(10)))
        << saveMode;
  }
}

// A replay outside an engine call saves and restores a mapping of its own; one the
// caller saved is left for the end of the call.
TEST(RealModeEngine, JournalReplayPutsTheFrameBack) {
  TempDir dir;
  const ChildRun r = InChild(dir, "replay", [&](std::ostringstream& out) {
    if (!ems::Install(64)) return 11;
    EmsHeapOpen(1);
    InstallRealModeEngine();
    InitEngineUnit();
    if (InitEngine(NONET, int32_t(MinimumPoolRequest), BuffersInEms) != uint32_t(BuffersInEms) << 16) return 13;
    const std::string stem = dir / "REPLAY";
    FileblockCreate(stem, RecordLength, 1, Keys({{10, false}}));
    Fileblock* b = nullptr;
    FileblockOpen(b, stem, {.SaveMode = true});
    for (long n = 1; n <= 400 && EngineStatus; n++) {
      int32_t ref = 0;
      Bytes rec = Record(RecordLength, Numbered("rec", n));
      StoreNewRecord(b, ref, rec.data(), RecordLength);
      InsertKey(b, 1, ref, KeyText(KeyOf(n)).B);
    }
    if (!EngineStatus) return 20;
    uint16_t frame[4];
    std::memcpy(frame, FrameContents, sizeof frame);
    if (!Report(FileblockRepair(b)) || SavedEmsContext != 0) return 21;
    if (std::memcmp(frame, FrameContents, sizeof frame) != 0) return 22;
    const uint8_t callers = EmsSaveContext();
    SavedEmsContext = callers;
    if (!Report(FileblockRepair(b)) || SavedEmsContext != callers) return 23;
    RealModeLeaveEngine();
    if (SavedEmsContext != 0 || std::memcmp(frame, FrameContents, sizeof frame) != 0) return 24;
    out << KeyEntryCount(b, 1);
    FileblockClose(b);
    return EngineStatus ? 0 : 25;
  });
  EXPECT_EQ(r.Code, 0);
  EXPECT_EQ(r.Answers, "400");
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
