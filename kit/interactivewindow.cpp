/*
 * Drives a window from the commands of its attached reader. By default CommandLoop gets each
 * command through ReadCommand, which also leaves it in command_, so the one that ended the loop is
 * still there for Run to return. A press is recorded as it is read, and a later release or drag is
 * checked against that record before the window can answer it. A press on a frame action ends the
 * loop and takes effect only when the caller runs HandleFrameClick.
 */
#include "kit/interactivewindow.h"

#include <new>

#include "kit/keyboard.h"
#include "kit/mouse.h"

namespace kit {

bool InteractiveWindow::Init(int x1, int y1, int x2, int y2, const ColorScheme& colors, uint32_t options,
                             CommandReader* reader) {
  // The reader is borrowed: only its pointer is kept, and ReadCommand goes through it, so it has
  // to outlive the loop.
  reader_ = reader;
  return RawWindow::Init(x1, y1, x2, y2, colors, options);
}

std::unique_ptr<InteractiveWindow> InteractiveWindow::Create(int x1, int y1, int x2, int y2, const ColorScheme& colors,
                                                             uint32_t options, CommandReader* reader) {
  auto w = std::make_unique<InteractiveWindow>();
  if (!w->Init(x1, y1, x2, y2, colors, options, reader)) return DiscardFailed(w);
  return w;
}

uint8_t InteractiveWindow::Run() {
  CommandLoop();
  return command_;
}

bool InteractiveWindow::CommandError() const { return reader_ == nullptr || PeekError() != 0 || reader_->Error() != 0; }

uint8_t InteractiveWindow::ReadCommand() {
  // Without a reader the answer is CmdError, which StandingAnswer takes as an end, so the loop
  // cannot spin on nothing.
  if (reader_ == nullptr) {
    command_ = CmdError;
    return command_;
  }
  command_ = reader_->ReadCommand();
  lastKey_ = reader_->LastKey();
  // Releases and drags leave the record alone: FilterMouseCommand needs the press they started
  // from.
  if (reader_->LastWasMouse() && reader_->LastMouse().action == MouseAction::Press) AdoptPress(reader_->LastMouse());
  return command_;
}

void InteractiveWindow::CommandLoop() {
  // A refused start skips EndLoop and the cursor save; with the base StartLoop, Run then returns
  // the CmdError that ReadyToStart stored.
  if (!StartLoop()) return;
  for (;;) {
    uint8_t c = CmdNone;
    if (!NextCommand(c)) break;
    // A release or drag belongs to its press: one whose press this window did not read is dropped.
    if (StrayMouseCommand(c)) continue;
    const Answer answer = AnswerCommand(c);
    if (answer == Answer::End || (answer == Answer::Standing && StandingAnswer(c))) break;
  }
  EndLoop();
  SaveCursorState();
}

bool InteractiveWindow::StartLoop() {
  if (!ReadyToStart()) return false;
  if (!IsTop()) Show();
  return true;
}

bool InteractiveWindow::NextCommand(uint8_t& command) {
  command = ReadCommand();
  return true;
}

bool InteractiveWindow::StandingAnswer(uint8_t command) {
  switch (command) {
    case CmdAccept:
    case CmdQuit:
    case CmdError:
      return true;
    case CmdHelp:
      AskHelp(HelpIndex());
      return false;
    case CmdMouseDown: {
      uint8_t region, spot;
      LocateLastMouse(region, spot);
      // A frame action is the caller's, through HandleFrameClick.
      if (IsFrameAction(spot)) return true;
      if (region != frInside && spot == hsNone && HasOption(wDoneOnOutside)) return true;
      return HandleCommand(command);
    }
    default:
      return EndsOrHandles(command);
  }
}

bool InteractiveWindow::StrayMouseCommand(uint8_t command) const {
  if (command != CmdMouseSel && command != CmdMouseDrag) return false;
  // When the reader's last input was not the mouse there is no press to match, so the command goes
  // through.
  if (reader_ == nullptr || !reader_->LastWasMouse()) return false;
  return FilterMouseCommand(reader_->LastMouse());
}

void InteractiveWindow::AdoptPress(const MouseEvent& press) {
  // Where the press landed is decided now: a frame action may move or grow the window
  // before its release arrives.
  press_ = press;
  // Until this is set, press_ holds only its default value and must not match a release.
  pressRead_ = true;
  uint8_t region = 0, spot = 0;
  LocateMouseEvent(press_, region, spot);
  pressOnFrameAction_ = IsFrameAction(spot);
}

const MouseEvent& InteractiveWindow::LocateLastMouse(uint8_t& region, uint8_t& spot) const {
  const MouseEvent& e = reader_->LastMouse();
  LocateMouseEvent(e, region, spot);
  return e;
}

uint8_t InteractiveWindow::HandleFrameClick() {
  const MouseEvent& press = LastMousePress();
  uint8_t region, spot;
  LocateMouseEvent(press, region, spot);
  switch (spot) {
    case hsDragBar:
      DragWithMouse(press);
      break;
    case hsResize:
      if (HasOption(wResizeable)) ResizeWithMouse(press);
      break;
    case hsZoom:
      if (HasOption(wResizeable)) Zoom();
      break;
    case hsClose:
      // Closing only sets the command; nothing here hides the window.
      command_ = CmdQuit;
      break;
    default:
      break;
  }
  return spot;
}

bool InteractiveWindow::FilterMouseCommand(const MouseEvent& event) const {
  if (!Contains(event.column, event.row)) return true;
  if (event.action == MouseAction::Release || event.action == MouseAction::Drag) {
    // True means drop. If another window read a newer press, p no longer equals press_, so its
    // release is refused here even when it lands inside these bounds.
    const MouseEvent& p = LastMousePress();
    if (!Contains(p.column, p.row)) return true;
    // A release belongs to the press that started it.
    if (!pressRead_ || !(p == press_) || pressOnFrameAction_) return true;
  }
  return false;
}

void InteractiveWindow::AskHelp(uint16_t helpIndex) {
  if (reader_ != nullptr) reader_->HelpRequest(this, helpIndex);
}

}  // namespace kit
