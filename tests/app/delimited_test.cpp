// Delimited text import and export: the value grammar, the column kinds,
// one line into a record, and a whole file imported into a new database
// through the engine and exported back.
#include "app/delimited.h"
#include "app/program.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/recordops.h"
#include "app/session.h"
#include "app/status.h"
#include "dbfile_support.h"
#include "kit/keys.h"
#include "platform/dos/dos.h"

using namespace engine;
using namespace app;

using namespace dbfile_test;
using frame_test::FrameSession;

namespace {

std::string Describe(const std::vector<ImportValue>& values) {
  std::string s;
  for (const ImportValue& v : values) {
    s += v.kind == ImportValue::Text ? "T" : v.kind == ImportValue::Number ? "N" : "E";
    s += "(" + v.chars + ")";
  }
  return s;
}

std::string CrLf(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\r\n";
  return s;
}

}  // namespace

TEST(FilesDelimited, TheValueGrammar) {
  struct Case {
    const char* line;
    const char* expected;
  };
  const Case cases[] = {
      {R"("Smith",42.5,"note")", "T(Smith)N(42.5)T(note)"},
      {"\"Smith\",42.5,\"note\"\r", "T(Smith)N(42.5)T(note)"},
      {R"(abc,"x")", "T(abc)T(x)"},  // an unquoted text is a field too
      {R"("a",7)", "T(a)N(7)"},      // a last single digit counts
      {R"(a,,b)", "T(a)E()T(b)"},    // two FDs: an empty field
      {R"(,b)", "E()T(b)"},          // a leading FD: the first field is empty
      {R"(-5,+3.25,1E3)", "N(-5)N(+3.25)N(1E3)"},
      {R"(12 Main St,3)", "T(12 Main St)N(3)"},          // not a number as a whole
      {R"("a, b","c""d",e)", "T(a, b)T(c\"d)T(e)"},      // FD and a doubled TD inside a text
      {R"("say "hi" now",1)", "T(say \"hi\" now)N(1)"},  // a lone TD inside belongs to it
      {R"("a"",b",2)", "T(a\",b)N(2)"},                  // a doubled TD before an FD
      {R"("""","""""")", "T(\")T(\"\")"},
      {"\"two\r\nlines\",3", "T(two\r\nlines)N(3)"},  // a line end inside a text
      {R"("x" , 5)", ""},                             // a TD not before an FD belongs to the text
      {R"("open,1)", ""},                             // never closed: not counted
      {R"("","",1)", "T()T()N(1)"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Describe(SplitImportLine(c.line, '"', ',')), c.expected) << c.line;
  // Other delimiters.
  EXPECT_EQ(Describe(SplitImportLine("'a;b';2;;x", '\'', ';')), "T(a;b)N(2)E()T(x)");
  EXPECT_EQ(Describe(SplitImportLine("a\tb\t3", '"', '\t')), "T(a)T(b)N(3)");
}

TEST(FilesDelimited, ColumnKindsWidthsAndRefusals) {
  ImportPlan plan;
  const std::string wide(300, 'w');
  // Column 2 holds a wide text on line 1 and nothing on the last line: still
  // a memo, never a text wider than a form slot. Column 3 mixes a number
  // and a text: a text. Column 4 has numbers only.
  ASSERT_TRUE(ScanImportLines({"\"a\",\"" + wide + "\",1,5", "", "\"bb\",,x,-6"}, '"', ',', plan).Ok());
  ASSERT_EQ(plan.columns.size(), 4u);
  EXPECT_EQ(plan.lines, 2u);  // the empty line is passed over
  EXPECT_EQ(plan.columns[0].kind, CharKind);
  EXPECT_EQ(plan.columns[0].width, 2);
  EXPECT_EQ(plan.columns[1].kind, MemoKind);
  EXPECT_EQ(plan.columns[1].width, 300);
  EXPECT_EQ(plan.columns[2].kind, CharKind);
  EXPECT_EQ(plan.columns[3].kind, NumberKind);

  HeaderFile h;
  TempDir dir;
  ASSERT_TRUE(h.Create(dir / "X.DBH").Ok());
  ASSERT_TRUE(AddImportFields(h, plan));
  ASSERT_TRUE(h.FinishCreate().Ok());
  EXPECT_EQ(h.FieldName(1), "Field 1");
  EXPECT_EQ(h.FieldSize(1), 3);
  EXPECT_EQ(h.FieldTypeOf(2), MemoField);
  EXPECT_EQ(h.FieldSize(2), 301);
  EXPECT_EQ(h.FieldTypeOf(3), CharField);
  EXPECT_EQ(h.FieldTypeOf(4), RealField);
  h.Close();

  // The engine keeps no record under 21 bytes: a narrow file gets a wider
  // text field, and numbers alone keep their last column as text.
  ASSERT_TRUE(ScanImportLines({"\"x\",1"}, '"', ',', plan).Ok());
  EXPECT_EQ(plan.columns[0].width, 10);
  ASSERT_TRUE(ScanImportLines({"1,2"}, '"', ',', plan).Ok());
  EXPECT_EQ(plan.columns[0].kind, NumberKind);
  EXPECT_EQ(plan.columns[1].kind, CharKind);
  EXPECT_EQ(4 + 6 + plan.columns[1].width + 1, 21);

  // The longest line decides how many fields there are.
  ASSERT_TRUE(ScanImportLines({"1,2,3", "4"}, '"', ',', plan).Ok());
  EXPECT_EQ(plan.columns.size(), 3u);

  // 100 fields on a line: refused, with the line named.
  std::string many;
  for (int i = 0; i < 100; ++i) many += (i ? "," : "") + std::to_string(i);
  const AppStatus st = ScanImportLines({"1", many}, '"', ',', plan);
  EXPECT_FALSE(st.Ok());
  EXPECT_NE(st.message.find("Line 2"), std::string::npos) << st.message;
  // Lines are counted as the file has them, line ends inside texts too.
  const AppStatus st2 = ScanImportLines({"\"a\r\nb\"", many}, '"', ',', plan);
  EXPECT_NE(st2.message.find("Line 3 "), std::string::npos) << st2.message;
  EXPECT_FALSE(ScanImportLines({"", "  "}, '"', ',', plan).Ok());
}

TEST(FilesDelimited, ALineStartsFromAnEmptyRecord) {
  TempDir dir;
  ImportPlan plan;
  ASSERT_TRUE(ScanImportLines({"\"a\",1,\"m\"", "\"b\""}, '"', ',', plan).Ok());
  plan.columns = {{10, CharKind}, {5, NumberKind}, {300, MemoKind}};
  HeaderFile h;
  ASSERT_TRUE(h.Create(dir / "X.DBH").Ok());
  ASSERT_TRUE(AddImportFields(h, plan));
  ASSERT_TRUE(h.FinishCreate().Ok());
  std::vector<uint8_t> rec(h.RecordLength(), 0xAA);
  ParseImportLine(h, plan, "\"first\",-5,\"memo\"", rec.data());
  EXPECT_EQ(GetCharText(h, rec.data(), 1), "first");
  EXPECT_EQ(Real48ToDouble(GetRealValue(h, rec.data(), 2)), -5.0);
  EXPECT_EQ(GetMemoText(h, rec.data(), 3), "memo");
  // The next line gives only its first field: nothing of the previous one stays.
  ParseImportLine(h, plan, "\"second\"", rec.data());
  EXPECT_EQ(GetCharText(h, rec.data(), 1), "second");
  EXPECT_EQ(Real48ToDouble(GetRealValue(h, rec.data(), 2)), 0.0);
  EXPECT_EQ(GetMemoText(h, rec.data(), 3), "");
  EXPECT_EQ(GetIntegerValue(h, rec.data(), 0), 0);  // "Del"
  h.Close();
}

namespace {

struct ImportFixture {
  FrameSession screen;
  FakeMessages messages;
  SessionScope scope;
  TempDir dir;
  ImportFixture() {
    EnsureEngine();
    Settings.NetworkType = 0;
    DatabaseDescription.clear();
  }
  bool Import(const std::string& name, const std::string& text, char td = '"', char fd = ',') {
    WriteFileBytes(dir / name, text);
    CurrentDatabasePath = dir / "IMP.DAT";
    DatabaseFile db(TheProgram.ForDatabase());
    return ImportDelimited(db, dir / name, td, fd);
  }
  // Opens IMP.DAT through the session and runs work on it in place of the form.
  void WithOpenDatabase(const std::function<void(DatabaseFile&)>& work) {
    CurrentDatabasePath = dir / "IMP.DAT";
    TheProgram.SessionParts.RunRecordForm = work;
    DatabaseFile db(TheProgram.ForDatabase());
    EXPECT_TRUE(RunDatabaseSession(db, OpenSession)) << messages.All();
  }
};

}  // namespace

TEST(FilesDelimited, AFileImportsIntoANewDatabaseAndExportsBackToTheSameText) {
  ImportFixture f;
  const std::string memo(300, 'm');
  const std::vector<std::string> lines = {
      R"("Adams","12 Main St, Apt 4",42.50,"",")" + memo + "\"",
      R"("Brown","say ""hi"" twice",-5.00,"note","short memo")",
      R"("Carter","",0.00,"","")",
  };
  ASSERT_TRUE(f.Import("people.txt", CrLf(lines))) << f.messages.All();
  EXPECT_TRUE(PathExists(f.dir / "IMP.DBH"));
  EXPECT_TRUE(PathExists(f.dir / "IMP.INF"));

  f.WithOpenDatabase([&](DatabaseFile& db) {
    EXPECT_EQ(DatabaseRecordCount(db), 3);
    EXPECT_EQ(CurrentHeaderFile.FieldCount(), 6);
    EXPECT_EQ(CurrentHeaderFile.FieldTypeOf(1), CharField);
    EXPECT_EQ(CurrentHeaderFile.FieldTypeOf(3), RealField);
    EXPECT_EQ(CurrentHeaderFile.FieldTypeOf(5), MemoField);
    EXPECT_EQ(CurrentHeaderFile.FieldSize(5), 301);
    EXPECT_TRUE(ExportRecords(db, f.dir / "out.txt", '"', ',', false));
    EXPECT_EQ(db.CurrentRef, 1);  // the form is left on the first record
  });
  EXPECT_EQ(ReadFileBytes(f.dir / "out.txt"), CrLf(lines));

  // Without text delimiters, and with others.
  f.WithOpenDatabase([&](DatabaseFile& db) { EXPECT_TRUE(ExportRecords(db, f.dir / "bare.txt", '"', ';', true)); });
  EXPECT_EQ(ReadFileBytes(f.dir / "bare.txt").rfind("Adams;12 Main St, Apt 4;42.50;;mmmm", 0), 0u);
}

// An editor's UTF-8 byte-order mark before the first line is not part of
// its first value; the same bytes later in a line are data.
TEST(FilesDelimited, AByteOrderMarkBeforeTheFirstLineIsNoData) {
  const std::string mark = "\xEF\xBB\xBF";
  struct Case {
    std::string file;
    std::string exported;
  };
  const Case cases[] = {
      {mark + CrLf({R"("Name","City")", R"("Adams","Oslo")"}), CrLf({R"("Name","City")", R"("Adams","Oslo")"})},
      {mark + CrLf({"Name,City", "Adams,Oslo"}), CrLf({R"("Name","City")", R"("Adams","Oslo")"})},
      {CrLf({R"("Name",")" + mark + R"(City")", R"("Adams","Oslo")"}),
       CrLf({R"("Name",")" + mark + R"(City")", R"("Adams","Oslo")"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ImportFixture f;
    ASSERT_TRUE(f.Import("marked.txt", c.file)) << f.messages.All();
    f.WithOpenDatabase([&](DatabaseFile& db) {
      EXPECT_EQ(DatabaseRecordCount(db), 2);
      EXPECT_TRUE(ExportRecords(db, f.dir / "out.txt", '"', ',', false));
    });
    std::string out = ReadFileBytes(f.dir / "out.txt");
    // The export is in key order: "Adams" before "Name".
    EXPECT_EQ(out, c.exported.substr(c.exported.find("\r\n") + 2) + c.exported.substr(0, c.exported.find("\r\n") + 2));
  }
}

TEST(FilesDelimited, AnEmptyDatabaseExportsNoFile) {
  ImportFixture f;
  WritePeopleFiles(f.dir / "IMP");
  HeaderFilePath = f.dir / "IMP.DBH";
  {
    DatabaseFile db(TheProgram.ForDatabase());
    db.OwnsFormState = true;
    ASSERT_TRUE(db.LoadRecordDefinition());
    ASSERT_TRUE(db.CreateFileblock(f.dir / "IMP.DAT"));
    ASSERT_TRUE(db.Close());
  }
  f.WithOpenDatabase([&](DatabaseFile& db) { EXPECT_TRUE(ExportRecords(db, f.dir / "none.txt", '"', ',', false)); });
  EXPECT_FALSE(PathExists(f.dir / "none.txt"));
}

TEST(FilesDelimited, ImportRefusalsLeaveEverythingAsItWas) {
  ImportFixture f;
  WritePeopleFiles(f.dir / "IMP");
  const std::string before = ReadFileBytes(f.dir / "IMP.DBH");
  // 37 fields: the warning, and the old database is still there.
  std::string wide;
  for (int i = 0; i < 37; ++i) wide += (i ? "," : "") + std::to_string(i);
  EXPECT_FALSE(f.Import("wide.txt", wide + "\r\n"));
  EXPECT_EQ(f.messages.Count("Vesmara cannot display more than 36 fields at a time, due to the lack of screen space."),
            1);
  EXPECT_EQ(ReadFileBytes(f.dir / "IMP.DBH"), before);
  // A missing file.
  DatabaseFile db(TheProgram.ForDatabase());
  EXPECT_FALSE(ImportDelimited(db, f.dir / "none.txt", '"', ','));
  EXPECT_EQ(ReadFileBytes(f.dir / "IMP.DBH"), before);
  // A database name with ";" could never be made: refused before anything goes.
  CurrentDatabasePath = f.dir / "A;B.DAT";
  DatabaseFile db3(TheProgram.ForDatabase());
  EXPECT_FALSE(ImportDelimited(db3, f.dir / "wide.txt", '"', ','));
  EXPECT_NE(f.messages.All().find("which no database name may hold"), std::string::npos);
  // The import file is one of the database's own files.
  CurrentDatabasePath = f.dir / "IMP.DAT";
  DatabaseFile db2(TheProgram.ForDatabase());
  EXPECT_FALSE(ImportDelimited(db2, f.dir / "IMP.INF", '"', ','));
  EXPECT_TRUE(PathExists(f.dir / "IMP.INF"));
  EXPECT_EQ(ReadFileBytes(f.dir / "IMP.DBH"), before);
}

TEST(FilesDelimited, NoImportOverADatabaseAnotherStationHasOpen) {
  ImportFixture f;
  ASSERT_TRUE(f.Import("a.txt", "\"x\",1\r\n"));
  // Another station holds the data file open.
  namespace dos = platform::dos;
  const dos::Result other = dos::Open(f.dir / "IMP.DAT", dos::ReadWrite | dos::DenyNone);
  ASSERT_TRUE(other.Ok());
  const std::string before = ReadFileBytes(f.dir / "IMP.DBH");
  EXPECT_FALSE(f.Import("b.txt", "\"y\",\"z\"\r\n"));
  EXPECT_NE(f.messages.All().find("is in use by another user"), std::string::npos) << f.messages.All();
  EXPECT_EQ(ReadFileBytes(f.dir / "IMP.DBH"), before);
  dos::Close(other.handle);
}

TEST(FilesDelimited, ExportTargets) {
  TempDir dir;
  WriteFileBytes(dir / "DB.DAT", "x");
  WriteFileBytes(dir / "other.txt", "x");
  ::mkdir((dir / "sub").c_str(), 0755);
  const std::string db = dir / "DB.DAT";
  EXPECT_EQ(ExportTargetProblem(dir / "out.txt", db), "");
  EXPECT_EQ(ExportTargetProblem(dir / "other.txt", db), "");  // the overwrite question decides
  for (const char* own : {"DB.DAT", "db.dat", "DB.IX", "DB.INF", "DB.DBH", "DB.DIA", "DB.SAV"})
    EXPECT_NE(ExportTargetProblem(dir / own, db), "") << own;
  EXPECT_NE(ExportTargetProblem("", db), "");
  EXPECT_NE(ExportTargetProblem(dir / "sub", db), "");
  EXPECT_NE(ExportTargetProblem(dir.Path(), db), "");
}

TEST(FilesDelimited, ExportAsksBeforeReplacingAndReportsAFileItCannotWrite) {
  ImportFixture f;
  ASSERT_TRUE(f.Import("a.txt", "\"x\",1\r\n\"y\",2\r\n"));
  WriteFileBytes(f.dir / "old.txt", "keep");
  f.WithOpenDatabase([&](DatabaseFile& db) {
    // Declined: the dialog stays, then Escape; the old file is kept.
    f.screen->PushText(f.dir / "old.txt");
    f.screen->PushKey(kit::key::Enter);
    f.screen->PushKey(kit::key::Esc);
    f.messages.answers = {false};
    ExportOptions(db);
    EXPECT_EQ(ReadFileBytes(f.dir / "old.txt"), "keep");
    EXPECT_EQ(f.messages.Count("The file " + f.dir / "OLD.TXT" + " already exists.  Overwrite?"), 1)
        << f.messages.All();
    // Agreed: replaced.
    f.screen->PushText(f.dir / "old.txt");
    f.screen->PushKey(kit::key::Enter);
    f.messages.answers = {true};
    ExportOptions(db);
    EXPECT_EQ(ReadFileBytes(f.dir / "old.txt"), "\"x\",1.00\r\n\"y\",2.00\r\n");
    // The database's own file: refused in a box, nothing written.
    const std::string dat = ReadFileBytes(f.dir / "IMP.DAT");
    f.screen->PushText(f.dir / "IMP.DAT");
    f.screen->PushKey(kit::key::Enter);
    f.screen->PushKey(kit::key::Esc);
    ExportOptions(db);
    EXPECT_NE(f.messages.All().find("belongs to the open database"), std::string::npos);
    EXPECT_EQ(ReadFileBytes(f.dir / "IMP.DAT"), dat);
    // Eliminate Text Delimiter is a box of its own in the dialog.
    f.screen->PushText(f.dir / "bare.txt");
    f.screen->PushKey(kit::key::Tab);
    f.screen->PushKey(kit::key::Tab);
    f.screen->PushText(" ");
    f.screen->PushKey(kit::key::Enter);
    ExportOptions(db);
    // The picture upper-cases the name; a new file takes the name so.
    EXPECT_EQ(ReadFileBytes(f.dir / "BARE.TXT"), "x,1.00\r\ny,2.00\r\n");
    // A directory that does not exist: a box, and the program goes on.
    EXPECT_FALSE(ExportRecords(db, f.dir / "no/such/out.txt", '"', ',', false));
    EXPECT_NE(f.messages.All().find("could not be written"), std::string::npos);
    // A full disk: a box, and the file exported before stays as it was, with nothing beside it.
    const std::string before = ReadFileBytes(f.dir / "old.txt");
    f.messages.boxes.clear();
    platform::dos::InjectFault(
        {.op = platform::dos::Op::Write, .every = true, .short_transfer = true, .short_count = 10});
    EXPECT_FALSE(ExportRecords(db, f.dir / "old.txt", '"', ',', false));
    platform::dos::ClearFaults();
    EXPECT_NE(f.messages.All().find("could not be written"), std::string::npos) << f.messages.All();
    EXPECT_EQ(ReadFileBytes(f.dir / "old.txt"), before);
    EXPECT_FALSE(platform::dos::Exists(f.dir / "old.txt.new"));
  });
}

TEST(FilesDelimited, LinesGoOnOverALineEndInsideAText) {
  struct Case {
    const char* bytes;
    std::vector<std::string> records;
  };
  const Case cases[] = {
      {"\"a\",1\r\n\"b\",2\r\n", {"\"a\",1", "\"b\",2"}},
      {"\"a\",1\n\"b\",2", {"\"a\",1", "\"b\",2"}},  // LF alone, no line end at the end
      {"\"two\r\nlines\",1\r\n\"x\"\r\n", {"\"two\r\nlines\",1", "\"x\""}},
      {"\"end\r\n\",1\r\n", {"\"end\r\n\",1"}},              // a line end last in a text
      {"\"q\"\"\r\n\"\"\",1\r\n", {"\"q\"\"\r\n\"\"\",1"}},  // doubled TDs around it
      {"a\"b,1\r\nc,2\r\n", {"a\"b,1", "c,2"}},              // a TD inside a plain value opens nothing
      {"\r\n\r\n\"a\"\r\n", {"", "", "\"a\""}},
      // A text that closes on a later line takes the lines between (as the
      // usual rules have it); one that never closes costs its own line only.
      {"\"open,1\r\n\"b\",2\r\n", {"\"open,1\r\n\"b\",2"}},
      {"\"open,1\r\n2,3\r\n", {"\"open,1", "2,3"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitImportRecords(c.bytes, '"', ','), c.records) << c.bytes;
  // A line longer than a line keeps is cut; the next line is whole.
  const std::string longLine = "\"" + std::string(MaxImportRecordLength, 'x') + "\",1";
  const std::vector<std::string> cut = SplitImportRecords(longLine + "\r\n2\r\n", '"', ',');
  ASSERT_EQ(cut.size(), 2u);
  EXPECT_EQ(cut[0].size(), MaxImportRecordLength);
  EXPECT_EQ(cut[1], "2");
}

TEST(FilesDelimited, ARaggedFileKeepsTheValuesOfItsLongestLines) {
  ImportFixture f;
  // A time-zone table as people export it: comments as the first column,
  // rows of three or four columns, the last row short.
  const std::string file =
      "#codes|coordinates|TZ|comments|a|b|c|d\n"
      "AD|+4230+00131|Europe/Andorra\n"
      "AQ|-6617+11031|Antarctica/Casey|Casey\n"
      "AR|-3436-05827|America/Argentina/Buenos_Aires|Buenos Aires (BA, CF)\n"
      "US|+404251-0740023|America/New_York|Eastern (most areas)\n"
      "AE|+2518+05518|Asia/Dubai\n";
  ASSERT_TRUE(f.Import("zone.tab", file, '"', '|')) << f.messages.All();
  f.WithOpenDatabase([&](DatabaseFile& db) {
    ASSERT_EQ(CurrentHeaderFile.FieldCount(), 9);  // "Del" and eight fields
    ASSERT_EQ(DatabaseRecordCount(db), 6);
    std::vector<std::string> rows;
    std::vector<uint8_t> rec(CurrentHeaderFile.RecordLength());
    for (int32_t ref = 1; ref <= 6; ++ref) {
      db.FetchRecord(ref, rec.data());
      ASSERT_TRUE(EngineStatus);
      std::string row;
      for (uint16_t j = 1; j < 9; ++j) row += GetCharText(CurrentHeaderFile, rec.data(), j) + "|";
      rows.push_back(row);
    }
    EXPECT_EQ(rows, (std::vector<std::string>{
                        "#codes|coordinates|TZ|comments|a|b|c|d|",
                        "AD|+4230+00131|Europe/Andorra||||||",
                        "AQ|-6617+11031|Antarctica/Casey|Casey|||||",
                        "AR|-3436-05827|America/Argentina/Buenos_Aires|Buenos Aires (BA, CF)|||||",
                        "US|+404251-0740023|America/New_York|Eastern (most areas)|||||",
                        "AE|+2518+05518|Asia/Dubai||||||",
                    }));
  });
}

TEST(FilesDelimited, AnExportWithTextDelimitersAndMemoLineBreaksImportsBackFieldByField) {
  ImportFixture f;
  // Name (text of 30), Amount (number), Notes (memo of 400).
  HeaderFilePath = f.dir / "SRC.DBH";
  {
    HeaderFile hf;
    ASSERT_TRUE(CreateHeaderFile(hf, HeaderFilePath).Ok());
    hf.AddField("Del", LongField, 4);
    hf.AddField("Name", CharField, 31);
    hf.AddField("Amount", RealField, 6);
    hf.AddField("Notes", MemoField, 401);
    ASSERT_TRUE(hf.FinishCreate().Ok());
    ASSERT_TRUE(hf.Close().Ok());
  }
  struct Row {
    std::string name;
    double amount;
    std::string notes;
  };
  const std::vector<Row> rows = {
      {"Adams \"Ace\"", 1.5, "line one\r\nline \"two\"\r\n\r\nend " + std::string(280, 'x')},
      {"O\"Brien, Jr.", -2.25, "\"quoted\",\r\nthen a comma,"},
      {"plain", 0, ""},
      {"ends in \"", 3, "\r\nstarts with a break and ends in one\r\n"},
      {"a\",\"b", 4, "\"\""},
  };
  {
    DatabaseFile db(TheProgram.ForDatabase());
    db.OwnsFormState = true;
    ASSERT_TRUE(db.LoadRecordDefinition());
    ASSERT_TRUE(db.CreateFileblock(f.dir / "SRC.DAT"));
    for (const Row& r : rows) {
      std::fill_n(db.WorkRecord(), CurrentHeaderFile.RecordLength(), uint8_t{0});
      PutCharText(CurrentHeaderFile, db.WorkRecord(), 1, r.name);
      PutRealValue(CurrentHeaderFile, db.WorkRecord(), 2, Real48FromDouble(r.amount));
      PutMemoText(CurrentHeaderFile, db.WorkRecord(), 3, r.notes);
      int32_t ref = 0;
      db.AddRecord(ref, db.WorkRecord());
      ASSERT_TRUE(EngineStatus) << EngineErrorCode;
    }
    ASSERT_TRUE(db.Close());
  }
  auto exportOf = [&](const std::string& dat, const std::string& out) {
    CurrentDatabasePath = dat;
    TheProgram.SessionParts.RunRecordForm = [&](DatabaseFile& db) {
      EXPECT_TRUE(ExportRecords(db, out, '"', ',', false));
    };
    DatabaseFile db(TheProgram.ForDatabase());
    EXPECT_TRUE(RunDatabaseSession(db, OpenSession)) << f.messages.All();
  };
  exportOf(f.dir / "SRC.DAT", f.dir / "out.txt");
  // Values without a TD are written as they always were.
  const std::string out = ReadFileBytes(f.dir / "out.txt");
  EXPECT_NE(out.find("\"plain\",0.00,\"\"\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\"O\"\"Brien, Jr.\",-2.25,\"\"\"quoted\"\",\r\nthen a comma,\"\r\n"), std::string::npos) << out;

  CurrentDatabasePath = f.dir / "IMP.DAT";
  {
    DatabaseFile db(TheProgram.ForDatabase());
    ASSERT_TRUE(ImportDelimited(db, f.dir / "out.txt", '"', ',')) << f.messages.All();
  }
  f.WithOpenDatabase([&](DatabaseFile& db) {
    ASSERT_EQ(DatabaseRecordCount(db), static_cast<int32_t>(rows.size()));
    ASSERT_EQ(CurrentHeaderFile.FieldCount(), 4);
    EXPECT_EQ(CurrentHeaderFile.FieldTypeOf(3), MemoField);
    std::vector<std::string> got, want;
    std::vector<uint8_t> rec(CurrentHeaderFile.RecordLength());
    for (int32_t ref = 1; ref <= static_cast<int32_t>(rows.size()); ++ref) {
      db.FetchRecord(ref, rec.data());
      ASSERT_TRUE(EngineStatus);
      got.push_back(GetCharText(CurrentHeaderFile, rec.data(), 1) + "|" +
                    std::to_string(Real48ToDouble(GetRealValue(CurrentHeaderFile, rec.data(), 2))) + "|" +
                    GetMemoText(CurrentHeaderFile, rec.data(), 3));
    }
    for (const Row& r : rows) want.push_back(r.name + "|" + std::to_string(r.amount) + "|" + r.notes);
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
  });
  // And the import's own export is the same text again.
  exportOf(f.dir / "IMP.DAT", f.dir / "again.txt");
  EXPECT_EQ(ReadFileBytes(f.dir / "again.txt"), out);
}

// A machine that stops at any write of the import: the next open either
// finds the whole database, keys and all, or asks for the rebuild (which
// then keeps what reached the disk); it never opens a part of it as sound.
// The records go in marked in use, so only a run cut off before the first
// of them leaves an empty database that opens unasked.
TEST(FilesDelimited, AnImportCutOffAtAnyWriteIsReportedAtTheNextOpen) {
  namespace dos = platform::dos;
  ImportFixture f;
  Settings.UseSaveMode = true;
  std::string file;
  for (int i = 1; i <= 40; ++i)
    file += "\"name " + std::to_string(100 - i) + "\"," + std::to_string(i) + ".5,\"city " + std::to_string(i % 7) +
            "\"\r\n";
  WriteFileBytes(f.dir / "in.txt", file);
  bool wholeSeen = false, askedSeen = false;
  for (uint32_t n = 1; n < 2000; ++n) {
    SCOPED_TRACE(testing::Message() << "write " << n);
    for (const char* ext : {".DAT", ".IX", ".DIA", ".DBH", ".INF"})
      ::unlink((f.dir / ("IMP" + std::string(ext))).c_str());
    CurrentDatabasePath = f.dir / "IMP.DAT";
    dos::ClearFaults();
    dos::CrashAtWrite(n);
    {
      DatabaseFile db(TheProgram.ForDatabase());
      ImportDelimited(db, f.dir / "in.txt", '"', ',');
    }
    const bool crashed = dos::Crashed();
    dos::ClearFaults();
    f.messages.boxes.clear();
    f.messages.answers = {true};  // Yes to the rebuild
    int32_t records = -1;
    std::vector<size_t> walks;
    CurrentDatabasePath = f.dir / "IMP.DAT";
    TheProgram.SessionParts.RunRecordForm = [&](DatabaseFile& db) {
      records = DatabaseRecordCount(db);
      for (int k = 1; k <= 3; ++k) walks.push_back(WalkKey(db, k).size());
    };
    if (PathExists(f.dir / "IMP.DAT")) {
      DatabaseFile db(TheProgram.ForDatabase());
      RunDatabaseSession(db, OpenSession);
    }
    const bool asked = f.messages.Count(IndexMissingText) == 1;
    if (records >= 0) {
      EXPECT_EQ(walks, std::vector<size_t>(3, static_cast<size_t>(records))) << f.messages.All();
      // Unasked, it is whole, or cut off before the first record (the new
      // database is empty and sound).
      if (!asked) {
        EXPECT_TRUE(records == 40 || records == 0) << records << f.messages.All();
      }
    }
    wholeSeen = wholeSeen || (records == 40 && !asked);
    askedSeen = askedSeen || asked;
    if (!crashed) break;
  }
  EXPECT_TRUE(wholeSeen);
  EXPECT_TRUE(askedSeen);
}
