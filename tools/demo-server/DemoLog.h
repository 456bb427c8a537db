// The server's one output: a line per event on standard output, flushed at once so that a
// script reading the output sees each line as it happens.
#pragma once

#include <QByteArray>

// Writes Line and a line feed to standard output and flushes.
void LogLine(const QByteArray& Line);

// Line made safe for a terminal: control bytes and the backslash written as \xNN, and at
// most MaxBytes of it shown, followed by "... (N bytes)" when cut.
QByteArray Printable(const QByteArray& Line, qsizetype MaxBytes = 200);
