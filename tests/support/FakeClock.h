// SPDX-License-Identifier: MIT
// A hand-driven clock for the scheduler, keep-alive and idle tests.
#pragma once

#include "qnClock.h"

// Replaces the core's clock with a hand-driven one for the lifetime of the object.
class FakeClock {
public:
    explicit FakeClock(double StartDays = 100.0);
    ~FakeClock();
    // Sets the clock forward and tells the clock's listeners, as a timer would see time pass.
    void AdvanceSeconds(double Seconds)
    {
        Now += Seconds / 86400.0;
        qnClock::Jumped();
    }
    double Now;
};
