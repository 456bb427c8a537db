// The program: the application object with its exception hook, the one window, the
// message loop until the window closes.
#include "qnlApplication.h"
#include "untQnlClientU.h"

#include <QStyleFactory>

int main(int argc, char** argv)
{
    TqnApplication application(argc, argv);
    // One look on every desktop, so that the fixed layout fits.
    if (QStyle* style = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(style);
    // A termination request closes the window as a user would, so the settings are saved.
    // Installed before the window exists: a request that comes while it is being created
    // waits in the event loop for it.
    application.CloseOnSignals([] { QApplication::closeAllWindows(); });
    int result = 0;
    {
        TfrmQnlClientU frmQnlClientU;
        QObject::connect(&frmQnlClientU, &TfrmQnlClientU::Closed, &application,
                         &QCoreApplication::quit, Qt::QueuedConnection);
        frmQnlClientU.show();
        result = TqnApplication::exec();
    }
    return result;
}
