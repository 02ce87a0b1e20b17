#include "platform/core/clock.h"

#include "platform/core/exit.h"

#include <cerrno>
#include <ctime>

namespace platform {
namespace {

SystemClock DefaultClock;
Clock* ActiveClock = &DefaultClock;

bool LocalNow(std::tm& tm, long& nsec) {
  timespec ts{};
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return false;
  nsec = ts.tv_nsec;
  return localtime_r(&ts.tv_sec, &tm) != nullptr;
}

// Century years count only when divisible by 400: 2000 is a leap year, 1900 is not.
bool IsLeap(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned DaysIn(unsigned y, unsigned m) {
  static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m == 2 && IsLeap(y)) return 29;
  // The remainder keeps the index inside the table even for a month outside 1 to 12.
  return days[(m - 1) % 12];
}

}  // namespace

std::uint32_t SystemClock::TimeOfDayMs() {
  std::tm tm{};
  long nsec = 0;
  if (!LocalNow(tm, nsec)) return 0;
  // A leap second (tm_sec 60) stays inside the day.
  std::uint32_t ms =
      static_cast<std::uint32_t>(((tm.tm_hour * 60 + tm.tm_min) * 60 + tm.tm_sec) * 1000 + nsec / 1'000'000);
  return ms < MsPerDay ? ms : MsPerDay - 1;
}

CalendarDate SystemClock::Today() {
  std::tm tm{};
  long nsec = 0;
  CalendarDate d;
  // On failure the caller gets a default CalendarDate.
  if (!LocalNow(tm, nsec)) return d;
  // The C library counts years from 1900 and months from 0; weekdays start with Sunday as 0.
  d.year = static_cast<std::uint16_t>(tm.tm_year + 1900);
  d.month = static_cast<std::uint8_t>(tm.tm_mon + 1);
  d.day = static_cast<std::uint8_t>(tm.tm_mday);
  d.weekday = static_cast<std::uint8_t>(tm.tm_wday);
  return d;
}

std::uint64_t SystemClock::MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000 + static_cast<std::uint64_t>(ts.tv_nsec) / 1'000'000;
}

void SystemClock::SleepMs(std::uint32_t ms) {
  if (ms == 0) return;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  timespec until = now;
  until.tv_sec += static_cast<time_t>(ms / 1000);
  until.tv_nsec += static_cast<long>(ms % 1000) * 1'000'000;
  // The nanoseconds must stay below one second or the sleep call rejects the deadline. Sleeping
  // 1500 ms from 10.7 s gives 11 s plus 1.2 billion ns, carried to 12.2 s. Both parts are under a
  // second, so one carry is enough.
  if (until.tv_nsec >= 1'000'000'000) {
    until.tv_sec += 1;
    until.tv_nsec -= 1'000'000'000;
  }
  // An absolute deadline, so a signal that interrupts the wait does not lengthen it; a
  // request to end cuts the wait short, so the program can end through its normal path.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    if (PendingTermination() != 0) return;
  }
}

void FakeClock::Advance(std::uint64_t ms) {
  monotonic_ += ms;
  std::uint64_t t = timeOfDay_ + ms;
  while (t >= MsPerDay) {
    t -= MsPerDay;
    date_.weekday = static_cast<std::uint8_t>((date_.weekday + 1) % 7);
    if (++date_.day > DaysIn(date_.year, date_.month)) {
      date_.day = 1;
      if (++date_.month > 12) {
        date_.month = 1;
        ++date_.year;
      }
    }
  }
  timeOfDay_ = static_cast<std::uint32_t>(t);
}

Clock& CurrentClock() { return *ActiveClock; }
void SetClock(Clock* clock) { ActiveClock = clock ? clock : &DefaultClock; }

}  // namespace platform
