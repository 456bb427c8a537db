// SPDX-License-Identifier: MIT
// Child processes of a test (the demo server, the program, Xvfb): they end with the test, a
// server is stopped in one way, and a tool runs to its end for its output.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <csignal>

#include <sys/prctl.h>

// A child process started with this ends with the test, also when the test is killed.
inline void EndWithTheTest(QProcess& Proc)
{
    Proc.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

// Asks Proc to end (SIGTERM), kills it when it has not ended within WaitMs, and returns once
// it has ended; nothing when it is not running.
inline void StopProcess(QProcess& Proc, int WaitMs = 5000)
{
    if (Proc.state() == QProcess::NotRunning) return;
    Proc.terminate();
    if (!Proc.waitForFinished(WaitMs)) Proc.kill();
    Proc.waitForFinished(WaitMs);
}

// Runs Program with Args in Env; its standard output, empty when it did not end normally
// within WaitMs.
inline QByteArray ToolOutput(const QProcessEnvironment& Env, const QString& Program, const QStringList& Args,
                             int WaitMs)
{
    QProcess p;
    p.setProcessEnvironment(Env);
    p.start(Program, Args);
    if (!p.waitForFinished(WaitMs) || p.exitStatus() != QProcess::NormalExit) return {};
    return p.readAllStandardOutput();
}
