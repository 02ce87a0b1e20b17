// Little-endian numbers in byte buffers: every number in the program's files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace platform {

inline std::uint8_t GetU8(const std::uint8_t* p) { return p[0]; }
inline std::uint16_t GetU16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t GetU32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::int8_t GetI8(const std::uint8_t* p) { return static_cast<std::int8_t>(p[0]); }
inline std::int16_t GetI16(const std::uint8_t* p) { return static_cast<std::int16_t>(GetU16(p)); }
inline std::int32_t GetI32(const std::uint8_t* p) { return static_cast<std::int32_t>(GetU32(p)); }

inline void PutU8(std::uint8_t* p, std::uint8_t v) { p[0] = v; }
inline void PutU16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void PutU32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}
inline void PutI8(std::uint8_t* p, std::int8_t v) { p[0] = static_cast<std::uint8_t>(v); }
inline void PutI16(std::uint8_t* p, std::int16_t v) { PutU16(p, static_cast<std::uint16_t>(v)); }
inline void PutI32(std::uint8_t* p, std::int32_t v) { PutU32(p, static_cast<std::uint32_t>(v)); }

// Reads fields one after another from a buffer of known size. A read past the end
// yields 0 and makes ok() false, so a serialiser checks once at the end.
class ByteReader {
 public:
  ByteReader(const std::uint8_t* data, std::size_t size) : p_(data), size_(size) {}

  std::uint8_t U8() { return Take(1) ? GetU8(p_ + pos_ - 1) : 0; }
  std::uint16_t U16() { return Take(2) ? GetU16(p_ + pos_ - 2) : 0; }
  std::uint32_t U32() { return Take(4) ? GetU32(p_ + pos_ - 4) : 0; }
  std::int8_t I8() { return static_cast<std::int8_t>(U8()); }
  std::int16_t I16() { return static_cast<std::int16_t>(U16()); }
  std::int32_t I32() { return static_cast<std::int32_t>(U32()); }
  // Copies n bytes (zeros when they are not there).
  void Bytes(void* out, std::size_t n) {
    if (Take(n)) {
      if (n) std::memcpy(out, p_ + pos_ - n, n);
    } else if (n) {
      std::memset(out, 0, n);
    }
  }
  // Points at the next n bytes and steps over them; null when they are not there.
  const std::uint8_t* Span(std::size_t n) { return Take(n) ? p_ + pos_ - n : nullptr; }
  void Skip(std::size_t n) { Take(n); }

  bool Ok() const { return ok_; }
  std::size_t Position() const { return pos_; }
  std::size_t Remaining() const { return size_ - pos_; }

 private:
  bool Take(std::size_t n) {
    if (!ok_ || n > size_ - pos_) {
      ok_ = false;
      return false;
    }
    pos_ += n;
    return true;
  }
  const std::uint8_t* p_;
  std::size_t size_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

// Writes fields one after another into a buffer of known size. A write past the end
// writes nothing and makes ok() false.
class ByteWriter {
 public:
  ByteWriter(std::uint8_t* data, std::size_t size) : p_(data), size_(size) {}

  void U8(std::uint8_t v) {
    if (Take(1)) PutU8(p_ + pos_ - 1, v);
  }
  void U16(std::uint16_t v) {
    if (Take(2)) PutU16(p_ + pos_ - 2, v);
  }
  void U32(std::uint32_t v) {
    if (Take(4)) PutU32(p_ + pos_ - 4, v);
  }
  void I8(std::int8_t v) { U8(static_cast<std::uint8_t>(v)); }
  void I16(std::int16_t v) { U16(static_cast<std::uint16_t>(v)); }
  void I32(std::int32_t v) { U32(static_cast<std::uint32_t>(v)); }
  void Bytes(const void* in, std::size_t n) {
    if (Take(n) && n) std::memcpy(p_ + pos_ - n, in, n);
  }
  void Zeros(std::size_t n) {
    if (Take(n) && n) std::memset(p_ + pos_ - n, 0, n);
  }

  bool Ok() const { return ok_; }
  std::size_t Position() const { return pos_; }
  std::size_t Remaining() const { return size_ - pos_; }

 private:
  bool Take(std::size_t n) {
    if (!ok_ || n > size_ - pos_) {
      ok_ = false;
      return false;
    }
    pos_ += n;
    return true;
  }
  std::uint8_t* p_;
  std::size_t size_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

}  // namespace platform
