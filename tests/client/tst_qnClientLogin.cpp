// SPDX-License-Identifier: MIT
// The login conversation over real TCP against the test peer: prompts, the protocols line,
// the login-complete marker, and what happens to the lines around it.
#include "ClientProbe.h"
#include "FakeClock.h"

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
    LoginProbe() { Client.Session.reset(); }
};
}  // namespace

Q_DECLARE_METATYPE(Lines)

class TestClientLogin : public QObject {
    Q_OBJECT
private slots:
    void conversation_data();
    void conversation();
    void linesAfterMarkerNotAnswered();
    void promptsNotAnswered_data();
    void promptsNotAnswered();
    void userProtocol_data();
    void userProtocol();
    void newConnectionNewConversation();

private:
    // Connects a fresh probe to the peer and polls until the server's line "end" is delivered.
    bool RunUntilEnd(LoginProbe& Probe, TestPeer& Peer);
};

bool TestClientLogin::RunUntilEnd(LoginProbe& Probe, TestPeer& Peer)
{
    if (!Probe.Client.Connect("127.0.0.1", Peer.Port())) return false;
    return WaitUntil(
        [&] {
            Probe.Client.Poll();
            const Lines reads = Probe.DataOf("Read");
            return !reads.empty() && reads.back() == "end";
        },
        10000);
}

void TestClientLogin::conversation_data()
{
    QTest::addColumn<QByteArray>("greeting");
    QTest::addColumn<Script>("script");
    QTest::addColumn<std::string>("password");  // the login name is "me"
    QTest::addColumn<Lines>("sent");
    QTest::addColumn<Lines>("protocols");
    QTest::addColumn<bool>("loggedIn");
    using S = std::string;
    QTest::newRow("login, then password")
        << QByteArray("send login:\r\n")
        << Script{{"me", "send password:\r\n"}, {"pw", "protocols: user, bot\r\n:)\r\nend\r\n"}} << S("pw")
        << Lines{"me", "pw"} << Lines{"user", "bot"} << true;
    QTest::newRow("password, then login")
        << QByteArray("send password:\r\n")
        << Script{{"pw", "send login:\r\n"}, {"me", "protocols: user\r\n:)\r\nend\r\n"}} << S("pw")
        << Lines{"pw", "me"} << Lines{"user"} << true;
    QTest::newRow("repeated prompts answered again")
        << QByteArray("send login:\r\nsend password:\r\nsend login:\r\nsend password:\r\nprotocols: "
                      "user\r\n:)\r\nend\r\n")
        << Script{} << S("pw") << Lines{"me", "pw", "me", "pw"} << Lines{"user"} << true;
    QTest::newRow("empty password is an empty line")
        << QByteArray("send login:\r\n")
        << Script{{"me", "send password:\r\n"}, {"", "protocols: user\r\n:)\r\nend\r\n"}} << S()
        << Lines{"me", ""} << Lines{"user"} << true;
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
    QTest::newRow("quoted and empty names")
        << QByteArray("protocols: \"a b\",,c\r\n:)\r\nend\r\n") << Script{} << S("pw") << Lines{}
        << Lines{"a b", "", "c"} << true;
    QTest::newRow("marker alone") << QByteArray(":)\r\nend\r\n") << Script{} << S("pw") << Lines{} << Lines{}
                                  << true;
    QTest::newRow("marker inside a line")
        << QByteArray("welcome :) friend\r\nend\r\n") << Script{} << S("pw") << Lines{} << Lines{} << true;
    QTest::newRow("protocols without marker") << QByteArray("protocols: user\r\nend\r\n") << Script{}
                                              << S("pw") << Lines{} << Lines{"user"} << false;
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
    FakeClock clock;
    TestPeer peer;
    QVERIFY(peer.Listen());
    peer.SetGreeting(greeting);
    for (const auto& [line, answer] : script) peer.AddAnswer(line, answer);
    LoginProbe p;
    p.Client.SetLogin("me");
    p.Client.SetPassword(password);
    QVERIFY(RunUntilEnd(p, peer));
    QCOMPARE(p.DataOf("Write"), sent);
    QByteArray wire;
    for (const std::string& s : sent) wire += QByteArray::fromStdString(s) + '\r';
    QVERIFY(WaitUntil([&] { return peer.Received().size() >= wire.size(); }));
    QCOMPARE(peer.Received(), wire);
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
    QCOMPARE(p.Count("Write"), 0);
    QCOMPARE(p.Client.Protocols, Lines{"user"});
    QCOMPARE(p.Count("Login"), 1);
    // The marker's own line is still read before the login; every later line after it.
    QCOMPARE(p.Names().mid(3), QStringList({"Read", "Read", "Login", "Read", "Read", "Read", "Read"}));
    std::vector<bool> flags;
    for (const Delivered& e : p.Events)
        if (e.Name == "Read" || e.Name == "Login") flags.push_back(e.LoggedIn);
    QCOMPARE(flags, (std::vector<bool>{false, false, true, true, true, true, true}));
}

void TestClientLogin::promptsNotAnswered_data()
{
    QTest::addColumn<QByteArray>("line");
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
    QCOMPARE(p.Count("Write"), 0);
    QCOMPARE(p.DataOf("Read").front(), line.toStdString());
}

void TestClientLogin::userProtocol_data()
{
    QTest::addColumn<QByteArray>("names");
    QTest::addColumn<bool>("granted");
    QTest::newRow("user") << QByteArray("user") << true;
    QTest::newRow("User") << QByteArray("User") << true;
    QTest::newRow("USER") << QByteArray("USER") << true;
    QTest::newRow("among others") << QByteArray("bot,USER admin") << true;
    QTest::newRow("only bot") << QByteArray("bot") << false;
    QTest::newRow("users") << QByteArray("users") << false;
}

void TestClientLogin::userProtocol()
{
    QFETCH(QByteArray, names);
    FakeClock clock;
    TestPeer peer;
    QVERIFY(peer.Listen());
    peer.SetGreeting("protocols: " + names + "\r\n:)\r\nend\r\n");
    LoginProbe p;
    QVERIFY(RunUntilEnd(p, peer));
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
    QVERIFY(!p.Client.LoggedIn);
    QVERIFY(p.WaitFor("Disconnect"));
    p.Events.clear();

    QVERIFY(p.Client.Connect("127.0.0.1", peer.Port()));
    QVERIFY(p.Client.Protocols.empty());  // each attempt starts with an empty list
    QVERIFY(p.WaitFor("Login"));
    QVERIFY(p.Client.HasProtocol("user"));
    QCOMPARE(peer.ConnectionCount(), 2);
    QVERIFY(peer.WaitForReceived("me\rpw\r", 5000, 1));
    QCOMPARE(peer.ReceivedLines(1), (QList<QByteArray>{"me", "pw"}));
    // The prompts of the new connection are read before a login again.
    for (const Delivered& e : p.Events)
        if (e.Name == "Read" && e.Data.rfind("send ", 0) == 0) QVERIFY(!e.LoggedIn);
}

QTEST_GUILESS_MAIN(TestClientLogin)
#include "tst_qnClientLogin.moc"
