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
    // exit does not unwind the stack, so destructors of the callers' local objects do not run.
    std::exit(1);
}

// Done is tested before the clock, so a condition that already holds succeeds even with a timeout
// of 0.
bool WaitFor(const std::function<bool()>& Done, int TimeoutMs)
{
    QElapsedTimer t;
    t.start();
    QTimer wake;
    // WaitForMoreEvents blocks until something happens. This timer wakes it every 50 ms, so Done
    // and the timeout are looked at again even when the program is otherwise idle.
    wake.start(50);
    while (!Done()) {
        if (t.elapsed() > TimeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

DemoServer::DemoServer(const QString& LogPath, const QString& TlsDir)
{
    // With port 0 the server picks the port itself, and it is read from the log further down.
    QStringList args{QStringLiteral("--port"), QStringLiteral("0")};
    if (!TlsDir.isEmpty()) {
        QProcess openssl;
        openssl.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // bash receives TlsDir as $0, so a path with spaces needs no escaping inside the script.
        // The umask keeps the new key readable by its owner only. Standard output carries just
        // "sha256/" and the base64 hash of the public key, which together become TlsPin.
        openssl.start(
            QStringLiteral("bash"),
            {QStringLiteral("-c"),
             QStringLiteral("set -e; cd \"$0\"; umask 077; openssl req -x509 -newkey ec -pkeyopt "
                            "ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=bench -addext "
                            "subjectAltName=IP:127.0.0.1 -keyout k.pem -out c.pem 2>/dev/null; "
                            "printf sha256/; openssl pkey -in k.pem -pubout -outform DER | openssl dgst "
                            "-sha256 -binary | base64 -w0"),
             TlsDir});
        if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0) Fail("openssl made no certificate");
        TlsPin = openssl.readAllStandardOutput().trimmed().toStdString();
        args << QStringLiteral("--tls-port") << QStringLiteral("0") << QStringLiteral("--cert")
             << TlsDir + QStringLiteral("/c.pem") << QStringLiteral("--key")
             << TlsDir + QStringLiteral("/k.pem");
    }
    // Output goes straight to a file, so this process has no pipe to drain and the waits below can
    // read the log from the start each time.
    Proc_.setStandardOutputFile(LogPath);
    // The server ends with this process, also when a failed benchmark exits at once.
    Proc_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    Proc_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // An unset and an empty variable both fall back to the built-in path.
    const QByteArray program = qgetenv("QNL_DEMO_SERVER");
    Proc_.start(QString::fromLocal8Bit(program.isEmpty() ? QByteArray(QNL_DEMO_SERVER) : program), args);
    if (!Proc_.waitForStarted(30000)) Fail("the demo server did not start");
    const QRegularExpression re(QStringLiteral("^listening on 127\\.0\\.0\\.1:(\\d+)$"),
                                QRegularExpression::MultilineOption);
    if (!WaitFor(
            [&] {
                QFile f(LogPath);
                if (!f.open(QIODevice::ReadOnly)) return false;
                const QRegularExpressionMatch m = re.match(QString::fromLatin1(f.readAll()));
                if (m.hasMatch()) Port = static_cast<quint16>(m.captured(1).toUInt());
                // A server that has exited ends the wait early instead of using up the 30 s; the
                // Port == 0 test after the wait then reports the failure.
                return Port != 0 || Proc_.state() == QProcess::NotRunning;
            },
            30000) ||
        Port == 0)
        Fail("the demo server gave no port");
    if (TlsDir.isEmpty()) return;
    const QRegularExpression tls(QStringLiteral("^listening \\(TLS\\) on 127\\.0\\.0\\.1:(\\d+)$"),
                                 QRegularExpression::MultilineOption);
    // The TLS line is waited for separately, with 30 s of its own.
    if (!WaitFor(
            [&] {
                QFile f(LogPath);
                if (!f.open(QIODevice::ReadOnly)) return false;
                const QRegularExpressionMatch m = tls.match(QString::fromLatin1(f.readAll()));
                if (m.hasMatch()) TlsPort = static_cast<quint16>(m.captured(1).toUInt());
                return TlsPort != 0 || Proc_.state() == QProcess::NotRunning;
            },
            30000) ||
        TlsPort == 0)
        Fail("the demo server gave no TLS port");
}

DemoServer::~DemoServer()
{
    ::kill(static_cast<pid_t>(Proc_.processId()), SIGTERM);
    // The server gets 10 s to end after SIGTERM before it is killed; the last wait collects the
    // killed process.
    if (!Proc_.waitForFinished(10000)) Proc_.kill();
    Proc_.waitForFinished(10000);
}

}  // namespace bench
