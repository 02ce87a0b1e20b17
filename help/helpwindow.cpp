#include "help/helpwindow.h"

#include <utility>

#include "kit/errors.h"
#include "kit/keys.h"
#include "kit/mouse.h"
#include "kit/screen.h"
#include "platform/core/createerror.h"

namespace help {

// A code equal to the innermost one closes it; a different code nests inside it. Codes 1, 2, 2, 1
// give depths 1, 2, 1, 0, while 1, 2, 1 ends at depth 3 because only the top is compared. Stack[0]
// stays plain text, and at depth 4 a new code is dropped, which keeps the index within Stack[5].
void TextPosition::ToggleAttribute(uint8_t code) {
  if (Depth > 0 && Stack[Depth] == code) {
    --Depth;
  } else if (Depth < 4) {
    ++Depth;
    Stack[Depth] = code;
  }
}

const std::vector<uint8_t>& HelpKeySet() {
  using namespace kit;
  static const std::vector<uint8_t> table = [] {
    KeySet s(nullptr, 0, HelpKeyRoom);
    const struct {
      std::vector<uint16_t> keys;
      uint8_t command;
    } entries[] = {
        {{key::Up}, CmdUp},
        {{CtrlKey('E')}, CmdUp},
        {{key::Down}, CmdDown},
        {{CtrlKey('X')}, CmdDown},
        {{key::Left}, CmdLeft},
        {{CtrlKey('S')}, CmdLeft},
        {{key::Right}, CmdRight},
        {{CtrlKey('D')}, CmdRight},
        {{key::PgUp}, CmdPageUp},
        {{CtrlKey('R')}, CmdPageUp},
        {{key::PgDn}, CmdPageDown},
        {{CtrlKey('C')}, CmdPageDown},
        {{key::Home}, CmdHome},
        {{CtrlKey('Q'), CtrlKey('S')}, CmdHome},
        {{key::End}, CmdEnd},
        {{CtrlKey('Q'), CtrlKey('D')}, CmdEnd},
        {{key::CtrlHome}, CmdScreenTop},
        {{CtrlKey('Q'), CtrlKey('E')}, CmdScreenTop},
        {{key::CtrlEnd}, CmdScreenBottom},
        {{CtrlKey('Q'), CtrlKey('X')}, CmdScreenBottom},
        {{key::CtrlPgUp}, CmdFirstPage},
        {{CtrlKey('Q'), CtrlKey('R')}, CmdFirstPage},
        {{key::CtrlPgDn}, CmdLastPage},
        {{CtrlKey('Q'), CtrlKey('C')}, CmdLastPage},
        {{CtrlKey('W')}, CmdScrollUp},
        {{CtrlKey('Z')}, CmdScrollDown},
        {{key::CtrlLeft}, CmdWordLeft},
        {{CtrlKey('A')}, CmdWordLeft},
        {{key::CtrlRight}, CmdWordRight},
        {{CtrlKey('F')}, CmdWordRight},
        {{key::Tab}, CmdNextXref},
        {{key::ShiftTab}, CmdPrevXref},
        {{key::Enter}, CmdAccept},
        {{key::Esc}, CmdQuit},
        {{key::F1}, CmdHelpIndex},
        {{key::AltF1}, CmdHelpBack},
        {{mousekey::LeftRelease}, CmdMouseSel},
        {{mousekey::RightRelease}, CmdQuit},
    };
    for (const auto& e : entries) {
      std::vector<uint8_t> bytes;
      for (uint16_t k : e.keys) {
        const std::vector<uint8_t> kb = KeyBytes(k);
        bytes.insert(bytes.end(), kb.begin(), kb.end());
      }
      s.AddKey(bytes, e.command);
    }
    return s.Bytes();
  }();
  return table;
}

kit::CommandReader& HelpCommandReader() {
  static kit::CommandReader reader(kit::KeySet(HelpKeySet().data(), HelpKeySet().size(), HelpKeyRoom),
                                   kit::roMouseKeys);
  return reader;
}

// Builds the shared key table and reader now instead of at first use.
void InitHelpKeys() { (void)HelpCommandReader(); }

namespace {
// Alt-F1 ends the index's pick-list loop too.
const kit::CommandSet& HelpExitCommands() {
  static const kit::CommandSet set = [] {
    kit::CommandSet s;
    s.Add(CmdHelpBack);
    return s;
  }();
  return set;
}
}  // namespace

bool HelpWindow::InitHelp(int x1, int y1, int x2, int y2, const kit::ColorScheme& colors, uint32_t options,
                          const std::string& fileName, kit::PickLayout layout, uint16_t helpOptions,
                          size_t historyEntry) {
  helpOptions_ = static_cast<uint16_t>(helpOptions & (hoKeepTables | hoIndexCommand));
  // The reader refuses a name longer than a path may be; it is never cut.
  uint16_t e = file_.OpenHelpFile(fileName);
  if (e == 0) e = file_.CheckHelpHeader();
  if (e != 0) {
    platform::SetLastCreateError(e);
    return false;
  }
  helpOptions_ |= hoFileOpen;
  const HelpFileHeader& h = *file_.Header();
  if (x2 == 0) {
    x2 = x1 + h.TextWidth + 2 * margin_ - 1;
    const int cols = kit::ScreenColumns();
    const int cap = (options & kit::wFramed) ? cols - 1 : cols;
    if (x2 > cap) x2 = cap;
  }
  // The window keeps its height whatever the count of index entries.
  const uint32_t defaults = kit::PickList::DefaultPickOptions();
  kit::PickList::SetDefaultPickOptions(defaults & ~kit::poShrink);
  const bool built = kit::PickList::Init(x1, y1, x2, y2, colors, options, h.LongestIndexName + 2 * indexPad_,
                                         h.IndexCount, layout, &HelpCommandReader());
  kit::PickList::SetDefaultPickOptions(defaults);
  if (!built) return false;
  PickOptionsOn(kit::poSearch);
  helpOptions_ |= hoPickBuilt;
  attrs_[0] = colors[0];
  attrs_[1] = colors[25];
  attrs_[2] = colors[26];
  attrs_[3] = colors[27];
  attrs_[4] = colors[28];  // cross-reference
  attrs_[5] = colors[29];  // the selected one
  otherFrame_ = Frame().CreateCopy();
  if (!otherFrame_) {
    platform::SetLastCreateError(platform::CreateNoMemory);
    return false;
  }
  helpOptions_ |= hoTopicFrame;
  SetReader(&HelpCommandReader());
  savedKind_ = kit::cuHidden;
  savedCol_ = 1 + margin_;
  savedRow_ = 1;
  if (h.IndexCount == 0) helpOptions_ &= static_cast<uint16_t>(~hoIndexCommand);
  SetExitCommands(&HelpExitCommands());
  if (!history_.Init(historyEntry, HelpHistorySize)) {
    platform::SetLastCreateError(platform::CreateNoMemory);
    return false;
  }
  if (helpOptions_ & hoKeepTables) {
    e = file_.LoadHelpTables();
    if (e != 0) {
      platform::SetLastCreateError(e);
      return false;
    }
  }
  platform::SetLastCreateError(0);
  return true;
}

HelpWindow::~HelpWindow() {
  history_.Clear();
  otherFrame_.reset();
  file_.Close();
}

uint8_t HelpWindow::Attribute(uint8_t code) const {
  // Codes 4 and 5 swap places here: code 4, the selected cross-reference, reads attrs_[5], and
  // code 5 reads attrs_[4]. Codes above 5 fall back to plain text.
  static constexpr uint8_t slot[6] = {0, 1, 2, 3, 5, 4};
  return kit::ColorOrMono(attrs_[slot[code < 6 ? code : 0]]);
}

// Topic 0 passes the range test, since it asks for the index. Nothing is drawn here; the pushed
// entry takes effect when CommandLoop runs.
uint16_t HelpWindow::ShowTopic(uint16_t topic) {
  if (topic > file_.TopicCount()) {
    ErrorRaised(HelpNoTopicText, "");
    return HelpNoTopicText;
  }
  PushTopic(topic);
  return 0;
}

void HelpWindow::SetTopicHeader(uint8_t pad, uint8_t maxLen, uint8_t position) {
  const uint8_t index = TopicFrame().PutPlainHeader("", static_cast<kit::HeaderPos>(position));
  if (index == kit::NoHeader) {
    ErrorRaised(kit::err::NoMemory, "Insufficient memory");
    return;
  }
  // The header fields are stored only after success, so a failure leaves the earlier header
  // settings in force.
  headerIndex_ = index;
  headerPad_ = pad;
  headerLength_ = maxLen;
}

bool HelpWindow::TopicHeaderText(std::string& text) {
  text.clear();
  const uint16_t e = file_.TopicName(currentTopic_, text);
  if (e != 0) {
    ErrorRaised(e, "");
    return false;
  }
  if (text.empty()) return true;
  // The padding counts towards the maximum: with length 20 and pad 1, a 25-character name is cut
  // to 18 and padded back to 20. A topic without a name returned earlier with an empty text,
  // without blanks.
  const int room = headerLength_ - 2 * headerPad_;
  if (room >= 0 && static_cast<int>(text.size()) > room) text.resize(static_cast<size_t>(room));
  if (headerPad_ > 0) text = std::string(headerPad_, ' ') + text + std::string(headerPad_, ' ');
  return true;
}

void HelpWindow::SetHeaderText(const std::string& text) {
  // headerIndex_ belongs to the topic frame, and Frame() is that frame only in the topic view.
  if (headerIndex_ == kit::NoHeader || !InTopicView()) return;
  if (headerIndex_ >= Frame().HeaderCount()) return;
  if (IsShown())
    RetitleHeader(headerIndex_, text);
  else
    Frame().ChangeHeaderText(headerIndex_, text);
}

uint16_t HelpWindow::LoadCurrentTopic() {
  const uint16_t e = file_.LoadTopic(currentTopic_);
  if (e != 0) {
    // Falls back to the topic loaded before, but marks nothing as loaded, because the buffer may
    // have been emptied. DrawInterior then clears the interior instead of drawing stale text. On
    // success the caller has to set loadedTopic_.
    currentTopic_ = loadedTopic_;
    loadedTopic_ = 0;
    ErrorRaised(e, "");
  }
  return e;
}

// Swaps the frame, cursor kind and cursor position with the saved set, which therefore describes
// the hidden view. Only the frame is redrawn; callers redraw the interior themselves.
void HelpWindow::SwitchView(bool toTopic) {
  if (InTopicView() == toTopic || !otherFrame_) return;
  ExchangeFrame(otherFrame_);
  const kit::CursorKind kind = CursorKindOf();
  const int col = CursorColumn(), row = CursorRow();
  SetCursorKind(savedKind_);
  PlaceCursor(savedCol_, savedRow_);
  savedKind_ = kind;
  savedCol_ = col;
  savedRow_ = row;
  if (toTopic)
    helpOptions_ |= hoTopicView;
  else
    helpOptions_ &= static_cast<uint16_t>(~hoTopicView);
  if (IsShown()) DrawFrame();
}

bool HelpWindow::StartLoop() {
  if (history_.HoldsEntry()) {
    PopPosition();
    if (currentTopic_ != 0) return StartTopicLoop();
  }
  return StartIndexLoop();
}

bool HelpWindow::StartIndexLoop() {
  topicLoop_ = false;
  const uint16_t e = file_.LoadHelpTables();
  if (e != 0) {
    ErrorRaised(static_cast<uint16_t>(HelpIoBase + e), "");
    SetCurrentCommand(kit::CmdError);
    return false;
  }
  SwitchView(false);
  if (IsShown()) Redraw();
  if (kit::PickList::StartLoop()) return true;
  EndIndexLoop();
  return false;
}

bool HelpWindow::StartTopicLoop() {
  if (helpOptions_ & hoLoopRunning) return false;
  helpOptions_ |= hoLoopRunning;
  topicLoop_ = true;
  SwitchView(true);
  if (!IsTop()) Show();
  InvalidateView();
  return true;
}

bool HelpWindow::NextCommand(uint8_t& command) {
  if (!topicLoop_) return kit::PickList::NextCommand(command);
  if (!UpdateView()) {
    SetCurrentCommand(kit::CmdError);
    return false;
  }
  command = ReadCommand();
  return true;
}

kit::InteractiveWindow::Answer HelpWindow::AnswerCommand(uint8_t command) {
  if (!topicLoop_) return kit::PickList::AnswerCommand(command);
  return TopicCommand() || command == kit::CmdError ? Answer::End : Answer::GoOn;
}

void HelpWindow::EndLoop() {
  if (topicLoop_) {
    helpOptions_ &= static_cast<uint16_t>(~hoLoopRunning);
    return;
  }
  kit::PickList::EndLoop();
  EndIndexLoop();
}

void HelpWindow::EndIndexLoop() {
  const uint8_t c = CurrentCommand();
  if (c != kit::CmdQuit && c != kit::CmdError && ChosenItem() != 0)
    chosenTopic_ = file_.IndexEntry(static_cast<uint16_t>(ChosenItem() - 1));
  if (!(helpOptions_ & hoKeepTables)) file_.ReleaseHelpTables();
}

bool HelpWindow::ShowIndexFromTopic() {
  PushPosition();
  ShowTopic(0);
  // The index's loop runs inside this topic's, which goes on after it.
  CommandLoop();
  topicLoop_ = true;
  switch (CurrentCommand()) {
    case kit::CmdAccept:
      SwitchView(true);
      SelectTopic(chosenTopic_);
      if (IsShown()) Redraw();
      return false;
    case CmdHelpBack:
      SwitchView(true);
      PopPosition();
      if (IsShown()) Redraw();
      return false;
    default:
      return true;
  }
}

void HelpWindow::DrawInterior() {
  if (InTopicView()) {
    if (currentTopic_ == 0 || loadedTopic_ != currentTopic_)
      ClearInterior();
    else
      DrawTopic();
    RedrawChildren();
    return;
  }
  // Remembers whether the tables were there already, so that a redraw during IndexLoop does not
  // release the tables that loop is using.
  const bool loaded = file_.TablesLoaded();
  if (!loaded) {
    const uint16_t e = file_.LoadHelpTables();
    if (e != 0) {
      ErrorRaised(static_cast<uint16_t>(HelpIoBase + e), "");
      return;
    }
  }
  kit::PickList::DrawInterior();
  if (!loaded) file_.ReleaseHelpTables();
}

std::string HelpWindow::ItemText(size_t item, uint8_t mode) const {
  std::string s;
  if (mode == kit::pmOther || item == 0) return s;
  const uint16_t topic = file_.IndexEntry(static_cast<uint16_t>(item - 1));
  if (file_.TablesLoaded())
    s = file_.TopicNameAt(file_.NameOffset(topic));
  else
    file_.TopicName(topic, s);
  // Only displayed text gets the blanks, matching the 2 * indexPad_ added to the item width in
  // InitHelp; other modes get the bare name.
  if (mode == kit::pmDisplay && indexPad_ > 0) {
    const std::string pad(indexPad_, static_cast<char>(fill_));
    s = pad + s + pad;
  }
  return s;
}

uint16_t HelpWindow::FindTopic(uint16_t start, bool wrap, const void* data, MatchFunc match) {
  const uint16_t e = file_.LoadHelpTables();
  if (e != 0) {
    ErrorRaised(static_cast<uint16_t>(HelpIoBase + e), "");
    return 0;
  }
  const uint32_t n = file_.TopicCount();
  uint16_t found = 0;
  uint32_t i = start;
  // A start beyond the last topic is never met again: the walk wraps once at most.
  bool wrapped = false;
  for (;;) {
    ++i;
    if (i > n) {
      if (!wrap || start == 0 || wrapped) break;
      wrapped = true;
      i = 0;
      continue;
    }
    if (i == start) break;
    const uint16_t topic = static_cast<uint16_t>(i);
    if (file_.TopicSearchable(topic)) {
      const std::string name = file_.TopicNameAt(file_.NameOffset(topic));
      if (match(name, data, *this)) {
        found = topic;
        break;
      }
    }
  }
  if (!(helpOptions_ & hoKeepTables)) file_.ReleaseHelpTables();
  return found;
}

}  // namespace help
