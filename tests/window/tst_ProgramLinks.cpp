// SPDX-License-Identifier: MIT
// Links in the display as the user meets them: the program on a virtual X server (Xvfb),
// logged in to the tests' peer over loopback, with the desktop's opener replaced by a recorder
// that the test puts first in PATH (an "xdg-open" that writes its arguments to a file). A link
// is found on the screen by its underline (white under white text, on the display's blue) and
// clicked there; the keyboard takes Ctrl+L, Tab and Enter; strace watches the program's
// connections while links are shown and pointed at. Screenshots of a line with links and of
// the context menu on one, at pixel ratios 1 and 2, go to the screenshots folder. Skips, with
// a message, where Xvfb, xdotool, ImageMagick's import or strace are missing; scripts/deps
// installs them.
#include "ChildProcess.h"
#include "OpenerRecorder.h"
#include "TestPeer.h"
#include "VirtualScreen.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

#include <csignal>

namespace {

constexpr int WaitMs = 20000;  // generous: CI machines are small and loaded
// The display's place in the window (logical pixels): the form's Memo2.
const QRect DisplayArea(160, 24, 281, 209);

QString Missing(const QStringList& Tools)
{
    QStringList missing;
    for (const QString& t : Tools)
        if (QStandardPaths::findExecutable(t).isEmpty()) missing << t;
    return missing.join(QStringLiteral(", "));
}

bool White(const QImage& Image, int X, int Y)
{
    const QColor c = Image.pixelColor(X, Y);
    return c.red() > 200 && c.green() > 200 && c.blue() > 200;
}

// An underline in Area of Image (device pixels): the lowest row with a run of white at least
// MinRun long under white text (a dash stands alone); its middle, or nothing.
std::optional<QPoint> LowestUnderline(const QImage& Image, const QRect& Area, int MinRun)
{
    for (int y = Area.bottom(); y >= Area.top() + 10; --y) {
        int run = 0;
        for (int x = Area.left(); x <= Area.right() + 1; ++x) {
            if (x <= Area.right() && White(Image, x, y)) {
                ++run;
                continue;
            }
            if (run >= MinRun) {
                int inked = 0;
                for (int cx = x - run; cx < x; ++cx)
                    for (int cy = y - 10; cy <= y - 2; ++cy)
                        if (White(Image, cx, cy)) {
                            ++inked;
                            break;
                        }
                if (inked * 3 >= run) return QPoint(x - run / 2, y);
            }
            run = 0;
        }
    }
    return std::nullopt;
}

// The lowest row of Area that holds text: the bottom of the last line.
int LastTextRow(const QImage& Image, const QRect& Area)
{
    for (int y = Area.bottom(); y >= Area.top(); --y)
        for (int x = Area.left(); x <= Area.right(); ++x)
            if (White(Image, x, y)) return y;
    return -1;
}

// The program on a screen of the test's, logged in to a peer of the test's, with the opener
// replaced by the recorder.
class LinkSession {
public:
    ~LinkSession()
    {
        // Through a wrapper (strace) the program is the wrapper's child: it is asked to end first,
        // and the wrapper ends with it.
        if (Wrapped_ && Proc.state() != QProcess::NotRunning) {
            QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(Proc.processId()));
            if (children.open(QIODevice::ReadOnly))
                for (const QByteArray& pid : children.readAll().split(' '))
                    if (pid.trimmed().toInt() > 0) ::kill(pid.trimmed().toInt(), SIGTERM);
            Proc.waitForFinished(WaitMs);
        }
        StopProcess(Proc);
    }

    // Starts the program at pixel ratio Ratio, through Wrapper (with its arguments) when given,
    // and logs it in.
    bool Start(qreal Ratio, const QStringList& Wrapper = {})
    {
        Ratio_ = Ratio;
        Wrapped_ = !Wrapper.isEmpty();
        // Room beside the window at ratio 2 for its context menu.
        if (!Dir.isValid() || !X.Start(QStringLiteral("1600x1000x24"))) return false;
        Peer.Listen();
        Peer.ScriptLogin("demo", "demo");
        if (!Opener.Install(Dir.path())) return false;
        const QString ini = Dir.filePath(QStringLiteral("qnlClientU.ini"));
        {
            QFile f(ini);
            if (!f.open(QIODevice::WriteOnly)) return false;
            f.write("[Parameters]\nwndMain=10,10,1,1\n[Client]\nHost=127.0.0.1\nPort=" +
                    QByteArray::number(Peer.Port()) +
                    "\nLogin=demo\nPassword=?demo\nPasswordStore=file\nNotify=0\n");
        }
        QProcessEnvironment env = X.Session();
        Opener.Apply(env);
        env.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::number(Ratio));
        Proc.setProcessEnvironment(env);
        Proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        EndWithTheTest(Proc);
        const QStringList args{QStringLiteral(QNL_CLIENT_PROGRAM), QStringLiteral("--settings"), ini};
        if (Wrapper.isEmpty())
            Proc.start(args.front(), args.mid(1));
        else
            Proc.start(Wrapper.front(), Wrapper.mid(1) + args);
        if (!Proc.waitForStarted(WaitMs)) return false;
        (void)QTest::qWaitFor(
            [&] {
                const QByteArray out =
                    X.Tool(QStringLiteral("xdotool"),
                           {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                            QStringLiteral("--name"), QStringLiteral("^Quenlar User Client 1\\.3$")});
                Window = QStringLiteral("0x%1").arg(out.trimmed().split('\n').first().toULongLong(), 0, 16);
                return Window != QLatin1String("0x0");
            },
            WaitMs);
        if (Window == QLatin1String("0x0")) return false;
        QTest::qWait(500);  // the first paint
        Focus();
        const int before = Peer.ConnectionCount();
        Click(QPoint(203, 287));  // connect
        if (!QTest::qWaitFor([&] { return Peer.ConnectionCount() > before; }, WaitMs)) return false;
        if (!Peer.WaitForReceived("demo\r", WaitMs)) return false;
        Peer.Send("USA_echo:\r\n");
        QTest::qWait(500);
        return true;
    }

    void Focus()
    {
        X.Tool(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), Window});
    }
    // A bot's line, shown once the next screenshot is taken.
    void Say(const QByteArray& Line)
    {
        Peer.Send("BCR_echo:" + Line + "\r\n");
        QTest::qWait(700);
    }
    // The window as it is shown, in device pixels.
    QImage Shot(const QString& Name = QString())
    {
        const QString file = Name.isEmpty() ? Dir.filePath(QStringLiteral("shot.png")) : Name;
        QFile::remove(file);
        X.Tool(QStringLiteral("import"), {QStringLiteral("-window"), Window, file});
        return QImage(file);
    }
    // The whole screen around the window (a menu is a window of its own).
    void ScreenShot(const QString& Name)
    {
        QFile::remove(Name);
        const QString size = QStringLiteral("%1x%2+0+0").arg(int(620 * Ratio_)).arg(int(360 * Ratio_));
        X.Tool(QStringLiteral("import"),
               {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("-crop"), size, Name});
    }
    QRect Display() const
    {
        return QRectF(DisplayArea.x() * Ratio_, DisplayArea.y() * Ratio_, DisplayArea.width() * Ratio_,
                      DisplayArea.height() * Ratio_)
            .toRect();
    }
    // Presses Button at Point of the window (logical pixels; device pixels with Device).
    void Click(QPoint Point, bool Device = false, int Button = 1)
    {
        if (!Device) Point = (QPointF(Point) * Ratio_).toPoint();
        X.Tool(QStringLiteral("xdotool"),
               {QStringLiteral("mousemove"), QStringLiteral("--window"), Window, QString::number(Point.x()),
                QString::number(Point.y()), QStringLiteral("click"), QString::number(Button)});
    }
    void Keys(const QStringList& Keys)
    {
        Focus();
        X.Tool(QStringLiteral("xdotool"),
               QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("100")} + Keys);
    }
    // What the opener was given since the last call, one argument a line.
    QStringList TakeOpened(int WaitForMs) { return Opener.Take(WaitForMs); }
    // The underline of the newest line's link, in device pixels.
    std::optional<QPoint> NewestLink()
    {
        const QImage shot = Shot();
        const QRect area = Display();
        const int bottom = LastTextRow(shot, area);
        if (bottom < 0) return std::nullopt;
        // The newest line only: its underline lies a pixel or two below its baseline.
        const QRect band(area.left(), bottom - int(10 * Ratio_), area.width(), int(14 * Ratio_));
        return LowestUnderline(shot, band & area, int(12 * Ratio_));
    }

    QTemporaryDir Dir;
    VirtualScreen X;
    TestPeer Peer;
    QProcess Proc;
    QString Window = QStringLiteral("0x0");
    OpenerRecorder Opener;

private:
    qreal Ratio_ = 1;
    bool Wrapped_ = false;
};

QString ScreenshotFolder()
{
    const QString folder = QStringLiteral(QNL_SCREENSHOT_DIR);
    QDir().mkpath(folder);
    return folder;
}

}  // namespace

class TestProgramLinks : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void clickOpensExactlyWhatIsShown_data();
    void clickOpensExactlyWhatIsShown();
    void keyboardOpensTheNewestLink();
    void contextMenuOpensTheLinkUnderThePointer();
    void displayingLinksMakesNoConnection();
    void screenshotsAtPixelRatios();

private:
    LinkSession Session_;
};

void TestProgramLinks::initTestCase()
{
    if (const QString m = Missing({"Xvfb", "xdotool", "import"}); !m.isEmpty())
        QSKIP(qPrintable("not installed: " + m));
    QVERIFY(Session_.Start(1));
}

// Each row: a bot's line; the newest line's link is clicked where it is underlined, or, where
// none should be, the line is clicked all along. What the opener was given.
void TestProgramLinks::clickOpensExactlyWhatIsShown_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("opened");
    QTest::newRow("https") << QByteArray("built: https://example.org/b/42?x=1.")
                           << "https://example.org/b/42?x=1";
    QTest::newRow("www name") << QByteArray("docs: (www.example.org/docs)") << "https://www.example.org/docs";
    // "аpple.com" with a Cyrillic "а": shown and opened in its ASCII form.
    QTest::newRow("cyrillic look-alike")
        << QString::fromUtf8("log in: https://\xD0\xB0pple.com/login").toUtf8()
        << "https://xn--pple-43d.com/login";
    QTest::newRow("javascript") << QByteArray("javascript:alert(1)") << QString();
    QTest::newRow("file") << QByteArray("file:///etc/passwd") << QString();
    QTest::newRow("data") << QByteArray("data:text/html,<script>alert(1)</script>") << QString();
}

void TestProgramLinks::clickOpensExactlyWhatIsShown()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, opened);
    Session_.Say(line);
    const std::optional<QPoint> link = Session_.NewestLink();
    if (opened.isEmpty()) {
        QVERIFY2(!link, "a link is underlined");
        // Clicked all along the line: nothing is opened.
        const QImage shot = Session_.Shot();
        const int y = LastTextRow(shot, Session_.Display()) - 5;
        for (int x = Session_.Display().left() + 4; x < Session_.Display().right(); x += 24) {
            Session_.Click(QPoint(x, y), true);
            QTest::qWait(150);
        }
        QCOMPARE(Session_.TakeOpened(1500), QStringList());
        return;
    }
    QVERIFY2(link, "no link underlined in the newest line");
    Session_.Click(*link - QPoint(0, 3), true);
    QCOMPARE(Session_.TakeOpened(WaitMs), QStringList{opened});
}

// Ctrl+L takes the keyboard to the newest link, Enter opens it; Shift+Tab goes to the link
// before, across lines.
void TestProgramLinks::keyboardOpensTheNewestLink()
{
    Session_.Say("older: https://a.example.org/1");
    Session_.Say("newer: https://b.example.org/2 and www.c.example.org/3.");
    Session_.Keys({"ctrl+l", "Return"});
    QCOMPARE(Session_.TakeOpened(WaitMs), QStringList{"https://www.c.example.org/3"});
    Session_.Keys({"ctrl+l", "shift+Tab", "Return"});
    QCOMPARE(Session_.TakeOpened(WaitMs), QStringList{"https://b.example.org/2"});
    Session_.Keys({"ctrl+l", "shift+Tab", "shift+Tab", "Return"});
    QCOMPARE(Session_.TakeOpened(WaitMs), QStringList{"https://a.example.org/1"});
    // Escape leaves the links: Enter opens nothing then.
    Session_.Keys({"ctrl+l", "Escape", "Return"});
    QCOMPARE(Session_.TakeOpened(1500), QStringList());
}

// The context menu on a link: "Open link" (its mnemonic O) opens the link under the pointer.
void TestProgramLinks::contextMenuOpensTheLinkUnderThePointer()
{
    Session_.Say("menu: https://menu.example.org/x");
    const std::optional<QPoint> link = Session_.NewestLink();
    QVERIFY2(link, "no link underlined in the newest line");
    Session_.Click(*link - QPoint(0, 3), true, 3);
    QTest::qWait(500);
    Session_.Keys({"o"});
    QCOMPARE(Session_.TakeOpened(WaitMs), QStringList{"https://menu.example.org/x"});
}

// Links are shown and pointed at (their tooltip) while strace watches every connect(): none is
// made from the moment the lines arrive, and none ever but to the peer and the X server.
void TestProgramLinks::displayingLinksMakesNoConnection()
{
    if (const QString m = Missing({"strace"}); !m.isEmpty()) QSKIP(qPrintable("not installed: " + m));
    LinkSession session;
    QTemporaryDir dir;
    const QString trace = dir.filePath(QStringLiteral("connect.trace"));
    QVERIFY(session.Start(1, {QStringLiteral("strace"), QStringLiteral("-f"), QStringLiteral("-qq"),
                              QStringLiteral("-e"), QStringLiteral("trace=connect"), QStringLiteral("-o"),
                              trace}));
    const auto traced = [&] {
        QFile f(trace);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    };
    const qsizetype before = traced().size();
    QVERIFY2(before > 0, "strace wrote nothing");
    session.Say("https://links.example.org/a http://plain.example.net:8080/b www.name.example.com/c");
    session.Say(
        QString::fromUtf8("https://\xD0\xB0pple.com/ "
                          "https://\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x80.\xD1\x80\xD1\x84/")
            .toUtf8());
    const std::optional<QPoint> link = session.NewestLink();
    QVERIFY2(link, "no link underlined");
    // Pointed at: the hand and the tooltip with the host's own letters.
    session.X.Tool(QStringLiteral("xdotool"),
                   {QStringLiteral("mousemove"), QStringLiteral("--window"), session.Window,
                    QString::number(link->x()), QString::number(link->y() - 3)});
    QTest::qWait(2500);
    const QString after = traced().mid(before);
    QVERIFY2(!after.contains(QLatin1String("connect(")), qPrintable(after));
    // The whole run: the peer on 127.0.0.1 and local sockets only; no name lookup.
    for (const QString& line : traced().split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (!line.contains(QLatin1String("connect("))) continue;
        if (line.contains(QLatin1String("AF_INET"))) {
            QVERIFY2(line.contains(QLatin1String("AF_INET,")) &&
                         line.contains(QStringLiteral("htons(%1)").arg(session.Peer.Port())) &&
                         line.contains(QLatin1String("inet_addr(\"127.0.0.1\")")),
                     qPrintable(line));
        }
        QVERIFY2(!line.contains(QLatin1String("nscd")) && !line.contains(QLatin1String("resolve")),
                 qPrintable(line));
    }
}

// A line with links, and the context menu on one, at pixel ratios 1 and 2.
void TestProgramLinks::screenshotsAtPixelRatios()
{
    const QString folder = ScreenshotFolder();
    for (const qreal ratio : {1.0, 2.0}) {
        LinkSession session;
        QVERIFY(session.Start(ratio));
        session.Say("Build 42 is done: https://ci.example.org/b/42 (log: www.example.org/log/42).");
        session.Say(QString::fromUtf8("Sign in at https://\xD0\xB0pple.com/login, then see "
                                      "https://en.wikipedia.org/wiki/Foo_(bar).")
                        .toUtf8());
        const QString name = QStringLiteral("%1/links-%2x").arg(folder, QString::number(ratio));
        const QImage shot = session.Shot(name + ".png");
        QVERIFY(!shot.isNull());
        QVERIFY2(LowestUnderline(shot, session.Display(), int(12 * ratio)), "no link underlined");
        const std::optional<QPoint> link = session.NewestLink();
        QVERIFY(link);
        session.Click(*link - QPoint(0, int(3 * ratio)), true, 3);
        QTest::qWait(800);
        session.ScreenShot(name + "-menu.png");
        QVERIFY(QFile::exists(name + "-menu.png"));
        session.Keys({"Escape"});
        qInfo("%s.png, %s-menu.png", qPrintable(name), qPrintable(name));
    }
}

QTEST_GUILESS_MAIN(TestProgramLinks)
#include "tst_ProgramLinks.moc"
