// SPDX-License-Identifier: MIT
// The display widget: lines kept as lines, long lines held in pieces that read and copy as
// one line, and a scrollback bounded in lines and in characters; links found in what is in
// view, opened by a click, the keyboard or the context menu.
#include "qnMemo.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <memory>

namespace {

// The display with what the user would copy in reach.
class Memo : public TqnMemo {
public:
    QString Copied() const { return Mime()->text(); }
    std::unique_ptr<QMimeData> Mime() const
    {
        return std::unique_ptr<QMimeData>(createMimeDataFromSelection());
    }
};

// A line of N characters: "<i>:" and then letters, or words of 9 letters and a blank.
QString Line(int I, int N, bool Words = false)
{
    QString s = QString::number(I) + QLatin1Char(':');
    while (s.size() < N)
        s += (Words && s.size() % 10 == 9) ? QLatin1Char(' ') : QChar(char16_t(u'a' + s.size() % 26));
    return s.left(N);
}

// Every block at most one piece long, and a line's pieces in order make the line.
void CheckPieces(const TqnMemo& M)
{
    for (QTextBlock b = M.document()->begin(); b.isValid(); b = b.next())
        QVERIFY2(b.text().size() <= TqnMemo::PieceChars, qPrintable(QString::number(b.text().size())));
}

}  // namespace

class TestMemo : public QObject {
    Q_OBJECT

private slots:
    void linesOfAnyLength_data();
    void linesOfAnyLength();
    void piecesKeepWordsAndCharactersWhole();
    void lineRulesAcrossPieces();
    void batchReadsGatheredLines();
    void boundedByCharacters();
    void floodInOneBatch();
    void copyJoinsPieces();
    void replacedTextShowsFromItsFirstLine_data();
    void replacedTextShowsFromItsFirstLine();
    void markerStandsOnceAndMoves_data();
    void markerStandsOnceAndMoves();
    void markerDropsNoLineEarly();
    void clickOpensTheLinkAsShown_data();
    void clickOpensTheLinkAsShown();
    void keyboardWalksTheLinks();
    void contextMenuOnALink();
    void linksFoundInViewOnly();

private:
    // A shown display holding Lines, its end in view.
    static std::unique_ptr<Memo> Shown(const QStringList& Lines);
};

void TestMemo::linesOfAnyLength_data()
{
    QTest::addColumn<QList<int>>("lengths");
    QTest::addColumn<int>("blocks");  // of the last line
    QTest::newRow("short") << QList<int>{5, 60} << 1;
    QTest::newRow("one piece exactly") << QList<int>{TqnMemo::PieceChars} << 1;
    QTest::newRow("one over") << QList<int>{TqnMemo::PieceChars + 1} << 2;
    QTest::newRow("64 KiB") << QList<int>{65536} << 66;
    QTest::newRow("long between short") << QList<int>{3, 65536, 4} << 1;
    QTest::newRow("empty after long") << QList<int>{5000, 0} << 1;
}

void TestMemo::linesOfAnyLength()
{
    QFETCH(QList<int>, lengths);
    QFETCH(int, blocks);
    for (const bool batch : {false, true}) {
        Memo m;
        m.SetText(QString());
        QStringList lines;
        if (batch) m.BeginBatch();
        for (int i = 0; i < lengths.size(); ++i) {
            lines << Line(i, lengths[i]);
            m.AddLine(lines.last());
        }
        if (batch) m.EndBatch();
        // What the user reads and copies: each line whole, ended by a line break.
        QCOMPARE(m.Text(), lines.join(QLatin1Char('\n')) + QLatin1Char('\n'));
        QCOMPARE(m.toPlainText(), m.Text());
        QCOMPARE(m.LastLine(), lines.last());
        QCOMPARE(m.LineCount(), lines.size());
        CheckPieces(m);
        QTextBlock last = m.document()->lastBlock().previous();
        int n = 1;
        for (QTextBlock b = last; b.isValid() && b.userState() == 1; b = b.previous()) ++n;
        QCOMPARE(n, blocks);
    }
}

void TestMemo::piecesKeepWordsAndCharactersWhole()
{
    Memo m;
    // Words: a piece ends after a blank, never inside a word.
    const QString words = Line(1, 20000, true);
    m.SetText(words);
    for (QTextBlock b = m.document()->begin(); b.next().isValid(); b = b.next())
        QVERIFY2(b.text().endsWith(QLatin1Char(' ')), qPrintable(b.text().right(12)));
    QCOMPARE(m.LastLine(), words);
    // A character outside the basic plane at a piece's end stays whole.
    QString astral = QString(TqnMemo::PieceChars - 1, QLatin1Char('x')) + QStringLiteral("\U0001F600") +
                     QString(10, QLatin1Char('y'));
    m.SetText(astral);
    QCOMPARE(m.document()->begin().text().size(), TqnMemo::PieceChars - 1);
    QCOMPARE(m.LastLine(), astral);
}

// The rules of the memo's lines hold whatever the lines' lengths: an empty last line is
// filled, a status text replaces, the echo's two empty lines stand below it.
void TestMemo::lineRulesAcrossPieces()
{
    const QString a = Line(1, 2500), b = Line(2, 1500);
    Memo m;
    m.SetText(a);
    m.AddLine(QString());
    m.AddLine(QString());
    QCOMPARE(m.Text(), a + QStringLiteral("\n\n"));
    QCOMPARE(m.LineCount(), 2);
    QCOMPARE(m.LastLine(), QString());
    m.AddLine(b);
    QCOMPARE(m.Text(), a + QStringLiteral("\n\n") + b + QLatin1Char('\n'));
    QCOMPARE(m.LastLine(), b);
    m.SetText(b + QStringLiteral("\r\n* why"));
    QCOMPARE(m.Text(), b + QStringLiteral("\n* why"));
    QCOMPARE(m.LineCount(), 2);
    m.AddLine(a);
    QCOMPARE(m.Text(), b + QStringLiteral("\n* why\n") + a);
    QCOMPARE(m.LastLine(), a);
    CheckPieces(m);
}

// Within a batch the lines wait outside the document, yet read as part of the text.
void TestMemo::batchReadsGatheredLines()
{
    Memo m;
    m.SetText(QStringLiteral("first"));
    const int chars = m.document()->characterCount();
    m.BeginBatch();
    m.AddLine(Line(1, 3000));
    m.AddLine(QStringLiteral("last"));
    QCOMPARE(m.document()->characterCount(), chars);
    QCOMPARE(m.LastLine(), QStringLiteral("last"));
    QCOMPARE(m.LineCount(), 3);
    QCOMPARE(m.Text(), QStringLiteral("first\n") + Line(1, 3000) + QStringLiteral("\nlast"));
    m.EndBatch();
    QCOMPARE(m.Text(), QStringLiteral("first\n") + Line(1, 3000) + QStringLiteral("\nlast"));
    QCOMPARE(m.LastLine(), QStringLiteral("last"));
}

// Long lines go oldest first once the text passes MaxChars; what stays begins with a whole
// line and ends with the newest.
void TestMemo::boundedByCharacters()
{
    for (const bool batch : {false, true}) {
        Memo m;
        m.SetText(QString());
        QStringList lines;
        for (int i = 0; i < 40; ++i) {
            if (batch && i % 8 == 0) m.BeginBatch();
            lines << Line(i, 60000);
            m.AddLine(lines.last());
            if (batch && i % 8 == 7) m.EndBatch();
        }
        const QStringList kept = m.Text().split(QLatin1Char('\n'));
        QVERIFY(m.Text().size() <= TqnMemo::MaxChars + kept.size());
        QVERIFY(m.document()->characterCount() <= TqnMemo::MaxChars + m.document()->blockCount());
        QCOMPARE(kept.size(), TqnMemo::MaxChars / 60000 + 1);  // and the empty last line
        QCOMPARE(kept.mid(0, kept.size() - 1), lines.mid(lines.size() - kept.size() + 1));
        QCOMPARE(m.LastLine(), lines.last());
        CheckPieces(m);
    }
}

// More in one batch than the scrollback holds, in lines or in characters: only the newest
// go into the document.
void TestMemo::floodInOneBatch()
{
    Memo m;
    m.SetMaxLines(100);
    m.SetText(QStringLiteral("old"));
    m.BeginBatch();
    for (int i = 0; i < 1000; ++i) m.AddLine(Line(i, 10));
    m.EndBatch();
    QCOMPARE(m.LineCount(), 100);
    QCOMPARE(m.Text().split(QLatin1Char('\n')).first(), Line(900, 10));
    m.SetMaxLines(0);
    m.BeginBatch();
    for (int i = 0; i < 60; ++i) m.AddLine(Line(i, 60000));
    m.EndBatch();
    QCOMPARE(m.Text().split(QLatin1Char('\n')).first(), Line(60 - TqnMemo::MaxChars / 60000, 60000));
    QCOMPARE(m.LastLine(), Line(59, 60000));
    m.SetMaxLines(3);
    QCOMPARE(m.LineCount(), 3);
    QCOMPARE(m.document()->blockCount(), 3 * 60000 / TqnMemo::PieceChars);  // three lines' pieces
}

void TestMemo::copyJoinsPieces()
{
    Memo m;
    const QString a = Line(1, 2500), b = Line(2, 10);
    m.SetText(a);
    m.AddLine(b);
    m.selectAll();
    QCOMPARE(m.Copied(), a + QLatin1Char('\n') + b);
    // From inside the first piece to inside the third: one run of text.
    QTextCursor c(m.document());
    c.setPosition(990);
    c.setPosition(2002 + 2, QTextCursor::KeepAnchor);  // two piece breaks lie before it
    m.setTextCursor(c);
    QCOMPARE(m.Copied(), a.mid(990, 2002 - 990));
}

// Where the view stands after the edits of a row: a replaced text is read from its first
// line, with what was appended in its batch; later lines bring the end into view, a note
// does not while the replaced text is shown from its top.
void TestMemo::replacedTextShowsFromItsFirstLine_data()
{
    // Each step is a batch of edits: "=" replaces the text with 30 lines, "+" appends a line,
    // "n" appends a note.
    QTest::addColumn<QStringList>("batches");
    QTest::addColumn<bool>("atTop");  // else at the end

    QTest::newRow("replaced") << QStringList{"="} << true;
    QTest::newRow("replaced, lines in the same batch") << QStringList{"=++"} << true;
    QTest::newRow("replaced, a line in a later batch") << QStringList{"=", "+"} << false;
    QTest::newRow("replaced, a note in a later batch") << QStringList{"=", "n"} << true;
    QTest::newRow("replaced, notes, then a line") << QStringList{"=", "n", "n", "+"} << false;
    QTest::newRow("lines only") << QStringList{"+++", "+"} << false;
    QTest::newRow("lines, then a note") << QStringList{"+++", "n"} << false;
    QTest::newRow("lines, then replaced") << QStringList{"++", "="} << true;
    QTest::newRow("unbatched: replaced, then a line") << QStringList{"", "=", "+"} << false;
}

void TestMemo::replacedTextShowsFromItsFirstLine()
{
    QFETCH(QStringList, batches);
    QFETCH(bool, atTop);
    TqnMemo memo;
    memo.resize(200, 80);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    QStringList page;
    for (int i = 0; i < 30; ++i) page << QStringLiteral("line %1").arg(i);
    // Enough lines before so that the view can stand anywhere.
    for (int i = 0; i < 40; ++i) memo.AddLine(QStringLiteral("before %1").arg(i));
    for (const QString& batch : batches) {
        if (batch.isEmpty()) continue;  // an empty step: the edits that follow are not batched
        const bool batched = batches.first() != QString();
        if (batched) memo.BeginBatch();
        for (const QChar step : batch) {
            if (step == QLatin1Char('='))
                memo.SetText(page.join(QLatin1Char('\n')));
            else if (step == QLatin1Char('+'))
                memo.AddLine(QStringLiteral("added"));
            else
                memo.AddNote(QStringLiteral("note"));
        }
        if (batched) memo.EndBatch();
    }
    QScrollBar* bar = memo.verticalScrollBar();
    QVERIFY(bar->maximum() > 0);
    // The last line (not an empty one after a final line break) in view.
    const auto endInView = [&] {
        QTextBlock last = memo.document()->lastBlock();
        if (last.length() <= 1) last = last.previous();
        QTextCursor c(last);
        c.movePosition(QTextCursor::EndOfBlock);
        return memo.viewport()->rect().contains(memo.cursorRect(c));
    };
    if (atTop) {
        QTRY_COMPARE(bar->value(), 0);
    } else {
        QTRY_VERIFY(endInView());
        QVERIFY(bar->value() > 0);
    }
}

void TestMemo::markerStandsOnceAndMoves_data()
{
    QTest::addColumn<bool>("batch");
    QTest::addColumn<int>("length");  // of the lines around the marker
    QTest::newRow("short lines") << false << 10;
    QTest::newRow("short lines, one batch") << true << 10;
    QTest::newRow("lines in pieces") << false << 2500;
    QTest::newRow("lines in pieces, one batch") << true << 2500;
}

// The marker is a line of the text; a second one takes the first one's place away, wherever
// it stands, and the lines around it stay whole.
void TestMemo::markerStandsOnceAndMoves()
{
    QFETCH(bool, batch);
    QFETCH(int, length);
    Memo m;
    const QString a = Line(1, length), b = Line(2, length), c = Line(3, length), d = Line(4, length);
    m.SetText(a);
    QVERIFY(!m.HasMarker());
    if (batch) m.BeginBatch();
    m.AddLine(b);
    m.MarkNewSince(QStringLiteral("M1"));
    m.AddLine(c);
    if (batch) m.EndBatch();
    QCOMPARE(m.Text().split(QLatin1Char('\n')), QStringList({a, b, QStringLiteral("M1"), c}));
    QVERIFY(m.HasMarker());
    CheckPieces(m);
    if (batch) m.BeginBatch();
    m.MarkNewSince(QStringLiteral("M2"));
    m.AddLine(d);
    if (batch) m.EndBatch();
    QCOMPARE(m.Text().split(QLatin1Char('\n')), QStringList({a, b, c, QStringLiteral("M2"), d}));
    QCOMPARE(m.LastLine(), d);
    CheckPieces(m);
    // At the very end and at the very start of the text.
    m.MarkNewSince(QStringLiteral("M3"));
    QCOMPARE(m.LastLine(), QStringLiteral("M3"));
    m.MarkNewSince(QStringLiteral("M4"));
    QCOMPARE(m.Text().split(QLatin1Char('\n')), QStringList({a, b, c, d, QStringLiteral("M4")}));
    m.SetText(QStringLiteral("M5"));
    m.MarkNewSince(QStringLiteral("M6"));
    m.AddLine(a);
    QCOMPARE(m.Text().split(QLatin1Char('\n')), QStringList({QStringLiteral("M5"), QStringLiteral("M6"), a}));
    // A new text has no marker.
    m.SetText(b);
    QVERIFY(!m.HasMarker());
    m.MarkNewSince(QStringLiteral("M7"));
    QCOMPARE(m.Text(), b + QStringLiteral("\nM7"));
    CheckPieces(m);
}

// The scrollback keeps as many of the user's lines with the marker as without it; the marker
// goes when the lines before it have gone.
void TestMemo::markerDropsNoLineEarly()
{
    Memo m;
    m.SetMaxLines(3);
    m.SetText(QStringLiteral("1"));
    m.AddLine(QStringLiteral("2"));
    m.AddLine(QStringLiteral("3"));
    m.MarkNewSince(QStringLiteral("M"));
    QCOMPARE(m.Text(), QStringLiteral("1\n2\n3\nM"));
    m.AddLine(QStringLiteral("4"));
    QCOMPARE(m.Text(), QStringLiteral("2\n3\nM\n4"));
    m.AddLine(QStringLiteral("5"));
    m.AddLine(QStringLiteral("6"));
    QCOMPARE(m.Text(), QStringLiteral("M\n4\n5\n6"));
    m.AddLine(QStringLiteral("7"));
    QCOMPARE(m.Text(), QStringLiteral("5\n6\n7"));
    QVERIFY(!m.HasMarker());
    // A marker then a flood within one batch: the flood replaces everything, marker included.
    m.MarkNewSince(QStringLiteral("M"));
    m.BeginBatch();
    for (int i = 0; i < 100; ++i) m.AddLine(Line(i, 5));
    m.EndBatch();
    QVERIFY(!m.HasMarker());
    QCOMPARE(m.LineCount(), 3);
    // Bounded in characters too: the marker's characters are not counted.
    m.SetMaxLines(0);
    m.SetText(Line(0, TqnMemo::MaxChars / 2));
    m.MarkNewSince(QStringLiteral("M"));
    m.AddLine(Line(1, TqnMemo::MaxChars / 2));
    QCOMPARE(m.Text(), Line(0, TqnMemo::MaxChars / 2) + QStringLiteral("\nM\n") + Line(1, TqnMemo::MaxChars / 2));
}

std::unique_ptr<Memo> TestMemo::Shown(const QStringList& Lines)
{
    auto m = std::make_unique<Memo>();
    m->resize(300, 200);
    m->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);  // as in the window
    m->SetText(QString());
    m->show();
    if (!QTest::qWaitForWindowExposed(m.get())) return nullptr;
    for (const QString& l : Lines) m->AddLine(l);
    QApplication::processEvents();
    return m;
}

// A click on a link asks for its address as it is shown (a "www." name as https, a host that
// is not plain ASCII in its ASCII form, also in the text); a click beside it asks nothing.
void TestMemo::clickOpensTheLinkAsShown_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("shown");  // the link's text in view
    QTest::addColumn<QString>("opened");
    QTest::newRow("https") << u"echo: see https://example.org/a?b=1."_qs << u"https://example.org/a?b=1"_qs
                           << u"https://example.org/a?b=1"_qs;
    QTest::newRow("www") << u"echo: (www.example.org/docs)"_qs << u"www.example.org/docs"_qs
                         << u"https://www.example.org/docs"_qs;
    QTest::newRow("look-alike host") << u"echo: https://\u0430pple.com/login"_qs
                                     << u"https://xn--pple-43d.com/login"_qs
                                     << u"https://xn--pple-43d.com/login"_qs;
    // A line of 1,100 characters with no blank in its first 1,000: the address stands across
    // two pieces.
    const QString across = QString(990, QLatin1Char('x')) + u"(https://example.org/piece/two) "_qs +
                           QString(78, QLatin1Char('y'));
    QTest::newRow("across pieces") << across << u"https://example.org/piece/two"_qs
                                   << u"https://example.org/piece/two"_qs;
}

void TestMemo::clickOpensTheLinkAsShown()
{
    QFETCH(QString, line);
    QFETCH(QString, shown);
    QFETCH(QString, opened);
    const auto m = Shown({u"first line"_qs, line});
    QVERIFY(m);
    QSignalSpy spy(m.get(), &TqnMemo::LinkActivated);
    const QList<TqnMemo::TLink> links = m->LinksInView();
    QCOMPARE(links.size(), 1);
    QCOMPARE(links[0].Text, shown);
    QVERIFY(m->LastLine().contains(shown));
    QTest::mouseClick(m->viewport(), Qt::LeftButton, {}, links[0].Rect.center());
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy[0][0].toUrl().toString(QUrl::FullyEncoded), opened);
    // Beside the link, and on a line without one: nothing.
    QTest::mouseClick(m->viewport(), Qt::LeftButton, {},
                      QPoint(links[0].Rect.left() - 30, links[0].Rect.center().y()));
    QTest::mouseClick(m->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
    QCOMPARE(spy.size(), 1);
    // The text and what is copied are the text shown, plain.
    m->selectAll();
    const std::unique_ptr<QMimeData> data = m->Mime();
    QVERIFY(!data->hasHtml());
    QCOMPARE(data->text(), m->Text());
}

// Ctrl+L's action takes the keyboard to the newest link; Shift+Tab and Tab walk the links
// across lines, Enter opens the one that has the keyboard, and Tab after the last leaves them.
void TestMemo::keyboardWalksTheLinks()
{
    const auto m = Shown({u"a https://one.example/ b"_qs, u"no link here"_qs,
                          u"https://two.example/ and www.three.example/x."_qs, u"the end"_qs});
    QVERIFY(m);
    QWidget after;  // where Tab goes after the display
    QSignalSpy spy(m.get(), &TqnMemo::LinkActivated);
    QVERIFY(m->FocusNewestLink());
    QCOMPARE(m->FocusedLink()->Address, u"https://www.three.example/x"_qs);
    QTest::keyClick(m.get(), Qt::Key_Return);
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy[0][0].toUrl(), QUrl(u"https://www.three.example/x"_qs));
    QTest::keyClick(m.get(), Qt::Key_Backtab);
    QCOMPARE(m->FocusedLink()->Address, u"https://two.example/"_qs);
    QTest::keyClick(m.get(), Qt::Key_Backtab);
    QCOMPARE(m->FocusedLink()->Address, u"https://one.example/"_qs);
    QTest::keyClick(m.get(), Qt::Key_Tab);
    QCOMPARE(m->FocusedLink()->Address, u"https://two.example/"_qs);
    QTest::keyClick(m.get(), Qt::Key_Enter);
    QCOMPARE(spy.size(), 2);
    QCOMPARE(spy[1][0].toUrl(), QUrl(u"https://two.example/"_qs));
    QTest::keyClick(m.get(), Qt::Key_Escape);
    QVERIFY(!m->FocusedLink());
    QTest::keyClick(m.get(), Qt::Key_Return);
    QCOMPARE(spy.size(), 2);
    // Lines that come keep the link that has the keyboard; the oldest going takes its own.
    QVERIFY(m->FocusNewestLink());
    m->AddLine(u"more"_qs);
    QCOMPARE(m->FocusedLink()->Address, u"https://www.three.example/x"_qs);
    Memo empty;
    QVERIFY(!empty.FocusNewestLink());
}

// The context menu on a link begins with Open link and Copy link address; elsewhere it has
// neither.
void TestMemo::contextMenuOnALink()
{
    const auto m = Shown({u"plain"_qs, u"see https://example.org/menu now"_qs});
    QVERIFY(m);
    QSignalSpy spy(m.get(), &TqnMemo::LinkActivated);
    const QList<TqnMemo::TLink> links = m->LinksInView();
    QCOMPARE(links.size(), 1);
    const auto menuAt = [&](const QPoint& At) {
        QContextMenuEvent event(QContextMenuEvent::Mouse, At, m->viewport()->mapToGlobal(At));
        QApplication::sendEvent(m->viewport(), &event);
        QMenu* menu = m->findChild<QMenu*>();
        QStringList texts;
        if (menu)
            for (QAction* a : menu->actions()) texts << a->text();
        return std::pair{menu, texts};
    };
    auto [menu, texts] = menuAt(links[0].Rect.center());
    QVERIFY(menu);
    QCOMPARE(texts.mid(0, 2), (QStringList{u"&Open link"_qs, u"Copy link &address"_qs}));
    menu->actions()[1]->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), u"https://example.org/menu"_qs);
    menu->actions()[0]->trigger();
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy[0][0].toUrl(), QUrl(u"https://example.org/menu"_qs));
    delete menu;
    auto [plainMenu, plainTexts] = menuAt(QPoint(5, 5));
    QVERIFY(plainMenu);
    QVERIFY(!plainTexts.contains(u"&Open link"_qs));
    delete plainMenu;
}

// A 64 KiB line full of addresses, and the display at its bound full of them: the links known
// are those in view.
void TestMemo::linksFoundInViewOnly()
{
    QString flood;
    while (flood.size() < 65536)
        flood += u"https://example.org/"_qs + QString::number(flood.size()) + QLatin1Char(' ');
    const auto m = Shown({flood});
    QVERIFY(m);
    const QList<TqnMemo::TLink> inView = m->LinksInView();
    QVERIFY(!inView.isEmpty());
    QVERIFY2(inView.size() < 100, qPrintable(QString::number(inView.size())));
    for (const TqnMemo::TLink& l : inView) QVERIFY(m->viewport()->rect().intersects(l.Rect));
    QVERIFY(m->FocusNewestLink());
    QVERIFY(flood.trimmed().endsWith(m->FocusedLink()->Text));
}

QTEST_MAIN(TestMemo)
#include "tst_qnMemo.moc"
