// Importing and opening by name: the converter's argument vector and a
// stand-in converter run for real, the import dialogs, the template test
// and the early stops of opening by name.
#include "app/openbyname.h"
#include "app/program.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/delimited.h"
#include "app/paths.h"
#include "app/recordops.h"
#include "dbfile_support.h"
#include "kit/keys.h"
#include "platform/dos/dos.h"

using namespace engine;
using namespace app;

using namespace dbfile_test;

namespace {

// A stand-in for the first-generation converter: writes its arguments one
// a line to ARGS beside itself, then the delimited file to its /E argument,
// and ends with the given code.
void WriteConverter(const std::string& programDir, int exitCode, const std::string& name = "TRANSV.EXE",
                    const std::string& output = "\"Adams\",12.50,\"first note\"\\r\\n\"Brown\",-5.00,\"\"\\r\\n") {
  const std::string script =
      "#!/bin/sh\n"
      "d=$(dirname \"$0\")\n"
      ": > \"$d/ARGS\"\n"
      "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$d/ARGS\"; done\n"
      "[ \"$1\" = /E ] || exit 9\n"
      "printf '" +
      output +
      "' > \"$2\"\n"
      "exit " +
      std::to_string(exitCode) + "\n";
  WriteFileBytes(programDir + name, script);
  ::chmod((programDir + name).c_str(), 0755);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    size_t j = text.find('\n', i);
    if (j == std::string::npos) j = text.size();
    out.push_back(text.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

struct Fixture {
  frame_test::FrameSession screen;
  FakeMessages messages;
  SessionScope scope;
  TempDir program;
  TempDir data;
  std::string savedProgramDir = ProgramDirectory;
  // What the stand-in form saw of the databases opened.
  std::vector<std::string> opened;
  std::vector<int32_t> counts;
  std::string description;
  Fixture() {
    EnsureEngine();
    Settings.NetworkType = 0;
    ProgramDirectory = program.Path();
    TheProgram.SessionParts.RunRecordForm = [this](DatabaseFile& db) {
      opened.push_back(CurrentDatabasePath);
      counts.push_back(DatabaseRecordCount(db));
      description = DatabaseDescription;
    };
  }
  ~Fixture() {
    ProgramDirectory = savedProgramDir;
    EXPECT_EQ(TheProgram.CurrentDatabase, nullptr);
  }
  void Type(const std::string& text) {
    screen->PushKey(kit::CtrlKey('Y'));
    screen->PushText(text);
    screen->PushKey(kit::key::Enter);
  }
};

}  // namespace

TEST(FilesOpenByName, TheConverterGetsEachArgumentWordForWord) {
  EXPECT_EQ(ConverterArguments("/p/TRANSV.EXE", "/p/OLD.TMP", "/d/OLD.VSR", "BusTable"),
            (std::vector<std::string>{"/p/TRANSV.EXE", "/E", "/p/OLD.TMP", "/d/OLD.VSR", "BusTable"}));
  // No table: no empty argument and no trailing blank.
  EXPECT_EQ(ConverterArguments("/p/TRANSV.EXE", "/p/OLD.TMP", "/d/OLD.VSR", ""),
            (std::vector<std::string>{"/p/TRANSV.EXE", "/E", "/p/OLD.TMP", "/d/OLD.VSR"}));
  const std::string odd = "/d/A B;C|$(touch X)`Y`.VSR";
  EXPECT_EQ(ConverterArguments("c", "t", odd, "")[3], odd);

  EXPECT_EQ(OldTemplateTable("BUSINESS"), "BusTable");
  EXPECT_EQ(OldTemplateTable("SMALLNOTES"), "SNTable");
  EXPECT_EQ(OldTemplateTable("business"), "");
  EXPECT_EQ(OldTemplateTable("OTHER"), "");

  TempDir d;
  WriteFileBytes(d / "OLD.INF", "  Template=insurance\r\nDatabaseDescription=My Old Things\r\nTemplate=nothing\r\n");
  std::string table = "x";
  ReadOldTemplate(table, d / "OLD.INF");
  EXPECT_EQ(table, "InsTable");  // an unknown later value leaves it
  EXPECT_EQ(DatabaseDescription, "My Old Things");
  ReadOldTemplate(table, d / "NONE.INF");
  EXPECT_EQ(table, "");
  EXPECT_EQ(DatabaseDescription, "");
}

TEST(FilesOpenByName, FirstGenerationImportThroughAStandInConverter) {
  Fixture f;
  WriteConverter(f.program.Path(), 0);
  // A source whose name a shell would take apart or run.
  const std::string stem = "MY $(TOUCH PWNED)|`TOUCH PWNED` 'OLD";
  const std::string source = f.data / (stem + ".VSR");
  WriteFileBytes(source, "old records");
  WriteFileBytes(f.data / (stem + ".INF"), "Template=business\r\nDatabaseDescription=Old Business\r\n");
  // The type dialog: Delimited File is preset; Up takes the first.
  f.screen->PushKey(kit::key::Up);
  f.screen->PushKey(kit::key::Enter);
  f.Type(f.data / "my $(touch pwned)|`touch pwned` 'old");
  const std::string cwd = CurrentDirectory();
  ASSERT_EQ(::chdir(f.data.Path().c_str()), 0);
  ImportDatabaseCommand(TheProgram.ForSession());
  ASSERT_EQ(::chdir(cwd.c_str()), 0);

  const std::vector<std::string> args = Lines(ReadFileBytes(f.program / "ARGS"));
  const std::string tmp = f.program / (stem + ".TMP");
  EXPECT_EQ(args, (std::vector<std::string>{"/E", tmp, source, "BusTable"})) << f.messages.All();
  EXPECT_FALSE(PathExists(f.program / "PWNED"));
  EXPECT_FALSE(PathExists(f.data / "PWNED"));
  EXPECT_FALSE(PathExists(tmp));  // erased after the import
  EXPECT_EQ(f.opened, (std::vector<std::string>{f.program / (stem + ".DAT")})) << f.messages.All();
  EXPECT_EQ(f.description, "Old Business");
  EXPECT_EQ(ReadFileBytes(source), "old records");
}

TEST(FilesOpenByName, FirstGenerationImportMakesAndOpensTheDatabase) {
  Fixture f;
  WriteConverter(f.program.Path(), 0);
  WriteFileBytes(f.data / "OLD.VSR", "old records");
  WriteFileBytes(f.data / "OLD.INF", "Template=PERSONAL\r\nDatabaseDescription=Old People\r\n");
  f.screen->PushKey(kit::key::Up);
  f.screen->PushKey(kit::key::Enter);
  f.Type(f.data / "old.xyz");  // any extension: OLD.VSR
  ImportDatabaseCommand(TheProgram.ForSession());
  EXPECT_EQ(Lines(ReadFileBytes(f.program / "ARGS")),
            (std::vector<std::string>{"/E", f.program / "OLD.TMP", f.data / "OLD.VSR", "PersTable"}));
  ASSERT_EQ(f.opened, (std::vector<std::string>{f.program / "OLD.DAT"})) << f.messages.All();
  EXPECT_EQ(f.counts, (std::vector<int32_t>{2}));
  EXPECT_EQ(f.description, "Old People");
  EXPECT_FALSE(PathExists(f.program / "OLD.TMP"));

  // Again: the database exists now, and declining the question keeps it
  // (the converter does not even run).
  const std::string before = ReadFileBytes(f.program / "OLD.DBH");
  ::unlink((f.program / "ARGS").c_str());
  f.screen->PushKey(kit::key::Up);
  f.screen->PushKey(kit::key::Enter);
  f.Type(f.data / "old");
  f.messages.answers = {false};
  ImportDatabaseCommand(TheProgram.ForSession());
  EXPECT_EQ(f.messages.Count("The file " + f.program / "OLD.DAT" + " already exists.  Overwrite?"), 1);
  EXPECT_FALSE(PathExists(f.program / "ARGS"));
  EXPECT_EQ(ReadFileBytes(f.program / "OLD.DBH"), before);
  EXPECT_EQ(f.opened.size(), 1u);
}

TEST(FilesOpenByName, ConverterFailuresImportNothing) {
  Fixture f;
  WriteFileBytes(f.data / "OLD.VSR", "x");
  // No converter: only its box.
  f.screen->PushKey(kit::key::Up);
  f.screen->PushKey(kit::key::Enter);
  f.Type(f.data / "OLD");
  ImportDatabaseCommand(TheProgram.ForSession());
  EXPECT_EQ(f.messages.All(), "[ Error! |The file " + f.program / "TRANSV.EXE" + " could not be found.]");
  EXPECT_FALSE(PathExists(f.program / "OLD.DAT"));

  // Exit code 3: the message with its two blanks, nothing imported.
  f.messages.boxes.clear();
  WriteConverter(f.program.Path(), 3, "transv.exe");  // found without regard to case
  f.screen->PushKey(kit::key::Up);
  f.screen->PushKey(kit::key::Enter);
  f.Type(f.data / "OLD");
  ImportDatabaseCommand(TheProgram.ForSession());
  EXPECT_EQ(f.messages.Count("An exit code of 3 was generated when attempting to generate the  conversion file."), 1)
      << f.messages.All();
  EXPECT_FALSE(PathExists(f.program / "OLD.DAT"));
  EXPECT_FALSE(PathExists(f.program / "OLD.TMP"));

  // A source that does not exist keeps its dialog open.
  f.messages.boxes.clear();
  f.screen->PushKey(kit::key::Up);
  f.screen->PushKey(kit::key::Enter);
  f.Type(f.data / "NOPE");
  f.screen->PushKey(kit::key::Esc);
  ImportDatabaseCommand(TheProgram.ForSession());
  EXPECT_EQ(f.messages.All(), "[ Error! |The file " + f.data / "NOPE.VSR" + " does not exist!]");

  // The run error of a program that cannot be started.
  f.messages.boxes.clear();
  const ConverterRunner cannotStart = [](const std::vector<std::string>&, int& exitCode) -> uint16_t {
    exitCode = 0;
    return 8;
  };
  EXPECT_EQ(RunConverterOn(f.data / "OLD.VSR", cannotStart), "");
  EXPECT_EQ(f.messages.Count("An error code of 8 was generated when attempting to generate the  conversion file."), 1);
}

TEST(FilesOpenByName, TheFirstGenerationSourceInTheProgramDirectoryKeepsItsLayoutFile) {
  Fixture f;
  WriteConverter(f.program.Path(), 0);
  WriteFileBytes(f.program / "OLD.VSR", "x");
  WriteFileBytes(f.program / "OLD.INF", "Template=BUSINESS\r\n");
  f.screen->PushKey(kit::key::Up);
  f.screen->PushKey(kit::key::Enter);
  f.Type(f.program / "OLD");
  ImportDatabaseCommand(TheProgram.ForSession());
  EXPECT_EQ(ReadFileBytes(f.program / "OLD.INF"), "Template=BUSINESS\r\n");
  EXPECT_FALSE(PathExists(f.program / "OLD.DAT"));
  EXPECT_NE(f.messages.All().find("would replace the file"), std::string::npos) << f.messages.All();
}

TEST(FilesOpenByName, TheDelimitedImportDialogNamesTheDatabase) {
  Fixture f;
  WriteFileBytes(f.data / "cust.txt", "\"Smith\",1\r\n\"Jones\",2\r\n");
  auto run = [&](const std::string& dbName, bool thenEscape = false) {
    f.screen->PushText(f.data / "cust.txt");
    f.screen->PushKey(kit::key::Tab);
    f.screen->PushKey(kit::key::Tab);
    f.screen->PushKey(kit::key::Tab);
    f.screen->PushText(dbName);
    f.screen->PushKey(kit::key::Enter);
    if (thenEscape) f.screen->PushKey(kit::key::Esc);
    return ImportDelimitedDialog(TheProgram.ForSession());
  };
  // A relative name goes to the program directory, with ".DAT".
  EXPECT_TRUE(run("cust.txt"));
  EXPECT_EQ(CurrentDatabasePath, f.program / "CUST.DAT");
  EXPECT_TRUE(PathExists(f.program / "CUST.DAT"));
  // An absolute name is kept.
  EXPECT_TRUE(run(f.data / "other"));
  EXPECT_EQ(CurrentDatabasePath, f.data / "OTHER.DAT");
  // An empty name: "Invalid filename." and the dialog stays.
  f.messages.boxes.clear();
  EXPECT_FALSE(run("", true));
  EXPECT_EQ(f.messages.All(), "[ Error! |Invalid filename.]");
  // An existing database: declined, the dialog stays and nothing changes.
  const std::string before = ReadFileBytes(f.program / "CUST.DBH");
  f.messages.boxes.clear();
  f.messages.answers = {false};
  EXPECT_FALSE(run("CUST", true));
  EXPECT_EQ(f.messages.Count("The file " + f.program / "CUST.DAT" + " already exists.  Overwrite?"), 1);
  EXPECT_EQ(ReadFileBytes(f.program / "CUST.DBH"), before);
  EXPECT_EQ(TheProgram.CurrentDatabase, nullptr);

  // Through the import command: made and opened.
  f.screen->PushKey(kit::key::Enter);  // the type dialog: Delimited File
  f.messages.answers = {true};
  f.screen->PushText(f.data / "cust.txt");
  f.screen->PushKey(kit::key::Tab);
  f.screen->PushKey(kit::key::Tab);
  f.screen->PushKey(kit::key::Tab);
  f.screen->PushText("CUST");
  f.screen->PushKey(kit::key::Enter);
  ImportDatabaseCommand(TheProgram.ForSession());
  EXPECT_EQ(f.opened, (std::vector<std::string>{f.program / "CUST.DAT"})) << f.messages.All();
  EXPECT_EQ(f.counts, (std::vector<int32_t>{2}));
}

namespace {

// Every file of a database, to see that nothing of it changed.
std::string DatabaseBytes(const std::string& stem) {
  std::string all;
  for (const char* ext : {".DAT", ".DBH", ".IX", ".INF", ".DIA"})
    all += std::string(ext) + ":" + (PathExists(stem + ext) ? ReadFileBytes(stem + ext) : "-") + "\n";
  return all;
}

std::string ThirtySevenFields() {
  std::string line;
  for (int i = 0; i < 37; ++i) line += (i ? "," : "") + std::to_string(i);
  return line;
}

}  // namespace

TEST(FilesOpenByName, AFailedImportOverAnExistingDatabaseOpensNothingAndKeepsIt) {
  Fixture f;
  WriteFileBytes(f.data / "cust.txt", "\"Smith\",1\r\n\"Jones\",2\r\n\"Brown\",3\r\n");
  WriteFileBytes(f.data / "wide.txt", ThirtySevenFields() + "\r\n");
  auto importCommand = [&](const std::string& source) {
    f.screen->PushKey(kit::key::Enter);  // the type dialog: Delimited File
    f.screen->PushText(source);
    f.screen->PushKey(kit::key::Tab);
    f.screen->PushKey(kit::key::Tab);
    f.screen->PushKey(kit::key::Tab);
    f.screen->PushText("CUST");
    f.screen->PushKey(kit::key::Enter);
    ImportDatabaseCommand(TheProgram.ForSession());
  };
  importCommand(f.data / "cust.txt");
  ASSERT_EQ(f.counts, (std::vector<int32_t>{3})) << f.messages.All();
  const std::string before = DatabaseBytes(f.program / "CUST");

  struct Case {
    std::string source;
    std::string message;
  };
  const Case cases[] = {
      {f.data / "none.txt", "The file " + f.data / "NONE.TXT" + " could not be found."},
      {f.data / "wide.txt", "Vesmara cannot display more than 36 fields at a time, due to the lack of screen space."},
  };
  for (const Case& c : cases) {
    f.messages.boxes.clear();
    f.messages.answers = {true};  // Yes to "already exists.  Overwrite?"
    importCommand(c.source);
    EXPECT_EQ(f.messages.Count("The file " + f.program / "CUST.DAT" + " already exists.  Overwrite?"), 1);
    EXPECT_EQ(f.messages.Count(c.message), 1) << f.messages.All();
    EXPECT_EQ(f.opened.size(), 1u) << c.source;  // back at the main menu
    EXPECT_EQ(DatabaseBytes(f.program / "CUST"), before) << c.source;
  }

  // The first-generation import whose converted file cannot be imported.
  WriteConverter(f.program.Path(), 0, "TRANSV.EXE", ThirtySevenFields() + "\\r\\n");
  WriteFileBytes(f.data / "CUST.VSR", "old records");
  f.messages.boxes.clear();
  f.messages.answers = {true};
  f.screen->PushKey(kit::key::Up);
  f.screen->PushKey(kit::key::Enter);
  f.Type(f.data / "cust");
  ImportDatabaseCommand(TheProgram.ForSession());
  EXPECT_EQ(f.messages.Count(cases[1].message), 1) << f.messages.All();
  EXPECT_EQ(f.opened.size(), 1u);
  EXPECT_EQ(DatabaseBytes(f.program / "CUST"), before);
  EXPECT_FALSE(PathExists(f.program / "CUST.TMP"));
}

TEST(FilesOpenByName, TemplateNumberOf) {
  Fixture f;
  struct Case {
    const char* inf;
    bool header;
    bool result;
    uint8_t number;
  };
  const Case cases[] = {
      {"Template=GENE002\r\n", false, true, 6},
      {"Template=gene002\r\n", false, false, 0},                      // the case counts
      {"Template=GENE002\r\n", true, false, 0},                       // a header file: converted already
      {"Template=BBS_001\r\nTemplate=TRAD001\r\n", false, true, 14},  // the last line decides
      {"Template=TRAD001\r\nTemplate=NONE\r\n", false, false, 0},
      {"DatabaseDescription=x\r\n", false, false, 0},
  };
  CurrentDatabasePath = f.data / "T.DAT";
  WriteFileBytes(f.data / "T.DAT", "");
  for (const Case& c : cases) {
    WriteFileBytes(f.data / "T.INF", c.inf);
    if (c.header)
      WriteFileBytes(f.data / "T.DBH", "");
    else
      ::unlink((f.data / "T.DBH").c_str());
    uint8_t n = 99;
    EXPECT_EQ(TemplateNumberOf(n), c.result) << c.inf;
    EXPECT_EQ(n, c.number) << c.inf;
  }
  ::unlink((f.data / "T.INF").c_str());
  uint8_t n = 99;
  EXPECT_FALSE(TemplateNumberOf(n));
}

TEST(FilesOpenByName, OpeningByNameStopsEarlyWithNoDatabaseLeft) {
  Fixture f;
  static int conversions;
  conversions = 0;
  TemplateConversion conversion = nullptr;
  // Nothing for an empty name or a missing file.
  CurrentDatabasePath.clear();
  RunOpenDatabaseByName(TheProgram.ForSession(), conversion);
  CurrentDatabasePath = f.data / "MISSING.DAT";
  RunOpenDatabaseByName(TheProgram.ForSession(), conversion);
  EXPECT_TRUE(f.messages.boxes.empty());
  EXPECT_TRUE(f.opened.empty());

  // A template database: no conversion installed, a ".SAV" beside it that
  // another station holds, or another station holding the database:
  // refused before anything is written.
  WriteFileBytes(f.data / "T.DAT", "");
  WriteFileBytes(f.data / "T.INF", "Template=GENE001\r\n");
  CurrentDatabasePath = f.data / "T.DAT";
  RunOpenDatabaseByName(TheProgram.ForSession(), conversion);
  EXPECT_NE(f.messages.All().find("could not be converted"), std::string::npos);
  conversion = [](const DatabaseWiring&, uint8_t number) {
    ++conversions;
    EXPECT_EQ(number, 5);
    return false;
  };
  namespace dos = platform::dos;
  WriteFileBytes(f.data / "T.SAV", "the only copy");
  const dos::Result rebuilding = dos::Open(f.data / "T.SAV", dos::ReadWrite | dos::DenyNone);
  ASSERT_TRUE(rebuilding.Ok());
  RunOpenDatabaseByName(TheProgram.ForSession(), conversion);
  dos::Close(rebuilding.handle);
  EXPECT_EQ(f.messages.Count(BeingRebuiltText), 1);
  EXPECT_EQ(ReadFileBytes(f.data / "T.SAV"), "the only copy");
  ::unlink((f.data / "T.SAV").c_str());
  const dos::Result other = dos::Open(f.data / "T.DAT", dos::ReadWrite | dos::DenyNone);
  ASSERT_TRUE(other.Ok());
  RunOpenDatabaseByName(TheProgram.ForSession(), conversion);
  dos::Close(other.handle);
  EXPECT_NE(f.messages.All().find("in use by another user"), std::string::npos);
  EXPECT_EQ(conversions, 0);
  // A failed conversion leaves the database unopened. A ".SAV" that
  // nobody holds and no run left is kept aside first.
  WriteFileBytes(f.data / "T.SAV", "the only copy");
  RunOpenDatabaseByName(TheProgram.ForSession(), conversion);
  EXPECT_EQ(conversions, 1);
  EXPECT_TRUE(f.opened.empty());
  EXPECT_EQ(f.messages.Count(BeingRebuiltText), 1);
  EXPECT_FALSE(PathExists(f.data / "T.SAV"));
  EXPECT_EQ(ReadFileBytes(f.data / "T.SA1"), "the only copy");

  // A plain database opens, and the object is gone afterwards.
  WritePeopleFiles(f.data / "P");
  {
    DatabaseFile db(TheProgram.ForDatabase());
    db.OwnsFormState = true;
    HeaderFilePath = f.data / "P.DBH";
    ASSERT_TRUE(db.LoadRecordDefinition());
    ASSERT_TRUE(db.CreateFileblock(f.data / "P.DAT"));
    ASSERT_TRUE(db.Close());
  }
  CurrentDatabasePath = f.data / "P.DAT";
  RunOpenDatabaseByName(TheProgram.ForSession(), conversion);
  EXPECT_EQ(f.opened, (std::vector<std::string>{f.data / "P.DAT"})) << f.messages.All();
}
