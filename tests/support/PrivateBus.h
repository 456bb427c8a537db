// SPDX-License-Identifier: MIT
// A session bus of the test's own: a dbus-daemon that starts no service by itself (no service
// folders), so that what answers on it is what the test started, and nothing else.
#pragma once

#include "ChildProcess.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

class PrivateBus {
public:
    static constexpr int WaitMs = 20000;

    ~PrivateBus() { Stop(); }

    // Starts the daemon; its address, empty on failure.
    QString Start()
    {
        const QString config = Dir.filePath(QStringLiteral("bus.conf"));
        QFile f(config);
        if (!f.open(QIODevice::WriteOnly)) return {};
        f.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                "<busconfig><type>session</type><listen>unix:dir=" +
                Dir.path().toLocal8Bit() +
                "</listen>\n"
                "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        f.close();
        EndWithTheTest(Proc);
        Proc.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config,
                                                   QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (!Proc.waitForStarted(WaitMs)) return {};
        while (!Proc.canReadLine())
            if (!Proc.waitForReadyRead(WaitMs)) return {};
        Address = QString::fromLocal8Bit(Proc.readLine()).trimmed();
        return Address;
    }

    void Stop()
    {
        if (Proc.state() == QProcess::NotRunning) return;
        Proc.terminate();
        if (!Proc.waitForFinished(5000)) Proc.kill();
        Proc.waitForFinished(5000);
    }

    QTemporaryDir Dir;
    QProcess Proc;
    QString Address;
};
