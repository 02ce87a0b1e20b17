#include "platform/core/random.h"

#include <time.h>
#include <unistd.h>

namespace platform {
namespace {

// xorshift64*: small, fast and plenty for spreading retry waits.
class DefaultRandom : public RandomSource {
 public:
  DefaultRandom() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    state_ = (static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'007ull) ^ static_cast<std::uint64_t>(ts.tv_nsec) ^
             (static_cast<std::uint64_t>(getpid()) << 32);
    if (state_ == 0) state_ = 0x9E3779B97F4A7C15ull;
  }
  std::uint32_t Next() override {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return static_cast<std::uint32_t>((state_ * 0x2545F4914F6CDD1Dull) >> 32);
  }

 private:
  std::uint64_t state_;
};

RandomSource& Default() {
  static DefaultRandom r;
  return r;
}

RandomSource* ActiveRandom = nullptr;

}  // namespace

RandomSource& CurrentRandom() { return ActiveRandom ? *ActiveRandom : Default(); }
void SetRandom(RandomSource* source) { ActiveRandom = source; }

std::uint32_t Random(std::uint32_t range) {
  if (range == 0) return 0;
  // Multiply-shift keeps the spread even enough without a division.
  return static_cast<std::uint32_t>((static_cast<std::uint64_t>(CurrentRandom().Next()) * range) >> 32);
}

std::uint32_t RandomBetween(std::uint32_t lo, std::uint32_t hi) {
  if (hi < lo) return lo;
  // Needs 64 bits: 0 .. 2^32 - 1 has a span of 2^32, which would become 0 in 32 bits.
  std::uint64_t span = static_cast<std::uint64_t>(hi) - lo + 1;
  return lo + static_cast<std::uint32_t>((static_cast<std::uint64_t>(CurrentRandom().Next()) * span) >> 32);
}

}  // namespace platform
