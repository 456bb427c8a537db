// SPDX-License-Identifier: MIT
// The computer's sleep, as logind announces it on the system bus: PrepareForSleep(true) before
// it sleeps, PrepareForSleep(false) after it woke. While it listens it holds a delay lock
// (logind's "delay" inhibitor), so that the owner has a moment to close its connection cleanly
// before the sleep; Release gives it back, and the lock is taken again after the wake. Without
// a system bus or without logind nothing is announced and nothing is held.
#pragma once

#include <QDBusUnixFileDescriptor>
#include <QObject>

class TqnSleepWatcher : public QObject {
    Q_OBJECT
public:
    // Connects to the system bus (DBUS_SYSTEM_BUS_ADDRESS, else the system's) and listens.
    explicit TqnSleepWatcher(QObject* Parent = nullptr);

    // Listening to logind's announcements.
    bool Active() const { return Active_; }
    // A delay lock is held.
    bool Holding() const { return Lock_.isValid(); }
    // The owner is ready for the sleep: the delay lock goes, so the sleep need not wait.
    void Release();

    static constexpr const char* Service = "org.freedesktop.login1";
    static constexpr const char* Path = "/org/freedesktop/login1";
    static constexpr const char* Interface = "org.freedesktop.login1.Manager";

signals:
    void GoingToSleep();
    void WokeUp();
    // The delay lock has been taken (for the tests and the benchmark: the first one marks that
    // the watcher is ready).
    void Held();

private slots:
    void PrepareForSleep(bool Sleeping);

private:
    void Hold();

    bool Active_ = false;
    bool Asking_ = false;
    QDBusUnixFileDescriptor Lock_;
};
