// SPDX-License-Identifier: MIT
#include "qnlCommandLine.h"

#include "IniFile.h"
#include "qnTls.h"
#include "qnTrustedKeys.h"
#include "untQnlClientU.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qnlCommandLine {

namespace {
const char ProgramName[] = "qnlClientU";
const char SettingsFileName[] = "qnlClientU.ini";

bool WritableFolder(const QString& Folder)
{
    // The effective user decides, as for the write itself.
    return ::faccessat(AT_FDCWD, QFile::encodeName(Folder).constData(), W_OK, AT_EACCESS) == 0;
}
}  // namespace

void Describe(QCommandLineParser& Parser)
{
    Parser.setApplicationDescription(QStringLiteral(
        "The Quenlar User Client: talk to your chat bots through a bot server.\n"
        "Without --settings the settings file is qnlClientU.ini beside the program, or in the\n"
        "user's configuration folder when the program's folder cannot be written.\n"
        "The password is kept in the desktop's keyring (the Secret Service of GNOME Keyring\n"
        "or KWallet) when one answers, the file's Password key then empty; without a keyring,\n"
        "or with PasswordStore=file in the file's [Client] section (a portable copy), it is\n"
        "kept in the settings file, scrambled, not encrypted.\n"
        "\"secure (TLS)\" in the login panel ([Client] TLS=1) connects with TLS from the first byte.\n"
        "A server is trusted when its certificate verifies for the host name, or when you trusted\n"
        "its key when asked: that key is kept in the settings file under [TrustedKeys] as\n"
        "host:port=sha256/BASE64 (address#port for an IPv6 address), and a server that later\n"
        "shows another key is refused until you forget the old one with --forget-key."));
    Parser.addHelpOption();
    Parser.addVersionOption();
    Parser.addOption(QCommandLineOption(
        QStringLiteral("settings"), QStringLiteral("Use FILE as the settings file (created when missing)."),
        QStringLiteral("FILE")));
    Parser.addOption(QCommandLineOption(
        QStringLiteral("forget-key"),
        QStringLiteral("Forget the trusted key of the server HOST:PORT ([ADDRESS]:PORT for an IPv6 address): "
                       "remove its lines from [TrustedKeys] of the settings file, then exit."),
        QStringLiteral("HOST:PORT")));
}

void ForgetKeyWithoutWindow(int Argc, char** Argv, const QString& InstalledBinDir)
{
    bool asks = false;
    for (int i = 1; i < Argc; ++i) {
        const QByteArray a = Argv[i];
        if (a == "--") break;
        if (a == "--forget-key" || a.startsWith("--forget-key=")) asks = true;
    }
    if (!asks) return;
    QCoreApplication app(Argc, Argv);
    QCoreApplication::setApplicationName(QString::fromLatin1(ProgramName));
    QCommandLineParser parser;
    Describe(parser);
    const auto fail = [](int Status, const QString& Text) {
        std::fprintf(stderr, "%s: %s\n", ProgramName, qPrintable(Text));
        std::exit(Status);
    };
    if (!parser.parse(QCoreApplication::arguments())) fail(2, parser.errorText() + " (try --help)");
    if (!parser.positionalArguments().isEmpty())
        fail(2, QStringLiteral("unexpected argument ") + parser.positionalArguments().first() + " (try --help)");
    const QString server = parser.value(QStringLiteral("forget-key"));
    const std::string key = TlsPinKeyText(server.toLocal8Bit().toStdString());
    if (key.empty())
        fail(2, QStringLiteral("--forget-key wants HOST:PORT (a port of 1..65535; [ADDRESS]:PORT for an IPv6 "
                               "address), not \"%1\"")
                    .arg(server));
    QString file = parser.value(QStringLiteral("settings"));
    if (parser.isSet(QStringLiteral("settings")) && file.isEmpty()) fail(2, QStringLiteral("--settings wants a file name"));
    file = file.isEmpty()
               ? DefaultSettingsPath(QCoreApplication::applicationFilePath(), InstalledBinDir, UserConfigFolder())
               : QFileInfo(file).absoluteFilePath();
    const std::string path = QFile::encodeName(file).toStdString();
    TIniFile ini(path);
    if (!ini.Problem().empty())
        fail(1, QStringLiteral("the settings file %1 was not read: %2").arg(file, QString::fromStdString(ini.Problem())));
    const int removed = qnTrustedKeys::Forget(ini, key);
    if (removed == 0) {
        std::printf("No key is trusted for %s in %s.\n", key.c_str(), path.c_str());
        std::exit(0);
    }
    try {
        ini.UpdateFile();
    } catch (const std::exception& e) {
        fail(1, QString::fromLocal8Bit(e.what()));
    }
    std::printf("Forgot the trusted key of %s: %d line%s removed from %s.\n", key.c_str(), removed,
                removed == 1 ? "" : "s", path.c_str());
    std::exit(0);
}

void AnswerWithoutWindow(int Argc, char** Argv)
{
    bool asks = false;
    for (int i = 1; i < Argc; ++i) {
        const QByteArray a = Argv[i];
        if (a == "--") break;
        if (a == "-h" || a == "--help" || a == "-?" || a == "--help-all" || a == "-v" || a == "--version")
            asks = true;
    }
    if (!asks) return;
    QCoreApplication app(Argc, Argv);
    QCoreApplication::setApplicationName(QString::fromLatin1(ProgramName));
    QCoreApplication::setApplicationVersion(QStringLiteral(QNL_VERSION));
    QCommandLineParser parser;
    Describe(parser);
    if (!parser.parse(QCoreApplication::arguments())) {
        std::fprintf(stderr, "%s: %s (try --help)\n", ProgramName, qPrintable(parser.errorText()));
        std::exit(2);
    }
    // --help, --help-all (Qt's options too) and --version print and end the program; a line
    // that only looked like one of them (--settings --help) goes on to the window.
    parser.process(QCoreApplication::arguments());
}

bool SettingsOption(const QStringList& Arguments, QString* Path, QString* Error)
{
    QCommandLineParser parser;
    Describe(parser);
    if (!parser.parse(Arguments)) {
        *Error = parser.errorText();
        return false;
    }
    if (!parser.positionalArguments().isEmpty()) {
        *Error = QStringLiteral("unexpected argument ") + parser.positionalArguments().first();
        return false;
    }
    const QString file = parser.value(QStringLiteral("settings"));
    if (parser.isSet(QStringLiteral("settings")) && file.isEmpty()) {
        *Error = QStringLiteral("--settings wants a file name");
        return false;
    }
    *Path = file.isEmpty() ? QString() : QFileInfo(file).absoluteFilePath();
    return true;
}

QString DefaultSettingsPath(const QString& Program, const QString& InstalledBinDir,
                            const QString& ConfigFolder)
{
    const QString beside = TfrmQnlClientU::IniPathFor(Program);
    const QString folder = QFileInfo(Program).absolutePath();
    if (QFileInfo::exists(beside)) return beside;
    const bool installed = !InstalledBinDir.isEmpty() && QFileInfo(folder).canonicalFilePath() ==
                                                             QFileInfo(InstalledBinDir).canonicalFilePath();
    if (!installed && WritableFolder(folder)) return beside;
    if (ConfigFolder.isEmpty()) return beside;
    return QDir(ConfigFolder).filePath(QString::fromLatin1(SettingsFileName));
}

QString UserConfigFolder()
{
    // Named after the program whatever the application's name is at the time.
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return base.isEmpty() ? QString() : QDir(base).filePath(QString::fromLatin1(ProgramName));
}

bool MakePrivateFolder(const QString& Folder)
{
    QStringList missing;
    for (QString p = QDir::cleanPath(Folder); !QFileInfo::exists(p) && p != QFileInfo(p).path();
         p = QFileInfo(p).path())
        missing.prepend(p);
    for (const QString& m : missing)
        if (::mkdir(QFile::encodeName(m).constData(), 0700) != 0 && errno != EEXIST) return false;
    return QFileInfo(Folder).isDir();
}

}  // namespace qnlCommandLine
