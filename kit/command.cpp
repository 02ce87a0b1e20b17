/*
 * Turns key presses and mouse events into command bytes through a table of key sequences. A KeySet
 * keeps the table as one byte string, which lookups and insertions walk entry by entry.
 * CommandReader gathers the bytes of successive events and matches them against its set after each
 * one, until they name a command or can no longer lead to one. Mouse events pass through the same
 * table as pseudo keys, which are added when reading starts if the mouse option is on and a mouse
 * is present.
 */
#include "kit/command.h"

#include <new>

#include "kit/errors.h"
#include "kit/keyboard.h"
#include "kit/keys.h"
#include "kit/mouse.h"

namespace kit {

// The leading 0 keeps an extended key apart from a character of the same value: scan code 0x3B
// gives {0, 0x3B}, while ';' gives {0x3B}.
std::vector<uint8_t> KeyBytes(uint16_t key) {
  if (IsExtendedKey(key)) return {0, KeyScan(key)};
  return {KeyChar(key)};
}

// An entry is a length byte n, n - 1 key bytes and a command byte, so {2, 'a', 5, 0} binds 'a' to
// command 5. The final 0 is the end byte.
KeySet::KeySet(const uint8_t* data, size_t size, size_t room) {
  bytes_.clear();
  size_t i = 0;
  // Copy whole entries up to the end byte; a cut-off entry is dropped.
  while (i < size && data[i] != 0) {
    size_t n = data[i];
    if (n < 2 || i + 1 + n > size) break;
    bytes_.insert(bytes_.end(), data + i, data + i + 1 + n);
    i += 1 + n;
  }
  bytes_.push_back(0);
  room_ = room < bytes_.size() ? bytes_.size() : room;
}

// The last byte of each entry is its command. When two entries have the same keys, the first one
// wins.
KeySet KeySet::FromEntries(std::initializer_list<std::vector<uint8_t>> entries, size_t room) {
  KeySet s;
  s.room_ = room;
  for (const std::vector<uint8_t>& e : entries) {
    if (e.size() < 2) continue;
    std::vector<uint8_t> keys(e.begin(), e.end() - 1);
    // A stored entry takes one byte more than e, for its length, so room grows first and AddKey
    // does not refuse it for lack of space.
    s.room_ = std::max(s.room_, s.Size() + e.size() + 1);
    s.AddKey(keys, e.back(), false);
  }
  if (room > s.room_) s.room_ = room;
  return s;
}

size_t KeySet::Size() const { return bytes_.size(); }

namespace {
// Calls f with the offset i of the length byte and its value n: keys lie at i + 1 to i + n - 1,
// the command at i + n. Stepping by length lets a key byte be 0 without ending the walk.
template <typename F>
void ForEachEntry(const std::vector<uint8_t>& b, F f) {
  size_t i = 0;
  while (i < b.size() && b[i] != 0) {
    size_t n = b[i];
    if (i + 1 + n > b.size()) break;
    if (!f(i, n)) return;
    i += 1 + n;
  }
}
}  // namespace

bool KeySet::Contains(const std::vector<uint8_t>& keyBytes) const {
  bool found = false;
  ForEachEntry(bytes_, [&](size_t i, size_t n) {
    if (n - 1 == keyBytes.size() &&
        std::equal(keyBytes.begin(), keyBytes.end(), bytes_.begin() + static_cast<long>(i) + 1))
      found = true;
    return !found;
  });
  return found;
}

bool KeySet::AddKey(const std::vector<uint8_t>& keyBytes, uint8_t command, bool replace) {
  // The length byte also counts the command, so 254 key bytes give the largest value it can hold,
  // 255.
  if (keyBytes.empty() || keyBytes.size() > 254) return false;
  bool done = false;
  ForEachEntry(bytes_, [&](size_t i, size_t n) {
    if (n - 1 == keyBytes.size() &&
        std::equal(keyBytes.begin(), keyBytes.end(), bytes_.begin() + static_cast<long>(i) + 1)) {
      if (replace) bytes_[i + n] = command;
      done = true;
    }
    return !done;
  });
  // A sequence already present counts as success even when its old command was kept.
  if (done) return true;
  size_t need = keyBytes.size() + 2;
  if (Size() + need > room_) return false;
  try {
    std::vector<uint8_t> entry;
    entry.push_back(static_cast<uint8_t>(keyBytes.size() + 1));
    entry.insert(entry.end(), keyBytes.begin(), keyBytes.end());
    entry.push_back(command);
    bytes_.insert(bytes_.end() - 1, entry.begin(), entry.end());
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool KeySet::AddKey(uint16_t key, uint8_t command, bool replace) { return AddKey(KeyBytes(key), command, replace); }

// Returns 1 for an exact match, 0 when the bytes merely begin a longer entry, -1 otherwise.
// command is written on an exact match alone.
int KeySet::Match(const std::vector<uint8_t>& keyBytes, uint8_t& command) const {
  int result = -1;
  ForEachEntry(bytes_, [&](size_t i, size_t n) {
    size_t k = n - 1;
    if (k < keyBytes.size()) return true;
    if (!std::equal(keyBytes.begin(), keyBytes.end(), bytes_.begin() + static_cast<long>(i) + 1)) return true;
    if (k == keyBytes.size()) {
      command = bytes_[i + n];
      result = 1;
      return false;
    }
    // The walk goes on, since an exact entry further along takes precedence over this prefix.
    result = 0;
    return true;
  });
  return result;
}

CommandReader::CommandReader(const KeySet& keys, uint16_t options) : keys_(keys), options_(options) {}

std::unique_ptr<CommandReader> CommandReader::Create(const uint8_t* table, size_t size, size_t room, uint16_t options) {
  std::unique_ptr<CommandReader> r;
  try {
    r = std::make_unique<CommandReader>(KeySet(table, size, room), options);
  } catch (const std::bad_alloc&) {
    SetLastCreateError(err::NoMemory);
    return nullptr;
  }
  SetLastCreateError(0);
  return r;
}

void CommandReader::OptionsOn(uint16_t o) { options_ |= o; }

void CommandReader::AddMouseCommands() {
  if (mouseAdded_ || !HasOption(roMouseKeys) || !MousePresent()) return;
  // Set before adding, so a full set is reported once and not tried again at each read.
  mouseAdded_ = true;
  // Keys already in the set keep their commands.
  if (!keys_.AddKey(mousekey::Press, CmdMouseDown, false) || !keys_.AddKey(mousekey::Drag, CmdMouseDrag, false))
    error_ = err::KeySetFull;
}

bool CommandReader::NextKey(uint16_t& key, MouseEvent& mouse, bool& isMouse) {
  for (;;) {
    if (CurrentBackend() == nullptr) return false;
    bool mouseKeys = HasOption(roMouseKeys) && MousePresent();
    // Auto-repeat: a held button with nothing arriving repeats as a drag.
    if (mouseKeys && MouseRepeatDelay() > 0 && MouseButtonHeld() && !input::HasAny()) {
      input::Pump(MouseRepeatDelay());
      // Input that arrived during the wait, or a released button, cancels the repeat and is
      // handled by the normal read below.
      if (!input::HasAny() && MouseButtonHeld()) {
        mouse = MouseEvent{MouseAction::Drag, static_cast<uint8_t>(LastMousePress().button), MouseColumn(), MouseRow()};
        isMouse = true;
        key = mousekey::Drag;
        return true;
      }
    }
    InputEvent ev;
    if (!input::ReadAny(ev)) return false;
    if (ev.kind == InputEvent::Kind::Key) {
      key = ev.key;
      isMouse = false;
      return true;
    }
    if (!mouseKeys) continue;  // mouse events mean nothing to this reader
    uint16_t k = MouseEventKey(ev.mouse);
    if (k == 0) continue;
    key = k;
    mouse = ev.mouse;
    isMouse = true;
    return true;
  }
}

uint8_t CommandReader::ReadCommand() {
  AddMouseCommands();
  std::vector<uint8_t> seq;
  for (;;) {
    uint16_t k = 0;
    MouseEvent m{};
    bool isMouse = false;
    if (!NextKey(k, m, isMouse)) return CmdQuit;
    lastKey_ = k;
    lastWasMouse_ = isMouse;
    if (isMouse) {
      lastMouse_ = m;
      NoteMouseEvent(m);
    }
    bool first = seq.empty();
    std::vector<uint8_t> kb = KeyBytes(k);
    seq.insert(seq.end(), kb.begin(), kb.end());
    uint8_t cmd = CmdNone;
    int r = keys_.Match(seq, cmd);
    if (r == 1) return cmd;
    if (r == 0 && !isMouse) continue;
    // A key that breaks off a started sequence is dropped with it, not returned as a character.
    // Alone and unbound, 'A' gives CmdChar and 0x1B gives CmdCtrlChar.
    if (!first || isMouse) return CmdNone;
    uint8_t ch = KeyChar(k);
    if (IsExtendedKey(k)) return CmdNone;
    return (ch < 0x20 || ch == 0x7F) ? CmdCtrlChar : CmdChar;
  }
}

// True does not promise that ReadCommand returns at once: the waiting key may just begin a longer
// sequence.
bool CommandReader::CommandWaiting() {
  input::Pump(0);
  if (input::HasKey()) return true;
  return HasOption(roMouseKeys) && MousePresent() && input::HasMouse();
}

void CommandReader::HelpRequest(RawWindow* window, uint16_t helpIndex) {
  if (help_ != nullptr) help_(window, helpIndex);
}

}  // namespace kit
