/*
 * Runs raw terminal bytes through the decoder and checks the key and mouse events that come out.
 * Most tests hand DecodeAll a complete string and compare the vector it returns, with tables
 * pairing each string with its expected event. One test instead keeps a single KeyDecoder, giving
 * it pieces with Feed and calling Next after each, to show when it must hold back. Smaller checks
 * cover key names, modifier flags, and input that must yield no event at all.
 */
#include "kit/keydecoder.h"

#include <gtest/gtest.h>

#include "kit/keys.h"

namespace kit {
namespace {

struct KeyCase {
  const char* bytes;
  // The low byte is the character and the high byte the scan code, so 'a' is 0x1E61 (0x61 from key
  // 0x1E). Cursor, function and Alt keys have a zero low byte. Characters decoded from UTF-8 have
  // a zero high byte instead: e acute is 0x0082.
  uint16_t key;
  const char* what;
};

// One key per sequence, as xterm, tmux, rxvt and the Linux console send them.
const KeyCase Keys[] = {
    // Cursor keys, normal and application mode.
    {"\x1b[A", 0x4800, "Up"},
    {"\x1b[B", 0x5000, "Down"},
    {"\x1b[C", 0x4D00, "Right"},
    {"\x1b[D", 0x4B00, "Left"},
    {"\x1bOA", 0x4800, "Up (SS3)"},
    {"\x1bOD", 0x4B00, "Left (SS3)"},
    {"\x1b[H", 0x4700, "Home"},
    {"\x1b[F", 0x4F00, "End"},
    {"\x1bOH", 0x4700, "Home (SS3)"},
    {"\x1bOF", 0x4F00, "End (SS3)"},
    {"\x1b[1~", 0x4700, "Home (tmux, console)"},
    {"\x1b[4~", 0x4F00, "End (tmux, console)"},
    {"\x1b[7~", 0x4700, "Home (rxvt)"},
    {"\x1b[8~", 0x4F00, "End (rxvt)"},
    {"\x1b[5~", 0x4900, "PgUp"},
    {"\x1b[6~", 0x5100, "PgDn"},
    {"\x1b[2~", 0x5200, "Ins"},
    {"\x1b[3~", 0x5300, "Del"},
    // Function keys.
    {"\x1bOP", 0x3B00, "F1"},
    {"\x1bOQ", 0x3C00, "F2"},
    {"\x1bOR", 0x3D00, "F3"},
    {"\x1bOS", 0x3E00, "F4"},
    {"\x1b[15~", 0x3F00, "F5"},
    {"\x1b[17~", 0x4000, "F6"},
    {"\x1b[18~", 0x4100, "F7"},
    {"\x1b[19~", 0x4200, "F8"},
    {"\x1b[20~", 0x4300, "F9"},
    {"\x1b[21~", 0x4400, "F10"},
    {"\x1b[23~", 0x8500, "F11"},
    {"\x1b[24~", 0x8600, "F12"},
    {"\x1b[11~", 0x3B00, "F1 (rxvt)"},
    {"\x1b[14~", 0x3E00, "F4 (rxvt)"},
    {"\x1b[[A", 0x3B00, "F1 (console)"},
    {"\x1b[[B", 0x3C00, "F2 (console)"},
    {"\x1b[[E", 0x3F00, "F5 (console)"},
    // Ctrl.
    {"\x1b[1;5A", 0x8D00, "Ctrl-Up"},
    {"\x1b[1;5B", 0x9100, "Ctrl-Down"},
    {"\x1b[1;5C", 0x7400, "Ctrl-Right"},
    {"\x1b[1;5D", 0x7300, "Ctrl-Left"},
    {"\x1b[1;5H", 0x7700, "Ctrl-Home"},
    {"\x1b[1;5F", 0x7500, "Ctrl-End"},
    {"\x1b[5;5~", 0x8400, "Ctrl-PgUp"},
    {"\x1b[6;5~", 0x7600, "Ctrl-PgDn"},
    {"\x1b[2;5~", 0x9200, "Ctrl-Ins"},
    {"\x1b[3;5~", 0x9300, "Ctrl-Del"},
    {"\x1b[1;5P", 0x5E00, "Ctrl-F1"},
    {"\x1b[21;5~", 0x6700, "Ctrl-F10"},
    {"\x1b[23;5~", 0x8900, "Ctrl-F11"},
    {"\x1b[24;5~", 0x8A00, "Ctrl-F12"},
    {"\x1bOa", 0x8D00, "Ctrl-Up (rxvt)"},
    {"\x1bOd", 0x7300, "Ctrl-Left (rxvt)"},
    {"\x1b[5^", 0x8400, "Ctrl-PgUp (rxvt)"},
    {"\x1b[7^", 0x7700, "Ctrl-Home (rxvt)"},
    // Shift.
    {"\x1b[1;2A", 0x4800, "Shift-Up"},
    {"\x1b[1;2H", 0x4700, "Shift-Home"},
    {"\x1b[1;2P", 0x5400, "Shift-F1"},
    {"\x1b[15;2~", 0x5800, "Shift-F5"},
    {"\x1b[21;2~", 0x5D00, "Shift-F10"},
    {"\x1b[24;2~", 0x8800, "Shift-F12"},
    {"\x1b[a", 0x4800, "Shift-Up (rxvt)"},
    {"\x1b[Z", 0x0F00, "Shift-Tab"},
    {"\x1b[6;6~", 0x7600, "Ctrl-Shift-PgDn"},
    {"\x1b[1;6D", 0x7300, "Ctrl-Shift-Left"},
    {"\x1b[3;2~", 0x5300, "Shift-Del"},
    {"\x1b[2;2~", 0x5200, "Shift-Ins"},
    {"\x1b[23;2~", 0x8700, "Shift-F11"},
    {"\x1b[15;5~", 0x6200, "Ctrl-F5"},
    {"\x1b[25~", 0x5600, "Shift-F3 (console, rxvt)"},
    {"\x1b[34~", 0x5D00, "Shift-F10 (console, rxvt)"},
    {"\x1bO2P", 0x5400, "Shift-F1 (modifier in SS3)"},
    // Alt.
    {"\x1b[1;3A", 0x9800, "Alt-Up"},
    {"\x1b[1;3B", 0xA000, "Alt-Down"},
    {"\x1b[1;3D", 0x9B00, "Alt-Left"},
    {"\x1b[1;3C", 0x9D00, "Alt-Right"},
    {"\x1b[1;3H", 0x9700, "Alt-Home"},
    {"\x1b[1;3F", 0x9F00, "Alt-End"},
    {"\x1b[5;3~", 0x9900, "Alt-PgUp"},
    {"\x1b[6;3~", 0xA100, "Alt-PgDn"},
    {"\x1b[3;3~", 0xA300, "Alt-Del"},
    {"\x1b[2;3~", 0xA200, "Alt-Ins"},
    {"\x1b[21;3~", 0x7100, "Alt-F10"},
    {"\x1b[23;3~", 0x8B00, "Alt-F11"},
    {"\x1b[1;7A", 0x9800, "Ctrl-Alt-Up"},
    {"\x1b[1;3P", 0x6800, "Alt-F1"},
    {"\x1b[15;3~", 0x6C00, "Alt-F5"},
    {"\x1b[24;3~", 0x8C00, "Alt-F12"},
    {"\x1b\x1b[A", 0x9800, "Alt-Up (Escape before the sequence)"},
    {"\x1b\x1bOP", 0x6800, "Alt-F1 (Escape before the sequence)"},
    {"\x1bx", 0x2D00, "Alt-X"},
    {"\x1bX", 0x2D00, "Alt-Shift-X"},
    {"\x1b"
     "c",
     0x2E00, "Alt-C"},
    {"\x1bk", 0x2500, "Alt-K"},
    {"\x1bs", 0x1F00, "Alt-S"},
    {"\x1b"
     "1",
     0x7800, "Alt-1"},
    {"\x1b"
     "0",
     0x8100, "Alt-0"},
    {"\x1b\x7f", 0x0E00, "Alt-Backspace"},
    {"\x1b\x1b", 0x0100, "Alt-Esc"},
    // Plain keys and control characters.
    {"\x1b", 0x011B, "lone Escape"},
    {"\r", 0x1C0D, "Enter"},
    {"\t", 0x0F09, "Tab"},
    {"\x7f", 0x0E08, "Backspace"},
    {"\x08", 0x0E08, "Backspace as Ctrl-H"},
    {"\n", 0x1C0A, "Ctrl-Enter"},
    {"a", 0x1E61, "a"},
    {"A", 0x1E41, "A"},
    {" ", 0x3920, "Space"},
    {"+", 0x0D2B, "+"},
    {"\x11", 0x1011, "Ctrl-Q"},
    {"\x13", 0x1F13, "Ctrl-S"},
    {"\x03", 0x2E03, "Ctrl-C"},
    {"\x1a", 0x2C1A, "Ctrl-Z"},
    // UTF-8 to CP437.
    {"\xc3\xa9", 0x0082, "e acute"},
    {"\xc3\x9c", 0x009A, "U umlaut"},
    {"\xe2\x94\x8c", 0x00DA, "box corner"},
    {"\xe2\x96\x91", 0x00B0, "light shade"},
};

TEST(KitKeyDecoder, DecodesEachSequenceToItsBiosKey) {
  for (const KeyCase& c : Keys) {
    std::vector<InputEvent> ev = DecodeAll(c.bytes);
    // Exactly one event proves that the sequence was taken whole: "\x1b[A" read as Escape, '[' and
    // 'A' would give three. It also guards ev[0] below. A wrong count ends the test at this row,
    // while a wrong key is reported and the loop goes on.
    ASSERT_EQ(ev.size(), 1u) << c.what;
    EXPECT_EQ(ev[0].kind, InputEvent::Kind::Key) << c.what;
    EXPECT_EQ(ev[0].key, c.key) << c.what << ": got " << KeyName(ev[0].key);
  }
}

TEST(KitKeyDecoder, KeyNamesReadAsTheKeys) {
  EXPECT_EQ(KeyName(0x7300), "Ctrl-Left");
  EXPECT_EQ(KeyName(0x6800), "Alt-F1");
  EXPECT_EQ(KeyName(0x5D00), "Shift-F10");
  EXPECT_EQ(KeyName(0x2D00), "Alt-X");
  // The low byte 0x11 is 17 and Q is the 17th letter; with a zero low byte the same scan code
  // would be an Alt key.
  EXPECT_EQ(KeyName(0x1011), "Ctrl-Q");
  EXPECT_EQ(KeyName(0x1E61), "'a'");
  EXPECT_EQ(KeyName(0xEF00), "Mouse-Left-Release");
  // An Alt key holds a scan code but no letter case, so the way back from 'k' gives the capital.
  EXPECT_EQ(AltKeyChar(AltKey('k')), 'K');
  // Up has a zero low byte just as Alt keys do, so only its scan code shows that no letter belongs
  // to it.
  EXPECT_EQ(AltKeyChar(0x4800), 0);
}

TEST(KitKeyDecoder, ModifierFlagsComeWithTheKey) {
  // Shift-Up and Up share the key code 0x4800, so only the flag tells them apart. The number after
  // the semicolon is 1 plus a bit sum of Shift 1, Alt 2 and Ctrl 4: here 2 is Shift, below 5 is
  // Ctrl and 3 is Alt.
  EXPECT_TRUE(DecodeAll("\x1b[1;2A")[0].flags & kfShift);
  EXPECT_TRUE(DecodeAll("\x1b[1;5A")[0].flags & kfCtrl);
  EXPECT_TRUE(DecodeAll("\x1b[1;3A")[0].flags & kfAlt);
  EXPECT_TRUE(DecodeAll("\x1bx")[0].flags & kfAlt);
  EXPECT_EQ(DecodeAll("\x1b[A")[0].flags, 0);
}

TEST(KitKeyDecoder, SeveralKeysInOneReadComeInOrder) {
  std::vector<InputEvent> ev = DecodeAll("ab\x1b[A\x1bOP\r\x1b[1;5D");
  std::vector<uint16_t> keys;
  for (const InputEvent& e : ev) keys.push_back(e.key);
  // Comparing whole vectors checks count and order together. The extra parentheses keep the commas
  // in the braces from splitting the macro's arguments.
  EXPECT_EQ(keys, (std::vector<uint16_t>{0x1E61, 0x3062, 0x4800, 0x3B00, 0x1C0D, 0x7300}));
}

TEST(KitKeyDecoder, CharactersWithoutACp437GlyphAreDropped) {
  // The euro sign and an emoji have no CP437 byte; a stray continuation byte is no character.
  std::vector<InputEvent> ev = DecodeAll(
      "\xe2\x82\xac"
      "x\xf0\x9f\x98\x80\x80y");
  // Eight of the ten bytes vanish: three of the euro sign, four of the emoji and the stray one.
  // The x and y next to them must survive.
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].key, 0x2D78);
  EXPECT_EQ(ev[1].key, 0x1579);
}

TEST(KitKeyDecoder, WaitsForTheRestOfASequence) {
  KeyDecoder d;
  InputEvent e;
  d.Feed("\x1b");
  EXPECT_FALSE(d.Next(e));  // may still become a sequence
  d.Feed("[");
  EXPECT_FALSE(d.Next(e));
  d.Feed("1;5");
  // Both parameters are in, but the final letter names the key: C would make this Ctrl-Right, D
  // Ctrl-Left.
  EXPECT_FALSE(d.Next(e));
  d.Feed("C");
  ASSERT_TRUE(d.Next(e));
  EXPECT_EQ(e.key, key::CtrlRight);

  d.Feed("\xc3");
  // 0xC3 opens a two-byte UTF-8 character, so it is held back like an unfinished escape sequence.
  EXPECT_FALSE(d.Next(e));
  d.Feed("\xa9");
  ASSERT_TRUE(d.Next(e));
  EXPECT_EQ(e.key, 0x0082);

  // A lone Escape counts once the wait is over.
  d.Feed("\x1b");
  EXPECT_FALSE(d.Next(e, false));
  // No new bytes came since the last call; the second argument alone turns the held Escape into a
  // key.
  ASSERT_TRUE(d.Next(e, true));
  EXPECT_EQ(e.key, key::Esc);
  // The Escape must be used up, or it would join the next bytes and turn a plain x into Alt-X.
  EXPECT_FALSE(d.Pending());
}

struct MouseCase {
  const char* bytes;
  MouseAction action;
  uint8_t button;
  int column, row;
};

TEST(KitKeyDecoder, SgrMouseReportsBecomeMouseEvents) {
  // In the first number the low two bits are the button (0 left, 1 middle, 2 right, 3 none), 16 is
  // Ctrl and 32 is motion. So 32 is a left drag, and 35 = 32 + 3 is a move without a button. A
  // final M is a press or motion, a small m a release. Column and row count from 1 and pass
  // through unchanged.
  const MouseCase cases[] = {
      {"\x1b[<0;10;5M", MouseAction::Press, mbLeft, 10, 5},
      {"\x1b[<2;1;25M", MouseAction::Press, mbRight, 1, 25},
      {"\x1b[<1;3;4M", MouseAction::Press, mbMiddle, 3, 4},
      {"\x1b[<32;11;5M", MouseAction::Drag, mbLeft, 11, 5},
      {"\x1b[<0;11;6m", MouseAction::Release, mbLeft, 11, 6},
      {"\x1b[<2;80;50m", MouseAction::Release, mbRight, 80, 50},
      {"\x1b[<35;7;8M", MouseAction::Move, 0, 7, 8},
      {"\x1b[<16;2;2M", MouseAction::Press, mbLeft, 2, 2},  // with Ctrl held
  };
  for (const MouseCase& c : cases) {
    std::vector<InputEvent> ev = DecodeAll(c.bytes);
    // Adding 1 skips the Escape byte, so a failure message prints the report as text and does not
    // send it to the terminal as a live sequence.
    ASSERT_EQ(ev.size(), 1u) << c.bytes + 1;
    ASSERT_EQ(ev[0].kind, InputEvent::Kind::Mouse) << c.bytes + 1;
    EXPECT_EQ(ev[0].mouse, (MouseEvent{c.action, c.button, c.column, c.row})) << c.bytes + 1;
  }
  // The wheel and focus reports give nothing; the keys around them still come.
  std::vector<InputEvent> ev = DecodeAll("a\x1b[<64;1;1M\x1b[I\x1b[Ob");
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[1].key, 0x3062);
}

}  // namespace
}  // namespace kit
