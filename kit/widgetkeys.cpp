/*
 * Turns lists of key sequences and commands into packed byte tables, one for each kind of widget,
 * and wraps each table in a shared command reader. Build does the packing on the first call of a
 * table function, and the result then stays unchanged in a function-local static. A reader
 * function fetches its table, makes a KeySet with the matching room constant from the header and
 * keeps the reader in a static too, so its callers all get the same object and share its state.
 * NewReader instead makes a separate reader that the caller owns.
 */
#include "kit/widgetkeys.h"

#include <memory>

#include "kit/keys.h"
#include "kit/mouse.h"

namespace kit {
namespace {

// One binding: the keys to press, in order, and the command they give. Several entries may give
// the same command, as Left and Ctrl-S both do with CmdLeft.
struct Entry {
  std::initializer_list<uint16_t> keys;
  uint8_t command;
};

// Packs each entry, in list order, as a length byte, the bytes of its keys and the command. If
// KeyBytes gives one byte for each of the two keys, Ctrl-Q Ctrl-Y becomes 3, 0x11, 0x19,
// CmdDelEol.
std::vector<uint8_t> Build(std::initializer_list<Entry> entries) {
  std::vector<uint8_t> t;
  for (const Entry& e : entries) {
    std::vector<uint8_t> bytes;
    for (uint16_t k : e.keys) {
      const std::vector<uint8_t> b = KeyBytes(k);
      bytes.insert(bytes.end(), b.begin(), b.end());
    }
    // The length counts the key bytes and the command but not itself. It is therefore at least 1
    // and can't be mistaken for the closing 0, as long as an entry has no more than 254 key bytes;
    // beyond that the cast would wrap.
    t.push_back(static_cast<uint8_t>(bytes.size() + 1));
    t.insert(t.end(), bytes.begin(), bytes.end());
    t.push_back(e.command);
  }
  // A zero where the next length would stand ends the table. An empty list gives just this byte.
  t.push_back(0);
  return t;
}

// Meant for '@' to '_': 'A' gives 65 - 64 = 1 and 'Y' gives 25, but a lower-case 'a' would give
// 33, which is no control code. Some results equal the codes of plain keys, such as Ctrl-H and
// 0x0008 or Ctrl-I and 0x0009, so a set can't bind the two apart.
constexpr uint16_t Ctrl(char c) { return static_cast<uint16_t>(c - '@'); }

// Line-editing keys shared by dialogs and entry screens.
#define KIT_EDIT_KEYS                                                                                                 \
  {{key::Left}, CmdLeft}, {{key::Right}, CmdRight}, {{Ctrl('S')}, CmdLeft}, {{Ctrl('D')}, CmdRight},                  \
      {{key::Home}, CmdHome}, {{key::End}, CmdEnd}, {{key::CtrlLeft}, CmdWordLeft}, {{key::CtrlRight}, CmdWordRight}, \
      {{Ctrl('A')}, CmdWordLeft}, {{Ctrl('F')}, CmdWordRight}, {{0x0008}, CmdBack}, {{key::Del}, CmdDel},             \
      {{Ctrl('G')}, CmdDel}, {{key::Ins}, CmdIns}, {{Ctrl('V')}, CmdIns}, {{Ctrl('Y')}, CmdDelLine},                  \
      {{Ctrl('T')}, CmdDelWord}, {{0x007F}, CmdDelWord}, {{Ctrl('Q'), Ctrl('Y')}, CmdDelEol}, {                       \
    {Ctrl('R')}, CmdRestore                                                                                           \
  }

}  // namespace

// Ctrl-Q is only a prefix in the shared editing keys: alone it is not bound, and Ctrl-Y after it
// gives CmdDelEol instead of CmdDelLine.
const std::vector<uint8_t>& DialogKeySet() {
  static const std::vector<uint8_t> t = Build({
      {{0x001B}, CmdQuit},
      {{0x000D}, CmdAccept},
      {{key::CtrlBreak}, CmdQuit},
      {{0x0009}, CmdNextField},
      {{key::ShiftTab}, CmdPrevField},
      {{key::Up}, CmdUp},
      {{key::Down}, CmdDown},
      KIT_EDIT_KEYS,
      {{key::PgUp}, CmdPageUp},
      {{key::PgDn}, CmdPageDown},
      {{key::CtrlHome}, CmdFirstField},
      {{key::CtrlEnd}, CmdLastField},
      {{key::CtrlPgUp}, CmdFirstPage},
      {{key::CtrlPgDn}, CmdLastPage},
      {{key::F1}, CmdHelp},
      {{mousekey::LeftRelease}, CmdMouseSel},
      {{mousekey::RightRelease}, CmdQuit},
      {{mousekey::MiddleRelease}, CmdHelp},
  });
  return t;
}

// Up and Down step between fields here, and PgUp and PgDn go to the first and last field, so this
// set gives no page commands.
const std::vector<uint8_t>& EntryKeySet() {
  // As the dialog's, but Enter moves on and Ctrl-Enter or F10 accepts.
  static const std::vector<uint8_t> t = Build({
      {{0x001B}, CmdQuit},
      {{0x000D}, CmdNextField},
      {{0x000A}, CmdAccept},
      {{key::F10}, CmdAccept},
      {{key::CtrlBreak}, CmdQuit},
      {{0x0009}, CmdNextField},
      {{key::ShiftTab}, CmdPrevField},
      {{key::Up}, CmdPrevField},
      {{key::Down}, CmdNextField},
      {{Ctrl('E')}, CmdPrevField},
      {{Ctrl('X')}, CmdNextField},
      KIT_EDIT_KEYS,
      {{key::CtrlHome}, CmdFirstField},
      {{key::CtrlEnd}, CmdLastField},
      {{key::PgUp}, CmdFirstField},
      {{key::PgDn}, CmdLastField},
      {{key::F1}, CmdHelp},
      {{mousekey::LeftRelease}, CmdMouseSel},
      {{mousekey::RightRelease}, CmdQuit},
  });
  return t;
}

// PgUp and PgDn give the same commands as Home and End, so code that handles this set needs no
// paging.
const std::vector<uint8_t>& MenuKeySet() {
  static const std::vector<uint8_t> t = Build({
      {{0x001B}, CmdQuit},
      {{0x000D}, CmdAccept},
      {{key::CtrlBreak}, CmdQuit},
      {{key::Up}, CmdUp},
      {{key::Down}, CmdDown},
      {{Ctrl('E')}, CmdUp},
      {{Ctrl('X')}, CmdDown},
      {{key::Home}, CmdHome},
      {{key::End}, CmdEnd},
      {{key::PgUp}, CmdHome},
      {{key::PgDn}, CmdEnd},
      {{key::Left}, CmdLeft},
      {{key::Right}, CmdRight},
      {{key::F1}, CmdHelp},
      {{mousekey::LeftRelease}, CmdMouseSel},
      {{mousekey::RightRelease}, CmdQuit},
  });
  return t;
}

// The Ctrl letters move instead of edit: Ctrl-R gives CmdPageUp here but CmdRestore in the dialog
// set.
const std::vector<uint8_t>& PickKeySet() {
  static const std::vector<uint8_t> t = Build({
      {{0x001B}, CmdQuit},
      {{0x000D}, CmdAccept},
      {{key::CtrlBreak}, CmdQuit},
      {{key::Up}, CmdUp},
      {{key::Down}, CmdDown},
      {{key::Left}, CmdLeft},
      {{key::Right}, CmdRight},
      {{Ctrl('E')}, CmdUp},
      {{Ctrl('X')}, CmdDown},
      {{Ctrl('S')}, CmdLeft},
      {{Ctrl('D')}, CmdRight},
      {{key::PgUp}, CmdPageUp},
      {{key::PgDn}, CmdPageDown},
      {{Ctrl('R')}, CmdPageUp},
      {{Ctrl('C')}, CmdPageDown},
      {{key::Home}, CmdHome},
      {{key::End}, CmdEnd},
      {{key::CtrlHome}, CmdFirstPage},
      {{key::CtrlEnd}, CmdLastPage},
      {{key::CtrlPgUp}, CmdFirstPage},
      {{key::CtrlPgDn}, CmdLastPage},
      {{0x0020}, CmdSelect},
      {{0x0008}, CmdBack},
      {{0x0009}, CmdNextField},
      {{key::ShiftTab}, CmdPrevField},
      {{key::F1}, CmdHelp},
      {{mousekey::LeftRelease}, CmdMouseSel},
      {{mousekey::RightRelease}, CmdQuit},
  });
  return t;
}

// Enter and Tab belong to the text, and no key gives CmdAccept. The second key of a Ctrl-Q pair
// means something else alone: Ctrl-R gives CmdPageUp, Ctrl-Q Ctrl-R gives CmdFirstPage.
const std::vector<uint8_t>& MemoKeySet() {
  static const std::vector<uint8_t> t = Build({
      {{0x001B}, CmdQuit},
      {{key::CtrlBreak}, CmdQuit},
      {{0x000D}, CmdNewLine},
      {{0x0009}, CmdTab},
      {{key::Up}, CmdUp},
      {{key::Down}, CmdDown},
      {{Ctrl('E')}, CmdUp},
      {{Ctrl('X')}, CmdDown},
      {{key::Left}, CmdLeft},
      {{key::Right}, CmdRight},
      {{Ctrl('S')}, CmdLeft},
      {{Ctrl('D')}, CmdRight},
      {{key::CtrlLeft}, CmdWordLeft},
      {{key::CtrlRight}, CmdWordRight},
      {{Ctrl('A')}, CmdWordLeft},
      {{Ctrl('F')}, CmdWordRight},
      {{key::Home}, CmdHome},
      {{key::End}, CmdEnd},
      {{Ctrl('Q'), Ctrl('S')}, CmdHome},
      {{Ctrl('Q'), Ctrl('D')}, CmdEnd},
      {{key::PgUp}, CmdPageUp},
      {{key::PgDn}, CmdPageDown},
      {{Ctrl('R')}, CmdPageUp},
      {{Ctrl('C')}, CmdPageDown},
      {{key::CtrlHome}, CmdScreenTop},
      {{key::CtrlEnd}, CmdScreenBottom},
      {{key::CtrlPgUp}, CmdFirstPage},
      {{key::CtrlPgDn}, CmdLastPage},
      {{Ctrl('Q'), Ctrl('R')}, CmdFirstPage},
      {{Ctrl('Q'), Ctrl('C')}, CmdLastPage},
      {{Ctrl('W')}, CmdScrollUp},
      {{Ctrl('Z')}, CmdScrollDown},
      {{0x0008}, CmdBack},
      {{key::Del}, CmdDel},
      {{Ctrl('G')}, CmdDel},
      {{key::Ins}, CmdIns},
      {{Ctrl('V')}, CmdIns},
      {{Ctrl('Y')}, CmdDelLine},
      {{Ctrl('T')}, CmdDelWord},
      {{Ctrl('Q'), Ctrl('Y')}, CmdDelEol},
      {{key::F1}, CmdHelp},
      {{mousekey::LeftRelease}, CmdMouseSel},
      {{mousekey::RightRelease}, CmdQuit},
  });
  return t;
}

std::unique_ptr<CommandReader> NewReader(const std::vector<uint8_t>& set, size_t room, uint16_t options) {
  return std::make_unique<CommandReader>(KeySet(set.data(), set.size(), room), options);
}

// Both calls return the same static vector, so pointer and length belong together. The table is
// complete before the reader is, so at exit the reader is destroyed first. The four readers below
// work the same way.
CommandReader& DialogReader() {
  static CommandReader r(KeySet(DialogKeySet().data(), DialogKeySet().size(), DialogKeyRoom), roMouseKeys);
  return r;
}

CommandReader& EntryReader() {
  static CommandReader r(KeySet(EntryKeySet().data(), EntryKeySet().size(), EntryKeyRoom), roMouseKeys);
  return r;
}

CommandReader& MenuReader() {
  static CommandReader r(KeySet(MenuKeySet().data(), MenuKeySet().size(), MenuKeyRoom), roMouseKeys);
  return r;
}

CommandReader& PickReader() {
  static CommandReader r(KeySet(PickKeySet().data(), PickKeySet().size(), PickKeyRoom), roMouseKeys);
  return r;
}

CommandReader& MemoReader() {
  static CommandReader r(KeySet(MemoKeySet().data(), MemoKeySet().size(), MemoKeyRoom), roMouseKeys);
  return r;
}

}  // namespace kit
