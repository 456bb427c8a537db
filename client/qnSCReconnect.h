// SPDX-License-Identifier: MIT
// TqnSCReconnect decides when the client makes its next connection attempt: a first try
// after FirstDelay, further tries RetryDelay apart in bursts of BurstSize, a PauseDelay after
// every full burst, and optionally a limit of MaxBursts pauses. It never connects and holds
// no timer: the client asks IsDue on every poll and calls Schedule for every attempt and
// every failure. All delays are held in days (seconds / 86400) on the core's clock.
#pragma once

#include <cstdint>

class TqnSCReconnect {
public:
    TqnSCReconnect();

    // The defaults the constructor sets, in seconds and tries.
    static constexpr int32_t DefaultRetryDelaySeconds = 10;  // between the tries of a burst
    static constexpr int32_t DefaultPauseDelaySeconds = 60;  // after a full burst
    static constexpr int32_t DefaultBurstSize = 6;
    static constexpr int32_t DefaultMaxBursts = -1;            // no limit
    static constexpr double DefaultMinFirstDelaySeconds = 10;  // the first try waits at least this

    // Is a try wanted at all: (Armed and Enabled) or ForcedTries > 0?
    bool Wanted() const;
    // Is a try wanted and is NextTry strictly past?
    bool IsDue() const;
    // Counts one try and sets NextTry (or gives up once bursts and forced tries are spent).
    void Schedule();
    // BurstTries, Bursts, Tries, ForcedTries := 0; nothing else changes.
    void Reset();
    void SetArmed(bool Value);
    void SetRetryDelay(int32_t Seconds);    // at least 0
    void SetPauseDelay(int32_t Seconds);    // at least 0
    void SetBurstSize(int32_t Count);       // unchecked
    void SetMaxBursts(int32_t Count);       // unchecked; negative means no limit
    void SetFirstDelay(int32_t Seconds);    // at least MinFirstDelay; used once
    void SetMinFirstDelay(double Seconds);  // at least 0; also resets FirstDelay

    bool Enabled = false;
    double RetryDelay = 0;
    double PauseDelay = 0;
    bool Armed = false;
    double NextTry = 0;
    int32_t BurstTries = 0;
    int32_t Bursts = 0;
    int32_t Tries = 0;
    int32_t ForcedTries = 0;
    int32_t BurstSize = 0;
    int32_t MaxBursts = 0;
    double FirstDelay = 0;
    double MinFirstDelay = 0;
};
