// The demo bot server: accepts connections on 127.0.0.1 and gives each its own session.
#pragma once

#include "DemoAccounts.h"

#include <QObject>
#include <QString>
#include <QTcpServer>

class DemoServer : public QObject {
    Q_OBJECT
public:
    explicit DemoServer(const DemoAccounts& Accounts, QObject* Parent = nullptr);

    // Listens on 127.0.0.1:Port; Port 0 picks a free one. False, with Error, on failure.
    bool Listen(quint16 Port, QString* Error);
    quint16 Port() const { return Server_.serverPort(); }
    int OpenSessions() const { return Open_; }
    // Stops listening and drops every connection.
    void Stop();

private:
    void OnNewConnection();

    QTcpServer Server_;
    DemoAccounts Accounts_;
    quint64 NextId_ = 0;
    int Open_ = 0;
};
