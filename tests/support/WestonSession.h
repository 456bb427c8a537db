// SPDX-License-Identifier: MIT
// A Wayland desktop of a test's own: weston (its desktop shell, pixman renderer) as a window on
// a virtual X server (Xvfb), so that the test sees what weston shows (a screenshot of the X
// screen) and gives it input as a user would (xdotool: pointer and keys reach weston, which
// passes them to its clients or acts on its own bindings). Each session has its own display
// number, runtime folder (mode 0700) and Wayland socket, so sessions run side by side.
// Header-only.
#pragma once

#include "ChildProcess.h"
#include "VirtualScreen.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

class WestonSession {
public:
    static constexpr int WaitMs = 20000;  // generous: CI machines are small and loaded
    // The X screen is this much wider and higher than weston's window, so that the pointer can
    // leave that window.
    static constexpr int Margin = 32;
    static constexpr int Width = 1024;    // the X screen and weston's one output
    static constexpr int Height = 768;
    // Tries before a session counts as one that cannot start: weston that finds the new X
    // server not yet accepting ends at once.
    static constexpr int StartTries = 3;

    ~WestonSession() { Stop(); }

    // The programs a session needs that are not installed; empty when all are.
    static QString Missing()
    {
        QStringList missing;
        for (const char* t : {"Xvfb", "weston", "xdotool", "import"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(t)).isEmpty())
                missing << QString::fromLatin1(t);
        return missing.join(QStringLiteral(", "));
    }

    // Starts Xvfb, then weston on it; false with Why (what the servers said) when no try
    // gave a running weston.
    bool Start(QString* Why)
    {
        for (int i = 0; i < StartTries; ++i) {
            Stop();
            if (StartOnce(Why)) return true;
        }
        return false;
    }

    // The environment of a Wayland client of this session: no X display, so nothing of it
    // reaches the X server behind weston.
    QProcessEnvironment ClientEnvironment() const
    {
        QProcessEnvironment env = X.Session();
        env.remove(QStringLiteral("DISPLAY"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), Runtime.path());
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), Socket);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        return env;
    }

    // Runs an X tool (xdotool) against the X server; its standard output, empty on failure.
    QByteArray Tool(const QString& Program, const QStringList& Args) const
    {
        return ToolOutput(XEnvironment(), Program, Args, WaitMs);
    }

    // What weston shows now; a null image when it could not be taken.
    QImage Screen() const
    {
        return QImage::fromData(Tool(QStringLiteral("import"), {"-window", "root", "png:-"}), "PNG");
    }

    // A click of the left button at X, Y of weston's output.
    void Click(int X, int Y) const
    {
        // Weston's X11 backend moves its pointer by the steps between the X pointer's motions,
        // from where the X pointer last entered its window; a step cut at an edge puts the two
        // apart for good. So the pointer leaves weston's window (the X screen is larger) and
        // enters it again before each click: weston then takes the place as it is.
        Tool(QStringLiteral("xdotool"), {"mousemove", QString::number(Width + Margin / 2),
                                         QString::number(Height + Margin / 2), "sleep", "0.1", "mousemove",
                                         QString::number(X), QString::number(Y), "sleep", "0.2", "click", "1"});
    }
    // Keys as xdotool names them ("super+shift+m"), to the window under the pointer.
    void Key(const QString& Keys) const { Tool(QStringLiteral("xdotool"), {"key", Keys}); }

    QString Display;
    QString Socket;
    QTemporaryDir Runtime;
    VirtualScreen X;
    QProcess Weston;

private:
    QProcessEnvironment XEnvironment() const
    {
        QProcessEnvironment env = X.Session();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), Runtime.path());
        return env;
    }

    void Stop()
    {
        StopProcess(Weston);
        X.Stop();
    }

    bool StartOnce(QString* Why)
    {
        if (!Runtime.isValid()) {
            *Why = QStringLiteral("no temporary folder");
            return false;
        }
        QFile::setPermissions(Runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        if (!X.Start(QStringLiteral("%1x%2x24").arg(Width + Margin).arg(Height + Margin))) {
            *Why = QStringLiteral("Xvfb did not start: ") + QString::fromLocal8Bit(X.Proc.readAll());
            return false;
        }
        Display = X.Display;
        const int n = X.Number;

        // A socket name of this session only; weston makes it in the runtime folder.
        Socket = QStringLiteral("qnl-wayland-%1-%2").arg(QCoreApplication::applicationPid()).arg(n);
        const QString socketPath = QDir(Runtime.path()).filePath(Socket);
        QProcessEnvironment env = XEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), Runtime.path());
        Weston.setProcessEnvironment(env);
        Weston.setProcessChannelMode(QProcess::MergedChannels);
        Weston.setStandardOutputFile(QDir(Runtime.path()).filePath(QStringLiteral("weston.log")));
        EndWithTheTest(Weston);
        Weston.start(QStringLiteral("weston"),
                     {"--backend=x11-backend.so", "--use-pixman", QStringLiteral("--width=%1").arg(Width),
                      QStringLiteral("--height=%1").arg(Height), "--socket=" + Socket, "--no-config",
                      "--idle-time=0"});
        const bool listening =
            Weston.waitForStarted(WaitMs) &&
            QTest::qWaitFor(
                [&] { return QFile::exists(socketPath) || Weston.state() == QProcess::NotRunning; }, WaitMs);
        if (!listening || Weston.state() != QProcess::Running) {
            QFile log(QDir(Runtime.path()).filePath(QStringLiteral("weston.log")));
            *Why = QStringLiteral("weston did not start on %1: ").arg(Display) +
                   (log.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(log.readAll().right(2000))
                                                  : QStringLiteral("no log"));
            return false;
        }
        return true;
    }
};
