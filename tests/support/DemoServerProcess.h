// SPDX-License-Identifier: MIT
// The demo bot server as a process of the test, started with --port 0 (on 127.0.0.1 unless the
// arguments say --listen); its log (standard output) is collected as it comes, its errors go to
// the test's own.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QStringList>

#include <csignal>

#include <sys/resource.h>

class DemoServerProcess {
public:
    static constexpr int WaitMs = 30000;  // generous: CI machines are small and loaded

    ~DemoServerProcess();

    // Starts the server and reads its port from the first line of its log. DescriptorLimit,
    // when not 0, is the server's limit of open files (soft and hard).
    bool Start(const QStringList& Args = {}, rlim_t DescriptorLimit = 0);
    // Waits until the log holds Needle.
    bool WaitLog(const QByteArray& Needle, int TimeoutMs = WaitMs);
    // Sends Signal as an operator would and waits for the end; true when the server was
    // running and exited normally with code 0.
    bool Stop(int Signal = SIGTERM);
    bool Running() const { return Proc.state() == QProcess::Running; }
    // The server's resident memory in KiB, from /proc; -1 when unknown.
    qint64 RssKiB() const;

    // A command the server is started under (its program and arguments first), such as
    // "ip netns exec NAME"; none by default.
    QStringList Wrapper;
    QProcess Proc;
    QByteArray Out;
    quint16 Port = 0;
};
