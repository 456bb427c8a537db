// SPDX-License-Identifier: MIT
#include "BenchServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QRegularExpression>
#include <QTimer>

#include <sys/prctl.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace bench {

void Fail(const std::string& Why)
{
    std::fprintf(stderr, "FAILED: %s\n", Why.c_str());
    std::exit(1);
}

bool WaitFor(const std::function<bool()>& Done, int TimeoutMs)
{
    QElapsedTimer t;
    t.start();
    QTimer wake;
    wake.start(50);
    while (!Done()) {
        if (t.elapsed() > TimeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

DemoServer::DemoServer(const QString& LogPath)
{
    Proc_.setStandardOutputFile(LogPath);
    // The server ends with this process, also when a failed benchmark exits at once.
    Proc_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    Proc_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const QByteArray program = qgetenv("QNL_DEMO_SERVER");
    Proc_.start(QString::fromLocal8Bit(program.isEmpty() ? QByteArray(QNL_DEMO_SERVER) : program),
                {QStringLiteral("--port"), QStringLiteral("0")});
    if (!Proc_.waitForStarted(30000)) Fail("the demo server did not start");
    const QRegularExpression re(QStringLiteral("^listening on 127\\.0\\.0\\.1:(\\d+)$"),
                                QRegularExpression::MultilineOption);
    if (!WaitFor(
            [&] {
                QFile f(LogPath);
                if (!f.open(QIODevice::ReadOnly)) return false;
                const QRegularExpressionMatch m = re.match(QString::fromLatin1(f.readAll()));
                if (m.hasMatch()) Port = static_cast<quint16>(m.captured(1).toUInt());
                return Port != 0 || Proc_.state() == QProcess::NotRunning;
            },
            30000) ||
        Port == 0)
        Fail("the demo server gave no port");
}

DemoServer::~DemoServer()
{
    ::kill(static_cast<pid_t>(Proc_.processId()), SIGTERM);
    if (!Proc_.waitForFinished(10000)) Proc_.kill();
    Proc_.waitForFinished(10000);
}

}  // namespace bench
