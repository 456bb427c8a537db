// SPDX-License-Identifier: MIT
#include "DemoLog.h"

#include <cstdio>

void LogLine(const QByteArray& Line)
{
    // Written by length, so a zero byte does not cut the line short.
    std::fwrite(Line.constData(), 1, static_cast<size_t>(Line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

QByteArray Printable(const QByteArray& Line, qsizetype MaxShown)
{
    static const char hex[] = "0123456789abcdef";
    QByteArray out;
    out.reserve(qMin(Line.size() * 4, MaxShown) + 32);
    qsizetype i = 0;
    for (; i < Line.size(); ++i) {
        // Unsigned, or bytes from 128 up could turn negative and pass for control bytes; they are
        // copied unchanged.
        const auto c = static_cast<unsigned char>(Line[i]);
        const bool escaped = c < 32 || c == 127 || c == '\\';
        // An escape goes in whole or not at all: at 198 of 200 characters a control byte ends the
        // loop, and the count below includes it.
        if (out.size() + (escaped ? 4 : 1) > MaxShown) break;
        if (escaped) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    if (i < Line.size()) out += "... (" + QByteArray::number(Line.size() - i) + " more bytes)";
    return out;
}
