// SPDX-License-Identifier: MIT
// One client per settings file. The first start with a file holds a lock beside a local socket
// in the user's runtime folder ($XDG_RUNTIME_DIR), both named by a hash of the file's canonical
// path; a later start with the same file finds the lock held, asks the running client through
// the socket to come forward (with the activation token its desktop gave the new process) and
// ends. The lock is the kernel's (flock), so a client that crashed leaves no lock behind, and
// its socket is replaced by the next start. Needs no session bus.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QLocalServer;
class QWidget;

class TqnInstance : public QObject {
    Q_OBJECT
public:
    explicit TqnInstance(QObject* Parent = nullptr);
    ~TqnInstance() override;

    // The socket's path for SettingsPath: "<runtime folder>/qnlClientU-<hash>.socket"; the
    // lock's is the same with ".lock".
    static QString SocketPath(const QString& SettingsPath);

    // Becomes the one client for SettingsPath: takes the lock and listens (the socket mode
    // 0600). False when another client holds the lock (or the lock cannot be had).
    bool Claim(const QString& SettingsPath);
    // Hands Request (a line: Raise or ForgetKey with its argument) to the client that holds
    // SettingsPath's lock, waiting at most WaitMs for its answer. True when it answered.
    static bool Ask(const QString& SettingsPath, const QByteArray& Request, int WaitMs = AnswerWaitMs);

    // The requests, one line each.
    static QByteArray RaiseRequest(const QByteArray& ActivationToken);
    static QByteArray ForgetKeyRequest(const QString& HostPort);

    // The token the desktop gave this process to bring a window forward: XDG_ACTIVATION_TOKEN
    // (Wayland), else DESKTOP_STARTUP_ID (X11); empty without one.
    static QByteArray ActivationToken();
    // Brings Window forward (shown, raised, activated) with Token where the platform takes one.
    static void BringForward(QWidget* Window, const QByteArray& Token);

    // A second start ends within a second: the running client answers within milliseconds,
    // and this is what is left of the second after the new process has started.
    static constexpr int AnswerWaitMs = 800;
    // The longest request line taken: a token is some dozens of bytes, a HOST:PORT at most a
    // name of 253 and a port.
    static constexpr int MaxRequestBytes = 4096;

signals:
    void Raise(const QByteArray& ActivationToken);
    void ForgetKey(const QString& HostPort);

private:
    void Serve();

    int LockFd_ = -1;
    QLocalServer* Server_ = nullptr;
};
