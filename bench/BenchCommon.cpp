// SPDX-License-Identifier: MIT
#include "BenchCommon.h"

#include <sys/resource.h>

#include <cstdio>
#include <fstream>
#include <iomanip>
#include <sstream>

namespace bench {

namespace {

// A "Name:   123 kB" line of /proc/self/status, in MB; -1 when missing.
double StatusMB(const std::string& Key)
{
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line)) {
        // The size test comes before the index, so Key.size() is a valid position, and the colon
        // test keeps a longer name that merely begins with Key from matching.
        if (line.compare(0, Key.size(), Key) == 0 && line.size() > Key.size() && line[Key.size()] == ':') {
            std::istringstream in(line.substr(Key.size() + 1));
            double kb = -1;
            in >> kb;
            // The kernel's kB here is 1024 bytes while MB is 10^6, so a line saying 250000 kB
            // gives 256.0.
            return kb * 1024.0 / 1e6;
        }
    }
    return -1;
}

}  // namespace

double SecondsSince(Clock::time_point Start) { return Seconds(Start, Clock::now()); }

double Seconds(Clock::time_point From, Clock::time_point To)
{
    return std::chrono::duration<double>(To - From).count();
}

double RssMB() { return StatusMB("VmRSS"); }

double PeakRssMB() { return StatusMB("VmHWM"); }

bool ResetPeakRss()
{
    std::ofstream f("/proc/self/clear_refs");
    f << "5";
    // The byte may sit in the stream's buffer until this flush. Only afterwards does the stream's
    // state tell whether the kernel took it; a failed open also ends as false.
    f.flush();
    return static_cast<bool>(f);
}

double CpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    // Joins whole seconds and microseconds: 2 s and 500000 us give 2.5.
    const auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return s(u.ru_utime) + s(u.ru_stime);
}

std::string Fixed(double V, int Decimals)
{
    std::ostringstream o;
    // With std::fixed the precision counts digits after the point, not significant ones: 12.5 with
    // 2 decimals gives "12.50".
    o << std::fixed << std::setprecision(Decimals) << V;
    return o.str();
}

void Result(const std::string& Id, const std::string& Name, const std::string& Figure,
            const std::string& Baseline, const std::string& Ratio, const std::string& Goal, bool Met)
{
    // Tabs separate the fields, so a tab or line break inside an argument would shift the columns.
    std::printf("RESULT\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n", Id.c_str(), Name.c_str(), Figure.c_str(),
                Baseline.c_str(), Ratio.c_str(), Goal.c_str(), Met ? "yes" : "NO");
    std::fflush(stdout);
}

void Result(const std::string& Id, const std::string& Name, const std::string& Figure,
            const std::string& Baseline, const std::string& Ratio)
{
    // The two dashes stand in for Goal and Met, so both overloads print eight fields.
    std::printf("RESULT\t%s\t%s\t%s\t%s\t%s\t-\t-\n", Id.c_str(), Name.c_str(), Figure.c_str(),
                Baseline.c_str(), Ratio.c_str());
    std::fflush(stdout);
}

void Note(const std::string& Text)
{
    std::printf("  %s\n", Text.c_str());
    std::fflush(stdout);
}

}  // namespace bench
