// SPDX-License-Identifier: MIT
#include "qnClock.h"

#include <chrono>
#include <map>

namespace qnClock {
namespace {
Source& CurrentSource()
{
    static Source source;
    return source;
}
std::map<int, std::function<void()>>& Listeners()
{
    static std::map<int, std::function<void()>> listeners;
    return listeners;
}
}  // namespace

double Now()
{
    if (const Source& s = CurrentSource()) return s();
    using namespace std::chrono;
    const double secs = duration<double>(steady_clock::now().time_since_epoch()).count();
    // One day added so that "0, a moment long past" is past even right after boot.
    return 1.0 + secs / 86400.0;
}

void SetSource(Source source)
{
    CurrentSource() = std::move(source);
    Jumped();
}

int AddJumpListener(std::function<void()> Listener)
{
    static int next = 0;
    Listeners().emplace(++next, std::move(Listener));
    return next;
}

void RemoveJumpListener(int Id) { Listeners().erase(Id); }

void Jumped()
{
    // A copy: a listener may add or remove listeners.
    const auto listeners = Listeners();
    for (const auto& [id, listener] : listeners)
        if (listener) listener();
}

}  // namespace qnClock
