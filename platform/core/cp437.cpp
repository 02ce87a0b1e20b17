#include "platform/core/cp437.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

namespace platform {
namespace {

constexpr std::array<char16_t, 128> High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

constexpr std::array<char16_t, 32> ControlGlyphs = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18
};
constexpr char16_t DeleteGlyph = 0x2302;

// Upper case of 80h-FFh.
constexpr std::array<std::uint8_t, 128> UpperHigh = [] {
  std::array<std::uint8_t, 128> t{};
  for (int i = 0; i < 128; ++i) t[i] = static_cast<std::uint8_t>(0x80 + i);
  auto set = [&t](int from, int to) { t[from - 0x80] = static_cast<std::uint8_t>(to); };
  set(0x81, 0x9A);
  set(0x82, 'E');
  set(0x83, 'A');
  set(0x84, 0x8E);
  set(0x85, 'A');
  set(0x86, 0x8F);
  set(0x87, 0x80);
  set(0x88, 'E');
  set(0x89, 'E');
  set(0x8A, 'E');
  set(0x8B, 'I');
  set(0x8C, 'I');
  set(0x8D, 'I');
  set(0x91, 0x92);
  set(0x93, 'O');
  set(0x94, 0x99);
  set(0x95, 'O');
  set(0x96, 'U');
  set(0x97, 'U');
  set(0x98, 'Y');
  set(0xA0, 'A');
  set(0xA1, 'I');
  set(0xA2, 'O');
  set(0xA3, 'U');
  set(0xA4, 0xA5);
  return t;
}();

using Pair = std::pair<char32_t, std::uint8_t>;

// Sorted character-to-byte table for the reverse mapping.
const std::vector<Pair>& ReverseTable() {
  static const std::vector<Pair> table = [] {
    std::vector<Pair> t;
    for (int i = 0; i < 128; ++i) t.push_back({High[i], static_cast<std::uint8_t>(0x80 + i)});
    for (int i = 1; i < 32; ++i) t.push_back({ControlGlyphs[i], static_cast<std::uint8_t>(i)});
    t.push_back({DeleteGlyph, 0x7F});
    // Look-alikes that keyboards and other code pages produce.
    t.push_back({0x03B2, 0xE1});  // Greek beta
    t.push_back({0x2211, 0xE4});  // n-ary summation
    t.push_back({0x03BC, 0xE6});  // Greek mu
    t.push_back({0x2126, 0xEA});  // ohm sign
    t.push_back({0x00F8, 0xED});  // o with stroke
    t.push_back({0x2205, 0xED});  // empty set
    t.push_back({0x2208, 0xEE});  // element of
    std::sort(t.begin(), t.end());
    return t;
  }();
  return table;
}

}  // namespace

std::uint8_t Cp437Upper(std::uint8_t c) {
  if (c >= 'a' && c <= 'z') return static_cast<std::uint8_t>(c - 'a' + 'A');
  if (c >= 0x80) return UpperHigh[c - 0x80];
  return c;
}

void Cp437UpperInPlace(std::string& s) {
  for (char& c : s) c = Cp437Upper(c);
}

std::string Cp437UpperText(std::string_view s) {
  std::string r(s);
  Cp437UpperInPlace(r);
  return r;
}

char32_t Cp437ToUnicode(std::uint8_t c) {
  if (c < 0x80) return c;
  return High[c - 0x80];
}

char32_t Cp437Glyph(std::uint8_t c) {
  if (c < 0x20) return ControlGlyphs[c];
  if (c == 0x7F) return DeleteGlyph;
  return Cp437ToUnicode(c);
}

std::optional<std::uint8_t> UnicodeToCp437(char32_t u) {
  if (u < 0x80) return static_cast<std::uint8_t>(u);
  const auto& t = ReverseTable();
  // Byte 0 is the lowest partner u can have, so the search lands on u's own entry and not behind
  // it. A character that is missing lands on the next larger one or at the end, which the check
  // below catches.
  auto it = std::lower_bound(t.begin(), t.end(), Pair{u, 0});
  if (it != t.end() && it->first == u) return it->second;
  return std::nullopt;
}

void AppendUtf8(std::string& out, char32_t u) {
  // Surrogates and values past the Unicode range have no UTF-8 form; U+FFFD goes out instead, as
  // EF BF BD.
  if (u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) u = 0xFFFD;
  if (u < 0x80) {
    out.push_back(static_cast<char>(u));
  } else if (u < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (u >> 6)));
    out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  } else if (u < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (u >> 12)));
    out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (u >> 18)));
    out.push_back(static_cast<char>(0x80 | ((u >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  }
}

Utf8Decoded DecodeUtf8(std::string_view s) {
  Utf8Decoded r;
  r.length = 1;
  if (s.empty()) {
    r.status = Utf8Decoded::Incomplete;
    r.length = 0;
    return r;
  }
  auto b = [&s](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  std::uint8_t lead = b(0);
  if (lead < 0x80) {
    r.status = Utf8Decoded::Ok;
    r.cp = lead;
    return r;
  }
  std::size_t need;
  char32_t cp;
  // The allowed range of the second byte rules out overlong forms, surrogates and
  // values past U+10FFFF.
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 3;
    cp = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 4;
    cp = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return r;
  }
  for (std::size_t i = 1; i < need; ++i) {
    if (i >= s.size()) {
      r.status = Utf8Decoded::Incomplete;
      r.length = 0;
      return r;
    }
    std::uint8_t c = b(i);
    if (i == 1 ? (c < lo || c > hi) : (c & 0xC0) != 0x80) return r;
    cp = (cp << 6) | (c & 0x3F);
  }
  r.status = Utf8Decoded::Ok;
  r.cp = cp;
  r.length = need;
  return r;
}

std::string Cp437ToUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) AppendUtf8(out, Cp437ToUnicode(static_cast<std::uint8_t>(c)));
  return out;
}

std::string Utf8ToCp437(std::string_view s, bool* lossless, char replacement) {
  std::string out;
  // Enough for the whole result, since each pass consumes at least one input byte and writes
  // exactly one.
  out.reserve(s.size());
  bool all = true;
  while (!s.empty()) {
    Utf8Decoded d = DecodeUtf8(s);
    if (d.status != Utf8Decoded::Ok) {
      // An incomplete sequence at the end is as bad as an invalid one here.
      out.push_back(replacement);
      all = false;
      // Skipping a single byte lets decoding restart right behind it, so a valid character that
      // follows survives. A cut-off E2 96 at the end therefore gives two replacements, while a
      // valid character the code page lacks gives one.
      s.remove_prefix(1);
      continue;
    }
    std::optional<std::uint8_t> c = UnicodeToCp437(d.cp);
    if (c) {
      out.push_back(static_cast<char>(*c));
    } else {
      out.push_back(replacement);
      all = false;
    }
    s.remove_prefix(d.length);
  }
  if (lossless) *lossless = all;
  return out;
}

}  // namespace platform
