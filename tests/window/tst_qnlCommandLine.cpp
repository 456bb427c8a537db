// SPDX-License-Identifier: MIT
// The program's command line and the place of its settings file: the choice in process, and
// the options against the real program.
#include "qnlCommandLine.h"
#include "untQnlClientU.h"

#include "OtherUser.h"
#include "UnwritableFolder.h"

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Upper bound in milliseconds for a child process to start, write its file or finish. The waits
// return as soon as their condition holds, so the 30 seconds are spent only when something goes
// wrong.
constexpr int WaitMs = 30000;

// The test's environment without a display: the program must answer without one.
QProcessEnvironment WithoutDisplay()
{
    // QT_QPA_PLATFORM goes too, not just the two display variables: an inherited value such as
    // offscreen would let a window open without a display, and the tests would no longer show that
    // the program answers before it needs one.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("QT_QPA_PLATFORM");
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    return env;
}
}

// The tests work in two ways. Some call the functions of qnlCommandLine directly and compare what
// they return; the others start the built program, QNL_CLIENT_PROGRAM, with QProcess and judge it
// by its exit code, its output and the files it leaves. A slot with a _data partner runs once for
// each row of it. Tests that need files make their own temporary folder, so no test depends on
// another's files or on their order.
class TestCommandLine : public QObject {
    Q_OBJECT
private slots:
    void defaultSettingsPath_data();
    void defaultSettingsPath();
    void settingsOption_data();
    void settingsOption();
    void makesPrivateFolders();
    void helpAndVersion_data();
    void helpAndVersion();
    void forgetKey_data();
    void forgetKey();
    void forgetKeyKeepsTheOwner();
    void settingsFileGiven();
    void qtOptionsReachQt();
    void readmeSettingsExample();
    void readOnlyProgramFolder();
};

void TestCommandLine::defaultSettingsPath_data()
{
    QTest::addColumn<bool>("fileThere");
    QTest::addColumn<bool>("installedFolder");  // the folder is the one an installed copy lies in
    QTest::addColumn<bool>("writable");
    QTest::addColumn<bool>("beside");  // else in the configuration folder

    // The rows fix the order of the rules. A file that already lies beside the program wins, even
    // in the installed folder or a read-only one. Without such a file, the path is beside the
    // program unless the folder is the installed one or cannot be written.
    QTest::newRow("portable, first start") << false << false << true << true;
    QTest::newRow("portable, file there") << true << false << true << true;
    QTest::newRow("installed, first start") << false << true << true << false;
    QTest::newRow("installed, file put there") << true << true << true << true;
    QTest::newRow("read-only folder, first start") << false << false << false << false;
    QTest::newRow("read-only folder, file there") << true << false << false << true;
}

void TestCommandLine::defaultSettingsPath()
{
    QFETCH(bool, fileThere);
    QFETCH(bool, installedFolder);
    QFETCH(bool, writable);
    QFETCH(bool, beside);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkdir("bin"));
    const QString bin = dir.filePath("bin");
    const QString program = bin + "/qnlClientU";
    const QString config = dir.filePath("config/qnlClientU");
    // The file is left empty: its presence alone has to decide, not its content.
    if (fileThere) {
        QFile f(bin + "/qnlClientU.ini");
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    const QString expected = beside ? bin + "/qnlClientU.ini" : config + "/qnlClientU.ini";
    // For a portable copy the installed folder is a path that is never created here, so it cannot
    // be taken for the program's own folder.
    const QString installed = installedFolder ? bin : dir.filePath("usr/bin");
    if (writable) {
        QCOMPARE(qnlCommandLine::DefaultSettingsPath(program, installed, config), expected);
        return;
    }
    // The result is carried out of the lambda and compared afterwards, because a failing QCOMPARE
    // returns from the function it stands in, and inside the lambda that would not end the test.
    QString got, why;
    if (!RunWithUnwritableFolder(
            bin, [&] { got = qnlCommandLine::DefaultSettingsPath(program, installed, config); }, &why))
        QSKIP(qPrintable("no unwritable folder here: " + why));
    QCOMPARE(got, expected);
}

void TestCommandLine::settingsOption_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("path");   // "" none; a relative path is taken from the current folder
    QTest::addColumn<QString>("error");  // part of the error; empty when good

    QTest::newRow("none") << QStringList{"qnlClientU"} << QString() << QString();
    QTest::newRow("absolute") << QStringList{"qnlClientU", "--settings", "/tmp/a.ini"} << "/tmp/a.ini"
                              << QString();
    QTest::newRow("relative") << QStringList{"qnlClientU", "--settings", "b.ini"} << "b.ini" << QString();
    QTest::newRow("with =") << QStringList{"qnlClientU", "--settings=/x/c.ini"} << "/x/c.ini" << QString();
    // A missing value and an empty one are separate cases: here nothing follows the option, while
    // the next row passes an argument of length zero.
    QTest::newRow("no file name") << QStringList{"qnlClientU", "--settings"} << QString() << "settings";
    QTest::newRow("empty file name") << QStringList{"qnlClientU", "--settings", ""} << QString()
                                     << "wants a file name";
    QTest::newRow("stray argument") << QStringList{"qnlClientU", "x.ini"} << QString()
                                    << "unexpected argument x.ini";
    QTest::newRow("unknown option") << QStringList{"qnlClientU", "--colour"} << QString() << "colour";
    QTest::newRow("--minimized is understood") << QStringList{"qnlClientU", "--minimized", "--settings", "/m.ini"}
                                               << "/m.ini" << QString();
}

void TestCommandLine::settingsOption()
{
    QFETCH(QStringList, args);
    QFETCH(QString, path);
    QFETCH(QString, error);
    // Starts with a value that no row expects, so a call that succeeds without setting the path
    // fails the comparison. The row "none" therefore proves that the path is cleared when the
    // option is absent.
    QString got = "unset", why;
    const bool ok = qnlCommandLine::SettingsOption(args, &got, &why);
    if (!error.isEmpty()) {
        QVERIFY(!ok);
        QVERIFY2(why.contains(error), qPrintable(why));
        return;
    }
    QVERIFY2(ok, qPrintable(why));
    // With /work as the current folder, b.ini has to come back as /work/b.ini; an absolute path
    // stays as given.
    QCOMPARE(got, path.isEmpty() ? QString() : QFileInfo(path).absoluteFilePath());
}

void TestCommandLine::makesPrivateFolders()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath("home/.config/qnlClientU");
    QVERIFY(qnlCommandLine::MakePrivateFolder(folder));
    // Every level that had to be created is checked, not just the last one. The mask keeps the six
    // bits of group and others, so 0700 gives the expected empty set, while 0750 would leave two
    // group bits and fail.
    for (const QString& f : {dir.filePath("home"), dir.filePath("home/.config"), folder})
        QCOMPARE(QFileInfo(f).permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                               QFile::ReadOther | QFile::WriteOther | QFile::ExeOther),
                 QFile::Permissions());
    QVERIFY(qnlCommandLine::MakePrivateFolder(folder));  // there already
    // A plain file stands where a parent folder would have to be. That refusal holds for root as
    // well, which one based on permissions would not.
    QFile file(dir.filePath("plain"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(!qnlCommandLine::MakePrivateFolder(dir.filePath("plain/sub")));
}

void TestCommandLine::helpAndVersion_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    // An empty text in out or err means that the stream is not checked, not that it has to be
    // empty.
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");

    QTest::newRow("--help") << QStringList{"--help"} << 0 << "--settings <FILE>" << QString();
    QTest::newRow("-h") << QStringList{"-h"} << 0 << "Usage: " << QString();
    QTest::newRow("--help-all") << QStringList{"--help-all"} << 0 << "--settings <FILE>" << QString();
    QTest::newRow("--help says where the password is kept")
        << QStringList{"--help"} << 0 << "The password is kept in the desktop's keyring" << QString();
    QTest::newRow("--help says how to keep it in the file")
        << QStringList{"--help"} << 0 << "or with PasswordStore=file in the file's [Client] section"
        << QString();
    QTest::newRow("--version") << QStringList{"--version"} << 0 << "qnlClientU " QNL_VERSION << QString();
    // An unknown option outweighs --help: the exit code is 2 and the error names the option.
    QTest::newRow("help and an unknown option")
        << QStringList{"--help", "--colour"} << 2 << QString() << "colour";
    QTest::newRow("unknown option") << QStringList{"--colour"} << 2 << QString() << "Unknown option 'colour'";
    QTest::newRow("unknown option, with the usage")
        << QStringList{"--bogus"} << 2 << QString()
        << "Usage: qnlClientU [--settings FILE] [--minimized] [--forget-key HOST:PORT] | --help | --help-all | "
           "--version";
    QTest::newRow("stray argument") << QStringList{"x.ini"} << 2 << QString() << "unexpected argument x.ini";
    QTest::newRow("--settings without a file name")
        << QStringList{"--settings"} << 2 << QString() << "Missing value after '--settings'";
    QTest::newRow("--settings with an empty name")
        << QStringList{"--settings", ""} << 2 << QString() << "--settings wants a file name";
    QTest::newRow("Qt's options and an unknown one")
        << QStringList{"-platform", "offscreen", "--bogus"} << 2 << QString() << "Unknown option 'bogus'";
    // -style takes a value. Fusion must be taken as that value, or it would be reported as a stray
    // argument and the exit code would be 2 instead of 0.
    QTest::newRow("Qt's options and --version") << QStringList{"-style", "Fusion", "-reverse", "--version"}
                                                << 0 << "qnlClientU " QNL_VERSION << QString();
    QTest::newRow("--help names --forget-key") << QStringList{"--help"} << 0 << "--forget-key <HOST:PORT>"
                                               << QString();
    QTest::newRow("--help names --minimized") << QStringList{"--help"} << 0 << "--minimized" << QString();
    QTest::newRow("--help says what Reconnect=1 does")
        << QStringList{"--help"} << 0 << "[Client] Reconnect=1 (off by default)" << QString();
    QTest::newRow("--help says what a second start does")
        << QStringList{"--help"} << 0 << "brings the running window forward" << QString();
}

// Without a display: help and version never need one, and a bad line ends before the window.
void TestCommandLine::helpAndVersion()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QProcess p;
    p.setProcessEnvironment(WithoutDisplay());
    p.start(QStringLiteral(QNL_CLIENT_PROGRAM), args);
    QVERIFY(p.waitForFinished(WaitMs));
    // Checked before the exit code, because QProcess gives a meaningful code only for a process
    // that ended normally.
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    const QString stdOut = QString::fromUtf8(p.readAllStandardOutput());
    const QString stdErr = QString::fromUtf8(p.readAllStandardError());
    QCOMPARE(p.exitCode(), exitCode);
    if (!out.isEmpty()) QVERIFY2(stdOut.contains(out), qPrintable(stdOut));
    if (!err.isEmpty()) QVERIFY2(stdErr.contains(err), qPrintable(stdErr));
}

void TestCommandLine::forgetKey_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("server");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said");        // on standard output, or error when the exit code is not 0
    QTest::addColumn<QStringList>("after");   // the file's lines after; empty: unchanged

    // The sample holds one IPv4 address in two spellings, the IPv6 loopback address once in
    // brackets with port 7 and once in the # form with port 8, and a host name. The comment line
    // and the [Client] section show whether the rest of the file survives.
    const QByteArray pins = "; mine\n[TrustedKeys]\n127.0.0.1:7=sha256/A\n127.000.000.001:7=sha256/B\n"
                            "[::1]:7=sha256/C\n::1#8=sha256/D\nlocalhost:7=sha256/E\n[Client]\nHost=h\n";
    QTest::newRow("every line of the server, in any spelling; the rest kept")
        << pins << "127.0.0.01:7" << 0 << "2 lines removed"
        << QStringList{"; mine", "[TrustedKeys]", "[::1]:7=sha256/C", "::1#8=sha256/D", "localhost:7=sha256/E",
                       "[Client]", "Host=h"};
    // [0:0::1] and [::1] are the same address, so the port 7 line goes. ::1#8 has that address too
    // but another port, and stays.
    QTest::newRow("an IPv6 address in brackets")
        << pins << "[0:0::1]:7" << 0 << "1 line removed"
        << QStringList{"; mine", "[TrustedKeys]", "127.0.0.1:7=sha256/A", "127.000.000.001:7=sha256/B",
                       "::1#8=sha256/D", "localhost:7=sha256/E", "[Client]", "Host=h"};
    QTest::newRow("an IPv6 address as the file keys it")
        << pins << "::1#8" << 0 << "1 line removed"
        << QStringList{"; mine", "[TrustedKeys]", "127.0.0.1:7=sha256/A", "127.000.000.001:7=sha256/B",
                       "[::1]:7=sha256/C", "localhost:7=sha256/E", "[Client]", "Host=h"};
    QTest::newRow("a name in any case")
        << pins << "LOCALHOST:7" << 0 << "1 line removed"
        << QStringList{"; mine", "[TrustedKeys]", "127.0.0.1:7=sha256/A", "127.000.000.001:7=sha256/B",
                       "[::1]:7=sha256/C", "::1#8=sha256/D", "[Client]", "Host=h"};
    // Finding nothing to remove is no error: the exit code is 0, and the empty list makes the test
    // compare the file byte for byte with what was written.
    QTest::newRow("no key for the server: the file as it was") << pins << "127.0.0.1:9" << 0
                                                                << "No key is trusted for 127.0.0.1:9"
                                                                << QStringList{};
    QTest::newRow("no port") << pins << "127.0.0.1" << 2 << "--forget-key wants HOST:PORT" << QStringList{};
    // 65536 is one above the highest port number, 65535.
    QTest::newRow("port out of range") << pins << "h:65536" << 2 << "--forget-key wants HOST:PORT"
                                       << QStringList{};
}

// Without a display, with the settings file's rules for writing: the rest of the file kept,
// the file its owner's alone afterwards.
void TestCommandLine::forgetKey()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, server);
    QFETCH(int, exitCode);
    QFETCH(QString, said);
    QFETCH(QStringList, after);
    QTemporaryDir dir;
    const QString ini = dir.filePath("qnlClientU.ini");
    {
        QFile f(ini);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(file);
    }
    // The file starts readable by group and others, so the permission check at the end can pass
    // only if the program has tightened them.
    QVERIFY(::chmod(QFile::encodeName(ini).constData(), 0644) == 0);
    QProcess p;
    p.setProcessEnvironment(WithoutDisplay());
    p.start(QStringLiteral(QNL_CLIENT_PROGRAM), {"--settings", ini, "--forget-key", server});
    QVERIFY(p.waitForFinished(WaitMs));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    // The message is looked for on the stream that fits the expected exit code: standard output
    // for 0, standard error otherwise.
    const QString out = QString::fromUtf8(exitCode == 0 ? p.readAllStandardOutput() : p.readAllStandardError());
    QCOMPARE(p.exitCode(), exitCode);
    QVERIFY2(out.contains(said), qPrintable(out));
    QFile f(ini);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    if (after.isEmpty()) {
        QCOMPARE(text, file);
        return;
    }
    // Blank lines are left out of the comparison, since a rewrite may change them. The remaining
    // lines have to match in content and order.
    QStringList lines;
    for (const QByteArray& l : text.split('\n'))
        if (!l.trimmed().isEmpty()) lines << QString::fromLatin1(l);
    QCOMPARE(lines, after);
    QCOMPARE(QFileInfo(ini).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
}

// Root forgets a key in another user's settings file, named directly: the file stays that
// user's (owner and group), so that he can still read his settings, and his alone (0600).
// Before, it became root's.
void TestCommandLine::forgetKeyKeepsTheOwner()
{
    OtherUser other;
    QString why;
    // Without a second user to hand the file to, the test is skipped with the reason in why.
    if (!GetOtherUser(other, why)) QSKIP(qPrintable(why));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString ini = dir.filePath("qnlClientU.ini");
    {
        QFile f(ini);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[Client]\nHost=h\n[TrustedKeys]\n127.0.0.1:7=sha256/A\nh:8=sha256/B\n");
    }
    const QByteArray dirName = QFile::encodeName(dir.path());
    const QByteArray fileName = QFile::encodeName(ini);
    QCOMPARE(::chown(dirName.constData(), other.Uid, other.Gid), 0);
    QCOMPARE(::chown(fileName.constData(), other.Uid, other.Gid), 0);
    // The mode before is 0640, so the 0600 expected below has to be set by the program and cannot
    // simply be the old mode carried over.
    QCOMPARE(::chmod(fileName.constData(), 0640), 0);

    QProcess p;
    p.setProcessEnvironment(WithoutDisplay());
    p.start(QStringLiteral(QNL_CLIENT_PROGRAM), {"--settings", ini, "--forget-key", "127.0.0.1:7"});
    QVERIFY(p.waitForFinished(WaitMs));
    QCOMPARE(p.exitCode(), 0);
    QFile f(ini);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // Here the blank lines count as well: the rewritten file has two of them before [TrustedKeys],
    // though the test wrote none.
    QCOMPARE(f.readAll(), QByteArray("[Client]\nHost=h\n\n\n[TrustedKeys]\nh:8=sha256/B\n"));
    struct stat st {};
    QCOMPARE(::stat(fileName.constData(), &st), 0);
    QCOMPARE(st.st_uid, other.Uid);
    QCOMPARE(st.st_gid, other.Gid);
    // The mask 07777 removes the file type bits from st_mode and keeps the permission bits with
    // setuid, setgid and sticky, so the comparison is exact.
    QCOMPARE(st.st_mode & 07777, mode_t(0600));
    // The settings file has to be the sole file left in the folder, hidden ones included; a
    // temporary file left by the rewrite would show up here.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"qnlClientU.ini"});
}

// Two windows side by side, each with its own settings file; a termination request saves.
void TestCommandLine::settingsFileGiven()
{
    QTemporaryDir dir;
    // The first file does not exist yet and the second is written beforehand, so the test covers a
    // fresh start and a start on existing settings together.
    const QStringList files = {dir.filePath("one.ini"), dir.filePath("two.ini")};
    {
        QFile f(files[1]);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[Client]\nLogin=second\nHost=127.0.0.1\nPort=1\n");
    }
    QProcess a, b;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    // Points the configuration folder into the temporary one: the user's real settings stay out of
    // the test, and a stray write there can be detected at the end.
    env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    a.setProcessEnvironment(env);
    b.setProcessEnvironment(env);
    a.start(QStringLiteral(QNL_CLIENT_PROGRAM), {"--settings", files[0]});
    // The second process gets the option in its = form, the first with the name as a separate
    // argument.
    b.start(QStringLiteral(QNL_CLIENT_PROGRAM), {"--settings=" + files[1]});
    QVERIFY(a.waitForStarted(WaitMs) && b.waitForStarted(WaitMs));
    // The window writes its file as soon as it is made.
    auto saved = [](const QString& F) {
        // The file's existence would prove nothing for the second one, which the test wrote
        // itself. HeartBeat= is not in that text, so finding it shows that the program has written
        // the file.
        QFile f(F);
        return f.open(QIODevice::ReadOnly) && f.readAll().contains("HeartBeat=");
    };
    QVERIFY(QTest::qWaitFor([&] { return saved(files[0]) && saved(files[1]); }, WaitMs));
    for (QProcess* p : {&a, &b}) {
        ::kill(static_cast<pid_t>(p->processId()), SIGTERM);
        QVERIFY(p->waitForFinished(WaitMs));
        // A process killed by an unhandled SIGTERM is reported as CrashExit, so NormalExit shows
        // that the program caught the signal and ended by itself.
        QCOMPARE(p->exitStatus(), QProcess::NormalExit);
    }
    QFile second(files[1]);
    QVERIFY(second.open(QIODevice::ReadOnly));
    const QByteArray text = second.readAll();
    QVERIFY2(text.contains("Login=second") && text.contains("Port=1"), text.constData());
    // Neither touched the file beside the program or in the configuration folder.
    QVERIFY(!QFileInfo::exists(dir.filePath("config/qnlClientU/qnlClientU.ini")));
}

// A copy of the program in a folder its user cannot write (root's, for another user) keeps
// its settings in that user's configuration folder instead of failing at every start.
void TestCommandLine::readOnlyProgramFolder()
{
    QTemporaryDir dir;
    // QTemporaryDir makes its folder accessible to its owner alone. With 0755 another user can
    // reach the program and the configuration folder inside it.
    QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                  QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                                  QFile::ExeOther));
    QVERIFY(QDir(dir.path()).mkdir("bin") && QDir(dir.path()).mkdir("config"));
    const QString program = dir.filePath("bin/qnlClientU");
    QVERIFY(QFile::copy(QStringLiteral(QNL_CLIENT_PROGRAM), program));
    QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                               QFile::ReadOther | QFile::ExeOther | QFile::ReadGroup |
                                               QFile::ExeGroup));
    const QString config = dir.filePath("config");
    QProcess client;
    if (::geteuid() == 0) {
        // Root writes anywhere: the program runs as nobody, the folder stays root's.
        const passwd* nobody = ::getpwnam("nobody");
        if (!nobody) QSKIP("no user nobody to run the program as");
        // Plain copies for the lambda, which runs in the child between fork and exec, where
        // looking up a user would not be safe.
        const uid_t uid = nobody->pw_uid;
        const gid_t gid = nobody->pw_gid;
        QVERIFY(::chown(QFile::encodeName(config).constData(), uid, gid) == 0);
        // The order matters: once setuid has given up root, the process may no longer change its
        // groups. If a step fails, the child ends with 99 instead of running the program as root,
        // which could write to the folder after all.
        client.setChildProcessModifier([uid, gid] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(99);
        });
    } else {
        // An ordinary user owns the folder, so taking away its write permission is enough. The
        // mode is put back at the end of the test, since files cannot be removed from a folder
        // without it.
        QVERIFY(::chmod(QFile::encodeName(dir.filePath("bin")).constData(), 0555) == 0);
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_CONFIG_HOME", config);
    env.insert("HOME", config);
    client.setProcessEnvironment(env);
    // No --settings here: the program has to choose the place of its file by itself.
    client.start(program, {});
    QVERIFY(client.waitForStarted(WaitMs));
    const QString ini = config + "/qnlClientU/qnlClientU.ini";
    // The wait also ends when the program stops early, so a failed start does not use up the full
    // time. That the file exists is therefore checked again below.
    QVERIFY2(QTest::qWaitFor([&] { return QFileInfo::exists(ini) || client.state() == QProcess::NotRunning; },
                             WaitMs),
             client.readAllStandardError().constData());
    ::kill(static_cast<pid_t>(client.processId()), SIGTERM);
    QVERIFY(client.waitForFinished(WaitMs));
    const QByteArray err = client.readAllStandardError();
    QCOMPARE(client.exitStatus(), QProcess::NormalExit);
    QVERIFY2(client.exitCode() == 0, err.constData());
    QVERIFY2(QFileInfo::exists(ini), err.constData());
    QVERIFY(!err.contains("Unable to write"));
    QVERIFY(!QFileInfo::exists(dir.filePath("bin/qnlClientU.ini")));
    QCOMPARE(QFileInfo(config + "/qnlClientU").permissions() & (QFile::ReadOther | QFile::ReadGroup),
             QFile::Permissions());
    ::chmod(QFile::encodeName(dir.filePath("bin")).constData(), 0755);
}

// Qt's own options pass the reading of the command line and reach Qt: here the platform
// that lets the window run without a display.
void TestCommandLine::qtOptionsReachQt()
{
    QTemporaryDir dir;
    const QString file = dir.filePath("q.ini");
    QProcess p;
    // With no platform or display in the environment, the -platform argument is what lets the
    // window open; if it did not reach Qt, no settings file would appear.
    QProcessEnvironment env = WithoutDisplay();
    env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    p.setProcessEnvironment(env);
    // Qt's options stand on both sides of the program's own, so neither position may disturb the
    // reading of --settings.
    p.start(QStringLiteral(QNL_CLIENT_PROGRAM), {"-platform", "offscreen", "--settings", file, "-reverse"});
    QVERIFY(p.waitForStarted(WaitMs));
    QVERIFY2(
        QTest::qWaitFor([&] { return QFileInfo::exists(file) || p.state() == QProcess::NotRunning; }, WaitMs),
        p.readAllStandardError().constData());
    ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    QVERIFY(p.waitForFinished(WaitMs));
    const QByteArray err = p.readAllStandardError();
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QVERIFY2(p.exitCode() == 0, err.constData());
    QVERIFY2(QFileInfo::exists(file), err.constData());
}

namespace {

// The settings example of README.md (the ini block of its section "The settings file").
QByteArray ReadmeSettingsExample()
{
    QFile f(QStringLiteral(QNL_SOURCE_DIR "/README.md"));
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray text = f.readAll();
    // The newline in front ties the match to the start of a line, so the same words within a line
    // are not taken for the heading.
    const qsizetype section = text.indexOf("\n## The settings file");
    const qsizetype start = text.indexOf("```ini\n", section);
    const qsizetype end = text.indexOf("\n```", start + 7);
    // One check covers the three searches: a miss gives -1, and the empty result then fails the
    // caller's test for [Client].
    if (section < 0 || start < 0 || end < 0) return {};
    // 7 is the length of the opening fence with its newline, and the +1 keeps the newline before
    // the closing fence. With start at 100 and the body A=1, the text begins at 107 and end is
    // 110, which gives 4 bytes: A=1 and its newline.
    return text.mid(start + 7, end - start - 7 + 1);
}

// The window's place and size (left, top, width, height) are the window's own.
QByteArray WithoutPlace(QByteArray Text)
{
    // (?m) lets ^ and $ match at every line, so the entry is found anywhere in the file.
    // wndMain=10,20,300,400 becomes wndMain=L,T,W,H.
    static const QRegularExpression place(QStringLiteral("(?m)^wndMain=\\d+,\\d+,\\d+,\\d+$"));
    return QString::fromUtf8(Text).replace(place, QStringLiteral("wndMain=L,T,W,H")).toUtf8();
}

// An INI text's lines with the values dropped: sections, keys and blank lines in order.
QByteArray Shape(const QByteArray& Text)
{
    QByteArrayList lines;
    // Cuts after the first equals sign: Host=h becomes Host=, and further equals signs go with the
    // value. Lines starting with [ stay whole even if they contain one.
    for (const QByteArray& line : Text.split('\n'))
        lines << (line.contains('=') && !line.startsWith('[') ? line.left(line.indexOf('=') + 1) : line);
    return lines.join('\n');
}

// Starts the program on File until it has written it, then ends it as a desktop would.
bool RunOnce(const QString& File, const QString& Home, QByteArray* Written)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_CONFIG_HOME", Home);
    p.setProcessEnvironment(env);
    // For a file that does not exist yet this is an invalid time, so its appearance counts as a
    // change just as a newer time does on an existing file.
    const QDateTime before = QFileInfo(File).lastModified();
    p.start(QStringLiteral(QNL_CLIENT_PROGRAM), {"--settings", File});
    if (!p.waitForStarted(WaitMs)) return false;
    // Written at start (and again, the same, at the end).
    (void)QTest::qWaitFor(
        [&] { return QFileInfo(File).lastModified() != before || p.state() == QProcess::NotRunning; },
        WaitMs);
    ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    if (!p.waitForFinished(WaitMs) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return false;
    // Read after the process has ended, so the text includes what it writes on closing. Written is
    // set on success and left alone on every failure.
    QFile f(File);
    if (!f.open(QIODevice::ReadOnly)) return false;
    *Written = f.readAll();
    return true;
}

}  // namespace

// README's settings example is the program's own: a first start writes its sections and keys
// in its order (the pins' section, which a first start has none of, comes last), and the
// program given the example writes it back as it is, but for the window's place and size.
void TestCommandLine::readmeSettingsExample()
{
    const QByteArray example = ReadmeSettingsExample();
    QVERIFY2(example.contains("[Client]"), example.constData());
    QTemporaryDir dir;

    QByteArray first;
    QVERIFY(RunOnce(dir.filePath("first.ini"), dir.filePath("config"), &first));
    const qsizetype pins = example.indexOf("[TrustedKeys]");
    QVERIFY2(pins > 0, example.constData());
    // Drops the pins' section and then the blank lines before it, until the text ends in a single
    // newline as a written file does.
    QByteArray before = example.left(pins);
    while (before.endsWith("\n\n")) before.chop(1);
    // Only the shape is compared, because the example's values need not be those of a first start.
    QCOMPARE(Shape(first), Shape(before));

    const QString given = dir.filePath("given.ini");
    {
        QFile f(given);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(example);
    }
    QByteArray written;
    QVERIFY(RunOnce(given, dir.filePath("config"), &written));
    // Values count this time: apart from the window's place, the program has to give back the
    // example byte for byte, including order and blank lines.
    QCOMPARE(WithoutPlace(written), WithoutPlace(example));
}

// The test process itself runs without a GUI application and needs no display; windows open only
// in the programs it starts.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_qnlCommandLine.moc"
