// The random generator behind the lock-retry waits and anything else that draws numbers;
// tests put a predictable one in place.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace platform {

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // A number spread evenly over 0 .. 2^32 - 1.
  virtual std::uint32_t Next() = 0;
};

// The generator in use (seeded from the clock and the process at start), or one a test
// put; null puts the default back. The source must outlive its use.
RandomSource& CurrentRandom();
void SetRandom(RandomSource* source);

// 0 .. range - 1 from the generator in use; 0 when range is 0.
std::uint32_t Random(std::uint32_t range);
// lo .. hi inclusive (lo when hi < lo).
std::uint32_t RandomBetween(std::uint32_t lo, std::uint32_t hi);

// A source that repeats a list of numbers, for tests.
class SequenceRandom : public RandomSource {
 public:
  explicit SequenceRandom(std::vector<std::uint32_t> values) : values_(std::move(values)) {}
  std::uint32_t Next() override {
    if (values_.empty()) return 0;
    std::uint32_t v = values_[pos_];
    pos_ = (pos_ + 1) % values_.size();
    return v;
  }

 private:
  std::vector<std::uint32_t> values_;
  std::size_t pos_ = 0;
};

}  // namespace platform
