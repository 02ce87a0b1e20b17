// Every message the program shows: modal boxes with one or two buttons,
// longer wrapped messages with a choice of buttons, the box for a failed
// engine call, the one-line wait window and the progress window.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/messages.h"
#include "kit/colors.h"
#include "kit/dialog.h"
#include "kit/window.h"

namespace app {

// A message box's text lines and place (interior corners).
struct MessageBoxLayout {
  std::vector<std::string> lines;
  int width = 0, height = 0;
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};
// At most 4 lines of at most 63 characters from the first 252 of the text.
MessageBoxLayout LayoutMessageBox(const std::string& text);

// Null with the kit's error in kit::LastCreateError() when the box cannot be made.
std::unique_ptr<kit::DialogBox> BuildMessageBox(const std::string& text, const std::string& title,
                                                const kit::ColorScheme& scheme);
std::unique_ptr<kit::DialogBox> OneButtonBox(const std::string& text, const std::string& title,
                                             const std::string& caption, const kit::ColorScheme& scheme);
std::unique_ptr<kit::DialogBox> TwoButtonBox(const std::string& text, const std::string& title,
                                             const std::string& caption1, const std::string& caption2,
                                             const kit::ColorScheme& scheme);

// Returns when the user has closed the box.
void MessageBox(const std::string& title, const std::string& text);
// 1 for the first (default) button; 2 for the second, Escape, the close box,
// an error stop, or a box that could not be shown.
int AskChoice(const std::string& title, const std::string& text, const std::string& caption1,
              const std::string& caption2);
// true when the user declined ("&No", Escape, the close box, or no box);
// false only for "&Yes".
bool AskYesNo(const std::string& title, const std::string& text);

// Button sets of MessageDialog: 0 "O&k"; 1 "O&k" "&Cancel"; 2 "&Yes" "&No";
// 3 "&Yes" "&No" "&Cancel". Results: Ok 0, Cancel 1, Yes 2, No 3; Escape,
// the close box and a failed dialog give 0, 1, 3 and 1 by set.
int MessageDialog(const std::string& title, std::string_view text, int buttonSet);
// The lines MessageDialog shows (at most 17 of at most 63 characters).
std::vector<std::string> MessageDialogLines(std::string_view text);

// The next line of at most width characters of text, and what follows it
// (rest may be the same object as text's owner: text is copied first).
void WrapLine(std::string& line, std::string_view text, std::string& rest, size_t width, bool pad, bool skipBlanks);

// " Isam Error # <code> " with the engine's ErrorText of EngineErrorCode.
void ShowDatabaseError();

// The one-line window of a long step ("...  Please wait."); window is null
// when it could not be made (the caller goes on without it).
void OpenWaitWindow(std::unique_ptr<kit::RawWindow>& window, const std::string& text, uint8_t rows, uint8_t width);
void CloseWaitWindow(std::unique_ptr<kit::RawWindow>& window);

// A percentage bar that Escape cancels.
class ProgressWindow {
 public:
  // Null when either of its windows cannot be made.
  static std::unique_ptr<ProgressWindow> Create(const std::string& title, const std::string& productLine,
                                                const std::string& versionLine, const std::string& countPrefix,
                                                const std::string& countMiddle, const std::string& countSuffix);
  ~ProgressWindow();
  ProgressWindow(const ProgressWindow&) = delete;
  ProgressWindow& operator=(const ProgressWindow&) = delete;

  void SetLine(const std::string& label, const std::string& value, uint8_t row);
  // false when the user cancelled (Escape, Ctrl-Break).
  bool Update(int32_t done, int32_t total);
  // Done as a percentage of total, 0..100 (0 when total <= 0).
  static int Percent(int32_t done, int32_t total);

  std::unique_ptr<kit::RawWindow> InfoWindow;
  std::unique_ptr<kit::RawWindow> BarWindow;
  std::string VersionLine;
  std::string ProductLine;
  std::string CountPrefix;
  std::string CountMiddle;
  std::string CountSuffix;

 private:
  ProgressWindow() = default;
};

}  // namespace app
