// Time inside the program: a 64-bit monotonic millisecond clock behind the
// Clock interface, so that deadlines and time slices never wrap. Scripts and
// texts that show the old 32-bit tick get it from TickCount32(), which is only
// the low word of the same clock.
//
// Tests swap the process-wide clock for a ManualClock whose time moves only
// when the test (or a sleep through the clock) moves it.
#pragma once

#include <cstdint>
#include <mutex>

namespace ny {

// Broken-down local date and time, as shown in trace lines and file names.
struct LocalDateTime {
  int Year = 1970;
  int Month = 1;   // 1..12
  int Day = 1;     // 1..31
  int Hour = 0;    // 0..23
  int Minute = 0;  // 0..59
  int Second = 0;  // 0..59
  int Millisecond = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic milliseconds since an arbitrary start; never goes backwards.
  virtual std::int64_t now() const = 0;
  // The same clock in microseconds, for time slices and profiling.
  virtual std::int64_t nowMicros() const { return now() * 1000; }
  // The local calendar time now.
  virtual LocalDateTime localNow() const = 0;
  // Lets Ms milliseconds of this clock pass (a manual clock just moves on).
  virtual void sleepFor(std::int64_t Ms) = 0;
  // True for a clock whose time only moves when told to; an event loop then
  // moves it to its next timer instead of waiting in real time.
  virtual bool isManual() const { return false; }
};

class RealClock final : public Clock {
 public:
  std::int64_t now() const override;
  std::int64_t nowMicros() const override;
  LocalDateTime localNow() const override;
  void sleepFor(std::int64_t Ms) override;
};

// A clock for tests. Thread-safe; advance() and sleepFor() move both the
// monotonic time and the local time.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(std::int64_t Start = 1000);
  std::int64_t now() const override;
  std::int64_t nowMicros() const override;
  LocalDateTime localNow() const override;
  void sleepFor(std::int64_t Ms) override;
  bool isManual() const override { return true; }

  void advance(std::int64_t Ms);
  // Moves on by Us microseconds; the millisecond time moves when the
  // microseconds pass a whole millisecond.
  void advanceMicros(std::int64_t Us);
  void set(std::int64_t Ms);  // never backwards: an earlier time is ignored
  // Sets the local time that corresponds to the current monotonic time.
  void setLocalTime(const LocalDateTime& T);

 private:
  mutable std::mutex Lock_;
  std::int64_t Now_;
  std::int64_t SubMs_ = 0;  // microseconds past Now_, 0..999
  std::int64_t LocalMs_;  // local time as milliseconds since 1970-01-01 00:00
};

// The process-wide clock: the real one unless a test set another.
Clock& CurrentClock();
// Sets the process-wide clock; nullptr restores the real one. The clock must
// outlive its use.
void SetCurrentClock(Clock* C);

// Sets a clock for the lifetime of the guard (tests).
class ScopedClock {
 public:
  explicit ScopedClock(Clock& C);
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  Clock* Saved_;
};

// Milliseconds of the process-wide clock.
inline std::int64_t NowMs() { return CurrentClock().now(); }
// The 32-bit tick that scripts and texts show (wraps after about 49.7 days);
// never use it for arithmetic on deadlines.
std::uint32_t TickCount32();
// Milliseconds passed since Start on the process-wide clock.
inline std::int64_t MsSince(std::int64_t Start) { return NowMs() - Start; }

// Days since 1970-01-01 for a date of the proleptic Gregorian calendar, and
// back; the date-times (platform/core/DateTime.h) count their days with these.
std::int64_t DaysFromCivil(int Y, int M, int D);
void CivilFromDays(std::int64_t Days, int& Y, int& M, int& D);

}  // namespace ny
