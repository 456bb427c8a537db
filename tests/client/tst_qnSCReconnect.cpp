// SPDX-License-Identifier: MIT
#include "FakeClock.h"
#include "qnClock.h"
#include "qnSCReconnect.h"

#include <QtTest>

#include <cmath>

// Seconds elapsed on the fake clock, rounded to the millisecond for comparison.
static double Secs(double days) { return std::round(days * 86400.0 * 1000.0) / 1000.0; }

// Qt Test runs the private slots one by one; a slot whose name ends in _data fills the table for
// the slot of the same name, which then runs once per row. Each test builds its own TqnSCReconnect
// and checks its public fields or IsDue after the calls. Time stands still unless a test moves the
// clock, so delays can be compared without waiting.
class TestReconnect : public QObject {
    Q_OBJECT
private slots:
    void defaults();
    void dueNeedsWantedTries_data();
    void dueNeedsWantedTries();
    void dueStrictlyAfterNextTry();
    void defaultTimetable();
    void forcedTimetable_data();
    void forcedTimetable();
    void setterBounds_data();
    void setterBounds();
    void firstDelayUsedOnce();
    void minFirstDelayReplacesPending();
    void negativeRetryDelay();
    void eighthCallReplacesPause();
    void resetKeepsTimesAndFlags();
    void maxBurstsZeroGivesUp();
    void maxBurstsZeroWithForcedTries();
    void maxBurstsOne();
    void burstSizeZero();
};

void TestReconnect::defaults()
{
    FakeClock clock;
    TqnSCReconnect r;
    // Delays and moments are held in days, so 10 s is stored as 10/86400. Secs turns them back and
    // rounds away the binary error that would upset an exact comparison.
    QCOMPARE(Secs(r.RetryDelay), 10.0);
    QCOMPARE(Secs(r.PauseDelay), 60.0);
    QCOMPARE(r.BurstSize, 6);
    QCOMPARE(r.MaxBursts, -1);
    QCOMPARE(Secs(r.FirstDelay), 10.0);
    QCOMPARE(Secs(r.MinFirstDelay), 10.0);
    QCOMPARE(r.NextTry, 0.0);
    QVERIFY(!r.Enabled);
    QVERIFY(!r.Armed);
    QCOMPARE(r.Tries + r.Bursts + r.BurstTries + r.ForcedTries, 0);
}

void TestReconnect::dueNeedsWantedTries_data()
{
    QTest::addColumn<bool>("armed");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("forced");
    QTest::addColumn<bool>("due");
    // Armed and Enabled count only together, while a forced try is wanted even with both flags
    // false.
    QTest::newRow("nothing wanted") << false << false << 0 << false;
    QTest::newRow("armed alone") << true << false << 0 << false;
    QTest::newRow("enabled alone") << false << true << 0 << false;
    QTest::newRow("armed and enabled") << true << true << 0 << true;
    QTest::newRow("forced tries") << false << false << 1 << true;
}

void TestReconnect::dueNeedsWantedTries()
{
    QFETCH(bool, armed);
    QFETCH(bool, enabled);
    QFETCH(int, forced);
    FakeClock clock;
    TqnSCReconnect r;  // NextTry 0 lies in the past
    r.Armed = armed;
    r.Enabled = enabled;
    r.ForcedTries = forced;
    QTEST(r.IsDue(), "due");
}

// Five forced tries leave some wanted after Schedule has taken one, so only the time decides here.
// At NextTry itself nothing is due; one representable double later it is.
void TestReconnect::dueStrictlyAfterNextTry()
{
    FakeClock clock;
    TqnSCReconnect r;
    r.ForcedTries = 5;
    r.Schedule();
    clock.Now = r.NextTry;
    QVERIFY(!r.IsDue());
    clock.Now = std::nextafter(r.NextTry, 1e9);
    QVERIFY(r.IsDue());
}

void TestReconnect::defaultTimetable()
{
    // The connection ends at 0 s; every try is made as soon as it is due and fails; each
    // call of Schedule is one try. Columns: moment of the call, NextTry it sets,
    // BurstTries / Bursts after it.
    struct Row {
        double at, next;
        int burstTries, bursts;
    };
    // A burst is six calls 10 s apart. The seventh, at 60 s, finds BurstTries at 6, sets the 60 s
    // pause, puts BurstTries back to 0 and counts a burst, so the cycle repeats every 120 s.
    const Row rows[] = {
        {0, 10, 1, 0},    {10, 20, 2, 0},   {20, 30, 3, 0},   {30, 40, 4, 0},   {40, 50, 5, 0},
        {50, 60, 6, 0},   {60, 120, 0, 1},  {120, 130, 1, 1}, {130, 140, 2, 1}, {140, 150, 3, 1},
        {150, 160, 4, 1}, {160, 170, 5, 1}, {170, 180, 6, 1}, {180, 240, 0, 2}, {240, 250, 1, 2},
    };
    FakeClock clock(1.0);
    const double t0 = clock.Now;
    TqnSCReconnect r;
    r.Armed = r.Enabled = true;
    int call = 0;
    for (const Row& row : rows) {
        ++call;
        // The first call stands for the end of the connection and needs no due check. Near 1.0 day
        // the step of nextafter is about 2e-11 s, which Secs rounds away, so row.at still compares
        // exactly.
        if (call > 1) {
            clock.Now = std::nextafter(r.NextTry, 1e9);  // the moment the try becomes due
            QVERIFY(r.IsDue());
        }
        QCOMPARE(Secs(clock.Now - t0), row.at);
        r.Schedule();
        QCOMPARE(Secs(r.NextTry - t0), row.next);
        QCOMPARE(r.BurstTries, row.burstTries);
        QCOMPARE(r.Bursts, row.bursts);
        QCOMPARE(r.Tries, call);
        QVERIFY(!r.IsDue());
    }
}

void TestReconnect::forcedTimetable_data()
{
    // Each call of Schedule takes one forced try, and the opening call leaves 29. With two calls
    // per try, 14 tries use 28 and the 15th uses the last one; with three, 9 tries use 27 and the
    // 10th the last two. The surplus calls must not push the count below zero.
    QTest::addColumn<int>("callsPerTry");
    QTest::addColumn<int>("tries");
    QTest::newRow("one call per try") << 1 << 29;
    QTest::newRow("two calls per try") << 2 << 15;
    QTest::newRow("three calls per try") << 3 << 10;
}

void TestReconnect::forcedTimetable()
{
    // A server request: Reset, 30 forced tries, Schedule at 0 s; Enabled stays false.
    QFETCH(int, callsPerTry);
    QFETCH(int, tries);
    FakeClock clock(1.0);
    const double t0 = clock.Now;
    TqnSCReconnect r;
    r.Reset();
    r.ForcedTries = 30;
    r.Schedule();
    QCOMPARE(r.ForcedTries, 29);

    // Each try is made the moment it becomes due (just after NextTry).
    QList<double> at;
    // The clock is moved past NextTry before IsDue is asked, so the loop ends only when no wanted
    // try is left, not because it is too early.
    for (;;) {
        clock.Now = std::nextafter(r.NextTry, 1e9);
        if (!r.IsDue()) break;
        at.append(Secs(clock.Now - t0));
        for (int k = 0; k < callsPerTry; ++k) r.Schedule();
    }
    QCOMPARE(at.size(), tries);
    QCOMPARE(r.ForcedTries, 0);
    if (callsPerTry == 1) {
        // The opening call at 0 s belongs to the first burst, so pauses follow the tries at 60,
        // 180, 300 and 420 s.
        const QList<double> expected{10,  20,  30,  40,  50,  60,  120, 130, 140, 150,
                                     160, 170, 180, 240, 250, 260, 270, 280, 290, 300,
                                     360, 370, 380, 390, 400, 410, 420, 480, 490};
        QCOMPARE(at, expected);
    }
    clock.AdvanceSeconds(1000);
    QVERIFY(!r.IsDue());
}

void TestReconnect::setterBounds_data()
{
    // Negative delays become 0. A first delay is also raised to MinFirstDelay, 10 s by default, so
    // 5 and -5 both give 10 while 300 passes unchanged.
    QTest::addColumn<QString>("setter");
    QTest::addColumn<double>("argument");
    QTest::addColumn<double>("seconds");
    QTest::newRow("retry negative") << "retry" << -5.0 << 0.0;
    QTest::newRow("retry 3") << "retry" << 3.0 << 3.0;
    QTest::newRow("pause negative") << "pause" << -1.0 << 0.0;
    QTest::newRow("pause 90") << "pause" << 90.0 << 90.0;
    QTest::newRow("first below minimum") << "first" << 5.0 << 10.0;
    QTest::newRow("first negative") << "first" << -5.0 << 10.0;
    QTest::newRow("first 300") << "first" << 300.0 << 300.0;
    QTest::newRow("min first negative") << "minfirst" << -2.0 << 0.0;
    QTest::newRow("min first fraction") << "minfirst" << 2.5 << 2.5;
}

void TestReconnect::setterBounds()
{
    QFETCH(QString, setter);
    QFETCH(double, argument);
    QFETCH(double, seconds);
    TqnSCReconnect r;
    // A setter name that matches no branch leaves -1 day, which is -86400 s and equals no expected
    // value, so a misspelt row fails.
    double got = -1;
    if (setter == "retry") {
        r.SetRetryDelay(int32_t(argument));
        got = r.RetryDelay;
    }
    if (setter == "pause") {
        r.SetPauseDelay(int32_t(argument));
        got = r.PauseDelay;
    }
    if (setter == "first") {
        r.SetFirstDelay(int32_t(argument));
        got = r.FirstDelay;
    }
    if (setter == "minfirst") {
        // The argument goes in without a cast, so 2.5 s keeps its fraction; the other setters are
        // given whole seconds.
        r.SetMinFirstDelay(argument);
        got = r.MinFirstDelay;
        QCOMPARE(r.FirstDelay, r.MinFirstDelay);
    }
    QCOMPARE(Secs(got), seconds);
}

// Schedule spends the 300 s and drops FirstDelay back to the 10 s minimum. The clock does not
// move, so both results are measured from the same t0.
void TestReconnect::firstDelayUsedOnce()
{
    FakeClock clock;
    TqnSCReconnect r;
    r.SetFirstDelay(300);
    const double t0 = clock.Now;
    r.Schedule();
    QCOMPARE(Secs(r.NextTry - t0), 300.0);
    QCOMPARE(Secs(r.FirstDelay), 10.0);
    r.Reset();
    r.Schedule();
    QCOMPARE(Secs(r.NextTry - t0), 10.0);
}

// Setting the minimum overwrites a pending first delay even when that is longer, so a caller
// wanting both must set the minimum first.
void TestReconnect::minFirstDelayReplacesPending()
{
    TqnSCReconnect r;
    r.SetFirstDelay(300);
    r.SetMinFirstDelay(20);
    QCOMPARE(Secs(r.FirstDelay), 20.0);
}

void TestReconnect::negativeRetryDelay()
{
    FakeClock clock;
    TqnSCReconnect r;
    r.SetRetryDelay(-10);
    r.ForcedTries = 5;
    r.Schedule();  // first call: first delay
    // The first delay is still 10 s, so 20 s puts the clock beyond it and the second call shows
    // the retry delay alone.
    clock.AdvanceSeconds(20);
    r.Schedule();  // retry delay 0: due at any later moment
    QCOMPARE(r.NextTry, clock.Now);
    QVERIFY(!r.IsDue());
    clock.Now = std::nextafter(clock.Now, 1e9);
    QVERIFY(r.IsDue());
}

// Schedule does not look at whether the last NextTry has been reached. The seventh call sets the
// 60 s pause, and one more call during it cuts the wait to 10 s.
void TestReconnect::eighthCallReplacesPause()
{
    FakeClock clock;
    TqnSCReconnect r;
    for (int i = 0; i < 7; ++i) r.Schedule();
    QCOMPARE(Secs(r.NextTry - clock.Now), 60.0);
    r.Schedule();
    QCOMPARE(Secs(r.NextTry - clock.Now), 10.0);
}

void TestReconnect::resetKeepsTimesAndFlags()
{
    FakeClock clock;
    TqnSCReconnect r;
    r.Armed = r.Enabled = true;
    r.SetFirstDelay(100);
    r.ForcedTries = 3;
    r.Schedule();
    // Schedule has already spent the 100 s, so a new first delay is set to give Reset a pending
    // value that it must keep.
    r.SetFirstDelay(50);
    const double next = r.NextTry, first = r.FirstDelay;
    r.Reset();
    QCOMPARE(r.NextTry, next);
    QCOMPARE(r.FirstDelay, first);
    QVERIFY(r.Armed && r.Enabled);
    QCOMPARE(Secs(r.RetryDelay), 10.0);
    QCOMPARE(Secs(r.PauseDelay), 60.0);
    QCOMPARE(r.Tries + r.Bursts + r.BurstTries + r.ForcedTries, 0);
}

void TestReconnect::maxBurstsZeroGivesUp()
{
    FakeClock clock;
    TqnSCReconnect r;
    r.SetMaxBursts(0);
    r.Armed = r.Enabled = true;
    for (int i = 0; i < 6; ++i) {
        clock.AdvanceSeconds(11);
        r.Schedule();
    }
    const double sixth = r.NextTry;
    // The sixth NextTry lay 10 s ahead, so after 11 s it has passed. The seventh call may not
    // pause and gives up instead: NextTry stays as it was, and IsDue is false only because Armed
    // is cleared.
    clock.AdvanceSeconds(11);
    r.Schedule();
    QCOMPARE(r.NextTry, sixth);
    QVERIFY(!r.Armed);
    QCOMPARE(r.Tries + r.Bursts + r.BurstTries + r.ForcedTries, 0);
    QVERIFY(!r.IsDue());
}

void TestReconnect::maxBurstsZeroWithForcedTries()
{
    FakeClock clock;
    TqnSCReconnect r;
    r.SetMaxBursts(0);
    r.Reset();
    r.ForcedTries = 8;
    for (int i = 0; i < 6; ++i) r.Schedule();
    QCOMPARE(r.ForcedTries, 2);
    // With the burst full and no pause allowed, the two remaining forced tries still get the 10 s
    // retry delay. BurstTries stays at 6 and Bursts at 0, so the following call meets the same
    // full burst with nothing forced left and gives up.
    for (int i = 0; i < 2; ++i) {
        clock.AdvanceSeconds(1);
        r.Schedule();
        QCOMPARE(Secs(r.NextTry - clock.Now), 10.0);
        QCOMPARE(r.BurstTries, 6);
        QCOMPARE(r.Bursts, 0);
    }
    QCOMPARE(r.ForcedTries, 0);
    QCOMPARE(r.Tries, 8);
    r.Schedule();  // gives up
    QCOMPARE(r.Tries, 0);
    QVERIFY(!r.Armed);
}

// One pause is allowed: calls 1 to 6 fill a burst, call 7 pauses, calls 8 to 13 fill the next, and
// call 14 gives up and clears the counters.
void TestReconnect::maxBurstsOne()
{
    FakeClock clock;
    TqnSCReconnect r;
    r.SetMaxBursts(1);
    r.Armed = r.Enabled = true;
    for (int i = 0; i < 7; ++i) r.Schedule();
    QCOMPARE(r.Bursts, 1);  // first full burst: a pause
    QCOMPARE(Secs(r.NextTry - clock.Now), 60.0);
    for (int i = 0; i < 6; ++i) r.Schedule();
    QCOMPARE(r.BurstTries, 6);
    r.Schedule();  // second full burst: third branch, no forced tries -> give up
    QVERIFY(!r.Armed);
    QCOMPARE(r.Bursts, 0);
}

// With a size of 0 the burst counts as full before its first try, so the pause is chosen ahead of
// the first delay.
void TestReconnect::burstSizeZero()
{
    FakeClock clock;
    TqnSCReconnect r;
    r.SetBurstSize(0);
    r.SetFirstDelay(300);
    r.Schedule();
    QCOMPARE(Secs(r.NextTry - clock.Now), 60.0);  // every call is a pause
    QCOMPARE(Secs(r.FirstDelay), 300.0);          // and the first delay is never used
}

// No application object is needed, since nothing here uses an event loop.
QTEST_APPLESS_MAIN(TestReconnect)
#include "tst_qnSCReconnect.moc"
