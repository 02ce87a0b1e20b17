// The work on one database from open (or create) to close, with the record
// form replaced by the test: records put in through the object, the
// database closed and opened again, the refusals before anything opens.
#include <gtest/gtest.h>

#include "app/program.h"
#include "app/session.h"
#include "dbfile_support.h"
#include "engine/lifecycle.h"
#include "engine/rebuild.h"
#include "platform/dos/dos.h"

using namespace engine;
using namespace app;

using namespace dbfile_test;

namespace {

// Runs RunDatabaseSession on real files in a temporary directory, with callbacks in
// TheProgram.SessionParts standing in for the dialog, the designer and the form. Most tests first
// make a four-person database with a CreateSession run, then set CurrentDatabasePath, damage or
// hold a file, and run OpenSession. Run() builds a fresh DatabaseFile for each session, so what
// one session hands to the next goes through the files and the program's globals. User answers are
// queued in messages.answers before a run, and the boxes shown are read from messages.boxes after
// it. Another station is played by a second handle or Fileblock opened in the test itself.
class Session : public ::testing::Test {
 public:
  // Starts from a default parts table and fills in just three callbacks, so a test sets any other
  // part it needs itself. Both sharing settings are turned off here; a test of shared work turns
  // them on after this.
  void SetUp() override {
    EnsureEngine();
    Settings.NetworkType = 0;
    Settings.UseSaveMode = false;
    path = dir / "PEOPLE.DAT";
    stem = dir / "PEOPLE";
    TheProgram.SessionParts = DatabaseSessionParts{};
    // The path returned is the database to create, and an empty string means the user cancelled.
    // The description is set as a side effect, and the session is expected to write it to the .INF
    // file.
    TheProgram.SessionParts.NewDatabaseDialog = [this] {
      DatabaseDescription = "People";
      return path;
    };
    // The designer must leave the header and layout files on disk before it returns true, because
    // the create goes on from them. Returning false stops the create.
    TheProgram.SessionParts.LayoutDesigner = [this](DatabaseFile&) {
      designerRan = true;
      WritePeopleFiles(stem);
      return true;
    };
    TheProgram.SessionParts.GoFirstRecord = [this](DatabaseFile&) { ++firstRecordCalls; };
  }

  // One whole session in the given mode with the form's loop given.
  bool Run(uint8_t mode, std::function<void(DatabaseFile&)> form) {
    // Cleared for every run, so after a refused open a false value speaks of that run alone. The
    // other two counters are not cleared here: a test that runs twice must reset designerRan and
    // firstRecordCalls itself.
    formRan = false;
    // The callback holds form by reference and stays in the table after Run returns, when that
    // reference is no longer good. A test that calls RunDatabaseSession directly therefore has to
    // install its own RunRecordForm first. It is set before the DatabaseFile is made, so it is in
    // the table when ForDatabase() is called.
    TheProgram.SessionParts.RunRecordForm = [&](DatabaseFile& db) {
      formRan = true;
      EXPECT_NE(db.Block, nullptr);
      if (form) form(db);
    };
    auto* db = new DatabaseFile(TheProgram.ForDatabase());
    TheProgram.CurrentDatabase = db;
    const bool ok = RunDatabaseSession(*db, mode);
    // Checked before the delete and whatever the session returned, so every refusal, cut-off and
    // exception test also proves that the session closed its Fileblock. The object is gone when
    // Run returns, so a test can look at it only inside the form callback.
    EXPECT_EQ(db->Block, nullptr) << "no Fileblock is left open";
    delete db;
    TheProgram.CurrentDatabase = nullptr;
    return ok;
  }

  // Members are destroyed in reverse order, so scope, declared first, goes last, after the
  // directory, the screen and the messages.
  SessionScope scope;
  FakeMessages messages;
  frame_test::FrameSession screen;
  TempDir dir;
  std::string path, stem;
  bool designerRan = false;
  bool formRan = false;
  int firstRecordCalls = 0;
};

}  // namespace

TEST_F(Session, ACreatedDatabaseKeepsItsRecordsInEveryKeysOrder) {
  ASSERT_TRUE(Run(CreateSession, [](DatabaseFile& db) {
    EXPECT_EQ(db.FieldCount, 5);
    EXPECT_EQ(db.KeyCount, 4);
    // The sum is 76 bytes: the leading long, the name, the real amount, the long count and the
    // notes. The first field has no key, which is why five fields give four keys.
    EXPECT_EQ(db.RecordLength, 4 + 21 + 6 + 4 + 41);
    AddPeople(db, FourPeople());
  }));
  EXPECT_TRUE(designerRan);
  EXPECT_TRUE(formRan);
  EXPECT_EQ(firstRecordCalls, 1);
  for (const char* ext : {".DAT", ".IX", ".DBH", ".INF"}) EXPECT_TRUE(PathExists(stem + ext)) << ext;
  EXPECT_NE(ReadFileBytes(stem + ".INF").find("DatabaseDescription=People\r\n"), std::string::npos);

  CurrentDatabasePath = path;
  // Emptied so that finding "People" again after the open proves that it was read back from the
  // database's files and not left over from the create.
  DatabaseDescription.clear();
  std::vector<std::vector<std::pair<std::string, std::string>>> keys;
  std::vector<Person> stored;
  ASSERT_TRUE(Run(OpenSession, [&](DatabaseFile& db) {
    EXPECT_EQ(db.UsedRecordCount(), 4);
    for (int k = 1; k <= db.KeyCount; ++k) keys.push_back(WalkKey(db, k));
    int32_t ref = 0;
    uint8_t key[KeyTextBytes] = {0};
    db.SeekKeyAtOrAfter(1, ref, key);
    // EngineStatus is the loop's condition: the seek sets it for the first entry and each step for
    // the next, until the step after the fourth record fails. The step goes on from ref and key,
    // so the body must leave both alone.
    while (EngineStatus) {
      db.FetchRecord(ref, db.WorkRecord());
      stored.push_back(GetPerson(db.WorkRecord()));
      db.StepKeyForward(1, ref, key);
    }
  })) << messages.All();
  EXPECT_EQ(DatabaseDescription, "People");
  ASSERT_EQ(keys.size(), 4u);
  // Keys are texts: numbers sort by their characters, the empty memo first.
  using Walk = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(keys[0], (Walk{{"Adams", "ADAMS"}, {"Brown", "BROWN"}, {"jones", "JONES"}, {"smith", "SMITH"}}));
  // In text order '-' comes before the digits, so "-2.00" is first. "10.25" comes before
  // "1000000000000.00" because they differ at the third character, where '.' sorts below '0'.
  // "9.50" is last since '9' is above '1'.
  EXPECT_EQ(keys[1], (Walk{{"Brown", "-2.00"}, {"Adams", "10.25"}, {"jones", "1000000000000.00"}, {"smith", "9.50"}}));
  EXPECT_EQ(keys[2], (Walk{{"Adams", "-3"}, {"smith", "100"}, {"Brown", "25"}, {"jones", "7"}}));
  EXPECT_EQ(keys[3], (Walk{{"jones", ""}, {"Brown", "A MEMO"}, {"smith", "LIKES TEA"}, {"Adams", "ZEBRA KEEPER"}}));
  ASSERT_EQ(stored.size(), 4u);
  // The records were collected in key 1 order, so index 0 is Adams and index 2 is jones. Comparing
  // 1e12 exactly is sound: it is 244140625 times 2 to the 12th and needs just 28 significant bits.
  EXPECT_EQ(stored[2].name, "jones");
  EXPECT_EQ(stored[2].amount, 1e12);
  EXPECT_EQ(stored[0].count, -3);
  EXPECT_EQ(stored[0].notes, "Zebra keeper");
  EXPECT_TRUE(messages.boxes.empty()) << messages.All();
}

// A save file that no run left beside a sound database (junk, or a whole
// data file of an earlier database) is kept aside and the database opens;
// only one that another station holds refuses the open.
TEST_F(Session, ASaveFileOfNoRunIsKeptAsideAndOnlyOneHeldElsewhereRefusesTheOpen) {
  ASSERT_TRUE(Run(CreateSession, [](DatabaseFile& db) { AddPeople(db, FourPeople()); }));
  CurrentDatabasePath = path;
  const std::string dataBefore = ReadFileBytes(stem + ".DAT");
  const std::vector<std::string> people = {"Adams", "Brown", "jones", "smith"};
  struct Case {
    const char* name;
    std::string save;
  };
  // The data file and index stay whole in all three cases, so the open has nothing to ask and must
  // show no box. The last case is the first half of the real data file, so it begins with the same
  // bytes as a genuine one.
  const Case cases[] = {
      {"zeros", std::string(64, '\0')},
      {"ten bytes of junk", "0123456789"},
      {"an earlier data file", dataBefore.substr(0, dataBefore.size() / 2)},
  };
  for (const Case& c : cases) {
    WriteFileBytes(stem + ".SAV", c.save);
    messages.boxes.clear();
    std::vector<std::string> names;
    EXPECT_TRUE(Run(OpenSession, [&](DatabaseFile& db) { names = Names(WalkKey(db, 1)); })) << c.name;
    EXPECT_EQ(names, people) << c.name;
    EXPECT_TRUE(messages.boxes.empty()) << c.name << messages.All();
    EXPECT_FALSE(PathExists(stem + ".SAV")) << c.name;
    EXPECT_EQ(ReadFileBytes(stem + ".SA1"), c.save) << c.name;
    // Removed so that the next round's save file can take the .SA1 name again and its check cannot
    // be met by this round's copy.
    std::remove((stem + ".SA1").c_str());
  }

  WriteFileBytes(stem + ".SAV", std::string(64, '\0'));
  // The handle denies nothing to others, yet merely being open must be enough for the session to
  // treat the file as held. The same 64 zero bytes were set aside without a word when nobody held
  // them.
  const platform::dos::Result other =
      platform::dos::Open(stem + ".SAV", platform::dos::ReadWrite | platform::dos::DenyNone);
  ASSERT_TRUE(other.Ok());
  bool disposed = false;
  // These two parts are set to show the order of a refusal: the form is built first and the save
  // file is found held afterwards. The session must then dispose of the form although
  // RunRecordForm was never called.
  TheProgram.SessionParts.CreateRecordForm = [](DatabaseFile& db) { return db.LoadRecordDefinition(); };
  TheProgram.SessionParts.DisposeRecordForm = [&](DatabaseFile&) { disposed = true; };
  messages.boxes.clear();
  EXPECT_FALSE(Run(OpenSession, nullptr));
  EXPECT_FALSE(formRan);
  EXPECT_TRUE(disposed) << "the form that was built is disposed of";
  ASSERT_EQ(messages.boxes.size(), 1u) << messages.All();
  EXPECT_EQ(messages.boxes[0].title, " Error! ");
  EXPECT_EQ(messages.boxes[0].text,
            "The database is currently being rebuilt by another user.  Please try again later.");
  EXPECT_EQ(ReadFileBytes(stem + ".SAV"), std::string(64, '\0')) << "the save file is never erased";
  EXPECT_EQ(ReadFileBytes(stem + ".DAT"), dataBefore);
  platform::dos::Close(other.handle);
  // The test's own handle is closed by now, so any handle still counted would be one that the
  // refused session left open.
  EXPECT_EQ(platform::dos::OpenHandleCount(), 0u);
}

// A rebuild cut off at any write leaves files that the next open puts
// right when no other station has them: the records are all there, and the
// rebuild the open offers gives the database back whole.
TEST_F(Session, ARebuildCutOffAnywhereIsUndoneByTheNextOpen) {
  ASSERT_TRUE(Run(CreateSession, [](DatabaseFile& db) { AddPeople(db, FourPeople()); }));
  CurrentDatabasePath = path;
  const std::string data = ReadFileBytes(stem + ".DAT"), index = ReadFileBytes(stem + ".IX");
  int cutOff = 0, besideSaveFile = 0;
  // n is the write at which the crash comes, and each round starts from the same data file and
  // index. The loop ends at the first n that the whole run finishes without reaching, so 300 is
  // only an upper bound.
  for (uint32_t n = 1; n < 300; ++n) {
    WriteFileBytes(stem + ".DAT", data);
    WriteFileBytes(stem + ".IX", index);
    platform::dos::ClearFaults();
    platform::dos::CrashAtWrite(n);
    // The result is ignored, since a run that is cut off may end either way. The form closes the
    // database before it rebuilds, because the rebuild works on the files themselves. Writes made
    // outside the rebuild count too, so some cut-offs leave no save file.
    Run(OpenSession, [](DatabaseFile& db) {
      db.Close();
      db.RebuildIndex();
    });
    // Read before the faults are cleared. They must be cleared before the next Run, or the
    // recovery being tested would itself work on a crashed disk.
    const bool fired = platform::dos::Crashed();
    platform::dos::ClearFaults();
    if (!fired) break;
    ++cutOff;
    const bool saveLeft = PathExists(stem + ".SAV");
    besideSaveFile += saveLeft;
    messages.boxes.clear();
    messages.answers = {true, true};
    std::vector<std::string> names;
    EXPECT_TRUE(Run(OpenSession, [&](DatabaseFile& db) { names = Names(WalkKey(db, 1)); }))
        << "cut off at write " << n << messages.All();
    EXPECT_EQ(messages.Count(BeingRebuiltText), 0) << n;
    EXPECT_EQ(names, (std::vector<std::string>{"Adams", "Brown", "jones", "smith"})) << n << messages.All();
    // With a save file left behind, the rebuild has to be offered exactly once. Without one the
    // index may or may not be sound, so the number of questions is left open.
    if (saveLeft) {
      EXPECT_EQ(messages.Count(IndexMissingText), 1) << n << messages.All();
    }
    EXPECT_FALSE(PathExists(stem + ".SAV")) << n;
    EXPECT_FALSE(PathExists(stem + std::string(RebuildStemSuffix) + ".IX")) << n;
  }
  // Without these two checks the test would pass even if no crash ever came, or if none of them
  // left a save file.
  EXPECT_GT(cutOff, 5);
  EXPECT_GT(besideSaveFile, 2);
}

// Only a database whose files another station has open is being rebuilt.
TEST_F(Session, ASaveFileInUseElsewhereRefusesTheOpen) {
  ASSERT_TRUE(Run(CreateSession, [](DatabaseFile& db) { AddPeople(db, FourPeople()); }));
  CurrentDatabasePath = path;
  const std::string data = ReadFileBytes(stem + ".DAT");
  // Renaming gives the state in which the records exist only under the save name: there is no .DAT
  // at all while the old .IX is still there. An open that replaced or erased the .SAV would lose
  // them.
  ASSERT_EQ(std::rename((stem + ".DAT").c_str(), (stem + ".SAV").c_str()), 0);
  const platform::dos::Result other =
      platform::dos::Open(stem + ".SAV", platform::dos::ReadWrite | platform::dos::DenyNone);
  ASSERT_TRUE(other.Ok());
  messages.boxes.clear();
  EXPECT_FALSE(Run(OpenSession, nullptr));
  EXPECT_EQ(messages.Count(BeingRebuiltText), 1) << messages.All();
  EXPECT_EQ(ReadFileBytes(stem + ".SAV"), data);
  platform::dos::Close(other.handle);
  // Once it is closed there, the open puts the records back.
  messages.boxes.clear();
  messages.answers = {true};
  std::vector<std::string> names;
  EXPECT_TRUE(Run(OpenSession, [&](DatabaseFile& db) { names = Names(WalkKey(db, 1)); })) << messages.All();
  EXPECT_EQ(names.size(), 4u);
  EXPECT_FALSE(PathExists(stem + ".SAV"));
}

TEST_F(Session, ADatabaseWithoutLayoutFileOpensWithTheDefaultLayout) {
  ASSERT_TRUE(Run(CreateSession, [](DatabaseFile& db) { AddPeople(db, FourPeople()); }));
  ASSERT_EQ(std::remove((stem + ".INF").c_str()), 0);
  CurrentDatabasePath = path;
  std::vector<std::string> names;
  ASSERT_TRUE(Run(OpenSession, [&](DatabaseFile& db) {
    // The header's first field is not shown to the user, so five fields give four entries in the
    // list.
    EXPECT_EQ(TheProgram.FieldList.Count(), 4u);
    names = Names(WalkKey(db, 1));
  })) << messages.All();
  EXPECT_EQ(names, (std::vector<std::string>{"Adams", "Brown", "jones", "smith"}));
  // The open also writes the default layout to disk, with the field's name serving as its prompt.
  EXPECT_TRUE(PathExists(stem + ".INF"));
  EXPECT_NE(ReadFileBytes(stem + ".INF").find("FPrompt=Amount"), std::string::npos);
}

TEST_F(Session, ABadHeaderOrLayoutStopsTheOpenWithNothingOpen) {
  ASSERT_TRUE(Run(CreateSession, [](DatabaseFile& db) { AddPeople(db, FourPeople()); }));
  const std::string header = ReadFileBytes(stem + ".DBH");
  const std::string layout = ReadFileBytes(stem + ".INF");
  CurrentDatabasePath = path;
  struct Case {
    const char* name;
    std::function<void()> damage;
    std::string lastBox;
  };
  // The first case puts the bytes 65 00 at offset 2, which is 101 with the low byte first, one
  // over the limit. The string is built with a length of 2 because the literal would otherwise end
  // at its zero byte.
  const Case cases[] = {
      {"a field count over 100",
       [&] { WriteFileBytes(stem + ".DBH", header.substr(0, 2) + std::string("\x65\x00", 2) + header.substr(4)); },
       "Could not open header file!"},
      {"no header file", [&] { std::remove((stem + ".DBH").c_str()); }, "Could not open header file!"},
      {"an unknown template without a header",
       [&] {
         std::remove((stem + ".DBH").c_str());
         WriteFileBytes(stem + ".INF", "Template=NOPE001\r\n");
       },
       "The file " + stem + ".INF could not be read correctly!"},
      // A header of another shape than the data file's records.
      {"a header of one field less",
       [&] {
         // This header is valid in itself, so only a comparison with the data file can find it
         // out: its fields add up to 4 + 21 + 6 + 4 = 35 bytes against records of 76. The layout
         // is removed as well, so that the old one with its extra field plays no part.
         HeaderFile hf;
         ASSERT_TRUE(CreateHeaderFile(hf, stem + ".DBH").Ok());
         hf.AddField("Del", LongField, 4);
         hf.AddField("Name", CharField, 21);
         hf.AddField("Amount", RealField, 6);
         hf.AddField("Count", LongField, 4);
         ASSERT_TRUE(hf.FinishCreate().Ok());
         hf.Close();
         std::remove((stem + ".INF").c_str());
       },
       "The header file " + stem + ".DBH does not describe the records of " + path + "."},
  };
  for (const Case& c : cases) {
    // Both files are written back before each damage, so the cases do not add up and each box has
    // a single cause.
    WriteFileBytes(stem + ".DBH", header);
    WriteFileBytes(stem + ".INF", layout);
    c.damage();
    messages.boxes.clear();
    EXPECT_FALSE(Run(OpenSession, nullptr)) << c.name;
    EXPECT_FALSE(formRan) << c.name;
    ASSERT_FALSE(messages.boxes.empty()) << c.name;
    EXPECT_EQ(messages.boxes.back().text, c.lastBox) << c.name << ": " << messages.All();
    EXPECT_EQ(platform::dos::OpenHandleCount(), 0u) << c.name;
  }
  // Put right, the same database opens with its records.
  WriteFileBytes(stem + ".DBH", header);
  WriteFileBytes(stem + ".INF", layout);
  std::vector<std::string> names;
  EXPECT_TRUE(Run(OpenSession, [&](DatabaseFile& db) { names = Names(WalkKey(db, 1)); }));
  EXPECT_EQ(names.size(), 4u);
}

TEST_F(Session, ACancelledCreateTouchesNoFile) {
  WritePeopleFiles(stem, "Old");
  WriteFileBytes(stem + ".DIA", "old dialog file");
  // An empty path is the cancel. The old files must outlive it, so nothing may be erased until the
  // dialog has given a name.
  TheProgram.SessionParts.NewDatabaseDialog = [] { return std::string(); };
  EXPECT_FALSE(Run(CreateSession, nullptr));
  EXPECT_FALSE(designerRan);
  EXPECT_EQ(ReadFileBytes(stem + ".DIA"), "old dialog file");
  EXPECT_NE(ReadFileBytes(stem + ".INF").find("DatabaseDescription=Old"), std::string::npos);
  EXPECT_TRUE(messages.boxes.empty()) << messages.All();
}

TEST_F(Session, ACreateErasesTheOldFilesBeforeTheDesignerRuns) {
  WriteFileBytes(stem + ".DIA", "old dialog file");
  WriteFileBytes(stem + ".IX", "old index");
  // The checks run inside the designer because the order matters: files erased after it had run
  // would include those it had just written. A .DIA is also the journal that an open tries to
  // replay, so an old one must not stay beside a new database.
  TheProgram.SessionParts.LayoutDesigner = [this](DatabaseFile&) {
    EXPECT_FALSE(PathExists(stem + ".DIA"));
    EXPECT_FALSE(PathExists(stem + ".IX"));
    designerRan = true;
    WritePeopleFiles(stem);
    return true;
  };
  EXPECT_TRUE(Run(CreateSession, [](DatabaseFile& db) { EXPECT_EQ(db.UsedRecordCount(), 0); })) << messages.All();
  EXPECT_TRUE(designerRan);
  // A designer that gives no dialog stops the create.
  TheProgram.SessionParts.LayoutDesigner = [](DatabaseFile&) { return false; };
  EXPECT_FALSE(Run(CreateSession, nullptr));
  EXPECT_FALSE(formRan);
}

TEST_F(Session, ADatabaseInUseElsewhereIsNotReplaced) {
  ASSERT_TRUE(Run(CreateSession, [](DatabaseFile& db) { AddPeople(db, FourPeople()); }));
  const std::string header = ReadFileBytes(stem + ".DBH");
  const std::string data = ReadFileBytes(stem + ".DAT");
  // Another station works on it.
  Fileblock* other = nullptr;
  // The Fileblock is opened straight through the engine, outside any session, and stays open
  // during the create. The refusal must come before the designer and before any file is erased,
  // which the unchanged header and data file prove.
  FileblockOpen(other, stem, {.Net = true});
  ASSERT_TRUE(EngineStatus) << EngineErrorCode;
  messages.boxes.clear();
  // The first create set this flag and Run does not clear it.
  designerRan = false;
  EXPECT_FALSE(Run(CreateSession, nullptr));
  EXPECT_FALSE(designerRan);
  ASSERT_EQ(messages.boxes.size(), 1u) << messages.All();
  EXPECT_EQ(messages.boxes[0].text, "The database " + path + " is in use and cannot be replaced.");
  EXPECT_EQ(ReadFileBytes(stem + ".DBH"), header);
  EXPECT_EQ(ReadFileBytes(stem + ".DAT"), data);
  FileblockClose(other);
  EXPECT_TRUE(EngineStatus);
}

TEST_F(Session, AMissingIndexIsRebuiltWhenTheUserAgrees) {
  ASSERT_TRUE(Run(CreateSession, [](DatabaseFile& db) { AddPeople(db, FourPeople()); }));
  CurrentDatabasePath = path;
  // No comes first because it must leave the index missing. The ASSERT on the removal needs a file
  // to remove in both rounds, so the No round ends by writing an empty .IX that the Yes round
  // deletes at once.
  for (bool yes : {false, true}) {
    ASSERT_EQ(std::remove((stem + ".IX").c_str()), 0);
    messages.boxes.clear();
    messages.answers = {yes};
    std::vector<std::string> names;
    const bool ok = Run(OpenSession, [&](DatabaseFile& db) { names = Names(WalkKey(db, 1)); });
    ASSERT_FALSE(messages.boxes.empty());
    EXPECT_EQ(messages.boxes[0].title, " Error ");
    EXPECT_EQ(messages.boxes[0].text, "The database index is missing.  Rebuild it?");
    if (!yes) {
      // With no index there is nothing to browse by, so No refuses the open. Declining a rebuild
      // for changed key lengths is different: there the old index still works and the database
      // opens.
      EXPECT_FALSE(ok);
      EXPECT_FALSE(formRan);
      EXPECT_EQ(messages.boxes.size(), 1u) << messages.All();
      EXPECT_FALSE(PathExists(stem + ".IX"));
      // Put the index back for the Yes round.
      WriteFileBytes(stem + ".IX", "");
    } else {
      EXPECT_TRUE(ok) << messages.All();
      EXPECT_EQ(names, (std::vector<std::string>{"Adams", "Brown", "jones", "smith"}));
      EXPECT_TRUE(PathExists(stem + ".IX"));
    }
  }
}

TEST_F(Session, AnIndexWhoseKeyLengthChangedIsOfferedForRebuilding) {
  ASSERT_TRUE(Run(CreateSession, [](DatabaseFile& db) { AddPeople(db, FourPeople()); }));
  CurrentDatabasePath = path;
  // Key 1's pages now say 31 characters a key.
  std::string index = ReadFileBytes(stem + ".IX");
  ASSERT_GE(index.size(), 28u);
  // The value is 62 * 40 + 6 = 2486, or 0x09B6, so the loop stores B6 09 00 00 at offsets 12 to
  // 15, low byte first. The size check above keeps those offsets inside the file.
  const uint32_t pageBytes = 62 * (31 + 9) + 6;
  for (int i = 0; i < 4; ++i) index[size_t(12 + i)] = char((pageBytes >> (8 * i)) & 0xFF);
  WriteFileBytes(stem + ".IX", index);
  messages.answers = {true};
  std::vector<std::string> names;
  // Walking key 3, although key 1 was the one altered, shows that the whole index was rebuilt. The
  // order is that of the texts "-3", "100", "25" and "7".
  EXPECT_TRUE(Run(OpenSession, [&](DatabaseFile& db) { names = Names(WalkKey(db, 3)); })) << messages.All();
  ASSERT_FALSE(messages.boxes.empty());
  EXPECT_EQ(messages.boxes[0].text,
            "The maximum length of an index key has changed.  The index must be rebuilt.  Rebuild it?");
  EXPECT_EQ(messages.boxes.size(), 1u) << messages.All();
  EXPECT_EQ(names, (std::vector<std::string>{"Adams", "smith", "Brown", "jones"}));
}

// The index of a database made when number keys were 15 (real) and 10
// (long) characters long.
class ShortNumberKeys : public DatabaseFile {
 public:
  using DatabaseFile::DatabaseFile;
  // The base class fills in the lengths first, and the two number keys are then shortened; the
  // other way round it would overwrite them. Keys[] counts from 0, so entries 1 and 2 are keys 2
  // and 3. The values that no longer fit are "1000000000000.00" with 16 characters and
  // "-2147483648" with 11.
  void KeyLengths(KeyDefinitions& keys) override {
    DatabaseFile::KeyLengths(keys);
    keys.Keys[1].KeyLength = 15;
    keys.Keys[2].KeyLength = 10;
  }
};

TEST_F(Session, AnIndexWithShorterNumberKeysIsOfferedForRebuilding) {
  TheProgram.SessionParts.RunRecordForm = [](DatabaseFile& db) {
    AddPeople(db, {{"smith", 9.5, 100, "likes tea"}, {"Adams", 10.25, -3, "Zebra keeper"}});
  };
  // Run always makes a plain DatabaseFile, so this test does the same steps by hand with the
  // derived class. Only this create uses the short keys; the opens below go through Run and expect
  // the normal lengths.
  auto* made = new ShortNumberKeys(TheProgram.ForDatabase());
  TheProgram.CurrentDatabase = made;
  ASSERT_TRUE(RunDatabaseSession(*made, CreateSession)) << messages.All();
  delete made;
  TheProgram.CurrentDatabase = nullptr;
  CurrentDatabasePath = path;
  const Person extreme{"Clark", 1e12, INT32_MIN, ""};
  // Declined: the database opens with the index it has.
  messages.boxes.clear();
  messages.answers = {false};
  std::vector<std::string> names;
  EXPECT_TRUE(Run(OpenSession, [&](DatabaseFile& db) { names = Names(WalkKey(db, 3)); }));
  EXPECT_TRUE(formRan);
  ASSERT_EQ(messages.boxes.size(), 1u) << messages.All();
  EXPECT_EQ(messages.boxes[0].title, " Error ");
  EXPECT_EQ(messages.boxes[0].text,
            "The maximum length of an index key has changed.  The index must be rebuilt.  Rebuild it?");
  EXPECT_EQ(names, (std::vector<std::string>{"Adams", "smith"}));
  // Rebuilt: every value has room in its key.
  messages.boxes.clear();
  messages.answers = {true};
  std::vector<std::pair<std::string, std::string>> amounts, counts;
  EXPECT_TRUE(Run(OpenSession, [&](DatabaseFile& db) {
    // Clark goes in after the rebuild, and both of his number keys come back whole, which needs
    // the longer keys. The quiet open at the end shows that the new lengths are in the index on
    // disk.
    AddPeople(db, {extreme});
    amounts = WalkKey(db, 2);
    counts = WalkKey(db, 3);
  })) << messages.All();
  EXPECT_EQ(messages.boxes.size(), 1u) << messages.All();
  using Walk = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(amounts, (Walk{{"Adams", "10.25"}, {"Clark", "1000000000000.00"}, {"smith", "9.50"}}));
  EXPECT_EQ(counts, (Walk{{"Clark", "-2147483648"}, {"Adams", "-3"}, {"smith", "100"}}));
  // Opened again: nothing to offer.
  messages.boxes.clear();
  EXPECT_TRUE(Run(OpenSession, nullptr));
  EXPECT_TRUE(messages.boxes.empty()) << messages.All();
}

// A journal that cannot be put back: kept aside under another name when the
// user agrees, and the index built anew from the data file.
TEST_F(Session, AJournalThatCannotBeReplayedIsKeptAsideAndTheIndexRebuilt) {
  ASSERT_TRUE(Run(CreateSession, [](DatabaseFile& db) { AddPeople(db, FourPeople()); }));
  CurrentDatabasePath = path;
  // The word 3000 starts no record a journal holds.
  const std::string journal = std::string("\0\xB8\x0B", 3) + std::string(40, '\x55');
  // The journal is the bytes 00 B8 0B, where B8 0B is 3000 with the low byte first, followed by
  // forty bytes of 55. It is built with an explicit length because it begins with a zero byte.
  WriteFileBytes(stem + ".DIA", journal);
  // With .BAD already taken, the journal has to go to the next free name, .BA1, and the older file
  // must keep its contents.
  WriteFileBytes(stem + ".BAD", "an older one");
  const std::string question =
      "The journal in PEOPLE.DIA cannot be replayed.  Keep it as PEOPLE.BA1 and rebuild the index from the data file?";
  // Declined: nothing is touched, and the next open asks again.
  messages.answers = {false};
  EXPECT_FALSE(Run(OpenSession, nullptr));
  EXPECT_FALSE(formRan);
  ASSERT_EQ(messages.boxes.size(), 1u) << messages.All();
  EXPECT_EQ(messages.boxes[0].title, " Error ");
  EXPECT_EQ(messages.boxes[0].text, question);
  EXPECT_EQ(ReadFileBytes(stem + ".DIA"), journal);
  EXPECT_FALSE(PathExists(stem + ".BA1"));
  EXPECT_EQ(platform::dos::OpenHandleCount(), 0u);
  messages.boxes.clear();
  messages.answers = {true};
  std::vector<std::string> names;
  EXPECT_TRUE(Run(OpenSession, [&](DatabaseFile& db) { names = Names(WalkKey(db, 1)); })) << messages.All();
  // One question covers both steps: after the Yes the index is rebuilt without the separate box
  // about a missing index.
  ASSERT_EQ(messages.boxes.size(), 1u) << messages.All();
  EXPECT_EQ(messages.boxes[0].text, question);
  EXPECT_EQ(names, (std::vector<std::string>{"Adams", "Brown", "jones", "smith"}));
  EXPECT_EQ(ReadFileBytes(stem + ".BA1"), journal);
  EXPECT_EQ(ReadFileBytes(stem + ".BAD"), "an older one");
  EXPECT_FALSE(PathExists(stem + ".DIA"));
  messages.boxes.clear();
  EXPECT_TRUE(Run(OpenSession, nullptr));
  EXPECT_TRUE(messages.boxes.empty()) << messages.All();
}

// A data file cut inside its last record: the rebuild keeps the whole
// records and says how many of them there are.
TEST_F(Session, ARebuildOfADataFileCutShortSaysHowManyRecordsItKept) {
  ASSERT_TRUE(Run(CreateSession, [](DatabaseFile& db) { AddPeople(db, FourPeople()); }));
  CurrentDatabasePath = path;
  std::string data = ReadFileBytes(stem + ".DAT");
  // Records are 76 bytes long, so losing 10 spoils only the last one in the file, Brown's, and
  // leaves three whole. The .IX is still there, yet the open offers the rebuild in the words used
  // for a missing index.
  data.resize(data.size() - 10);
  WriteFileBytes(stem + ".DAT", data);
  messages.answers = {true};
  std::vector<std::string> names;
  ASSERT_TRUE(Run(OpenSession, [&](DatabaseFile& db) { names = Names(WalkKey(db, 1)); })) << messages.All();
  // One answer was queued for two boxes: the first is a question, the second a warning that only
  // informs.
  ASSERT_EQ(messages.boxes.size(), 2u) << messages.All();
  EXPECT_EQ(messages.boxes[0].text, "The database index is missing.  Rebuild it?");
  EXPECT_EQ(messages.boxes[1].title, " Warning ");
  EXPECT_EQ(messages.boxes[1].text,
            "The database index was rebuilt with 3 of the 4 records.  The others were missing from the data file.");
  EXPECT_EQ(names, (std::vector<std::string>{"Adams", "jones", "smith"}));
  // A rebuild that loses nothing says nothing more.
  ASSERT_EQ(std::remove((stem + ".IX").c_str()), 0);
  messages.boxes.clear();
  messages.answers = {true};
  ASSERT_TRUE(Run(OpenSession, nullptr));
  EXPECT_EQ(messages.boxes.size(), 1u) << messages.All();
}

TEST_F(Session, MemoryRunningOutInTheFormEndsTheWorkWithNothingOpen) {
  ASSERT_TRUE(Run(CreateSession, [](DatabaseFile& db) { AddPeople(db, FourPeople()); }));
  CurrentDatabasePath = path;
  messages.boxes.clear();
  // The session itself has to catch the exception, since nothing in Run does. It must close the
  // database, show one box and return false.
  EXPECT_FALSE(Run(OpenSession, [](DatabaseFile&) { throw std::bad_alloc(); }));
  ASSERT_EQ(messages.boxes.size(), 1u) << messages.All();
  EXPECT_EQ(messages.boxes[0].text, "Out Of Memory");
  EXPECT_EQ(platform::dos::OpenHandleCount(), 0u);
  // The database is as it was.
  std::vector<std::string> names;
  EXPECT_TRUE(Run(OpenSession, [&](DatabaseFile& db) { names = Names(WalkKey(db, 1)); }));
  EXPECT_EQ(names.size(), 4u);
}

TEST_F(Session, ADatabaseTheEngineCannotCreateSaysWhy) {
  // One text field of 10: records shorter than the data file's header.
  TheProgram.SessionParts.LayoutDesigner = [this](DatabaseFile&) {
    HeaderFile hf;
    EXPECT_TRUE(CreateHeaderFile(hf, stem + ".DBH").Ok());
    // The fields add up to 14 bytes. The header file is valid, so the create gets past it and
    // fails only when the engine is asked to make the data file.
    hf.AddField("Del", LongField, 4);
    hf.AddField("Code", CharField, 10);
    EXPECT_TRUE(hf.FinishCreate().Ok());
    hf.Close();
    return true;
  };
  EXPECT_FALSE(Run(CreateSession, nullptr));
  EXPECT_FALSE(formRan);
  ASSERT_EQ(messages.boxes.size(), 2u) << messages.All();
  // rfind with position 0 tests only how the title begins, so the error number after it is left
  // open. The engine's box comes first, then the program's box naming the file.
  EXPECT_EQ(messages.boxes[0].title.rfind(" Isam Error # ", 0), 0u) << messages.All();
  EXPECT_EQ(messages.boxes[1].text, "The file " + path + " could not be created.");
  EXPECT_EQ(platform::dos::OpenHandleCount(), 0u);
}

TEST_F(Session, ASharedSaveModeDatabaseKeepsItsRecordsToo) {
  // Set after SetUp has turned sharing off, and left on for the open as well, so both sessions
  // work in shared save mode.
  Settings.NetworkType = 2;
  Settings.UseSaveMode = true;
  ASSERT_TRUE(Run(CreateSession, [](DatabaseFile& db) {
    EXPECT_TRUE(db.IsShared());
    AddPeople(db, FourPeople());
  })) << messages.All();
  CurrentDatabasePath = path;
  std::vector<std::string> names;
  ASSERT_TRUE(Run(OpenSession, [&](DatabaseFile& db) { names = Names(WalkKey(db, 2)); })) << messages.All();
  EXPECT_EQ(names, (std::vector<std::string>{"Brown", "Adams", "jones", "smith"}));
  EXPECT_TRUE(messages.boxes.empty()) << messages.All();
}

TEST_F(Session, ADatabaseFileWorksWithThePartsItWasMadeWith) {
  // The program's table runs a form of its own; an object made with another
  // table calls that one's.
  ASSERT_TRUE(Run(CreateSession, nullptr)) << messages.All();
  // The create has just set the flag and counted one GoFirstRecord call. Both are reset so that
  // what follows speaks only of the object made with its own table.
  formRan = false;
  firstRecordCalls = 0;
  DatabaseSessionParts own;
  bool ownFormRan = false;
  own.RunRecordForm = [&](DatabaseFile& db) {
    ownFormRan = true;
    EXPECT_NE(db.Block, nullptr);
  };
  // This also replaces the callback left by Run, whose reference to its form argument ended when
  // Run returned.
  TheProgram.SessionParts.RunRecordForm = [this](DatabaseFile&) { formRan = true; };
  CurrentDatabasePath = path;
  DatabaseFile db(TheProgram.ForDatabase(own));
  TheProgram.CurrentDatabase = &db;
  EXPECT_TRUE(RunDatabaseSession(db, OpenSession)) << messages.All();
  // db lives on the stack, so the program's pointer to it is cleared before the test ends.
  TheProgram.CurrentDatabase = nullptr;
  EXPECT_TRUE(ownFormRan);
  EXPECT_FALSE(formRan);
  EXPECT_EQ(firstRecordCalls, 0) << "the program's GoFirstRecord is not the object's";
}
