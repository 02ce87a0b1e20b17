// The one way the program reports: every part, the file utilities included,
// says its message through Say, which goes to the program's own box unless a
// test has put another hook; a hook that is not there never drops a message.
// No screen code here, so the parts below the dialogs can report too.
#pragma once

#include <functional>
#include <string>

namespace app {

// The message layer: the program's own boxes unless a test puts others.
struct DatabaseMessages {
  std::function<void(const std::string& title, const std::string& text)> Show;
  // 1 for the first button, 2 for the second (or Escape).
  std::function<int(const std::string& title, const std::string& text, const std::string& caption1,
                    const std::string& caption2)>
      Choice;
  // true when the user declined.
  std::function<bool(const std::string& title, const std::string& text)> YesNo;
  // " Isam Error # <n> " for EngineErrorCode.
  std::function<void()> DatabaseError;
};
// The program's own boxes (MessageBox, AskChoice, AskYesNo, ShowDatabaseError).
DatabaseMessages StandardDbMessages();
// The hooks every part reports through; the program's own boxes at start.
extern DatabaseMessages DbMessages;

// Through DbMessages; a hook that is not installed falls back to the program's own
// box, so a message is never lost.
void Say(const std::string& title, const std::string& text);
// true when the user declined (also when no box could be shown).
bool Declined(const std::string& title, const std::string& text);
// The box for the failed engine call (EngineErrorCode).
void SayDatabaseError();

}  // namespace app
