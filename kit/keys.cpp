/*
 * Translates between 16-bit key words and characters, Ctrl and Alt letters, function keys,
 * cursor-pad keys and readable names. Two constant tables, AsciiScan and Pad, feed the builders,
 * and the reverse lookups run over the same tables and builders, so a changed entry takes effect
 * in both directions. Nothing here keeps state between calls.
 */
#include "kit/keys.h"

#include <cstdio>
#include <cstring>

#include "kit/backend.h"

namespace kit {

namespace {

// US layout scan codes of the printable ASCII characters 20h..7Eh.
constexpr uint8_t AsciiScan[95] = {
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28,  //  !"#$%&'
    0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34, 0x35,  // ()*+,-./
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,  // 01234567
    0x09, 0x0A, 0x27, 0x27, 0x33, 0x0D, 0x34, 0x35,  // 89:;<=>?
    0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,  // @ABCDEFG
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // HIJKLMNO
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,  // PQRSTUVW
    0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x07, 0x0C,  // XYZ[\]^_
    0x29, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,  // `abcdefg
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // hijklmno
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,  // pqrstuvw
    0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x29,        // xyz{|}~
};

// Wants a character from 20h to 7Eh, as others would index outside the table; the callers pass 'A'
// to 'Z'. For 'C' the index is 43h - 20h = 23h, which holds 2Eh.
uint8_t LetterScan(char upper) { return AsciiScan[static_cast<uint8_t>(upper) - 0x20]; }

struct PadMap {
  uint8_t plain, ctrl, alt;
};
// KeyName walks these rows by index beside its own list of ten names, so a row moved or added here
// needs the same change there.
constexpr PadMap Pad[] = {
    {scan::Home, scan::CtrlHome, scan::AltHome},    {scan::Up, scan::CtrlUp, scan::AltUp},
    {scan::PgUp, scan::CtrlPgUp, scan::AltPgUp},    {scan::Left, scan::CtrlLeft, scan::AltLeft},
    {scan::Right, scan::CtrlRight, scan::AltRight}, {scan::End, scan::CtrlEnd, scan::AltEnd},
    {scan::Down, scan::CtrlDown, scan::AltDown},    {scan::PgDn, scan::CtrlPgDn, scan::AltPgDn},
    {scan::Ins, scan::CtrlIns, scan::AltIns},       {scan::Del, scan::CtrlDel, scan::AltDel},
};

}  // namespace

// Alt wins over Ctrl and Ctrl over Shift when several bits are set. F1 to F10 have consecutive
// scan codes, so Shift-F5 is 54h + 4 = 58h, while F11 and F12 lie apart and are picked by name. An
// n outside 1..12 gives 0, the same value as key::CtrlBreak.
uint16_t FunctionKey(int n, uint8_t mods) {
  if (n < 1 || n > 12) return 0;
  uint8_t s;
  if (mods & kfAlt)
    s = n <= 10 ? static_cast<uint8_t>(scan::AltF1 + n - 1) : (n == 11 ? scan::AltF11 : scan::AltF12);
  else if (mods & kfCtrl)
    s = n <= 10 ? static_cast<uint8_t>(scan::CtrlF1 + n - 1) : (n == 11 ? scan::CtrlF11 : scan::CtrlF12);
  else if (mods & kfShift)
    s = n <= 10 ? static_cast<uint8_t>(scan::ShiftF1 + n - 1) : (n == 11 ? scan::ShiftF11 : scan::ShiftF12);
  else
    s = n <= 10 ? static_cast<uint8_t>(scan::F1 + n - 1) : (n == 11 ? scan::F11 : scan::F12);
  return MakeKey(s, 0);
}

uint16_t PadKey(uint8_t plainScan, uint8_t mods) {
  for (const PadMap& p : Pad) {
    if (p.plain != plainScan) continue;
    if (mods & kfAlt) return MakeKey(p.alt, 0);
    if (mods & kfCtrl) return MakeKey(p.ctrl, 0);
    return MakeKey(p.plain, 0);
  }
  // A scan code not in the table comes back as an extended key with the modifiers dropped.
  return MakeKey(plainScan, 0);
}

uint16_t AltKey(char c) {
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (c >= 'A' && c <= 'Z') return MakeKey(LetterScan(c), 0);
  // The digits run in keyboard order: Alt-3 is 78h + 2 = 7Ah, Alt-9 is 80h and Alt-0 follows at
  // 81h.
  if (c >= '1' && c <= '9') return MakeKey(static_cast<uint8_t>(0x78 + (c - '1')), 0);
  if (c == '0') return MakeKey(0x81, 0);
  if (c == '-') return MakeKey(0x82, 0);
  if (c == '=') return MakeKey(0x83, 0);
  return 0;
}

char AltKeyChar(uint16_t key) {
  // The scan code alone is ambiguous: a typed 'A' is 1E41h and Alt-A is 1E00h, so the zero
  // character byte tells them apart.
  if (KeyChar(key) != 0) return 0;
  uint8_t s = KeyScan(key);
  for (char c = 'A'; c <= 'Z'; ++c)
    if (LetterScan(c) == s) return c;
  if (s >= 0x78 && s <= 0x80) return static_cast<char>('1' + (s - 0x78));
  if (s == 0x81) return '0';
  if (s == 0x82) return '-';
  if (s == 0x83) return '=';
  return 0;
}

uint16_t CharKey(uint8_t ch) {
  switch (ch) {
    case 0x00:
      return 0x0300;
    case 0x08:
      return key::Backspace;
    case 0x09:
      return key::Tab;
    case 0x0A:
      return key::CtrlEnter;
    case 0x0D:
      return key::Enter;
    case 0x1B:
      return key::Esc;
    case 0x1C:
      return 0x2B1C;
    case 0x1D:
      return 0x1B1D;
    case 0x1E:
      return 0x071E;
    case 0x1F:
      return 0x0C1F;
    case 0x7F:
      return key::CtrlBackspace;
    default:
      break;
  }
  if (ch >= 0x01 && ch <= 0x1A) return MakeKey(LetterScan(static_cast<char>('A' + ch - 1)), ch);
  if (ch >= 0x20 && ch <= 0x7E) return MakeKey(AsciiScan[ch - 0x20], ch);
  return MakeKey(0, ch);
}

// H, I, J and M give the words for Backspace, Tab, Ctrl-Enter and Enter, which share their
// character codes. Anything but a letter gives 0.
uint16_t CtrlKey(char letter) {
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  if (letter < 'A' || letter > 'Z') return 0;
  return CharKey(static_cast<uint8_t>(letter - 'A' + 1));
}

std::string KeyName(uint16_t k) {
  struct Named {
    uint16_t key;
    const char* name;
  };
  static const Named names[] = {
      {key::CtrlBreak, "Ctrl-Break"},
      {key::Esc, "Esc"},
      {key::Enter, "Enter"},
      {key::CtrlEnter, "Ctrl-Enter"},
      {key::Tab, "Tab"},
      {key::ShiftTab, "Shift-Tab"},
      {key::Backspace, "Backspace"},
      {key::CtrlBackspace, "Ctrl-Backspace"},
      {key::AltEsc, "Alt-Esc"},
      {key::AltBackspace, "Alt-Backspace"},
      {0x9400, "Ctrl-Tab"},
      {0xA500, "Alt-Tab"},
      {0xE700, "Mouse-Drag"},
      {0xE800, "Mouse-Press"},
      {0xED00, "Mouse-Middle-Release"},
      {0xEE00, "Mouse-Right-Release"},
      {0xEF00, "Mouse-Left-Release"},
  };
  // The fixed names come first, or Tab (0F09h) would be reported as Ctrl-I and Enter (1C0Dh) as
  // Ctrl-M further down.
  for (const Named& n : names)
    if (n.key == k) return n.name;
  if (KeyChar(k) == 0) {
    for (int n = 1; n <= 12; ++n) {
      const char* prefixes[] = {"", "Shift-", "Ctrl-", "Alt-"};
      const uint8_t mods[] = {0, kfShift, kfCtrl, kfAlt};
      for (int m = 0; m < 4; ++m)
        if (FunctionKey(n, mods[m]) == k) return std::string(prefixes[m]) + "F" + std::to_string(n);
    }
    static const char* padNames[] = {"Home", "Up", "PgUp", "Left", "Right", "End", "Down", "PgDn", "Ins", "Del"};
    for (size_t i = 0; i < 10; ++i) {
      if (Pad[i].plain == KeyScan(k)) return padNames[i];
      if (Pad[i].ctrl == KeyScan(k)) return std::string("Ctrl-") + padNames[i];
      if (Pad[i].alt == KeyScan(k)) return std::string("Alt-") + padNames[i];
    }
    if (char c = AltKeyChar(k)) return std::string("Alt-") + c;
  } else {
    uint8_t c = KeyChar(k);
    if (c >= 1 && c <= 0x1A) return std::string("Ctrl-") + static_cast<char>('A' + c - 1);
    if (c >= 0x20 && c < 0x7F) return std::string("'") + static_cast<char>(c) + "'";
  }
  char buf[16];
  // Words without a name end up here, such as 2B1Ch, whose character 1Ch lies between the two
  // ranges above.
  std::snprintf(buf, sizeof buf, "%04Xh", k);
  return buf;
}

}  // namespace kit
