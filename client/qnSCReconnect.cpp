// SPDX-License-Identifier: MIT
#include "qnSCReconnect.h"

#include "qnClock.h"

#include <algorithm>

TqnSCReconnect::TqnSCReconnect()
{
    SetRetryDelay(DefaultRetryDelaySeconds);
    SetPauseDelay(DefaultPauseDelaySeconds);
    SetBurstSize(DefaultBurstSize);
    SetMaxBursts(DefaultMaxBursts);
    SetMinFirstDelay(DefaultMinFirstDelaySeconds);
    Reset();
}

bool TqnSCReconnect::Wanted() const { return (Armed && Enabled) || ForcedTries > 0; }

bool TqnSCReconnect::IsDue() const { return Wanted() && qnClock::Now() > NextTry; }

void TqnSCReconnect::Schedule()
{
    const double now = qnClock::Now();
    // With a BurstSize of 6, six calls fill the burst and the seventh sets the pause. Tries is not
    // cleared by the pause, so later bursts use RetryDelay from their first call on.
    if (BurstTries < BurstSize) {
        if (Tries == 0) {
            NextTry = now + FirstDelay;
            // A delay set by SetFirstDelay serves one try only; after that the minimum applies
            // again.
            FirstDelay = MinFirstDelay;
        } else {
            NextTry = now + RetryDelay;
        }
        ++BurstTries;
        ++Tries;
        ForcedTries = std::max(0, ForcedTries - 1);
    } else if (MaxBursts > Bursts || MaxBursts < 0) {
        // The call that sets the pause counts as a try too. With MaxBursts at 2, two pauses are
        // granted and the third full burst falls through to the branches below.
        NextTry = now + PauseDelay;
        BurstTries = 0;
        ++Bursts;
        ++Tries;
        ForcedTries = std::max(0, ForcedTries - 1);
    } else if (ForcedTries > 0) {
        // Bursts are spent, but the server asked for tries: keep them coming at the retry delay.
        --ForcedTries;
        ++Tries;
        NextTry = now + RetryDelay;
    } else {
        // Zeroed counters let a later arming begin with FirstDelay again; disarming makes Wanted
        // false until SetArmed or new forced tries.
        Reset();
        Armed = false;
    }
}

void TqnSCReconnect::Reset()
{
    BurstTries = 0;
    Bursts = 0;
    Tries = 0;
    ForcedTries = 0;
}

void TqnSCReconnect::SetArmed(bool Value) { Armed = Value; }

void TqnSCReconnect::SetRetryDelay(int32_t Seconds) { RetryDelay = std::max(0.0, qnClock::Seconds(Seconds)); }

void TqnSCReconnect::SetPauseDelay(int32_t Seconds) { PauseDelay = std::max(0.0, qnClock::Seconds(Seconds)); }

void TqnSCReconnect::SetBurstSize(int32_t Count) { BurstSize = Count; }

void TqnSCReconnect::SetMaxBursts(int32_t Count) { MaxBursts = Count; }

void TqnSCReconnect::SetFirstDelay(int32_t Seconds)
{
    FirstDelay = std::max(MinFirstDelay, qnClock::Seconds(Seconds));
}

void TqnSCReconnect::SetMinFirstDelay(double Seconds)
{
    MinFirstDelay = std::max(0.0, qnClock::Seconds(Seconds));
    // Overwrites any longer first delay, so SetFirstDelay has to be called after this.
    FirstDelay = MinFirstDelay;
}
