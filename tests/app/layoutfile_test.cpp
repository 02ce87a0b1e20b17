#include "app/layoutfile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/status.h"
#include "appfiles_testutil.h"
#include "platform/dos/dos.h"

using namespace app;

using appfiles_test::ReadFileBytes;
using appfiles_test::TempDir;
using appfiles_test::WriteFileBytes;

namespace {

FieldDef Def(const char* name, uint8_t type, uint16_t size, uint16_t offset) {
  FieldDef f;
  f.Name.Assign(name);
  f.Type = type;
  f.Size = size;
  f.Offset = offset;
  return f;
}

// The small database with one field of each type.
void OneOfEach(HeaderFile& h) {
  std::vector<FieldDef> f = {Def("Del", 4, 4, 0),     Def("Name", 1, 31, 4),  Def("Count", 2, 1, 35),
                             Def("Year", 3, 2, 36),   Def("Total", 4, 4, 38), Def("Price", 5, 6, 42),
                             Def("Notes", 6, 101, 48)};
  ASSERT_TRUE(h.SetFields(f, 149).Ok());
}

// A header of n text fields of the given size after "Del".
void TextFields(HeaderFile& h, int n, uint16_t size) {
  std::vector<FieldDef> f = {Def("Del", 4, 4, 0)};
  uint16_t off = 4;
  for (int i = 1; i <= n; ++i) {
    std::string name = std::to_string(i);
    name.insert(0, 1, 'F');
    f.push_back(Def(name.c_str(), 1, size, off));
    off = static_cast<uint16_t>(off + size);
  }
  ASSERT_TRUE(h.SetFields(f, off).Ok());
}

std::string Group(int index, const char* rest) { return "CurrentField=" + std::to_string(index) + "\r\n" + rest; }

const std::string OneOfEachInf =
    "Version=2.18\r\n"
    "DatabaseDescription=Shop stock\r\n"
    "NotesX1=9\r\nNotesY1=8\r\nNotesX2=72\r\nNotesY2=18\r\n"
    "BrowserX1=8\r\nBrowserY1=7\r\nBrowserX2=73\r\nBrowserY2=19\r\n" +
    Group(0,
          "BrowserDisplay=True\r\nBrowserOrder=1\r\nDecimalPlaces=2\r\nDisplayLen=30\r\nFCol=18\r\nFLength=30\r\n"
          "FPrompt=Name\r\nFRow=2\r\nFType=Char\r\nPCol=2\r\nPRow=2\r\nTabOrder=1\r\n") +
    Group(1,
          "BrowserDisplay=True\r\nBrowserOrder=1\r\nDecimalPlaces=2\r\nDisplayLen=3\r\nFCol=18\r\nFLength=0\r\n"
          "FPrompt=Count\r\nFRow=3\r\nFType=Number\r\nPCol=2\r\nPRow=3\r\nTabOrder=1\r\n") +
    Group(2,
          "BrowserDisplay=True\r\nBrowserOrder=1\r\nDecimalPlaces=2\r\nDisplayLen=5\r\nFCol=18\r\nFLength=1\r\n"
          "FPrompt=Year\r\nFRow=4\r\nFType=Number\r\nPCol=2\r\nPRow=4\r\nTabOrder=1\r\n") +
    Group(3,
          "BrowserDisplay=True\r\nBrowserOrder=1\r\nDecimalPlaces=2\r\nDisplayLen=11\r\nFCol=18\r\nFLength=3\r\n"
          "FPrompt=Total\r\nFRow=5\r\nFType=Number\r\nPCol=2\r\nPRow=5\r\nTabOrder=1\r\n") +
    Group(4,
          "BrowserDisplay=True\r\nBrowserOrder=1\r\nDecimalPlaces=2\r\nDisplayLen=15\r\nFCol=18\r\nFLength=5\r\n"
          "FPrompt=Price\r\nFRow=6\r\nFType=Number\r\nPCol=2\r\nPRow=6\r\nTabOrder=1\r\n") +
    Group(5,
          "BrowserDisplay=True\r\nBrowserOrder=1\r\nDecimalPlaces=2\r\nDisplayLen=41\r\nFCol=18\r\nFLength=100\r\n"
          "FPrompt=Notes\r\nFRow=7\r\nFType=Memo\r\nPCol=2\r\nPRow=7\r\nTabOrder=1\r\n");

const WindowCornerArray Corners = {9, 8, 72, 18, 8, 7, 73, 19};

// Compares member by member so that a failure names the value that differs. A member added to
// FieldLayout needs a line here, or its loss in a round trip goes unnoticed.
void ExpectSameEntry(const FieldLayout& a, const FieldLayout& b) {
  EXPECT_EQ(a.BrowserDisplay, b.BrowserDisplay);
  EXPECT_EQ(a.BrowserOrder, b.BrowserOrder);
  EXPECT_EQ(a.DecimalPlaces, b.DecimalPlaces);
  EXPECT_EQ(a.DisplayLen, b.DisplayLen);
  EXPECT_EQ(a.FCol, b.FCol);
  EXPECT_EQ(a.FLength, b.FLength);
  EXPECT_EQ(a.FPrompt, b.FPrompt);
  EXPECT_EQ(a.FRow, b.FRow);
  EXPECT_EQ(a.FType, b.FType);
  EXPECT_EQ(a.Deleted, b.Deleted);
  EXPECT_EQ(a.PCol, b.PCol);
  EXPECT_EQ(a.PRow, b.PRow);
  EXPECT_EQ(a.TabOrder, b.TabOrder);
}

TEST(LayoutFileTest, OneFieldOfEachTypeIsWrittenByteForByteAndReadBack) {
  TempDir dir;
  HeaderFile h;
  OneOfEach(h);
  FieldLayoutList list;
  DefaultLayoutResult r = BuildDefaultLayout(h, list);
  EXPECT_FALSE(r.tooManyFields);
  std::string path = dir / "SHOP.INF";
  ASSERT_TRUE(WriteInfFile(path, "2.18", "Shop stock", Corners, list).Ok());
  EXPECT_EQ(ReadFileBytes(path), OneOfEachInf);

  InfHeader head;
  ASSERT_TRUE(ReadInfHeader(path, true, head).Ok());
  EXPECT_EQ(head.Description, "Shop stock");
  EXPECT_EQ(head.Corners, Corners);
  EXPECT_EQ(head.TemplateNumber, 0);

  FieldLayoutList back;
  uint8_t count = 0;
  ASSERT_TRUE(ReadInfFields(path, &h, back, count).Ok());
  ASSERT_EQ(back.Count(), list.Count());
  EXPECT_EQ(count, 6);
  for (std::size_t k = 0; k < list.Count(); ++k) {
    SCOPED_TRACE(k);
    ExpectSameEntry(*back.At(k), *list.At(k));
  }
  // Written again from what was read, the file is the same.
  ASSERT_TRUE(WriteInfFile(path, "2.18", head.Description, head.Corners, back).Ok());
  EXPECT_EQ(ReadFileBytes(path), OneOfEachInf);
}

TEST(LayoutFileTest, RemovedEntriesAreNotWrittenAndLeaveAGapInTheNumbering) {
  FieldLayoutList list;
  for (const char* p : {"First", "Second", "Third"}) {
    FieldLayout e;
    e.FPrompt.Assign(p);
    e.Deleted = false;
    list.Append(e);
  }
  // Marks the middle entry as removed without taking it out of the list, so "Third" keeps index 2
  // and the written numbers go from 0 to 2.
  list.At(1)->Deleted = true;
  list.At(2)->FType = 7;  // no "FType=" line for a kind the file does not know
  std::vector<std::string> lines = LayoutFileLines("2.18", "", WindowCornerArray{}, list);
  std::vector<std::string> numbers;
  bool secondWritten = false;
  int ftypeLines = 0;
  for (const std::string& l : lines) {
    if (l.rfind("CurrentField=", 0) == 0) numbers.push_back(l);
    if (l == "FPrompt=Second") secondWritten = true;
    if (l.rfind("FType=", 0) == 0) ++ftypeLines;
  }
  EXPECT_EQ(numbers, (std::vector<std::string>{"CurrentField=0", "CurrentField=2"}));
  EXPECT_FALSE(secondWritten);
  EXPECT_EQ(ftypeLines, 1);
  EXPECT_EQ(lines[1], "DatabaseDescription=");
  // Ten lines come first: version, description and eight corners. The two written entries have 13
  // lines each, less the one missing FType line, so 10 + 26 - 1 = 35.
  EXPECT_EQ(lines.size(), 10u + 2u * 13u - 1u);
  // A description with a line break cannot add a "Template=" key of its own.
  lines = LayoutFileLines("2.18", "x\r\nTemplate=GENE001", WindowCornerArray{}, list);
  // The carriage return and the line feed each become a blank, hence two blanks. The text stays on
  // one line, where a reader sees it as part of the description and not as a key.
  EXPECT_EQ(lines[1], "DatabaseDescription=x  Template=GENE001");
}

TEST(LayoutFileTest, ReadingFollowsTheKeysNotTheirOrder) {
  TempDir dir;
  std::string path = dir / "T.INF";
  WriteFileBytes(path,
                 "Version=2.18\n"
                 "  FType=Memo  \r\n"  // keys in another order, blanks around
                 "FPrompt=A prompt of twenty!!\n"
                 "BrowserDisplay=false\n"  // only "False" is false
                 "FCol=300\n"              // the low byte
                 "FRow=1CH\n"              // hexadecimal
                 "PCol=0x10\n"
                 "FLength=abc\n"  // a bad number keeps the default
                 "DisplayLen=12\n"
                 "DisplayLen=14\n"  // a repeated key keeps the last value
                 "fcol=5\n"         // keys are exact in case
                 "TabOrder=3\n"
                 "BrowserDisplay=False\n"
                 "TabOrder=4\r\n"
                 "FPrompt=Lost\n");  // no TabOrder= after it: dropped
  FieldLayoutList list;
  uint8_t count = 0;
  ASSERT_TRUE(ReadInfFields(path, nullptr, list, count).Ok());
  ASSERT_EQ(list.Count(), 2u);
  EXPECT_EQ(count, 2);
  const FieldLayout& a = *list.At(0);
  EXPECT_EQ(a.FType, MemoKind);
  EXPECT_EQ(a.FPrompt, std::string_view("A prompt of twe"));
  EXPECT_TRUE(a.BrowserDisplay);
  EXPECT_EQ(a.FCol, 44);
  EXPECT_EQ(a.FRow, 28);
  EXPECT_EQ(a.PCol, 16);
  EXPECT_EQ(a.FLength, FieldLayout{}.FLength);
  EXPECT_EQ(a.DisplayLen, 14);
  EXPECT_EQ(a.TabOrder, 3);
  EXPECT_FALSE(a.Deleted);
  // The second group has only its TabOrder and BrowserDisplay: the rest are defaults.
  FieldLayout defaults;
  const FieldLayout& b = *list.At(1);
  EXPECT_FALSE(b.BrowserDisplay);
  EXPECT_EQ(b.TabOrder, 4);
  EXPECT_EQ(b.FPrompt, defaults.FPrompt);
  EXPECT_EQ(b.DisplayLen, defaults.DisplayLen);
  EXPECT_EQ(b.FCol, defaults.FCol);
  EXPECT_EQ(b.FType, CharKind);

  FieldLayoutList none;
  AppStatus st = ReadInfFields(dir / "NONE.INF", nullptr, none, count);
  EXPECT_EQ(st.error, AppError::NotFound);
  EXPECT_EQ(st.message, "The file " + (dir / "NONE.INF") + " could not be found!");
  EXPECT_EQ(count, 0);
}

// Values read from the file are brought within the header's fields and the
// form's slots before anything uses them.
TEST(LayoutFileTest, EntriesAreFittedToTheHeader) {
  TempDir dir;
  HeaderFile h;
  OneOfEach(h);
  std::string groups;
  groups += "FType=Number\nFLength=65\nDisplayLen=200\nTabOrder=1\n";  // over the 31-byte Name
  groups += "FType=Char\nTabOrder=1\n";                                // over the Count byte
  for (int i = 0; i < 3; ++i) groups += "TabOrder=1\n";
  groups += "FType=Memo\nFLength=500\nDisplayLen=200\nTabOrder=1\n";     // Notes, 101 bytes
  groups += "FPrompt=Extra\nTabOrder=1\nFPrompt=Extra 2\nTabOrder=1\n";  // beyond the header
  std::string path = dir / "FIT.INF";
  WriteFileBytes(path, groups);
  FieldLayoutList list;
  uint8_t count = 0;
  ASSERT_TRUE(ReadInfFields(path, &h, list, count).Ok());
  ASSERT_EQ(list.Count(), 6u);
  EXPECT_EQ(count, 6);
  EXPECT_EQ(list.At(0)->FType, CharKind);
  EXPECT_EQ(list.At(0)->FLength, 30);
  EXPECT_EQ(list.At(0)->DisplayLen, 30);
  EXPECT_EQ(list.At(1)->FType, NumberKind);
  EXPECT_EQ(list.At(5)->FType, MemoKind);
  EXPECT_EQ(list.At(5)->FLength, 100);
  EXPECT_EQ(list.At(5)->DisplayLen, 58);

  // Fewer groups than fields: the missing ones as the default layout has them.
  WriteFileBytes(path, "FPrompt=Only\nTabOrder=1\n");
  ASSERT_TRUE(ReadInfFields(path, &h, list, count).Ok());
  ASSERT_EQ(list.Count(), 6u);
  EXPECT_EQ(list.At(0)->FPrompt, std::string_view("Only"));
  EXPECT_EQ(list.At(5)->FPrompt, std::string_view("Notes"));
  EXPECT_EQ(list.At(5)->FRow, 7);
  EXPECT_FALSE(list.At(5)->Deleted);
}

TEST(LayoutFileTest, HeaderKeysTemplatesAndCorners) {
  TempDir dir;
  std::string path = dir / "OLD.INF";
  WriteFileBytes(path,
                 "Template=GENE001\nDatabaseDescription= Recipes & more \nNotesX1=300\nBrowserY2=0x13\n"
                 "Template=nonsense\n");
  InfHeader h;
  ASSERT_TRUE(ReadInfHeader(path, false, h).Ok());
  EXPECT_EQ(h.TemplateNumber, 5);
  EXPECT_EQ(h.Description, " Recipes & more");  // the line is trimmed at its ends only
  EXPECT_EQ(h.Corners, (WindowCornerArray{44, 0, 0, 0, 0, 0, 0, 19}));
  // With the header file present the template is not looked at.
  ASSERT_TRUE(ReadInfHeader(path, true, h).Ok());
  EXPECT_EQ(h.TemplateNumber, 0);

  WriteFileBytes(path, "DatabaseDescription=x\nTemplate=gene002\n");
  AppStatus st = ReadInfHeader(path, false, h);
  EXPECT_EQ(st.error, AppError::BadFormat);
  EXPECT_EQ(st.message, "Unrecognized Template Type located in file " + path + ".");
  EXPECT_TRUE(ReadInfHeader(path, true, h).Ok());

  st = ReadInfHeader(dir / "NONE.INF", false, h);
  EXPECT_EQ(st.error, AppError::NotFound);
  EXPECT_EQ(st.message, "The file " + (dir / "NONE.INF") + " could not be found!");

  const char* names[] = {"BBS_001", "BBS_002", "BUSI001", "BUSI002", "GENE001", "GENE002", "GENE003",
                         "INSU001", "LIBR001", "PERS001", "PERS002", "RECI001", "SOFT001", "TRAD001"};
  for (int i = 0; i < 14; ++i) EXPECT_EQ(TemplateNumberForName(names[i]), i + 1) << names[i];
  EXPECT_EQ(TemplateNumberForName("TRAD001 "), 0);
}

TEST(LayoutFileTest, DefaultLayoutColumns) {
  struct Case {
    int n;
    uint16_t size;
    bool tooMany;
    int field;  // 1-based field to look at
    uint8_t pcol, fcol, row, displayLen;
  } cases[] = {
      {18, 50, false, 18, 2, 18, 19, 41},                                      // one column; 49 + 18 > 59 gives 41
      {18, 30, false, 1, 2, 18, 2, 29},   {19, 50, false, 19, 32, 48, 2, 12},  // two columns, at most 12 wide
      {19, 50, false, 1, 2, 18, 2, 12},   {19, 5, false, 3, 2, 18, 4, 4},     {36, 30, false, 36, 32, 48, 19, 12},
      {37, 30, true, 37, 32, 48, 20, 12},  // below the form's last row, still built
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.n << " fields of " << c.size << ", field " << c.field);
    HeaderFile h;
    TextFields(h, c.n, c.size);
    FieldLayoutList list;
    DefaultLayoutResult r = BuildDefaultLayout(h, list);
    EXPECT_EQ(r.tooManyFields, c.tooMany);
    ASSERT_EQ(list.Count(), static_cast<std::size_t>(c.n));
    const FieldLayout& e = *list.At(static_cast<std::size_t>(c.field - 1));
    EXPECT_EQ(e.PCol, c.pcol);
    EXPECT_EQ(e.FCol, c.fcol);
    EXPECT_EQ(e.PRow, c.row);
    EXPECT_EQ(e.FRow, c.row);
    EXPECT_EQ(e.DisplayLen, c.displayLen);
    EXPECT_EQ(e.FLength, c.size - 1);
    EXPECT_FALSE(e.Deleted);
  }
  // Number widths in one column.
  HeaderFile h;
  OneOfEach(h);
  FieldLayoutList list;
  BuildDefaultLayout(h, list);
  const uint8_t widths[] = {30, 3, 5, 11, 15, 41};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(list.At(static_cast<std::size_t>(k))->DisplayLen, widths[k]);
}

TEST(LayoutFileTest, ADatabaseWithoutALayoutGetsTheDefaultOne) {
  TempDir dir;
  HeaderFile h;
  OneOfEach(h);
  std::string path = dir / "SHOP.INF";
  FieldLayoutList list;
  uint8_t count = 0;
  ASSERT_TRUE(LoadFieldLayouts(path, h, "2.18", "Shop stock", Corners, list, count).Ok());
  EXPECT_EQ(count, 6);
  EXPECT_EQ(ReadFileBytes(path), OneOfEachInf);

  // A layout file without field groups is replaced by the default layout.
  WriteFileBytes(path, "Version=2.18\r\nDatabaseDescription=Shop stock\r\n");
  ASSERT_TRUE(LoadFieldLayouts(path, h, "2.18", "Shop stock", Corners, list, count).Ok());
  EXPECT_EQ(count, 6);
  EXPECT_EQ(ReadFileBytes(path), OneOfEachInf);

  // A header of "Del" alone has nothing to lay out.
  HeaderFile empty;
  TextFields(empty, 0, 2);
  AppStatus st = LoadFieldLayouts(dir / "E.INF", empty, "2.18", "", Corners, list, count);
  EXPECT_EQ(st.message, "No template fields found!");
  EXPECT_EQ(count, 0);

  DefaultLayoutResult made;
  HeaderFile wide;
  TextFields(wide, 37, 10);
  ASSERT_TRUE(LoadFieldLayouts(dir / "W.INF", wide, "2.18", "", Corners, list, count, &made).Ok());
  EXPECT_TRUE(made.tooManyFields);
  EXPECT_EQ(count, 37);
}

TEST(LayoutFileTest, AFailedRewriteIsReportedAndKeepsTheOldFile) {
  TempDir dir;
  std::string path = dir / "KEEP.INF";
  WriteFileBytes(path, OneOfEachInf);
  // The new file cannot be made beside the old one.
  std::filesystem::create_directory(path + ".new");
  FieldLayoutList list;
  AppStatus st = WriteInfFile(path, "2.18", "changed", WindowCornerArray{}, list);
  EXPECT_FALSE(st.Ok());
  EXPECT_FALSE(st.message.empty());
  EXPECT_EQ(ReadFileBytes(path), OneOfEachInf);

  // A disk that fills up, or fails to keep what was written: the old file stays,
  // and no new one is left beside it.
  const platform::dos::Fault faults[] = {
      {.op = platform::dos::Op::Write, .every = true, .short_transfer = true, .short_count = 10},
      {.op = platform::dos::Op::Commit, .error = platform::dos::WriteFault},
      {.op = platform::dos::Op::Rename, .error = platform::dos::AccessDenied},
  };
  std::filesystem::remove(path + ".new");
  for (const platform::dos::Fault& fault : faults) {
    SCOPED_TRACE(static_cast<int>(fault.op));
    platform::dos::ClearFaults();
    platform::dos::InjectFault(fault);
    st = WriteInfFile(path, "2.18", "changed", WindowCornerArray{}, list);
    platform::dos::ClearFaults();
    EXPECT_EQ(st.error, AppError::WriteError);
    EXPECT_NE(st.ioCode, 0);
    EXPECT_EQ(ReadFileBytes(path), OneOfEachInf);
    EXPECT_FALSE(std::filesystem::exists(path + ".new"));
  }

  st = WriteInfFile(dir / "no/such/dir/X.INF", "2.18", "", WindowCornerArray{}, list);
  EXPECT_EQ(st.error, AppError::NotFound);
  EXPECT_EQ(st.ioCode, 2);
}

}  // namespace

// A damaged or hand-edited layout file cannot shorten what the header
// stores, and every field lands where the form can show and reach it.
TEST(LayoutFileTest, DamagedLengthsAndPlacesAreFittedToTheHeaderAndTheForm) {
  struct Case {
    const char* group;  // the Name field's keys (a text field of 30)
    uint16_t fLength;
    uint8_t displayLen, fRow, fCol, pRow, pCol;
  };
  const Case cases[] = {
      {"FLength=6\nDisplayLen=6\n", 30, 6, 2, 18, 2, 2},                 // shorter than the header's
      {"FLength=100000\nDisplayLen=30\n", 30, 30, 2, 18, 2, 2},          // does not convert
      {"FLength=12x\nDisplayLen=zz\n", 30, 25, 2, 18, 2, 2},             // neither: the defaults
      {"FLength=300\nDisplayLen=40\n", 30, 30, 2, 18, 2, 2},             // longer than the header's
      {"FRow=200\nFCol=250\nPRow=0\nPCol=70\n", 30, 25, 19, 35, 1, 56},  // far outside the form
      {"FRow=19\nFCol=35\nPRow=1\nPCol=1\n", 30, 25, 19, 35, 1, 1},      // at the edges: kept
      {"FCol=0\nDisplayLen=58\n", 30, 30, 2, 1, 2, 2},
  };
  TempDir dir;
  HeaderFile h;
  OneOfEach(h);
  const std::string path = dir / "FIT.INF";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.group);
    WriteFileBytes(
        path, std::string("FPrompt=Name\nFType=Char\nFRow=2\nFCol=18\nPRow=2\nPCol=2\n") + c.group + "TabOrder=1\n");
    FieldLayoutList list;
    uint8_t count = 0;
    ASSERT_TRUE(ReadInfFields(path, &h, list, count).Ok());
    const FieldLayout& e = *list.At(0);
    EXPECT_EQ(e.FLength, c.fLength);
    EXPECT_EQ(e.DisplayLen, c.displayLen);
    EXPECT_EQ(e.FRow, c.fRow);
    EXPECT_EQ(e.FCol, c.fCol);
    EXPECT_EQ(e.PRow, c.pRow);
    EXPECT_EQ(e.PCol, c.pCol);
  }
}
