// SPDX-License-Identifier: MIT
// What the benchmarks share: clocks, memory and CPU figures of this process, and the result
// line that scripts/bench turns into a row of its table.
#pragma once

#include <chrono>
#include <string>

namespace bench {

using Clock = std::chrono::steady_clock;

// Seconds from Start to now.
double SecondsSince(Clock::time_point Start);
double Seconds(Clock::time_point From, Clock::time_point To);

// Resident set size of this process now (VmRSS), and its peak (VmHWM), in MB (10^6 bytes).
double RssMB();
double PeakRssMB();
// Starts a new peak at the current resident set size; false where the kernel cannot.
bool ResetPeakRss();

// Processor time (user + system, all threads) this process has used, in seconds.
double CpuSeconds();

// V with Decimals digits after the point.
std::string Fixed(double V, int Decimals);

// One result: printed as a tab-separated line starting with "RESULT", which scripts/bench
// collects; the figure and the baseline come with their units.
void Result(const std::string& Id, const std::string& Name, const std::string& Figure,
            const std::string& Baseline, const std::string& Ratio, const std::string& Goal, bool Met);
// A figure shown for comparison, with no goal of its own.
void Result(const std::string& Id, const std::string& Name, const std::string& Figure,
            const std::string& Baseline, const std::string& Ratio);

// A line of progress or detail, on standard output at once.
void Note(const std::string& Text);

}  // namespace bench
