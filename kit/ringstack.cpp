/*
 * Keeps copies of fixed-size entries in one byte buffer, where the next slot and the count alone
 * tell which entries are live, so pushing, peeking and popping move indexes and never shift data.
 */
#include "kit/ringstack.h"

#include <cstring>
#include <new>

namespace kit {

bool RingStack::Init(size_t entrySize, size_t capacity) {
  try {
    data_.assign(entrySize * capacity, 0);
  } catch (const std::bad_alloc&) {
    data_.clear();
    entrySize_ = capacity_ = top_ = count_ = 0;
    return false;
  }
  entrySize_ = entrySize;
  capacity_ = capacity;
  top_ = count_ = 0;
  return true;
}

void RingStack::Push(const void* entry) {
  if (capacity_ == 0) return;
  std::memcpy(data_.data() + top_ * entrySize_, entry, entrySize_);
  top_ = (top_ + 1) % capacity_;
  if (count_ < capacity_) ++count_;
}

bool RingStack::Peek(void* entry) const {
  if (count_ == 0) return false;
  // Adding capacity_ first keeps the unsigned index from wrapping below zero: with top_ 0 and
  // capacity_ 4 the newest entry is in slot 3.
  size_t slot = (top_ + capacity_ - 1) % capacity_;
  std::memcpy(entry, data_.data() + slot * entrySize_, entrySize_);
  return true;
}

bool RingStack::Pop(void* entry) {
  if (!Peek(entry)) return false;
  top_ = (top_ + capacity_ - 1) % capacity_;
  --count_;
  return true;
}

}  // namespace kit
