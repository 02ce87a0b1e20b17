// Time of day, date, the monotonic clock and pauses, behind one replaceable clock so
// that tests can run time forward at will.
#pragma once

#include <cstdint>

namespace platform {

constexpr std::uint32_t MsPerDay = 86'400'000;

struct CalendarDate {
  std::uint16_t year = 1980;
  std::uint8_t month = 1;    // 1..12
  std::uint8_t day = 1;      // 1..31
  std::uint8_t weekday = 2;  // 0 Sunday .. 6 Saturday
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Local time of day in milliseconds since midnight, 0 .. MsPerDay - 1.
  virtual std::uint32_t TimeOfDayMs() = 0;
  virtual CalendarDate Today() = 0;
  // Milliseconds on a clock that only goes forward (unaffected by changes of the time).
  virtual std::uint64_t MonotonicMs() = 0;
  // Waits ms milliseconds on the monotonic clock.
  virtual void SleepMs(std::uint32_t ms) = 0;
};

// The host's clock: clock_gettime (local time through localtime_r), clock_nanosleep on
// CLOCK_MONOTONIC.
class SystemClock : public Clock {
 public:
  std::uint32_t TimeOfDayMs() override;
  CalendarDate Today() override;
  std::uint64_t MonotonicMs() override;
  void SleepMs(std::uint32_t ms) override;
};

// A clock for tests: time stands still until a sleep or Advance moves it; the time of
// day wraps at midnight (and the date moves on).
class FakeClock : public Clock {
 public:
  explicit FakeClock(std::uint32_t timeOfDayMs = 12 * 3'600'000u, CalendarDate date = {2024, 1, 1, 1})
      : timeOfDay_(timeOfDayMs % MsPerDay), date_(date) {}

  std::uint32_t TimeOfDayMs() override { return timeOfDay_; }
  CalendarDate Today() override { return date_; }
  std::uint64_t MonotonicMs() override { return monotonic_; }
  void SleepMs(std::uint32_t ms) override {
    slept_ += ms;
    ++sleeps_;
    Advance(ms);
  }

  void Advance(std::uint64_t ms);
  void SetTimeOfDay(std::uint32_t ms) { timeOfDay_ = ms % MsPerDay; }
  void SetDate(CalendarDate d) { date_ = d; }
  // Total milliseconds slept, and how many sleeps.
  std::uint64_t Slept() const { return slept_; }
  std::uint32_t Sleeps() const { return sleeps_; }

 private:
  std::uint32_t timeOfDay_;
  CalendarDate date_;
  std::uint64_t monotonic_ = 1'000'000;
  std::uint64_t slept_ = 0;
  std::uint32_t sleeps_ = 0;
};

// The clock in use: the system clock unless a test put another (null puts the system
// clock back). The clock must outlive its use.
Clock& CurrentClock();
void SetClock(Clock* clock);

// Shorthands for the clock in use.
inline std::uint32_t TimeOfDayMs() { return CurrentClock().TimeOfDayMs(); }
inline CalendarDate Today() { return CurrentClock().Today(); }
inline std::uint64_t MonotonicMs() { return CurrentClock().MonotonicMs(); }
inline void SleepMs(std::uint32_t ms) { CurrentClock().SleepMs(ms); }

// Puts a clock in place for its lifetime.
class ClockScope {
 public:
  explicit ClockScope(Clock& c) : old_(&CurrentClock()) { SetClock(&c); }
  ~ClockScope() { SetClock(old_); }
  ClockScope(const ClockScope&) = delete;
  ClockScope& operator=(const ClockScope&) = delete;

 private:
  Clock* old_;
};

}  // namespace platform
