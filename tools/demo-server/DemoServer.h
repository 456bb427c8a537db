// SPDX-License-Identifier: MIT
// The demo bot server: accepts connections on 127.0.0.1 and gives each its own session.
#pragma once

#include "DemoAccounts.h"

#include <QAbstractSocket>
#include <QHostAddress>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QTcpServer>
#include <QTimer>

#include <memory>

class DemoServer : public QObject {
    Q_OBJECT
public:
    // After a failed accept accepting pauses for this long, or until a session ends and frees
    // a descriptor, and then resumes.
    static constexpr int AcceptRetryMs = 250;
    // Descriptors kept free of sessions for the server's own use (output, signal pipe, event
    // loop, listening socket): with every other one taken by a session, accepting pauses
    // until a session has gone, instead of failing on "too many open files".
    static constexpr int ReservedDescriptors = 32;

    // How long a TLS client may take for its handshake.
    static constexpr int HandshakeTimeoutMs = 10000;

    // With Tls, the server speaks TLS with that certificate and key (QSslServer).
    explicit DemoServer(const DemoAccounts& Accounts, QObject* Parent = nullptr,
                        const QSslConfiguration* Tls = nullptr);
    ~DemoServer() override;

    // Listens on Address:Port (127.0.0.1 by default); Port 0 picks a free one. False, with
    // Error, on failure.
    bool Listen(quint16 Port, QString* Error,
                const QHostAddress& Address = QHostAddress(QHostAddress::LocalHost));
    quint16 Port() const { return Server_->serverPort(); }
    int OpenSessions() const { return Open_; }
    // Stops listening and drops every connection.
    void Stop();

private:
    void OnNewConnection();
    void OnAcceptError(QAbstractSocket::SocketError Error);
    void ResumeAccepting();
    void PauseAccepting();

    std::unique_ptr<QTcpServer> Server_;
    QTimer AcceptRetry_;
    QTimer Trim_;  // hands the memory of ended sessions back to the system, once things are quiet
    DemoAccounts Accounts_;
    quint64 NextId_ = 0;
    int Open_ = 0;
    int Live_ = 0;       // sessions not yet destroyed: each holds a descriptor
    int MaxLive_ = 0;    // from the descriptor limit
    bool Full_ = false;  // paused because Live_ reached MaxLive_
    bool Paused_ = false;
    quint64 FailedAccepts_ = 0;  // since accepting last worked; logged once per pause run
    bool Stopped_ = false;
};
