// Several stations change one shared database at the same time, each in its
// own process; afterwards check passes and every change one of them was
// answered "ok" for is there, and nothing else.

#include <gtest/gtest.h>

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
  constexpr int Stations = 6;
  std::vector<StationResult> results(Stations);
  std::vector<std::thread> threads;
  for (int s = 0; s < Stations; ++s)
    threads.emplace_back([&, s] { RunStation(s + 1, net, db, flags, 80, results[size_t(s)]); });
  for (std::thread& t : threads) t.join();

  DriverProcess v;
  ASSERT_EQ(v.Run("start " + net), "ok");
  ASSERT_EQ(v.Run("open " + db + " shared"), "ok");
  EXPECT_EQ(v.Run("check"), "ok");
  size_t total = 0;
  int acknowledged = 0;
  for (int s = 0; s < Stations; ++s) {
    const StationResult& r = results[size_t(s)];
    for (const std::string& u : r.Unexpected) ADD_FAILURE() << "station " << s + 1 << ": " << u;
    acknowledged += r.Acknowledged;
    total += r.Records.size();
    for (const auto& [Ref, Text] : r.Records)
      EXPECT_EQ(v.Run("read " + std::to_string(Ref)), "ok " + Text) << "station " << s + 1;
  }
  const std::string n = std::to_string(total);
  EXPECT_EQ(v.Run("count"), "ok " + n + " " + n + " " + n);
  EXPECT_GT(acknowledged, Stations * 40);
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

}  // namespace
