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
    std::string pattern = (std::filesystem::temp_directory_path() / "browser_test_XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) != nullptr) Path = buf.data();
  }
  ~TempDir() {
    std::error_code ec;
    if (!Path.empty()) std::filesystem::remove_all(Path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string operator/(const std::string& name) const { return Path + "/" + name; }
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

inline std::vector<uint8_t> MakeRecord(const Person& p) {
  std::vector<uint8_t> r(size_t(RecordLength), 0);
  auto put = [&](int offset, const std::string& s) {
    const size_t n = std::min<size_t>(s.size(), 30);
    r[size_t(offset)] = uint8_t(n);
    std::memcpy(r.data() + offset + 1, s.data(), n);
  };
  put(NameOffset, p.Name);
  put(TownOffset, p.Town);
  return r;
}

inline std::string FieldText(const uint8_t* record, int offset) {
  const uint8_t n = std::min<uint8_t>(record[offset], 30);
  return std::string(reinterpret_cast<const char*>(record + offset + 1), n);
}

inline void StartEngineOnce() {
  if (!engine::EngineStarted) {
    engine::InitEngineUnit();
    ASSERT_GT(engine::InitEngine(engine::MSNET, int32_t(engine::MinimumPoolRequest), 0), 0u) << engine::EngineErrorCode;
  }
}

// A database with a name key and a town key, and a way to change it as a
// station of its own.
class Database {
 public:
  explicit Database(bool shared = true) : Stem(Dir / "PEOPLE") {
    engine::KeyDefinitions k;
    k.Keys[0] = {30, true};
    k.Keys[1] = {30, true};
    engine::FileblockCreate(Stem, RecordLength, 2, k);
    EXPECT_TRUE(engine::EngineStatus) << engine::EngineErrorCode;
    engine::FileblockOpen(Block, Stem, {.Net = shared});
    EXPECT_TRUE(engine::EngineStatus) << engine::EngineErrorCode;
  }
  ~Database() {
    if (Other != nullptr) engine::FileblockClose(Other);
    if (Block != nullptr) engine::FileblockClose(Block);
  }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // The second station: the same files opened once more, shared.
  engine::Fileblock* Station() {
    if (Other == nullptr) engine::FileblockOpen(Other, Stem, {.Net = true});
    return Other;
  }

  int32_t Add(const Person& p, engine::Fileblock* through = nullptr) {
    engine::Fileblock* b = through != nullptr ? through : Block;
    std::vector<uint8_t> r = MakeRecord(p);
    int32_t ref = 0;
    engine::FileblockLock(b);
    EXPECT_TRUE(engine::EngineStatus) << engine::EngineErrorCode;
    engine::StoreNewRecord(b, ref, r.data(), RecordLength);
    EXPECT_TRUE(engine::EngineStatus) << engine::EngineErrorCode;
    engine::InsertKey(b, 1, ref, browser::KeyString(p.Name).Data());
    engine::InsertKey(b, 2, ref, browser::KeyString(p.Town).Data());
    EXPECT_TRUE(engine::EngineStatus) << engine::EngineErrorCode;
    engine::FileblockUnlock(b);
    return ref;
  }

  void Remove(int32_t ref, const Person& p, engine::Fileblock* through = nullptr) {
    engine::Fileblock* b = through != nullptr ? through : Block;
    engine::FileblockLock(b);
    engine::RemoveKey(b, 1, ref, browser::KeyString(p.Name).Data());
    engine::RemoveKey(b, 2, ref, browser::KeyString(p.Town).Data());
    engine::FreeRecord(b, ref);
    EXPECT_TRUE(engine::EngineStatus) << engine::EngineErrorCode;
    engine::FileblockUnlock(b);
  }

  // Changes the record's name (and its key 1 entry).
  void Rename(int32_t ref, const Person& old, const std::string& newName, engine::Fileblock* through = nullptr) {
    engine::Fileblock* b = through != nullptr ? through : Block;
    Person updated = old;
    updated.Name = newName;
    std::vector<uint8_t> r = MakeRecord(updated);
    engine::FileblockLock(b);
    engine::RewriteRecord(b, ref, r.data(), RecordLength);
    engine::RemoveKey(b, 1, ref, browser::KeyString(old.Name).Data());
    engine::InsertKey(b, 1, ref, browser::KeyString(newName).Data());
    EXPECT_TRUE(engine::EngineStatus) << engine::EngineErrorCode;
    engine::FileblockUnlock(b);
  }

  TempDir Dir;
  std::string Stem;
  engine::Fileblock* Block = nullptr;
  engine::Fileblock* Other = nullptr;
};

// "NAME001" .. with towns in another order.
inline std::vector<Person> People(int count) {
  std::vector<Person> p;
  for (int i = 1; i <= count; ++i) {
    char name[16], town[16];
    std::snprintf(name, sizeof name, "NAME%03d", i);
    std::snprintf(town, sizeof town, "TOWN%03d", (i * 37) % count);
    p.push_back({name, town});
  }
  return p;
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

inline bool Take(int& left) {
  if (left == 0) return false;
  if (left > 0) --left;
  return true;
}

inline void TapStep(bool seek) {
  ++(seek ? Tap.Seeks : Tap.Steps);
  if (Tap.StepFail != 0 && Take(Tap.StepFailures)) engine::SetEngineError(Tap.StepFail);
}

// Installs the counting table for its lifetime.
class TapScope {
 public:
  TapScope() {
    Tap = EngineTap();
    const browser::BrowserEngineCalls& e = browser::EngineBrowserCalls();
    browser::BrowserEngine = e;
    browser::BrowserEngine.ReadRecord = [](engine::Fileblock* b, int32_t ref, void* buf, int32_t len) {
      ++Tap.Reads;
      browser::EngineBrowserCalls().ReadRecord(b, ref, buf, len);
      if (Tap.ReadFail != 0 && (Tap.FailRef == 0 || Tap.FailRef == ref) && Take(Tap.ReadFailures))
        engine::SetEngineError(Tap.ReadFail);
    };
    browser::BrowserEngine.StepKeyForward = [](engine::Fileblock* b, int k, int32_t& ref, uint8_t* key) {
      browser::EngineBrowserCalls().StepKeyForward(b, k, ref, key);
      TapStep(false);
    };
    browser::BrowserEngine.StepKeyBack = [](engine::Fileblock* b, int k, int32_t& ref, uint8_t* key) {
      browser::EngineBrowserCalls().StepKeyBack(b, k, ref, key);
      TapStep(false);
    };
    browser::BrowserEngine.SeekKeyAndRecord = [](engine::Fileblock* b, int k, int32_t& ref, uint8_t* key, int16_t d) {
      browser::EngineBrowserCalls().SeekKeyAndRecord(b, k, ref, key, d);
      TapStep(true);
    };
    browser::BrowserEngine.StepToNextRecord = [](engine::Fileblock* b, int32_t& ref) {
      browser::EngineBrowserCalls().StepToNextRecord(b, ref);
      TapStep(false);
    };
    browser::BrowserEngine.StepToPrevRecord = [](engine::Fileblock* b, int32_t& ref) {
      browser::EngineBrowserCalls().StepToPrevRecord(b, ref);
      TapStep(false);
    };
    browser::BrowserEngine.StepUsedRecord = [](engine::Fileblock* b, int32_t& ref, int16_t d) {
      browser::EngineBrowserCalls().StepUsedRecord(b, ref, d);
      TapStep(true);
    };
    browser::BrowserEngine.FileblockReadLock = [](engine::Fileblock* b) {
      ++Tap.ReadLocks;
      if (Tap.LockFail != 0 && Take(Tap.LockFailures)) {
        // Refused as another station's lock would be: nothing taken.
        engine::ClearEngineStatus();
        engine::SetEngineError(Tap.LockFail);
        return;
      }
      browser::EngineBrowserCalls().FileblockReadLock(b);
    };
    browser::BrowserEngine.FileblockUnlock = [](engine::Fileblock* b) {
      ++Tap.Unlocks;
      browser::EngineBrowserCalls().FileblockUnlock(b);
    };
    browser::BrowserEngine.KeyToFraction = [](engine::Fileblock* b, int k, uint16_t& f, uint16_t s, const uint8_t* key,
                                              int32_t ref) {
      ++Tap.Fractions;
      browser::EngineBrowserCalls().KeyToFraction(b, k, f, s, key, ref);
    };
    browser::BrowserEngine.FractionToKey = [](engine::Fileblock* b, int k, uint16_t f, uint16_t s, uint8_t* key,
                                              int32_t& ref) {
      ++Tap.Fractions;
      browser::EngineBrowserCalls().FractionToKey(b, k, f, s, key, ref);
    };
    browser::BrowserEngine.KeyEntryCount = [](engine::Fileblock* b, int k) {
      ++Tap.Counts;
      return browser::EngineBrowserCalls().KeyEntryCount(b, k);
    };
    browser::BrowserEngine.LockRetryPause = [](int32_t ms) {
      ++Tap.Pauses;
      Tap.PausedMs += ms;
      browser::EngineBrowserCalls().LockRetryPause(ms);
    };
  }
  ~TapScope() { browser::BrowserEngine = browser::EngineBrowserCalls(); }
  TapScope(const TapScope&) = delete;
  TapScope& operator=(const TapScope&) = delete;
};

// ---- a browser window of the tests' own ---------------------------------------------------------

// Rows show the name and the town; a record that could not be read shows
// the marker; a typed letter jumps to the first key at or after it.
class TestBrowser : public browser::BrowserWindow {
 public:
  uint16_t BuildRowText(browser::BrowserRow& row) override {
    ++Builds;
    if (row.Status == 0) {
      const uint8_t* r = static_cast<const uint8_t*>(Layer->RecordBuffer);
      row.Lines[0].AssignCut(FieldText(r, NameOffset) + " " + FieldText(r, TownOffset));
    } else {
      std::string m;
      while (m.size() < 255) m += "**   ";
      row.Lines[0].AssignCut(m);
    }
    return 0;
  }
  void CharTyped() override {
    uint8_t c = uint8_t(LastKey() & 0xFF);
    if (c >= 'a' && c <= 'z') c = uint8_t(c - 'a' + 'A');
    GotoKey(browser::KeyString(std::string(1, char(c))), 0);
  }
  void BeforeCommand() override {
    ++Commands;
    if (Before) Before(*this);
  }
  void ReportBrowserError(uint16_t code) override { Errors.push_back(code); }

  std::function<void(TestBrowser&)> Before;
  int Commands = 0;
  int Builds = 0;
  std::vector<uint16_t> Errors;
  uint8_t Record[RecordLength] = {0};
};

// Builds a TestBrowser over the database; null when it failed.
inline TestBrowser* MakeBrowser(Database& db, int x1, int y1, int x2, int y2, uint16_t keyNr = 1,
                                const std::string& header = "", const std::string& low = "",
                                const std::string& high = "") {
  static kit::ColorScheme colors = [] {
    kit::ColorScheme c;
    c[kit::scText] = {0x1E, 0x07};
    c[kit::scSelected] = {0x70, 0x70};
    c[kit::scHeader] = {0x1F, 0x0F};
    return c;
  }();
  TestBrowser* w = new TestBrowser;
  const browser::KeyString highKey = high.empty() ? browser::KeyString::Highest() : browser::KeyString(high);
  if (!w->Init(x1, y1, x2, y2, colors, db.Block, 1, 25, keyNr, browser::KeyString(low), highKey, header, "", w->Record,
               RecordLength, false, kit::wFramed | kit::wClear | kit::wResizeable)) {
    delete w;
    return nullptr;
  }
  w->Frame().AddScrollBar(kit::frRR);
  w->Frame().AddScrollBar(kit::frBB);
  w->SetScrollRanges(0, w->HorizontalRange, 0, w->VerticalScale);
  return w;
}

// The names on the window's rows, top to bottom, as the layer holds them.
inline std::vector<std::string> PageNames(browser::BrowserWindow& w) {
  std::vector<std::string> n;
  for (uint16_t i = 1; i <= w.Layer->LastFilledRow(); ++i) {
    std::string_view l = w.Layer->RowAt(i).Lines[0].View();
    n.emplace_back(l.substr(0, l.find(' ')));
  }
  return n;
}

}  // namespace browser_test
