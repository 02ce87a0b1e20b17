/*
 * Turns numbers and text into the characters of print fields, with no printer or form involved.
 * The tests create a field over a value, call FormatValue, read the result in Text and release the
 * field with Destroy. A field refers to its value by pointer, so the value has to live as long as
 * the field uses it.
 */
#include "print/fields.h"

#include <gtest/gtest.h>

#include "platform/core/heap.h"
#include "print/printer.h"
#include "print_fixture.h"

namespace {

using namespace print;
using printtest::Blanks;

RealBytes Real(double v) {
  RealBytes r;
  EXPECT_TRUE(DoubleToRealBytes(v, r));
  return r;
}

TEST(PrintRealTest, SixByteRealsAsStored) {
  EXPECT_EQ(Real(0), (RealBytes{0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Real(1), (RealBytes{0x81, 0, 0, 0, 0, 0}));
  // -2.5 is -1.25 times 2 to the power 1. The exponent byte is 0x81 for power 0, so power 1 gives
  // 0x82. The last byte joins the sign, 0x80, and the fraction .25, 0x20, into 0xA0; the leading 1
  // is not stored.
  EXPECT_EQ(Real(-2.5), (RealBytes{0x82, 0, 0, 0, 0, 0xA0}));
  EXPECT_EQ(RealBytesToDouble(RealBytes{0x82, 0, 0, 0, 0, 0xA0}), -2.5);
  EXPECT_EQ(RealBytesToDouble(RealBytes{0, 1, 2, 3, 4, 5}), 0.0);  // exponent 0 is 0
  for (double v : {123.5, -0.01, 1e30, 7.0, 12345678.25}) {
    EXPECT_NEAR(RealBytesToDouble(Real(v)), v, std::abs(v) * 1e-11) << v;
  }
  RealBytes r;
  // The largest six-byte real is about 1.7e38, so 1e39 must be refused.
  EXPECT_FALSE(DoubleToRealBytes(1e39, r));
  EXPECT_TRUE(IsBlankReal(BlankReal));
  EXPECT_FALSE(IsBlankReal(Real(-1.7e38)));
}

struct TextCase {
  const char* picture;
  uint8_t width;
  const char* value;
  uint32_t options;
  const char* out;
};

TEST(PrintFieldTest, TextFormat) {
  const TextCase cases[] = {
      {"", 5, "abcdefg", 0, "abcde"},  // cut to the width
      {"", 8, "ab", 0, "ab      "},    // padded after
      {"", 3, "", 0, "   "},
      {"!!!!", 4, "ab", 0, "AB  "},          // "!" upper-cases
      {"XX-XX", 3, "abc", 0, "ab-c "},       // the picture's own characters kept
      {"XX-XX", 3, "abcdefgh", 0, "abcde"},  // width grows to the picture's
  };
  for (const TextCase& c : cases) {
    PrintText value;
    value.Assign(c.value);
    TextPrintField* f = TextPrintField::Create(2, c.picture, 1, 1, 0, c.width, &value, ' ', c.options);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->FormatValue());
    EXPECT_EQ(f->Text->View(), c.out) << c.picture << "/" << c.value;
    // DataSize follows the width asked for, not the text: "XX-XX" with width 3 gives 4, though the
    // text has five characters.
    EXPECT_EQ(f->DataSize, c.width + 1);
    EXPECT_EQ(f->ExtentWidth, c.width);
    PrintField::Destroy(f);
  }
}

struct NumberCase {
  const char* picture;
  uint8_t width;
  uint8_t decimals;
  double value;
  const char* out;
};

TEST(PrintFieldTest, NumberFormat) {
  const NumberCase cases[] = {
      {"#######.##", 10, 2, 123.5, "    123.50"},
      {"#######.##", 10, 2, -4.25, "     -4.25"},
      {"#######.##", 10, 2, 0, "      0.00"},
      {"#######.##", 10, 2, 1.005, "      1.00"},
      {"#######.##", 10, 2, 123456789, "*******.**"},  // does not fit
      {"###.##", 8, 2, 5.25, "    5.25"},              // right-aligned, padded on the left
      {"###.##", 2, 2, 5.25, "  5.25"},                // at least the picture's width
      {"99999", 5, 0, 42, "   42"},
      {"99999", 5, 0, 41.6, "   42"},
      {"999", 3, 0, 7, "  7"},
      {"999", 6, 0, 7, "  7   "},  // no ".": padded after
      {"", 4, 0, 12, "12  "},      // no picture: the number as it is
  };
  // 123456789 needs nine places and "#######.##" has seven before the point, so stars fill the
  // digit places and the point stays.
  for (const NumberCase& c : cases) {
    RealBytes value = Real(c.value);
    NumberPrintField* f = NumberPrintField::Create(2, c.picture, 1, 1, 0, c.width, c.decimals, &value, ' ', 0);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->FormatValue());
    EXPECT_EQ(f->Text->View(), c.out) << c.picture << " " << c.value;
    // The options passed were 0, so the number field sets FoNumber itself.
    EXPECT_TRUE(f->Options & FoNumber);
    EXPECT_EQ(f->DataSize, 6);
    PrintField::Destroy(f);
  }
  RealBytes blank = BlankReal;
  NumberPrintField* f = NumberPrintField::Create(2, "999", 1, 1, 0, 3, 0, &blank, ' ', 0);
  ASSERT_NE(f, nullptr);
  EXPECT_FALSE(f->FormatValue());
  PrintField::Destroy(f);
}

TEST(PrintFieldTest, CreateSetsPictureOptions) {
  PrintText v;
  struct Case {
    const char* picture;
    uint32_t options;
  } cases[] = {{"", 0},
               {"XXX", FoOwnsPicture},
               {"##.#", FoOwnsPicture | FoRightJustify},
               {"$###", FoOwnsPicture | FoRightJustify},
               {"#,###", FoOwnsPicture | FoRightJustify},
               {"K###", FoOwnsPicture | FoPictureHasK}};
  // The options passed are 0, so the expected bits come from the picture alone. "#" does not
  // right-justify by itself: "K###" has three and lacks FoRightJustify.
  for (const Case& c : cases) {
    TextPrintField* f = TextPrintField::Create(1, c.picture, 1, 1, 0, 2, &v, ' ', 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->Options, c.options) << c.picture;
    EXPECT_EQ(f->Picture != nullptr, *c.picture != 0);
    EXPECT_EQ(f->RightJustify(), (c.options & FoRightJustify) != 0);
    PrintField::Destroy(f);
  }
}

TEST(PrintFieldTest, ClonesShareTheValueAndNeverReleaseIt) {
  const size_t before = platform::heap::InUse();
  auto* owned = platform::heap::New<PrintText>();
  ASSERT_NE(owned, nullptr);
  owned->Assign("label");
  // FoOwnsValue hands the heap value to the label, so the test must not release it.
  TextPrintField* label = TextPrintField::Create(1, "", 3, 4, 0, 5, owned, ' ', FoOwnsValue | FoNotValueClone);
  ASSERT_NE(label, nullptr);
  EXPECT_FALSE(label->HoldsValue());
  PrintField* copy = label->Clone();
  ASSERT_NE(copy, nullptr);
  // The copy drops FoOwnsValue and gains FoClone; otherwise both fields would release the same
  // value.
  EXPECT_EQ(copy->Options & (FoOwnsValue | FoClone), FoClone);
  EXPECT_FALSE(copy->HoldsValue());
  EXPECT_EQ(copy->Value, owned);
  EXPECT_TRUE(copy->FormatValue());
  EXPECT_EQ(copy->Text->View(), "label");
  copy->ShiftPosition(3, 4, 10, 20);
  EXPECT_EQ(copy->Row, 10);
  EXPECT_EQ(copy->Col, 20);
  // The copy goes first, because its Value points to memory that destroying the label releases.
  PrintField::Destroy(copy);
  PrintField::Destroy(label);  // releases the owned value
  EXPECT_EQ(platform::heap::InUse(), before);

  RealBytes r = Real(3);
  NumberPrintField* n = NumberPrintField::Create(2, "9.9", 1, 1, 0, 3, 1, &r, ' ', 0);
  ASSERT_NE(n, nullptr);
  EXPECT_TRUE(n->HoldsValue());
  PrintField* n2 = n->Clone();
  ASSERT_NE(n2, nullptr);
  EXPECT_EQ(n2->Decimals, 1);
  EXPECT_TRUE(n2->FormatValue());
  EXPECT_EQ(n2->Text->View(), "3.0");
  PrintField::Destroy(n2);
  PrintField::Destroy(n);
}

TEST(PrintFieldTest, NoMemoryGivesNullAndLeavesTheValue) {
  PrintText v;
  const size_t before = platform::heap::InUse();
  // The budgets cover nothing, the field alone, and the field with one PrintText. Create must fail
  // under each and give back whatever it had taken.
  for (size_t room : {size_t{0}, sizeof(TextPrintField), sizeof(TextPrintField) + sizeof(PrintText)}) {
    platform::heap::BudgetScope scope(room);
    // Clears the error of the previous round, so that the 8 below must come from this one.
    kit::SetLastCreateError(0);
    EXPECT_EQ(TextPrintField::Create(1, "XX", 1, 1, 0, 2, &v, ' ', 0), nullptr) << room;
    EXPECT_EQ(kit::LastCreateError(), 8);
  }
  EXPECT_EQ(platform::heap::InUse(), before);
}

}  // namespace
