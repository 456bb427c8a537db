// SPDX-License-Identifier: MIT
// The login conversation over real TCP against the test peer: prompts, the protocols line,
// the login-complete marker, and what happens to the lines around it.
#include "ClientProbe.h"
#include "FakeClock.h"
#include "qnTls.h"

#include <QtTest>

#include <string>
#include <vector>

namespace {
using Lines = std::vector<std::string>;
using Script = QList<QPair<QByteArray, QByteArray>>;  // line received -> answer

// The login conversation alone: without the logged-in protocol, a login the server does not
// grant the user protocol stays connected, and what follows the marker can be read.
class LoginProbe : public ClientProbe {
public:
    // Runs after the base class has built Client, so the session is dropped before a test can
    // connect.
    LoginProbe() { Client.Session.reset(); }
};
}  // namespace

// Lets a vector of strings be a test data column. The macro has to stand outside any namespace,
// hence its place after the one that names Lines.
Q_DECLARE_METATYPE(Lines)

class TestClientLogin : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs the slots in this order. A slot ending in _data is no test itself: it fills the
    // table for the slot it is named after, which then runs once per row.
    void conversation_data();
    void conversation();
    void linesAfterMarkerNotAnswered();
    void promptsNotAnswered_data();
    void promptsNotAnswered();
    void userProtocol_data();
    void userProtocol();
    void newConnectionNewConversation();
    void loginWithoutPromptEnds_data();
    void loginWithoutPromptEnds();
    void serverClosesBeforeSayingAnything_data();
    void serverClosesBeforeSayingAnything();
    void tlsOnAPlainConnectionEndsTheLogin_data();
    void tlsOnAPlainConnectionEndsTheLogin();
    void tlsRecordSignature_data();
    void tlsRecordSignature();

private:
    // Connects a fresh probe to the peer and polls until the server's line "end" is delivered.
    bool RunUntilEnd(LoginProbe& Probe, TestPeer& Peer);
};

bool TestClientLogin::RunUntilEnd(LoginProbe& Probe, TestPeer& Peer)
{
    // Connect is called directly, not through ConnectTo, so the counting read handler is not bound
    // and Reads stays 0 in tests that use this helper.
    if (!Probe.Client.Connect("127.0.0.1", Peer.Port())) return false;
    return WaitUntil(
        [&] {
            // Poll is what hands queued events to the probe. Since "end" must be the last Read
            // delivered, a greeting or script may send no line after it, or the wait can run into
            // its 10 seconds.
            Probe.Client.Poll();
            const Lines reads = Probe.DataOf("Read");
            return !reads.empty() && reads.back() == "end";
        },
        10000);
}

void TestClientLogin::conversation_data()
{
    // The values of each row are streamed in the order of these columns. The first three are the
    // input; sent, protocols and loggedIn are what the client must have written and hold once
    // "end" has arrived.
    QTest::addColumn<QByteArray>("greeting");
    QTest::addColumn<Script>("script");
    QTest::addColumn<std::string>("password");  // the login name is "me"
    QTest::addColumn<Lines>("sent");
    QTest::addColumn<Lines>("protocols");
    QTest::addColumn<bool>("loggedIn");
    using S = std::string;
    // The greeting draws "me" from the client, the peer answers that line with the password
    // prompt, and "pw" in turn draws the protocols line, the marker and "end".
    QTest::newRow("login, then password")
        << QByteArray("send login:\r\n")
        << Script{{"me", "send password:\r\n"}, {"pw", "protocols: user, bot\r\n:)\r\nend\r\n"}} << S("pw")
        << Lines{"me", "pw"} << Lines{"user", "bot"} << true;
    QTest::newRow("password, then login")
        << QByteArray("send password:\r\n")
        << Script{{"pw", "send login:\r\n"}, {"me", "protocols: user\r\n:)\r\nend\r\n"}} << S("pw")
        << Lines{"pw", "me"} << Lines{"user"} << true;
    // The script is empty because all four prompts are in the greeting. Four writes are expected,
    // so a prompt is answered each time it comes, not once per connection.
    QTest::newRow("repeated prompts answered again")
        << QByteArray("send login:\r\nsend password:\r\nsend login:\r\nsend password:\r\nprotocols: "
                      "user\r\n:)\r\nend\r\n")
        << Script{} << S("pw") << Lines{"me", "pw", "me", "pw"} << Lines{"user"} << true;
    // The script's empty key stands for the empty line the peer receives. If the client skipped an
    // empty password, the answer with "end" would not be sent and the row would time out.
    QTest::newRow("empty password is an empty line")
        << QByteArray("send login:\r\n")
        << Script{{"me", "send password:\r\n"}, {"", "protocols: user\r\n:)\r\nend\r\n"}} << S()
        << Lines{"me", ""} << Lines{"user"} << true;
    // The marker ends the list and is not itself a name; blanks separate names as commas do.
    QTest::newRow("protocols and marker in one line")
        << QByteArray("protocols: user bot :)\r\nend\r\n") << Script{} << S("pw") << Lines{}
        << Lines{"user", "bot"} << true;
    QTest::newRow("protocols and marker in separate lines")
        << QByteArray("protocols: user\r\n:)\r\nend\r\n") << Script{} << S("pw") << Lines{} << Lines{"user"}
        << true;
    QTest::newRow("text before protocols: comes first")
        << QByteArray("x y protocols: user :)\r\nend\r\n") << Script{} << S("pw") << Lines{}
        << Lines{"x", "y", "user"} << true;
    QTest::newRow("a second protocols line replaces the first")
        << QByteArray("protocols: a\r\nprotocols: b, c\r\n:)\r\nend\r\n") << Script{} << S("pw") << Lines{}
        << Lines{"b", "c"} << true;
    // Quotes keep "a b" as one name despite the blank, and two commas in a row leave an empty name
    // between them.
    QTest::newRow("quoted and empty names")
        << QByteArray("protocols: \"a b\",,c\r\n:)\r\nend\r\n") << Script{} << S("pw") << Lines{}
        << Lines{"a b", "", "c"} << true;
    QTest::newRow("marker alone") << QByteArray(":)\r\nend\r\n") << Script{} << S("pw") << Lines{} << Lines{}
                                  << true;
    // The marker counts anywhere in a line, unlike the prompts, which have to be the whole line.
    QTest::newRow("marker inside a line")
        << QByteArray("welcome :) friend\r\nend\r\n") << Script{} << S("pw") << Lines{} << Lines{} << true;
    // The names are taken as soon as their line is read, but only the marker logs in.
    QTest::newRow("protocols without marker") << QByteArray("protocols: user\r\nend\r\n") << Script{}
                                              << S("pw") << Lines{} << Lines{"user"} << false;
    // The keyword is matched by case: the list stays empty, while the marker on the next line
    // still completes the login.
    QTest::newRow("capital keyword is no protocols line")
        << QByteArray("Protocols: user\r\n:)\r\nend\r\n") << Script{} << S("pw") << Lines{} << Lines{}
        << true;
}

void TestClientLogin::conversation()
{
    QFETCH(QByteArray, greeting);
    QFETCH(Script, script);
    QFETCH(std::string, password);
    QFETCH(Lines, sent);
    QFETCH(bool, loggedIn);
    // Declared before the peer and the probe, so the clock is there before the client is built and
    // outlives it.
    FakeClock clock;
    TestPeer peer;
    QVERIFY(peer.Listen());
    peer.SetGreeting(greeting);
    for (const auto& [line, answer] : script) peer.AddAnswer(line, answer);
    LoginProbe p;
    // Name and password have to be set before connecting, since the first prompt may come with the
    // greeting.
    p.Client.SetLogin("me");
    p.Client.SetPassword(password);
    QVERIFY(RunUntilEnd(p, peer));
    QCOMPARE(p.DataOf("Write"), sent);
    QByteArray wire;
    // On the wire each line ends in a lone carriage return, so "me" and "pw" are expected as
    // "me\rpw\r".
    for (const std::string& s : sent) wire += QByteArray::fromStdString(s) + '\r';
    // A Write event can be delivered before the peer has read the bytes, hence the wait. It ends
    // at the expected size or above, so surplus bytes are caught by the comparison that follows.
    QVERIFY(WaitUntil([&] { return peer.Received().size() >= wire.size(); }));
    QCOMPARE(peer.Received(), wire);
    // QTEST looks up the expected value in the row's column by name, which is why protocols is not
    // fetched above.
    QTEST(p.Client.Protocols, "protocols");
    QCOMPARE(p.Client.LoggedIn, loggedIn);
    QCOMPARE(p.Count("Login"), loggedIn ? 1 : 0);
}

void TestClientLogin::linesAfterMarkerNotAnswered()
{
    FakeClock clock;
    TestPeer peer;
    QVERIFY(peer.Listen());
    // One chunk: the lines after the marker come in the same read as the marker.
    peer.SetGreeting(
        "protocols: user\r\n:)\r\nsend password:\r\nprotocols: bot :)\r\nsend login:\r\nend\r\n");
    LoginProbe p;
    p.Client.SetLogin("me");
    p.Client.SetPassword("pw");
    QVERIFY(RunUntilEnd(p, peer));
    // Name and password are both set, so the two prompts behind the marker stay unanswered because
    // of the login, not for want of an answer.
    QCOMPARE(p.Count("Write"), 0);
    // The protocols line after the marker neither replaces nor extends the list, and its own
    // marker raises no second Login event.
    QCOMPARE(p.Client.Protocols, Lines{"user"});
    QCOMPARE(p.Count("Login"), 1);
    // The marker's own line is still read before the login; every later line after it.
    QCOMPARE(p.Names().mid(3), QStringList({"Read", "Read", "Login", "Read", "Read", "Read", "Read"}));
    std::vector<bool> flags;
    for (const Delivered& e : p.Events)
        if (e.Name == "Read" || e.Name == "Login") flags.push_back(e.LoggedIn);
    // Two reads come before the login (the protocols line and the marker), then the Login event
    // itself and four more reads carry the flag as true: seven entries in all.
    QCOMPARE(flags, (std::vector<bool>{false, false, true, true, true, true, true}));
}

void TestClientLogin::promptsNotAnswered_data()
{
    QTest::addColumn<QByteArray>("line");
    // Every row is a near miss. A prompt counts only when the whole line equals it, so a blank or
    // tab at either end, another letter case, or text before or after it leaves the line an
    // ordinary one.
    QTest::newRow("login prompt, trailing blank") << QByteArray("send login: ");
    QTest::newRow("login prompt, leading blank") << QByteArray(" send login:");
    QTest::newRow("login prompt, capital") << QByteArray("Send login:");
    QTest::newRow("login prompt, upper case") << QByteArray("SEND LOGIN:");
    QTest::newRow("login prompt with more text") << QByteArray("send login:x");
    QTest::newRow("login prompt twice in a line") << QByteArray("send login:send login:");
    QTest::newRow("password prompt, trailing blank") << QByteArray("send password: ");
    QTest::newRow("password prompt, trailing tab") << QByteArray("send password:\t");
    QTest::newRow("password prompt, capitals") << QByteArray("Send Password:");
    QTest::newRow("password prompt after text") << QByteArray("xsend password:");
}

void TestClientLogin::promptsNotAnswered()
{
    QFETCH(QByteArray, line);
    FakeClock clock;
    TestPeer peer;
    QVERIFY(peer.Listen());
    peer.SetGreeting(line + "\r\nend\r\n");
    LoginProbe p;
    p.Client.SetLogin("me");
    p.Client.SetPassword("pw");
    QVERIFY(RunUntilEnd(p, peer));
    // The line precedes "end", so the client has already dealt with it when this count is taken.
    QCOMPARE(p.Count("Write"), 0);
    // The line is delivered as it came, with its blanks and tab; nothing is trimmed on the way to
    // the Read event.
    QCOMPARE(p.DataOf("Read").front(), line.toStdString());
}

void TestClientLogin::userProtocol_data()
{
    QTest::addColumn<QByteArray>("names");
    QTest::addColumn<bool>("granted");
    QTest::newRow("user") << QByteArray("user") << true;
    QTest::newRow("User") << QByteArray("User") << true;
    QTest::newRow("USER") << QByteArray("USER") << true;
    // The name is found behind a comma and before a blank, in any letter case.
    QTest::newRow("among others") << QByteArray("bot,USER admin") << true;
    QTest::newRow("only bot") << QByteArray("bot") << false;
    // Names are compared whole: "users" does not grant "user".
    QTest::newRow("users") << QByteArray("users") << false;
}

void TestClientLogin::userProtocol()
{
    QFETCH(QByteArray, names);
    FakeClock clock;
    TestPeer peer;
    QVERIFY(peer.Listen());
    peer.SetGreeting("protocols: " + names + "\r\n:)\r\nend\r\n");
    // A LoginProbe is needed for the rows without the user protocol, which would otherwise not
    // stay connected until "end".
    LoginProbe p;
    QVERIFY(RunUntilEnd(p, peer));
    // Holds in every row: the marker logs in whatever names were listed, and the grant is a
    // separate question.
    QVERIFY(p.Client.LoggedIn);
    QTEST(p.Client.HasProtocol("user"), "granted");
}

void TestClientLogin::newConnectionNewConversation()
{
    FakeClock clock;
    TestPeer peer;
    QVERIFY(peer.Listen());
    peer.ScriptLogin("me", "pw", "user");
    LoginProbe p;
    p.Client.SetLogin("me");
    p.Client.SetPassword("pw");
    QVERIFY(p.Client.Connect("127.0.0.1", peer.Port()));
    QVERIFY(p.WaitFor("Login"));
    QVERIFY(p.Client.HasProtocol("user"));
    p.Client.Disconnect();
    // The flag falls with the call itself, before any Poll has delivered the Disconnect event.
    QVERIFY(!p.Client.LoggedIn);
    QVERIFY(p.WaitFor("Disconnect"));
    // Without this the Login event of the first connection would satisfy the next WaitFor at once,
    // and the loop at the end would look at the old prompts too.
    p.Events.clear();

    QVERIFY(p.Client.Connect("127.0.0.1", peer.Port()));
    QVERIFY(p.Client.Protocols.empty());  // each attempt starts with an empty list
    QVERIFY(p.WaitFor("Login"));
    QVERIFY(p.Client.HasProtocol("user"));
    QCOMPARE(peer.ConnectionCount(), 2);
    // The last argument picks the connection, counted from 0, so 1 is the second. The full
    // conversation has to be there again: nothing of the first login is carried over.
    QVERIFY(peer.WaitForReceived("me\rpw\r", 5000, 1));
    QCOMPARE(peer.ReceivedLines(1), (QList<QByteArray>{"me", "pw"}));
    // The prompts of the new connection are read before a login again.
    for (const Delivered& e : p.Events)
        if (e.Name == "Read" && e.Data.rfind("send ", 0) == 0) QVERIFY(!e.LoggedIn);
}

// A server that asks for no login within the connect timeout ends the attempt with the reason,
// instead of "Logging in..." until the server gives up; a prompt or the login's end in time
// lets it go on.
void TestClientLogin::loginWithoutPromptEnds_data()
{
    QTest::addColumn<QByteArray>("greeting");
    QTest::addColumn<bool>("ends");
    QTest::newRow("silent server") << QByteArray() << true;
    QTest::newRow("a line, but no prompt") << QByteArray("welcome\r\n") << true;
    // No complete line ever arrives in this row, so the client has to recognise the held text as a
    // prompt after a grace period.
    QTest::newRow("a prompt without its line break") << QByteArray("send login:") << false;
    QTest::newRow("login prompt") << QByteArray("send login:\r\n") << false;
    QTest::newRow("password prompt") << QByteArray("send password:\r\n") << false;
    QTest::newRow("login done without a prompt") << QByteArray("protocols: user\r\n:)\r\n") << false;
}

void TestClientLogin::loginWithoutPromptEnds()
{
    QFETCH(QByteArray, greeting);
    QFETCH(bool, ends);
    // Short, to keep the test quick; the same 300 ms appear as "0.3 seconds" in the expected
    // reason below.
    constexpr int TimeoutMs = 300;
    FakeClock clock;
    TestPeer peer;
    QVERIFY(peer.Listen());
    peer.SetGreeting(greeting);
    ClientProbe p;
    p.Client.SetLogin("me");
    // Set before ConnectTo, so that it is in force for the attempt. This limit also covers the
    // wait for a prompt after the connection is up.
    p.Client.Socket->SetConnectTimeout(TimeoutMs);
    QVERIFY(p.ConnectTo(peer));
    if (!ends) {
        // Polled as the window's timer polls, on a clock that lets a held prompt's grace pass.
        QElapsedTimer waited;
        waited.start();
        // 900 ms of real time is three times the limit, so a timeout that was wrongly left running
        // would show as an Error. Each round moves the fake clock on before polling, so the held
        // prompt sees time pass.
        while (waited.elapsed() < 3 * TimeoutMs) {
            clock.AdvanceSeconds(1);
            p.Client.Poll();
            QTest::qWait(10);
        }
        QCOMPARE(p.Count("Error"), 0);
        // No error alone would not do: the connection must also still be up.
        QVERIFY(p.Client.Active());
        return;
    }
    QVERIFY(p.WaitFor("Disconnect"));
    const std::string reason =
        "No login prompt from 127.0.0.1:" + std::to_string(peer.Port()) + " within 0.3 seconds of connecting";
    QCOMPARE(p.DataOf("Error"), Lines{"LoginError - " + reason});
    QCOMPARE(p.Client.LastErrorKind, std::string(qnErrorKind::LoginError));
    QCOMPARE(p.Client.LastErrorCode, LoginFailure::NoPrompt);
    // The reason has to reach the user of the client before the Disconnect event that it explains.
    QVERIFY(p.Names().indexOf("Error") < p.Names().indexOf("Disconnect"));
    QCOMPARE(p.DataOf("Disconnect"), Lines{std::string()});  // not the server's refusal
    QVERIFY(peer.WaitForDisconnected());
    // No try follows: the same server would not prompt the next time either.
    clock.AdvanceSeconds(3600);
    // The hour just added to the clock would make a planned retry due. The polls and short waits
    // give it the chance to run, so a count of 1 means that none was planned.
    for (int i = 0; i < 5; ++i) p.Client.Poll(), QTest::qWait(10);
    QCOMPARE(peer.ConnectionCount(), 1);
}

// A server that closes a plain connection before it said anything (as a TLS port does that
// waited for the client's hello) is reported with the reason; one that said something gets
// its last line shown instead, and one the client closes nothing.
void TestClientLogin::serverClosesBeforeSayingAnything_data()
{
    QTest::addColumn<QByteArray>("said");
    QTest::addColumn<bool>("serverCloses");
    QTest::addColumn<bool>("reported");
    // Only this row is reported: the server has to be the one that closes, and it must have said
    // nothing before.
    QTest::newRow("nothing said") << QByteArray() << true << true;
    QTest::newRow("a line said") << QByteArray("bye\r\n") << true << false;
    QTest::newRow("the client closes") << QByteArray() << false << false;
}

void TestClientLogin::serverClosesBeforeSayingAnything()
{
    QFETCH(QByteArray, said);
    QFETCH(bool, serverCloses);
    QFETCH(bool, reported);
    FakeClock clock;
    TestPeer peer;
    QVERIFY(peer.Listen());
    peer.SetGreeting(said);
    ClientProbe p;
    QVERIFY(p.ConnectTo(peer));
    // Waiting for the line first makes sure that the client has read it when the close comes;
    // otherwise the row would depend on timing.
    if (!said.isEmpty()) QVERIFY(p.WaitFor("Read"));
    if (serverCloses)
        peer.Close();
    else
        p.Client.Disconnect();
    QVERIFY(p.WaitFor("Disconnect"));
    const Lines errors = p.DataOf("Error");
    if (!reported) {
        // An intended disconnect and a close after a line both end without any Error event.
        QCOMPARE(errors, Lines{});
        return;
    }
    QCOMPARE(errors, Lines{"LoginError - The server 127.0.0.1:" + std::to_string(peer.Port()) +
                           " closed the connection without asking for a login"});
    QCOMPARE(p.Client.LastErrorCode, LoginFailure::ClosedUnasked);
    QVERIFY(p.Names().indexOf("Error") < p.Names().indexOf("Disconnect"));
}

// A server that answers a plain connection with TLS (a handshake, or the alert of a TLS port
// that was sent text) ends the attempt at once with what to do; its bytes are no lines.
void TestClientLogin::tlsOnAPlainConnectionEndsTheLogin_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");  // each sent as a read of its own
    using B = QList<QByteArray>;
    // The lengths are given because the data holds zero bytes, at which a QByteArray built from a
    // plain literal would stop.
    QTest::newRow("server hello") << B{QByteArray("\x16\x03\x03\x00\x31\x02\x00\x00\x2d\x03\x03", 11)};
    QTest::newRow("alert") << B{QByteArray("\x15\x03\x01\x00\x02\x02\x32", 7)};
    // The first read holds a single byte, too little to tell TLS from text. The client has to keep
    // it and judge it together with the next read.
    QTest::newRow("record header over two reads")
        << B{QByteArray("\x16"), QByteArray("\x03\x01\x00\x05\r\nsend login:\r\n", 15)};
}

void TestClientLogin::tlsOnAPlainConnectionEndsTheLogin()
{
    QFETCH(QList<QByteArray>, chunks);
    FakeClock clock;
    TestPeer peer;
    QVERIFY(peer.Listen());
    ClientProbe p;
    p.Client.SetLogin("me");
    // ConnectTo also binds the counting read handler, without which WaitForRead below would never
    // see Reads rise.
    QVERIFY(p.ConnectTo(peer));
    for (const QByteArray& c : chunks) {
        // The count is taken before sending, so the read cannot slip by unnoticed. Waiting for it
        // before the next chunk keeps TCP from joining the two into one read.
        const int before = p.Reads;
        peer.Send(c);
        QVERIFY(p.WaitForRead(before));
    }
    QVERIFY(p.WaitFor("Disconnect"));
    QCOMPARE(p.DataOf("Error"), Lines{"LoginError - The server 127.0.0.1:" + std::to_string(peer.Port()) +
                                      " speaks TLS on this port, and this connection is plain"});
    QCOMPARE(p.Client.LastErrorCode, LoginFailure::TlsSpoken);
    QCOMPARE(p.Count("Read"), 0);
    QCOMPARE(p.Count("Write"), 0);  // not even the login that followed in the same read
    QCOMPARE(p.DataOf("Disconnect"), Lines{std::string()});
    QVERIFY(peer.WaitForDisconnected());
    // Checked only after the peer has seen the connection close, when no late bytes can arrive any
    // more.
    QCOMPARE(peer.Received(), QByteArray());
}

void TestClientLogin::tlsRecordSignature_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("tls");
    // These rows test the signature function alone, without a connection. Three bytes are enough
    // for a yes; whatever follows them does not change the answer.
    QTest::newRow("handshake, TLS 1.2") << QByteArray("\x16\x03\x03", 3) << true;
    QTest::newRow("handshake, TLS 1.0 record of a 1.3 hello")
        << QByteArray("\x16\x03\x01\x02\x00", 5) << true;
    QTest::newRow("handshake, SSL 3") << QByteArray("\x16\x03\x00", 3) << true;
    QTest::newRow("alert") << QByteArray("\x15\x03\x03\x00\x02\x02\x28", 7) << true;
    // Together with the next row this bounds the version: the second byte has to be 3, and a third
    // byte of 5 is already too high, while 0, 1 and 3 pass.
    QTest::newRow("version 3.5 is none") << QByteArray("\x16\x03\x05", 3) << false;
    QTest::newRow("version 2") << QByteArray("\x16\x02\x00", 3) << false;
    QTest::newRow("application data is not sent first") << QByteArray("\x17\x03\x03", 3) << false;
    // Two matching bytes still give false, so a false for short input does not mean that the peer
    // speaks plain text.
    QTest::newRow("too short to tell") << QByteArray("\x16\x03", 2) << false;
    QTest::newRow("a prompt") << QByteArray("send login:") << false;
    QTest::newRow("nothing") << QByteArray() << false;
}

void TestClientLogin::tlsRecordSignature()
{
    QFETCH(QByteArray, bytes);
    // The view gets its size explicitly, so zero bytes within the data count and an empty array
    // gives an empty view.
    QTEST(LooksLikeTlsRecord(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size()))), "tls");
}

// The sockets need an event loop but no display, so the program runs on a QCoreApplication.
QTEST_GUILESS_MAIN(TestClientLogin)
#include "tst_qnClientLogin.moc"
