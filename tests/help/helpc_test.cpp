// The help compiler's output read back by the reader: header, index, names, topic text
// with cross-references, compression in place, wrapping, source errors, and the
// program's own help text.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "help/helpfile.h"
#include "platform/core/le.h"
#include "tools/helpc/helpcompiler.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// Holds one scratch directory for a test's files and deletes it with everything inside when it
// goes out of scope. The tests declare it before their HelpFile, so the reader is destroyed, and
// its file closed, before the directory goes.
class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the directory's final name over the six X's, so it needs a writable string
    // and not a literal.
    std::string t = (fs::temp_directory_path() / "helpc-XXXXXX").string();
    path_ = mkdtemp(t.data());
  }
  ~TempDir() {
    // With an error_code remove_all reports a failure there instead of throwing, which a
    // destructor must not do.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string File(const std::string& name, const Bytes& bytes) const {
    const std::string p = path_ + "/" + name;
    // The stream is a temporary: it is flushed and closed at the end of this statement, so a
    // reader that opens the returned path finds all the bytes.
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return p;
  }

 private:
  std::string path_;
};

// Uses EXPECT because ASSERT needs a function that returns void. After a compile error the test
// goes on with whatever `file` holds, and the error text is in the failure message.
Bytes Compile(const std::string& source) {
  Bytes file;
  std::string error;
  EXPECT_TRUE(helpc::CompileHelp(source, file, error)) << error;
  return file;
}

// The expanded text up to its end code.
std::string Expanded(const help::HelpFile& f) {
  // The loop has no bound of its own. It needs a loaded topic, and stops at the end code or at the
  // 0 byte that the reader keeps after its buffer.
  const auto* p = f.TextBuffer();
  std::string s;
  while (*p != help::TextEnd) {
    const int n = *p == help::TextXref ? 4 : 1;  // the target may hold a 0 byte
    // Appending with a length keeps 0 bytes. A reference to topic 2 starts 04 02 00 05, and a walk
    // byte by byte would take the 00 for the end of the text.
    s.append(reinterpret_cast<const char*>(p), n);
    p += n;
  }
  return s;
}

// Builds the expected bytes of a cross-reference: code, target with the low byte first, opening
// mark, text, closing mark. Xref(2, "First") is 04 02 00 05, "First", 05. The brace list gives the
// string a length of four, so a 0 in the target does not cut it short.
std::string Xref(std::uint16_t target, const std::string& text) {
  return std::string{'\x04', static_cast<char>(target & 0xFF), static_cast<char>(target >> 8), '\x05'} + text + "\x05";
}

TEST(HelpCompiler, OutputReadsBackWithIndexNamesAndCrossReferences) {
  // Mixes both kinds of line end, numbers the topics out of order with gaps, and refers by name as
  // well as by number, with 0 for the index.
  const std::string source =
      "; a comment\r\n"
      ".width 30\r\n"
      ".kind 0\r\n"
      ".topic 5 Second\r\n"
      "\r\n"
      "See {First} and {the index|0}.\r\n"
      "~1Bold~1 and ~2~~~2 {{.\r\n"
      ".page\r\n"
      "Page two.   \r\n"
      "\r\n"
      ".topic 2 First\n"
      "Back to {Second|5}.\n";
  TempDir dir;
  const std::string path = dir.File("C.HLP", Compile(source));
  EXPECT_EQ(help::ReadHelpKind(path), 0);

  help::HelpFile f;
  ASSERT_EQ(f.OpenHelpFile(path), 0);
  ASSERT_EQ(f.CheckHelpHeader(), 0);
  const help::HelpFileHeader& h = *f.Header();
  // The count is the highest topic number, not the number of topics written: 2 and 5 make 5, and
  // 1, 3 and 4 become empty places.
  EXPECT_EQ(h.TopicCount, 5);
  EXPECT_EQ(h.IndexCount, 2);
  EXPECT_EQ(h.TextWidth, 30);
  EXPECT_EQ(h.LongestIndexName, 6);
  EXPECT_EQ(h.LongestLine, 24);  // "See First and the index."
  // Nibble 15 announces a literal byte, so its place in the table stands for no character.
  EXPECT_EQ(h.NibbleTable[15], 0);

  ASSERT_EQ(f.LoadHelpTables(), 0);
  EXPECT_EQ(f.IndexEntry(0), 5);  // source order
  EXPECT_EQ(f.IndexEntry(1), 2);
  std::string name;
  // A gap is no error for TopicName: it returns 0 and an empty name, so a caller has to look at
  // the name to tell whether a topic is there.
  for (auto [topic, expected] :
       std::vector<std::pair<std::uint16_t, std::string>>{{1, ""}, {2, "First"}, {3, ""}, {4, ""}, {5, "Second"}}) {
    EXPECT_EQ(f.TopicName(topic, name), 0);
    EXPECT_EQ(name, expected) << topic;
    EXPECT_EQ(f.TopicSearchable(topic), !expected.empty()) << topic;
  }

  ASSERT_EQ(f.LoadTopic(5), 0);
  // Blank lines at a topic's start and end and blanks at a line's end are gone, doubled ~ and {
  // stand for themselves, and .page became 0Ch without a line end. "\x01" is a literal of its own
  // because the B of "Bold" would otherwise be read as another hex digit.
  EXPECT_EQ(Expanded(f), "See " + Xref(2, "First") + " and " + Xref(0, "the index") + ".\r" +
                             "\x01"
                             "Bold\x01 and \x02~\x02 {.\r" +
                             "\x0C" + "Page two.\r");
  ASSERT_EQ(f.LoadTopic(2), 0);
  EXPECT_EQ(Expanded(f), "Back to " + Xref(5, "Second") + ".\r");
  for (std::uint16_t gap : {1, 3, 4, 6}) EXPECT_EQ(f.LoadTopic(gap), help::HelpNoTopicText) << gap;
  // The refused loads above must leave topic 2 in the buffer.
  EXPECT_EQ(Expanded(f), "Back to " + Xref(5, "Second") + ".\r");
}

// Texts of every byte value and mix, compressed and expanded in place by the reader in
// a buffer of exactly the size the compiler computes; one byte less is refused.
TEST(HelpCompiler, CompressionRoundTripInPlace) {
  // The fixed seed gives the same texts on every run, so a failing text number can be looked up
  // again.
  std::mt19937 rng(1234);
  std::vector<Bytes> texts;
  Bytes all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<std::uint8_t>(b));
  texts.push_back(all);
  texts.push_back(Bytes(301, 'e'));  // all in the table: halves
  texts.push_back(Bytes(77, 0xB3));  // none in the table: one and a half
  texts.push_back({});
  for (int i = 0; i < 20; ++i) {
    Bytes t(1 + rng() % 400);
    const bool rare = i % 3 == 0;
    // The literal has 14 characters, so % 14 picks the last one, '\r', at most and never the
    // terminating 0.
    for (auto& b : t) b = static_cast<std::uint8_t>(rare ? rng() % 256 : " etaoinshrdlu\r"[rng() % 14]);
    texts.push_back(t);
  }
  std::uint8_t table[16];
  // Leaves out the four special texts. Counting the run of B3h could earn that byte a nibble, and
  // the text meant to be all escapes would no longer be one: 77 bytes at three nibbles each are
  // 231 nibbles, or 116 bytes, more than the text itself.
  helpc::ChooseNibbleTable({texts.begin() + 4, texts.end()}, table);

  TempDir dir;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const Bytes packed = helpc::CompressText(texts[i], table);
    const std::size_t size = helpc::InPlaceBufferSize(packed);
    for (std::size_t bufferSize : {size, size - 1}) {
      // For size 0 the value size - 1 wraps round to the largest size_t, and the cast below would
      // make it a 65535-byte buffer instead of one that is too small.
      if (bufferSize == size - 1 && size == 0) continue;
      help::HelpFileHeader h;
      std::copy(std::begin(help::HelpSignature), std::end(help::HelpSignature), h.Signature);
      h.TopicCount = 1;
      h.TextBufferSize = static_cast<std::uint16_t>(bufferSize);
      std::copy(table, table + 16, h.NibbleTable);
      // A file of one topic without name block or index: the name offset at 34, the topic record
      // at 36 (four bytes of position, two of length) and the packed text at 42.
      Bytes file(help::HelpHeaderSize + 2 + 6 + packed.size());
      help::EncodeHelpHeader(h, file.data());
      platform::PutU16(file.data() + 34, help::NoTopicName);
      platform::PutU32(file.data() + 36, 42);
      platform::PutU16(file.data() + 40, static_cast<std::uint16_t>(packed.size()));
      std::copy(packed.begin(), packed.end(), file.begin() + 42);
      help::HelpFile f;
      ASSERT_EQ(f.OpenHelpFile(dir.File("R.HLP", file)), 0);
      ASSERT_EQ(f.CheckHelpHeader(), 0);
      if (bufferSize == size) {
        ASSERT_EQ(f.LoadTopic(1), 0) << "text " << i;
        // Compares by length and not through Expanded, because these texts may hold 0 bytes; the
        // first one even starts with one.
        EXPECT_TRUE(std::equal(texts[i].begin(), texts[i].end(), f.TextBuffer())) << "text " << i;
      } else {
        EXPECT_EQ(f.LoadTopic(1), help::HelpNoTopicText) << "text " << i;
      }
    }
  }
}

TEST(HelpCompiler, LongLinesWrapAtBlanksWithinTheWidth) {
  const std::string words =
      "Every line of a topic ends with a line end and fits the width of the text, "
      "also when a cross-reference stands where the line breaks";
  // Character 96 falls inside "cross-reference", so the reference opens in the middle of a word.
  // Its text, "erence stands where the line breaks", has 35 characters and cannot fit one line of
  // 20, so a line break must fall inside the reference.
  const std::string source = ".width 20\n.topic 1 Wrap\n" + words.substr(0, 96) + "{" + words.substr(96) + "|1}\n";
  TempDir dir;
  help::HelpFile f;
  ASSERT_EQ(f.OpenHelpFile(dir.File("W.HLP", Compile(source))), 0);
  ASSERT_EQ(f.CheckHelpHeader(), 0);
  ASSERT_EQ(f.LoadTopic(1), 0);
  EXPECT_LE(f.Header()->LongestLine, 20);
  std::string joined, line;
  std::size_t lines = 0;
  const std::string text = Expanded(f);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Skips three bytes here and the code itself with the loop's own step. A 05 met by the next
    // branch is therefore a closing mark, and a target byte is never taken for text.
    if (c == '\x04') {
      i += 3;  // target and the opening mark
    } else if (c == '\x05') {
    } else if (c == '\r') {
      EXPECT_LE(line.size(), 20u) << line;
      // One blank per line break gives back the source only if each break replaced exactly one
      // blank and no character was lost or doubled.
      joined += (joined.empty() ? "" : " ") + line;
      line.clear();
      ++lines;
    } else {
      line.push_back(c);
    }
  }
  // The 131 characters need at least seven lines of 20, so fewer would mean that the walk missed
  // line ends.
  EXPECT_GT(lines, 5u);
  EXPECT_EQ(joined, words);
}

TEST(HelpCompiler, SourceErrorsNameTheirLine) {
  // `message` is searched for inside the error, so a case names the line number only where it
  // matters. Names count as equal without regard to case ("A" and "a" collide), and 128 characters
  // are one more than a name may have.
  struct Case {
    std::string source;
    std::string message;  // part of the error
  } cases[] = {
      {"", "no topics"},
      {"text\n.topic 1 A\n", "line 1: text before the first .topic"},
      {".topic 1 A\n.width 30\n", "line 2: .width must come before"},
      {".width 10\n.topic 1 A\n", ".width needs"},
      {".topic 0 A\n", "line 1: .topic needs a topic number"},
      {".topic 1\n", "needs a name"},
      {".topic 1 A\n.topic 1 B\n", "line 2: topic 1 is defined twice"},
      {".topic 1 A\n.topic 2 a\n", "named \"a\" is defined twice"},
      {".topic 1 " + std::string(128, 'N') + "\n", "at most 127"},
      {".topic 1 A\nSee {B}.\n", "line 2: cross-reference to an unknown topic \"B\""},
      {".topic 1 A\nSee {B|7}.\n", "unknown topic \"7\""},
      {".topic 1 A\nSee {B|1\n", "not closed"},
      {".topic 1 A\n{~1x~1|1}\n", "no attributes"},
      {".topic 1 A\n{|1}\n", "without text"},
      {".topic 1 A\n~1bold\n", "leaves attribute ~1 on"},
      {".topic 1 A\n~4\n", "followed by 1, 2, 3"},
      {".topic 1 A\na\tb\n", "tab"},
      {".width 20\n.topic 1 A\nabcdefghijklmnopqrstuvwxyz\n", "line 3: a word longer than the text width"},
      {".topic 1 A\n.index\n", "unknown directive .index"},
  };
  for (const Case& c : cases) {
    // Fresh for each case, so the message of an earlier case cannot satisfy a later one.
    Bytes file;
    std::string error;
    EXPECT_FALSE(helpc::CompileHelp(c.source, file, error)) << c.source;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.source << " gave: " << error;
  }
}

// The program's help text: a topic for every help index its windows ask for, every
// cross-reference to a topic that is there, every line within the width.
TEST(HelpCompiler, TheProgramsHelpText) {
  std::ifstream in(VESMARA_HELP_SOURCE, std::ios::binary);
  ASSERT_TRUE(in) << VESMARA_HELP_SOURCE;
  // The extra parentheses keep the compiler from reading this line as the declaration of a
  // function.
  const std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  TempDir dir;
  const std::string path = dir.File("VESMARA.HLP", Compile(source));
  help::HelpFile f;
  ASSERT_EQ(f.OpenHelpFile(path), 0);
  ASSERT_EQ(f.CheckHelpHeader(), 0);
  ASSERT_EQ(f.LoadHelpTables(), 0);
  const int width = f.Header()->TextWidth;
  EXPECT_LE(f.Header()->LongestLine, width);

  std::set<std::uint16_t> listed;
  for (std::uint16_t i = 0; i < f.IndexCount(); ++i) listed.insert(f.IndexEntry(i));
  // Kept by hand: a window that asks for a new help number needs that number added here. Numbers
  // left out, such as 8 and 25, may be missing from the help text.
  for (std::uint16_t topic :
       {1, 2, 3, 4, 5, 6, 7, 10, 11, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 26, 27, 28, 30}) {
    std::string name;
    EXPECT_EQ(f.TopicName(topic, name), 0);
    EXPECT_FALSE(name.empty()) << topic;
    EXPECT_TRUE(listed.count(topic)) << topic;
  }
  for (std::uint16_t topic : listed) {
    ASSERT_EQ(f.LoadTopic(topic), 0) << topic;
    const std::string text = Expanded(f);
    int column = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      // Unsigned, because characters above 127 could be negative as char and would then escape the
      // column count below.
      const auto c = static_cast<std::uint8_t>(text[i]);
      if (c == help::TextXref) {
        const std::uint16_t target = platform::GetU16(reinterpret_cast<const std::uint8_t*>(text.data()) + i + 1);
        EXPECT_TRUE(target == 0 || listed.count(target)) << "topic " << topic << " refers to " << target;
        // The order of the branches matters: line end and page break are greater than TextXrefMark
        // too and would otherwise count as characters. What remains at or below the mark, such as
        // attribute codes, takes no column.
        i += 3;
      } else if (c == help::TextLineEnd || c == help::TextPageBreak) {
        column = 0;
      } else if (c > help::TextXrefMark) {
        // `column` counts from 0, so at width 30 the 31st character arrives with column 30 and
        // fails.
        EXPECT_LT(column++, width) << "topic " << topic;
      }
    }
  }
}

// Bytes of a real help file changed at random: every routine answers with a code and
// stays inside its memory (the sanitizers watch), whatever the damage.
TEST(HelpCompiler, RandomDamageNeverReadsOutsideMemory) {
  const Bytes good = Compile(
      ".topic 1 One\nSee {Two|2} and {the index|0}.\n~1x~1\n.page\nend\n"
      ".topic 2 Two\nBack to {One}.\n.topic 4 Four\nFour.\n");
  TempDir dir;
  std::mt19937 rng(99);
  for (int round = 0; round < 400; ++round) {
    Bytes b = good;
    const int changes = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < changes; ++i) b[rng() % b.size()] = static_cast<std::uint8_t>(rng());
    // Every fifth round also cuts the file, possibly to nothing.
    if (round % 5 == 0) b.resize(rng() % b.size());
    const std::string path = dir.File("X.HLP", b);
    help::ReadHelpKind(path);
    help::HelpFile f;
    // Refusing the file is a good answer too. The calls below need an open file with an accepted
    // header.
    if (f.OpenHelpFile(path) != 0 || f.CheckHelpHeader() != 0) continue;
    const std::uint16_t tables = f.LoadHelpTables();
    std::string name;
    for (std::uint16_t t = 0; t <= 5; ++t) {
      const std::uint16_t e = f.TopicName(t, name);
      EXPECT_TRUE(e == 0 || e > help::HelpIoBase) << e;
      const std::uint16_t l = f.LoadTopic(t);
      EXPECT_TRUE(l == 0 || l == help::HelpNoTopicText || l > help::HelpIoBase) << l;
      // These lookups give no error code and need the tables in memory. Their results are dropped
      // because damaged data may give any name; what counts is where they read.
      if (tables == 0) {
        f.TopicSearchable(t);
        f.TopicNameAt(f.NameOffset(t));
      }
    }
    // Damage can make the index count as large as 65535, so ten entries are tried. An entry may
    // hold any topic number, which TopicName has to bear.
    for (std::uint16_t i = 0; tables == 0 && i < f.IndexCount() && i < 10; ++i) f.TopicName(f.IndexEntry(i), name);
  }
}

}  // namespace
