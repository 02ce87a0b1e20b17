// A headless session that also keeps every screen it was shown, so a test
// can see what a modal message showed before it went away.
#pragma once

#include <string>
#include <vector>

#include "kit/headless.h"
#include "kit/keyboard.h"
#include "kit/mouse.h"
#include "kit/screen.h"
#include "kit/window.h"

namespace kit::test {

class RecordingBackend : public HeadlessBackend {
 public:
  void Present(const std::vector<Cell>& cells, int columns, int rows, const CursorState& cursor) override {
    HeadlessBackend::Present(cells, columns, rows, cursor);
    shown_.push_back(Dump());
  }
  // Some screen shown so far held the text.
  bool EverShowed(const std::string& text) const {
    for (const auto& s : shown_)
      if (s.find(text) != std::string::npos) return true;
    return false;
  }
  void ForgetShown() { shown_.clear(); }

 private:
  std::vector<std::string> shown_;
};

class WidgetSession {
 public:
  WidgetSession() : previous_(CurrentBackend()) {
    stack::Clear();
    input::Clear();
    ResetMouse();
    SetMouseRepeatDelay(0);
    SetColorScreen(true);
    SetLastCreateError(0);
    SetBackend(&backend_);
    Screen& s = TheScreen();
    s.Resize(80, 25);
    s.SetTextAttr(0x07);
    s.ResetTextArea();
    s.ClearTextArea();
  }
  ~WidgetSession() {
    stack::Clear();
    input::Clear();
    SetBackend(previous_);
  }
  WidgetSession(const WidgetSession&) = delete;
  WidgetSession& operator=(const WidgetSession&) = delete;
  RecordingBackend* operator->() { return &backend_; }
  RecordingBackend& Refresh() {
    if (backend_.Mode() == HeadlessBackend::DumpMode::Live) TheScreen().Flush();
    return backend_;
  }
  // Flushes first: for tests that call draw routines with no program loop.
  RecordingBackend& Flush() {
    TheScreen().Flush();
    return backend_;
  }

 private:
  RecordingBackend backend_;
  Backend* previous_;
};

}  // namespace kit::test
