// The heap as the program sees it: allocations that fail with null, and the questions
// "largest free block" and "total free", answered against a budget.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

namespace platform::heap {

// What LargestFree and TotalFree report when there is no budget.
constexpr std::size_t UnlimitedReport = 0x7FFFFFFF;

// size bytes aligned for any type; null when the budget or the system has no room.
// Allocate(0) gives a valid block of size 0.
void* Allocate(std::size_t size) noexcept;
// Zero-filled.
void* AllocateZeroed(std::size_t size) noexcept;
// Null is ignored.
void Free(void* p) noexcept;

std::size_t LargestFree() noexcept;
std::size_t TotalFree() noexcept;
// Bytes given out and not yet freed (the sizes asked for).
std::size_t InUse() noexcept;

// A budget of bytes for the blocks in use; a budget below InUse() leaves nothing free.
void SetBudget(std::size_t bytes) noexcept;
void SetUnlimited() noexcept;
bool Limited() noexcept;

// Sets a budget of InUse() + free_bytes for its lifetime, then puts the old one back.
class BudgetScope {
 public:
  explicit BudgetScope(std::size_t freeBytes) noexcept;
  ~BudgetScope();
  BudgetScope(const BudgetScope&) = delete;
  BudgetScope& operator=(const BudgetScope&) = delete;

 private:
  bool wasLimited_;
  std::size_t oldBudget_;
};

// Objects on the facade: null when there is no room (a throwing constructor also gives
// null, after the block is freed).
template <class T, class... Args>
T* New(Args&&... args) noexcept {
  void* p = Allocate(sizeof(T));
  if (!p) return nullptr;
  try {
    return new (p) T(std::forward<Args>(args)...);
  } catch (...) {
    Free(p);
    return nullptr;
  }
}
template <class T>
void Delete(T* p) noexcept {
  if (!p) return;
  p->~T();
  Free(p);
}

// Owns a block from Allocate.
class Block {
 public:
  Block() = default;
  explicit Block(std::size_t size, bool zeroed = false) noexcept
      : p_(zeroed ? AllocateZeroed(size) : Allocate(size)), size_(p_ ? size : 0) {}
  ~Block() { Free(p_); }
  Block(Block&& o) noexcept : p_(std::exchange(o.p_, nullptr)), size_(std::exchange(o.size_, 0)) {}
  Block& operator=(Block&& o) noexcept {
    if (this != &o) {
      Free(p_);
      p_ = std::exchange(o.p_, nullptr);
      size_ = std::exchange(o.size_, 0);
    }
    return *this;
  }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;

  explicit operator bool() const { return p_ != nullptr; }
  std::uint8_t* data() const { return static_cast<std::uint8_t*>(p_); }
  std::size_t size() const { return size_; }
  void Reset() {
    Free(p_);
    p_ = nullptr;
    size_ = 0;
  }

 private:
  void* p_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace platform::heap
