// SPDX-License-Identifier: MIT
// The main window with real widgets: its layout, the handlers, the presentation of the
// client's events, and the real client over loopback against the test peer.
#include "FakeClock.h"
#include "Memory.h"
#include "SessionEvents.h"
#include "TestMain.h"
#include "TestPeer.h"
#include "WindowViews.h"
#include "qnAppHook.h"
#include "qnApplication.h"
#include "qnSocketError.h"
#include "qnSocket.h"
#include "untQnlClientU.h"

#include <QAccessible>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCoreApplication>
#include <QFile>
#include <QFontInfo>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <QToolButton>

#include <memory>

namespace {

const QString WelcomeText = QStringLiteral("Welcome to the quenlar user client! \n"
                                           "\n"
                                           "Connect to a quenlar server to chat with your \n"
                                           "bots.\n"
                                           "\n"
                                           "You must be registered by the server as USER \n"
                                           "and owner of these bots, and your bots must be \n"
                                           "registered there too and be online.\n"
                                           "\n"
                                           "Fill in the data boxes on the left and hit 'connect' \n"
                                           "to log in.\n"
                                           "\n"
                                           "Have a nice day :)\n");

const QString OnlineHelp =
    QStringLiteral("If your bots are online, they are listed on the left side of this panel. Select one of "
                   "them to chat to, then type your message in the lower box and press ENTER");

const QString CannotOpen = QStringLiteral("Cannot open the Client, please check your data!");

constexpr int WaitMs = 15000;  // generous: CI machines are small and loaded

QString DisplayText(const TfrmQnlClientU& w) { return w.Memo2->toPlainText(); }

QStringList Captions(const TfrmQnlClientU& w)
{
    QStringList out;
    for (int i = 0; i < w.ListView1->count(); ++i) out << w.ListView1->item(i)->text();
    return out;
}

// A typed event of the logged-in protocol, written as SessionEvents.h describes it.
void Said(TfrmQnlClientU& w, const std::string& Event) { w.ShowSession(qnlTest::SessionEvent(Event)); }

// An event written as "L|Name|Data", L being 1 for logged in; or a typed one as "@" and its
// description ("@BotSays|Mike|hi").
void Show(TfrmQnlClientU& w, const QString& Event)
{
    if (Event.startsWith(QLatin1Char('@'))) return Said(w, Event.mid(1).toStdString());
    const qsizetype a = Event.indexOf(QLatin1Char('|'));
    const qsizetype b = Event.indexOf(QLatin1Char('|'), a + 1);
    const std::string data = b < 0 ? std::string() : Event.mid(b + 1).toStdString();
    const QString name = b < 0 ? Event.mid(a + 1) : Event.mid(a + 1, b - a - 1);
    w.ShowEvent(Event.startsWith(QLatin1Char('1')), name.toStdString(), data);
}

// A line of the message phase as the client handles it: its logged-in handler, then the
// delivery (which carries out a request of the server) to the window.
void ServerLine(TfrmQnlClientU& w, const std::string& Line)
{
    w.Client->Session->HandleLine(*w.Client, Line);
    w.Client->DeliverEvents();
}

// Is the display's last line (not counting an empty one after a final line break) in view?
bool LastLineVisible(const TfrmQnlClientU& w)
{
    QTextBlock last = w.Memo2->document()->lastBlock();
    if (last.length() <= 1) last = last.previous();
    QTextCursor c(last);
    c.movePosition(QTextCursor::EndOfBlock);
    return w.Memo2->viewport()->rect().contains(w.Memo2->cursorRect(c));
}

using qnlTest::PeakRssMB;
using qnlTest::ResetPeakRss;
using qnlTest::RssMB;

// An object whose event handler throws, to reach the application's exception hook.
class Thrower : public QObject {
public:
    std::function<void()> Throw;
    bool event(QEvent* Event) override
    {
        if (Event->type() == QEvent::User) Throw();
        return QObject::event(Event);
    }
};

}  // namespace

class TestWindow : public QObject {
    Q_OBJECT

private:
    // A fresh window on a settings file of its own; boxes and links are recorded.
    std::unique_ptr<TfrmQnlClientU> MakeWindow(bool StopTimer = true)
    {
        auto w = std::make_unique<TfrmQnlClientU>(Dir_.filePath(QStringLiteral("qnlClientU.ini")));
        w->MessageBoxHook = [this](const QString& Text) { Boxes_ << Text; };
        w->UrlOpener = [this](const QUrl& Url) { Urls_ << Url; };
        if (StopTimer) w->Timer1->stop();
        return w;
    }

    // Drives the real client through the panel and the connect button until online.
    bool ConnectOnline(TfrmQnlClientU& w, TestPeer& Peer, const QByteArray& Login = "bob")
    {
        ClickConnect(w, Peer.Port(), QString::fromLatin1(Login));
        return WaitUntil([&] { return IsOnlineView(w); }, WaitMs);
    }

    QTemporaryDir Dir_;
    QStringList Boxes_;
    QList<QUrl> Urls_;

private slots:
    void init()
    {
        Boxes_.clear();
        Urls_.clear();
    }
    // Each test starts without a settings file.
    void cleanup() { QFile::remove(Dir_.filePath(QStringLiteral("qnlClientU.ini"))); }

    // ----- the form -------------------------------------------------------------------

    void layout_data();
    void layout();
    void windowAndColours();
    void fonts();
    void startState();
    void iniPathFor_data();
    void iniPathFor();
    void speedButtonGroup();
    void images();
    void listClickFocusesInput();
    void closeStopsTimer();

    // ----- the keyboard ---------------------------------------------------------------

    void tabOrder_data();
    void tabOrder();
    void firstFocus_data();
    void firstFocus();
    void returnInPanelConnects_data();
    void returnInPanelConnects();
    void buttonsByKeyboard_data();
    void buttonsByKeyboard();
    void labelMnemonics_data();
    void labelMnemonics();

    // ----- the presentation of events -------------------------------------------------

    void showEvent_data();
    void showEvent();
    void loginGrantedSwitchesToOnlineView();
    void timerSwitchesBackToOfflineView();
    void botListOrder_data();
    void botListOrder();
    void botListSelection();
    void botListKeepsRawNames();
    void botListEmptiedByLookupAndDisconnect();
    void receivedTextIsolated_data();
    void receivedTextIsolated();
    void displayStaysBounded();
    void displayFollowsOnlyNewText();
    void replacedDisplayShowsItsFirstLine();
    void appExceptionShowsQueuedEventsFirst();
    void appExceptionOtherGetsMessageBox();
    void applicationHandsEscapedExceptionsToWindow();

    // ----- input ----------------------------------------------------------------------

    void enterNeedsBotAndText_data();
    void enterNeedsBotAndText();
    void inputHintWhileNoBotSelected();
    void enterEchoes_data();
    void enterEchoes();
    void echoThenNextLine();

    // ----- connecting -----------------------------------------------------------------

    void openClientChecksPanel_data();
    void openClientChecksPanel();
    void disconnectWhileOfflineChangesNoView();

    // ----- the real client over loopback ----------------------------------------------

    void chatOverLoopback();
    void chatLineKeepsInput_data();
    void chatLineKeepsInput();
    void rawBotNameReachesServer();
    void longBotNamesStayBounded();
    void serverLogOff();
    void serverReconnectRequest();
    void reconnectNoticeNamesTheDelayKept_data();
    void reconnectNoticeNamesTheDelayKept();
    void loginLineCutByAPause();
    void overlongLineStaysInTheInput();
    void connectWhileConnectedChangesNothing();
    void disconnectButtonGoesOffline();
    void connectionLostShowsDisconnectedOnce();
    void userProtocolRefused();
    void connectionRefused();
    void serverEndsTheLogin_data();
    void serverEndsTheLogin();
    void loginThatCannotGoOnSaysWhy_data();
    void loginThatCannotGoOnSaysWhy();
};

// ---------------------------------------------------------------------------------------
// The form

void TestWindow::layout_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("geometry");

    QTest::newRow("btConnect") << "btConnect"
                               << "frmQnlClientU" << QRect(171, 279, 65, 17);
    QTest::newRow("btDisconnect") << "btDisconnect"
                                  << "frmQnlClientU" << QRect(235, 279, 65, 17);
    QTest::newRow("lbCopyright") << "lbCopyright"
                                 << "frmQnlClientU" << QRect(88, 312, 297, 13);
    QTest::newRow("imHouse") << "imHouse"
                             << "frmQnlClientU" << QRect(424, 288, 16, 16);
    QTest::newRow("imMail") << "imMail"
                            << "frmQnlClientU" << QRect(424, 309, 16, 16);
    QTest::newRow("ListView1") << "ListView1"
                               << "frmQnlClientU" << QRect(16, 24, 137, 209);
    // Moved and resized at creation to cover the list and the margin around it.
    QTest::newRow("Panel2") << "Panel2"
                            << "frmQnlClientU" << QRect(0, 0, 153, 233);
    QTest::newRow("Label1") << "Label1"
                            << "Panel2" << QRect(33, 14, 30, 13);
    QTest::newRow("Label2") << "Label2"
                            << "Panel2" << QRect(33, 62, 30, 13);
    // In the free space beside the port's label.
    QTest::newRow("cbTLS") << "cbTLS"
                           << "Panel2" << QRect(65, 60, 88, 16);
    QTest::newRow("Label3") << "Label3"
                            << "Panel2" << QRect(25, 110, 67, 13);
    QTest::newRow("Label4") << "Label4"
                            << "Panel2" << QRect(25, 158, 63, 13);
    QTest::newRow("edHost") << "edHost"
                            << "Panel2" << QRect(17, 30, 121, 21);
    QTest::newRow("edPort") << "edPort"
                            << "Panel2" << QRect(17, 78, 121, 21);
    QTest::newRow("edLogin") << "edLogin"
                             << "Panel2" << QRect(17, 126, 121, 21);
    QTest::newRow("edPassword") << "edPassword"
                                << "Panel2" << QRect(17, 182, 121, 21);
    QTest::newRow("Memo1") << "Memo1"
                           << "frmQnlClientU" << QRect(23, 240, 417, 21);
    QTest::newRow("Memo2") << "Memo2"
                           << "frmQnlClientU" << QRect(160, 24, 281, 209);
}

void TestWindow::layout()
{
    QFETCH(QString, name);
    QFETCH(QString, parent);
    QFETCH(QRect, geometry);
    auto w = MakeWindow();
    auto* control = w->findChild<QWidget*>(name);
    QVERIFY(control);
    QCOMPARE(control->parentWidget()->objectName(), parent);
    QCOMPARE(control->geometry(), geometry);
}

void TestWindow::windowAndColours()
{
    auto w = MakeWindow();
    QCOMPARE(w->objectName(), QStringLiteral("frmQnlClientU"));
    QCOMPARE(w->size(), QSize(461, 331));
    QCOMPARE(w->minimumSize(), QSize(461, 331));
    QCOMPARE(w->maximumSize(), QSize(461, 331));
    QCOMPARE(w->windowType(), Qt::Window);
    QVERIFY(w->windowFlags() & Qt::WindowMinimizeButtonHint);
    QVERIFY(!(w->windowFlags() & Qt::WindowMaximizeButtonHint));
    QCOMPARE(w->windowTitle(), QStringLiteral("Quenlar User Client 1.3"));
    QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("qnlClientU"));

    const QColor blue(0x00, 0x80, 0xFF);
    QCOMPARE(w->palette().color(QPalette::Window), blue);
    QCOMPARE(w->Panel2->palette().color(QPalette::Window), blue);
    QCOMPARE(w->Memo2->palette().color(QPalette::Base), blue);
    QCOMPARE(w->Memo2->palette().color(QPalette::Text), QColor(Qt::white));
    QCOMPARE(w->ListView1->palette().color(QPalette::Base), blue);
    QCOMPARE(w->ListView1->palette().color(QPalette::Text), QColor(Qt::white));
    QCOMPARE(w->lbCopyright->palette().color(QPalette::WindowText), QColor(Qt::white));
    QCOMPARE(w->Label1->palette().color(QPalette::WindowText), QColor(Qt::black));
    // The selection of the list looks the same with and without the focus.
    const QPalette lp = w->ListView1->palette();
    QCOMPARE(lp.color(QPalette::Inactive, QPalette::Highlight),
             lp.color(QPalette::Active, QPalette::Highlight));

    QCOMPARE(w->edPassword->echoMode(), QLineEdit::Password);
    QCOMPARE(w->edPassword->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, w->edPassword),
             int('*'));
    QVERIFY(w->Memo2->isReadOnly());
    QCOMPARE(w->Memo2->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    QCOMPARE(w->Memo2->MaxLines(), TfrmQnlClientU::DisplayMaxLines);
    QCOMPARE(w->Memo2->maximumBlockCount(), 0);  // the display bounds lines itself, not blocks
    QCOMPARE(w->Memo1->lineWrapMode(), QPlainTextEdit::NoWrap);
    QCOMPARE(w->ListView1->viewMode(), QListView::ListMode);
    QCOMPARE(w->ListView1->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(w->ListView1->editTriggers(), QAbstractItemView::NoEditTriggers);
    QVERIFY(!w->ListView1->isSortingEnabled());  // sorted by the window, with a fixed collator
    QCOMPARE(w->lbCopyright->text(), QString::fromLatin1(TfrmQnlClientU::Copyright));
    QVERIFY(w->lbCopyright->alignment() & Qt::AlignHCenter);
    // The panel lies above the list.
    QCOMPARE(w->Panel2->parentWidget(), w->ListView1->parentWidget());
    const QObjectList& children = w->Panel2->parentWidget()->children();
    QVERIFY(children.indexOf(w->Panel2) > children.indexOf(w->ListView1));
}

void TestWindow::fonts()
{
    auto w = MakeWindow();
    if (!QFile::exists(QStringLiteral("/usr/share/wine/fonts/ms_sans_serif.ttf")))
        QSKIP("fonts-wine is not installed");
    // The bitmap strikes: 13 pixels for the window's 8-point font, 16 for the 10-point one.
    QCOMPARE(QFontInfo(w->font()).family(), QStringLiteral("MS Sans Serif"));
    QCOMPARE(QFontInfo(w->Label1->font()).pixelSize(), 13);
    QCOMPARE(QFontInfo(w->lbCopyright->font()).pixelSize(), 13);
    QCOMPARE(QFontInfo(w->btConnect->font()).pixelSize(), 13);
    QCOMPARE(QFontInfo(w->Memo2->font()).family(), QStringLiteral("MS Sans Serif"));
    QCOMPARE(QFontInfo(w->Memo2->font()).pixelSize(), 16);
    QCOMPARE(QFontInfo(w->ListView1->font()).pixelSize(), 16);
    // The welcome text was broken by hand for the display's width: no line wraps.
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    const QTextDocument* doc = w->Memo2->document();
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        QVERIFY(b.layout());
        QVERIFY2(b.layout()->lineCount() <= 1, qPrintable(b.text()));
    }
    if (!QFile::exists(QStringLiteral("/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf")))
        QSKIP("fonts-liberation2 is not installed");
    QCOMPARE(QFontInfo(w->edHost->font()).family(), QStringLiteral("Liberation Sans"));
    QCOMPARE(QFontInfo(w->edHost->font()).pixelSize(), 11);
}

void TestWindow::startState()
{
    const QString ini = Dir_.filePath(QStringLiteral("qnlClientU.ini"));
    TfrmQnlClientU w(ini);
    QCOMPARE(QString::fromStdString(w.IniPath), ini);
    QCOMPARE(DisplayText(w), WelcomeText);
    QCOMPARE(w.Memo2->Tag, 0);
    QCOMPARE(w.Memo2->LineCount(), 13);
    QVERIFY(IsOfflineView(w));
    QCOMPARE(w.edHost->text(), QString());
    QCOMPARE(w.edPort->text(), QStringLiteral("0"));
    QCOMPARE(w.edLogin->text(), QString());
    QCOMPARE(w.edPassword->text(), QString());
    QCOMPARE(w.Memo1->toPlainText(), QString());
    QCOMPARE(w.ListView1->count(), 0);
    QVERIFY(w.Timer1->isActive());
    QCOMPARE(w.Timer1->interval(), 10);
    QCOMPARE(w.HeartBeat, 10);
    QVERIFY(w.Client);
    QVERIFY(!w.Client->Active());

    // Without an override the file lies beside the program.
    TfrmQnlClientU beside;
    QCOMPARE(QString::fromStdString(beside.IniPath),
             TfrmQnlClientU::IniPathFor(QCoreApplication::applicationFilePath()));
}

void TestWindow::iniPathFor_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("ini");
    QTest::newRow("no extension") << "/opt/q/qnlClientU"
                                  << "/opt/q/qnlClientU.ini";
    QTest::newRow("extension") << "/opt/q/qnlClientU.bin"
                               << "/opt/q/qnlClientU.ini";
    QTest::newRow("two dots") << "/opt/q/qnl.client.bin"
                              << "/opt/q/qnl.client.ini";
    QTest::newRow("dot in folder only") << "/opt/q.d/qnlClientU"
                                        << "/opt/q.d/qnlClientU.ini";
}

void TestWindow::iniPathFor()
{
    QFETCH(QString, program);
    QFETCH(QString, ini);
    QCOMPARE(TfrmQnlClientU::IniPathFor(program), ini);
}

void TestWindow::speedButtonGroup()
{
    auto w = MakeWindow();
    QVERIFY(w->SpeedGroup1->exclusive());
    QVERIFY(w->btDisconnect->isChecked());
    QVERIFY(!w->btConnect->isChecked());

    // Clicking the button that is down leaves it down.
    w->btDisconnect->click();
    QVERIFY(w->btDisconnect->isChecked());
    QVERIFY(!w->btConnect->isChecked());

    // The click sets "connect" down before its handler runs; the handler then puts the
    // offline view back before it checks the panel.
    QStringList log;
    connect(w->btConnect, &QToolButton::toggled, w.get(),
            [&](bool Down) { log << (Down ? "connect down" : "connect up"); });
    w->MessageBoxHook = [&](const QString& Text) {
        log << Text;
        QVERIFY(IsOfflineView(*w));
    };
    w->btConnect->click();
    QCOMPARE(log, (QStringList{"connect down", "connect up", CannotOpen}));
    QVERIFY(IsOfflineView(*w));

    // Setting one down by the program lets the other up.
    w->btConnect->setChecked(true);
    QVERIFY(!w->btDisconnect->isChecked());
}

void TestWindow::images()
{
    auto w = MakeWindow();
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    QCOMPARE(w->imHouse->toolTip(), QStringLiteral("https://quenlar.example.org/"));
    QCOMPARE(w->imMail->toolTip(), QStringLiteral("client@quenlar.example.org"));
    QCOMPARE(w->imHouse->cursor().shape(), Qt::PointingHandCursor);
    QCOMPARE(w->imMail->cursor().shape(), Qt::PointingHandCursor);
    for (TqnImage* image : {w->imHouse, w->imMail}) {
        const QImage bitmap = image->pixmap().toImage();
        QCOMPARE(bitmap.size(), QSize(16, 16));
        QCOMPARE(bitmap.pixelColor(0, 15).alpha(), 0);  // the key colour lets the blue through
        QVERIFY(bitmap.pixelColor(8, 8).alpha() > 0);
    }

    QTest::mouseClick(w->imHouse, Qt::LeftButton, {}, QPoint(8, 8));
    QTest::mouseClick(w->imMail, Qt::LeftButton, {}, QPoint(8, 8));
    QCOMPARE(Urls_.size(), 2);
    QCOMPARE(Urls_[0], QUrl(QStringLiteral("https://quenlar.example.org/")));
    QCOMPARE(Urls_[1].scheme(), QStringLiteral("mailto"));
    QCOMPARE(Urls_[1].toString(),
             QStringLiteral("mailto:client@quenlar.example.org?Subject=quenlar User client "
                            "mail&body=Hello to the Quenlar User Client developers!%0D%0A%0D%0A"));
}

void TestWindow::listClickFocusesInput()
{
    auto w = MakeWindow();
    Said(*w, "BotCame|Mike");
    w->show();
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w.get()));
    w->edHost->setFocus();
    QTRY_VERIFY(w->edHost->hasFocus());
    // The list is under the panel while offline; clicks reach it in the online view.
    w->Panel2->hide();
    QTest::mouseClick(w->ListView1->viewport(), Qt::LeftButton, {},
                      w->ListView1->visualItemRect(w->ListView1->item(0)).center());
    QTRY_VERIFY(w->Memo1->hasFocus());
    QCOMPARE(w->SelectedBot(), std::string("Mike"));
}

void TestWindow::closeStopsTimer()
{
    auto w = MakeWindow(false);
    w->show();
    QSignalSpy closed(w.get(), &TfrmQnlClientU::Closed);
    QVERIFY(w->Timer1->isActive());
    QVERIFY(w->close());
    QVERIFY(!w->Timer1->isActive());
    QCOMPARE(closed.size(), 1);
}

// ---------------------------------------------------------------------------------------
// The keyboard

namespace {

// The controls that Tab visits from the focus on, by name, once around (Shift+Tab the
// other way round).
QStringList TabCycle(bool Back = false)
{
    QStringList names;
    QWidget* first = QApplication::focusWidget();
    if (!first) return {"<no focus>"};
    names << first->objectName();
    for (int i = 0; i < 20; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Back ? Qt::Key_Backtab : Qt::Key_Tab,
                        Back ? Qt::ShiftModifier : Qt::NoModifier);
        if (QApplication::focusWidget() == first) break;
        names << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : "<none>");
    }
    return names;
}

QString FocusName()
{
    return QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QStringLiteral("<none>");
}

}  // namespace

// Tab follows the form and visits only what the view shows: while offline the panel's
// fields and both buttons (before: Bots (under the panel), Host, Port, Login name,
// Password, the message line; the buttons never), while online the bot list, the message
// line and disconnect.
void TestWindow::tabOrder_data()
{
    QTest::addColumn<bool>("online");
    QTest::addColumn<QStringList>("order");
    QTest::newRow("offline") << false << QStringList{"edHost",     "edPort",    "cbTLS",       "edLogin",
                                                     "edPassword", "btConnect", "btDisconnect"};
    QTest::newRow("online") << true << QStringList{"Memo1", "btDisconnect", "ListView1"};
}

void TestWindow::tabOrder()
{
    QFETCH(bool, online);
    QFETCH(QStringList, order);
    TestPeer peer;
    QVERIFY(peer.Listen());
    peer.ScriptLogin("bob", "pw");
    QFile::remove(Dir_.filePath(QStringLiteral("qnlClientU.ini")));
    auto w = MakeWindow(false);
    w->show();
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w.get()));
    if (online) QVERIFY(ConnectOnline(*w, peer));
    const QStringList cycle = TabCycle();
    QVERIFY2(cycle == order, qPrintable(cycle.join(", ")));
    QStringList back{order.first()};
    for (qsizetype i = order.size() - 1; i > 0; --i) back << order[i];
    QCOMPARE(TabCycle(true), back);
    // What the user cannot see never takes the focus, nor does the display by Tab.
    QCOMPARE(w->Memo2->focusPolicy(), Qt::ClickFocus);
    for (QWidget* hidden : {static_cast<QWidget*>(w->ListView1), static_cast<QWidget*>(w->Memo1)})
        QCOMPARE(bool(hidden->focusPolicy() & Qt::TabFocus), online);
}

// The first focus lands where the user has to type: offline on the panel's first empty
// field (Host on a first start; before: the bot list under the panel), or on connect
// when all are filled; online on the message line, and back on the panel when the
// connection ends.
void TestWindow::firstFocus_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QString>("first");
    QTest::newRow("first start") << QByteArray() << "edHost";
    QTest::newRow("host known") << QByteArray("[Client]\nHost=127.0.0.1\n") << "edPort";
    QTest::newRow("port known") << QByteArray("[Client]\nHost=127.0.0.1\nPort=14260\n") << "edLogin";
    QTest::newRow("password missing")
        << QByteArray("[Client]\nHost=127.0.0.1\nPort=14260\nLogin=bob\n") << "edPassword";
    QTest::newRow("all filled") << QByteArray(
                                       "[Client]\nHost=127.0.0.1\nPort=14260\nLogin=bob\nPassword=?pw\n")
                                << "btConnect";
}

void TestWindow::firstFocus()
{
    QFETCH(QByteArray, settings);
    QFETCH(QString, first);
    const QString ini = Dir_.filePath(QStringLiteral("qnlClientU.ini"));
    QFile::remove(ini);
    if (!settings.isEmpty()) {
        QFile f(ini);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(settings), settings.size());
    }
    TestPeer peer;
    QVERIFY(peer.Listen());
    peer.ScriptLogin("bob", "pw");
    auto w = MakeWindow(false);
    w->show();
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w.get()));
    QCOMPARE(FocusName(), first);

    QVERIFY(ConnectOnline(*w, peer));
    QCOMPARE(FocusName(), QStringLiteral("Memo1"));
    peer.Close();
    QVERIFY(WaitUntil([&] { return IsOfflineView(*w); }, WaitMs));
    QCOMPARE(FocusName(), QStringLiteral("btConnect"));  // the panel is filled now
}

// Return and the keypad's Enter in any field of the login panel connect, as a click on
// connect does (before: no key connected).
void TestWindow::returnInPanelConnects_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("key");
    for (const char* field : {"edHost", "edPort", "edLogin", "edPassword"}) {
        QTest::addRow("Return in %s", field) << field << int(Qt::Key_Return);
        QTest::addRow("Enter in %s", field) << field << int(Qt::Key_Enter);
    }
}

void TestWindow::returnInPanelConnects()
{
    QFETCH(QString, field);
    QFETCH(int, key);
    TestPeer peer;
    QVERIFY(peer.Listen());
    peer.ScriptLogin("bob", "pw");
    auto w = MakeWindow(false);
    w->show();
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w.get()));
    w->edHost->setText(QStringLiteral("127.0.0.1"));
    w->edPort->setText(QString::number(peer.Port()));
    w->edLogin->setText(QStringLiteral("bob"));
    w->edPassword->setText(QStringLiteral("pw"));
    auto* edit = w->findChild<QLineEdit*>(field);
    QVERIFY(edit);
    edit->setFocus(Qt::TabFocusReason);
    QTest::keyClick(edit, Qt::Key(key), key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
    QVERIFY(peer.WaitForReceived("pw\r", WaitMs));
    QVERIFY(WaitUntil([&] { return IsOnlineView(*w); }, WaitMs));
    QVERIFY(Boxes_.isEmpty());
}

// Connect and disconnect work with Space, Return and the keypad's Enter once Tab has
// brought the focus there, as a click does.
void TestWindow::buttonsByKeyboard_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("Space") << int(Qt::Key_Space);
    QTest::newRow("Return") << int(Qt::Key_Return);
    QTest::newRow("Enter") << int(Qt::Key_Enter);
}

void TestWindow::buttonsByKeyboard()
{
    QFETCH(int, key);
    const Qt::KeyboardModifiers modifiers = key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier;
    TestPeer peer;
    QVERIFY(peer.Listen());
    peer.ScriptLogin("bob", "pw");
    auto w = MakeWindow(false);
    w->show();
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w.get()));
    w->edHost->setText(QStringLiteral("127.0.0.1"));
    w->edPort->setText(QString::number(peer.Port()));
    w->edLogin->setText(QStringLiteral("bob"));
    w->edPassword->setText(QStringLiteral("pw"));
    w->edPassword->setFocus(Qt::TabFocusReason);
    QTest::keyClick(w->edPassword, Qt::Key_Tab);
    QCOMPARE(FocusName(), QStringLiteral("btConnect"));
    QTest::keyClick(w->btConnect, Qt::Key(key), modifiers);
    QVERIFY(WaitUntil([&] { return IsOnlineView(*w); }, WaitMs));

    QCOMPARE(FocusName(), QStringLiteral("Memo1"));
    QTest::keyClick(w->Memo1, Qt::Key_Tab);
    QCOMPARE(FocusName(), QStringLiteral("btDisconnect"));
    QTest::keyClick(w->btDisconnect, Qt::Key(key), modifiers);
    QVERIFY(peer.WaitForDisconnected(WaitMs));
    QVERIFY(WaitUntil([&] { return IsOfflineView(*w); }, WaitMs));
    QVERIFY(Boxes_.isEmpty());
}

// Each label of the panel names its field and takes the user there with Alt and its
// underlined letter; the captions' words stay as they were.
void TestWindow::labelMnemonics_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<int>("letter");
    QTest::addColumn<QString>("field");
    QTest::newRow("HOST") << "Label1"
                          << "HOST" << int(Qt::Key_H) << "edHost";
    QTest::newRow("PORT") << "Label2"
                          << "PORT" << int(Qt::Key_P) << "edPort";
    QTest::newRow("LOGIN NAME") << "Label3"
                                << "LOGIN NAME" << int(Qt::Key_L) << "edLogin";
    QTest::newRow("PASSWORD") << "Label4"
                              << "PASSWORD" << int(Qt::Key_W) << "edPassword";
}

void TestWindow::labelMnemonics()
{
    QFETCH(QString, label);
    QFETCH(QString, caption);
    QFETCH(int, letter);
    QFETCH(QString, field);
    auto w = MakeWindow();
    auto* l = w->findChild<QLabel*>(label);
    QVERIFY(l);
    QCOMPARE(QString(l->text()).remove(QLatin1Char('&')), caption);
    QCOMPARE(l->buddy(), w->findChild<QLineEdit*>(field));
    QCOMPARE(QKeySequence::mnemonic(l->text()), QKeySequence(Qt::ALT | Qt::Key(letter)));
    // The letter is underlined: the label looks different from its caption alone.
    QLabel plain(caption, l->parentWidget());
    plain.setGeometry(l->geometry());
    plain.setAlignment(l->alignment());
    QVERIFY(l->grab().toImage() != plain.grab().toImage());

    w->show();
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w.get()));
    w->btDisconnect->setFocus(Qt::TabFocusReason);
    QTest::keyClick(w.get(), Qt::Key(letter), Qt::AltModifier);
    QCOMPARE(FocusName(), field);
}

// ---------------------------------------------------------------------------------------
// The presentation of events

void TestWindow::showEvent_data()
{
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QString>("errorKind");
    QTest::addColumn<int>("errorCode");
    QTest::addColumn<int>("tagBefore");       // -1: as the window starts
    QTest::addColumn<QString>("textBefore");  // "<welcome>": as the window starts
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("tag");

    const QString welcome = QStringLiteral("<welcome>");
    const QStringList attempt{"0|Lookup|", "0|Connecting|"};
    auto row = [&](const char* Name, const QStringList& Events, const QString& Text, int Tag,
                   const QString& Kind = QString(), int Code = 0, int TagBefore = -1,
                   const QString& TextBefore = QStringLiteral("<welcome>")) {
        QTest::newRow(Name) << Events << Kind << Code << TagBefore << TextBefore << Text << Tag;
    };

    row("lookup replaces the welcome text", {"0|Lookup|"}, "Looking-up...", 0);
    row("lookup clears the keep flag", {"0|Lookup|"}, "Looking-up...", 0, {}, 0, 1);
    row("connecting", attempt, "Connecting...", 0);
    row("connecting keeps the keep flag", {"0|Connecting|"}, "Connecting...", 1, {}, 0, 1);
    row("connect", attempt + QStringList{"0|Connect|"}, "Logging in...", 0);

    const QString refused = QStringLiteral("ConnectError - Connection refused (10061)");
    row("refused", attempt + QStringList{"0|Error|" + refused},
        refused + "\n* Which usually means: the server is not online (or is too busy).\n"
                  "Disconnected",
        1, "ConnectError", 10061);
    row("invalid address", attempt + QStringList{"0|Error|ConnectError - x (10049)"},
        "ConnectError - x (10049)\n* Usually means: you typed in an invalid or non-existing "
        "Host. It also occurs when you change the Host name to a valid one after getting a "
        "11001 error: in this case, hit 'connect' once more.\nDisconnected",
        1, "ConnectError", 10049);
    row("other connect error", attempt + QStringList{"0|Error|ConnectError - t (10060)"},
        "ConnectError - t (10060)\n* This error occured while attempting to connect to the "
        "server.\nDisconnected",
        1, "ConnectError", 10060);
    row("send error", {"0|Error|SendError - s"},
        "SendError - s\n* This error occured while sending text to the server.\nDisconnected", 1, "SendError",
        10054);
    row("receive error", {"0|Error|ReceiveError - r"},
        "ReceiveError - r\n* This error occured while receiving text from the server.\n"
        "Disconnected",
        1, "ReceiveError", 10054);
    row("disconnect error", {"0|Error|DisconnectError - d"},
        "DisconnectError - d\n* This error occured while disconnecting from the server.\n"
        "Disconnected",
        1, "DisconnectError", 10053);
    row("unknown error", {"0|Error|UnknownError - u"},
        "UnknownError - u\n* This error does not fit in the categories: Connect, Send, "
        "Receive, Disconnect.\nDisconnected",
        1, "UnknownError", 1);
    row("kind outside the table shows Data alone", {"0|Lookup|", "0|Error|Odd - o"}, "Odd - o\nDisconnected",
        1, "Odd", 1);
    row("a second error is appended", {"0|Lookup|", "0|Error|Odd - 1", "0|Error|Odd - 2"},
        "Odd - 1\nDisconnected\nOdd - 2\nDisconnected", 1, "Odd", 1);
    row("untrapped host not found", {"0|Lookup|", "0|EXP_UNTRAPPED|ESocketError: Host not found (11001)"},
        "ESocketError: Host not found (11001)\n* Usually means: you typed in an invalid or "
        "non-existing Host.\nDisconnected",
        1);
    row("untrapped other", {"0|Lookup|", "0|EXP_UNTRAPPED|ESocketError: odd (10050)"},
        "ESocketError: odd (10050)\n* Sounds bad :(\nDisconnected", 1);

    row("disconnect replaces while the flag is 0", {"0|Lookup|", "0|Disconnect|"}, "Disconnected", 0);
    row("disconnected never twice", {"0|Lookup|", "0|Disconnect|", "0|Disconnect|"}, "Disconnected", 0);
    row("disconnect on an empty display", {"0|Disconnect|"}, "Disconnected", 0, {}, 0, 0, "");
    row("disconnect appends to an empty kept display", {"0|Disconnect|"}, "Disconnected\n", 1, {}, 0, 1, "");
    row("disconnect after a notice is appended", {"@LoggedOff", "0|Disconnect|"},
        "Logging off on request of the server.\nDisconnected", 1);
    row("disconnect after a kept line break", {"0|Disconnect|", "0|Disconnect|"}, "x\nDisconnected\n", 1, {},
        0, 1, "x\n");

    row("read while logged out changes nothing", {"0|Read|USK_:hi", "0|Read|SRC"}, welcome, 0);
    row("write changes nothing", {"1|Write|USU_Mike:hi"}, welcome, 0);
    row("unknown event changes nothing", {"1|Logout|", "1||x"}, welcome, 0);
    // What a line means is the client's to say (its typed event): the line itself shows nothing.
    row("a read alone changes nothing", {"0|Lookup|", "1|Read|USK_:hi", "1|Read|"}, "Looking-up...", 0);
    row("bot and server lines",
        {"0|Lookup|", "@BotSays|Mike|hello", "@BotSays|Zed| a:b_c,d", "@ServerError|bad",
         "@ServerNotice|a_b,c:d"},
        "Looking-up...\nMike: hello\nZed:  a:b_c,d\nServer says ERROR: bad\n"
        "Server says: a_b,c:d",
        0);
    row("separators in a line do not start display lines",
        {"0|Lookup|", "@BotSays|Mike|a\u2029Server says: b\u2028c\uFDD0d\uFDD1"},
        QStringLiteral("Looking-up...\nMike: a\uFFFDServer says: b\uFFFDc\uFFFDd\uFFFD"), 0);
    row("server lines keep the flag", {"@ServerNotice|hi"}, "kept\nServer says: hi", 1, {}, 0, 1, "kept");

    row("log off", {"@LoggedOff"}, "Logging off on request of the server.", 1);
    row("log off appended when kept", {"@LoggedOff"}, "kept\nLogging off on request of the server.", 1, {}, 0,
        1, "kept");
    // The move as the client carried it out (the client's table: what it makes of a request).
    row("reconnect later", {"@Moving|25|127.0.0.1|4000|"},
        "Logging off on request of the server, reconnecting in 25 seconds on 127.0.0.1:4000...", 1);
    row("reconnect with a delay that is not a number", {"@Moving|10|127.0.0.1|4001|"},
        "Logging off on request of the server, reconnecting in 10 seconds on 127.0.0.1:4001...", 1);
    row("reconnect elsewhere as another login", {"@Moving|17|127.0.0.2|4002|carl"},
        "Logging off on request of the server, reconnecting in 17 seconds on 127.0.0.2:4002 as "
        "carl...",
        1);
    row("host 0 keeps the host", {"@Moving|17|127.0.0.1|4000|carl"},
        "Logging off on request of the server, reconnecting in 17 seconds on 127.0.0.1:4000 as "
        "carl...",
        1);

    row("login without the user protocol", {"0|Lookup|", "1|Login|", "@NotGranted"},
        "You do not have USER access to this server!", 1);
}

void TestWindow::showEvent()
{
    QFETCH(QStringList, events);
    QFETCH(QString, errorKind);
    QFETCH(int, errorCode);
    QFETCH(int, tagBefore);
    QFETCH(QString, textBefore);
    QFETCH(QString, text);
    QFETCH(int, tag);

    auto w = MakeWindow();
    w->Client->SetHost("127.0.0.1");
    w->Client->SetPort(4000);
    w->Client->SetLogin("bob");
    w->Client->Protocols = {"bot"};
    w->Client->LastErrorKind = errorKind.toStdString();
    w->Client->LastErrorCode = errorCode;
    if (textBefore != QLatin1String("<welcome>")) w->Memo2->SetText(textBefore);
    if (tagBefore >= 0) w->Memo2->Tag = tagBefore;
    for (const QString& e : events) Show(*w, e);
    QCOMPARE(DisplayText(*w), text == QLatin1String("<welcome>") ? WelcomeText : text);
    QCOMPARE(w->Memo2->Tag, tag);
    QVERIFY(IsOfflineView(*w));
}

void TestWindow::loginGrantedSwitchesToOnlineView()
{
    auto w = MakeWindow();
    w->Client->SetLogin("bob");
    for (const char* e : {"0|Lookup|", "0|Connecting|", "0|Connect|", "1|Login|", "@Granted"}) Show(*w, e);
    QVERIFY(IsOnlineView(*w));
    QCOMPARE(DisplayText(*w), "You are online, bob!\n" + OnlineHelp);
    QCOMPARE(w->Memo2->Tag, 0);
}

void TestWindow::timerSwitchesBackToOfflineView()
{
    auto w = MakeWindow();
    w->Client->SetLogin("bob");
    w->Client->Protocols = {"user"};
    Show(*w, "0|Lookup|");
    Show(*w, "1|Login|");
    Show(*w, "@Granted");
    Said(*w, "ServerNotice|kept");
    QVERIFY(IsOnlineView(*w));
    // The client is not active: the next tick puts the offline view back.
    w->Timer1Timer();
    QVERIFY(IsOfflineView(*w));
    QCOMPARE(DisplayText(*w), QStringLiteral("Disconnected"));  // the flag was 0: replaced
    // The "Disconnect" event after the tick changes nothing more.
    Show(*w, "0|Disconnect|");
    w->Timer1Timer();
    QCOMPARE(DisplayText(*w), QStringLiteral("Disconnected"));
    QVERIFY(IsOfflineView(*w));
}

void TestWindow::botListOrder_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("captions");
    QTest::newRow("letter case ignored")
        << QStringList{"Zeta", "alpha", "Mike"} << QStringList{"alpha", "Mike", "Zeta"};
    QTest::newRow("same name in another case")
        << QStringList{"Mike", "mike", "MIKE", "alpha"} << QStringList{"alpha", "Mike"};
    QTest::newRow("digits compare as text")
        << QStringList{"bot2", "bot10", "Bot1"} << QStringList{"Bot1", "bot10", "bot2"};
    QTest::newRow("only ASCII case folds") << QStringList{"\xc3\xa9mile", "\xc3\x89mile", "Zed"}
                                           << QStringList{"\xc3\x89mile", "\xc3\xa9mile", "Zed"};
    QTest::newRow("accents sort with their letter")
        << QStringList{"zoe", "\xc3\xa9lan", "ezra"} << QStringList{"\xc3\xa9lan", "ezra", "zoe"};
}

void TestWindow::botListOrder()
{
    QFETCH(QStringList, names);
    QFETCH(QStringList, captions);
    auto w = MakeWindow();
    for (const QString& n : names) Said(*w, "BotCame|" + n.toStdString());
    QCOMPARE(Captions(*w), captions);
}

void TestWindow::botListSelection()
{
    auto w = MakeWindow();
    for (const char* n : {"Zeta", "Mike", "alpha"}) Said(*w, std::string("BotCame|") + n);

    // No bot selected: none selected after adding.
    Said(*w, "BotCame|bravo");
    QCOMPARE(w->SelectedBot(), std::string());

    w->SelectBot("Mike");
    QCOMPARE(w->SelectedBot(), std::string("Mike"));
    // A bot added before the selected one keeps the selection on the same bot.
    Said(*w, "BotCame|Adam");
    QCOMPARE(w->SelectedBot(), std::string("Mike"));
    QCOMPARE(Captions(*w), (QStringList{"Adam", "alpha", "bravo", "Mike", "Zeta"}));
    // The same name in another case: nothing changes, the caption keeps its case.
    Said(*w, "BotCame|MIKE");
    QCOMPARE(Captions(*w), (QStringList{"Adam", "alpha", "bravo", "Mike", "Zeta"}));
    QCOMPARE(w->SelectedBot(), std::string("Mike"));
    // Removing another bot, or one that is not listed, keeps the selection.
    Said(*w, "BotLeft|ZETA");
    Said(*w, "BotLeft|nobody");
    QCOMPARE(Captions(*w), (QStringList{"Adam", "alpha", "bravo", "Mike"}));
    QCOMPARE(w->SelectedBot(), std::string("Mike"));
    // Removing the selected bot leaves none selected.
    Said(*w, "BotLeft|mike");
    QCOMPARE(Captions(*w), (QStringList{"Adam", "alpha", "bravo"}));
    QCOMPARE(w->SelectedBot(), std::string());
    QVERIFY(w->ListView1->selectedItems().isEmpty());

    // SelectBot compares exactly.
    w->SelectBot("ALPHA");
    QCOMPARE(w->SelectedBot(), std::string());
    w->SelectBot("alpha");
    QCOMPARE(w->SelectedBot(), std::string("alpha"));
    w->SelectBot("");
    QCOMPARE(w->SelectedBot(), std::string());

    // A bot without a name (its line had no "_"): one item with an empty caption, once.
    Said(*w, "BotCame|");
    Said(*w, "BotCame|");
    QCOMPARE(w->ListView1->count(), 4);
    QCOMPARE(w->ListView1->item(0)->text(), QString());
    Said(*w, "BotLeft|");
    QCOMPARE(w->ListView1->count(), 3);
}

void TestWindow::botListKeepsRawNames()
{
    auto w = MakeWindow();
    const std::string raw = "\xff\xfe"
                            "bot";  // not valid in the display's codec
    Said(*w, "BotCame|" + raw);
    Said(*w, "BotCame|bot");
    QCOMPARE(w->ListView1->count(), 2);
    bool found = false;
    for (int i = 0; i < w->ListView1->count(); ++i)
        if (w->BotName(i) == raw) found = true;
    QVERIFY(found);
    w->SelectBot(raw);
    QCOMPARE(w->SelectedBot(), raw);
    Said(*w, "BotLeft|" + raw);
    QCOMPARE(Captions(*w), QStringList{"bot"});
}

void TestWindow::botListEmptiedByLookupAndDisconnect()
{
    auto w = MakeWindow();
    Said(*w, "BotCame|Mike");
    Show(*w, "0|Lookup|");
    QCOMPARE(w->ListView1->count(), 0);
    Said(*w, "BotCame|Mike");
    Said(*w, "BotCame|Zed");
    Show(*w, "0|Disconnect|");
    QCOMPARE(w->ListView1->count(), 0);
    // The index is emptied with the list: the same names can come back.
    Said(*w, "BotCame|mike");
    QCOMPARE(Captions(*w), QStringList{"mike"});
}

// Direction marks and right-to-left letters in received text cannot reorder what stands
// around them: each name and payload is isolated; text without them shows as it came.
void TestWindow::receivedTextIsolated_data()
{
    const QString fsi(QChar(0x2068)), pdi(QChar(0x2069));
    QTest::addColumn<QByteArray>("event");
    QTest::addColumn<QString>("shown");
    QTest::newRow("override in the name")
        << QByteArray("BotSays|\xe2\x80\xae"
                      "evil|hello")
        << fsi + QStringLiteral("\u202Eevil") + pdi + QStringLiteral(": hello");
    QTest::newRow("override in the payload")
        << QByteArray("BotSays|bot|\xe2\x80\xaegnp.exe")
        << QStringLiteral("bot: ") + fsi + QStringLiteral("\u202Egnp.exe") + pdi;
    QTest::newRow("Hebrew") << QByteArray("ServerNotice|\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d")
                            << QStringLiteral("Server says: ") + fsi +
                                   QStringLiteral("\u05e9\u05dc\u05d5\u05dd") + pdi;
    QTest::newRow("stray closing mark")
        << QByteArray("ServerError|\xe2\x81\xa9\xe2\x80\xae"
                      "x")
        << QStringLiteral("Server says ERROR: ") + fsi + QStringLiteral("\u202Ex") + pdi;
    QTest::newRow("plain") << QByteArray("BotSays|bot|hello") << QStringLiteral("bot: hello");
    // A NUL byte shows as a sign of its own, and what follows it stays.
    QTest::newRow("NUL in the payload")
        << QByteArray("BotSays|bot|a\0b c", 17) << QStringLiteral("bot: a\u2400b c");
    QTest::newRow("NUL in the name") << QByteArray("BotSays|b\0t|hi", 14) << QStringLiteral("b\u2400t: hi");
    QTest::newRow("NUL in a notice") << QByteArray("ServerNotice|up\0\0down", 21)
                                     << QStringLiteral("Server says: up\u2400\u2400down");
}

void TestWindow::receivedTextIsolated()
{
    QFETCH(QByteArray, event);
    QFETCH(QString, shown);
    auto w = MakeWindow();
    Said(*w, event.toStdString());
    QCOMPARE(w->Memo2->LastLine(), shown);
    // The bot list and the echo of a chat line: the name isolated, its bytes kept.
    const std::string name = "\xe2\x80\xae"
                             "evil";
    w->Client->SetLogin("bob");
    Said(*w, "BotCame|" + name);
    QCOMPARE(w->ListView1->item(0)->text(), QStringLiteral("\u2068\u202Eevil\u2069"));
    w->SelectBot(name);
    QCOMPARE(w->SelectedBot(), name);
    w->Memo1->setPlainText(QStringLiteral("hi"));
    QTest::keyClick(w->Memo1, Qt::Key_Return);
    QCOMPARE(DisplayText(*w), QStringLiteral("bob to \u2068\u202Eevil\u2069: hi\n\n"));
}

void TestWindow::displayStaysBounded()
{
    auto w = MakeWindow();
    const int lines = 3 * TfrmQnlClientU::DisplayMaxLines;
    // One batch, as in one timer tick, and then line by line.
    w->Memo2->BeginBatch();
    for (int i = 0; i < lines; ++i) Said(*w, "BotSays|b|" + std::to_string(i));
    w->Memo2->EndBatch();
    QVERIFY(w->Memo2->document()->blockCount() <= TfrmQnlClientU::DisplayMaxLines);
    QCOMPARE(w->Memo2->LastLine(), QStringLiteral("b: %1").arg(lines - 1));
    for (int i = 0; i < TfrmQnlClientU::DisplayMaxLines + 10; ++i) Said(*w, "ServerNotice|x");
    QVERIFY(w->Memo2->document()->blockCount() <= TfrmQnlClientU::DisplayMaxLines);
    QCOMPARE(w->Memo2->LastLine(), QStringLiteral("Server says: x"));
    // An unbalanced end does not break later updates.
    w->Memo2->EndBatch();
    Said(*w, "ServerNotice|y");
    QCOMPARE(w->Memo2->LastLine(), QStringLiteral("Server says: y"));
}

void TestWindow::displayFollowsOnlyNewText()
{
    auto w = MakeWindow(false);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    QScrollBar* bar = w->Memo2->verticalScrollBar();
    // Quiet ticks leave the welcome text at its top line.
    QTest::qWait(100);
    QCOMPARE(bar->value(), 0);
    QVERIFY(bar->maximum() > 0);  // the empty line after the last one lies below the view

    // New text brings the end into view, also when it comes from a tick.
    for (int i = 0; i < 30; ++i) w->Client->PostSession(TqnSessionEvent::Notice("line " + std::to_string(i)));
    QTRY_COMPARE(w->Memo2->LastLine(), QStringLiteral("Server says: line 29"));
    QTRY_VERIFY(LastLineVisible(*w));

    // A reader who has scrolled back stays there until something new arrives.
    bar->setValue(0);
    QTest::qWait(100);
    QCOMPARE(bar->value(), 0);
    QVERIFY(!LastLineVisible(*w));
    w->Client->PostSession(TqnSessionEvent::Notice("news"));
    QTRY_COMPARE(w->Memo2->LastLine(), QStringLiteral("Server says: news"));
    QTRY_VERIFY(LastLineVisible(*w));
}

void TestWindow::appExceptionShowsQueuedEventsFirst()
{
    auto w = MakeWindow();
    w->Client->PostEvent(false, "Lookup", "");
    w->AppException(std::make_exception_ptr(ESocketError("Host not found (11001)")));
    QCOMPARE(DisplayText(*w),
             QStringLiteral("ESocketError: Host not found (11001)\n* Usually means: you typed in "
                            "an invalid or non-existing Host.\nDisconnected"));
    QCOMPARE(w->Memo2->Tag, 1);
    QVERIFY(w->Client->Events.empty());
    QVERIFY(Boxes_.isEmpty());
}

void TestWindow::appExceptionOtherGetsMessageBox()
{
    auto w = MakeWindow();
    w->AppException(std::make_exception_ptr(std::runtime_error("Unable to write to /x.ini")));
    w->AppException(std::make_exception_ptr(42));
    QCOMPARE(Boxes_, (QStringList{"Unable to write to /x.ini", "Unknown exception."}));
    QCOMPARE(DisplayText(*w), WelcomeText);
}

void TestWindow::applicationHandsEscapedExceptionsToWindow()
{
    auto w = MakeWindow();
    Thrower thrower;
    thrower.Throw = [] { throw std::runtime_error("boom"); };
    QEvent user(QEvent::User);
    QCoreApplication::sendEvent(&thrower, &user);
    QCOMPARE(Boxes_, QStringList{"boom"});

    thrower.Throw = [] { throw ESocketError("Host not found (11001)"); };
    QCoreApplication::sendEvent(&thrower, &user);
    QVERIFY(DisplayText(*w).startsWith(QStringLiteral("ESocketError: Host not found (11001)\n")));

    // Posted from the socket layer: handed over by the event loop.
    qnAppHook::PostException(std::make_exception_ptr(std::runtime_error("later")));
    QTRY_COMPARE(Boxes_, (QStringList{"boom", "later"}));

    // Once the window is gone its hook is gone too.
    w.reset();
    QCoreApplication::sendEvent(&thrower, &user);  // only reported on stderr
}

// ---------------------------------------------------------------------------------------
// Input

void TestWindow::enterNeedsBotAndText_data()
{
    QTest::addColumn<bool>("selectBot");
    QTest::addColumn<QString>("typed");
    QTest::newRow("no bot selected") << false << "hello";
    QTest::newRow("empty input") << true << "";
}

void TestWindow::enterNeedsBotAndText()
{
    QFETCH(bool, selectBot);
    QFETCH(QString, typed);
    auto w = MakeWindow();
    Said(*w, "BotCame|Mike");
    if (selectBot) w->SelectBot("Mike");
    w->Memo1->setPlainText(typed);
    QTest::keyClick(w->Memo1, Qt::Key_Return);
    QTest::keyClick(w->Memo1, Qt::Key_Return, Qt::ShiftModifier);
    QCOMPARE(w->Memo1->toPlainText(), typed);  // kept, and no line break inserted
    QCOMPARE(DisplayText(*w), WelcomeText);
}

void TestWindow::enterEchoes_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("echo");
    QTest::newRow("enter") << int(Qt::Key_Return) << 0 << "hello"
                           << "bob to Mike: hello";
    QTest::newRow("shift+enter") << int(Qt::Key_Return) << int(Qt::ShiftModifier) << "hi"
                                 << "bob to Mike: hi";
    QTest::newRow("ctrl+enter") << int(Qt::Key_Return) << int(Qt::ControlModifier) << "hi"
                                << "bob to Mike: hi";
    QTest::newRow("keypad enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << "hi"
                                  << "bob to Mike: hi";
    QTest::newRow("blanks only, untrimmed") << int(Qt::Key_Return) << 0 << "   "
                                            << "bob to Mike:    ";
    QTest::newRow("surrounding blanks kept") << int(Qt::Key_Return) << 0 << " a b "
                                             << "bob to Mike:  a b ";
    QTest::newRow("pasted line breaks become blanks") << int(Qt::Key_Return) << 0 << "one\ntwo\r\nthree\rfour"
                                                      << "bob to Mike: one two three four";
}

void TestWindow::enterEchoes()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, typed);
    QFETCH(QString, echo);
    auto w = MakeWindow();
    w->Client->SetLogin("bob");
    Said(*w, "BotCame|Mike");
    Said(*w, "ServerNotice|before");
    w->SelectBot("Mike");
    w->Memo2->Tag = 1;
    w->Memo1->setPlainText(typed);
    const QString input = w->Memo1->toPlainText();
    // The client is not active: nothing goes out, but the echo is shown all the same; the
    // input line keeps the text, as the client did not take it.
    QTest::keyClick(w->Memo1, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(DisplayText(*w), echo + "\n\n");
    QCOMPARE(w->Memo2->Tag, 1);  // the echo leaves the flag alone
    QCOMPARE(w->Memo1->toPlainText(), input);
    QCOMPARE(w->SelectedBot(), std::string("Mike"));
}

void TestWindow::echoThenNextLine()
{
    auto w = MakeWindow();
    w->Client->SetLogin("bob");
    Said(*w, "BotCame|Mike");
    w->SelectBot("Mike");
    w->Memo1->setPlainText(QStringLiteral("hi"));
    w->Memo1KeyDown(13, Qt::NoModifier);
    Said(*w, "BotSays|Mike|hello bob");
    Said(*w, "BotSays|Mike|how are you?");
    QCOMPARE(DisplayText(*w), QStringLiteral("bob to Mike: hi\n\nMike: hello bob\nMike: how are you?\n"));
    QCOMPARE(w->Memo2->LineCount(), 4);
    // Other keys are left to the memo.
    w->Memo1->setPlainText(QStringLiteral("x"));
    w->Memo1KeyDown(Qt::Key_A, Qt::NoModifier);
    QCOMPARE(w->Memo1->toPlainText(), QStringLiteral("x"));
    QTest::keyClicks(w->Memo1, QStringLiteral("yz"));
    QCOMPARE(w->Memo1->toPlainText(), QStringLiteral("yzx"));
}

// ---------------------------------------------------------------------------------------
// Connecting

void TestWindow::openClientChecksPanel_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("login");
    QTest::newRow("port 0") << "127.0.0.1"
                            << "0"
                            << "bob";
    QTest::newRow("port -1") << "127.0.0.1"
                             << "-1"
                             << "bob";
    QTest::newRow("port abc") << "127.0.0.1"
                              << "abc"
                              << "bob";
    QTest::newRow("port of blanks") << "127.0.0.1"
                                    << "   "
                                    << "bob";
    QTest::newRow("port empty") << "127.0.0.1"
                                << ""
                                << "bob";
    QTest::newRow("port with a blank inside") << "127.0.0.1"
                                              << "40 00"
                                              << "bob";
    QTest::newRow("no host") << ""
                             << "4000"
                             << "bob";
    QTest::newRow("host of blanks") << "  \t"
                                    << "4000"
                                    << "bob";
    QTest::newRow("no login") << "127.0.0.1"
                              << "4000"
                              << "";
    QTest::newRow("login of blanks") << "127.0.0.1"
                                     << "4000"
                                     << "   ";
}

void TestWindow::openClientChecksPanel()
{
    QFETCH(QString, host);
    QFETCH(QString, port);
    QFETCH(QString, login);
    auto w = MakeWindow();
    w->edHost->setText(host);
    w->edPort->setText(port);
    w->edLogin->setText(login);
    w->edPassword->setText(QStringLiteral("pw"));
    w->btConnect->click();
    QCOMPARE(Boxes_, QStringList{CannotOpen});
    // The client is not touched and the offline view stays.
    QCOMPARE(w->Client->Login, std::string());
    QCOMPARE(w->Client->Password, std::string());
    QCOMPARE(w->Client->Port, 0);
    QVERIFY(w->Client->Events.empty());
    QVERIFY(IsOfflineView(*w));
    QCOMPARE(DisplayText(*w), WelcomeText);
    QCOMPARE(w->edPort->text(), port);  // the boxes keep what was typed
}

void TestWindow::disconnectWhileOfflineChangesNoView()
{
    auto w = MakeWindow(false);
    w->btDisconnect->click();
    QVERIFY(IsOfflineView(*w));
    QTest::qWait(50);
    QVERIFY(IsOfflineView(*w));
    QCOMPARE(DisplayText(*w), WelcomeText);
    QVERIFY(Boxes_.isEmpty());
}

// ---------------------------------------------------------------------------------------
// The real client over loopback

void TestWindow::chatOverLoopback()
{
    TestPeer peer;
    QVERIFY(peer.Listen());
    peer.ScriptLogin("bob", "pw");
    auto w = MakeWindow(false);
    w->edPort->setText(QStringLiteral(" %1 ").arg(peer.Port()));  // blanks around are fine
    w->edPassword->setText(QString());
    w->edHost->setText(QStringLiteral("127.0.0.1"));
    w->edLogin->setText(QStringLiteral("bob"));
    peer.AddAnswer("", "protocols: user\r\n:)\r\n");  // an empty password is accepted
    w->btConnect->click();
    QVERIFY(WaitUntil([&] { return IsOnlineView(*w); }, WaitMs));
    QCOMPARE(w->Client->Password, std::string());
    QVERIFY(Boxes_.isEmpty());
    QCOMPARE(DisplayText(*w), "You are online, bob!\n" + OnlineHelp);

    peer.Send("USA_Zeta:\r\nUSA_alpha:\r\nUSA_Mike,x:\r\nUSA_mike:\r\n");
    QVERIFY(WaitUntil([&] { return w->ListView1->count() == 3; }, WaitMs));
    QCOMPARE(Captions(*w), (QStringList{"alpha", "Mike", "Zeta"}));

    w->SelectBot("Mike");
    w->Memo1->setPlainText(QStringLiteral("hello there"));
    QTest::keyClick(w->Memo1, Qt::Key_Return);
    QVERIFY(peer.WaitForReceived("USU_Mike:hello there\r", WaitMs));
    QCOMPARE(DisplayText(*w), QStringLiteral("bob to Mike: hello there\n\n"));

    peer.Send("BCR_Mike:hi bob\r\nUSK_:welcome\r\n");
    QVERIFY(WaitUntil([&] { return w->Memo2->LineCount() == 4; }, WaitMs));
    QCOMPARE(DisplayText(*w),
             QStringLiteral("bob to Mike: hello there\n\nMike: hi bob\nServer says: welcome\n"));
    QVERIFY(IsOnlineView(*w));
}

void TestWindow::chatLineKeepsInput_data()
{
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("shift+enter") << int(Qt::ShiftModifier) << "a" << QByteArray("USU_Mike:a\r");
    QTest::newRow("ctrl+enter") << int(Qt::ControlModifier) << "b" << QByteArray("USU_Mike:b\r");
    QTest::newRow("blanks only") << 0 << "   " << QByteArray("\rUSU_Mike:   \r");
    QTest::newRow("line breaks become blanks") << 0 << "x\ny\rz" << QByteArray("\rUSU_Mike:x y z\r");
    QTest::newRow("not trimmed") << 0 << "  a:b_c,d " << QByteArray("\rUSU_Mike:  a:b_c,d \r");
}

void TestWindow::chatLineKeepsInput()
{
    QFETCH(int, modifiers);
    QFETCH(QString, typed);
    QFETCH(QByteArray, line);
    TestPeer peer;
    QVERIFY(peer.Listen());
    peer.ScriptLogin("bob", "pw");
    auto w = MakeWindow(false);
    QVERIFY(ConnectOnline(*w, peer));
    peer.Send("USA_Mike:\r\n");
    QVERIFY(WaitUntil([&] { return w->ListView1->count() == 1; }, WaitMs));
    w->SelectBot("Mike");
    w->Memo1->setPlainText(typed);
    QTest::keyClick(w->Memo1, Qt::Key_Return, Qt::KeyboardModifiers(modifiers));
    QVERIFY2(peer.WaitForReceived(line, WaitMs), peer.Received().constData());
    QCOMPARE(w->Memo1->toPlainText(), QString());
}

void TestWindow::rawBotNameReachesServer()
{
    TestPeer peer;
    QVERIFY(peer.Listen());
    peer.ScriptLogin("bob", "pw");
    auto w = MakeWindow(false);
    QVERIFY(ConnectOnline(*w, peer));
    // Bytes not valid in the display's codec, and a name shown isolated: the bytes go out.
    for (const QByteArray& name : {QByteArray("\xff\xfe"
                                              "bot"),
                                   QByteArray("\xe2\x80\xae"
                                              "bot")}) {
        peer.Send("USA_" + name + ":\r\n");
        QVERIFY(WaitUntil([&] { return w->ListView1->count() == 1; }, WaitMs));
        w->ListView1->setCurrentRow(0);
        w->Memo1->setPlainText(QStringLiteral("x"));
        QTest::keyClick(w->Memo1, Qt::Key_Return);
        QVERIFY(peer.WaitForReceived("\rUSU_" + name + ":x\r", WaitMs));
        peer.Send("USD_" + name + ":\r\n");
        QVERIFY(WaitUntil([&] { return w->ListView1->count() == 0; }, WaitMs));
    }
}

// A server that announces 1,000 bots with names of 64 KiB each: the list keeps what its
// memory bound allows, says once that it is full, and the window goes on working; the
// process grows by less than 64 MB.
void TestWindow::longBotNamesStayBounded()
{
    TestPeer peer;
    QVERIFY(peer.Listen());
    peer.ScriptLogin("bob", "pw");
    auto w = MakeWindow(false);
    QVERIFY(ConnectOnline(*w, peer));
    QTest::qWait(50);
    const double before = RssMB();
    ResetPeakRss();
    constexpr int BotCount = 1000;
    constexpr int NameBytes = 65500;  // the line stays within 64 KiB
    for (int i = 0; i < BotCount; ++i) {
        QByteArray name = QByteArray::number(i).rightJustified(4, '0') + '-';
        name += QByteArray(NameBytes - name.size(), 'n');
        peer.Send("USA_" + name + ":\r\n");
        // The peer lives in this process: its send buffer stays small, so that only the
        // client's memory is measured.
        QVERIFY(WaitUntil([&] { return peer.Connection()->bytesToWrite() < 256 * 1024; }, WaitMs));
    }
    peer.Send("USK_:done\r\n");
    QVERIFY(WaitUntil([&] { return w->Memo2->LastLine() == QLatin1String("Server says: done"); }, 60000));
    const double growth = PeakRssMB() - before;
    qInfo("1000 bot names of 64 KiB: %d listed, peak RSS %.1f MB over the %.1f MB before",
          w->ListView1->count(), growth, before);
    QVERIFY2(growth < 64 + qnlTest::SanitizerQuarantineMB, qPrintable(QString::number(growth)));
    QVERIFY(w->ListView1->count() > 0);
    QVERIFY(w->Memo2->Text().count(QStringLiteral("The bot list is full")) == 1);
    // Each listed bot keeps its whole name, shows it cut, and can be talked to.
    QCOMPARE(w->BotName(0).size(), std::size_t(NameBytes));
    QCOMPARE(w->ListView1->item(0)->text().size(), TqnBotList::MaxCaptionChars + 1);
    w->ListView1->setCurrentRow(0);
    w->Memo1->setPlainText(QStringLiteral("hi"));
    QTest::keyClick(w->Memo1, Qt::Key_Return);
    QVERIFY(peer.WaitForReceived(":hi\r", WaitMs));
    QVERIFY(peer.Received().contains("\rUSU_" + QByteArray::fromStdString(w->BotName(0)) + ":hi\r"));
}

void TestWindow::serverLogOff()
{
    TestPeer peer;
    QVERIFY(peer.Listen());
    peer.ScriptLogin("bob", "pw");
    auto w = MakeWindow(false);
    QVERIFY(ConnectOnline(*w, peer));
    peer.Send("USA_Mike:\r\nSRC\r\n");
    QVERIFY(WaitUntil([&] { return IsOfflineView(*w); }, WaitMs));
    QVERIFY(peer.WaitForDisconnected(WaitMs));
    QVERIFY(WaitUntil([&] { return w->Memo2->LastLine() == QLatin1String("Disconnected"); }, WaitMs));
    QTest::qWait(50);
    QCOMPARE(DisplayText(*w), QStringLiteral("Logging off on request of the server.\nDisconnected"));
    // The "Disconnect" event comes at a later tick than the one that showed "Disconnected".
    QTRY_COMPARE_WITH_TIMEOUT(w->ListView1->count(), 0, WaitMs);
    QCOMPARE(DisplayText(*w), QStringLiteral("Logging off on request of the server.\nDisconnected"));
    QCOMPARE(peer.ConnectionCount(), 1);
}

void TestWindow::serverReconnectRequest()
{
    FakeClock clock;
    TestPeer first;
    TestPeer second;
    QVERIFY(first.Listen());
    QVERIFY(second.Listen());
    first.ScriptLogin("bob", "pw");
    second.ScriptLogin("carl", "pw2");
    auto w = MakeWindow(false);
    QVERIFY(ConnectOnline(*w, first));
    first.Send("SRE_:abc," + QByteArray::number(second.Port()) + ",127.0.0.1,carl,pw2\r\n");
    const QString notice =
        QStringLiteral("Logging off on request of the server, reconnecting in 10 seconds on 127.0.0.1:%1 as "
                       "carl...")
            .arg(second.Port());
    QVERIFY(WaitUntil([&] { return DisplayText(*w).startsWith(notice); }, WaitMs));
    QVERIFY(first.WaitForDisconnected(WaitMs));
    QVERIFY(WaitUntil([&] { return IsOfflineView(*w); }, WaitMs));
    QCOMPARE(DisplayText(*w), notice + "\nDisconnected");
    // The login panel shows what the client now uses, as the settings file saves it.
    QCOMPARE(w->edHost->text(), QStringLiteral("127.0.0.1"));
    QCOMPARE(w->edPort->text(), QString::number(second.Port()));
    QCOMPARE(w->edLogin->text(), QStringLiteral("carl"));
    QCOMPARE(w->edPassword->text(), QStringLiteral("pw2"));
    // The scheduler's own first delay, on the core's clock.
    clock.AdvanceSeconds(120);
    QVERIFY(second.WaitForConnection(WaitMs));
    QVERIFY(WaitUntil([&] { return IsOnlineView(*w); }, WaitMs));
    QCOMPARE(DisplayText(*w), "You are online, carl!\n" + OnlineHelp);
    QVERIFY(second.Received().startsWith("carl\rpw2\r"));
}

// The move notice names the delay the client keeps: never below the scheduler's first delay,
// never negative, whatever the server writes; the try comes then and not before.
void TestWindow::reconnectNoticeNamesTheDelayKept_data()
{
    QTest::addColumn<QString>("delay");
    QTest::addColumn<int>("seconds");
    const int first = int(TqnSCReconnect::DefaultMinFirstDelaySeconds);
    QTest::newRow("below the first delay") << "5" << first;
    QTest::newRow("zero") << "0" << first;
    QTest::newRow("negative") << "-5" << first;
    QTest::newRow("not a number") << "soon" << first;
    QTest::newRow("beyond 32 bits") << "99999999999" << first;
    QTest::newRow("the first delay") << "10" << 10;
    QTest::newRow("longer") << "300" << 300;
    QTest::newRow("longest") << "2147483647" << 2147483647;
}

void TestWindow::reconnectNoticeNamesTheDelayKept()
{
    QFETCH(QString, delay);
    QFETCH(int, seconds);
    FakeClock clock;
    auto w = MakeWindow();
    w->Client->SetHost("127.0.0.1");
    w->Client->SetPort(4000);
    w->Client->SetLogin("bob");
    ServerLine(*w, "SRE_:" + delay.toStdString());
    QCOMPARE(DisplayText(*w),
             QStringLiteral(
                 "Logging off on request of the server, reconnecting in %1 seconds on 127.0.0.1:4000...")
                 .arg(seconds));
    clock.AdvanceSeconds(seconds - 0.5);
    QVERIFY(!w->Client->Reconnect->IsDue());
    clock.AdvanceSeconds(1);
    QVERIFY(w->Client->Reconnect->IsDue());
}

// A pause in transit within a login line (longer than the grace, as a lost segment waits for
// its retransmission) does not cut it: "user" is granted. Before, "protocols: us" and "er"
// were two lines, and the window said there was no USER access.
void TestWindow::loginLineCutByAPause()
{
    TestPeer peer;
    QVERIFY(peer.Listen());
    peer.SetGreeting("send login:\r\n");
    peer.AddAnswer("bob", "send password:\r\n");
    peer.AddAnswer("pw", "protocols: us");
    auto w = MakeWindow(false);
    ClickConnect(*w, peer.Port(), QStringLiteral("bob"));
    QVERIFY(peer.WaitForReceived("bob\rpw\r", WaitMs));
    QTest::qWait(300);
    peer.Send("er\r\n:)\r\n");
    QVERIFY2(WaitUntil([&] { return IsOnlineView(*w); }, WaitMs), qPrintable(DisplayText(*w)));
    QCOMPARE(DisplayText(*w), "You are online, bob!\n" + OnlineHelp);
    QVERIFY(w->Client->Active());
}

// A pasted line of 2 MB to a server that reads everything: not sent, as a receiver drops
// lines over the bound; the display says why with the sizes, the text stays in the input
// line and the connection stays. Before, the client blamed the server (10055), disconnected
// and emptied the input line.
void TestWindow::overlongLineStaysInTheInput()
{
    TestPeer peer;
    QVERIFY(peer.Listen());
    peer.ScriptLogin("bob", "pw");
    auto w = MakeWindow(false);
    QVERIFY(ConnectOnline(*w, peer));
    peer.Send("USA_Mike:\r\n");
    QVERIFY(WaitUntil([&] { return w->ListView1->count() == 1; }, WaitMs));
    w->SelectBot("Mike");
    const QString paste(2 * 1024 * 1024, QLatin1Char('x'));
    w->Memo1->setPlainText(paste);
    const QByteArray before = peer.Received();
    QTest::keyClick(w->Memo1, Qt::Key_Return);
    QTest::qWait(300);
    QCOMPARE(w->Memo1->toPlainText().size(), paste.size());
    QVERIFY2(w->Memo2->LastLine().startsWith(
                 QStringLiteral("Not sent: this line has %1 bytes with its line end, more than the 65536 ")
                     .arg(paste.size() + 10)),
             qPrintable(w->Memo2->LastLine()));
    QVERIFY(w->Client->Active());
    QVERIFY(IsOnlineView(*w));
    QCOMPARE(peer.Received(), before);
    // Shortened, it goes out, and only then the input line is emptied.
    w->Memo1->setPlainText(QStringLiteral("short"));
    QTest::keyClick(w->Memo1, Qt::Key_Return);
    QVERIFY(peer.WaitForReceived(before + "USU_Mike:short\r", WaitMs));
    QCOMPARE(w->Memo1->toPlainText(), QString());
}

void TestWindow::connectWhileConnectedChangesNothing()
{
    TestPeer peer;
    QVERIFY(peer.Listen());
    peer.ScriptLogin("bob", "pw");
    auto w = MakeWindow(false);
    QVERIFY(ConnectOnline(*w, peer));
    w->edPort->setText(QStringLiteral("abc"));
    w->btConnect->click();
    QVERIFY(w->btConnect->isChecked());
    QVERIFY(IsOnlineView(*w));
    QVERIFY(Boxes_.isEmpty());
    QTest::qWait(50);
    QCOMPARE(peer.ConnectionCount(), 1);
    QVERIFY(w->Client->Active());
}

void TestWindow::disconnectButtonGoesOffline()
{
    TestPeer peer;
    QVERIFY(peer.Listen());
    peer.ScriptLogin("bob", "pw");
    auto w = MakeWindow(false);
    QVERIFY(ConnectOnline(*w, peer));
    peer.Send("USA_Mike:\r\n");
    QVERIFY(WaitUntil([&] { return w->ListView1->count() == 1; }, WaitMs));
    w->btDisconnect->click();
    QVERIFY(peer.WaitForDisconnected(WaitMs));
    QVERIFY(WaitUntil([&] { return IsOfflineView(*w); }, WaitMs));
    QTest::qWait(50);
    QCOMPARE(DisplayText(*w), QStringLiteral("Disconnected"));
    QCOMPARE(w->ListView1->count(), 0);
}

void TestWindow::connectionLostShowsDisconnectedOnce()
{
    TestPeer peer;
    QVERIFY(peer.Listen());
    peer.ScriptLogin("bob", "pw");
    auto w = MakeWindow(false);
    QVERIFY(ConnectOnline(*w, peer));
    peer.Send("USE_:going down\r\n");
    QVERIFY(WaitUntil([&] { return w->Memo2->LineCount() == 3; }, WaitMs));
    w->Memo2->Tag = 1;  // as after a notice: the end is appended
    peer.Close();
    QVERIFY(WaitUntil([&] { return IsOfflineView(*w); }, WaitMs));
    QVERIFY(WaitUntil([&] { return w->Client->Events.empty() && !w->Client->Active(); }, WaitMs));
    QTest::qWait(50);
    QCOMPARE(DisplayText(*w),
             "You are online, bob!\n" + OnlineHelp + "\nServer says ERROR: going down\nDisconnected");
}

void TestWindow::userProtocolRefused()
{
    FakeClock clock;
    TestPeer peer;
    QVERIFY(peer.Listen());
    peer.ScriptLogin("bob", "pw", "bot, admin");
    auto w = MakeWindow(false);
    w->edHost->setText(QStringLiteral("127.0.0.1"));
    w->edPort->setText(QString::number(peer.Port()));
    w->edLogin->setText(QStringLiteral("bob"));
    w->edPassword->setText(QStringLiteral("pw"));
    w->btConnect->click();
    QVERIFY(peer.WaitForDisconnected(WaitMs));
    QVERIFY(WaitUntil([&] { return w->Memo2->LastLine() == QLatin1String("Disconnected"); }, WaitMs));
    QCOMPARE(DisplayText(*w), QStringLiteral("You do not have USER access to this server!\nDisconnected"));
    QVERIFY(IsOfflineView(*w));
    // No reconnection on the client's own, however long it waits.
    clock.AdvanceSeconds(3600);
    QTest::qWait(100);
    QCOMPARE(peer.ConnectionCount(), 1);
}

void TestWindow::connectionRefused()
{
    TestPeer peer;
    const quint16 port = peer.Listen();
    QVERIFY(port);
    peer.StopListening();
    auto w = MakeWindow(false);
    w->edHost->setText(QStringLiteral("127.0.0.1"));
    w->edPort->setText(QString::number(port));
    w->edLogin->setText(QStringLiteral("bob"));
    w->btConnect->click();
    QVERIFY(WaitUntil([&] { return w->Memo2->LastLine() == QLatin1String("Disconnected"); }, WaitMs));
    const QString text = DisplayText(*w);
    QVERIFY2(text.startsWith(QStringLiteral("ConnectError - ")), qPrintable(text));
    QVERIFY2(
        text.endsWith(QStringLiteral("\n* Which usually means: the server is not online (or is too busy).\n"
                                     "Disconnected")),
        qPrintable(text));
    QCOMPARE(w->Memo2->Tag, 1);
    QVERIFY(IsOfflineView(*w));
    QVERIFY(Boxes_.isEmpty());
}

// The welcome with the notice that follows it at start, a status of many lines and the echo
// are each read from their first line; lines that come in later ticks bring the end into view.
void TestWindow::replacedDisplayShowsItsFirstLine()
{
    {
        QFile f(Dir_.filePath(QStringLiteral("qnlClientU.ini")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[Client]\nLogin=bob\nPassword=?pw\nPasswordStore=file\nHost=127.0.0.1\nPort=1\n");
    }
    auto w = MakeWindow();
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    QScrollBar* bar = w->Memo2->verticalScrollBar();
    // The notice stands first, where it is seen, the welcome below it.
    QVERIFY2(DisplayText(*w).startsWith(QStringLiteral("Your password is kept")),
             qPrintable(DisplayText(*w)));
    QVERIFY(DisplayText(*w).contains(QStringLiteral(".\n") + WelcomeText));
    QVERIFY(bar->maximum() > 0);
    QTRY_COMPARE(bar->value(), 0);

    // One tick brings a status of many lines and the end of the connection.
    std::string status = "Why it failed";
    for (int i = 0; i < 30; ++i) status += "\r\n* reason " + std::to_string(i);
    w->Client->PostEvent(false, "Lookup", "");
    w->Client->PostEvent(false, "Error", status);
    w->Client->PostEvent(false, "Disconnect", "");
    w->Timer1Timer();
    QVERIFY(DisplayText(*w).startsWith(QStringLiteral("Why it failed\n* reason 0")));
    QCOMPARE(w->Memo2->LastLine(), QStringLiteral("Disconnected"));
    QTRY_COMPARE(bar->value(), 0);

    // Lines of later ticks: the end.
    for (int i = 0; i < 30; ++i) {
        w->Client->PostSession(TqnSessionEvent::Notice("line " + std::to_string(i)));
        w->Timer1Timer();
    }
    QTRY_VERIFY(LastLineVisible(*w));
    QVERIFY(bar->value() > 0);
}

// With no bot selected Enter sends nothing: online, the empty message line says why, and
// screen readers read it as the line's description.
void TestWindow::inputHintWhileNoBotSelected()
{
    const QString hint = QStringLiteral("Select a bot on the left, then type here");
    TestPeer peer;
    QVERIFY(peer.Listen());
    peer.ScriptLogin("bob", "pw");
    auto w = MakeWindow(false);
    auto shown = [&] {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w->Memo1);
        const QString description = a ? a->text(QAccessible::Description) : QStringLiteral("?");
        return w->Memo1->placeholderText() == w->Memo1->accessibleDescription() &&
                       description == w->Memo1->accessibleDescription()
                   ? w->Memo1->placeholderText()
                   : QStringLiteral("placeholder and description differ");
    };
    // Offline the list lies under the panel: nothing to select there.
    QCOMPARE(shown(), QString());
    QVERIFY(ConnectOnline(*w, peer));
    QCOMPARE(shown(), hint);
    peer.Send("USA_echo:\r\nUSA_clock:\r\n");
    QVERIFY(WaitUntil([&] { return w->ListView1->count() == 2; }, WaitMs));
    QCOMPARE(shown(), hint);
    w->ListView1->setCurrentRow(1);  // as a click or the arrow keys select
    QCOMPARE(shown(), QString());
    // The selected bot goes offline: none is selected.
    peer.Send("USD_echo:\r\n");
    QVERIFY(WaitUntil([&] { return w->ListView1->count() == 1; }, WaitMs));
    QCOMPARE(shown(), hint);
    w->SelectBot("clock");
    QCOMPARE(shown(), QString());
    // The list emptied at the end of the connection; offline again.
    peer.Close();
    QVERIFY(WaitUntil([&] { return IsOfflineView(*w); }, WaitMs));
    QCOMPARE(w->ListView1->count(), 0);
    QCOMPARE(shown(), QString());
}

// A server that ends the login says why in its last line: the display shows it, cut and
// without control or direction characters, above "Disconnected". A login the user ends
// shows nothing of it.
void TestWindow::serverEndsTheLogin_data()
{
    QTest::addColumn<QByteArray>("said");  // after the password
    QTest::addColumn<bool>("serverCloses");
    QTest::addColumn<QString>("display");

    const QString ended = QStringLiteral("The server ended the login: ");
    QTest::newRow("wrong password") << QByteArray("login failed: wrong login or password\r\n") << true
                                    << ended + "login failed: wrong login or password\nDisconnected";
    QTest::newRow("without a line break") << QByteArray("go away") << true << ended + "go away\nDisconnected";
    QTest::newRow("control characters")
        << QByteArray("no\x01 \x1b[31mway\x7f\t!\r\n") << true << ended + "no [31mway!\nDisconnected";
    QTest::newRow("direction characters") << QByteArray("a\xe2\x80\xae"
                                                        "b\xe2\x80\x8f"
                                                        "c\xe2\x81\xa6"
                                                        "d\xe2\x81\xa9"
                                                        "e\r\n")
                                          << true << ended + "abcde\nDisconnected";
    QTest::newRow("right-to-left text isolated")
        << QByteArray("\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d\r\n") << true
        << ended + QChar(0x2068) + QString::fromUtf8("\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d") + QChar(0x2069) +
               "\nDisconnected";
    QTest::newRow("cut to 200 characters")
        << QByteArray(300, 'x') + "\r\n"
        << true << ended + QString(200, QLatin1Char('x')) + QChar(0x2026) + "\nDisconnected";
    QTest::newRow("a character stays whole at the cut")
        << QByteArray(199, 'x') + "\xf0\x9f\x98\x80\xf0\x9f\x98\x80\r\n"
        << true
        << ended + QString(199, QLatin1Char('x')) + QString::fromUtf8("\xf0\x9f\x98\x80") + QChar(0x2026) +
               "\nDisconnected";
    QTest::newRow("only control characters")
        << QByteArray("\x01\x7f\xc2\x9b\r\n") << true << QStringLiteral("Disconnected");
    QTest::newRow("the user disconnects")
        << QByteArray("wait\r\n") << false << QStringLiteral("Disconnected");
}

void TestWindow::serverEndsTheLogin()
{
    QFETCH(QByteArray, said);
    QFETCH(bool, serverCloses);
    QFETCH(QString, display);
    TestPeer peer;
    QVERIFY(peer.Listen());
    peer.SetGreeting("send login:\r\n");
    peer.AddAnswer("bob", "send password:\r\n");
    auto w = MakeWindow(false);
    ClickConnect(*w, peer.Port());
    QVERIFY(peer.WaitForConnection(WaitMs));
    QVERIFY(peer.WaitForReceived("pw\r", WaitMs));
    peer.Send(said);
    if (serverCloses) {
        peer.Close();
    } else {
        QVERIFY(WaitUntil([&] { return w->Client->LoginLine == "wait"; }, WaitMs));
        w->btDisconnect->click();
    }
    QVERIFY(WaitUntil([&] { return w->Memo2->LastLine() == QLatin1String("Disconnected"); }, WaitMs));
    QCOMPARE(DisplayText(*w), display);
    QVERIFY(IsOfflineView(*w));
}

// A server that asks for no login, or answers in TLS, is told apart from a refused login: the
// display says why the login ended and what to do, not "Logging in..." and then "Disconnected".
void TestWindow::loginThatCannotGoOnSaysWhy_data()
{
    QTest::addColumn<QByteArray>("greeting");
    QTest::addColumn<QString>("shown");  // %1: the server's port
    QTest::newRow("no prompt")
        << QByteArray()
        << "LoginError - No login prompt from 127.0.0.1:%1 within 0.5 seconds of connecting\n"
           "* The server may speak another protocol on this port, or TLS: for a secure "
           "port, tick \"secure (TLS)\" in the login panel and connect again.\nDisconnected";
    QTest::newRow("closed unasked")
        << QByteArray("close")
        << "LoginError - The server 127.0.0.1:%1 closed the connection without asking for a "
           "login\n* The server may speak another protocol on this port, or TLS: for a secure "
           "port, tick \"secure (TLS)\" in the login panel and connect again.\nDisconnected";
    QTest::newRow("TLS answer")
        << QByteArray("\x15\x03\x03\x00\x02\x02\x32", 7)
        << "LoginError - The server 127.0.0.1:%1 speaks TLS on this port, and this "
           "connection is plain\n* Tick \"secure (TLS)\" in the login panel and connect "
           "again.\nDisconnected";
}

void TestWindow::loginThatCannotGoOnSaysWhy()
{
    QFETCH(QByteArray, greeting);
    QFETCH(QString, shown);
    TestPeer peer;
    QVERIFY(peer.Listen());
    const bool close = greeting == "close";  // the server closes as soon as it has the connection
    if (!close) peer.SetGreeting(greeting);
    auto w = MakeWindow(false);
    w->Client->Socket->SetConnectTimeout(close ? 30000 : 500);
    ClickConnect(*w, peer.Port(), QStringLiteral("bob"));
    if (close) {
        QVERIFY(peer.WaitForConnection(WaitMs));
        peer.Close();
    }
    QVERIFY(peer.WaitForDisconnected(WaitMs));
    QVERIFY(WaitUntil([&] { return w->Memo2->LastLine() == QLatin1String("Disconnected"); }, WaitMs));
    QCOMPARE(DisplayText(*w), shown.arg(peer.Port()));
    QVERIFY(IsOfflineView(*w));
    QCOMPARE(peer.ConnectionCount(), 1);
}

int main(int argc, char** argv)
{
    return RunWithApplication<TestWindow>(argc, argv, [] {
        if (QStyle* style = QStyleFactory::create(QStringLiteral("Fusion"))) QApplication::setStyle(style);
    });
}

#include "tst_untQnlClientU.moc"
