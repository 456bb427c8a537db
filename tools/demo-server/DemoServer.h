// The demo bot server: accepts connections on 127.0.0.1 and gives each its own session.
#pragma once

#include "DemoAccounts.h"

#include <QAbstractSocket>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QTimer>

class DemoServer : public QObject {
    Q_OBJECT
public:
    // After a failed accept (out of descriptors, say) accepting pauses for this long, or
    // until a session ends and frees a descriptor, and then resumes.
    static constexpr int AcceptRetryMs = 250;

    explicit DemoServer(const DemoAccounts& Accounts, QObject* Parent = nullptr);

    // Listens on 127.0.0.1:Port; Port 0 picks a free one. False, with Error, on failure.
    bool Listen(quint16 Port, QString* Error);
    quint16 Port() const { return Server_.serverPort(); }
    int OpenSessions() const { return Open_; }
    // Stops listening and drops every connection.
    void Stop();

private:
    void OnNewConnection();
    void OnAcceptError(QAbstractSocket::SocketError Error);
    void ResumeAccepting();

    QTcpServer Server_;
    QTimer AcceptRetry_;
    DemoAccounts Accounts_;
    quint64 NextId_ = 0;
    int Open_ = 0;
    bool Paused_ = false;
    quint64 FailedAccepts_ = 0; // since accepting last worked; logged once per pause run
    bool Stopped_ = false;
};
