// SPDX-License-Identifier: MIT
// The bot list on a bare list widget (order, raw names, the memory bound, long and
// right-to-left names), and the isolation of received text.
#include "qnBidi.h"
#include "qnBotList.h"

#include <QApplication>
#include <QFontDatabase>
#include <QListWidget>
#include <QTest>
#include <QTextLayout>

namespace {

const QChar Fsi(FirstStrongIsolate);
const QChar Pdi(PopDirectionalIsolate);
const QChar Ellipsis(0x2026);

// The x position of each character of Text from From on, laid out in one line.
QList<qreal> Positions(const QString& Text, qsizetype From, qsizetype Count)
{
    QTextLayout layout(Text, QFontDatabase::systemFont(QFontDatabase::GeneralFont));
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(100000);
    layout.endLayout();
    QList<qreal> out;
    for (qsizetype i = From; i < From + Count; ++i) out << line.cursorToX(static_cast<int>(i));
    return out;
}

bool Ascending(const QList<qreal>& X)
{
    for (qsizetype i = 1; i < X.size(); ++i)
        if (X[i] <= X[i - 1]) return false;
    return true;
}

}  // namespace

class TestBotList : public QObject {
    Q_OBJECT

private slots:
    void isolated_data();
    void isolated();
    void isolationKeepsWhatFollowsInOrder();
    void captions_data();
    void captions();
    void longNamesKeepTheirBytesAndOrder();
    void boundedInBytes();
    void unreadCounts();
};

void TestBotList::isolated_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain") << QStringLiteral("bot 1: hello") << QStringLiteral("bot 1: hello");
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("accents") << QStringLiteral("Zo\u00eb") << QStringLiteral("Zo\u00eb");
    QTest::newRow("right-to-left override")
        << QStringLiteral("\u202Etxt.exe") << Fsi + QStringLiteral("\u202Etxt.exe") + Pdi;
    QTest::newRow("Hebrew") << QStringLiteral("\u05e9\u05dc\u05d5\u05dd")
                            << Fsi + QStringLiteral("\u05e9\u05dc\u05d5\u05dd") + Pdi;
    QTest::newRow("right-to-left mark")
        << QStringLiteral("a\u200fb") << Fsi + QStringLiteral("a\u200fb") + Pdi;
    // A closing mark of its own would end the isolate early: dropped.
    QTest::newRow("stray closing mark")
        << QStringLiteral("a\u2069\u202Eb") << Fsi + QStringLiteral("a\u202Eb") + Pdi;
    // An isolate left open would swallow the closing mark: closed first.
    QTest::newRow("open isolate") << QStringLiteral("\u2067ab")
                                  << Fsi + QStringLiteral("\u2067ab") + Pdi + Pdi;
    QTest::newRow("balanced isolate")
        << QStringLiteral("\u2066a\u2069b") << Fsi + QStringLiteral("\u2066a\u2069b") + Pdi;
}

void TestBotList::isolated()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(Isolated(text), shown);
}

// What stands after an isolated name keeps its order on screen, whatever the name holds; the
// same name not isolated would turn it around (the fault this guards against).
void TestBotList::isolationKeepsWhatFollowsInOrder()
{
    for (const QString& name : {QStringLiteral("\u202Eevil"), QStringLiteral("\u2069\u202Eevil"),
                                QStringLiteral("\u2067\u202Eevil")}) {
        const QString isolated = Isolated(name) + QStringLiteral(": hello");
        QVERIFY2(Ascending(Positions(isolated, isolated.size() - 7, 7)), qPrintable(name.toUtf8().toHex()));
    }
    const QString bare = QStringLiteral("\u202Eevil: hello");
    QVERIFY(!Ascending(Positions(bare, bare.size() - 7, 7)));
}

void TestBotList::captions_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    const int n = TqnBotList::MaxCaptionChars;
    QTest::newRow("short") << QStringLiteral("bot") << QStringLiteral("bot");
    QTest::newRow("at the limit") << QString(n, QLatin1Char('a')) << QString(n, QLatin1Char('a'));
    QTest::newRow("one over") << QString(n + 1, QLatin1Char('a')) << QString(n, QLatin1Char('a')) + Ellipsis;
    QTest::newRow("64 KiB") << QString(65500, QLatin1Char('b')) << QString(n, QLatin1Char('b')) + Ellipsis;
    QTest::newRow("astral at the cut")
        << QString(n - 1, QLatin1Char('c')) + QStringLiteral("\U0001F600\U0001F600")
        << QString(n - 1, QLatin1Char('c')) + Ellipsis;
    // The ellipsis stands outside the isolate, after the name.
    QTest::newRow("long, right-to-left")
        << QStringLiteral("\u202E") + QString(n, QLatin1Char('d'))
        << Fsi + QStringLiteral("\u202E") + QString(n - 1, QLatin1Char('d')) + Pdi + Ellipsis;
    QTest::newRow("right-to-left") << QStringLiteral("\u202Ebot") << Fsi + QStringLiteral("\u202Ebot") + Pdi;
}

void TestBotList::captions()
{
    QFETCH(QString, name);
    QFETCH(QString, caption);
    const QByteArray raw = name.toUtf8();
    QCOMPARE(TqnBotList::CaptionFor(raw.toStdString()), caption);
    QListWidget list;
    TqnBotList bots(&list);
    QCOMPARE(bots.Add(raw.toStdString()), TqnBotList::TAddResult::Added);
    QCOMPARE(list.item(0)->text(), caption);
    QCOMPARE(bots.NameAt(0), raw.toStdString());
}

// Names alike in their first 256 characters: both listed, in a fixed order, each found and
// selected by its own bytes.
void TestBotList::longNamesKeepTheirBytesAndOrder()
{
    QListWidget list;
    TqnBotList bots(&list);
    const std::string stem(1000, 'm');
    const std::string a = stem + "a", b = stem + "B", z = "zed";
    for (const std::string& n : {z, b, a, std::string("alpha")})
        QCOMPARE(bots.Add(n), TqnBotList::TAddResult::Added);
    QCOMPARE(bots.Add(stem + "A"), TqnBotList::TAddResult::Listed);  // another case of a listed name
    QCOMPARE(list.count(), 4);
    QCOMPARE(bots.NameAt(0), std::string("alpha"));
    QCOMPARE(bots.NameAt(1), b);  // "B" before "a" byte-wise: the captions are alike
    QCOMPARE(bots.NameAt(2), a);
    QCOMPARE(bots.NameAt(3), z);
    bots.Select(a);
    QCOMPARE(bots.Selected(), a);
    QVERIFY(bots.Remove(stem + "b"));
    QCOMPARE(bots.Selected(), a);
    QCOMPARE(list.count(), 3);
    QVERIFY(!bots.Remove(stem + "b"));
}

// The list takes names up to MaxBytes in all; a removal makes room again, and so does a
// clear.
void TestBotList::boundedInBytes()
{
    QListWidget list;
    TqnBotList bots(&list);
    const int name = 65500;
    const int fit = static_cast<int>(TqnBotList::MaxBytes / (name + TqnBotList::BytesPerBot));
    int added = 0;
    for (int i = 0; i < fit + 10; ++i) {
        const std::string n = std::to_string(i) + std::string(name - std::to_string(i).size(), 'x');
        if (bots.Add(n) == TqnBotList::TAddResult::Added) ++added;
    }
    QCOMPARE(added, fit);
    QCOMPARE(list.count(), fit);
    QVERIFY(bots.Bytes() <= TqnBotList::MaxBytes);
    const std::string more = "more" + std::string(name - 4, 'y');
    QCOMPARE(bots.Add(more), TqnBotList::TAddResult::Full);
    QVERIFY(bots.Remove("0" + std::string(name - 1, 'x')));
    QCOMPARE(bots.Add(more), TqnBotList::TAddResult::Added);
    bots.Clear();
    QCOMPARE(bots.Bytes(), 0);
    QCOMPARE(list.count(), 0);
    QCOMPARE(bots.Add("0" + std::string(name - 1, 'x')), TqnBotList::TAddResult::Added);
}

// Unread lines show beside the name in bold and in the name assistive technology reads; the
// total follows every change, also when a bot with unread lines goes.
void TestBotList::unreadCounts()
{
    QListWidget list;
    TqnBotList bots(&list);
    QList<int> totals;
    bots.UnreadChanged = [&](int Total) { totals << Total; };
    bots.Add("moon");
    bots.Add("clock");
    const auto item = [&](const char* Name) {
        for (int i = 0; i < list.count(); ++i)
            if (TqnBotList::NameOf(list.item(i)) == Name) return list.item(i);
        return static_cast<QListWidgetItem*>(nullptr);
    };
    const QString clock = TqnBotList::CaptionFor("clock");
    QVERIFY(bots.AddUnread("clock"));
    QVERIFY(bots.AddUnread("CLOCK"));  // the server's letter case may differ
    QVERIFY(bots.AddUnread("clock"));
    QVERIFY(!bots.AddUnread("sun"));
    QCOMPARE(item("clock")->text(), clock + QStringLiteral(" (3)"));
    QVERIFY(item("clock")->font().bold());
    QCOMPARE(item("clock")->data(Qt::AccessibleTextRole).toString(), clock + QStringLiteral(", 3 unread"));
    QVERIFY(!item("moon")->font().bold());
    QCOMPARE(bots.Unread("clock"), 3);
    QCOMPARE(bots.UnreadTotal(), 3);
    QCOMPARE(totals, QList<int>({1, 2, 3}));
    // The order stays that of the names, whatever the counts.
    bots.Add("alpha");
    bots.AddUnread("moon");
    QCOMPARE(TqnBotList::NameOf(list.item(0)), std::string("alpha"));
    QCOMPARE(TqnBotList::NameOf(list.item(1)), std::string("clock"));
    QCOMPARE(bots.UnreadTotal(), 4);
    bots.ClearUnread("clock");
    QCOMPARE(item("clock")->text(), clock);
    QVERIFY(!item("clock")->font().bold());
    QVERIFY(!item("clock")->data(Qt::AccessibleTextRole).isValid());
    QCOMPARE(bots.UnreadTotal(), 1);
    // The selection finds the name as before.
    bots.Select("clock");
    QCOMPARE(bots.Selected(), std::string("clock"));
    QVERIFY(bots.Remove("moon"));
    QCOMPARE(bots.UnreadTotal(), 0);
    QCOMPARE(totals.last(), 0);
    bots.AddUnread("alpha");
    bots.Clear();
    QCOMPARE(bots.UnreadTotal(), 0);
    QCOMPARE(totals.last(), 0);
}

QTEST_MAIN(TestBotList)
#include "tst_qnBotList.moc"
