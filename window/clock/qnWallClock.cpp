// SPDX-License-Identifier: MIT
#include "qnWallClock.h"

namespace qnWallClock {
namespace {
// Keeps one replaceable time source for the whole process; each reading asks it, or the system
// clock while it is empty.
Source& CurrentSource()
{
    static Source source;
    return source;
}
}  // namespace

TimePoint Now()
{
    if (const Source& s = CurrentSource()) return s();
    return std::chrono::system_clock::now();
}

void SetSource(Source source) { CurrentSource() = std::move(source); }

}  // namespace qnWallClock
