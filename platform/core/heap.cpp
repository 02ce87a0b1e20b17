#include "platform/core/heap.h"

#include <cstdlib>
#include <cstring>

namespace platform::heap {
namespace {

// Each block carries its size in front, so Free can give it back to the budget.
constexpr std::size_t kHeader = alignof(std::max_align_t) > sizeof(std::size_t) ? alignof(std::max_align_t)
                                                                                : sizeof(std::size_t);

std::size_t in_use = 0;
std::size_t budget = 0;
bool limited = false;

std::size_t Room() {
  if (!limited) return kUnlimitedReport;
  return budget > in_use ? budget - in_use : 0;
}

}  // namespace

void* Allocate(std::size_t size) noexcept {
  if (limited && size > Room()) return nullptr;
  if (size > SIZE_MAX - kHeader) return nullptr;
  void* raw = std::malloc(kHeader + size);
  if (!raw) return nullptr;
  std::memcpy(raw, &size, sizeof size);
  in_use += size;
  return static_cast<std::uint8_t*>(raw) + kHeader;
}

void* AllocateZeroed(std::size_t size) noexcept {
  void* p = Allocate(size);
  if (p && size) std::memset(p, 0, size);
  return p;
}

void Free(void* p) noexcept {
  if (!p) return;
  void* raw = static_cast<std::uint8_t*>(p) - kHeader;
  std::size_t size;
  std::memcpy(&size, raw, sizeof size);
  in_use -= size;
  std::free(raw);
}

std::size_t LargestFree() noexcept { return Room(); }
std::size_t TotalFree() noexcept { return Room(); }
std::size_t InUse() noexcept { return in_use; }

void SetBudget(std::size_t bytes) noexcept {
  budget = bytes;
  limited = true;
}
void SetUnlimited() noexcept { limited = false; }
bool Limited() noexcept { return limited; }

BudgetScope::BudgetScope(std::size_t freeBytes) noexcept : wasLimited_(limited), oldBudget_(budget) {
  SetBudget(in_use + freeBytes);
}
BudgetScope::~BudgetScope() {
  budget = oldBudget_;
  limited = wasLimited_;
}

}  // namespace platform::heap
