// SPDX-License-Identifier: MIT
// The logged-in protocol: what each message line becomes (the handler called directly and its
// events delivered by the client), and over real TCP on 127.0.0.1 the grant, the requests
// that end or move the connection, and the order in which the owner hears of them.
#include "ClientProbe.h"
#include "FakeClock.h"
#include "SessionEvents.h"
#include "qnClock.h"

#include <QtTest>

#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;
using qnlTest::Describe;

// A client whose delivered events, named ("Name:Data") and typed (as Describe writes them),
// are recorded in the order the owner receives them.
class SessionProbe : public ClientProbe {
public:
    SessionProbe()
    {
        Client.OnEvent = [this](bool LoggedIn, const std::string& Name, const std::string& Data) {
            Events.push_back({LoggedIn, Name, Data});
            All.push_back(Name + ":" + Data);
        };
        Client.OnSession = [this](const TqnSessionEvent& Event) {
            Said.push_back(Describe(Event));
            All.push_back(Describe(Event));
            if (Event.Kind == TqnSessionEvent::TKind::Moving) MovingText = Event.Text;
        };
    }
    Lines Said;  // the typed events
    Lines All;   // every event
    std::string MovingText;
};

}  // namespace

Q_DECLARE_METATYPE(Lines)

class TestClientSession : public QObject {
    Q_OBJECT
private slots:
    void messageLines_data();
    void messageLines();
    void moveKeepsThePasswordInTheClient();
    void grant_data();
    void grant();
    void loginPhaseLinesPostNothing();
    void logOffRequestEndsTheConnection();
    void moveRequestReconnectsElsewhere();
};

// What the handler makes of one line of the message phase, and what a request makes of a
// client at 127.0.0.1:4000 logged in as bob, as the owner receives it.
void TestClientSession::messageLines_data()
{
    QTest::addColumn<std::string>("line");
    QTest::addColumn<Lines>("events");
    using S = std::string;
    QTest::newRow("bot reply") << S("BCR_Mike:hello") << Lines{"BotSays|Mike|hello"};
    QTest::newRow("bot message, payload untrimmed, separators kept")
        << S("BCM_Zed: a:b_c,d") << Lines{"BotSays|Zed| a:b_c,d"};
    QTest::newRow("raw bytes kept") << S("BCR_\xff\xfe:\x01x ") << Lines{"BotSays|\xff\xfe|\x01x "};
    QTest::newRow("server error, blanks before the code") << S("  USE_:bad") << Lines{"ServerError|bad"};
    QTest::newRow("server notice, the name's extra read past")
        << S("USK_x,y:a_b,c:d") << Lines{"ServerNotice|a_b,c:d"};
    QTest::newRow("server notice with a line break")
        << S("USK_:two\r\nlines") << Lines{"ServerNotice|two\r\nlines"};
    QTest::newRow("bot came") << S("USA_Mike:") << Lines{"BotCame|Mike"};
    QTest::newRow("bot came, name up to the comma") << S("USA_Mike,7:x") << Lines{"BotCame|Mike"};
    QTest::newRow("bot came without a name") << S("USA:x") << Lines{"BotCame|"};
    QTest::newRow("bot left") << S("USD_ZETA:") << Lines{"BotLeft|ZETA"};
    QTest::newRow("log off") << S("SRC") << Lines{"LoggedOff"};
    QTest::newRow("log off with a name and payload") << S("SRC_x:y") << Lines{"LoggedOff"};
    QTest::newRow("move later") << S("SRE_:25") << Lines{"Moving|25|127.0.0.1|4000|"};
    QTest::newRow("move: the delay kept, not the one asked for")
        << S("SRE_:abc,4001") << Lines{"Moving|10|127.0.0.1|4001|"};
    QTest::newRow("move elsewhere as another login")
        << S("SRE_:17, 4002 ,127.0.0.2,carl,pw") << Lines{"Moving|17|127.0.0.2|4002|carl"};
    QTest::newRow("move: host 0 keeps the host")
        << S("SRE_:17,0,0,carl,") << Lines{"Moving|17|127.0.0.1|4000|carl"};
    QTest::newRow("unknown code") << S("XYZ_a:b") << Lines{};
    QTest::newRow("codes are exact") << S("usk_:b") << Lines{};
    QTest::newRow("blank before _ spoils the code") << S("USK _x:hi") << Lines{};
    QTest::newRow("empty code") << S("_x:hi") << Lines{};
    QTest::newRow("colon first") << S("  :x") << Lines{};
    QTest::newRow("no code") << S("just text") << Lines{};
}

void TestClientSession::messageLines()
{
    QFETCH(std::string, line);
    FakeClock clock;
    SessionProbe p;
    p.Client.SetHost("127.0.0.1");
    p.Client.SetPort(4000);
    p.Client.SetLogin("bob");
    p.Client.Session->HandleLine(p.Client, line);
    p.Client.DeliverEvents();
    QTEST(p.Said, "events");
}

// The password of a move goes to the client; the owner hears of the login only.
void TestClientSession::moveKeepsThePasswordInTheClient()
{
    FakeClock clock;
    SessionProbe p;
    p.Client.SetHost("127.0.0.1");
    p.Client.SetPort(4000);
    p.Client.SetLogin("bob");
    p.Client.SetPassword("old");
    p.Client.Session->HandleLine(p.Client, "SRE_:300,4002,h,carl,new secret");
    p.Client.DeliverEvents();
    QCOMPARE(p.Said, Lines{"Moving|300|h|4002|carl"});
    QCOMPARE(p.MovingText, std::string());
    QCOMPARE(p.Client.Login, std::string("carl"));
    QCOMPARE(p.Client.Password, std::string("new secret"));
    QCOMPARE(p.Client.Reconnect->ForcedTries, TqnClient::ForcedTriesOnRequest - 1);
    QCOMPARE(p.Client.Reconnect->NextTry, clock.Now + qnClock::Seconds(300));
}

// The login ends with the grant judged: the user protocol lets the user chat; without it the
// client disconnects and does not come back on its own.
void TestClientSession::grant_data()
{
    QTest::addColumn<QByteArray>("greeting");
    QTest::addColumn<bool>("granted");
    QTest::newRow("user") << QByteArray("protocols: user\r\n:)\r\n") << true;
    QTest::newRow("letter case ignored") << QByteArray("protocols: bot, User\r\n:)\r\n") << true;
    QTest::newRow("among others") << QByteArray("protocols: bot,USER admin :)\r\n") << true;
    QTest::newRow("only bot") << QByteArray("protocols: bot\r\n:)\r\n") << false;
    QTest::newRow("users is not user") << QByteArray("protocols: users\r\n:)\r\n") << false;
    QTest::newRow("no protocols line") << QByteArray(":)\r\n") << false;
}

void TestClientSession::grant()
{
    QFETCH(QByteArray, greeting);
    QFETCH(bool, granted);
    FakeClock clock;
    TestPeer peer;
    QVERIFY(peer.Listen());
    peer.SetGreeting(greeting);
    SessionProbe p;
    p.Client.SetLogin("bob");
    QVERIFY(p.Client.Connect("127.0.0.1", peer.Port()));
    QVERIFY(WaitUntil([&] {
        p.Client.Poll();
        return !p.Said.empty();
    }));
    QCOMPARE(p.Said, Lines{granted ? "Granted" : "NotGranted"});
    // Right after the "Login" event.
    QCOMPARE(p.All.at(p.All.size() - 2), std::string("Login:"));
    if (granted) {
        QTest::qWait(50);
        p.Client.Poll();
        QVERIFY(p.Client.Active());
        return;
    }
    QVERIFY(!p.Client.Active());
    QVERIFY(peer.WaitForDisconnected());
    QVERIFY(p.WaitFor("Disconnect"));
    clock.AdvanceSeconds(3600);
    for (int i = 0; i < 5; ++i) p.Client.Poll(), QTest::qWait(10);
    QCOMPARE(peer.ConnectionCount(), 1);
}

// Lines of the login, the marker's line too, are the login handler's: they post no typed event.
void TestClientSession::loginPhaseLinesPostNothing()
{
    FakeClock clock;
    TestPeer peer;
    QVERIFY(peer.Listen());
    peer.SetGreeting("USK_:early\r\nprotocols: user\r\nUSK_:marker :)\r\nUSK_:late\r\n");
    SessionProbe p;
    QVERIFY(p.Client.Connect("127.0.0.1", peer.Port()));
    QVERIFY(WaitUntil([&] {
        p.Client.Poll();
        return p.Said.size() >= 2;
    }));
    QCOMPARE(p.Said, (Lines{"Granted", "ServerNotice|late"}));
}

// A log-off: what the server said before and after the request reaches the owner in order, the
// connection ends after it, and no try follows.
void TestClientSession::logOffRequestEndsTheConnection()
{
    FakeClock clock;
    TestPeer peer;
    QVERIFY(peer.Listen());
    peer.ScriptLogin("bob", "pw");
    SessionProbe p;
    p.Client.SetLogin("bob");
    p.Client.SetPassword("pw");
    QVERIFY(p.Client.Connect("127.0.0.1", peer.Port()));
    QVERIFY(WaitUntil([&] {
        p.Client.Poll();
        return !p.Said.empty();
    }));
    p.All.clear();
    peer.Send("USA_Mike:\r\nSRC\r\nBCR_Mike:late\r\n");
    QVERIFY(p.WaitFor("Disconnect"));
    QCOMPARE(p.All, (Lines{"Read:USA_Mike:", "BotCame|Mike", "Read:SRC", "LoggedOff", "Read:BCR_Mike:late",
                           "BotSays|Mike|late", "Disconnect:"}));
    QVERIFY(peer.WaitForDisconnected());
    clock.AdvanceSeconds(3600);
    for (int i = 0; i < 5; ++i) p.Client.Poll(), QTest::qWait(10);
    QCOMPARE(peer.ConnectionCount(), 1);
}

// A move: the connection ends, and after the delay the client logs in where and as the server
// said.
void TestClientSession::moveRequestReconnectsElsewhere()
{
    FakeClock clock;
    TestPeer first, second;
    QVERIFY(first.Listen());
    QVERIFY(second.Listen());
    first.ScriptLogin("bob", "pw");
    second.ScriptLogin("carl", "pw2");
    SessionProbe p;
    p.Client.SetLogin("bob");
    p.Client.SetPassword("pw");
    QVERIFY(p.Client.Connect("127.0.0.1", first.Port()));
    QVERIFY(WaitUntil([&] {
        p.Client.Poll();
        return !p.Said.empty();
    }));
    p.All.clear();
    const std::string port = std::to_string(second.Port());
    first.Send(QByteArray::fromStdString("SRE_:30," + port + ",127.0.0.1,carl,pw2\r\n"));
    QVERIFY(p.WaitFor("Disconnect"));
    QCOMPARE(p.All, (Lines{"Read:SRE_:30," + port + ",127.0.0.1,carl,pw2",
                           "Moving|30|127.0.0.1|" + port + "|carl", "Disconnect:"}));
    QVERIFY(first.WaitForDisconnected());
    clock.AdvanceSeconds(29);
    for (int i = 0; i < 5; ++i) p.Client.Poll(), QTest::qWait(10);
    QCOMPARE(second.ConnectionCount(), 0);
    clock.AdvanceSeconds(2);
    QVERIFY(WaitUntil([&] {
        p.Client.Poll();
        return p.Said.size() >= 3;
    }));
    QCOMPARE(p.Said.back(), std::string("Granted"));
    QVERIFY(second.WaitForReceived("carl\rpw2\r"));
}

QTEST_GUILESS_MAIN(TestClientSession)
#include "tst_qnClientSession.moc"
