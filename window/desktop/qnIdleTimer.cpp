// SPDX-License-Identifier: MIT
#include "qnIdleTimer.h"

#include "qnClock.h"

#include <QCoreApplication>
#include <QTimerEvent>

#include <algorithm>
#include <cmath>

TqnIdleTimer::TqnIdleTimer(QTimer& Tick, std::function<double()> NextDue, QObject* Parent)
    : QObject(Parent), Tick_(Tick), NextDue_(std::move(NextDue))
{
    WakeUp_.setSingleShot(true);
    // A coarse timer may fire a twentieth early or late: a keep-alive due after 60 s would
    // come up to 3 s late.
    WakeUp_.setTimerType(Qt::PreciseTimer);
    connect(&WakeUp_, &QTimer::timeout, this, [this] { Wake(); });
    ClockListener_ = qnClock::AddJumpListener([this] { Wake(); });
}

TqnIdleTimer::~TqnIdleTimer() { qnClock::RemoveJumpListener(ClockListener_); }

void TqnIdleTimer::Wake()
{
    if (Stopped_ || Tick_.isActive()) return;
    Tick_.start();
    // The first tick comes at once (at the next pass of the event loop), as the timer's own
    // event: a line that arrives in the idle window is shown without waiting one interval.
    QCoreApplication::postEvent(&Tick_, new QTimerEvent(Tick_.timerId()));
}

void TqnIdleTimer::TickDone()
{
    if (Stopped_) return;
    const double due = NextDue_();
    const double now = qnClock::Now();
    if (due <= now) {
        WakeUp_.stop();
        return;  // work waits: the next tick comes at the interval
    }
    Tick_.stop();
    if (std::isinf(due)) {
        WakeUp_.stop();
        return;
    }
    // One millisecond more: the client acts only once its moment has passed.
    const double ms = std::ceil((due - now) * 86400.0 * 1000.0) + 1;
    WakeUp_.start(static_cast<int>(std::min(ms, double(MaxWaitMs))));
}

void TqnIdleTimer::Stop()
{
    Stopped_ = true;
    Tick_.stop();
    WakeUp_.stop();
}
