// SPDX-License-Identifier: MIT
// The desktop's opener replaced for a test: an "xdg-open" of the test's, put first in PATH,
// that writes each argument it is given as a line to the file named by $QNL_TEST_OPENED. Qt's
// desktop services on X11 hand a web address to the first xdg-open in PATH.
#pragma once

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTest>

class OpenerRecorder {
public:
    // Writes the recorder into Folder/bin; its record is Folder/opened. False when it cannot.
    bool Install(const QString& Folder)
    {
        Bin = Folder + QStringLiteral("/bin");
        File = Folder + QStringLiteral("/opened");
        if (!QDir().mkpath(Bin)) return false;
        QFile opener(Bin + QStringLiteral("/xdg-open"));
        if (!opener.open(QIODevice::WriteOnly)) return false;
        opener.write("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >>\"$QNL_TEST_OPENED\"\n");
        return opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // Env with the recorder first in PATH and its record named.
    void Apply(QProcessEnvironment& Env) const
    {
        Env.insert(QStringLiteral("PATH"), Bin + QLatin1Char(':') + Env.value(QStringLiteral("PATH")));
        Env.insert(QStringLiteral("QNL_TEST_OPENED"), File);
    }
    // What the opener was given since the last call, one argument an entry; waits up to
    // WaitMs for the first.
    QStringList Take(int WaitMs) const
    {
        (void)QTest::qWaitFor([&] { return QFile(File).size() > 0; }, WaitMs);
        QFile f(File);
        if (!f.open(QIODevice::ReadOnly)) return {};
        const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        f.close();
        QFile::remove(File);
        return lines;
    }

    QString Bin;
    QString File;
};
