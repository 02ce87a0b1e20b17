// The record object of the open database: lock retries and the lock
// question, error reports, the rebuild window, keys from the header and
// layout, and the close that rewrites the layout file.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <limits>

#include "dbfile_support.h"
#include "engine/lifecycle.h"
#include "kit/keys.h"
#include "platform/core/clock.h"
#include "platform/core/random.h"
#include "platform/dos/dos.h"

using namespace engine;
using namespace app;

using namespace dbfile_test;

namespace {

class DbObject : public ::testing::Test {
 public:
  void SetUp() override {
    EnsureEngine();
    Settings.NetworkType = 0;
    Settings.UseSaveMode = false;
    TheProgram.SessionParts = DatabaseSessionParts{};
    platform::SetRandom(&random);
    path = dir / "PEOPLE.DAT";
    stem = dir / "PEOPLE";
  }
  void TearDown() override {
    platform::SetRandom(nullptr);
    platform::dos::ClearFaults();
  }

  // A new database of FourPeople's fields, open in db (shared when net).
  void MakeOpenDatabase(DatabaseFile& db, bool net) {
    Settings.NetworkType = net ? 2 : 0;
    WritePeopleFiles(stem);
    CurrentDatabasePath = path;
    HeaderFilePath = stem + ".DBH";
    db.OwnsFormState = true;
    db.FormValues = std::make_unique<FormValueBuffer>();
    ASSERT_TRUE(db.LoadRecordDefinition()) << messages.All();
    ASSERT_TRUE(db.CreateFileblock(path)) << EngineErrorCode;
    AddPeople(db, FourPeople());
  }

  // Members are destroyed in reverse order, so clock has to stand before clockScope, which refers
  // to it.
  SessionScope scope;
  FakeMessages messages;
  frame_test::FrameSession screen;
  platform::FakeClock clock;
  platform::ClockScope clockScope{clock};
  platform::SequenceRandom random{{0}};
  TempDir dir;
  std::string path, stem;
};

// The random number that makes the next lock wait w milliseconds (1..64).
uint32_t RandomForWait(uint32_t w) { return (w - 1) << 26; }

}  // namespace

TEST_F(DbObject, RetryLockWaitsWithinTheAllowanceThenAsks) {
  struct Case {
    const char* name;
    int16_t code;  // 0: the call succeeded
    int32_t waitBefore;
    uint32_t nextWait;
    bool yes;
    bool repeat;
    int32_t waitAfter;
    uint64_t slept;
    std::vector<std::string> boxes;  // title|text
    int16_t codeAfter;
  };
  const std::string question = " Error! |A lock prevents the operation.  Try operation again?";
  const Case cases[] = {
      {"success", 0, 0, 5, false, false, 0, 0, {}, 0},
      {"not found", 10210, 0, 5, false, false, 0, 0, {}, 10210},
      {"locked, a full wait", 10399, 0, 21, false, true, 21, 21, {}, 10399},
      {"locked, a longest wait", 10399, 100, 64, false, true, 164, 64, {}, 10399},
      {"locked, 10 ms left", 10399, 1490, 64, false, true, 1500, 10, {}, 10399},
      {"locked, the allowance spent, Yes", 10330, 1500, 5, true, true, 0, 0, {question}, 10330},
      {"the engine waited already, Yes", 10330, LockWaitAskAtOnce, 5, true, true, 0, 0, {question}, 10330},
      {"locked, the allowance spent, No", 10399, 1500, 5, false, false, 1500, 0, {question, " Error=8100 |"}, 8100},
      {"save mode", 10005, 0, 5, false, false, 0, 0, {" Error=10005 |" + EngineErrorText(10005).Str()}, 10005},
      {"another failure", 10140, 0, 5, false, false, 0, 0, {" Error=10140 |" + EngineErrorText(10140).Str()}, 10140},
  };
  LockWaitLimit = 1500;
  for (const Case& c : cases) {
    DatabaseFile db(TheProgram.ForDatabase());
    messages.boxes.clear();
    messages.answers = {c.yes};
    random = platform::SequenceRandom({RandomForWait(c.nextWait)});
    db.LockWaitMs = c.waitBefore;
    ClearEngineStatus();
    if (c.code != 0) SetEngineError(c.code);
    const uint64_t slept = clock.Slept();
    EXPECT_EQ(db.RetryLock(), c.repeat) << c.name;
    EXPECT_EQ(db.LockWaitMs, c.waitAfter) << c.name;
    EXPECT_EQ(clock.Slept() - slept, c.slept) << c.name;
    std::vector<std::string> shown;
    for (const Box& b : messages.boxes) shown.push_back(b.title + "|" + b.text);
    EXPECT_EQ(shown, c.boxes) << c.name;
    EXPECT_EQ(EngineErrorCode, c.codeAfter) << c.name;
  }
}

TEST_F(DbObject, TheLockAllowanceIsTheOneTheObjectWasMadeWith) {
  // The frame's allowance would still wait; the one given asks.
  LockWaitLimit = 60000;
  const uint16_t given = 1500;
  const DatabaseWiring wiring = TheProgram.ForDatabase();
  DatabaseFile db({.Parts = wiring.Parts,
                   .DatabasePath = wiring.DatabasePath,
                   .VersionNumber = wiring.VersionNumber,
                   .LockWaitLimit = given,
                   .Layout = wiring.Layout,
                   .FormMode = wiring.FormMode});
  messages.answers = {false};
  db.LockWaitMs = 1500;
  SetEngineError(10399);
  EXPECT_FALSE(db.RetryLock());
  EXPECT_EQ(messages.Count("A lock prevents the operation.  Try operation again?"), 1) << messages.All();
  LockWaitLimit = InitialLockWaitLimit;
}

TEST_F(DbObject, ALockHeldByAnotherStationIsAskedAboutOnceTheAllowanceIsSpentInAll) {
  DatabaseFile db(TheProgram.ForDatabase());
  MakeOpenDatabase(db, true);
  ASSERT_TRUE(db.IsShared());
  Fileblock* other = nullptr;
  FileblockOpen(other, stem, {.Net = true});
  ASSERT_TRUE(EngineStatus) << EngineErrorCode;
  FileblockLock(other);
  ASSERT_TRUE(EngineStatus) << EngineErrorCode;

  // The engine waits 704 ms for a read lock by itself (12 tries 64 ms apart).
  // That counts: an allowance shorter than one such wait is spent by the
  // first call, a longer one exactly, the last repeated call waiting only for
  // what is left of it.
  struct Case {
    uint16_t limit;
    uint64_t askedAfter;  // ms from the start of the call, and from Yes
  };
  const Case cases[] = {{200, 704}, {768, 768}, {1500, 1500}};
  for (const Case& c : cases) {
    LockWaitLimit = c.limit;
    random = platform::SequenceRandom({RandomForWait(30), RandomForWait(64), RandomForWait(1)});
    std::vector<uint64_t> askedAfter;
    uint64_t since = clock.MonotonicMs();
    messages.onQuestion = [&] {
      askedAfter.push_back(clock.MonotonicMs() - since);
      since = clock.MonotonicMs();
    };
    // Yes gives a new allowance; No ends the count with ErrTooManyRetries.
    messages.boxes.clear();
    messages.answers = {true, false};
    EXPECT_EQ(db.UsedRecordCount(), 0);
    EXPECT_FALSE(EngineStatus);
    EXPECT_EQ(EngineErrorCode, 8100);
    EXPECT_EQ(askedAfter, (std::vector<uint64_t>{c.askedAfter, c.askedAfter})) << "limit " << c.limit;
    EXPECT_EQ(messages.Count(LockQuestionText), 2) << messages.All();
    ASSERT_FALSE(messages.boxes.empty());
    EXPECT_EQ(messages.boxes.back().title, " Error=8100 ");
    EXPECT_EQ(messages.boxes.back().text, "");
  }

  // The bound is the repeated call's alone: the write lock that the engine
  // waits for next takes its whole time (48 tries, 47 pauses of 64 ms)
  // before its question.
  messages.boxes.clear();
  messages.answers = {false};
  const uint64_t start = clock.MonotonicMs();
  uint64_t writeLockAsked = 0;
  messages.onQuestion = [&] { writeLockAsked = clock.MonotonicMs() - start; };
  db.WriteLock();
  EXPECT_FALSE(EngineStatus);
  EXPECT_EQ(writeLockAsked, 47u * 64u);
  EXPECT_EQ(messages.Count(LockQuestionText), 1) << messages.All();

  // Yes after the other station let go: the operation goes through.
  LockWaitLimit = 200;
  messages.boxes.clear();
  messages.answers = {true};
  messages.onQuestion = [&] { FileblockUnlock(other); };
  EXPECT_EQ(db.UsedRecordCount(), 4);
  EXPECT_TRUE(EngineStatus) << EngineErrorCode;
  EXPECT_EQ(messages.Count(LockQuestionText), 1) << messages.All();
  EXPECT_EQ(messages.boxes.size(), 1u) << messages.All();

  FileblockClose(other);
  EXPECT_TRUE(db.CloseDatabase()) << messages.All();
}

TEST_F(DbObject, TheLockQuestionIsAskedInTheProgramsOwnBoxes) {
  DatabaseFile db(TheProgram.ForDatabase());
  MakeOpenDatabase(db, true);
  Fileblock* other = nullptr;
  FileblockOpen(other, stem, {.Net = true});
  FileblockLock(other);
  ASSERT_TRUE(EngineStatus) << EngineErrorCode;
  DbMessages = StandardDbMessages();
  LockWaitLimit = 50;
  screen->PushText("n");             // the question
  screen->PushKey(kit::key::Enter);  // the ErrTooManyRetries box
  int32_t ref = 0;
  uint8_t key[KeyTextBytes] = {0};
  db.SeekKeyAtOrAfter(1, ref, key);
  EXPECT_EQ(EngineErrorCode, 8100);
  EXPECT_EQ(screen->AskedWith("A lock prevents the operation.  Try operation again?"), 1);
  EXPECT_EQ(screen->AskedWith("Error=8100"), 1);
  EXPECT_EQ(screen->Pending(), 0u);
  FileblockClose(other);
  EXPECT_TRUE(db.CloseDatabase());
}

TEST_F(DbObject, ReportDbErrorShowsTheFailureAndKeepsIt) {
  struct Case {
    int16_t code;
    bool rereadWorks;
    std::string title, text;
    int rereads, firstRecords;
  };
  const Case cases[] = {
      {8102, true, " Error! ", "Record has been deleted by another user!", 0, 0},
      {8101, true, " Error! ", "Record has been modified by another user!", 1, 0},
      {8101, false, " Error! ", "Record has been modified by another user!", 1, 1},
      {10399, true, " Error=10399 ", "A lock prevents the operation", 0, 0},
      {8108, true, " Error=8108 ", EngineErrorText(8108).Str(), 0, 0},
  };
  for (const Case& c : cases) {
    DatabaseFile db(TheProgram.ForDatabase());
    int rereads = 0, firstRecords = 0;
    // The re-read succeeds (or fails) with a status of its own.
    TheProgram.SessionParts.ReadCurrentRecord = [&](DatabaseFile&) {
      ++rereads;
      ClearEngineStatus();
      if (!c.rereadWorks) SetEngineError(ErrKeyNotFound);
      return c.rereadWorks;
    };
    TheProgram.SessionParts.GoFirstRecord = [&](DatabaseFile&) {
      ++firstRecords;
      ClearEngineStatus();
    };
    messages.boxes.clear();
    ClearEngineStatus();
    SetEngineError(c.code);
    db.ReportDbError();
    ASSERT_EQ(messages.boxes.size(), 1u) << c.code;
    EXPECT_EQ(messages.boxes[0].title, c.title);
    EXPECT_EQ(messages.boxes[0].text, c.text);
    EXPECT_EQ(rereads, c.rereads) << c.code;
    EXPECT_EQ(firstRecords, c.firstRecords) << c.code;
    EXPECT_FALSE(EngineStatus) << c.code << ": the failure stays the caller's";
    EXPECT_EQ(EngineErrorCode, c.code);
  }
  messages.boxes.clear();
  ClearEngineStatus();
  DatabaseFile db(TheProgram.ForDatabase());
  db.ReportDbError();
  EXPECT_TRUE(messages.boxes.empty());
}

TEST_F(DbObject, TheRebuildWindowShowsItsThreeNumbers) {
  DatabaseFile db(TheProgram.ForDatabase());
  db.ShowRebuildProgress(1, 2, 3, nullptr, 0);  // no window: nothing
  db.OpenRebuildWindow();
  ASSERT_NE(db.RebuildWindow, nullptr);
  db.ShowRebuildProgress(2, 41, 40, nullptr, 0);
  db.ShowRebuildProgress(3, 1234567, 123456789, nullptr, 0);
  const std::string shown = screen.Flush().Dump();
  EXPECT_NE(shown.find("Rebuilding database index...  Please wait."), std::string::npos) << shown;
  EXPECT_NE(shown.find("Working on Key #: 3        "), std::string::npos) << shown;
  EXPECT_NE(shown.find("Records Read    : 1234567  "), std::string::npos) << shown;
  EXPECT_NE(shown.find("Records Written : 123456789"), std::string::npos) << shown;
  EXPECT_TRUE(EngineStatus);
  db.CloseRebuildWindow();
  EXPECT_EQ(db.RebuildWindow, nullptr);
  EXPECT_EQ(kit::stack::Windows().size(), 0u);
}

TEST_F(DbObject, KeysComeFromTheHeaderAndTheLayout) {
  DatabaseFile db(TheProgram.ForDatabase());
  MakeOpenDatabase(db, false);
  KeyDefinitions keys;
  db.KeyLengths(keys);
  // Text 21 -> 20, number -> 30, long -> 11 ("-2147483648"), memo 41 -> 30.
  const uint8_t expected[] = {20, 30, 11, 30};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(keys.Keys[k].KeyLength, expected[k]) << k + 1;
    EXPECT_TRUE(keys.Keys[k].AllowDuplicates) << k + 1;
  }
  PutPerson(db, {"o'Brien", -2147483648.0 / 1000, std::numeric_limits<int32_t>::min(), std::string(50, 'm')});
  EXPECT_EQ(db.MakeKey(db.WorkRecord(), 1).Str(), "O'BRIEN");
  EXPECT_EQ(db.MakeKey(db.WorkRecord(), 2).Str(), "-2147483.65");
  EXPECT_EQ(db.MakeKey(db.WorkRecord(), 3).Str(), "-2147483648");
  EXPECT_EQ(db.MakeKey(db.WorkRecord(), 4).Str(), std::string(30, 'M'));
  EXPECT_EQ(db.KeyText(1), "O'BRIEN");
  EXPECT_EQ(db.KeyName(3), "Count");
  // Every key of a record of extreme values fits its key.
  int32_t ref = 0;
  db.AddRecord(ref, db.WorkRecord());
  EXPECT_TRUE(EngineStatus) << EngineErrorCode;
  std::memcpy(db.SavedRecord(), db.WorkRecord(), size_t(db.RecordLength));
  EXPECT_TRUE(db.RecordsEqual(db.WorkRecord(), db.SavedRecord()));
  PutCharText(CurrentHeaderFile, db.SavedRecord(), 1, "O'BRIEN");
  EXPECT_FALSE(db.RecordsEqual(db.WorkRecord(), db.SavedRecord())) << "case counts";
  EXPECT_TRUE(db.CloseDatabase());
}

TEST_F(DbObject, EveryCloseRewritesTheLayoutFileAndAFailureIsReported) {
  DatabaseFile db(TheProgram.ForDatabase());
  MakeOpenDatabase(db, false);
  DatabaseDescription = "Friends";
  WindowCorners = {9, 8, 72, 18, 10, 6, 70, 20};
  ASSERT_TRUE(db.CloseDatabase()) << messages.All();
  const std::string inf = ReadFileBytes(stem + ".INF");
  EXPECT_NE(inf.find("DatabaseDescription=Friends\r\n"), std::string::npos);
  EXPECT_NE(inf.find("BrowserX2=70\r\n"), std::string::npos);

  // A layout file that cannot be replaced: the close is not a success.
  ASSERT_TRUE(db.OpenFileblock(path)) << messages.All();
  std::filesystem::remove(stem + ".INF");
  std::filesystem::create_directory(stem + ".INF");
  messages.boxes.clear();
  EXPECT_FALSE(db.CloseDatabase());
  EXPECT_EQ(db.Block, nullptr);
  ASSERT_EQ(messages.boxes.size(), 1u) << messages.All();
  EXPECT_EQ(messages.boxes[0].title, " Error! ");
  std::filesystem::remove(stem + ".INF");

  // A close that fails keeps the Fileblock for another attempt.
  ASSERT_TRUE(db.OpenFileblock(path)) << messages.All();
  PutPerson(db, {"Green", 1, 1, ""});
  int32_t ref = 0;
  db.AddRecord(ref, db.WorkRecord());
  ASSERT_TRUE(EngineStatus);
  messages.boxes.clear();
  platform::dos::InjectFault({platform::dos::Op::Write, 1, platform::dos::WriteFault, true});
  EXPECT_FALSE(db.CloseDatabase());
  platform::dos::ClearFaults();
  EXPECT_NE(db.Block, nullptr);
  ASSERT_FALSE(messages.boxes.empty());
  EXPECT_EQ(messages.boxes.back().text, "The file " + path + " could not be closed.") << messages.All();
  EXPECT_FALSE(PathExists(stem + ".INF")) << "a failed close writes no layout";
  EXPECT_TRUE(db.CloseDatabase()) << messages.All();
  EXPECT_TRUE(PathExists(stem + ".INF"));
}

TEST_F(DbObject, AnOpenThatFailsOtherwiseShowsTheEngineError) {
  DatabaseFile db(TheProgram.ForDatabase());
  MakeOpenDatabase(db, false);
  ASSERT_TRUE(db.CloseDatabase());
  std::filesystem::remove(stem + ".DAT");
  messages.boxes.clear();
  EXPECT_FALSE(db.OpenFileblock(path));
  EXPECT_EQ(db.Block, nullptr);
  ASSERT_EQ(messages.boxes.size(), 1u) << messages.All();
  EXPECT_EQ(messages.boxes[0].title.rfind(" Isam Error # ", 0), 0u) << messages.All();
}
