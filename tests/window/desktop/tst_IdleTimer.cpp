// SPDX-License-Identifier: MIT
// The window's timer runs only while a tick has work, and what the client times still
// happens when it should: events at the next tick, the keep-alive after 60 s of silence, a
// scheduled try at its moment, a prompt without a line break after its grace. The clock is
// the fake one; between the moments the timer is seen stopped.
#include "FakeClock.h"
#include "TestMain.h"
#include "TestPeer.h"
#include "WindowViews.h"
#include "qnApplication.h"
#include "qnIdleTimer.h"
#include "untQnlClientU.h"

#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <limits>
#include <memory>

namespace {

constexpr int WaitMs = 15000;

// Milliseconds until the wake-up, -1 when none is set.
int WakeIn(const TfrmQnlClientU& w)
{
    return w.Timer1Idle->WakeUp().isActive() ? w.Timer1Idle->WakeUp().remainingTime() : -1;
}

}  // namespace

class TestIdleTimer : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TfrmQnlClientU> MakeWindow()
    {
        auto w = std::make_unique<TfrmQnlClientU>(Dir_.filePath(QStringLiteral("qnlClientU.ini")));
        w->MessageBoxHook = [](const QString& Text) { QFAIL(qPrintable(Text)); };
        QObject::connect(w->Timer1, &QTimer::timeout, [this] { ++Ticks_; });
        return w;
    }

    // A window logged in as "bob" to Peer, which it starts and scripts; null when that failed.
    std::unique_ptr<TfrmQnlClientU> LoggedInWindow(TestPeer& Peer)
    {
        if (!Peer.Listen()) return nullptr;
        Peer.ScriptLogin("bob", "pw");
        auto w = MakeWindow();
        ClickConnect(*w, Peer.Port());
        if (!WaitUntil([&] { return w->Panel2->isHidden(); }, WaitMs)) return nullptr;
        return w;
    }

    // The timer stops, and stays stopped for a while of real time.
    bool Sleeps(TfrmQnlClientU& w)
    {
        if (!WaitUntil([&] { return !w.Timer1->isActive(); }, WaitMs)) return false;
        Wake_ = WakeIn(w);
        const int ticks = Ticks_;
        QTest::qWait(300);
        return Ticks_ == ticks && !w.Timer1->isActive();
    }

    QTemporaryDir Dir_;
    int Ticks_ = 0;
    int Wake_ = -1;  // WakeIn when the timer was last seen stopping

private slots:
    void offlineSleeps();
    void loggedInSleepsUntilKeepAlive();
    void eventsWakeTheTimer();
    void scheduledTryWakesTheTimer();
    void promptWithoutBreakAfterItsGrace();
    void wakeTicksAtOnce();
};

void TestIdleTimer::offlineSleeps()
{
    FakeClock clock;
    auto w = MakeWindow();
    QVERIFY(w->Timer1->isActive());  // the first tick comes as before
    QVERIFY(Sleeps(*w));
    QCOMPARE(Wake_, -1);  // nothing to wait for
    QCOMPARE(w->Timer1->interval(), w->HeartBeat);
}

void TestIdleTimer::loggedInSleepsUntilKeepAlive()
{
    FakeClock clock;
    TestPeer peer;
    auto w = LoggedInWindow(peer);
    QVERIFY(w);
    QVERIFY(Sleeps(*w));
    const QByteArray login = peer.Received();
    // Set to the keep-alive's moment, 60 s after the last socket event.
    QVERIFY2(Wake_ > 59900 && Wake_ <= 60002, qPrintable(QString::number(Wake_)));
    clock.AdvanceSeconds(59);
    QVERIFY(Sleeps(*w));
    QCOMPARE(peer.Received(), login);
    QVERIFY2(Wake_ > 900 && Wake_ <= 1002, qPrintable(QString::number(Wake_)));
    clock.AdvanceSeconds(1.5);
    QVERIFY(peer.WaitForReceived(login + " \r", WaitMs));
    QVERIFY(Sleeps(*w));
    QVERIFY(Wake_ > 59900);
    QVERIFY(w->Client->Active());
}

void TestIdleTimer::eventsWakeTheTimer()
{
    FakeClock clock;
    TestPeer peer;
    auto w = LoggedInWindow(peer);
    QVERIFY(w);
    QVERIFY(Sleeps(*w));
    peer.Send("USK_:hello\r\n");
    QVERIFY(WaitUntil([&] { return w->Memo2->LastLine() == QLatin1String("Server says: hello"); }, WaitMs));
    QVERIFY(Sleeps(*w));
    // The server's close wakes it too, and the offline view comes back.
    peer.Close();
    QVERIFY(WaitUntil(
        [&] { return !w->Panel2->isHidden() && w->Memo2->LastLine() == QLatin1String("Disconnected"); },
        WaitMs));
    QVERIFY(Sleeps(*w));
}

void TestIdleTimer::scheduledTryWakesTheTimer()
{
    FakeClock clock;
    TestPeer peer;
    auto w = LoggedInWindow(peer);
    QVERIFY(w);
    peer.Send("SRE_:30\r\n");  // come back in 30 s
    QVERIFY(WaitUntil([&] { return !w->Client->Active(); }, WaitMs));
    QVERIFY(Sleeps(*w));
    QVERIFY2(Wake_ > 29900 && Wake_ <= 30002, qPrintable(QString::number(Wake_)));
    clock.AdvanceSeconds(29);
    QVERIFY(Sleeps(*w));
    QCOMPARE(peer.ConnectionCount(), 1);
    clock.AdvanceSeconds(1.5);
    QVERIFY(peer.WaitForConnection(WaitMs));
    QVERIFY(WaitUntil([&] { return w->Panel2->isHidden(); }, WaitMs));
    QVERIFY(Sleeps(*w));
}

void TestIdleTimer::promptWithoutBreakAfterItsGrace()
{
    FakeClock clock;
    TestPeer peer;
    QVERIFY(peer.Listen());
    peer.SetGreeting("send login:");
    auto w = MakeWindow();
    ClickConnect(*w, peer.Port());
    QVERIFY(WaitUntil([&] { return w->Client->Framer.Held() == "send login:"; }, WaitMs));
    // Stopped, and set to wake at the grace's end (the fake clock stands still, so this
    // wake-up finds nothing due and sets the same again).
    QVERIFY(WaitUntil([&] { return !w->Timer1->isActive(); }, WaitMs));
    QVERIFY2(WakeIn(*w) >= 0 && WakeIn(*w) <= 152, qPrintable(QString::number(WakeIn(*w))));
    QCOMPARE(peer.Received(), QByteArray());
    clock.AdvanceSeconds(0.2);
    QVERIFY(peer.WaitForReceived("bob\r", WaitMs));
    QVERIFY(Sleeps(*w));
}

// Work that comes to a sleeping timer is handled at once, not one interval later: with an
// interval of an hour, the tick still comes, and the timer sleeps again after it.
void TestIdleTimer::wakeTicksAtOnce()
{
    QTimer tick;
    tick.setInterval(TqnIdleTimer::MaxWaitMs);
    TqnIdleTimer idle(tick, [] { return std::numeric_limits<double>::infinity(); });
    int ticks = 0;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        ++ticks;
        idle.TickDone();
    });
    idle.Wake();
    QVERIFY(tick.isActive());
    QTRY_COMPARE_WITH_TIMEOUT(ticks, 1, WaitMs);
    QVERIFY(!tick.isActive());
    QCOMPARE(tick.interval(), TqnIdleTimer::MaxWaitMs);
    idle.Wake();
    QTRY_COMPARE_WITH_TIMEOUT(ticks, 2, WaitMs);
    // Stopped, it stays asleep.
    idle.Stop();
    idle.Wake();
    QTest::qWait(100);
    QCOMPARE(ticks, 2);
    QVERIFY(!tick.isActive());
}

QNL_APPLICATION_TEST_MAIN(TestIdleTimer)

#include "tst_IdleTimer.moc"
