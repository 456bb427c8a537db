// SPDX-License-Identifier: MIT
// Files of a test: writing and reading their whole content, and their permission bits for the
// tests of the settings file's privacy. Header-only.
#pragma once

#include <QFile>
#include <QString>
#include <QTest>

#include <string>

#include <sys/stat.h>

// Writes Content to Path, replacing what was there; a failure fails the calling test.
inline void WriteFile(const QString& Path, const std::string& Content)
{
    QFile f(Path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(Content.data(), qint64(Content.size())), qint64(Content.size()));
}

// The whole content of Path; "<missing>" when it cannot be read.
inline std::string ReadFile(const QString& Path)
{
    QFile f(Path);
    if (!f.open(QIODevice::ReadOnly)) return "<missing>";
    return f.readAll().toStdString();
}

// The permission bits (07777) of Path; 0 when it cannot be read.
inline mode_t ModeOf(const QString& Path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(Path).constData(), &st) != 0) return 0;
    return st.st_mode & 07777;
}
