/*
 * Keeps the program running when an event handler throws, and turns termination signals into a
 * call made from the event loop. The signal handler only writes a byte to a pipe; a notifier on
 * the read end then calls the stored function, where ordinary code may run. A later CloseOnSignals
 * replaces that function and keeps the pipe.
 */
#include "qnlApplication.h"

#include "qnAppHook.h"

#include <QSocketNotifier>

#include <csignal>
#include <exception>
#include <fcntl.h>
#include <unistd.h>

namespace {
// The write end of the self-pipe: a signal handler may only write a byte.
int SignalPipe[2] = {-1, -1};

extern "C" void OnTerminationSignal(int Signal)
{
    const char byte = static_cast<char>(Signal);
    [[maybe_unused]] const ssize_t n = ::write(SignalPipe[1], &byte, 1);
}
} // namespace

TqnApplication::TqnApplication(int& Argc, char** Argv) : QApplication(Argc, Argv) {}

TqnApplication::~TqnApplication()
{
    if (SignalNotifier_) {
        // The default actions return before the pipe closes, so that no handler writes to a closed
        // descriptor.
        for (int s : {SIGTERM, SIGINT, SIGHUP}) std::signal(s, SIG_DFL);
        ::close(SignalPipe[0]);
        ::close(SignalPipe[1]);
    }
}

bool TqnApplication::notify(QObject* Receiver, QEvent* Event)
{
    try {
        return QApplication::notify(Receiver, Event);
    } catch (...) {
        qnAppHook::HandleException(std::current_exception());
        return false;
    }
}

void TqnApplication::CloseOnSignals(std::function<void()> OnSignal)
{
    OnSignal_ = std::move(OnSignal);
    if (SignalNotifier_) return;
    if (::pipe2(SignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    SignalNotifier_ = new QSocketNotifier(SignalPipe[0], QSocketNotifier::Read, this);
    connect(SignalNotifier_, &QSocketNotifier::activated, this, [this] {
        char buffer[16];
        // The non-blocking read ends the loop once the pipe is empty; signals that gathered
        // meanwhile make one call.
        while (::read(SignalPipe[0], buffer, sizeof buffer) > 0) {
        }
        if (OnSignal_) OnSignal_();
    });
    struct sigaction action = {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int s : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(s, &action, nullptr);
}
