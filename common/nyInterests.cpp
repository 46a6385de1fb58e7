/*
 * Keeps a series of dated payments in two parallel arrays, Dates_ and Values_, with dates
 * ascending. Count_ is the number of entries in use; the arrays may be longer. Add keeps the order
 * and merges entries that share a date. The computing methods walk entries 0..Count_-1. Amount
 * sums a 30/360 simple interest per entry, Yield compounds over days/365, Interest searches for
 * the rate whose Amount meets a target, and BalancedAmount splits the series into positive and
 * negative balance parts. Each result passes through nyInterestRound with the RoundItem_,
 * RoundTotal_ or RoundInterest_ setting.
 */
#include "common/nyInterests.h"

#include <cmath>
#include <limits>

#include "common/nyCommonConvert.h"

namespace ny {

namespace {

// Base ^ Exponent in extended precision: whole exponents by repeated
// squaring, others through logarithms. A negative base with a fractional
// exponent has no real power: NaN.
double Power(double Base, double Exponent) {
  if (Exponent == 0) return 1;
  // A zero base with a negative exponent answers infinity rather than dividing by zero.
  if (Base == 0) return Exponent > 0 ? 0.0 : std::numeric_limits<double>::infinity();
  long double e = Exponent;
  // The bound keeps the int64 cast exact. For exponent 5 (binary 101) the loop multiplies r by b
  // and then by b^4, so r = b^5.
  if (std::trunc(e) == e && std::fabs(e) <= 2147483647.0L) {
    auto n = static_cast<std::int64_t>(std::fabs(e));
    long double b = Base, r = 1;
    for (; n; n >>= 1, b *= b)
      if (n & 1) r *= b;
    return static_cast<double>(Exponent < 0 ? 1 / r : r);
  }
  if (Base < 0) return std::numeric_limits<double>::quiet_NaN();
  return static_cast<double>(std::exp(e * std::log(static_cast<long double>(Base))));
}

// Adds a contribution to a total that starts as NaN: a NaN contribution is
// skipped, a NaN total takes the first one.
void Accumulate(double& Total, double X) {
  if (std::isnan(X)) return;
  // A zero contribution is added normally, so only a series with no entries, or only NaN
  // contributions, leaves the total at NaN.
  Total = std::isnan(Total) ? X : Total + X;
}

}  // namespace

double nyInterestRound(double X, double Setting) {
  // A non-negative Setting goes to nyRound as it is; a negative one goes to nyRound5 with its
  // magnitude, so -2 calls nyRound5(X, 2).
  return Setting >= 0 ? nyRound(X, Setting) : nyRound5(X, -Setting);
}

const TNyClassInfo& TNyInterest::StaticClassInfo() {
  // The class info is built once, on the first call, inside a function-local static; later calls
  // return the same object.
  static const TNyClassInfo& info = []() -> const TNyClassInfo& {
    static TNyClassInfo c("TNyInterest", TNyObject::StaticClassInfo(), &NyObjectFactory<TNyInterest>,
                          &TNyInterest::RegisterDeclarations, &TNyInterest::RequiredUnits);
    using I = TNyInterest;
    c.AddProperty(MakeProperty("Count", "Integer", &I::Count));
    c.AddProperty(MakeProperty("RoundItem", "Double", &I::GetRoundItem, &I::SetRoundItem));
    c.AddProperty(MakeProperty("RoundTotal", "Double", &I::GetRoundTotal, &I::SetRoundTotal));
    c.AddProperty(MakeProperty("RoundInterest", "Double", &I::GetRoundInterest, &I::SetRoundInterest));
    return c;
  }();
  return info;
}

TNyInterest::TNyInterest(TComponent* AOwner) : TNyObject(AOwner) {}

void TNyInterest::RegisterDeclarations(const TNyClassInfo& Class) {
  TNyObject::RegisterDeclarations(Class);
  using I = TNyInterest;
  RegisterScriptMethod<&I::Add>(Class, "function Add(Date: Integer; Value: Double): Integer;");
  RegisterScriptMethod<&I::Clear>(Class, "procedure Clear;");
  RegisterScriptMethod<&I::Amount>(Class, "function Amount(Date: Integer; Interest: Double): Double;");
  RegisterScriptMethod<&I::Yield>(Class, "function Yield(Date: Integer; Interest: Double): Double;");
  RegisterScriptMethod<&I::YieldStandardDeviation>(
      Class,
      "procedure YieldStandardDeviation(Date: Integer; Interest, Deviation: Double; var mean, min, max: Double);");
  RegisterScriptMethod<&I::Interest>(Class, "function Interest(Date: Integer; Amount: Double): Double;");
  RegisterScriptMethod<&I::BalancedAmount>(
      Class, "function BalancedAmount(Date: Integer; Balance,Interest,NegInterest: Double): Double;");
  RegisterScriptMethod<&I::Saldo>(Class, "function Saldo(Date: Integer): Double;");
  RegisterScriptProperty<&I::Dates, &I::SetDates>(Class, "Dates", "Integer Integer");
  RegisterScriptProperty<&I::Values, &I::SetValues>(Class, "Values", "Double Integer");
}

std::int32_t TNyInterest::Add(std::int32_t Date, double Value) {
  // Appending is the usual case; an empty series appends at 0.
  std::int32_t p = 0;
  // A date later than the last one appends directly. Otherwise the scan stops at the first date
  // not less than Date, which keeps the dates ascending.
  if (Count_ > 0 && Dates_[static_cast<std::size_t>(Count_ - 1)] < Date) {
    p = Count_;
  } else {
    while (p < Count_ && Dates_[static_cast<std::size_t>(p)] < Date) ++p;
  }
  // A date already present adds Value to that entry and returns its index, leaving Count_
  // unchanged.
  if (p < Count_ && Dates_[static_cast<std::size_t>(p)] == Date) {
    Values_[static_cast<std::size_t>(p)] += Value;
    return p;
  }
  ++Count_;
  if (Dates_.size() < static_cast<std::size_t>(Count_)) {
    // Grows the storage with 100 spare slots so that a run of appends does not resize every time;
    // Dates_.size() is capacity, not the count.
    Dates_.resize(static_cast<std::size_t>(Count_) + 100);
    Values_.resize(static_cast<std::size_t>(Count_) + 100);
  }
  // Shifts the tail one slot right. Adding 25 to [10,20,30] gives p=2, moves 30 to index 3 and
  // writes 25 at 2.
  for (std::int32_t i = Count_ - 1; i > p; --i) {
    Dates_[static_cast<std::size_t>(i)] = Dates_[static_cast<std::size_t>(i - 1)];
    Values_[static_cast<std::size_t>(i)] = Values_[static_cast<std::size_t>(i - 1)];
  }
  Dates_[static_cast<std::size_t>(p)] = Date;
  Values_[static_cast<std::size_t>(p)] = Value;
  return p;
}

void TNyInterest::Clear() {
  Count_ = 0;
  // Releases the storage as well as resetting the count.
  Dates_ = {};
  Values_ = {};
}

double TNyInterest::EntryInterest(std::int32_t i, std::int32_t Date, double Interest) const {
  const std::int32_t d = Dates_[static_cast<std::size_t>(i)];
  const double v = Values_[static_cast<std::size_t>(i)];
  // A payment on or after Date earns nothing.
  if (Date <= d) return 0;
  int d1 = nyDay(d), m1 = nyMonth(d), y1 = nyYear(d);
  const int d2 = nyDay(Date), y2 = nyYear(Date);
  int m2 = nyMonth(Date);
  // The last day of a month counts as its 30th.
  if (nySetDate(d, 0, 0, 99) == d) d1 = 30;
  double e = 0;
  // Uses 30-day months over a 360-day year. Paying 1000 on 15 Jan at 0.12 up to 10 Mar of the same
  // year: +15 days gives 5, −20 days gives −6.667, +2 months gives 20, so the total is 18.333,
  // which is 55 days' interest.
  if (d1 < 30) e = e + (30 - d1) * v * Interest / 360;
  if (d2 < 30) e = e - (30 - d2) * v * Interest / 360;
  // Each year crossed adds 12 months to the end month, so December to February of the next year
  // counts 2 months.
  if (y1 < y2) m2 = m2 + (y2 - y1) * 12;
  if (m1 < m2) e = e + (m2 - m1) * v * Interest / 12;
  return nyInterestRound(e, RoundItem_);
}

double TNyInterest::Amount(std::int32_t Date, double Interest) const {
  double sum = 0;
  // Each entry is already rounded by RoundItem_; the sum is rounded by RoundTotal_.
  for (std::int32_t i = 0; i < Count_; ++i) sum += EntryInterest(i, Date, Interest);
  return nyInterestRound(sum, RoundTotal_);
}

double TNyInterest::Yield(std::int32_t Date, double Interest) const {
  double sum = 0;
  for (std::int32_t i = 0; i < Count_; ++i) {
    // t is in years of 365 days and is negative for payments after Date, which then discounts
    // them. For example, 1000 paid 365 days before at 0.05 counts as 1050.
    const double t = (static_cast<double>(Date) - Dates_[static_cast<std::size_t>(i)]) / 365.0;
    sum += Values_[static_cast<std::size_t>(i)] * Power(1 + Interest, t);
  }
  return nyInterestRound(sum, RoundTotal_);
}

void TNyInterest::YieldStandardDeviation(std::int32_t Date, double Interest, double Deviation, double& Mean,
                                         double& Min, double& Max) const {
  // With no entries, all three outputs stay NaN.
  Mean = Min = Max = nyNaN();
  for (std::int32_t i = 0; i < Count_; ++i) {
    const std::int32_t d = Dates_[static_cast<std::size_t>(i)];
    const double v = Values_[static_cast<std::size_t>(i)];
    double m = 0, l = 0, h = 0;
    if (Date < d || nySign(Interest) < 0) {
      // Not yet paid, or a negative rate: nothing.
    } else if (Date == d || nySign(Interest) == 0) {
      m = h = v;
      l = Deviation > nyEpsilon ? 0 : v;
    } else {
      const double t = (static_cast<double>(Date) - d) / 365.0;
      // The spread shrinks with the square root of the term, so longer terms get a narrower rate
      // band.
      const double s = Deviation / std::sqrt(std::fabs(t));
      const double b = 1 + Interest;
      m = v * Power(b, t);
      // A low rate that is not above nyEpsilon makes the minimum 0 instead of raising a
      // non-positive base.
      l = b - s > nyEpsilon ? v * Power(b - s, t) : 0;
      h = v * Power(b + s, t);
    }
    Accumulate(Mean, m);
    Accumulate(Min, l);
    Accumulate(Max, h);
  }
  // NaN outputs are left unrounded.
  if (!std::isnan(Mean)) Mean = nyInterestRound(Mean, RoundTotal_);
  if (!std::isnan(Min)) Min = nyInterestRound(Min, RoundTotal_);
  if (!std::isnan(Max)) Max = nyInterestRound(Max, RoundTotal_);
}

double TNyInterest::Interest(std::int32_t Date, double AAmount) const {
  if (AAmount < 0) return 0;
  double lo = 0, hi = 0.1;
  double flo = Amount(Date, lo);
  // Doubles hi from 0.1 until Amount at hi exceeds the target plus twice RoundTotal_. After 100
  // doublings it gives up and answers 0.
  for (int n = 0; Amount(Date, hi) <= AAmount + 2 * RoundTotal_;) {
    hi *= 2;
    if (++n > 100) return 0;
  }
  double mid = 0;
  for (int n = 0;;) {
    mid = (lo + hi) / 2;
    const double fmid = Amount(Date, mid);
    // Keeps the target between Amount(lo) and Amount(hi) by halving toward the side where reaching
    // the target changes.
    if ((flo >= AAmount) != (fmid >= AAmount)) {
      hi = mid;
    } else {
      lo = mid;
      flo = fmid;
    }
    if (++n > 100) return 0;
    // Stops once both bounds round alike under RoundInterest_. More than 100 halvings answers 0.
    if (nyRound(hi, RoundInterest_) - nyEpsilon <= nyRound(lo, RoundInterest_)) break;
  }
  return nyInterestRound(mid, RoundInterest_);
}

double TNyInterest::BalancedAmount(std::int32_t Date, double Balance, double Interest, double NegInterest) {
  // The positive balance and the magnitude of the negative one, each with
  // the default rounding.
  TNyInterest p(NyUnownedOwner), n(NyUnownedOwner);
  for (std::int32_t i = 0; i < Count_; ++i) {
    const std::int32_t d = Dates_[static_cast<std::size_t>(i)];
    const double v = Values_[static_cast<std::size_t>(i)];
    if (nySign(v) == 0) continue;
    const double after = Balance + v;
    // Balance is a local copy. An entry that crosses zero is split; for example, Balance 100 with
    // v −150 adds 100 withdrawn to p and 50 to n.
    if (nySign(after) >= 0 && nySign(Balance) >= 0) {
      p.Add(d, v);
    } else if (nySign(after) < 1 && nySign(Balance) < 1) {
      n.Add(d, -v);
    } else if (nySign(after) < 1) {
      // The balance turns negative.
      p.Add(d, -Balance);
      n.Add(d, -after);
    } else {
      // The balance turns positive.
      p.Add(d, after);
      n.Add(d, Balance);
    }
    Balance = after;
  }
  // Positive balances earn Interest, and NegInterest is charged on the negative ones.
  return p.Amount(Date, Interest) - n.Amount(Date, NegInterest);
}

double TNyInterest::Saldo(std::int32_t Date) const {
  double sum = 0;
  for (std::int32_t i = 0; i < Count_; ++i)
    sum += nyInterestRound(Date > Dates_[static_cast<std::size_t>(i)] ? Values_[static_cast<std::size_t>(i)] : 0,
                           RoundItem_);
  return nyInterestRound(sum, RoundTotal_);
}

void TNyInterest::CheckIndex(std::int32_t Index) const {
  // Indices are checked against Count_, not against the storage size.
  if (Index < 0 || Index >= Count_) throw Exception("Index out of bounds");
}

std::int32_t TNyInterest::Dates(std::int32_t Index) const {
  CheckIndex(Index);
  return Dates_[static_cast<std::size_t>(Index)];
}
void TNyInterest::SetDates(std::int32_t Index, std::int32_t Value) {
  CheckIndex(Index);
  // Writes in place without moving the entry. Add's search relies on ascending dates.
  Dates_[static_cast<std::size_t>(Index)] = Value;
}
double TNyInterest::Values(std::int32_t Index) const {
  CheckIndex(Index);
  return Values_[static_cast<std::size_t>(Index)];
}
void TNyInterest::SetValues(std::int32_t Index, double Value) {
  CheckIndex(Index);
  Values_[static_cast<std::size_t>(Index)] = Value;
}

// Makes TNyInterest and its script declarations known to the class registry.
void InitInterests() { RegisterNyClasses({&TNyInterest::StaticClassInfo()}); }

}  // namespace ny
