// SPDX-License-Identifier: MIT
// The message line's history on its own: what is remembered per bot, and the walk with Up
// (Older) and Down (Newer) from the draft through a bot's lines and back. The keys in the
// message line are tst_Conversation's.
//
// A row is a list of steps, one a line:
//   "Bot << text"           the user sent text to Bot
//   "Bot ^ current = shown" Up with current in the message line; shown is what it shows then,
//                           "-" when the walk does not move
//   "Bot v = shown"         Down, the same
//   "end"                   the walk is ended (the bot's line was sent, or the line cleared)
//   "Bot lines = a|b|c"     Bot's lines, oldest first
#include "qnInputHistory.h"

#include <QRegularExpression>
#include <QTest>

class TestInputHistory : public QObject {
    Q_OBJECT
private slots:
    void steps_data();
    void steps();
    void keepsTheNewestLines();
};

void TestInputHistory::steps_data()
{
    QTest::addColumn<QStringList>("steps");

    QTest::newRow("back to the oldest and forward to the draft")
        << QStringList{"Mike << a",  "Mike << b",  "Mike ^ typing = b", "Mike ^ = a",
                       "Mike ^ = -", "Mike v = b", "Mike v = typing",   "Mike v = -"};
    QTest::newRow("nothing sent: Up and Down do not move")
        << QStringList{"Mike ^ typing = -", "Mike v = -", "Mike lines = "};
    QTest::newRow("an empty draft comes back empty")
        << QStringList{"Mike << a", "Mike ^ = a", "Mike v = ", "Mike ^ = a"};
    // What is typed over a recalled line is not a draft: the walk shows the history's lines.
    QTest::newRow("an edited recalled line is not kept") << QStringList{
        "Mike << a", "Mike << b", "Mike ^ draft = b", "Mike ^ b edited = a", "Mike v = b", "Mike v = draft"};
    QTest::newRow("back at the draft, the next walk takes a new one") << QStringList{
        "Mike << a", "Mike ^ first = a", "Mike v = first", "Mike ^ second = a", "Mike v = second"};

    // Repeats.
    QTest::newRow("the newest line sent again is kept once")
        << QStringList{"Mike << a", "Mike << a", "Mike lines = a"};
    QTest::newRow("an older line sent again is kept again")
        << QStringList{"Mike << a", "Mike << b", "Mike << a", "Mike lines = a|b|a"};
    QTest::newRow("lines that differ only in case or spaces are other lines")
        << QStringList{"Mike << a", "Mike << A", "Mike << A ", "Mike lines = a|A|A "};

    // Sending ends the walk, also a line already there.
    QTest::newRow("a line sent during a walk ends it") << QStringList{
        "Mike << a", "Mike << b", "Mike ^ x = b", "Mike ^ = a", "Mike << c", "Mike ^ y = c", "Mike v = y"};
    QTest::newRow("the newest line sent again during a walk ends it")
        << QStringList{"Mike << a", "Mike << b", "Mike ^ x = b", "Mike ^ = a", "Mike << b", "Mike ^ y = b"};
    QTest::newRow("an ended walk starts again below the newest line")
        << QStringList{"Mike << a", "Mike << b", "Mike ^ x = b", "Mike ^ = a", "end", "Mike ^ y = b"};

    // One history per bot, by the name's bytes.
    QTest::newRow("each bot its own lines")
        << QStringList{"Mike << to mike", "Ann << to ann", "Mike lines = to mike", "Ann lines = to ann"};
    QTest::newRow("names that differ in case are other bots")
        << QStringList{"Mike << a", "mike << b", "Mike lines = a", "mike lines = b"};
    // Another bot selected during a walk: its walk begins, and what the line shows then is
    // its draft.
    QTest::newRow("another bot during a walk")
        << QStringList{"Mike << m1",  "Mike << m2",    "Ann << a1",  "Mike ^ draft = m2",
                       "Mike ^ = m1", "Ann ^ m1 = a1", "Ann v = m1", "Mike ^ m1 = m2"};
    QTest::newRow("Down for another bot during a walk ends it")
        << QStringList{"Mike << m1", "Ann << a1", "Mike ^ draft = m1", "Ann v = -", "Mike v = -"};
}

void TestInputHistory::steps()
{
    QFETCH(QStringList, steps);
    static const QRegularExpression step(QStringLiteral("^(\\S+) (<<|\\^|v|lines) ?(.*)$"));
    TqnInputHistory history;
    for (const QString& s : steps) {
        if (s == QStringLiteral("end")) {
            history.EndWalk();
            continue;
        }
        const QRegularExpressionMatch m = step.match(s);
        QVERIFY2(m.hasMatch(), qPrintable(s));
        const std::string bot = m.captured(1).toStdString();
        const QString op = m.captured(2);
        const QString rest = m.captured(3);
        if (op == QStringLiteral("<<")) {
            history.Add(bot, rest);
            continue;
        }
        // "current = shown", "= shown" or "lines = a|b"
        const QString r = QLatin1Char(' ') + rest;
        const qsizetype at = r.lastIndexOf(QStringLiteral(" ="));
        QVERIFY2(at >= 0, qPrintable(s));
        const QString current = r.mid(1, at > 0 ? at - 1 : 0);
        const QString expected = r.mid(at + 2).mid(r.mid(at + 2).startsWith(QLatin1Char(' ')) ? 1 : 0);
        if (op == QStringLiteral("lines")) {
            QStringList lines;
            for (const QString& l : history.Lines(bot)) lines << l;
            QCOMPARE(lines.join(QLatin1Char('|')), expected);
            continue;
        }
        QString shown = QStringLiteral("(unchanged)");
        const bool moved = op == QStringLiteral("^") ? history.Older(bot, current, shown)
                                                     : history.Newer(bot, current, shown);
        QVERIFY2(moved == (expected != QStringLiteral("-")), qPrintable(s));
        if (moved) {
            QVERIFY2(shown == expected, qPrintable(s + QStringLiteral(" showed ") + shown));
            if (op == QStringLiteral("^")) QVERIFY(history.Walking());
        } else {
            QVERIFY2(shown == QStringLiteral("(unchanged)"), qPrintable(s));  // Text left as it was
        }
    }
}

// The bound: the newest MaxLines lines of a bot, the oldest gone first; a walk reaches the
// oldest kept one and stops there.
void TestInputHistory::keepsTheNewestLines()
{
    TqnInputHistory history;
    for (int i = 1; i <= TqnInputHistory::MaxLines + 1; ++i) history.Add("Mike", QString::number(i));
    QCOMPARE(int(history.Lines("Mike").size()), TqnInputHistory::MaxLines);
    QCOMPARE(history.Lines("Mike").front(), QStringLiteral("2"));
    QString shown;
    for (int i = 0; i < TqnInputHistory::MaxLines; ++i) QVERIFY(history.Older("Mike", QString(), shown));
    QCOMPARE(shown, QStringLiteral("2"));
    QVERIFY(history.Walking());
    QVERIFY(!history.Older("Mike", QString(), shown));
    QCOMPARE(shown, QStringLiteral("2"));
    QVERIFY(history.Lines("Ann").empty());  // another bot's lines are untouched
}

QTEST_GUILESS_MAIN(TestInputHistory)
#include "tst_qnInputHistory.moc"
