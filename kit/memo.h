// The memo window: edits a text buffer of a fixed size in a window. The
// buffer holds the text and, after it, the end mark (Ctrl-Z); the text may
// take the buffer's size less one. The buffer is written back after every
// change. Long lines wrap at the window's width (the text keeps no soft
// breaks); CR LF ends a line.
//
// The loop ends on CmdQuit (Escape, a right release), CmdError, a program
// command from 200 up, and a press on a frame hot spot (CmdMouseDown: the
// caller calls HandleFrameClick; the close box then gives CmdQuit).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "kit/interactivewindow.h"
#include "kit/memotext.h"

namespace kit {

enum MemoOption : uint16_t {
  moReadOnly = 0x0004,  // no editing
};

class MemoWindow : public InteractiveWindow {
 public:
  bool Init(int x1, int y1, int x2, int y2, const ColorScheme& colors, uint32_t options, char* buffer,
            size_t bufferSize, CommandReader* reader = nullptr);
  static std::unique_ptr<MemoWindow> Create(int x1, int y1, int x2, int y2, const ColorScheme& colors, uint32_t options,
                                            char* buffer, size_t bufferSize);

  void MemoOptionsOn(uint16_t o);
  void MemoOptionsOff(uint16_t o);
  uint16_t MemoOptions() const { return memoOptions_; }
  void SetTabSize(int n) { text_.SetTabSize(n); }

  // Called after every command, for a status line.
  using StatusProc = std::function<void(MemoWindow&)>;
  void SetStatusProc(StatusProc p) { status_ = std::move(p); }
  size_t CursorLine() const { return text_.CursorLine() + 1; }      // 1-based
  size_t CursorColumn() const { return text_.CursorColumn() + 1; }  // 1-based
  int Percent() const { return text_.Percent(); }
  MemoText& Text() { return text_; }
  const MemoText& Text() const { return text_; }
  size_t TopLine() const { return top_; }

  bool HandleCommand(uint8_t command) override;
  void DrawInterior() override;
  void Show() override;
  bool SetBounds(int x1, int y1, int x2, int y2) override;

 protected:
  bool StartLoop() override;
  bool NextCommand(uint8_t& command) override;
  Answer AnswerCommand(uint8_t command) override;
  void EndLoop() override;

 private:
  void KeepCursorShown();
  void WriteBack();
  MemoText text_;
  char* buffer_ = nullptr;
  size_t bufferSize_ = 0;
  uint16_t memoOptions_ = 0;
  size_t top_ = 0;  // first shown line, 0-based
  StatusProc status_;
};

}  // namespace kit
