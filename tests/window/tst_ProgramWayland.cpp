// SPDX-License-Identifier: MIT
// The program on Wayland, under a real compositor: weston on a virtual X screen (see
// WestonSession.h), the program on Qt's "wayland" platform. What a user does there is done the
// same way: clicks on Qt's title bar and weston's own key bindings. The program survives every
// request of the compositor (before, a maximize ended it with a protocol error, exit status 1,
// its settings not saved), shows its form whole at its fixed size, tells its app id and shows
// its icon, still logs in afterwards and keeps the place in its settings file. Screenshots of
// each state go to the build's screenshots folder. Skips, with a message, where weston or the
// X tools are missing or weston cannot start; scripts/deps installs them.
#include "ChildProcess.h"
#include "DemoServerProcess.h"
#include "WestonSession.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <memory>

namespace {

constexpr int WaitMs = WestonSession::WaitMs;
const QSize FormSize(461, 331);  // the window's fixed client size
const QRgb FormBlue = qRgb(0x00, 0x80, 0xFF);
// Qt's own title bar on Wayland: 30 pixels high, 3-pixel borders; the window's icon 22 pixels
// square 8 pixels from the left, 4 from the top; the maximize button, 18 pixels square, the
// second from the right, its right edge 31 pixels from the window's.
constexpr int TitleHeight = 30;
constexpr int Border = 3;
const QRect IconInTitle(8, 4, 22, 22);
constexpr int MaximizeFromRight = 40;  // the button's middle
// Pixels of the form that may differ between two screenshots of it: a blinking caret, a focus
// mark. A part left unpainted is thousands.
constexpr int CaretPixels = 200;

// The part of Screen that shows the form's blue: the window's client area, as the form's
// background fills it. Empty when none shows.
QRect BlueArea(const QImage& Screen)
{
    const QImage image = Screen.convertToFormat(QImage::Format_RGB32);
    int left = image.width(), top = image.height(), right = -1, bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if ((line[x] & 0xFFFFFF) == (FormBlue & 0xFFFFFF)) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    }
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

// The form inside a client area: in the middle of it.
QRect FormIn(const QRect& Area)
{
    return QRect(Area.topLeft() +
                     QPoint((Area.width() - FormSize.width()) / 2, (Area.height() - FormSize.height()) / 2),
                 FormSize);
}

// How many pixels of two images of the same size differ.
int Differences(const QImage& A, const QImage& B)
{
    if (A.size() != B.size()) return A.width() * A.height();
    const QImage a = A.convertToFormat(QImage::Format_RGB32);
    const QImage b = B.convertToFormat(QImage::Format_RGB32);
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if ((a.pixel(x, y) & 0xFFFFFF) != (b.pixel(x, y) & 0xFFFFFF)) ++n;
    return n;
}

}  // namespace

class TestProgramWayland : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void appIdAndIcon();
    void compositorRequests_data();
    void compositorRequests();
    void logsInAfterwards();
    void settingsSavedOnClose();

private:
    // Waits until the screen shows the window in State ("normal", "maximized",
    // "fullscreen"): its client area, and the form whole in the middle of it, as at the
    // start. False, with Why, when it did not come.
    bool WaitForState(const QString& State, QString* Why);
    QByteArray ClientErrors() const;

    std::unique_ptr<WestonSession> Session;
    DemoServerProcess Server;
    QTemporaryDir Dir;
    QString Ini;
    QProcess Client;
    QImage Form;  // the form as it first showed
    QRect Area;   // the client area now
    // The place in the settings file, which the program cannot know on Wayland.
    const QByteArray Place = "wndMain=40,50,1,1\n";
};

void TestProgramWayland::initTestCase()
{
    if (const QString m = WestonSession::Missing(); !m.isEmpty()) QSKIP(qPrintable("not installed: " + m));
    Session = std::make_unique<WestonSession>();
    QString why;
    if (!Session->Start(&why)) QSKIP(qPrintable(why));
    QVERIFY(Server.Start());
    QVERIFY(Dir.isValid());

    // The program file in a folder of its own, so its settings file (beside it) is the test's.
    const QString program = Dir.filePath(QStringLiteral("qnlClientU"));
    Ini = Dir.filePath(QStringLiteral("qnlClientU.ini"));
    QVERIFY(QFile::copy(QStringLiteral(QNL_CLIENT_PROGRAM), program));
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile ini(Ini);
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[Parameters]\n" + Place + "[Client]\nHost=127.0.0.1\nPort=" + QByteArray::number(Server.Port) +
              "\nLogin=demo\nPassword=?demo\nPasswordStore=file\n");
    ini.close();

    QProcessEnvironment env = Session->ClientEnvironment();
    // The requests the program sends to the compositor, for the app id.
    env.insert(QStringLiteral("WAYLAND_DEBUG"), QStringLiteral("client"));
    // In the sanitizer build: libwayland-client keeps objects of the connection to the end of
    // the process, which the leak check would take for the program's own leaks.
    QFile suppressions(Dir.filePath(QStringLiteral("lsan.supp")));
    QVERIFY(suppressions.open(QIODevice::WriteOnly));
    suppressions.write("leak:libwayland-client.so\n");
    suppressions.close();
    const QString lsan = env.value(QStringLiteral("LSAN_OPTIONS"));
    env.insert(QStringLiteral("LSAN_OPTIONS"), (lsan.isEmpty() ? QString() : lsan + ':') +
                                                   QStringLiteral("suppressions=") + suppressions.fileName());
    // And Mesa's software OpenGL driver, which Qt's Wayland client loads for its EGL integration
    // (the widgets draw into shared memory all the same), keeps a block of 128 bytes to the end
    // and is unloaded before the leak check, which then cannot name it to suppress it: the
    // program on Wayland is checked for memory errors here, its leaks by the tests on the other
    // platforms.
    if (const QString asan = env.value(QStringLiteral("ASAN_OPTIONS")); !asan.isEmpty())
        env.insert(QStringLiteral("ASAN_OPTIONS"), asan + QStringLiteral(":detect_leaks=0"));
    Client.setProcessEnvironment(env);
    Client.setStandardOutputFile(Dir.filePath(QStringLiteral("client.out")));
    Client.setStandardErrorFile(Dir.filePath(QStringLiteral("client.err")));
    EndWithTheTest(Client);
    Client.start(program, {});
    QVERIFY(Client.waitForStarted(WaitMs));

    QVERIFY(QTest::qWaitFor([&] { return BlueArea(Session->Screen()).size() == FormSize; }, WaitMs));
    Area = BlueArea(Session->Screen());
    // A click on a bare part of the form makes the window the active one (weston's keyboard
    // focus, for its bindings); then the pointer goes to the screen's corner, off the form.
    Session->Click(Area.right() - 10, Area.top() + 10);
    Session->Click(5, WestonSession::Height - 5);
    QTest::qWait(500);
    Form = Session->Screen().copy(Area);
    QVERIFY(!Form.isNull());
}

void TestProgramWayland::cleanupTestCase()
{
    if (Client.state() != QProcess::NotRunning) {
        Client.kill();
        Client.waitForFinished(WaitMs);
    }
    Session.reset();
}

QByteArray TestProgramWayland::ClientErrors() const
{
    QFile f(Dir.filePath(QStringLiteral("client.err")));
    if (!f.open(QIODevice::ReadOnly)) return {};
    // Not the protocol log: the lines a failure would be told by.
    QByteArray errors;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (!line.startsWith('[') && !line.trimmed().isEmpty()) errors += line + '\n';
    return errors.right(4000);
}

bool TestProgramWayland::WaitForState(const QString& State, QString* Why)
{
    QImage screen;
    const bool shown = QTest::qWaitFor(
        [&] {
            screen = Session->Screen();
            Area = BlueArea(screen);
            if (State == "normal") return Area.size() == FormSize;
            if (State == "fullscreen")
                return Area == QRect(0, 0, WestonSession::Width, WestonSession::Height);
            // Maximized: the whole width between the borders, under weston's panel.
            return Area.width() == WestonSession::Width - 2 * Border && Area.height() > FormSize.height() &&
                   Area.bottom() < WestonSession::Height - 1;
        },
        WaitMs);
    if (!shown) {
        *Why = QStringLiteral("not %1: the client area is %2 x %3 at %4, %5")
                   .arg(State)
                   .arg(Area.width())
                   .arg(Area.height())
                   .arg(Area.x())
                   .arg(Area.y());
        return false;
    }
    // Kept in the build's screenshots folder for a person to look at.
    QDir().mkpath(QStringLiteral(QNL_SCREENSHOT_DIR));
    screen.save(QStringLiteral(QNL_SCREENSHOT_DIR "/wayland-%1.png").arg(State));
    // Painted whole, the form at its size in the middle, as it first showed.
    const int differences = Differences(screen.copy(FormIn(Area)), Form);
    if (differences > CaretPixels) {
        *Why = QStringLiteral("%1: %2 pixels of the form differ from the form at the start")
                   .arg(State)
                   .arg(differences);
        return false;
    }
    return true;
}

// The app id is the menu entry's name, so that a dock finds the entry and its icon; Qt's own
// title bar shows the window's icon. Before: the app id "qnlClientU", no icon.
void TestProgramWayland::appIdAndIcon()
{
    QFile err(Dir.filePath(QStringLiteral("client.err")));
    QVERIFY(err.open(QIODevice::ReadOnly));
    const QByteArray log = err.readAll();
    const qsizetype at = log.indexOf(".set_app_id(");
    QVERIFY2(at >= 0, "no app id was set");
    QCOMPARE(log.mid(at, log.indexOf('\n', at) - at), QByteArray(".set_app_id(\"" QNL_APP_ID "\")"));

    QString why;
    QVERIFY2(WaitForState("normal", &why), qPrintable(why));
    const QImage screen = Session->Screen();
    const QPoint window = Area.topLeft() - QPoint(Border, TitleHeight);
    const QRgb title = screen.pixel(window + QPoint(IconInTitle.right() + 12, IconInTitle.top()));
    int drawn = 0;
    for (int y = IconInTitle.top(); y <= IconInTitle.bottom(); ++y)
        for (int x = IconInTitle.left(); x <= IconInTitle.right(); ++x)
            if (screen.pixel(window + QPoint(x, y)) != title) ++drawn;
    // The icon covers most of its square; the title's own text starts further right.
    QVERIFY2(drawn > IconInTitle.width() * IconInTitle.height() / 4,
             qPrintable(QStringLiteral("%1 pixels of the icon drawn").arg(drawn)));
}

// Each request of the compositor and its way back: the program stays, its window takes the
// state, the form shows whole at its fixed size in the middle. Before, the first maximize
// ended the program ("xdg_surface geometry (467 x 364) does not match the configured maximized
// state (1024 x 736)"); after fullscreen parts of the window could stay black.
void TestProgramWayland::compositorRequests_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("state");
    QTest::newRow("maximize button of the title bar") << "maximize button"
                                                      << "maximized";
    QTest::newRow("weston's maximize binding") << "super+shift+m"
                                               << "maximized";
    QTest::newRow("weston's fullscreen binding") << "super+shift+f"
                                                 << "fullscreen";
}

void TestProgramWayland::compositorRequests()
{
    QFETCH(QString, request);
    QFETCH(QString, state);
    QVERIFY(Session);
    QString why;
    QVERIFY2(WaitForState("normal", &why), qPrintable(why));
    const auto ask = [&] {
        if (request == "maximize button") {
            // On the title bar above the client area; the pointer back to the corner after.
            Session->Click(Area.right() + Border - MaximizeFromRight, Area.top() - TitleHeight / 2);
            Session->Click(5, WestonSession::Height - 5);
        } else {
            Session->Key(request);
        }
    };
    ask();
    QVERIFY2(WaitForState(state, &why), qPrintable(why + "\n" + ClientErrors()));
    QVERIFY2(Client.state() == QProcess::Running, ClientErrors().constData());
    // The same request again takes the window back.
    ask();
    QVERIFY2(WaitForState("normal", &why), qPrintable(why + "\n" + ClientErrors()));
    QTest::qWait(500);  // time for a protocol error to end the program
    QVERIFY2(Client.state() == QProcess::Running, ClientErrors().constData());
}

// After all that the program still answers: "connect" logs in to the demo server.
void TestProgramWayland::logsInAfterwards()
{
    QVERIFY(Session);
    QVERIFY2(Client.state() == QProcess::Running, ClientErrors().constData());
    QString why;
    QVERIFY2(WaitForState("normal", &why), qPrintable(why));
    // "connect": the middle of the button, which the form places at (171, 279), 65 x 17.
    Session->Click(Area.left() + 203, Area.top() + 287);
    QVERIFY2(Server.WaitLog("#1 login demo ok"), Server.Out.constData());
}

// A termination request closes the window as the user would: the settings are saved, and the
// place in the file stays as it was, as the program cannot know it on Wayland. Before: the
// decoration's offset was saved ("wndMain=-3,-30,467,364").
void TestProgramWayland::settingsSavedOnClose()
{
    QVERIFY(Session);
    QVERIFY2(Client.state() == QProcess::Running, ClientErrors().constData());
    {
        // Another host than the program's, so that the file shows the save on close.
        QFile ini(Ini);
        QVERIFY(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ini.write("[Parameters]\n" + Place + "[Client]\nHost=old.example\n");
    }
    ::kill(static_cast<pid_t>(Client.processId()), SIGTERM);
    QVERIFY(Client.waitForFinished(WaitMs));
    QVERIFY2(Client.exitStatus() == QProcess::NormalExit, ClientErrors().constData());
    QVERIFY2(Client.exitCode() == 0, ClientErrors().constData());
    QFile ini(Ini);
    QVERIFY(ini.open(QIODevice::ReadOnly));
    const QByteArray saved = ini.readAll();
    QVERIFY2(saved.startsWith("[Parameters]\n" + Place), saved.constData());
    QVERIFY2(saved.contains("\nHost=127.0.0.1\n") && saved.contains("\nLogin=demo\n"), saved.constData());
}

QTEST_GUILESS_MAIN(TestProgramWayland)
#include "tst_ProgramWayland.moc"
