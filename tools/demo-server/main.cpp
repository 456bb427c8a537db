// SPDX-License-Identifier: MIT
// qnl-demo-server: a small bot server on 127.0.0.1 for trying the client on one machine and
// for end-to-end tests. The first line it prints is "listening on 127.0.0.1:PORT".
#include "DemoAccounts.h"
#include "DemoLog.h"
#include "DemoServer.h"
#include "qnSignalPipe.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSslCertificate>
#include <QSslKey>

#include <csignal>
#include <cstdio>
#include <memory>

namespace {

// Reads the command line, loads the accounts, then runs a plain server and, with --tls-port, a
// second one over TLS in one event loop. Both servers are given the same accounts object. Options,
// files, signals and ports are checked before the loop starts: Fail prints the reason and its
// result becomes the exit code, 2 for wrong usage and 1 for a file, signal or port that cannot be
// used. SIGINT or SIGTERM stops both servers and quits the loop.
constexpr quint16 DefaultPort = 14260;
// The account file used without --accounts: beside the program in a build folder, or in the
// installed package's data folder (bin/../share/qnlClientU/), wherever it was installed.
QString DefaultAccountsPath()
{
    // Needs the QCoreApplication object, so main may ask for this path only after making it.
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

}  // namespace

int main(int argc, char** argv)
{
    // A reader of our output that goes away must not kill the server.
    std::signal(SIGPIPE, SIG_IGN);

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("qnl-demo-server");
    QCoreApplication::setApplicationVersion(QNL_VERSION);

    QCommandLineParser parser;
    parser.setApplicationDescription("A demo bot server on 127.0.0.1 for the Quenlar User Client.");
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption portOption("port", "TCP port on 127.0.0.1; 0 picks a free one (default 14260).",
                                        "N", QString::number(DefaultPort));
    const QCommandLineOption accountsOption(
        "accounts",
        "Account file (default: accounts.ini beside the program, else ../share/qnlClientU/accounts.ini).",
        "FILE", DefaultAccountsPath());
    const QCommandLineOption tlsPortOption(
        "tls-port", "Also a TLS port on 127.0.0.1 (0 picks a free one); needs --cert and --key.", "N");
    const QCommandLineOption certOption("cert", "The TLS port's certificate (PEM), its chain after it.",
                                        "FILE");
    const QCommandLineOption keyOption("key", "The TLS port's private key (PEM, unencrypted).", "FILE");
    const QCommandLineOption listenOption(
        "listen", "Listen on ADDRESS (a numeric address of this machine) instead of 127.0.0.1.", "ADDRESS",
        "127.0.0.1");
    parser.addOption(portOption);
    parser.addOption(listenOption);
    parser.addOption(accountsOption);
    parser.addOption(tlsPortOption);
    parser.addOption(certOption);
    parser.addOption(keyOption);
    // process() would end a wrong option with code 1 and its own text; parsing first gives code 2,
    // like the other usage errors.
    if (!parser.parse(QCoreApplication::arguments())) return Fail(2, parser.errorText() + " (try --help)");
    // --help, --help-all (Qt's options too) and --version print and end the program with 0.
    parser.process(QCoreApplication::arguments());
    if (!parser.positionalArguments().isEmpty())
        return Fail(2, "unexpected argument " + parser.positionalArguments().first() + " (try --help)");

    bool ok = false;
    const uint port = parser.value(portOption).toUInt(&ok);
    // toUInt clears ok for "abc" or "-1" but accepts 65536, which the later cast to quint16 would
    // turn into 0, the request for any free port.
    if (!ok || port > 65535) return Fail(2, "--port wants a number from 0 to 65535");

    // No names are looked up: "localhost" gives a null address and is refused.
    const QHostAddress address(parser.value(listenOption));
    if (address.isNull()) return Fail(2, "--listen wants a numeric address");
    const QByteArray at = address.toString().toUtf8();

    uint tlsPort = 0;
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    const bool withTls = parser.isSet(tlsPortOption);
    if (withTls) {
        tlsPort = parser.value(tlsPortOption).toUInt(&ok);
        if (!ok || tlsPort > 65535) return Fail(2, "--tls-port wants a number from 0 to 65535");
        if (!parser.isSet(certOption) || !parser.isSet(keyOption))
            return Fail(2, "--tls-port needs --cert and --key");
        const QList<QSslCertificate> chain = QSslCertificate::fromPath(parser.value(certOption));
        if (chain.isEmpty()) return Fail(1, "no certificate in " + parser.value(certOption));
        QFile keyFile(parser.value(keyOption));
        if (!keyFile.open(QIODevice::ReadOnly)) return Fail(1, "cannot read " + keyFile.fileName());
        const QByteArray pem = keyFile.readAll();
        // A key that does not fit the named algorithm comes out null, so an EC key fails here and
        // is read on the second try. An encrypted key stays null both times, as no passphrase is
        // given.
        QSslKey key(pem, QSsl::Rsa);
        if (key.isNull()) key = QSslKey(pem, QSsl::Ec);
        if (key.isNull()) return Fail(1, "no private key in " + keyFile.fileName());
        // The first certificate in the file must be the server's own; those after it are sent as
        // its chain.
        tls.setLocalCertificateChain(chain);
        tls.setPrivateKey(key);
        tls.setProtocol(QSsl::TlsV1_2OrLater);
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);  // clients show no certificate
    }

    DemoAccounts accounts;
    QString error;
    const QString accountsPath = parser.value(accountsOption);
    if (!accounts.Load(accountsPath, &error)) return Fail(1, error);

    DemoServer server(accounts);
    // The signal handler captures this by reference, so it is declared first and stays empty
    // without a TLS port. Locals die in reverse order: the handler, then both servers, then the
    // accounts and TLS settings they were given.
    std::unique_ptr<DemoServer> secure;
    // The event loop stops the server on SIGTERM and SIGINT: sessions end, then the program.
    const TqnSignalPipe stopSignals({SIGTERM, SIGINT}, [&](int Signal) {
        LogLine("stopping on " + QByteArray(Signal == SIGINT ? "SIGINT" : "SIGTERM") + ", " +
                QByteArray::number(server.OpenSessions()) + " open");
        server.Stop();
        if (secure) secure->Stop();
        QCoreApplication::quit();
    });
    if (!stopSignals.Active()) return Fail(1, "cannot catch SIGTERM and SIGINT");

    if (!server.Listen(static_cast<quint16>(port), &error, address))
        return Fail(1, QString("cannot listen on %1:%2: %3").arg(QString::fromUtf8(at)).arg(port).arg(error));
    // Port() gives the real port when --port 0 let the system choose. This line must stay ahead of
    // the other log lines, since callers read the port from the first one.
    LogLine("listening on " + at + ":" + QByteArray::number(server.Port()));
    // The same bots and accounts behind a TLS port; a session knows nothing of it.
    if (withTls) {
        secure = std::make_unique<DemoServer>(accounts, nullptr, &tls);
        // --listen moves only the plain port; no address is passed here. A failure ends the
        // program although the plain port is already open.
        if (!secure->Listen(static_cast<quint16>(tlsPort), &error))
            return Fail(1, QString("cannot listen on 127.0.0.1:%1: %2").arg(tlsPort).arg(error));
        LogLine("listening (TLS) on 127.0.0.1:" + QByteArray::number(secure->Port()));
    }
    LogLine("accounts " + QDir::toNativeSeparators(accountsPath).toUtf8() + ": " +
            QByteArray::number(accounts.All().size()) + " logins");

    return app.exec();
}
