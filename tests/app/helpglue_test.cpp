// The help glue: the help key opens the asking window's topic in the window kind the
// help file names, the index leads to a topic, every request frees its window, and a
// missing help file gives its message box and nothing else.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/dialogs/framework.h"
#include "app/helpglue.h"
#include "app/mainbody.h"
#include "help/helpformat.h"
#include "help/topicpage.h"
#include "help/topicscroll.h"
#include "kit/headless.h"
#include "kit/interactivewindow.h"
#include "kit/keys.h"
#include "kit/screen.h"
#include "kit/widgetkeys.h"
#include "platform/core/le.h"

using namespace app;

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Keeps every screen the program presents, so boxes shown and closed inside one call
// can be looked at afterwards.
class RecordingBackend : public kit::HeadlessBackend {
 public:
  void Present(const std::vector<kit::Cell>& cells, int columns, int rows, const kit::CursorState& cursor) override {
    HeadlessBackend::Present(cells, columns, rows, cursor);
    screens.push_back(Dump());
  }
  // Each key waits for the program to read, so every screen it waits on is kept.
  void Keys(std::initializer_list<uint16_t> keys) {
    for (uint16_t k : keys) {
      PushWait();
      PushKey(k);
    }
  }
  bool Showed(const std::string& text) const {
    for (const std::string& s : screens)
      if (s.find(text) != std::string::npos) return true;
    return false;
  }
  // What the user saw each time the program waited for him.
  bool WaitInput(int timeoutMs, kit::InputEvent& event) override {
    if (timeoutMs < 0) {
      Wait w{Cursor(), {}};
      for (int r = 1; r <= Rows(); ++r) w.attrs.push_back(AttrRow(r));
      waits.push_back(std::move(w));
    }
    return HeadlessBackend::WaitInput(timeoutMs, event);
  }
  struct Wait {
    kit::CursorState cursor;
    std::vector<std::string> attrs;  // AttrRow of each row
    uint8_t Attr(int column, int row) const {
      return static_cast<uint8_t>(
          std::stoi(attrs[static_cast<size_t>(row - 1)].substr(static_cast<size_t>(2 * (column - 1)), 2), nullptr, 16));
    }
  };
  std::vector<std::string> screens;
  std::vector<Wait> waits;
};

struct Topic {
  std::string name;
  std::string text;  // expanded, codes included, without the end code
};

// A help file in the reader's format; every byte stored as an escaped literal.
Bytes HelpFileBytes(const std::vector<Topic>& topics, uint8_t kind) {
  // The parts are built side by side in one pass over the topics and joined at the end, because
  // the position of the texts depends on the size of everything before them. Topic numbers are
  // 1-based and follow the order of the list.
  const uint16_t n = static_cast<uint16_t>(topics.size());
  Bytes names, offsets, index, records, texts;
  size_t longest = 0, bufferSize = 0;
  std::vector<Bytes> compressed;
  for (const Topic& t : topics) {
    offsets.resize(offsets.size() + 2);
    platform::PutU16(offsets.data() + offsets.size() - 2, static_cast<uint16_t>(names.size()));
    names.push_back(help::StoredNameLength(t.name.size(), true));
    // Names are stored with every bit inverted, after a length byte that is left as it is.
    for (char c : t.name) names.push_back(static_cast<uint8_t>(~static_cast<uint8_t>(c)));
    longest = std::max(longest, t.name.size());
    // Adds the zero end code. The count form is needed, as a "\0" literal would append an empty
    // string.
    std::string text = t.text + std::string(1, '\0');
    std::vector<uint8_t> nibbles;
    for (char c : text) {
      const uint8_t b = static_cast<uint8_t>(c);
      // A literal takes three nibbles: the mark 15, then the low and the high half. Pairs are
      // packed with the first nibble in the low half, so 'A' (0x41) and the end code give
      // 15,1,4,15,0,0 and then the bytes 0x1F, 0xF4, 0x00.
      nibbles.insert(nibbles.end(), {15, static_cast<uint8_t>(b & 15), static_cast<uint8_t>(b >> 4)});
    }
    // An odd number of nibbles would make the packing loop read one past the end, so a zero fills
    // the last byte.
    if (nibbles.size() % 2) nibbles.push_back(0);
    Bytes z;
    for (size_t i = 0; i < nibbles.size(); i += 2)
      z.push_back(static_cast<uint8_t>(nibbles[i] | (nibbles[i + 1] << 4)));
    // One buffer size serves all topics, so it is the largest sum of expanded and packed text,
    // plus 8.
    bufferSize = std::max(bufferSize, text.size() + z.size() + 8);
    compressed.push_back(z);
  }
  for (uint16_t i = 1; i <= n; ++i) {
    index.resize(index.size() + 2);
    platform::PutU16(index.data() + index.size() - 2, i);
  }
  // File position of the first text: 34 for the header, then offsets, names, index and 6 bytes per
  // topic record. For the three topics used here that is 34 + 6 + 26 + 6 + 18 = 90. The loop then
  // moves it on by each packed size.
  uint32_t place = static_cast<uint32_t>(34 + offsets.size() + names.size() + index.size() + 6 * n);
  for (const Bytes& z : compressed) {
    records.resize(records.size() + 6);
    platform::PutU32(records.data() + records.size() - 6, place);
    platform::PutU16(records.data() + records.size() - 2, static_cast<uint16_t>(z.size()));
    texts.insert(texts.end(), z.begin(), z.end());
    place += static_cast<uint32_t>(z.size());
  }
  help::HelpFileHeader h;
  for (int i = 0; i < 4; ++i) h.Signature[i] = help::HelpSignature[i];
  h.TopicCount = n;
  h.TextBufferSize = static_cast<uint16_t>(bufferSize);
  h.IndexCount = n;
  h.NameBlockSize = static_cast<uint16_t>(names.size());
  h.LongestIndexName = static_cast<uint8_t>(longest);
  h.TextWidth = 58;
  h.WindowKind = kind;
  Bytes file(34);
  help::EncodeHelpHeader(h, file.data());
  // This order must agree with the sum that gave the text positions, or the records would point
  // into the wrong part.
  for (const Bytes* part : {&offsets, &names, &index, &records, &texts})
    file.insert(file.end(), part->begin(), part->end());
  return file;
}

// A cross-reference to topic 2 with its visible text.
std::string XrefTo2(const std::string& text) { return std::string{'\x04', '\x02', '\0', '\x05'} + text + '\x05'; }

const std::vector<Topic> Topics = {
    {"Contents", "The contents.\rSee " + XrefTo2("Editing") + ".\r"},
    {"Editing", "How to edit records.\r"},
    {"Printing", "How to print records.\r"},
};

class HelpGlueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string t = (fs::temp_directory_path() / "helpglue-XXXXXX").string();
    dir_ = mkdtemp(t.data());
    kit::SetBackend(&screen_);
    savedPath_ = HelpFilePath;
    HelpFilePath = dir_ + "/VESMARA.HLP";
  }
  void TearDown() override {
    HelpFilePath = savedPath_;
    kit::stack::Clear();
    // screen_ goes before session_: the session's end must not draw into it.
    kit::SetBackend(&*session_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  void WriteHelp(uint8_t kind, const std::vector<Topic>& topics = Topics) {
    const Bytes b = HelpFileBytes(topics, kind);
    std::ofstream(HelpFilePath, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  }

  kit::HeadlessSession session_;
  RecordingBackend screen_;
  std::string dir_, savedPath_;
};

TEST_F(HelpGlueTest, MissingHelpFileShowsTheMessageEveryTime) {
  for (int i = 0; i < 3; ++i) {
    screen_.screens.clear();
    screen_.Keys({kit::key::Enter});
    HelpHook(nullptr, 2);
    EXPECT_TRUE(screen_.Showed("Could not locate the file " + HelpFilePath + "."));
    EXPECT_FALSE(HelpBeingServed());
  }
  EXPECT_TRUE(kit::stack::Windows().empty() || std::none_of(kit::stack::Windows().begin(), kit::stack::Windows().end(),
                                                            [](kit::RawWindow* w) { return w->IsShown(); }));
}

TEST_F(HelpGlueTest, WindowKindChoosesThePagedOrTheScrollingWindow) {
  for (uint8_t kind : {0, 1}) {
    WriteHelp(kind);
    const std::unique_ptr<help::HelpWindow> w = OpenHelpWindow(PopupColors);
    ASSERT_NE(w, nullptr);
    if (kind == 0)
      EXPECT_NE(dynamic_cast<help::TopicPageWindow*>(w.get()), nullptr);
    else
      EXPECT_NE(dynamic_cast<help::TopicScrollWindow*>(w.get()), nullptr);
  }
}

TEST_F(HelpGlueTest, HelpKeyInADialogOpensItsTopicAndReturnsToIt) {
  for (uint8_t kind : {0, 1}) {
    WriteHelp(kind);
    InstallHelpHooks();
    std::unique_ptr<kit::InteractiveWindow> dialog(kit::InteractiveWindow::Create(
        20, 8, 60, 12, kit::DefaultColorScheme(), kit::DefaultWindowOptions | kit::wFramed, &kit::DialogReader()));
    ASSERT_NE(dialog, nullptr);
    dialog->SetHelpIndex(3);
    dialog->WriteAt(2, 2, "The dialog", 0x1F);
    screen_.screens.clear();
    screen_.Keys({kit::key::F1, kit::key::Esc, kit::key::Esc});
    EXPECT_EQ(dialog->Run(), kit::CmdQuit);
    EXPECT_TRUE(screen_.Showed("How to print records.")) << int(kind);
    EXPECT_TRUE(screen_.Showed(" Printing "));
    EXPECT_FALSE(HelpBeingServed());
    session_.Refresh();
    EXPECT_NE(screen_.Dump().find("The dialog"), std::string::npos);
    EXPECT_EQ(screen_.Dump().find("How to print"), std::string::npos);
  }
}

TEST_F(HelpGlueTest, IndexLeadsToATopicAndEscapeLeavesHelp) {
  for (uint8_t kind : {0, 1}) {
    WriteHelp(kind);
    screen_.screens.clear();
    // The index; Down, Enter: "Editing"; Escape leaves help altogether.
    screen_.Keys({kit::key::Down, kit::key::Enter, kit::key::Esc});
    HelpHook(nullptr, 0);
    EXPECT_TRUE(screen_.Showed(" Topic Index "));
    EXPECT_TRUE(screen_.Showed("How to edit records.")) << int(kind);
    EXPECT_EQ(screen_.Pending(), 0u);
    EXPECT_FALSE(HelpBeingServed());
  }
}

TEST_F(HelpGlueTest, ManyRequestsInARowEachFreeTheirWindow) {
  WriteHelp(1);
  const size_t windows = kit::stack::Windows().size();
  for (int i = 0; i < 50; ++i) {
    screen_.Keys({kit::key::Esc});
    HelpHook(nullptr, 1);
    ASSERT_FALSE(HelpBeingServed());
  }
  EXPECT_EQ(kit::stack::Windows().size(), windows);
  EXPECT_TRUE(screen_.Showed("The contents."));
}

// Help text in the popup scheme: highlighted words, cross-references, the selected one
// and the index's selection each stand out from the plain text, in colour and in mono.
TEST_F(HelpGlueTest, HighlightsCrossReferencesAndTheIndexSelectionStandOut) {
  const std::vector<Topic> topics = {
      {"Contents",
       "\x01"
       "Bold\x01 plain " +
           XrefTo2("Editing") + " " + XrefTo2("Again") + "\r"},
      {"Editing", "How to edit records.\r"},
  };
  struct Case {
    bool color;
    uint8_t plain, highlighted, xref, selectedXref, indexSelected;
  };
  for (const Case& c : {Case{true, 0x70, 0x74, 0x71, 0x1F, 0x1F}, Case{false, 0x07, 0x0F, 0x01, 0x70, 0x70}}) {
    kit::SetColorScreen(c.color);
    for (uint8_t kind : {0, 1}) {
      SCOPED_TRACE(std::string(c.color ? "colour" : "mono") + (kind ? ", scrolling" : ", paged"));
      WriteHelp(kind, topics);
      screen_.waits.clear();
      screen_.Keys({kit::key::Esc});
      HelpHook(nullptr, 1);
      ASSERT_FALSE(screen_.waits.empty());
      // Text from column 11 of row 4: "Bold plain Editing Again".
      const RecordingBackend::Wait& topic = screen_.waits.back();
      EXPECT_EQ(topic.Attr(11, 4), c.highlighted);
      EXPECT_EQ(topic.Attr(16, 4), c.plain);
      // The paged window selects its first cross-reference; the scrolling one shows its
      // cursor instead.
      EXPECT_EQ(topic.Attr(22, 4), kind == 0 ? c.selectedXref : c.xref);
      EXPECT_EQ(topic.Attr(30, 4), c.xref);
      screen_.waits.clear();
      screen_.Keys({kit::key::Esc});
      HelpHook(nullptr, 0);
      ASSERT_FALSE(screen_.waits.empty());
      const RecordingBackend::Wait& index = screen_.waits.back();
      EXPECT_EQ(index.Attr(12, 4), c.indexSelected);  // " Contents "
      EXPECT_EQ(index.Attr(12, 5), c.plain);          // " Editing "
    }
  }
  kit::SetColorScreen(true);
}

// A click on the zoom mark grows the window under the pointer: its release belongs to
// the zoom and neither moves the cursor nor follows the cross-reference now under it.
TEST_F(HelpGlueTest, ReleaseOfAZoomClickDoesNothingInTheGrownWindow) {
  // Zoomed, the interior is columns 2..79 and rows 2..24; the zoom mark at (71, 3) then
  // lies on text character 69 of the second line.
  const std::vector<Topic> topics = {
      {"Contents", "The contents.\r" + std::string(68, '.') + XrefTo2("Editing") + "\r"},
      {"Editing", "How to edit records.\r"},
  };
  for (uint8_t kind : {0, 1}) {
    SCOPED_TRACE(kind ? "scrolling" : "paged");
    WriteHelp(kind, topics);
    screen_.screens.clear();
    screen_.waits.clear();
    screen_.PushWait();
    screen_.PushClick(71, 3);
    screen_.Keys({kit::key::Esc});
    HelpHook(nullptr, 1);
    EXPECT_TRUE(screen_.Showed("The contents."));
    EXPECT_FALSE(screen_.Showed("How to edit records."));
    ASSERT_FALSE(screen_.waits.empty());
    const RecordingBackend::Wait& last = screen_.waits.back();
    EXPECT_EQ(last.Attr(3, 1), 0x7A);  // zoomed: the close mark at the screen's edge
    if (kind == 1) {                   // the text cursor stays on the text's first character
      EXPECT_EQ(last.cursor.column, 3);
      EXPECT_EQ(last.cursor.row, 2);
    }
  }
}

TEST_F(HelpGlueTest, CloseBoxEndsTheRequest) {
  WriteHelp(0);
  // The close box sits on the frame's top line, third cell: screen column 11, row 3.
  screen_.PushWait();
  screen_.PushClick(11, 3);
  screen_.Keys({kit::key::Enter});  // would follow a cross-reference if help were still open
  HelpHook(nullptr, 1);
  EXPECT_FALSE(HelpBeingServed());
  EXPECT_GE(screen_.Pending(), 1u);
}

}  // namespace
