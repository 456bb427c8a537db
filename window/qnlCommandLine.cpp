// SPDX-License-Identifier: MIT
#include "qnlCommandLine.h"

#include "IniFile.h"
#include "qnInstance.h"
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
// Besides the messages, this names the user's configuration folder (UserConfigFolder): another
// value here would make the program look for its settings elsewhere.
const char ProgramName[] = "qnlClientU";
const char SettingsFileName[] = "qnlClientU.ini";

// The command line's form, as the manual page's synopsis gives it.
const char Usage[] =
    "Usage: qnlClientU [--settings FILE] [--minimized] [--forget-key HOST:PORT] | --help | --help-all | --version";

// Qt's own options, which the application object takes out of the command line: those that
// take a value, then those that do not. Known here so that the line is judged before there is
// an application object, which needs a display.
const char* const QtValueOptions[] = {"platform",
                                      "platformpluginpath",
                                      "platformtheme",
                                      "plugin",
                                      "qwindowgeometry",
                                      "qwindowicon",
                                      "qwindowtitle",
                                      "session",
                                      "display",
                                      "geometry",
                                      "name",
                                      "title",
                                      "icon",
                                      "visual",
                                      "style",
                                      "stylesheet",
                                      "qmljsdebugger"};
const char* const QtFlagOptions[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};

bool WritableFolder(const QString& Folder)
{
    // The effective user decides, as for the write itself.
    return ::faccessat(AT_FDCWD, QFile::encodeName(Folder).constData(), W_OK, AT_EACCESS) == 0;
}
}  // namespace

// Every parser in these functions is set up here, so the check before the application object and
// the later ones accept the same options. An option left out here is refused as unknown by all of
// them.
void Describe(QCommandLineParser& Parser)
{
    Parser.setApplicationDescription(QStringLiteral(
        "The Quenlar User Client: talk to your chat bots through a bot server.\n"
        "Without --settings the settings file is qnlClientU.ini beside the program (a build, a\n"
        "copy in a folder you can write), else $XDG_CONFIG_HOME/qnlClientU/qnlClientU.ini\n"
        "(~/.config/qnlClientU/qnlClientU.ini): so for an installed copy (/usr/bin/qnlClientU),\n"
        "also when root runs it, the file is in the configuration folder of whoever runs it.\n"
        "The password is kept in the desktop's keyring (the Secret Service of GNOME Keyring\n"
        "or KWallet) when one answers, the file's Password key then empty; without a keyring,\n"
        "or with PasswordStore=file in the file's [Client] section (a portable copy), it is\n"
        "kept in the settings file, scrambled, not encrypted.\n"
        "\"secure (TLS)\" in the login panel ([Client] TLS=1) connects with TLS from the first byte.\n"
        "A server is trusted when its certificate verifies for the host name, or when you trusted\n"
        "its key when asked: that key is kept in the settings file under [TrustedKeys] as\n"
        "host:port=sha256/BASE64 (address#port for an IPv6 address), and a server that later\n"
        "shows another key is refused until you forget the old one with --forget-key.\n"
        "In the message line Up and Down recall the lines sent to the selected bot (kept in memory\n"
        "only). Ctrl+F finds in the display (Enter or F3 the next match, Shift+Enter or Shift+F3\n"
        "the previous, Esc closes); its context menu offers Copy, Select all, Find and Clear.\n"
        "[Client] KeepConversation=1 appends each sent line and \"Disconnected\" to the display\n"
        "instead of replacing it; Timestamps=1 starts each line with its time. Log=1 (off by\n"
        "default) writes the conversation to $XDG_DATA_HOME/qnlClientU/logs/LOGIN@HOST/BOT/\n"
        "YYYY-MM-DD.log, readable by you only; day files older than LogDays (30) days are removed\n"
        "at start.\n"
        "While the window is not the active one, bots' lines and the server's words come as\n"
        "desktop notifications, one per bot; [Client] Notify=0 turns them off.\n"
        "Before the computer sleeps a logged-in client closes its connection (\"Disconnected: the\n"
        "computer is going to sleep\") and logs in again after the wake. A connection that a\n"
        "network change broke is reported within seconds. [Client] Reconnect=1 (off by default)\n"
        "restores a connection lost without your or the server's request, at once when the network\n"
        "comes back; AutoConnect=1 connects once the window shows. One client runs per settings\n"
        "file: a second start with the same file brings the running window forward and exits."));
    // Qt's options are words after one dash (-platform xcb).
    Parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    Parser.addHelpOption();
    Parser.addVersionOption();
    Parser.addOption(QCommandLineOption(
        QStringLiteral("settings"), QStringLiteral("Use FILE as the settings file (created when missing)."),
        QStringLiteral("FILE")));
    for (const char* name : QtValueOptions) {
        // The value name makes the parser take the next word along: in "-platform xcb", xcb would
        // otherwise count as an unexpected argument.
        QCommandLineOption o(QString::fromLatin1(name), QString(), QStringLiteral("VALUE"));
        o.setFlags(QCommandLineOption::HiddenFromHelp);
        Parser.addOption(o);
    }
    for (const char* name : QtFlagOptions) {
        // No value name here: with one, "-sync --minimized" would lose --minimized as the value of
        // sync.
        QCommandLineOption o(QString::fromLatin1(name));
        o.setFlags(QCommandLineOption::HiddenFromHelp);
        Parser.addOption(o);
    }
    Parser.addOption(
        QCommandLineOption(QStringLiteral("minimized"), QStringLiteral("Start with the window minimized.")));
    Parser.addOption(QCommandLineOption(
        QStringLiteral("forget-key"),
        QStringLiteral("Forget the trusted key of the server HOST:PORT ([ADDRESS]:PORT for an IPv6 address): "
                       "remove its lines from [TrustedKeys] of the settings file, then exit."),
        QStringLiteral("HOST:PORT")));
}

// Returns only when the option is not on the command line; otherwise the process ends here. The
// status is 0 when the key is gone, also when none was listed, 1 when the settings file could not
// be read or written, and 2 when the command line is not understood.
void ForgetKeyWithoutWindow(int Argc, char** Argv, const QString& InstalledBinDir)
{
    bool asks = false;
    // This scan only decides whether there is anything to do, and an ordinary start leaves before
    // a QCoreApplication is made. The server's name is read by the parser below. Words after "--"
    // are not options, so the scan stops there.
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
    // Ends the process, so the code after each call can rely on the check having passed.
    const auto fail = [](int Status, const QString& Text) {
        std::fprintf(stderr, "%s: %s\n", ProgramName, qPrintable(Text));
        std::exit(Status);
    };
    if (!parser.parse(QCoreApplication::arguments())) fail(2, parser.errorText() + " (try --help)");
    if (!parser.positionalArguments().isEmpty())
        fail(2, QStringLiteral("unexpected argument ") + parser.positionalArguments().first() + " (try --help)");
    const QString server = parser.value(QStringLiteral("forget-key"));
    // The user writes [ADDRESS]:PORT where the file has address#port, so the name is brought into
    // the file's form before the lookup. An empty result means that it was not a valid server.
    const std::string key = TlsPinKeyText(server.toLocal8Bit().toStdString());
    if (key.empty())
        fail(2, QStringLiteral("--forget-key wants HOST:PORT (a port of 1..65535; [ADDRESS]:PORT for an IPv6 "
                               "address), not \"%1\"")
                    .arg(server));
    QString file = parser.value(QStringLiteral("settings"));
    // An empty name and a missing --settings both give an empty value; isSet tells them apart.
    // Without this test, --settings "" would remove the key from the default file.
    if (parser.isSet(QStringLiteral("settings")) && file.isEmpty()) fail(2, QStringLiteral("--settings wants a file name"));
    // The path must come out as the one a running client claimed at its start, since the request
    // to that client goes by it. Hence the same default and the same absolute form as there.
    file = file.isEmpty()
               ? DefaultSettingsPath(QCoreApplication::applicationFilePath(), InstalledBinDir, UserConfigFolder())
               : QFileInfo(file).absoluteFilePath();
    const std::string path = QFile::encodeName(file).toStdString();
    TIniFile ini(path);
    // After a failed read the entries in memory do not stand for the file's, so nothing is removed
    // or written.
    if (!ini.Problem().empty())
        fail(1, QStringLiteral("the settings file %1 was not read: %2").arg(file, QString::fromStdString(ini.Problem())));
    const int removed = qnTrustedKeys::Forget(ini, key);
    // A client running with this file forgets the key too, so that its saves cannot bring it back.
    const auto tellRunning = [&] {
        // A false answer is passed over in silence: there may simply be no client running with
        // this file.
        if (TqnInstance::Ask(file, TqnInstance::ForgetKeyRequest(QString::fromStdString(key))))
            std::printf("The client running with %s forgot it too.\n", path.c_str());
    };
    // Nothing to remove still counts as success. A running client is told all the same, as it may
    // hold the key in memory although the file does not.
    if (removed == 0) {
        std::printf("No key is trusted for %s in %s.\n", key.c_str(), path.c_str());
        tellRunning();
        std::exit(0);
    }
    try {
        // A failed write ends with status 1 before tellRunning, so the client is not told to
        // forget a key that the file still has.
        ini.UpdateFile();
    } catch (const std::exception& e) {
        fail(1, QString::fromLocal8Bit(e.what()));
    }
    std::printf("Forgot the trusted key of %s: %d line%s removed from %s.\n", key.c_str(), removed,
                removed == 1 ? "" : "s", path.c_str());
    tellRunning();
    std::exit(0);
}

namespace {

// Judges Arguments with Parser (described): false, with Error, when the line is not understood.
bool Judge(QCommandLineParser& Parser, const QStringList& Arguments, QString* Path, QString* Error)
{
    *Path = QString();
    if (!Parser.parse(Arguments)) {
        *Error = Parser.errorText();
        return false;
    }
    // Help and version win over the checks below, so "--help extra" prints the help, and Path
    // stays empty. An unknown option has already failed above, even next to --help.
    if (Parser.isSet(QStringLiteral("help")) || Parser.isSet(QStringLiteral("help-all")) ||
        Parser.isSet(QStringLiteral("version")))
        return true;
    if (!Parser.positionalArguments().isEmpty()) {
        *Error = QStringLiteral("unexpected argument ") + Parser.positionalArguments().first();
        return false;
    }
    const QString file = Parser.value(QStringLiteral("settings"));
    if (Parser.isSet(QStringLiteral("settings")) && file.isEmpty()) {
        *Error = QStringLiteral("--settings wants a file name");
        return false;
    }
    *Path = file.isEmpty() ? QString() : QFileInfo(file).absoluteFilePath();
    // Without --settings, Path is empty and main takes the default. A relative name is completed
    // from the current folder: a.ini given in /home/u becomes /home/u/a.ini.
    return true;
}

}  // namespace

// Must run before the window's application object exists, so that help and mistakes are answered
// without a display. It returns only for an understood line that asks for neither help nor
// version.
void AnswerWithoutWindow(int Argc, char** Argv)
{
    QStringList arguments;
    // QCoreApplication::arguments() needs an application object, so the words are decoded by hand.
    // The program's name at index 0 stays in, because the parser skips the first word.
    for (int i = 0; i < Argc; ++i) arguments.append(QString::fromLocal8Bit(Argv[i]));
    QCommandLineParser parser;
    Describe(parser);
    QString path, error;
    if (!Judge(parser, arguments, &path, &error)) {
        std::fprintf(stderr, "%s: %s\n%s\n(try --help)\n", ProgramName, qPrintable(error), Usage);
        std::exit(2);
    }
    if (!parser.isSet(QStringLiteral("help")) && !parser.isSet(QStringLiteral("help-all")) &&
        !parser.isSet(QStringLiteral("version")))
        return;
    // --help, --help-all (Qt's options too) and --version print and end the program.
    QCoreApplication app(Argc, Argv);
    // Name and version have to be set before process(), which prints them.
    QCoreApplication::setApplicationName(QString::fromLatin1(ProgramName));
    QCoreApplication::setApplicationVersion(QStringLiteral(QNL_VERSION));
    parser.process(QCoreApplication::arguments());
    // process() ends the program itself for these options; this line makes sure that no path goes
    // on to open the window.
    std::exit(0);
}

bool SettingsOption(const QStringList& Arguments, QString* Path, QString* Error)
{
    QCommandLineParser parser;
    Describe(parser);
    return Judge(parser, Arguments, Path, Error);
}

// A line that does not parse counts as not minimized, without a message: main has SettingsOption
// report such errors first.
bool Minimized(const QStringList& Arguments)
{
    QCommandLineParser parser;
    Describe(parser);
    return parser.parse(Arguments) && parser.isSet(QStringLiteral("minimized"));
}

// A settings file already beside the program wins, even in the installed folder. Otherwise a
// writable folder that is not the installed one keeps the file beside the program, and the rest
// goes to ConfigFolder. So /home/u/build/qnlClientU uses its own folder, while /usr/bin/qnlClientU
// uses ~/.config/qnlClientU.
QString DefaultSettingsPath(const QString& Program, const QString& InstalledBinDir,
                            const QString& ConfigFolder)
{
    const QString beside = TfrmQnlClientU::IniPathFor(Program);
    const QString folder = QFileInfo(Program).absolutePath();
    if (QFileInfo::exists(beside)) return beside;
    // Being writable is not enough to tell a portable copy, since root can write to the installed
    // folder too. Canonical paths make the folders equal when one is reached through a link, such
    // as /bin for /usr/bin. An empty InstalledBinDir means that no folder counts as installed.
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
    // An empty base is handed on as empty, which DefaultSettingsPath takes as "no such folder";
    // QDir would read it as the current folder.
    return base.isEmpty() ? QString() : QDir(base).filePath(QString::fromLatin1(ProgramName));
}

// Only the folders made here get mode 0700; those that exist keep their permissions.
bool MakePrivateFolder(const QString& Folder)
{
    QStringList missing;
    // Climbs to the nearest existing folder and puts each missing one in front, so parents are
    // made first: with only /home/u present, .config comes before .config/qnlClientU. A path that
    // is its own parent, as / is, ends the climb.
    for (QString p = QDir::cleanPath(Folder); !QFileInfo::exists(p) && p != QFileInfo(p).path();
         p = QFileInfo(p).path())
        missing.prepend(p);
    // EEXIST is no failure, as another process may have made the folder since the climb.
    for (const QString& m : missing)
        if (::mkdir(QFile::encodeName(m).constData(), 0700) != 0 && errno != EEXIST) return false;
    // The loop also passes when a plain file has the folder's name, so the result is checked here.
    return QFileInfo(Folder).isDir();
}

}  // namespace qnlCommandLine
