// SPDX-License-Identifier: MIT
// The program's application object: what escapes an event handler goes to the exception
// hook, and the program goes on.
#pragma once

#include <QApplication>

#include <functional>

class TqnSignalPipe;

class TqnApplication : public QApplication {
public:
    TqnApplication(int& Argc, char** Argv);
    ~TqnApplication() override;
    bool notify(QObject* Receiver, QEvent* Event) override;

    // SIGTERM, SIGINT and SIGHUP call OnSignal from the event loop (the window closes the
    // way the user would close it, so its settings are saved) instead of killing the program.
    void CloseOnSignals(std::function<void()> OnSignal);

private:
    TqnSignalPipe* SignalPipe_ = nullptr;
    std::function<void()> OnSignal_;
};
