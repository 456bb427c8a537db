// SPDX-License-Identifier: MIT
// What the display says while lost connections restore themselves: one pair of lines per burst.
#include "qnLossNotes.h"

#include <QTest>

// One step: a loss ("lost"), a restore ("restored") or a look at a silent loss ("pending"), at a
// moment in milliseconds.
struct TStep {
    QString What;
    // Moments count from the start of the row, not from the step before, and the rows give them in
    // rising order.
    qint64 AtMs;
};
// The step list travels from a row to QFETCH by its meta-type.
Q_DECLARE_METATYPE(QList<TStep>)

class TestLossNotes : public QObject {
    Q_OBJECT
private slots:
    void linesOfABurst_data();
    void linesOfABurst();
};

void TestLossNotes::linesOfABurst_data()
{
    QTest::addColumn<QList<TStep>>("Steps");
    QTest::addColumn<QStringList>("Lines");
    const QString lost = QStringLiteral("Connection lost: why. Connecting again...");
    const QString back = QStringLiteral("Connected again.");
    QTest::newRow("one loss, one restore")
        << QList<TStep>{{"lost", 0}, {"restored", 800}} << QStringList{lost, back};
    QTest::newRow("failed tries say nothing")
        << QList<TStep>{{"lost", 0}, {"lost", 10}, {"lost", 20}, {"restored", 30}} << QStringList{lost, back};
    // The losses at 1500 and 3000 each come 1000 ms after a restore, so they and their restores
    // add no line. By the look at 9000 the link is back, so nothing is pending.
    QTest::newRow("a flapping link: one pair")
        << QList<TStep>{{"lost", 0},    {"restored", 500},  {"lost", 1500},   {"restored", 2000},
                        {"lost", 3000}, {"restored", 3500}, {"pending", 9000}}
        << QStringList{lost, back};
    QTest::newRow("a loss of the burst that stays is said")
        << QList<TStep>{{"lost", 0}, {"restored", 500}, {"lost", 1500}, {"pending", 3000}, {"pending", 6500}}
        << QStringList{lost, back, lost};
    // Here 59500 ms pass between the restore and the next loss, which opens a new burst with its
    // own pair.
    QTest::newRow("losses far apart: a pair each")
        << QList<TStep>{{"lost", 0}, {"restored", 500}, {"lost", 60000}, {"restored", 60500}}
        << QStringList{lost, back, lost, back};
    QTest::newRow("a restore without a loss says nothing") << QList<TStep>{{"restored", 0}} << QStringList{};
}

void TestLossNotes::linesOfABurst()
{
    QFETCH(QList<TStep>, Steps);
    QFETCH(QStringList, Lines);
    // A fresh object for each row keeps one row's burst out of the next.
    TqnLossNotes notes;
    QStringList shown;
    for (const TStep& s : Steps) {
        // Any word other than "lost" and "restored" runs as a look.
        const QString line = s.What == QLatin1String("lost")       ? notes.Lost(QStringLiteral("why"), s.AtMs)
                             : s.What == QLatin1String("restored") ? notes.Restored(s.AtMs)
                                                                   : notes.Pending(s.AtMs);
        // An empty line means the step stays silent. Dropping it leaves the order of the lines to
        // compare, not which step gave them.
        if (!line.isEmpty()) shown << line;
    }
    QCOMPARE(shown, Lines);
}

QTEST_GUILESS_MAIN(TestLossNotes)
#include "tst_qnLossNotes.moc"
