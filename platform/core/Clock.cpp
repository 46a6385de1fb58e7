/*
 * Converts between civil dates and day counts, and implements the real clock over std::chrono, the
 * manual test clock and the process-wide clock pointer. RealClock reads steady_clock for monotonic
 * time and system_clock plus the C library's local-time conversion for the calendar. ManualClock
 * keeps monotonic milliseconds, a sub-millisecond remainder and local milliseconds since the civil
 * epoch under one mutex, and every move adds the same amount to both times, so localNow stays in
 * step with now. CurrentClock reads an atomic pointer and falls back to a never-freed RealClock,
 * so an installed clock must outlive its readers.
 */
#include "platform/core/Clock.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

namespace ny {

std::int64_t DaysFromCivil(int Y, int M, int D) {
  // Howard Hinnant's days_from_civil.
  std::int64_t y = Y - (M <= 2 ? 1 : 0);
  // Years are counted from March, so the leap day ends each year; era is the 400-year block,
  // floored for negative years, and doe the day within it. Traced for (1970, 1, 1): y 1969, era 4,
  // yoe 369, mp 10, doy 306, doe 135080, and 4 * 146097 + 135080 - 719468 gives 0.
  std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  std::int64_t yoe = y - era * 400;
  std::int64_t mp = (M + 9) % 12;
  std::int64_t doy = (153 * mp + 2) / 5 + D - 1;
  std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(std::int64_t Days, int& Y, int& M, int& D) {
  std::int64_t z = Days + 719468;
  std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  std::int64_t doe = z - era * 146097;
  // The inverse of DaysFromCivil; mp 10 and 11 of the March-based year become January and
  // February, and Y then takes one more.
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  D = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  M = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  Y = static_cast<int>(yoe + era * 400 + (M <= 2 ? 1 : 0));
}

// ---- RealClock -------------------------------------------------------------

std::int64_t RealClock::now() const {
  using namespace std::chrono;
  // steady_clock does not move back when the wall clock is changed; its start is arbitrary, so
  // only differences of these values mean anything.
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::int64_t RealClock::nowMicros() const {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

LocalDateTime RealClock::localNow() const {
  using namespace std::chrono;
  auto t = system_clock::now();
  auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  // Whole seconds go through the local-time conversion; the milliseconds are put back from ms
  // below.
  localtime_r(&secs, &tm);
  LocalDateTime r;
  r.Year = tm.tm_year + 1900;
  r.Month = tm.tm_mon + 1;
  r.Day = tm.tm_mday;
  r.Hour = tm.tm_hour;
  r.Minute = tm.tm_min;
  r.Second = tm.tm_sec;
  r.Millisecond = static_cast<int>(ms % 1000);
  return r;
}

void RealClock::sleepFor(std::int64_t Ms) {
  // Zero or negative waits return at once.
  if (Ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(Ms));
}

// ---- ManualClock -----------------------------------------------------------

ManualClock::ManualClock(std::int64_t Start)
    : Now_(Start), LocalMs_(DaysFromCivil(2026, 1, 13) * 86400000LL + 10 * 3600000LL) {}

std::int64_t ManualClock::now() const {
  std::lock_guard g(Lock_);
  return Now_;
}

std::int64_t ManualClock::nowMicros() const {
  std::lock_guard g(Lock_);
  // SubMs_ adds the microseconds that advanceMicros has not yet turned into a whole millisecond.
  return Now_ * 1000 + SubMs_;
}

LocalDateTime ManualClock::localNow() const {
  std::int64_t ms;
  {
    std::lock_guard g(Lock_);
    ms = LocalMs_;
  }
  // Floors toward minus infinity so that times before the epoch fall on the day before: ms -1
  // gives days -1 and rest 86399999, that is 23:59:59.999.
  std::int64_t days = ms >= 0 ? ms / 86400000 : -((-ms + 86399999) / 86400000);
  std::int64_t rest = ms - days * 86400000;
  LocalDateTime r;
  CivilFromDays(days, r.Year, r.Month, r.Day);
  r.Hour = static_cast<int>(rest / 3600000);
  r.Minute = static_cast<int>(rest / 60000 % 60);
  r.Second = static_cast<int>(rest / 1000 % 60);
  r.Millisecond = static_cast<int>(rest % 1000);
  return r;
}

void ManualClock::sleepFor(std::int64_t Ms) { advance(Ms); }

void ManualClock::advance(std::int64_t Ms) {
  if (Ms <= 0) return;
  std::lock_guard g(Lock_);
  Now_ += Ms;
  LocalMs_ += Ms;
}

void ManualClock::advanceMicros(std::int64_t Us) {
  if (Us <= 0) return;
  std::lock_guard g(Lock_);
  // Carries whole milliseconds out of the remainder: SubMs_ 900 plus Us 250 makes 1150, so both
  // times move by 1 ms and SubMs_ becomes 150.
  const std::int64_t total = SubMs_ + Us;
  Now_ += total / 1000;
  LocalMs_ += total / 1000;
  SubMs_ = total % 1000;
}

void ManualClock::set(std::int64_t Ms) {
  std::lock_guard g(Lock_);
  // Only a later time is taken; local time moves by the same step and the sub-millisecond
  // remainder is dropped.
  if (Ms <= Now_) return;
  LocalMs_ += Ms - Now_;
  Now_ = Ms;
  SubMs_ = 0;
}

void ManualClock::setLocalTime(const LocalDateTime& T) {
  std::lock_guard g(Lock_);
  // Fields are not range-checked here; Hour 25, for instance, simply runs into the next day.
  LocalMs_ = DaysFromCivil(T.Year, T.Month, T.Day) * 86400000LL + T.Hour * 3600000LL +
             T.Minute * 60000LL + T.Second * 1000LL + T.Millisecond;
}

// ---- process-wide clock ----------------------------------------------------

namespace {
RealClock& realClock() {
  static RealClock* c = new RealClock;  // never destroyed: used until exit
  return *c;
}
std::atomic<Clock*> gClock{nullptr};
}  // namespace

Clock& CurrentClock() {
  // Acquire pairs with the release store in SetCurrentClock, so a clock built before being
  // installed is seen complete.
  Clock* c = gClock.load(std::memory_order_acquire);
  return c ? *c : realClock();
}

void SetCurrentClock(Clock* C) { gClock.store(C, std::memory_order_release); }

// Saves the pointer as stored, nullptr included, so the destructor restores exactly the previous
// setting; guards must end in reverse order of creation.
ScopedClock::ScopedClock(Clock& C) : Saved_(gClock.load()) { SetCurrentClock(&C); }
ScopedClock::~ScopedClock() { SetCurrentClock(Saved_); }

// Keeps the low 32 bits of the millisecond count.
std::uint32_t TickCount32() { return static_cast<std::uint32_t>(NowMs()); }

}  // namespace ny
