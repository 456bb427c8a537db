// SPDX-License-Identifier: MIT
// A notification service for the benchmarks: a bus of the benchmark's own (dbus-daemon) and,
// on a connection of its own, an object that answers as org.freedesktop.Notifications does
// and notes when each Notify call came, for the notification rate under a flood.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantMap>

#include <chrono>
#include <vector>

namespace bench {

class NotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Call {
        std::chrono::steady_clock::time_point At;
        QString Summary;
        uint ReplacesId;
    };
    std::vector<Call> Calls;

public slots:
    QStringList GetCapabilities();
    uint Notify(const QString& AppName, uint ReplacesId, const QString& AppIcon, const QString& Summary,
                const QString& Body, const QStringList& Actions, const QVariantMap& Hints, int Timeout);
    void CloseNotification(uint Id);
    QString GetServerInformation(QString& Vendor, QString& Version, QString& SpecVersion);

private:
    uint Next_ = 0;
};

// Starts dbus-daemon and points this process's session bus at it; call before anything uses
// the session bus. False when the daemon does not start.
bool StartPrivateSessionBus(QProcess& Daemon, QTemporaryDir& Dir);
// Serves Service on the session bus under the service's name; false when it cannot.
bool Serve(NotificationService& Service);

}  // namespace bench
