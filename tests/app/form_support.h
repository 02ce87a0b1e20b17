// Helpers of the record form's tests: the small database of the session
// tests made on disk, then opened through the real session with the real
// record form, the test running either single commands or the form's own
// loop with scripted keys.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/formcommands.h"
#include "app/program.h"
#include "app/recordform.h"
#include "app/recordops.h"
#include "dbfile_support.h"
#include "kit/keys.h"

namespace form_test {

using namespace dbfile_test;

class FormTest : public ::testing::Test {
 public:
  void SetUp() override {
    EnsureEngine();
    Settings.NetworkType = 0;
    Settings.UseSaveMode = false;
    Settings.UseFieldDelimiters = true;
    path = dir / "PEOPLE.DAT";
    stem = dir / "PEOPLE";
    WindowCorners = WindowCornerArray{};
    FormParts = FormCommandParts{};
  }
  void TearDown() override {
    FormParts = FormCommandParts{};
    CurrentRecordForm.reset();
    FormMode = RecordFormMode::Viewing;
    ClickedMemoField = NoMemoField;
  }

  // The database with these records, made by a create session whose layout
  // designer writes the people's header and default layout.
  void MakeDatabase(const std::vector<Person>& people) {
    SessionParts = DatabaseSessionParts{};
    SessionParts.NewDatabaseDialog = [this] {
      DatabaseDescription = "People";
      return path;
    };
    SessionParts.LayoutDesigner = [this](DatabaseFile&) {
      WritePeopleFiles(stem);
      return true;
    };
    SessionParts.RunRecordForm = [&people](DatabaseFile& db) { AddPeople(db, people); };
    auto db = std::make_unique<DatabaseFile>();
    CurrentDatabase = db.get();
    ASSERT_TRUE(db->RunDatabaseSession(CreateSession)) << messages.All();
    CurrentDatabase = nullptr;
    messages.boxes.clear();
  }

  // Opens the database with the real record form; body runs in place of
  // the form's loop (it may run the loop itself). False when the session
  // stopped before the form.
  bool OpenWithForm(const std::function<void(DatabaseFile&, RecordForm&)>& body) {
    SessionParts = DatabaseSessionParts{};
    InstallRecordForm(TheProgram);
    bool ran = false;
    SessionParts.RunRecordForm = [&](DatabaseFile& db) {
      ran = true;
      EXPECT_NE(CurrentRecordForm, nullptr);
      if (CurrentRecordForm != nullptr) body(db, *CurrentRecordForm);
      CurrentRecordForm.reset();
    };
    CurrentDatabasePath = path;
    auto db = std::make_unique<DatabaseFile>();
    CurrentDatabase = db.get();
    db->RunDatabaseSession(OpenSession);
    CurrentDatabase = nullptr;
    EXPECT_EQ(db->Block, nullptr) << "no Fileblock is left open";
    return ran;
  }

  // The form's own loop over the scripted input.
  bool RunFormLoop() {
    return OpenWithForm([](DatabaseFile&, RecordForm& form) { RunRecordForm(form); });
  }

  // The records as stored, in the order of key k.
  std::vector<Person> Stored(int k = 1) {
    std::vector<Person> out;
    SessionParts = DatabaseSessionParts{};
    SessionParts.RunRecordForm = [&](DatabaseFile& db) {
      uint8_t key[KeyTextBytes] = {0};
      int32_t ref = 0;
      std::vector<uint8_t> rec(CurrentHeaderFile.RecordLength());
      db.SeekKeyAtOrAfter(k, ref, key);
      for (int guard = 0; EngineStatus && guard < 1000; ++guard) {
        db.FetchRecord(ref, rec.data());
        if (!EngineStatus) break;
        out.push_back(GetPerson(rec.data()));
        db.StepKeyForward(k, ref, key);
      }
      ClearEngineStatus();
    };
    CurrentDatabasePath = path;
    auto db = std::make_unique<DatabaseFile>();
    db->RunDatabaseSession(OpenSession);
    return out;
  }
  std::vector<std::string> StoredNames(int k = 1) {
    std::vector<std::string> names;
    for (const Person& p : Stored(k)) names.push_back(p.name);
    return names;
  }

  // The values on the form.
  static std::string Name(DatabaseFile& db) { return db.FormValues->SlotOf(1)->CharText.str(); }
  static std::string MemoPreview(DatabaseFile& db) { return db.FormValues->SlotOf(4)->MemoText.str(); }

  SessionScope scope;
  FakeMessages messages;
  frame_test::FrameSession screen;
  TempDir dir;
  std::string path, stem;
};

}  // namespace form_test
