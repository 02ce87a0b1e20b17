/*
 * Turns the bytes a terminal sends into key and mouse events. Next works on the front of buffer_:
 * Decode sends an Escape byte to DecodeEscape, maps bytes below 80h directly, and takes the rest
 * as UTF-8 to be turned into CP437. Each step reports an event, bytes to skip, or a sequence still
 * incomplete, and sets how many bytes it used; only Next removes them. The timedOut flag says that
 * no more bytes are coming for now, which settles beginnings that could still grow, such as a lone
 * Escape.
 */
#include "kit/keydecoder.h"

#include <cstdlib>
#include <vector>

#include "kit/keys.h"
#include "platform/core/cp437.h"

namespace kit {

namespace {

// xterm modifier parameter (1 + bits: 1 Shift, 2 Alt, 4 Ctrl, 8 Meta) as KeyFlag bits.
uint8_t ModFlags(int m) {
  if (m < 2) return 0;
  // A parameter of 6 leaves bits 5, which is Shift and Ctrl; 0 (absent) and 1 both mean no
  // modifier and returned above.
  int bits = m - 1;
  uint8_t f = 0;
  if (bits & 1) f |= kfLeftShift;
  if (bits & 2) f |= kfAlt;
  if (bits & 4) f |= kfCtrl;
  if (bits & 8) f |= kfAlt;
  return f;
}

uint8_t PadScanOf(char final) {
  switch (final) {
    case 'A':
      return scan::Up;
    case 'B':
      return scan::Down;
    case 'C':
      return scan::Right;
    case 'D':
      return scan::Left;
    case 'H':
      return scan::Home;
    case 'F':
      return scan::End;
    default:
      return 0;
  }
}

// "n~" numbers: the pad keys and the function keys.
bool TildeKey(int n, uint8_t mods, uint16_t& key) {
  switch (n) {
    case 1:
    case 7:
      key = PadKey(scan::Home, mods);
      return true;
    case 2:
      key = PadKey(scan::Ins, mods);
      return true;
    case 3:
      key = PadKey(scan::Del, mods);
      return true;
    case 4:
    case 8:
      key = PadKey(scan::End, mods);
      return true;
    case 5:
      key = PadKey(scan::PgUp, mods);
      return true;
    case 6:
      key = PadKey(scan::PgDn, mods);
      return true;
    default:
      break;
  }
  // The numbering has gaps, so each run has its own offset: 15 is F5, 17 is F6, 21 is F10, 23 is
  // F11. Numbers in a gap, such as 16 or 22, leave f at 0 and are refused.
  int f = 0;
  if (n >= 11 && n <= 15)
    f = n - 10;
  else if (n >= 17 && n <= 21)
    f = n - 11;
  else if (n == 23 || n == 24)
    f = n - 12;
  else if (n >= 25 && n <= 26) {
    f = n - 22;
    mods |= kfLeftShift;
  }  // rxvt Shift-F3, F4
  else if (n >= 28 && n <= 29) {
    f = n - 23;
    mods |= kfLeftShift;
  }  // Shift-F5, F6
  else if (n >= 31 && n <= 34) {
    f = n - 24;
    mods |= kfLeftShift;
  }  // Shift-F7..F10
  if (f == 0) return false;
  key = FunctionKey(f, mods);
  return true;
}

InputEvent KeyEvent(uint16_t key, uint8_t flags) { return InputEvent::Key(key, flags); }

// A plain byte below 80h as a key.
uint16_t ByteKey(uint8_t b) {
  if (b == 0x7F || b == 0x08) return key::Backspace;
  if (b == 0x0A) return key::CtrlEnter;
  return CharKey(b);
}

// "1;5" gives {1, 5}, ";5" gives {0, 5} and an empty string gives {0}. There is always at least
// one value, so callers may read p[0] unchecked.
std::vector<int> Params(std::string_view s) {
  std::vector<int> p;
  int v = 0;
  bool any = false;
  for (char c : s) {
    if (c >= '0' && c <= '9') {
      v = v * 10 + (c - '0');
      // The cap keeps a long run of digits from overflowing the int.
      if (v > 100000) v = 100000;
      any = true;
    } else if (c == ';' || c == ':') {
      p.push_back(any ? v : 0);
      v = 0;
      any = false;
    }
  }
  p.push_back(any ? v : 0);
  return p;
}

}  // namespace

// Expects Escape as the first byte of buffer_. Sets used on every return except Incomplete, where
// the bytes must stay for the next try.
KeyDecoder::Result KeyDecoder::DecodeEscape(InputEvent& ev, size_t& used, bool timedOut) const {
  const std::string& b = buffer_;
  if (b.size() == 1) {
    // A lone Escape may be the key or the start of a sequence; only the timeout tells them apart.
    if (!timedOut) return Result::Incomplete;
    ev = KeyEvent(key::Esc, 0);
    used = 1;
    return Result::Event;
  }
  char c1 = b[1];
  if (c1 == '[') {
    // CSI: parameters, then a final byte 40h..7Eh.
    if (b.size() >= 3 && b[2] == '[') {  // Linux console F1..F5: ESC [ [ A..E
      if (b.size() < 4) {
        if (!timedOut) return Result::Incomplete;
        used = 3;
        return Result::Skip;
      }
      used = 4;
      char f = b[3];
      if (f >= 'A' && f <= 'E') {
        ev = KeyEvent(FunctionKey(f - 'A' + 1), 0);
        return Result::Event;
      }
      return Result::Skip;
    }
    size_t i = 2;
    while (i < b.size() && !(b[i] >= 0x40 && b[i] <= 0x7E)) {
      // Byte i itself is not used up, so an Escape that breaks off one sequence can start the
      // next. The limit on i stops a sequence that never ends from holding back input.
      if (static_cast<uint8_t>(b[i]) < 0x20 || i > 40) {  // not a sequence after all
        used = i;
        return Result::Skip;
      }
      ++i;
    }
    if (i >= b.size()) {
      if (!timedOut) return Result::Incomplete;
      used = b.size();
      return Result::Skip;
    }
    used = i + 1;
    char final = b[i];
    std::string_view body(b.data() + 2, i - 2);
    // ESC [ < 0;10;5 M is a left press at column 10, row 5; the same with a small m is its
    // release. With 32 added to the first number it is a drag.
    if (!body.empty() && body[0] == '<') {  // SGR mouse
      std::vector<int> p = Params(body.substr(1));
      if (p.size() < 3) return Result::Skip;
      int code = p[0];
      if (code & 64) return Result::Skip;  // the wheel
      MouseEvent m;
      m.column = p[1] < 1 ? 1 : p[1];
      m.row = p[2] < 1 ? 1 : p[2];
      int btn = code & 3;
      // Low bits of 3 mean no button. With the motion bit that is a plain Move; as a press it is
      // skipped, and as a release it counts as the left button.
      m.button = btn == 0 ? mbLeft : btn == 1 ? mbMiddle : btn == 2 ? mbRight : 0;
      if (final == 'm') {
        m.action = MouseAction::Release;
        if (m.button == 0) m.button = mbLeft;
      } else if (final == 'M') {
        if (code & 32)
          m.action = m.button == 0 ? MouseAction::Move : MouseAction::Drag;
        else if (m.button == 0)
          return Result::Skip;
        else
          m.action = MouseAction::Press;
      } else {
        return Result::Skip;
      }
      ev = InputEvent::Mouse(m);
      return Result::Event;
    }
    std::vector<int> p = Params(body);
    // ESC [ 1;5 C: the second parameter 5 gives Ctrl and the final C gives Right, so Ctrl-Right.
    uint8_t mods = p.size() >= 2 ? ModFlags(p[1]) : 0;
    if (uint8_t s = PadScanOf(final)) {
      ev = KeyEvent(PadKey(s, mods), mods);
      return Result::Event;
    }
    switch (final) {
      case 'P':
      case 'Q':
      case 'R':
      case 'S':
        ev = KeyEvent(FunctionKey(final - 'P' + 1, mods), mods);
        return Result::Event;
      case 'Z':
        ev = KeyEvent(key::ShiftTab, kfLeftShift);
        return Result::Event;
      case 'E':  // keypad 5
        return Result::Skip;
      case 'a':
      case 'b':
      case 'c':
      case 'd': {  // rxvt Shift arrows
        const uint8_t s[] = {scan::Up, scan::Down, scan::Right, scan::Left};
        ev = KeyEvent(PadKey(s[final - 'a'], kfLeftShift), kfLeftShift);
        return Result::Event;
      }
      case '~':
      case '^':
      case '$':
      case '@': {
        // rxvt puts the modifier in the final byte instead of a parameter: ESC [ 3 ^ is Ctrl-Del.
        uint8_t m2 = mods;
        if (final == '^') m2 |= kfCtrl;
        if (final == '$') m2 |= kfLeftShift;
        if (final == '@') m2 |= kfCtrl | kfLeftShift;
        uint16_t k;
        // Numbers without a key are dropped whole. The bracketed paste mark 200~ goes this way,
        // and the pasted text after it decodes as ordinary keys.
        if (!TildeKey(p[0], m2, k)) return Result::Skip;
        ev = KeyEvent(k, m2);
        return Result::Event;
      }
      default:
        return Result::Skip;  // focus reports, answers to queries
    }
  }
  if (c1 == 'O') {
    if (b.size() < 3) {
      if (!timedOut) return Result::Incomplete;
      // ESC O with nothing after it can only have been Alt-O typed by hand.
      ev = KeyEvent(AltKey('O'), kfAlt);
      used = 2;
      return Result::Event;
    }
    size_t i = 2;
    int modDigit = 0;
    while (i < b.size() && b[i] >= '0' && b[i] <= '9') modDigit = modDigit * 10 + (b[i++] - '0');
    if (i >= b.size()) {
      if (!timedOut) return Result::Incomplete;
      used = b.size();
      return Result::Skip;
    }
    used = i + 1;
    char f = b[i];
    // ESC O 5 P gives modDigit 5 and so Ctrl-F1; with no digit it is 0, which means no flags.
    uint8_t mods = ModFlags(modDigit);
    if (uint8_t s = PadScanOf(f)) {
      ev = KeyEvent(PadKey(s, mods), mods);
      return Result::Event;
    }
    if (f >= 'P' && f <= 'S') {
      ev = KeyEvent(FunctionKey(f - 'P' + 1, mods), mods);
      return Result::Event;
    }
    if (f >= 'a' && f <= 'd') {  // rxvt Ctrl arrows
      const uint8_t s[] = {scan::Up, scan::Down, scan::Right, scan::Left};
      ev = KeyEvent(PadKey(s[f - 'a'], kfCtrl), kfCtrl);
      return Result::Event;
    }
    // The keypad in application mode.
    if (f == 'M') {
      ev = KeyEvent(key::Enter, 0);
      return Result::Event;
    }
    if (f >= 'p' && f <= 'y') {
      ev = KeyEvent(CharKey(static_cast<uint8_t>('0' + (f - 'p'))), 0);
      return Result::Event;
    }
    // Pairs of the letter sent and the character meant: j is *, k is +. The step of 2 keeps the
    // second of each pair from being matched as a letter.
    const char* pad = "j*k+l,m-n.o/";
    for (int k = 0; pad[k]; k += 2)
      if (pad[k] == f) {
        ev = KeyEvent(CharKey(static_cast<uint8_t>(pad[k + 1])), 0);
        return Result::Event;
      }
    return Result::Skip;
  }
  if (c1 == '\x1b') {
    // Escape before a sequence: Alt with that key (some terminals send Alt so).
    if (b.size() >= 3 && (b[2] == '[' || b[2] == 'O')) {
      // The rest is decoded as a sequence of its own, without the first Escape. For ESC ESC [ A
      // the inner decoder uses 3 bytes, so 4 go in all, and Up becomes Alt-Up.
      KeyDecoder inner;
      inner.buffer_ = b.substr(1);
      InputEvent e2;
      size_t u2 = 0;
      Result r = inner.DecodeEscape(e2, u2, timedOut);
      if (r == Result::Incomplete) return r;
      used = 1 + u2;
      // A mouse event or a skipped sequence passes through without Alt.
      if (r != Result::Event || e2.kind != InputEvent::Kind::Key) {
        if (r == Result::Event) ev = e2;
        return r;
      }
      uint16_t k = e2.key;
      // Only pad scan codes and unmodified function keys are changed to their Alt codes. A
      // function key that already carries a modifier keeps its code and just gains the flag.
      if (KeyChar(k) == 0) {
        uint8_t s = KeyScan(k);
        for (uint8_t plain : {scan::Home, scan::Up, scan::PgUp, scan::Left, scan::Right, scan::End, scan::Down,
                              scan::PgDn, scan::Ins, scan::Del})
          if (s == plain) k = PadKey(plain, kfAlt);
        for (int f = 1; f <= 12; ++f)
          if (k == FunctionKey(f)) k = FunctionKey(f, kfAlt);
      }
      ev = KeyEvent(k, static_cast<uint8_t>(e2.flags | kfAlt));
      return Result::Event;
    }
    // A third byte may still make this an Alt sequence. Any third byte but [ or O is left in the
    // buffer and decoded on its own.
    if (b.size() == 2 && !timedOut) return Result::Incomplete;
    ev = KeyEvent(key::AltEsc, kfAlt);
    used = 2;
    return Result::Event;
  }
  // Alt by Escape prefix.
  uint8_t c = static_cast<uint8_t>(c1);
  used = 2;
  if (c == 0x7F || c == 0x08) {
    ev = KeyEvent(key::AltBackspace, kfAlt);
    return Result::Event;
  }
  if (c == 0x0D) {
    ev = KeyEvent(MakeKey(scan::Enter, 0), kfAlt);
    return Result::Event;
  }
  if (c == 0x09) {
    ev = KeyEvent(MakeKey(scan::AltTab, 0), kfAlt);
    return Result::Event;
  }
  if (c >= 0x20 && c < 0x7F) {
    uint16_t k = AltKey(static_cast<char>(c));
    // AltKey gives 0 for a character with no Alt code; the plain character is then sent with the
    // Alt flag.
    ev = KeyEvent(k != 0 ? k : CharKey(c), kfAlt);
    return Result::Event;
  }
  if (c < 0x20) {  // Ctrl-Alt letters: the Alt letter
    ev = KeyEvent(c >= 1 && c <= 26 ? AltKey(static_cast<char>('A' + c - 1)) : ByteKey(c), kfAlt | kfCtrl);
    return Result::Event;
  }
  // Escape before a UTF-8 character: the Escape key, the character follows.
  ev = KeyEvent(key::Esc, 0);
  used = 1;
  return Result::Event;
}

KeyDecoder::Result KeyDecoder::Decode(InputEvent& ev, size_t& used, bool timedOut) const {
  // Needs a buffer that is not empty, which the loop in Next sees to.
  uint8_t b0 = static_cast<uint8_t>(buffer_[0]);
  if (b0 == 0x1B) return DecodeEscape(ev, used, timedOut);
  if (b0 < 0x80) {
    used = 1;
    ev = KeyEvent(ByteKey(b0), 0);
    return Result::Event;
  }
  platform::Utf8Decoded d = platform::DecodeUtf8(buffer_);
  if (d.status == platform::Utf8Decoded::Incomplete) {
    if (!timedOut) return Result::Incomplete;
    used = buffer_.size();
    return Result::Skip;
  }
  if (d.status == platform::Utf8Decoded::Invalid) {
    // Dropping a single byte lets decoding pick up again at the very next one.
    used = 1;
    return Result::Skip;
  }
  used = d.length;
  std::optional<uint8_t> c = platform::UnicodeToCp437(d.cp);
  // Characters that CP437 lacks give no event at all.
  if (!c || *c == 0) return Result::Skip;
  // é is 82h in CP437 and becomes a key with that character and scan code 0.
  ev = KeyEvent(*c < 0x80 ? ByteKey(*c) : MakeKey(0, *c), 0);
  // The first byte was 80h or above, so a code below 20h here is a picture character: a heart is
  // 03h and must not arrive as Ctrl-C.
  if (*c < 0x20 || *c == 0x7F) ev.key = MakeKey(0, *c);  // a glyph typed, not a control key
  return Result::Event;
}

bool KeyDecoder::Next(InputEvent& event, bool timedOut) {
  while (!buffer_.empty()) {
    size_t used = 0;
    Result r = Decode(event, used, timedOut);
    // Nothing is removed, so the next call starts again at the same first byte, with whatever Feed
    // has added since.
    if (r == Result::Incomplete) return false;
    // Makes sure each round shortens the buffer, so the loop ends.
    if (used == 0) used = 1;
    buffer_.erase(0, used);
    if (r == Result::Event) return true;
  }
  return false;
}

std::vector<InputEvent> DecodeAll(std::string_view bytes) {
  KeyDecoder d;
  d.Feed(bytes);
  std::vector<InputEvent> out;
  InputEvent e;
  while (d.Next(e, true)) out.push_back(e);
  return out;
}

}  // namespace kit
