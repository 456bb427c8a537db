// One client connection of the demo bot server: the login conversation, the bots of the
// account, and the output pacing that keeps one greedy or slow client from starving the rest.
#pragma once

#include "DemoAccounts.h"

#include <QByteArray>
#include <QObject>

#include <deque>
#include <functional>
#include <map>

class QTcpSocket;

class DemoSession : public QObject {
    Q_OBJECT
public:
    // A received line longer than this, in bytes without its line break, is dropped.
    static constexpr qsizetype MaxLineBytes = 64 * 1024;

    // Takes ownership of Socket and sends the first prompt at once.
    DemoSession(QTcpSocket* Socket, quint64 Id, const DemoAccounts& Accounts, QObject* Parent = nullptr);
    ~DemoSession() override;

    // Drops the connection without waiting for unsent output.
    void Abort();

signals:
    // The connection has ended; the session deletes itself later.
    void Closed();

private:
    enum class State { WaitLogin, WaitPassword, Online, Closing, Gone };
    // Appends the next piece of a long answer to Out; true when the answer is complete.
    using Job = std::function<bool(QByteArray& Out)>;

    void OnReadyRead();
    void OnBytesWritten();
    void OnDisconnected();

    bool Paused() const;
    void ProcessInput();
    void ConsumePending();
    void AppendToLine(const char* Data, qsizetype Size);
    void Pump();
    void StartJob(Job Task);

    void HandleLine(const QByteArray& Line);
    void HandleLogin(const QByteArray& Line);
    void HandlePassword(const QByteArray& Line);
    void HandleMessage(const QByteArray& Line);
    void HandleAdmin(const QByteArray& Text);

    void SendLine(const QByteArray& Line);
    void SendRaw(const QByteArray& Bytes);
    void Log(const QByteArray& Text) const;
    void AddBot(const QByteArray& Name);
    void RemoveBot(const QByteArray& Name);
    QByteArray MaskedForLog(const QByteArray& Line) const;

    QTcpSocket* Socket_;
    const quint64 Id_;
    const DemoAccounts& Accounts_;
    State State_ = State::WaitLogin;
    QByteArray LoginName_;
    DemoAccount Account_;
    std::map<QByteArray, QByteArray> Bots_; // lower-case name -> name as announced

    QByteArray Pending_;       // bytes read from the socket and not yet consumed
    qsizetype PendingPos_ = 0;
    QByteArray Line_;          // the line being received, without its break
    bool AfterCR_ = false;     // an LF right after a CR ends no second line
    bool Dropping_ = false;    // skipping the rest of an over-long line
    bool InInput_ = false;
    bool InPump_ = false;
    std::deque<Job> Jobs_;
};
