// TNyAverage: the script-visible smoother of a time series. It collects
// (time, value) points and answers, for any moment, the sum of the values
// weighted by a Gaussian of their distance in time, two Scopes wide. The sum
// is not divided by the weights: it grows with the points near the moment.
// Times are date-times in days; the default Scope is a month's mean length.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/nyObjects.h"

namespace ny {

struct TNyAverageEntry {
  double Value = 0;
  double Time = 0;
};

class TNyAverage : public TNyObject {
  NY_OBJECT(TNyAverage)
 public:
  // LowTime and HighTime while no point was added since the last Clear.
  static constexpr double kEmptyLowTime = 2147483647.0;
  static constexpr double kEmptyHighTime = -2147483647.0;

  explicit TNyAverage(TComponent* AOwner);

  static void RegisterDeclarations(const TNyClassInfo& Class);

  // Published. TimeDepth is kept for scripts; nothing uses it.
  double GetTimeDepth() const { return TimeDepth_; }
  void SetTimeDepth(double V) { TimeDepth_ = V; }
  double GetScope() const { return Scope_; }
  // Also removes every point.
  void SetScope(double V);
  double LowTime() const { return LowTime_; }
  double HighTime() const { return HighTime_; }

  void Add(double Time, double Value);
  double AverageValue(double ThisTime) const;
  void Clear();
  // Removes point n; LowTime and HighTime keep counting it.
  void Delete(std::int32_t n);

  std::int32_t Count() const { return static_cast<std::int32_t>(Entries_.size()); }

 private:
  std::vector<TNyAverageEntry> Entries_;
  double TimeDepth_ = 365.25;
  double Scope_ = 30.4375;
  double LowTime_ = kEmptyLowTime;
  double HighTime_ = kEmptyHighTime;
};

// The unit's start-up: registers TNyAverage.
void InitAverages();

}  // namespace ny
