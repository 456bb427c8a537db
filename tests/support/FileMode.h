// A file's permission bits, for the tests of the settings file's privacy. Header-only.
#pragma once

#include <QFile>
#include <QString>

#include <sys/stat.h>

// The permission bits (07777) of Path; 0 when it cannot be read.
inline mode_t ModeOf(const QString& Path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(Path).constData(), &st) != 0) return 0;
    return st.st_mode & 07777;
}
