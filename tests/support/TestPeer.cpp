// SPDX-License-Identifier: MIT
#include "TestPeer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSslServer>
#include <QThread>

#include <sys/socket.h>

// Plays the server side of a TCP or TLS conversation in the test's own thread, so data moves only
// while the event loop runs. WaitUntil turns that loop until a condition holds, and the WaitFor
// methods build on it. Accepted sockets go into Conns_, where the index identifies a connection;
// OnReadyRead records the bytes and answers known lines from Answers_. TLS has to be chosen before
// listening, the greeting and answers before the client needs them.
bool WaitUntil(const std::function<bool()>& Condition, int TimeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!Condition()) {
        // One last look, since the condition may have come true in the final pass or sleep.
        if (t.elapsed() > TimeoutMs) return Condition();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

TestPeer::TestPeer(QObject* Parent) : QObject(Parent), Server_(std::make_unique<QTcpServer>())
{
    connect(Server_.get(), &QTcpServer::newConnection, this, &TestPeer::OnNewConnection);
}

// Replaces the constructor's server, and with it any port already listening, hence the order:
// UseTls, then Listen.
void TestPeer::UseTls(const QSslConfiguration& Config)
{
    auto tls = std::make_unique<QSslServer>();
    tls->setSslConfiguration(Config);
    // A connection is the test's once it is encrypted (Qt queues it only then).
    connect(tls.get(), &QTcpServer::pendingConnectionAvailable, this, &TestPeer::OnNewConnection);
    connect(tls.get(), &QSslServer::startedEncryptionHandshake, this, [this] { ++HandshakesStarted_; });
    connect(tls.get(), &QSslServer::errorOccurred, this, [this] { ++HandshakesFailed_; });
    connect(tls.get(), &QSslServer::peerVerifyError, this, [this] { ++HandshakesFailed_; });
    Server_ = std::move(tls);
}

TestPeer::~TestPeer()
{
    // abort emits disconnected and the handler writes Conns_, so this is done in the destructor
    // body, while the members still exist.
    for (Conn& c : Conns_)
        if (c.Socket) c.Socket->abort();
}

quint16 TestPeer::Listen() { return ListenOn(QHostAddress::LocalHost); }

quint16 TestPeer::ListenOn(const QHostAddress& Address)
{
    // Port 0 lets the system pick a free one. A server already listening keeps its address and
    // port, whatever Address says.
    if (!Server_->isListening() && !Server_->listen(Address, 0)) return 0;
    return Server_->serverPort();
}

quint16 TestPeer::Port() const { return Server_->serverPort(); }

void TestPeer::StopListening() { Server_->close(); }

void TestPeer::SetGreeting(const QByteArray& Bytes) { Greeting_ = Bytes; }

void TestPeer::AddAnswer(const QByteArray& Line, const QByteArray& Answer)
{
    Answers_.append({Line, Answer});
}

// Answers depend on the line alone, not on its turn. With Protocols "user" the password brings
// "protocols: user" and then ":)", each ended by CR LF.
void TestPeer::ScriptLogin(const QByteArray& Login, const QByteArray& Password, const QByteArray& Protocols)
{
    SetGreeting("send login:\r\n");
    AddAnswer(Login, "send password:\r\n");
    AddAnswer(Password, "protocols: " + Protocols + "\r\n:)\r\n");
}

void TestPeer::OnNewConnection()
{
    while (QTcpSocket* s = Server_->nextPendingConnection()) {
        // Conns_ only grows, so the index stays valid in the handlers, where a reference could
        // dangle once append moves the list.
        const int index = static_cast<int>(Conns_.size());
        Conns_.append(Conn{s, {}, 0, false});
        // Otherwise the socket would be deleted together with the server that accepted it.
        s->setParent(this);
        connect(s, &QTcpSocket::readyRead, this, [this, index] { OnReadyRead(index); });
        connect(s, &QTcpSocket::disconnected, this, [this, index] { Conns_[index].Disconnected = true; });
        if (!Greeting_.isEmpty()) s->write(Greeting_);
    }
}

void TestPeer::OnReadyRead(int Index)
{
    Conn& c = Conns_[Index];
    if (!c.Socket) return;
    c.Received += c.Socket->readAll();
    // Answer every complete line (the client ends lines with CR) that the script knows.
    qsizetype end;
    // Scanned is the offset just past the last CR handled. After "bob", CR, "pw" the line "bob" is
    // looked up and Scanned is 4; "pw" waits there until its CR arrives.
    while ((end = c.Received.indexOf('\r', c.Scanned)) >= 0) {
        const QByteArray line = c.Received.mid(c.Scanned, end - c.Scanned);
        c.Scanned = end + 1;
        for (const auto& [want, answer] : Answers_)
            if (line == want && c.Socket) c.Socket->write(answer);
    }
}

// A negative index means the latest connection at the time of the call; with none yet the result
// is -1, which callers must check for.
int TestPeer::Resolve(int Index) const { return Index < 0 ? static_cast<int>(Conns_.size()) - 1 : Index; }

bool TestPeer::WaitForConnection(int TimeoutMs)
{
    const bool ok = WaitUntil([this] { return Conns_.size() > Seen_; }, TimeoutMs);
    // Marks all present connections as seen: two that arrive during one wait satisfy that one call
    // together.
    if (ok) Seen_ = static_cast<int>(Conns_.size());
    return ok;
}

int TestPeer::ConnectionCount() const { return static_cast<int>(Conns_.size()); }

QTcpSocket* TestPeer::Connection(int Index) const
{
    const int i = Resolve(Index);
    return i >= 0 && i < Conns_.size() ? Conns_[i].Socket.data() : nullptr;
}

void TestPeer::Send(const QByteArray& Bytes, int Index)
{
    if (QTcpSocket* s = Connection(Index)) {
        s->write(Bytes);
        s->flush();
    }
}

void TestPeer::Close(int Index)
{
    if (QTcpSocket* s = Connection(Index)) s->disconnectFromHost();
}

void TestPeer::Reset(int Index)
{
    if (QTcpSocket* s = Connection(Index)) {
        // Linger 0 makes the close send RST instead of FIN.
        s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        struct Linger {
            int onoff;
            int linger;
        } l{1, 0};
        // The option goes on the native descriptor, and before abort, which closes it.
        const qintptr fd = s->socketDescriptor();
        if (fd >= 0) ::setsockopt(static_cast<int>(fd), SOL_SOCKET, SO_LINGER, &l, sizeof l);
        s->abort();
    }
}

QByteArray TestPeer::Received(int Index) const
{
    const int i = Resolve(Index);
    return i >= 0 && i < Conns_.size() ? Conns_[i].Received : QByteArray();
}

QList<QByteArray> TestPeer::ReceivedLines(int Index) const
{
    QList<QByteArray> lines = Received(Index).split('\r');
    // split leaves an empty item after a final CR, dropped here. An unfinished last line stays in
    // the list.
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

bool TestPeer::WaitForReceived(const QByteArray& Needle, int TimeoutMs, int Index)
{
    return WaitUntil([&] { return Received(Index).contains(Needle); }, TimeoutMs);
}

bool TestPeer::WaitForDisconnected(int TimeoutMs, int Index)
{
    return WaitUntil(
        [&] {
            const int i = Resolve(Index);
            return i >= 0 && i < Conns_.size() && Conns_[i].Disconnected;
        },
        TimeoutMs);
}
