// Commands, key sets and command readers.
//
// A key set is a byte table with a size limit: entries of a length byte n,
// n - 1 key bytes and a command byte; a length byte 0 ends the set. A key is
// its character byte, or 0 followed by the scan code for an extended key
// (mouse keys too: mousekey::LeftRelease is 0, EFh). An entry of several
// keys is a key sequence (Ctrl-Q Ctrl-S is 11h, 13h). The first entry that
// matches wins.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "kit/backend.h"

namespace kit {

class RawWindow;

// Command numbers.
enum Command : uint8_t {
  CmdNone = 0,      // an unknown key
  CmdChar = 1,      // a character key; the reader's last key holds it
  CmdCtrlChar = 2,  // a control character with no command
  CmdAccept = 3,    // Enter, the default button, an item chosen
  CmdQuit = 4,      // Escape, right release, close box
  CmdError = 5,     // the loop stopped on an error
  CmdMouseSel = 6,  // left button released
  CmdMenuExit = 7,
  CmdHome = 8,  // start of line / column offset 0
  CmdEnd = 9,
  CmdLeft = 10,
  CmdRight = 11,
  CmdUp = 12,
  CmdDown = 13,
  CmdScrollUp = 14,
  CmdScrollDown = 15,
  CmdWordLeft = 16,
  CmdWordRight = 17,
  CmdPageUp = 18,
  CmdPageDown = 19,
  CmdScreenTop = 20,
  CmdScreenBottom = 21,
  CmdFirstPage = 22,  // top of the text / list
  CmdLastPage = 23,
  CmdBack = 24,  // backspace
  CmdDel = 25,   // delete the character at the cursor
  CmdIns = 26,   // insert mode on/off
  CmdDelEol = 27,
  CmdDelBol = 28,
  CmdDelLine = 29,
  CmdDelWord = 30,
  CmdHelp = 31,
  CmdNextField = 32,
  CmdPrevField = 33,
  CmdFirstField = 34,
  CmdLastField = 35,
  CmdRestore = 36,  // undo the edits of the field
  CmdToggle = 37,   // a check box or radio button
  CmdTab = 38,
  CmdBackTab = 39,
  CmdNewLine = 40,    // a line break in a memo
  CmdSelect = 41,     // pick or mark an item
  CmdNextLevel = 42,  // into a submenu
  CmdPrevLevel = 43,
  CmdZoom = 44,
  CmdMoveWindow = 45,
  CmdMouseDown = 134,  // a button pressed
  CmdMouseDrag = 135,  // moved with a button down
  CmdUser0 = 200,      // program commands from here on end the kit's loops
};

// The bytes of one key in a key set.
std::vector<uint8_t> KeyBytes(uint16_t key);

class KeySet {
 public:
  KeySet() = default;
  // A copy of the table in data (up to and with its end byte) with room
  // bytes in all; room is raised to the table's size if smaller.
  KeySet(const uint8_t* data, size_t size, size_t room);
  static KeySet FromEntries(std::initializer_list<std::vector<uint8_t>> entries, size_t room);

  // Adds keys -> command at the end. When the keys are there already:
  // replace = true gives them the new command, false keeps the old one.
  // False when the room is used up (the set is unchanged).
  bool AddKey(const std::vector<uint8_t>& keyBytes, uint8_t command, bool replace = true);
  bool AddKey(uint16_t key, uint8_t command, bool replace = true);
  bool Contains(const std::vector<uint8_t>& keyBytes) const;

  // Matching: 1 = complete match (command set), 0 = a prefix of a longer
  // entry, -1 = no entry.
  int Match(const std::vector<uint8_t>& keyBytes, uint8_t& command) const;

  size_t Size() const;  // bytes used, with the end byte
  size_t Room() const { return room_; }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_{0};
  size_t room_ = 1;
};

enum ReaderOption : uint16_t {
  roBeep = 0x0001,
  roMouseKeys = 0x0002,  // mouse events become keys and commands
};

// A help procedure: (window, help index). Its result is not used.
using HelpProc = void (*)(RawWindow* window, uint16_t helpIndex);

// Reads keys (and mouse events, with roMouseKeys) and turns them into
// commands through its key set. A MouseCommandReader is one whose mouse keys
// are on; when a mouse is present it adds Press (E800h) -> CmdMouseDown and
// Drag (E700h) -> CmdMouseDrag to its set.
class CommandReader {
 public:
  CommandReader() = default;
  CommandReader(const KeySet& keys, uint16_t options = 0);
  // Reader over a copy of a key-set table with room bytes.
  static std::unique_ptr<CommandReader> Create(const uint8_t* table, size_t size, size_t room, uint16_t options);

  KeySet& Keys() { return keys_; }
  bool AddCommandKey(uint16_t key, uint8_t command, bool replace = true) { return keys_.AddKey(key, command, replace); }

  // Reads one command, waiting for it. A key that is in no entry gives
  // CmdChar for a character (CmdCtrlChar for a control character) and
  // CmdNone for an extended key; LastKey() holds it. Without a back end it
  // gives CmdQuit. (The headless back end gives Escape when its script has
  // run dry; see headless.h.)
  uint8_t ReadCommand();
  // A command (a key, or a mouse event with mouse keys on) is waiting.
  bool CommandWaiting();
  uint16_t LastKey() const { return lastKey_; }
  // The mouse event of the last mouse command.
  const MouseEvent& LastMouse() const { return lastMouse_; }
  bool LastWasMouse() const { return lastWasMouse_; }

  void OptionsOn(uint16_t o);
  void OptionsOff(uint16_t o) { options_ &= static_cast<uint16_t>(~o); }
  bool HasOption(uint16_t o) const { return (options_ & o) != 0; }

  void InstallHelpProcedure(HelpProc proc) { help_ = proc; }
  HelpProc HelpProcedure() const { return help_; }
  // Calls the help procedure when one is installed.
  void HelpRequest(RawWindow* window, uint16_t helpIndex);

  // The reader's pending error (its key set full); 0 when none.
  uint16_t Error() const { return error_; }
  void ClearError() { error_ = 0; }

 private:
  void AddMouseCommands();
  bool NextKey(uint16_t& key, MouseEvent& mouse, bool& isMouse);
  KeySet keys_;
  uint16_t options_ = 0;
  uint16_t lastKey_ = 0;
  MouseEvent lastMouse_{};
  bool lastWasMouse_ = false;
  bool mouseAdded_ = false;
  HelpProc help_ = nullptr;
  uint16_t error_ = 0;
};

using MouseCommandReader = CommandReader;

}  // namespace kit
