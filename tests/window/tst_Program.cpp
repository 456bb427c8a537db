// SPDX-License-Identifier: MIT
// The program as a process, the way a desktop and an operator see it: under a virtual X
// server (Xvfb) its window's properties as a window manager reads them, screenshots at
// pixel ratios 1, 1.5 and 2, the request for attention; and how it ends on a termination
// request. The program file is copied into a folder of its own, so its settings file
// (beside it) is the test's. The X tests skip, with a message, where Xvfb or the X tools
// (xprop, xwininfo, xdotool, xev, ImageMagick's import) are missing; scripts/deps installs
// them.
#include "ChildProcess.h"
#include "SilentNameServer.h"
#include "TestPeer.h"
#include "TlsFixtures.h"
#include "VirtualScreen.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstring>
#include <memory>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr int WaitMs = 20000;  // generous: CI machines are small and loaded

QString Missing(const QStringList& Tools)
{
    QStringList missing;
    for (const QString& t : Tools)
        if (QStandardPaths::findExecutable(t).isEmpty()) missing << t;
    return missing.join(QStringLiteral(", "));
}

// The program with a settings file of the test's, started on a platform of the test's.
class Program {
public:
    ~Program()
    {
        if (Proc.state() != QProcess::NotRunning) {
            Proc.kill();
            Proc.waitForFinished(WaitMs);
        }
    }
    bool Prepare(const QByteArray& Settings)
    {
        if (!Dir.isValid()) return false;
        File = Dir.filePath(QStringLiteral("qnlClientU"));
        Ini = Dir.filePath(QStringLiteral("qnlClientU.ini"));
        if (!QFile::copy(QStringLiteral(QNL_CLIENT_PROGRAM), File)) return false;
        QFile::setPermissions(File, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        if (Settings.isNull()) return true;
        QFile f(Ini);
        return f.open(QIODevice::WriteOnly) && f.write(Settings) == Settings.size();
    }
    bool Start(const QProcessEnvironment& Env, const QMap<QString, QString>& More = {})
    {
        return StartThrough({}, {}, Env, More);
    }
    // As Start, with the program run by Command: Command Args... program-file.
    bool StartThrough(const QString& Command, const QStringList& Args, QProcessEnvironment Env,
                      const QMap<QString, QString>& More = {})
    {
        for (auto it = More.begin(); it != More.end(); ++it) Env.insert(it.key(), it.value());
        Proc.setProcessEnvironment(Env);
        EndWithTheTest(Proc);
        if (Command.isEmpty())
            Proc.start(File, {});
        else
            Proc.start(Command, Args + QStringList{File});
        return Proc.waitForStarted(WaitMs);
    }
    // The settings file's inode: a save writes a new file in its place.
    QByteArray Settings() const
    {
        QFile f(Ini);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    QTemporaryDir Dir;
    QString File;
    QString Ini;
    QProcess Proc;
};

// The program's window on Display, found by its caption once it is mapped; 0 when none.
qulonglong FindWindow(const VirtualScreen& Screen)
{
    qulonglong id = 0;
    (void)QTest::qWaitFor(
        [&] {
            const QByteArray out =
                Screen.Tool(QStringLiteral("xdotool"),
                            {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                             QStringLiteral("--name"), QStringLiteral("^Quenlar User Client 1\\.3$")});
            id = out.trimmed().split('\n').first().toULongLong();
            return id != 0;
        },
        WaitMs);
    return id;
}

QString Hex(qulonglong Id) { return QStringLiteral("0x%1").arg(Id, 0, 16); }

// Rows of Image within Area (device pixels) that hold text of the colour Ink: the text's
// height in device pixels.
int TextHeight(const QImage& Image, const QRect& Area, bool WhiteInk)
{
    int top = -1;
    int bottom = -1;
    for (int y = Area.top(); y <= Area.bottom(); ++y)
        for (int x = Area.left(); x <= Area.right(); ++x) {
            const QColor c = Image.pixelColor(x, y);
            const bool ink = WhiteInk ? (c.red() > 200 && c.green() > 200 && c.blue() > 200)
                                      : (c.red() < 90 && c.green() < 90 && c.blue() < 90);
            if (ink) {
                if (top < 0) top = y;
                bottom = y;
                break;
            }
        }
    return top < 0 ? 0 : bottom - top + 1;
}

QString ScreenshotFolder()
{
    const QString folder = QStringLiteral(QNL_SCREENSHOT_DIR);
    QDir().mkpath(folder);
    return folder;
}

}  // namespace

class TestProgram : public QObject {
    Q_OBJECT
private slots:
    void windowIsANormalTopLevelWindow_data();
    void windowIsANormalTopLevelWindow();
    void screenshotsAtPixelRatios();
    void trustRefusalsAtPixelRatios();
    void attentionWhileInactive();
    void windowShowsWhateverTheSessionBusDoes_data();
    void windowShowsWhateverTheSessionBusDoes();
    void terminationRequestEndsTheProgram_data();
    void terminationRequestEndsTheProgram();
    void endsAtOnceWhileALookupHangs();
};

// As a window manager sees the window: a normal top-level window (before, a utility window
// with a transient link to a hidden leader, which desktops leave out of the task bar and
// Alt-Tab), of the fixed client size 461 x 331, without maximize, with its caption and icon,
// at the place from the settings (clamped to the screen of 1024 x 768).
void TestProgram::windowIsANormalTopLevelWindow_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QPoint>("place");
    QTest::newRow("place from the settings")
        << QByteArray("[Parameters]\nwndMain=40,50,1,1\n") << QPoint(40, 50);
    QTest::newRow("far off the screen")
        << QByteArray("[Parameters]\nwndMain=5000,5000,1,1\n") << QPoint(992, 736);
    QTest::newRow("first start") << QByteArray() << QPoint(0, 0);
}

void TestProgram::windowIsANormalTopLevelWindow()
{
    QFETCH(QByteArray, settings);
    QFETCH(QPoint, place);
    if (const QString m = Missing({"Xvfb", "xprop", "xwininfo", "xdotool"}); !m.isEmpty())
        QSKIP(qPrintable("not installed: " + m));
    VirtualScreen x;
    QVERIFY(x.Start());
    Program program;
    QVERIFY(program.Prepare(settings));
    QVERIFY(program.Start(x.Session()));
    const qulonglong id = FindWindow(x);
    QVERIFY(id != 0);

    const QString props = QString::fromLocal8Bit(x.Tool("xprop", {"-id", Hex(id)}));
    QVERIFY2(props.contains("_NET_WM_WINDOW_TYPE(ATOM) = _NET_WM_WINDOW_TYPE_NORMAL\n"), qPrintable(props));
    QVERIFY2(!props.contains("WM_TRANSIENT_FOR"), qPrintable(props));
    QVERIFY2(props.contains("_NET_WM_NAME(UTF8_STRING) = \"Quenlar User Client 1.3\""), qPrintable(props));
    QVERIFY2(props.contains("WM_CLASS(STRING) = \"qnlClientU\""), qPrintable(props));
    // The program's icon, for the task bar and Alt-Tab.
    QVERIFY2(props.contains("_NET_WM_ICON(CARDINAL) ="), qPrintable(props));
    QVERIFY2(props.contains("program specified minimum size: 461 by 331"), qPrintable(props));
    QVERIFY2(props.contains("program specified maximum size: 461 by 331"), qPrintable(props));
    // Motif hints: flags, functions, decorations. Maximize is 16 among the functions and
    // 64 among the decorations; minimize (8, 32) and close (32) stay.
    const QRegularExpressionMatch motif =
        QRegularExpression(
            "_MOTIF_WM_HINTS\\(_MOTIF_WM_HINTS\\) = (0x[0-9a-f]+), (0x[0-9a-f]+), (0x[0-9a-f]+)")
            .match(props);
    QVERIFY2(motif.hasMatch(), qPrintable(props));
    const uint functions = motif.captured(2).toUInt(nullptr, 16);
    const uint decorations = motif.captured(3).toUInt(nullptr, 16);
    QVERIFY2(!(functions & 16) && (functions & 8) && (functions & 32), qPrintable(motif.captured(0)));
    QVERIFY2(!(decorations & 64) && (decorations & 32) && (decorations & 8), qPrintable(motif.captured(0)));

    const QString info = QString::fromLocal8Bit(x.Tool("xwininfo", {"-id", Hex(id)}));
    QVERIFY2(info.contains(QStringLiteral("Absolute upper-left X:  %1\n").arg(place.x())), qPrintable(info));
    QVERIFY2(info.contains(QStringLiteral("Absolute upper-left Y:  %1\n").arg(place.y())), qPrintable(info));
    QVERIFY2(info.contains("Width: 461\n") && info.contains("Height: 331\n"), qPrintable(info));
}

// Screenshots of the offline and the online view at pixel ratios 1, 1.5 and 2
// (QT_SCALE_FACTOR), kept in the build's screenshots folder for a person to look at. The
// window and its texts grow with the ratio: the label "HOST" (black) and the display's
// first line (white) are measured. Before, the bitmap face kept its glyphs at the size of
// ratio 1 while their spacing grew.
void TestProgram::screenshotsAtPixelRatios()
{
    if (const QString m = Missing({"Xvfb", "xdotool", "xwininfo", "import"}); !m.isEmpty())
        QSKIP(qPrintable("not installed: " + m));
    TestPeer peer;
    QVERIFY(peer.Listen() != 0);
    peer.ScriptLogin("demo", "demo");
    VirtualScreen x;
    QVERIFY(x.Start());
    const QString folder = ScreenshotFolder();
    QMap<qreal, QPair<int, int>> heights;  // ratio -> label height, display line height
    for (const qreal ratio : {1.0, 1.5, 2.0}) {
        Program program;
        QVERIFY(program.Prepare("[Parameters]\nwndMain=10,10,1,1\n[Client]\nHost=127.0.0.1\nPort=" +
                                QByteArray::number(peer.Port()) + "\nLogin=demo\nPassword=?demo\n"));
        QVERIFY(program.Start(x.Session(), {{"QT_SCALE_FACTOR", QString::number(ratio)}}));
        const qulonglong id = FindWindow(x);
        QVERIFY2(id != 0, (program.Proc.readAllStandardError() + x.Proc.readAll()).constData());
        const QString info = QString::fromLocal8Bit(x.Tool("xwininfo", {"-id", Hex(id)}));
        QVERIFY2(info.contains(QStringLiteral("Width: %1\n").arg(qRound(461 * ratio))) &&
                     info.contains(QStringLiteral("Height: %1\n").arg(qRound(331 * ratio))),
                 qPrintable(info));

        const QString name = QStringLiteral("%1/window-%2x").arg(folder, QString::number(ratio));
        QTest::qWait(500);  // the first paint
        QFile::remove(name + "-offline.png");
        x.Tool("import", {"-window", Hex(id), name + "-offline.png"});
        const QImage offline(name + "-offline.png");
        QCOMPARE(offline.size(), QSize(qRound(461 * ratio), qRound(331 * ratio)));
        // "HOST" at (33, 14), 30 x 13, in the panel at the window's corner.
        const int label =
            TextHeight(offline, QRectF(33 * ratio, 14 * ratio, 30 * ratio, 13 * ratio).toRect(), false);
        // The welcome line, in the display at (160, 24), 281 wide; its first 16 pixels.
        const int line =
            TextHeight(offline, QRectF(162 * ratio, 24 * ratio, 270 * ratio, 16 * ratio).toRect(), true);
        heights[ratio] = {label, line};

        const int before = peer.ConnectionCount();
        x.Tool("xdotool", {"mousemove", "--window", Hex(id), QString::number(int(203 * ratio)),
                           QString::number(int(287 * ratio)), "click", "1"});
        QVERIFY(QTest::qWaitFor([&] { return peer.ConnectionCount() > before; }, WaitMs));
        QVERIFY(peer.WaitForReceived("demo\r", WaitMs));
        peer.Send("USA_admin:\r\nUSA_clock:\r\nUSA_echo:\r\nBCR_echo:Hello demo, what can I do for you?\r\n");
        QTest::qWait(1000);
        QFile::remove(name + "-online.png");
        x.Tool("import", {"-window", Hex(id), name + "-online.png"});
        QVERIFY(QFile::exists(name + "-online.png"));
        qInfo("%s-offline.png, %s-online.png", qPrintable(name), qPrintable(name));
    }
    const QString figures =
        QStringLiteral("label HOST: %1 / %2 / %3 px, display line: %4 / %5 / %6 px at 1 / 1.5 / 2")
            .arg(heights[1.0].first)
            .arg(heights[1.5].first)
            .arg(heights[2.0].first)
            .arg(heights[1.0].second)
            .arg(heights[1.5].second)
            .arg(heights[2.0].second);
    qInfo("%s", qPrintable(figures));
    QVERIFY2(heights[1.0].first > 0 && heights[1.0].second > 0, qPrintable(figures));
    for (const qreal ratio : {1.5, 2.0}) {
        const qreal label = qreal(heights[ratio].first) / heights[1.0].first;
        const qreal line = qreal(heights[ratio].second) / heights[1.0].second;
        // The scalable face at the same point size has capitals a little smaller than the
        // bitmap face's (8 against 9 pixels at ratio 1): within a quarter. The bitmap face
        // itself stayed at 9 pixels at every ratio.
        QVERIFY2(qAbs(label - ratio) <= 0.25 * ratio, qPrintable(figures));
        QVERIFY2(qAbs(line - ratio) <= 0.25 * ratio, qPrintable(figures));
    }
}

// The refusals of a secure server as the user sees them, at pixel ratios 1 and 2, kept in the
// screenshots folder: a changed key (the keys and the line to remove, each key whole on its
// line), and an unknown key that the user does not trust (the question, titled as the
// window, and what the display says after "Do not trust").
void TestProgram::trustRefusalsAtPixelRatios()
{
    if (const QString m = Missing({"Xvfb", "xdotool", "xwininfo", "import", "openssl"}); !m.isEmpty())
        QSKIP(qPrintable("not installed: " + m));
    TlsFixtures fx;
    if (!fx.Make()) QSKIP(qPrintable("openssl could not make the test certificates: " + fx.Problem));
    TestPeer peer;
    peer.UseTls(fx.Server(QStringLiteral("self2")));
    peer.ScriptLogin("demo", "demo");
    QVERIFY(peer.Listen() != 0);
    VirtualScreen x;
    QVERIFY(x.Start());
    const QString folder = ScreenshotFolder();
    const QByteArray settings = "[Parameters]\nwndMain=10,10,1,1\n[Client]\nHost=127.0.0.1\nPort=" +
                                QByteArray::number(peer.Port()) + "\nLogin=demo\nPassword=?demo\nTLS=1\n";
    for (const qreal ratio : {1.0, 2.0}) {
        for (const bool pinned : {true, false}) {
            Program program;
            QVERIFY(program.Prepare(settings + (pinned ? "[TrustedKeys]\n127.0.0.1:" + QByteArray::number(peer.Port()) +
                                                             "=" + fx.Pin(QStringLiteral("self")) + "\n"
                                                       : QByteArray())));
            QVERIFY(program.Start(x.Session(), {{"QT_SCALE_FACTOR", QString::number(ratio)}}));
            const qulonglong id = FindWindow(x);
            QVERIFY(id != 0);
            QTest::qWait(500);  // the first paint
            const int before = peer.HandshakesStarted();
            x.Tool("xdotool", {"mousemove", "--window", Hex(id), QString::number(int(203 * ratio)),
                               QString::number(int(287 * ratio)), "click", "1"});
            QVERIFY(QTest::qWaitFor([&] { return peer.HandshakesStarted() > before; }, WaitMs));
            const QString name = QStringLiteral("%1/%2-%3x").arg(folder, pinned ? "changed-key" : "not-trusted",
                                                                  QString::number(ratio));
            if (!pinned) {
                // The question: the visible window of the program's title that is not the main one.
                qulonglong dialog = 0;
                QVERIFY(QTest::qWaitFor(
                    [&] {
                        for (const QByteArray& w : x.Tool("xdotool", {"search", "--onlyvisible", "--name",
                                                                       "^Quenlar User Client 1\\.3$"})
                                                       .trimmed()
                                                       .split('\n'))
                            if (w.toULongLong() != 0 && w.toULongLong() != id) dialog = w.toULongLong();
                        return dialog != 0;
                    },
                    WaitMs));
                QTest::qWait(500);
                QFile::remove(name + "-question.png");
                x.Tool("import", {"-window", Hex(dialog), name + "-question.png"});
                x.Tool("xdotool", {"windowfocus", "--sync", Hex(dialog), "key", "Escape"});
                QVERIFY(QTest::qWaitFor(
                    [&] {
                        return !x.Tool("xdotool", {"search", "--onlyvisible", "--name", "^Quenlar User Client 1\\.3$"})
                                    .trimmed()
                                    .contains('\n');
                    },
                    WaitMs));
            }
            QTest::qWait(1500);  // the display's paint after the refusal
            QFile::remove(name + ".png");
            x.Tool("import", {"-window", Hex(id), name + ".png"});
            QVERIFY(QFile::exists(name + ".png"));
            qInfo("%s.png", qPrintable(name));
            QCOMPARE(peer.ConnectionCount(), 0);  // nothing of the client's came through
        }
    }
}

// A bot's message that arrives while the window is not the active one makes the program
// ask the window manager for attention: the _NET_WM_STATE request to add
// _NET_WM_STATE_DEMANDS_ATTENTION that a task bar shows. Without a window manager the
// request is seen by listening on the root window (xev).
void TestProgram::attentionWhileInactive()
{
    if (const QString m = Missing({"Xvfb", "xdotool", "xev", "stdbuf", "xlogo"}); !m.isEmpty())
        QSKIP(qPrintable("not installed: " + m));
    TestPeer peer;
    QVERIFY(peer.Listen() != 0);
    peer.ScriptLogin("demo", "demo");
    VirtualScreen x;
    QVERIFY(x.Start());
    Program program;
    QVERIFY(program.Prepare("[Client]\nHost=127.0.0.1\nPort=" + QByteArray::number(peer.Port()) +
                            "\nLogin=demo\nPassword=?demo\n"));
    QVERIFY(program.Start(x.Session()));
    const qulonglong id = FindWindow(x);
    QVERIFY(id != 0);
    x.Tool("xdotool", {"mousemove", "--window", Hex(id), "203", "287", "click", "1"});
    QVERIFY(peer.WaitForConnection(WaitMs));
    QVERIFY(peer.WaitForReceived("demo\r", WaitMs));
    peer.Send("USA_echo:\r\n");
    // The user works in another program's window.
    QProcess elsewhere;
    const QProcessEnvironment env = x.Session();
    elsewhere.setProcessEnvironment(env);
    EndWithTheTest(elsewhere);
    elsewhere.start(QStringLiteral("xlogo"), {"-geometry", "100x100+800+600"});
    QVERIFY(elsewhere.waitForStarted(WaitMs));
    qulonglong other = 0;
    QVERIFY(QTest::qWaitFor(
        [&] {
            other = x.Tool("xdotool", {"search", "--onlyvisible", "--class", "xlogo"})
                        .trimmed()
                        .split('\n')
                        .first()
                        .toULongLong();
            return other != 0;
        },
        WaitMs));
    x.Tool("xdotool", {"windowfocus", "--sync", Hex(other)});
    x.Tool("xdotool", {"mousemove", "850", "650"});
    QTest::qWait(500);

    QProcess xev;
    xev.setProcessEnvironment(env);
    EndWithTheTest(xev);
    QByteArray seen;
    connect(&xev, &QProcess::readyReadStandardOutput, this, [&] { seen += xev.readAllStandardOutput(); });
    // Line by line: xev's output into a pipe would wait in its buffer.
    xev.start(QStringLiteral("stdbuf"), {"-oL", "xev", "-root", "-event", "structure"});
    QVERIFY(xev.waitForStarted(WaitMs));
    QTest::qWait(1000);
    QVERIFY2(!seen.contains("ClientMessage"), seen.constData());  // nothing asked before
    peer.Send("BCR_echo:are you there?\r\n");
    // The event's lines up to its message type are read before it is looked at.
    const bool asked = QTest::qWaitFor(
        [&] {
            const qsizetype at = seen.indexOf("ClientMessage");
            const qsizetype type = at < 0 ? -1 : seen.indexOf("message_type", at);
            return type > at && seen.indexOf('\n', type) > type;
        },
        WaitMs);
    xev.kill();
    xev.waitForFinished(WaitMs);
    elsewhere.kill();
    elsewhere.waitForFinished(WaitMs);
    QVERIFY2(asked, seen.constData());
    QVERIFY2(seen.contains("message_type 0x") && seen.contains("(_NET_WM_STATE)"), seen.constData());
    QVERIFY2(seen.contains(QByteArray("window 0x") + QByteArray::number(id, 16) + ",\n    message_type"),
             seen.constData());
}

// The window shows whatever the desktop's session bus does, and the program starts no bus of
// its own. Before, a bus that took connections but never answered held the window back for
// 40 s in some starts (Qt waits on it while the window is made), and with no bus at all the
// D-Bus library started a daemon through the X display, one more per start, which outlived
// the program (it left its address in the home folder's .dbus/session-bus).
void TestProgram::windowShowsWhateverTheSessionBusDoes_data()
{
    QTest::addColumn<QString>("bus");
    QTest::newRow("no bus") << "none";
    QTest::newRow("a bus that never answers") << "silent";
    QTest::newRow("a bus that answers") << "live";
}

void TestProgram::windowShowsWhateverTheSessionBusDoes()
{
    QFETCH(QString, bus);
    if (const QString m = Missing({"Xvfb", "xdotool"}); !m.isEmpty())
        QSKIP(qPrintable("not installed: " + m));
    QTemporaryDir home;
    QVERIFY(home.isValid());
    VirtualScreen x;
    QVERIFY(x.Start());
    QProcessEnvironment env = x.Session();
    env.insert(QStringLiteral("HOME"), home.path());
    QProcess daemon;
    int listener = -1;
    const QString socket = x.Runtime.filePath(QStringLiteral("bus"));
    if (bus == "none") {
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    } else if (bus == "silent") {
        // Takes connections into its queue and never reads them, as a stopped daemon does.
        listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(socket);
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        QVERIFY(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0);
        QVERIFY(::listen(listener, 64) == 0);
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), "unix:path=" + socket);
    } else {
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
            QSKIP("not installed: dbus-daemon");
        EndWithTheTest(daemon);
        daemon.start(QStringLiteral("dbus-daemon"),
                     {QStringLiteral("--session"), QStringLiteral("--nofork"),
                      QStringLiteral("--print-address=1"), QStringLiteral("--address=unix:path=") + socket});
        QVERIFY(QTest::qWaitFor([&] { return daemon.canReadLine(); }, WaitMs));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   QString::fromLocal8Bit(daemon.readLine().trimmed()));
    }
    Program program;
    QVERIFY(program.Prepare(QByteArray()));
    program.Proc.setProcessChannelMode(QProcess::SeparateChannels);
    QVERIFY(program.Start(env));
    const qulonglong id = FindWindow(x);
    const QByteArray errors = program.Proc.readAllStandardError();
    if (listener >= 0) ::close(listener);
    QVERIFY2(id != 0, errors.constData());
    QCOMPARE(errors.contains("the session bus does not answer"), bus == "silent");
    QVERIFY2(!QDir(home.filePath(QStringLiteral(".dbus/session-bus"))).exists(), "a bus was started");
    program.Proc.kill();
    program.Proc.waitForFinished(WaitMs);
    daemon.terminate();
    daemon.waitForFinished(WaitMs);
}

// A termination request (SIGTERM, SIGINT, SIGHUP) ends the program at once: a box that is
// open closes, the settings are saved once, a failure goes to standard error, not into a
// new box. Before, with a settings file that could not be written, each SIGTERM only closed
// one box (three were needed) and one run needed SIGKILL.
void TestProgram::terminationRequestEndsTheProgram_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("situation");
    for (const auto& [name, number] :
         {std::pair{"SIGTERM", SIGTERM}, std::pair{"SIGINT", SIGINT}, std::pair{"SIGHUP", SIGHUP}}) {
        QTest::addRow("%s, box at start", name) << number << "box at start";
        QTest::addRow("%s, save fails", name) << number << "save fails";
        QTest::addRow("%s, all well", name) << number << "all well";
    }
}

void TestProgram::terminationRequestEndsTheProgram()
{
    QFETCH(int, signal);
    QFETCH(QString, situation);
    Program program;
    const QByteArray settings = situation == "box at start"
                                    ? QByteArray("[Client]\nHost=kept\n\0notes", 25)  // not read, so a box
                                    : QByteArray("[Client]\nHost=h.example\nPort=7\n");
    QVERIFY(program.Prepare(settings));
    program.Proc.setProcessChannelMode(QProcess::SeparateChannels);
    QVERIFY(program.Start(QProcessEnvironment::systemEnvironment(), {{"QT_QPA_PLATFORM", "offscreen"}}));
    if (situation == "box at start") {
        QTest::qWait(1500);  // the box is open
    } else {
        QVERIFY(QTest::qWaitFor([&] { return program.Settings().contains("HeartBeat=10"); }, WaitMs));
        if (situation == "save fails") {
            QVERIFY(QFile::remove(program.Ini));
            QVERIFY(QDir().mkpath(program.Ini));
        }
    }
    QCOMPARE(program.Proc.state(), QProcess::Running);
    ::kill(static_cast<pid_t>(program.Proc.processId()), signal);
    QVERIFY2(program.Proc.waitForFinished(10000), "one termination request must end the program");
    QCOMPARE(program.Proc.exitStatus(), QProcess::NormalExit);
    const QByteArray errors = program.Proc.readAllStandardError();
    if (situation == "box at start") {
        QCOMPARE(program.Proc.exitCode(), 0);
        QCOMPARE(program.Settings(), settings);  // left as it was
    } else if (situation == "save fails") {
        QCOMPARE(program.Proc.exitCode(), 1);
        QVERIFY2(errors.contains("qnlClientU: Unable to write to " + QFile::encodeName(program.Ini) +
                                 ": it is not a plain file\n"),
                 errors.constData());
        QCOMPARE(errors.count("Unable to write"), 1);  // saved once
    } else {
        QCOMPARE(program.Proc.exitCode(), 0);
        QVERIFY(program.Settings().contains("Host=h.example\n"));
        QVERIFY2(!errors.contains("Unable"), errors.constData());
    }
}

// A name server that never answers: the program, asked to end while it looks a name up,
// saves its settings and ends at once. Before, its main thread waited in Qt's lookup pool
// for the system resolver to give up (minutes), and a second start meanwhile ran two
// instances on one settings file. The program runs in a private mount namespace whose
// resolver asks a silent server of the test's; the termination request closes the window
// as the user would.
void TestProgram::endsAtOnceWhileALookupHangs()
{
    if (const QString m = Missing({"Xvfb", "xdotool"}); !m.isEmpty())
        QSKIP(qPrintable("not installed: " + m));
    SilentNameServer server;
    QString why;
    if (!server.Start(&why)) QSKIP(qPrintable(why));
    VirtualScreen x;
    QVERIFY(x.Start());
    Program program;
    QVERIFY(program.Prepare("[Client]\nHost=slow-name.example\nPort=4000\nLogin=demo\nPassword=?demo\n"));
    program.Proc.setProcessChannelMode(QProcess::SeparateChannels);
    QVERIFY(program.StartThrough(server.Command(), server.Arguments(), x.Session()));
    const qulonglong id = FindWindow(x);
    QVERIFY(id != 0);
    x.Tool("xdotool", {"mousemove", "--window", Hex(id), "203", "287", "click", "1"});
    QVERIFY2(QTest::qWaitFor([&] { return server.Asked("slow-name.example"); }, WaitMs),
             "the program must ask the name server");
    QTest::qWait(500);  // the lookup hangs
    // Gone, so that the save on the way out has to write it again (an unchanged file is left
    // as it is).
    QVERIFY(QFile::remove(program.Ini));
    QElapsedTimer clock;
    clock.start();
    ::kill(static_cast<pid_t>(program.Proc.processId()), SIGTERM);
    // Far below the minutes the resolver waits: the program does not wait for it.
    QVERIFY2(program.Proc.waitForFinished(10000), "the program must end while its lookup hangs");
    qInfo("ended %lld ms after the termination request", static_cast<long long>(clock.elapsed()));
    QCOMPARE(program.Proc.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.Proc.exitCode(), 0);
    QVERIFY(QFile::exists(program.Ini));  // saved on the way out
    QVERIFY(program.Settings().contains("Host=slow-name.example\n"));
}

QTEST_GUILESS_MAIN(TestProgram)
#include "tst_Program.moc"
