/*
 * Checks the file that holds a database's field definitions, both as raw bytes and through the
 * class that reads and writes it. A header is made by creating the file, adding fields, finishing
 * and closing, in that order; opening reads it back and checks it before the accessors can answer
 * from it. One byte image with a field of each type serves as the expected output, as a good input
 * file and as the base for the damaged ones. The file tests work in temporary directories, and
 * messages meant for the user are caught by a hook and compared as text.
 */
#include "app/headerfile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/status.h"
#include "appfiles_testutil.h"
#include "platform/dos/dos.h"

using namespace app;

using appfiles_test::MessagesTo;
using appfiles_test::PathExists;
using appfiles_test::ReadFileBytes;
using appfiles_test::TempDir;
using appfiles_test::WriteFileBytes;

namespace {

// Taking int values allows bytes above 0x7F to be listed without a narrowing error. Adding them
// one at a time keeps the zeros, where a string made from a plain literal would end at the first
// one.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s.push_back(static_cast<char>(c));
  return s;
}

// A small database with one field of each type, as the file must hold it.
const std::string OneOfEachDbh = Bytes({
    0x00,
    0x00,
    0x07,
    0x00,
    0x95,
    0x00,  // reserved 0, 7 fields, record length 149
    // "Del": LongField, 4 bytes at 0
    0x03,
    'D',
    'e',
    'l',
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0x04,
    0x04,
    0x00,
    0x00,
    0x00,
    // "Name": CharField, 31 bytes at 4
    0x04,
    'N',
    'a',
    'm',
    'e',
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0x01,
    0x1F,
    0x00,
    0x04,
    0x00,
    // "Count": ByteField, 1 byte at 35
    0x05,
    'C',
    'o',
    'u',
    'n',
    't',
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0x02,
    0x01,
    0x00,
    0x23,
    0x00,
    // "Year": WordField, 2 bytes at 36
    0x04,
    'Y',
    'e',
    'a',
    'r',
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0x03,
    0x02,
    0x00,
    0x24,
    0x00,
    // "Total": LongField, 4 bytes at 38
    0x05,
    'T',
    'o',
    't',
    'a',
    'l',
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0x04,
    0x04,
    0x00,
    0x26,
    0x00,
    // "Price": RealField, 6 bytes at 42
    0x05,
    'P',
    'r',
    'i',
    'c',
    'e',
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0x05,
    0x06,
    0x00,
    0x2A,
    0x00,
    // "Notes": MemoField, 101 bytes at 48
    0x05,
    'N',
    'o',
    't',
    'e',
    's',
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0x06,
    0x65,
    0x00,
    0x30,
    0x00,
});

// The ASSERT lines leave only this helper when they fail, not the test that called it, so the
// caller goes on to its own checks.
void WriteOneOfEach(HeaderFile& hf, const std::string& path) {
  ASSERT_TRUE(CreateHeaderFile(hf, path).Ok());
  EXPECT_TRUE(hf.AddField("Del", LongField, 4));
  EXPECT_TRUE(hf.AddField("Name", CharField, 31));
  EXPECT_TRUE(hf.AddField("Count", ByteField, 0));  // sizes of number fields are forced
  EXPECT_TRUE(hf.AddField("Year", WordField, 9));
  EXPECT_TRUE(hf.AddField("Total", LongField, 1));
  EXPECT_TRUE(hf.AddField("Price", RealField, 99));
  EXPECT_TRUE(hf.AddField("Notes", MemoField, 101));
  // FinishCreate must come after the last field, since AddField refuses fields from then on.
  ASSERT_TRUE(hf.FinishCreate().Ok());
  ASSERT_TRUE(hf.Close().Ok());
}

TEST(HeaderFileTest, OneFieldOfEachTypeIsWrittenByteForByteAndReadBack) {
  TempDir dir;
  std::string path = dir / "SHOP.DBH";
  HeaderFile hf;
  WriteOneOfEach(hf, path);
  // The image is a head of 6 bytes and 7 entries of 21, 153 bytes in all. An entry is a length
  // byte, 15 name bytes padded with zeros, a type byte, and two words for size and offset, low
  // byte first.
  EXPECT_EQ(ReadFileBytes(path), OneOfEachDbh);

  HeaderFile back;
  ASSERT_TRUE(back.Open(path).Ok());
  // The field table stays in memory after Close, so the accessors below still answer.
  ASSERT_TRUE(back.Close().Ok());
  EXPECT_EQ(ReadFileBytes(path), OneOfEachDbh);  // open and close change nothing
  ASSERT_EQ(back.FieldCount(), 7);
  EXPECT_EQ(back.RecordLength(), 149);
  const char* names[] = {"Del", "Name", "Count", "Year", "Total", "Price", "Notes"};
  // These numbers are what the file stores for the types, so renumbering the constants would make
  // existing headers unreadable.
  const uint8_t types[] = {4, 1, 2, 3, 4, 5, 6};
  const uint16_t sizes[] = {4, 31, 1, 2, 4, 6, 101};
  // Each offset is the sum of the sizes before it: 4 + 31 = 35 for "Count", then 36, 38, 42 and
  // 48. The last field ends at 48 + 101 = 149, the record length.
  const uint16_t offsets[] = {0, 4, 35, 36, 38, 42, 48};
  for (uint16_t i = 0; i < 7; ++i) {
    EXPECT_EQ(back.FieldName(i), names[i]);
    EXPECT_EQ(back.FieldTypeOf(i), types[i]);
    EXPECT_EQ(back.FieldSize(i), sizes[i]);
    EXPECT_EQ(back.FieldDefs()[i].Offset, offsets[i]);
  }
}

TEST(HeaderFileTest, SmallHeadersAndCumulativeOffsets) {
  TempDir dir;
  HeaderFile hf;
  // "Del" only: 27 bytes.
  ASSERT_TRUE(CreateHeaderFile(hf, dir / "A.DBH").Ok());
  hf.AddField("Del", LongField, 4);
  ASSERT_TRUE(hf.FinishCreate().Ok());
  ASSERT_TRUE(hf.Close().Ok());
  // 27 is the head of 6 bytes and one entry of 21; the file with three fields below has 6 + 3 * 21
  // = 69.
  EXPECT_EQ(ReadFileBytes(dir / "A.DBH").size(), 27u);
  EXPECT_EQ(hf.FieldCount(), 1);
  EXPECT_EQ(hf.RecordLength(), 4);

  // "Del", a text of 30 and a real: 69 bytes, offsets 0, 4, 35, length 41;
  // a name of 20 characters keeps its first 15.
  ASSERT_TRUE(CreateHeaderFile(hf, dir / "B.DBH").Ok());
  hf.AddField("Del", LongField, 4);
  hf.AddField("A name of twenty ch", CharField, 31);
  // The 99 is replaced by the 6 bytes of a real, so the record length comes to 4 + 31 + 6 = 41 and
  // not 134.
  hf.AddField("Amount", RealField, 99);
  ASSERT_TRUE(hf.FinishCreate().Ok());
  // The refused field must leave no trace: the file checked below still has three entries.
  EXPECT_FALSE(hf.AddField("Late", CharField, 10));  // after FinishCreate: nothing
  ASSERT_TRUE(hf.Close().Ok());
  std::string bytes = ReadFileBytes(dir / "B.DBH");
  EXPECT_EQ(bytes.size(), 69u);
  EXPECT_EQ(bytes.substr(0, 6), Bytes({0, 0, 3, 0, 41, 0}));
  // The same object made the header with one field before, so creating another file must drop the
  // old fields; otherwise this would count 4.
  EXPECT_EQ(hf.FieldCount(), 3);
  EXPECT_EQ(hf.FieldName(1), "A name of twent");
  EXPECT_EQ(hf.FieldOffset(2), 35);
  EXPECT_EQ(hf.FieldSize(2), 6);
  EXPECT_EQ(hf.RecordLength(), 41);
}

// The fields are set in memory only, without a file. A number past the end gives a fixed answer in
// place of an access outside the table.
TEST(HeaderFileTest, AccessorsAnswerForFieldNumbersThatDoNotExist) {
  HeaderFile hf;
  std::vector<FieldDef> f(2);
  f[0].Name.Assign("Del");
  f[0].Type = LongField;
  f[0].Size = 4;
  f[1].Name.Assign("X");
  f[1].Type = CharField;
  f[1].Size = 10;
  f[1].Offset = 4;
  // The second argument is the record length, which must agree with the fields: 4 + 10 = 14.
  ASSERT_TRUE(hf.SetFields(f, 14).Ok());
  // 2 is the first number past the end. 0xFFFF is the largest that can be passed, and would wrap
  // to 0 in a check that added one in 16 bits.
  for (uint16_t n : {uint16_t(2), uint16_t(0xFFFF)}) {
    EXPECT_EQ(hf.FieldName(n), "*ERROR*");
    EXPECT_EQ(hf.FieldTypeOf(n), 0);
    EXPECT_EQ(hf.FieldSize(n), 0);
  }
}

// Create never replaces a file, whereas CreateHeaderFile removes an old one first. Code that must
// not lose a header has to call Create.
TEST(HeaderFileTest, CreateRefusesAnExistingFileButCreateHeaderFileReplacesIt) {
  TempDir dir;
  std::string path = dir / "OLD.DBH";
  WriteFileBytes(path, "keep me");
  HeaderFile hf;
  AppStatus st = hf.Create(path);
  EXPECT_EQ(st.error, AppError::Exists);
  EXPECT_EQ(ReadFileBytes(path), "keep me");
  // The same name in another case is the same file.
  EXPECT_EQ(hf.Create(dir / "old.dbh").error, AppError::Exists);

  ASSERT_TRUE(CreateHeaderFile(hf, path).Ok());
  hf.AddField("Del", LongField, 4);
  ASSERT_TRUE(hf.FinishCreate().Ok());
  ASSERT_TRUE(hf.Close().Ok());
  EXPECT_EQ(ReadFileBytes(path).size(), 27u);
}

TEST(HeaderFileTest, CreateHeaderFileReportsAFileThatCannotBeCreated) {
  TempDir dir;
  std::vector<std::string> shown;
  // The hook takes the messages while it exists and joins title and text with a bar, so one
  // comparison covers both.
  MessagesTo hook([&](const std::string& title, const std::string& text) { shown.push_back(title + "|" + text); });
  HeaderFile hf;
  // The directory does not exist, so there is nothing to erase and only the message about creating
  // appears.
  std::string path = dir / "missing/X.DBH";
  EXPECT_FALSE(CreateHeaderFile(hf, path).Ok());
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], " Error! |The file " + path + " could not be created!");
}

TEST(HeaderFileTest, CreateHeaderFileLeavesAHeaderThatAnotherStationHasOpen) {
  TempDir dir;
  std::string path = dir / "USED.DBH";
  WriteFileBytes(path, OneOfEachDbh);
  namespace dos = platform::dos;
  // The other handle is read-only and denies nothing to others, yet its being open is enough to
  // stop the file from being erased.
  dos::Result other = dos::Open(path, dos::ReadOnly | dos::DenyNone);
  ASSERT_TRUE(other.Ok());
  std::vector<std::string> shown;
  MessagesTo hook([&](const std::string& title, const std::string& text) { shown.push_back(title + "|" + text); });
  HeaderFile hf;
  EXPECT_FALSE(CreateHeaderFile(hf, path).Ok());
  // The handle is closed before any check that could end the test early, so it is not left open.
  dos::Close(other.handle);
  EXPECT_EQ(ReadFileBytes(path), OneOfEachDbh);
  // The failed erase does not end the attempt: creating is then refused as well, and the user sees
  // both messages in this order.
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0], " Error! |Could not erase the file " + path + ".");
  EXPECT_EQ(shown[1], " Error! |The file " + path + " could not be created!");
}

// A disk that fills up or fails while a header is made, or while an open one is closed:
// the failure is reported, and an existing one keeps its fields.
TEST(HeaderFileTest, AFailingDiskIsReported) {
  namespace dos = platform::dos;
  struct Case {
    dos::Fault fault;
    bool whileCreating;
  };
  const Case cases[] = {
      {{.op = dos::Op::Write, .every = true, .short_transfer = true, .short_count = 1}, true},
      {{.op = dos::Op::Write, .nth = 3, .error = dos::WriteFault}, true},
      {{.op = dos::Op::Commit, .error = dos::WriteFault}, true},
      {{.op = dos::Op::Write, .every = true, .short_transfer = true, .short_count = 1}, false},
      {{.op = dos::Op::Close, .error = dos::WriteFault}, false},
  };
  for (const Case& c : cases) {
    // The number only tells which operation failed. Several cases share the write operation, so
    // they show the same trace.
    SCOPED_TRACE(static_cast<int>(c.fault.op));
    TempDir dir;
    const std::string path = dir / "FULL.DBH";
    HeaderFile hf;
    AppStatus st;
    if (c.whileCreating) {
      // The fault is set before Create, so it may strike there or only in FinishCreate. The status
      // kept is that of the step that failed first.
      dos::InjectFault(c.fault);
      st = hf.Create(path);
      if (st.Ok()) {
        hf.AddField("Del", LongField, 4);
        hf.AddField("Name", CharField, 30);
        st = hf.FinishCreate();
      }
      // Faults are cleared before Destroy, or the cleanup would run into them too.
      dos::ClearFaults();
      hf.Destroy();
    } else {
      WriteFileBytes(path, OneOfEachDbh);
      ASSERT_TRUE(hf.Open(path).Ok());
      // The fault is set after Open, so that only Close meets it. Close writes to the file, which
      // is why a write fault can make it fail.
      dos::InjectFault(c.fault);
      st = hf.Close();
      dos::ClearFaults();
      // The comparison skips the first two bytes, the reserved word, which a failed close may
      // leave half written. The counts and entries after it must be whole.
      EXPECT_EQ(ReadFileBytes(path).substr(2), OneOfEachDbh.substr(2));
    }
    // A failed commit or close counts as a write error just like a failed write, and the code from
    // the system is kept beside it.
    EXPECT_EQ(st.error, AppError::WriteError);
    EXPECT_NE(st.ioCode, 0);
    EXPECT_NE(st.message.find("could not be"), std::string::npos) << st.message;
  }
}

TEST(HeaderFileTest, ReservedWordSurvivesOpenAndClose) {
  TempDir dir;
  std::string path = dir / "R.DBH";
  std::string bytes = OneOfEachDbh;
  // 1234 is 0x04D2, stored low byte first as D2 04.
  bytes[0] = static_cast<char>(1234 & 0xFF);
  bytes[1] = static_cast<char>(1234 >> 8);
  WriteFileBytes(path, bytes);
  HeaderFile hf;
  ASSERT_TRUE(hf.Open(path).Ok());
  EXPECT_EQ(hf.ReservedWord(), 1234);
  ASSERT_TRUE(hf.Close().Ok());
  // Close must put back the word it read; writing zeros there would show as a difference in the
  // first two bytes.
  EXPECT_EQ(ReadFileBytes(path), bytes);
}

TEST(HeaderFileTest, OpenFindsTheFileWithoutRegardToCase) {
  TempDir dir;
  WriteFileBytes(dir / "shop.dbh", OneOfEachDbh);
  HeaderFile hf;
  // The name on disk is in lower case, so where the file system tells cases apart the open has to
  // search for it.
  ASSERT_TRUE(hf.Open(dir / "SHOP.DBH").Ok());
  EXPECT_EQ(hf.FieldCount(), 7);
}

TEST(HeaderFileTest, AddFieldRefusesFieldsTheFormAndRecordsCannotHold) {
  TempDir dir;
  struct Case {
    const char* what;
    uint8_t type;
    uint16_t size;
  } cases[] = {
      {"text over 256 bytes", CharField, 300},
      {"text with no room for a character", CharField, 1},
      {"memo with no room for a character", MemoField, 1},
      {"type 0", 0, 10},
      {"type 7", 7, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HeaderFile hf;
    ASSERT_TRUE(CreateHeaderFile(hf, dir / "F.DBH").Ok());
    hf.AddField("Del", LongField, 4);
    EXPECT_FALSE(hf.AddField("Bad", c.type, c.size));
    // A refusal is remembered: even a caller that ignores the result of AddField cannot finish the
    // header.
    EXPECT_EQ(hf.FinishCreate().error, AppError::BadFormat);
    hf.Destroy();
  }
  // Text of exactly 256 bytes, and 99 user fields, are allowed; a 100th is not.
  HeaderFile hf;
  ASSERT_TRUE(CreateHeaderFile(hf, dir / "G.DBH").Ok());
  hf.AddField("Del", LongField, 4);
  EXPECT_TRUE(hf.AddField("Wide", CharField, 256));
  // With the record word and "Wide" already added, these 98 fields make 100 in all. They share one
  // name, so duplicates are not refused.
  for (int i = 2; i <= 99; ++i) EXPECT_TRUE(hf.AddField("F", ByteField, 1));
  EXPECT_FALSE(hf.AddField("F100", ByteField, 1));
  EXPECT_FALSE(hf.FinishCreate().Ok());
  // Records beyond 65,530 bytes.
  HeaderFile big;
  ASSERT_TRUE(CreateHeaderFile(big, dir / "H.DBH").Ok());
  big.AddField("Del", LongField, 4);
  EXPECT_TRUE(big.AddField("M1", MemoField, 60000));
  // 4 + 60000 + 5527 = 65531, one byte over the limit.
  EXPECT_FALSE(big.AddField("M2", MemoField, 5527));
  EXPECT_FALSE(big.FinishCreate().Ok());
}

// A header read from a file is checked before anything indexes with it.
TEST(HeaderFileTest, OpenRefusesDamagedHeaders) {
  TempDir dir;
  // Copies the good image and overwrites bytes from one position on, so the length stays the same
  // and each case has a single fault.
  auto with = [](std::size_t at, std::initializer_list<int> b) {
    std::string s = OneOfEachDbh;
    std::size_t i = at;
    for (int c : b) s[i++] = static_cast<char>(c);
    return s;
  };
  // Start of the second entry, "Name", at byte 27. From there the type is at +16, the size at +17
  // and the offset at +19, so {0x2C, 0x01} at +17 gives a size of 300.
  const std::size_t field1 = 6 + 21;
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty file", ""},
      {"shorter than its header", OneOfEachDbh.substr(0, 5)},
      {"shorter than its fields", OneOfEachDbh.substr(0, OneOfEachDbh.size() - 1)},
      {"no fields", with(2, {0, 0})},
      {"101 fields", with(2, {101, 0})},
      {"record length not the sum", with(4, {0x96, 0})},
      {"first field not the record word", with(6 + 16, {1})},
      {"offset not cumulative", with(field1 + 19, {5, 0})},
      {"text field of 300 bytes", with(field1 + 17, {0x2C, 0x01})},
      {"text field of 1 byte", with(field1 + 17, {1, 0})},
      {"real field of 4 bytes", with(6 + 5 * 21 + 17, {4, 0})},
      {"type 0", with(field1 + 16, {0})},
      {"type 9", with(field1 + 16, {9})},
      {"name longer than 15", with(field1, {16})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = dir / "BAD.DBH";
    WriteFileBytes(path, c.bytes);
    HeaderFile hf;
    AppStatus st = hf.Open(path);
    EXPECT_FALSE(st.Ok());
    EXPECT_NE(st.message.find(path), std::string::npos) << st.message;
    // A refused header leaves the object closed and without fields, so a caller that misses the
    // error finds nothing to index.
    EXPECT_FALSE(hf.IsOpen());
    EXPECT_EQ(hf.FieldCount(), 0);
    EXPECT_EQ(ReadFileBytes(path), c.bytes);  // a refused file is not written
  }
  HeaderFile hf;
  // A missing file has its own error, so callers can tell it from a damaged one.
  EXPECT_EQ(hf.Open(dir / "NONE.DBH").error, AppError::NotFound);
}

}  // namespace
