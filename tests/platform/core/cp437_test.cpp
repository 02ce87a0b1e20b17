/*
 * Checks how code page 437 bytes are upper-cased, turned into Unicode and back, and carried
 * through UTF-8. Upper-casing and the byte conversions are run over all 256 values, with a few
 * pinned results beside the loops. The UTF-8 test looks at the decoder by itself first, then at
 * the string functions, where input that has no CP437 byte must leave a mark and be reported.
 */
#include "platform/core/cp437.h"

#include <gtest/gtest.h>

namespace {

using namespace platform;

TEST(Cp437Test, UpperCasingAsDosDoesIt) {
  struct Case {
    std::uint8_t in, out;
  };
  // 0x81 goes to its own capital 0x9A, but 0x82 loses its accent and becomes a plain 'E'. Bytes
  // that are no lower-case letter, such as '{' or 0xFF, come back as they are.
  const Case cases[] = {
      {'a', 'A'},   {'z', 'Z'},   {'A', 'A'},   {'0', '0'},   {'{', '{'},   {0x81, 0x9A}, {0x84, 0x8E},
      {0x86, 0x8F}, {0x87, 0x80}, {0x91, 0x92}, {0x94, 0x99}, {0xA4, 0xA5}, {0x82, 'E'},  {0x85, 'A'},
      {0xA0, 'A'},  {0xA3, 'U'},  {0x98, 'Y'},  {0x9A, 0x9A}, {0xE1, 0xE1}, {0xFF, 0xFF},
  };
  for (const Case& c : cases) EXPECT_EQ(Cp437Upper(c.in), c.out) << int(c.in);
  EXPECT_EQ(Cp437UpperText("addresses.dat"), "ADDRESSES.DAT");
  for (int c = 0; c < 256; ++c) {
    std::uint8_t u = Cp437Upper(static_cast<std::uint8_t>(c));
    EXPECT_EQ(Cp437Upper(u), u) << c;  // upper-casing twice changes nothing
  }
}

TEST(Cp437Test, EveryByteRoundTripsThroughUnicode) {
  for (int c = 0; c < 256; ++c) {
    auto b = static_cast<std::uint8_t>(c);
    EXPECT_EQ(UnicodeToCp437(Cp437ToUnicode(b)), b) << c;
    // Byte 0 is left out because its glyph is a space, which converts back to 0x20 and not to 0.
    if (c != 0) {
      EXPECT_EQ(UnicodeToCp437(Cp437Glyph(b)), b) << c;
    }
  }
  EXPECT_EQ(Cp437ToUnicode(0x0A), U'\n');
  EXPECT_EQ(Cp437Glyph(0x01), U'\u263A');
  EXPECT_EQ(Cp437Glyph(0x7F), U'\u2302');
  EXPECT_EQ(Cp437Glyph(0x00), U' ');
  EXPECT_EQ(Cp437ToUnicode(0xC9), U'\u2554');
  EXPECT_EQ(Cp437ToUnicode(0xFF), U'\u00A0');
  EXPECT_EQ(UnicodeToCp437(U'\u03B2'), 0xE1);  // look-alike
  EXPECT_EQ(UnicodeToCp437(U'\u4E2D'), std::nullopt);
}

TEST(Cp437Test, Utf8DecodingAndConversion) {
  struct Case {
    std::string bytes;
    Utf8Decoded::Status status;
    char32_t cp;
    std::size_t length;
  };
  const Case cases[] = {
      {"A", Utf8Decoded::Ok, U'A', 1},
      {"\xC3\xA9", Utf8Decoded::Ok, 0xE9, 2},
      {"\xE2\x95\x94", Utf8Decoded::Ok, 0x2554, 3},
      {"\xF0\x9F\x98\x80", Utf8Decoded::Ok, 0x1F600, 4},
      {"\xC3", Utf8Decoded::Incomplete, 0, 0},
      {"\xE2\x95", Utf8Decoded::Incomplete, 0, 0},
      {"", Utf8Decoded::Incomplete, 0, 0},
      {"\x80", Utf8Decoded::Invalid, 0, 1},
      {"\xC0\x80", Utf8Decoded::Invalid, 0, 1},          // overlong
      {"\xE0\x80\x80", Utf8Decoded::Invalid, 0, 1},      // overlong
      {"\xED\xA0\x80", Utf8Decoded::Invalid, 0, 1},      // surrogate
      {"\xF4\x90\x80\x80", Utf8Decoded::Invalid, 0, 1},  // past U+10FFFF
      {"\xC3\x41", Utf8Decoded::Invalid, 0, 1},
  };
  // Invalid input has length 1, so a caller can step over one byte and go on: in C3 41 the 'A' is
  // not swallowed. Incomplete input has length 0, as more bytes may still complete it.
  for (const Case& c : cases) {
    Utf8Decoded d = DecodeUtf8(c.bytes);
    EXPECT_EQ(d.status, c.status) << c.bytes;
    EXPECT_EQ(d.length, c.length) << c.bytes;
    if (c.status == Utf8Decoded::Ok) {
      EXPECT_EQ(d.cp, c.cp);
    }
  }
  std::string all;
  for (int c = 0; c < 256; ++c) all.push_back(static_cast<char>(c));
  // Starts false so that the check below proves the function sets it.
  bool lossless = false;
  EXPECT_EQ(Utf8ToCp437(Cp437ToUtf8(all), &lossless), all);
  EXPECT_TRUE(lossless);
  EXPECT_EQ(Cp437ToUtf8("caf\x82"), "caf\xC3\xA9");
  // The three bytes of U+4E2D become one '?', and the cut-off C3 at the end another. The literal
  // is split because a hex escape would take the 'b' as a further digit.
  EXPECT_EQ(Utf8ToCp437("a\xE4\xB8\xAD"
                        "b\xC3",
                        &lossless),
            "a?b?");
  EXPECT_FALSE(lossless);
}

}  // namespace
