// The help window: the topic index as a pick list, a second frame for the topic view,
// the open help file, a bounded history of shown positions and the switch between the
// two views. TopicPageWindow and TopicScrollWindow derive from it and show topics.
//
// Topic 0 stands for the topic index everywhere.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "help/helpfile.h"
#include "kit/command.h"
#include "kit/frame.h"
#include "kit/picklist.h"
#include "kit/ringstack.h"

namespace help {

constexpr size_t HelpHistorySize = 20;

// HelpOptions: the first two are the caller's, the rest the window's own state.
enum HelpOption : uint16_t {
  hoKeepTables = 0x0001,    // load the topic tables once, at construction
  hoIndexCommand = 0x0002,  // F1 in a topic opens the index
  hoJustSelected = 0x0080,  // a click has just selected another cross-reference
  hoPickBuilt = 0x0100,
  hoFramePending = 0x0200,
  hoLoopRunning = 0x0400,
  hoTopicFrame = 0x0800,
  hoTopicView = 0x1000,
  hoFileOpen = 0x2000,
};

// Help commands besides the kit's: back in the history, the topic index, and the
// cross-reference steps.
constexpr uint8_t CmdHelpBack = 55;
constexpr uint8_t CmdHelpIndex = 56;
constexpr uint8_t CmdNextXref = 57;
constexpr uint8_t CmdPrevXref = 58;

// A place in an expanded topic with the attribute state in force there.
struct TextPosition {
  uint16_t Offset = 0;
  uint8_t Depth = 0;      // 0..4
  uint8_t Stack[5] = {};  // [0] is plain text; [Depth] the code in force
  uint8_t Top() const { return Stack[Depth]; }
  void ToggleAttribute(uint8_t code);
};

// The reader all help windows share (made at first use).
kit::CommandReader& HelpCommandReader();
void InitHelpKeys();
// The help key set: entries of a length byte, the keys and the command.
const std::vector<uint8_t>& HelpKeySet();
constexpr size_t HelpKeyRoom = 240;

class HelpWindow : public kit::PickList {
 public:
  using MatchFunc = bool (*)(const std::string& name, const void* data, HelpWindow& window);

  ~HelpWindow() override;

  // Topic 0 asks for the index; a topic above N raises 18221 and pushes nothing.
  // Returns the error raised, 0 when none.
  uint16_t ShowTopic(uint16_t topic);
  uint16_t ChosenTopic() const { return chosenTopic_; }
  uint16_t CurrentTopic() const { return currentTopic_; }
  // An empty header on the topic frame for the topic's name, padded by pad blanks and
  // at most maxLen characters long.
  void SetTopicHeader(uint8_t pad, uint8_t maxLen, uint8_t position);
  // Attribute codes 0..3 of the text, 4 the selected cross-reference, 5 a cross-reference.
  uint8_t Attribute(uint8_t code) const;

  uint16_t Options16() const { return helpOptions_; }
  bool InTopicView() const { return (helpOptions_ & hoTopicView) != 0; }
  kit::WindowFrame& TopicFrame() { return InTopicView() ? Frame() : *otherFrame_; }
  kit::WindowFrame& IndexFrame() { return InTopicView() ? *otherFrame_ : Frame(); }
  HelpFile& File() { return file_; }
  size_t HistoryCount() const { return history_.Count(); }

  std::string ItemText(size_t item, uint8_t mode) const override;
  void DrawInterior() override;

  // Name search over the topics with the search mark, from the one after start.
  virtual uint16_t FindTopic(uint16_t start, bool wrap, const void* data, MatchFunc match);
  uint16_t FindTopicByName(const std::string& name, MatchFunc match) { return FindTopic(0, false, &name, match); }

  virtual int SelectedXrefTopic() = 0;
  virtual uint16_t PushTopicAt(uint16_t topic, uint16_t offset, uint16_t column) = 0;
  virtual void UpdateScrollRanges() = 0;
  virtual void UpdateSliders() = 0;
  virtual uint16_t CursorTextOffset() { return 0xFFFF; }
  virtual void SelectTopic(uint16_t topic) = 0;
  virtual void PushTopic(uint16_t topic) = 0;
  virtual void PushPosition() = 0;
  virtual void PopPosition() = 0;
  virtual void DrawTopic() = 0;
  virtual void InvalidateView() = 0;
  virtual bool UpdateView() = 0;
  // The topic view's answer to CurrentCommand; true ends the loop.
  virtual bool TopicCommand() = 0;

 protected:
  HelpWindow() = default;
  // The common construction; false with the code in LastCreateError.
  bool InitHelp(int x1, int y1, int x2, int y2, const kit::ColorScheme& colors, uint32_t options,
                const std::string& fileName, kit::PickLayout layout, uint16_t helpOptions, size_t historyEntry);

  // The loop shows the history's topic, or the index when there is none (or it is topic 0).
  bool StartLoop() override;
  bool NextCommand(uint8_t& command) override;
  Answer AnswerCommand(uint8_t command) override;
  void EndLoop() override;
  bool StartIndexLoop();
  bool StartTopicLoop();
  // The chosen index entry's topic, and the tables let go.
  void EndIndexLoop();
  void SwitchView(bool toTopic);
  // The index reached from a topic; true ends the topic loop too.
  bool ShowIndexFromTopic();
  // The name of the current topic fitted to the header; false after raising an error.
  bool TopicHeaderText(std::string& text);
  void SetHeaderText(const std::string& text);
  // Loads the current topic into the buffer; raises and returns the error.
  uint16_t LoadCurrentTopic();
  // A byte of the loaded text (0 past the buffer).
  uint8_t TextAt(uint32_t offset) const {
    return offset < file_.TextBufferSize() && file_.TextBuffer() ? file_.TextBuffer()[offset] : 0;
  }
  mutable HelpFile file_;
  uint16_t currentTopic_ = 0;
  uint16_t loadedTopic_ = 0;
  uint16_t chosenTopic_ = 0;
  uint16_t helpOptions_ = 0;
  uint8_t indexPad_ = 1;
  uint8_t margin_ = 1;
  uint8_t headerIndex_ = kit::NoHeader;
  uint8_t headerPad_ = 0;
  uint8_t headerLength_ = 0;
  std::unique_ptr<kit::WindowFrame> otherFrame_;
  kit::CursorKind savedKind_ = kit::cuHidden;
  int savedCol_ = 1, savedRow_ = 1;  // interior, 1-based
  kit::RingStack history_;
  kit::ColorPair attrs_[6] = {};
  // The view the running loop shows (the index loop may run inside a topic's).
  bool topicLoop_ = false;
};

}  // namespace help
