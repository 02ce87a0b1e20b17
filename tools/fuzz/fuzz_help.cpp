// libFuzzer target: arbitrary bytes as the help file, opened in both help windows as the
// help glue opens them, on a headless screen. Each window shows the topic index and the
// first topics, and a scripted user turns pages, moves between and follows
// cross-references, scrolls sideways, goes back, asks for the index, drags the window,
// zooms and clicks.
// Every topic is expanded, laid out and drawn; a hang is a fault (the time-out), and so
// is a loop that keeps reading Escape (the headless back end stops it).
//
// VESMARA_FUZZ_SEEDS=<folder> writes a seed corpus there before fuzzing starts: the
// program's help text compiled for either window, and small texts of every code.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "help/topicpage.h"
#include "help/topicscroll.h"
#include "kit/headless.h"
#include "kit/keys.h"
#include "kit/window.h"
#include "tools/fuzz/fuzz_support.h"
#include "tools/helpc/helpcompiler.h"

namespace {

std::string Folder;
std::string HelpPath;

using fuzz_support::WriteFile;

void WriteSeeds(const std::string& seedFolder) {
  std::filesystem::create_directories(seedFolder);
  std::vector<std::string> sources;
#ifdef VESMARA_HELP_SOURCE
  std::ifstream in(VESMARA_HELP_SOURCE, std::ios::binary);
  const std::string program((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!program.empty()) {
    sources.push_back(program);
    std::string paged = program;
    const size_t at = paged.find(".kind 1");
    if (at != std::string::npos) paged.replace(at, 7, ".kind 0");
    sources.push_back(paged);
  }
#endif
  std::string small = ".width 30\n.kind 0\n.topic 1 One\n~1Bold~1 and {two|2}, {index|0}\n";
  for (int i = 0; i < 30; ++i) small += "line " + std::to_string(i) + " {two|2} {one|1}\n";
  small += ".page\nafter the break\n.topic 2 Two\nback to {one|1}\n";
  sources.push_back(small);
  std::string scrolling = small;
  scrolling.replace(scrolling.find(".kind 0"), 7, ".kind 1");
  sources.push_back(scrolling);
  int n = 0;
  for (const std::string& s : sources) {
    std::vector<uint8_t> bytes;
    std::string error;
    if (!helpc::CompileHelp(s, bytes, error)) continue;
    WriteFile(seedFolder + "/seed" + std::to_string(n++), bytes.data(), bytes.size());
  }
}

void IgnoreError(uint16_t&, const std::string&) {}

using namespace kit::key;

// What a user does in a topic: the keys of both windows, then leaving.
void TopicKeys(kit::HeadlessBackend& b) {
  b.PushKeys({PgDn,  Down,  Tab,       Tab,      ShiftTab, Right,    End,      CtrlPgDn, Up,    Left,
              Home,  PgUp,  CtrlRight, CtrlLeft, CtrlEnd,  CtrlHome, CtrlPgUp, Enter,    AltF1, Tab,
              Enter, Enter, AltF1,     F1,       Down,     Enter,    PgDn,     AltF1});
  for (int i = 0; i < 40; ++i) b.PushKey(Right);
  b.PushKeys({End, Down, Down, Tab, Enter, Esc});
}

// Runs one window as the help glue does, for a bounded number of rounds.
void RunLikeTheGlue(help::HelpWindow& w, kit::HeadlessBackend& b) {
  for (int round = 0; round < 6; ++round) {
    const uint8_t c = w.Run();
    if (c == kit::CmdAccept) {
      w.ShowTopic(w.ChosenTopic());
      TopicKeys(b);
    } else if (c == kit::CmdMouseDown || c == kit::CmdMouseSel) {
      if (w.HandleFrameClick() == kit::hsClose) break;
    } else if (c == kit::CmdQuit || c == kit::CmdError) {
      break;
    }
  }
}

void Exercise(bool scrolling) {
  kit::HeadlessSession session;
  const uint32_t options = kit::DefaultWindowOptions | kit::wFramed | kit::wResizeable;
  std::unique_ptr<help::HelpWindow> w;
  if (scrolling)
    w = help::TopicScrollWindow::Create(10, 4, 70, 22, kit::DefaultColorScheme(), options, HelpPath,
                                        kit::VerticalLayout, help::hoKeepTables | help::hoIndexCommand);
  else
    w = help::TopicPageWindow::Create(10, 4, 70, 22, kit::DefaultColorScheme(), options, HelpPath, kit::VerticalLayout,
                                      help::hoKeepTables | help::hoIndexCommand);
  if (!w) return;
  w->SetErrorHandler(IgnoreError);
  w->SetTopicHeader(1, 60, kit::hpTopCenter);
  w->TopicFrame().PutHeader("\x18", kit::hpFromTopRight, 0, 0, kit::ColorPair{0x70, 0x07});
  w->TopicFrame().PutHotSpotAt(kit::hsZoom, kit::hpFromTopRight, 0, 0);
  w->TopicFrame().AddScrollBar(kit::frRR);
  if (scrolling) w->TopicFrame().AddScrollBar(kit::frBB);

  // The index: down a few entries and choose one.
  w->ShowTopic(0);
  session->PushKeys({Down, Down, End, Home, Down, Enter});
  RunLikeTheGlue(*w, *session);

  const uint16_t topics = w->File().TopicCount();
  for (uint16_t t = 1; t <= topics && t <= 6; ++t) {
    w->ShowTopic(t);
    // Clicks in the text and on the scroll bar, the zoom and its release, then keys.
    session->PushClick(12, 5);
    session->PushClick(12, 5);
    session->PushClick(71, 10);
    session->PushDrag(40, 3, 30, 9);
    session->PushClick(71, 3);
    session->PushKeys({Down, Down});
    session->PushClick(20, 6);
    session->PushClick(20, 6);
    TopicKeys(*session);
    RunLikeTheGlue(*w, *session);
  }
  // A topic beyond the file's count and the last one.
  w->ShowTopic(static_cast<uint16_t>(topics + 1));
  w->ShowTopic(topics);
  TopicKeys(*session);
  RunLikeTheGlue(*w, *session);
  session->ClearInput();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Folder = fuzz_support::MakeScratchFolder();
  HelpPath = Folder + "/VESMARA.HLP";
  if (const char* seeds = std::getenv("VESMARA_FUZZ_SEEDS")) WriteSeeds(seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WriteFile(HelpPath, data, size);
  Exercise(false);
  Exercise(true);
  return 0;
}
