// SPDX-License-Identifier: MIT
// This process's memory, read from /proc, for the fault tests that bound what a server can
// make the client hold.
#pragma once

#include <QByteArray>
#include <QFile>

namespace qnlTest {

// Under the address sanitizer freed memory stays resident in its quarantine before it is
// reused, so a bound on growth allows that much more there.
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

// The quarantine's size in MB as the run sets it (ASAN_OPTIONS' quarantine_size_mb, the last
// one given), else the sanitizer's own default of 256; 0 without the sanitizer.
inline double QuarantineMB(const QByteArray& AsanOptions)
{
    static constexpr char Key[] = "quarantine_size_mb=";
    double mb = -1;  // the sanitizer's "default"
    for (const QByteArray& option : AsanOptions.split(':'))
        for (const QByteArray& part : option.split(','))
            if (part.trimmed().startsWith(Key)) mb = part.trimmed().mid(qsizetype(sizeof Key - 1)).toDouble();
    return mb < 0 ? 256 : mb;
}
inline const double SanitizerQuarantineMB = UnderAddressSanitizer ? QuarantineMB(qgetenv("ASAN_OPTIONS")) : 0;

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
