// The time-weighted average: the Gaussian weights, Scope and the time range.
#include <gtest/gtest.h>

#include <cmath>

#include "common/nyAverages.h"

namespace ny {
namespace {

TEST(Average, WeighsPointsByAGaussianTwoScopesWide) {
  TNyAverage a(NyUnownedOwner);
  EXPECT_EQ(a.AverageValue(0), 0);
  EXPECT_DOUBLE_EQ(a.GetScope(), 30.4375);
  EXPECT_DOUBLE_EQ(a.GetTimeDepth(), 365.25);
  const double peak = 1 / (2 * std::sqrt(2 * M_PI));  // about 0.19947
  for (double scope : {30.4375, 1.0, 0.25}) {
    SCOPED_TRACE(scope);
    a.SetScope(scope);
    a.Add(100, 10);
    EXPECT_NEAR(a.AverageValue(100), 10 * peak, 1e-12);
    EXPECT_NEAR(a.AverageValue(100 + 2 * scope) / a.AverageValue(100), std::exp(-0.5), 1e-12);
    EXPECT_NEAR(a.AverageValue(100 - 2 * scope) / a.AverageValue(100), std::exp(-0.5), 1e-12);
  }
  // Not divided by the weights: two points at one moment count twice.
  a.Add(100, 10);
  EXPECT_NEAR(a.AverageValue(100), 20 * peak, 1e-12);
  a.Add(101, -5);
  EXPECT_NEAR(a.AverageValue(100), 20 * peak - 5 * peak * std::exp(-1.0 / 2 / 0.25), 1e-12);
}

TEST(Average, TimeRangeFollowsAddsAndClears) {
  TNyAverage a(NyUnownedOwner);
  EXPECT_EQ(a.LowTime(), 2147483647.0);
  EXPECT_EQ(a.HighTime(), -2147483647.0);
  a.SetScope(10);
  a.Add(100, 1);
  a.Add(50, 2);
  a.Add(80, 3);
  EXPECT_EQ(a.LowTime(), 40);
  EXPECT_EQ(a.HighTime(), 110);
  // Deleting keeps the range of the removed point.
  a.Delete(0);
  EXPECT_EQ(a.Count(), 2);
  EXPECT_EQ(a.HighTime(), 110);
  EXPECT_NEAR(a.AverageValue(50), 2 * 0.19947114020071635 + 3 * 0.19947114020071635 * std::exp(-900.0 / 800), 1e-12);
  EXPECT_THROW(a.Delete(2), EListError);
  EXPECT_THROW(a.Delete(-1), EListError);
  // Setting Scope removes the points.
  a.SetScope(5);
  EXPECT_EQ(a.Count(), 0);
  EXPECT_EQ(a.AverageValue(50), 0);
  EXPECT_EQ(a.LowTime(), 2147483647.0);
  EXPECT_EQ(a.HighTime(), -2147483647.0);
  a.SetTimeDepth(7);  // kept, used by nothing
  a.Add(1, 1);
  EXPECT_EQ(a.GetTimeDepth(), 7);
  EXPECT_EQ(a.LowTime(), -4);
  a.Clear();
  EXPECT_EQ(a.Count(), 0);
  EXPECT_EQ(a.HighTime(), -2147483647.0);
}

}  // namespace
}  // namespace ny
