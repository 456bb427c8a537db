// SPDX-License-Identifier: MIT
// One client connection of the demo bot server: the login conversation, the bots of the
// account, and the output pacing that keeps one greedy or slow client from starving the rest.
#pragma once

#include "DemoAccounts.h"

#include <QByteArray>
#include <QObject>

#include <deque>
#include <functional>
#include <set>

class QTcpSocket;
struct TqnMessageLine;

class DemoSession : public QObject {
    Q_OBJECT
public:
    // A received line longer than this, in bytes without its line break, is dropped.
    static constexpr qsizetype MaxLineBytes = 64 * 1024;
    // What one connection's bot list may hold, so that a client cannot make the server grow
    // without end: at most MaxBots bots (the account's included) of at most MaxBotNameBytes
    // bytes each, some 40 MB at worst, freed with the session. Longer names can still be
    // sent with "raw"; they are not kept.
    static constexpr qsizetype MaxBots = 100'000;
    static constexpr qsizetype MaxBotNameBytes = 256;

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

    // One admin command: its word, its arguments for the help and usage texts, what it does.
    struct AdminArgs;
    struct AdminCommand {
        const char* Word;
        const char* Args;  // "" for none
        const char* Help;
        void (DemoSession::*Run)(const AdminCommand& Command, const AdminArgs& Args);
    };
    static const AdminCommand AdminCommands[];
    void AdminSay(const QByteArray& Text);
    void AdminUsage(const AdminCommand& Command, const QByteArray& Ranges = {});
    void AdminHelp(const AdminCommand& Command, const AdminArgs& Args);
    void AdminSend(const AdminCommand& Command, const AdminArgs& Args);
    void AdminOnline(const AdminCommand& Command, const AdminArgs& Args);
    void AdminFlood(const AdminCommand& Command, const AdminArgs& Args);
    void AdminFloodBots(const AdminCommand& Command, const AdminArgs& Args);
    void AdminChurn(const AdminCommand& Command, const AdminArgs& Args);
    void AdminLater(const AdminCommand& Command, const AdminArgs& Args);
    void AdminNoBreak(const AdminCommand& Command, const AdminArgs& Args);
    void AdminClose(const AdminCommand& Command, const AdminArgs& Args);

    void SendLine(const QByteArray& Line);
    void SendRaw(const QByteArray& Bytes);
    void Log(const QByteArray& Text);
    // Logs a received line as Shown makes it, or counts it when it repeats the line before;
    // a Secret line (shown masked) is never folded into the line before or the one after.
    void LogReceived(const QByteArray& Line, const std::function<QByteArray()>& Shown, bool Secret = false);
    void FlushRepeats();
    bool AddBot(const QByteArray& Name);
    void RemoveBot(const QByteArray& Name);
    QByteArray MaskedForLog(const QByteArray& Line, const TqnMessageLine& M) const;

    // Bytes given to the socket that the system has not taken yet.
    qint64 Unsent() const;
    QTcpSocket* Socket_;
    const quint64 Id_;
    const DemoAccounts& Accounts_;
    State State_ = State::WaitLogin;
    QByteArray LoginName_;
    DemoAccount Account_;
    // ASCII letters compare without regard to case, as bot names do.
    struct NameLess {
        bool operator()(const QByteArray& A, const QByteArray& B) const;
    };
    std::set<QByteArray, NameLess> Bots_;  // the names as announced

    // The log shows a received line once: the same line again (any blank line after a blank
    // one) is only counted, and the count is written before the session's next log line.
    QByteArray LastReceived_;  // shares the line's bytes; null before the first line
    qint64 Repeats_ = 0;

    QByteArray Pending_;  // bytes read from the socket and not yet consumed
    qsizetype PendingPos_ = 0;
    QByteArray Line_;        // the line being received, without its break
    bool AfterCR_ = false;   // an LF right after a CR ends no second line
    bool Dropping_ = false;  // skipping the rest of an over-long line
    bool InInput_ = false;
    bool InPump_ = false;
    std::deque<Job> Jobs_;
    int Waiting_ = 0;  // lines "later" holds back
};
