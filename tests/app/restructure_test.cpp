// Restructuring a database of real records: a field added, removed, made
// shorter or longer, every record's other values kept and every key built
// anew; and the refusals, failures and cut-off runs that must leave the
// header and the data file in agreement.
#include <gtest/gtest.h>

#include "design_support.h"
#include "engine/formats.h"
#include "engine/lifecycle.h"
#include "platform/dos/dos.h"

#include <filesystem>

using namespace engine;
using namespace app;

using namespace design_test;
namespace dos = platform::dos;

namespace {

class Restructure : public ::testing::Test {
 public:
  void SetUp() override {
    EnsureEngine();
    Settings.NetworkType = 0;
    Settings.UseSaveMode = false;
    path = dir / "PEOPLE.DAT";
    stem = dir / "PEOPLE";
    MakePeopleDatabase(path, FourPeople());
    CurrentDatabasePath = path;
    HeaderFilePath = stem + ".DBH";
    LoadPeopleLayout(stem);
    messages.boxes.clear();
  }
  void TearDown() override {
    dos::ClearFaults();
    TheProgram.FieldList.Clear();
  }

  // The header the designer would stage for these fields, then the run.
  template <class Converter, class... Args>
  bool Convert(const std::vector<StagedField>& fields, Args... args) {
    EXPECT_TRUE(WriteHeaderFileAt(StagedHeaderPath(), fields));
    Converter c(TheProgram.ForDatabase(), args...);
    const bool ok = c.Run();
    EXPECT_EQ(c.Block, nullptr);
    replaced = c.HeaderReplaced;
    return ok;
  }

  // The people in key-1 order as the header now on disk reads them.
  std::vector<Person> People(const Contents& c) {
    HeaderFile h;
    EXPECT_TRUE(h.Open(stem + ".DBH").Ok());
    h.Close();
    std::vector<Person> out;
    for (const auto& rec : c.records) {
      Person p;
      p.name = GetCharText(h, rec.data(), 1);
      p.amount = Real48ToDouble(GetRealValue(h, rec.data(), 2));
      p.count = static_cast<int32_t>(GetIntegerValue(h, rec.data(), 3));
      p.notes = GetMemoText(h, rec.data(), 4);
      out.push_back(p);
    }
    return out;
  }

  static std::vector<Person> Sorted() {
    std::vector<Person> p = FourPeople();
    std::sort(p.begin(), p.end(), [](const Person& a, const Person& b) {
      std::string x = a.name, y = b.name;
      for (char& ch : x) ch = char(std::toupper(ch));
      for (char& ch : y) ch = char(std::toupper(ch));
      return x < y;
    });
    return p;
  }

  void ExpectPeople(const std::vector<Person>& got, const std::vector<Person>& want, size_t nameCut = 255) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].name, want[i].name.substr(0, nameCut)) << i;
      EXPECT_EQ(got[i].amount, want[i].amount) << i;
      EXPECT_EQ(got[i].count, want[i].count) << i;
      EXPECT_EQ(got[i].notes, want[i].notes) << i;
    }
  }

  SessionScope scope;
  FakeMessages messages;
  frame_test::FrameSession screen;
  TempDir dir;
  std::string path, stem;
  bool replaced = false;
};

}  // namespace

TEST_F(Restructure, AnAddedMemoIsEmptyInEveryRecordAndHasItsKey) {
  std::vector<StagedField> fields = PeopleFields();
  fields.push_back({"Remarks", MemoField, 31});
  FieldLayout extra;
  extra.FType = MemoKind;
  extra.FLength = 30;
  extra.Deleted = false;
  TheProgram.FieldList.Append(extra);
  ASSERT_TRUE(Convert<FieldAddConverter>(fields, uint16_t(31))) << messages.All();
  EXPECT_TRUE(replaced);
  EXPECT_FALSE(PathExists(stem + ".TMP"));
  EXPECT_TRUE(messages.Count("Database reorganized successfully!") == 1) << messages.All();

  const Contents c = ReadDatabase(messages);
  ASSERT_TRUE(c.opened) << messages.All();
  EXPECT_EQ(c.fieldCount, 6);
  EXPECT_EQ(c.recordLength, 76 + 31);
  ExpectPeople(People(c), Sorted());
  ASSERT_EQ(c.keys.size(), 5u);
  EXPECT_EQ(c.keys[4], std::vector<std::string>(4, ""));
  EXPECT_EQ(c.keys[3], (std::vector<std::string>{"", "A MEMO", "LIKES TEA", "ZEBRA KEEPER"}));
}

TEST_F(Restructure, ARemovedFieldMovesTheLaterOnesForwardAndTheirKeysDown) {
  std::vector<StagedField> fields = PeopleFields();
  fields.erase(fields.begin() + 1);  // Amount
  ASSERT_TRUE(Convert<FieldDeleteConverter>(fields, uint8_t(2), uint16_t(6))) << messages.All();
  const Contents c = ReadDatabase(messages);
  ASSERT_TRUE(c.opened) << messages.All();
  EXPECT_EQ(c.fieldCount, 4);
  HeaderFile h;
  ASSERT_TRUE(h.Open(stem + ".DBH").Ok());
  h.Close();
  const std::vector<Person> want = Sorted();
  ASSERT_EQ(c.records.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(GetCharText(h, c.records[i].data(), 1), want[i].name);
    EXPECT_EQ(GetIntegerValue(h, c.records[i].data(), 2), want[i].count);
    EXPECT_EQ(GetMemoText(h, c.records[i].data(), 3), want[i].notes);
  }
  ASSERT_EQ(c.keys.size(), 3u);
  EXPECT_EQ(c.keys[1], (std::vector<std::string>{"-3", "100", "25", "7"}));
}

TEST_F(Restructure, ALengthChangeCutsOrKeepsTheTexts) {
  struct Case {
    uint16_t size;
    size_t kept;
  };
  for (const Case& k : {Case{6, 5}, Case{41, 255}}) {
    SCOPED_TRACE(k.size);
    MakePeopleDatabase(path, FourPeople());
    std::vector<StagedField> fields = PeopleFields();
    fields[0].Size = k.size;
    ASSERT_TRUE(Convert<FieldChangeConverter>(fields)) << messages.All();
    const Contents c = ReadDatabase(messages);
    ASSERT_TRUE(c.opened) << messages.All();
    EXPECT_EQ(c.recordLength, 76 - 21 + k.size);
    ExpectPeople(People(c), Sorted(), k.kept);
    EXPECT_EQ(c.keys[0], (std::vector<std::string>{"ADAMS", "BROWN", "JONES", "SMITH"}));
  }
}

TEST_F(Restructure, DeletedRecordsDoNotReachTheNewFile) {
  {
    auto* db = new DatabaseFile(TheProgram.ForDatabase());
    db->OwnsFormState = true;
    ASSERT_TRUE(db->LoadRecordDefinition());
    ASSERT_TRUE(db->OpenFileblock(path));
    uint8_t key[KeyTextBytes] = {0};
    int32_t ref = 0;
    db->SeekKeyAtOrAfter(1, ref, key);  // Adams
    db->FetchRecord(ref, db->WorkRecord());
    db->DeleteRecord(ref, db->WorkRecord());
    ASSERT_TRUE(EngineStatus);
    ASSERT_TRUE(db->CloseDatabase());
    delete db;
  }
  LoadPeopleLayout(stem);
  std::vector<StagedField> fields = PeopleFields();
  fields[3].Size = 80;
  ASSERT_TRUE(Convert<FieldChangeConverter>(fields)) << messages.All();
  const Contents c = ReadDatabase(messages);
  std::vector<Person> want = Sorted();
  want.erase(want.begin());
  ExpectPeople(People(c), want);
}

// Every refusal and failure before the records are in the new layout leaves
// the old header and data file, and no staged header.
TEST_F(Restructure, AFailedRunLeavesTheOldHeaderAndRecords) {
  const std::string oldHeader = ReadFileBytes(stem + ".DBH");
  std::vector<StagedField> longer = PeopleFields();
  longer[0].Size = 31;
  struct Case {
    const char* name;
    std::function<void()> before, after;
    const char* message;
  };
  DatabaseFile* other = nullptr;
  const Case cases[] = {
      {"a save file is there", [&] { WriteFileBytes(stem + ".SAV", "records"); },
       [&] {
         EXPECT_EQ(ReadFileBytes(stem + ".SAV"), "records");
         std::remove((stem + ".SAV").c_str());
       },
       BeingRebuiltText},
      {"another station has it open",
       [&] {
         other = new DatabaseFile(TheProgram.ForDatabase());
         other->OwnsFormState = true;
         ASSERT_TRUE(other->LoadRecordDefinition());
         ASSERT_TRUE(other->OpenFileblock(path));
       },
       [&] {
         other->CloseDatabase();
         delete other;
         other = nullptr;
         LoadPeopleLayout(stem);
       },
       "Could not reorganize data file."},
      {"the new file cannot be created",
       [] {
         dos::InjectFault({dos::Op::Create, 1, dos::AccessDenied, true});
       },
       [] { dos::ClearFaults(); }, "Could not reorganize data file."},
      {"a write fails",
       [] {
         dos::InjectFault({dos::Op::Write, 3, dos::DiskFull});
       },
       [] { dos::ClearFaults(); }, "Could not reorganize data file."},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    messages.boxes.clear();
    ASSERT_TRUE(WriteHeaderFileAt(StagedHeaderPath(), longer));
    k.before();
    FieldChangeConverter conv(TheProgram.ForDatabase());
    EXPECT_FALSE(conv.Run());
    EXPECT_EQ(conv.Block, nullptr);
    k.after();
    EXPECT_EQ(messages.Count(k.message), 1) << messages.All();
    EXPECT_EQ(messages.Count("Database reorganized successfully!"), 0);
    EXPECT_FALSE(PathExists(stem + ".TMP"));
    EXPECT_EQ(ReadFileBytes(stem + ".DBH"), oldHeader);
    const Contents c = ReadDatabase(messages);
    ASSERT_TRUE(c.opened) << messages.All();
    ExpectPeople(People(c), Sorted());
  }
}

TEST_F(Restructure, HeadersThatDoNotFitTheConversionAreRefused) {
  std::vector<StagedField> fields = PeopleFields();
  fields[1].Type = LongField;  // a kind that the change converter cannot convert
  EXPECT_FALSE(Convert<FieldChangeConverter>(fields));
  fields = PeopleFields();
  fields.push_back({"X", CharField, 11});
  EXPECT_FALSE(Convert<FieldAddConverter>(fields, uint16_t(12)));  // the wrong size
  EXPECT_FALSE(Convert<FieldDeleteConverter>(PeopleFields(), uint8_t(2), uint16_t(6)));
  EXPECT_EQ(messages.Count("Could not reorganize data file."), 3) << messages.All();
  const Contents c = ReadDatabase(messages);
  ASSERT_TRUE(c.opened);
  ExpectPeople(People(c), Sorted());
}

// The database's header unreadable: the add and delete runs name it as the
// header file, the length change as the old one beside the new.
TEST_F(Restructure, AnUnreadableHeaderIsNamedAsTheRunSeesIt) {
  const std::string header = ReadFileBytes(stem + ".DBH");
  ASSERT_EQ(std::remove((stem + ".DBH").c_str()), 0);
  std::vector<StagedField> added = PeopleFields();
  added.push_back({"X", CharField, 11});
  EXPECT_FALSE(Convert<FieldAddConverter>(added, uint16_t(11)));
  EXPECT_FALSE(Convert<FieldDeleteConverter>(PeopleFields(), uint8_t(2), uint16_t(6)));
  EXPECT_FALSE(Convert<FieldChangeConverter>(PeopleFields()));
  ASSERT_EQ(messages.boxes.size(), 3u) << messages.All();
  EXPECT_EQ(messages.boxes[0].text, "Could not open header file!");
  EXPECT_EQ(messages.boxes[1].text, "Could not open header file!");
  EXPECT_EQ(messages.boxes[2].text, "Could not open old header file!");
  WriteFileBytes(stem + ".DBH", header);
  const Contents c = ReadDatabase(messages);
  ASSERT_TRUE(c.opened);
  ExpectPeople(People(c), Sorted());
}

// A machine that stops at any write of the run: after the next start's
// recovery the database opens with every record, in the old layout or in
// the new one, and its header always describes its data file.
TEST_F(Restructure, ARunCutOffAtAnyWriteLeavesAConsistentDatabase) {
  Settings.UseSaveMode = true;
  for (int kind = 0; kind < 2; ++kind) {
    bool oldSeen = false, newSeen = false;
    for (uint32_t n = 1; n < 400; ++n) {
      SCOPED_TRACE(testing::Message() << "kind " << kind << " write " << n);
      MakePeopleDatabase(path, FourPeople());
      LoadPeopleLayout(stem);
      std::vector<StagedField> fields = PeopleFields();
      if (kind == 0)
        fields.push_back({"Extra", CharField, 11});
      else
        fields[0].Size = 41;
      ASSERT_TRUE(WriteHeaderFileAt(StagedHeaderPath(), fields));
      dos::ClearFaults();
      dos::CrashAtWrite(n);
      {
        std::unique_ptr<FieldConverter> conv;
        if (kind == 0)
          conv = std::make_unique<FieldAddConverter>(TheProgram.ForDatabase(), uint16_t(11));
        else
          conv = std::make_unique<FieldChangeConverter>(TheProgram.ForDatabase());
        conv->Run();
      }
      const bool crashed = dos::Crashed();
      dos::ClearFaults();
      RecoverRestructure(path);
      messages.boxes.clear();
      const Contents c = ReadDatabase(messages);
      ASSERT_TRUE(c.opened) << messages.All();
      const bool isNew = c.fieldCount == (kind == 0 ? 6 : 5) && c.recordLength != 76;
      (isNew ? newSeen : oldSeen) = true;
      ExpectPeople(People(c), Sorted());
      EXPECT_FALSE(PathExists(stem + ".TMP"));
      EXPECT_FALSE(PathExists(stem + ".SAV"));
      if (!crashed) break;
    }
    EXPECT_TRUE(oldSeen);
    EXPECT_TRUE(newSeen);
  }
}

// The records are converted but the new header cannot be put in place: the
// run says so, the staged header stays, and the recovery at the next start
// puts it in place.
TEST_F(Restructure, AHeaderLeftStagedIsPutInPlaceByTheRecovery) {
  std::vector<StagedField> fields = PeopleFields();
  fields.push_back({"Extra", CharField, 11});
  ASSERT_TRUE(WriteHeaderFileAt(StagedHeaderPath(), fields));
  // The old header cannot be moved aside: a directory holds its name.
  std::filesystem::create_directory(stem + ".DBH.OLD");
  FieldAddConverter c(TheProgram.ForDatabase(), 11);
  EXPECT_TRUE(c.Run());
  std::filesystem::remove(stem + ".DBH.OLD");
  EXPECT_FALSE(c.HeaderReplaced);
  EXPECT_EQ(messages.Count("The file " + HeaderFilePath + " could not be replaced!"), 1) << messages.All();
  EXPECT_TRUE(PathExists(stem + ".TMP"));
  EXPECT_EQ(ReadDatabase(messages).opened, false);  // the old header does not describe the records
  RecoverRestructure(path);
  EXPECT_FALSE(PathExists(stem + ".TMP"));
  EXPECT_FALSE(PathExists(stem + ".DBH.OLD"));
  const Contents after = ReadDatabase(messages);
  ASSERT_TRUE(after.opened) << messages.All();
  EXPECT_EQ(after.fieldCount, 6);
  ExpectPeople(People(after), Sorted());
}

// A run cut off while the engine's save file still held the records: they
// are put back in the header's layout and the index is built again.
TEST_F(Restructure, ASaveFileBesideAStagedHeaderIsPutBack) {
  const std::string records = ReadFileBytes(stem + ".DAT");
  std::vector<StagedField> fields = PeopleFields();
  fields[0].Size = 41;
  ASSERT_TRUE(WriteHeaderFileAt(StagedHeaderPath(), fields));
  WriteFileBytes(stem + ".SAV", records);
  // The new data file begun: the new layout's header record, without keys.
  engine::DataHeader begun;
  begun.RecordLength = 4;  // "Del"
  for (const StagedField& f : fields) begun.RecordLength += ForcedFieldSize(f.Type, f.Size);
  begun.InUse = 1;
  std::string fresh(size_t(begun.RecordLength), '\0');
  engine::EncodeDataHeader(begun, reinterpret_cast<uint8_t*>(fresh.data()));
  WriteFileBytes(stem + ".DAT", fresh);
  RecoverRestructure(path);
  EXPECT_EQ(ReadFileBytes(stem + ".DAT"), records);
  EXPECT_FALSE(PathExists(stem + ".SAV"));
  EXPECT_FALSE(PathExists(stem + ".TMP"));
  EXPECT_FALSE(PathExists(stem + ".IX"));
  const Contents c = ReadDatabase(messages);  // agrees to the rebuild
  ASSERT_TRUE(c.opened) << messages.All();
  EXPECT_EQ(c.recordLength, 76);
  ExpectPeople(People(c), Sorted());
  // Without a staged header a save file is not the recovery's business.
  WriteFileBytes(stem + ".SAV", records);
  RecoverRestructure(path);
  EXPECT_TRUE(PathExists(stem + ".SAV"));
  // Beside a staged header, one that is no run's is kept aside and the
  // database stays as it is.
  const std::string now = ReadFileBytes(stem + ".DAT");
  ASSERT_TRUE(WriteHeaderFileAt(StagedHeaderPath(), fields));
  WriteFileBytes(stem + ".SAV", "junk");
  RecoverRestructure(path);
  EXPECT_EQ(ReadFileBytes(stem + ".DAT"), now);
  EXPECT_EQ(ReadFileBytes(stem + ".SA1"), "junk");
  EXPECT_FALSE(PathExists(stem + ".SAV"));
  EXPECT_FALSE(PathExists(stem + ".TMP"));
}
