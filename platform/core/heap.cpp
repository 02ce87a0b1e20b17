#include "platform/core/heap.h"

#include <cstdlib>
#include <cstring>

namespace platform::heap {
namespace {

// Each block carries its size in front, so Free can give it back to the budget.
constexpr std::size_t Header = alignof(std::max_align_t) > sizeof(std::size_t) ? alignof(std::max_align_t)
                                                                               : sizeof(std::size_t);

std::size_t BytesInUse = 0;
std::size_t Budget = 0;
bool BudgetInForce = false;

std::size_t Room() {
  if (!BudgetInForce) return UnlimitedReport;
  return Budget > BytesInUse ? Budget - BytesInUse : 0;
}

}  // namespace

void* Allocate(std::size_t size) noexcept {
  if (BudgetInForce && size > Room()) return nullptr;
  if (size > SIZE_MAX - Header) return nullptr;
  void* raw = std::malloc(Header + size);
  if (!raw) return nullptr;
  std::memcpy(raw, &size, sizeof size);
  BytesInUse += size;
  return static_cast<std::uint8_t*>(raw) + Header;
}

void* AllocateZeroed(std::size_t size) noexcept {
  void* p = Allocate(size);
  if (p && size) std::memset(p, 0, size);
  return p;
}

void Free(void* p) noexcept {
  if (!p) return;
  void* raw = static_cast<std::uint8_t*>(p) - Header;
  std::size_t size;
  std::memcpy(&size, raw, sizeof size);
  BytesInUse -= size;
  std::free(raw);
}

std::size_t LargestFree() noexcept { return Room(); }
std::size_t TotalFree() noexcept { return Room(); }
std::size_t InUse() noexcept { return BytesInUse; }

void SetBudget(std::size_t bytes) noexcept {
  Budget = bytes;
  BudgetInForce = true;
}
void SetUnlimited() noexcept { BudgetInForce = false; }
bool Limited() noexcept { return BudgetInForce; }

BudgetScope::BudgetScope(std::size_t freeBytes) noexcept : wasLimited_(BudgetInForce), oldBudget_(Budget) {
  SetBudget(BytesInUse + freeBytes);
}
BudgetScope::~BudgetScope() {
  Budget = oldBudget_;
  BudgetInForce = wasLimited_;
}

}  // namespace platform::heap
