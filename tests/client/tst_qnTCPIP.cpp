// SPDX-License-Identifier: MIT
// The connection client over real TCP on 127.0.0.1: events, framing of both directions,
// keep-alive, failures, re-entry; and SocketError called directly for the codes a real
// socket cannot produce on demand.
#include "ClientProbe.h"
#include "FakeClock.h"
#include "HangingResolver.h"
#include "HookCatcher.h"
#include "RawListener.h"
#include "qnClock.h"

#include <QtTest>

#include <QFile>
#include <QRegularExpression>

#include <climits>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// A line handler that records what reaches it and can answer every line.
class RecordingHandler : public TqnClientProtocol {
public:
    // Records the line before answering it, so Handled shows the order of arrival even when Echo
    // is on. The answer is sent from inside the client's handling of the line, which is the
    // re-entry that handlerSendsInsideRead checks.
    void HandleLine(TqnClient& Client, const std::string& Line) override
    {
        Handled.push_back(Line);
        if (Echo) Client.SendLine("re " + Line);
    }
    Lines Handled;
    // Off by default: an answer would add "Write" events and bytes at the peer that the framing
    // tests do not expect.
    bool Echo = false;
};

// Replaces the client's protocol handler, so the login handler no longer answers prompts in such a
// test. The client's smart pointer owns the recorder; the returned pointer is valid until Protocol
// is assigned again or the client is destroyed.
RecordingHandler* InstallRecorder(TqnClient& Client)
{
    auto handler = std::make_unique<RecordingHandler>();
    // Taken before the move, which leaves the local unique_ptr empty.
    RecordingHandler* raw = handler.get();
    Client.Protocol = std::move(handler);
    return raw;
}

// Copies by length, so NUL bytes inside the string survive. The NUL rows of framing need this: a
// conversion from a plain C string would stop at the first one.
QByteArray Bytes(const std::string& s) { return QByteArray(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

// Makes the vector usable as a test column. The macro specialises a Qt template and therefore has
// to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Lines)

class TestClient : public QObject {
    Q_OBJECT
private slots:
    void eventOrder();
    void framing_data();
    void framing();
    void lineSplitAtEveryOffset();
    void handlerSendsInsideRead();
    void promptWithoutBreakAnsweredAfterGrace();
    void newBytesRestartTheGrace();
    void remainderHandledWhenConnectionEnds_data();
    void remainderHandledWhenConnectionEnds();
    void longLinesKeepTheirFirst64KiB_data();
    void longLinesKeepTheirFirst64KiB();
    void pauseMidLineAfterLogin();
    void keepAlive();
    void sendLineWhileInactive();
    void sendLineTakesLinesUpToTheBound();
    void refusedConnection();
    void connectTimeout();
    void unresolvableNameReachesHook();
    void hungLookupLetsTheSchedulerGoOn();
    void portOutOfRange_data();
    void portOutOfRange();
    void storedTargetAndAddressChoice_data();
    void storedTargetAndAddressChoice();
    void dottedAddressByValue();
    void namesAndIPv6_data();
    void namesAndIPv6();
    void disconnectFromEventHandler();
    void destroyConnectedDropsEvents();
    void socketError_data();
    void socketError();
    void twoErrorsBeforePoll();
    void hasProtocol_data();
    void hasProtocol();
    void reconnectLaterAs();
    void pollWithoutLoginMakesNoAttempt();
    void pollReconnectsWhenDue();
    void failedStartOfATryIsReported();
    void disconnectEndsAttemptInProgress_data();
    void disconnectEndsAttemptInProgress();
    void attemptInProgressIsNotReplaced();
    void ownerCloseReadsWhatArrivedFirst();
    void sendingIsBounded();
    void grantedLoginThatClosesAtOnce();
    void serverEndsTheLogin_data();
    void serverEndsTheLogin();
};

void TestClient::eventOrder()
{
    FakeClock clock;
    TestPeer peer;
    const quint16 port = peer.Listen();
    peer.SetGreeting("hello\r\n");
    ClientProbe p;
    // The names are read from the queue right after this call, before any Poll, so they show what
    // Connect itself has put there.
    QVERIFY(p.Client.Connect("127.0.0.1", port));
    // For an address, both are queued before Connect returns.
    QCOMPARE(QueuedNames(p.Client), QStringList({"Lookup", "Connecting"}));
    QVERIFY(p.WaitFor("Read"));
    QVERIFY(p.Client.Active());
    QVERIFY(p.Client.Connected);
    p.Client.SendLine("hi");
    // The client ends a line with a lone CR, not CR LF. The "Write" event carries the text without
    // it, as "Read" carries "hello" without its break.
    QVERIFY(peer.WaitForReceived("hi\r"));
    peer.Close();
    QVERIFY(p.WaitFor("Disconnect"));
    QCOMPARE(p.Names(), QStringList({"Lookup", "Connecting", "Connect", "Read", "Write", "Disconnect"}));
    QCOMPARE(p.DataOf("Read"), Lines{"hello"});
    QCOMPARE(p.DataOf("Write"), Lines{"hi"});
    // The greeting did not complete a login, so the flag delivered with the events has to stay
    // false through to the disconnect.
    for (const Delivered& e : p.Events) QVERIFY(!e.LoggedIn);
    QVERIFY(!p.Client.Active());
    QVERIFY(!p.Client.Connected);
    QCOMPARE(peer.Received(), QByteArray("hi\r"));
}

void TestClient::framing_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");  // each sent as a read of its own
    // The lines the owner gets as "Read" events. The "handled" column lists those that reach the
    // protocol handler: the same lines without the blank ones.
    QTest::addColumn<Lines>("reads");
    QTest::addColumn<Lines>("handled");
    using B = QList<QByteArray>;
    QTest::newRow("CR LF") << B{"a\r\nb\r\n"} << Lines{"a", "b"} << Lines{"a", "b"};
    // Only CR LF in this order is one break. Here LF ends "a", the CR behind it ends an empty
    // line, and the last CR ends "b", so the owner reads three lines and the handler gets two.
    QTest::newRow("LF CR is two breaks") << B{"a\n\rb\r"} << Lines{"a", "", "b"} << Lines{"a", "b"};
    QTest::newRow("CR alone, LF alone") << B{"a\rb\nc\r"} << Lines{"a", "b", "c"} << Lines{"a", "b", "c"};
    // A line of spaces and tabs counts as blank for the handler, yet the owner still receives it
    // unchanged as " \t".
    QTest::newRow("blank lines") << B{"\r\n\r\n \t\r\nx\r\n"} << Lines{"", "", " \t", "x"} << Lines{"x"};
    QTest::newRow("untrimmed") << B{"  x \t\r\n"} << Lines{"  x \t"} << Lines{"  x \t"};
    // The first chunk is a, CR, LF, b, NUL, c, CR, LF. The second line ends at the NUL as "b", and
    // "c" is dropped with the rest of that line. The length 8 is given because the literal would
    // otherwise be cut at its NUL.
    QTest::newRow("NUL ends the text of a read")
        << B{Bytes(std::string("a\r\nb\0c\r\n", 8)), "d\r\n"} << Lines{"a", "b", "d"} << Lines{"a", "b", "d"};
    // The second line starts with the NUL, so its text is empty. The "z" behind it and the "d" of
    // the next chunk still belong to that line and are dropped up to the CR LF; "e" is the first
    // line after it. The dropping state therefore has to survive from one read to the next.
    QTest::newRow("NUL drops up to the next break, across reads")
        << B{Bytes(std::string("a\r\n\0z", 5)), "d\r\ne\r\n"} << Lines{"a", "", "e"} << Lines{"a", "e"};
    QTest::newRow("line split across reads") << B{"ab", "c\r\n"} << Lines{"abc"} << Lines{"abc"};
    QTest::newRow("line over three reads") << B{"a", "b", "c\nd\n"} << Lines{"abc", "d"} << Lines{"abc", "d"};
    // The CR ends "a" at once, without waiting for what follows. The framer must remember it, so
    // that an LF opening the next read completes the same break instead of producing an empty
    // line.
    QTest::newRow("CR LF split between reads") << B{"a\r", "\nb\r\n"} << Lines{"a", "b"} << Lines{"a", "b"};
    QTest::newRow("LF CR split between reads")
        << B{"a\n", "\rb\r\n"} << Lines{"a", "", "b"} << Lines{"a", "b"};
    QTest::newRow("CR then a new line") << B{"a\r", "b\r"} << Lines{"a", "b"} << Lines{"a", "b"};
    // The first LF belongs to the CR of the read before; the second is a break of its own and ends
    // one empty line.
    QTest::newRow("CR then two LF") << B{"a\r", "\n\n"} << Lines{"a", ""} << Lines{"a"};
}

void TestClient::framing()
{
    QFETCH(QList<QByteArray>, chunks);
    FakeClock clock;  // frozen: no held remainder times out between the reads
    TestPeer peer;
    QVERIFY(peer.Listen());
    ClientProbe p;
    RecordingHandler* h = InstallRecorder(p.Client);
    QVERIFY(p.ConnectTo(peer));
    for (const QByteArray& c : chunks) {
        // The count is taken before sending and the read awaited before the next chunk goes out.
        // Otherwise TCP could join two chunks into one read, and the rows about splits would no
        // longer test a split.
        const int before = p.Reads;
        peer.Send(c);
        QVERIFY(p.WaitForRead(before));
    }
    p.Client.Poll();
    QTEST(p.DataOf("Read"), "reads");
    QTEST(h->Handled, "handled");
    // Every row ends with a line break, so a remainder still held here would mean that a break was
    // missed.
    QVERIFY(!p.Client.Framer.Holding());
}

void TestClient::lineSplitAtEveryOffset()
{
    const std::string text = "send x\r\nab\n\rc\r\n\r\n last \r\n";
    const Lines expected{"send x", "ab", "", "c", "", " last "};
    FakeClock clock;
    TestPeer peer;
    QVERIFY(peer.Listen());
    ClientProbe p;
    RecordingHandler* h = InstallRecorder(p.Client);
    QVERIFY(p.ConnectTo(peer));
    // The text has 25 bytes and k runs from 1 to 24, so neither part is empty; an empty part would
    // cause no read to wait for. At k = 7 the cut falls between CR and LF, which must stay one
    // break, and at k = 11 between LF and CR, which must stay two.
    for (size_t k = 1; k < text.size(); ++k) {
        // The passes share one connection, so what the previous one recorded is cleared. The text
        // ends with a complete CR LF, which lets each pass begin on a fresh line.
        p.Events.clear();
        h->Handled.clear();
        for (const std::string& part : {text.substr(0, k), text.substr(k)}) {
            const int before = p.Reads;
            peer.Send(Bytes(part));
            QVERIFY(p.WaitForRead(before));
        }
        p.Client.Poll();
        // The offset is put into the failure message because the loop gives no other hint at which
        // cut went wrong.
        QVERIFY2(p.DataOf("Read") == expected, ("split at " + std::to_string(k)).c_str());
        QCOMPARE(h->Handled, (Lines{"send x", "ab", "c", " last "}));
    }
}

void TestClient::handlerSendsInsideRead()
{
    // Answers sent from the handler interleave with the lines of the same read.
    FakeClock clock;
    TestPeer peer;
    QVERIFY(peer.Listen());
    ClientProbe p;
    InstallRecorder(p.Client)->Echo = true;
    QVERIFY(p.ConnectTo(peer));
    peer.Send("1\r\n2\r\n3\r\n");
    QVERIFY(peer.WaitForReceived("re 3\r"));
    p.Client.Poll();
    QCOMPARE(peer.Received(), QByteArray("re 1\rre 2\rre 3\r"));
    // The first three names are Lookup, Connecting and Connect. After them a "Write" has to follow
    // its own "Read" directly: if the whole read were framed before the handler ran, three reads
    // would come first.
    QCOMPARE(p.Names().mid(3), QStringList({"Read", "Write", "Read", "Write", "Read", "Write"}));
}

// A server may send its prompt without a line break and then wait. The client holds such a
// remainder and, once nothing more has come for a grace period, treats it as a line. The fake
// clock shows that the remainder is still held after 0.1 s and handled after 0.2 s.
void TestClient::promptWithoutBreakAnsweredAfterGrace()
{
    FakeClock clock;
    TestPeer peer;
    const quint16 port = peer.Listen();
    peer.SetGreeting("send login:");
    ClientProbe p;
    p.Client.SetLogin("me");
    QVERIFY(p.ConnectTo(port));
    QVERIFY(WaitUntil([&] { return p.Reads > 0; }));
    QCOMPARE(p.Client.Framer.Held(), std::string("send login:"));
    clock.AdvanceSeconds(0.1);
    p.Client.Poll();
    QCOMPARE(p.Count("Read"), 0);
    QCOMPARE(p.Count("Write"), 0);
    clock.AdvanceSeconds(0.1);
    p.Client.Poll();
    QVERIFY(!p.Client.Framer.Holding());
    QVERIFY(peer.WaitForReceived("me\r"));
    // Events queued while a Poll is at work may be left for the next one, so this further Poll
    // comes before the recorded events are compared.
    p.Client.Poll();
    QCOMPARE(p.DataOf("Read"), Lines{"send login:"});
    QCOMPARE(p.DataOf("Write"), Lines{"me"});
}

// The grace runs from the last bytes, not from the first. "gin:" arrives 0.1 s after "send lo"; at
// 0.2 s only 0.1 s of silence has passed and nothing is handled; at 0.3 s the silence is 0.2 s and
// the joined prompt comes out as one line.
void TestClient::newBytesRestartTheGrace()
{
    FakeClock clock;
    TestPeer peer;
    QVERIFY(peer.Listen());
    ClientProbe p;
    QVERIFY(p.ConnectTo(peer));
    int before = p.Reads;
    peer.Send("send lo");
    QVERIFY(p.WaitForRead(before));
    clock.AdvanceSeconds(0.1);
    p.Client.Poll();
    before = p.Reads;
    peer.Send("gin:");
    QVERIFY(p.WaitForRead(before));
    clock.AdvanceSeconds(0.1);
    p.Client.Poll();
    QCOMPARE(p.Count("Read"), 0);
    QCOMPARE(p.Client.Framer.Held(), std::string("send login:"));
    clock.AdvanceSeconds(0.1);
    p.Client.Poll();
    p.Client.Poll();
    QCOMPARE(p.DataOf("Read"), Lines{"send login:"});
    // After the grace the next bytes begin a new line.
    before = p.Reads;
    peer.Send("d\r\n");
    QVERIFY(p.WaitForRead(before));
    p.Client.Poll();
    QCOMPARE(p.DataOf("Read"), (Lines{"send login:", "d"}));
}

void TestClient::remainderHandledWhenConnectionEnds_data()
{
    QTest::addColumn<QString>("end");
    QTest::newRow("peer closes") << "peer";
    QTest::newRow("peer resets") << "reset";
    QTest::newRow("client disconnects") << "client";
}

void TestClient::remainderHandledWhenConnectionEnds()
{
    QFETCH(QString, end);
    FakeClock clock;
    TestPeer peer;
    QVERIFY(peer.Listen());
    ClientProbe p;
    RecordingHandler* h = InstallRecorder(p.Client);
    QVERIFY(p.ConnectTo(peer));
    const int before = p.Reads;
    // "tail" has no break, and the clock is never advanced, so the grace cannot release it. Only
    // the end of the connection can turn it into a line.
    peer.Send("line\r\ntail");
    QVERIFY(p.WaitForRead(before));
    if (end == "peer")
        peer.Close();
    else if (end == "reset")
        peer.Reset();
    else
        p.Client.Disconnect();
    QVERIFY(p.WaitFor("Disconnect"));
    // A reset reads like a close: the disconnect comes without an error.
    QCOMPARE(p.Names(), QStringList({"Lookup", "Connecting", "Connect", "Read", "Read", "Disconnect"}));
    // The remainder must be read and handled before the disconnect is reported, or the last words
    // of a server would be lost or arrive too late.
    QCOMPARE(p.DataOf("Read"), (Lines{"line", "tail"}));
    QCOMPARE(h->Handled, (Lines{"line", "tail"}));
}

void TestClient::longLinesKeepTheirFirst64KiB_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("ended");  // followed by CR LF and one more line
    // The rows lie on both sides of the bound. 65536 bytes are kept whole, with or without a
    // break; of 65537 bytes the last one is dropped, and "next" must still arrive as a line of its
    // own.
    const int K = 64 * 1024;
    QTest::newRow("10 MiB without a break") << 10 * 1024 * 1024 << false;
    QTest::newRow("exactly 64 KiB, ended") << K << true;
    QTest::newRow("exactly 64 KiB, not ended") << K << false;
    QTest::newRow("64 KiB and one, ended") << K + 1 << true;
    QTest::newRow("100000 bytes, ended") << 100000 << true;
    QTest::newRow("10 MiB, ended") << 10 * 1024 * 1024 << true;
}

void TestClient::longLinesKeepTheirFirst64KiB()
{
    // The rest of a long line is dropped up to its break: no piece of it becomes a line.
    QFETCH(int, size);
    QFETCH(bool, ended);
    FakeClock clock;
    TestPeer peer;
    QVERIFY(peer.Listen());
    ClientProbe p;
    QVERIFY(p.ConnectTo(peer));
    QByteArray line(size, Qt::Uninitialized);
    // The letters shift by one step every 1000 bytes, so a piece taken from the wrong place is
    // unlikely to compare equal. For 10 MiB the product i * 7 stays below 73.4 million, well
    // inside int.
    for (int i = 0; i < size; ++i) line[i] = static_cast<char>('a' + (i * 7 + i / 1000) % 26);
    peer.Send(ended ? line + "\r\nnext\r\n" : line);
    // Without a break the line is complete only when the connection ends, so the peer closes. With
    // a break, the arrival of "next" proves that the long line has passed through the framer.
    if (!ended) {
        peer.Close();
        QVERIFY(p.WaitFor("Disconnect", 1, 60000));
    } else {
        QVERIFY(WaitUntil(
            [&] {
                p.Client.Poll();
                const Lines r = p.DataOf("Read");
                return !r.empty() && r.back() == "next";
            },
            60000));
    }
    // The expected length is the smaller of the two: 100000 bytes are cut to the bound, while a
    // line of exactly 65536 bytes keeps its full length.
    const qsizetype kept = std::min<qsizetype>(size, qsizetype(TqnClient::MaxLineBytes));
    Lines expected{std::string(line.constData(), size_t(kept))};
    if (ended) expected.push_back("next");
    QVERIFY(p.DataOf("Read") == expected);
    // The right text alone would not show how much was stored on the way. The largest remainder
    // seen must stay within the bound even while 10 MiB pass through.
    QVERIFY(p.MaxHeld <= TqnClient::MaxLineBytes);
}

void TestClient::pauseMidLineAfterLogin()
{
    // After the login a line waits for its break however long the pause: its second half
    // never becomes a message line of its own.
    FakeClock clock;
    TestPeer peer;
    const quint16 port = peer.Listen();
    // The line ":)" completes the login. It is also delivered as an ordinary "Read", which is why
    // it opens the expected list below.
    peer.SetGreeting(":)\r\n");
    ClientProbe p;
    p.Client.Session.reset();  // the framing alone: a login without "user" is not refused here
    QVERIFY(p.ConnectTo(port));
    QVERIFY(p.WaitFor("Login"));
    int before = p.Reads;
    peer.Send("BCR_bot:hel");
    QVERIFY(p.WaitForRead(before));
    // Far longer than the 0.2 s of silence after which a prompt is released before the login, so a
    // grace still in force would split the line here.
    clock.AdvanceSeconds(30);
    p.Client.Poll();
    before = p.Reads;
    peer.Send("SRE_:0,1,h,,\r\n");
    QVERIFY(p.WaitForRead(before));
    p.Client.Poll();
    QCOMPARE(p.DataOf("Read"), (Lines{":)", "BCR_bot:helSRE_:0,1,h,,"}));
}

void TestClient::keepAlive()
{
    FakeClock clock;
    TestPeer peer;
    QVERIFY(peer.Listen());
    ClientProbe p;
    QVERIFY(p.ConnectTo(peer));
    // The limit is exclusive: 60 s of silence send nothing, and the second added below brings the
    // space followed by CR. That keep-alive shows up as a "Write" event with the text " ".
    clock.AdvanceSeconds(60);  // not yet: the silence must be longer than 60 s
    p.Client.Poll();
    QCOMPARE(p.Count("Write"), 0);
    clock.AdvanceSeconds(1);
    p.Client.Poll();
    QVERIFY(peer.WaitForReceived(" \r"));
    p.Client.Poll();
    QCOMPARE(p.DataOf("Write"), Lines{" "});
    // Sending re-arms it; an empty line of the owner goes out as a bare CR.
    clock.AdvanceSeconds(30);
    p.Client.SendLine("");
    // 89 s have passed since the keep-alive but only 59 s since the owner's empty line. No second
    // space may go out, which the exact comparison of the received bytes confirms.
    clock.AdvanceSeconds(59);
    p.Client.Poll();
    QVERIFY(peer.WaitForReceived(" \r\r"));
    p.Client.Poll();
    QCOMPARE(p.DataOf("Write"), (Lines{" ", ""}));
    QCOMPARE(peer.Received(), QByteArray(" \r\r"));
}

// A line given to an inactive client is dropped, not stored: no event reports it, and OutLines
// stays empty, so it cannot slip out on a later connection.
void TestClient::sendLineWhileInactive()
{
    ClientProbe p;
    p.Client.SendLine("lost");
    QVERIFY(p.Client.OutLines.empty());
    QVERIFY(p.Client.Events.empty());
    p.Client.Poll();
    QVERIFY(p.Events.empty());
}

// A line with its CR up to the bound goes out whole; a longer one is not taken (the owner
// keeps it) and the connection stays.
void TestClient::sendLineTakesLinesUpToTheBound()
{
    TestPeer peer;
    QVERIFY(peer.Listen());
    ClientProbe p;
    QVERIFY(p.ConnectTo(peer));
    // The bound includes the CR, so the longest text is one byte shorter. Adding "b" below makes
    // the line one byte too long.
    const std::string longest(TqnClient::MaxSendLineBytes - 1, 'a');
    QVERIFY(p.Client.SendLine(longest));
    QVERIFY(peer.WaitForReceived(QByteArray::fromStdString(longest) + '\r'));
    QVERIFY(!p.Client.SendLine(longest + 'b'));
    QVERIFY(!p.Client.SendLine(std::string(2 * 1024 * 1024, 'c')));
    QVERIFY(p.Client.OutLines.empty());
    QVERIFY(p.Client.SendLine("after"));
    // "after" follows the longest line directly, so the refused lines have not left even a part of
    // themselves in the stream.
    QVERIFY(peer.WaitForReceived(QByteArray::fromStdString(longest) + "\rafter\r"));
    p.Client.Poll();
    QCOMPARE(p.Count("Error"), 0);
    QVERIFY(p.Client.Active());
}

void TestClient::refusedConnection()
{
    FakeClock clock;
    TestPeer peer;
    const quint16 port = peer.Listen();
    // Listening first and then stopping yields a port number that was free a moment ago, so the
    // attempt is refused at once instead of timing out.
    peer.StopListening();
    ClientProbe p;
    QVERIFY(p.Client.Connect("127.0.0.1", port));
    QVERIFY(p.WaitFor("Error"));
    QCOMPARE(p.Names(), QStringList({"Lookup", "Connecting", "Disconnect", "Error"}));
    QCOMPARE(p.Events.back().Data,
             std::string("ConnectError - Windows socket error: Connection refused (10061)"));
    QVERIFY(!p.Events.back().LoggedIn);
    QCOMPARE(p.Client.LastErrorCode, 10061);
    QCOMPARE(p.Client.LastErrorKind, std::string("ConnectError"));
    QCOMPARE(p.Client.LastError, std::string("Windows socket error: Connection refused (10061)"));
    // Stepped by the disconnect and by the error; left armed.
    QCOMPARE(p.Client.Reconnect->Tries, 2);
    QVERIFY(p.Client.Reconnect->Armed);
    QVERIFY(!p.Client.Active());
    QVERIFY(!p.Client.Connected);
}

void TestClient::connectTimeout()
{
    Blackhole hole;
    if (!hole.Open()) QSKIP("connection attempts do not stall on this machine");
    FakeClock clock;
    ClientProbe p;
    // The fake clock stands still throughout this test, so the connect timeout must run on real
    // time and is set short.
    p.Client.Socket->SetConnectTimeout(300);
    QVERIFY(p.Client.Connect("127.0.0.1", hole.Port));
    QVERIFY(p.WaitFor("Error"));
    // Any connect error but 10049, 10055 and 10061 posts only the error and steps once.
    QCOMPARE(p.Names(), QStringList({"Lookup", "Connecting", "Error"}));
    QCOMPARE(p.Events.back().Data,
             std::string("ConnectError - Windows socket error: Connection timed out (10060)"));
    QCOMPARE(p.Client.Reconnect->Tries, 1);
    QVERIFY(!p.Client.Active());
}

void TestClient::unresolvableNameReachesHook()
{
    HookCatcher hook;
    ClientProbe p;
    // The counter belongs to the class and may have been raised by earlier tests, so the present
    // value is compared, not zero.
    const int lookups = TClientSocket::NameLookups();
    // The empty label between the two dots makes the name invalid. The failure arrives at the hook
    // instead of the event queue, so the owner sees "Lookup" and no "Error".
    QVERIFY(p.Client.Connect("a..b", 4000));
    QVERIFY(WaitUntil([&] { return !hook.Messages.empty(); }));
    QVERIFY2(QString::fromStdString(hook.Messages[0]).contains("(11001)"), hook.Messages[0].c_str());
    QCOMPARE(TClientSocket::NameLookups(), lookups);  // rejected here, no query sent
    p.Client.Poll();
    QCOMPARE(p.Names(), QStringList({"Lookup"}));
    QVERIFY(!p.Client.Active());
    QCOMPARE(p.Client.Socket->Host(), std::string("a..b"));
}

// A name server that never answers holds neither the attempt nor the tries owed after a
// server's request: the attempt ends as timed out with the connect timeout, and the next try
// follows on time.
void TestClient::hungLookupLetsTheSchedulerGoOn()
{
    FakeClock clock;
    HangingResolver resolver;
    ClientProbe p;
    p.Client.Socket->SetConnectTimeout(300);
    p.Client.SetLogin("me");
    p.Client.SetHost("slow-name.example");
    p.Client.SetPort(4000);
    p.Client.ReconnectLater(0, 0, "");
    // One second more than the first delay, so that the try is due when the client is next polled.
    clock.AdvanceSeconds(TqnSCReconnect::DefaultMinFirstDelaySeconds + 1);
    QVERIFY(p.WaitFor("Error"));
    // There is no "Connecting", because no address was ever found; the timeout covers the lookup
    // as well as the connection itself.
    QCOMPARE(p.Names(), QStringList({"Lookup", "Error"}));
    QCOMPARE(p.Client.LastErrorKind, std::string("ConnectError"));
    QCOMPARE(p.Client.LastErrorCode, 10060);
    clock.AdvanceSeconds(TqnSCReconnect::DefaultRetryDelaySeconds + 1);
    QVERIFY(p.WaitFor("Error", 2));
    QCOMPARE(p.Names(), QStringList({"Lookup", "Error", "Lookup", "Error"}));
    // One question for each try: the second starts a lookup of its own and does not wait for the
    // answer the first never got.
    QCOMPARE(resolver.Asked().size(), 2);
}

void TestClient::portOutOfRange_data()
{
    QTest::addColumn<int>("stored");
    QTest::addColumn<int>("port");
    // An argument above zero replaces the stored port even if it is out of range, so 70000 is
    // kept. Zero or a negative number leaves the stored port alone: 70000 stays with argument 0,
    // and 0 stays with argument -5.
    QTest::addColumn<int>("kept");
    QTest::newRow("70000") << 0 << 70000 << 70000;
    QTest::newRow("65536") << 0 << 65536 << 65536;
    QTest::newRow("largest integer") << 0 << INT_MAX << INT_MAX;
    QTest::newRow("stored 70000, argument 0") << 70000 << 0 << 70000;
    QTest::newRow("nothing stored") << 0 << -5 << 0;
}

void TestClient::portOutOfRange()
{
    QFETCH(int, stored);
    QFETCH(int, port);
    ClientProbe p;
    p.Client.SetPort(stored);
    // The port is refused inside Connect: the call returns false, the reason is left in LastError,
    // and no event is queued, not even "Lookup".
    QVERIFY(!p.Client.Connect("127.0.0.1", port));
    QTEST(p.Client.Port, "kept");
    QVERIFY2(QString::fromStdString(p.Client.LastError).contains("1..65535"), p.Client.LastError.c_str());
    p.Client.Poll();
    QVERIFY(p.Events.empty());
    QVERIFY(!p.Client.Active());
    // The next good attempt starts with an empty LastError.
    TestPeer peer;
    QVERIFY(p.ConnectTo(peer.Listen()));
    QVERIFY(p.Client.LastError.empty());
}

void TestClient::storedTargetAndAddressChoice_data()
{
    // The port stays out of range, so no attempt leaves the machine.
    QTest::addColumn<std::string>("stored");
    QTest::addColumn<std::string>("host");
    QTest::addColumn<std::string>("kept");
    QTest::addColumn<std::string>("address");  // the component's Address
    QTest::addColumn<std::string>("name");     // the component's Host
    using S = std::string;
    QTest::newRow("dotted address") << S() << S("10.0.0.1") << S("10.0.0.1") << S("10.0.0.1") << S();
    // Four numbers with dots are not enough. With a field above 255 the text is no address and is
    // passed on as a host name.
    QTest::newRow("field above 255") << S() << S("10.0.0.256") << S("10.0.0.256") << S() << S("10.0.0.256");
    QTest::newRow("trimmed") << S() << S(" \tbots.example.org \r") << S("bots.example.org") << S()
                             << S("bots.example.org");
    // A host of blanks counts as not given, so the stored one is used and its address is chosen
    // from that.
    QTest::newRow("blank keeps stored") << S("10.0.0.1") << S("  ") << S("10.0.0.1") << S("10.0.0.1") << S();
    // The component's Address is for dotted IPv4 text only; an IPv6 literal goes into Host like a
    // name.
    QTest::newRow("IPv6 literal") << S() << S("::1") << S("::1") << S() << S("::1");
}

void TestClient::storedTargetAndAddressChoice()
{
    QFETCH(std::string, stored);
    QFETCH(std::string, host);
    ClientProbe p;
    p.Client.SetHost(stored);
    p.Client.SetPort(70000);
    // The call fails because of the port, yet the target is trimmed, stored and handed to the
    // component all the same. This is what makes the choice visible without a connection. The
    // argument 0 leaves 70000 in place.
    QVERIFY(!p.Client.Connect(host, 0));
    QTEST(p.Client.Host, "kept");
    QCOMPARE(p.Client.Port, 70000);
    QTEST(p.Client.Socket->Address(), "address");
    QTEST(p.Client.Socket->Host(), "name");
}

void TestClient::dottedAddressByValue()
{
    // "127.0.0.010" is 127.0.0.10; an octal reading would give 127.0.0.8.
    TestPeer peer;
    const quint16 port = peer.ListenOn(QHostAddress("127.0.0.10"));
    if (!port) QSKIP("cannot listen on 127.0.0.10 here");
    ClientProbe p;
    QVERIFY(p.ConnectTo(port, "127.0.0.010"));
    QVERIFY(peer.WaitForConnection());
    // The component keeps the text as it was given, leading zero included. Only the address that
    // is dialled follows from the decimal value.
    QCOMPARE(p.Client.Socket->Address(), std::string("127.0.0.010"));
}

void TestClient::namesAndIPv6_data()
{
    QTest::addColumn<std::string>("host");
    QTest::addColumn<QString>("listen");
    QTest::addColumn<QStringList>("queued");  // right after Connect
    // A literal needs no resolver, so "Connecting" is queued before Connect returns. For a name it
    // must wait for the answer, and only "Lookup" is there at first.
    QTest::newRow("IPv6 literal") << std::string("::1") << "::1" << QStringList({"Lookup", "Connecting"});
    QTest::newRow("host name") << std::string("localhost") << "127.0.0.1" << QStringList({"Lookup"});
}

void TestClient::namesAndIPv6()
{
    QFETCH(std::string, host);
    QFETCH(QString, listen);
    if (host == "localhost") {
        // Only a name the hosts file answers, so that no query leaves the machine.
        QFile hosts("/etc/hosts");
        if (!hosts.open(QIODevice::ReadOnly) ||
            !QString::fromLatin1(hosts.readAll())
                 .contains(QRegularExpression("^\\s*127\\.0\\.0\\.1\\s+(.*\\s)?localhost(\\s|$)",
                                              QRegularExpression::MultilineOption)))
            QSKIP("/etc/hosts does not name localhost");
    }
    TestPeer peer;
    const quint16 port = peer.ListenOn(QHostAddress(listen));
    if (!port) QSKIP("cannot listen on this address here");
    peer.SetGreeting("hi\r\n");
    ClientProbe p;
    QVERIFY(p.Client.Connect(host, port));
    // Has to come before anything that runs the event loop, or the answer for the name could
    // already have queued more.
    QTEST(QueuedNames(p.Client), "queued");
    QVERIFY(p.WaitFor("Read"));
    QCOMPARE(p.Names(), QStringList({"Lookup", "Connecting", "Connect", "Read"}));
}

void TestClient::disconnectFromEventHandler()
{
    FakeClock clock;
    TestPeer peer;
    const quint16 port = peer.Listen();
    std::vector<std::string> names;
    // Declared before the client is made, since the callback captures this pointer by reference
    // and calls Disconnect through it during a delivery.
    std::unique_ptr<TqnClient> client;
    client = std::make_unique<TqnClient>([&](bool, const std::string& name, const std::string&) {
        names.push_back(name);
        if (name == "Connect") client->Disconnect();
    });
    QVERIFY(client->Connect("127.0.0.1", port));
    QVERIFY(WaitUntil([&] {
        client->Poll();
        return !names.empty() && names.back() == "Connect";
    }));
    // The disconnect happened inside the delivery; its event waits for the next Poll.
    QVERIFY(!client->Active());
    QCOMPARE(QueuedNames(*client), QStringList({"Disconnect"}));
    client->Poll();
    QCOMPARE(names, (std::vector<std::string>{"Lookup", "Connecting", "Connect", "Disconnect"}));
}

void TestClient::destroyConnectedDropsEvents()
{
    TestPeer peer;
    const quint16 port = peer.Listen();
    int delivered = 0;
    {
        TqnClient client([&](bool, const std::string&, const std::string&) { ++delivered; });
        QVERIFY(client.Connect("127.0.0.1", port));
        QVERIFY(peer.WaitForConnection());
        peer.Send("queued\r\n");
        // Looks into the queue without polling, so the line has arrived but is still undelivered
        // when the client goes out of scope. Without it the test would have nothing to drop.
        QVERIFY(WaitUntil([&] { return QueuedNames(client).contains("Read"); }));
    }
    QCOMPARE(delivered, 0);
    // Destroying the client must also close its connection, which the peer sees from its side.
    QVERIFY(peer.WaitForDisconnected());
}

void TestClient::socketError_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("armedBefore");
    QTest::addColumn<std::string>("kindName");
    QTest::addColumn<std::string>("message");
    // Only connect errors step the reconnect schedule, once each. The other kinds leave both the
    // count and Armed as they were, whatever the code.
    QTest::addColumn<int>("steps");  // Schedule calls made
    QTest::addColumn<bool>("armedAfter");
    using S = std::string;
    QTest::newRow("connect 10060") << 3 << 10060 << true << S("ConnectError") << S("Connection timed out")
                                   << 1 << true;
    // Codes 10049 and 10055 on connect still step the count but disarm the schedule. The same
    // 10055 with the general kind, further down, does neither: kind and code decide together.
    QTest::newRow("connect 10049") << 3 << 10049 << true << S("ConnectError")
                                   << S("Cannot assign requested address") << 1 << false;
    QTest::newRow("connect 10055") << 3 << 10055 << true << S("ConnectError")
                                   << S("No buffer space available") << 1 << false;
    // Starts disarmed and stays so: a connect error steps the count but does not arm the schedule
    // by itself.
    QTest::newRow("connect 10051") << 3 << 10051 << false << S("ConnectError") << S("Network is unreachable")
                                   << 1 << false;
    QTest::newRow("receive 10054") << 2 << 10054 << true << S("ReceiveError") << S("Connection reset by peer")
                                   << 0 << true;
    QTest::newRow("receive 10053") << 2 << 10053 << false << S("ReceiveError")
                                   << S("Software caused connection abort") << 0 << false;
    QTest::newRow("send 10054") << 1 << 10054 << true << S("SendError") << S("Connection reset by peer") << 0
                                << true;
    QTest::newRow("disconnect 10057")
        << 4 << 10057 << true << S("DisconnectError") << S("Socket is not connected") << 0 << true;
    QTest::newRow("general 10055") << 0 << 10055 << true << S("UnknownError")
                                   << S("No buffer space available") << 0 << true;
    // Accepting has no kind name of its own, so it is reported as "UnknownError" like the general
    // kind. The text still follows from the code.
    QTest::newRow("accept") << 5 << 10061 << true << S("UnknownError") << S("Connection refused") << 0
                            << true;
    QTest::newRow("kind out of range")
        << 9 << 10050 << true << S("UnknownError") << S("Network is down") << 0 << true;
    QTest::newRow("unknown code") << 3 << 4711 << true << S("ConnectError") << S("Unknown error") << 1
                                  << true;
}

void TestClient::socketError()
{
    QFETCH(int, kind);
    QFETCH(int, code);
    QFETCH(bool, armedBefore);
    QFETCH(std::string, kindName);
    QFETCH(std::string, message);
    QFETCH(int, steps);
    FakeClock clock;
    ClientProbe p;
    p.Client.Reconnect->Armed = armedBefore;
    p.Client.KeepAliveDue = 42;
    // The code is passed as a variable because SocketError sets it to 0 before returning. The
    // comparisons below therefore use the untouched value from the row.
    int32_t errorCode = code;
    p.Client.SocketError(p.Client.Socket->Socket(), static_cast<TErrorEvent>(kind), errorCode);
    QCOMPARE(errorCode, 0);
    const std::string text = "Windows socket error: " + message + " (" + std::to_string(code) + ")";
    QCOMPARE(p.Client.LastErrorCode, code);
    QCOMPARE(p.Client.LastError, text);
    QCOMPARE(p.Client.LastErrorKind, kindName);
    QCOMPARE(p.Client.Reconnect->Tries, steps);
    QTEST(p.Client.Reconnect->Armed, "armedAfter");
    QCOMPARE(p.Client.KeepAliveDue, 42.0);  // an error does not re-arm the keep-alive
    // The queue is inspected without a Poll, so what is seen comes from this one call.
    QCOMPARE(QueuedNames(p.Client), QStringList({"Error"}));
    QCOMPARE(p.Client.Events.front().Data, kindName + " - " + text);
    QVERIFY(!p.Client.Events.front().LoggedIn);
}

// The text of an event is fixed when the error happens, so a second error before the next Poll
// does not overwrite the first. The LastError fields hold just one value and show the later error.
void TestClient::twoErrorsBeforePoll()
{
    ClientProbe p;
    int32_t first = 10060, second = 10054;
    p.Client.SocketError(p.Client.Socket->Socket(), TErrorEvent::eeConnect, first);
    p.Client.SocketError(p.Client.Socket->Socket(), TErrorEvent::eeReceive, second);
    p.Client.Poll();
    QCOMPARE(p.DataOf("Error"),
             (Lines{"ConnectError - Windows socket error: Connection timed out (10060)",
                    "ReceiveError - Windows socket error: Connection reset by peer (10054)"}));
    QCOMPARE(p.Client.LastErrorKind, std::string("ReceiveError"));
    QCOMPARE(p.Client.LastErrorCode, 10054);
}

void TestClient::hasProtocol_data()
{
    QTest::addColumn<Lines>("protocols");
    QTest::addColumn<std::string>("names");
    QTest::addColumn<bool>("result");
    QTest::newRow("same case") << Lines{"user"} << std::string("user") << true;
    QTest::newRow("User") << Lines{"bot", "User"} << std::string("user") << true;
    QTest::newRow("USER") << Lines{"USER"} << std::string("user") << true;
    QTest::newRow("empty names") << Lines{"user"} << std::string() << false;
    QTest::newRow("blank names") << Lines{"user"} << std::string("  ") << false;
    // One match among the names is enough: "bot" is not granted here, but "user" is. Spaces and
    // commas separate the names, and quotes around a name are ignored.
    QTest::newRow("space separates") << Lines{"user"} << std::string("bot user") << true;
    QTest::newRow("comma separates") << Lines{"bot"} << std::string("user,bot") << true;
    QTest::newRow("quoted") << Lines{"user"} << std::string("\"user\"") << true;
    QTest::newRow("no protocols") << Lines{} << std::string("user") << false;
    // Names are compared whole, so a granted "users" does not satisfy "user".
    QTest::newRow("prefix only") << Lines{"users"} << std::string("user") << false;
    // The two bytes are the upper and lower case of one letter in Latin-1. Only ASCII letters are
    // folded, so the result does not depend on a locale or encoding.
    QTest::newRow("non-ASCII case not folded") << Lines{"\xC4"} << std::string("\xE4") << false;
}

void TestClient::hasProtocol()
{
    QFETCH(Lines, protocols);
    QFETCH(std::string, names);
    ClientProbe p;
    p.Client.Protocols = protocols;
    QTEST(p.Client.HasProtocol(names), "result");
}

void TestClient::reconnectLaterAs()
{
    FakeClock clock;
    ClientProbe p;
    p.Client.SetHost("old");
    p.Client.SetPort(1000);
    p.Client.SetLogin("me");
    p.Client.SetPassword("secret");
    // A new client starts with the login handler as its protocol. SetLogin and SetPassword reach
    // it too, so the handler and the client must agree after each change.
    auto* login = dynamic_cast<TqnClientLogin*>(p.Client.Protocol.get());
    QVERIFY(login);
    QCOMPARE(login->Login, std::string("me"));
    QCOMPARE(login->Password, std::string("secret"));

    // Empty arguments are not treated alike. Port 0, an empty host and an empty login keep the
    // stored values, but an empty password replaces the old one, so "secret" is not sent along
    // with the new request.
    p.Client.ReconnectLaterAs(0, 0, "", "", "");
    QCOMPARE(p.Client.Login, std::string("me"));
    QCOMPARE(p.Client.Password, std::string());
    QCOMPARE(login->Password, std::string());
    QCOMPARE(p.Client.Host, std::string("old"));
    QCOMPARE(p.Client.Port, 1000);
    QCOMPARE(p.Client.Reconnect->ForcedTries, 29);

    p.Client.ReconnectLaterAs(300, 2000, " new ", "other", "pw");
    QCOMPARE(p.Client.Host, std::string("new"));
    QCOMPARE(p.Client.Port, 2000);
    QCOMPARE(login->Login, std::string("other"));
    QCOMPARE(login->Password, std::string("pw"));
    // The clock is frozen, so the delay of 300 s can be compared exactly.
    QCOMPARE(p.Client.Reconnect->NextTry, clock.Now + qnClock::Seconds(300));
}

void TestClient::pollWithoutLoginMakesNoAttempt()
{
    FakeClock clock;
    ClientProbe p;
    p.Client.ReconnectLater(0, 4000, "127.0.0.1");
    // Taken after the request, since only a change made by Poll is of interest.
    const int tries = p.Client.Reconnect->Tries;
    clock.AdvanceSeconds(60);
    // Makes sure that the try really is due. Otherwise the missing attempt could be put down to
    // the timetable and not to the missing login.
    QVERIFY(p.Client.Reconnect->IsDue());
    p.Client.Poll();
    QCOMPARE(p.Client.Reconnect->Tries, tries);
    QVERIFY(p.Events.empty());
}

void TestClient::pollReconnectsWhenDue()
{
    FakeClock clock;
    TestPeer peer;
    const quint16 port = peer.Listen();
    peer.ScriptLogin("me", "pw");
    ClientProbe p;
    p.Client.SetLogin("me");
    p.Client.SetPassword("pw");
    p.Client.ReconnectLater(0, port, "127.0.0.1");
    p.Client.Poll();
    QVERIFY(p.Events.empty());  // the first try waits for the first delay
    // A requested delay of 0 still waits for the first delay; 10.5 s is enough to pass it.
    clock.AdvanceSeconds(10.5);
    QVERIFY(p.WaitFor("Login"));
    QVERIFY(p.Client.LoggedIn);
    // The peer received the name and then the password, and nothing else such as a keep-alive or a
    // repeated answer.
    QCOMPARE(peer.ReceivedLines(), (QList<QByteArray>{"me", "pw"}));
}

void TestClient::failedStartOfATryIsReported()
{
    // A reconnect request to a port outside 1..65535: each try fails to start, and says so.
    FakeClock clock;
    ClientProbe p;
    p.Client.SetLogin("me");
    p.Client.LastErrorCode = 10061;  // an earlier socket error must not explain this one
    p.Client.ReconnectLater(0, 70000, "127.0.0.1");
    clock.AdvanceSeconds(10.5);
    // The first Poll makes the try, which fails and queues its error; the second delivers it.
    p.Client.Poll();
    p.Client.Poll();
    QCOMPARE(p.Names(), QStringList({"Error"}));
    QVERIFY2(
        QString::fromStdString(p.Events[0].Data).startsWith("ConnectError - Cannot connect to port 70000"),
        p.Events[0].Data.c_str());
    QCOMPARE(p.Client.LastErrorKind, std::string("ConnectError"));
    // No socket was involved, so the code is cleared. If it kept 10061, the error would look like
    // a refused connection.
    QCOMPARE(p.Client.LastErrorCode, 0);
    // The next try follows the timetable and fails alike.
    clock.AdvanceSeconds(10.5);
    p.Client.Poll();
    p.Client.Poll();
    QCOMPARE(p.Names(), QStringList({"Error", "Error"}));
}

void TestClient::disconnectEndsAttemptInProgress_data()
{
    QTest::addColumn<bool>("forced");  // tries owed to a server's reconnect request
    QTest::newRow("user's attempt") << false;
    QTest::newRow("owed tries") << true;
}

void TestClient::disconnectEndsAttemptInProgress()
{
    QFETCH(bool, forced);
    FakeClock clock;
    TestPeer peer;
    const quint16 port = peer.Listen();
    peer.SetGreeting("send login:\r\n");
    ClientProbe p;
    p.Client.SetLogin("me");
    if (forced) {
        p.Client.ReconnectLater(0, port, "127.0.0.1");
        clock.AdvanceSeconds(10.5);
        p.Client.Poll();  // the try starts
    } else {
        QVERIFY(p.Client.Connect("127.0.0.1", port));
    }
    // The peer is listening, so the attempt would succeed if the test waited. Disconnect has to
    // come while it is still open.
    QVERIFY(p.Client.Socket->Socket().Attempting());
    p.Client.Disconnect();
    QVERIFY(!p.Client.Socket->Socket().Attempting());
    // No connection comes up, no try follows, nothing is sent.
    for (int i = 0; i < 5; ++i) {
        // Five rounds of 60 s go far beyond the delays of the timetable, and the real wait gives
        // the sockets time to finish a connection that was not stopped.
        clock.AdvanceSeconds(60);
        p.Client.Poll();
        QTest::qWait(50);
    }
    p.Client.Poll();
    // The owner gets a "Disconnect" although no "Connect" came before it, so an attempt that was
    // given up is also reported as ended.
    QCOMPARE(p.Names(), QStringList({"Lookup", "Connecting", "Disconnect"}));
    QVERIFY(!p.Client.Active());
    QCOMPARE(p.Client.Reconnect->ForcedTries, 0);
    // Disconnect cancels the tries still owed. If it ended just the current attempt, the next one
    // would be due within the five minutes above.
    QVERIFY(!p.Client.Reconnect->IsDue());
    QCOMPARE(peer.Received(), QByteArray());
}

void TestClient::attemptInProgressIsNotReplaced()
{
    // A host that never answers: the try runs until the connect timeout, which is shown, and
    // the next try follows the timetable from there.
    Blackhole hole;
    if (!hole.Open()) QSKIP("connection attempts do not stall on this machine");
    FakeClock clock;
    ClientProbe p;
    p.Client.Socket->SetConnectTimeout(500);
    p.Client.SetLogin("me");
    p.Client.ReconnectLater(0, hole.Port, "127.0.0.1");
    clock.AdvanceSeconds(10.5);
    p.Client.Poll();
    QVERIFY(p.Client.Socket->Socket().Attempting());
    // Remembered while the attempt runs. A Poll that finds the next time reached must neither
    // count a new try nor start a second lookup.
    const int tries = p.Client.Reconnect->Tries;
    clock.AdvanceSeconds(10.5);  // the next try would be due: the one in progress stays
    p.Client.Poll();
    QCOMPARE(p.Client.Reconnect->Tries, tries);
    QCOMPARE(p.Count("Lookup"), 1);
    QVERIFY(p.WaitFor("Error"));
    QCOMPARE(p.Client.LastErrorCode, 10060);
    QCOMPARE(p.Count("Lookup"), 1);
    // The error came with the fake clock at 21 s, and the next try is timed from there: at 30 s it
    // is not yet due, at 31.5 s it is. Timed from the start of the first try, it would have
    // followed at once.
    clock.AdvanceSeconds(9);
    p.Client.Poll();
    QCOMPARE(p.Count("Lookup"), 1);
    clock.AdvanceSeconds(1.5);
    p.Client.Poll();
    p.Client.Poll();
    QCOMPARE(p.Count("Lookup"), 2);
    p.Client.Disconnect();
}

void TestClient::ownerCloseReadsWhatArrivedFirst()
{
    // More than the client reads between two ticks arrives; the owner closes before the next
    // tick. The lines the socket holds are still delivered, before the disconnect.
    FakeClock clock;
    TestPeer peer;
    QVERIFY(peer.Listen());
    ClientProbe p;
    QVERIFY(p.ConnectTo(peer));
    const int count = 620;  // about 620 KB: more than the client reads between two ticks
    // A line has 1008 bytes plus the digits of its number, which makes 626710 bytes for the
    // numbers 0 to 619.
    QByteArray text;
    for (int i = 0; i < count; ++i)
        text += "line " + QByteArray::number(i) + ' ' + QByteArray(1000, 'x') + "\r\n";
    peer.Send(text);
    // No Poll: reading stops behind the full queue, the rest waits in the socket.
    QVERIFY(WaitUntil([&] { return peer.Connection()->bytesToWrite() == 0; }));
    // Nothing left to write at the peer means only that the system has taken the bytes. This wait
    // lets the client read as far as it will without being polled.
    QTest::qWait(300);
    // Proves that some lines are not yet queued when the owner closes. Otherwise the test would
    // pass without touching the case it is about.
    QVERIFY(p.Client.Events.size() < size_t(count));
    p.Client.Disconnect();
    p.Client.Poll();
    const Lines reads = p.DataOf("Read");
    QCOMPARE(int(reads.size()), count);
    // rfind with position 0 tests whether the line starts with this text. With the count above it
    // shows that the last line sent is also the last one delivered.
    QVERIFY(reads.back().rfind("line 619 ", 0) == 0);
    QCOMPARE(p.Names().back(), QStringLiteral("Disconnect"));
}

void TestClient::sendingIsBounded()
{
    // A server that prompts again and again and never reads the answers.
    FakeClock clock;
    RawListener listener;
    QVERIFY(listener.Listen());
    ClientProbe p;
    // A long password makes each prompt costly: every answer is 2001 bytes with its CR, so one
    // batch of 100 prompts asks for about 200 KB.
    p.Client.SetPassword(std::string(2000, 'p'));
    QVERIFY(p.Client.Connect("127.0.0.1", listener.Port));
    QVERIFY(WaitUntil([&] { return listener.TryAccept(); }));
    const int server = listener.Accepted;
    // A small receive buffer on the server's side fills quickly, so the answers soon pile up in
    // the client.
    const int small = 4096;
    ::setsockopt(server, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    QVERIFY(p.WaitFor("Connect"));
    QByteArray prompts;
    for (int i = 0; i < 100; ++i) prompts += "send password:\r\n";
    qint64 maxUnsent = 0;
    // Each round sends more prompts without blocking, as the test runs client and server in one
    // thread and must not stall on a full socket. MSG_NOSIGNAL keeps a send after the client's
    // close from ending the process with SIGPIPE.
    QVERIFY(WaitUntil(
        [&] {
            ::send(server, prompts.constData(), size_t(prompts.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
            // Measured before the Poll of this round, and only while a connection exists, to catch
            // the largest amount left unsent.
            if (p.Client.Active()) maxUnsent = std::max(maxUnsent, p.Client.Socket->Socket().BytesToWrite());
            p.Client.Poll();
            return p.Count("Disconnect") > 0;
        },
        30000));
    QVERIFY(maxUnsent <= qint64(TqnClient::MaxUnsentBytes));
    const Lines errors = p.DataOf("Error");
    // Going over the bound is reported once, before the disconnect, although many more prompts are
    // still waiting to be answered.
    QCOMPARE(errors.size(), size_t(1));
    QVERIFY2(QString::fromStdString(errors[0]).startsWith(
                 "SendError - Windows socket error: No buffer space available (10055)"),
             errors[0].c_str());
    QVERIFY(p.Names().indexOf("Error") < p.Names().indexOf("Disconnect"));
    // The answers not sent are thrown away with the connection, so that a later one does not start
    // by sending old passwords.
    QVERIFY(p.Client.OutLines.empty());
    QVERIFY(!p.Client.Active());
}

void TestClient::grantedLoginThatClosesAtOnce()
{
    // The protocols the server granted are still what the owner reads when the "Login" event
    // reaches it after the connection has already ended.
    FakeClock clock;
    TestPeer peer;
    const quint16 port = peer.Listen();
    peer.SetGreeting("protocols: user\r\n:)\r\n");
    bool granted = false;
    ClientProbe p;
    // Takes the place of the probe's own callback, so it has to record the events itself.
    // HasProtocol is asked inside the delivery, when the connection behind the event is already
    // gone.
    p.Client.OnEvent = [&](bool LoggedIn, const std::string& Name, const std::string& Data) {
        p.Events.push_back({LoggedIn, Name, Data});
        if (Name == "Login") granted = p.Client.HasProtocol("user");
    };
    QVERIFY(p.Client.Connect("127.0.0.1", port));
    QVERIFY(peer.WaitForConnection());
    // The queue is watched without a Poll, so "Login" and "Disconnect" are both waiting when the
    // single Poll below delivers them.
    QVERIFY(WaitUntil([&] { return QueuedNames(p.Client).contains("Login"); }));
    peer.Close();
    QVERIFY(WaitUntil([&] { return QueuedNames(p.Client).contains("Disconnect"); }));
    p.Client.Poll();
    QVERIFY(granted);
    // A new attempt starts with an empty list.
    QVERIFY(!p.Client.Connect("127.0.0.1", 70000));
    QVERIFY(p.Client.Protocols.empty());
}

// Why a login ended: the "Disconnect" of a connection that the server closed before the login
// was done carries the last non-blank line the server sent during the login; any other end
// carries nothing.
void TestClient::serverEndsTheLogin_data()
{
    QTest::addColumn<QByteArray>("said");     // by the server after the connection is made
    QTest::addColumn<bool>("serverCloses");   // else the client disconnects
    QTest::addColumn<std::string>("reason");  // the data of "Disconnect"

    QTest::newRow("refused") << QByteArray("send login:\r\nlogin failed: wrong login or password\r\n") << true
                             << std::string("login failed: wrong login or password");
    // Each non-blank line replaces the one before, so "second" is the reason. Blank lines do not
    // replace anything, as the next row shows.
    QTest::newRow("the last line counts")
        << QByteArray("first\r\nsecond\r\n") << true << std::string("second");
    QTest::newRow("blank lines after it") << QByteArray("why\r\n\r\n \t\r\n") << true << std::string("why");
    // The line break is removed and nothing else: outer spaces and the control character reach the
    // owner unchanged.
    QTest::newRow("kept as received")
        << QByteArray("  no\x01 way \r\n") << true << std::string("  no\x01 way ");
    // "bye" is still held as a remainder when the server closes. It becomes a line at that moment,
    // and must do so before the reason is taken, or "send login:" would be reported.
    QTest::newRow("without a line break") << QByteArray("send login:\r\nbye") << true << std::string("bye");
    QTest::newRow("nothing said") << QByteArray() << true << std::string();
    // The login is complete with ":)", so "bye" is ordinary text and the disconnect carries no
    // reason.
    QTest::newRow("login done, then closed")
        << QByteArray("protocols: user\r\n:)\r\nbye\r\n") << true << std::string();
    // "wait" arrived during the login, but the client ended the connection, so the line does not
    // explain the end.
    QTest::newRow("the client disconnects")
        << QByteArray("send login:\r\nwait\r\n") << false << std::string();
}

void TestClient::serverEndsTheLogin()
{
    QFETCH(QByteArray, said);
    QFETCH(bool, serverCloses);
    QFETCH(std::string, reason);
    FakeClock clock;
    TestPeer peer;
    QVERIFY(peer.Listen());
    ClientProbe p;
    QVERIFY(p.ConnectTo(peer));
    if (!said.isEmpty()) {
        peer.Send(said);
        // Everything said has reached the client (a line without its break is held).
        QVERIFY(WaitUntil([&] {
            p.Client.Poll();
            std::string got;
            // Joins the lines delivered so far and adds the held remainder, to compare with the
            // sent text stripped of CR and LF. For "send login:" and "bye" that is "send
            // login:bye". It holds however TCP divides the bytes.
            for (const std::string& r : p.DataOf("Read")) got += r;
            std::string all = said.toStdString();
            std::erase_if(all, [](char c) { return c == '\r' || c == '\n'; });
            return got + p.Client.Framer.Held() == all;
        }));
    }
    if (serverCloses)
        peer.Close();
    else
        p.Client.Disconnect();
    QVERIFY(p.WaitFor("Disconnect"));
    QCOMPARE(p.DataOf("Disconnect"), Lines{reason});
    // The remembered line is cleared with the connection, so it cannot appear as the reason for
    // the end of a later one.
    QVERIFY(p.Client.LoginLine.empty());
}

QTEST_GUILESS_MAIN(TestClient)
#include "tst_qnTCPIP.moc"
