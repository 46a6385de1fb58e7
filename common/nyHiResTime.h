// The high-resolution clock: HiResNow is a date-time (days since 1899-12-30,
// local time) with microsecond resolution, for time slices and profiling. It
// counts on the process clock's microseconds from a base taken at start-up
// (the local date-time then), so later changes of the system's clock do not
// move it. The 32-bit millisecond tick is TickCount32 (platform/core/Clock.h).
#pragma once

#include "platform/core/Clock.h"

namespace ny {

// Unit start-up: takes the base from the process clock. Tests call it again
// after installing a manual clock.
void InitHiResTime();
// Any thread. Takes the base on first use when start-up has not.
double HiResNow();

}  // namespace ny
