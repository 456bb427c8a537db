// SPDX-License-Identifier: MIT
// Termination signals (SIGTERM, SIGINT, ...) turned into a call from the event loop: the
// signal handler only writes the signal's number to a pipe, which the event loop watches.
// The client program and the demo server both stop this way.
#pragma once

#include <QObject>

#include <functional>
#include <initializer_list>
#include <vector>

class QSocketNotifier;

class TqnSignalPipe : public QObject {
public:
    // Catches Signals; OnSignal then runs from the event loop with the number of the first
    // signal that arrived since the last call. One object at a time (the handler's pipe is
    // process-wide); Active() is false when the pipe or a handler could not be set up.
    TqnSignalPipe(std::initializer_list<int> Signals, std::function<void(int)> OnSignal,
                  QObject* Parent = nullptr);
    // Gives the signals back to their default action.
    ~TqnSignalPipe() override;

    bool Active() const { return Active_; }

private:
    std::vector<int> Signals_;
    std::function<void(int)> OnSignal_;
    QSocketNotifier* Notifier_ = nullptr;
    bool Active_ = false;
};
