// The terminal back end: raw mode, the alternate screen, only changed
// cells drawn, 16 + 16 colours (attribute bit 7 is a bright background),
// every byte drawn through the CP437 glyph table, SGR mouse reports. The
// terminal is restored on every end: Stop, exit procedures, normal exit and
// crash signals.
#pragma once

#include <termios.h>

#include <string>
#include <vector>

#include "kit/backend.h"
#include "kit/keydecoder.h"

namespace kit {

class TerminalBackend : public Backend {
 public:
  explicit TerminalBackend(int inFd = 0, int outFd = 1);
  ~TerminalBackend() override;

  // False, with a message in Message(), when the descriptors are no
  // terminal or the terminal is smaller than 80 x 25.
  bool Start() override;
  void Stop() override;
  const std::string& Message() const { return message_; }
  int Rows() const override { return rows_; }
  int Columns() const override { return columns_; }
  void Present(const std::vector<Cell>& cells, int columns, int rows, const CursorState& cursor) override;
  bool WaitInput(int timeoutMs, InputEvent& event) override;
  bool HasMouse() const override { return true; }
  void Delay(int ms) override;
  void Resume() override;

  // How long a lone Escape waits for the rest of a sequence.
  void SetEscapeWait(int ms) { escapeWait_ = ms; }

 private:
  bool ReadSize();
  void Write(const std::string& s);
  int in_, out_;
  bool started_ = false;
  termios saved_{};
  int rows_ = 25, columns_ = 80;
  int escapeWait_ = 40;
  std::string message_;
  KeyDecoder decoder_;
  std::vector<Cell> shown_;  // what the terminal shows
  int shownColumns_ = 0, shownRows_ = 0;
  // The last screen the program gave, all of it: a terminal that grew shows
  // again what did not fit while it was smaller.
  std::vector<Cell> frame_;
  int frameColumns_ = 0, frameRows_ = 0;
  CursorState frameCursor_{};
  CursorState shownCursor_{};
  bool cursorKnown_ = false;
  bool gone_ = false;  // the terminal hung up: nothing more to read or draw
  bool Gone(InputEvent& event, int timeoutMs);
};

// The terminal when standard input and output are a terminal (not started
// yet); else null, with the reason on standard error.
Backend* ChooseBackend();

}  // namespace kit
