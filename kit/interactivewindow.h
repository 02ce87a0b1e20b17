// A window that reads commands: the base of dialogs, menus, pick lists, memos,
// help and the record browser. Run shows it and calls CommandLoop, which sets
// CurrentCommand.
//
// Every window runs the one loop here: StartLoop, then for each command
// NextCommand and AnswerCommand, then EndLoop. The loop drops the releases and
// drags of presses that are not the window's; a window answers its own commands
// and leaves the rest (Answer::Standing) to the answers every window shares.
#pragma once

#include <cstdint>
#include <memory>

#include "kit/command.h"
#include "kit/window.h"

namespace kit {

// A 256-bit set of commands (the exit commands a window's tag may point to).
struct CommandSet {
  uint8_t bits[32] = {};
  void Add(uint8_t c) { bits[c >> 3] = static_cast<uint8_t>(bits[c >> 3] | (1u << (c & 7))); }
  bool Has(uint8_t c) const { return (bits[c >> 3] >> (c & 7)) & 1u; }
};

class InteractiveWindow : public RawWindow {
 public:
  bool Init(int x1, int y1, int x2, int y2, const ColorScheme& colors, uint32_t options, CommandReader* reader);
  static std::unique_ptr<InteractiveWindow> Create(int x1, int y1, int x2, int y2, const ColorScheme& colors,
                                                   uint32_t options, CommandReader* reader);

  // Shows the window, runs CommandLoop and returns CurrentCommand.
  uint8_t Run();
  // Reads commands until one ends the loop; that one stays in CurrentCommand.
  // What a window leaves to the loop: CmdAccept, CmdQuit, CmdError, a command
  // from 200 up and one of the exit set that WindowTag() points to (when set
  // with SetExitCommands) end it, and so does a press on a frame hot spot from
  // 6 up (CmdMouseDown; the caller calls HandleFrameClick) or, with
  // wDoneOnOutside, a press outside the interior. F1 (CmdHelp) asks for help
  // and goes on. The rest go to HandleCommand.
  void CommandLoop();
  // A command the standing answers leave; true ends the loop.
  virtual bool HandleCommand(uint8_t command) {
    (void)command;
    return false;
  }

  uint8_t CurrentCommand() const { return command_; }
  void SetCurrentCommand(uint8_t c) { command_ = c; }
  // The key of the last command (the character for CmdChar).
  uint16_t LastKey() const { return lastKey_; }
  void SetLastKey(uint16_t k) { lastKey_ = k; }
  CommandReader* Reader() const { return reader_; }
  void SetReader(CommandReader* reader) { reader_ = reader; }
  // Reads the next command into CurrentCommand and LastKey.
  uint8_t ReadCommand();

  // The commands that end the loop besides the fixed ones (WindowTag points here).
  void SetExitCommands(const CommandSet* set) {
    SetWindowTag(const_cast<CommandSet*>(set));
    exitSet_ = set;
  }
  bool IsExitCommand(uint8_t c) const { return exitSet_ != nullptr && WindowTag() == exitSet_ && exitSet_->Has(c); }

  // The hot spot under the last mouse press, after carrying out a drag,
  // resize, zoom or close there (close sets CurrentCommand to 4).
  uint8_t HandleFrameClick();
  // A hot spot from 6 up, whose action is the caller's (through HandleFrameClick).
  static bool IsFrameAction(uint8_t spot) { return spot >= 6 && spot != hsNone; }
  // The event belongs to another window, or is a release or drag of a press that this
  // window did not read or that landed on a frame hot spot from 6 up (the frame action
  // was the whole click, even when the window has since grown under the pointer).
  bool FilterMouseCommand(const MouseEvent& event) const;
  // Calls the reader's help procedure with the help index.
  void AskHelp(uint16_t helpIndex);
  // An error of the window or its reader is pending.
  bool CommandError() const;

 protected:
  // What a window made of a command.
  enum class Answer : uint8_t {
    Standing,  // not the window's own: the loop answers it as it answers for every window
    GoOn,      // answered; the loop reads the next command
    End,       // answered; the loop ends with CurrentCommand
  };
  // Before the first command; false leaves the loop at once, CurrentCommand as it is.
  // The base sets CmdError and leaves on a pending error, else brings the window to the top.
  virtual bool StartLoop();
  // Brings the window up to date and gets the next command (the reader's, unless the
  // window has one of its own); false ends the loop at once, CurrentCommand as it is.
  virtual bool NextCommand(uint8_t& command);
  // The window's answer to a command (CurrentCommand and LastKey hold it).
  virtual Answer AnswerCommand(uint8_t command) {
    (void)command;
    return Answer::Standing;
  }
  // After the last command, before the cursor goes to the screen.
  virtual void EndLoop() {}
  // The loop's own answer to a command; true ends the loop.
  bool StandingAnswer(uint8_t command);
  // CurrentCommand is CmdError, and false, when an error is pending: a loop cannot start.
  bool ReadyToStart() {
    command_ = CmdError;
    return !CommandError();
  }
  // The mouse command belongs to a press this window did not read (or one on a frame action).
  bool StrayMouseCommand(uint8_t command) const;
  // The press is one this window read (ReadCommand's, or one an embedded window read and gave back).
  void AdoptPress(const MouseEvent& press);
  // Where the reader's last mouse command landed.
  const MouseEvent& LocateLastMouse(uint8_t& region, uint8_t& spot) const;
  // A command a loop has no case of its own for: the caller's (from 200 up) and
  // those of the exit set end the loop, the rest go to HandleCommand.
  bool EndsOrHandles(uint8_t command) {
    return command >= CmdUser0 || IsExitCommand(command) || HandleCommand(command);
  }

  CommandReader* reader_ = nullptr;
  uint8_t command_ = 0;
  uint16_t lastKey_ = 0;
  const CommandSet* exitSet_ = nullptr;
  // The last press this window read, and whether it landed on a frame action.
  MouseEvent press_{};
  bool pressRead_ = false;
  bool pressOnFrameAction_ = false;
};

}  // namespace kit
