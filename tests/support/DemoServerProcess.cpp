// SPDX-License-Identifier: MIT
#include "DemoServerProcess.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <sys/prctl.h>

// Runs the demo server as a child and learns its port from the first line it logs, since port 0
// lets the system choose a free one. Start comes first: it connects the handler that appends
// output to Out, which Start and WaitLog watch while they run the event loop. Stop asks for an
// orderly end and judges the exit, whereas this destructor simply kills whatever still runs.
DemoServerProcess::~DemoServerProcess()
{
    if (Proc.state() != QProcess::NotRunning) {
        Proc.kill();
        Proc.waitForFinished(WaitMs);
    }
}

bool DemoServerProcess::Start(const QStringList& Args, rlim_t DescriptorLimit)
{
    // Ends with the test, also when the test is killed.
    Proc.setChildProcessModifier([DescriptorLimit] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Runs in the child before the program is loaded; the limit survives exec, so it also
        // reaches a server started through Wrapper.
        if (DescriptorLimit != 0) {
            const rlimit limit = {DescriptorLimit, DescriptorLimit};
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
    });
    QObject::connect(&Proc, &QProcess::readyReadStandardOutput,
                     [this] { Out += Proc.readAllStandardOutput(); });
    Proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const QStringList arguments = QStringList{QStringLiteral("--port"), QStringLiteral("0")} + Args;
    if (Wrapper.isEmpty())
        Proc.start(QStringLiteral(QNL_DEMO_SERVER), arguments);
    else
        Proc.start(Wrapper.first(),
                   Wrapper.mid(1) + QStringList{QStringLiteral(QNL_DEMO_SERVER)} + arguments);
    if (!Proc.waitForStarted(WaitMs)) return false;
    // Also ends when the process does, so a server that fails at startup does not cost the whole
    // WaitMs.
    if (!QTest::qWaitFor([this] { return Out.contains('\n') || Proc.state() == QProcess::NotRunning; },
                         WaitMs))
        return false;
    // The address part may hold colons itself; the port is what follows the last one, so
    // "::1:40123" gives 40123.
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("^listening on [0-9a-f.:]+:(\\d+)$"))
                                          .match(QString::fromLatin1(Out.left(Out.indexOf('\n'))));
    Port = m.hasMatch() ? static_cast<quint16>(m.captured(1).toUInt()) : 0;
    return Port != 0;
}

bool DemoServerProcess::WaitLog(const QByteArray& Needle, int TimeoutMs)
{
    // Out is never cleared, so text logged before the call counts too.
    return QTest::qWaitFor([&] { return Out.contains(Needle); }, TimeoutMs);
}

bool DemoServerProcess::Stop(int Signal)
{
    if (Proc.state() != QProcess::Running) return false;
    ::kill(static_cast<pid_t>(Proc.processId()), Signal);
    if (!Proc.waitForFinished(WaitMs)) return false;
    Out += Proc.readAllStandardOutput();
    // A server ended by the signal itself counts as a crash exit, so it must handle the signal and
    // return 0.
    return Proc.exitStatus() == QProcess::NormalExit && Proc.exitCode() == 0;
}

qint64 DemoServerProcess::RssKiB() const
{
    QFile status(QStringLiteral("/proc/%1/status").arg(Proc.processId()));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    // A line such as "VmRSS:   5120 kB" gives 5120.
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}
