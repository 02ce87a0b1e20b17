// Databases made from the built-in templates: the stored layouts and forms,
// and the first open of a first-generation database (data file and index
// through the engine, a layout file with "Template=", no header file),
// which converts it; a conversion that fails at any step leaves a database
// that opens, and converts, the next time.
#include "app/templates.h"
#include "app/program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "app/openbyname.h"
#include "app/programparts.h"
#include "design_support.h"
#include "platform/dos/dos.h"

using namespace engine;
using namespace app;

using namespace design_test;
namespace dos = platform::dos;

namespace {

// The first generation's engine object: keys as the fields' texts.
class TmplOldFile : public FileblockObject {
 public:
  explicit TmplOldFile(const HeaderFile& h) : h_(h) {}
  platform::Text255 MakeKey(const void* r, uint16_t k) override {
    return platform::Text255::Cut(app::MakeKey(h_, nullptr, static_cast<const uint8_t*>(r), k));
  }
  bool RecordsEqual(const void* a, const void* b) override {
    return app::RecordsEqual(h_, static_cast<const uint8_t*>(a), static_cast<const uint8_t*>(b));
  }
  bool RetryLock() override { return false; }
  void ShowRebuildProgress(uint16_t, int32_t, int32_t, void*, uint16_t) override {}
  void ReportDbError() override {}

 private:
  const HeaderFile& h_;
};

// The value of field i of record r: distinct, in key-1 order by r, and cut
// to what the field holds. Record 3 fills every text to its last character.
std::string TmplValue(const HeaderFile& h, int r, uint16_t i) {
  const std::size_t room = h.FieldSize(i) - 1u;
  if (h.FieldTypeOf(i) == MemoField) return "line one of " + std::to_string(r) + "\r\nline two " + std::to_string(i);
  if (r == 3) return std::string(room, char('Z' - (i % 3)));
  return (std::string(1, char('A' + r)) + std::to_string(i) + " value").substr(0, room);
}

constexpr int Records = 4;
const char* const Description = "Old notes";

// Writes the template database stem + ".DAT" as the first generation left
// it: Records records, one more deleted, record 0 with a memo that runs to
// the field's end after a Ctrl-Z and a text whose length byte claims more
// than the field holds; an index of oldKeys keys; the layout file with the
// template's name, a description and a corner; no header file.
void TmplMakeOldDatabase(const TempDir& scratch, const std::string& stem, uint8_t number, uint16_t oldKeys) {
  for (const char* ext : {".DAT", ".IX", ".DIA", ".DBH", ".INF", ".TMP", ".SAV", ".MSG"})
    std::filesystem::remove(stem + ext);
  const std::string hpath = scratch / "OLD.DBH";
  ASSERT_TRUE(OldTemplateHeader(number, hpath));
  HeaderFile h;
  ASSERT_TRUE(h.Open(hpath).Ok());
  h.Close();
  KeyDefinitions keys;
  const std::vector<uint8_t> lengths = KeyLengths(h);
  for (uint16_t k = 0; k < oldKeys; ++k) keys.Keys[k] = {lengths[k], true};
  TmplOldFile f(h);
  ASSERT_TRUE(f.Create(stem, h.RecordLength(), oldKeys, keys, false, false, false, false)) << EngineErrorCode;
  std::vector<uint8_t> rec(h.RecordLength());
  auto fill = [&](int r) {
    std::fill(rec.begin(), rec.end(), uint8_t{0});
    for (uint16_t i = 1; i < h.FieldCount(); ++i) {
      if (h.FieldTypeOf(i) == MemoField)
        PutMemoText(h, rec.data(), i, TmplValue(h, r, i));
      else
        PutCharText(h, rec.data(), i, TmplValue(h, r, i));
    }
  };
  for (int r = Records - 1; r >= 0; --r) {
    fill(r);
    if (r == 0) {
      for (uint16_t i = 1; i < h.FieldCount(); ++i) {
        uint8_t* at = rec.data() + h.FieldOffset(i);
        if (h.FieldTypeOf(i) == MemoField) {
          std::memset(at, 'q', h.FieldSize(i));
          std::memcpy(at, "kept\x1A", 5);
        } else if (i == 2) {
          at[0] = 250;
          std::memset(at + 1, 'k', h.FieldSize(i) - 1u);
        }
      }
    }
    int32_t ref = 0;
    f.AddRecord(ref, rec.data());
    ASSERT_TRUE(EngineStatus) << EngineErrorCode;
  }
  fill(9);
  PutCharText(h, rec.data(), 1, "deleted one");
  int32_t ref = 0;
  f.AddRecord(ref, rec.data());
  f.DeleteRecord(ref, rec.data());
  ASSERT_TRUE(EngineStatus) << EngineErrorCode;
  ASSERT_TRUE(f.Close());
  WriteFileBytes(stem + ".INF", "Template=" + TemplateName(number) + "\r\nDatabaseDescription=" + Description + "\r\n" +
                                    CornerKeys[5] + "7\r\n");
}

// What field i of record r holds once converted.
std::string TmplExpected(const HeaderFile& h, int r, uint16_t i) {
  if (r == 0 && h.FieldTypeOf(i) == MemoField) return "kept";
  if (r == 0 && i == 2 && h.FieldTypeOf(i) == CharField) return std::string(h.FieldSize(i) - 1u, 'k');
  return TmplValue(h, r, i);
}

struct Templates : ::testing::Test {
  void SetUp() override {
    EnsureEngine();
    Settings.NetworkType = 0;
    Settings.UseSaveMode = false;
    TheProgram.SessionParts.RunRecordForm = [this](DatabaseFile& db) {
      ++sessions;
      usedRecords = db.UsedRecordCount();
    };
    stem = dir / "OLD";
    path = stem + ".DAT";
  }
  void TearDown() override {
    dos::ClearFaults();
    TheProgram.FieldList.Clear();
  }

  void OpenByName() {
    CurrentDatabasePath = path;
    RunOpenDatabaseByName(TheProgram.ForSession(), ConvertTemplateDatabase);
    EXPECT_EQ(TheProgram.CurrentDatabase, nullptr);
  }

  // The database is converted from the template: its header, its layout
  // file (the template's form, description and corner kept) and every
  // record with its keys.
  void TmplExpectConverted(uint8_t number) {
    SCOPED_TRACE(TemplateName(number));
    EXPECT_FALSE(PathExists(stem + ".TMP"));
    EXPECT_FALSE(PathExists(stem + ".SAV"));
    HeaderFile h;
    ASSERT_TRUE(h.Open(stem + ".DBH").Ok()) << messages.All();
    h.Close();
    const std::span<const TemplateFieldSpec> table = TemplateTable(number);
    ASSERT_EQ(h.FieldCount(), table.size() + 1);
    EXPECT_EQ(h.FieldName(0), "Del");
    for (std::size_t k = 0; k < table.size(); ++k) {
      EXPECT_EQ(h.FieldName(uint16_t(k + 1)), table[k].Name);
      EXPECT_EQ(h.FieldTypeOf(uint16_t(k + 1)), table[k].Type);
      EXPECT_EQ(h.FieldSize(uint16_t(k + 1)), table[k].Size);
    }

    const std::string inf = ReadFileBytes(stem + ".INF");
    EXPECT_EQ(inf.find("Template="), std::string::npos);
    EXPECT_NE(inf.find(std::string("DatabaseDescription=") + Description + "\r\n"), std::string::npos);
    EXPECT_NE(inf.find(std::string(CornerKeys[5]) + "7\r\n"), std::string::npos);
    FieldLayoutList list;
    uint8_t n = 0;
    ASSERT_TRUE(ReadInfFields(stem + ".INF", &h, list, n).Ok());
    ASSERT_EQ(list.Count(), table.size());
    for (std::size_t k = 0; k < table.size(); ++k) {
      const FieldLayout& e = *list.At(k);
      SCOPED_TRACE(k + 1);
      EXPECT_EQ(e.FPrompt.Str(), table[k].Prompt);
      EXPECT_EQ(e.FType, table[k].FType);
      EXPECT_EQ(e.FLength, table[k].FLength);
      EXPECT_EQ(e.DisplayLen, table[k].DisplayLen);
      EXPECT_EQ(e.PRow, table[k].Row);
      EXPECT_EQ(e.FRow, table[k].Row);
      EXPECT_EQ(e.PCol, table[k].PCol);
      EXPECT_EQ(e.FCol, table[k].FCol);
      EXPECT_EQ(e.DecimalPlaces, 2);
      EXPECT_TRUE(e.BrowserDisplay);
      EXPECT_EQ(e.BrowserOrder, 1);
      EXPECT_EQ(e.TabOrder, 1);
      EXPECT_FALSE(e.Deleted);
    }

    CurrentDatabasePath = path;
    const Contents c = ReadDatabase(messages);
    ASSERT_TRUE(c.opened) << messages.All();
    EXPECT_EQ(c.recordLength, h.RecordLength());
    ASSERT_EQ(c.records.size(), std::size_t(Records));  // the deleted one is gone
    ASSERT_EQ(c.keys.size(), table.size());
    for (int r = 0; r < Records; ++r) {
      for (uint16_t i = 1; i < h.FieldCount(); ++i) {
        const std::string want = TmplExpected(h, r, i);
        const std::string got = h.FieldTypeOf(i) == MemoField ? GetMemoText(h, c.records[r].data(), i)
                                                              : GetCharText(h, c.records[r].data(), i);
        EXPECT_EQ(got, want) << "record " << r << " field " << i;
        std::string key = want.substr(0, 30);
        for (char& ch : key) ch = char(std::toupper(static_cast<unsigned char>(ch)));
        const auto& texts = c.keys[i - 1u];
        EXPECT_NE(std::find(texts.begin(), texts.end(), key), texts.end()) << "key " << i << ": " << key;
      }
    }
  }

  SessionScope scope;
  FakeMessages messages;
  frame_test::FrameSession screen;
  TempDir dir;
  TempDir scratch;
  std::string stem, path;
  int sessions = 0;
  int32_t usedRecords = -1;
};

}  // namespace

// The stored layouts: the record lengths and field counts the first
// generation wrote, every form entry within its stored field.
TEST_F(Templates, EachTemplateWritesItsFirstGenerationHeader) {
  struct Case {
    uint8_t number;
    const char* name;
    uint16_t recordLength, fields;
  };
  const Case cases[] = {{1, "BBS_001", 1467, 20},
                        {2, "BBS_002", 1643, 26},
                        {3, "BUSI001", 2550, 22},
                        {4, "BUSI002", 2644, 23},
                        {5, "GENE001", 1275, 8},
                        {6, "GENE002", 1521, 14},
                        {7, "GENE003", 1857, 20},
                        {8, "INSU001", 1350, 13},
                        {9, "LIBR001", 1307, 10},
                        {10, "PERS001", 2411, 18},
                        {11, "PERS002", 2505, 19},
                        {12, "RECI001", 4263, 9},
                        {13, "SOFT001", 2333, 12},
                        {14, "TRAD001", 469, 12},
                        {0, "", 4, 1},
                        {15, "", 4, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.number));
    EXPECT_EQ(TemplateName(c.number), c.name);
    if (c.number >= 1 && c.number <= 14) {
      EXPECT_EQ(TemplateNumberForName(c.name), c.number);
    }
    const std::string hpath = scratch / ("T" + std::to_string(c.number) + ".DBH");
    ASSERT_TRUE(OldTemplateHeader(c.number, hpath));
    HeaderFile h;
    ASSERT_TRUE(h.Open(hpath).Ok());
    h.Close();
    EXPECT_EQ(h.RecordLength(), c.recordLength);
    EXPECT_EQ(h.FieldCount(), c.fields);
    EXPECT_EQ(h.FieldName(0), "Del");
    int memos = 0;
    for (uint16_t i = 1; i < h.FieldCount(); ++i) {
      const TemplateFieldSpec& f = TemplateTable(c.number)[i - 1u];
      memos += h.FieldTypeOf(i) == MemoField;
      EXPECT_EQ(f.FType, h.FieldTypeOf(i) == MemoField ? MemoKind : CharKind) << i;
      EXPECT_LE(f.FLength, h.FieldSize(i) - 1) << i;
      EXPECT_LE(f.DisplayLen, f.FLength) << i;
      EXPECT_LE(f.FCol + f.DisplayLen, 80) << i;
    }
    EXPECT_EQ(memos, c.number == 14 || c.fields == 1 ? 0 : 1);
  }
  // Names the header keeps although the form shows none or another.
  const auto bbs = TemplateTable(1);
  EXPECT_EQ(std::string(bbs[9].Name), "Ref. #1");
  EXPECT_EQ(std::string(bbs[9].Prompt), "");
  EXPECT_EQ(std::string(TemplateTable(3)[11].Name), "Ref #1");
  EXPECT_EQ(std::string(TemplateTable(12)[7].Name), "Notes");
  EXPECT_EQ(std::string(TemplateTable(12)[7].Prompt), "Directions");
  EXPECT_EQ(std::string(TemplateTable(8)[8].Prompt), "Expiration Date");
}

TEST_F(Templates, TheFormEntriesGoToTheLayoutFile) {
  CurrentDatabasePath = dir / "F.DAT";
  DatabaseFile db(TheProgram.ForDatabase());
  // Template 0 adds nothing and writes nothing.
  EXPECT_TRUE(TemplateFields(0, db));
  EXPECT_TRUE(TheProgram.FieldList.Empty());
  EXPECT_FALSE(PathExists(dir / "F.INF"));
  ASSERT_TRUE(TemplateFields(7, db));
  ASSERT_EQ(TheProgram.FieldList.Count(), 19u);
  EXPECT_EQ(TheProgram.FieldList.At(0)->FPrompt.Str(), "Field #1");
  EXPECT_EQ(TheProgram.FieldList.At(0)->FRow, 1);
  EXPECT_EQ(TheProgram.FieldList.At(18)->FType, MemoKind);
  EXPECT_EQ(TheProgram.FieldList.At(18)->FRow, 19);
  EXPECT_EQ(TheProgram.FieldList.At(18)->DisplayLen, 45);
  const std::string inf = ReadFileBytes(dir / "F.INF");
  EXPECT_NE(inf.find("FPrompt=Field #18\r\n"), std::string::npos);
  EXPECT_EQ(inf.find("Template="), std::string::npos);
  TheProgram.FieldList.Clear();
  // A prompt longer than 15 characters is cut.
  ASSERT_TRUE(AddTemplateField(TheProgram.FieldList, CharKind, "A prompt that is too long", 3, 2, 3, 20, 10, 10, 2));
  EXPECT_EQ(TheProgram.FieldList.At(0)->FPrompt.Str(), "A prompt that i");
}

// Three shapes: a few long texts and a memo (an old index of one key),
// two columns with unnamed entries and a large memo, and texts only with
// the two entries that follow their stored fields.
TEST_F(Templates, AFirstOpenConvertsTheRecordsAndWritesHeaderAndLayout) {
  struct Case {
    uint8_t number;
    uint16_t oldKeys;
  };
  for (const Case c : {Case{5, 1}, Case{10, 17}, Case{14, 3}}) {
    SCOPED_TRACE(int(c.number));
    TmplMakeOldDatabase(scratch, stem, c.number, c.oldKeys);
    messages.boxes.clear();
    sessions = 0;
    OpenByName();
    EXPECT_EQ(messages.Count("Database reorganized successfully!"), 1) << messages.All();
    EXPECT_EQ(sessions, 1) << messages.All();
    EXPECT_EQ(usedRecords, Records);
    TmplExpectConverted(c.number);
    // Converted once: the next open only opens it.
    const std::string data = ReadFileBytes(path);
    messages.boxes.clear();
    OpenByName();
    EXPECT_EQ(sessions, 2) << messages.All();
    EXPECT_EQ(messages.Count("Database reorganized successfully!"), 0) << messages.All();
    EXPECT_EQ(ReadFileBytes(path), data);
  }
  // TRAD001's price and comment are the texts they are stored as.
  FieldLayoutList list;
  uint8_t n = 0;
  ASSERT_TRUE(ReadInfFields(stem + ".INF", nullptr, list, n).Ok());
  EXPECT_EQ(list.At(3)->FLength, 15);
  EXPECT_EQ(list.At(3)->DisplayLen, 15);
  EXPECT_EQ(list.At(10)->FPrompt.Str(), "Comment 1");
  EXPECT_EQ(list.At(10)->FType, CharKind);
  EXPECT_EQ(list.At(10)->FLength, 65);
}

// A conversion refused for a data file of another shape changes nothing.
TEST_F(Templates, ADataFileOfAnotherTemplateIsLeftAsItWas) {
  TmplMakeOldDatabase(scratch, stem, 9, 2);
  const std::string data = ReadFileBytes(path);
  WriteFileBytes(stem + ".INF", "Template=GENE001\r\n");
  OpenByName();
  EXPECT_EQ(sessions, 0);
  EXPECT_EQ(messages.Count("Could not reorganize data file."), 1) << messages.All();
  EXPECT_TRUE(messages.HasTitle(" Error=" + std::to_string(ErrConsistency) + " ")) << messages.All();
  EXPECT_EQ(messages.boxes.size(), 2u) << messages.All();
  EXPECT_EQ(ReadFileBytes(path), data);
  EXPECT_FALSE(PathExists(stem + ".DBH"));
  EXPECT_FALSE(PathExists(stem + ".TMP"));
  EXPECT_FALSE(PathExists(stem + ".SAV"));
  EXPECT_EQ(ReadFileBytes(stem + ".INF"), "Template=GENE001\r\n");
}

// A failure of any one write, create or rename of the conversion: the open
// stops, and the next open (without the fault) ends with the converted
// database and every record.
TEST_F(Templates, AConversionThatFailsHalfWayIsDoneByTheNextOpen) {
  for (dos::Op op : {dos::Op::Write, dos::Op::Create, dos::Op::Rename}) {
    bool failedSeen = false;
    for (uint32_t nth = 1; nth < 2000; ++nth) {
      SCOPED_TRACE(testing::Message() << "op " << int(op) << " call " << nth);
      dos::ClearFaults();
      TmplMakeOldDatabase(scratch, stem, 6, 1);
      messages.boxes.clear();
      sessions = 0;
      dos::ClearFaults();
      dos::InjectFault({op, nth});
      OpenByName();
      const bool hit = dos::OperationCount(op) >= nth;
      dos::ClearFaults();
      if (!hit) {
        EXPECT_EQ(sessions, 1) << messages.All();
        TmplExpectConverted(6);
        break;
      }
      if (sessions == 1) continue;  // the fault fell in the session after the conversion
      failedSeen = true;
      EXPECT_FALSE(messages.boxes.empty());  // never a silent failure
      EXPECT_FALSE(PathExists(stem + ".SAV")) << messages.All();
      // Still a template database, or one whose header waits beside it.
      if (!PathExists(stem + ".DBH")) {
        EXPECT_TRUE(PathExists(stem + ".TMP") || ReadFileBytes(stem + ".INF").find("Template=GENE002") == 0)
            << messages.All();
      }
      messages.boxes.clear();
      OpenByName();
      EXPECT_EQ(sessions, 1) << messages.All();
      TmplExpectConverted(6);
      if (HasFailure()) return;
    }
    EXPECT_TRUE(failedSeen);
  }
}

// A machine that stops at any write of the conversion: once
// RecoverRestructure has put back what the engine's save file holds (or
// put a finished run's header in place), the next open ends with the
// converted database and every record.
TEST_F(Templates, AConversionCutOffAtAnyWriteIsDoneAfterTheRecovery) {
  Settings.UseSaveMode = true;
  bool cutSeen = false;
  for (uint32_t nth = 1; nth < 2000; ++nth) {
    SCOPED_TRACE(testing::Message() << "write " << nth);
    dos::ClearFaults();
    TmplMakeOldDatabase(scratch, stem, 5, 1);
    messages.boxes.clear();
    sessions = 0;
    TheProgram.SessionParts.RunRecordForm = [this](DatabaseFile&) { ++sessions; };
    dos::ClearFaults();
    dos::CrashAtWrite(nth);
    CurrentDatabasePath = path;
    {
      TemplateConverter conv(TheProgram.ForDatabase(), 5);
      conv.Run();
    }
    const bool crashed = dos::Crashed();
    dos::ClearFaults();
    dos::CloseAllHandles();
    if (crashed) cutSeen = true;
    RecoverRestructure(path);
    messages.boxes.clear();
    OpenByName();
    EXPECT_EQ(sessions, 1) << messages.All();
    TmplExpectConverted(5);
    if (HasFailure() || !crashed) break;
  }
  EXPECT_TRUE(cutSeen);
}

// Beside a save file (it may hold the only copy of the records) or an
// existing header the converter touches nothing.
TEST_F(Templates, TheConverterRefusesBesideASaveFileOrAHeader) {
  TmplMakeOldDatabase(scratch, stem, 5, 1);
  const std::string data = ReadFileBytes(path);
  CurrentDatabasePath = path;
  WriteFileBytes(stem + ".SAV", "the only copy");
  EXPECT_FALSE(ConvertTemplateDatabase(TheProgram.ForDatabase(), 5));
  EXPECT_EQ(messages.Count(BeingRebuiltText), 1) << messages.All();
  EXPECT_EQ(ReadFileBytes(stem + ".SAV"), "the only copy");
  std::filesystem::remove(stem + ".SAV");
  WriteFileBytes(stem + ".DBH", "someone's header");
  EXPECT_FALSE(ConvertTemplateDatabase(TheProgram.ForDatabase(), 5));
  EXPECT_EQ(messages.Count("The database " + path + " could not be converted."), 1) << messages.All();
  EXPECT_EQ(ReadFileBytes(stem + ".DBH"), "someone's header");
  EXPECT_EQ(ReadFileBytes(path), data);
  EXPECT_FALSE(PathExists(stem + ".TMP"));
}
