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
    int result = 0;
    {
        TfrmQnlClientU frmQnlClientU;
        QObject::connect(&frmQnlClientU, &TfrmQnlClientU::Closed, &application,
                         &QCoreApplication::quit, Qt::QueuedConnection);
        // A termination request closes the window as the user would: the settings are saved.
        application.CloseOnSignals([&frmQnlClientU] { frmQnlClientU.close(); });
        frmQnlClientU.show();
        result = TqnApplication::exec();
    }
    return result;
}
