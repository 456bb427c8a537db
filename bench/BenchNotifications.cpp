// SPDX-License-Identifier: MIT
#include "BenchNotifications.h"

#include <QDBusError>
#include <QFile>

#include <cstdio>

namespace bench {

QStringList NotificationService::GetCapabilities()
{
    return {QStringLiteral("body"), QStringLiteral("body-markup"), QStringLiteral("actions")};
}

// The unused parameters must stay: Qt derives the slot's D-Bus signature from them, and callers'
// arguments have to match it.
uint NotificationService::Notify(const QString&, uint ReplacesId, const QString&, const QString& Summary,
                                 const QString&, const QStringList&, const QVariantMap&, int)
{
    // At is the moment the slot runs, so any wait in the event loop of the object's thread is
    // included.
    Calls.push_back({std::chrono::steady_clock::now(), Summary, ReplacesId});
    // A replacement keeps its id, and a new one gets the next number, counted before use so that
    // ids start at 1. Calls replacing 0, 0 and 1 return 1, 2 and 1.
    return ReplacesId ? ReplacesId : ++Next_;
}

void NotificationService::CloseNotification(uint) {}

// Qt sends the return value first and the reference parameters after it, so the reply carries four
// strings.
QString NotificationService::GetServerInformation(QString& Vendor, QString& Version, QString& SpecVersion)
{
    Vendor = QStringLiteral("bench");
    Version = QStringLiteral("1");
    SpecVersion = QStringLiteral("1.2");
    return QStringLiteral("bench");
}

bool StartPrivateSessionBus(QProcess& Daemon, QTemporaryDir& Dir)
{
    // The configuration and the bus socket both live in Dir, so Dir has to outlast the daemon.
    const QString config = Dir.filePath(QStringLiteral("bus.conf"));
    QFile f(config);
    if (!f.open(QIODevice::WriteOnly)) return false;
    f.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig><type>session</type><listen>unix:dir=" +
            Dir.path().toLocal8Bit() +
            "</listen>\n<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
            "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    // Closing writes out the buffered text before the daemon reads the file.
    f.close();
    Daemon.start(QStringLiteral("dbus-daemon"),
                 {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (!Daemon.waitForStarted(20000)) return false;
    // Waits for a whole line so that a partly received address is never used. The 20 s limit
    // applies to each wait for output, not to the loop as a whole.
    while (!Daemon.canReadLine())
        if (!Daemon.waitForReadyRead(20000)) return false;
    qputenv("DBUS_SESSION_BUS_ADDRESS", Daemon.readLine().trimmed());
    return true;
}

bool Serve(NotificationService& Service)
{
    // A connection under its own name is separate from the default session connection, so calls
    // made over that one travel through the daemon.
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                                        QStringLiteral("bench-notifications"));
    if (!bus.isConnected()) {
        std::fprintf(stderr, "notification service: %s\n", qPrintable(bus.lastError().message()));
        return false;
    }
    // The object is registered before the name, so a client that sees the name appear can call it
    // at once.
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &Service,
                            QDBusConnection::ExportAllSlots)) {
        std::fprintf(stderr, "notification service: the object is not served\n");
        return false;
    }
    if (!bus.registerService(QStringLiteral("org.freedesktop.Notifications"))) {
        std::fprintf(stderr, "notification service: %s\n", qPrintable(bus.lastError().message()));
        return false;
    }
    return true;
}

}  // namespace bench
