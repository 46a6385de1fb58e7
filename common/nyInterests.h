// TNyInterest: the script-visible calculator for a dated series of payments.
// It answers the simple interest accrued up to a date on a 30/360 day count,
// the compound value of the payments at a date (with a spread for a given
// deviation), the balance, the rate that yields a given interest, and the
// interest on a running balance that changes sign with separate rates for
// the positive and the negative part.
//
// Dates are day numbers, rates fractions per year (0.05). Every result is
// rounded by a setting of the object: a setting of 0 or more rounds to that
// multiple with ties to even, a negative one to its magnitude with halves
// upward, 0 not at all.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/nyObjects.h"

namespace ny {

class TNyInterest : public TNyObject {
  NY_OBJECT(TNyInterest)
 public:
  explicit TNyInterest(TComponent* AOwner);

  static void RegisterDeclarations(const TNyClassInfo& Class);
  static std::string RequiredUnits() { return "NyObject"; }

  // Published.
  std::int32_t Count() const { return Count_; }
  double GetRoundItem() const { return RoundItem_; }
  void SetRoundItem(double V) { RoundItem_ = V; }
  double GetRoundTotal() const { return RoundTotal_; }
  void SetRoundTotal(double V) { RoundTotal_ = V; }
  double GetRoundInterest() const { return RoundInterest_; }
  void SetRoundInterest(double V) { RoundInterest_ = V; }

  // Adds Value to the entry of Date, or inserts a new entry in date order;
  // the entry's index.
  std::int32_t Add(std::int32_t Date, double Value);
  void Clear();
  // Simple interest accrued up to Date at the rate Interest (30/360).
  double Amount(std::int32_t Date, double Interest) const;
  // Compound value of every entry at Date (later entries discounted).
  double Yield(std::int32_t Date, double Interest) const;
  // The compound value with a low and a high variant for a deviation of the
  // rate; each stays NaN when nothing contributes.
  void YieldStandardDeviation(std::int32_t Date, double Interest, double Deviation, double& Mean, double& Min,
                              double& Max) const;
  // The rate at which Amount(Date, rate) reaches Amount; 0 for a negative
  // amount or when no rate is found within the step limits.
  double Interest(std::int32_t Date, double Amount) const;
  // Interest on the running balance from Balance: the positive part at
  // Interest, the negative part at NegInterest.
  double BalancedAmount(std::int32_t Date, double Balance, double Interest, double NegInterest);
  // The sum of the entries dated before Date.
  double Saldo(std::int32_t Date) const;

  // "Index out of bounds" outside 0 .. Count - 1. Writing a date does not
  // re-sort.
  std::int32_t Dates(std::int32_t Index) const;
  void SetDates(std::int32_t Index, std::int32_t Value);
  double Values(std::int32_t Index) const;
  void SetValues(std::int32_t Index, double Value);

 private:
  void CheckIndex(std::int32_t Index) const;
  // The interest of entry i up to Date, rounded by RoundItem.
  double EntryInterest(std::int32_t i, std::int32_t Date, double Interest) const;

  std::vector<std::int32_t> Dates_;
  std::vector<double> Values_;
  std::int32_t Count_ = 0;
  double RoundItem_ = 0.001;
  double RoundTotal_ = -0.1;
  double RoundInterest_ = 0.0001;
};

// The rounding rule of TNyInterest: nyRound(X, Setting) for a setting of 0 or
// more, nyRound5(X, -Setting) for a negative one.
double nyInterestRound(double X, double Setting);

// The unit's start-up: registers TNyInterest.
void InitInterests();

}  // namespace ny
