// The interest calculator: entries in date order, the rounding rule, the
// 30/360 interest, compound values, the rate search and the split balance.
#include <gtest/gtest.h>

#include <cmath>

#include "common/nyCommonConvert.h"
#include "common/nyInterests.h"
#include "platform/core/DateTime.h"

namespace ny {
namespace {

std::int32_t Day(int Y, int M, int D) { return static_cast<std::int32_t>(EncodeDate(Y, M, D)); }

TEST(Interest, RoundingRuleFollowsTheSignOfTheSetting) {
  struct Case {
    double X, Setting, Result;
  };
  const Case cases[] = {
      {2.5, 1, 2},     {3.5, 1, 4},       {2.5, -1, 3},    {-2.5, -1, -2},
      {10.3333, 0.001, 10.333}, {10.3333, -0.1, 10.3}, {1.23456, 0, 1.23456}, {7.77, 1e-11, 7.77},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.X) + " by " + std::to_string(c.Setting));
    EXPECT_DOUBLE_EQ(nyInterestRound(c.X, c.Setting), c.Result);
  }
  EXPECT_TRUE(std::isnan(nyInterestRound(nyNaN(), 0.1)));
}

TEST(Interest, AddKeepsDateOrderAndOneEntryPerDate) {
  TNyInterest in(NyUnownedOwner);
  EXPECT_EQ(in.Add(20, 1), 0);  // the first entry goes at 0
  EXPECT_EQ(in.Add(40, 2), 1);
  EXPECT_EQ(in.Add(30, 3), 1);
  EXPECT_EQ(in.Add(10, 4), 0);
  EXPECT_EQ(in.Add(30, 5), 2);  // the same date: the same entry
  ASSERT_EQ(in.Count(), 4);
  const std::int32_t dates[] = {10, 20, 30, 40};
  const double values[] = {4, 1, 8, 2};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(in.Dates(i), dates[i]);
    EXPECT_DOUBLE_EQ(in.Values(i), values[i]);
  }
  // More entries than the first growth holds.
  for (int i = 0; i < 250; ++i) in.Add(100 + i, 1);
  EXPECT_EQ(in.Count(), 254);
  EXPECT_EQ(in.Add(50, 1), 4);
  EXPECT_EQ(in.Dates(5), 100);
  EXPECT_EQ(in.Dates(254), 349);

  in.SetDates(0, 99);  // no re-sort
  in.SetValues(0, -1);
  EXPECT_EQ(in.Dates(0), 99);
  EXPECT_DOUBLE_EQ(in.Values(0), -1);
  for (std::int32_t bad : {-1, 255}) {
    EXPECT_THROW(in.Dates(bad), Exception);
    EXPECT_THROW(in.Values(bad), Exception);
    EXPECT_THROW(in.SetDates(bad, 1), Exception);
    EXPECT_THROW(in.SetValues(bad, 1), Exception);
  }
  try {
    in.Values(255);
  } catch (const Exception& e) {
    EXPECT_EQ(ExceptionMessage(e), "Index out of bounds");
  }
  in.Clear();
  EXPECT_EQ(in.Count(), 0);
  EXPECT_THROW(in.Dates(0), Exception);
  EXPECT_EQ(in.Add(5, 1), 0);
}

TEST(Interest, AmountCountsThirtyDayMonths) {
  TNyInterest in(NyUnownedOwner);
  in.Add(Day(2023, 1, 31), 1000);
  // The month's end counts as its 30th: -29 days and 2 months.
  EXPECT_DOUBLE_EQ(in.Amount(Day(2023, 3, 1), 0.12), 10.3);
  in.SetRoundTotal(0);
  EXPECT_DOUBLE_EQ(in.Amount(Day(2023, 3, 1), 0.12), 10.333);
  in.SetRoundItem(0);
  EXPECT_NEAR(in.Amount(Day(2023, 3, 1), 0.12), 10.3333333333, 1e-9);

  struct Case {
    std::int32_t Entry, Date;
    double Interest;
  };
  const Case cases[] = {
      {Day(2023, 1, 15), Day(2023, 3, 15), 20},       // two whole months
      {Day(2023, 1, 15), Day(2023, 3, 31), 25},       // the 31st counts as the 30th
      {Day(2023, 11, 30), Day(2024, 2, 15), 25},      // across the year: 3 months less 15 days
      {Day(2024, 2, 29), Day(2024, 3, 29), 9.666667}, // February's end is its 30th
      {Day(2023, 3, 1), Day(2023, 3, 1), 0},          // nothing on the entry's own day
      {Day(2023, 3, 2), Day(2023, 3, 1), 0},          // nor before it
  };
  for (const Case& c : cases) {
    TNyInterest one(NyUnownedOwner);
    one.SetRoundItem(0);
    one.SetRoundTotal(0);
    one.Add(c.Entry, 1000);
    SCOPED_TRACE(nyDateToStr(c.Entry) + " to " + nyDateToStr(c.Date));
    EXPECT_NEAR(one.Amount(c.Date, 0.12), c.Interest, 1e-6);
  }
}

TEST(Interest, SaldoCountsOnlyEarlierEntries) {
  TNyInterest in(NyUnownedOwner);
  in.Add(10, 100.0004);
  in.Add(20, -30.25);
  in.Add(30, 5);
  EXPECT_DOUBLE_EQ(in.Saldo(10), 0);
  EXPECT_DOUBLE_EQ(in.Saldo(11), 100);
  EXPECT_DOUBLE_EQ(in.Saldo(21), 69.8);  // 100 - 30.25 = 69.75, halves upward
  EXPECT_DOUBLE_EQ(in.Saldo(31), 74.8);
}

TEST(Interest, YieldCompoundsAndDiscounts) {
  TNyInterest in(NyUnownedOwner);
  in.Add(1000, 1000);
  EXPECT_DOUBLE_EQ(in.Yield(1365, 0.1), 1100);
  EXPECT_DOUBLE_EQ(in.Yield(635, 0.1), 909.1);  // a year early: 1000 / 1.1
  EXPECT_DOUBLE_EQ(in.Yield(1000 + 365 / 2.0, 0.1), in.Yield(1182, 0.1));
  EXPECT_DOUBLE_EQ(in.Yield(1730, 0.1), 1210);
  in.SetRoundTotal(0);
  EXPECT_NEAR(in.Yield(1182, 0.1), 1000 * std::pow(1.1, 182 / 365.0), 1e-9);
}

TEST(Interest, YieldStandardDeviationSpreadsTheRate) {
  double mean = 0, lo = 0, hi = 0;
  TNyInterest in(NyUnownedOwner);
  in.YieldStandardDeviation(100, 0.1, 0.02, mean, lo, hi);
  EXPECT_TRUE(std::isnan(mean) && std::isnan(lo) && std::isnan(hi));

  in.Add(1000, 1000);
  in.YieldStandardDeviation(1365, 0.1, 0.02, mean, lo, hi);
  EXPECT_DOUBLE_EQ(mean, 1100);
  EXPECT_DOUBLE_EQ(lo, 1080);
  EXPECT_DOUBLE_EQ(hi, 1120);
  // On the entry's date: the value itself, the low variant nothing.
  in.YieldStandardDeviation(1000, 0.1, 0.02, mean, lo, hi);
  EXPECT_DOUBLE_EQ(mean, 1000);
  EXPECT_DOUBLE_EQ(lo, 0);
  EXPECT_DOUBLE_EQ(hi, 1000);
  in.YieldStandardDeviation(1000, 0.1, 0, mean, lo, hi);
  EXPECT_DOUBLE_EQ(lo, 1000);
  // Before the entry, or at a negative rate: nothing, but no longer NaN.
  for (auto [date, rate] : {std::pair{999, 0.1}, std::pair{1365, -0.1}}) {
    in.YieldStandardDeviation(date, rate, 0.02, mean, lo, hi);
    EXPECT_EQ(mean, 0);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 0);
  }
  // A deviation beyond the rate leaves the low variant at 0.
  in.YieldStandardDeviation(1365, 0.1, 2, mean, lo, hi);
  EXPECT_DOUBLE_EQ(lo, 0);
  EXPECT_DOUBLE_EQ(hi, 3100);
  // A NaN contribution is skipped.
  in.Add(1100, nyNaN());
  in.YieldStandardDeviation(1365, 0.1, 0.02, mean, lo, hi);
  EXPECT_DOUBLE_EQ(mean, 1100);
  TNyInterest nan(NyUnownedOwner);
  nan.Add(1, nyNaN());
  nan.YieldStandardDeviation(1365, 0.1, 0.02, mean, lo, hi);
  EXPECT_TRUE(std::isnan(mean) && std::isnan(lo) && std::isnan(hi));
}

TEST(Interest, InterestFindsTheRateBack) {
  TNyInterest in(NyUnownedOwner);
  in.Add(Day(2023, 1, 1), 100000);
  in.Add(Day(2023, 7, 1), 25000);
  const std::int32_t date = Day(2024, 1, 1);
  for (double rate : {0.0375, 0.12, 0.0005, 0.9}) {
    SCOPED_TRACE(rate);
    EXPECT_DOUBLE_EQ(in.Interest(date, in.Amount(date, rate)), rate);
  }
  EXPECT_EQ(in.Interest(date, -1), 0);
  // No entries: no rate reaches the amount, the doubling gives up.
  TNyInterest none(NyUnownedOwner);
  EXPECT_EQ(none.Interest(date, 5), 0);
}

TEST(Interest, BalancedAmountSplitsThePositiveAndTheNegativeBalance) {
  const std::int32_t d1 = Day(2023, 1, 1), d2 = Day(2023, 4, 1), date = Day(2024, 1, 1);
  TNyInterest in(NyUnownedOwner);
  in.Add(d1, 100);
  in.Add(d2, -300);
  in.Add(Day(2023, 5, 1), 1e-11);  // too small to count
  // From balance 0: +100 at d1 and -100 at d2 positive, 200 at d2 negative.
  TNyInterest p(NyUnownedOwner), n(NyUnownedOwner);
  p.Add(d1, 100);
  p.Add(d2, -100);
  n.Add(d2, 200);
  const double expected = p.Amount(date, 0.1) - n.Amount(date, 0.2);
  EXPECT_DOUBLE_EQ(expected, 10 - 7.5 - 30);
  EXPECT_DOUBLE_EQ(in.BalancedAmount(date, 0, 0.1, 0.2), expected);
  // The parts round by the default settings, not by this object's.
  in.SetRoundItem(0);
  in.SetRoundTotal(100);
  EXPECT_DOUBLE_EQ(in.BalancedAmount(date, 0, 0.1, 0.2), expected);

  // From a negative balance that turns positive: -50 + 100 = 50.
  TNyInterest up(NyUnownedOwner);
  up.Add(d1, 100);
  TNyInterest p2(NyUnownedOwner), n2(NyUnownedOwner);
  p2.Add(d1, 50);
  n2.Add(d1, -50);
  EXPECT_DOUBLE_EQ(up.BalancedAmount(date, -50, 0.1, 0.2), p2.Amount(date, 0.1) - n2.Amount(date, 0.2));
  // Staying negative: the negative rate only.
  TNyInterest down(NyUnownedOwner);
  down.Add(d1, -100);
  EXPECT_DOUBLE_EQ(down.BalancedAmount(date, -10, 0.1, 0.2), -20);
}

}  // namespace
}  // namespace ny
