// SPDX-License-Identifier: MIT
// The window through the day, against the demo server: the computer's sleep and wake as
// logind announces them, NetworkManager's word that the network is back, the connect at start,
// and a second start with the same settings file. logind and NetworkManager are
// python3-dbusmock's templates on a bus of the test's own, taken for the system bus; the
// second start is the program itself. The core's clock stands still (FakeClock), so no try of
// the reconnect scheduler's timetable comes due: every login here is the one the behaviour
// under test makes.
#include "DbusMock.h"
#include "DemoServerProcess.h"
#include "FakeClock.h"
#include "PrivateBus.h"
#include "TestMain.h"
#include "WindowViews.h"
#include "qnInstance.h"
#include "qnSleepWatcher.h"
#include "untQnlClientU.h"

#include <QDBusArgument>
#include <QDBusUnixFileDescriptor>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <future>
#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr int WaitMs = 30000;  // generous: CI machines are small and loaded
// How long the test watches for something that must not happen (a login, a report).
constexpr int QuietMs = 1500;

const QString Login1 = QStringLiteral("org.freedesktop.login1");
const QString Login1Path = QStringLiteral("/org/freedesktop/login1");
const QString NetworkManager = QStringLiteral("org.freedesktop.NetworkManager");
const QString NetworkManagerRoot = QStringLiteral("/org/freedesktop");  // the template's own object
const QString MockInterface = QStringLiteral("org.freedesktop.DBus.Mock");

int Logins(const DemoServerProcess& Server) { return int(Server.Out.count("login demo ok")); }

}  // namespace

class TestThroughTheDay : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void sleepClosesAndWakeLogsInAgain_data();
    void sleepClosesAndWakeLogsInAgain();
    void networkManagerBackTriesAtOnce_data();
    void networkManagerBackTriesAtOnce();
    void autoConnect_data();
    void autoConnect();
    void secondStartRaisesTheFirstWindow();
    void otherSettingsFileStartsAnotherClient();
    void staleSocketDoesNotBlock();
    void forgetKeyReachesTheRunningClient();

private:
    // The settings file for the demo server (PasswordStore=file), with Extra lines in [Client].
    QString WriteSettings(const QString& Name, quint16 Port, const QByteArray& Extra = {});
    // The window on File, shown, its boxes recorded.
    bool Open(const QString& File);
    bool LogIn();
    // The program with --settings File and Args; it runs on the offscreen platform.
    void StartProgram(QProcess& Program, const QString& File, const QStringList& Args = {},
                      const QByteArray& Token = {});

    PrivateBus SystemBus_;
    QTemporaryDir Dir_;
    QTemporaryDir Runtime_;
    std::unique_ptr<DemoServerProcess> Server_;
    std::unique_ptr<TfrmQnlClientU> W_;
    QStringList Boxes_;
};

void TestThroughTheDay::initTestCase()
{
    QVERIFY(Dir_.isValid() && Runtime_.isValid());
    // The program's one-client sockets go to a runtime folder of the test's own.
    qputenv("XDG_RUNTIME_DIR", Runtime_.path().toLocal8Bit());
    QVERIFY(!SystemBus_.Start().isEmpty());
    // Before the first window: Qt reads it at its first use of the system bus.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", SystemBus_.Address.toLocal8Bit());
}

void TestThroughTheDay::cleanup()
{
    W_.reset();
    Server_.reset();
    Boxes_.clear();
}

QString TestThroughTheDay::WriteSettings(const QString& Name, quint16 Port, const QByteArray& Extra)
{
    const QString path = Dir_.filePath(Name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return {};
    f.write("[Client]\nLogin=demo\nPassword=?demo\nPasswordStore=file\nHost=127.0.0.1\nPort=" +
            QByteArray::number(Port) + "\n" + Extra);
    return path;
}

bool TestThroughTheDay::Open(const QString& File)
{
    W_ = std::make_unique<TfrmQnlClientU>(File);
    W_->MessageBoxHook = [this](const QString& Text) { Boxes_ << Text; };
    W_->show();
    return QTest::qWaitForWindowExposed(W_.get()) &&
           QTest::qWaitFor([&] { return W_->SleepWatcher; }, WaitMs);
}

bool TestThroughTheDay::LogIn()
{
    W_->btConnect->click();
    return QTest::qWaitFor([&] { return IsOnlineView(*W_) && Logins(*Server_) == 1; }, WaitMs);
}

void TestThroughTheDay::StartProgram(QProcess& Program, const QString& File, const QStringList& Args,
                                     const QByteArray& Token)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.remove(QStringLiteral("DESKTOP_STARTUP_ID"));
    if (Token.isEmpty())
        env.remove(QStringLiteral("XDG_ACTIVATION_TOKEN"));
    else
        env.insert(QStringLiteral("XDG_ACTIVATION_TOKEN"), QString::fromLatin1(Token));
    Program.setProcessEnvironment(env);
    Program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    EndWithTheTest(Program);
    Program.start(QStringLiteral(QNL_CLIENT_PROGRAM), QStringList{QStringLiteral("--settings"), File} + Args);
}

void TestThroughTheDay::sleepClosesAndWakeLogsInAgain_data()
{
    QTest::addColumn<bool>("LoggedIn");
    QTest::addColumn<bool>("Reconnect");
    QTest::newRow("logged in") << true << false;
    QTest::newRow("logged in, Reconnect=1") << true << true;
    QTest::newRow("offline: stays offline") << false << false;
}

void TestThroughTheDay::sleepClosesAndWakeLogsInAgain()
{
    QFETCH(bool, LoggedIn);
    QFETCH(bool, Reconnect);
    DbusMock logind;
    QVERIFY(logind.Start(SystemBus_.Address, QStringLiteral("logind"), Login1));
    Server_ = std::make_unique<DemoServerProcess>();
    QVERIFY(Server_->Start());
    FakeClock clock;
    QVERIFY(
        Open(WriteSettings(QStringLiteral("sleep.ini"), Server_->Port, Reconnect ? "Reconnect=1\n" : "")));
    QVERIFY(W_->SleepWatcher->Active());
    // The delay lock is held, so the sleep waits for the close.
    QVERIFY(QTest::qWaitFor([&] { return W_->SleepWatcher->Holding(); }, WaitMs));
    if (LoggedIn) QVERIFY(LogIn());
    const auto sleep = [&](bool Sleeping) {
        return logind.Call(Login1, Login1Path, MockInterface, QStringLiteral("EmitSignal"),
                           {QStringLiteral("org.freedesktop.login1.Manager"),
                            QStringLiteral("PrepareForSleep"), QStringLiteral("b"),
                            QVariant::fromValue(QVariantList{QVariant(Sleeping)})});
    };
    QCOMPARE(sleep(true).type(), QDBusMessage::ReplyMessage);
    if (LoggedIn) {
        QVERIFY(QTest::qWaitFor(
            [&] {
                return !W_->Client->Active() && IsOfflineView(*W_) &&
                       W_->Memo2->LastLine() == QLatin1String("Disconnected: the computer is going to sleep");
            },
            WaitMs));
        QVERIFY(Server_->WaitLog("closed by client"));
    }
    QVERIFY(QTest::qWaitFor([&] { return !W_->SleepWatcher->Holding(); }, WaitMs));
    QCOMPARE(sleep(false).type(), QDBusMessage::ReplyMessage);
    if (LoggedIn) {
        QVERIFY(QTest::qWaitFor([&] { return IsOnlineView(*W_) && Logins(*Server_) == 2; }, WaitMs));
    } else {
        QTest::qWait(QuietMs);
        QVERIFY(IsOfflineView(*W_));
        QCOMPARE(Logins(*Server_), 0);
    }
    QVERIFY(QTest::qWaitFor([&] { return W_->SleepWatcher->Holding(); }, WaitMs));
    QVERIFY2(Boxes_.isEmpty(), qPrintable(Boxes_.join('\n')));
}

void TestThroughTheDay::networkManagerBackTriesAtOnce_data()
{
    QTest::addColumn<bool>("Reconnect");
    QTest::newRow("Reconnect=1: logged in again") << true;
    QTest::newRow("Reconnect=0: the user connects") << false;
}

void TestThroughTheDay::networkManagerBackTriesAtOnce()
{
    QFETCH(bool, Reconnect);
    DbusMock nm;
    QVERIFY(nm.Start(SystemBus_.Address, QStringLiteral("networkmanager"), NetworkManager));
    Server_ = std::make_unique<DemoServerProcess>();
    QVERIFY(Server_->Start());
    const quint16 port = Server_->Port;
    FakeClock clock;
    QVERIFY(Open(WriteSettings(QStringLiteral("nm.ini"), port, Reconnect ? "Reconnect=1\n" : "")));
    QVERIFY(LogIn());
    // The server goes away (its sessions closed) and comes back on the same port.
    QVERIFY(Server_->Stop());
    if (Reconnect) {
        QVERIFY(QTest::qWaitFor(
            [&] {
                return W_->Memo2->toPlainText().contains(
                    QStringLiteral("Connection lost: the server closed the connection. Connecting again..."));
            },
            WaitMs));
        QVERIFY(IsOnlineView(*W_));  // no login panel while the connection is restored
    } else {
        QVERIFY(QTest::qWaitFor([&] { return IsOfflineView(*W_); }, WaitMs));
    }
    Server_ = std::make_unique<DemoServerProcess>();
    QVERIFY(Server_->Start({QStringLiteral("--port"), QString::number(port)}));
    // NetworkManager says the machine is connected again (NM_STATE_CONNECTED_GLOBAL).
    QCOMPARE(nm.Call(NetworkManager, NetworkManagerRoot, MockInterface,
                     QStringLiteral("SetGlobalConnectionState"), {QVariant::fromValue(uint(70))})
                 .type(),
             QDBusMessage::ReplyMessage);
    if (Reconnect) {
        QVERIFY(QTest::qWaitFor([&] { return Logins(*Server_) == 1 && IsOnlineView(*W_); }, WaitMs));
        QVERIFY(QTest::qWaitFor(
            [&] { return W_->Memo2->toPlainText().contains(QStringLiteral("Connected again.")); }, WaitMs));
        // One pair of lines, and the conversation before the loss still in the display.
        QCOMPARE(W_->Memo2->toPlainText().count(QStringLiteral("Connection lost")), 1);
        QCOMPARE(W_->Memo2->toPlainText().count(QStringLiteral("Connected again")), 1);
        QVERIFY(W_->Memo2->toPlainText().contains(QStringLiteral("You are online")));
    } else {
        QTest::qWait(QuietMs);
        QCOMPARE(Logins(*Server_), 0);
        QVERIFY(IsOfflineView(*W_));
    }
}

void TestThroughTheDay::autoConnect_data()
{
    QTest::addColumn<QByteArray>("Extra");
    QTest::addColumn<bool>("Connects");
    QTest::newRow("AutoConnect=1") << QByteArray("AutoConnect=1\n") << true;
    QTest::newRow("AutoConnect=0") << QByteArray("AutoConnect=0\n") << false;
    QTest::newRow("none: the default waits") << QByteArray() << false;
    QTest::newRow("AutoConnect=1 without a login") << QByteArray("AutoConnect=1\nLogin=\n") << false;
}

void TestThroughTheDay::autoConnect()
{
    QFETCH(QByteArray, Extra);
    QFETCH(bool, Connects);
    Server_ = std::make_unique<DemoServerProcess>();
    QVERIFY(Server_->Start());
    QVERIFY(Open(WriteSettings(QStringLiteral("auto.ini"), Server_->Port, Extra)));
    if (Connects) {
        QVERIFY(QTest::qWaitFor([&] { return IsOnlineView(*W_) && Logins(*Server_) == 1; }, WaitMs));
    } else {
        QTest::qWait(QuietMs);
        QVERIFY(IsOfflineView(*W_));
        QCOMPARE(Logins(*Server_), 0);
    }
    QVERIFY2(Boxes_.isEmpty(), qPrintable(Boxes_.join('\n')));
}

void TestThroughTheDay::secondStartRaisesTheFirstWindow()
{
    Server_ = std::make_unique<DemoServerProcess>();
    QVERIFY(Server_->Start());
    const QString file = WriteSettings(QStringLiteral("one.ini"), Server_->Port, "AutoConnect=1\n");
    TqnInstance instance;
    QVERIFY(instance.Claim(file));
    const QByteArray socket = QFile::encodeName(TqnInstance::SocketPath(file));
    struct stat st {};
    QCOMPARE(::stat(socket.constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, mode_t(0600));
    QVERIFY(Open(file));
    W_->ServeOtherStarts(instance);
    QVERIFY(QTest::qWaitFor([&] { return IsOnlineView(*W_) && Logins(*Server_) == 1; }, WaitMs));
    W_->showMinimized();
    QVERIFY(QTest::qWaitFor([&] { return W_->isMinimized(); }, WaitMs));
    QSignalSpy raised(&instance, &TqnInstance::Raise);

    QProcess second;
    StartProgram(second, file, {}, "token-of-the-second-start");
    // Waited for with the event loop running: this process answers the second start.
    QVERIFY(QTest::qWaitFor([&] { return second.state() == QProcess::NotRunning; }, WaitMs));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QVERIFY(QTest::qWaitFor([&] { return raised.count() == 1; }, WaitMs));
    QCOMPARE(raised.first().first().toByteArray(), QByteArray("token-of-the-second-start"));
    QVERIFY(!W_->isMinimized());
    QTest::qWait(QuietMs);
    QCOMPARE(Logins(*Server_), 1);
}

void TestThroughTheDay::otherSettingsFileStartsAnotherClient()
{
    Server_ = std::make_unique<DemoServerProcess>();
    QVERIFY(Server_->Start());
    TqnInstance instance;
    QVERIFY(instance.Claim(WriteSettings(QStringLiteral("first.ini"), Server_->Port)));
    QProcess other;
    StartProgram(other, WriteSettings(QStringLiteral("other.ini"), Server_->Port, "AutoConnect=1\n"));
    QVERIFY(QTest::qWaitFor([&] { return Logins(*Server_) == 1; }, WaitMs));
    QCOMPARE(other.state(), QProcess::Running);
    other.terminate();
    QVERIFY(other.waitForFinished(WaitMs));
    QCOMPARE(other.exitCode(), 0);
}

void TestThroughTheDay::staleSocketDoesNotBlock()
{
    const QString file = WriteSettings(QStringLiteral("crashed.ini"), 1);
    // What a client that crashed leaves: its socket file, with nobody listening (and no lock held).
    const QByteArray path = QFile::encodeName(TqnInstance::SocketPath(file));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    QVERIFY(QFileInfo::exists(QString::fromLocal8Bit(path)));
    QVERIFY(!TqnInstance::Ask(file, TqnInstance::RaiseRequest({}), 200));

    TqnInstance next;
    QVERIFY(next.Claim(file));
    QSignalSpy raised(&next, &TqnInstance::Raise);
    // Asked from another thread: this one answers.
    std::future<bool> asked = std::async(
        std::launch::async, [&] { return TqnInstance::Ask(file, TqnInstance::RaiseRequest("t")); });
    QVERIFY(QTest::qWaitFor(
        [&] { return asked.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, WaitMs));
    QVERIFY(asked.get());
    QVERIFY(raised.count() == 1 || raised.wait(WaitMs));
    // A second claim while the first holds it fails.
    TqnInstance third;
    QVERIFY(!third.Claim(file));
}

void TestThroughTheDay::forgetKeyReachesTheRunningClient()
{
    const QByteArray pin = "sha256/hTddnlrunluIylGmIJXbfscbqXETq6M7ODuszwQL4D4=";
    const QString file =
        WriteSettings(QStringLiteral("keys.ini"), 14262, "\n[TrustedKeys]\nexample.org:14262=" + pin + "\n");
    TqnInstance instance;
    QVERIFY(instance.Claim(file));
    QVERIFY(Open(file));
    W_->ServeOtherStarts(instance);
    QCOMPARE(W_->Client->TrustedKeys.count("example.org:14262"), size_t(1));
    QProcess forget;
    StartProgram(forget, file, {QStringLiteral("--forget-key"), QStringLiteral("example.org:14262")});
    QVERIFY(QTest::qWaitFor([&] { return forget.state() == QProcess::NotRunning; }, WaitMs));
    QCOMPARE(forget.exitCode(), 0);
    QVERIFY(forget.readAllStandardOutput().contains("forgot it too"));
    QVERIFY(QTest::qWaitFor([&] { return W_->Client->TrustedKeys.count("example.org:14262") == 0; }, WaitMs));
    W_->close();
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY(!f.readAll().contains(pin));
}

QNL_APPLICATION_TEST_MAIN(TestThroughTheDay)
#include "tst_ThroughTheDay.moc"
