// The program's application object: what escapes an event handler goes to the exception
// hook, and the program goes on.
#pragma once

#include <QApplication>

class TqnApplication : public QApplication {
public:
    TqnApplication(int& Argc, char** Argv);
    bool notify(QObject* Receiver, QEvent* Event) override;
};
