// SPDX-License-Identifier: MIT
#include "qnSignalPipe.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {
// The pipe the handler writes to: a signal handler may only do async-signal-safe work.
int SignalPipe[2] = {-1, -1};

extern "C" void OnCaughtSignal(int Signal)
{
    const char byte = static_cast<char>(Signal);
    [[maybe_unused]] const ssize_t n = ::write(SignalPipe[1], &byte, 1);
}
}  // namespace

TqnSignalPipe::TqnSignalPipe(std::initializer_list<int> Signals, std::function<void(int)> OnSignal,
                             QObject* Parent)
    : QObject(Parent), Signals_(Signals), OnSignal_(std::move(OnSignal))
{
    if (SignalPipe[0] != -1) return;  // another object already owns the pipe
    if (::pipe2(SignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        SignalPipe[0] = SignalPipe[1] = -1;
        return;
    }
    Notifier_ = new QSocketNotifier(SignalPipe[0], QSocketNotifier::Read, this);
    connect(Notifier_, &QSocketNotifier::activated, this, [this] {
        // Several signals before the loop comes round make one call, for the first of them.
        char buffer[16];
        int first = 0;
        for (ssize_t n; (n = ::read(SignalPipe[0], buffer, sizeof buffer)) > 0;)
            if (first == 0) first = static_cast<unsigned char>(buffer[0]);
        if (first != 0 && OnSignal_) OnSignal_(first);
    });
    struct sigaction action = {};
    action.sa_handler = OnCaughtSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    Active_ = true;
    for (int s : Signals_) Active_ = ::sigaction(s, &action, nullptr) == 0 && Active_;
}

TqnSignalPipe::~TqnSignalPipe()
{
    if (!Notifier_) return;
    for (int s : Signals_) std::signal(s, SIG_DFL);
    delete Notifier_;
    ::close(SignalPipe[0]);
    ::close(SignalPipe[1]);
    SignalPipe[0] = SignalPipe[1] = -1;
}
