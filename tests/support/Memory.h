// SPDX-License-Identifier: MIT
// This process's memory, read from /proc, for the fault tests that bound what a server can
// make the client hold.
#pragma once

#include <QByteArray>
#include <QFile>

namespace qnlTest {

// Under the address sanitizer freed memory stays resident in its quarantine (256 MB by
// default) before it is reused, so a bound on growth allows that much more there.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool UnderAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool UnderAddressSanitizer = true;
#else
constexpr bool UnderAddressSanitizer = false;
#endif
#else
constexpr bool UnderAddressSanitizer = false;
#endif
constexpr double SanitizerQuarantineMB = UnderAddressSanitizer ? 256 : 0;

// A value of /proc/self/status ("VmRSS:", "VmHWM:") in MB (10^6 bytes); 0 when unknown.
inline double StatusMB(const char* Key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(Key))
            return line.mid(qstrlen(Key)).trimmed().split(' ').value(0).toDouble() * 1024 / 1e6;
    return 0;
}
// The resident set size now, and its peak since the last ResetPeakRss.
inline double RssMB() { return StatusMB("VmRSS:"); }
inline double PeakRssMB() { return StatusMB("VmHWM:"); }
// Starts a new peak at the current size (where the kernel allows it).
inline void ResetPeakRss()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly)) f.write("5");
}

}  // namespace qnlTest
