// SPDX-License-Identifier: MIT
// A scriptable server for tests: listens on 127.0.0.1 (a free port), accepts any number of
// connections, records what each one receives, answers received lines by a script, and
// can close or reset a connection on demand. Nothing leaves the machine.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>
#include <memory>

// Runs the event loop until Condition is true or TimeoutMs has passed; returns Condition().
bool WaitUntil(const std::function<bool()>& Condition, int TimeoutMs = 5000);

class TestPeer : public QObject {
    Q_OBJECT
public:
    explicit TestPeer(QObject* Parent = nullptr);
    ~TestPeer() override;

    // Before Listen: speaks TLS with Config (QSslServer); what a connection receives is then
    // what came through TLS, and a connection counts once its handshake is done.
    void UseTls(const QSslConfiguration& Config);
    // TLS handshakes begun, and those that failed, on the server's side.
    int HandshakesStarted() const { return HandshakesStarted_; }
    int HandshakesFailed() const { return HandshakesFailed_; }

    // Starts listening on 127.0.0.1; returns the port (0 on failure).
    quint16 Listen();
    // Starts listening on a local Address (::1, 127.0.0.10, ...); returns the port (0 on failure).
    quint16 ListenOn(const QHostAddress& Address);
    quint16 Port() const;
    // Stops listening (later connects are refused); open connections stay.
    void StopListening();

    // Bytes sent to every new connection as soon as it is accepted.
    void SetGreeting(const QByteArray& Bytes);
    // When a connection has received a line (ended by CR) equal to Line, Answer is sent.
    // Several answers may stand for one line; they go out in the order given.
    void AddAnswer(const QByteArray& Line, const QByteArray& Answer);
    // The usual login conversation: prompts, the protocols line and the marker.
    void ScriptLogin(const QByteArray& Login, const QByteArray& Password,
                     const QByteArray& Protocols = "user");

    bool WaitForConnection(int TimeoutMs = 5000);  // a connection beyond those already seen
    int ConnectionCount() const;
    QTcpSocket* Connection(int Index = -1) const;  // -1: the latest

    void Send(const QByteArray& Bytes, int Index = -1);
    void Close(int Index = -1);  // orderly close (FIN)
    void Reset(int Index = -1);  // connection reset (RST)

    QByteArray Received(int Index = -1) const;
    // Lines received on a connection, each without its CR.
    QList<QByteArray> ReceivedLines(int Index = -1) const;
    bool WaitForReceived(const QByteArray& Needle, int TimeoutMs = 5000, int Index = -1);
    bool WaitForDisconnected(int TimeoutMs = 5000, int Index = -1);

private:
    struct Conn {
        QPointer<QTcpSocket> Socket;
        QByteArray Received;
        qsizetype Scanned = 0;
        bool Disconnected = false;
    };
    void OnNewConnection();
    void OnReadyRead(int Index);
    int Resolve(int Index) const;

    std::unique_ptr<QTcpServer> Server_;
    int HandshakesStarted_ = 0;
    int HandshakesFailed_ = 0;
    QByteArray Greeting_;
    QList<QPair<QByteArray, QByteArray>> Answers_;
    QList<Conn> Conns_;
    int Seen_ = 0;
};
