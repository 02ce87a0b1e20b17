// The layout designer driven through the headless screen: a database made
// in it with a field of each kind and records added on the form's values,
// then a redesign that adds, removes and lengthens fields while every
// record keeps its other values; moves by key and by drag; the length and
// count limits; Cancel, Escape and the close box in both modes; a redesign
// whose conversion fails, and Done without a change.
#include <gtest/gtest.h>

#include "app/designer.h"
#include "app/editfield.h"
#include "app/formcommands.h"
#include "app/program.h"
#include "app/programparts.h"
#include "app/recordform.h"
#include "app/recordops.h"
#include "app/session.h"
#include "design_support.h"
#include "kit/keys.h"
#include "kit/widgetkeys.h"
#include "platform/dos/dos.h"

using namespace engine;
using namespace app;

using namespace design_test;

namespace {

class Designer : public ::testing::Test {
 public:
  void SetUp() override {
    EnsureEngine();
    Settings.NetworkType = 0;
    Settings.UseSaveMode = false;
    Settings.UseFieldDelimiters = false;
    AddClusterArrowKeys(kit::DialogReader());  // as the program's start-up does
    path = dir / "SHOP.DAT";
    stem = dir / "SHOP";
    CurrentDatabasePath = path;
    HeaderFilePath = stem + ".DBH";
    DatabaseDescription = "Shop";
    TheProgram.FieldList.Clear();
    TheProgram.FormMode = RecordFormMode::Creating;
  }
  void TearDown() override {
    TheProgram.FormMode = RecordFormMode::Viewing;
    TheProgram.FieldList.Clear();
  }

  void Key(uint16_t k) { screen->PushKey(k); }
  void Alt(char c) { screen->PushKey(kit::AltKey(c)); }
  // In the Edit Field dialog: Alt with the hot letter, the field emptied, the text.
  void Type(char hot, const std::string& text) {
    Alt(hot);
    Key(0x0019);  // Ctrl-Y
    screen->PushText(text);
  }
  // A new field through Ins and the Edit Field dialog; kind 0, 1, 2.
  void NewField(const std::string& name, int kind, const std::string& length, const std::string& display) {
    Key(kit::key::Ins);
    Type('N', name);
    if (kind > 0) {
      Alt('T');
      for (int i = 0; i < kind; ++i) Key(kit::key::Down);
    }
    if (kind != 1) Type('L', length);
    Type('D', display);
    Alt('K');
  }

  bool RunDesigner() {
    DatabaseFile db(TheProgram.ForDatabase());
    db.OwnsFormState = false;
    const bool r = RunLayoutDesigner(db);
    EXPECT_EQ(db.Block, nullptr);
    return r;
  }

  std::unique_ptr<HeaderFile> Header() {
    auto h = std::make_unique<HeaderFile>();
    EXPECT_TRUE(h->Open(stem + ".DBH").Ok());
    h->Close();
    return h;
  }

  SessionScope scope;
  FakeMessages messages;
  frame_test::FrameSession screen;
  TempDir dir;
  std::string path, stem;
};

struct Item {
  std::string name;
  double price;
  std::string notes;
  std::string code;
};

std::vector<Item> Items() {
  return {{"Kettle", 24.5, "steel, 1.7 litres", "K-17"},
          {"anvil", 310.0, "", "A-1"},
          {"Bucket", 3.25, "a long memo text that is longer than the thirty characters of a key", "B-9"},
          {"drill", 89.99, "cordless", ""}};
}

using Layout = std::vector<std::tuple<std::string, uint8_t, uint16_t>>;

Layout FieldsOf(const HeaderFile& h) {
  Layout out;
  for (uint16_t i = 0; i < h.FieldCount(); ++i) out.emplace_back(h.FieldName(i), h.FieldTypeOf(i), h.FieldSize(i));
  return out;
}

}  // namespace

TEST(DesignerRules, TheLayoutArea) {
  const LayoutArea a;
  struct Case {
    int x1, y1, x2, y2;
    bool in;
  };
  for (const Case& k : {Case{1, 1, 60, 2, true}, Case{0, 1, 5, 2, false}, Case{1, 0, 5, 1, false},
                        Case{50, 19, 61, 20, false}, Case{50, 19, 60, 20, true}, Case{50, 20, 52, 21, false}}) {
    EXPECT_EQ(InLayoutArea(a, k.x1, k.y1, k.x2, k.y2), k.in) << k.x1 << "," << k.y1 << "," << k.x2 << "," << k.y2;
  }
}

TEST(DesignerRules, TheRealRecordLengthIsChecked) {
  auto entry = [](uint8_t kind, uint16_t length, bool deleted = false) {
    FieldLayout e;
    e.FType = kind;
    e.FLength = length;
    e.DisplayLen = 5;
    e.Deleted = deleted;
    return e;
  };
  struct Case {
    const char* name;
    std::vector<FieldLayout> entries;
    std::string message;
  };
  const Case cases[] = {
      {"no fields", {}, NoFieldsText},
      {"only removed fields", {entry(CharKind, 30, true)}, NoFieldsText},
      {"4 + 16 bytes", {entry(CharKind, 15)}, TotalLengthText},
      {"4 + 17 bytes", {entry(CharKind, 16)}, ""},
      {"a single number is 10 bytes", {entry(NumberKind, 20)}, TotalLengthText},
      {"a removed field does not count", {entry(CharKind, 10), entry(CharKind, 30, true)}, TotalLengthText},
      {"a memo of 65,527 and a number pass 65,530", {entry(MemoKind, 65527), entry(NumberKind, 1)}, TotalLengthText},
      {"4 + 65,526", {entry(MemoKind, 65525)}, ""},
  };
  for (const Case& k : cases) {
    FieldLayoutList list;
    for (const FieldLayout& e : k.entries) list.Append(e);
    EXPECT_EQ(CheckTotalLength(list, {}), k.message) << k.name;
  }
  // A stored field's size counts, not its layout's length.
  FieldLayoutList list;
  list.Append(entry(CharKind, 10));
  EXPECT_EQ(CheckTotalLength(list, {EntryField{true, CharField, 40}}), "");
}

// The whole way: made in the designer, records added through the form's
// values, then redesigned; every record keeps its other values.
TEST_F(Designer, ADesignedDatabaseKeepsItsRecordsThroughARedesign) {
  NewField("Name", 0, "20", "20");
  NewField("Price", 1, "", "10");
  NewField("Notes", 2, "100", "30");
  NewField("Code", 0, "10", "10");
  Alt('D');

  TheProgram.SessionParts = DatabaseSessionParts{};
  InstallLayoutDesigner(TheProgram);
  TheProgram.SessionParts.NewDatabaseDialog = [this] { return path; };
  TheProgram.SessionParts.RunRecordForm = [](DatabaseFile& db) {
    for (const Item& it : Items()) {
      db.FormValues->Clear();
      std::fill_n(db.WorkRecord(), db.RecordLength, uint8_t{0});
      db.FormValues->SlotOf(1)->CharText = platform::Text<255>::Cut(it.name);
      db.FormValues->SlotOf(2)->RealValue = Real48FromDouble(it.price);
      PutMemoText(*db.Header, db.WorkRecord(), 3, it.notes);  // the memo editor's part
      db.FormValues->SlotOf(4)->CharText = platform::Text<255>::Cut(it.code);
      ASSERT_TRUE(AddCurrentRecord(db)) << it.name;
    }
  };
  {
    DatabaseFile db(TheProgram.ForDatabase());
    ASSERT_TRUE(RunDatabaseSession(db, CreateSession)) << messages.All();
  }
  EXPECT_EQ(FieldsOf(*Header()), (Layout{{"Del", LongField, 4},
                                         {"Name", CharField, 21},
                                         {"Price", RealField, 6},
                                         {"Notes", MemoField, 101},
                                         {"Code", CharField, 11}}));
  const Contents before = ReadDatabase(messages);
  ASSERT_TRUE(before.opened) << messages.All();
  ASSERT_EQ(before.records.size(), 4u);
  EXPECT_EQ(before.keys[0], (std::vector<std::string>{"ANVIL", "BUCKET", "DRILL", "KETTLE"}));
  const std::unique_ptr<HeaderFile> oldHeaderFile = Header();
  const HeaderFile& oldHeader = *oldHeaderFile;

  // The redesign: a field added, Price removed, Name lengthened, Escape.
  TheProgram.FormMode = RecordFormMode::Redesigning;
  TheProgram.FieldList.Clear();
  messages.boxes.clear();
  NewField("Extra", 0, "5", "5");
  Alt('B');  // Both: the first field becomes current
  Key(kit::key::Tab);
  Key(kit::key::Del);
  messages.answers.push_back(true);
  Key(kit::key::Enter);  // on Name again
  Type('L', "40");
  Alt('K');
  Key(kit::key::Esc);
  ASSERT_TRUE(RunDesigner()) << messages.All();
  EXPECT_EQ(messages.Count("Database reorganized successfully!"), 3) << messages.All();
  TheProgram.FormMode = RecordFormMode::Viewing;

  const std::unique_ptr<HeaderFile> newHeader = Header();
  const HeaderFile& h = *newHeader;
  EXPECT_EQ(FieldsOf(h), (Layout{{"Del", LongField, 4},
                                 {"Name", CharField, 41},
                                 {"Notes", MemoField, 101},
                                 {"Code", CharField, 11},
                                 {"Extra", CharField, 6}}));
  const Contents after = ReadDatabase(messages);
  ASSERT_TRUE(after.opened) << messages.All();
  ASSERT_EQ(after.records.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const uint8_t* was = before.records[i].data();
    const uint8_t* now = after.records[i].data();
    EXPECT_EQ(GetCharText(h, now, 1), GetCharText(oldHeader, was, 1));
    EXPECT_EQ(GetMemoText(h, now, 2), GetMemoText(oldHeader, was, 3));
    EXPECT_EQ(GetCharText(h, now, 3), GetCharText(oldHeader, was, 4));
    EXPECT_EQ(GetCharText(h, now, 4), "");
  }
  ASSERT_EQ(after.keys.size(), 4u);
  EXPECT_EQ(after.keys[0], before.keys[0]);
  EXPECT_EQ(after.keys[1], before.keys[2]);
  EXPECT_EQ(after.keys[2], before.keys[3]);
  EXPECT_EQ(after.keys[3], std::vector<std::string>(4, ""));
  EXPECT_FALSE(PathExists(stem + ".TMP"));
  EXPECT_FALSE(PathExists(stem + ".SAV"));
}

TEST_F(Designer, ANewDatabaseIsCancelledByCancelEscapeAndTheCloseBox) {
  for (int way = 0; way < 3; ++way) {
    SCOPED_TRACE(way);
    TheProgram.FieldList.Clear();
    NewField("Name", 0, "30", "20");
    if (way == 0) Alt('C');
    if (way == 1) Key(kit::key::Esc);
    if (way == 2) {
      // The close box sits at the top line's third column, centred dialog of 74.
      const int x1 = (80 - 76) / 2 + 1 + 1;
      screen.Backend().PushWait();
      screen.Backend().PushClick(x1 + 1, (25 - 21) / 2 + 1);
      Key(kit::key::Esc);
    }
    EXPECT_FALSE(RunDesigner()) << messages.All();
    EXPECT_FALSE(PathExists(stem + ".DBH"));
    EXPECT_FALSE(PathExists(stem + ".INF"));
  }
}

TEST_F(Designer, DoneRefusesALayoutItCannotMake) {
  Alt('D');  // no fields
  NewField("Tiny", 0, "15", "15");
  Alt('D');  // 4 + 16 bytes
  Key(kit::key::Esc);
  EXPECT_FALSE(RunDesigner());
  EXPECT_EQ(messages.Count(NoFieldsText), 1) << messages.All();
  EXPECT_EQ(messages.Count(TotalLengthText), 1) << messages.All();
  EXPECT_FALSE(PathExists(stem + ".DBH"));

  // A form holds 99 fields: the hundredth is refused.
  TheProgram.FieldList.Clear();
  FieldLayout e;
  e.Deleted = false;
  e.FLength = 2;
  e.DisplayLen = 1;
  for (int i = 0; i < 99; ++i) {
    e.FRow = static_cast<uint8_t>(1 + i % 19);
    e.PRow = e.FRow;
    e.PCol = static_cast<uint8_t>(2 + (i / 19) * 11);
    e.FCol = static_cast<uint8_t>(e.PCol + 6);
    e.FPrompt = platform::Text<15>::Cut("F" + std::to_string(i));
    TheProgram.FieldList.Append(e);
  }
  messages.boxes.clear();
  Key(kit::key::Ins);
  Alt('D');
  ASSERT_TRUE(RunDesigner()) << messages.All();
  EXPECT_EQ(messages.Count(TooManyFieldsText), 1);
  EXPECT_EQ(Header()->FieldCount(), 100);
}

TEST_F(Designer, FieldsMoveByKeyWithinTheLayoutArea) {
  struct Case {
    const char* name;
    uint8_t mode;
    uint16_t key;
    uint8_t pcol, prow, fcol, frow, len;
    int dpc, dpr, dfc, dfr;
  };
  const Case cases[] = {
      {"right", MoveBoth, kit::key::Right, 2, 5, 20, 5, 10, 1, 0, 1, 0},
      {"edit area ending at 59", MoveBoth, kit::key::Right, 2, 5, 41, 5, 19, 0, 0, 0, 0},
      {"down from row 19", MoveBoth, kit::key::Down, 2, 19, 20, 19, 10, 0, 0, 0, 0},
      {"up", MoveBoth, kit::key::Up, 2, 3, 20, 3, 10, 0, -1, 0, -1},
      {"name at column 2", MoveBoth, kit::key::Left, 2, 5, 20, 5, 10, 0, 0, 0, 0},
      {"only the prompt would leave", MoveBoth, kit::key::Left, 2, 5, 30, 6, 10, 0, 0, 0, 0},
      {"the prompt alone", MovePrompt, kit::key::Down, 2, 5, 20, 5, 10, 0, 1, 0, 0},
      {"the edit area alone", MoveEditArea, kit::key::Left, 2, 5, 20, 5, 10, 0, 0, -1, 0},
      {"the edit area alone, prompt at the edge", MoveEditArea, kit::key::Left, 2, 5, 30, 5, 10, 0, 0, -1, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TheProgram.FieldList.Clear();
    FieldLayout e;
    e.Deleted = false;
    e.PCol = k.pcol;
    e.PRow = k.prow;
    e.FCol = k.fcol;
    e.FRow = k.frow;
    e.DisplayLen = k.len;
    e.FLength = 30;
    e.FPrompt = platform::Text<15>::Cut("Item");
    TheProgram.FieldList.Append(e);
    if (k.mode == MovePrompt) Alt('A');
    if (k.mode == MoveEditArea) Alt('F');
    Key(k.key);
    Key(kit::key::Esc);
    EXPECT_FALSE(RunDesigner());
    const FieldLayout& now = *TheProgram.FieldList.At(0);
    EXPECT_EQ(now.PCol, k.pcol + k.dpc);
    EXPECT_EQ(now.PRow, k.prow + k.dpr);
    EXPECT_EQ(now.FCol, k.fcol + k.dfc);
    EXPECT_EQ(now.FRow, k.frow + k.dfr);
  }
}

TEST_F(Designer, ADraggedHandleMovesPromptAndFieldTogether) {
  FieldLayout e;
  e.Deleted = false;
  e.PCol = 2;
  e.PRow = 4;
  e.FCol = 20;
  e.FRow = 4;
  e.DisplayLen = 10;
  e.FLength = 30;
  e.FPrompt = platform::Text<15>::Cut("Item");
  TheProgram.FieldList.Append(e);
  // The drag is read while the button is held, by polls: typed ahead, after
  // the flush that opens the dialog.
  screen->SetTypeAhead(true);
  screen.Backend().PushWait();
  const int x1 = (80 - 76) / 2 + 2, y1 = (25 - 21) / 2 + 2;  // the interior's first cell
  Alt('A');                                                  // MoveMode 1 does not matter to a drag
  const int hc = x1 + 20 + 10 - 1, hr = y1 + 4 - 1;
  screen.Backend().PushDrag(hc, hr, hc + 3, hr + 2);
  // On to the right edge of the screen: the field stops where its edit
  // area ends at column 59.
  screen.Backend().PushDrag(hc + 3, hr + 2, 79, hr + 2);
  Alt('D');
  ASSERT_TRUE(RunDesigner()) << messages.All();
  const FieldLayout& now = *TheProgram.FieldList.At(0);
  EXPECT_EQ(now.FCol, 50);
  EXPECT_EQ(now.FRow, 6);
  EXPECT_EQ(now.PCol, 32);
  EXPECT_EQ(now.PRow, 6);
}

// A redesign whose conversion cannot run keeps the entry as it was, and
// Done writes the header the records have; Done without a change alters
// nothing, even when the layout file disagrees with the header.
TEST_F(Designer, AFailedConversionKeepsTheOldLayoutAndHeader) {
  MakePeopleDatabase(path, FourPeople());
  // A layout that says the name is 10 long, while the header holds 20: the
  // reader takes the header's length.
  LoadPeopleLayout(stem);
  TheProgram.FieldList.At(0)->FLength = 10;
  TheProgram.FieldList.At(0)->DisplayLen = 10;
  ASSERT_TRUE(WriteInfFile(stem + ".INF", "2.18", "Shop", WindowCornerArray{}, TheProgram.FieldList).Ok());
  const std::string header = ReadFileBytes(stem + ".DBH");
  TheProgram.FieldList.Clear();

  // Another station holds the database: the add, the removal and the
  // length change each fail.
  DatabaseFile other(TheProgram.ForDatabase());
  other.OwnsFormState = false;
  ASSERT_TRUE(other.LoadRecordDefinition());
  ASSERT_TRUE(other.OpenFileblock(path));
  TheProgram.FormMode = RecordFormMode::Redesigning;
  NewField("Extra", 0, "5", "5");
  Alt('B');
  Key(kit::key::Del);
  messages.answers.push_back(true);
  Key(kit::key::Enter);
  Type('L', "12");
  Alt('K');
  Key(kit::key::Esc);
  EXPECT_TRUE(RunDesigner()) << messages.All();
  other.CloseDatabase();
  EXPECT_EQ(messages.Count("Could not reorganize data file."), 3) << messages.All();
  EXPECT_EQ(ReadFileBytes(stem + ".DBH"), header);
  ASSERT_EQ(TheProgram.FieldList.Count(), 4u);
  EXPECT_FALSE(TheProgram.FieldList.At(0)->Deleted);
  // The layout's shorter length is fitted to the header's field when read.
  EXPECT_EQ(TheProgram.FieldList.At(0)->FLength, 20);
  TheProgram.FormMode = RecordFormMode::Viewing;
  TheProgram.FieldList.Clear();
  const Contents c = ReadDatabase(messages);
  ASSERT_TRUE(c.opened) << messages.All();
  EXPECT_EQ(c.records.size(), 4u);
  EXPECT_EQ(c.keys[0], (std::vector<std::string>{"ADAMS", "BROWN", "JONES", "SMITH"}));
}

// Removing the first field and then the one that became the first: the
// second conversion is told the field's number among the live fields.
TEST_F(Designer, TheSecondOfTwoRemovedFieldsIsTheRightOne) {
  MakePeopleDatabase(path, FourPeople());
  TheProgram.FormMode = RecordFormMode::Redesigning;
  Key(kit::key::Del);  // Name
  messages.answers.push_back(true);
  Key(kit::key::Del);  // Amount, now the first live field
  messages.answers.push_back(true);
  Key(kit::key::Esc);
  ASSERT_TRUE(RunDesigner()) << messages.All();
  TheProgram.FormMode = RecordFormMode::Viewing;
  EXPECT_EQ(FieldsOf(*Header()), (Layout{{"Del", LongField, 4}, {"Count", LongField, 4}, {"Notes", MemoField, 41}}));
  TheProgram.FieldList.Clear();
  const Contents c = ReadDatabase(messages);
  ASSERT_TRUE(c.opened) << messages.All();
  ASSERT_EQ(c.keys.size(), 2u);
  EXPECT_EQ(c.keys[0], (std::vector<std::string>{"-3", "100", "25", "7"}));
  EXPECT_EQ(c.keys[1], (std::vector<std::string>{"", "A MEMO", "LIKES TEA", "ZEBRA KEEPER"}));
}

// Number keys are written with the field's decimals: a change of them
// builds the keys anew, and the stored size stays 6.
TEST_F(Designer, NewDecimalsGiveNewNumberKeys) {
  MakePeopleDatabase(path, FourPeople());
  TheProgram.FormMode = RecordFormMode::Redesigning;
  Key(kit::key::Tab);  // Amount
  Key(kit::key::Enter);
  Type('E', "0");
  Alt('K');
  Key(kit::key::Esc);
  ASSERT_TRUE(RunDesigner()) << messages.All();
  TheProgram.FormMode = RecordFormMode::Viewing;
  EXPECT_EQ(Header()->FieldSize(2), 6);
  TheProgram.FieldList.Clear();
  const Contents c = ReadDatabase(messages);
  ASSERT_TRUE(c.opened) << messages.All();
  EXPECT_EQ(c.keys[1], (std::vector<std::string>{"-2", "10", "10", "1000000000000"}));
}

// The form's Layout command with the designer installed: after a field was
// added the form, its buffers and the open Fileblock all have the new
// record length, and a record added then keeps every value.
TEST_F(Designer, TheFormsLayoutCommandReopensWithTheNewLayout) {
  MakePeopleDatabase(path, FourPeople());
  TheProgram.FieldList.Clear();
  TheProgram.SessionParts = DatabaseSessionParts{};
  InstallRecordForm(TheProgram);
  InstallLayoutDesigner(TheProgram);
  bool ran = false;
  TheProgram.SessionParts.RunRecordForm = [&](DatabaseFile& db) {
    ran = true;
    ASSERT_NE(TheProgram.CurrentRecordForm, nullptr);
    TheProgram.FormMode = RecordFormMode::Viewing;
    NewField("Extra", 2, "200", "20");
    Key(kit::key::Esc);
    ASSERT_TRUE(RedesignLayout(*TheProgram.CurrentRecordForm)) << messages.All();
    EXPECT_EQ(TheProgram.FormMode, RecordFormMode::Viewing);
    EXPECT_EQ(db.RecordLength, 76 + 201);
    EXPECT_EQ(db.FieldCount, 6);
    ASSERT_NE(db.Block, nullptr);
    EXPECT_EQ(db.FileblockObject::RecordLength(), 76 + 201);
    EXPECT_EQ(TheProgram.CurrentRecordForm->FieldControlCount(), 5u);
    EXPECT_EQ(DatabaseRecordCount(db), 4);
    db.FormValues->Clear();
    std::fill_n(db.WorkRecord(), db.RecordLength, uint8_t{0});
    db.FormValues->SlotOf(1)->CharText = platform::Text<255>::Cut("Zed");
    PutMemoText(*db.Header, db.WorkRecord(), 5, std::string(199, 'm'));
    EXPECT_TRUE(AddCurrentRecord(db));
    TheProgram.CurrentRecordForm.reset();
  };
  {
    DatabaseFile db(TheProgram.ForDatabase());
    ASSERT_TRUE(RunDatabaseSession(db, OpenSession)) << messages.All();
  }
  ASSERT_TRUE(ran);
  TheProgram.FieldList.Clear();
  const Contents c = ReadDatabase(messages);
  ASSERT_TRUE(c.opened) << messages.All();
  ASSERT_EQ(c.records.size(), 5u);
  EXPECT_EQ(c.keys[4].back(), std::string(30, 'M'));
  EXPECT_EQ(c.keys[0], (std::vector<std::string>{"ADAMS", "BROWN", "JONES", "SMITH", "ZED"}));
}

// A header that cannot be put in place at Done: the old one stays. A new
// database stays in the designer (Cancel leaves); a redesign ends, since
// the old header still describes the records.
TEST_F(Designer, AHeaderThatCannotBeWrittenLeavesTheOldOne) {
  platform::dos::InjectFault({platform::dos::Op::Rename, 1, platform::dos::AccessDenied, true});
  NewField("Name", 0, "30", "20");
  Alt('D');
  Key(kit::key::Esc);
  EXPECT_FALSE(RunDesigner());
  EXPECT_EQ(messages.Count("The file " + HeaderFilePath + " could not be replaced!"), 1) << messages.All();
  EXPECT_FALSE(PathExists(stem + ".DBH"));
  EXPECT_FALSE(PathExists(stem + ".TMP"));

  platform::dos::ClearFaults();
  MakePeopleDatabase(path, FourPeople());
  TheProgram.FieldList.Clear();
  const std::string header = ReadFileBytes(stem + ".DBH");
  platform::dos::InjectFault({platform::dos::Op::Rename, 1, platform::dos::AccessDenied, true});
  TheProgram.FormMode = RecordFormMode::Redesigning;
  Key(kit::key::Esc);
  EXPECT_FALSE(RunDesigner());  // nothing changed: the caller reopens as it was
  platform::dos::ClearFaults();
  EXPECT_EQ(ReadFileBytes(stem + ".DBH"), header);
  EXPECT_FALSE(PathExists(stem + ".TMP"));
}

TEST_F(Designer, ARedesignHasNoCancelButton) {
  FieldLayout e;
  e.Deleted = false;
  TheProgram.FieldList.Append(e);
  Key(kit::key::Esc);
  RunDesigner();
  const std::vector<std::string> creating = screen->Waits();
  ASSERT_FALSE(creating.empty());
  EXPECT_NE(creating.back().find("Cancel"), std::string::npos);
  EXPECT_NE(creating.back().find(" Move Field and Prompt "), std::string::npos);

  screen->ForgetWaits();
  MakePeopleDatabase(path, FourPeople());
  TheProgram.FieldList.Clear();
  TheProgram.FormMode = RecordFormMode::Redesigning;
  Alt('C');  // nothing: the button is not there
  Key(kit::key::Esc);
  EXPECT_TRUE(RunDesigner());
  ASSERT_GE(screen->Waits().size(), 2u);
  EXPECT_EQ(screen->Waits()[0].find("Cancel"), std::string::npos);
  EXPECT_NE(screen->Waits()[0].find("Name"), std::string::npos);
}

// Places that a hand-edited layout file put outside the dialog are brought
// inside, so the database can still be redesigned.
TEST_F(Designer, PlacesOutsideTheDialogAreBroughtIn) {
  MakePeopleDatabase(path, FourPeople());
  LoadPeopleLayout(stem);
  TheProgram.FieldList.At(0)->PCol = 1;
  TheProgram.FieldList.At(1)->FRow = 24;
  TheProgram.FieldList.At(2)->FCol = 70;
  ASSERT_TRUE(WriteInfFile(stem + ".INF", "2.18", "Shop", WindowCornerArray{}, TheProgram.FieldList).Ok());
  TheProgram.FieldList.Clear();
  TheProgram.FormMode = RecordFormMode::Redesigning;
  Key(kit::key::Esc);
  ASSERT_TRUE(RunDesigner()) << messages.All();
  LoadPeopleLayout(stem);
  EXPECT_EQ(TheProgram.FieldList.At(0)->PCol, 2);
  EXPECT_EQ(TheProgram.FieldList.At(1)->FRow, 19);
  EXPECT_LE(TheProgram.FieldList.At(2)->FCol + TheProgram.FieldList.At(2)->DisplayLen, 74);
}

// With field delimiters the brackets stand left of each edit area and on
// its handle cell.
TEST_F(Designer, DelimitersMarkTheEditAreasAndHandles) {
  Settings.UseFieldDelimiters = true;
  FieldLayout e;
  e.Deleted = false;
  e.PCol = 2;
  e.PRow = 3;
  e.FCol = 20;
  e.FRow = 3;
  e.DisplayLen = 10;
  TheProgram.FieldList.Append(e);
  Key(kit::key::Esc);
  EXPECT_FALSE(RunDesigner());
  ASSERT_FALSE(screen->WaitRows().empty());
  const std::vector<std::string>& rows = screen->WaitRows().back();
  const int x1 = (80 - 76) / 2 + 2, y1 = (25 - 21) / 2 + 2;
  const std::string& row = rows[static_cast<size_t>(y1 + 3 - 2)];
  EXPECT_EQ(row[static_cast<size_t>(x1 + 20 - 2 - 1)], '[') << row;
  EXPECT_EQ(row[static_cast<size_t>(x1 + 30 - 1 - 1)], ']') << row;
}

// A field removed with Del takes its brackets with it, at once.
TEST_F(Designer, ARemovedFieldLeavesNoDelimitersBehind) {
  Settings.UseFieldDelimiters = true;
  for (int r : {3, 5}) {
    FieldLayout e;
    e.Deleted = false;
    e.PCol = 2;
    e.PRow = static_cast<uint8_t>(r);
    e.FCol = 20;
    e.FRow = static_cast<uint8_t>(r);
    e.DisplayLen = 10;
    TheProgram.FieldList.Append(e);
  }
  Key(kit::key::Del);
  messages.answers.push_back(true);
  Key(kit::key::Esc);
  RunDesigner();
  ASSERT_GE(screen->WaitRows().size(), 2u);
  const int x1 = (80 - 76) / 2 + 2, y1 = (25 - 21) / 2 + 2;
  const auto at = [&](size_t wait, int row, int col) {
    return screen->WaitRows()[wait][static_cast<size_t>(y1 + row - 2)][static_cast<size_t>(x1 + col - 2)];
  };
  for (int r : {3, 5}) {
    EXPECT_EQ(at(0, r, 19), '[') << r;
    EXPECT_EQ(at(0, r, 30), ']') << r;
  }
  EXPECT_EQ(at(1, 3, 19), ' ');
  EXPECT_EQ(at(1, 3, 30), ' ');
  EXPECT_EQ(at(1, 5, 19), '[');
  EXPECT_EQ(at(1, 5, 30), ']');
  EXPECT_TRUE(TheProgram.FieldList.At(0)->Deleted);
}
