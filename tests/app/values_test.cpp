/*
 * Checks how field values are stored, compared and turned into text, from the 6-byte real up to
 * whole records. AppRecordTest builds a header, a layout and two zeroed record buffers before each
 * test; FillA then writes known values into a_, and the tests derive keys, form slots and browser
 * lines from it or compare it with b_. The last part sends the same numbers through the formatters
 * of the browser, the form and print and expects one text from all of them.
 */
#include "app/values.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "platform/core/le.h"

using namespace engine;
using namespace app;

namespace {

std::string Hex(const Real48& r) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  for (uint8_t b : r.bytes) {
    if (!s.empty()) s += ' ';
    s += d[b >> 4];
    s += d[b & 15];
  }
  return s;
}

// Takes exactly six bytes: i is not checked against the size of the array.
Real48 FromBytes(std::initializer_list<uint8_t> b) {
  Real48 r;
  std::size_t i = 0;
  for (uint8_t x : b) r.bytes[i++] = x;
  return r;
}

// ---------------------------------------------------------------------------
// 6-byte real

TEST(Real48Test, EncodesToHandComputedBytes) {
  // The first byte is the power of two plus 129. The last holds the sign in its top bit and the
  // highest mantissa bits below it; the leading 1 is not stored. So 6.0 = 1.5 * 2^2 gives 2 + 129
  // = 83h, and the .5 sets 40h. -2.5 = -1.25 * 2 gives 82h, and 20h with the sign makes A0h.
  struct Case {
    double v;
    const char* bytes;
  } cases[] = {
      {0.0, "00 00 00 00 00 00"},   {1.0, "81 00 00 00 00 00"}, {6.0, "83 00 00 00 00 40"},
      {-1.0, "81 00 00 00 00 80"},  {0.5, "80 00 00 00 00 00"}, {-2.5, "82 00 00 00 00 A0"},
      {100.0, "87 00 00 00 00 48"}, {0.1, "7D CD CC CC CC 4C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.v);
    Real48 r;
    ASSERT_TRUE(DoubleToReal48(c.v, r));
    EXPECT_EQ(Hex(r), c.bytes);
    // Decoding gives the value back (exactly for these, within the real's
    // 40 bits for 0.1).
    EXPECT_NEAR(Real48ToDouble(r), c.v, std::fabs(c.v) * 1e-12);
  }
}

TEST(Real48Test, RoundTripsValuesAcrossItsRange) {
  // The ends matter most: the smallest real above zero is 2^-128, about 2.94e-39, and the largest
  // lies just under 2^127, about 1.7014e38. -3.0e-39 and 1.7e38 sit just inside.
  const double values[] = {0.0,   -0.0,      1e-38, -3.0e-39, 12.34,           -12.34, 0.01,
                           99.99, 123456.78, 1e11,  1e12,     4006381333931.0, 1.7e38, -1.7e38};
  for (double v : values) {
    SCOPED_TRACE(v);
    Real48 r;
    ASSERT_TRUE(DoubleToReal48(v, r));
    double back = Real48ToDouble(r);
    // With 39 stored fraction bits the rounding error is half a step or less, at most |v| * 2^-40.
    // For zero the limit is 0, so this has to be LE and not LT.
    EXPECT_LE(std::fabs(back - v), std::fabs(v) * std::ldexp(1.0, -40));
    Real48 again;
    ASSERT_TRUE(DoubleToReal48(back, again));
    EXPECT_EQ(Hex(again), Hex(r));  // decoding is exact
  }
  // Values with two decimals come back as the same text.
  for (const char* text : {"12.34", "-12.34", "0.01", "99.99", "123456.78", "999999999.99"}) {
    Real48 r;
    int pos = -1;
    ASSERT_TRUE(TextToReal48(text, r, pos)) << text;
    // 999999999.99 lies between 2^29 and 2^30, so storing it is off by 2^-11 at most, about
    // 0.0005. That is too little to change the second decimal.
    EXPECT_EQ(RealToText(r, 0, 2), text);
  }
}

TEST(Real48Test, RefusesWhatItCannotHoldAndFlushesTheTiny) {
  // Starts with no zero byte, so IsZero below proves that a refused value clears the result.
  Real48 r = FromBytes({1, 2, 3, 4, 5, 6});
  EXPECT_FALSE(DoubleToReal48(1.71e38, r));
  EXPECT_FALSE(DoubleToReal48(std::numeric_limits<double>::infinity(), r));
  EXPECT_FALSE(DoubleToReal48(std::nan(""), r));
  EXPECT_TRUE(r.IsZero());
  ASSERT_TRUE(DoubleToReal48(1e-40, r));
  EXPECT_EQ(Hex(r), "00 00 00 00 00 00");
  // Any real with exponent 0 is zero, whatever its other bytes hold.
  Real48 junkZero = FromBytes({0, 0x12, 0x34, 0, 0, 0x80});
  EXPECT_EQ(Real48ToDouble(junkZero), 0.0);
  EXPECT_TRUE(Real48Equal(junkZero, Real48{}));
  // -1 starts with byte 81h and 0.5 with 80h, so comparing the raw bytes in order would get this
  // wrong.
  EXPECT_LT(CompareReal48(Real48FromDouble(-1), Real48FromDouble(0.5)), 0);
  EXPECT_GT(CompareReal48(Real48FromDouble(10), Real48FromDouble(9)), 0);
}

TEST(Real48Test, WritesFixedNotation) {
  // width is a minimum, filled with blanks on the left, and never cuts: 1e12 needs 16 characters
  // and gets them in a width of 15. 0.125 is exact in binary, so it is a true half; rounding
  // halves to even would give 0.12.
  struct Case {
    double v;
    int width, decimals;
    const char* text;
  } cases[] = {
      {3.14159, 15, 2, "           3.14"},
      {3.14159, 0, 0, "3"},
      {-1.5, 0, 0, "-2"},  // halves away from zero
      {0.125, 0, 2, "0.13"},
      {9.999, 0, 2, "10.00"},
      {-0.001, 6, 2, "  0.00"},           // no sign on a value that rounds to zero
      {1e12, 15, 2, "1000000000000.00"},  // wider than asked when needed
      {-42.0, 8, 1, "   -42.0"},
      {0.0, 3, 4, "0.0000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(RealToText(Real48FromDouble(c.v), c.width, c.decimals), c.text);
  }
}

TEST(Real48Test, ReadsTextAndGivesTheErrorPosition) {
  // errorPos counts from 1. It is the second point in "1.2.3" (4), and one past the end when the
  // text runs out, as after "-" (2) or "1e" (3). A number too large gives 1, while one too small
  // is accepted as zero.
  struct Case {
    const char* text;
    bool ok;
    double value;  // when ok
    int errorPos;  // when not
  } cases[] = {
      {"3.14", true, 3.14, 0},    {" -12.5 ", true, -12.5, 0}, {"+7", true, 7, 0},     {"1E3", true, 1000, 0},
      {"2.5e-2", true, 0.025, 0}, {".5", true, 0.5, 0},        {"5.", true, 5, 0},     {"1e-50", true, 0, 0},
      {"1e-400", true, 0, 0},     {"abc", false, 0, 1},        {"12a", false, 0, 3},   {"", false, 0, 1},
      {"-", false, 0, 2},         {"1e", false, 0, 3},         {"1.2.3", false, 0, 4}, {"12 Main St", false, 0, 3},
      {"1E39", false, 0, 1},      {"1e400", false, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Real48 r = Real48FromDouble(77);
    int pos = -1;
    EXPECT_EQ(TextToReal48(c.text, r, pos), c.ok);
    if (c.ok) {
      EXPECT_EQ(pos, 0);
      EXPECT_NEAR(Real48ToDouble(r), c.value, std::fabs(c.value) * 1e-11);
    } else {
      EXPECT_EQ(pos, c.errorPos);
      EXPECT_EQ(Real48ToDouble(r), 77);  // unchanged
    }
  }
}

// ---------------------------------------------------------------------------
// Records, with a header of one field of each type

class AppRecordTest : public ::testing::Test {
 protected:
  // Field 0 is "Del"; keys count from field 1, "Name", which is also form slot 0. A char field's
  // size includes its length byte, so 41 holds 40 characters and 10 holds 9.
  void SetUp() override {
    Add("Del", LongField, 4);
    Add("Name", CharField, 41);
    Add("Count", ByteField, 1);
    Add("Year", WordField, 2);
    Add("Total", LongField, 4);
    Add("Price", RealField, 6);
    Add("Notes", MemoField, 101);
    Add("Code", CharField, 10);
    ASSERT_TRUE(header_.SetFields(defs_, length_).Ok());
    // Seven entries for eight fields: "Del" has none, so entry 0 belongs to "Name".
    for (int i = 0; i < 7; ++i) {
      FieldLayout e;
      e.Deleted = false;
      e.DisplayLen = 10;
      layout_.Append(e);
    }
    a_.assign(length_, 0);
    b_.assign(length_, 0);
  }
  // Each field starts where the one before it ended, so the order of calls fixes the record:
  // "Name" at 4, "Count" at 45, "Code" at 159, 169 bytes in all.
  void Add(const char* name, uint8_t type, uint16_t size) {
    FieldDef f;
    f.Name.Assign(name);
    f.Type = type;
    f.Size = size;
    f.Offset = length_;
    defs_.push_back(f);
    length_ = static_cast<uint16_t>(length_ + size);
  }
  void FillA() {
    PutCharText(header_, a_.data(), 1, "Smith");
    a_[header_.FieldOffset(2)] = 200;
    platform::PutU16(a_.data() + header_.FieldOffset(3), 65535);
    platform::PutI32(a_.data() + header_.FieldOffset(4), -1);
    PutRealValue(header_, a_.data(), 5, Real48FromDouble(3.14159));
    PutMemoText(header_, a_.data(), 6, "line one\r\nline two");
    PutCharText(header_, a_.data(), 7, "abc");
  }

  std::vector<FieldDef> defs_;
  // Bytes of the fields added so far: the next field's offset and, in the end, the record length.
  uint16_t length_ = 0;
  HeaderFile header_;
  FieldLayoutList layout_;
  std::vector<uint8_t> a_, b_;
};

TEST_F(AppRecordTest, KeysAreFieldValuesAsUpperCaseTextCutTo30) {
  FillA();
  EXPECT_EQ(MakeKey(header_, &layout_, a_.data(), 1), "SMITH");
  EXPECT_EQ(MakeKey(header_, &layout_, a_.data(), 2), "200");
  EXPECT_EQ(MakeKey(header_, &layout_, a_.data(), 3), "65535");
  EXPECT_EQ(MakeKey(header_, &layout_, a_.data(), 4), "-1");
  EXPECT_EQ(MakeKey(header_, &layout_, a_.data(), 5), "3.14");
  EXPECT_EQ(MakeKey(header_, &layout_, a_.data(), 6), "LINE ONE\r\nLINE TWO");
  EXPECT_EQ(MakeKey(header_, &layout_, a_.data(), 7), "ABC");
  EXPECT_EQ(MakeKey(header_, &layout_, a_.data(), 8), "");  // not a field
  EXPECT_EQ(MakeKey(header_, nullptr, a_.data(), 5), "");   // a real needs its layout entry
  FieldLayoutList shortLayout;
  shortLayout.Append(FieldLayout{});
  EXPECT_EQ(MakeKey(header_, &shortLayout, a_.data(), 5), "");

  // set changes a_ for one row and must run after FillA, which puts the standard values back. The
  // text with zero bytes gets an explicit size of 9, since a plain literal would end at the first
  // zero.
  struct Case {
    const char* what;
    std::function<void()> set;
    uint16_t key;
    std::string expected;
  } cases[] = {
      {"40 characters cut to 30", [&] { PutCharText(header_, a_.data(), 1, std::string(40, 'x')); }, 1,
       std::string(30, 'X')},
      {"code page 437 letters", [&] { PutCharText(header_, a_.data(), 1, "m\x81ller"); }, 1, "M\x9ALLER"},
      {"smallest long", [&] { platform::PutI32(a_.data() + header_.FieldOffset(4), INT32_MIN); }, 4, "-2147483648"},
      {"1E11 with 2 decimals", [&] { PutRealValue(header_, a_.data(), 5, Real48FromDouble(1e11)); }, 5,
       "100000000000.00"},
      {"1E12 with 2 decimals", [&] { PutRealValue(header_, a_.data(), 5, Real48FromDouble(1e12)); }, 5,
       "1000000000000.00"},
      {"negative real", [&] { PutRealValue(header_, a_.data(), 5, Real48FromDouble(-2.5)); }, 5, "-2.50"},
      {"memo of 40 characters", [&] { PutMemoText(header_, a_.data(), 6, std::string(40, 'q')); }, 6,
       std::string(30, 'Q')},
      // A stored length byte larger than the field holds reads no further.
      {"length byte beyond the field", [&] { a_[header_.FieldOffset(7)] = 200; }, 7, std::string("ABC\0\0\0\0\0\0", 9)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FillA();
    c.set();
    std::string key = MakeKey(header_, &layout_, a_.data(), c.key);
    EXPECT_EQ(key, c.expected);
    EXPECT_LE(key.size(), KeyLengthOf(header_, c.key));  // every key fits its index
  }
}

TEST_F(AppRecordTest, KeyLengthsHoldEveryKeyText) {
  // "Name" holds 40 characters, cut to 30. Byte, word and long need room for their longest texts,
  // "255", "65535" and "-2147483648", so 3, 5 and 11. "Code" holds 9.
  std::vector<uint8_t> expected = {30, 3, 5, 11, 30, 30, 9};
  EXPECT_EQ(KeyLengths(header_), expected);
  EXPECT_EQ(KeyLengthOf(header_, 0), 0);
  EXPECT_EQ(KeyLengthOf(header_, 8), 0);
  EXPECT_EQ(KeyName(header_, 1), "Name");
  EXPECT_EQ(KeyName(header_, 8), "<Undefined>");
}

TEST_F(AppRecordTest, RecordsEqualComparesValuesNotBytes) {
  FillA();
  b_ = a_;
  EXPECT_TRUE(RecordsEqual(header_, a_.data(), b_.data()));
  // Bytes behind a text, behind a memo's end and in a zero real's mantissa do
  // not count.
  b_[header_.FieldOffset(1) + 30] = 'z';
  b_[header_.FieldOffset(6) + 90] = 'z';
  PutRealValue(header_, a_.data(), 5, Real48{});
  PutRealValue(header_, b_.data(), 5, FromBytes({0, 9, 9, 9, 9, 0x80}));
  EXPECT_TRUE(RecordsEqual(header_, a_.data(), b_.data()));

  // Later changes go into a fresh copy of b_, known to equal a_, so each check fails for one
  // difference only.
  std::vector<uint8_t> c = b_;
  PutCharText(header_, c.data(), 1, "SMITH");  // case counts
  EXPECT_FALSE(RecordsEqual(header_, a_.data(), c.data()));
  c = b_;
  platform::PutU32(c.data(), 7);  // "Del" counts too
  EXPECT_FALSE(RecordsEqual(header_, a_.data(), c.data()));
  c = b_;
  PutMemoText(header_, c.data(), 6, "line one\r\nline twO");
  EXPECT_FALSE(RecordsEqual(header_, a_.data(), c.data()));
}

TEST_F(AppRecordTest, FormRoundTripsEveryTypeAndShowsMemoStartsFlat) {
  FillA();
  std::string memo;
  for (int i = 0; i < 10; ++i) memo += "word " + std::to_string(i) + "\r\n";
  memo += std::string(15, 'm');  // 95 characters: fits the field
  PutMemoText(header_, a_.data(), 6, memo);

  FormValueBuffer form;
  RecordToForm(header_, a_.data(), form);
  EXPECT_EQ(form.Slots[0].CharText, std::string_view("Smith"));
  EXPECT_EQ(form.Slots[1].ByteValue, 200);
  EXPECT_EQ(form.Slots[2].WordValue, 65535);
  EXPECT_EQ(form.Slots[3].LongValue, -1);
  EXPECT_EQ(Real48ToDouble(form.Slots[4].RealValue), Real48ToDouble(Real48FromDouble(3.14159)));
  // The slot shows the first 60 characters. CR and LF each become one blank, so the length stays
  // 60.
  std::string flat = memo.substr(0, 60);
  BlankLineBreaks(flat);
  EXPECT_EQ(form.Slots[5].MemoText.Str(), flat);
  EXPECT_EQ(form.Slots[5].MemoText.size(), 60u);
  EXPECT_EQ(flat.find('\r'), std::string::npos);

  // Back into a record that already holds its memo (the memo editor writes
  // it), with "Del" set: everything comes back and "Del" is 0.
  PutMemoText(header_, b_.data(), 6, memo);
  platform::PutU32(b_.data(), 0xFFFFFFFF);
  // Must leave the memo in b_ alone: the slot has only 60 flattened characters of the 95, and
  // writing them back would lose the rest and the line breaks.
  FormToRecord(header_, form, b_.data());
  platform::PutU32(a_.data(), 0);
  EXPECT_TRUE(RecordsEqual(header_, a_.data(), b_.data()));
  EXPECT_EQ(GetMemoText(header_, b_.data(), 6), memo);

  // A slot text longer than its field is cut to the field, never past it.
  form.Slots[6].CharText.Assign("0123456789ABC");
  // A guard byte right behind "Code", the last field; it changes if the copy runs past the record.
  b_.push_back(0x5A);
  FormToRecord(header_, form, b_.data());
  EXPECT_EQ(GetCharText(header_, b_.data(), 7), "012345678");
  EXPECT_EQ(b_.back(), 0x5A);

  CopyRecordFields(header_, a_.data(), b_.data());
  EXPECT_TRUE(RecordsEqual(header_, a_.data(), b_.data()));
  ClearBuffers(header_, form, a_.data(), b_.data());
  EXPECT_EQ(form.Slots[0].CharText.size(), 0u);
  EXPECT_EQ(std::count(a_.begin(), a_.end(), 0), static_cast<long>(a_.size()));
}

TEST_F(AppRecordTest, BrowserLinesLineUpAndStopBefore254) {
  FillA();
  std::string head = FieldHeaderLine(header_, layout_);
  std::string row = RecordRowText(header_, layout_, a_.data());
  // Memo fields are skipped; every column is the wider of DisplayLen and the name.
  auto col = [](std::string t) { return " " + t + std::string(10 - t.size(), ' ') + " "; };
  EXPECT_EQ(head, col("Name") + col("Count") + col("Year") + col("Total") + col("Price") + col("Code"));
  // The real is set to the right of its column, while byte, word and long values stand on the left
  // like text.
  EXPECT_EQ(row, col("Smith") + col("200") + col("65535") + col("-1") + col("      3.14") + col("abc"));

  layout_.At(0)->DisplayLen = 120;
  layout_.At(1)->DisplayLen = 120;
  head = FieldHeaderLine(header_, layout_);
  // Each column is 120 plus a blank on either side. Adding the 12 of "Year" would make 256.
  EXPECT_EQ(head.size(), 122u + 122u);  // the third piece would pass 254
  EXPECT_EQ(RecordRowText(header_, layout_, a_.data()).size(), head.size());
}

TEST(AppMemoTextTest, CutMemoTextEndsAtCtrlZOrTheFieldSize) {
  char buf[8];
  std::memcpy(buf, "abcdefgh", 8);
  // buf has no terminator yet. The last of its 8 bytes is given up for one, so the h is lost.
  CutMemoText(buf, 8);
  EXPECT_STREQ(buf, "abcdefg");
  std::memcpy(buf,
              "ab\x1A"
              "defg",
              8);
  CutMemoText(buf, 8);
  EXPECT_STREQ(buf, "ab");
  EXPECT_EQ(CutMemoText(std::string("hello\x1Aworld"), 100), "hello");
  EXPECT_EQ(CutMemoText(std::string("hello world"), 6), "hello");
  std::string t = "a\r\nb\x1A";
  // Ctrl-Z turns into a blank as well, and no character is removed, so the length stays the same.
  BlankLineBreaks(t);
  EXPECT_EQ(t, "a  b ");
}

}  // namespace

// ---- one rule for showing a number ---------------------------------------------------

#include "kit/fieldvalue.h"
#include "platform/core/realtext.h"
#include "platform/core/textutil.h"
#include "print/fields.h"

namespace {

// What print makes of the value in a picture of 9 places before the point.
std::string Printed(double v, int decimals) {
  print::RealBytes bytes;
  EXPECT_TRUE(print::DoubleToRealBytes(v, bytes));
  const std::string picture =
      decimals > 0 ? "#########." + std::string(static_cast<size_t>(decimals), '#') : "#########";
  print::NumberPrintField* f = print::NumberPrintField::Create(
      2, picture, 1, 1, 0, static_cast<uint8_t>(picture.size()), static_cast<uint8_t>(decimals), &bytes, ' ', 0);
  if (f == nullptr) return "<no field>";
  f->FormatValue();
  // Copies the text while the field still exists; Destroy may only come after this.
  std::string s(f->Text->View());
  print::PrintField::Destroy(f);
  return std::string(platform::TrimBlanks(s));
}

}  // namespace

TEST(NumberTextTest, EveryPlaceShowsAValueTheSameWay) {
  struct Case {
    double value;
    int decimals;
    const char* text;
  };
  // Halves such as 2.5, 0.125 and 1.375 are exact in binary, so they test the rounding rule
  // itself. A value that rounds to zero loses its sign, and 99.5 and -999.995 carry into a new
  // digit.
  const Case cases[] = {
      {2.5, 0, "3"},
      {-2.5, 0, "-3"},
      {0.5, 0, "1"},
      {0.125, 2, "0.13"},
      {-0.125, 2, "-0.13"},
      {1.375, 2, "1.38"},
      {-0.004, 2, "0.00"},
      {-0.4, 0, "0"},
      {-0.0, 2, "0.00"},
      {15.75, 2, "15.75"},
      {12.34, 2, "12.34"},
      {1937, 0, "1937"},
      {0, 2, "0.00"},
      {99.5, 0, "100"},
      {-999.995, 1, "-1000.0"},
      {1e12, 2, "1000000000000.00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.value << " with " << c.decimals);
    EXPECT_EQ(platform::FormatReal(c.value, 0, c.decimals), c.text);
    // The longest text has 16 characters, so 20 minus its length cannot go below zero.
    EXPECT_EQ(platform::FormatReal(c.value, 20, c.decimals), std::string(20 - std::strlen(c.text), ' ') + c.text);
    // The browser and the export.
    EXPECT_EQ(RealToText(c.value, 0, c.decimals), c.text);
    EXPECT_EQ(RealToText(Real48FromDouble(c.value), 0, c.decimals), c.text);
    // The form.
    double v = c.value;
    kit::RealValue form(v, -1e30, 1e30, c.decimals);
    EXPECT_EQ(form.Load(), c.text);
    EXPECT_EQ(platform::RealText(c.value, 0, c.decimals), c.text);
    // Print, in a picture with room for it.
    if (std::fabs(c.value) < 1e9) {
      // 1e12 needs 13 places before the point and the picture has 9, so that row is left out here.
      EXPECT_EQ(Printed(c.value, c.decimals), c.text);
    }
  }
}
