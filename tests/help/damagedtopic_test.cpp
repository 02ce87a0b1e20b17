// Damaged topic texts in both help windows: a text that runs to the end of a full-size
// buffer, with a cross-reference code on its last bytes, once made every walk wrap its
// 16-bit offset to the text's start and run for ever. Each window must report the topic
// and give control back; a text that ends before the damage is shown as it is.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "help/topicpage.h"
#include "help/topicscroll.h"
#include "kit/errors.h"
#include "kit/headless.h"
#include "kit/keys.h"
#include "kit/window.h"
#include "platform/core/le.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

std::vector<uint16_t> Errors;
void RecordError(uint16_t& code, const std::string&) { Errors.push_back(code); }

// One topic named "Damaged", text buffer of 65535 bytes; the text is given expanded and
// stored with the nibble table 0 'a', 1 'b', 2 cross-reference, 3 end, 4 line end.
Bytes HelpFileWith(const Bytes& text, uint8_t kind) {
  const uint8_t table[16] = {'a', 'b', help::TextXref, help::TextEnd, help::TextLineEnd};
  std::vector<int> nibbles;
  for (uint8_t c : text) {
    int n = 0;
    while (n < 5 && table[n] != c) ++n;
    EXPECT_LT(n, 5) << int(c);
    nibbles.push_back(n);
  }
  Bytes packed((nibbles.size() + 1) / 2, 0);
  for (size_t i = 0; i < nibbles.size(); ++i) packed[i / 2] |= static_cast<uint8_t>(nibbles[i] << (i % 2 ? 4 : 0));

  const std::string name = "Damaged";
  help::HelpFileHeader h;
  for (int i = 0; i < 4; ++i) h.Signature[i] = help::HelpSignature[i];
  h.TopicCount = 1;
  h.TextBufferSize = 0xFFFF;
  h.IndexCount = 1;
  h.NameBlockSize = static_cast<uint16_t>(name.size() + 1);
  h.LongestIndexName = static_cast<uint8_t>(name.size());
  h.TextWidth = 38;
  h.WindowKind = kind;
  std::copy(table, table + 16, h.NibbleTable);
  Bytes f(help::HelpHeaderSize);
  help::EncodeHelpHeader(h, f.data());
  f.push_back(0);  // the name's offset
  f.push_back(0);
  f.push_back(help::StoredNameLength(name.size(), true));
  for (char c : name) f.push_back(static_cast<uint8_t>(~static_cast<uint8_t>(c)));
  f.push_back(1);  // the index lists topic 1
  f.push_back(0);
  uint8_t record[6];
  platform::PutU32(record, static_cast<uint32_t>(f.size() + 6));
  platform::PutU16(record + 4, static_cast<uint16_t>(packed.size()));
  f.insert(f.end(), record, record + 6);
  f.insert(f.end(), packed.begin(), packed.end());
  return f;
}

class DamagedTopicTest : public ::testing::TestWithParam<uint8_t> {
 protected:
  void SetUp() override {
    std::string t = (fs::temp_directory_path() / "helpdamage-XXXXXX").string();
    dir_ = mkdtemp(t.data());
    Errors.clear();
  }
  void TearDown() override {
    window_.reset();
    kit::stack::Clear();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  help::HelpWindow* Open(const Bytes& text) {
    const Bytes bytes = HelpFileWith(text, GetParam());
    const std::string path = dir_ + "/DAMAGED.HLP";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    const uint32_t options = kit::DefaultWindowOptions | kit::wFramed;
    if (GetParam() == 0)
      window_ =
          help::TopicPageWindow::Create(10, 4, 50, 8, kit::DefaultColorScheme(), options, path, kit::VerticalLayout, 3);
    else
      window_ = help::TopicScrollWindow::Create(10, 4, 50, 8, kit::DefaultColorScheme(), options, path,
                                                kit::VerticalLayout, 3);
    if (window_) window_->SetErrorHandler(RecordError);
    return window_.get();
  }

  kit::HeadlessSession session_;
  std::string dir_;
  std::unique_ptr<help::HelpWindow> window_;
};

// 65533 characters, then a cross-reference code whose target runs past the buffer.
Bytes TextWrappingAtTheEnd() {
  Bytes text(65533, 'a');
  text.push_back(help::TextXref);
  return text;
}

TEST_P(DamagedTopicTest, TextRunningToTheBufferEndIsReportedAndTheWindowReturns) {
  help::HelpWindow* w = Open(TextWrappingAtTheEnd());
  ASSERT_NE(w, nullptr) << kit::LastCreateError();
  ASSERT_EQ(w->ShowTopic(1), 0);
  session_->PushKey(kit::key::Esc);
  EXPECT_EQ(w->Run(), kit::CmdError);
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_EQ(Errors[0], help::HelpNoTopicText);
  // The index still works after it.
  w->ShowTopic(0);
  session_->PushKey(kit::key::Esc);
  EXPECT_EQ(w->Run(), kit::CmdQuit);
}

TEST_P(DamagedTopicTest, WhatFollowsTheEndCodeIsNeverWalked) {
  // The same damage after an end code, and a cross-reference whose target bytes are
  // end codes: the text before the end is shown.
  Bytes text = {'a', 'b', help::TextLineEnd, 'b', help::TextXref, help::TextEnd, help::TextEnd, 'a', help::TextEnd};
  const Bytes tail = TextWrappingAtTheEnd();
  text.insert(text.end(), tail.begin() + static_cast<long>(text.size()), tail.end());
  help::HelpWindow* w = Open(text);
  ASSERT_NE(w, nullptr) << kit::LastCreateError();
  ASSERT_EQ(w->ShowTopic(1), 0);
  session_->PushKey(kit::key::Esc);
  EXPECT_EQ(w->Run(), kit::CmdQuit);
  EXPECT_TRUE(Errors.empty());
  session_.Flush();
  EXPECT_EQ(session_->Row(4).substr(10, 4), "ab  ");
  EXPECT_EQ(session_->Row(5).substr(10, 4), "ba  ");
  EXPECT_EQ(session_->Row(6).substr(10, 4), "    ");
}

INSTANTIATE_TEST_SUITE_P(BothWindows, DamagedTopicTest, ::testing::Values(uint8_t{0}, uint8_t{1}),
                         [](const auto& info) { return info.param == 0 ? "Paged" : "Scrolling"; });

}  // namespace
