// SPDX-License-Identifier: MIT
#include "qnSleepWatcher.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

TqnSleepWatcher::TqnSleepWatcher(QObject* Parent) : QObject(Parent)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) return;
    // The slot is found by its text signature, so its name and bool argument must match. When the
    // subscription fails, Active_ stays false and no lock is asked for.
    Active_ =
        bus.connect(QString::fromLatin1(Service), QString::fromLatin1(Path), QString::fromLatin1(Interface),
                    QStringLiteral("PrepareForSleep"), this, SLOT(PrepareForSleep(bool)));
    if (Active_) Hold();
}

void TqnSleepWatcher::Hold()
{
    // One lock at a time: Asking_ covers the span until the reply arrives, and the handler clears
    // it on failure too, so the next wake can ask again.
    if (Asking_ || Lock_.isValid()) return;
    Asking_ = true;
    QDBusMessage call =
        QDBusMessage::createMethodCall(QString::fromLatin1(Service), QString::fromLatin1(Path),
                                       QString::fromLatin1(Interface), QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep") << QStringLiteral("qnlClientU")
         << QStringLiteral("Closing the chat connection cleanly") << QStringLiteral("delay");
    // Asked without waiting: a logind that does not answer holds nothing up.
    auto* pending = new QDBusPendingCallWatcher(QDBusConnection::systemBus().asyncCall(call), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* Call) {
        Call->deleteLater();
        Asking_ = false;
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *Call;
        if (reply.isError() || !reply.value().isValid()) return;
        Lock_ = reply.value();
        emit Held();
    });
}

// The lock lasts while its descriptor is open, so putting an empty one in its place ends it;
// without a lock this changes nothing.
void TqnSleepWatcher::Release() { Lock_ = QDBusUnixFileDescriptor(); }

void TqnSleepWatcher::PrepareForSleep(bool Sleeping)
{
    if (Sleeping) {
        // Directly connected slots run to their end inside this emit, while the lock is still
        // held.
        emit GoingToSleep();
        // Whatever the owner did, the sleep is not held up any longer.
        Release();
    } else {
        Hold();
        emit WokeUp();
    }
}
