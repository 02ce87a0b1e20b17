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
#include "app/programparts.h"
#include "app/recordform.h"
#include "app/recordops.h"
#include "app/session.h"
#include "dbfile_support.h"
#include "kit/keys.h"

namespace form_test {

using namespace dbfile_test;

class FormTest : public ::testing::Test {
 public:
  void SetUp() override {
    EnsureEngine();
    app::Settings.NetworkType = 0;
    app::Settings.UseSaveMode = false;
    app::Settings.UseFieldDelimiters = true;
    path = dir / "PEOPLE.DAT";
    stem = dir / "PEOPLE";
    app::WindowCorners = app::WindowCornerArray{};
    app::TheProgram.FormParts = app::FormCommandParts{};
  }
  void TearDown() override {
    app::TheProgram.FormParts = app::FormCommandParts{};
    app::TheProgram.CurrentRecordForm.reset();
    app::TheProgram.FormMode = app::RecordFormMode::Viewing;
    app::ClickedMemoField = app::NoMemoField;
  }

  // The database with these records, made by a create session whose layout
  // designer writes the people's header and default layout.
  void MakeDatabase(const std::vector<Person>& people) {
    ASSERT_TRUE(CreateThroughSession(
        path, [this] { WritePeopleFiles(stem); }, people))
        << messages.All();
    messages.boxes.clear();
  }

  // Opens the database with the real record form; body runs in place of
  // the form's loop (it may run the loop itself). False when the session
  // stopped before the form.
  bool OpenWithForm(const std::function<void(app::DatabaseFile&, app::RecordForm&)>& body) {
    app::TheProgram.SessionParts = app::DatabaseSessionParts{};
    app::InstallRecordForm(app::TheProgram);
    bool ran = false;
    app::TheProgram.SessionParts.RunRecordForm = [&](app::DatabaseFile& db) {
      ran = true;
      EXPECT_NE(app::TheProgram.CurrentRecordForm, nullptr);
      if (app::TheProgram.CurrentRecordForm != nullptr) body(db, *app::TheProgram.CurrentRecordForm);
      app::TheProgram.CurrentRecordForm.reset();
    };
    app::CurrentDatabasePath = path;
    auto db = std::make_unique<app::DatabaseFile>(app::TheProgram.ForDatabase());
    app::TheProgram.CurrentDatabase = db.get();
    RunDatabaseSession(*db, app::OpenSession);
    app::TheProgram.CurrentDatabase = nullptr;
    EXPECT_EQ(db->Block, nullptr) << "no Fileblock is left open";
    return ran;
  }

  // The form's own loop over the scripted input.
  bool RunFormLoop() {
    return OpenWithForm([](app::DatabaseFile&, app::RecordForm& form) { app::RunRecordForm(form); });
  }

  // The records as stored, in the order of key k.
  std::vector<Person> Stored(int k = 1) {
    std::vector<Person> out;
    app::TheProgram.SessionParts = app::DatabaseSessionParts{};
    app::TheProgram.SessionParts.RunRecordForm = [&](app::DatabaseFile& db) {
      uint8_t key[engine::KeyTextBytes] = {0};
      int32_t ref = 0;
      std::vector<uint8_t> rec(app::CurrentHeaderFile.RecordLength());
      db.SeekKeyAtOrAfter(k, ref, key);
      for (int guard = 0; engine::EngineStatus && guard < 1000; ++guard) {
        db.FetchRecord(ref, rec.data());
        if (!engine::EngineStatus) break;
        out.push_back(GetPerson(rec.data()));
        db.StepKeyForward(k, ref, key);
      }
      engine::ClearEngineStatus();
    };
    app::CurrentDatabasePath = path;
    auto db = std::make_unique<app::DatabaseFile>(app::TheProgram.ForDatabase());
    RunDatabaseSession(*db, app::OpenSession);
    return out;
  }
  std::vector<std::string> StoredNames(int k = 1) {
    std::vector<std::string> names;
    for (const Person& p : Stored(k)) names.push_back(p.name);
    return names;
  }

  // The values on the form.
  static std::string Name(app::DatabaseFile& db) { return db.FormValues->SlotOf(1)->CharText.Str(); }
  static std::string MemoPreview(app::DatabaseFile& db) { return db.FormValues->SlotOf(4)->MemoText.Str(); }

  SessionScope scope;
  FakeMessages messages;
  frame_test::FrameSession screen;
  TempDir dir;
  std::string path, stem;
};

}  // namespace form_test
