/*
 * Tests the clock layer: a manual clock that moves only when a call moves it, and its local
 * calendar time rolling over. It also covers conversions between civil dates and day counts from
 * 1970-01-01, and swapping the process-wide clock for a scope. The real clock's millisecond and
 * microsecond readings are checked as well. The manual clock supplies exact numbers, so tick
 * wrap-around and calendar carries can be traced.
 */
#include "platform/core/Clock.h"

#include <gtest/gtest.h>

using namespace ny;

TEST(Clock, ManualClockMovesOnlyWhenTold) {
  ManualClock c(500);
  EXPECT_EQ(c.now(), 500);
  c.advance(250);
  c.sleepFor(10);
  // 500 + 250 + 10 = 760: on a manual clock sleepFor advances the time by the amount asked.
  EXPECT_EQ(c.now(), 760);
  c.set(700);  // never backwards
  EXPECT_EQ(c.now(), 760);
  // A negative advance is ignored like a backward set, so the time stays 760.
  c.advance(-5);
  EXPECT_EQ(c.now(), 760);
}

TEST(Clock, ManualLocalTimeRollsOverDaysMonthsAndYears) {
  ManualClock c;
  // The last millisecond of 28 February plus 1 ms has to carry through seconds, minutes and hours
  // into the day.
  c.setLocalTime({2024, 2, 28, 23, 59, 59, 999});
  c.advance(1);
  LocalDateTime t = c.localNow();
  EXPECT_EQ(t.Year, 2024);
  EXPECT_EQ(t.Month, 2);
  EXPECT_EQ(t.Day, 29);  // leap year
  EXPECT_EQ(t.Hour, 0);
  EXPECT_EQ(t.Millisecond, 0);
  c.setLocalTime({2026, 12, 31, 23, 59, 59, 500});
  // 59.500 s + 600 ms = 60.100 s, which carries through every field into the next year: 2027-01-01
  // 00:00:00.100.
  c.advance(600);
  t = c.localNow();
  EXPECT_EQ(t.Year, 2027);
  EXPECT_EQ(t.Month, 1);
  EXPECT_EQ(t.Day, 1);
  EXPECT_EQ(t.Second, 0);
  EXPECT_EQ(t.Millisecond, 100);
}

TEST(Clock, CivilDaysRoundTrip) {
  // Day counts are relative to 1970-01-01 as day 0, so earlier dates are negative, e.g. 1899-12-30
  // is -25569.
  struct Case { int y, m, d; std::int64_t days; } cases[] = {
      {1970, 1, 1, 0}, {1899, 12, 30, -25569}, {2000, 2, 29, 11016}, {2038, 1, 19, 24855}, {1600, 3, 1, -135080},
  };
  for (auto& k : cases) {
    EXPECT_EQ(DaysFromCivil(k.y, k.m, k.d), k.days) << k.y << "-" << k.m << "-" << k.d;
    int y, m, d;
    CivilFromDays(k.days, y, m, d);
    // Packs each date as one number, e.g. 20000229, so a mismatch prints readably.
    EXPECT_EQ(y * 10000 + m * 100 + d, k.y * 10000 + k.m * 100 + k.d);
  }
}

TEST(Clock, ProcessClockCanBeSwappedAndTheTickIsTheLowWord) {
  // Starting 5 ms below 2^32 makes the low 32 bits 0xFFFFFFFB, so advancing 10 ms wraps the tick
  // to 5 while the 64-bit time reaches 2^32 + 5.
  ManualClock c((std::int64_t{1} << 32) - 5);
  {
    ScopedClock use(c);
    EXPECT_EQ(&CurrentClock(), &c);
    std::int64_t start = NowMs();
    EXPECT_EQ(TickCount32(), 0xFFFFFFFBu);
    c.advance(10);
    // the 32-bit tick wrapped; the 64-bit time did not
    EXPECT_EQ(TickCount32(), 5u);
    EXPECT_EQ(MsSince(start), 10);
  }
  // Leaving the ScopedClock's scope puts back the clock that was current before, which here is not
  // manual.
  EXPECT_NE(&CurrentClock(), &c);
  EXPECT_FALSE(CurrentClock().isManual());
}

TEST(Clock, RealClockIsMonotonicAndLocalTimeIsSane) {
  RealClock c;
  auto a = c.now();
  c.sleepFor(1);
  EXPECT_GE(c.now(), a + 1);
  LocalDateTime t = c.localNow();
  EXPECT_GE(t.Year, 2020);
  EXPECT_TRUE(t.Month >= 1 && t.Month <= 12);
  EXPECT_TRUE(t.Millisecond >= 0 && t.Millisecond < 1000);
}

TEST(Clock, MicrosecondsCarryIntoMilliseconds) {
  ManualClock c(100);
  EXPECT_EQ(c.nowMicros(), 100000);
  // 999 µs is under a millisecond, so now() stays 100 while nowMicros() shows 100999.
  c.advanceMicros(999);
  EXPECT_EQ(c.now(), 100);
  EXPECT_EQ(c.nowMicros(), 100999);
  // Two more microseconds make 101001 µs, which carries into 101 ms.
  c.advanceMicros(2);
  EXPECT_EQ(c.now(), 101);
  EXPECT_EQ(c.nowMicros(), 101001);
  c.advance(5);  // whole milliseconds keep the microseconds past them
  EXPECT_EQ(c.nowMicros(), 106001);
  // set replaces the whole time, dropping the sub-millisecond part.
  c.set(200);
  EXPECT_EQ(c.nowMicros(), 200000);
  // The real clock's two readings are one time line: a microsecond reading
  // falls between the millisecond readings taken around it.
  RealClock r;
  const auto before = r.now();
  const auto us = r.nowMicros();
  const auto after = r.now();
  EXPECT_LE(before, us / 1000);
  EXPECT_LE(us / 1000, after);
}
