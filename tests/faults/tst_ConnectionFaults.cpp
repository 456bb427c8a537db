// SPDX-License-Identifier: MIT
// Servers that misbehave, against the whole window over real TCP on 127.0.0.1: connections
// that end at the worst moments, a server that says nothing, one that trickles, and bytes
// that are not what a display expects. Each case says what must not be lost.
#include "Blackhole.h"
#include "FakeClock.h"
#include "Memory.h"
#include "RawListener.h"
#include "TestMain.h"
#include "TestPeer.h"
#include "WindowViews.h"
#include "qnApplication.h"
#include "qnSocket.h"
#include "untQnlClientU.h"

#include <QButtonGroup>
#include <QFile>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <sys/socket.h>

#include <memory>
#include <string>

namespace {

constexpr int WaitMs = 15000;  // generous: CI machines are small and loaded

// What a server that never reads may cost: the send bound (1 MiB) and the event queue's
// (512 KiB), with room for the allocator; without the bound the growth was gigabytes. Under
// the address sanitizer its quarantine keeps freed memory resident a while.
constexpr double NeverReadsGrowthMB = qnlTest::UnderAddressSanitizer ? 32 : 8;

QByteArray Bytes(const std::string& s) { return QByteArray(s.data(), qsizetype(s.size())); }
QString Local(const std::string& s) { return QString::fromLocal8Bit(s.data(), qsizetype(s.size())); }

using qnlTest::RssMB;

}  // namespace

class TestConnectionFaults : public QObject {
    Q_OBJECT

private:
    // A window on a settings file of its own, its timer driving the client; boxes recorded.
    std::unique_ptr<TfrmQnlClientU> MakeWindow()
    {
        auto w = std::make_unique<TfrmQnlClientU>(Dir_.filePath(QStringLiteral("qnlClientU.ini")));
        w->MessageBoxHook = [this](const QString& Text) { Boxes_ << Text; };
        return w;
    }

    bool ConnectOnline(TfrmQnlClientU& w, TestPeer& Peer, const QString& Login = QStringLiteral("bob"))
    {
        ClickConnect(w, Peer.Port(), Login);
        return WaitUntil([&] { return IsOnlineView(w); }, WaitMs);
    }

    // The display shows Line as its last line, and "Disconnected" is shown once at its end.
    static bool EndsDisconnected(const TfrmQnlClientU& w)
    {
        return w.Memo2->LastLine() == QLatin1String("Disconnected") && w.Client->Events.empty() &&
               !w.Client->Active();
    }

    QTemporaryDir Dir_;
    QStringList Boxes_;

private slots:
    void init() { Boxes_.clear(); }

    void serverEndsConnection_data();
    void serverEndsConnection();
    void silentServer();
    void trickleServer();
    void oddBytesInNamesAndPayloads_data();
    void oddBytesInNamesAndPayloads();
    void nulOnTheWire();
    void failedStartIsShown_data();
    void failedStartIsShown();
    void neverAnsweringHost();
    void disconnectDuringAttempt();
    void serverThatNeverReads();
    void grantedLoginClosedAtOnce_data();
    void grantedLoginClosedAtOnce();
    void forgedLineStaysInItsLine_data();
    void forgedLineStaysInItsLine();
    void markupShownLiterally();
};

// The server goes away right after accepting, in the middle of the login, or in the middle
// of a line, with a FIN or a RST. Not to be lost: the end of the connection ("Disconnected",
// the offline view, the bot list emptied), the part of a line that had arrived, what the user
// typed into the login panel; and no answer may go to a prompt that never ended, no box may
// interrupt the user, and the client must not start reconnecting on its own.
void TestConnectionFaults::serverEndsConnection_data()
{
    QTest::addColumn<QString>("when");
    QTest::addColumn<bool>("reset");
    for (const char* when : {"right after accept", "mid-login", "mid-line"}) {
        QTest::addRow("%s, closed", when) << QString::fromLatin1(when) << false;
        QTest::addRow("%s, reset", when) << QString::fromLatin1(when) << true;
    }
}

void TestConnectionFaults::serverEndsConnection()
{
    QFETCH(QString, when);
    QFETCH(bool, reset);
    FakeClock clock;  // frozen: a held remainder is handed on only by the end of the connection
    TestPeer peer;
    QVERIFY(peer.Listen());
    auto w = MakeWindow();

    if (when == QLatin1String("right after accept")) {
        ClickConnect(*w, peer.Port());
        QVERIFY(peer.WaitForConnection(WaitMs));
    } else if (when == QLatin1String("mid-login")) {
        peer.SetGreeting("send login:\r\n");
        ClickConnect(*w, peer.Port());
        QVERIFY(peer.WaitForReceived("bob\r", WaitMs));
        // A prompt whose line break never comes: the connection ends first.
        peer.Send("send password:");
        QVERIFY(WaitUntil([&] { return w->Client->Framer.Held() == "send password:"; }, WaitMs));
    } else {
        peer.ScriptLogin("bob", "pw");
        QVERIFY(ConnectOnline(*w, peer));
        peer.Send("USA_Mike:\r\nBCR_Mike:first line\r\nBCR_Mike:half a li");
        QVERIFY(WaitUntil([&] { return w->Client->Framer.Held() == "BCR_Mike:half a li"; }, WaitMs));
        QVERIFY(WaitUntil([&] { return w->ListView1->count() == 1; }, WaitMs));
        // As after a notice: the display keeps its lines when the end is shown. (Without one,
        // "Disconnected" replaces the conversation, as the display's keep rule says.)
        w->Memo2->Tag = 1;
    }
    if (reset)
        peer.Reset();
    else
        peer.Close();

    QVERIFY(WaitUntil([&] { return EndsDisconnected(*w); }, WaitMs));
    QVERIFY(WaitUntil([&] { return IsOfflineView(*w); }, WaitMs));
    QCOMPARE(w->ListView1->count(), 0);
    QVERIFY2(Boxes_.isEmpty(), qPrintable(Boxes_.join('\n')));
    const QStringList lines = w->Memo2->toPlainText().split(QLatin1Char('\n'));
    if (when == QLatin1String("mid-line")) {
        QVERIFY2(lines.contains(QStringLiteral("Mike: first line")), qPrintable(lines.join('|')));
        QVERIFY2(lines.mid(lines.size() - 2) == (QStringList{"Mike: half a li", "Disconnected"}),
                 qPrintable(lines.join('|')));
    }
    if (when == QLatin1String("mid-login")) QCOMPARE(peer.Received(), QByteArray("bob\r"));
    // What the user typed is still there for the next attempt.
    QCOMPARE(w->edHost->text(), QStringLiteral("127.0.0.1"));
    QCOMPARE(w->edPort->text(), QString::number(peer.Port()));
    QCOMPARE(w->edLogin->text(), QStringLiteral("bob"));
    QCOMPARE(w->edPassword->text(), QStringLiteral("pw"));
    // No attempt of its own, however long the client waits.
    clock.AdvanceSeconds(3600);
    QTest::qWait(100);
    QCOMPARE(peer.ConnectionCount(), 1);
    QVERIFY(IsOfflineView(*w));
}

// A server that accepts and never speaks. Not to be lost: the user's control (the connection
// stays up until he ends it, and the disconnect button ends it at once) and the credentials,
// which go out only in answer to the server's prompts: a silent server gets nothing but the
// keep-alive blank once a minute.
void TestConnectionFaults::silentServer()
{
    FakeClock clock;
    TestPeer peer;
    QVERIFY(peer.Listen());
    auto w = MakeWindow();
    ClickConnect(*w, peer.Port());
    QVERIFY(peer.WaitForConnection(WaitMs));
    QVERIFY(WaitUntil([&] { return w->Memo2->LastLine() == QLatin1String("Logging in..."); }, WaitMs));

    clock.AdvanceSeconds(59);
    QTest::qWait(100);
    QCOMPARE(peer.Received(), QByteArray());
    clock.AdvanceSeconds(2);
    QVERIFY(peer.WaitForReceived(" \r", WaitMs));
    clock.AdvanceSeconds(61);
    QVERIFY(WaitUntil([&] { return peer.Received() == " \r \r"; }, WaitMs));
    QVERIFY(w->Client->Active());
    QVERIFY(!IsOnlineView(*w));
    QCOMPARE(w->Memo2->LastLine(), QStringLiteral("Logging in..."));

    w->btDisconnect->click();
    QVERIFY(peer.WaitForDisconnected(WaitMs));
    QVERIFY(WaitUntil([&] { return EndsDisconnected(*w); }, WaitMs));
    QVERIFY(IsOfflineView(*w));
    QCOMPARE(peer.Received(), QByteArray(" \r \r"));
    QVERIFY(Boxes_.isEmpty());
}

// A server that sends one byte every 10 ms, the login conversation included. Not to be lost:
// every line whole (none cut into pieces by the slow arrival), each prompt answered exactly
// once, the bot listed under its full name and its line shown whole.
void TestConnectionFaults::trickleServer()
{
    // Frozen, so that what is tested is the reassembly of the lines over many reads, not
    // whether a loaded machine keeps up with the pace.
    FakeClock clock;
    TestPeer peer;
    QVERIFY(peer.Listen());
    auto w = MakeWindow();
    ClickConnect(*w, peer.Port());
    QVERIFY(peer.WaitForConnection(WaitMs));
    peer.Connection()->setSocketOption(QAbstractSocket::LowDelayOption, 1);

    const QByteArray script = "send login:\r\nsend password:\r\nprotocols: user\r\n:)\r\n"
                              "USA_Mike Longname:\r\nBCR_Mike Longname:hello there, slowly\r\n";
    qsizetype sent = 0;
    QTimer pace;
    QObject::connect(&pace, &QTimer::timeout, [&] {
        if (sent == script.size()) return;
        peer.Send(script.mid(sent++, 1));
    });
    pace.start(10);
    QVERIFY(WaitUntil([&] { return sent == script.size(); }, 10 * WaitMs));
    QVERIFY(WaitUntil(
        [&] { return w->Memo2->LastLine() == QLatin1String("Mike Longname: hello there, slowly"); }, WaitMs));
    QVERIFY(IsOnlineView(*w));
    QCOMPARE(peer.Received(), QByteArray("bob\rpw\r"));
    QCOMPARE(w->ListView1->count(), 1);
    QCOMPARE(w->BotName(0), std::string("Mike Longname"));
    QVERIFY(Boxes_.isEmpty());
}

// Bot names and payloads that are not valid text in the display's encoding. Not to be lost:
// the bot in the list (one item, its name's exact bytes kept), its line in the display, and
// the exact bytes of its name in a chat line the user sends to it.
void TestConnectionFaults::oddBytesInNamesAndPayloads_data()
{
    QTest::addColumn<std::string>("name");
    QTest::addColumn<std::string>("payload");
    QTest::newRow("overlong NUL") << std::string("a\xc0\x80"
                                                 "b")
                                  << std::string("p\xc0\x80q");
    QTest::newRow("lone surrogate") << std::string("\xed\xa0\x80x") << std::string("\xed\xbf\xbf");
    QTest::newRow("cut sequence") << std::string("bot\xe2\x82") << std::string("euro \xe2\x82");
    QTest::newRow("stray bytes") << std::string("\x80\xbf\xfe") << std::string("\xff\xff\xff");
    // Inside the name: control bytes at its ends are trimmed away with the line's head.
    QTest::newRow("escape and bell") << std::string("\x1b[31mr\x07"
                                                    "ed")
                                     << std::string("\x1b[2J\x08\x7f");
    QTest::newRow("valid UTF-8") << std::string("Zo\xc3\xab") << std::string("\xe2\x82\xac 5");
}

void TestConnectionFaults::oddBytesInNamesAndPayloads()
{
    QFETCH(std::string, name);
    QFETCH(std::string, payload);
    FakeClock clock;
    TestPeer peer;
    QVERIFY(peer.Listen());
    peer.ScriptLogin("bob", "pw");
    auto w = MakeWindow();
    QVERIFY(ConnectOnline(*w, peer));

    peer.Send(Bytes("USA_" + name + ":\r\nBCR_" + name + ":" + payload + "\r\nBCM_" + name + ":" + payload +
                    "!\r\n"));
    const QString shown = Local(name + ": " + payload + "!");
    QVERIFY2(WaitUntil([&] { return w->Memo2->LastLine() == shown; }, WaitMs),
             qPrintable(w->Memo2->LastLine().toUtf8().toHex(' ') + " / " + shown.toUtf8().toHex(' ')));
    QVERIFY(w->Memo2->toPlainText().contains(Local(name + ": " + payload + "\n")));
    QCOMPARE(w->ListView1->count(), 1);
    QCOMPARE(w->BotName(0), name);
    // The window is not the active one: the bot's two lines count as unread beside its name.
    QCOMPARE(w->ListView1->item(0)->text(), Local(name) + QStringLiteral(" (2)"));

    w->ListView1->setCurrentRow(0);
    w->Memo1->setPlainText(QStringLiteral("hi"));
    QTest::keyClick(w->Memo1, Qt::Key_Return);
    QVERIFY(peer.WaitForReceived(Bytes("\rUSU_" + name + ":hi\r"), WaitMs));
    QCOMPARE(w->Memo2->toPlainText().split(QLatin1Char('\n')).first(), Local("bob to " + name + ": hi"));
    // Its removal, by the same bytes, empties the list.
    peer.Send(Bytes("USD_" + name + ":\r\n"));
    QVERIFY(WaitUntil([&] { return w->ListView1->count() == 0; }, WaitMs));
    QVERIFY(Boxes_.isEmpty());
}

// A NUL byte ends the text of its line. Not to be lost: the line before it (a bot name cut
// at the NUL is the name the client knows and talks to), and every later line.
void TestConnectionFaults::nulOnTheWire()
{
    FakeClock clock;
    TestPeer peer;
    QVERIFY(peer.Listen());
    peer.ScriptLogin("bob", "pw");
    auto w = MakeWindow();
    QVERIFY(ConnectOnline(*w, peer));

    peer.Send(QByteArray("USA_ab\0cd:\r\n", 12));
    QVERIFY(WaitUntil([&] { return w->ListView1->count() == 1; }, WaitMs));
    QCOMPARE(w->BotName(0), std::string("ab"));
    peer.Send(QByteArray("BCR_ab:before\0after\r\n", 21));
    QVERIFY(
        WaitUntil([&] { return w->Memo2->toPlainText().contains(QStringLiteral("ab: before")); }, WaitMs));
    peer.Send("USK_:next read\r\n");
    QVERIFY(
        WaitUntil([&] { return w->Memo2->LastLine() == QLatin1String("Server says: next read"); }, WaitMs));
    QVERIFY(!w->Memo2->toPlainText().contains(QChar(0)));

    w->ListView1->setCurrentRow(0);
    w->Memo1->setPlainText(QStringLiteral("hi"));
    QTest::keyClick(w->Memo1, Qt::Key_Return);
    QVERIFY(peer.WaitForReceived("\rUSU_ab:hi\r", WaitMs));
    QVERIFY(Boxes_.isEmpty());
}

// A bot's text, relayed by the server, tries to begin a line of its own: a reconnect request
// to another host, hidden past the 64 KiB mark of a long line, after a NUL, or after a pause
// in the middle of the line. Not to be lost: the connection (it stays up, no attempt goes
// anywhere, nothing is sent but what the user sends) and the bot's line (shown as one line).
void TestConnectionFaults::forgedLineStaysInItsLine_data()
{
    QTest::addColumn<QString>("attack");
    QTest::newRow("past 64 KiB") << "long";
    QTest::newRow("past 64 KiB, in reads of its own") << "long-reads";
    QTest::newRow("after a NUL") << "nul";
    QTest::newRow("after a NUL, in the next read") << "nul-reads";
    QTest::newRow("after a pause") << "pause";
}

void TestConnectionFaults::forgedLineStaysInItsLine()
{
    QFETCH(QString, attack);
    FakeClock clock;
    TestPeer peer;
    QVERIFY(peer.Listen());
    peer.ScriptLogin("bob", "pw");
    TestPeer elsewhere;  // where the forged request points
    QVERIFY(elsewhere.Listen());
    auto w = MakeWindow();
    QVERIFY(ConnectOnline(*w, peer));
    const qsizetype loginBytes = peer.Received().size();
    const QByteArray forged = "SRE_:0," + QByteArray::number(elsewhere.Port()) + ",127.0.0.1,,\r\n";
    const QByteArray head = "BCR_Mike:";
    QByteArray shownStart;
    if (attack.startsWith(QLatin1String("long"))) {
        const QByteArray text(qsizetype(TqnClient::MaxLineBytes) - head.size(), 'x');
        if (attack == QLatin1String("long")) {
            peer.Send(head + text + forged);
        } else {
            peer.Send(head + text);
            QVERIFY(WaitUntil([&] { return w->Client->Framer.Held().size() == TqnClient::MaxLineBytes; },
                              WaitMs));
            peer.Send(forged);
        }
        shownStart = "Mike: xxxxxxxx";
    } else if (attack.startsWith(QLatin1String("nul"))) {
        if (attack == QLatin1String("nul")) {
            peer.Send(head + "hi" + QByteArray(1, '\0') + forged);
        } else {
            peer.Send(head + "hi" + QByteArray(1, '\0'));
            QVERIFY(WaitUntil([&] { return w->Client->Framer.Holding(); }, WaitMs));
            peer.Send(forged);
        }
        shownStart = "Mike: hi";
    } else {
        peer.Send(head + "hel");
        QVERIFY(WaitUntil([&] { return w->Client->Framer.Held() == "BCR_Mike:hel"; }, WaitMs));
        clock.AdvanceSeconds(5);  // far beyond any grace; the window's timer keeps polling
        QTest::qWait(100);
        peer.Send(forged);
        shownStart = "Mike: helSRE_:0,";
    }
    peer.Send("USK_:after\r\n");
    QVERIFY(WaitUntil([&] { return w->Memo2->LastLine() == QLatin1String("Server says: after"); }, WaitMs));
    const QStringList lines = w->Memo2->toPlainText().split(QLatin1Char('\n'));
    QVERIFY(lines.size() >= 2);
    QVERIFY2(lines[lines.size() - 2].startsWith(QString::fromLatin1(shownStart)),
             qPrintable(lines[lines.size() - 2].left(80)));
    QVERIFY(!w->Memo2->toPlainText().contains(QLatin1String("Logging off")));
    // Long after any reconnect delay: still the one connection, nothing sent anywhere else.
    clock.AdvanceSeconds(30);
    QTest::qWait(200);
    QVERIFY(w->Client->Active());
    QVERIFY(IsOnlineView(*w));
    QCOMPARE(peer.ConnectionCount(), 1);
    QCOMPARE(elsewhere.ConnectionCount(), 0);
    QCOMPARE(peer.Received().size(), loginBytes);
    QVERIFY(Boxes_.isEmpty());
}

// A connection attempt that cannot even start: a port outside 1..65535, typed by the user or
// sent in a reconnect request. Not to be lost: why (the reason in the display, then
// "Disconnected"), for the user's attempt and for every scheduled try alike.
void TestConnectionFaults::failedStartIsShown_data()
{
    QTest::addColumn<bool>("request");
    QTest::newRow("typed port") << false;
    QTest::newRow("reconnect request") << true;
}

void TestConnectionFaults::failedStartIsShown()
{
    QFETCH(bool, request);
    FakeClock clock;
    auto w = MakeWindow();
    TestPeer peer;
    if (request) {
        QVERIFY(peer.Listen());
        peer.ScriptLogin("bob", "pw");
        QVERIFY(ConnectOnline(*w, peer));
        peer.Send("SRE_:0,70000,,,\r\n");
        QVERIFY(WaitUntil([&] { return w->Memo2->LastLine() == QLatin1String("Disconnected"); }, WaitMs));
        clock.AdvanceSeconds(10.5);
    } else {
        w->edHost->setText(QStringLiteral("127.0.0.1"));
        w->edPort->setText(QStringLiteral("70000"));
        w->edLogin->setText(QStringLiteral("bob"));
        w->btConnect->click();
    }
    QVERIFY(WaitUntil([&] { return w->Memo2->toPlainText().contains(QLatin1String("port 70000")); }, WaitMs));
    QVERIFY(WaitUntil([&] { return EndsDisconnected(*w); }, WaitMs));
    const QStringList lines = w->Memo2->toPlainText().split(QLatin1Char('\n'));
    const qsizetype at =
        lines.indexOf(QRegularExpression(QStringLiteral("^ConnectError - .*port 70000.*1\\.\\.65535")));
    QVERIFY2(at >= 0, qPrintable(lines.join('|')));
    QVERIFY(lines.indexOf(QStringLiteral("Disconnected"), at) > at);
    QVERIFY(IsOfflineView(*w));
    QVERIFY(Boxes_.isEmpty());
    if (request) {  // the next scheduled try says so again
        const qsizetype shown = w->Memo2->toPlainText().count(QLatin1String("port 70000"));
        clock.AdvanceSeconds(10.5);
        QVERIFY(WaitUntil([&] { return w->Memo2->toPlainText().count(QLatin1String("port 70000")) > shown; },
                          WaitMs));
    }
}

// A reconnect request to a host that never answers. Not to be lost: the outcome of the try
// (the connect timeout's error on screen, then "Disconnected"), which a try replaced by the
// next one every 10 s would never reach.
void TestConnectionFaults::neverAnsweringHost()
{
    Blackhole hole;
    if (!hole.Open()) QSKIP("connection attempts do not stall on this machine");
    FakeClock clock;
    TestPeer peer;
    QVERIFY(peer.Listen());
    peer.ScriptLogin("bob", "pw");
    auto w = MakeWindow();
    w->Client->Socket->SetConnectTimeout(1000);
    QVERIFY(ConnectOnline(*w, peer));
    peer.Send("SRE_:0," + QByteArray::number(hole.Port) + ",127.0.0.1,,\r\n");
    QVERIFY(WaitUntil([&] { return !w->Client->Active(); }, WaitMs));
    clock.AdvanceSeconds(10.5);
    QVERIFY(WaitUntil([&] { return w->Memo2->LastLine() == QLatin1String("Connecting..."); }, WaitMs));
    clock.AdvanceSeconds(10.5);  // a try would be due again: the one in progress stays
    QVERIFY(WaitUntil([&] { return w->Memo2->toPlainText().contains(QLatin1String("(10060)")); }, WaitMs));
    QVERIFY(WaitUntil([&] { return w->Memo2->LastLine() == QLatin1String("Disconnected"); }, WaitMs));
    QCOMPARE(w->Client->Reconnect->Tries, 3);  // the request, the try, its error
    w->btDisconnect->click();
}

// The user ends an attempt that has not connected yet. Not to be lost: his decision; no
// connection comes up later, and no try follows.
void TestConnectionFaults::disconnectDuringAttempt()
{
    Blackhole hole;
    if (!hole.Open()) QSKIP("connection attempts do not stall on this machine");
    FakeClock clock;
    auto w = MakeWindow();
    w->edHost->setText(QStringLiteral("127.0.0.1"));
    w->edPort->setText(QString::number(hole.Port));
    w->edLogin->setText(QStringLiteral("bob"));
    w->btConnect->click();
    QVERIFY(WaitUntil([&] { return w->Memo2->LastLine() == QLatin1String("Connecting..."); }, WaitMs));
    w->btDisconnect->click();
    QVERIFY(WaitUntil([&] { return EndsDisconnected(*w); }, WaitMs));
    QVERIFY(!w->Client->Socket->Socket().Attempting());
    clock.AdvanceSeconds(600);
    QTest::qWait(200);
    QVERIFY(!w->Client->Socket->Socket().Attempting());
    QCOMPARE(w->Memo2->LastLine(), QStringLiteral("Disconnected"));
    QVERIFY(IsOfflineView(*w));
}

// A server that prompts for the password again and again and never reads the answers. Not
// to be lost: the program's memory (it stays within a few MB) and the user's knowledge of
// why the connection ended.
void TestConnectionFaults::serverThatNeverReads()
{
    RawListener listener;
    QVERIFY(listener.Listen());
    auto w = MakeWindow();
    w->Memo2->Tag = 1;
    const double before = RssMB();
    w->edHost->setText(QStringLiteral("127.0.0.1"));
    w->edPort->setText(QString::number(listener.Port));
    w->edLogin->setText(QStringLiteral("bob"));
    w->edPassword->setText(QString(2000, QLatin1Char('p')));
    w->btConnect->click();
    QVERIFY(WaitUntil([&] { return listener.TryAccept(); }, WaitMs));
    const int server = listener.Accepted;
    QByteArray prompts;
    for (int i = 0; i < 200; ++i) prompts += "send password:\r\n";
    double peak = before;
    QTimer flood;
    QObject::connect(&flood, &QTimer::timeout, [&] {
        ::send(server, prompts.constData(), size_t(prompts.size()), MSG_NOSIGNAL);
        peak = std::max(peak, RssMB());
    });
    flood.start(1);
    const bool ended = WaitUntil([&] { return EndsDisconnected(*w); }, 60000);
    flood.stop();
    QVERIFY(ended);
    const QStringList lines = w->Memo2->toPlainText().split(QLatin1Char('\n'));
    const qsizetype at = lines.indexOf(QRegularExpression(QStringLiteral("^SendError - .*\\(10055\\).*")));
    QVERIFY2(at >= 0, qPrintable(lines.join('|')));
    QCOMPARE(lines.last(), QStringLiteral("Disconnected"));
    qInfo("RSS growth while the server never read: %.1f MB", peak - before);
    QVERIFY2(peak - before < NeverReadsGrowthMB,
             qPrintable(QStringLiteral("RSS grew by %1 MB").arg(peak - before)));
    QVERIFY(Boxes_.isEmpty());
}

// A server grants "user" and closes the connection at once, before the window's next tick.
// Not to be lost: the truth about the login (granted, so no refusal is shown).
void TestConnectionFaults::grantedLoginClosedAtOnce_data()
{
    QTest::addColumn<int>("run");
    for (int i = 1; i <= 3; ++i) QTest::addRow("run %d", i) << i;
}

void TestConnectionFaults::grantedLoginClosedAtOnce()
{
    FakeClock clock;
    TestPeer peer;
    QVERIFY(peer.Listen());
    peer.SetGreeting("protocols: user\r\n:)\r\n");
    auto w = MakeWindow();
    w->Timer1->setInterval(300);  // the close surely comes before the tick
    ClickConnect(*w, peer.Port());
    QVERIFY(peer.WaitForConnection(WaitMs));
    QVERIFY(WaitUntil([&] { return w->Client->LoggedIn; }, WaitMs));
    peer.Close();
    QVERIFY(WaitUntil([&] { return EndsDisconnected(*w); }, WaitMs));
    QVERIFY2(!w->Memo2->toPlainText().contains(QLatin1String("USER access")),
             qPrintable(w->Memo2->toPlainText()));
    QVERIFY(IsOfflineView(*w));
}

// Text that looks like markup. Not to be lost: the characters themselves; the display, the
// bot list and the echo of a sent line show them as typed or received, never as formatting,
// pictures or links.
void TestConnectionFaults::markupShownLiterally()
{
    FakeClock clock;
    TestPeer peer;
    QVERIFY(peer.Listen());
    peer.ScriptLogin("<b>bob</b>", "pw");
    auto w = MakeWindow();
    QVERIFY(ConnectOnline(*w, peer, QStringLiteral("<b>bob</b>")));
    QCOMPARE(w->Memo2->toPlainText().split(QLatin1Char('\n')).first(),
             QStringLiteral("You are online, <b>bob</b>!"));

    const QString bot = QStringLiteral("<i>bot</i>");
    const QString payload =
        QStringLiteral("<b>bold</b> <img src=\"x.png\"> &amp; <a href=\"http://127.0.0.1/\">link</a>");
    peer.Send("USA_" + bot.toUtf8() + ":\r\nBCR_" + bot.toUtf8() + ":" + payload.toUtf8() +
              "\r\nUSK_:<h1>big</h1>\r\nUSE_:<script>alert(1)</script><br>\r\n");
    QVERIFY(WaitUntil([&] { return w->Memo2->LastLine().startsWith(QLatin1String("Server says ERROR")); },
                      WaitMs));
    const QStringList lines = w->Memo2->toPlainText().split(QLatin1Char('\n'));
    QCOMPARE(lines.mid(lines.size() - 3),
             (QStringList{bot + ": " + payload, QStringLiteral("Server says: <h1>big</h1>"),
                          QStringLiteral("Server says ERROR: <script>alert(1)</script><br>")}));
    QCOMPARE(w->ListView1->item(0)->text(), bot + QStringLiteral(" (1)"));  // one unread line
    // No markup made it into the display's document: no picture, no link, no bold.
    const QString html = w->Memo2->document()->toHtml();
    QVERIFY(html.contains(QLatin1String("&lt;img src=")));
    QVERIFY(!html.contains(QLatin1String("<img")) && !html.contains(QLatin1String("<a ")) &&
            !html.contains(QLatin1String("font-weight:700")));

    w->ListView1->setCurrentRow(0);
    w->Memo1->setPlainText(QStringLiteral("<u>hi</u>"));
    QTest::keyClick(w->Memo1, Qt::Key_Return);
    QVERIFY(peer.WaitForReceived("\rUSU_<i>bot</i>:<u>hi</u>\r", WaitMs));
    QCOMPARE(w->Memo2->toPlainText().split(QLatin1Char('\n')).first(),
             QStringLiteral("<b>bob</b> to <i>bot</i>: <u>hi</u>"));
    QVERIFY(Boxes_.isEmpty());
}

QNL_APPLICATION_TEST_MAIN(TestConnectionFaults)

#include "tst_ConnectionFaults.moc"
