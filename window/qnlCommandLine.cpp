// SPDX-License-Identifier: MIT
#include "qnlCommandLine.h"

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
        "host:port=sha256/BASE64, and a server that later shows another key is refused.\n"
        "While the window is not the active one, bots' lines and the server's words come as\n"
        "desktop notifications, one per bot; [Client] Notify=0 turns them off."));
    Parser.addHelpOption();
    Parser.addVersionOption();
    Parser.addOption(QCommandLineOption(
        QStringLiteral("settings"), QStringLiteral("Use FILE as the settings file (created when missing)."),
        QStringLiteral("FILE")));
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
