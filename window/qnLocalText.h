// SPDX-License-Identifier: MIT
// The connection core works on bytes; the widgets on text. The window converts at its edge
// with the locale's codec (UTF-8 on Linux).
#pragma once

#include <QString>

#include <string>

inline QString LocalText(const std::string& Bytes)
{
    return QString::fromLocal8Bit(Bytes.data(), static_cast<qsizetype>(Bytes.size()));
}

inline std::string LocalBytes(const QString& Text) { return Text.toLocal8Bit().toStdString(); }
