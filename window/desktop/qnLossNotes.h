// SPDX-License-Identifier: MIT
// What the display says while lost connections are restored by themselves ([Client]
// Reconnect=1): one "Connection lost" line when a connection is lost, one "Connected again"
// line when it is back, and nothing for the tries between. A loss that follows a restore
// within BurstMs belongs to the same burst: it is said only when it has not been restored
// within BurstMs of its own (Pending), so a connection that flaps shows one pair of lines, and
// one that stays down is never left under "Connected again".
#pragma once

#include <QString>

class TqnLossNotes {
public:
    // Losses this close to the last restore are one burst with it: a flapping link, a server
    // restarting, a network handing over.
    static constexpr qint64 BurstMs = 5000;

    // A connection was lost without a request of the user or the server (Why, in words): the
    // line to show now, or empty.
    QString Lost(const QString& Why, qint64 NowMs);
    // The lost connection is logged in again: the line to show now, or empty.
    QString Restored(qint64 NowMs);
    // A silent loss of a burst that has not been restored within BurstMs: its line, now due;
    // empty otherwise. The owner asks at PendingDueMs.
    QString Pending(qint64 NowMs);
    qint64 PendingDueMs() const { return Silent_ ? SilentAtMs_ + BurstMs : -1; }
    // The user or the server ended it: nothing is being restored any more.
    void Cancel();
    // A lost connection is waiting to be restored.
    bool Restoring() const { return Restoring_; }

private:
    static QString LostLine(const QString& Why);

    bool Restoring_ = false;
    bool Silent_ = false;  // a loss of the burst not said yet
    QString SilentWhy_;
    qint64 SilentAtMs_ = 0;
    qint64 RestoredAtMs_ = -1;  // the last restore that was said or belonged to a said burst
};
