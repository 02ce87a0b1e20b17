// Texts of at most N characters, as the program keeps them in memory and on disk:
// a length byte followed by N character bytes (N + 1 bytes in all).
#pragma once

#include <algorithm>
#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace platform {

// What to do with input longer than the text can hold.
enum class Overflow : std::uint8_t {
  Refuse,  // leave the text unchanged and report failure
  Cut,     // keep the first N characters
};

template <std::size_t N>
class Text {
  static_assert(N >= 1 && N <= 255, "a length byte holds at most 255");

 public:
  static constexpr std::size_t MaxLength = N;
  static constexpr std::size_t DiskSize = N + 1;

  constexpr Text() = default;

  // Refuses (returns false, leaves the text as it was) when s is longer than N.
  bool Assign(std::string_view s) { return Assign(s, Overflow::Refuse); }
  bool Assign(std::string_view s, Overflow how) {
    if (s.size() > N) {
      if (how == Overflow::Refuse) return false;
      s = s.substr(0, N);
    }
    std::memcpy(chars_.data(), s.data(), s.size());
    std::fill(chars_.begin() + static_cast<std::ptrdiff_t>(s.size()), chars_.end(), '\0');
    len_ = static_cast<std::uint8_t>(s.size());
    return true;
  }
  // Keeps the first N characters of s.
  void AssignCut(std::string_view s) { Assign(s, Overflow::Cut); }

  // Builds a text, keeping the first N characters.
  static Text Cut(std::string_view s) {
    Text t;
    t.AssignCut(s);
    return t;
  }
  // Builds a text; ok is false (and the text empty) when s does not fit.
  static Text Make(std::string_view s, bool& ok) {
    Text t;
    ok = t.Assign(s);
    return t;
  }

  bool Append(std::string_view s) { return Append(s, Overflow::Refuse); }
  bool Append(std::string_view s, Overflow how) {
    std::size_t room = N - len_;
    if (s.size() > room) {
      if (how == Overflow::Refuse) return false;
      s = s.substr(0, room);
    }
    std::memcpy(chars_.data() + len_, s.data(), s.size());
    len_ = static_cast<std::uint8_t>(len_ + s.size());
    return true;
  }
  bool Append(char c) { return Append(std::string_view(&c, 1)); }

  void Clear() {
    chars_.fill('\0');
    len_ = 0;
  }
  // Shortens to n characters; a larger n leaves the text as it is.
  void Truncate(std::size_t n) {
    if (n >= len_) return;
    std::fill(chars_.begin() + static_cast<std::ptrdiff_t>(n), chars_.end(), '\0');
    len_ = static_cast<std::uint8_t>(n);
  }

  constexpr std::size_t size() const { return len_; }
  constexpr std::size_t Length() const { return len_; }
  constexpr bool empty() const { return len_ == 0; }
  static constexpr std::size_t Capacity() { return N; }
  const char* data() const { return chars_.data(); }
  std::string_view View() const { return std::string_view(chars_.data(), len_); }
  std::string Str() const { return std::string(View()); }
  operator std::string_view() const { return View(); }
  // Byte i (0-based); i must be below size().
  char operator[](std::size_t i) const { return chars_[i]; }
  std::uint8_t Byte(std::size_t i) const { return static_cast<std::uint8_t>(chars_[i]); }
  void Set(std::size_t i, char c) {
    if (i < len_) chars_[i] = c;
  }

  // Converts between capacities; the refusal and cut rules are those of Assign.
  template <std::size_t M>
  bool Assign(const Text<M>& other, Overflow how = Overflow::Refuse) {
    return Assign(other.View(), how);
  }

  // Disk image: length byte, then N bytes. The bytes behind the text are kept as read,
  // so a record read and written back is unchanged byte for byte.
  void Store(std::uint8_t* out) const {
    out[0] = len_;
    std::memcpy(out + 1, chars_.data(), N);
  }
  // A length byte above N is refused (the text is left unchanged), or cut to N.
  bool Load(const std::uint8_t* in, Overflow how = Overflow::Refuse) {
    std::uint8_t n = in[0];
    if (n > N) {
      if (how == Overflow::Refuse) return false;
      n = static_cast<std::uint8_t>(N);
    }
    std::memcpy(chars_.data(), in + 1, N);
    len_ = n;
    return true;
  }

  // Byte order (unsigned), a text sorting before any longer text that begins with it.
  friend bool operator==(const Text& a, const Text& b) { return a.View() == b.View(); }
  friend bool operator==(const Text& a, std::string_view b) { return a.View() == b; }
  friend std::strong_ordering operator<=>(const Text& a, const Text& b) { return Compare(a.View(), b.View()); }
  friend std::strong_ordering operator<=>(const Text& a, std::string_view b) { return Compare(a.View(), b); }

 private:
  static std::strong_ordering Compare(std::string_view a, std::string_view b) {
    std::size_t n = std::min(a.size(), b.size());
    int c = n ? std::memcmp(a.data(), b.data(), n) : 0;  // memcmp compares as unsigned char
    if (c != 0) return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.size() <=> b.size();
  }

  std::uint8_t len_ = 0;
  std::array<char, N> chars_{};
};

// Texts of different capacities compare by their characters.
template <std::size_t N, std::size_t M>
bool operator==(const Text<N>& a, const Text<M>& b) {
  return a.View() == b.View();
}
template <std::size_t N, std::size_t M>
std::strong_ordering operator<=>(const Text<N>& a, const Text<M>& b) {
  return a <=> b.View();
}

// The program's general text and its path and name fields.
using Text255 = Text<255>;

}  // namespace platform
