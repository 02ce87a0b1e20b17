// The search dialog on its own, and the form's Search through the real
// record form: the records at and after a key are browsed and the one
// chosen is shown on the form.
#include "app/search.h"

#include <gtest/gtest.h>

#include <string>

#include "app/formcommands.h"
#include "app/openbyname.h"
#include "app/program.h"
#include "app/programparts.h"
#include "app/recordops.h"
#include "app/session.h"
#include "dbfile_support.h"
#include "kit/keys.h"

using namespace engine;
using namespace app;

using namespace dbfile_test;
namespace key = kit::key;

namespace {

struct Fixture {
  frame_test::FrameSession screen;
  FakeMessages messages;
  SessionScope scope;
  TempDir dir;
  FormCommandParts savedForm = TheProgram.FormParts;
  Fixture() {
    EnsureEngine();
    Settings.NetworkType = 0;
    WritePeopleFiles(dir / "P");
    CurrentDatabasePath = dir / "P.DAT";
    HeaderFilePath = dir / "P.DBH";
    DatabaseFile db(TheProgram.ForDatabase());
    db.OwnsFormState = true;
    EXPECT_TRUE(db.LoadRecordDefinition());
    EXPECT_TRUE(db.CreateFileblock(CurrentDatabasePath));
    std::vector<Person> people = FourPeople();
    people.push_back({"Smythe", 1, 1, ""});
    AddPeople(db, people);
    EXPECT_TRUE(db.Close());
  }
  ~Fixture() { TheProgram.FormParts = savedForm; }
};

}  // namespace

TEST(FilesSearch, TheDialogGivesTheFieldAndTheTextUpperCased) {
  Fixture f;
  ASSERT_TRUE(dbfile_test::PathExists(f.dir / "P.DAT"));
  HeaderFile& h = CurrentHeaderFile;
  ASSERT_TRUE(h.Open(f.dir / "P.DBH").Ok());
  h.Close();
  uint8_t keyNr = 0;
  std::string text;

  f.screen->PushText("smi");
  f.screen->PushKey(key::Enter);
  ASSERT_TRUE(RunSearchDialog(keyNr, text, SearchDialog::Create(h.FieldCount())));
  EXPECT_EQ(text, "SMI");
  EXPECT_EQ(keyNr, 1);
  // The pick list shows the header's names.
  bool named = false;
  for (const std::string& w : f.screen->Waits())
    named = named || (w.find("Name") != std::string::npos && w.find("Amount") != std::string::npos &&
                      w.find("Notes") != std::string::npos);
  EXPECT_TRUE(named);

  // Tab into the list, Down to the second field, Alt+S back to the text,
  // Tab, Tab and Alt+K from the list.
  f.screen->PushText("9");
  f.screen->PushKey(key::Tab);
  f.screen->PushKey(key::Down);
  f.screen->PushKey(kit::AltKey('S'));
  f.screen->PushKey(key::End);
  f.screen->PushText(".5");
  f.screen->PushKey(key::Tab);
  f.screen->PushKey(kit::AltKey('K'));
  ASSERT_TRUE(RunSearchDialog(keyNr, text, SearchDialog::Create(h.FieldCount())));
  EXPECT_EQ(keyNr, 2);
  EXPECT_EQ(text, "9.5");

  // Escape, and Alt+C in the list, cancel.
  f.screen->PushKey(key::Esc);
  EXPECT_FALSE(RunSearchDialog(keyNr, text, SearchDialog::Create(h.FieldCount())));
  f.screen->PushKey(key::Tab);
  f.screen->PushKey(kit::AltKey('C'));
  EXPECT_FALSE(RunSearchDialog(keyNr, text, SearchDialog::Create(h.FieldCount())));
  EXPECT_FALSE(RunSearchDialog(keyNr, text, nullptr));
}

TEST(FilesSearch, TheFormBrowsesTheHitsAndShowsTheOneChosen) {
  Fixture f;
  InstallRecordForm(TheProgram);
  InstallFilesParts(TheProgram);
  std::string shown;
  f.messages.onQuestion = [&] {
    shown = GetCharText(CurrentHeaderFile, TheProgram.CurrentRecordForm->Database->WorkRecord(), 1);
  };
  f.screen->PushKey(kit::AltKey('R'));  // Sea&rch
  f.screen->PushText("sm");
  f.screen->PushKey(key::Enter);
  f.screen->PushWait();
  f.screen->PushKey(key::Down);   // smith, then Smythe
  f.screen->PushKey(key::Enter);  // chosen
  f.screen->PushKey(key::Esc);    // "Close database file now?"
  f.messages.answers = {true};
  DatabaseFile db(TheProgram.ForDatabase());
  EXPECT_TRUE(RunDatabaseSession(db, OpenSession)) << f.messages.All();
  EXPECT_EQ(shown, "Smythe") << f.messages.All();
  // The browser listed the two records whose names begin with "SM" only.
  const std::string& browse = f.screen->Waits().at(f.screen->Waits().size() - 3);
  EXPECT_NE(browse.find("Search Results"), std::string::npos) << browse;
  EXPECT_NE(browse.find("smith"), std::string::npos);
  EXPECT_NE(browse.find("Smythe"), std::string::npos);
  EXPECT_EQ(browse.find("jones"), std::string::npos);

  // A text after the last key: not found, the form stays on its record.
  shown.clear();
  f.messages.boxes.clear();
  f.screen->PushKey(kit::AltKey('R'));
  f.screen->PushText("zz");
  f.screen->PushKey(key::Enter);
  f.screen->PushKey(key::Esc);
  f.messages.answers = {true};
  DatabaseFile again(TheProgram.ForDatabase());
  EXPECT_TRUE(RunDatabaseSession(again, OpenSession));
  EXPECT_EQ(f.messages.Count("Search string not found!"), 1) << f.messages.All();
  EXPECT_EQ(shown, "Adams");  // the first by key 1
}

// A search by another field than the first lists its hits in that field's
// order, as one by the first does.
TEST(FilesSearch, ASearchByAnyFieldBrowsesItsHits) {
  Fixture f;
  InstallRecordForm(TheProgram);
  InstallFilesParts(TheProgram);
  std::string shown;
  f.messages.onQuestion = [&] {
    shown = GetCharText(CurrentHeaderFile, TheProgram.CurrentRecordForm->Database->WorkRecord(), 1);
  };
  f.screen->PushKey(kit::AltKey('R'));  // Sea&rch
  f.screen->PushText("9");
  f.screen->PushKey(key::Tab);
  f.screen->PushKey(key::Down);  // Amount
  f.screen->PushKey(kit::AltKey('K'));
  f.screen->PushWait();
  f.screen->PushKey(key::Enter);  // the one hit, chosen
  f.screen->PushKey(key::Esc);    // "Close database file now?"
  f.messages.answers = {true};
  DatabaseFile db(TheProgram.ForDatabase());
  EXPECT_TRUE(RunDatabaseSession(db, OpenSession)) << f.messages.All();
  EXPECT_EQ(shown, "smith") << f.messages.All();
  EXPECT_EQ(f.messages.Count("Could not find record."), 0) << f.messages.All();
  bool listed = false;
  for (const std::string& w : f.screen->Waits())
    listed = listed || (w.find("Search Results") != std::string::npos && w.find("smith") != std::string::npos &&
                        w.find("Sorted by Amount") != std::string::npos);
  EXPECT_TRUE(listed);
}
