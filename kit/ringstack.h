// A stack of fixed-size entries in a ring: when it is full, a push
// overwrites the oldest entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kit {

class RingStack {
 public:
  RingStack() = default;  // empty and holding no room: destroying it always works
  // Room for capacity entries of entrySize bytes; false without memory.
  bool Init(size_t entrySize, size_t capacity);
  void Push(const void* entry);
  // The newest entry, taken off; false when there is none.
  bool Pop(void* entry);
  bool Peek(void* entry) const;
  bool HoldsEntry() const { return count_ > 0; }
  size_t Count() const { return count_; }
  size_t Capacity() const { return capacity_; }
  void Clear() { count_ = 0; }

 private:
  std::vector<uint8_t> data_;
  size_t entrySize_ = 0, capacity_ = 0;
  size_t top_ = 0;  // the slot the next push uses
  size_t count_ = 0;
};

}  // namespace kit
