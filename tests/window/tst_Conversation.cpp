// SPDX-License-Identifier: MIT
// Working with the conversation in the real window: the message line's history per bot, find
// in the display, time stamps, copying, the kept conversation, and the log that the user may
// turn on (over loopback against the test peer, its files under a data folder of the test).
#include "TestFiles.h"
#include "TestMain.h"
#include "TestPeer.h"
#include "WindowViews.h"
#include "qnConversationLog.h"
#include "qnFindBar.h"
#include "qnWallClock.h"
#include "untQnlClientU.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <memory>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int WaitMs = 15000;  // generous: CI machines are small and loaded

// The wall clock stands at Local (local time) until the guard goes.
struct WallClockAt {
    explicit WallClockAt(const QDateTime& Local) { Set(Local); }
    ~WallClockAt() { qnWallClock::SetSource({}); }
    void Set(const QDateTime& Local)
    {
        const qnWallClock::TimePoint t{std::chrono::milliseconds(Local.toMSecsSinceEpoch())};
        qnWallClock::SetSource([t] { return t; });
    }
};

QDateTime Local(int Y, int M, int D, int H, int Min)
{
    return QDateTime(QDate(Y, M, D), QTime(H, Min, 7));
}

QString Clip() { return QGuiApplication::clipboard()->text(); }

// Every file and folder below Dir, relative to it.
QStringList Tree(const QString& Dir)
{
    QStringList out;
    QDirIterator it(Dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) out << QDir(Dir).relativeFilePath(it.next());
    out.sort();
    return out;
}

}  // namespace

class TestConversation : public QObject {
    Q_OBJECT

private:
    // A fresh window on a settings file of its own holding Client's keys of the [Client] section.
    std::unique_ptr<TfrmQnlClientU> MakeWindow(const std::string& Client = std::string(), bool StopTimer = true)
    {
        WriteFile(IniPath(), "[Client]\n" + Client);
        auto w = std::make_unique<TfrmQnlClientU>(IniPath());
        w->MessageBoxHook = [this](const QString& Text) { Boxes_ << Text; };
        w->UrlOpener = [](const QUrl&) {};
        if (StopTimer) w->Timer1->stop();
        return w;
    }
    QString IniPath() const { return Dir_.filePath(QStringLiteral("qnlClientU.ini")); }
    // The log's root under the test's data folder.
    QString LogRoot() const { return Data_->path() + QStringLiteral("/qnlClientU/logs"); }

    // Online through the panel against Peer, with the bots Bots listed.
    bool Online(TfrmQnlClientU& w, TestPeer& Peer, const QByteArray& Bots)
    {
        ClickConnect(w, Peer.Port());
        if (!WaitUntil([&] { return IsOnlineView(w); }, WaitMs)) return false;
        Peer.Send(Bots);
        return WaitUntil([&] { return w.ListView1->count() == Bots.count("USA_"); }, WaitMs);
    }
    // Types Text into the message line and presses Enter, as the user does.
    static void Say(TfrmQnlClientU& w, const QString& Text)
    {
        QTest::keyClicks(w.Memo1, Text);
        QTest::keyClick(w.Memo1, Qt::Key_Return);
    }
    static QString Input(const TfrmQnlClientU& w) { return w.Memo1->toPlainText(); }
    static void Show(TfrmQnlClientU& w)
    {
        w.show();
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
    }

    QTemporaryDir Dir_;
    std::unique_ptr<QTemporaryDir> Data_;
    QStringList Boxes_;

private slots:
    void init()
    {
        Boxes_.clear();
        Data_ = std::make_unique<QTemporaryDir>();
        qputenv("XDG_DATA_HOME", QFile::encodeName(Data_->path()));
    }
    void cleanup()
    {
        qnWallClock::SetSource({});
        QFile::remove(IniPath());
    }

    // ----- the message line's history -------------------------------------------------

    void historyWalksLinesSentToTheSelectedBot();
    void historyKeepsTheNewestLinesOnly();
    void historyKeepsALongDraft();
    void pasteOfSeveralLines_data();
    void pasteOfSeveralLines();
    void longLineInPieces();

    // ----- the display ----------------------------------------------------------------

    void keepConversation_data();
    void keepConversation();
    void timestamps();
    void timestampsOffByDefault();
    void copySaysWho();
    void contextMenu();

    // ----- find -----------------------------------------------------------------------

    void findByKeys();
    void findAcrossTheBoundedDisplay();
    void findFollowsNewText();
    void findBarAndTimestampsAsShown();

    // ----- the log --------------------------------------------------------------------

    void logOffWritesNothing();
    void logWritesDayFilesWithSafeNames();
    void logRefusesLinks();
    void logRemovesOldDayFiles();
    void logStopsOnAFullDisk();
    void logStopsWhenItsFolderIsGone();
};

// ---------------------------------------------------------------------------------------
// The message line's history

void TestConversation::historyWalksLinesSentToTheSelectedBot()
{
    TestPeer peer;
    QVERIFY(peer.Listen());
    peer.ScriptLogin("bob", "pw");
    auto w = MakeWindow(std::string(), false);
    Show(*w);
    QVERIFY(Online(*w, peer, "USA_Mike:\r\nUSA_Zeta:\r\n"));
    w->SelectBot("Mike");
    for (const char* line : {"one", "two", "two", "three"}) Say(*w, QString::fromLatin1(line));
    QVERIFY(peer.WaitForReceived("USU_Mike:three\r", WaitMs));
    w->SelectBot("Zeta");
    Say(*w, QStringLiteral("z1"));
    QVERIFY(peer.WaitForReceived("USU_Zeta:z1\r", WaitMs));
    QCOMPARE(Input(*w), QString());

    // Mike's lines, newest first, the repeated one once; the draft comes back after them.
    w->SelectBot("Mike");
    QTest::keyClicks(w->Memo1, QStringLiteral("draft"));
    const QStringList up{"three", "two", "one", "one"};
    for (const QString& expected : up) {
        QTest::keyClick(w->Memo1, Qt::Key_Up);
        QCOMPARE(Input(*w), expected);
    }
    const QStringList down{"two", "three", "draft", "draft"};
    for (const QString& expected : down) {
        QTest::keyClick(w->Memo1, Qt::Key_Down);
        QCOMPARE(Input(*w), expected);
    }
    // Another bot: its own lines; the text in the line stays the draft of that walk.
    QTest::keyClick(w->Memo1, Qt::Key_Up);
    QCOMPARE(Input(*w), QStringLiteral("three"));
    w->SelectBot("Zeta");
    QTest::keyClick(w->Memo1, Qt::Key_Up);
    QCOMPARE(Input(*w), QStringLiteral("z1"));
    QTest::keyClick(w->Memo1, Qt::Key_Up);
    QCOMPARE(Input(*w), QStringLiteral("z1"));
    QTest::keyClick(w->Memo1, Qt::Key_Down);
    QCOMPARE(Input(*w), QStringLiteral("three"));
    // A recalled line goes out as it is and becomes the newest.
    w->SelectBot("Mike");
    w->Memo1->clear();
    QTest::keyClick(w->Memo1, Qt::Key_Up);
    QTest::keyClick(w->Memo1, Qt::Key_Up);
    QTest::keyClick(w->Memo1, Qt::Key_Return);
    QVERIFY(peer.WaitForReceived("USU_Mike:two\r", WaitMs));
    QTest::keyClick(w->Memo1, Qt::Key_Up);
    QCOMPARE(Input(*w), QStringLiteral("two"));
    // With no bot selected, Up is the line's own key: nothing is recalled.
    w->SelectBot("");
    w->Memo1->setPlainText(QStringLiteral("typed"));
    QTest::keyClick(w->Memo1, Qt::Key_Up);
    QCOMPARE(Input(*w), QStringLiteral("typed"));
}

void TestConversation::historyKeepsTheNewestLinesOnly()
{
    auto w = MakeWindow();
    w->ShowSession(TqnSessionEvent::BotCameOnline("Mike"));
    w->SelectBot("Mike");
    // The client is not active: the lines are not taken, but they were sent by the user.
    for (int i = 1; i <= TqnInputHistory::MaxLines + 5; ++i) {
        w->Memo1->setPlainText(QStringLiteral("line %1").arg(i));
        QTest::keyClick(w->Memo1, Qt::Key_Return);
    }
    // A line refused for its length is not kept.
    w->Memo1->setPlainText(QString(int(TqnClient::MaxSendLineBytes), QLatin1Char('x')));
    QTest::keyClick(w->Memo1, Qt::Key_Return);
    QVERIFY(w->Memo2->LastLine().startsWith(QStringLiteral("Not sent:")));
    w->Memo1->clear();
    QTest::keyClick(w->Memo1, Qt::Key_Up);
    QCOMPARE(Input(*w), QStringLiteral("line %1").arg(TqnInputHistory::MaxLines + 5));
    for (int i = 1; i < TqnInputHistory::MaxLines + 3; ++i) QTest::keyClick(w->Memo1, Qt::Key_Up);
    QCOMPARE(Input(*w), QStringLiteral("line 6"));
    QCOMPARE(int(w->Memo1->History.Lines("Mike").size()), TqnInputHistory::MaxLines);
}

// A walk up the history and back brings the text being written back as it was, however long.
void TestConversation::historyKeepsALongDraft()
{
    auto w = MakeWindow();
    w->ShowSession(TqnSessionEvent::BotCameOnline("Mike"));
    w->SelectBot("Mike");
    w->Memo1->setPlainText(QStringLiteral("sent before"));
    QTest::keyClick(w->Memo1, Qt::Key_Return);
    QString draft;
    for (int i = 0; draft.size() < 5 * TqnInputMemo::MaxPieceChars; ++i)
        draft += QStringLiteral("word%1 ").arg(i);
    draft += QStringLiteral("\nsecond line");
    w->Memo1->SetText(draft);
    QCOMPARE(w->Memo1->Text(), draft);
    QTest::keyClick(w->Memo1, Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(w->Memo1, Qt::Key_Up);
    QCOMPARE(w->Memo1->Text(), QStringLiteral("sent before"));
    QTest::keyClick(w->Memo1, Qt::Key_Down);
    QCOMPARE(w->Memo1->Text(), draft);
    QCOMPARE(w->Memo1->document()->documentMargin(), 1.0);  // set up as the window made it
}

// What the user answers when several lines are pasted: one way the lines go out one by one, in
// order, a chat line each; the other way they stay in the message line.
void TestConversation::pasteOfSeveralLines_data()
{
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<bool>("yes");
    QTest::addColumn<QString>("question");     // empty: none asked
    QTest::addColumn<QByteArrayList>("sent");  // the lines the peer reads, in order
    QTest::addColumn<QString>("kept");         // in the message line afterwards

    const QByteArrayList none;
    QTest::newRow("three lines, yes")
        << QStringLiteral("one\ntwo\r\nthree\n") << true << QStringLiteral("Send 3 lines to Mike?")
        << QByteArrayList{"USU_Mike:one", "USU_Mike:two", "USU_Mike:three"} << QString();
    QTest::newRow("three lines, no") << QStringLiteral("one\ntwo\r\nthree") << false
                                     << QStringLiteral("Send 3 lines to Mike?") << none
                                     << QStringLiteral("one\ntwo\nthree");
    QTest::newRow("empty lines are not counted or sent")
        << QStringLiteral("\nfirst\n\n  \nlast") << true << QStringLiteral("Send 3 lines to Mike?")
        << QByteArrayList{"USU_Mike:first", "USU_Mike:  ", "USU_Mike:last"} << QString();
    QTest::newRow("one line and its break: no question")
        << QStringLiteral("only\n") << true << QString() << none << QStringLiteral("only\n");
    QString many;
    QByteArrayList manySent;
    for (int i = 1; i <= 60; ++i) {
        many += QStringLiteral("line %1\n").arg(i);
        manySent << "USU_Mike:line " + QByteArray::number(i);
    }
    QTest::newRow("sixty lines, paced")
        << many << true << QStringLiteral("Send 60 lines to Mike?") << manySent << QString();
}

void TestConversation::pasteOfSeveralLines()
{
    QFETCH(QString, pasted);
    QFETCH(bool, yes);
    QFETCH(QString, question);
    QFETCH(QByteArrayList, sent);
    QFETCH(QString, kept);
    TestPeer peer;
    QVERIFY(peer.Listen());
    peer.ScriptLogin("bob", "pw");
    auto w = MakeWindow(std::string(), false);
    Show(*w);
    QVERIFY(Online(*w, peer, "USA_Mike:\r\n"));
    w->SelectBot("Mike");
    const QByteArray before = peer.Received();
    // The real question box, answered as the user would.
    QStringList asked;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(top);
            if (!box || !box->isVisible()) continue;
            asked << box->text();
            QCOMPARE(box->textFormat(), Qt::PlainText);
            box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
        }
    });
    answer.start(20);
    QGuiApplication::clipboard()->setText(pasted);
    w->Memo1->setFocus();
    QTest::keyClick(w->Memo1, Qt::Key_V, Qt::ControlModifier);
    answer.stop();
    if (question.isEmpty()) {
        QVERIFY(asked.isEmpty());
    } else {
        QCOMPARE(asked.size(), 1);
        QVERIFY2(asked[0].startsWith(question), qPrintable(asked[0]));
        QVERIFY2(asked[0].contains(QStringLiteral("one by one")), qPrintable(asked[0]));
    }
    if (!sent.isEmpty()) {
        QVERIFY(peer.WaitForReceived(sent.last() + "\r", WaitMs));
        // Each a line of its own, in order, nothing else and no line break inside one.
        const QByteArrayList lines = peer.Received().mid(before.size()).split('\r');
        QCOMPARE(lines.mid(0, lines.size() - 1), sent);
        QVERIFY(lines.last().isEmpty());
        QTRY_COMPARE(w->PastedLines->Waiting(), std::size_t(0));
    } else {
        QTest::qWait(200);
        QCOMPARE(peer.Received(), before);
    }
    QCOMPARE(w->Memo1->Text(), kept);
}

// A long line is held in pieces; the text is whole however it is edited at the pieces' joins.
void TestConversation::longLineInPieces()
{
    auto w = MakeWindow();
    w->ShowSession(TqnSessionEvent::BotCameOnline("Mike"));
    w->SelectBot("Mike");
    QString text;
    for (int i = 0; text.size() < 9 * TqnInputMemo::MaxPieceChars; ++i) text += QChar(u'a' + i % 26);
    QGuiApplication::clipboard()->setText(text);
    w->Memo1->setFocus();
    QTest::keyClick(w->Memo1, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(w->Memo1->Text(), text);
    QVERIFY(w->Memo1->document()->blockCount() > 1);
    for (QTextBlock b = w->Memo1->document()->begin(); b.isValid(); b = b.next())
        QVERIFY(b.length() - 1 <= TqnInputMemo::MaxPieceChars);
    // At the first join: Backspace takes the character before it, Delete the one after.
    const int join = w->Memo1->document()->begin().length();
    QTextCursor c = w->Memo1->textCursor();
    c.setPosition(join);
    w->Memo1->setTextCursor(c);
    QTest::keyClick(w->Memo1, Qt::Key_Backspace);
    text.remove(join - 2, 1);
    QCOMPARE(w->Memo1->Text(), text);
    c = w->Memo1->textCursor();
    c.setPosition(w->Memo1->document()->begin().length() - 1);
    w->Memo1->setTextCursor(c);
    QTest::keyClick(w->Memo1, Qt::Key_Delete);
    text.remove(join - 2, 1);
    QCOMPARE(w->Memo1->Text(), text);
    // Typed at the start: the first piece grows, is cut again, and the text stays whole.
    QTest::keyClick(w->Memo1, Qt::Key_Home, Qt::ControlModifier);
    for (int i = 0; i < 10; ++i) QTest::keyClick(w->Memo1, Qt::Key_X);
    text.prepend(QString(10, QLatin1Char('x')));
    QCOMPARE(w->Memo1->Text(), text);
    // Copied, it is one line.
    QTest::keyClick(w->Memo1, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(w->Memo1, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(Clip(), text);
    // Over the send bound: refused with the reason, kept.
    QTest::keyClick(w->Memo1, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(w->Memo1, Qt::Key_Return);
    QVERIFY(w->Memo2->LastLine().startsWith(QStringLiteral("Not sent:")));
    QCOMPARE(w->Memo1->Text(), text);
}

// ---------------------------------------------------------------------------------------
// The display

void TestConversation::keepConversation_data()
{
    QTest::addColumn<std::string>("keys");
    QTest::addColumn<QString>("shown");
    QTest::newRow("default: the echo and the end replace the display")
        << std::string() << QStringLiteral("Disconnected");
    QTest::newRow("KeepConversation=0") << std::string("KeepConversation=0\n") << QStringLiteral("Disconnected");
    QTest::newRow("KeepConversation=1: all of it kept")
        << std::string("KeepConversation=1\n")
        << QStringLiteral("Mike: before\nbob to Mike: hi\n\nMike: answer\nbob to Mike: again\n\nMike: last\n"
                          "Disconnected\n");
}

void TestConversation::keepConversation()
{
    QFETCH(std::string, keys);
    QFETCH(QString, shown);
    auto w = MakeWindow(keys);
    w->Client->SetLogin("bob");
    w->Memo2->SetText(QString());
    w->ShowSession(TqnSessionEvent::BotCameOnline("Mike"));
    w->SelectBot("Mike");
    w->ShowSession(TqnSessionEvent::BotLine("Mike", "before"));
    Say(*w, QStringLiteral("hi"));
    w->ShowSession(TqnSessionEvent::BotLine("Mike", "answer"));
    w->Memo1->clear();
    Say(*w, QStringLiteral("again"));
    w->ShowSession(TqnSessionEvent::BotLine("Mike", "last"));
    w->ShowEvent(false, "Disconnect", "");
    w->ShowDisconnected();  // the timer's, after the event's: still once
    QCOMPARE(w->Memo2->Text(), shown);
    QCOMPARE(w->Memo2->Tag, 0);
    // The key is kept in the settings file.
    w->SaveSettings();
    QVERIFY(ReadFile(IniPath()).find(keys.empty() ? "KeepConversation=0" : keys.substr(0, keys.size() - 1)) !=
            std::string::npos);
}

void TestConversation::timestamps()
{
    WallClockAt clock(Local(2026, 12, 16, 23, 58));
    auto w = MakeWindow("Timestamps=1\n");
    w->Client->SetLogin("bob");
    w->ShowSession(TqnSessionEvent::BotCameOnline("Mike"));
    w->SelectBot("Mike");
    w->Memo2->Tag = 1;
    w->ShowSession(TqnSessionEvent::BotLine("Mike", "late"));
    Say(*w, QStringLiteral("still up?"));  // the echo replaces the display, stamped
    w->ShowSession(TqnSessionEvent::Notice("two\r\nlines"));
    clock.Set(Local(2026, 12, 17, 0, 1));
    w->ShowSession(TqnSessionEvent::BotLine("Mike", "a new day"));
    w->ShowSession(TqnSessionEvent::BotLine("Mike", "and more"));
    w->ShowEvent(false, "Disconnect", "");
    w->ShowDisconnected();
    const QString day = QLocale().toString(QDate(2026, 12, 17), QLocale::LongFormat);
    QCOMPARE(w->Memo2->Text(), QStringLiteral("23:58 bob to Mike: still up?\n\n23:58 Server says: two\n"
                                              "23:58 lines\n-- %1 --\n00:01 Mike: a new day\n00:01 Mike: and more\n"
                                              "00:01 Disconnected\n")
                                   .arg(day));
    QCOMPARE(w->Memo2->LastLine(), QStringLiteral("Disconnected"));
}

void TestConversation::timestampsOffByDefault()
{
    WallClockAt clock(Local(2026, 12, 16, 10, 0));
    auto w = MakeWindow();
    w->Memo2->SetText(QString());
    w->ShowSession(TqnSessionEvent::BotLine("Mike", "hello"));
    QCOMPARE(w->Memo2->Text(), QStringLiteral("Mike: hello\n"));
    w->SaveSettings();
    QVERIFY(ReadFile(IniPath()).find("Timestamps=0") != std::string::npos);
}

void TestConversation::copySaysWho()
{
    WallClockAt clock(Local(2026, 12, 16, 9, 5));
    auto w = MakeWindow("Timestamps=1\n");
    Show(*w);
    w->Memo2->SetText(QString());
    w->ShowSession(TqnSessionEvent::BotLine("Mike", "hi bob"));
    w->ShowSession(TqnSessionEvent::BotLine("Zeta", std::string(2500, 'z')));  // laid out in pieces
    w->ShowSession(TqnSessionEvent::Notice("welcome"));
    QTest::mouseClick(w->Memo2->viewport(), Qt::LeftButton);
    QTest::keyClick(w->Memo2, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(w->Memo2, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(Clip(), QStringLiteral("09:05 Mike: hi bob\n09:05 Zeta: ") + QString(2500, QLatin1Char('z')) +
                         QStringLiteral("\n09:05 Server says: welcome\n"));
}

void TestConversation::contextMenu()
{
    auto w = MakeWindow();
    Show(*w);
    w->Memo2->SetText(QStringLiteral("Mike: one\nMike: two"));
    std::unique_ptr<QMenu> menu(w->Memo2->CreateContextMenu(w.get()));
    QStringList texts;
    for (QAction* a : menu->actions())
        if (!a->isSeparator()) texts << a->text().remove(QLatin1Char('&'));
    QCOMPARE(texts, (QStringList{"Copy", "Select all", "Find", "Clear"}));
    QAction* copy = menu->actions().at(0);
    QVERIFY(!copy->isEnabled());  // nothing selected
    menu->actions().at(1)->trigger();
    QCOMPARE(w->Memo2->textCursor().selectedText(), QStringLiteral("Mike: one\u2029Mike: two"));
    std::unique_ptr<QMenu> again(w->Memo2->CreateContextMenu(w.get()));
    QVERIFY(again->actions().at(0)->isEnabled());
    again->actions().at(0)->trigger();
    QCOMPARE(Clip(), QStringLiteral("Mike: one\nMike: two"));
    again->actions().at(2)->trigger();
    QVERIFY(w->FindBar->isVisible());
    QCOMPARE(QApplication::focusWidget(), w->FindBar->Field);
    again->actions().at(4)->trigger();  // after the separator
    QCOMPARE(w->Memo2->Text(), QString());
}

// ---------------------------------------------------------------------------------------
// Find

void TestConversation::findByKeys()
{
    TestPeer peer;
    QVERIFY(peer.Listen());
    peer.ScriptLogin("bob", "pw");
    auto w = MakeWindow(std::string(), false);
    Show(*w);
    QVERIFY(Online(*w, peer, "USA_Mike:\r\n"));
    w->Memo2->SetText(QString());
    peer.Send("BCR_Mike:Apple pie\r\nBCR_Mike:no fruit here\r\nBCR_Mike:an apple a day\r\nBCR_Zeta:APPLE!\r\n");
    QVERIFY(WaitUntil([&] { return w->Memo2->LineCount() == 4; }, WaitMs));
    QVERIFY(!w->FindBar->isVisible());

    QTest::keyClick(w->Memo1, Qt::Key_F, Qt::ControlModifier);
    QVERIFY(w->FindBar->isVisible());
    QCOMPARE(QApplication::focusWidget(), w->FindBar->Field);
    QVERIFY(!w->FindBar->accessibleName().isEmpty());
    QVERIFY(!w->FindBar->Field->accessibleName().isEmpty());
    // The bar lies under the display's text, which keeps the rest of the display.
    QVERIFY(w->Memo2->viewport()->geometry().bottom() < w->FindBar->geometry().top());

    QTest::keyClicks(w->FindBar->Field, QStringLiteral("apple"));
    const auto status = [&] { return w->FindBar->StatusLabel->text(); };
    QCOMPARE(status(), QStringLiteral("1 of 3"));
    QCOMPARE(w->FindBar->Field->accessibleDescription(), QStringLiteral("1 of 3"));
    // Every match highlighted, the current one in a colour of its own.
    const QList<QTextEdit::ExtraSelection> marks = w->Memo2->extraSelections();
    QCOMPARE(marks.size(), 3);
    QStringList found;
    for (const auto& m : marks) found << m.cursor.selectedText();
    QCOMPARE(found, (QStringList{"Apple", "apple", "APPLE"}));
    QVERIFY(marks[0].format.background() != marks[1].format.background());
    QCOMPARE(marks[1].format.background(), marks[2].format.background());

    struct Step {
        int Key;
        Qt::KeyboardModifiers Mods;
        QString Status;
    };
    const QList<Step> steps{{Qt::Key_Return, Qt::NoModifier, "2 of 3"},
                            {Qt::Key_F3, Qt::NoModifier, "3 of 3"},
                            {Qt::Key_Enter, Qt::KeypadModifier, "1 of 3"},
                            {Qt::Key_Return, Qt::ShiftModifier, "3 of 3"},
                            {Qt::Key_F3, Qt::ShiftModifier, "2 of 3"}};
    for (const Step& s : steps) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(s.Key), s.Mods);
        QCOMPARE(status(), s.Status);
    }
    QCOMPARE(w->Memo2->extraSelections().at(1).format.background(), marks[0].format.background());

    // Case counts once "Match case" is ticked, reached by Tab from the field.
    QTest::keyClick(w->FindBar->Field, Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), w->FindBar->MatchCase);
    QTest::keyClick(w->FindBar->MatchCase, Qt::Key_Space);
    QVERIFY(w->FindBar->MatchCase->isChecked());
    QCOMPARE(status(), QStringLiteral("1 of 1"));
    QCOMPARE(w->Memo2->extraSelections().at(0).cursor.selectedText(), QStringLiteral("apple"));
    w->FindBar->Field->setText(QStringLiteral("pear"));
    QCOMPARE(status(), QStringLiteral("not found"));
    QVERIFY(w->Memo2->extraSelections().isEmpty());

    // Esc closes the bar and gives the focus back to the message line.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QVERIFY(!w->FindBar->isVisible());
    QCOMPARE(QApplication::focusWidget(), w->Memo1);
    QVERIFY(w->Memo2->extraSelections().isEmpty());
    // Opened again, the field's text is selected, ready to be typed over.
    QTest::keyClick(w->Memo1, Qt::Key_F, Qt::ControlModifier);
    QCOMPARE(w->FindBar->Field->selectedText(), QStringLiteral("pear"));
}

void TestConversation::findAcrossTheBoundedDisplay()
{
    auto w = MakeWindow();
    Show(*w);
    // The display's full bound: 5,000 lines, 400,000 characters; one line long enough to be
    // laid out in pieces, with matches across the breaks between them.
    QStringList lines;
    for (int i = 0; i < TqnMemo::DefaultMaxLines - 1; ++i)
        lines << QStringLiteral("Mike: line %1 needle ").arg(i, 5, 10, QLatin1Char('0')).leftJustified(79, '.');
    const QString longLine = QString(3 * TqnMemo::PieceChars, QLatin1Char('x')).replace(
        QRegularExpression(QStringLiteral("x{7}")), QStringLiteral("neEdlex"));
    lines << longLine;
    {
        TqnMemoBatch batch(w->Memo2);
        for (const QString& l : lines) w->Memo2->AddLine(l);
    }
    // The newest lines the display keeps (its bound counts the empty line after the last).
    QCOMPARE(w->Memo2->LineCount(), TqnMemo::DefaultMaxLines - 1);
    QVERIFY(w->Memo2->document()->blockCount() > TqnMemo::DefaultMaxLines);  // in pieces
    const QString text = w->Memo2->Text();
    QVERIFY(text.size() > 390'000);

    w->FindBar->Open();
    QTest::keyClicks(w->FindBar->Field, QStringLiteral("NEEDLE"));
    const auto& matches = w->FindBar->Matches();
    QCOMPARE(qsizetype(matches.size()), text.count(QStringLiteral("needle"), Qt::CaseInsensitive));
    // Each match stands on the needle in the document, breaks between pieces left out.
    QTextCursor c(w->Memo2->document());
    for (const auto& [start, end] : matches) {
        c.setPosition(start);
        c.setPosition(end, QTextCursor::KeepAnchor);
        QCOMPARE(c.selectedText().remove(QChar::ParagraphSeparator).toLower(), QStringLiteral("needle"));
    }
    // The newest lines are in view, so the search starts in the long line at the end.
    QVERIFY(w->FindBar->Current() >= 0);
    c.setPosition(matches[std::size_t(w->FindBar->Current())].first);
    QVERIFY(c.block().text().contains(QLatin1Char('x')));
    QCOMPARE(w->FindBar->Status(), QStringLiteral("%1 of %2").arg(w->FindBar->Current() + 1).arg(matches.size()));
    // The highlights cover the view, not the whole display.
    QVERIFY(w->Memo2->extraSelections().size() < 1000);
    w->FindBar->MatchCase->setChecked(true);
    QCOMPARE(w->FindBar->Status(), QStringLiteral("not found"));
    w->FindBar->Field->setText(QStringLiteral("neEdle"));
    QCOMPARE(qsizetype(matches.size()), text.count(QStringLiteral("neEdle")));
}

void TestConversation::findFollowsNewText()
{
    auto w = MakeWindow();
    w->Memo2->SetText(QStringLiteral("Mike: one match"));
    w->FindBar->Open();
    QTest::keyClicks(w->FindBar->Field, QStringLiteral("match"));
    QCOMPARE(w->FindBar->Status(), QStringLiteral("1 of 1"));
    w->Memo2->AddLine(QStringLiteral("Mike: another match"));
    // Searched again once the new text has settled, not at every line.
    QVERIFY(WaitUntil([&] { return w->FindBar->Status() == QStringLiteral("1 of 2"); }, WaitMs));
    w->FindBar->Close();
    w->Memo2->AddLine(QStringLiteral("Mike: a third match"));
    QTest::qWait(400);
    QVERIFY(w->FindBar->Matches().empty());  // a closed bar does not search
}

// The find bar and the time stamps as the user sees them, saved into the build's screenshots
// folder (run with QT_SCALE_FACTOR=2 for the pictures at twice the size).
void TestConversation::findBarAndTimestampsAsShown()
{
    WallClockAt clock(Local(2026, 12, 16, 23, 59));
    TestPeer peer;
    QVERIFY(peer.Listen());
    peer.ScriptLogin("bob", "pw");
    auto w = MakeWindow("Timestamps=1\n", false);
    Show(*w);
    QVERIFY(Online(*w, peer, "USA_Mike:\r\nUSA_Zeta:\r\n"));
    w->SelectBot("Mike");
    Say(*w, QStringLiteral("any apples left?"));
    peer.Send("BCR_Mike:Two apples and a pear.\r\nBCR_Mike:The pear is ripe.\r\n");
    QVERIFY(WaitUntil([&] { return w->Memo2->LastLine() == QStringLiteral("Mike: The pear is ripe."); }, WaitMs));
    clock.Set(Local(2026, 12, 17, 0, 2));
    peer.Send("BCR_Zeta:Apple pie tomorrow?\r\nUSK_:Maintenance at noon\r\n");
    QVERIFY(WaitUntil([&] { return w->Memo2->LastLine() == QStringLiteral("Server says: Maintenance at noon"); },
                      WaitMs));
    w->Memo1->setPlainText(QStringLiteral("and pears?"));
    const qreal ratio = w->devicePixelRatioF();
    QDir().mkpath(QStringLiteral(QNL_SCREENSHOT_DIR));
    const QString name = QStringLiteral(QNL_SCREENSHOT_DIR "/conversation-%1-x%2.png");
    QVERIFY(w->grab().save(name.arg(QStringLiteral("timestamps")).arg(ratio)));

    QTest::keyClick(w->Memo1, Qt::Key_F, Qt::ControlModifier);
    QTest::keyClicks(w->FindBar->Field, QStringLiteral("apple"));
    QTest::keyClick(w->FindBar->Field, Qt::Key_Return);
    QCOMPARE(w->FindBar->StatusLabel->text(), QStringLiteral("2 of 3"));
    // All of the bar within the display, each of its controls whole and the count readable.
    const QRect display = w->Memo2->rect();
    QVERIFY(display.contains(w->FindBar->geometry()));
    for (QWidget* c : {static_cast<QWidget*>(w->FindBar->Field), static_cast<QWidget*>(w->FindBar->MatchCase),
                       static_cast<QWidget*>(w->FindBar->StatusLabel), static_cast<QWidget*>(w->FindBar->CloseButton),
                       static_cast<QWidget*>(w->FindBar->PreviousButton), static_cast<QWidget*>(w->FindBar->NextButton)}) {
        QVERIFY2(w->FindBar->rect().contains(c->geometry()), c->metaObject()->className());
        QVERIFY2(c->width() >= c->minimumSizeHint().width(), c->metaObject()->className());
    }
    QVERIFY(w->FindBar->StatusLabel->width() >=
            w->FindBar->StatusLabel->fontMetrics().horizontalAdvance(QStringLiteral("999 of 999")));
    QVERIFY(w->FindBar->Field->width() >= w->FindBar->Field->fontMetrics().horizontalAdvance(QStringLiteral("apples and pears")));
    QVERIFY(w->grab().save(name.arg(QStringLiteral("find")).arg(ratio)));
}

// ---------------------------------------------------------------------------------------
// The log

void TestConversation::logOffWritesNothing()
{
    TestPeer peer;
    QVERIFY(peer.Listen());
    peer.ScriptLogin("bob", "pw");
    auto w = MakeWindow(std::string(), false);
    QVERIFY(Online(*w, peer, "USA_Mike:\r\n"));
    w->SelectBot("Mike");
    Say(*w, QStringLiteral("hello"));
    peer.Send("BCR_Mike:hi bob\r\n");
    QVERIFY(WaitUntil([&] { return w->Memo2->LastLine() == QStringLiteral("Mike: hi bob"); }, WaitMs));
    QVERIFY(!w->Log);
    QCOMPARE(Tree(Data_->path()), QStringList());
    w->SaveSettings();
    QVERIFY(ReadFile(IniPath()).find("Log=0") != std::string::npos);
}

void TestConversation::logWritesDayFilesWithSafeNames()
{
    WallClockAt clock(Local(2026, 12, 16, 14, 30));
    TestPeer peer;
    QVERIFY(peer.Listen());
    peer.ScriptLogin("bob", "pw");
    auto w = MakeWindow("Log=1\n", false);
    // A line of a bot before the login is not the conversation.
    peer.SetGreeting("BCR_Mike:before the login\r\nsend login:\r\n");
    const std::string longName(150, 'L');
    const QByteArray bots = "USA_Mike:\r\nUSA_..:\r\nUSA_../../escape:\r\nUSA_a/b:\r\nUSA_tab\there:\r\nUSA_" +
                            QByteArray::fromStdString(longName) + ":\r\nUSA_x~0123456789abcdef:\r\n";
    QVERIFY(Online(*w, peer, bots));
    // Typed with no bot selected: not sent, not logged.
    w->SelectBot("");
    Say(*w, QStringLiteral("to nobody"));
    w->Memo1->clear();
    w->SelectBot("Mike");
    Say(*w, QStringLiteral("hello\\there"));
    QVERIFY(peer.WaitForReceived("USU_Mike:hello\\there\r", WaitMs));
    QByteArray said;
    for (const char* name : {"Mike", "..", "../../escape", "a/b", "tab\there", longName.c_str(), "x~0123456789abcdef"})
        said += "BCR_" + QByteArray(name) + ":from " + QByteArray(name) + "\x01\x1b[2J\r\n";
    peer.Send(said + "USK_:not a bot\r\n");
    QVERIFY(WaitUntil([&] { return w->Memo2->LastLine() == QStringLiteral("Server says: not a bot"); }, WaitMs));

    // Everything under the log's root, in the account's folder; folders 0700, files 0600.
    const QString account = LogRoot() + QStringLiteral("/bob@127.0.0.1");
    for (const QString& p : Tree(Data_->path())) {
        const QString path = Data_->filePath(p);
        QVERIFY2(path == Data_->filePath(QStringLiteral("qnlClientU")) || path == LogRoot() ||
                     path.startsWith(account),
                 qPrintable(path));
        QFileInfo info(path);
        QVERIFY2(!info.isSymLink(), qPrintable(path));
        if (path.startsWith(account))
            QCOMPARE(ModeOf(path), mode_t(info.isDir() ? 0700 : 0600));
    }
    QStringList bots2 = QDir(account).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCOMPARE(bots2.size(), 7);
    for (const char* name : {"Mike", "..", "../../escape", "a/b", "tab\there", longName.c_str(), "x~0123456789abcdef"}) {
        const std::string safe = TqnConversationLog::SafeName(name);
        QVERIFY2(bots2.contains(QString::fromStdString(safe)), name);
        const std::string file = ReadFile(account + "/" + QString::fromStdString(safe) + "/2026-12-16.log");
        const QRegularExpression line(QStringLiteral("^2026-12-16T14:30:07[+-]\\d\\d:\\d\\d in from .*\\\\x01\\\\x1B\\[2J\\n$"));
        QVERIFY2(line.match(QString::fromStdString(file).split('\n').filter("in from").value(0) + "\n").hasMatch(),
                 file.c_str());
    }
    QCOMPARE(TqnConversationLog::SafeName("Mike"), std::string("Mike"));
    const std::string mike = ReadFile(account + "/Mike/2026-12-16.log");
    QVERIFY2(QString::fromStdString(mike).contains(QRegularExpression(
                 QStringLiteral("^2026-12-16T14:30:07[+-]\\d\\d:\\d\\d out hello\\\\\\\\there\\n"))),
             mike.c_str());
    // Never the password, a line of the login, or what went to nobody.
    for (const QString& p : Tree(Data_->path())) {
        const std::string content = ReadFile(Data_->filePath(p));
        QVERIFY(content.find("pw") == std::string::npos);
        QVERIFY(content.find("before the login") == std::string::npos);
        QVERIFY(content.find("to nobody") == std::string::npos);
        QVERIFY(content.find("not a bot") == std::string::npos);
    }
    QVERIFY(!w->Log->Stopped());
}

void TestConversation::logRefusesLinks()
{
    TestPeer peer;
    QVERIFY(peer.Listen());
    peer.ScriptLogin("bob", "pw");
    QTemporaryDir elsewhere;
    QVERIFY(QDir().mkpath(LogRoot()));
    QVERIFY(QFile::link(elsewhere.path(), LogRoot() + QStringLiteral("/bob@127.0.0.1")));
    auto w = MakeWindow("Log=1\n", false);
    QVERIFY(Online(*w, peer, "USA_Mike:\r\n"));
    peer.Send("BCR_Mike:one\r\nBCR_Mike:two\r\n");
    QVERIFY(WaitUntil([&] { return w->Memo2->LastLine() == QStringLiteral("Mike: two"); }, WaitMs));
    QCOMPARE(Tree(elsewhere.path()), QStringList());
    QVERIFY(w->Log->Stopped());
    QCOMPARE(w->Memo2->Text().count(QStringLiteral("The conversation log has stopped")), 1);
    QVERIFY(w->Memo2->Text().contains(QStringLiteral("symbolic link")));
}

void TestConversation::logRemovesOldDayFiles()
{
    WallClockAt clock(Local(2026, 12, 16, 8, 0));
    const QString bot = LogRoot() + QStringLiteral("/bob@host/Mike");
    QVERIFY(QDir().mkpath(bot));
    const QStringList names{"2026-11-15.log", "2026-11-16.log", "2026-12-01.log", "notes.txt", "2026-01-01.txt"};
    for (const QString& n : names) WriteFile(bot + "/" + n, "x\n");
    QVERIFY(QFile::link(bot + "/2026-12-01.log", bot + "/2020-01-01.log"));
    auto w = MakeWindow("Log=1\nLogDays=30\n");
    QStringList left = QDir(bot).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot);
    left.sort();
    QCOMPARE(left, (QStringList{"2020-01-01.log", "2026-01-01.txt", "2026-11-16.log", "2026-12-01.log", "notes.txt"}));
    w.reset();
    // LogDays=0 keeps them all.
    WriteFile(bot + "/2000-01-01.log", "x\n");
    w = MakeWindow("Log=1\nLogDays=0\n");
    QVERIFY(QFile::exists(bot + "/2000-01-01.log"));
}

void TestConversation::logStopsOnAFullDisk()
{
    // A small file system of its own, filled up while the conversation goes on.
    if (::mount("tmpfs", QFile::encodeName(Data_->path()).constData(), "tmpfs", 0, "size=64k,mode=0700") != 0)
        QSKIP(qPrintable(QStringLiteral("a small tmpfs cannot be mounted here (root is needed): ") +
                         QString::fromLocal8Bit(std::strerror(errno))));
    const auto unmount = qScopeGuard([&] { ::umount2(QFile::encodeName(Data_->path()).constData(), MNT_DETACH); });
    TestPeer peer;
    QVERIFY(peer.Listen());
    peer.ScriptLogin("bob", "pw");
    auto w = MakeWindow("Log=1\n", false);
    QVERIFY(Online(*w, peer, "USA_Mike:\r\n"));
    peer.Send("BCR_Mike:first\r\n");
    QVERIFY(WaitUntil([&] { return w->Memo2->LastLine() == QStringLiteral("Mike: first"); }, WaitMs));
    {
        QFile filler(Data_->filePath(QStringLiteral("filler")));
        QVERIFY(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'f');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
    }
    const QByteArray line = "BCR_Mike:" + QByteArray(3000, 'y') + "\r\n";
    for (int i = 0; i < 8; ++i) peer.Send(line);
    peer.Send("BCR_Mike:still here\r\n");
    QVERIFY(WaitUntil([&] { return w->Memo2->LastLine() == QStringLiteral("Mike: still here"); }, WaitMs));
    QVERIFY(w->Log->Stopped());
    QVERIFY2(QString::fromStdString(w->Log->Problem()).contains(QStringLiteral("No space left")),
             w->Log->Problem().c_str());
    QCOMPARE(w->Memo2->Text().count(QStringLiteral("The conversation log has stopped")), 1);
    QVERIFY(w->Client->Active());
    QVERIFY(IsOnlineView(*w));
}

void TestConversation::logStopsWhenItsFolderIsGone()
{
    TestPeer peer;
    QVERIFY(peer.Listen());
    peer.ScriptLogin("bob", "pw");
    auto w = MakeWindow("Log=1\n", false);
    QVERIFY(Online(*w, peer, "USA_Mike:\r\n"));
    peer.Send("BCR_Mike:first\r\n");
    QVERIFY(WaitUntil([&] { return w->Memo2->LastLine() == QStringLiteral("Mike: first"); }, WaitMs));
    QCOMPARE(Tree(LogRoot()).size(), 3);  // the account's folder, the bot's and the day file
    QVERIFY(QDir(LogRoot()).removeRecursively());
    peer.Send("BCR_Mike:second\r\nBCR_Mike:third\r\n");
    QVERIFY(WaitUntil([&] { return w->Memo2->LastLine() == QStringLiteral("Mike: third"); }, WaitMs));
    QVERIFY(w->Log->Stopped());
    QCOMPARE(w->Memo2->Text().count(QStringLiteral("The conversation log has stopped")), 1);
    QVERIFY(w->Memo2->Text().contains(QStringLiteral("is gone")));
    QVERIFY(!QFileInfo::exists(LogRoot()));
}

int main(int argc, char** argv)
{
    return RunWithApplication<TestConversation>(argc, argv, [] {
        if (QStyle* style = QStyleFactory::create(QStringLiteral("Fusion"))) QApplication::setStyle(style);
    });
}

#include "tst_Conversation.moc"
