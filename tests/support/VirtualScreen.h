// SPDX-License-Identifier: MIT
// A virtual X server (Xvfb) for a test, and the desktop session a program started on it gets.
//
// Each server takes a display number of its own, drawn at random from a range that desktops
// and earlier runs leave alone, and is known to accept clients before Start returns. Reusing
// the lowest free number (as Xvfb's -displayfd does) let a program meet a server that was still
// shutting down on that number, or the session bus an earlier program had started for it.
// The session given to a program is the test's: a private runtime folder, no session bus
// unless the test brings one, no Wayland or session manager of the machine the tests run on.
#pragma once

#include "ChildProcess.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <cstddef>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

class VirtualScreen {
public:
    // Far above the numbers desktops and Xvfb's own search use, within what X allows.
    static constexpr int FirstDisplay = 200;
    static constexpr int LastDisplay = 30000;
    static constexpr int Tries = 8;
    static constexpr int WaitMs = 20000;

    ~VirtualScreen() { Stop(); }

    bool Start(const QString& Screen = QStringLiteral("1024x768x24"))
    {
        for (int attempt = 0; attempt < Tries; ++attempt) {
            const int number = int(QRandomGenerator::global()->bounded(FirstDisplay, LastDisplay));
            if (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(number)) ||
                QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)))
                continue;
            EndWithTheTest(Proc);
            Proc.setProcessChannelMode(QProcess::MergedChannels);
            Proc.start(QStringLiteral("Xvfb"), {QStringLiteral(":%1").arg(number), QStringLiteral("-screen"),
                                                QStringLiteral("0"), Screen, QStringLiteral("-nolisten"),
                                                QStringLiteral("tcp"), QStringLiteral("-noreset")});
            if (!Proc.waitForStarted(WaitMs)) return false;
            // Checked below: the server accepts, or it ended (another took the number first).
            (void)QTest::qWaitFor([&] { return Accepting(number) || Proc.state() == QProcess::NotRunning; },
                                  WaitMs);
            if (Proc.state() == QProcess::Running && Accepting(number)) {
                Number = number;
                Display = QStringLiteral(":%1").arg(number);
                return true;
            }
            Stop();
        }
        return false;
    }

    void Stop() { StopProcess(Proc); }

    // The environment of a program on this screen: the machine's, less its desktop session,
    // with a runtime folder of the test's and no session bus (the D-Bus library would
    // otherwise start one through the display) unless Bus names one.
    QProcessEnvironment Session(const QString& Bus = QString()) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"WAYLAND_DISPLAY", "SESSION_MANAGER", "XDG_SESSION_TYPE",
                                 "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "QT_SCALE_FACTOR",
                                 "QT_QPA_PLATFORMTHEME", "XAUTHORITY", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON"})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("DISPLAY"), Display);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), Runtime.path());
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   Bus.isEmpty() ? QStringLiteral("unix:path=/dev/null/no-session-bus") : Bus);
        return env;
    }

    // Runs an X tool on this screen; its standard output, empty on failure.
    QByteArray Tool(const QString& Program, const QStringList& Args) const
    {
        return ToolOutput(Session(), Program, Args, WaitMs);
    }

    QProcess Proc;
    QString Display;
    int Number = -1;
    QTemporaryDir Runtime;  // made private (0700) by QTemporaryDir

private:
    // The server's socket takes connections.
    static bool Accepting(int Number)
    {
        const QByteArray path = QStringLiteral("/tmp/.X11-unix/X%1").arg(Number).toLocal8Bit();
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address),
                                  socklen_t(offsetof(sockaddr_un, sun_path) + size_t(path.size()))) == 0;
        ::close(fd);
        return ok;
    }
};
