// SPDX-License-Identifier: MIT
// The connection core works on bytes; the widgets on text. The window converts at its edge
// with the locale's codec (UTF-8 on Linux); a NUL byte shows as "\u2400" (NulSign).
#pragma once

#include <QString>
#include <QStringView>

#include <cstddef>
#include <string>

// The visible sign that stands for a NUL byte: the text layout and D-Bus read a NUL as the
// text's end, so a bot's line would lose all that follows one on the screen and in its
// notification.
inline constexpr char16_t NulSign = u'\u2400';

inline QString LocalText(const std::string& Bytes)
{
    QString text = QString::fromLocal8Bit(Bytes.data(), static_cast<qsizetype>(Bytes.size()));
    if (Bytes.find('\0') != std::string::npos) text.replace(QChar(u'\0'), QChar(NulSign));
    return text;
}

inline std::string LocalBytes(const QString& Text) { return Text.toLocal8Bit().toStdString(); }

// The size of LocalBytes(Text), counted without making it: one pass, no copy, so that a text of
// megabytes is measured within a frame. Qt's local codec is UTF-8 on Unix; a surrogate without
// its pair becomes U+FFFD there, three bytes.
inline std::size_t LocalByteCount(QStringView Text)
{
    std::size_t n = 0;
    const qsizetype size = Text.size();
    const char16_t* p = Text.utf16();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = p[i];
        if (c < 0x80) {
            ++n;
        } else if (c < 0x800) {
            n += 2;
        } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < size && p[i + 1] >= 0xDC00 && p[i + 1] <= 0xDFFF) {
            n += 4;
            ++i;
        } else {
            n += 3;
        }
    }
    return n;
}
