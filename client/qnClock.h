// The one clock of the connection core: a monotonic count of days. Keep-alive and reconnect
// times are compared on it, so a change of the wall clock (DST, a time step) neither fires
// nor starves them. Tests replace the source with a fake clock.
#pragma once

#include <functional>

namespace qnClock {

using Source = std::function<double()>;

// Current time in days (whole days plus the fraction of the day); always greater than 0.
double Now();

// Replaces the clock's source; an empty source restores the monotonic system clock.
void SetSource(Source source);

// Seconds as days, the unit every interval of the core is held in.
constexpr double Seconds(double s) { return s / 86400.0; }

} // namespace qnClock
