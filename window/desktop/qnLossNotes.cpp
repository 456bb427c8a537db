// SPDX-License-Identifier: MIT
#include "qnLossNotes.h"

// Turns losses and restores, timed by the caller's clock, into display lines; an empty string
// means nothing to show.
QString TqnLossNotes::LostLine(const QString& Why)
{
    return QStringLiteral("Connection lost: ") + Why + QStringLiteral(". Connecting again...");
}

QString TqnLossNotes::Lost(const QString& Why, qint64 NowMs)
{
    if (Restoring_) return {};  // a try that failed: the loss was said
    Restoring_ = true;
    // After a restore at 10000, a loss at 14999 stays silent; one at 15000 is said.
    if (RestoredAtMs_ >= 0 && NowMs - RestoredAtMs_ < BurstMs) {
        Silent_ = true;
        SilentWhy_ = Why;
        SilentAtMs_ = NowMs;
        return {};
    }
    return LostLine(Why);
}

QString TqnLossNotes::Restored(qint64 NowMs)
{
    if (!Restoring_) return {};
    Restoring_ = false;
    RestoredAtMs_ = NowMs;
    if (Silent_) {
        // The loss was never said, so neither is its restore.
        Silent_ = false;
        return {};
    }
    return QStringLiteral("Connected again.");
}

QString TqnLossNotes::Pending(qint64 NowMs)
{
    if (!Silent_ || NowMs - SilentAtMs_ < BurstMs) return {};
    // Restoring_ stays set, so the next Restored completes the pair.
    Silent_ = false;
    RestoredAtMs_ = -1;
    return LostLine(SilentWhy_);
}

void TqnLossNotes::Cancel()
{
    Restoring_ = false;
    Silent_ = false;
    RestoredAtMs_ = -1;
}
