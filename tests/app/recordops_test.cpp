// The record operations on a real database: stepping in every key's order
// with wrap-around, first and last, the empty database, add, modify and
// delete of the record on the form, another station's change, the browser.
#include <gtest/gtest.h>

#include <cstring>

#include "form_support.h"

using namespace engine;
using namespace browser;
using namespace app;

using namespace form_test;

namespace {

class RecordOps : public FormTest {};

// Records whose keys sort differently for each field.
std::vector<Person> Three() {
  return {{"smith", 3, 30, "b memo"}, {"Adams", 2, 10, "c memo"}, {"jones", 1, 20, "a memo"}};
}

}  // namespace

TEST_F(RecordOps, StepsThroughEveryKeysOrderWithWrapAround) {
  MakeDatabase(Three());
  const std::vector<std::vector<std::string>> orders = {
      {"Adams", "jones", "smith"},  // name
      {"jones", "Adams", "smith"},  // amount
      {"Adams", "jones", "smith"},  // count
      {"jones", "smith", "Adams"},  // notes
  };
  ASSERT_TRUE(OpenWithForm([&](DatabaseFile& db, RecordForm&) {
    for (uint8_t k = 1; k <= 4; ++k) {
      const std::vector<std::string>& order = orders[k - 1];
      db.KeyNr = k;
      ASSERT_TRUE(GoFirstRecord(db));
      EXPECT_EQ(Name(db), order[0]) << "key " << int(k);
      for (size_t i = 1; i < order.size(); ++i) {
        ASSERT_TRUE(StepNextWrap(db, k, true));
        EXPECT_EQ(Name(db), order[i]) << "key " << int(k);
      }
      EXPECT_TRUE(messages.boxes.empty()) << messages.All();
      // Past the last: the box, then the first.
      ASSERT_TRUE(StepNextWrap(db, k, true));
      EXPECT_EQ(Name(db), order[0]);
      ASSERT_EQ(messages.boxes.size(), 1u);
      EXPECT_EQ(messages.boxes[0].title, " Information ");
      EXPECT_EQ(messages.boxes[0].text, "End of database.  Resetting to first record.");
      // Before the first: the box, then the last; backwards to the first.
      ASSERT_TRUE(StepPrevWrap(db, k, true));
      EXPECT_EQ(Name(db), order[2]);
      EXPECT_EQ(messages.boxes.back().text, "Beginning of database.  Resetting to last record.");
      ASSERT_TRUE(StepPrevWrap(db, k, false));
      EXPECT_EQ(Name(db), order[1]);
      EXPECT_EQ(messages.boxes.size(), 2u) << "no box without the message";
      ASSERT_TRUE(GoLastRecord(db));
      EXPECT_EQ(Name(db), order[2]);
      messages.boxes.clear();
    }
    db.KeyNr = 1;
  }));
}

TEST_F(RecordOps, AnEmptyDatabaseNeverShowsRecordZero) {
  MakeDatabase({});
  ASSERT_TRUE(OpenWithForm([&](DatabaseFile& db, RecordForm&) {
    EXPECT_EQ(DatabaseRecordCount(db), 0);
    // Whatever the form held before, nothing of record 0 reaches it: the
    // steps that show a record leave the form empty.
    const std::vector<std::pair<const char*, std::function<bool()>>> steps = {
        {"first", [&] { return GoFirstRecord(db); }},        {"last", [&] { return GoLastRecord(db); }},
        {"next", [&] { return StepNextWrap(db, 1, true); }}, {"previous", [&] { return StepPrevWrap(db, 1, true); }},
        {"read", [&] { return ReadCurrentRecord(db); }},
    };
    for (const auto& [name, step] : steps) {
      db.FormValues->SlotOf(1)->CharText.AssignCut("left over");
      std::fill_n(db.WorkRecord(), db.RecordLength, uint8_t{0x41});
      EXPECT_FALSE(step()) << name;
      EXPECT_EQ(db.CurrentRef, 0) << name;
      EXPECT_EQ(Name(db), "") << name;
      EXPECT_EQ(db.WorkRecord()[0], 0) << name;
    }
    // Delete and seek find nothing to work on.
    EXPECT_FALSE(DeleteCurrentRecord(db));
    EXPECT_FALSE(SeekByText(db, 1, "A"));
    EXPECT_EQ(db.CurrentRef, 0);
    EXPECT_EQ(DatabaseRecordCount(db), 0);
    EXPECT_TRUE(messages.boxes.empty()) << messages.All();
  }));
}

TEST_F(RecordOps, AddModifyAndDeleteKeepTheFormOnTheRightRecord) {
  MakeDatabase(Three());
  ASSERT_TRUE(OpenWithForm([&](DatabaseFile& db, RecordForm&) {
    ASSERT_TRUE(GoFirstRecord(db));
    // A record whose key sorts between others is shown at once, and the
    // next step goes on from it.
    db.ClearBuffers();
    db.FormValues->SlotOf(1)->CharText.AssignCut("Carter");
    ASSERT_TRUE(AddCurrentRecord(db));
    EXPECT_EQ(Name(db), "Carter");
    EXPECT_GT(db.CurrentRef, 0);
    ASSERT_TRUE(StepNextWrap(db, 1, true));
    EXPECT_EQ(Name(db), "jones");

    // A changed key: the record is found again by its new key.
    CopyRecordFields(*db.Header, db.WorkRecord(), db.SavedRecord());
    db.FormValues->SlotOf(1)->CharText.AssignCut("Zeta");
    FormToRecord(*db.Header, *db.FormValues, db.WorkRecord());
    ASSERT_TRUE(ModifyCurrentRecord(db));
    EXPECT_EQ(Name(db), "Zeta");
    ASSERT_TRUE(StepNextWrap(db, 1, true));
    EXPECT_EQ(Name(db), "Adams");
    EXPECT_EQ(messages.Count("End of database.  Resetting to first record."), 1);

    // Deleting the last record in key order: the box, then the first.
    ASSERT_TRUE(GoLastRecord(db));
    EXPECT_EQ(Name(db), "Zeta");
    messages.boxes.clear();
    ASSERT_TRUE(DeleteCurrentRecord(db));
    EXPECT_EQ(Name(db), "Adams");
    EXPECT_EQ(messages.Count("End of database.  Resetting to first record."), 1);
    EXPECT_EQ(DatabaseRecordCount(db), 3);
  }));
  EXPECT_EQ(StoredNames(), (std::vector<std::string>{"Adams", "Carter", "smith"}));
}

TEST_F(RecordOps, DeletingTheOnlyRecordLeavesAnEmptyForm) {
  MakeDatabase({{"solo", 1, 1, "only one"}});
  ASSERT_TRUE(OpenWithForm([&](DatabaseFile& db, RecordForm&) {
    ASSERT_TRUE(GoFirstRecord(db));
    const int32_t freed = db.CurrentRef;
    ASSERT_TRUE(DeleteCurrentRecord(db));
    EXPECT_EQ(db.CurrentRef, 0);
    EXPECT_EQ(Name(db), "");
    EXPECT_EQ(MemoPreview(db), "");
    EXPECT_TRUE(messages.boxes.empty()) << "no end-of-database box for an empty index: " << messages.All();
    // The freed record is not shown even when asked for by number.
    db.CurrentRef = freed;
    EXPECT_FALSE(ReadCurrentRecord(db));
    EXPECT_EQ(Name(db), "");
    EXPECT_EQ(db.CurrentRef, 0);
  }));
  EXPECT_TRUE(StoredNames().empty());
}

TEST_F(RecordOps, AnotherStationsChangeIsShownAndASecondSaveWritesIt) {
  MakeDatabase(Three());
  Settings.NetworkType = 2;  // shared, so a second Fileblock is another station
  ASSERT_TRUE(OpenWithForm([&](DatabaseFile& db, RecordForm& form) {
    ASSERT_TRUE(GoFirstRecord(db));
    ASSERT_EQ(Name(db), "Adams");
    TheProgram.FormMode = RecordFormMode::Editing;
    BeginEdit(form);

    // The other station changes the record meanwhile.
    DatabaseFile other(TheProgram.ForDatabase());
    ASSERT_TRUE(other.Open(stem, false, false, false, true)) << EngineErrorCode;
    std::vector<uint8_t> old(db.WorkRecord(), db.WorkRecord() + db.RecordLength);
    std::vector<uint8_t> changed = old;
    PutCharText(*db.Header, changed.data(), 1, "Adamson");
    other.ModifyRecord(db.CurrentRef, old.data(), changed.data());
    ASSERT_TRUE(EngineStatus) << EngineErrorCode;

    db.FormValues->SlotOf(1)->CharText.AssignCut("Abbot");
    SaveRecord(form);
    EXPECT_EQ(messages.Count("Record has been modified by another user!"), 1) << messages.All();
    EXPECT_EQ(TheProgram.FormMode, RecordFormMode::Editing) << "the form stays in edit mode";
    EXPECT_EQ(Name(db), "Adamson") << "the stored version is shown";

    // Saved again, what the user sees is written.
    db.FormValues->SlotOf(1)->CharText.AssignCut("Abbot");
    SaveRecord(form);
    EXPECT_EQ(TheProgram.FormMode, RecordFormMode::Viewing);
    EXPECT_EQ(Name(db), "Abbot");
    EXPECT_EQ(messages.Count("Record has been modified by another user!"), 1);
    EXPECT_TRUE(other.Close());
  }));
  EXPECT_EQ(StoredNames(), (std::vector<std::string>{"Abbot", "jones", "smith"}));
}

TEST_F(RecordOps, ARecordDeletedByAnotherStationIsNotSaved) {
  MakeDatabase(Three());
  Settings.NetworkType = 2;
  ASSERT_TRUE(OpenWithForm([&](DatabaseFile& db, RecordForm& form) {
    ASSERT_TRUE(GoFirstRecord(db));
    TheProgram.FormMode = RecordFormMode::Editing;
    BeginEdit(form);
    DatabaseFile other(TheProgram.ForDatabase());
    ASSERT_TRUE(other.Open(stem, false, false, false, true)) << EngineErrorCode;
    other.DeleteRecord(db.CurrentRef, db.WorkRecord());
    ASSERT_TRUE(EngineStatus) << EngineErrorCode;
    db.FormValues->SlotOf(1)->CharText.AssignCut("Abbot");
    SaveRecord(form);
    EXPECT_EQ(messages.Count("Record has been deleted by another user!"), 1) << messages.All();
    // No Save can store it: the form shows the record that follows it.
    EXPECT_EQ(TheProgram.FormMode, RecordFormMode::Viewing);
    EXPECT_EQ(Name(db), "jones");
    EXPECT_TRUE(other.Close());
  }));
  EXPECT_EQ(StoredNames(), (std::vector<std::string>{"jones", "smith"}));
}

TEST_F(RecordOps, SeekByTextIsSilentPastTheLastKey) {
  MakeDatabase(Three());
  ASSERT_TRUE(OpenWithForm([&](DatabaseFile& db, RecordForm&) {
    ASSERT_TRUE(SeekByText(db, 1, "J"));
    EXPECT_EQ(Name(db), "jones");
    EXPECT_FALSE(SeekByText(db, 1, "ZZZ"));
    EXPECT_EQ(Name(db), "jones") << "the form keeps its record";
    EXPECT_FALSE(SeekByText(db, 1, "j")) << "not upper-cased here";
    EXPECT_TRUE(messages.boxes.empty()) << messages.All();
  }));
}

TEST_F(RecordOps, TheStatusLineNamesTheRecordNumberAndTheCount) {
  EXPECT_EQ(RecordStatusText(17, 3), " Rec # 17 of 3 Total Records ");
  EXPECT_EQ(RecordStatusText(0, 0), " Rec # 0 of 0 Total Records ");
}

TEST_F(RecordOps, BrowsePicksARecordAndEscapeGoesBack) {
  MakeDatabase(FourPeople());  // Adams, Brown, jones, smith by name
  ASSERT_TRUE(OpenWithForm([&](DatabaseFile& db, RecordForm&) {
    ASSERT_TRUE(GoFirstRecord(db));
    ASSERT_EQ(Name(db), "Adams");
    uint8_t x1 = 0, y1 = 7, x2 = 73, y2 = 19;  // out of range: the defaults
    screen->PushKeys({kit::key::Down, kit::key::Down, kit::key::Enter});
    BrowseIndex(db, x1, y1, x2, y2, " Vesmara Browser ", "", "", 1);
    EXPECT_EQ(Name(db), "jones");
    EXPECT_EQ((std::vector<int>{x1, y1, x2, y2}), (std::vector<int>{8, 7, 73, 19}));
    EXPECT_GE(screen->AskedWith("Vesmara Browser"), 1);
    EXPECT_GE(screen->AskedWith("Sorted by Name"), 1);

    // Moved in the browser, then left with Escape: back on jones.
    screen->PushKeys({kit::key::Up, kit::key::Up, kit::key::Esc});
    BrowseIndex(db, x1, y1, x2, y2, " Vesmara Browser ", "", "", 1);
    EXPECT_EQ(Name(db), "jones");

    // A typed letter jumps to the first key at or after it.
    screen->PushText("s");
    screen->PushKey(kit::key::Enter);
    BrowseIndex(db, x1, y1, x2, y2, " Vesmara Browser ", "", "", 1);
    EXPECT_EQ(Name(db), "smith");
    EXPECT_TRUE(messages.boxes.empty()) << messages.All();

    // F1 asks for the browser's own topic, its keys and mouse.
    static uint16_t asked = 0;
    ASSERT_NE(BrowseCommandReader(), nullptr);
    BrowseCommandReader()->InstallHelpProcedure([](kit::RawWindow*, uint16_t index) { asked = index; });
    screen->PushKeys({kit::key::F1, kit::key::Esc});
    BrowseIndex(db, x1, y1, x2, y2, " Vesmara Browser ", "", "", 1);
    BrowseCommandReader()->InstallHelpProcedure(nullptr);
    EXPECT_EQ(asked, 7);
  }));
}

TEST_F(RecordOps, BrowserCornersAreUsedOnlyWhenTheyMakeAWindow) {
  struct Case {
    uint8_t x1, y1, x2, y2;
    bool usable;
  } cases[] = {
      {8, 7, 73, 19, true},  {2, 2, 79, 24, true},  {0, 7, 73, 19, false}, {8, 7, 80, 19, false},
      {8, 1, 73, 19, false}, {8, 7, 73, 25, false}, {73, 7, 8, 19, false}, {8, 19, 73, 7, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(BrowserCornersUsable(c.x1, c.y1, c.x2, c.y2), c.usable)
        << int(c.x1) << "," << int(c.y1) << "," << int(c.x2) << "," << int(c.y2);
}

TEST_F(RecordOps, AMovedBrowserOpensThereAfterTheDatabaseIsOpenedAgain) {
  MakeDatabase(Three());
  auto& in = screen.Backend();
  in.PushText("b");
  // The browser at its default corners: its top line is row 6; dragged
  // five columns right and two rows down, then left.
  in.PushDrag(30, 6, 35, 8);
  in.PushKey(kit::key::Esc);
  in.PushKey(kit::key::Esc);
  messages.answers = {true};
  ASSERT_TRUE(RunFormLoop());
  const std::string inf = ReadFileBytes(stem + ".INF");
  for (const char* line : {"BrowserX1=13\r\n", "BrowserY1=9\r\n", "BrowserX2=78\r\n", "BrowserY2=21\r\n"})
    EXPECT_NE(inf.find(line), std::string::npos) << line << inf;
  WindowCorners = WindowCornerArray{};
  ASSERT_TRUE(OpenWithForm([&](DatabaseFile&, RecordForm&) {
    EXPECT_EQ((std::vector<int>{WindowCorners[4], WindowCorners[5], WindowCorners[6], WindowCorners[7]}),
              (std::vector<int>{13, 9, 78, 21}));
  }));
}

// A Save reads nothing beyond what the engine's change of the record reads
// (the check that no other station changed it) and the seek that puts the
// key's steps on it: the form shows the record as it was written, not read
// back.
TEST_F(RecordOps, ASaveShowsTheRecordAsWrittenWithoutReadingItBack) {
  struct Case {
    const char* Name;
    bool SaveMode;
    uint8_t NetworkType;
    RecordFormMode Mode;
  };
  const Case cases[] = {
      {"edit", false, 0, RecordFormMode::Editing},
      {"edit in save mode", true, 0, RecordFormMode::Editing},
      {"edit shared", true, 2, RecordFormMode::Editing},
      {"new", false, 0, RecordFormMode::NewRecord},
      {"new in save mode", true, 0, RecordFormMode::NewRecord},
      {"new shared", true, 2, RecordFormMode::NewRecord},
  };
  for (const Case& c : cases) {
    const bool adding = c.Mode == RecordFormMode::NewRecord;
    // The same change made once by the engine's calls alone, once by the Save.
    uint32_t reads[2] = {0, 0};
    for (int bySave = 0; bySave < 2; ++bySave) {
      MakeDatabase(Three());
      Settings.UseSaveMode = c.SaveMode;
      Settings.NetworkType = c.NetworkType;
      ASSERT_TRUE(OpenWithForm([&](DatabaseFile& db, RecordForm& form) {
        ASSERT_TRUE(GoFirstRecord(db));
        if (adding) db.ClearBuffers();
        TheProgram.FormMode = c.Mode;
        BeginEdit(form);
        db.FormValues->SlotOf(1)->CharText.AssignCut("Abbot");
        if (!bySave) FormToRecord(*db.Header, *db.FormValues, db.WorkRecord());
        platform::dos::ClearFaults();
        if (bySave) {
          SaveRecord(form);
        } else {
          int32_t ref = db.CurrentRef;
          if (adding)
            db.AddRecord(ref, db.WorkRecord());
          else
            db.ModifyRecord(ref, db.SavedRecord(), db.WorkRecord());
          ASSERT_TRUE(EngineStatus) << c.Name << " " << EngineErrorCode;
          const std::string text = db.KeyText(1);
          uint8_t key[KeyTextBytes] = {uint8_t(text.size())};
          std::memcpy(key + 1, text.data(), text.size());
          db.SeekKeyAndRecord(1, ref, key, 0);
        }
        reads[bySave] = platform::dos::OperationCount(platform::dos::Op::Read);
        ASSERT_TRUE(EngineStatus) << c.Name << " " << EngineErrorCode;
        if (!bySave) return;
        EXPECT_EQ(TheProgram.FormMode, RecordFormMode::Viewing) << c.Name;
        EXPECT_EQ(Name(db), "Abbot") << c.Name;
        EXPECT_TRUE(messages.boxes.empty()) << c.Name << ": " << messages.All();
        ASSERT_TRUE(StepNextWrap(db, 1, true)) << c.Name;
        EXPECT_EQ(Name(db), adding ? "Adams" : "jones") << c.Name;
      })) << c.Name;
      EXPECT_EQ(StoredNames(), adding ? (std::vector<std::string>{"Abbot", "Adams", "jones", "smith"})
                                      : (std::vector<std::string>{"Abbot", "jones", "smith"}))
          << c.Name;
    }
    EXPECT_EQ(reads[1], reads[0]) << c.Name;
  }
}
