// SPDX-License-Identifier: MIT
// Keeps the window's timer (Timer1) running only while a tick has work. After each tick it
// asks when the next work is due: due now, the timer ticks on at its interval; due later,
// the timer stops and a single-shot wake-up is set to that moment (the keep-alive, the
// scheduler's next try, the grace of a held remainder); never, the timer just stops. Wake
// ticks at once and starts the timer again: the client calls it when it posts an event or
// receives bytes, and the clock's listeners when a fake clock is set forward. An idle window
// thus wakes up only at its deadlines, instead of at every tick.
#pragma once

#include <QObject>
#include <QTimer>

#include <functional>

class TqnIdleTimer : public QObject {
    Q_OBJECT
public:
    // Tick is the timer to drive (its interval is kept); NextDue gives the next moment of
    // work on the core clock (days): 0 or the past for now, infinity for none.
    TqnIdleTimer(QTimer& Tick, std::function<double()> NextDue, QObject* Parent = nullptr);
    ~TqnIdleTimer() override;

    // Work has come: the timer runs, its first tick at once and the next after one interval.
    void Wake();
    // After a tick: stop the timer unless work is due now, and set the wake-up.
    void TickDone();
    // No more ticks and no wake-ups (the window is closing).
    void Stop();

    // The single-shot timer set to the next deadline (inactive when none is known).
    const QTimer& WakeUp() const { return WakeUp_; }

    // The longest single wait, in milliseconds: a later deadline is looked at again then.
    static constexpr int MaxWaitMs = 60 * 60 * 1000;

private:
    QTimer& Tick_;
    QTimer WakeUp_;
    std::function<double()> NextDue_;
    int ClockListener_ = 0;
    bool Stopped_ = false;
};
