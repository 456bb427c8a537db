// SPDX-License-Identifier: MIT
// The socket component layer on its own: the address and name checks, and the event
// contract and the errors over real TCP on this machine.
#include "ChildProcess.h"
#include "ClientProbe.h"
#include "HangingResolver.h"
#include "HookCatcher.h"
#include "SilentNameServer.h"
#include "qnAppHook.h"

#include <QtTest>

#include <QElapsedTimer>
#include <QFile>
#include <QHostInfo>
#include <QProcess>
#include <QRegularExpression>

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Writes down the events of one socket in the order they come. The handlers hold a pointer to the
// recorder, so it must not move or go away while events can still arrive. Where a test declares it
// after the socket it is destroyed first, which relies on the socket's destructor raising nothing;
// destroyActiveRaisesNothing checks that.
struct Recorder {
    std::vector<std::string> Events;
    std::vector<std::pair<TErrorEvent, int32_t>> Errors;
    // Both flags start at the opposite of what the tests expect, so a handler that never ran
    // cannot pass for one that saw the right state.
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
        // TCP may split a text over several reads, so the pieces are joined in Data and the number
        // of Read entries is not fixed.
        s.OnRead = [this](TClientSocket&, TCustomWinSocket& w) {
            Events.push_back("Read");
            Data += w.ReceiveText();
        };
        s.OnWrite = [this](TClientSocket&, TCustomWinSocket&) { Events.push_back("Write"); };
        // The code is noted before it is set to 0, which marks the error as handled. Left as it
        // was, the error would go on to the exception hook.
        s.OnError = [this](TClientSocket&, TCustomWinSocket&, TErrorEvent e, int32_t& code) {
            Events.push_back("Error");
            Errors.push_back({e, code});
            code = 0;
        };
    }
    // Names are compared whole, so "Error" does not count entries such as "Error begins".
    int Count(const std::string& Name) const
    {
        return static_cast<int>(std::count(Events.begin(), Events.end(), Name));
    }
};

// QCOMPARE can name the first differing entry of two string lists, which makes a wrong event order
// readable in the test log.
QStringList ToList(const std::vector<std::string>& v)
{
    QStringList l;
    for (const auto& s : v) l << QString::fromStdString(s);
    return l;
}

}  // namespace

// Qt Test pairs each _data slot with the slot of the same name and runs that once per row. The
// tests open a TClientSocket towards a peer in this process, turn the event loop with WaitUntil
// until a condition holds or time runs out, and compare the recorded events as a whole list, so a
// missing, extra or misplaced event fails.
class TestSocket : public QObject {
    Q_OBJECT
private slots:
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
    void errorsOverTcp_data();
    void errorsOverTcp();
    void refusedErrorLeftUnhandledGoesToHook();
    void refusedHandlerClosesSocketObject();
    void rejectedNameNeedsNoQuery();
    void openReplacesPendingAttempt();
    void connectTimeout();
    void hungLookupEndsWithTheConnectTimeout_data();
    void hungLookupEndsWithTheConnectTimeout();
    void silentNameServerEndsWithTheConnectTimeout();
    void destroyActiveRaisesNothing();
};

void TestSocket::dottedAddress_data()
{
    // A bare literal in a row is stored as a QString, so the cells of std::string columns must be
    // wrapped or the type check of the table fails.
    QTest::addColumn<std::string>("text");
    QTest::addColumn<QString>("address");  // empty: not a dotted address
    QTest::newRow("plain") << std::string("192.168.0.1") << "192.168.0.1";
    // Read as octal, as C does with leading zeros, 010 would give 8 instead of 10.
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
    // 63 bytes is the longest label DNS allows; the 64-byte row below is one over.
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
    // The range must be checked on the full int. Cut to 16 bits, 65536 would become 0 and 70000
    // would become 4464, a usable port.
    QTest::newRow("port 0") << std::string("127.0.0.1") << std::string() << 0 << false << "1..65535";
    QTest::newRow("negative port") << std::string("127.0.0.1") << std::string() << -1 << false << "1..65535";
    QTest::newRow("port 65536") << std::string("127.0.0.1") << std::string() << 65536 << false << "65536";
    QTest::newRow("port 70000") << std::string() << std::string("localhost") << 70000 << false << "70000";
    // A host of blanks counts as no host at all.
    QTest::newRow("no target") << std::string() << std::string(" ") << 80 << false << "No host";
    // The address property takes only dotted addresses; a text that is not one is refused, not
    // tried as a name.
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
    // The setters stand outside the try block because they must accept these values; only Open
    // judges them.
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
    // The checks come before OnLookup, so a refused Open leaves no trace in the events.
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
    // Write is the last event of a successful connect, so waiting for it means the whole sequence
    // has been recorded.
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
    // Comparing the joined text, not the number of reads, keeps the wait correct however the bytes
    // are split.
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
    // A second Close must add no second Disconnect.
    const size_t n = r.Events.size();
    s.Close();
    QCOMPARE(r.Events.size(), n);
    QVERIFY(peer.WaitForDisconnected());
    // The peer has seen the end of the stream by now, so the missing "late" proves that text sent
    // after Close went nowhere.
    QCOMPARE(peer.Received(), QByteArray("hello\rbye\r"));
}

void TestSocket::nameEvents_data()
{
    QTest::addColumn<std::string>("host");
    QTest::addColumn<QString>("listen");
    QTest::addColumn<bool>("lookup");  // goes through the system resolver
    // An address given as a host is recognised without the resolver, so the lookup counter stays
    // put and Connecting comes before Open returns.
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
        if (!hosts.open(QIODevice::ReadOnly) ||
            !QString::fromLatin1(hosts.readAll())
                 .contains(QRegularExpression("^\\s*127\\.0\\.0\\.1\\s+(.*\\s)?localhost(\\s|$)",
                                              QRegularExpression::MultilineOption)))
            QSKIP("/etc/hosts does not name localhost");
    }
    TestPeer peer;
    const quint16 port = peer.ListenOn(QHostAddress(listen));
    // Listening on ::1 fails where IPv6 is switched off, which says nothing about the socket.
    if (!port) QSKIP("cannot listen on this address here");
    TClientSocket s;
    Recorder r;
    r.Attach(s);
    s.SetHost(host);
    s.SetPort(port);
    // The counter belongs to the class and keeps running from test to test, so only its growth
    // over Open is compared.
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
    // The target is locked only once the connection is active; during a pending attempt the
    // setters still work, as openReplacesPendingAttempt shows.
    QVERIFY(WaitUntil([&] { return s.Active(); }));
    QVERIFY_THROWS_EXCEPTION(ESocketError, s.SetHost("elsewhere"));
    QVERIFY_THROWS_EXCEPTION(ESocketError, s.SetAddress("127.0.0.2"));
    QVERIFY_THROWS_EXCEPTION(ESocketError, s.SetPort(port + 1));
    // A refused setter must throw before it stores anything, so the old port is still there.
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
    // The text is read before the peer ends the connection, because a reset may discard bytes that
    // have arrived but were not yet read.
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

void TestSocket::errorsOverTcp_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("code");
    // Codes are given in Winsock numbering whatever the system reports: a refused connection is
    // errno 111 on Linux but 10061 here.
    QTest::newRow("refused") << "closed port" << int(TErrorEvent::eeConnect) << 10061;
    // The system turns down a TCP connection to a broadcast address before anything is sent.
    QTest::newRow("network unreachable") << "broadcast" << int(TErrorEvent::eeConnect) << 10051;
    // The connection's descriptor is swapped for one that fails the call: a descriptor open
    // only for writing fails a read, an eventfd fails a write shorter than 8 bytes.
    QTest::newRow("failed read") << "read" << int(TErrorEvent::eeReceive) << 10009;
    QTest::newRow("failed write") << "write" << int(TErrorEvent::eeSend) << 10022;
}

void TestSocket::errorsOverTcp()
{
    QFETCH(QString, failure);
    QFETCH(int, kind);
    QFETCH(int, code);
    TestPeer peer;
    quint16 port = peer.Listen();
    QVERIFY(port);
    TClientSocket s;
    Recorder r;
    r.Attach(s);
    s.SetAddress("127.0.0.1");
    // The port was open a moment ago and has just been given up, so a connection to it is refused
    // at once.
    if (failure == "closed port") peer.StopListening();
    if (failure == "broadcast") {
        s.SetAddress("255.255.255.255");
        port = 9;
    }
    s.SetPort(port);
    s.Open();
    if (failure == "read" || failure == "write") {
        QVERIFY(WaitUntil([&] { return s.Active(); }));
        const int fd = static_cast<int>(s.Socket().SocketHandle());
        const int other =
            failure == "read" ? ::open("/dev/null", O_WRONLY | O_CLOEXEC) : ::eventfd(0, EFD_CLOEXEC);
        QVERIFY(other >= 0);
        // dup2 closes the TCP descriptor and puts the other one under the same number, so the
        // socket object goes on using that number and meets the failure in its next call. Closing
        // the spare descriptor afterwards leaves the copy open.
        QCOMPARE(::dup2(other, fd), fd);
        ::close(other);
        // All 4 bytes are reported as accepted although the eventfd cannot take them; the failure
        // shows only later, through OnError.
        if (failure == "write") QCOMPARE(s.Socket().SendText("abc\r"), 4);
    }
    QVERIFY(WaitUntil([&] { return r.Count("Error") == 1; }));
    QCOMPARE(int(r.Errors[0].first), kind);
    QCOMPARE(r.Errors[0].second, code);
    // Errors on an established connection also end it with OnDisconnect. A failed attempt was
    // never connected, so no such event is awaited.
    if (kind != int(TErrorEvent::eeConnect)) QVERIFY(WaitUntil([&] { return r.Count("Disconnect") == 1; }));
    // The condition is never true, so this just runs the event loop for 100 ms to give a repeated
    // error the chance to show.
    WaitUntil([] { return false; }, 100);
    QCOMPARE(r.Count("Error"), 1);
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
    // The handler looks at the code but leaves it nonzero, so the socket treats the error as
    // unhandled.
    s.OnError = [&](TClientSocket&, TCustomWinSocket&, TErrorEvent e, int32_t& code) {
        errors.push_back({e, code});
    };
    s.SetAddress("127.0.0.1");
    s.SetPort(port);
    s.Open();
    // The hook runs after OnError, so once its message is there the handler's record is complete
    // and can be checked for a single call.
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
    // Set after Attach to replace the recorder's own error handler while the others stay. The two
    // marks show whether Disconnect comes inside the call of Close or only after the handler has
    // returned.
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
    QCOMPARE(ToList(r.Events),
             QStringList({"Lookup", "Connecting", "Error begins", "Disconnect", "Error ends"}));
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
    // Unlike a bad port, a malformed name does not make Open throw: it raises OnLookup as for a
    // good name, and the failure follows from the event loop.
    s.Open();
    QCOMPARE(ToList(r.Events), QStringList({"Lookup"}));
    QVERIFY(WaitUntil([&] { return !hook.Messages.empty(); }));
    QCOMPARE(TClientSocket::NameLookups(), lookups);
    QCOMPARE(hook.Messages.size(), size_t(1));
    QVERIFY2(QString::fromStdString(hook.Messages[0])
                 .startsWith("ESocketError: Windows socket error: Host not found (11001)"),
             hook.Messages[0].c_str());
    // The recorder would have noted and silenced an OnError. Its absence shows that a failed
    // lookup goes straight to the exception hook.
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
    // Both peers are listening, so the replaced attempt could still have succeeded. The extra 200
    // ms would reveal any late event of it; it must vanish without an Error or Disconnect.
    WaitUntil([] { return false; }, 200);
    QCOMPARE(ToList(r.Events),
             QStringList({"Lookup", "Connecting", "Lookup", "Connecting", "Connect", "Write"}));
}

void TestSocket::connectTimeout()
{
    Blackhole hole;
    // The test needs a port where a connection attempt neither succeeds nor fails, which not every
    // system lets it set up.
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
    // No Disconnect follows, since the connection was never made.
    QCOMPARE(ToList(r.Events), QStringList({"Lookup", "Connecting", "Error"}));
    QVERIFY(!s.Active());
}

// The connect timeout covers the lookup: a resolver that never answers ends the attempt as
// timed out, with nothing left running that could speak later; its late answer, a failure
// or addresses, reaches no one.
void TestSocket::hungLookupEndsWithTheConnectTimeout_data()
{
    QTest::addColumn<bool>("lateAddresses");
    QTest::newRow("late failure") << false;
    QTest::newRow("late addresses") << true;
}

void TestSocket::hungLookupEndsWithTheConnectTimeout()
{
    QFETCH(bool, lateAddresses);
    HookCatcher hook;
    TestPeer peer;
    // The peer really listens on the target port, so if the late address were used after all, a
    // connection would arrive and be counted below.
    const quint16 port = peer.Listen();
    HangingResolver resolver;
    TClientSocket s;
    Recorder r;
    r.Attach(s);
    s.SetConnectTimeout(300);
    s.SetHost("slow-name.example");
    s.SetPort(port);
    s.Open();
    QVERIFY(WaitUntil([&] { return r.Count("Error") == 1; }));
    QCOMPARE(r.Errors[0].first, TErrorEvent::eeConnect);
    QCOMPARE(r.Errors[0].second, 10060);
    // Connecting is missing because the time ran out during the lookup. Unlike a name that is not
    // found, a lookup that times out is reported through OnError as a connect error.
    QCOMPARE(ToList(r.Events), QStringList({"Lookup", "Error"}));
    QCOMPARE(resolver.Asked(), QByteArrayList({"slow-name.example"}));
    QVERIFY(!s.Socket().Attempting());
    QHostInfo late;
    if (lateAddresses)
        late.setAddresses({QHostAddress(QHostAddress::LocalHost)});
    else
        late.setError(QHostInfo::HostNotFound);
    resolver.Answer(late);
    // The worker stays blocked in the resolver after the attempt has ended, and only the answer
    // lets it finish. Waiting for zero workers makes sure the late result has been through before
    // its effect is looked for.
    QVERIFY(WaitUntil([] { return TqnNameLookup::Workers() == 0; }));
    WaitUntil([] { return false; }, 200);
    QCOMPARE(ToList(r.Events), QStringList({"Lookup", "Error"}));
    QVERIFY(hook.Messages.empty());
    QCOMPARE(peer.ConnectionCount(), 0);
}

// The same against the real system resolver, whose name server never answers: the test runs
// its own child (see main) in a private mount namespace whose resolv.conf names a silent
// server on this machine. Before, the attempt waited for the resolver's own give-up, minutes.
void TestSocket::silentNameServerEndsWithTheConnectTimeout()
{
    SilentNameServer server;
    QString why;
    if (!server.Start(&why)) QSKIP(qPrintable(why));
    QProcess child;
    EndWithTheTest(child);
    // Standard output carries the one result line that is checked below, so only the child's error
    // output is passed on to the test's own.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(server.Command(),
                server.Arguments() + QStringList{QCoreApplication::applicationFilePath(), "--connect",
                                                 "slow-name.example", "4000", "1500"});
    QVERIFY(child.waitForStarted());
    // The silent server must really have been asked; otherwise a lookup that ended for another
    // reason could pass for the timeout.
    QVERIFY(WaitUntil([&] { return server.Asked("slow-name.example"); }, 15000));
    // 30 s leaves ample room above the 1500 ms timeout and is still far below the minutes a
    // resolver may take to give up.
    QVERIFY2(child.waitForFinished(30000), "the attempt must end with its connect timeout");
    const QByteArray out = child.readAllStandardOutput();
    // Only the beginning is compared, because the measured time differs from run to run.
    QVERIFY2(out.startsWith("Lookup, connect error 10060 after "), out.constData());
    qInfo("%s", out.trimmed().constData());
}

void TestSocket::destroyActiveRaisesNothing()
{
    TestPeer peer;
    const quint16 port = peer.Listen();
    Recorder r;
    {
        // The inner block destroys the socket while it is connected, and the recorder outside it
        // lives on to catch anything the destructor raises.
        TClientSocket s;
        r.Attach(s);
        s.SetAddress("127.0.0.1");
        s.SetPort(port);
        s.Open();
        QVERIFY(WaitUntil([&] { return s.Active(); }));
        // The events of the connect are dropped, so whatever is found afterwards came from the
        // destruction.
        r.Events.clear();
    }
    QVERIFY(r.Events.empty());
    // Silence towards the handlers must not mean a leaked connection: the peer still sees it end.
    QVERIFY(peer.WaitForDisconnected());
}

namespace {

// The child role: tst_qnSocket --connect HOST PORT TIMEOUT_MS makes one attempt and prints
// its events and how long it took ("Lookup, connect error 10060 after 1502 ms").
int ConnectOnce(int Argc, char** Argv)
{
    QCoreApplication app(Argc, Argv);
    // The five are the program name, --connect, host, port and timeout.
    if (Argc != 5) return 2;
    std::string outcome;
    QElapsedTimer clock;
    TClientSocket s;
    // Adds the final result to what is already noted and stops the event loop. It works on locals
    // by reference, which is sound because they outlive exec.
    const auto end = [&](const std::string& How) {
        if (!outcome.empty()) outcome += ", ";
        outcome += How;
        QCoreApplication::quit();
    };
    s.OnLookup = [&](TClientSocket&, TCustomWinSocket&) { outcome = "Lookup"; };
    s.OnConnect = [&](TClientSocket&, TCustomWinSocket&) { end("connected"); };
    s.OnError = [&](TClientSocket&, TCustomWinSocket&, TErrorEvent e, int32_t& code) {
        end(std::string(e == TErrorEvent::eeConnect ? "connect" : "other") + " error " +
            std::to_string(code));
        code = 0;
    };
    // A failed lookup is not reported through OnError but arrives here as an exception; without
    // this hook it would not stop the loop. It is set before Open so that no failure can come
    // ahead of it.
    qnAppHook::SetExceptionHook([&](std::exception_ptr e) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& x) {
            end(std::string("exception ") + x.what());
        }
    });
    s.SetHost(Argv[2]);
    s.SetPort(std::atoi(Argv[3]));
    s.SetConnectTimeout(std::atoi(Argv[4]));
    // The clock starts before Open, so the time spent on the lookup is part of the figure.
    clock.start();
    s.Open();
    // quit has no effect before exec runs, so the result must come from the event loop and not
    // from within Open, or the child would never end.
    QCoreApplication::exec();
    std::printf("%s after %lld ms\n", outcome.c_str(), static_cast<long long>(clock.elapsed()));
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // The child role is chosen before the application object below is made, because ConnectOnce
    // creates its own and a process may have only one. Qt Test would also reject the unknown
    // option.
    if (argc > 1 && std::string(argv[1]) == "--connect") return ConnectOnce(argc, argv);
    QCoreApplication app(argc, argv);
    TestSocket test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_qnSocket.moc"
