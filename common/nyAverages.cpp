/*
 * A script class that keeps (Time, Value) entries and returns a Gaussian-weighted sum of them at
 * any time, while LowTime and HighTime track the entries' span widened by Scope on each side. The
 * class info is built once with its properties, RegisterDeclarations exposes the methods to
 * scripts, and InitAverages registers the class.
 */
#include "common/nyAverages.h"

#include <cmath>

namespace ny {

namespace {
// 2π as the extended constant the weights have always used.
constexpr long double kTwoPi = 6.283185307179586L;
}  // namespace

const TNyClassInfo& TNyAverage::StaticClassInfo() {
  static const TNyClassInfo& info = []() -> const TNyClassInfo& {
    static TNyClassInfo c("TNyAverage", TNyObject::StaticClassInfo(), &NyObjectFactory<TNyAverage>,
                          &TNyAverage::RegisterDeclarations);
    using A = TNyAverage;
    c.AddProperty(MakeProperty("TimeDepth", "Double", &A::GetTimeDepth, &A::SetTimeDepth));
    c.AddProperty(MakeProperty("Scope", "Double", &A::GetScope, &A::SetScope));
    c.AddProperty(MakeProperty("LowTime", "Double", &A::LowTime));
    c.AddProperty(MakeProperty("HighTime", "Double", &A::HighTime));
    return c;
  }();
  return info;
}

TNyAverage::TNyAverage(TComponent* AOwner) : TNyObject(AOwner) {}

void TNyAverage::RegisterDeclarations(const TNyClassInfo& Class) {
  TNyObject::RegisterDeclarations(Class);
  using A = TNyAverage;
  RegisterScriptMethod<&A::Add>(Class, "procedure Add(Time: Double; Value: Double);");
  RegisterScriptMethod<&A::AverageValue>(Class, "function AverageValue(ThisTime: Double): Double;");
  RegisterScriptMethod<&A::Clear>(Class, "procedure Clear;");
  RegisterScriptMethod<&A::Delete>(Class, "procedure Delete(n: Integer);");
}

void TNyAverage::SetScope(double V) {
  Scope_ = V;
  // Clear follows because LowTime and HighTime were widened with the old Scope.
  Clear();
}

void TNyAverage::Add(double Time, double Value) {
  Entries_.push_back({Value, Time});
  // The bounds only widen; Clear resets them.
  if (Time - Scope_ < LowTime_) LowTime_ = Time - Scope_;
  if (Time + Scope_ > HighTime_) HighTime_ = Time + Scope_;
}

double TNyAverage::AverageValue(double ThisTime) const {
  const long double w = 2.0L * Scope_;
  double sum = 0;
  for (const TNyAverageEntry& e : Entries_) {
    const long double d = static_cast<long double>(ThisTime) - e.Time;
    // A Gaussian in d with standard deviation w = 2·Scope, scaled by (w/2)/(w·√(2π)); for positive
    // Scope an entry at d = 0 adds Value/(2√(2π)), about 0.1995·Value.
    const long double term = (w / 2) * e.Value / std::sqrt(w * w * kTwoPi) * std::exp(-(d * d) / 2 / (w * w));
    sum += static_cast<double>(term);
  }
  return sum;
}

void TNyAverage::Clear() {
  Entries_.clear();
  LowTime_ = kEmptyLowTime;
  HighTime_ = kEmptyHighTime;
}

void TNyAverage::Delete(std::int32_t n) {
  // Indices outside 0 to Count() - 1 raise EListError naming the index.
  if (n < 0 || n >= Count()) throw EListError("List index out of bounds (" + std::to_string(n) + ")");
  Entries_.erase(Entries_.begin() + n);
}

void InitAverages() { RegisterNyClasses({&TNyAverage::StaticClassInfo()}); }

}  // namespace ny
