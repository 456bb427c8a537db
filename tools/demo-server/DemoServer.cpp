#include "DemoServer.h"

#include "DemoLog.h"
#include "DemoSession.h"

#include <QHostAddress>
#include <QTcpSocket>

namespace {
// Room for a burst of clients connecting at once before the accept handler runs.
constexpr int ListenBacklog = 1024;
} // namespace

DemoServer::DemoServer(const DemoAccounts& Accounts, QObject* Parent) : QObject(Parent), Accounts_(Accounts)
{
    Server_.setListenBacklogSize(ListenBacklog);
    Server_.setMaxPendingConnections(ListenBacklog);
    connect(&Server_, &QTcpServer::newConnection, this, &DemoServer::OnNewConnection);
    connect(&Server_, &QTcpServer::acceptError, this, &DemoServer::OnAcceptError);
    AcceptRetry_.setSingleShot(true);
    AcceptRetry_.setInterval(AcceptRetryMs);
    connect(&AcceptRetry_, &QTimer::timeout, this, &DemoServer::ResumeAccepting);
}

bool DemoServer::Listen(quint16 Port, QString* Error)
{
    if (Server_.listen(QHostAddress::LocalHost, Port)) return true;
    if (Error) *Error = Server_.errorString();
    return false;
}

void DemoServer::Stop()
{
    Stopped_ = true;
    AcceptRetry_.stop();
    Server_.close();
    for (DemoSession* s : findChildren<DemoSession*>(Qt::FindDirectChildrenOnly)) s->Abort();
}

void DemoServer::OnNewConnection()
{
    if (FailedAccepts_ > 0) {
        LogLine("accepting again after " + QByteArray::number(FailedAccepts_) + " failed accepts");
        FailedAccepts_ = 0;
    }
    while (QTcpSocket* socket = Server_.nextPendingConnection()) {
        const quint64 id = ++NextId_;
        ++Open_;
        LogLine("#" + QByteArray::number(id) + " open " + socket->peerAddress().toString().toLatin1() + ":" +
                QByteArray::number(socket->peerPort()) + " (" + QByteArray::number(Open_) + " open)");
        auto* session = new DemoSession(socket, id, Accounts_, this);
        connect(session, &DemoSession::Closed, this, [this] {
            --Open_;
            // A descriptor has come free: a connection waiting in the backlog can be taken now.
            if (Paused_) ResumeAccepting();
        });
    }
}

// The listening socket has stopped accepting (Qt pauses it on any error but a would-block):
// the connection stays in the kernel's backlog, so accepting again at once would only fail
// again. Wait a little, or for a session to end.
void DemoServer::OnAcceptError(QAbstractSocket::SocketError)
{
    Server_.pauseAccepting();
    Paused_ = true;
    if (FailedAccepts_++ == 0)
        LogLine("accept failed: " + Server_.errorString().toUtf8() + "; " + QByteArray::number(Open_) +
                " open; accepting paused, retried every " + QByteArray::number(AcceptRetryMs) +
                " ms and when a connection ends");
    AcceptRetry_.start();
}

void DemoServer::ResumeAccepting()
{
    AcceptRetry_.stop();
    if (!Paused_ || Stopped_) return;
    Paused_ = false;
    Server_.resumeAccepting();
}
