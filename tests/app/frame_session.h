// A headless session for the program frame's tests: a fresh screen, input
// and window stack, and a log of the screen at every read that waits for
// the user, so a test can tell which boxes were shown and how often.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "kit/headless.h"
#include "kit/keyboard.h"
#include "kit/mouse.h"
#include "kit/screen.h"
#include "kit/window.h"

namespace frame_test {

// Without type-ahead the scripted user answers only what the program waits
// for: a poll ("is a key waiting?") sees nothing, and each wait gets one
// event. With it, the script is typed ahead and polls see it.
class LoggingBackend : public kit::HeadlessBackend {
 public:
  void SetTypeAhead(bool on) { typeAhead_ = on; }
  bool WaitInput(int timeoutMs, kit::InputEvent& event) override {
    if (timeoutMs == 0 && !typeAhead_) return false;
    if (timeoutMs < 0) {
      waits_.push_back(Dump());
      std::vector<std::string> rows;
      for (int r = 1; r <= Rows(); ++r) rows.push_back(Row(r));
      waitRows_.push_back(std::move(rows));
    }
    return HeadlessBackend::WaitInput(timeoutMs, event);
  }
  // The screens the user was asked on.
  const std::vector<std::string>& Waits() const { return waits_; }
  // How many times the user was asked while the screen held the text.
  int AskedWith(const std::string& text) const {
    return static_cast<int>(std::count_if(waits_.begin(), waits_.end(),
                                          [&](const std::string& s) { return s.find(text) != std::string::npos; }));
  }
  // The same screens as CP437 rows (index 0 is row 1).
  const std::vector<std::vector<std::string>>& WaitRows() const { return waitRows_; }
  void ForgetWaits() {
    waits_.clear();
    waitRows_.clear();
  }

 private:
  std::vector<std::string> waits_;
  std::vector<std::vector<std::string>> waitRows_;
  bool typeAhead_ = false;
};

class FrameSession {
 public:
  explicit FrameSession(int columns = 80, int rows = 25) : previous_(kit::CurrentBackend()) {
    backend_.Resize(columns, rows);
    kit::stack::Clear();
    kit::input::Clear();
    kit::ResetMouse();
    kit::SetMouseRepeatDelay(0);
    kit::SetColorScreen(true);
    kit::SetLastCreateError(0);
    kit::SetBackend(&backend_);
    kit::Screen& s = kit::TheScreen();
    s.Resize(columns, rows);
    s.SetTextAttr(0x07);
    s.ResetTextArea();
    s.ClearTextArea();
  }
  ~FrameSession() {
    kit::stack::Clear();
    kit::input::Clear();
    kit::SetBackend(previous_);
  }
  FrameSession(const FrameSession&) = delete;
  FrameSession& operator=(const FrameSession&) = delete;
  LoggingBackend* operator->() { return &backend_; }
  LoggingBackend& Backend() { return backend_; }
  LoggingBackend& Refresh() {
    if (backend_.Mode() == kit::HeadlessBackend::DumpMode::Live) kit::TheScreen().Flush();
    return backend_;
  }
  // Flushes first: for tests that call draw routines with no program loop.
  LoggingBackend& Flush() {
    kit::TheScreen().Flush();
    return backend_;
  }

 private:
  LoggingBackend backend_;
  kit::Backend* previous_;
};

}  // namespace frame_test
