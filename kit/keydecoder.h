// Turns the bytes a terminal sends into key and mouse events: xterm, tmux
// and Linux console sequences, modifiers, Alt by Escape prefix, SGR mouse
// reports, and UTF-8 characters mapped to CP437 (others are dropped).
#pragma once

#include <string>
#include <string_view>

#include "kit/backend.h"

namespace kit {

class KeyDecoder {
 public:
  void Feed(std::string_view bytes) { buffer_.append(bytes); }
  // The next event. When the bytes left only begin a sequence (a lone
  // Escape, half a UTF-8 character) it waits for more, unless timedOut:
  // then they count as they are (a lone Escape is the Escape key).
  bool Next(InputEvent& event, bool timedOut = false);
  // Bytes wait that begin a sequence.
  bool Pending() const { return !buffer_.empty(); }
  // Only an Escape waits (which may be the Escape key itself).
  bool PendingLoneEscape() const { return buffer_ == "\x1b"; }
  void Clear() { buffer_.clear(); }

 private:
  enum class Result { Event, Incomplete, Skip };
  Result Decode(InputEvent& event, size_t& used, bool timedOut) const;
  Result DecodeEscape(InputEvent& event, size_t& used, bool timedOut) const;
  std::string buffer_;
};

// Decodes one whole byte string into events (a test helper and for
// programs that get their input in pieces): the bytes are final.
std::vector<InputEvent> DecodeAll(std::string_view bytes);

}  // namespace kit
