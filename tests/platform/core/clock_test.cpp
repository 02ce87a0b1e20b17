/*
 * Checks the clocks and the random source, both of which can be replaced for a test. Fake versions
 * give exact results, while the system clock is held to tolerances. A replacement is in force for
 * the whole program, so it is taken back before its object goes away.
 */
#include "platform/core/clock.h"

#include <gtest/gtest.h>

#include <ctime>

#include "platform/core/random.h"

namespace {

using namespace platform;

TEST(ClockTest, FakeClockRunsThroughMidnightAndTheCalendar) {
  FakeClock c(MsPerDay - 5, {2024, 2, 28, 3});
  // Five milliseconds remain before midnight, so this ends at 5 on the next day, with date and
  // weekday moved on.
  c.SleepMs(10);
  EXPECT_EQ(c.TimeOfDayMs(), 5u);
  EXPECT_EQ(c.Today().day, 29);  // a leap year
  EXPECT_EQ(c.Today().weekday, 4);
  c.Advance(MsPerDay);
  EXPECT_EQ(c.Today().month, 3);
  EXPECT_EQ(c.Today().day, 1);
  c.SetDate({2023, 12, 31, 0});
  c.Advance(MsPerDay);
  EXPECT_EQ(c.Today().year, 2024);
  EXPECT_EQ(c.Today().month, 1);
  EXPECT_EQ(c.Today().day, 1);
  EXPECT_EQ(c.Slept(), 10u);
  EXPECT_EQ(c.Sleeps(), 1u);
  // Setting the date leaves the monotonic time alone. It grows by the sleep and by both advances,
  // though Advance is not counted as sleep.
  EXPECT_EQ(c.MonotonicMs(), 1'000'000u + 10 + 2 * MsPerDay);
}

TEST(ClockTest, TheClockInUseIsReplaceable) {
  FakeClock fake(1234);
  {
    ClockScope scope(fake);
    EXPECT_EQ(TimeOfDayMs(), 1234u);
    SleepMs(100);  // no real wait
    EXPECT_EQ(TimeOfDayMs(), 1334u);
  }
  EXPECT_NE(&CurrentClock(), &fake);
}

TEST(ClockTest, SystemClockTellsLocalTimeAndSleepsOnTheMonotonicClock) {
  SystemClock c;
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  std::uint32_t expect = static_cast<std::uint32_t>((tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec) * 1000);
  std::uint32_t got = c.TimeOfDayMs();
  ASSERT_LT(got, MsPerDay);
  // Within two seconds, allowing for midnight passing between the two readings.
  std::uint32_t diff = got >= expect ? got - expect : expect - got;
  EXPECT_TRUE(diff < 2000 || diff > MsPerDay - 2000) << got << " " << expect;
  EXPECT_EQ(c.Today().day, tm.tm_mday);

  std::uint64_t t0 = c.MonotonicMs();
  c.SleepMs(30);
  std::uint64_t t1 = c.MonotonicMs();
  EXPECT_GE(t1 - t0, 30u);
  // The upper bound is wide because a busy machine may wake the sleeper late.
  EXPECT_LT(t1 - t0, 2000u);
  c.SleepMs(0);
}

TEST(RandomTest, RangesAndAReplaceableSource) {
  for (int i = 0; i < 1000; ++i) {
    EXPECT_LT(Random(64), 64u);
    std::uint32_t v = RandomBetween(1, 64);
    EXPECT_GE(v, 1u);
    EXPECT_LE(v, 64u);
  }
  EXPECT_EQ(Random(0), 0u);
  // Raw values are scaled to the range rather than reduced by remainder: half of the 32-bit range
  // gives 32 of 64, so 1 + 32 = 33. A remainder would give 0.
  SequenceRandom seq({0, 0xFFFFFFFFu, 0x80000000u});
  SetRandom(&seq);
  EXPECT_EQ(Random(64), 0u);
  EXPECT_EQ(Random(64), 63u);
  EXPECT_EQ(RandomBetween(1, 64), 33u);
  // With the bounds reversed, the lower one is returned.
  EXPECT_EQ(RandomBetween(5, 4), 5u);
  // seq is a local, so it must be out of use before the test returns.
  SetRandom(nullptr);
  EXPECT_NE(&CurrentRandom(), &seq);
}

}  // namespace
