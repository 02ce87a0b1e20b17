// A rebuild cut off leaves its save file (the old data file) beside the
// database. The whole program, headless, on the files that leaves: an
// import, a create or a delete under the name takes it with the database,
// and the next open puts it back only when it is that run's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/mainbody.h"
#include "app/program.h"
#include "app/programparts.h"
#include "app/session.h"
#include "dbfile_support.h"
#include "engine/formats.h"
#include "engine/rebuild.h"
#include "kit/keys.h"
#include "platform/dos/dos.h"

using namespace engine;
using namespace app;

using namespace dbfile_test;
using frame_test::FrameSession;

namespace {

uint32_t EngineAlreadyStarted(uint8_t, int32_t, uint16_t) {
  ClearEngineStatus();
  return 8;
}

constexpr size_t PeopleRecord = 4 + 21 + 6 + 4 + 41;

enum class Pass { Data, Keys };

class SaveFile : public ::testing::Test {
 public:
  void SetUp() override {
    EnsureEngine();
    stem = pd / "BIG";
    path = stem + ".DAT";
    rebuildIndex = stem + std::string(RebuildStemSuffix) + ".IX";
    WriteFileBytes(pd / "VESMARA.INI",
                   "INIVersion=2.18\r\n\r\n[OPTIONS]\r\nExplodeDelay=0\r\nNetworkType=NONE\r\nUseSaveMode=FALSE\r\n");
    options.programDirectory = pd.Path();
    options.startEngine = EngineAlreadyStarted;
    Settings.NetworkType = 0;
    Settings.UseSaveMode = false;
    FakeMessages quiet;
    ASSERT_TRUE(CreateThroughSession(
        path, [this] { WritePeopleFiles(stem); }, FourPeople()))
        << quiet.All();
    TheProgram.SessionParts = DatabaseSessionParts{};
  }

  // The index rebuild of BIG as the program runs it, cut off at the first
  // write that leaves it in the pass asked for, its save file beside it.
  void CutOffRebuild(Pass pass) {
    const std::string data = ReadFileBytes(path), index = ReadFileBytes(stem + ".IX");
    for (uint32_t n = 1; n < 400; ++n) {
      WriteFileBytes(path, data);
      WriteFileBytes(stem + ".IX", index);
      std::filesystem::remove(stem + ".SAV");
      std::filesystem::remove(rebuildIndex);
      {
        FrameSession s;
        FakeMessages quiet;
        DatabaseFile db(TheProgram.ForDatabase());
        db.OwnsFormState = true;
        CurrentDatabasePath = path;
        HeaderFilePath = stem + ".DBH";
        ASSERT_TRUE(db.LoadRecordDefinition());
        platform::dos::CrashAtWrite(n);
        db.RebuildIndex();
        platform::dos::ClearFaults();
      }
      const std::string now = ReadFileBytes(path);
      const bool dataPass = now.size() >= DataHeaderSize && now[16] == 0 && now[DataInUseOffset] == 1;
      if (PathExists(stem + ".SAV") && (pass == Pass::Data ? dataPass : PathExists(rebuildIndex))) return;
    }
    FAIL() << "no write leaves the rebuild there";
  }

  // The program run with these keys (on BIG when asked); the screens it waited on.
  std::vector<std::string> RunProgram(const std::vector<uint16_t>& keys, bool openBig = false) {
    FrameSession s;
    InstallProgramParts(TheProgram);
    options.parameters.clear();
    if (openBig) options.parameters = {path};
    for (uint16_t k : keys) s->PushKey(k);
    EXPECT_EQ(RunMainBody(TheProgram, options), 0);
    EXPECT_EQ(s->DryReads(), 0);
    EXPECT_EQ(TheProgram.CurrentDatabase, nullptr);
    return s->Waits();
  }

  static int Seen(const std::vector<std::string>& waits, const std::string& text) {
    int n = 0;
    for (const std::string& w : waits) n += w.find(text) != std::string::npos;
    return n;
  }

  // Nothing of the old BIG is left to be taken for the new one's.
  void ExpectNoLeftovers() {
    EXPECT_FALSE(PathExists(stem + ".SAV"));
    EXPECT_FALSE(PathExists(stem + ".SA1"));
    EXPECT_FALSE(PathExists(rebuildIndex));
  }

  SessionScope scope;
  TempDir pd;
  std::string path, stem, rebuildIndex;
  MainBodyOptions options;
};

std::vector<uint16_t> Keys(std::initializer_list<std::vector<uint16_t>> parts) {
  std::vector<uint16_t> all;
  for (const std::vector<uint16_t>& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

std::vector<uint16_t> Typed(const std::string& text) {
  std::vector<uint16_t> keys;
  for (char c : text) keys.push_back(kit::CharKey(uint8_t(c)));
  return keys;
}

const std::vector<uint16_t> About = {kit::key::Enter};
// The first line of that box.
const char* const BeingRebuilt = "The database is currently being rebuilt by another user.";
const std::vector<uint16_t> LeaveFormAndProgram = {kit::key::Esc, kit::CharKey('y'), kit::key::Esc, kit::CharKey('y')};
const std::vector<uint16_t> Leave = {kit::key::Esc, kit::CharKey('y')};

}  // namespace

// Imported over a database whose rebuild was cut off: the records imported
// are the database's, now and at the next open.
TEST_F(SaveFile, AnImportOverACutOffRebuildKeepsTheImportedRecords) {
  CutOffRebuild(Pass::Data);
  WriteFileBytes(pd / "NEW.TXT", "\"Smith\",\"Oslo\",42\r\n\"Jones\",\"Bergen\",37\r\n\"Adams\",\"Tromso\",25\r\n");
  std::vector<std::string> waits = RunProgram(Keys({About,
                                                    {kit::CharKey('i'), kit::key::Enter},
                                                    Typed(pd / "NEW.TXT"),
                                                    {kit::key::Tab, kit::key::Tab, kit::key::Tab},
                                                    Typed("BIG"),
                                                    {kit::key::Enter, kit::CharKey('y')},
                                                    LeaveFormAndProgram}));
  EXPECT_EQ(Seen(waits, "already exists."), 1);
  EXPECT_GE(Seen(waits, "of 3 Total Records"), 1);
  EXPECT_EQ(Seen(waits, IndexMissingText), 0);
  EXPECT_EQ(Seen(waits, "could not be rebuilt"), 0);
  ExpectNoLeftovers();
  waits = RunProgram(Keys({About, LeaveFormAndProgram}), true);
  EXPECT_GE(Seen(waits, "Rec # 3 of 3 Total Records"), 1);
  EXPECT_GE(Seen(waits, "[Adams]"), 1);
  EXPECT_EQ(Seen(waits, IndexMissingText), 0);
}

// A new database made under the name of one whose rebuild was cut off in
// its key pass opens as the new one.
TEST_F(SaveFile, ANewDatabaseOverACutOffRebuildIsTheNewOne) {
  CutOffRebuild(Pass::Keys);
  std::vector<std::string> waits = RunProgram(Keys({About,
                                                    {kit::CharKey('c')},
                                                    Typed("BIG"),
                                                    {kit::key::Enter, kit::CharKey('y')},
                                                    // One field in the designer, and Done.
                                                    {kit::key::Ins, kit::AltKey('N'), kit::CtrlKey('Y')},
                                                    Typed("Title"),
                                                    {kit::AltKey('K'), kit::AltKey('D')},
                                                    LeaveFormAndProgram}));
  EXPECT_EQ(Seen(waits, "already exists."), 1);
  EXPECT_GE(Seen(waits, "Rec # 0 of 0 Total Records"), 1);
  ExpectNoLeftovers();
  waits = RunProgram(Keys({About, LeaveFormAndProgram}), true);
  EXPECT_GE(Seen(waits, "Rec # 0 of 0 Total Records"), 1);
  EXPECT_GE(Seen(waits, "Title"), 1);
  EXPECT_EQ(Seen(waits, IndexMissingText), 0);
  EXPECT_EQ(Seen(waits, "Error"), 0);
}

// Delete takes every file of the name, the rebuild's included.
TEST_F(SaveFile, DeleteTakesTheSaveFileAndTheRebuildsIndexWithTheDatabase) {
  CutOffRebuild(Pass::Keys);
  ASSERT_TRUE(PathExists(rebuildIndex));
  const std::vector<std::string> waits =
      RunProgram(Keys({About, {kit::CharKey('d'), kit::key::Tab, kit::key::Enter, kit::CharKey('y')}, Leave}));
  EXPECT_EQ(Seen(waits, "Delete " + path + "?"), 1);
  for (const char* ext : {".DAT", ".DBH", ".DIA", ".INF", ".IX", ".SAV", ".MSG"})
    EXPECT_FALSE(PathExists(stem + ext)) << ext;
  EXPECT_FALSE(PathExists(rebuildIndex));
  EXPECT_TRUE(PathExists(pd / "VESMARA.INI"));
  // A database under the rebuild's name keeps its index.
  WriteFileBytes(stem + std::string(RebuildStemSuffix) + ".DAT", "");
  const std::vector<std::string> names = DatabaseFileNames(stem);
  EXPECT_EQ(std::count(names.begin(), names.end(), rebuildIndex), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), stem + ".SAV"), 1);
}

// What the open finds beside the database decides what it does: a run of
// its own is undone and its rebuild offered again (a data file cut short
// says what it kept), anything else is kept aside and the database opens.
// Never "being rebuilt by another user" while nobody has it.
TEST_F(SaveFile, TheOpenUndoesOnlyItsOwnRunAndKeepsAnyOtherSaveFileAside) {
  const std::string data = ReadFileBytes(path), index = ReadFileBytes(stem + ".IX");
  const std::vector<uint16_t> rebuild = {kit::CharKey('y')};
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::vector<uint16_t> answers;  // between the About box and the form
    bool rebuildOffered;
    const char* warning;  // shown after the rebuild, or nullptr
    const char* form;
    std::string keptAside;  // what "BIG.SA1" holds afterwards ("" none)
  };
  // The box breaks the text into lines.
  const char* const kept = "The database index was rebuilt with 3 of the 4 records.";
  const Case cases[] = {
      {"a rebuild cut off in its data pass", [&] { CutOffRebuild(Pass::Data); }, rebuild, true, nullptr,
       "Rec # 2 of 4 Total Records", ""},
      {"a rebuild cut off in its key pass", [&] { CutOffRebuild(Pass::Keys); }, rebuild, true, nullptr,
       "Rec # 2 of 4 Total Records", ""},
      {"the rebuild of a data file cut short, cut off",
       [&] {
         WriteFileBytes(path, data.substr(0, data.size() - PeopleRecord / 2));
         CutOffRebuild(Pass::Data);
       },
       Keys({rebuild, {kit::key::Enter}}), true, kept, "of 3 Total Records", ""},
      {"ten bytes of junk beside the database",
       [&] { WriteFileBytes(stem + ".SAV", "0123456789"); },
       {},
       false,
       nullptr,
       "Rec # 2 of 4 Total Records",
       "0123456789"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(path, data);
    WriteFileBytes(stem + ".IX", index);
    std::filesystem::remove(stem + ".SA1");
    c.prepare();
    ASSERT_TRUE(PathExists(stem + ".SAV"));
    const std::vector<std::string> waits = RunProgram(Keys({About, c.answers, LeaveFormAndProgram}), true);
    EXPECT_EQ(Seen(waits, BeingRebuilt), 0);
    EXPECT_EQ(Seen(waits, IndexMissingText), c.rebuildOffered ? 1 : 0);
    if (c.warning != nullptr) {
      EXPECT_EQ(Seen(waits, c.warning), 1);
    }
    EXPECT_GE(Seen(waits, c.form), 1);
    EXPECT_FALSE(PathExists(stem + ".SAV"));
    EXPECT_FALSE(PathExists(rebuildIndex));
    if (c.keptAside.empty()) {
      EXPECT_FALSE(PathExists(stem + ".SA1"));
    } else {
      EXPECT_EQ(ReadFileBytes(stem + ".SA1"), c.keptAside);
    }
  }
}

// A save file that another station holds is a rebuild running there.
TEST_F(SaveFile, ASaveFileHeldElsewhereIsARebuildThere) {
  WriteFileBytes(stem + ".SAV", "0123456789");
  const platform::dos::Result other =
      platform::dos::Open(stem + ".SAV", platform::dos::ReadOnly | platform::dos::DenyNone);
  ASSERT_TRUE(other.Ok());
  const std::vector<std::string> waits = RunProgram(Keys({About, {kit::key::Enter}, Leave}), true);
  platform::dos::Close(other.handle);
  EXPECT_EQ(Seen(waits, BeingRebuilt), 1);
  EXPECT_EQ(Seen(waits, "Total Records"), 0);
  EXPECT_EQ(ReadFileBytes(stem + ".SAV"), "0123456789");
}
