// The socket component layer on its own: the code mapping, the message texts, the address
// and name checks, and the event contract over real TCP on this machine.
#include "ClientProbe.h"
#include "HookCatcher.h"

#include <QtTest>

#include <QFile>
#include <QHostInfo>
#include <QRegularExpression>

#include <string>
#include <vector>

namespace {

struct Recorder {
    std::vector<std::string> Events;
    std::vector<std::pair<TErrorEvent, int32_t>> Errors;
    bool ActiveInConnect = false;
    bool ActiveInDisconnect = true;
    std::string Data;

    void Attach(TClientSocket& s)
    {
        s.OnLookup = [this](TClientSocket&, TCustomWinSocket&) { Events.push_back("Lookup"); };
        s.OnConnecting = [this](TClientSocket&, TCustomWinSocket&) { Events.push_back("Connecting"); };
        s.OnConnect = [this](TClientSocket& c, TCustomWinSocket&) {
            Events.push_back("Connect");
            ActiveInConnect = c.Active();
        };
        s.OnDisconnect = [this](TClientSocket& c, TCustomWinSocket&) {
            Events.push_back("Disconnect");
            ActiveInDisconnect = c.Active();
        };
        s.OnRead = [this](TClientSocket&, TCustomWinSocket& w) {
            Events.push_back("Read");
            Data += w.ReceiveText();
        };
        s.OnWrite = [this](TClientSocket&, TCustomWinSocket&) { Events.push_back("Write"); };
        s.OnError = [this](TClientSocket&, TCustomWinSocket&, TErrorEvent e, int32_t& code) {
            Events.push_back("Error");
            Errors.push_back({e, code});
            code = 0;
        };
    }
    int Count(const std::string& Name) const { return static_cast<int>(std::count(Events.begin(), Events.end(), Name)); }
};

QStringList ToList(const std::vector<std::string>& v)
{
    QStringList l;
    for (const auto& s : v) l << QString::fromStdString(s);
    return l;
}


} // namespace

class TestSocket : public QObject {
    Q_OBJECT
private slots:
    void errorCodes_data();
    void errorCodes();
    void messages_data();
    void messages();
    void messagesHaveNoFinalStop();
    void lookupErrors_data();
    void lookupErrors();
    void connectedErrorKind_data();
    void connectedErrorKind();
    void dottedAddress_data();
    void dottedAddress();
    void hostNames_data();
    void hostNames();
    void openRejects_data();
    void openRejects();
    void literalAddressEvents();
    void nameEvents_data();
    void nameEvents();
    void targetFixedWhileActive();
    void peerEndsConnection_data();
    void peerEndsConnection();
    void refusedErrorLeftUnhandledGoesToHook();
    void refusedHandlerClosesSocketObject();
    void rejectedNameNeedsNoQuery();
    void openReplacesPendingAttempt();
    void connectTimeout();
    void destroyActiveRaisesNothing();
};

void TestSocket::errorCodes_data()
{
    QTest::addColumn<QAbstractSocket::SocketError>("error");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("code");
    using S = QAbstractSocket;
    QTest::newRow("refused") << S::ConnectionRefusedError << "Connection refused" << 10061;
    QTest::newRow("timeout") << S::SocketTimeoutError << "Socket operation timed out" << 10060;
    QTest::newRow("address not available") << S::SocketAddressNotAvailableError << "" << 10049;
    QTest::newRow("resource") << S::SocketResourceError << "Insufficient resources" << 10055;
    QTest::newRow("host not found") << S::HostNotFoundError << "Host not found" << 11001;
    QTest::newRow("peer closed") << S::RemoteHostClosedError << "" << 10054;
    QTest::newRow("network unreachable") << S::NetworkError << "Network unreachable" << 10051;
    QTest::newRow("network is unreachable") << S::NetworkError << "Network is unreachable" << 10051;
    QTest::newRow("host unreachable") << S::NetworkError << "Host unreachable" << 10065;
    QTest::newRow("no route") << S::NetworkError << "No route to host" << 10065;
    QTest::newRow("connect timed out") << S::NetworkError << "Connection timed out" << 10060;
    QTest::newRow("reset on read") << S::NetworkError << "Connection reset by peer" << 10054;
    QTest::newRow("aborted") << S::NetworkError << "Software caused connection abort" << 10053;
    QTest::newRow("network down") << S::NetworkError << "Network is down" << 10050;
    QTest::newRow("other network error") << S::NetworkError << "Unable to write" << 10050;
    QTest::newRow("unknown") << S::UnknownSocketError << "Unknown error" << 10050;
}

void TestSocket::errorCodes()
{
    QFETCH(QAbstractSocket::SocketError, error);
    QFETCH(QString, text);
    QTEST(int(WinSocketErrorCode(error, text)), "code");
}

void TestSocket::messages_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<std::string>("text");
    QTest::newRow("10049") << 10049 << std::string("Cannot assign requested address");
    QTest::newRow("10053") << 10053 << std::string("Software caused connection abort");
    QTest::newRow("10054") << 10054 << std::string("Connection reset by peer");
    QTest::newRow("10055") << 10055 << std::string("No buffer space available");
    QTest::newRow("10060") << 10060 << std::string("Connection timed out");
    QTest::newRow("10061") << 10061 << std::string("Connection refused");
    QTest::newRow("11001") << 11001 << std::string("Host not found");
    QTest::newRow("11002") << 11002 << std::string("Temporary failure in name resolution");
    QTest::newRow("unknown code") << 4711 << std::string("Unknown error");
    QTest::newRow("zero") << 0 << std::string("Unknown error");
    QTest::newRow("negative") << -1 << std::string("Unknown error");
}

void TestSocket::messages()
{
    QFETCH(int, code);
    QTEST(SocketErrorMessage(code), "text");
}

void TestSocket::messagesHaveNoFinalStop()
{
    for (int code = 10000; code <= 11100; ++code) {
        const std::string m = SocketErrorMessage(code);
        QVERIFY2(!m.empty() && m.back() != '.' && static_cast<unsigned char>(m.back()) > 32,
                 std::to_string(code).c_str());
    }
}

void TestSocket::lookupErrors_data()
{
    QTest::addColumn<QHostInfo::HostInfoError>("error");
    QTest::addColumn<bool>("addresses");
    QTest::addColumn<int>("code");
    QTest::newRow("resolved") << QHostInfo::NoError << true << 0;
    QTest::newRow("no address") << QHostInfo::NoError << false << 11001;
    QTest::newRow("host not found") << QHostInfo::HostNotFound << false << 11001;
    QTest::newRow("temporary failure") << QHostInfo::UnknownError << false << 11002;
}

void TestSocket::lookupErrors()
{
    QFETCH(QHostInfo::HostInfoError, error);
    QFETCH(bool, addresses);
    QHostInfo info;
    info.setError(error);
    if (addresses) info.setAddresses({QHostAddress::LocalHost});
    QTEST(int(HostLookupErrorCode(info)), "code");
}

void TestSocket::connectedErrorKind_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("kind");
    QTest::newRow("failed write") << "Unable to write" << int(TErrorEvent::eeSend);
    QTest::newRow("failed send") << "Unable to send a message" << int(TErrorEvent::eeSend);
    QTest::newRow("failed read") << "Connection reset by peer" << int(TErrorEvent::eeReceive);
    QTest::newRow("anything else") << "" << int(TErrorEvent::eeReceive);
}

void TestSocket::connectedErrorKind()
{
    QFETCH(QString, text);
    QTEST(int(ConnectedErrorKind(text)), "kind");
}

void TestSocket::dottedAddress_data()
{
    QTest::addColumn<std::string>("text");
    QTest::addColumn<QString>("address");  // empty: not a dotted address
    QTest::newRow("plain") << std::string("192.168.0.1") << "192.168.0.1";
    QTest::newRow("leading zeros are decimal") << std::string("010.000.000.001") << "10.0.0.1";
    QTest::newRow("zeros before 8 and 9") << std::string("127.0.0.010") << "127.0.0.10";
    QTest::newRow("blank after a dot") << std::string("1. 2.3.4") << "1.2.3.4";
    QTest::newRow("hexadecimal field") << std::string("$7F.0.0.1") << "127.0.0.1";
    QTest::newRow("signed zero") << std::string("-0.0.0.1") << "0.0.0.1";
    QTest::newRow("all ones") << std::string("255.255.255.255") << "255.255.255.255";
    QTest::newRow("field too large") << std::string("10.0.0.256") << "";
    QTest::newRow("three fields") << std::string("1.2.3") << "";
    QTest::newRow("name") << std::string("localhost") << "";
    QTest::newRow("empty") << std::string() << "";
}

void TestSocket::dottedAddress()
{
    QFETCH(std::string, text);
    QFETCH(QString, address);
    const QHostAddress a = DottedAddress(text);
    if (address.isEmpty())
        QVERIFY(a.isNull());
    else
        QCOMPARE(a, QHostAddress(address));
}

void TestSocket::hostNames_data()
{
    QTest::addColumn<std::string>("name");
    QTest::addColumn<bool>("valid");
    QTest::newRow("single label") << std::string("localhost") << true;
    QTest::newRow("dotted") << std::string("bots.example.org") << true;
    QTest::newRow("root dot") << std::string("example.org.") << true;
    QTest::newRow("63-byte label") << std::string(63, 'a') + ".org" << true;
    QTest::newRow("empty") << std::string() << false;
    QTest::newRow("only the root") << std::string(".") << false;
    QTest::newRow("empty label") << std::string("a..b") << false;
    QTest::newRow("leading dot") << std::string(".a") << false;
    QTest::newRow("64-byte label") << std::string(64, 'a') + ".org" << false;
    QTest::newRow("254 bytes") << std::string(126, 'a') + "." + std::string(127, 'b') << false;
    QTest::newRow("blank inside") << std::string("a b") << false;
    QTest::newRow("control byte") << std::string("a\tb") << false;
}

void TestSocket::hostNames()
{
    QFETCH(std::string, name);
    QTEST(IsValidHostName(name), "valid");
}

void TestSocket::openRejects_data()
{
    QTest::addColumn<std::string>("address");
    QTest::addColumn<std::string>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("blocking");
    QTest::addColumn<QString>("message");  // a part of the exception's text
    QTest::newRow("port 0") << std::string("127.0.0.1") << std::string() << 0 << false << "1..65535";
    QTest::newRow("negative port") << std::string("127.0.0.1") << std::string() << -1 << false << "1..65535";
    QTest::newRow("port 65536") << std::string("127.0.0.1") << std::string() << 65536 << false << "65536";
    QTest::newRow("port 70000") << std::string() << std::string("localhost") << 70000 << false << "70000";
    QTest::newRow("no target") << std::string() << std::string(" ") << 80 << false << "No host";
    QTest::newRow("not dotted") << std::string("1.2.3") << std::string() << 80 << false << "1.2.3";
    QTest::newRow("blocking") << std::string("127.0.0.1") << std::string() << 80 << true << "non-blocking";
}

void TestSocket::openRejects()
{
    QFETCH(std::string, address);
    QFETCH(std::string, host);
    QFETCH(int, port);
    QFETCH(bool, blocking);
    QFETCH(QString, message);
    TClientSocket s;
    Recorder r;
    r.Attach(s);
    s.SetAddress(address);
    s.SetHost(host);
    s.SetPort(port);
    s.SetClientType(blocking ? TClientType::ctBlocking : TClientType::ctNonBlocking);
    try {
        s.Open();
        QFAIL("Open did not throw");
    } catch (const ESocketError& e) {
        QVERIFY2(QString::fromStdString(e.what()).contains(message), e.what());
    }
    QVERIFY(r.Events.empty());
    QVERIFY(!s.Active());
}

void TestSocket::literalAddressEvents()
{
    TestPeer peer;
    const quint16 port = peer.Listen();
    QVERIFY(port);
    TClientSocket s;
    Recorder r;
    r.Attach(s);
    s.SetAddress("127.0.0.1");
    s.SetPort(port);
    s.Open();
    // Both come before Open returns for an address.
    QCOMPARE(ToList(r.Events), QStringList({"Lookup", "Connecting"}));
    QVERIFY(!s.Active());
    QVERIFY(WaitUntil([&] { return r.Count("Write") == 1; }));
    QCOMPARE(ToList(r.Events), QStringList({"Lookup", "Connecting", "Connect", "Write"}));
    QVERIFY(r.ActiveInConnect);
    QVERIFY(s.Active());

    // The write trigger runs OnWrite before it returns; a foreign handle does nothing.
    s.Socket().Write(s.Socket().SocketHandle());
    QCOMPARE(r.Count("Write"), 2);
    s.Socket().Write(s.Socket().SocketHandle() + 1);
    QCOMPARE(r.Count("Write"), 2);

    QVERIFY(peer.WaitForConnection());
    s.Socket().SendText("hello\r");
    peer.Send("back\r\n");
    QVERIFY(WaitUntil([&] { return r.Data == "back\r\n"; }));
    QVERIFY(peer.WaitForReceived("hello\r"));

    // Close reports the disconnect before it returns, with Active already false; the text
    // sent just before it still reaches the peer.
    s.Socket().SendText("bye\r");
    s.Close();
    QCOMPARE(r.Events.back(), std::string("Disconnect"));
    QVERIFY(!r.ActiveInDisconnect);
    QVERIFY(!s.Active());
    QCOMPARE(s.Socket().SendText("late\r"), -1);
    const size_t n = r.Events.size();
    s.Close();
    QCOMPARE(r.Events.size(), n);
    QVERIFY(peer.WaitForDisconnected());
    QCOMPARE(peer.Received(), QByteArray("hello\rbye\r"));
}

void TestSocket::nameEvents_data()
{
    QTest::addColumn<std::string>("host");
    QTest::addColumn<QString>("listen");
    QTest::addColumn<bool>("lookup");  // goes through the system resolver
    QTest::newRow("IPv6 literal") << std::string("::1") << "::1" << false;
    QTest::newRow("host name from the hosts file") << std::string("localhost") << "127.0.0.1" << true;
}

void TestSocket::nameEvents()
{
    QFETCH(std::string, host);
    QFETCH(QString, listen);
    QFETCH(bool, lookup);
    if (lookup) {
        // Only a name the hosts file answers, so that no query leaves the machine.
        QFile hosts("/etc/hosts");
        if (!hosts.open(QIODevice::ReadOnly)
            || !QString::fromLatin1(hosts.readAll()).contains(QRegularExpression("^\\s*127\\.0\\.0\\.1\\s+(.*\\s)?localhost(\\s|$)", QRegularExpression::MultilineOption)))
            QSKIP("/etc/hosts does not name localhost");
    }
    TestPeer peer;
    const quint16 port = peer.ListenOn(QHostAddress(listen));
    if (!port) QSKIP("cannot listen on this address here");
    TClientSocket s;
    Recorder r;
    r.Attach(s);
    s.SetHost(host);
    s.SetPort(port);
    const int lookups = TClientSocket::NameLookups();
    s.Open();
    QCOMPARE(TClientSocket::NameLookups() - lookups, lookup ? 1 : 0);
    // A name is resolved first; OnConnecting follows from the event loop.
    QCOMPARE(ToList(r.Events), lookup ? QStringList({"Lookup"}) : QStringList({"Lookup", "Connecting"}));
    QVERIFY(WaitUntil([&] { return r.Count("Connect") == 1; }));
    QCOMPARE(ToList(r.Events), QStringList({"Lookup", "Connecting", "Connect", "Write"}));
    QVERIFY(peer.WaitForConnection());
}

void TestSocket::targetFixedWhileActive()
{
    TestPeer peer;
    const quint16 port = peer.Listen();
    TClientSocket s;
    Recorder r;
    r.Attach(s);
    s.SetAddress("127.0.0.1");
    s.SetPort(port);
    s.Open();
    QVERIFY(WaitUntil([&] { return s.Active(); }));
    QVERIFY_THROWS_EXCEPTION(ESocketError, s.SetHost("elsewhere"));
    QVERIFY_THROWS_EXCEPTION(ESocketError, s.SetAddress("127.0.0.2"));
    QVERIFY_THROWS_EXCEPTION(ESocketError, s.SetPort(port + 1));
    QCOMPARE(s.Port(), int(port));
    s.Open();  // active: nothing happens
    QCOMPARE(r.Count("Lookup"), 1);
    s.Close();
    s.SetHost("elsewhere");
    QCOMPARE(s.Host(), std::string("elsewhere"));
}

void TestSocket::peerEndsConnection_data()
{
    QTest::addColumn<bool>("reset");
    QTest::newRow("orderly close") << false;
    QTest::newRow("reset") << true;
}

void TestSocket::peerEndsConnection()
{
    // Qt reads a reset like an orderly close, so both end in OnDisconnect without an error.
    QFETCH(bool, reset);
    TestPeer peer;
    const quint16 port = peer.Listen();
    TClientSocket s;
    Recorder r;
    r.Attach(s);
    s.SetAddress("127.0.0.1");
    s.SetPort(port);
    s.Open();
    QVERIFY(peer.WaitForConnection());
    peer.Send("abc\r\n");
    QVERIFY(WaitUntil([&] { return r.Data == "abc\r\n"; }));
    if (reset)
        peer.Reset();
    else
        peer.Close();
    QVERIFY(WaitUntil([&] { return r.Count("Disconnect") == 1; }));
    QCOMPARE(r.Count("Error"), 0);
    QVERIFY(!r.ActiveInDisconnect);
    QVERIFY(!s.Active());
}

void TestSocket::refusedErrorLeftUnhandledGoesToHook()
{
    TestPeer peer;
    const quint16 port = peer.Listen();
    peer.StopListening();
    HookCatcher hook;
    TClientSocket s;
    std::vector<std::pair<TErrorEvent, int32_t>> errors;
    s.OnError = [&](TClientSocket&, TCustomWinSocket&, TErrorEvent e, int32_t& code) { errors.push_back({e, code}); };
    s.SetAddress("127.0.0.1");
    s.SetPort(port);
    s.Open();
    QVERIFY(WaitUntil([&] { return !hook.Messages.empty(); }));
    QCOMPARE(errors.size(), size_t(1));
    QCOMPARE(errors[0].first, TErrorEvent::eeConnect);
    QCOMPARE(errors[0].second, 10061);
    QCOMPARE(hook.Messages[0], std::string("ESocketError: Windows socket error: Connection refused (10061)"));
    QVERIFY(!s.Active());
}

void TestSocket::refusedHandlerClosesSocketObject()
{
    // Closing the socket object of a failed attempt reports the disconnect at once.
    TestPeer peer;
    const quint16 port = peer.Listen();
    peer.StopListening();
    TClientSocket s;
    Recorder r;
    r.Attach(s);
    s.OnError = [&](TClientSocket&, TCustomWinSocket& w, TErrorEvent, int32_t& code) {
        r.Events.push_back("Error begins");
        w.Close();
        r.Events.push_back("Error ends");
        code = 0;
    };
    s.SetAddress("127.0.0.1");
    s.SetPort(port);
    s.Open();
    QVERIFY(WaitUntil([&] { return r.Count("Error ends") == 1; }));
    QCOMPARE(ToList(r.Events), QStringList({"Lookup", "Connecting", "Error begins", "Disconnect", "Error ends"}));
    // The attempt is over: closing again reports nothing.
    s.Socket().Close();
    QCOMPARE(r.Events.size(), size_t(5));
}

void TestSocket::rejectedNameNeedsNoQuery()
{
    HookCatcher hook;
    TClientSocket s;
    Recorder r;
    r.Attach(s);
    s.SetHost("a..b");
    s.SetPort(4000);
    const int lookups = TClientSocket::NameLookups();
    s.Open();
    QCOMPARE(ToList(r.Events), QStringList({"Lookup"}));
    QVERIFY(WaitUntil([&] { return !hook.Messages.empty(); }));
    QCOMPARE(TClientSocket::NameLookups(), lookups);
    QCOMPARE(hook.Messages.size(), size_t(1));
    QVERIFY2(QString::fromStdString(hook.Messages[0]).startsWith("ESocketError: Windows socket error: Host not found (11001)"),
             hook.Messages[0].c_str());
    QCOMPARE(ToList(r.Events), QStringList({"Lookup"}));
    QVERIFY(!s.Active());
    // The attempt is over: the socket object has nothing to close.
    s.Socket().Close();
    QCOMPARE(r.Events.size(), size_t(1));
}

void TestSocket::openReplacesPendingAttempt()
{
    TestPeer first, second;
    const quint16 port1 = first.Listen(), port2 = second.Listen();
    TClientSocket s;
    Recorder r;
    r.Attach(s);
    s.SetAddress("127.0.0.1");
    s.SetPort(port1);
    s.Open();
    s.SetPort(port2);  // inactive while the attempt is pending
    s.Open();
    QVERIFY(WaitUntil([&] { return r.Count("Connect") == 1; }));
    QVERIFY(second.WaitForConnection());
    WaitUntil([] { return false; }, 200);
    QCOMPARE(ToList(r.Events), QStringList({"Lookup", "Connecting", "Lookup", "Connecting", "Connect", "Write"}));
}

void TestSocket::connectTimeout()
{
    Blackhole hole;
    if (!hole.Open()) QSKIP("connection attempts do not stall on this machine");
    TClientSocket s;
    Recorder r;
    r.Attach(s);
    QCOMPARE(s.ConnectTimeout(), 20000);
    s.SetConnectTimeout(300);
    s.SetAddress("127.0.0.1");
    s.SetPort(hole.Port);
    s.Open();
    QVERIFY(WaitUntil([&] { return r.Count("Error") == 1; }));
    QCOMPARE(r.Errors[0].first, TErrorEvent::eeConnect);
    QCOMPARE(r.Errors[0].second, 10060);
    QCOMPARE(ToList(r.Events), QStringList({"Lookup", "Connecting", "Error"}));
    QVERIFY(!s.Active());
}

void TestSocket::destroyActiveRaisesNothing()
{
    TestPeer peer;
    const quint16 port = peer.Listen();
    Recorder r;
    {
        TClientSocket s;
        r.Attach(s);
        s.SetAddress("127.0.0.1");
        s.SetPort(port);
        s.Open();
        QVERIFY(WaitUntil([&] { return s.Active(); }));
        r.Events.clear();
    }
    QVERIFY(r.Events.empty());
    QVERIFY(peer.WaitForDisconnected());
}

QTEST_GUILESS_MAIN(TestSocket)
#include "tst_qnSocket.moc"
