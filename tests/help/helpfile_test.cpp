// The help file reader on files built byte by byte: header, names, index, topics, and
// damaged files that must give error codes and never read outside memory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "help/helpfile.h"
#include "platform/core/heap.h"
#include "platform/core/le.h"
#include "platform/dos/dos.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;
namespace dos = platform::dos;

// Scratch directory of one test. Path() lets a test name files that are not there, or spell an
// existing one differently.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the X's in place, so the template has to be a modifiable string.
    std::string t = (fs::temp_directory_path() / "helpfile-XXXXXX").string();
    path_ = mkdtemp(t.data());
  }
  ~TempDir() {
    // The error_code form does not throw when the directory cannot be removed.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string File(const std::string& name, const Bytes& bytes) const {
    const std::string p = path_ + "/" + name;
    // Written through a temporary stream, which is closed before the path is returned; the tests
    // open the file straight away.
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return p;
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// Packs nibbles low half first.
Bytes Pack(const std::vector<int>& nibbles) {
  // Rounds up, so an odd count leaves the last high half 0. The reader decodes that half as well,
  // as an 'a', and a text of odd length therefore needs its end code before it. Pack({A, B}) is
  // the single byte 10h.
  Bytes out((nibbles.size() + 1) / 2, 0);
  for (std::size_t i = 0; i < nibbles.size(); ++i)
    out[i / 2] |= static_cast<std::uint8_t>((nibbles[i] & 15) << (i % 2 ? 4 : 0));
  return out;
}

// Nibble table of the hand-made files: 0 'a', 1 'b', 2 ' ', 3 line end, 4 end of text.
constexpr int A = 0, B = 1, Sp = 2, Nl = 3, End = 4, Esc = 15;

// A help file in parts. A test changes the parts and Build joins them without checking, so the
// header can be made to disagree with what follows it. As they stand the defaults suit a small
// valid file.
struct RawHelp {
  std::string signature = "OPH1";
  std::uint16_t bufferSize = 64;
  std::uint8_t kind = 1, width = 40, longest = 5;
  std::vector<std::uint16_t> nameOffsets;  // one per topic
  Bytes nameBlock;
  std::optional<std::uint16_t> nameBlockSize;  // the header's, when not the block's
  std::vector<std::uint16_t> index;
  // An empty optional makes a topic that has a record but no text.
  std::vector<std::optional<Bytes>> texts;  // compressed, one per topic
  // The header's count when it is not to be the number of texts, for a file that claims more
  // topics than it has.
  std::optional<std::uint16_t> topicCount;

  // Appends the length byte and the characters, each inverted, and returns where the length byte
  // stands in the block. The caller puts that offset into nameOffsets; the name belongs to no
  // topic before that.
  std::uint16_t AddName(const std::string& name, bool mark) {
    const auto at = static_cast<std::uint16_t>(nameBlock.size());
    nameBlock.push_back(help::StoredNameLength(name.size(), mark));
    for (char c : name) nameBlock.push_back(static_cast<std::uint8_t>(~static_cast<std::uint8_t>(c)));
    return at;
  }

  // Joins header, name offsets, name block, index, topic records and texts in that order, with no
  // gaps. nameOffsets needs one entry per text, or everything behind it lies where the reader does
  // not look for it.
  Bytes Build() const {
    help::HelpFileHeader h;
    for (int i = 0; i < 4; ++i) h.Signature[i] = signature[i];
    h.TopicCount = topicCount ? *topicCount : static_cast<std::uint16_t>(texts.size());
    h.TextBufferSize = bufferSize;
    h.IndexCount = static_cast<std::uint16_t>(index.size());
    h.NameBlockSize = nameBlockSize ? *nameBlockSize : static_cast<std::uint16_t>(nameBlock.size());
    h.LongestIndexName = longest;
    h.TextWidth = width;
    h.WindowKind = kind;
    // The first five entries must stay in step with the constants A to End, which the tests use to
    // write their texts.
    const std::uint8_t table[16] = {'a', 'b', ' ', 13, 0, 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 0};
    std::copy(table, table + 16, h.NibbleTable);
    Bytes f(help::HelpHeaderSize);
    help::EncodeHelpHeader(h, f.data());
    for (std::uint16_t o : nameOffsets) {
      f.push_back(static_cast<std::uint8_t>(o));
      f.push_back(static_cast<std::uint8_t>(o >> 8));
    }
    f.insert(f.end(), nameBlock.begin(), nameBlock.end());
    for (std::uint16_t t : index) {
      f.push_back(static_cast<std::uint8_t>(t));
      f.push_back(static_cast<std::uint8_t>(t >> 8));
    }
    // Text positions count from the start of the file, so the first text begins behind the last
    // record. For ThreeTopics that is 34 + 6 + 12 + 4 = 56 for the records and, with three records
    // of six bytes, 74 for the first text; the third topic's text follows at 77.
    std::uint32_t textAt = static_cast<std::uint32_t>(f.size() + help::TopicRecordSize * texts.size());
    // The texts are collected apart because all the records have to stand before the first of
    // them.
    Bytes tail;
    for (const auto& t : texts) {
      std::uint8_t rec[6];
      // A topic without text gets the special position and length 0, and textAt does not move.
      platform::PutU32(rec, t ? textAt : help::NoTopicText);
      platform::PutU16(rec + 4, t ? static_cast<std::uint16_t>(t->size()) : 0);
      f.insert(f.end(), rec, rec + 6);
      if (t) {
        tail.insert(tail.end(), t->begin(), t->end());
        textAt += static_cast<std::uint32_t>(t->size());
      }
    }
    f.insert(f.end(), tail.begin(), tail.end());
    return f;
  }
};

// Three topics: 1 "Alpha" (searchable) "ab b\r", 2 without name or text, 3 "Gamma"
// (not searchable) "ba\r"; the index lists 3, then 1.
RawHelp ThreeTopics() {
  RawHelp r;
  // "Alpha" takes six bytes, so "Gamma" starts at offset 6. The damage tests rely on this when
  // they change nameBlock[6].
  const std::uint16_t alpha = r.AddName("Alpha", true);
  const std::uint16_t gamma = r.AddName("Gamma", false);
  r.nameOffsets = {alpha, help::NoTopicName, gamma};
  // The order differs from the topic numbers, so a mix-up of index place and topic number shows.
  r.index = {3, 1};
  r.texts = {Pack({A, B, Sp, B, Nl, End}), std::nullopt, Pack({B, A, Nl, End})};
  return r;
}

// Reads up to the first 0 byte, which is the end code. This works because the texts here hold no
// cross-reference, whose target could contain a 0.
std::string Text(const help::HelpFile& f) { return reinterpret_cast<const char*>(f.TextBuffer()); }

class HelpFileTest : public ::testing::Test {
 protected:
  // Faults and the heap limit belong to the whole process. They are reset here and not at the end
  // of a test, because a failed ASSERT leaves the test early and would pass them on to the next
  // one.
  void TearDown() override {
    dos::ClearFaults();
    platform::heap::SetUnlimited();
  }
  // As a member of the fixture it outlives the HelpFile objects in the test bodies, so their files
  // are closed before the directory is removed.
  TempDir dir_;
};

TEST_F(HelpFileTest, ReadsHeaderIndexNamesAndTopics) {
  const std::string path = dir_.File("T.HLP", ThreeTopics().Build());
  // Works from the path alone, without a HelpFile.
  EXPECT_EQ(help::ReadHelpKind(path), 1);

  help::HelpFile f;
  ASSERT_EQ(f.OpenHelpFile(path), 0);
  ASSERT_EQ(f.CheckHelpHeader(), 0);
  EXPECT_EQ(f.TopicCount(), 3);
  EXPECT_EQ(f.IndexCount(), 2);
  EXPECT_EQ(f.Header()->TextWidth, 40);
  EXPECT_EQ(f.TextBufferSize(), 64);

  // Names straight from the file, before the tables are there.
  std::string name;
  EXPECT_EQ(f.TopicName(1, name), 0);
  EXPECT_EQ(name, "Alpha");
  EXPECT_EQ(f.TopicName(2, name), 0);
  EXPECT_EQ(name, "");
  EXPECT_EQ(f.TopicName(3, name), 0);
  EXPECT_EQ(name, "Gamma");

  ASSERT_EQ(f.LoadHelpTables(), 0);
  EXPECT_TRUE(f.TablesLoaded());
  EXPECT_EQ(f.IndexEntry(0), 3);
  EXPECT_EQ(f.IndexEntry(1), 1);
  // An entry past the end of the index gives 0, which is no topic's number.
  EXPECT_EQ(f.IndexEntry(2), 0);
  EXPECT_EQ(f.TopicName(3, name), 0);
  EXPECT_EQ(name, "Gamma");
  // The offset of a name and the name at an offset both come from the loaded tables; TopicName
  // above also works without them.
  EXPECT_EQ(f.TopicNameAt(f.NameOffset(1)), "Alpha");
  EXPECT_TRUE(f.TopicSearchable(1));
  EXPECT_FALSE(f.TopicSearchable(2));
  // A name alone does not make a topic searchable: "Gamma" has one, but its mark is off.
  EXPECT_FALSE(f.TopicSearchable(3));

  ASSERT_EQ(f.LoadTopic(1), 0);
  EXPECT_EQ(Text(f), "ab b\r");
  EXPECT_EQ(f.BufferTopic(), 1);
  ASSERT_EQ(f.LoadTopic(3), 0);
  EXPECT_EQ(Text(f), "ba\r");
  // No text, and numbers outside 1..N: 18221, the buffer keeps the last topic.
  for (std::uint16_t t : {2, 0, 4, 0xFFFF}) {
    EXPECT_EQ(f.LoadTopic(t), help::HelpNoTopicText) << t;
    EXPECT_EQ(Text(f), "ba\r");
    EXPECT_EQ(f.BufferTopic(), 3);
  }
  // Gives up the tables but not the file, so TopicName goes back to reading from disk.
  f.ReleaseHelpTables();
  EXPECT_FALSE(f.TablesLoaded());
  EXPECT_EQ(f.TopicName(1, name), 0);
  EXPECT_EQ(name, "Alpha");
}

TEST_F(HelpFileTest, StoredNameLengthBytes) {
  // stored length byte, the characters that follow, name, search mark
  struct Case {
    // The low seven bits are the inverted length and the top bit is the search mark. In 7Ah they
    // are 1111010, inverted 0000101, so five characters follow and the mark is off; FAh is the
    // same length with the mark on.
    std::uint8_t stored;
    std::string name;
    bool mark;
  } cases[] = {{0xFF, "", true}, {0x7F, "", false}, {0x7A, "Hello", false}, {0xFA, "World", true}};
  RawHelp r;
  for (const Case& c : cases) {
    // Writes the block by hand instead of through AddName, so that the reader is checked against
    // fixed bytes and not against StoredNameLength.
    r.nameOffsets.push_back(static_cast<std::uint16_t>(r.nameBlock.size()));
    r.nameBlock.push_back(c.stored);
    for (char ch : c.name) r.nameBlock.push_back(static_cast<std::uint8_t>(~static_cast<std::uint8_t>(ch)));
    // No text is needed, but Build takes the topic count from the number of entries here.
    r.texts.push_back(std::nullopt);
  }
  const std::string path = dir_.File("N.HLP", r.Build());
  help::HelpFile f;
  ASSERT_EQ(f.OpenHelpFile(path), 0);
  // The first pass reads each name from the file, the second from the loaded tables. Both must
  // give the same.
  for (int loaded = 0; loaded < 2; ++loaded) {
    if (loaded) {
      ASSERT_EQ(f.LoadHelpTables(), 0);
    }
    for (std::uint16_t t = 1; t <= 4; ++t) {
      // The "x" shows that an empty name is really stored and not just left from before.
      std::string name = "x";
      EXPECT_EQ(f.TopicName(t, name), 0);
      EXPECT_EQ(name, cases[t - 1].name) << "topic " << t << " loaded " << loaded;
      if (loaded) {
        // Checked in the second pass alone, since the mark is looked up in the tables. The first
        // case shows that even an empty name can carry it.
        EXPECT_EQ(f.TopicSearchable(t), cases[t - 1].mark) << t;
      }
    }
  }
}

TEST_F(HelpFileTest, NameBlockSizeZeroGivesEmptyNames) {
  RawHelp r = ThreeTopics();
  r.nameBlockSize = 0;
  r.nameBlock.clear();
  // Offset 0 looks valid, but with no name block the index begins at that place in the file. The
  // reader has to go by the block size or it would take an index entry for a name.
  r.nameOffsets = {0, 0, 0};
  help::HelpFile f;
  ASSERT_EQ(f.OpenHelpFile(dir_.File("Z.HLP", r.Build())), 0);
  std::string name = "x";
  EXPECT_EQ(f.TopicName(1, name), 0);
  EXPECT_EQ(name, "");
  // An empty section is no error.
  ASSERT_EQ(f.LoadHelpTables(), 0);
  EXPECT_EQ(f.TopicName(3, name), 0);
  EXPECT_EQ(name, "");
}

TEST_F(HelpFileTest, EscapeNibblesMakeOneLiteralByte) {
  help::HelpFile f;
  ASSERT_EQ(f.OpenHelpFile(dir_.File("E.HLP", ThreeTopics().Build())), 0);
  // 15, 3, 10 is the byte A3h; the high nibble of the last byte is decoded too.
  const Bytes src = {0x3F, 0x1A};
  std::uint8_t out[8] = {};
  // The result is the number of bytes written. No end code is needed; the source simply runs out.
  EXPECT_EQ(f.ExpandTopicText(out, sizeof out, src.data(), src.size()), 2u);
  EXPECT_EQ(out[0], 0xA3);
  EXPECT_EQ(out[1], 'b');
  // Never more than the destination holds.
  EXPECT_EQ(f.ExpandTopicText(out, 1, Pack({A, B, A, B}).data(), 2), 1u);
}

TEST_F(HelpFileTest, HeaderAndOpenFailures) {
  // A wrong signature: refused by the check, but its window kind is still read.
  RawHelp bad = ThreeTopics();
  bad.signature = "OPH2";
  // A value no other file here uses, so the 7 below must come from this header.
  bad.kind = 7;
  const std::string badPath = dir_.File("BAD.HLP", bad.Build());
  EXPECT_EQ(help::ReadHelpKind(badPath), 7);
  {
    help::HelpFile f;
    // Opening reads the header but does not judge it. A caller must call CheckHelpHeader to learn
    // that the signature is wrong.
    ASSERT_EQ(f.OpenHelpFile(badPath), 0);
    EXPECT_EQ(f.CheckHelpHeader(), help::HelpBadSignature);
  }
  // Shorter than the header: the read's I/O result; no window kind.
  Bytes whole = ThreeTopics().Build();
  // 20 bytes are less than the 34-byte header, so opening itself fails.
  const std::string shortPath = dir_.File("SHORT.HLP", Bytes(whole.begin(), whole.begin() + 20));
  EXPECT_EQ(help::ReadHelpKind(shortPath), 0);
  {
    help::HelpFile f;
    EXPECT_EQ(f.OpenHelpFile(shortPath), help::HelpReadShort);
  }
  // Not there, no name, a name too long for the program's texts.
  for (const std::string& name :
       {dir_.Path() + "/NONE.HLP", std::string(), dir_.Path() + "/" + std::string(300, 'A')}) {
    help::HelpFile f;
    EXPECT_EQ(f.OpenHelpFile(name), help::HelpNotFound);
    // 0 is also a kind a valid file can have, so this result does not tell a caller that the file
    // could not be read.
    EXPECT_EQ(help::ReadHelpKind(name), 0);
  }
  // An open that fails after the file was found must close its handle again.
  EXPECT_EQ(dos::OpenHandleCount(), 0u);
}

TEST_F(HelpFileTest, FoundOnPathAndWithoutRegardToCase) {
  dir_.File("ONPATH.HLP", ThreeTopics().Build());
  const char* old = std::getenv("PATH");
  // Copied before setenv, which may make the pointer from getenv invalid. A missing PATH becomes
  // an empty string, since a string cannot be built from null.
  const std::string saved = old ? old : "";
  // The first directory does not exist, so the search has to go on to the second.
  setenv("PATH", ("/nonexistent:" + dir_.Path()).c_str(), 1);
  {
    help::HelpFile f;
    // EXPECT and not ASSERT: leaving here would skip the line that restores PATH for the tests
    // that follow.
    EXPECT_EQ(f.OpenHelpFile("ONPATH.HLP"), 0);
    EXPECT_EQ(help::ReadHelpKind("ONPATH.HLP"), 1);
  }
  setenv("PATH", saved.c_str(), 1);
  help::HelpFile f;
  // PATH is back to its old value, so the file is found by its directory and the lower-case name
  // alone.
  EXPECT_EQ(f.OpenHelpFile(dir_.Path() + "/onpath.hlp"), 0);
}

TEST_F(HelpFileTest, TwoReadersAtOnceAndTheFileClosedAtTheEnd) {
  const std::string path = dir_.File("T.HLP", ThreeTopics().Build());
  {
    help::HelpFile a, b;
    ASSERT_EQ(a.OpenHelpFile(path), 0);
    ASSERT_EQ(b.OpenHelpFile(path), 0);
    // Opens the file a third time for a moment. The count of two that follows shows that it was
    // closed again and that the readers kept theirs.
    EXPECT_EQ(help::ReadHelpKind(path), 1);
    EXPECT_EQ(dos::OpenHandleCount(), 2u);
  }
  EXPECT_EQ(dos::OpenHandleCount(), 0u);
}

// A damaged file never makes the reader read or write outside its blocks (the sanitizers
// watch that); each damage gives the code of the step that meets it.
TEST_F(HelpFileTest, DamagedFilesGiveErrorCodes) {
  // One kind of damage and what each call must answer. `damage` changes the parts before Build, so
  // positions and lengths still fit; `cut` shortens the finished bytes, so they no longer do.
  struct Case {
    const char* what;
    std::function<void(RawHelp&)> damage;
    std::function<void(Bytes&)> cut;  // applied to the built bytes
    std::uint16_t tables;             // LoadHelpTables
    std::uint16_t topic1;             // LoadTopic(1)
    std::string name1;                // TopicName(1), from the file
  };
  const auto none = [](RawHelp&) {};
  const auto whole = [](Bytes&) {};
  // Topic 1 takes 3 packed bytes and 6 expanded. A buffer of 2 cannot hold the packed text, and
  // one of 4 holds it but not the result. Cutting 3 bytes from the file removes topic 3's 2 bytes
  // and the last one of topic 1. LoadHelpTables gives a short read as the plain code, while
  // LoadTopic adds HelpIoBase, which keeps it apart from HelpNoTopicText.
  const Case cases[] = {
      {"compressed text longer than the buffer", [](RawHelp& r) { r.bufferSize = 2; }, whole, 0, help::HelpNoTopicText,
       "Alpha"},
      {"buffer too small to expand in place", [](RawHelp& r) { r.bufferSize = 4; }, whole, 0, help::HelpNoTopicText,
       "Alpha"},
      {"buffer of size 0", [](RawHelp& r) { r.bufferSize = 0; }, whole, 0, help::HelpNoTopicText, "Alpha"},
      {"escape at the end of the stream",
       [](RawHelp& r) {
         // Packs to the single byte F0h: an 'a', then an escape with nothing behind it.
         r.texts[0] = Pack({A, Esc});
       },
       whole, 0, help::HelpNoTopicText, "Alpha"},
      {"escape cut after one nibble",
       [](RawHelp& r) {
         r.texts[0] = Pack({A, A, A, Esc, 1, 1});
         r.texts[0]->pop_back();
       },
       whole, 0, help::HelpNoTopicText, "Alpha"},
      {"text past the end of the file", none, [](Bytes& b) { b.resize(b.size() - 3); }, 0,
       help::HelpIoBase + help::HelpReadShort, "Alpha"},
      {"topic records cut off", none, [](Bytes& b) { b.resize(help::HelpHeaderSize + 6 + 12 + 4 + 3); }, 0,
       help::HelpIoBase + help::HelpReadShort, "Alpha"},
      {"name block cut off", none, [](Bytes& b) { b.resize(help::HelpHeaderSize + 6 + 4); }, help::HelpReadShort,
       help::HelpIoBase + help::HelpReadShort, ""},
      {"name offset past the block", [](RawHelp& r) { r.nameOffsets[0] = 500; }, whole, 0, 0, ""},
      {"name running past the block", [](RawHelp& r) { r.nameBlock[6] = help::StoredNameLength(40, true); }, whole, 0,
       0, "Alpha"},
      {"topic count far beyond the file", [](RawHelp& r) { r.topicCount = 60000; }, whole, help::HelpReadShort,
       help::HelpIoBase + help::HelpReadShort, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    RawHelp r = ThreeTopics();
    c.damage(r);
    Bytes b = r.Build();
    c.cut(b);
    std::string fileName = "D";
    fileName += std::to_string(n++);
    fileName += ".HLP";
    const std::string path = dir_.File(fileName, b);
    help::HelpFile f;
    // None of these damages may stop the open or the header check, since both look at the header
    // alone; the faults appear when the parts behind it are used.
    ASSERT_EQ(f.OpenHelpFile(path), 0) << c.what;
    ASSERT_EQ(f.CheckHelpHeader(), 0) << c.what;
    std::string name = "x";
    // Called before LoadHelpTables so that the name comes from the file. The return value is left
    // out; the name must be right or empty even when the read fails.
    f.TopicName(1, name);
    EXPECT_EQ(name, c.name1) << c.what;
    EXPECT_EQ(f.LoadTopic(1), c.topic1) << c.what;
    if (c.topic1 != 0) {
      // After a failed first load the buffer must read as an empty text and not as half-expanded
      // bytes. With a buffer of size 0 this is the guard byte.
      EXPECT_EQ(f.TextBuffer()[0], help::TextEnd) << c.what;
    }
    EXPECT_EQ(f.LoadHelpTables(), c.tables) << c.what;
    if (c.tables == 0) {
      // Index entries and names of topics the file does not have are empty.
      EXPECT_EQ(f.TopicNameAt(0xFFF0), "") << c.what;
      EXPECT_EQ(f.TopicName(99, name), 0);
      EXPECT_EQ(name, "");
    }
    // A text without an end code stays inside the buffer's guard.
    EXPECT_EQ(f.TextBuffer()[f.TextBufferSize()], 0) << c.what;
  }
}

TEST_F(HelpFileTest, MissingTextEndStopsInsideTheBuffer) {
  RawHelp r = ThreeTopics();
  // The six characters fill the buffer exactly and leave no room for an end code. Reading stops at
  // the extra 0 byte behind the buffer.
  r.bufferSize = 6;
  r.texts[0] = Pack({A, B, A, B, A, B});  // six characters, no end code
  help::HelpFile f;
  ASSERT_EQ(f.OpenHelpFile(dir_.File("M.HLP", r.Build())), 0);
  ASSERT_EQ(f.CheckHelpHeader(), 0);
  ASSERT_EQ(f.LoadTopic(1), 0);
  EXPECT_EQ(Text(f), "ababab");
}

TEST_F(HelpFileTest, NoMemoryAndNotOpen) {
  const std::string path = dir_.File("T.HLP", ThreeTopics().Build());
  {
    help::HelpFile f;
    std::uint8_t* table = nullptr;
    // Without an open file the section load gives the plain code and LoadTopic the same code plus
    // HelpIoBase. TopicName reports no error at all.
    EXPECT_EQ(f.LoadHelpSection(1, table), help::HelpNotOpen);
    EXPECT_EQ(f.LoadTopic(1), help::HelpIoBase + help::HelpNotOpen);
    std::string name;
    EXPECT_EQ(f.TopicName(1, name), 0);
  }
  {
    // The limit holds until the end of the block. Opening needs memory of its own, and when it
    // gets none it must not leave the file open.
    platform::heap::BudgetScope nothing(0);
    help::HelpFile f;
    EXPECT_EQ(f.OpenHelpFile(path), help::HelpNoMemory);
    EXPECT_EQ(dos::OpenHandleCount(), 0u);
  }
  RawHelp big = ThreeTopics();
  big.bufferSize = 60000;
  help::HelpFile f;
  ASSERT_EQ(f.OpenHelpFile(dir_.File("BIG.HLP", big.Build())), 0);
  {
    platform::heap::BudgetScope little(1000);
    // The 60000-byte text buffer does not fit the budget of 1000, and the header check is where
    // that is reported. Callers have to expect HelpNoMemory here as well as a bad signature.
    EXPECT_EQ(f.CheckHelpHeader(), help::HelpNoMemory);
  }
  {
    platform::heap::BudgetScope nothing(0);
    EXPECT_EQ(f.LoadHelpTables(), help::HelpNoMemory);
    // TablesLoaded must not be true after a failed load, because lookups would then use tables
    // that are not there.
    EXPECT_FALSE(f.TablesLoaded());
  }
  // The same object can be tried again once there is memory.
  EXPECT_EQ(f.LoadHelpTables(), 0);
}

TEST_F(HelpFileTest, ReadFailuresGiveTheirIoResult) {
  const std::string path = dir_.File("T.HLP", ThreeTopics().Build());
  help::HelpFile f;
  ASSERT_EQ(f.OpenHelpFile(path), 0);
  ASSERT_EQ(f.CheckHelpHeader(), 0);
  // Puts a known text into the buffer, so that the failures below can be seen to leave it alone.
  ASSERT_EQ(f.LoadTopic(1), 0);
  std::string name;
  // Without the tables a name takes several reads from the file. The fault is moved from the first
  // to the third, and each of them must be reported.
  for (int nth = 1; nth <= 3; ++nth) {
    dos::ClearFaults();
    dos::InjectFault({dos::Op::Read, static_cast<std::uint32_t>(nth), dos::ReadFault});
    EXPECT_EQ(f.TopicName(1, name), help::HelpIoBase + dos::ReadFault) << nth;
  }
  dos::ClearFaults();
  dos::InjectFault({dos::Op::Seek, 1, dos::GeneralFailure});
  EXPECT_EQ(f.LoadTopic(3), help::HelpIoBase + dos::GeneralFailure);
  EXPECT_EQ(Text(f), "ab b\r");  // the record read failed: the buffer is untouched
  dos::ClearFaults();
  // Lets the read of the topic record pass and fails the one for the text. The old text and its
  // topic number must still match afterwards.
  dos::InjectFault({dos::Op::Read, 2, dos::ReadFault});
  EXPECT_EQ(f.LoadTopic(3), help::HelpIoBase + dos::ReadFault);
  EXPECT_EQ(Text(f), "ab b\r");
  EXPECT_EQ(f.BufferTopic(), 1);
  dos::ClearFaults();
  // The first read succeeds and the second fails, so the load breaks off part of the way. It must
  // then count as not loaded, and the code comes back without HelpIoBase.
  dos::InjectFault({dos::Op::Read, 2, dos::ReadFault});
  EXPECT_EQ(f.LoadHelpTables(), dos::ReadFault);
  EXPECT_FALSE(f.TablesLoaded());
  dos::ClearFaults();
  // After all these failures the same reader still works, for the tables as well as for the topic
  // that failed twice.
  EXPECT_EQ(f.LoadHelpTables(), 0);
  EXPECT_EQ(f.LoadTopic(3), 0);
  EXPECT_EQ(Text(f), "ba\r");
}

}  // namespace
