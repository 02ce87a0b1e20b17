// Key codes: BIOS key words, scan code in the high byte and character in
// the low byte (0 for extended keys). Mouse events read as keys are
// extended codes too (mouse.h).
#pragma once

#include <cstdint>
#include <string>

namespace kit {

constexpr uint16_t MakeKey(uint8_t scan, uint8_t ch) { return static_cast<uint16_t>((scan << 8) | ch); }
constexpr uint8_t KeyChar(uint16_t key) { return static_cast<uint8_t>(key & 0xFF); }
constexpr uint8_t KeyScan(uint16_t key) { return static_cast<uint8_t>(key >> 8); }
// An extended key has no character (or E0h for the grey keys).
constexpr bool IsExtendedKey(uint16_t key) { return KeyChar(key) == 0 || (KeyChar(key) == 0xE0 && KeyScan(key) != 0); }

// Scan codes of the extended keys.
namespace scan {
constexpr uint8_t F1 = 0x3B, F2 = 0x3C, F3 = 0x3D, F4 = 0x3E, F5 = 0x3F, F6 = 0x40, F7 = 0x41, F8 = 0x42, F9 = 0x43,
                  F10 = 0x44, F11 = 0x85, F12 = 0x86;
constexpr uint8_t ShiftF1 = 0x54, ShiftF11 = 0x87, ShiftF12 = 0x88;  // ShiftF1..F10: 54h..5Dh
constexpr uint8_t CtrlF1 = 0x5E, CtrlF11 = 0x89, CtrlF12 = 0x8A;     // CtrlF1..F10: 5Eh..67h
constexpr uint8_t AltF1 = 0x68, AltF11 = 0x8B, AltF12 = 0x8C;        // AltF1..F10: 68h..71h
constexpr uint8_t Home = 0x47, Up = 0x48, PgUp = 0x49, Left = 0x4B, Right = 0x4D, End = 0x4F, Down = 0x50, PgDn = 0x51,
                  Ins = 0x52, Del = 0x53;
constexpr uint8_t CtrlLeft = 0x73, CtrlRight = 0x74, CtrlEnd = 0x75, CtrlPgDn = 0x76, CtrlHome = 0x77, CtrlPgUp = 0x84,
                  CtrlUp = 0x8D, CtrlDown = 0x91, CtrlIns = 0x92, CtrlDel = 0x93, CtrlTab = 0x94;
constexpr uint8_t AltHome = 0x97, AltUp = 0x98, AltPgUp = 0x99, AltLeft = 0x9B, AltRight = 0x9D, AltEnd = 0x9F,
                  AltDown = 0xA0, AltPgDn = 0xA1, AltIns = 0xA2, AltDel = 0xA3, AltTab = 0xA5;
constexpr uint8_t ShiftTab = 0x0F;
constexpr uint8_t Esc = 0x01, Backspace = 0x0E, Tab = 0x0F, Enter = 0x1C, Space = 0x39;
}  // namespace scan

// Whole key words.
namespace key {
constexpr uint16_t CtrlBreak = 0x0000;
constexpr uint16_t Esc = 0x011B, Enter = 0x1C0D, CtrlEnter = 0x1C0A, Tab = 0x0F09, ShiftTab = 0x0F00,
                   Backspace = 0x0E08, CtrlBackspace = 0x0E7F, Space = 0x3920, AltEsc = 0x0100, AltBackspace = 0x0E00;
constexpr uint16_t Up = 0x4800, Down = 0x5000, Left = 0x4B00, Right = 0x4D00, Home = 0x4700, End = 0x4F00,
                   PgUp = 0x4900, PgDn = 0x5100, Ins = 0x5200, Del = 0x5300;
constexpr uint16_t CtrlLeft = 0x7300, CtrlRight = 0x7400, CtrlHome = 0x7700, CtrlEnd = 0x7500, CtrlPgUp = 0x8400,
                   CtrlPgDn = 0x7600;
constexpr uint16_t F1 = 0x3B00, F2 = 0x3C00, F3 = 0x3D00, F4 = 0x3E00, F5 = 0x3F00, F6 = 0x4000, F7 = 0x4100,
                   F8 = 0x4200, F9 = 0x4300, F10 = 0x4400, F11 = 0x8500, F12 = 0x8600, AltF1 = 0x6800;
}  // namespace key

// F1..F12 (n = 1..12) with modifiers; mods are KeyFlag bits (kfShift, kfCtrl, kfAlt).
uint16_t FunctionKey(int n, uint8_t mods = 0);
// A cursor-pad key (scan::Up, Home, Ins, ...) with modifiers. Shift alone
// leaves the code as it is (BIOS does so for the grey keys).
uint16_t PadKey(uint8_t plainScan, uint8_t mods = 0);
// Alt with a letter or digit (or '-', '='): 0 when there is no such key.
uint16_t AltKey(char c);
// The character of an Alt key (Alt-C gives 'C'), 0 when it is none.
char AltKeyChar(uint16_t key);
// The key word of a character typed plainly (US layout scan codes for
// ASCII; scan 0 for CP437 bytes from 80h up). Ctrl letters are 01h..1Ah.
uint16_t CharKey(uint8_t ch);
// The key of Ctrl with a letter ('A'..'Z').
uint16_t CtrlKey(char letter);

// A readable name for messages and tests ("Ctrl-Left", "Alt-X", "F1", "'a'").
std::string KeyName(uint16_t key);

}  // namespace kit
