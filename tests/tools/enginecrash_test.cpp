// Save mode survives the end of the process at any moment: a driver changing
// records is killed with SIGKILL at random moments, or its writes stop at the
// n-th write as if the machine had stopped, or the machine loses power and
// with it any of the writes not yet committed. The next open replays the
// journal, never asks for a rebuild, and check passes. Every change answered
// "ok" is there and the one in flight is either whole or absent.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "enginedriver_process.h"

namespace {

using driver_test::DriverProcess;
using driver_test::RefOf;
using driver_test::TempDir;

// Key 1 (unique) is the record's serial word; keys 2 and 3 repeat often.
constexpr const char* CreateArgs = " 48 10u 6 6";

struct Op {
  enum Kind { Add, Modify, Delete } What = Add;
  long Ref = 0;
  std::string Text;
  std::string Command() const {
    switch (What) {
      case Add:
        return "add " + Text;
      case Modify:
        return "modify " + std::to_string(Ref) + " " + Text;
      default:
        return "delete " + std::to_string(Ref);
    }
  }
};

using Model = std::map<long, std::string>;

class Ops {
 public:
  explicit Ops(unsigned seed) : rng_(seed) {}
  std::string Text() {
    static const char* words[] = {"red", "green", "blue", "amber", "grey"};
    return "s" + std::to_string(++serial_) + " " + words[rng_() % 5] + " " + words[rng_() % 5] +
           std::to_string(rng_() % 3);
  }
  // A batch whose modifies and deletes each touch a different record of M.
  std::vector<Op> Batch(const Model& m, size_t n) {
    std::vector<long> refs;
    for (const auto& [Ref, T] : m) refs.push_back(Ref);
    std::shuffle(refs.begin(), refs.end(), rng_);
    std::vector<Op> b;
    for (size_t i = 0; i < n; ++i) {
      const unsigned r = rng_() % 10;
      if (refs.empty() || r < 5) {
        b.push_back({Op::Add, 0, Text()});
      } else {
        const long ref = refs.back();
        refs.pop_back();
        if (r < 8)
          b.push_back({Op::Modify, ref, Text()});
        else
          b.push_back({Op::Delete, ref, ""});
      }
    }
    return b;
  }
  std::mt19937& Rng() { return rng_; }

 private:
  std::mt19937 rng_;
  int serial_ = 0;
};

// The answered operations change the model.
void Apply(Model& m, const std::vector<Op>& b, const std::vector<std::string>& answers) {
  for (size_t i = 0; i < answers.size() && i < b.size(); ++i) {
    const Op& o = b[i];
    ASSERT_EQ(answers[i].rfind("ok", 0), 0u) << o.Command() << " -> " << answers[i];
    if (o.What == Op::Add)
      m[RefOf(answers[i])] = o.Text;
    else if (o.What == Op::Modify)
      m[o.Ref] = o.Text;
    else
      m.erase(o.Ref);
  }
}

std::string Upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string SerialOf(const std::string& text) { return text.substr(0, text.find(' ')); }

// Opens Stem with replay in V, checks it against M and the operation that may
// have been in flight, and leaves M as the database now is.
void Verify(DriverProcess& v, const std::string& stem, Model& m, const std::optional<Op>& inFlight,
            const std::string& context, const std::string& openShared = "") {
  SCOPED_TRACE(context);
  // The journal of the change in flight puts it back: no rebuild is asked.
  ASSERT_EQ(v.Run("open " + stem + " save" + openShared), "ok");
  ASSERT_EQ(v.Run("check"), "ok");
  // Everything there is, in the order of key 1 (the serial word).
  Model actual;
  std::map<std::string, long> bySerial;
  for (std::string a = v.Run("first 1"); a.rfind("ok ", 0) == 0; a = v.Run("next 1")) {
    const long ref = RefOf(a);
    const std::string r = v.Run("read " + std::to_string(ref));
    ASSERT_EQ(r.rfind("ok ", 0), 0u) << r;
    actual[ref] = r.substr(3);
    bySerial[Upper(SerialOf(r.substr(3)))] = ref;
  }
  const std::string n = std::to_string(actual.size());
  EXPECT_EQ(v.Run("count"), "ok " + n + " " + n + " " + n + " " + n);
  size_t expected = 0;
  for (const auto& [Ref, Text] : m) {
    auto it = bySerial.find(Upper(SerialOf(Text)));
    const bool target = inFlight && inFlight->What != Op::Add && inFlight->Ref == Ref;
    if (target) {
      if (inFlight->What == Op::Modify) {
        auto updated = bySerial.find(Upper(SerialOf(inFlight->Text)));
        const bool old = it != bySerial.end() && actual[it->second] == Text;
        const bool changed = updated != bySerial.end() && actual[updated->second] == inFlight->Text;
        EXPECT_TRUE(old != changed) << "record " << Ref << " neither before nor after " << inFlight->Command();
        EXPECT_EQ(old ? it->second : (changed ? updated->second : Ref), Ref);
        ++expected;
      } else if (it != bySerial.end()) {
        EXPECT_EQ(actual[it->second], Text);
        ++expected;
      }
      continue;
    }
    ++expected;
    if (it == bySerial.end()) {
      ADD_FAILURE() << "record " << Ref << " \"" << Text << "\" answered ok is lost";
      continue;
    }
    EXPECT_EQ(actual[it->second], Text);
    EXPECT_EQ(it->second, Ref);
  }
  if (inFlight && inFlight->What == Op::Add) {
    auto it = bySerial.find(Upper(SerialOf(inFlight->Text)));
    if (it != bySerial.end()) {
      EXPECT_EQ(actual[it->second], inFlight->Text);
      ++expected;
    }
  }
  EXPECT_EQ(actual.size(), expected) << "records that nobody added";
  m = actual;
  EXPECT_EQ(v.Run("close"), "ok");
}

TEST(EngineCrash, KilledAtRandomMomentsInSaveMode) {
  TempDir dir;
  const std::string db = dir / "crash";
  {
    DriverProcess d;
    ASSERT_EQ(d.Run("start none"), "ok");
    ASSERT_EQ(d.Run("create " + db + CreateArgs), "ok");
  }
  Ops gen(20261226);
  Model m;
  int killed = 0;
  unsigned batchMicros = 1000;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(12);
  // Past the deadline only while too few runs were cut off (a loaded machine).
  for (int round = 0; round < 16 && (killed < 3 || std::chrono::steady_clock::now() < deadline); ++round) {
    std::vector<Op> b = gen.Batch(m, 60);
    std::vector<std::string> answers;
    {
      DriverProcess d;
      ASSERT_EQ(d.Run("start none"), "ok");
      ASSERT_EQ(d.Run("open " + db + " save"), "ok");
      std::string all;
      for (const Op& o : b) all += o.Command() + "\n";
      const auto sent = std::chrono::steady_clock::now();
      ASSERT_TRUE(d.Send(all.substr(0, all.size() - 1)));
      // The first round runs whole and times a batch; the others are
      // killed at a random moment within that time.
      if (round > 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(gen.Rng()() % batchMicros));
        d.Kill();
      }
      d.CloseInput();
      answers = d.Rest(5000);
      if (round == 0) {
        ASSERT_EQ(answers.size(), b.size());
        batchMicros = std::max<unsigned>(
            1000,
            unsigned(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - sent)
                         .count()));
      }
      if (d.Wait() == 128 + SIGKILL && answers.size() < b.size()) ++killed;
    }
    Apply(m, b, answers);
    std::optional<Op> inFlight;
    if (answers.size() < b.size()) inFlight = b[answers.size()];
    DriverProcess v;
    ASSERT_EQ(v.Run("start none"), "ok");
    Verify(v, db, m, inFlight, "round " + std::to_string(round) + " after " + std::to_string(answers.size()));
    if (HasFatalFailure() || HasFailure()) break;
  }
  EXPECT_GE(killed, 3);
  std::cout << "[ killed    ] " << killed << " times" << std::endl;
}

// The same through the file layer's crash hook: for n = 1, 2, 3 ... the n-th
// write after the open and every later one is lost, until a run gets through.
// Net is the lock driver; Shared opens the database for sharing.
void StopAtEveryWrite(const std::string& net, bool shared) {
  TempDir dir;
  const std::string base = dir / "base";
  const std::string start = "start " + net;
  const std::string openShared = shared ? " shared" : "";
  Ops gen(7);
  Model m0;
  {
    DriverProcess d;
    ASSERT_EQ(d.Run(start), "ok");
    ASSERT_EQ(d.Run("create " + base + CreateArgs), "ok");
    ASSERT_EQ(d.Run("open " + base), "ok");
    for (int i = 0; i < 12; ++i) {
      std::string t = gen.Text();
      m0[RefOf(d.Run("add " + t))] = t;
    }
    ASSERT_EQ(d.Run("delete 3"), "ok");
    m0.erase(3);
    ASSERT_EQ(d.Run("close"), "ok");
  }
  const std::vector<Op> b = gen.Batch(m0, 8);
  struct Run {
    std::string Stem;
    std::vector<std::string> Answers;
    int Exit = 0;
  };
  std::vector<Run> runs;
  bool through = false;
  const int parallel = 8;
  for (int first = 1; !through && first < 2000; first += parallel) {
    std::vector<std::unique_ptr<DriverProcess>> ds;
    for (int n = first; n < first + parallel; ++n) {
      const std::string stem = dir / ("run" + std::to_string(n));
      for (const char* ext : {".DAT", ".IX", ".DIA"})
        if (std::filesystem::exists(base + ext)) std::filesystem::copy_file(base + ext, stem + ext);
      std::string s = start + "\nopen " + stem + " save" + openShared + "\n";
      for (const Op& o : b) s += o.Command() + "\n";
      std::vector<std::string> env{"ENGINE_DRIVER_CRASH_AT_WRITE=" + std::to_string(n)};
      ds.push_back(std::make_unique<DriverProcess>(env));
      ds.back()->Send(s.substr(0, s.size() - 1));
      ds.back()->CloseInput();
      runs.push_back({stem, {}, 0});
    }
    for (size_t i = 0; i < ds.size(); ++i) {
      Run& r = runs[runs.size() - ds.size() + i];
      r.Answers = ds[i]->Rest(20000);
      r.Exit = ds[i]->Wait();
      ASSERT_TRUE(r.Exit == 0 || r.Exit == 3) << r.Stem << " ended with " << r.Exit;
      ASSERT_GE(r.Answers.size(), 2u);
      ASSERT_EQ(r.Answers[0], "ok");
      ASSERT_EQ(r.Answers[1], "ok");
      r.Answers.erase(r.Answers.begin(), r.Answers.begin() + 2);
      if (r.Exit == 0) through = true;
    }
  }
  ASSERT_TRUE(through);
  EXPECT_GT(runs.size(), 20u);
  DriverProcess v;
  ASSERT_EQ(v.Run(start), "ok");
  for (const Run& r : runs) {
    Model m = m0;
    Apply(m, b, r.Answers);
    std::optional<Op> inFlight;
    if (r.Answers.size() < b.size()) inFlight = b[r.Answers.size()];
    Verify(v, r.Stem, m, inFlight, r.Stem + " after " + std::to_string(r.Answers.size()), openShared);
    if (::testing::Test::HasFailure()) break;
  }
  std::cout << "[ runs      ] " << runs.size() << std::endl;
}

TEST(EngineCrash, WritesStopAtEveryWriteOfARun) { StopAtEveryWrite("none", false); }

// What a fresh driver finds in one state a power cut left.
enum class CutOutcome { Fine, Refused, RebuildAsked, NoOpen, Lost, kCount };

struct CutFinding {
  CutOutcome What = CutOutcome::Fine;
  std::string Detail;
};

// Opens Stem as a user would (save mode, check, every record read) and holds
// it against M, the changes answered "ok", and the change in flight, which
// must be whole or absent.
CutFinding JudgeCut(DriverProcess& v, const std::string& stem, const Model& m, const std::optional<Op>& inFlight,
                    const std::string& openArgs) {
  const std::string open = v.Run("open " + stem + " save" + openArgs);
  if (open != "ok") {
    if (open.rfind("error 10180", 0) == 0) return {CutOutcome::Refused, open};
    if (open.rfind("error 10010", 0) == 0) return {CutOutcome::RebuildAsked, open};
    return {CutOutcome::NoOpen, open};
  }
  std::string problems;
  auto note = [&](const std::string& p) {
    if (problems.size() < 400) problems += p + "; ";
  };
  if (const std::string c = v.Run("check"); c != "ok") note("check: " + c);
  Model actual;
  std::map<std::string, long> bySerial;
  for (std::string a = v.Run("first 1"); a.rfind("ok ", 0) == 0; a = v.Run("next 1")) {
    const long ref = RefOf(a);
    const std::string r = v.Run("read " + std::to_string(ref));
    if (r.rfind("ok ", 0) != 0) {
      note("read " + std::to_string(ref) + ": " + r);
      break;
    }
    actual[ref] = r.substr(3);
    bySerial[Upper(SerialOf(r.substr(3)))] = ref;
  }
  const std::string n = std::to_string(actual.size());
  if (const std::string c = v.Run("count"); c != "ok " + n + " " + n + " " + n) note("count " + c);
  size_t expected = 0;
  auto holds = [&](const std::string& text, long ref) {
    auto it = bySerial.find(Upper(SerialOf(text)));
    return it != bySerial.end() && it->second == ref && actual[ref] == text;
  };
  for (const auto& [Ref, Text] : m) {
    if (inFlight && inFlight->What != Op::Add && inFlight->Ref == Ref) {
      const bool old = holds(Text, Ref);
      if (inFlight->What == Op::Modify) {
        if (old == holds(inFlight->Text, Ref)) note("record " + std::to_string(Ref) + " neither before nor after");
        ++expected;
      } else if (old) {
        ++expected;
      }
      continue;
    }
    ++expected;
    if (!holds(Text, Ref)) note("record " + std::to_string(Ref) + " \"" + Text + "\" lost");
  }
  if (inFlight && inFlight->What == Op::Add) {
    auto it = bySerial.find(Upper(SerialOf(inFlight->Text)));
    if (it != bySerial.end()) {
      if (actual[it->second] != inFlight->Text) note("the add in flight is not whole");
      ++expected;
    }
  }
  if (actual.size() != expected) note("holds " + n + " records, not " + std::to_string(expected));
  if (const std::string c = v.Run("close"); c != "ok") note("close: " + c);
  return {problems.empty() ? CutOutcome::Fine : CutOutcome::Lost, problems};
}

// A power cut at every write and commit of a run of 60 adds, 4 modifies, 4
// deletes and 4 adds into the freed places: for n = 1, 2, 3 ... the n-th write
// or commit after the open and every later one never happen, and of the writes not committed
// before it the disk keeps any part (torn, garbled, lengths apart from bytes,
// any order): States such states per n, each opened by a fresh driver.
void PowerCutAtEveryWrite(const std::string& net, bool shared, unsigned states) {
  TempDir dir(std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "");
  const std::string base = dir / "base";
  const std::string start = "start " + net;
  const std::string openArgs = shared ? " shared" : "";
  {
    DriverProcess d;
    ASSERT_EQ(d.Run(start), "ok");
    ASSERT_EQ(d.Run("create " + base + " 48 10u 10"), "ok");
  }
  static const char* colours[] = {"red", "green", "blue", "amber", "grey"};
  int serial = 0;
  auto text = [&] {
    ++serial;
    return "s" + std::to_string(serial) + " " + colours[serial % 5];
  };
  std::vector<Op> b;
  for (int i = 0; i < 60; ++i) b.push_back({Op::Add, 0, text()});
  for (long r : {7, 19, 33, 52}) b.push_back({Op::Modify, r, text()});
  for (long r : {4, 25, 41, 58}) b.push_back({Op::Delete, r, ""});
  for (int i = 0; i < 4; ++i) b.push_back({Op::Add, 0, text()});
  std::string script = start + "\nopen " + base + "-RUN save" + openArgs + "\n";
  for (const Op& o : b) script += o.Command() + "\n";
  script.pop_back();

  const int parallel = 8;
  std::vector<std::unique_ptr<DriverProcess>> verifiers;
  for (int i = 0; i < parallel; ++i) {
    verifiers.push_back(std::make_unique<DriverProcess>());
    ASSERT_EQ(verifiers.back()->Run(start), "ok");
  }
  std::array<unsigned, size_t(CutOutcome::kCount)> tally{};
  std::vector<std::string> failures;
  std::mutex lock;
  unsigned tried = 0;
  bool through = false;
  for (int first = 1; !through && first < 20000; first += parallel) {
    std::vector<std::unique_ptr<DriverProcess>> ds;
    std::vector<std::string> stems;
    for (int n = first; n < first + parallel; ++n) {
      const std::string stem = dir / ("run" + std::to_string(n));
      for (const char* ext : {".DAT", ".IX", ".DIA"})
        if (std::filesystem::exists(base + ext)) std::filesystem::copy_file(base + ext, stem + ext);
      std::string s = script;
      s.replace(s.find(base + "-RUN"), base.size() + 4, stem);
      ds.push_back(std::make_unique<DriverProcess>(
          std::vector<std::string>{"ENGINE_DRIVER_CRASH_AT_CALL=" + std::to_string(n),
                                   "ENGINE_DRIVER_POWER_CUT_STATES=" + std::to_string(states)}));
      ds.back()->Send(s);
      ds.back()->CloseInput();
      stems.push_back(stem);
    }
    std::vector<std::thread> workers;
    for (size_t i = 0; i < ds.size(); ++i) {
      std::vector<std::string> answers = ds[i]->Rest(60000);
      const int exit = ds[i]->Wait();
      ASSERT_TRUE(exit == 0 || exit == 3) << stems[i] << " ended with " << exit;
      ASSERT_GE(answers.size(), 2u);
      ASSERT_EQ(answers[0], "ok");
      ASSERT_EQ(answers[1], "ok");
      answers.erase(answers.begin(), answers.begin() + 2);
      if (exit == 0) {
        through = true;
        continue;
      }
      Model m;
      Apply(m, b, answers);
      std::optional<Op> inFlight;
      if (answers.size() < b.size()) inFlight = b[answers.size()];
      workers.emplace_back([&, i, m, inFlight, after = answers.size()] {
        for (unsigned k = 0; k < states; ++k) {
          const std::string stem = stems[i] + "-c" + std::to_string(k);
          const CutFinding f = JudgeCut(*verifiers[i], stem, m, inFlight, openArgs);
          std::lock_guard<std::mutex> g(lock);
          ++tried;
          ++tally[size_t(f.What)];
          if (f.What != CutOutcome::Fine && failures.size() < 8)
            failures.push_back(stem + " after " + std::to_string(after) + " of the run: " + f.Detail);
        }
      });
    }
    for (std::thread& t : workers) t.join();
  }
  EXPECT_TRUE(through);
  std::cout << "[ cut       ] " << net << (shared ? " shared" : " unshared") << ": " << tried << " states, "
            << tally[size_t(CutOutcome::Refused)] << " refused (10180), " << tally[size_t(CutOutcome::RebuildAsked)]
            << " rebuild asked (10010), " << tally[size_t(CutOutcome::NoOpen)] << " no open, "
            << tally[size_t(CutOutcome::Lost)] << " lost a change" << std::endl;
  EXPECT_GT(tried, 1000u);
  EXPECT_EQ(tally[size_t(CutOutcome::Fine)], tried);
  for (const std::string& f : failures) ADD_FAILURE() << f;
}

TEST(EngineCrash, PowerLossAtEveryWriteOfARun) {
  for (const auto& [Net, Shared] :
       std::vector<std::pair<std::string, bool>>{{"none", false}, {"none", true}, {"msnet", true}, {"novell", true}}) {
    SCOPED_TRACE(Net + (Shared ? " shared" : ""));
    PowerCutAtEveryWrite(Net, Shared, 5);
  }
}

// The used records' texts of a data file, read from its bytes; false when it
// is missing or its header is unsound.
bool TextsOfDataFile(const std::string& path, std::multiset<std::string>& texts) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (b.size() < 21) return false;
  auto longest = [&](size_t at) {
    return int32_t(uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24);
  };
  const int32_t highest = longest(8), len = longest(12);
  if (len < 21 || highest < 0 || size_t(highest + 1) * size_t(len) > b.size()) return false;
  for (int32_t r = 1; r <= highest; ++r) {
    const size_t at = size_t(r) * size_t(len);
    if (longest(at) != 0) continue;
    texts.insert(std::string(reinterpret_cast<const char*>(&b[at + 5]), std::min<size_t>(b[at + 4], size_t(len - 5))));
  }
  return true;
}

// A reorganisation renames the data file to the save file before it writes
// the new one: killed at any moment, the records are whole in one of the two.
TEST(EngineCrash, AReorganisationKilledAnywhereKeepsOneWholeCopy) {
  TempDir dir;
  const std::string base = dir / "base";
  std::multiset<std::string> all;
  {
    DriverProcess d;
    ASSERT_EQ(d.Run("start none"), "ok");
    ASSERT_EQ(d.Run("create " + base + " 40 8u 6"), "ok");
    ASSERT_EQ(d.Run("open " + base), "ok");
    std::string script;
    for (int i = 0; i < 2000; ++i) {
      const std::string t = "r" + std::to_string(i) + " c" + std::to_string(i % 9);
      all.insert(t);
      script += "add " + t + "\n";
    }
    script += "close";
    ASSERT_TRUE(d.Send(script));
    d.CloseInput();
    const std::vector<std::string> answers = d.Rest();
    ASSERT_EQ(answers.size(), 2001u);
    ASSERT_EQ(answers.back(), "ok");
  }
  auto copy = [&](const std::string& to) {
    for (const char* ext : {".DAT", ".IX", ".DIA"})
      if (std::filesystem::exists(base + ext)) std::filesystem::copy_file(base + ext, to + ext);
  };
  // A whole reorganisation, timed.
  unsigned micros = 0;
  {
    const std::string stem = dir / "whole";
    copy(stem);
    DriverProcess d;
    ASSERT_EQ(d.Run("start none"), "ok");
    ASSERT_EQ(d.Run("open " + stem), "ok");
    const auto t = std::chrono::steady_clock::now();
    ASSERT_EQ(d.Run("reorganise 48"), "ok");
    micros = std::max<unsigned>(
        1000,
        unsigned(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t).count()));
    EXPECT_EQ(d.Run("check"), "ok");
  }
  std::mt19937 rng(11);
  std::map<std::string, int> states;
  for (int round = 0; round < 12; ++round) {
    const std::string stem = dir / ("killed" + std::to_string(round));
    copy(stem);
    {
      DriverProcess d;
      ASSERT_EQ(d.Run("start none"), "ok");
      ASSERT_EQ(d.Run("open " + stem), "ok");
      ASSERT_TRUE(d.Send("reorganise 48"));
      std::this_thread::sleep_for(std::chrono::microseconds(rng() % micros));
      d.Kill();
      d.Wait();
    }
    std::multiset<std::string> dat, sav;
    const bool hasDat = TextsOfDataFile(stem + ".DAT", dat);
    const bool hasSav = TextsOfDataFile(stem + ".SAV", sav);
    EXPECT_TRUE((hasDat && dat == all) || (hasSav && sav == all))
        << "round " << round << ": no whole copy (data file " << dat.size() << " records, save file " << sav.size()
        << ")";
    // What a user finds then.
    DriverProcess v;
    ASSERT_EQ(v.Run("start none"), "ok");
    std::string state = std::string(hasDat ? "data" : "") + (hasSav ? "+save" : "") +
                        (std::filesystem::exists(stem + ".IX") ? "+index" : "") + ": open " + v.Run("open " + stem);
    if (state.find("open ok") != std::string::npos) state += ", count " + v.Run("count") + ", check " + v.Run("check");
    ++states[state];
  }
  for (const auto& [State, N] : states) std::cout << "[ state     ] " << N << " x " << State << std::endl;
}

}  // namespace
