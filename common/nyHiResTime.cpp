#include "common/nyHiResTime.h"

#include <mutex>

#include "platform/core/DateTime.h"

namespace ny {

namespace {
struct Base {
  std::mutex Lock;
  const Clock* From = nullptr;  // the clock the base was taken from
  std::int64_t Micros = 0;
  double DateTime = 0;
};

Base& TheBase() {
  static Base* b = new Base;  // never destroyed: profiling may run until exit
  return *b;
}

void TakeBase(Base& B) {
  Clock& c = CurrentClock();
  B.From = &c;
  B.Micros = c.nowMicros();
  B.DateTime = Now();
}
}  // namespace

void InitHiResTime() {
  Base& b = TheBase();
  std::lock_guard g(b.Lock);
  TakeBase(b);
}

double HiResNow() {
  Base& b = TheBase();
  std::int64_t baseMicros;
  long double baseDate;
  {
    std::lock_guard g(b.Lock);
    // a base taken from another clock (a test swapped it) does not count
    if (b.From != &CurrentClock()) TakeBase(b);
    baseMicros = b.Micros;
    baseDate = b.DateTime;
  }
  const long double passed = static_cast<long double>(CurrentClock().nowMicros() - baseMicros);
  return static_cast<double>(passed / 1e6L / 24 / 60 / 60 + baseDate);
}

}  // namespace ny
