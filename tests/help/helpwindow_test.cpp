// What both help windows share: the help key set, the bounded history, a damaged topic
// that sends the window back to the one before, and a resize of the window.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "help/topicpage.h"
#include "help/topicscroll.h"
#include "kit/errors.h"
#include "kit/headless.h"
#include "kit/keys.h"
#include "kit/mouse.h"
#include "kit/window.h"
#include "platform/core/le.h"
#include "tools/helpc/helpcompiler.h"

namespace {

namespace fs = std::filesystem;
using namespace kit::key;

std::vector<uint16_t> Errors;
void RecordError(uint16_t& code, const std::string&) { Errors.push_back(code); }

class HelpWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string t = (fs::temp_directory_path() / "helpwin-XXXXXX").string();
    dir_ = mkdtemp(t.data());
    Errors.clear();
  }
  void TearDown() override {
    kit::stack::Clear();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string Write(const std::string& source, size_t cut = 0) {
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_TRUE(helpc::CompileHelp(source, bytes, error)) << error;
    if (cut > 0) bytes.resize(bytes.size() - cut);
    const std::string path = dir_ + "/TEST.HLP";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  template <typename W>
  std::unique_ptr<W> Open(const std::string& path, int rows) {
    std::unique_ptr<W> w(W::Create(10, 4, 50, 3 + rows, kit::DefaultColorScheme(),
                                   kit::DefaultWindowOptions | kit::wFramed, path, kit::VerticalLayout, 3));
    if (w) w->SetErrorHandler(RecordError);
    return w;
  }
  void Run(help::HelpWindow& w, std::initializer_list<uint16_t> keys) {
    session_->PushKeys(keys);
    session_->PushKey(Esc);
    w.Run();
  }

  // Declared first and so destroyed last, after the other members of the fixture.
  kit::HeadlessSession session_;
  std::string dir_;
};

TEST_F(HelpWindowTest, HelpKeysGiveTheirCommands) {
  kit::CommandReader& reader = help::HelpCommandReader();
  const struct {
    std::vector<uint16_t> keys;
    uint8_t command;
  } cases[] = {
      {{Up}, kit::CmdUp},
      {{kit::CtrlKey('E')}, kit::CmdUp},
      {{Down}, kit::CmdDown},
      {{kit::CtrlKey('X')}, kit::CmdDown},
      {{Left}, kit::CmdLeft},
      {{Right}, kit::CmdRight},
      {{PgUp}, kit::CmdPageUp},
      {{kit::CtrlKey('C')}, kit::CmdPageDown},
      {{kit::CtrlKey('Q'), kit::CtrlKey('S')}, kit::CmdHome},
      {{kit::CtrlKey('Q'), kit::CtrlKey('D')}, kit::CmdEnd},
      {{CtrlHome}, kit::CmdScreenTop},
      {{CtrlEnd}, kit::CmdScreenBottom},
      {{CtrlPgUp}, kit::CmdFirstPage},
      {{kit::CtrlKey('Q'), kit::CtrlKey('C')}, kit::CmdLastPage},
      {{kit::CtrlKey('W')}, kit::CmdScrollUp},
      {{kit::CtrlKey('Z')}, kit::CmdScrollDown},
      {{kit::CtrlKey('A')}, kit::CmdWordLeft},
      {{CtrlRight}, kit::CmdWordRight},
      {{Tab}, help::CmdNextXref},
      {{ShiftTab}, help::CmdPrevXref},
      {{Enter}, kit::CmdAccept},
      {{Esc}, kit::CmdQuit},
      {{F1}, help::CmdHelpIndex},
      {{AltF1}, help::CmdHelpBack},
  };
  for (const auto& c : cases) {
    for (uint16_t k : c.keys) session_->PushKey(k);
    EXPECT_EQ(reader.ReadCommand(), c.command) << kit::KeyName(c.keys[0]);
  }
}

TEST_F(HelpWindowTest, HistoryKeepsTheLatestTwentyPositions) {
  auto w = Open<help::TopicPageWindow>(Write(".kind 0\n.topic 1 One\nText.\n"), 5);
  ASSERT_NE(w, nullptr);
  // Showing the same topic again adds a position too; otherwise 25 calls could not fill the
  // history. The count must stop at the limit.
  for (int i = 0; i < 25; ++i) w->ShowTopic(1);
  EXPECT_EQ(w->HistoryCount(), help::HelpHistorySize);
}

TEST_F(HelpWindowTest, DamagedTopicSendsTheWindowBackToThePreviousOne) {
  const std::string source =
      ".kind 0\n.topic 1 One\nSee {two|2}.\n.topic 2 Two\n"
      "A long text that the cut file loses part of, so its topic cannot be read.\n";
  for (bool scrolling : {false, true}) {
    Errors.clear();
    const std::string path = Write(source, 8);
    std::unique_ptr<help::HelpWindow> w;
    if (scrolling)
      w = Open<help::TopicScrollWindow>(path, 5);
    else
      w = Open<help::TopicPageWindow>(path, 5);
    ASSERT_NE(w, nullptr);
    w->ShowTopic(1);
    // Tab (or nothing, paged: the first is selected already), Enter: topic 2 fails.
    session_->PushKeys({Tab, Enter});
    EXPECT_EQ(w->Run(), kit::CmdError);
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_GT(Errors[0], help::HelpIoBase);
    EXPECT_EQ(w->CurrentTopic(), 1);
    // The next run shows topic 1 again.
    Run(*w, {});
    EXPECT_EQ(w->CurrentTopic(), 1);
    session_.Flush();
    EXPECT_NE(session_->Row(4).find("See two."), std::string::npos) << scrolling;
  }
}

TEST_F(HelpWindowTest, ResizeRecutsPagesAndReanchorsTheScrolledView) {
  std::string source = ".kind 0\n.topic 1 Long\n";
  // Nine lines in three rows fill exactly three pages, which puts the end of the text right on a
  // page break.
  for (int i = 1; i <= 9; ++i) source += "Line " + std::to_string(i) + "\n";
  auto page = Open<help::TopicPageWindow>(Write(source), 3);
  ASSERT_NE(page, nullptr);
  page->ShowTopic(1);
  Run(*page, {End});
  EXPECT_EQ(page->PageCount(), 3);  // a break at the text's end makes no empty page
  EXPECT_EQ(page->CurrentPage(), 3);
  // Rows 4 to 15 are twelve lines, enough for the nine of the topic. Page 3 no longer exists then,
  // so the current page has to change along with the count.
  ASSERT_TRUE(page->SetBounds(10, 4, 50, 15));
  page->DrawTopic();
  EXPECT_EQ(page->PageCount(), 1);
  EXPECT_EQ(page->CurrentPage(), 1);
  // Closes the file before Write() below puts a new one under the same name.
  page.reset();

  auto scroll = Open<help::TopicScrollWindow>(Write(source), 3);
  ASSERT_NE(scroll, nullptr);
  scroll->ShowTopic(1);
  Run(*scroll, {CtrlPgDn});
  EXPECT_EQ(scroll->TopLine(), scroll->LineCount() - 3);
  // Growing at the end keeps the last line on the last row.
  ASSERT_TRUE(scroll->SetBounds(10, 4, 50, 8));
  scroll->DrawTopic();
  EXPECT_EQ(scroll->TopLine(), scroll->LineCount() - 5);
}

TEST_F(HelpWindowTest, IndexWithoutEntriesOrWithoutKeptTables) {
  const std::string source = ".kind 0\n.topic 1 One\nSee the {index|0}.\n.topic 2 Two\nText.\n";
  std::vector<uint8_t> bytes;
  std::string error;
  ASSERT_TRUE(helpc::CompileHelp(source, bytes, error)) << error;
  // Without kept tables the index reads each name from the file.
  {
    const std::string path = Write(source);
    std::unique_ptr<help::TopicPageWindow> w(
        help::TopicPageWindow::Create(10, 4, 50, 8, kit::DefaultColorScheme(), kit::DefaultWindowOptions | kit::wFramed,
                                      path, kit::VerticalLayout, help::hoIndexCommand));
    ASSERT_NE(w, nullptr);
    w->ShowTopic(0);
    session_->PushKeys({Down, Enter});
    EXPECT_EQ(w->Run(), kit::CmdAccept);
    EXPECT_EQ(w->ChosenTopic(), 2);
    EXPECT_FALSE(w->File().TablesLoaded());
    session_.Flush();
    EXPECT_NE(session_->Row(5).find(" Two "), std::string::npos);
  }
  // The same file with the index list taken out: F1 in a topic does nothing.
  help::HelpFileHeader h = help::DecodeHelpHeader(bytes.data());
  const uint32_t listAt = help::HelpSectionPlace(h, 3).Offset, listSize = 2u * h.IndexCount;
  bytes.erase(bytes.begin() + listAt, bytes.begin() + listAt + listSize);
  for (uint16_t t = 0; t < h.TopicCount; ++t) {
    uint8_t* record = bytes.data() + listAt + 6u * t;
    platform::PutU32(record, platform::GetU32(record) - listSize);
  }
  h.IndexCount = 0;
  help::EncodeHelpHeader(h, bytes.data());
  const std::string path = dir_ + "/NOINDEX.HLP";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  auto w = Open<help::TopicPageWindow>(path, 5);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->Options16() & help::hoIndexCommand, 0);
  w->ShowTopic(1);
  Run(*w, {F1});
  EXPECT_EQ(w->CurrentTopic(), 1);
  EXPECT_TRUE(w->InTopicView());
  // Its cross-reference to the index shows the empty index; Escape leaves.
  session_->PushKeys({Enter, Enter, Esc});
  EXPECT_EQ(w->Run(), kit::CmdQuit);
  EXPECT_TRUE(Errors.empty());
}

// The program's own help text, shown in both kinds of window: every topic pages or
// scrolls to its end and follows its cross-references without an error.
TEST_F(HelpWindowTest, ProgramHelpTextWorksInBothWindows) {
  const fs::path text = VESMARA_HELP_SOURCE;
  std::ifstream in(text, std::ios::binary);
  ASSERT_TRUE(in) << text;
  std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const char* kind : {".kind 0", ".kind 1"}) {
    std::string s = source;
    const size_t at = s.find(".kind ");
    ASSERT_NE(at, std::string::npos);
    s.replace(at, 7, kind);
    const std::string path = Write(s);
    std::unique_ptr<help::HelpWindow> w;
    if (kind[6] == '0')
      w = help::TopicPageWindow::Create(10, 4, 70, 22, kit::DefaultColorScheme(),
                                        kit::DefaultWindowOptions | kit::wFramed, path, kit::VerticalLayout, 3);
    else
      w = help::TopicScrollWindow::Create(10, 4, 70, 22, kit::DefaultColorScheme(),
                                          kit::DefaultWindowOptions | kit::wFramed, path, kit::VerticalLayout, 3);
    ASSERT_NE(w, nullptr) << kit::LastCreateError();
    w->SetErrorHandler(RecordError);
    const uint16_t topics = w->File().TopicCount();
    ASSERT_GT(topics, 0);
    for (uint16_t t = 1; t <= topics; ++t) {
      std::string name;
      w->File().TopicName(t, name);
      if (name.empty()) continue;  // a number the help text leaves free
      ASSERT_EQ(w->ShowTopic(t), 0);
      Run(*w, {PgDn, Tab, Tab, ShiftTab, CtrlPgDn, End, CtrlPgUp, Tab, Enter, AltF1});
    }
    EXPECT_TRUE(Errors.empty()) << kind << " error " << (Errors.empty() ? 0 : Errors[0]);
  }
}

}  // namespace
