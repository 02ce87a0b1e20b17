// The form's command loop driven by scripted keys and clicks through the
// headless back end: New, Edit, Save, Cancel, Delete, the memo window, the
// search, the close question, and the form on an empty database.
#include <gtest/gtest.h>

#include "app/program.h"
#include "app/programparts.h"
#include "form_support.h"
#include "kit/window.h"

using namespace engine;
using namespace app;

using namespace form_test;

namespace {

// RunFormLoop returns only when the form's loop ends, so a script run through it finishes with
// Escape in view mode and a yes to the close question.
class FormCommands : public FormTest {
 public:
  // The name on the form whenever a yes/no question is asked.
  void WatchQuestions() {
    // The hook sees only the boxes that go through messages, such as the delete and close
    // questions. "Save Changes?" is answered with keys on the screen and leaves no entry here.
    // Name reads the open form's values, so it needs a current database.
    messages.onQuestion = [this] {
      if (TheProgram.CurrentDatabase != nullptr) shownAtQuestion.push_back(Name(*TheProgram.CurrentDatabase));
    };
  }
  std::vector<std::string> shownAtQuestion;
};

// The records are given out of name order. Key 1 sorts them Adams, jones, smith, so the form opens
// on Adams and PgDn goes to jones.
std::vector<Person> Three() {
  return {{"smith", 3, 30, "b memo"}, {"Adams", 2, 10, "c memo"}, {"jones", 1, 20, "a memo"}};
}

void PushCtrlY(kit::HeadlessBackend& b) { b.PushKey(kit::CtrlKey('Y')); }

}  // namespace

TEST_F(FormCommands, NewAddsTheRecordOnceAndShowsIt) {
  MakeDatabase(Three());
  WatchQuestions();
  auto& in = screen.Backend();
  in.PushText("n");
  // The number fields show 0 until the line is cleared.
  in.PushText("Carter\t");
  PushCtrlY(in);
  in.PushText("5\t");
  PushCtrlY(in);
  in.PushText("-7");
  // The first F10 saves the record and the second finds nothing being edited. Escape then asks to
  // close, as the form is back in view mode.
  in.PushKeys({kit::key::F10, kit::key::F10, kit::key::Esc});
  messages.answers = {true};  // close the database
  ASSERT_TRUE(RunFormLoop());
  EXPECT_EQ(shownAtQuestion, std::vector<std::string>{"Carter"});
  const std::vector<Person> stored = Stored();
  ASSERT_EQ(stored.size(), 4u) << "a second Save adds nothing";
  EXPECT_EQ(stored[1].name, "Carter");
  EXPECT_EQ(stored[1].amount, 5.0);
  EXPECT_EQ(stored[1].count, -7);
  EXPECT_EQ(stored[1].notes, "");
  EXPECT_EQ(messages.Count("Close database file now?"), 1);
}

TEST_F(FormCommands, CancelAsksOnlyWhenSomethingChanged) {
  MakeDatabase(Three());
  WatchQuestions();
  auto& in = screen.Backend();
  // New and Cancel without typing: no question, the record before again.
  in.PushText("n");
  // While a record is being edited Escape means Cancel; in view mode it asks to close the
  // database. The same key does both jobs in this script.
  in.PushKey(kit::key::Esc);
  // Edit, change, Cancel, No: dropped.
  in.PushText("e");
  in.PushKey(kit::key::End);
  in.PushText("x");
  in.PushKey(kit::key::Esc);
  in.PushText("n");
  // Edit, change only the case, Cancel, Yes: saved.
  in.PushText("e");
  PushCtrlY(in);
  // This differs from the stored "Adams" only in case, which must still count as a change.
  in.PushText("ADAMS");
  in.PushKey(kit::key::Esc);
  in.PushText("y");
  in.PushKey(kit::key::Esc);
  messages.answers = {true};
  ASSERT_TRUE(RunFormLoop());
  EXPECT_EQ(screen->AskedWith("Save Changes?"), 2);
  // Three cancels asked twice, on the screen; only the close question went through messages, and
  // it found the saved name on the form.
  EXPECT_EQ(shownAtQuestion, std::vector<std::string>{"ADAMS"});
  EXPECT_EQ(StoredNames(), (std::vector<std::string>{"ADAMS", "jones", "smith"}));
}

TEST_F(FormCommands, CancelInTheSaveQuestionKeepsEditing) {
  MakeDatabase(Three());
  WatchQuestions();
  auto& in = screen.Backend();
  in.PushText("e");
  PushCtrlY(in);
  in.PushText("Baker");
  in.PushKey(kit::key::Esc);
  in.PushText("c");  // "&Cancel": still editing
  // End puts the cursor behind "Baker", so the s makes "Bakers". The saved name thus shows that
  // the edit and its text outlived the question.
  in.PushKey(kit::key::End);
  in.PushText("s");  // typed into the field, which is still being edited
  in.PushKey(kit::key::F10);
  in.PushKey(kit::key::Esc);
  messages.answers = {true};
  ASSERT_TRUE(RunFormLoop());
  EXPECT_EQ(StoredNames(), (std::vector<std::string>{"Bakers", "jones", "smith"}));
}

TEST_F(FormCommands, DeleteAsksAndShowsTheNextRecord) {
  MakeDatabase(Three());
  WatchQuestions();
  auto& in = screen.Backend();
  in.PushText("d");  // declined
  in.PushText("d");
  in.PushKey(kit::key::Esc);
  // The answers are used in order: no to the first delete, yes to the second, yes to closing. By
  // the last question the form has moved from Adams to jones.
  messages.answers = {false, true, true};
  ASSERT_TRUE(RunFormLoop());
  EXPECT_EQ(messages.Count("Delete the current record?"), 2);
  EXPECT_EQ(shownAtQuestion, (std::vector<std::string>{"Adams", "Adams", "jones"}));
  EXPECT_EQ(StoredNames(), (std::vector<std::string>{"jones", "smith"}));
}

TEST_F(FormCommands, TheCloseQuestionCanBeDeclined) {
  MakeDatabase(Three());
  auto& in = screen.Backend();
  in.PushKeys({kit::key::Esc, kit::key::PgDn, kit::key::Esc});
  WatchQuestions();
  // The first no leaves the loop running, so PgDn still works and the second question finds jones
  // on the form.
  messages.answers = {false, true};
  ASSERT_TRUE(RunFormLoop());
  EXPECT_EQ(shownAtQuestion, (std::vector<std::string>{"Adams", "jones"}));
}

TEST_F(FormCommands, AnEmptyDatabaseOffersNewAndRefusesTheRest) {
  MakeDatabase({});
  WatchQuestions();
  auto& in = screen.Backend();
  // New and Cancel, untouched and then typed in and dropped: nothing read.
  in.PushText("n");
  in.PushKey(kit::key::Esc);
  in.PushText("nGhost");
  in.PushKey(kit::key::Esc);
  in.PushText("n");  // do not save
  in.PushText("e");  // Edit: nothing
  in.PushText("d");  // Delete: no question
  in.PushKeys({kit::key::PgDn, kit::key::PgUp, kit::key::CtrlEnd, kit::key::CtrlHome});
  in.PushText("p");  // Print: the box
  in.PushText("n");
  in.PushText("Solo");
  in.PushKeys({kit::key::F10, kit::key::Esc});
  messages.answers = {true};
  ASSERT_TRUE(RunFormLoop());
  // Two boxes in all, Print's error and the close question, so Edit, Delete and the four moves
  // stayed silent.
  ASSERT_EQ(messages.boxes.size(), 2u) << messages.All();
  EXPECT_EQ(messages.boxes[0].title, " Error! ");
  EXPECT_EQ(messages.boxes[0].text, "There aren't any records in the database.");
  EXPECT_EQ(messages.boxes[1].text, "Close database file now?");
  EXPECT_EQ(shownAtQuestion, std::vector<std::string>{"Solo"});
  // The untouched New was cancelled without a question; only the one with "Ghost" typed in asked.
  EXPECT_EQ(screen->AskedWith("Save Changes?"), 1);
  EXPECT_EQ(StoredNames(), std::vector<std::string>{"Solo"});
}

TEST_F(FormCommands, AMemoIsEditedInItsWindowAndSavedWithTheRecord) {
  MakeDatabase(Three());
  ASSERT_TRUE(OpenWithForm([&](DatabaseFile& db, RecordForm& form) {
    auto& in = screen.Backend();
    // Edit, Tab to the memo, Enter opens it; typed, left, saved.
    in.PushText("e\t\t\t");
    in.PushKey(kit::key::Enter);
    in.PushText("new ");
    // The first Escape only leaves the memo window and keeps its text in the record being edited;
    // F10 then stores it.
    in.PushKeys({kit::key::Esc, kit::key::F10});
    // A second edit whose memo change is cancelled.
    in.PushText("e\t\t\t");
    in.PushKey(kit::key::Enter);
    in.PushText("lost ");
    // Here the second Escape cancels the record edit, so the memo text already taken over from the
    // window must be dropped too.
    in.PushKeys({kit::key::Esc, kit::key::Esc});
    in.PushText("n");  // do not save
    in.PushKey(kit::key::Esc);
    messages.answers = {true};
    RunRecordForm(form);
    // The preview is checked inside the body because OpenWithForm releases the form as soon as the
    // body returns.
    EXPECT_EQ(MemoPreview(db), "new c memo");
    EXPECT_GE(screen->AskedWith(" Notes "), 1) << "the memo window's title";
    // The four characters of "new " put the cursor in column 5.
    EXPECT_GE(screen->AskedWith("Line:   1 Column:   5"), 1);
  }));
  EXPECT_EQ(Stored()[0].notes, "new c memo");
}

TEST_F(FormCommands, AMemoMarkerClickedInViewModeOpensItReadOnly) {
  MakeDatabase(Three());
  ASSERT_TRUE(OpenWithForm([&](DatabaseFile& db, RecordForm& form) {
    const FieldLayout& notes = *TheProgram.FieldList.At(3);
    // The marker stands after the field and its delimiter.
    const int col = form.Dialog->X1() + notes.FCol + notes.DisplayLen + 1 - 1;
    // Dialog positions count from 1, so position 1 lies on X1 and Y1 themselves; hence the minus 1
    // here and in the column.
    const int row = form.Dialog->Y1() + notes.FRow - 1;
    form.Dialog->Show();
    screen.Flush();
    // Checked before the click, so that a wrong position fails here and not later as a memo that
    // did not open.
    ASSERT_EQ(screen->Char(col, row), 0x0E);
    auto& in = screen.Backend();
    in.PushClick(col, row);
    in.PushText("typed ");
    // The first Escape leaves the memo window; the second reaches the form in view mode and asks
    // to close.
    in.PushKeys({kit::key::Esc, kit::key::Esc});
    messages.answers = {true};
    RunRecordForm(form);
    EXPECT_EQ(MemoPreview(db), "c memo");
    EXPECT_GE(screen->AskedWith(" Notes "), 1);
    EXPECT_EQ(ClickedMemoField, NoMemoField);
  }));
  EXPECT_EQ(Stored()[0].notes, "c memo");
}

TEST_F(FormCommands, AMemoThatFillsItsFieldKeepsItsLastCharacter) {
  const std::string full(40, 'm');  // the field holds 41 bytes
  MakeDatabase({{"Full", 1, 1, full}});
  ASSERT_TRUE(OpenWithForm([&](DatabaseFile& db, RecordForm& form) {
    auto& in = screen.Backend();
    in.PushText("e\t\t\t");
    in.PushKey(kit::key::Enter);
    // If the x were let in at the front, the last m would be pushed out and the preview would
    // begin with x.
    in.PushText("x");  // no room: refused
    in.PushKeys({kit::key::Esc, kit::key::F10, kit::key::Esc});
    messages.answers = {true};
    RunRecordForm(form);
    EXPECT_EQ(MemoPreview(db), full);
  }));
  EXPECT_EQ(Stored()[0].notes, full);
}

TEST_F(FormCommands, SearchListsOnlyTheKeysThatBeginWithTheText) {
  MakeDatabase({{"Smythe", 1, 1, ""}, {"Smith", 2, 2, ""}, {"Adams", 3, 3, ""}});
  ASSERT_TRUE(OpenWithForm([&](DatabaseFile& db, RecordForm& form) {
    // The dialog below reads this by reference, so the loop further down can change the text
    // searched for without installing another dialog.
    std::string asked = "SMI";
    TheProgram.FormParts.SearchDialog = [&](DatabaseFile&, uint8_t& keyNr, std::string& text) {
      keyNr = 1;
      text = asked;
      return true;
    };
    // Starting on Adams makes the later "Smith" proof that the search moved the form.
    ASSERT_TRUE(GoFirstRecord(db));
    // SearchRecords runs the result list itself, so its keys must be queued before the call.
    screen->PushKeys({kit::key::Down, kit::key::Enter});
    SearchRecords(form);
    EXPECT_EQ(Name(db), "Smith");
    EXPECT_GE(screen->AskedWith("Search Results"), 1);
    EXPECT_EQ(screen->AskedWith("Smythe"), 0) << "only SMITH is listed";
    EXPECT_TRUE(messages.boxes.empty()) << messages.All();

    // No key follows ZZZ. SMIX lies between SMITH and SMYTHE, so a next key exists but does not
    // begin with it. Both must end in the same message and leave Smith on the form.
    for (const char* text : {"ZZZ", "SMIX"}) {
      asked = text;
      SearchRecords(form);
      EXPECT_EQ(Name(db), "Smith") << text;
      EXPECT_EQ(messages.Count("Search string not found!"), 1) << text;
      messages.boxes.clear();
    }
  }));
}

TEST(FormMemoStatus, NumbersStandRightAlignedInThreePlaces) {
  EXPECT_EQ(MemoStatusText(1, 5, 0), " Line:   1 Column:   5   0% ");
  EXPECT_EQ(MemoStatusText(120, 45, 100), " Line: 120 Column:  45 100% ");
  // Three places are a minimum: 1234 is shown whole and widens the text.
  EXPECT_EQ(MemoStatusText(1234, 1, 50), " Line: 1234 Column:   1  50% ");
}

TEST_F(FormCommands, TheLayoutCommandReopensTheDatabaseOnItsFirstRecord) {
  MakeDatabase(Three());
  WatchQuestions();
  int designerRuns = 0;
  // This and the flag below start out opposite to what is expected, so a designer that was never
  // run could not pass the checks.
  RecordFormMode modeInDesigner = RecordFormMode::Viewing;
  bool openInDesigner = true;
  for (bool changed : {false, true}) {
    TheProgram.FormParts.LayoutDesigner = [&](DatabaseFile& db) {
      ++designerRuns;
      modeInDesigner = TheProgram.FormMode;
      openInDesigner = db.Block != nullptr;
      if (changed) {
        TheProgram.FieldList.At(0)->FPrompt.AssignCut("Surname");
        EXPECT_TRUE(WriteInfFile(stem + ".INF", "2.18", DatabaseDescription, WindowCorners, TheProgram.FieldList).Ok());
      }
      return changed;
    };
    auto& in = screen.Backend();
    // Moving off the first record makes the reopening visible: the close question must find Adams
    // and not jones, even when the designer reports no change.
    in.PushKey(kit::key::PgDn);  // on jones
    in.PushText("o");
    in.PushText("l");  // "&Layout"
    in.PushKey(kit::key::Esc);
    messages.answers = {true};
    shownAtQuestion.clear();
    ASSERT_TRUE(OpenWithForm([&](DatabaseFile&, RecordForm& form) {
      RunRecordForm(form);
      EXPECT_EQ(form.Dialog, nullptr);
    }));
    EXPECT_EQ(modeInDesigner, RecordFormMode::Redesigning);
    EXPECT_FALSE(openInDesigner) << "the designer works on a closed database";
    EXPECT_EQ(shownAtQuestion, std::vector<std::string>{"Adams"}) << changed;
    EXPECT_EQ(TheProgram.FormMode, RecordFormMode::Viewing);
  }
  EXPECT_EQ(designerRuns, 2);
  EXPECT_GE(screen->AskedWith("Surname"), 1) << "the new form shows the new prompt";
  EXPECT_EQ(StoredNames(), (std::vector<std::string>{"Adams", "jones", "smith"}));
}

TEST_F(FormCommands, AnAcceptedDescriptionBecomesTheTitle) {
  MakeDatabase(Three());
  TheProgram.FormParts.DescriptionDialog = [] {
    DatabaseDescription = "Friends";
    return true;
  };
  screen->PushKeys({kit::key::F3, kit::key::Esc});
  messages.answers = {true};
  ASSERT_TRUE(RunFormLoop());
  EXPECT_GE(screen->AskedWith(" Friends "), 1);
}

TEST_F(FormCommands, TheCreateCommandRunsTheFormOnTheNewDatabase) {
  TheProgram.SessionParts = DatabaseSessionParts{};
  // Resetting the parts replaces the whole structure, so anything put into them has to come after
  // it.
  InstallRecordForm(TheProgram);
  TheProgram.SessionParts.NewDatabaseDialog = [this] {
    DatabaseDescription = "People";
    return path;
  };
  TheProgram.SessionParts.LayoutDesigner = [this](DatabaseFile&) {
    EXPECT_EQ(TheProgram.FormMode, RecordFormMode::Creating);
    WritePeopleFiles(stem);
    return true;
  };
  screen->PushText("nZed");
  screen->PushKeys({kit::key::F10, kit::key::Esc});
  messages.answers = {true};
  CreateDatabaseSession(TheProgram.ForSession());
  // The session itself must clear both; the test does not, and a pointer left here would refer to
  // a database already closed.
  EXPECT_EQ(TheProgram.CurrentDatabase, nullptr);
  EXPECT_EQ(TheProgram.CurrentRecordForm, nullptr);
  EXPECT_EQ(messages.Count("Close database file now?"), 1) << messages.All();
  EXPECT_EQ(StoredNames(), std::vector<std::string>{"Zed"});
}

// Another station deletes the record being edited. Save says so once, and
// the form goes on at the record that follows it, with the true count; No
// to Cancel's question says so once too and shows the first record.
TEST_F(FormCommands, ARecordDeletedElsewhereWhileEditedLeavesTheFormOnOneThatExists) {
  Settings.NetworkType = 2;
  MakeDatabase({{"Adams", 2, 10, ""}, {"Brown", 3, 20, ""}, {"Clark", 4, 30, ""}, {"Davis", 5, 40, ""}});
  const auto deleteElsewhere = [this](int32_t ref) {
    DatabaseFile other(TheProgram.ForDatabase());
    other.OwnsFormState = false;
    // This second object is opened without a session, so its sizes are set by hand from the header
    // already loaded.
    other.RecordLength = CurrentHeaderFile.RecordLength();
    other.FieldCount = CurrentHeaderFile.FieldCount();
    other.KeyCount = static_cast<uint8_t>(other.FieldCount - 1);
    ASSERT_TRUE(other.OpenFileblock(path)) << messages.All();
    std::vector<uint8_t> rec(size_t(other.RecordLength));
    other.FetchRecord(ref, rec.data());
    other.DeleteRecord(ref, rec.data());
    ASSERT_TRUE(EngineStatus) << EngineErrorCode;
    ASSERT_TRUE(other.FileblockObject::Close());
  };
  const std::string deleted = "Record has been deleted by another user!";
  // Both passes work on the same database: the Save pass loses Brown, leaving three records, and
  // the Cancel pass then loses Clark, leaving Adams and Davis.
  for (bool viaCancel : {false, true}) {
    messages.boxes.clear();
    std::string shown, afterwards;
    int32_t ref = 0, count = 0;
    bool stored = false;
    ASSERT_TRUE(OpenWithForm([&](DatabaseFile& db, RecordForm& form) {
      // On Brown (Clark the first time round), edited.
      ASSERT_TRUE(SeekByText(db, 1, viaCancel ? "CLARK" : "BROWN"));
      // The form's loop is not running here, so the steps that lead into editing are made by hand.
      SetFieldsEditable(form, true);
      TheProgram.FormMode = RecordFormMode::Editing;
      BeginEdit(form);
      db.FormValues->SlotOf(1)->CharText.AssignCut("Changed");
      // The deletion comes after the edit has begun, so the form still holds a record that is
      // gone. The changed name gives Cancel a reason to ask.
      deleteElsewhere(db.CurrentRef);
      if (viaCancel) {
        screen->PushKey(kit::CharKey('n'));  // "Save Changes?"
        CancelEdit(form);
      } else {
        SaveRecord(form);
      }
      shown = Name(db);
      ref = db.CurrentRef;
      count = DatabaseRecordCount(db);
      std::vector<uint8_t> rec(CurrentHeaderFile.RecordLength());
      db.FetchRecord(ref, rec.data());
      // A fetch could succeed on a record marked as deleted, so both are tested.
      stored = EngineStatus && !db.RecordDeleted(rec.data());
      afterwards = GetPerson(rec.data()).name;
    })) << messages.All();
    EXPECT_EQ(messages.Count(deleted), 1) << messages.All();
    EXPECT_EQ(TheProgram.FormMode, RecordFormMode::Viewing);
    EXPECT_TRUE(stored) << "Rec # " << ref << " of " << count;
    EXPECT_EQ(shown, afterwards);
    EXPECT_EQ(shown, viaCancel ? "Adams" : "Clark");
    EXPECT_EQ(count, viaCancel ? 2 : 3);
  }
  EXPECT_EQ(StoredNames(), (std::vector<std::string>{"Adams", "Davis"}));
}
