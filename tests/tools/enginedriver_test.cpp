// The engine driver answers every command with one line, as a script shows;
// failures give the engine's code and text and the driver carries on.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "enginedriver_process.h"

namespace {

using driver_test::DriverProcess;
using driver_test::TempDir;

struct Step {
  std::string Command;
  std::string Answer;
};

void RunScript(DriverProcess& d, const std::vector<Step>& script) {
  for (const Step& s : script) EXPECT_EQ(d.Run(s.Command), s.Answer) << "command: " << s.Command;
}

TEST(EngineDriver, ScriptCoversEveryCommand) {
  TempDir dir;
  const std::string db = dir / "people";
  DriverProcess d;
  ASSERT_TRUE(d.Started());
  RunScript(d, {
                   {"add x", "error 10455 Initialization not yet done"},
                   {"text 10230", "ok Cannot add duplicate key"},
                   {"text 8100", "ok Too Many Retries"},
                   {"start none", "ok"},
                   {"start none", "error 10450 Initialization already done"},
                   {"read 1", "error 0 no database is open"},
                   {"frobnicate", "error 0 unknown command frobnicate"},
                   {"create " + db + " 40 10u 10 4", "ok"},
                   {"open " + db, "ok"},
                   {"add smith anna 1970", "ok 1"},
                   {"add jones bob 1981", "ok 2"},
                   {"add brown carl 1970", "ok 3"},
                   // The record stored for it is freed again: slot 4 is free.
                   {"add smith dora", "error 10230 Cannot add duplicate key"},
                   {"count", "ok 3 3 3 3"},
                   {"read 2", "ok jones bob 1981"},
                   {"read 4", "error 8102 Record Deleted"},
                   {"read 5", "error 10070 File read error"},
                   {"find 1 j", "ok 2 JONES"},
                   {"next 1", "ok 1 SMITH"},
                   {"next 1", "error 10250 No larger key found"},
                   {"first 1", "ok 3 BROWN"},
                   {"prev 1", "error 10260 No smaller key found"},
                   {"last 1", "ok 1 SMITH"},
                   {"prev 1", "ok 2 JONES"},
                   {"first 3", "ok 1 1970"},
                   {"next 3", "ok 3 1970"},
                   {"next 3", "ok 2 1981"},
                   {"modify 2 jones bert 1982", "ok"},
                   {"read 2", "ok jones bert 1982"},
                   {"find 2 bert", "ok 2 BERT"},
                   {"delete 3", "ok"},
                   {"delete 3", "ok"},
                   {"read 3", "error 8102 Record Deleted"},
                   {"count", "ok 2 2 2 2"},
                   {"lock", "ok"},
                   {"unlock", "ok"},
                   {"check", "ok"},
                   {"add white eve", "ok 3"},
                   {"first 3", "ok 3"},
                   {"check", "ok"},
                   {"reorganise 30", "ok"},
                   {"count", "ok 3 3 3 3"},
                   {"read 1", "ok smith anna 1970"},
                   {"read 2", "ok jones bert 1982"},
                   {"check", "ok"},
                   {"add abcdefghijklmnopqrstuvwxyz", "error 0 text longer than 25"},
                   {"delete 1", "ok"},
                   {"rebuild", "ok"},
                   {"count", "ok 2 2 2 2"},
                   {"first 1", "ok 1 JONES"},
                   {"check", "ok"},
                   {"close", "ok"},
                   {"close", "error 0 no database is open"},
                   {"open " + db + " save", "ok"},
                   {"add green fay 1990", "ok 3"},
                   {"check", "ok"},
                   {"close", "ok"},
                   {"open " + db + " readonly", "ok"},
                   {"read 3", "ok green fay 1990"},
                   {"add nobody", "error 10065 Attempt to write to read only Fileblock"},
                   {"close", "ok"},
                   {"open " + dir / "missing", "error 9903 File not found"},
               });
  d.CloseInput();
  EXPECT_EQ(d.Wait(), 0);
}

TEST(EngineDriver, CheckFindsAKeyThatNoLongerFitsItsRecord) {
  TempDir dir;
  const std::string db = dir / "damaged";
  {
    DriverProcess d;
    RunScript(d, {{"start none", "ok"},
                  {"create " + db + " 30 8", "ok"},
                  {"open " + db, "ok"},
                  {"add alpha", "ok 1"},
                  {"add bravo", "ok 2"},
                  {"close", "ok"}});
  }
  // Record 2's text changes behind the engine's back: "bravo" becomes "zravo".
  {
    std::fstream f(db + ".DAT", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(2 * 30 + 5);
    f.put('z');
  }
  DriverProcess d;
  RunScript(d, {{"start none", "ok"}, {"open " + db, "ok"}});
  const std::string a = d.Run("check");
  EXPECT_EQ(a.rfind("error 0 key 1: ", 0), 0u) << a;
  RunScript(d, {{"rebuild", "ok"}, {"check", "ok"}, {"first 1", "ok 1 ALPHA"}, {"next 1", "ok 2 ZRAVO"}});
}

TEST(EngineDriver, AMissingIndexIsRebuiltFromTheRecords) {
  TempDir dir;
  const std::string db = dir / "noindex";
  DriverProcess d;
  RunScript(d, {{"start none", "ok"},
                {"create " + db + " 30 8u 8", "ok"},
                {"open " + db, "ok"},
                {"add one x", "ok 1"},
                {"add two y", "ok 2"},
                {"add three x", "ok 3"},
                {"delete 2", "ok"},
                {"close", "ok"}});
  ASSERT_EQ(std::remove((db + ".IX").c_str()), 0);
  RunScript(d, {{"open " + db, "error 10010 File defect, that can be corrected by reindexing"},
                {"rebuild", "ok"},
                {"check", "ok"},
                {"count", "ok 2 2 2"},
                {"first 1", "ok 1 ONE"},
                {"next 1", "ok 2 THREE"},
                {"read 2", "ok three x"}});
}

// Key k is the k-th word of the text: any white space separates words, the
// word is upper-cased (bytes above 127 kept) and cut to the key's length, and a
// missing word is an empty key. The rebuild makes the same keys again.
TEST(EngineDriver, KeysAreTheWordsOfTheTextUpperCasedAndCut) {
  TempDir dir;
  const std::string db = dir / "words";
  DriverProcess d;
  RunScript(d, {{"start none", "ok"},
                {"create " + db + " 40 4u 6 3", "ok"},
                {"open " + db, "ok"},
                {"add ab\tcdefghij\v x-y\f", "ok 1"},
                {"add solo", "ok 2"},
                {"add m\xc3\xa9tal\rb  c", "ok 3"}});
  const std::vector<Step> order = {
      {"first 1", "ok 1 AB"}, {"next 1", "ok 3 M\xc3\xa9T"}, {"next 1", "ok 2 SOLO"},
      {"first 2", "ok 2"},    {"next 2", "ok 3 B"},          {"next 2", "ok 1 CDEFGH"},
      {"first 3", "ok 2"},    {"next 3", "ok 3 C"},          {"next 3", "ok 1 X-Y"},
      {"check", "ok"},
  };
  RunScript(d, order);
  RunScript(d, {{"rebuild", "ok"}});
  RunScript(d, order);
}

TEST(EngineDriver, StationsSeeEachOthersChangesAndAStaleCopyIsRefused) {
  TempDir dir;
  const std::string db = dir / "shared";
  DriverProcess a, b;
  RunScript(a, {{"start msnet", "ok"}, {"create " + db + " 40 10", "ok"}, {"open " + db + " shared", "ok"}});
  RunScript(b, {{"start msnet 64", "ok"}, {"open " + db + " shared", "ok"}});
  RunScript(a, {{"add first entry", "ok 1"}});
  RunScript(b, {{"read 1", "ok first entry"}, {"count", "ok 1 1"}});
  RunScript(a, {{"modify 1 changed by a", "ok"}});
  // B's copy is the one it read before A's change.
  RunScript(b, {{"modify 1 changed by b", "error 8101 Record Modified"},
                {"read 1", "ok changed by a"},
                {"modify 1 changed by b", "ok"}});
  RunScript(a, {{"delete 1", "error 8101 Record Modified"}, {"read 1", "ok changed by b"}});
  // A holds the lock: B's change waits in the engine, then gives up.
  RunScript(a, {{"lock", "ok"}});
  RunScript(b, {{"add blocked", "error 8100 Too Many Retries"}});
  RunScript(a, {{"unlock", "ok"}});
  RunScript(b, {{"add after unlock", "ok 2"}, {"check", "ok"}});
  RunScript(a, {{"count", "ok 2 2"}, {"find 1 after", "ok 2 AFTER"}, {"check", "ok"}});
}

// A read that meets another station's lock is tried again after short
// random pauses, and gets through once the lock is gone.
TEST(EngineDriver, AReadIsRetriedUntilAnotherStationsLockIsGone) {
  TempDir dir;
  const std::string db = dir / "retried";
  DriverProcess a, b;
  RunScript(a, {{"start msnet", "ok"}, {"create " + db + " 30 8", "ok"}, {"open " + db + " shared", "ok"}});
  RunScript(b, {{"start msnet", "ok"}, {"open " + db + " shared", "ok"}});
  RunScript(a, {{"add waited for", "ok 1"}, {"lock", "ok"}});
  ASSERT_TRUE(b.Send("read 1"));
  // Longer than the engine's own wait for a read lock, so that the read
  // fails once and is tried again.
  EXPECT_EQ(b.Answer(1500), "<timeout>");
  RunScript(a, {{"unlock", "ok"}});
  EXPECT_EQ(b.Answer(), "ok waited for");
}

TEST(EngineDriver, EndOfInputClosesTheDatabase) {
  TempDir dir;
  const std::string db = dir / "left";
  {
    DriverProcess d;
    RunScript(d, {{"start none", "ok"}, {"create " + db + " 30 8", "ok"}, {"open " + db, "ok"}, {"add kept", "ok 1"}});
    d.CloseInput();
    EXPECT_EQ(d.Wait(), 0);
  }
  // Closed cleanly: the next open finds nothing to repair.
  DriverProcess d;
  RunScript(d, {{"start none", "ok"}, {"open " + db, "ok"}, {"read 1", "ok kept"}, {"check", "ok"}});
}

}  // namespace

// A save-mode session without sharing leaves a 1-byte dialog file: a shared
// open later takes the file's length for its station area, and all stations
// the lock driver knows must find a slot there.
TEST(EngineDriver, AnUnsharedSaveModeCloseLeavesAnEmptyDialogFile) {
  TempDir dir;
  const std::string db = dir / "d";
  {
    DriverProcess d;
    ASSERT_EQ(d.Run("start none"), "ok");
    ASSERT_EQ(d.Run("create " + db + " 48 10u 10"), "ok");
    ASSERT_EQ(d.Run("open " + db + " save"), "ok");
    ASSERT_EQ(d.Run("add s1 red"), "ok 1");
    ASSERT_EQ(d.Run("add s2 blue"), "ok 2");
    ASSERT_EQ(d.Run("close"), "ok");
  }
  EXPECT_EQ(std::filesystem::file_size(db + ".DIA"), 1u);
  DriverProcess a, b;
  ASSERT_EQ(a.Run("start msnet"), "ok");
  ASSERT_EQ(b.Run("start msnet"), "ok");
  ASSERT_EQ(a.Run("open " + db + " save shared"), "ok");
  ASSERT_EQ(b.Run("open " + db + " save shared"), "ok");
  EXPECT_EQ(b.Run("count"), "ok 2 2 2");
}
