// qnl-demo-server: a small bot server on 127.0.0.1 for trying the client on one machine and
// for end-to-end tests. The first line it prints is "listening on 127.0.0.1:PORT".
#include "DemoAccounts.h"
#include "DemoLog.h"
#include "DemoServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr quint16 DefaultPort = 14260;
int SignalPipe[2] = {-1, -1};

// Only async-signal-safe work here: the event loop picks the number up from the pipe.
void OnSignal(int Number)
{
    const char byte = static_cast<char>(Number);
    [[maybe_unused]] const ssize_t n = ::write(SignalPipe[1], &byte, 1);
}

bool CatchStopSignals()
{
    if (::pipe2(SignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return ::sigaction(SIGTERM, &action, nullptr) == 0 && ::sigaction(SIGINT, &action, nullptr) == 0;
}

// The account file used without --accounts: beside the program in a build folder, or in the
// installed package's data folder (bin/../share/qnlClientU/), wherever it was installed.
QString DefaultAccountsPath()
{
    const QDir programDir(QCoreApplication::applicationDirPath());
    const QString beside = programDir.filePath("accounts.ini");
    if (QFileInfo::exists(beside)) return beside;
    const QString installed = QDir::cleanPath(programDir.filePath("../share/qnlClientU/accounts.ini"));
    return QFileInfo::exists(installed) ? installed : beside;
}

int Fail(int Code, const QString& Message)
{
    std::fprintf(stderr, "qnl-demo-server: %s\n", qPrintable(Message));
    return Code;
}

} // namespace

int main(int argc, char** argv)
{
    // A reader of our output that goes away must not kill the server.
    std::signal(SIGPIPE, SIG_IGN);

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("qnl-demo-server");

    QCommandLineParser parser;
    parser.setApplicationDescription("A demo bot server on 127.0.0.1 for the Quenlar User Client.");
    parser.addHelpOption();
    const QCommandLineOption portOption("port", "TCP port on 127.0.0.1; 0 picks a free one (default 14260).",
                                        "N", QString::number(DefaultPort));
    const QCommandLineOption accountsOption(
        "accounts", "Account file (default: accounts.ini beside the program, else ../share/qnlClientU/accounts.ini).",
        "FILE", DefaultAccountsPath());
    parser.addOption(portOption);
    parser.addOption(accountsOption);
    if (!parser.parse(QCoreApplication::arguments())) return Fail(2, parser.errorText() + " (try --help)");
    if (parser.isSet("help")) parser.showHelp(0);
    if (!parser.positionalArguments().isEmpty())
        return Fail(2, "unexpected argument " + parser.positionalArguments().first() + " (try --help)");

    bool ok = false;
    const uint port = parser.value(portOption).toUInt(&ok);
    if (!ok || port > 65535) return Fail(2, "--port wants a number from 0 to 65535");

    DemoAccounts accounts;
    QString error;
    const QString accountsPath = parser.value(accountsOption);
    if (!accounts.Load(accountsPath, &error)) return Fail(1, error);

    if (!CatchStopSignals()) return Fail(1, "cannot catch SIGTERM and SIGINT");

    DemoServer server(accounts);
    if (!server.Listen(static_cast<quint16>(port), &error))
        return Fail(1, QString("cannot listen on 127.0.0.1:%1: %2").arg(port).arg(error));
    LogLine("listening on 127.0.0.1:" + QByteArray::number(server.Port()));
    LogLine("accounts " + QDir::toNativeSeparators(accountsPath).toUtf8() + ": " +
            QByteArray::number(accounts.All().size()) + " logins");

    QSocketNotifier stopNotifier(SignalPipe[0], QSocketNotifier::Read);
    QObject::connect(&stopNotifier, &QSocketNotifier::activated, &app, [&] {
        char byte = 0;
        if (::read(SignalPipe[0], &byte, 1) != 1) return;
        LogLine("stopping on " + QByteArray(byte == SIGINT ? "SIGINT" : "SIGTERM") + ", " +
                QByteArray::number(server.OpenSessions()) + " open");
        server.Stop();
        QCoreApplication::quit();
    });

    return app.exec();
}
