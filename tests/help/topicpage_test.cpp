// The paged help window on a compiled help file: the index, pages, cross-reference
// selection and following, the history, the mouse, and construction errors.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "help/topicpage.h"
#include "kit/errors.h"
#include "kit/headless.h"
#include "kit/keys.h"
#include "kit/window.h"
#include "tools/helpc/helpcompiler.h"

namespace {

namespace fs = std::filesystem;
using help::TopicPageWindow;

std::vector<uint16_t> Errors;

// Plain text, cross-references and the selected one told apart by colour.
kit::ColorScheme HelpColors() {
  kit::ColorScheme s = kit::DefaultColorScheme();
  s[0] = {0x17, 0x07};
  s[28] = {0x30, 0x70};
  s[29] = {0x4F, 0x0F};
  return s;
}
void RecordError(uint16_t& code, const std::string&) { Errors.push_back(code); }

class PageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string t = (fs::temp_directory_path() / "helppage-XXXXXX").string();
    dir_ = mkdtemp(t.data());
    Errors.clear();
  }
  void TearDown() override {
    window_.reset();
    kit::stack::Clear();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string Compile(const std::string& source) {
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_TRUE(helpc::CompileHelp(source, bytes, error)) << error;
    const std::string path = dir_ + "/TEST.HLP";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  // Interior 10..50 x 4..(3 + rows).
  TopicPageWindow* Open(const std::string& source, int rows = 5) {
    window_ = TopicPageWindow::Create(10, 4, 50, 3 + rows, HelpColors(), kit::DefaultWindowOptions | kit::wFramed,
                                      Compile(source), kit::VerticalLayout, 3);
    if (window_) window_->SetErrorHandler(RecordError);
    return window_.get();
  }
  std::string Row(int interiorRow) {
    session_.Flush();
    return session_->Row(3 + interiorRow).substr(9, 41);
  }
  uint8_t AttrAt(int interiorCol, int interiorRow) {
    session_.Flush();
    return session_->Attr(9 + interiorCol, 3 + interiorRow);
  }

  kit::HeadlessSession session_;
  std::string dir_;
  std::unique_ptr<TopicPageWindow> window_;
};

const char* const Source =
    ".width 38\n.kind 0\n"
    ".topic 1 Contents\n"
    "Welcome to help.\n"
    "See {Editing|2} and {Printing|3}.\n"
    "Back to the {index|0}.\n"
    ".topic 2 Editing\n"
    "Edit line 1\nEdit line 2\nEdit line 3\nEdit line 4\nEdit line 5\n"
    "Edit line 6 {Printing|3}\nEdit line 7\n"
    ".topic 3 Printing\n"
    "Print it.\n";

TEST_F(PageTest, IndexListsEntriesInFileOrderAndChoosesOne) {
  TopicPageWindow* w = Open(Source);
  ASSERT_NE(w, nullptr) << kit::LastCreateError();
  EXPECT_EQ(w->ShowTopic(0), 0);
  session_->PushKeys({kit::key::Down, kit::key::Enter});
  EXPECT_EQ(w->Run(), kit::CmdAccept);
  EXPECT_EQ(w->ChosenTopic(), 2);
  EXPECT_NE(Row(1).find(" Contents "), std::string::npos);
  EXPECT_NE(Row(2).find(" Editing "), std::string::npos);
  EXPECT_NE(Row(3).find(" Printing "), std::string::npos);
  // Escape ends the index with 4 and keeps the choice.
  w->ShowTopic(0);
  session_->PushKeys({kit::key::Down, kit::key::Esc});
  EXPECT_EQ(w->Run(), kit::CmdQuit);
  EXPECT_EQ(w->ChosenTopic(), 2);
}

TEST_F(PageTest, FollowsCrossReferenceAndComesBackThroughHistory) {
  TopicPageWindow* w = Open(Source);
  ASSERT_NE(w, nullptr);
  w->ShowTopic(1);
  session_->PushKeys({kit::key::Esc});
  EXPECT_EQ(w->Run(), kit::CmdQuit);
  EXPECT_NE(Row(1).find("Welcome to help."), std::string::npos);
  // The first cross-reference of the page is selected without a key.
  EXPECT_EQ(w->SelectedXref(), 1);
  EXPECT_EQ(AttrAt(6, 2), 0x4F);   // "Editing", selected
  EXPECT_EQ(AttrAt(18, 2), 0x30);  // "Printing"
  EXPECT_EQ(AttrAt(2, 2), 0x17);
  // Tab, Enter: topic 3; Alt-F1: back to topic 1 with the second one selected.
  session_->PushKeys({kit::key::Tab, kit::key::Enter, kit::key::Esc});
  w->Run();
  EXPECT_EQ(w->CurrentTopic(), 3);
  EXPECT_NE(Row(1).find("Print it."), std::string::npos);
  session_->PushKeys({kit::key::AltF1, kit::key::Esc});
  w->Run();
  EXPECT_EQ(w->CurrentTopic(), 1);
  EXPECT_EQ(w->SelectedXref(), 2);
  // Tab wraps from the page's last cross-reference to its first.
  session_->PushKeys({kit::key::Tab, kit::key::Tab, kit::key::Esc});
  w->Run();
  EXPECT_EQ(w->SelectedXref(), 1);
  EXPECT_TRUE(Errors.empty());
}

TEST_F(PageTest, PagesTurnAndStopAtTheEnds) {
  TopicPageWindow* w = Open(Source, 3);
  ASSERT_NE(w, nullptr);
  w->ShowTopic(2);
  session_->PushKeys({kit::key::PgDn, kit::key::Esc});
  w->Run();
  EXPECT_EQ(w->PageCount(), 3);
  EXPECT_EQ(w->CurrentPage(), 2);
  EXPECT_NE(Row(1).find("Edit line 4"), std::string::npos);
  // The new page's cross-reference is selected at once.
  EXPECT_EQ(w->SelectedXref(), 1);
  session_->PushKeys({kit::key::PgDn, kit::key::PgDn, kit::key::Esc});
  w->Run();
  EXPECT_EQ(w->CurrentPage(), 3);
  EXPECT_NE(Row(1).find("Edit line 7"), std::string::npos);
  EXPECT_EQ(Row(2).find_first_not_of(' '), std::string::npos);
  session_->PushKeys({kit::key::Home, kit::key::Esc});
  w->Run();
  EXPECT_EQ(w->CurrentPage(), 1);
  EXPECT_EQ(w->SelectedXref(), 0);  // page 1 has none
}

TEST_F(PageTest, LongTopicKeepsTwentyPagesAndLeadingBreakMakesNoEmptyPage) {
  std::string source = ".width 20\n.kind 0\n.topic 1 Long\n.page\n";
  // 75 lines at three to a page would need 25 pages, more than the window keeps.
  for (int i = 1; i <= 25 * 3; ++i) source += "Line " + std::to_string(i) + "\n";
  TopicPageWindow* w = Open(source, 3);
  ASSERT_NE(w, nullptr);
  w->ShowTopic(1);
  session_->PushKeys({kit::key::Esc});
  w->Run();
  EXPECT_NE(Row(1).find("Line 1 "), std::string::npos);
  EXPECT_EQ(w->PageCount(), 20);
  session_->PushKeys({kit::key::CtrlPgDn, kit::key::PgDn, kit::key::Esc});
  w->Run();
  EXPECT_EQ(w->CurrentPage(), 20);
  EXPECT_NE(Row(1).find("Line 58"), std::string::npos);
}

TEST_F(PageTest, IndexFromTopicChoosesOrGoesBack) {
  TopicPageWindow* w = Open(Source);
  ASSERT_NE(w, nullptr);
  w->ShowTopic(1);
  // The cross-reference to 0 opens the index; Enter there shows the chosen topic.
  session_->PushKeys(
      {kit::key::Tab, kit::key::Tab, kit::key::Enter, kit::key::Down, kit::key::Down, kit::key::Enter, kit::key::Esc});
  w->Run();
  EXPECT_EQ(w->CurrentTopic(), 3);
  EXPECT_TRUE(w->InTopicView());
  // F1 then Alt-F1 returns to the same page and cross-reference.
  session_->PushKeys({kit::key::AltF1, kit::key::Esc});
  w->Run();
  EXPECT_EQ(w->CurrentTopic(), 1);
  const int selected = w->SelectedXref();
  session_->PushKeys({kit::key::F1, kit::key::AltF1, kit::key::Esc});
  w->Run();
  EXPECT_EQ(w->CurrentTopic(), 1);
  EXPECT_EQ(w->SelectedXref(), selected);
  // F1 then Escape leaves help altogether.
  session_->PushKeys({kit::key::F1, kit::key::Esc});
  EXPECT_EQ(w->Run(), kit::CmdQuit);
}

TEST_F(PageTest, MouseSelectsFirstAndFollowsOnSecondClick) {
  TopicPageWindow* w = Open(Source);
  ASSERT_NE(w, nullptr);
  w->ShowTopic(1);
  // "Printing" on interior row 2 starts at interior column 18 (screen 27).
  session_->PushClick(28, 5);
  session_->PushKeys({kit::key::Esc});
  w->Run();
  EXPECT_EQ(w->CurrentTopic(), 1);
  EXPECT_EQ(w->SelectedXref(), 2);
  session_->PushClick(28, 5);
  session_->PushKeys({kit::key::Esc});
  w->Run();
  EXPECT_EQ(w->CurrentTopic(), 3);
  // A click on plain text changes nothing.
  session_->PushClick(12, 4);
  session_->PushKeys({kit::key::Esc});
  w->Run();
  EXPECT_EQ(w->CurrentTopic(), 3);
}

TEST_F(PageTest, TopicOutOfRangeAndConstructionErrors) {
  TopicPageWindow* w = Open(Source);
  ASSERT_NE(w, nullptr);
  const size_t before = w->HistoryCount();
  EXPECT_EQ(w->ShowTopic(4), help::HelpNoTopicText);
  EXPECT_EQ(w->HistoryCount(), before);
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_EQ(Errors[0], help::HelpNoTopicText);

  const auto create = [&](const std::string& path) {
    return std::unique_ptr<TopicPageWindow>(TopicPageWindow::Create(10, 4, 50, 8, kit::DefaultColorScheme(),
                                                                    kit::DefaultWindowOptions | kit::wFramed, path,
                                                                    kit::VerticalLayout, 3));
  };
  EXPECT_EQ(create(dir_ + "/NONE.HLP"), nullptr);
  EXPECT_EQ(kit::LastCreateError(), help::HelpNotFound);
  const std::string bad = dir_ + "/BAD.HLP";
  std::ofstream(bad, std::ios::binary) << std::string(40, 'x');
  EXPECT_EQ(create(bad), nullptr);
  EXPECT_EQ(kit::LastCreateError(), help::HelpBadSignature);
}

TEST_F(PageTest, FindTopicWrapsAndSkipsUnmarkedNames) {
  TopicPageWindow* w = Open(Source);
  ASSERT_NE(w, nullptr);
  std::vector<std::string> seen;
  static std::vector<std::string>* sink;
  sink = &seen;
  const auto match = [](const std::string& name, const void*, help::HelpWindow&) {
    sink->push_back(name);
    return false;
  };
  EXPECT_EQ(w->FindTopic(2, true, nullptr, match), 0);
  EXPECT_EQ(seen, (std::vector<std::string>{"Printing", "Contents"}));
  seen.clear();
  w->FindTopic(2, false, nullptr, match);
  EXPECT_EQ(seen, (std::vector<std::string>{"Printing"}));
  // A start beyond the last topic: with wrap every topic once, without it none.
  for (const uint16_t start : {4, 200, 0xFFFF}) {
    seen.clear();
    EXPECT_EQ(w->FindTopic(start, true, nullptr, match), 0);
    EXPECT_EQ(seen, (std::vector<std::string>{"Contents", "Editing", "Printing"})) << start;
    seen.clear();
    EXPECT_EQ(w->FindTopic(start, false, nullptr, match), 0);
    EXPECT_TRUE(seen.empty()) << start;
  }
  const auto byName = [](const std::string& name, const void* data, help::HelpWindow&) {
    return name == *static_cast<const std::string*>(data);
  };
  EXPECT_EQ(w->FindTopicByName("Editing", byName), 2);
}

}  // namespace

namespace {

// Shrinking the window cuts the pages anew; the selected cross-reference may then stand
// on the next page. The selection moves to the shown page, and Down and Up, which walk
// the cross-references of the page, end.
TEST_F(PageTest, SelectionFollowsThePagesCutAnewAndVerticalStepsEnd) {
  TopicPageWindow* w =
      Open(".width 38\n.kind 0\n.topic 1 One\n{a|2} {b|2}\nx\ny\n          {c|2}\n.topic 2 Two\nTwo.\n");
  ASSERT_NE(w, nullptr);
  w->ShowTopic(1);
  session_->PushKeys({kit::key::Down, kit::key::Esc});
  w->Run();
  ASSERT_EQ(w->SelectedXref(), 3);
  ASSERT_EQ(w->PageCount(), 1);
  // Two rows: "c" goes to page 2, the page shown stays the first.
  ASSERT_TRUE(w->SetBounds(10, 4, 50, 5));
  session_->PushKeys({kit::key::Down, kit::key::Up, kit::key::Down, kit::key::Esc});
  EXPECT_EQ(w->Run(), kit::CmdQuit);
  EXPECT_EQ(w->PageCount(), 2);
  EXPECT_EQ(w->CurrentPage(), 1);
  EXPECT_EQ(w->Xref(w->SelectedXref()).Page, 1);
}

}  // namespace
