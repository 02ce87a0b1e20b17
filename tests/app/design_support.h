// Helpers of the restructure and designer tests: the people database made
// and read back through the real database object, and the fields of its
// header as the designer stages them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/mainbody.h"
#include "app/program.h"
#include "app/restructure.h"
#include "dbfile_support.h"

namespace design_test {

using namespace dbfile_test;

inline std::vector<app::StagedField> PeopleFields() {
  return {{"Name", app::CharField, 21},
          {"Amount", app::RealField, 6},
          {"Count", app::LongField, 4},
          {"Notes", app::MemoField, 41}};
}

// What a database holds, read back through a fresh object.
struct Contents {
  bool opened = false;
  uint16_t fieldCount = 0;
  int32_t recordLength = 0;
  std::vector<std::vector<uint8_t>> records;   // in key-1 order
  std::vector<std::vector<std::string>> keys;  // key texts of each key, in its order
};

// Opens CurrentDatabasePath (agreeing to rebuild a missing index), reads
// every record by key 1 and every key's texts, and closes it again.
inline Contents ReadDatabase(FakeMessages& messages) {
  Contents c;
  auto* db = new app::DatabaseFile(app::TheProgram.ForDatabase());
  db->OwnsFormState = true;
  app::HeaderFilePath = app::DatabaseStem(app::CurrentDatabasePath) + ".DBH";
  for (int i = 0; i < 4; ++i) messages.answers.push_back(true);
  if (db->LoadRecordDefinition() && db->OpenFileblock(app::CurrentDatabasePath)) {
    c.opened = true;
    c.fieldCount = db->FieldCount;
    c.recordLength = db->RecordLength;
    for (int k = 1; k <= db->KeyCount; ++k) {
      std::vector<std::string> texts;
      uint8_t key[engine::KeyTextBytes] = {0};
      int32_t ref = 0;
      db->SeekKeyAtOrAfter(k, ref, key);
      for (int guard = 0; engine::EngineStatus && guard < 1000; ++guard) {
        texts.emplace_back(reinterpret_cast<char*>(key + 1), key[0]);
        if (k == 1) {
          std::vector<uint8_t> rec(static_cast<std::size_t>(db->RecordLength));
          db->FetchRecord(ref, rec.data());
          if (!engine::EngineStatus) break;
          c.records.push_back(rec);
        }
        db->StepKeyForward(k, ref, key);
      }
      engine::ClearEngineStatus();
      c.keys.push_back(texts);
    }
    db->CloseDatabase();
  }
  messages.answers.clear();
  delete db;
  app::CurrentHeaderFile.Destroy();
  return c;
}

// The people database at path with the given people, closed.
inline void MakePeopleDatabase(const std::string& path, const std::vector<Person>& people) {
  const std::string stem = app::DatabaseStem(path);
  WritePeopleFiles(stem);
  app::CurrentDatabasePath = path;
  app::HeaderFilePath = stem + ".DBH";
  auto* db = new app::DatabaseFile(app::TheProgram.ForDatabase());
  db->OwnsFormState = true;
  ASSERT_TRUE(db->LoadRecordDefinition());
  ASSERT_TRUE(db->CreateFileblock(path));
  AddPeople(*db, people);
  ASSERT_TRUE(db->CloseDatabase());
  delete db;
  app::CurrentHeaderFile.Destroy();
}

// The layout list as the designer holds it for the people database.
inline void LoadPeopleLayout(const std::string& stem) {
  app::HeaderFile h;
  ASSERT_TRUE(h.Open(stem + ".DBH").Ok());
  h.Close();
  app::TheProgram.FieldList.Clear();
  uint8_t n = 0;
  ASSERT_TRUE(app::ReadInfFields(stem + ".INF", &h, app::TheProgram.FieldList, n).Ok());
}

}  // namespace design_test
