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
}

bool DemoServer::Listen(quint16 Port, QString* Error)
{
    if (Server_.listen(QHostAddress::LocalHost, Port)) return true;
    if (Error) *Error = Server_.errorString();
    return false;
}

void DemoServer::Stop()
{
    Server_.close();
    for (DemoSession* s : findChildren<DemoSession*>(Qt::FindDirectChildrenOnly)) s->Abort();
}

void DemoServer::OnNewConnection()
{
    while (QTcpSocket* socket = Server_.nextPendingConnection()) {
        const quint64 id = ++NextId_;
        ++Open_;
        LogLine("#" + QByteArray::number(id) + " open " + socket->peerAddress().toString().toLatin1() + ":" +
                QByteArray::number(socket->peerPort()) + " (" + QByteArray::number(Open_) + " open)");
        auto* session = new DemoSession(socket, id, Accounts_, this);
        connect(session, &DemoSession::Closed, this, [this] { --Open_; });
    }
}
