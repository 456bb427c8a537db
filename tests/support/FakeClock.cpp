// SPDX-License-Identifier: MIT
#include "FakeClock.h"

// Has qnClock read Now through this until the destructor clears it.
FakeClock::FakeClock(double StartDays) : Now(StartDays)
{
    qnClock::SetSource([this] { return Now; });
}

FakeClock::~FakeClock() { qnClock::SetSource({}); }
