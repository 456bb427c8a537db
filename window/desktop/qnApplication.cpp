// SPDX-License-Identifier: MIT
#include "qnApplication.h"

#include "qnAppHook.h"
#include "qnSignalPipe.h"

#include <csignal>
#include <exception>

// Sends exceptions from event handlers to the hook and termination signals to a replaceable
// callback.
TqnApplication::TqnApplication(int& Argc, char** Argv) : QApplication(Argc, Argv) {}

// The signals go back to their default action while the application still exists.
TqnApplication::~TqnApplication() { delete SignalPipe_; }

bool TqnApplication::notify(QObject* Receiver, QEvent* Event)
{
    try {
        return QApplication::notify(Receiver, Event);
    } catch (...) {
        // Called inside the catch block, since std::current_exception gives null once the handler
        // is left.
        qnAppHook::HandleException(std::current_exception());
        return false;
    }
}

void TqnApplication::CloseOnSignals(std::function<void()> OnSignal)
{
    OnSignal_ = std::move(OnSignal);
    // A later call only replaces the callback: the one pipe's handler reads OnSignal_ when a
    // signal comes.
    if (SignalPipe_) return;
    SignalPipe_ = new TqnSignalPipe({SIGTERM, SIGINT, SIGHUP}, [this](int) {
        if (OnSignal_) OnSignal_();
    });
}
