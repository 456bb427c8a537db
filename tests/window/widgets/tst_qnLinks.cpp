// SPDX-License-Identifier: MIT
// Which text of a line is a link, and where each ends: a table of texts and the links found
// in them, as they stand in the text ("text" or "text -> address opened").
#include "qnLinks.h"

#include <QTest>

namespace {

QStringList Found(const QString& Text)
{
    QStringList found;
    for (const TqnLink& l : qnFindLinks(Text)) {
        const QString shown = Text.mid(l.Start, l.Length);
        found << (l.Address == shown ? shown : shown + QStringLiteral(" -> ") + l.Address);
    }
    return found;
}

}  // namespace

// Qt Test runs the private slots by name and feeds each function from the slot of the same name
// with _data, so both must be renamed together.
class TestLinks : public QObject {
    Q_OBJECT
private slots:
    void linksInText_data();
    void linksInText();
    void hostsShownInTheirAsciiForm_data();
    void hostsShownInTheirAsciiForm();
    void unicodeFormOfAHost();
    void floodOfStartsIsOnePass();
};

void TestLinks::linksInText_data()
{
    // The column names and types must match the QFETCH lines in linksInText, which are checked
    // only at run time.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("links");
    // The QStringList parameter gives the braces of a row a type to become, so {} stands for a
    // text without links.
    const auto row = [](const char* Name, const QString& Text, const QStringList& Links) {
        QTest::newRow(Name) << Text << Links;
    };
    // What is a link.
    row("https in a sentence", u"build done: https://ci.example.org/job/42 see there"_qs,
        {u"https://ci.example.org/job/42"_qs});
    // No arrow is expected here: the address keeps the capitals as they were written.
    row("http, scheme in capitals", u"HTTP://Example.ORG/A and http://a.org"_qs,
        {u"HTTP://Example.ORG/A"_qs, u"http://a.org"_qs});
    row("query and fragment kept", u"https://a.org/s?q=1&r=2;x=y#top"_qs,
        {u"https://a.org/s?q=1&r=2;x=y#top"_qs});
    // The colons inside [::1] belong to the host, the one after the bracket starts the port, and a
    // port may end the link without a path.
    row("port and address literals", u"http://127.0.0.1:8080/x http://[::1]:9/ https://a.org:443"_qs,
        {u"http://127.0.0.1:8080/x"_qs, u"http://[::1]:9/"_qs, u"https://a.org:443"_qs});
    row("www name opened as https", u"docs at www.example.org/docs."_qs,
        {u"www.example.org/docs -> https://www.example.org/docs"_qs});
    row("whole line", u"https://a.org"_qs, {u"https://a.org"_qs});
    row("script without blanks before", u"詳細はhttps://a.org/x。"_qs, {u"https://a.org/x"_qs});
    row("unicode path", u"https://a.org/wiki/Ümlaut."_qs, {u"https://a.org/wiki/Ümlaut"_qs});
    row("in a direction isolate", u"echo: \u2068https://a.org/x\u2069"_qs, {u"https://a.org/x"_qs});
    // Where a link ends: the sentence's punctuation and brackets are left out.
    row("full stop", u"Built: https://ci.example.org/b/42."_qs, {u"https://ci.example.org/b/42"_qs});
    row("host then full stop", u"Go to https://a.org."_qs, {u"https://a.org"_qs});
    // The last address loses only its "?", since nothing follows it; in "/s?q=1" above the same
    // mark stays.
    row("clause punctuation",
        u"https://a.org/x, https://b.org/y; https://c.org/z: https://d.org! https://e.org/?"_qs,
        {u"https://a.org/x"_qs, u"https://b.org/y"_qs, u"https://c.org/z"_qs, u"https://d.org"_qs,
         u"https://e.org/"_qs});
    row("ellipsis and several stops", u"https://a.org/x... and https://b.org/y\u2026"_qs,
        {u"https://a.org/x"_qs, u"https://b.org/y"_qs});
    row("in round brackets", u"(see https://a.org/x)"_qs, {u"https://a.org/x"_qs});
    row("host in round brackets", u"(https://a.org)"_qs, {u"https://a.org"_qs});
    row("brackets of the path kept", u"https://en.wikipedia.org/wiki/Foo_(bar) ok"_qs,
        {u"https://en.wikipedia.org/wiki/Foo_(bar)"_qs});
    // Taken from the end, the full stop goes, then the outer ")" which has no opening bracket
    // within the link; the ")" of "(bar)" has one and stays.
    row("path brackets inside sentence brackets", u"(https://en.wikipedia.org/wiki/Foo_(bar))."_qs,
        {u"https://en.wikipedia.org/wiki/Foo_(bar)"_qs});
    row("square and curly brackets", u"[https://a.org/x] {https://b.org/y}"_qs,
        {u"https://a.org/x"_qs, u"https://b.org/y"_qs});
    row("angle brackets and quotes", u"<https://a.org/x> \"https://b.org/y\" 'https://c.org/z'"_qs,
        {u"https://a.org/x"_qs, u"https://b.org/y"_qs, u"https://c.org/z"_qs});
    // Characters that end an address.
    row("control character", u"https://a.org/x\u0007y"_qs, {u"https://a.org/x"_qs});
    row("right-to-left override", u"https://a.org/x\u202Egpj.exe"_qs, {u"https://a.org/x"_qs});
    // The character that ends the first link also lets the next one start directly behind it.
    row("zero-width space", u"https://a.org/x\u200Bhttps://b.org"_qs,
        {u"https://a.org/x"_qs, u"https://b.org"_qs});
    row("replacement mark of a null", u"https://a.org/x\u2400y https://b.org/\uFFFDz"_qs,
        {u"https://a.org/x"_qs, u"https://b.org/"_qs});
    row("tab", u"https://a.org/x\ty"_qs, {u"https://a.org/x"_qs});
    // Never a link.
    row("javascript", u"javascript:alert(1)"_qs, {});
    row("file", u"file:///etc/passwd"_qs, {});
    row("data", u"data:text/html;base64,PHNjcmlwdD4="_qs, {});
    row("vbscript", u"vbscript:msgbox(1)"_qs, {});
    row("other schemes", u"ftp://a.org/x mailto:a@b.org irc://a.org/c"_qs, {});
    row("web address behind another scheme", u"javascript:https://a.org view-source:http://b.org"_qs, {});
    row("scheme inside a word", u"xhttps://a.org awww.a.org"_qs, {});
    row("no host", u"https:// and http:/// and https:///etc/passwd"_qs, {});
    row("host with a percent sign", u"https://%61.org/"_qs, {});
    // The finder takes ASCII hosts only. The same text becomes a link once qnShowLinkHosts has
    // rewritten it, as the rows of the next table show.
    row("host not plain ascii", u"https://пример.рф/"_qs, {});
    row("port not a number", u"http://a.org:80a/"_qs, {});
    row("www without a further name", u"www. and www.example"_qs, {});
}

void TestLinks::linksInText()
{
    QFETCH(QString, text);
    QFETCH(QStringList, links);
    // Whole lists are compared, so a missing link, an extra one or another order fails the row.
    QCOMPARE(Found(text), links);
}

// The display form: a host that is not plain ASCII in its ASCII form; nothing else changes.
void TestLinks::hostsShownInTheirAsciiForm_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    // "аpple.com" with a Cyrillic "а".
    QTest::newRow("cyrillic look-alike") << u"log in at https://\u0430pple.com/login now"_qs
                                         << u"log in at https://xn--pple-43d.com/login now"_qs;
    QTest::newRow("whole unicode host") << u"https://пример.рф/"_qs << u"https://xn--e1afmkfd.xn--p1ai/"_qs;
    // The closing full stop is no part of the host but must still be there afterwards, as the
    // whole text is returned.
    QTest::newRow("www name") << u"www.bücher.de."_qs << u"www.xn--bcher-kva.de."_qs;
    QTest::newRow("user and port kept")
        << u"https://me@bücher.de:8080/x"_qs << u"https://me@xn--bcher-kva.de:8080/x"_qs;
    QTest::newRow("unicode path unchanged") << u"https://a.org/Ümlaut"_qs << u"https://a.org/Ümlaut"_qs;
    QTest::newRow("no scheme: text") << u"пример.рф и bücher.de"_qs << u"пример.рф и bücher.de"_qs;
    QTest::newRow("other scheme") << u"ftp://bücher.de/"_qs << u"ftp://bücher.de/"_qs;
    QTest::newRow("ascii") << u"https://a.org/x"_qs << u"https://a.org/x"_qs;
}

void TestLinks::hostsShownInTheirAsciiForm()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(qnShowLinkHosts(text), shown);
    // What is shown is found as a link, with its ASCII host.
    for (const TqnLink& l : qnFindLinks(qnShowLinkHosts(text)))
        QVERIFY2(l.Url().host(QUrl::FullyEncoded) == l.Url().host(QUrl::FullyEncoded).toLatin1(),
                 qPrintable(l.Address));
}

void TestLinks::unicodeFormOfAHost()
{
    QCOMPARE(qnLinkUnicodeHost(u"https://xn--pple-43d.com/login"_qs), u"\u0430pple.com"_qs);
    // A host with no other Unicode form gives an empty string. QCOMPARE takes null and empty
    // strings as equal, so callers should test for empty.
    QCOMPARE(qnLinkUnicodeHost(u"https://apple.com/"_qs), QString());
}

// A line of 64 KiB made of starts that never become a link ("(https://(https://...") is read
// in one pass: each start looks no further than its host.
void TestLinks::floodOfStartsIsOnePass()
{
    // Each repeat holds a "(" inside the host, which spoils that start instead of ending a link
    // after "a".
    QString flood;
    while (flood.size() < 64 * 1024) flood += u"(https://a(b"_qs;
    QVERIFY(qnFindLinks(flood).isEmpty());
    QString links;
    while (links.size() < 64 * 1024) links += u"https://a.org/x "_qs;
    // One repeat is 16 characters with its blank, and 65536 / 16 = 4096; another text in the loop
    // needs another count.
    QCOMPARE(qnFindLinks(links).size(), 4096);
}

// Runs under a QCoreApplication, without a display, so nothing tested here may need fonts or
// widgets.
QTEST_GUILESS_MAIN(TestLinks)
#include "tst_qnLinks.moc"
