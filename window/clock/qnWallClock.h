// SPDX-License-Identifier: MIT
// The wall clock: the time of day a person reads, for what is shown or written with a date
// (the display's time stamps, the "new since" line, the conversation log). Timers never use
// it: they run on the monotonic clock of qnClock.h. Tests replace the source with a fixed or
// moving time.
#pragma once

#include <chrono>
#include <functional>

namespace qnWallClock {

using TimePoint = std::chrono::system_clock::time_point;
using Source = std::function<TimePoint()>;

// The current wall-clock time.
TimePoint Now();

// Replaces the clock's source; an empty source restores the system clock.
void SetSource(Source source);

// Milliseconds since 1970-01-01 00:00 UTC, the form Qt's date-times are built from.
inline long long MSecsSinceEpoch(TimePoint t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

}  // namespace qnWallClock
