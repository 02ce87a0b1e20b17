/*
 * Checks the bounded string type: what happens to input that is too long, how it is laid out on
 * disk, and how it compares. Without Overflow::Cut a call that does not fit returns false and
 * changes nothing; with it the call keeps what fits and returns true.
 */
#include "platform/core/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

using platform::Overflow;
using platform::Text;

TEST(TextTest, LongerInputIsRefusedOrCutAsTheCallerChooses) {
  Text<5> t;
  EXPECT_TRUE(t.Assign("abc"));
  EXPECT_FALSE(t.Assign("abcdef"));
  EXPECT_EQ(t, "abc");  // unchanged
  EXPECT_TRUE(t.Assign("abcdef", Overflow::Cut));
  EXPECT_EQ(t, "abcde");
  EXPECT_EQ(Text<5>::Cut("123456789"), "12345");
  bool ok = true;
  // Make reports through its second argument, and a refused text comes back empty, not cut.
  Text<5> m = Text<5>::Make("123456", ok);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(m.empty());

  EXPECT_TRUE(t.Assign("ab"));
  EXPECT_TRUE(t.Append("cd"));
  EXPECT_FALSE(t.Append("ef"));
  EXPECT_EQ(t, "abcd");
  EXPECT_TRUE(t.Append('e'));
  EXPECT_FALSE(t.Append('f'));
  t.Truncate(2);
  EXPECT_EQ(t, "ab");
  // Two characters are there, so only "xyz" of the six still fits.
  EXPECT_TRUE(t.Append("xyz123", Overflow::Cut));
  EXPECT_EQ(t, "abxyz");

  Text<255> big;
  EXPECT_TRUE(big.Assign(std::string(255, 'x')));
  EXPECT_FALSE(big.Assign(std::string(256, 'x')));
  Text<3> small;
  // What counts is the length of the text, here 255, against the capacity of 3.
  EXPECT_FALSE(small.Assign(big));
  EXPECT_TRUE(small.Assign(big, Overflow::Cut));
  EXPECT_EQ(small, "xxx");
}

TEST(TextTest, DiskImageIsALengthByteAndNCharacters) {
  Text<4> t;
  ASSERT_TRUE(t.Assign("AB"));
  std::uint8_t out[Text<4>::DiskSize];
  static_assert(Text<4>::DiskSize == 5);
  t.Store(out);
  const std::uint8_t want[] = {2, 'A', 'B', 0, 0};
  EXPECT_EQ(0, std::memcmp(out, want, 5));

  // Bytes behind the text survive a read and a write back.
  const std::uint8_t disk[] = {1, 'Z', 0xEE, 0xFF, 0x01};
  // Load keeps the whole field: the text is only "Z", but EE FF 01 behind it must come out of
  // Store again.
  Text<4> r;
  ASSERT_TRUE(r.Load(disk));
  EXPECT_EQ(r, "Z");
  r.Store(out);
  EXPECT_EQ(0, std::memcmp(out, disk, 5));

  // A length byte beyond the capacity is damage: refused, or cut when asked.
  const std::uint8_t bad[] = {9, 'a', 'b', 'c', 'd'};
  // A length of 9 cannot fit in 4. The refusal leaves the earlier "Z" in place, and the cut below
  // takes the four characters that are there.
  EXPECT_FALSE(r.Load(bad));
  EXPECT_EQ(r, "Z");
  EXPECT_TRUE(r.Load(bad, Overflow::Cut));
  EXPECT_EQ(r, "abcd");
}

TEST(TextTest, ComparesInByteOrderShorterFirst) {
  auto t = [](const char* s) { return Text<30>::Cut(s); };
  EXPECT_LT(t("AB"), t("ABC"));
  EXPECT_LT(t("ABC"), t("ABD"));
  EXPECT_LT(t("Z"), t("a"));     // lower case after upper case
  // As a signed char 0x80 would be negative and sort before 'z'.
  EXPECT_LT(t("z"), t("\x80"));  // unsigned bytes
  EXPECT_EQ(t("same"), t("same"));
  EXPECT_LT(t(""), t("\x01"));
  // Across capacities.
  EXPECT_EQ(Text<5>::Cut("abc"), Text<255>::Cut("abc"));
  EXPECT_LT(Text<5>::Cut("abcde"), Text<255>::Cut("abcdef"));
  EXPECT_GT(Text<255>::Cut("abcdef"), Text<5>::Cut("abcde"));
  EXPECT_EQ(Text<5>::Cut("ab"), std::string("ab"));
}

}  // namespace
