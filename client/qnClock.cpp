#include "qnClock.h"

#include <chrono>

namespace qnClock {
namespace {
Source& CurrentSource()
{
    static Source source;
    return source;
}
} // namespace

double Now()
{
    if (const Source& s = CurrentSource()) return s();
    using namespace std::chrono;
    const double secs = duration<double>(steady_clock::now().time_since_epoch()).count();
    // One day added so that "0, a moment long past" is past even right after boot.
    return 1.0 + secs / 86400.0;
}

void SetSource(Source source) { CurrentSource() = std::move(source); }

} // namespace qnClock
