// SPDX-License-Identifier: MIT
// The program: the application object with its exception hook, the one window, the
// message loop until the window closes.
#include "qnApplication.h"
#include "qnInstance.h"
#include "qnSessionBus.h"
#include "qnlCommandLine.h"
#include "untQnlClientU.h"

#include <QFileInfo>
#include <QStyleFactory>

#include <cstdio>

int main(int argc, char** argv)
{
    qnlCommandLine::AnswerWithoutWindow(argc, argv);
    qnlCommandLine::ForgetKeyWithoutWindow(argc, argv, QStringLiteral(QNL_INSTALL_BINDIR));
    // Before the application object: Qt's first calls on the bus wait for it on this thread.
    if (qnSessionBus::GuardSessionBus() == qnSessionBus::TBusState::Silent)
        std::fprintf(stderr, "qnlClientU: the session bus does not answer; running without it "
                             "(no screen reader, no keyring)\n");
    TqnApplication application(argc, argv);
    QString settings;
    QString error;
    if (!qnlCommandLine::SettingsOption(QCoreApplication::arguments(), &settings, &error)) {
        std::fprintf(stderr, "qnlClientU: %s (try --help)\n", qPrintable(error));
        return 2;
    }
    if (settings.isEmpty()) {
        const QString program = QCoreApplication::applicationFilePath();
        settings = qnlCommandLine::DefaultSettingsPath(program, QStringLiteral(QNL_INSTALL_BINDIR),
                                                       qnlCommandLine::UserConfigFolder());
        // The user's configuration folder is made when it is first needed; a failure to make
        // it shows as the settings file that cannot be written.
        if (settings != TfrmQnlClientU::IniPathFor(program))
            qnlCommandLine::MakePrivateFolder(QFileInfo(settings).path());
    }
    // One client per settings file: a second start brings the first window forward and ends.
    TqnInstance instance;
    if (!instance.Claim(settings)) {
        if (TqnInstance::Ask(settings, TqnInstance::RaiseRequest(TqnInstance::ActivationToken()))) return 0;
        std::fprintf(stderr, "qnlClientU: a client with the settings file %s runs and does not answer\n",
                     qPrintable(settings));
        return 1;
    }
    // One look on every desktop, so that the fixed layout fits.
    if (QStyle* style = QStyleFactory::create(QStringLiteral("Fusion"))) QApplication::setStyle(style);
    // A termination request closes the window as a user would, so the settings are saved
    // once; a failure goes to standard error, as no one may be there to close a box.
    // Installed before the window exists: a request that comes while it is being created
    // (a box at start runs the event loop) reaches it there.
    application.CloseOnSignals([] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* window = qobject_cast<TfrmQnlClientU*>(w)) window->Terminate();
    });
    int result = 0;
    {
        TfrmQnlClientU frmQnlClientU(settings);
        if (frmQnlClientU.Terminating()) return frmQnlClientU.TerminationFailed() ? 1 : 0;
        QObject::connect(&frmQnlClientU, &TfrmQnlClientU::Closed, &application, &QCoreApplication::quit,
                         Qt::QueuedConnection);
        frmQnlClientU.ServeOtherStarts(instance);
        if (qnlCommandLine::Minimized(QCoreApplication::arguments()))
            frmQnlClientU.showMinimized();
        else
            frmQnlClientU.show();
        result = TqnApplication::exec();
        if (frmQnlClientU.TerminationFailed()) result = 1;
    }
    return result;
}
