// SPDX-License-Identifier: MIT
#include "DemoServer.h"

#include "DemoLog.h"
#include "DemoSession.h"

#include <QHostAddress>
#include <QSslServer>
#include <QTcpSocket>

#include <climits>
#include <sys/resource.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {
// Room for a burst of clients connecting at once before the accept handler runs.
constexpr int ListenBacklog = 1024;
// How long after the last session ended the freed memory is given back: one pass over the
// heap for a burst of closing sessions, not one each.
constexpr int TrimDelayMs = 1000;
}  // namespace

DemoServer::DemoServer(const DemoAccounts& Accounts, QObject* Parent, const QSslConfiguration* Tls)
    : QObject(Parent), Accounts_(Accounts)
{
    if (Tls) {
        auto tls = std::make_unique<QSslServer>();
        tls->setSslConfiguration(*Tls);
        // A client that never finishes its handshake holds a descriptor only this long.
        tls->setHandshakeTimeout(HandshakeTimeoutMs);
        connect(tls.get(), &QSslServer::errorOccurred, this,
                [](QSslSocket* Socket, QAbstractSocket::SocketError) {
                    LogLine("handshake failed with " + Socket->peerAddress().toString().toLatin1() + ":" +
                            QByteArray::number(Socket->peerPort()) + ": " + Socket->errorString().toUtf8());
                });
        Server_ = std::move(tls);
    } else {
        Server_ = std::make_unique<QTcpServer>();
    }
    Server_->setListenBacklogSize(ListenBacklog);
    Server_->setMaxPendingConnections(ListenBacklog);
    // A TLS connection is queued once its handshake is done.
    if (Tls)
        connect(Server_.get(), &QTcpServer::pendingConnectionAvailable, this, &DemoServer::OnNewConnection);
    else
        connect(Server_.get(), &QTcpServer::newConnection, this, &DemoServer::OnNewConnection);
    connect(Server_.get(), &QTcpServer::acceptError, this, &DemoServer::OnAcceptError);
    AcceptRetry_.setSingleShot(true);
    AcceptRetry_.setInterval(AcceptRetryMs);
    connect(&AcceptRetry_, &QTimer::timeout, this, &DemoServer::ResumeAccepting);
    rlimit limit = {};
    const rlim_t soft = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : RLIM_INFINITY;
    MaxLive_ =
        soft == RLIM_INFINITY || soft > rlim_t(INT_MAX) ? INT_MAX : qMax(1, int(soft) - ReservedDescriptors);
    Trim_.setSingleShot(true);
    Trim_.setInterval(TrimDelayMs);
#ifdef __GLIBC__
    // A session's bots and buffers are freed with it, but the allocator keeps freed pages in
    // its heap; without this a server that once held a big session stays that big.
    connect(&Trim_, &QTimer::timeout, this, [] { ::malloc_trim(0); });
#endif
}

// The sessions go first, while the timers their ends start are still there.
DemoServer::~DemoServer()
{
    Stopped_ = true;
    qDeleteAll(findChildren<DemoSession*>(Qt::FindDirectChildrenOnly));
}

bool DemoServer::Listen(quint16 Port, QString* Error, const QHostAddress& Address)
{
    if (Server_->listen(Address, Port)) return true;
    if (Error) *Error = Server_->errorString();
    return false;
}

void DemoServer::Stop()
{
    Stopped_ = true;
    AcceptRetry_.stop();
    Server_->close();
    for (DemoSession* s : findChildren<DemoSession*>(Qt::FindDirectChildrenOnly)) s->Abort();
}

void DemoServer::OnNewConnection()
{
    if (FailedAccepts_ > 0) {
        LogLine("accepting again after " + QByteArray::number(FailedAccepts_) + " failed accepts");
        FailedAccepts_ = 0;
    }
    // Taking a connection from Qt's queue turns accepting back on: while full, leave them
    // there (they were accepted while Qt went on after the pause) until a session has gone.
    if (Live_ >= MaxLive_) return;
    while (Live_ < MaxLive_) {
        QTcpSocket* socket = Server_->nextPendingConnection();
        if (!socket) break;
        const quint64 id = ++NextId_;
        ++Open_;
        LogLine("#" + QByteArray::number(id) + " open " + socket->peerAddress().toString().toLatin1() + ":" +
                QByteArray::number(socket->peerPort()) + " (" + QByteArray::number(Open_) + " open)");
        auto* session = new DemoSession(socket, id, Accounts_, this);
        ++Live_;
        connect(session, &DemoSession::Closed, this, [this] { --Open_; });
        connect(session, &QObject::destroyed, this, [this] {
            --Live_;
            Trim_.start();
            // A descriptor has come free: a connection waiting in the backlog can be taken now.
            if (Paused_) ResumeAccepting();
        });
    }
    if (Live_ >= MaxLive_) {
        // Before "too many open files": the accept error cannot be relied on to stop Qt from
        // trying again and again.
        PauseAccepting();
        if (!Full_)
            LogLine(
                "accepting paused: " + QByteArray::number(Live_) +
                " connections, as many as the limit of open files allows; the next waits until one has gone");
        Full_ = true;
    }
}

void DemoServer::PauseAccepting()
{
    Server_->pauseAccepting();
    Paused_ = true;
}

// Accepting has failed (Qt pauses the listening socket on any error but a would-block):
// the connection stays in the kernel's backlog, so accepting again at once would only fail
// again. Wait a little, or for a session to end.
void DemoServer::OnAcceptError(QAbstractSocket::SocketError)
{
    PauseAccepting();
    if (FailedAccepts_++ == 0)
        LogLine("accept failed: " + Server_->errorString().toUtf8() + "; " + QByteArray::number(Open_) +
                " open; accepting paused, retried every " + QByteArray::number(AcceptRetryMs) +
                " ms and when a connection ends");
    AcceptRetry_.start();
}

void DemoServer::ResumeAccepting()
{
    if (!Paused_ || Stopped_ || Live_ >= MaxLive_) return;
    AcceptRetry_.stop();
    Paused_ = false;
    if (Full_) {
        Full_ = false;
        LogLine("accepting again: " + QByteArray::number(Live_) + " connections");
    }
    Server_->resumeAccepting();
    // Connections Qt accepted after the pause wait in its queue; no signal comes for them.
    OnNewConnection();
}
