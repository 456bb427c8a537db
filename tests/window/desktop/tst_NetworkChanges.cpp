// SPDX-License-Identifier: MIT
// The window when the network under its connection changes: the test runs in a network
// namespace of its own, the demo server in a second one behind a veth pair
// (tests/support/NetNamespace.h), and the way to the server goes away and comes back with the
// default route. No address outside the two namespaces is used. The core's clock stands still
// (FakeClock), so no try of the scheduler's timetable comes due: a login after a loss is the
// one the network's return makes. Skipped, with the reason, where namespaces cannot be made.
#include "DemoServerProcess.h"
#include "FakeClock.h"
#include "NetNamespace.h"
#include "TestMain.h"
#include "WindowViews.h"
#include "qnNetworkWatcher.h"
#include "untQnlClientU.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

constexpr int WaitMs = 30000;  // generous: CI machines are small and loaded
// How long the test watches for something that must not happen (a report, a close).
constexpr int QuietMs = 1500;

const QString Unreachable =
    QStringLiteral("Connection lost: the network changed and 10.231.1.1 cannot be reached any more");

}  // namespace

class TestNetworkChanges : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void brokenRouteIsReported_data();
    void brokenRouteIsReported();
    void survivedChangeIsNotReported_data();
    void survivedChangeIsNotReported();
    void burstShowsOnePair();

private:
    bool OpenAndLogIn(bool Reconnect);
    int Logins() const { return int(Server_->Out.count("login demo ok")); }
    QString Shown() const { return W_->Memo2->toPlainText(); }

    NetNamespace Net_;
    QString Why_;
    bool Ready_ = false;
    QTemporaryDir Dir_;
    QTemporaryDir Runtime_;
    std::unique_ptr<DemoServerProcess> Server_;
    std::unique_ptr<TfrmQnlClientU> W_;
};

void TestNetworkChanges::initTestCase()
{
    qputenv("XDG_RUNTIME_DIR", Runtime_.path().toLocal8Bit());
    // No system bus: the network's own messages are the subject here.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/qnl-tests-have-no-system-bus");
    Ready_ = Net_.Enter(&Why_);
}

void TestNetworkChanges::init()
{
    if (!Ready_) QSKIP(qPrintable(Why_));
    QVERIFY(NetNamespace::Run({QStringLiteral("route"), QStringLiteral("replace"), QStringLiteral("default"),
                               QStringLiteral("via"), QString::fromLatin1(NetNamespace::Gateway)}));
    Server_ = std::make_unique<DemoServerProcess>();
    Server_->Wrapper = QStringList{QStringLiteral("ip")} + Net_.InPeer({});
    QVERIFY(Server_->Start({QStringLiteral("--listen"), QString::fromLatin1(NetNamespace::ServerAddress)}));
}

void TestNetworkChanges::cleanup()
{
    W_.reset();
    Server_.reset();
    NetNamespace::Run({QStringLiteral("route"), QStringLiteral("del"), QStringLiteral("10.232.0.0/24")});
    NetNamespace::Run({QStringLiteral("link"), QStringLiteral("del"), QStringLiteral("qnl2")});
}

bool TestNetworkChanges::OpenAndLogIn(bool Reconnect)
{
    const QString path = Dir_.filePath(QStringLiteral("net.ini"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    f.write("[Client]\nLogin=demo\nPassword=?demo\nPasswordStore=file\nHost=" +
            QByteArray(NetNamespace::ServerAddress) + "\nPort=" + QByteArray::number(Server_->Port) +
            "\nAutoConnect=1\nReconnect=" + (Reconnect ? "1" : "0") + "\n");
    f.close();
    W_ = std::make_unique<TfrmQnlClientU>(path);
    W_->MessageBoxHook = [](const QString& Text) { qWarning("box: %s", qPrintable(Text)); };
    W_->show();
    return QTest::qWaitForWindowExposed(W_.get()) &&
           QTest::qWaitFor([&] { return IsOnlineView(*W_) && Logins() == 1; }, WaitMs) &&
           W_->NetworkWatcher->Active();
}

void TestNetworkChanges::brokenRouteIsReported_data()
{
    QTest::addColumn<bool>("Reconnect");
    QTest::newRow("Reconnect=0: reported, the user connects") << false;
    QTest::newRow("Reconnect=1: reported, restored when the route is back") << true;
}

void TestNetworkChanges::brokenRouteIsReported()
{
    QFETCH(bool, Reconnect);
    FakeClock clock;
    QVERIFY(OpenAndLogIn(Reconnect));
    QVERIFY(NetNamespace::RouteDown());
    // Reported with the reason, not at the next keep-alive (the clock stands still).
    QVERIFY2(QTest::qWaitFor([&] { return Shown().contains(Unreachable) && !W_->Client->Active(); }, WaitMs),
             qPrintable(Shown()));
    if (!Reconnect) QVERIFY(QTest::qWaitFor([&] { return IsOfflineView(*W_); }, WaitMs));
    QVERIFY(NetNamespace::RouteUp());
    if (Reconnect) {
        QVERIFY(QTest::qWaitFor([&] { return Logins() == 2 && IsOnlineView(*W_); }, WaitMs));
        QVERIFY(
            QTest::qWaitFor([&] { return Shown().contains(QStringLiteral("Connected again.")); }, WaitMs));
    } else {
        QTest::qWait(QuietMs);
        QCOMPARE(Logins(), 1);
        QVERIFY(IsOfflineView(*W_));
        QVERIFY(Shown().endsWith(QStringLiteral("Disconnected")));
    }
}

void TestNetworkChanges::survivedChangeIsNotReported_data()
{
    QTest::addColumn<QString>("Change");
    QTest::newRow("a route to elsewhere added") << QStringLiteral("route");
    QTest::newRow("a second interface") << QStringLiteral("interface");
}

void TestNetworkChanges::survivedChangeIsNotReported()
{
    QFETCH(QString, Change);
    QVERIFY(OpenAndLogIn(false));
    const QString before = Shown();
    QVERIFY(Change == QLatin1String("route") ? NetNamespace::AddRoute() : NetNamespace::AddInterface());
    QTest::qWait(QuietMs);
    QVERIFY(W_->Client->LoggedIn && IsOnlineView(*W_));
    QCOMPARE(Shown(), before);
    QVERIFY(!Server_->Out.contains("closed"));
    // The change was seen and judged: the way's loss after it is reported.
    QVERIFY(NetNamespace::RouteDown());
    QVERIFY(QTest::qWaitFor([&] { return Shown().contains(Unreachable); }, WaitMs));
}

void TestNetworkChanges::burstShowsOnePair()
{
    FakeClock clock;
    QVERIFY(OpenAndLogIn(true));
    for (int i = 2; i <= 4; ++i) {
        QVERIFY(NetNamespace::RouteDown());
        QVERIFY(QTest::qWaitFor([&] { return !W_->Client->Active(); }, WaitMs));
        QVERIFY(NetNamespace::RouteUp());
        QVERIFY(QTest::qWaitFor([&] { return Logins() == i && W_->Client->LoggedIn; }, WaitMs));
    }
    QVERIFY(IsOnlineView(*W_));
    QCOMPARE(Shown().count(QStringLiteral("Connection lost")), 1);
    QCOMPARE(Shown().count(QStringLiteral("Connected again")), 1);
}

QNL_APPLICATION_TEST_MAIN(TestNetworkChanges)
#include "tst_NetworkChanges.moc"
