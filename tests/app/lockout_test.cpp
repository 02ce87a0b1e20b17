// A damaged database always has a way out: the whole program, headless,
// with its own boxes, started on a real database whose files were damaged
// as a crash or a failing disk leaves them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/formcommands.h"
#include "app/mainbody.h"
#include "app/program.h"
#include "app/programparts.h"
#include "app/session.h"
#include "dbfile_support.h"
#include "kit/keys.h"

using namespace engine;
using namespace app;

using namespace dbfile_test;
using frame_test::FrameSession;

namespace {

uint32_t EngineAlreadyStarted(uint8_t, int32_t, uint16_t) {
  ClearEngineStatus();
  return 8;
}

class Lockout : public ::testing::Test {
 public:
  void SetUp() override {
    EnsureEngine();
    path = dir / "PEOPLE.DAT";
    stem = dir / "PEOPLE";
    WriteFileBytes(pd / "VESMARA.INI",
                   "INIVersion=2.18\r\n\r\n[OPTIONS]\r\nExplodeDelay=0\r\nNetworkType=MSNET\r\nUseSaveMode=TRUE\r\n");
    options.programDirectory = pd.Path();
    options.parameters = {path};
    options.startEngine = EngineAlreadyStarted;
    MakeDatabase();
  }

  // The four people, made through a session without a form.
  void MakeDatabase() {
    FakeMessages quiet;
    Settings.NetworkType = 2;
    Settings.UseSaveMode = true;
    ASSERT_TRUE(CreateThroughSession(
        path, [this] { WritePeopleFiles(stem); }, FourPeople()))
        << quiet.All();
  }

  // The program run on the database with these keys; the screens it waited on.
  std::vector<std::string> RunProgram(const std::vector<uint16_t>& keys) {
    FrameSession s;
    InstallProgramParts(TheProgram);
    for (uint16_t k : keys) s->PushKey(k);
    EXPECT_EQ(RunMainBody(TheProgram, options), 0);
    EXPECT_EQ(s->DryReads(), 0);
    EXPECT_EQ(TheProgram.CurrentDatabase, nullptr);
    return s->Waits();
  }

  // The only page of the second key (Amount) says it holds more items than
  // a page can.
  void DamageSecondKeysPage() {
    HeaderFile h;
    ASSERT_TRUE(h.Open(stem + ".DBH").Ok());
    h.Close();
    uint32_t pageSet = 0;
    for (uint8_t length : KeyLengths(h)) pageSet += 62u * length + 564u;
    const uint32_t secondKey = 62u * KeyLengths(h)[0] + 564u;
    std::string index = ReadFileBytes(stem + ".IX");
    ASSERT_GT(index.size(), size_t(pageSet + secondKey + 2));
    index[pageSet + secondKey] = char(200);
    index[pageSet + secondKey + 1] = 0;
    WriteFileBytes(stem + ".IX", index);
  }

  // The data file at the format's size limit: its header counts records up
  // to the last one that fits (the file sparse behind the four people).
  void FillDataFile() {
    const std::string dat = stem + ".DAT";
    const std::string head = ReadFileBytes(dat).substr(0, 21);
    const int32_t length = engine::GetLong(reinterpret_cast<const uint8_t*>(head.data()) + 12);
    const int32_t highest = int32_t(engine::MaxFileEnd / length) - 1;
    uint8_t bytes[4];
    engine::PutLong(bytes, highest);
    std::fstream f(dat, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(8);
    f.write(reinterpret_cast<const char*>(bytes), 4);
    f.close();
    std::filesystem::resize_file(dat, uint64_t(highest + 1) * uint64_t(length));
  }

  static int Seen(const std::vector<std::string>& waits, const std::string& text) {
    int n = 0;
    for (const std::string& w : waits) n += w.find(text) != std::string::npos;
    return n;
  }

  SessionScope scope;
  TempDir dir, pd;
  std::string path, stem;
  MainBodyOptions options;
};

const std::vector<uint16_t> LeaveFormAndProgram = {kit::key::Esc, kit::CharKey('y'), kit::key::Esc, kit::CharKey('y')};

std::vector<uint16_t> Then(std::vector<uint16_t> first, const std::vector<uint16_t>& rest) {
  first.insert(first.end(), rest.begin(), rest.end());
  return first;
}

}  // namespace

// The journal of a cut-off change that cannot be replayed: the open says so,
// keeps it aside and rebuilds the index; the form shows every record.
TEST_F(Lockout, AJournalThatCannotBeReplayedIsKeptAsideAndTheDatabaseOpens) {
  const std::string journal = std::string("\0\xB8\x0B", 3) + std::string(40, '\x55');
  WriteFileBytes(stem + ".DIA", journal);
  const std::string question = "rebuild the index from the data file?";
  // No: back at the menu, nothing touched.
  std::vector<std::string> waits = RunProgram({kit::key::Enter, kit::CharKey('n'), kit::key::Esc, kit::CharKey('y')});
  EXPECT_EQ(Seen(waits, question), 1);
  EXPECT_EQ(Seen(waits, "Total Records"), 0);
  EXPECT_EQ(ReadFileBytes(stem + ".DIA"), journal);
  // Yes: the journal kept, the index rebuilt, the records on the form.
  waits = RunProgram(Then({kit::key::Enter, kit::CharKey('y')}, LeaveFormAndProgram));
  EXPECT_EQ(Seen(waits, question), 1);
  EXPECT_GE(Seen(waits, "Rec # 2 of 4 Total Records"), 1);
  EXPECT_EQ(ReadFileBytes(stem + ".BAD"), journal);
  // And the next start opens it without a word.
  waits = RunProgram(Then({kit::key::Enter}, LeaveFormAndProgram));
  EXPECT_EQ(Seen(waits, question), 0);
  EXPECT_GE(Seen(waits, "Rec # 2 of 4 Total Records"), 1);
}

// A page of the second key's index made unsound: the search by that key
// reports the defect (not "not found"), and the next open offers the
// rebuild that the defect's text promises.
TEST_F(Lockout, AnIndexFoundDamagedInUseIsOfferedForRebuildingAtTheNextOpen) {
  DamageSecondKeysPage();

  const std::vector<uint16_t> search = {kit::key::Enter,                      // the About box
                                        kit::AltKey('R'), kit::CharKey('1'),  // search "1"
                                        kit::key::Tab,    kit::key::Down,     // by Amount
                                        kit::key::Enter};
  std::vector<std::string> waits = RunProgram(Then(Then(search, {kit::key::Enter}), LeaveFormAndProgram));
  EXPECT_EQ(Seen(waits, "File defect, that can be corrected by reindexing"), 1);
  EXPECT_EQ(Seen(waits, "Search string not found!"), 0);

  waits = RunProgram(Then({kit::key::Enter, kit::CharKey('y')}, LeaveFormAndProgram));
  EXPECT_EQ(Seen(waits, "The database index is missing.  Rebuild it?"), 1);
  EXPECT_GE(Seen(waits, "Rec # 2 of 4 Total Records"), 1);
  // Rebuilt, the search finds the amounts from "1" (the Escape leaves the
  // browser of its results).
  waits = RunProgram(Then(Then(search, {kit::key::Esc}), LeaveFormAndProgram));
  EXPECT_EQ(Seen(waits, "File defect"), 0);
  EXPECT_EQ(Seen(waits, "Search string not found!"), 0);
  EXPECT_EQ(Seen(waits, "The database index is missing."), 0);
}

// The same page met first by a Save: the journal puts the change back and
// says so (ErrSaveInsert), and the defect behind it is named too, so that the next
// open offers the rebuild.
TEST_F(Lockout, ASaveThatMeetsADamagedIndexNamesTheDefect) {
  DamageSecondKeysPage();
  const std::vector<uint16_t> save = {kit::key::Enter,                      // the About box
                                      kit::AltKey('N'), kit::CharKey('Z'),  // a new record
                                      kit::key::F10,    kit::key::Enter,    // Save, its failure
                                      kit::key::Enter,  kit::key::Esc,      // the defect; Cancel
                                      kit::CharKey('n')};                   // "Save Changes?"
  std::vector<std::string> waits = RunProgram(Then(save, LeaveFormAndProgram));
  EXPECT_EQ(Seen(waits, "Serious I/O error occurred while in save mode"), 1);
  EXPECT_EQ(Seen(waits, "File defect, that can be corrected by reindexing"), 1);
  waits = RunProgram(Then({kit::key::Enter, kit::CharKey('y')}, LeaveFormAndProgram));
  EXPECT_EQ(Seen(waits, "The database index is missing.  Rebuild it?"), 1);
  EXPECT_GE(Seen(waits, "Rec # 2 of 4 Total Records"), 1);
}

// A database whose data file has reached the format's size limit refuses a
// new record, in plain and in save mode: the user is told the file is full,
// nothing is undone or marked, and the next open is as before.
TEST_F(Lockout, AFullDataFileRefusesANewRecordAndChangesNothing) {
  for (const char* mode : {"FALSE", "TRUE"}) {
    SCOPED_TRACE(mode);
    WriteFileBytes(pd / "VESMARA.INI", std::string("INIVersion=2.18\r\n\r\n[OPTIONS]\r\nExplodeDelay=0\r\n") +
                                           "NetworkType=MSNET\r\nUseSaveMode=" + mode + "\r\n");
    MakeDatabase();
    FillDataFile();
    const std::string before = ReadFileBytes(stem + ".IX");
    const std::vector<uint16_t> save = {kit::key::Enter,                       // the About box
                                        kit::AltKey('N'), kit::CharKey('Z'),   // a new record
                                        kit::key::F10,    kit::key::Enter,     // Save, its refusal
                                        kit::key::Esc,    kit::CharKey('n')};  // Cancel, "Save Changes?"
    std::vector<std::string> waits = RunProgram(Then(save, LeaveFormAndProgram));
    EXPECT_EQ(Seen(waits, "Too much records"), 1);
    EXPECT_EQ(Seen(waits, "Serious I/O error"), 0);
    EXPECT_EQ(ReadFileBytes(stem + ".IX"), before);
    waits = RunProgram(Then({kit::key::Enter}, LeaveFormAndProgram));
    EXPECT_EQ(Seen(waits, "Rebuild it?"), 0);
    EXPECT_EQ(Seen(waits, "File defect"), 0);
    EXPECT_GE(Seen(waits, "Rec # 2 of"), 1);
  }
}

// Every older name of a kept journal taken, and byte 0 of the journal not
// the 0 a replay would write: No leaves the dialog file as it is, Yes keeps
// it under the next free name and the database opens.
TEST_F(Lockout, AJournalIsKeptAsideUnderAFreeNameWhateverOlderOnesThereAre) {
  const std::string journal = std::string("\x8C\xB8\x0B", 3) + std::string(40, '\x55');
  WriteFileBytes(stem + ".DIA", journal);
  for (const char* ext : {".BAD", ".BA1", ".BA2", ".BA3", ".BA4", ".BA5", ".BA6", ".BA7", ".BA8", ".BA9"})
    WriteFileBytes(stem + ext, ext);
  const std::string question = "PEOPLE.B10 and rebuild the index";
  std::vector<std::string> waits = RunProgram({kit::key::Enter, kit::CharKey('n'), kit::key::Esc, kit::CharKey('y')});
  EXPECT_EQ(Seen(waits, question), 1);
  EXPECT_EQ(Seen(waits, "Attempt to repair Fileblock failed"), 0);
  EXPECT_EQ(ReadFileBytes(stem + ".DIA"), journal);
  waits = RunProgram(Then({kit::key::Enter, kit::CharKey('y')}, LeaveFormAndProgram));
  EXPECT_EQ(Seen(waits, question), 1);
  EXPECT_GE(Seen(waits, "Rec # 2 of 4 Total Records"), 1);
  EXPECT_EQ(ReadFileBytes(stem + ".B10"), journal);
  EXPECT_EQ(ReadFileBytes(stem + ".BA9"), ".BA9");
}

// One byte of the data header's record length damaged: the open offers the
// rebuild, and the rebuild reads the records at the length the header file
// gives them.
TEST_F(Lockout, ADamagedRecordLengthIsRebuiltFromTheHeaderFilesLength) {
  std::string data = ReadFileBytes(stem + ".DAT");
  data[15] = char(0xE6);
  WriteFileBytes(stem + ".DAT", data);
  std::vector<std::string> waits = RunProgram(Then({kit::key::Enter, kit::CharKey('y')}, LeaveFormAndProgram));
  EXPECT_EQ(Seen(waits, "The database index is missing.  Rebuild it?"), 1);
  EXPECT_EQ(Seen(waits, "Consistency of Fileblock endangered"), 0);
  EXPECT_EQ(Seen(waits, "could not be rebuilt"), 0);
  EXPECT_GE(Seen(waits, "Rec # 2 of 4 Total Records"), 1);
  waits = RunProgram(Then({kit::key::Enter}, LeaveFormAndProgram));
  EXPECT_EQ(Seen(waits, "Rebuild it?"), 0);
  EXPECT_GE(Seen(waits, "Rec # 2 of 4 Total Records"), 1);
}
