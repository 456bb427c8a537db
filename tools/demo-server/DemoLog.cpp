#include "DemoLog.h"

#include <cstdio>

void LogLine(const QByteArray& Line)
{
    std::fwrite(Line.constData(), 1, static_cast<size_t>(Line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

QByteArray Printable(const QByteArray& Line, qsizetype MaxBytes)
{
    static const char hex[] = "0123456789abcdef";
    QByteArray out;
    const qsizetype shown = qMin(Line.size(), MaxBytes);
    out.reserve(shown + 16);
    for (qsizetype i = 0; i < shown; ++i) {
        const auto c = static_cast<unsigned char>(Line[i]);
        if (c < 32 || c == 127 || c == '\\') {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    if (shown < Line.size()) out += "... (" + QByteArray::number(Line.size()) + " bytes)";
    return out;
}
