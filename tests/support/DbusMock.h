// SPDX-License-Identifier: MIT
// A system service as python3-dbusmock's template plays it (logind, networkmanager), on a bus
// of the test's own that the program takes for its system bus (DBUS_SYSTEM_BUS_ADDRESS).
// Header-only.
#pragma once

#include "ChildProcess.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QProcess>
#include <QTest>

class DbusMock {
public:
    static constexpr int WaitMs = 20000;

    ~DbusMock() { Stop(); }

    // Starts Template on the bus at Address (owning Service there); false when it does not come.
    bool Start(const QString& Address, const QString& Template, const QString& Service)
    {
        Bus = QDBusConnection::connectToBus(Address, QStringLiteral("mock-") + Template);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), Address);
        Proc.setProcessEnvironment(env);
        Proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        EndWithTheTest(Proc);
        // Debian's python3 and its python3-dbusmock, whatever python3 comes first on the path.
        Proc.start(QStringLiteral("/usr/bin/python3"),
                   {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--system"),
                    QStringLiteral("--template"), Template});
        if (!Proc.waitForStarted(WaitMs)) return false;
        return QTest::qWaitFor(
            [&] { return Bus.interface() && Bus.interface()->isServiceRegistered(Service).value(); }, WaitMs);
    }

    void Stop()
    {
        if (Proc.state() == QProcess::NotRunning) return;
        Proc.terminate();
        if (!Proc.waitForFinished(5000)) Proc.kill();
        Proc.waitForFinished(5000);
    }

    // Calls Method of Interface on Path of Service, waiting for the answer.
    QDBusMessage Call(const QString& Service, const QString& Path, const QString& Interface,
                      const QString& Method, const QVariantList& Args = {})
    {
        QDBusMessage m = QDBusMessage::createMethodCall(Service, Path, Interface, Method);
        m.setArguments(Args);
        return Bus.call(m, QDBus::Block, WaitMs);
    }

    QProcess Proc;
    QDBusConnection Bus{QString()};
};
