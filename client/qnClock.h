// SPDX-License-Identifier: MIT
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

// Listeners of a clock that moves on in a way no timer sees: a source replaced, or a fake
// clock set forward (tests). The monotonic system clock never does; owners of timers set to
// a moment of this clock (the window's wake-up for the next deadline) look again when told.
int AddJumpListener(std::function<void()> Listener);
void RemoveJumpListener(int Id);
// Tells every listener that the clock has jumped; SetSource does so itself.
void Jumped();

// Seconds as days, the unit every interval of the core is held in.
constexpr double Seconds(double s) { return s / 86400.0; }

}  // namespace qnClock
