/*
 * Checks the text helpers and the file-name helpers by comparing their results with literal
 * expected values. Most cases are plain calls without shared state; the directory test also
 * creates a real temporary directory and changes PATH, then puts both back. The number parsers
 * report through a return value, an output value and an error position, and the cases pin down how
 * these three go together.
 */
#include "platform/core/textutil.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kit/fileutil.h"
#include "platform/core/path.h"

namespace kit {
namespace {

// Runs WrapText to its end: pos goes in by reference and carries the place reached from one call
// to the next, and false means that no text is left. Empty text therefore gives an empty vector,
// not one empty line.
std::vector<std::string> Wrap(const std::string& text, size_t width) {
  std::vector<std::string> lines;
  size_t pos = 0;
  std::string line;
  while (platform::WrapText(text, pos, width, line)) lines.push_back(line);
  return lines;
}

TEST(KitTextUtil, WrapTextBreaksAtTheLastBlankOrCuts) {
  EXPECT_EQ(Wrap("one two three", 8), (std::vector<std::string>{"one two", "three"}));
  // The blank has to lie within the first width characters. "one two" is 7 long and its blank
  // comes eighth, so width 8 keeps both words together while width 7 falls back to the blank after
  // "one".
  EXPECT_EQ(Wrap("one two three", 7), (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ(Wrap("abcdefghij", 4), (std::vector<std::string>{"abcd", "efgh", "ij"}));
  // The break is at the last blank of "ab  ", whose trailing blanks are dropped. The two blanks
  // after it belong to the next line and stay.
  EXPECT_EQ(Wrap("ab    cd", 4), (std::vector<std::string>{"ab", "  cd"}));
  EXPECT_EQ(Wrap("", 10), (std::vector<std::string>{}));
  // No blank within the first 63 characters: the first 63, and the rest as it is.
  std::string longText(63, 'x');
  longText += " tail";
  EXPECT_EQ(Wrap(longText, 63), (std::vector<std::string>{std::string(63, 'x'), " tail"}));
  std::string words;
  // 100 characters in all. The first 63 hold twelve words of 5 and "wor", so the break is at the
  // blank in place 60. The other 40 characters fit, and lose their last blank too.
  for (int i = 0; i < 20; ++i) words += "word ";
  std::vector<std::string> lines = Wrap(words, 63);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), 59u);  // 12 words, the blank after them dropped
  EXPECT_EQ(lines[1], "word word word word word word word word");
}

// One parse and its expected outcome. errorPos counts characters from 1 and is 0 on success; text
// that ends too early gives its length plus one, so "" gives 1 and "-" gives 2.
struct IntCase {
  const char* text;
  bool ok;
  int value;
  int errorPos;
};

TEST(KitTextUtil, TextToIntegerTakesDecimalAndHex) {
  // Hex may use all 16 bits, so FFFFH wraps to -1, while decimal 32768 is out of range and fails
  // at its fifth digit. Blanks around a number are skipped, but one inside it is an error at its
  // own place, as in "1 2".
  const IntCase cases[] = {
      {"123", true, 123, 0},  {"  42  ", true, 42, 0}, {"-5", true, -5, 0},    {"1AH", true, 26, 0},
      {"1ah", true, 26, 0},   {"0x1F", true, 31, 0},   {"FFFFH", true, -1, 0}, {"32767", true, 32767, 0},
      {"32768", false, 0, 5}, {"12a", false, 0, 3},    {"", false, 0, 1},      {"   ", false, 0, 4},
      {"0xG", false, 0, 3},   {"-", false, 0, 2},      {"1 2", false, 0, 2},
  };
  for (const IntCase& c : cases) {
    int16_t v = 0;
    // Starts at a value no case expects, so a parser that leaves the position unset on success is
    // noticed.
    int pos = -1;
    EXPECT_EQ(platform::TextToInteger(c.text, v, pos), c.ok) << c.text;
    // The value is compared on success alone; after a failure just the position counts.
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
    EXPECT_EQ(pos, c.errorPos) << c.text;
  }
  uint16_t w = 0;
  int pos = 0;
  EXPECT_TRUE(platform::TextToWord("65535", w, pos));
  EXPECT_EQ(w, 65535);
  EXPECT_FALSE(platform::TextToWord("-1", w, pos));
  int32_t l = 0;
  EXPECT_TRUE(platform::TextToLong("-2147483648", l, pos));
  EXPECT_EQ(l, INT32_MIN);
}

TEST(KitTextUtil, TextToRealAndBack) {
  double v = 0;
  int pos = 0;
  EXPECT_TRUE(platform::TextToReal(" 12.5 ", v, pos));
  EXPECT_DOUBLE_EQ(v, 12.5);
  EXPECT_TRUE(platform::TextToReal("-1.5E3", v, pos));
  EXPECT_DOUBLE_EQ(v, -1500);
  EXPECT_TRUE(platform::TextToReal(".5", v, pos));
  EXPECT_FALSE(platform::TextToReal("1.2.3", v, pos));
  // The second point is the fourth character. In "1e" below, the exponent has no digits, so the
  // error is one past the end, at 3.
  EXPECT_EQ(pos, 4);
  EXPECT_FALSE(platform::TextToReal("1e", v, pos));
  EXPECT_EQ(pos, 3);
  EXPECT_FALSE(platform::TextToReal("abc", v, pos));
  EXPECT_EQ(pos, 1);
  EXPECT_EQ(platform::RealText(3.14159, 8, 2), "    3.14");
  EXPECT_EQ(platform::RealText(123456.5, 3, 1), "123456.5");  // grows past the width
  EXPECT_EQ(platform::IntegerText(65535), "65535");
}

TEST(KitTextUtil, FormatNumberMasks) {
  // @ fills unused places with zeros, # with blanks.
  EXPECT_EQ(platform::FormatNumber(5, "@@"), "05");
  EXPECT_EQ(platform::FormatNumber(1234, "###,###"), "  1,234");
  // A comma with no digit before it turns into a blank, so the result keeps the mask's 7
  // characters.
  EXPECT_EQ(platform::FormatNumber(12, "###,###"), "     12");
  EXPECT_EQ(platform::FormatNumber(1234567, "###,###,###,###"), "      1,234,567");
  // The minus sign takes up one of the mask's places.
  EXPECT_EQ(platform::FormatNumber(-42, "####"), " -42");
  EXPECT_EQ(platform::FormatNumber(12345, "###"), "***");  // does not fit
}

TEST(KitTextUtil, CaseAndTrimming) {
  EXPECT_EQ(platform::UpperText("abc\x81z"), "ABC\x9AZ");  // ü -> Ü
  // Bytes above 0x7F are mapped as single characters, so these strings are not UTF-8.
  EXPECT_EQ(platform::LowerText("ABC\x90\x9AZ"), "abc\x82\x81z");
  // Tabs, line ends and the control character 0x01 go along with the blanks at both ends; the
  // double blank inside stays.
  EXPECT_EQ(platform::TrimBlanks(" \t\x01 text  here \r\n"), "text  here");
  EXPECT_EQ(platform::TrimBlanks("   "), "");
  EXPECT_EQ(platform::PadOrCut("abc", 5), "abc  ");
  EXPECT_EQ(platform::PadOrCut("abcdef", 3), "abc");
  EXPECT_EQ(platform::PadLeft("7", 3), "  7");
  EXPECT_EQ(platform::CenterText("ab", 6), "  ab  ");
}

TEST(KitFileUtil, NamesAndDirectories) {
  EXPECT_EQ(platform::FileNameOf("/data/addr/CUSTOMER.DAT"), "CUSTOMER.DAT");
  EXPECT_EQ(platform::FileNameOf("CUSTOMER.DAT"), "CUSTOMER.DAT");
  EXPECT_EQ(platform::DirectoryOf("/data/addr/CUSTOMER.DAT"), "/data/addr");
  EXPECT_EQ(platform::DirectoryOf("/CUSTOMER.DAT"), "/");
  EXPECT_EQ(platform::DirectoryOf("CUSTOMER.DAT"), "");
  EXPECT_EQ(platform::WithTrailingSlash("/data"), "/data/");
  EXPECT_EQ(platform::WithTrailingSlash("/data/"), "/data/");
  // An empty directory stays empty; a slash would turn a relative name into one at the root.
  EXPECT_EQ(platform::WithTrailingSlash(""), "");
  // The point belongs to the directory, so the name has no extension.
  EXPECT_EQ(platform::ExtensionOf("/a.b/name"), "");
  EXPECT_EQ(platform::ExtensionOf("/a/name.dat"), ".dat");
  // The new extension may come without its point, which is then added.
  EXPECT_EQ(platform::WithExtension("/a/name.dat", "IX"), "/a/name.IX");
  EXPECT_EQ(platform::WithDefaultExtension("/a/name", ".DAT"), "/a/name.DAT");
  EXPECT_EQ(platform::WithDefaultExtension("/a/name.x", ".DAT"), "/a/name.x");
  EXPECT_EQ(FullPath("/a/b/../c/./d"), "/a/c/d");
  // Letter case does not matter in a match.
  EXPECT_TRUE(MatchesMask("customer.dat", "*.DAT"));
  EXPECT_TRUE(MatchesMask("CUST1.DAT", "CUST?.*"));
  EXPECT_FALSE(MatchesMask("CUST.IX", "*.DAT"));
  // *.* also takes a name without a point.
  EXPECT_TRUE(MatchesMask("README", "*.*"));
}

TEST(KitFileUtil, ExistsAndIsDirectory) {
  // mkdtemp overwrites the X's in place, so this has to be a writable array and not a string
  // literal.
  char tmpl[] = "/tmp/kitfileXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  std::string file = dir + "/a file.txt";
  FILE* f = std::fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_TRUE(FileExists(file));
  EXPECT_FALSE(IsDirectory(file));
  EXPECT_FALSE(FileExists(dir));  // a directory does not count
  EXPECT_TRUE(IsDirectory(dir));
  EXPECT_FALSE(FileExists(dir + "/missing"));
  EXPECT_FALSE(IsDirectory(""));

  // Found on PATH; a name that is there as given stays as it is.
  const char* oldPath = std::getenv("PATH");
  // Copied before setenv, which may invalidate the pointer that getenv returned.
  std::string savedPath = oldPath ? oldPath : "";
  // The first entry does not exist, so the search has to go on to the second.
  setenv("PATH", ("/nonexistent:" + dir).c_str(), 1);
  std::string name = "a file.txt";
  EXPECT_TRUE(FindOnPath(name));
  EXPECT_EQ(name, file);
  // name now holds the full path from the first call, and that file exists, so it is left alone.
  EXPECT_TRUE(FindOnPath(name));
  EXPECT_EQ(name, file);
  name = "missing.hlp";
  EXPECT_FALSE(FindOnPath(name));
  // A failed search leaves the name unchanged.
  EXPECT_EQ(name, "missing.hlp");
  setenv("PATH", savedPath.c_str(), 1);

  // The file goes first, since rmdir removes empty directories only.
  std::remove(file.c_str());
  rmdir(dir.c_str());
}

}  // namespace
}  // namespace kit
