// SPDX-License-Identifier: MIT
// The server's one output: a line per event on standard output, flushed at once so that a
// script reading the output sees each line as it happens.
#pragma once

#include <QByteArray>

// Writes Line and a line feed to standard output and flushes.
void LogLine(const QByteArray& Line);

// How much of a received line the log shows, in characters written: a line costs the log at
// most this much (and a count of what was cut), however long or full of escapes it is.
constexpr qsizetype MaxShownBytes = 200;

// Line made safe for a terminal: control bytes and the backslash written as \xNN. At most
// MaxShown characters of it are written; when that cuts it, "... (N more bytes)" follows,
// N counting the bytes of Line left out.
QByteArray Printable(const QByteArray& Line, qsizetype MaxShown = MaxShownBytes);
