#include "qnlApplication.h"

#include "qnAppHook.h"

#include <exception>

TqnApplication::TqnApplication(int& Argc, char** Argv) : QApplication(Argc, Argv) {}

bool TqnApplication::notify(QObject* Receiver, QEvent* Event)
{
    try {
        return QApplication::notify(Receiver, Event);
    } catch (...) {
        qnAppHook::HandleException(std::current_exception());
        return false;
    }
}
