// Several stations change one shared database at the same time, each in its
// own process; afterwards check passes and every change one of them was
// answered "ok" for is there, and nothing else.

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "enginedriver_process.h"

namespace {

using driver_test::DriverProcess;
using driver_test::RefOf;
using driver_test::TempDir;

struct StationResult {
  std::map<long, std::string> Records;  // this station's records as last answered
  int Acknowledged = 0;
  int GaveUp = 0;  // ErrTooManyRetries: the lock stayed with others
  std::vector<std::string> Unexpected;
};

void RunStation(int nr, const std::string& net, const std::string& db, const std::string& flags, int ops,
                StationResult& r) {
  DriverProcess d;
  std::mt19937 rng(unsigned(1000 + nr));
  auto expect = [&](const std::string& cmd, const std::string& want) {
    const std::string a = d.Run(cmd);
    if (a != want) r.Unexpected.push_back(cmd + " -> " + a);
  };
  expect("start " + net, "ok");
  expect("open " + db + " shared" + flags, "ok");
  int serial = 0;
  for (int i = 0; i < ops; ++i) {
    const unsigned pick = rng() % 10;
    std::string cmd, text;
    long target = 0;
    if (r.Records.empty() || pick < 5) {
      text = "st" + std::to_string(nr) + "n" + std::to_string(++serial) + " w" + std::to_string(rng() % 4);
      cmd = "add " + text;
    } else {
      auto it = r.Records.begin();
      std::advance(it, long(rng() % r.Records.size()));
      target = it->first;
      if (pick < 8) {
        text = "st" + std::to_string(nr) + "n" + std::to_string(++serial) + " m" + std::to_string(rng() % 4);
        cmd = "modify " + std::to_string(target) + " " + text;
      } else {
        cmd = "delete " + std::to_string(target);
      }
    }
    const std::string a = d.Run(cmd);
    if (a.rfind("ok", 0) == 0) {
      ++r.Acknowledged;
      if (cmd.rfind("add ", 0) == 0)
        r.Records[RefOf(a)] = text;
      else if (cmd.rfind("modify ", 0) == 0)
        r.Records[target] = text;
      else
        r.Records.erase(target);
    } else if (a.rfind("error 8100 ", 0) == 0) {
      ++r.GaveUp;
    } else {
      r.Unexpected.push_back(cmd + " -> " + a);
    }
    // Reading what the others did on the way.
    if (i % 7 == 3) {
      const std::string c = d.Run("count");
      if (c.rfind("ok ", 0) != 0 && c.rfind("error 8100 ", 0) != 0) r.Unexpected.push_back("count -> " + c);
      const std::string f = d.Run("find 1 ST");
      if (f.rfind("ok ", 0) != 0 && f.rfind("error 8100 ", 0) != 0) r.Unexpected.push_back("find -> " + f);
    }
  }
  expect("close", "ok");
}

void RunStations(const std::string& net, const std::string& flags) {
  TempDir dir;
  const std::string db = dir / "shared";
  {
    DriverProcess d;
    ASSERT_EQ(d.Run("start " + net), "ok");
    ASSERT_EQ(d.Run("create " + db + " 40 12u 4"), "ok");
  }
  constexpr int stationCount = 6;
  std::vector<StationResult> results(stationCount);
  std::vector<std::thread> threads;
  for (int s = 0; s < stationCount; ++s)
    threads.emplace_back([&, s] { RunStation(s + 1, net, db, flags, 80, results[size_t(s)]); });
  for (std::thread& t : threads) t.join();

  DriverProcess v;
  ASSERT_EQ(v.Run("start " + net), "ok");
  ASSERT_EQ(v.Run("open " + db + " shared"), "ok");
  EXPECT_EQ(v.Run("check"), "ok");
  size_t total = 0;
  int acknowledged = 0;
  for (int s = 0; s < stationCount; ++s) {
    const StationResult& r = results[size_t(s)];
    for (const std::string& u : r.Unexpected) ADD_FAILURE() << "station " << s + 1 << ": " << u;
    acknowledged += r.Acknowledged;
    total += r.Records.size();
    for (const auto& [Ref, Text] : r.Records)
      EXPECT_EQ(v.Run("read " + std::to_string(Ref)), "ok " + Text) << "station " << s + 1;
  }
  const std::string n = std::to_string(total);
  EXPECT_EQ(v.Run("count"), "ok " + n + " " + n + " " + n);
  EXPECT_GT(acknowledged, stationCount * 40);
  int gaveUp = 0;
  for (const StationResult& r : results) gaveUp += r.GaveUp;
  std::cout << "[ stations  ] " << acknowledged << " changes answered ok, " << gaveUp << " gave up on the lock, "
            << total << " records" << std::endl;
}

TEST(EngineStations, SixStationsChangeOneDatabaseAtOnce) { RunStations("msnet", ""); }

TEST(EngineStations, SixStationsInSaveMode) { RunStations("msnet", " save"); }

TEST(EngineStations, SixStationsUnderNetWareLocks) { RunStations("novell", ""); }

// A station that dies while it holds the lock: in save mode the others go on
// and its answered changes are there; without save mode the files are marked
// damaged and a rebuild brings back every answered change.
TEST(EngineStations, AStationKilledWhileHoldingTheLock) {
  for (const std::string save : {" save", ""}) {
    SCOPED_TRACE("open flags: shared" + save);
    TempDir dir;
    const std::string db = dir / "killed";
    DriverProcess a, b;
    ASSERT_EQ(a.Run("start msnet"), "ok");
    ASSERT_EQ(a.Run("create " + db + " 30 8 8"), "ok");
    ASSERT_EQ(a.Run("open " + db + " shared" + save), "ok");
    ASSERT_EQ(a.Run("add one two"), "ok 1");
    ASSERT_EQ(b.Run("start msnet"), "ok");
    ASSERT_EQ(b.Run("open " + db + " shared" + save), "ok");
    ASSERT_EQ(a.Run("lock"), "ok");
    ASSERT_EQ(a.Run("add three four"), "ok 2");
    ASSERT_EQ(a.Run("modify 1 uno dos"), "ok");
    a.Kill();
    a.Wait();
    if (!save.empty()) {
      EXPECT_EQ(b.Run("add five six"), "ok 3");
      EXPECT_EQ(b.Run("check"), "ok");
      EXPECT_EQ(b.Run("count"), "ok 3 3 3");
      EXPECT_EQ(b.Run("read 1"), "ok uno dos");
      EXPECT_EQ(b.Run("read 2"), "ok three four");
      continue;
    }
    EXPECT_EQ(b.Run("add five six"), "error 10010 File defect, that can be corrected by reindexing");
    EXPECT_EQ(b.Run("close"), "ok");
    DriverProcess c;
    ASSERT_EQ(c.Run("start msnet"), "ok");
    EXPECT_EQ(c.Run("open " + db + " shared"), "error 10010 File defect, that can be corrected by reindexing");
    EXPECT_EQ(c.Run("rebuild"), "ok");
    EXPECT_EQ(c.Run("check"), "ok");
    EXPECT_EQ(c.Run("count"), "ok 2 2 2");
    EXPECT_EQ(c.Run("read 1"), "ok uno dos");
    EXPECT_EQ(c.Run("read 2"), "ok three four");
  }
}

// A station that stops at any write of its unlock (outside save mode): the
// others either hear of its change or find the files marked damaged; never
// does one of them go on from stale pages and break a key unnoticed.
TEST(EngineStations, AStationStoppedAnywhereInItsUnlockNeverGoesUnnoticed) {
  for (const std::string net : {"novell", "msnet"}) {
    SCOPED_TRACE(net);
    bool through = false;
    int detected = 0;
    for (int n = 1; !through && n < 200; ++n) {
      SCOPED_TRACE("write " + std::to_string(n));
      TempDir dir;
      const std::string db = dir / "stopped";
      DriverProcess b;
      ASSERT_EQ(b.Run("start " + net), "ok");
      ASSERT_EQ(b.Run("create " + db + " 30 8u 8"), "ok");
      ASSERT_EQ(b.Run("open " + db + " shared"), "ok");
      for (const char* t : {"a one", "b two", "c three", "d four"})
        ASSERT_EQ(b.Run(std::string("add ") + t).rfind("ok", 0), 0u);
      ASSERT_EQ(b.Run("check"), "ok");  // B's pool holds the pages now
      {
        DriverProcess a({"ENGINE_DRIVER_CRASH_AT_WRITE=" + std::to_string(n)});
        a.Send("start " + net + "\nopen " + db + " shared\nlock\nadd e five\nunlock");
        a.CloseInput();
        const std::vector<std::string> answers = a.Rest(5000);
        const int exit = a.Wait();
        ASSERT_TRUE(exit == 0 || exit == 3) << exit;
        through = exit == 0 && answers.size() == 5;
        // Stopped before its unlock: that is a station dying with the lock.
        if (!through && answers.size() < 4) continue;
      }
      const std::string added = b.Run("add f six");
      if (added.rfind("error 10010", 0) == 0) {
        ++detected;
        continue;
      }
      ASSERT_EQ(added.rfind("ok", 0), 0u) << added;
      EXPECT_EQ(b.Run("check"), "ok");
      if (through) {
        EXPECT_EQ(b.Run("count"), "ok 6 6 6");
      }
      EXPECT_EQ(b.Run("find 1 E"), "ok 5 E");
    }
    EXPECT_TRUE(through);
    EXPECT_GT(detected, 0);
  }
}

// NONET opened for sharing, outside save mode: every change run sets the
// in-use byte on disk again after an unlock cleared it.
TEST(EngineStations, TheInUseByteIsSetForEveryChangeAfterAnUnlock) {
  TempDir dir;
  const std::string db = dir / "marked";
  DriverProcess a;
  ASSERT_EQ(a.Run("start none"), "ok");
  ASSERT_EQ(a.Run("create " + db + " 30 8 8"), "ok");
  ASSERT_EQ(a.Run("open " + db + " shared"), "ok");
  auto inUse = [&] {
    std::ifstream in(db + ".DAT", std::ios::binary);
    std::vector<char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return b.size() > 20 ? int(b[20]) : -1;
  };
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(a.Run("lock"), "ok");
    ASSERT_EQ(a.Run("add one two").rfind("ok", 0), 0u);
    EXPECT_EQ(inUse(), 1);
    ASSERT_EQ(a.Run("unlock"), "ok");
    EXPECT_EQ(inUse(), 0);
  }
}

// The in-use byte clear but no notice of a change that another station made
// (it died between the two): the next station to take the lock sees the data
// header moved on and reads everything again instead of going on from its
// stale pages.
TEST(EngineStations, AChangeWithoutItsNoticeIsFoundAtTheNextLock) {
  TempDir dir;
  const std::string db = dir / "unnoticed";
  DriverProcess b;
  ASSERT_EQ(b.Run("start novell"), "ok");
  ASSERT_EQ(b.Run("create " + db + " 30 8u 8"), "ok");
  ASSERT_EQ(b.Run("open " + db + " shared"), "ok");
  for (const char* t : {"a one", "b two", "c three", "d four"})
    ASSERT_EQ(b.Run(std::string("add ") + t).rfind("ok", 0), 0u);
  ASSERT_EQ(b.Run("check"), "ok");
  auto read = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  const std::vector<char> dialog = read(db + ".DIA");
  {
    DriverProcess a;
    ASSERT_EQ(a.Run("start novell"), "ok");
    ASSERT_EQ(a.Run("open " + db + " shared"), "ok");
    ASSERT_EQ(a.Run("add e five"), "ok 5");
  }
  // The notice is lost: the dialog file as it was before.
  {
    std::fstream out(db + ".DIA", std::ios::binary | std::ios::in | std::ios::out);
    out.write(dialog.data(), std::streamsize(dialog.size()));
  }
  ASSERT_EQ(read(db + ".DIA"), dialog);
  EXPECT_EQ(b.Run("add f six"), "ok 6");
  EXPECT_EQ(b.Run("check"), "ok");
  EXPECT_EQ(b.Run("count"), "ok 6 6 6");
  EXPECT_EQ(b.Run("find 1 E"), "ok 5 E");
}

// A station that opens a shared database in save mode while another is in
// the middle of a change (between its lock and its unlock, the journal in
// the dialog file) does not get in; once the change is done it sees it whole.
TEST(EngineStations, AnOpenDuringAChangeSeesItWholeOrNotAtAll) {
  TempDir dir;
  const std::string db = dir / "midway";
  DriverProcess a, b;
  ASSERT_EQ(a.Run("start novell"), "ok");
  ASSERT_EQ(a.Run("create " + db + " 30 8u 8"), "ok");
  ASSERT_EQ(a.Run("open " + db + " shared save"), "ok");
  ASSERT_EQ(a.Run("add a one"), "ok 1");
  ASSERT_EQ(a.Run("lock"), "ok");
  ASSERT_EQ(a.Run("add b two"), "ok 2");
  ASSERT_EQ(b.Run("start novell"), "ok");
  // The open waits (or gives up) while the change is under way.
  ASSERT_TRUE(b.Send("open " + db + " shared save"));
  const std::string early = b.Answer(500);
  EXPECT_TRUE(early == "<timeout>" || early.rfind("error", 0) == 0) << early;
  ASSERT_EQ(a.Run("unlock"), "ok");
  if (early == "<timeout>") {
    ASSERT_EQ(b.Answer(), "ok");
  } else {
    ASSERT_EQ(b.Run("open " + db + " shared save"), "ok");
  }
  EXPECT_EQ(b.Run("count"), "ok 2 2 2");
  EXPECT_EQ(b.Run("check"), "ok");
}

// ---- a station that dies while the others are behind ----------------------------------

// What every survivor must be answered, collected from the station threads.
struct Transcript {
  std::vector<std::string> Failures;
  void Expect(DriverProcess& d, const std::string& who, const std::string& cmd, const std::string& want) {
    const std::string a = d.Run(cmd);
    if (a != want) Failures.push_back(who + ": " + cmd + " -> " + a + " (wanted " + want + ")");
  }
  // Adds Text through D; the record number, or -1 after noting the failure.
  long Add(DriverProcess& d, const std::string& who, const std::string& text) {
    const std::string a = d.Run("add " + text);
    const long ref = RefOf(a);
    if (ref <= 0) Failures.push_back(who + ": add " + text + " -> " + a);
    return ref;
  }
};

uintmax_t IndexBytes(const std::string& stem) {
  std::error_code ec;
  const uintmax_t n = std::filesystem::file_size(stem + ".IX", ec);
  return ec ? 0 : n;
}

// The record that Text's first word names, when key 1 holds it.
long FindByFirstWord(DriverProcess& d, const std::string& text) {
  std::string word = text.substr(0, text.find(' '));
  for (char& c : word) c = char(std::toupper(static_cast<unsigned char>(c)));
  const std::string a = d.Run("find 1 " + word);
  const long ref = RefOf(a);
  return ref > 0 && a == "ok " + std::to_string(ref) + " " + word ? ref : -1;
}

struct DyingCase {
  std::string Net;
  int Stations;    // 3: B, C and the dying A; 4: D too, behind like B
  bool ReadFirst;  // the first survivor to call reads instead of adding
};

struct SweepResult {
  int Rounds = 0;
  int Died = 0;  // rounds in which A was cut off in its change
  Transcript T;
};

// Round n: C adds records until the index file has grown under B (and D),
// who do not look meanwhile, and in odd rounds frees one; A opens and is cut
// at the n-th write of its first add, leaving its journal; then a station
// that is behind calls first. Every
// survivor's calls are answered and every answered record stays, round by
// round, until A's add gets through.
void SweepDyingStation(const DyingCase& c, SweepResult& r) {
  TempDir dir;
  const std::string db = dir / "dying";
  Transcript& t = r.T;
  std::map<long, std::string> model;
  DriverProcess b, cs;
  std::unique_ptr<DriverProcess> d4;
  auto add = [&](DriverProcess& d, const std::string& who, const std::string& text) {
    const long ref = t.Add(d, who, text);
    if (ref > 0) model[ref] = text;
    return ref;
  };
  const std::string open = "open " + db + " save shared";
  t.Expect(b, "B", "start " + c.Net, "ok");
  t.Expect(b, "B", "create " + db + " 40 12 4", "ok");
  t.Expect(b, "B", open, "ok");
  add(b, "B", "b0 one");
  std::vector<std::pair<std::string, DriverProcess*>> survivors{{"B", &b}};
  if (c.Stations == 4) {
    d4 = std::make_unique<DriverProcess>();
    t.Expect(*d4, "D", "start " + c.Net, "ok");
    t.Expect(*d4, "D", open, "ok");
    add(*d4, "D", "d0 one");
    survivors.push_back({"D", d4.get()});
  }
  t.Expect(cs, "C", "start " + c.Net, "ok");
  t.Expect(cs, "C", open, "ok");
  survivors.push_back({"C", &cs});
  if (!t.Failures.empty()) return;

  bool through = false;
  for (int n = 1; !through && n < 100 && t.Failures.empty(); ++n) {
    const std::string round = "cut " + std::to_string(n) + ": ";
    const uintmax_t before = IndexBytes(db);
    long newest = -1;
    for (int i = 0; i < 400 && IndexBytes(db) == before; ++i)
      newest = add(cs, "C", "c" + std::to_string(n) + "x" + std::to_string(i) + " k" + std::to_string(i % 5));
    if (IndexBytes(db) == before) t.Failures.push_back(round + "the index did not grow");
    if (newest <= 0) break;
    // In odd rounds A's add takes a record from the free list.
    if (n % 2 == 1) {
      const long freed = std::next(model.begin(), long(model.size() / 2))->first;
      t.Expect(cs, "C", "delete " + std::to_string(freed), "ok");
      model.erase(freed);
    }

    const std::string dying = "a" + std::to_string(n) + " dies";
    {
      DriverProcess a({"ENGINE_DRIVER_CRASH_AT_WRITE=" + std::to_string(n)});
      a.Send("start " + c.Net + "\n" + open + "\nadd " + dying);
      a.CloseInput();
      const std::vector<std::string> answers = a.Rest(20000);
      const int exit = a.Wait();
      if (exit == 0 && answers.size() == 3 && RefOf(answers[2]) > 0) {
        through = true;
        model[RefOf(answers[2])] = dying;
      } else if (exit == 3 && answers.size() == 2) {
        ++r.Died;
      } else {
        t.Failures.push_back(round + "A ended with " + std::to_string(exit) + " after " +
                             std::to_string(answers.size()) + " answers");
        break;
      }
    }
    // The stalest station finds the journal first.
    auto& [firstName, first] = survivors[c.Stations == 4 && n % 2 == 0 ? 1 : 0];
    if (c.ReadFirst)
      t.Expect(*first, firstName, "read " + std::to_string(newest), "ok " + model[newest]);
    else
      add(*first, firstName, firstName + std::to_string(n) + " first");
    // A change cut off after it was whole on disk is there whole.
    if (!through) {
      const long ref = FindByFirstWord(*first, dying);
      if (ref > 0) model[ref] = dying;
    }
    const std::string all = std::to_string(model.size());
    for (auto& [name, s] : survivors) {
      t.Expect(*s, name, "read " + std::to_string(newest), "ok " + model[newest]);
      add(*s, name, name + std::to_string(n) + " after");
    }
    const std::string now = std::to_string(model.size());
    for (auto& [name, s] : survivors) t.Expect(*s, name, "count", "ok " + now + " " + now + " " + now);
    t.Expect(b, "B", "check", "ok");
    r.Rounds = n;
  }
  if (!through) t.Failures.push_back("A's add never got through");
  for (auto& [name, s] : survivors) t.Expect(*s, name, "close", "ok");

  DriverProcess v;
  t.Expect(v, "verifier", "start " + c.Net, "ok");
  t.Expect(v, "verifier", open, "ok");
  t.Expect(v, "verifier", "check", "ok");
  const std::string n = std::to_string(model.size());
  t.Expect(v, "verifier", "count", "ok " + n + " " + n + " " + n);
  for (const auto& [Ref, Text] : model) t.Expect(v, "verifier", "read " + std::to_string(Ref), "ok " + Text);
}

TEST(EngineStations, AStationDyingInItsFirstChangeIsRepairedByTheFirstWhoFindsIt) {
  std::vector<DyingCase> cases;
  for (const char* net : {"msnet", "novell"})
    for (int stations : {3, 4})
      for (bool readFirst : {false, true}) cases.push_back({net, stations, readFirst});
  std::vector<SweepResult> results(cases.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < cases.size(); ++i) threads.emplace_back([&, i] { SweepDyingStation(cases[i], results[i]); });
  for (std::thread& th : threads) th.join();
  int rounds = 0, died = 0, failures = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    const DyingCase& c = cases[i];
    const SweepResult& r = results[i];
    const std::string what =
        c.Net + ", " + std::to_string(c.Stations) + " stations, " + (c.ReadFirst ? "read" : "add") + " first";
    for (const std::string& f : r.T.Failures) ADD_FAILURE() << what << ": " << f;
    EXPECT_GT(r.Died, 3) << what;
    rounds += r.Rounds;
    died += r.Died;
    failures += int(r.T.Failures.size());
  }
  std::cout << "[ sweep     ] " << rounds << " rounds, " << died << " with a station cut off, " << failures
            << " failures" << std::endl;
}

// Three stations add in a loop; one of them is cut off in the middle of an
// add three times over, each time by a new process, after its adds grew the
// index while the other two did not look. Those two go on without a failed
// call, a station that opens after the death gets in, and every answered
// record stays.
TEST(EngineStations, StationsAddingInALoopOutliveOneThatDiesThreeTimes) {
  for (const std::string net : {"msnet", "novell"}) {
    SCOPED_TRACE(net);
    TempDir dir;
    const std::string db = dir / "looping";
    const std::string open = "open " + db + " save shared";
    {
      DriverProcess d;
      ASSERT_EQ(d.Run("start " + net), "ok");
      ASSERT_EQ(d.Run("create " + db + " 40 12 4"), "ok");
    }
    constexpr int survivorCount = 2;
    std::atomic<bool> stop{false}, hold{false};
    std::atomic<int> holding{0};
    std::vector<std::map<long, std::string>> models(survivorCount);
    std::vector<Transcript> transcripts(survivorCount);
    std::vector<std::atomic<int>> calls(survivorCount);
    std::vector<std::atomic<bool>> ended(survivorCount);
    // Lets the survivors make a few calls more each (a few seconds at most).
    auto goOn = [&] {
      std::vector<int> mark;
      for (const auto& c : calls) mark.push_back(c + 5);
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      for (int s = 0; s < survivorCount && std::chrono::steady_clock::now() < until;)
        if (calls[size_t(s)] >= mark[size_t(s)] || ended[size_t(s)])
          ++s;
        else
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    std::vector<std::thread> threads;
    for (int s = 0; s < survivorCount; ++s)
      threads.emplace_back([&, s] {
        const std::string who = std::string(1, char('B' + s));
        Transcript& t = transcripts[size_t(s)];
        auto& m = models[size_t(s)];
        DriverProcess d;
        t.Expect(d, who, "start " + net, "ok");
        t.Expect(d, who, open, "ok");
        for (int i = 0; !stop && t.Failures.size() < 5; ++i) {
          if (hold) {
            ++holding;
            while (hold) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            --holding;
          }
          const std::string text = who + std::to_string(i) + " k" + std::to_string(i % 3);
          const long ref = t.Add(d, who, text);
          if (ref > 0) m[ref] = text;
          if (i % 4 == 3 && !m.empty()) {
            const auto& [Ref, Text] = *std::next(m.begin(), long(size_t(i) % m.size()));
            t.Expect(d, who, "read " + std::to_string(Ref), "ok " + Text);
          }
          calls[size_t(s)] = i + 1;
          // A loop, not a siege: the others get the lock in between.
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ended[size_t(s)] = true;
        t.Expect(d, who, "close", "ok");
      });

    // A adds while the others wait, and is cut off at a different write each
    // time, some fifty adds in.
    std::map<long, std::string> answered;
    std::vector<std::string> inFlight;
    Transcript t;
    int died = 0;
    for (int kill = 0; kill < 3; ++kill) {
      goOn();
      hold = true;
      for (;;) {
        int still = holding;
        for (const auto& e : ended) still += e ? 1 : 0;
        if (still >= survivorCount) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      std::vector<std::string> texts;
      std::string script = "start " + net + "\n" + open;
      for (int i = 0; i < 80; ++i) {
        texts.push_back("a" + std::to_string(kill) + "n" + std::to_string(i) + " k" + std::to_string(i % 3));
        script += "\nadd " + texts.back();
      }
      DriverProcess a({"ENGINE_DRIVER_CRASH_AT_WRITE=" + std::to_string(550 + 7 * kill)});
      a.Send(script);
      a.CloseInput();
      const std::vector<std::string> answers = a.Rest(20000);
      if (a.Wait() == 3) ++died;
      hold = false;
      for (size_t i = 2; i < answers.size(); ++i)
        if (RefOf(answers[i]) > 0) answered[RefOf(answers[i])] = texts[i - 2];
      if (answers.size() >= 2 && answers.size() < texts.size() + 2) inFlight.push_back(texts[answers.size() - 2]);
      // A station that opens now is not kept out by the journal.
      DriverProcess e;
      t.Expect(e, "E", "start " + net, "ok");
      t.Expect(e, "E", open, "ok");
      const std::string counted = e.Run("count");
      if (counted.rfind("ok ", 0) != 0) t.Failures.push_back("E: count -> " + counted);
      t.Expect(e, "E", "close", "ok");
    }
    goOn();
    stop = true;
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(died, 3);
    for (const std::string& f : t.Failures) ADD_FAILURE() << f;
    for (int s = 0; s < survivorCount; ++s) {
      for (const std::string& f : transcripts[size_t(s)].Failures) ADD_FAILURE() << f;
      EXPECT_GE(calls[size_t(s)], 20);
      for (const auto& [Ref, Text] : models[size_t(s)]) answered[Ref] = Text;
    }

    DriverProcess v;
    ASSERT_EQ(v.Run("start " + net), "ok");
    ASSERT_EQ(v.Run(open), "ok");
    EXPECT_EQ(v.Run("check"), "ok");
    size_t present = answered.size();
    for (const auto& [Ref, Text] : answered) EXPECT_EQ(v.Run("read " + std::to_string(Ref)), "ok " + Text);
    for (const std::string& text : inFlight) {
      const long ref = FindByFirstWord(v, text);
      if (ref <= 0) continue;
      EXPECT_EQ(answered.count(ref), 0u) << text << " took an answered record's place";
      EXPECT_EQ(v.Run("read " + std::to_string(ref)), "ok " + text);
      ++present;
    }
    const std::string n = std::to_string(present);
    EXPECT_EQ(v.Run("count"), "ok " + n + " " + n + " " + n);
    std::cout << "[ looping   ] " << net << ": " << calls[0] + calls[1] << " adds of the survivors, " << died
              << " deaths" << std::endl;
  }
}

}  // namespace
