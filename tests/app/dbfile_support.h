// Helpers of the database-object and session tests: the engine started once
// (MSNET, so that a second Fileblock of this process is another station), a
// message layer that records every box and answers questions from a script,
// the session's call points put back after each test, and a small database
// of four fields (text, number, long, memo).
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "app/databasefile.h"
#include "app/program.h"
#include "app/values.h"

#include "app/headerfile.h"
#include "app/layoutfile.h"
#include "app/mainbody.h"
#include "app/session.h"
#include "app/settings.h"
#include "app/status.h"
#include "appfiles_testutil.h"
#include "engine/engine.h"
#include "engine/pagecache.h"
#include "engine/status.h"
#include "frame_session.h"

namespace dbfile_test {

using appfiles_test::PathExists;
using appfiles_test::ReadFileBytes;
using appfiles_test::TempDir;
using appfiles_test::WriteFileBytes;

inline void EnsureEngine() {
  if (!engine::EngineStarted) {
    engine::InitEngineUnit();
    ASSERT_EQ(engine::InitEngine(engine::MSNET, int32_t(engine::MinimumPoolRequest), 0), 8u) << engine::EngineErrorCode;
  }
  ASSERT_EQ(engine::EngineNetType, engine::MSNET);
}

struct Box {
  std::string title, text;
};

// Replaces the message layer for its lifetime.
class FakeMessages {
 public:
  FakeMessages() : saved_(app::DbMessages) {
    app::DbMessages.Show = [this](const std::string& t, const std::string& x) { boxes.push_back({t, x}); };
    app::DbMessages.Choice = [this](const std::string& t, const std::string& x, const std::string&,
                                    const std::string&) {
      boxes.push_back({t, x});
      return Next() ? 1 : 2;
    };
    app::DbMessages.YesNo = [this](const std::string& t, const std::string& x) {
      boxes.push_back({t, x});
      if (onQuestion) onQuestion();
      return !Next();
    };
    app::DbMessages.DatabaseError = [this] {
      boxes.push_back({" Isam Error # " + std::to_string(engine::EngineErrorCode) + " ", ""});
    };
  }
  ~FakeMessages() { app::DbMessages = saved_; }
  FakeMessages(const FakeMessages&) = delete;
  FakeMessages& operator=(const FakeMessages&) = delete;

  int Count(const std::string& text) const {
    int n = 0;
    for (const Box& b : boxes) n += b.text == text;
    return n;
  }
  bool HasTitle(const std::string& title) const {
    for (const Box& b : boxes)
      if (b.title == title) return true;
    return false;
  }
  std::string All() const {
    std::string s;
    for (const Box& b : boxes) s += "[" + b.title + "|" + b.text + "]";
    return s;
  }

  std::deque<bool> answers;  // true for Yes; when none is left: No
  std::vector<Box> boxes;
  std::function<void()> onQuestion;  // runs when the lock question is asked

 private:
  bool Next() {
    if (answers.empty()) return false;
    const bool a = answers.front();
    answers.pop_front();
    return a;
  }
  app::DatabaseMessages saved_;
};

// Puts the session's call points, the settings and the globals it uses back.
class SessionScope {
 public:
  SessionScope()
      : parts_(app::TheProgram.SessionParts),
        settings_(app::Settings),
        limit_(app::LockWaitLimit),
        path_(app::CurrentDatabasePath) {}
  ~SessionScope() {
    app::TheProgram.SessionParts = parts_;
    app::Settings = settings_;
    app::LockWaitLimit = limit_;
    app::CurrentDatabasePath = path_;
    app::TheProgram.FieldList.Clear();
    app::CurrentHeaderFile.Destroy();
    engine::ClearEngineStatus();
  }
  SessionScope(const SessionScope&) = delete;
  SessionScope& operator=(const SessionScope&) = delete;

 private:
  app::DatabaseSessionParts parts_;
  app::SettingsRecord settings_;
  uint16_t limit_;
  std::string path_;
};

// ---- the small database -----------------------------------------------------------

// Fields: 1 Name (text of 20), 2 Amount (number), 3 Count (long), 4 Notes
// (memo of 40).
inline void WritePeopleHeader(const std::string& dbhPath) {
  app::HeaderFile hf;
  ASSERT_TRUE(app::CreateHeaderFile(hf, dbhPath).Ok());
  hf.AddField("Del", app::LongField, 4);
  hf.AddField("Name", app::CharField, 21);
  hf.AddField("Amount", app::RealField, 6);
  hf.AddField("Count", app::LongField, 4);
  hf.AddField("Notes", app::MemoField, 41);
  ASSERT_TRUE(hf.FinishCreate().Ok());
  ASSERT_TRUE(hf.Close().Ok());
}

// The header and the default layout, as the layout designer leaves them.
inline void WritePeopleFiles(const std::string& stem, const std::string& description = "People") {
  WritePeopleHeader(stem + ".DBH");
  app::HeaderFile hf;
  ASSERT_TRUE(hf.Open(stem + ".DBH").Ok());
  hf.Close();
  app::FieldLayoutList list;
  app::BuildDefaultLayout(hf, list);
  app::WindowCornerArray corners{};
  ASSERT_TRUE(app::WriteInfFile(stem + ".INF", "2.18", description, corners, list).Ok());
}

struct Person {
  std::string name;
  double amount;
  int32_t count;
  std::string notes;
};

inline std::vector<Person> FourPeople() {
  return {
      {"smith", 9.5, 100, "likes tea"},
      {"Adams", 10.25, -3, "Zebra keeper"},
      {"jones", 1e12, 7, ""},  // its number key has 16 characters
      {"Brown", -2.0, 25, "a memo"},
  };
}

// The person as a record of the open database's header, in its WorkRecord.
inline void PutPerson(app::DatabaseFile& db, const Person& p) {
  const app::HeaderFile& h = app::CurrentHeaderFile;
  uint8_t* rec = db.WorkRecord();
  std::fill_n(rec, h.RecordLength(), uint8_t{0});
  app::PutCharText(h, rec, 1, p.name);
  app::PutRealValue(h, rec, 2, app::Real48FromDouble(p.amount));
  app::PutField(h, rec, &p.count, 3);
  app::PutMemoText(h, rec, 4, p.notes);
}

inline Person GetPerson(const uint8_t* rec) {
  const app::HeaderFile& h = app::CurrentHeaderFile;
  Person p;
  p.name = app::GetCharText(h, rec, 1);
  p.amount = app::Real48ToDouble(app::GetRealValue(h, rec, 2));
  p.count = static_cast<int32_t>(app::GetIntegerValue(h, rec, 3));
  p.notes = app::GetMemoText(h, rec, 4);
  return p;
}

inline void AddPeople(app::DatabaseFile& db, const std::vector<Person>& people) {
  for (const Person& p : people) {
    PutPerson(db, p);
    int32_t ref = 0;
    db.AddRecord(ref, db.WorkRecord());
    ASSERT_TRUE(engine::EngineStatus) << p.name << ": " << engine::EngineErrorCode;
  }
}

// A new database made through a session without a form: the new-database
// dialog names path, the designer writes the files, the form adds the people.
// The session's parts are the program's afterwards too.
template <class WriteFiles>
bool CreateThroughSession(const std::string& path, WriteFiles writeFiles, const std::vector<Person>& people) {
  app::TheProgram.SessionParts = app::DatabaseSessionParts{};
  app::TheProgram.SessionParts.NewDatabaseDialog = [path] {
    app::DatabaseDescription = "People";
    return path;
  };
  app::TheProgram.SessionParts.LayoutDesigner = [writeFiles](app::DatabaseFile&) {
    writeFiles();
    return true;
  };
  app::TheProgram.SessionParts.RunRecordForm = [people](app::DatabaseFile& db) { AddPeople(db, people); };
  auto db = std::make_unique<app::DatabaseFile>(app::TheProgram.ForDatabase());
  app::TheProgram.CurrentDatabase = db.get();
  const bool made = RunDatabaseSession(*db, app::CreateSession);
  app::TheProgram.CurrentDatabase = nullptr;
  return made;
}

// The names of the records in the order of key k, with their key texts.
inline std::vector<std::pair<std::string, std::string>> WalkKey(app::DatabaseFile& db, int k) {
  std::vector<std::pair<std::string, std::string>> out;
  uint8_t key[engine::KeyTextBytes] = {0};
  int32_t ref = 0;
  db.SeekKeyAtOrAfter(k, ref, key);
  std::vector<uint8_t> rec(app::CurrentHeaderFile.RecordLength());
  for (int guard = 0; engine::EngineStatus && guard < 1000; ++guard) {
    db.FetchRecord(ref, rec.data());
    if (!engine::EngineStatus) break;
    out.emplace_back(GetPerson(rec.data()).name, std::string(reinterpret_cast<char*>(key + 1), key[0]));
    db.StepKeyForward(k, ref, key);
  }
  engine::ClearEngineStatus();
  return out;
}

inline std::vector<std::string> Names(const std::vector<std::pair<std::string, std::string>>& walk) {
  std::vector<std::string> n;
  for (const auto& w : walk) n.push_back(w.first);
  return n;
}

}  // namespace dbfile_test
