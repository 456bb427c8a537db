// SPDX-License-Identifier: MIT
// What a notification carries, decided without a bus: the body a service is given for a bot's
// line, and which services read that body as markup.
#include "qnNotifier.h"

#include <QTest>

class TestNotifier : public QObject {
    Q_OBJECT

private slots:
    void body_data();
    void body();
    void readsMarkup_data();
    void readsMarkup();
};

void TestNotifier::body_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("plain");   // for a service that reads plain text
    QTest::addColumn<QString>("markup");  // for a service that reads markup
    const QString x199(199, QLatin1Char('x'));
    QTest::newRow("empty") << QString() << QString() << QString();
    QTest::newRow("tags, links and pictures")
        << QStringLiteral(
               "<b>b</b><a href=\"http://example.invalid/\">a</a><img src=\"file:///etc/passwd\"/>")
        << QStringLiteral(
               "<b>b</b><a href=\"http://example.invalid/\">a</a><img src=\"file:///etc/passwd\"/>")
        << QStringLiteral("&lt;b&gt;b&lt;/b&gt;&lt;a href=\"http://example.invalid/\"&gt;a&lt;/a&gt;"
                          "&lt;img src=\"file:///etc/passwd\"/&gt;");
    QTest::newRow("an entity stays text")
        << QStringLiteral("&lt;&#60;&amp;") << QStringLiteral("&lt;&#60;&amp;")
        << QStringLiteral("&amp;lt;&amp;#60;&amp;amp;");
    QTest::newRow("C0 and C1 controls, DEL") << QStringLiteral("a\u0007b\u001b[31mc\u007f\u0085d\u009b1m")
                                             << QStringLiteral("ab[31mcd1m") << QStringLiteral("ab[31mcd1m");
    QTest::newRow("line breaks of every kind")
        << QStringLiteral("one\ntwo\r\nthree\u2028four\u2029five\tsix")
        << QStringLiteral("onetwothreefourfivesix") << QStringLiteral("onetwothreefourfivesix");
    QTest::newRow("direction controls") << QStringLiteral("\u202e<b>\u202c \u2066x\u2069\u200f\u061c")
                                        << QStringLiteral("<b> x") << QStringLiteral("&lt;b&gt; x");
    QTest::newRow("lone surrogates") << QString::fromUtf16(u"a\xd800"
                                                           "b\xdc00"
                                                           "c")
                                     << QStringLiteral("abc") << QStringLiteral("abc");
    // The bound counts the line's characters before escaping: an entity is never cut, and a
    // body of markup characters grows by its escapes only.
    QTest::newRow("cut to 200 characters")
        << QString(300, QLatin1Char('x')) << QString(TqnNotifier::MaxBodyChars, QLatin1Char('x'))
        << QString(TqnNotifier::MaxBodyChars, QLatin1Char('x'));
    QTest::newRow("the cut falls after an escape")
        << x199 + QStringLiteral("<>") << x199 + QStringLiteral("<") << x199 + QStringLiteral("&lt;");
    QTest::newRow("200 markup characters")
        << QString(300, QLatin1Char('&')) << QString(TqnNotifier::MaxBodyChars, QLatin1Char('&'))
        << QStringLiteral("&amp;").repeated(TqnNotifier::MaxBodyChars);
    QTest::newRow("the cut keeps a character whole")
        << x199 + QStringLiteral("\U0001F600<") << x199 + QStringLiteral("\U0001F600")
        << x199 + QStringLiteral("\U0001F600");
    QTest::newRow("removed characters do not count")
        << QString(100, QChar(0x1b)) + QString(200, QLatin1Char('y')) + QStringLiteral("z")
        << QString(200, QLatin1Char('y')) << QString(200, QLatin1Char('y'));
}

void TestNotifier::body()
{
    QFETCH(QString, text);
    QFETCH(QString, plain);
    QFETCH(QString, markup);
    QCOMPARE(TqnNotifier::Body(text, false), plain);
    QCOMPARE(TqnNotifier::Body(text, true), markup);
}

// Which services read a body as markup. Debian's dunst without a configuration file announces
// "body-hyperlinks" but not "body-markup", and still shows <i> in italics and <a> as a link:
// a body for it is escaped too.
void TestNotifier::readsMarkup_data()
{
    QTest::addColumn<QStringList>("capabilities");
    QTest::addColumn<bool>("markup");
    QTest::newRow("dunst without a configuration") << QStringList{"actions",
                                                                  "body",
                                                                  "body-hyperlinks",
                                                                  "icon-static",
                                                                  "synchronous",
                                                                  "private-synchronous",
                                                                  "x-canonical-private-synchronous",
                                                                  "x-dunst-stack-tag"}
                                                   << true;
    QTest::newRow("body-markup") << QStringList{"body", "body-markup"} << true;
    QTest::newRow("body-images") << QStringList{"body", "body-images"} << true;
    QTest::newRow("plain text") << QStringList{"actions", "body", "persistence"} << false;
    QTest::newRow("none") << QStringList{} << false;
}

void TestNotifier::readsMarkup()
{
    QFETCH(QStringList, capabilities);
    QFETCH(bool, markup);
    QCOMPARE(TqnNotifier::ReadsMarkup(capabilities), markup);
    QCOMPARE(TqnNotifier::Body(QStringLiteral("<i>it</i> & co"), TqnNotifier::ReadsMarkup(capabilities)),
             markup ? QStringLiteral("&lt;i&gt;it&lt;/i&gt; &amp; co") : QStringLiteral("<i>it</i> & co"));
}

QTEST_GUILESS_MAIN(TestNotifier)

#include "tst_qnNotifier.moc"
