// SPDX-License-Identifier: MIT
#include "untQnlClientU.h"

#include "IniFile.h"
#include "qnAppHook.h"
#include "qnBidi.h"
#include "qnErrorText.h"
#include "qnEvents.h"
#include "qnIdleTimer.h"
#include "qnMessageLine.h"
#include "qnSocketError.h"
#include "qnTrustDialog.h"
#include "qnlFonts.h"
#include "untCalc1.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFile>
#include <QLineEdit>
#include <QPainter>
#include <QProxyStyle>
#include <QTextCursor>
#include <QTimer>
#include <QToolButton>

#include <cstdio>

static void InitIconResources() { Q_INIT_RESOURCE(icons); }

const char* const TfrmQnlClientU::Title = "qnlClientU";
const char* const TfrmQnlClientU::Caption = "Quenlar User Client 1.3";
const char* const TfrmQnlClientU::Copyright = "(c) 2026 The Quenlar User Client developers";
const char* const TfrmQnlClientU::HomePage = "https://quenlar.example.org/";
const char* const TfrmQnlClientU::ContactMail = "client@quenlar.example.org";
const char* const TfrmQnlClientU::MailGreeting = "Hello to the Quenlar User Client developers!";

namespace {

const QColor FormBlue(0x00, 0x80, 0xFF);

const char* const WelcomeText[] = {
    "Welcome to the quenlar user client! ",
    "",
    "Connect to a quenlar server to chat with your ",
    "bots.",
    "",
    "You must be registered by the server as USER ",
    "and owner of these bots, and your bots must be ",
    "registered there too and be online.",
    "",
    "Fill in the data boxes on the left and hit 'connect' ",
    "to log in.",
    "",
    "Have a nice day :)",
};

// Bytes of the core <-> text of the widgets, in the locale's codec.
QString LocalText(const std::string& Bytes)
{
    return QString::fromLocal8Bit(Bytes.data(), static_cast<qsizetype>(Bytes.size()));
}
std::string LocalBytes(const QString& Text) { return Text.toLocal8Bit().toStdString(); }

// Login, password and host are byte strings; a settings file written elsewhere may hold
// bytes that are no UTF-8 (Latin-1 "d\xE9mo"), which an edit box can only show with
// replacement marks. So each box keeps the bytes it was filled with: a value the user leaves
// as it was shown goes to the client as those bytes, one he edited as the UTF-8 he typed.
const char* const PanelBytesProperty = "qnlPanelBytes";
const char* const PanelShownProperty = "qnlPanelShown";

void SetPanelText(QLineEdit* Edit, const std::string& Bytes)
{
    const QString shown = QString::fromUtf8(Bytes.data(), static_cast<qsizetype>(Bytes.size()));
    Edit->setText(shown);
    Edit->setProperty(PanelBytesProperty, QByteArray(Bytes.data(), static_cast<qsizetype>(Bytes.size())));
    Edit->setProperty(PanelShownProperty, Edit->text());
}

std::string PanelBytes(const QLineEdit* Edit)
{
    const QVariant shown = Edit->property(PanelShownProperty);
    if (shown.isValid() && Edit->text() == shown.toString())
        return Edit->property(PanelBytesProperty).toByteArray().toStdString();
    return Edit->text().toUtf8().toStdString();
}

// Password boxes show every character as "*".
class PasswordStarStyle : public QProxyStyle {
public:
    int styleHint(StyleHint Hint, const QStyleOption* Option, const QWidget* Widget,
                  QStyleHintReturn* Return) const override
    {
        if (Hint == SH_LineEdit_PasswordCharacter) return '*';
        return QProxyStyle::styleHint(Hint, Option, Widget, Return);
    }
};

// Grouped speed buttons: raised while up, sunken while down (a pressed bevel, a lighter
// stippled face, the caption one pixel down and right), so that which of "connect" and
// "disconnect" is down, that is whether the user is online, shows at a glance.
class SpeedButtonStyle : public QProxyStyle {
public:
    void drawPrimitive(PrimitiveElement Element, const QStyleOption* Option, QPainter* Painter,
                       const QWidget* Widget) const override
    {
        if (Element != PE_PanelButtonTool) {
            QProxyStyle::drawPrimitive(Element, Option, Painter, Widget);
            return;
        }
        const bool down = Option->state & (State_Sunken | State_On);
        const QRect r = Option->rect;
        const QColor face = Option->palette.color(QPalette::Button);
        const QColor light = Qt::white;
        const QColor shadow(0x80, 0x80, 0x80);
        const QColor dark(0x40, 0x40, 0x40);
        Painter->save();
        Painter->fillRect(r, face);
        if (down) Painter->fillRect(r.adjusted(2, 2, -2, -2), QBrush(light, Qt::Dense4Pattern));
        // Outer and inner bevel: top-left lines, then bottom-right lines.
        auto bevel = [&](const QRect& Box, const QColor& TopLeft, const QColor& BottomRight) {
            Painter->setPen(TopLeft);
            Painter->drawLine(Box.topLeft(), Box.topRight());
            Painter->drawLine(Box.topLeft(), Box.bottomLeft());
            Painter->setPen(BottomRight);
            Painter->drawLine(Box.bottomLeft(), Box.bottomRight());
            Painter->drawLine(Box.topRight(), Box.bottomRight());
        };
        if (down) {
            bevel(r, shadow, light);
            bevel(r.adjusted(1, 1, -1, -1), dark, face);
        } else {
            bevel(r, light, dark);
            bevel(r.adjusted(1, 1, -1, -1), face, shadow);
        }
        Painter->restore();
    }

    int pixelMetric(PixelMetric Metric, const QStyleOption* Option, const QWidget* Widget) const override
    {
        if (Metric == PM_ButtonShiftHorizontal || Metric == PM_ButtonShiftVertical) return 1;
        return QProxyStyle::pixelMetric(Metric, Option, Widget);
    }
};

// ObjectName is the control's name in the form; Spoken, when given, is what a screen reader
// announces: the words the user sees beside or on the control. Labels and the window need
// none, their text is read.
void Name(QWidget* Widget, const char* ObjectName, const char* Spoken = nullptr)
{
    Widget->setObjectName(QString::fromLatin1(ObjectName));
    if (Spoken) Widget->setAccessibleName(QString::fromLatin1(Spoken));
}

void SetTextColour(QWidget* Widget, const QColor& Colour)
{
    QPalette pal = Widget->palette();
    pal.setColor(QPalette::WindowText, Colour);
    pal.setColor(QPalette::Text, Colour);
    Widget->setPalette(pal);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// TfrmQnlClientU: the form and its handlers

TfrmQnlClientU::TfrmQnlClientU(const QString& IniPathOverride, QWidget* Parent)
    // A normal top-level window, so that desktops list it in the task bar and Alt-Tab: a
    // tool window is a helper window to them, tied to a hidden leader.
    : QWidget(Parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      IniPathOverride_(IniPathOverride)
{
    CreateControls();
    FormCreate();
}

TfrmQnlClientU::~TfrmQnlClientU() { FormDestroy(); }

void TfrmQnlClientU::CreateControls()
{
    InitIconResources();
    Name(this, "frmQnlClientU");
    setAttribute(Qt::WA_QuitOnClose);
    setFixedSize(461, 331);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, FormBlue);
    pal.setColor(QPalette::WindowText, Qt::black);
    setPalette(pal);

    btConnect = new QToolButton(this);
    Name(btConnect, "btConnect", "connect");
    btConnect->setGeometry(171, 279, 65, 17);
    btConnect->setText(QStringLiteral("connect"));
    btDisconnect = new QToolButton(this);
    Name(btDisconnect, "btDisconnect", "disconnect");
    btDisconnect->setGeometry(235, 279, 65, 17);
    btDisconnect->setText(QStringLiteral("disconnect"));
    // Group 1: one of the two is always down; a click sets the state before the handler.
    SpeedGroup1 = new QButtonGroup(this);
    SpeedGroup1->setExclusive(true);
    auto* speedStyle = new SpeedButtonStyle;
    speedStyle->setParent(this);
    for (QToolButton* b : {btConnect, btDisconnect}) {
        b->setStyle(speedStyle);
        b->setCheckable(true);
        b->setFocusPolicy(Qt::NoFocus);
        SpeedGroup1->addButton(b);
    }
    btDisconnect->setChecked(true);
    connect(btConnect, &QToolButton::clicked, this, [this] { btConnectClick(); });
    connect(btDisconnect, &QToolButton::clicked, this, [this] { btDisconnectClick(); });

    lbCopyright = new QLabel(this);
    Name(lbCopyright, "lbCopyright");
    lbCopyright->setGeometry(88, 312, 297, 13);
    lbCopyright->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    SetTextColour(lbCopyright, Qt::white);

    imHouse = new TqnImage(this);
    Name(imHouse, "imHouse", "Home page");
    imHouse->setGeometry(424, 288, 16, 16);
    imHouse->SetBitmap(QStringLiteral(":/icons/house.xpm"));
    connect(imHouse, &TqnImage::Clicked, this, [this] { imHouseClick(); });
    imMail = new TqnImage(this);
    Name(imMail, "imMail", "Mail to the developers");
    imMail->setGeometry(424, 309, 16, 16);
    imMail->SetBitmap(QStringLiteral(":/icons/mail.xpm"));
    connect(imMail, &TqnImage::Clicked, this, [this] { imMailClick(); });

    ListView1 = new QListWidget(this);
    Name(ListView1, "ListView1", "Bots");
    ListView1->setGeometry(16, 24, 137, 209);
    ListView1->setViewMode(QListView::ListMode);
    ListView1->setFlow(QListView::TopToBottom);
    ListView1->setWrapping(false);
    ListView1->setUniformItemSizes(true);
    ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
    ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView1->setSortingEnabled(false);
    ListView1->setFrameShape(QFrame::NoFrame);
    {
        QPalette lp = ListView1->palette();
        lp.setColor(QPalette::Base, FormBlue);
        lp.setColor(QPalette::Window, FormBlue);
        lp.setColor(QPalette::Text, Qt::white);
        // A dark selection that reads well on the blue, the same with and without focus.
        lp.setColor(QPalette::Highlight, QColor(0x00, 0x00, 0x80));
        lp.setColor(QPalette::HighlightedText, Qt::white);
        ListView1->setPalette(lp);
    }
    ListView1->viewport()->installEventFilter(this);
    Bots = std::make_unique<TqnBotList>(ListView1);

    Panel2 = new QFrame(this);  // after ListView1, so it lies above the list
    Name(Panel2, "Panel2", "Login");
    Panel2->setGeometry(56, 24, 153, 217);
    Panel2->setFrameShape(QFrame::NoFrame);
    Panel2->setAutoFillBackground(true);
    Panel2->raise();

    struct LabelDef {
        QLabel** Label;
        const char* Name;
        int Left, Top, Width;
        const char* Caption;
    };
    for (const LabelDef& l :
         {LabelDef{&Label1, "Label1", 33, 14, 30, "HOST"}, LabelDef{&Label2, "Label2", 33, 62, 30, "PORT"},
          LabelDef{&Label3, "Label3", 25, 110, 67, "LOGIN NAME"},
          LabelDef{&Label4, "Label4", 25, 158, 63, "PASSWORD"}}) {
        *l.Label = new QLabel(QString::fromLatin1(l.Caption), Panel2);
        Name(*l.Label, l.Name);
        (*l.Label)->setGeometry(l.Left, l.Top, l.Width, 13);
        (*l.Label)->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }

    struct EditDef {
        QLineEdit** Edit;
        const char* Name;
        const char* Spoken;
        int Top;
        QLabel* Label;
    };
    for (const EditDef& e :
         {EditDef{&edHost, "edHost", "Host", 30, Label1}, EditDef{&edPort, "edPort", "Port", 78, Label2},
          EditDef{&edLogin, "edLogin", "Login name", 126, Label3},
          EditDef{&edPassword, "edPassword", "Password", 182, Label4}}) {
        *e.Edit = new QLineEdit(Panel2);
        Name(*e.Edit, e.Name, e.Spoken);
        (*e.Edit)->setGeometry(17, e.Top, 121, 21);
        (*e.Edit)->setFont(qnlArialFont(11));
        e.Label->setBuddy(*e.Edit);
    }
    auto* star = new PasswordStarStyle;
    star->setParent(edPassword);
    edPassword->setStyle(star);
    edPassword->setEchoMode(QLineEdit::Password);
    // In the free space beside the port's label: the choice belongs to the server's port.
    cbTLS = new QCheckBox(QStringLiteral("secure (TLS)"), Panel2);
    Name(cbTLS, "cbTLS", "secure (TLS)");
    cbTLS->setGeometry(65, 60, 88, 16);

    Memo1 = new TqnInputMemo(this);
    Name(Memo1, "Memo1", "Message to the bot");
    Memo1->setGeometry(23, 240, 417, 21);
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo1->setTabChangesFocus(true);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->document()->setDocumentMargin(1);
    Memo1->OnKeyDown = [this](uint16_t Key, Qt::KeyboardModifiers Shift) { Memo1KeyDown(Key, Shift); };

    Memo2 = new TqnMemo(this);
    Name(Memo2, "Memo2", "Messages");
    Memo2->setGeometry(160, 24, 281, 209);
    Memo2->setReadOnly(true);
    Memo2->setFocusPolicy(Qt::ClickFocus);  // skipped by Tab
    Memo2->setTabChangesFocus(true);
    Memo2->setFrameShape(QFrame::NoFrame);
    Memo2->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Memo2->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    Memo2->SetMaxLines(DisplayMaxLines);
    // Like the form's memo: no scroll bars and a thin margin, so the welcome text's lines,
    // broken by hand for this width, stand as they are.
    Memo2->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo2->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo2->document()->setDocumentMargin(1);
    {
        QPalette mp = Memo2->palette();
        mp.setColor(QPalette::Base, FormBlue);
        mp.setColor(QPalette::Text, Qt::white);
        Memo2->setPalette(mp);
    }
    for (const char* line : WelcomeText) Memo2->AddLine(QString::fromLatin1(line));
    Memo2->moveCursor(QTextCursor::Start);

    ApplyFonts();

    setTabOrder(ListView1, edHost);
    setTabOrder(edHost, edPort);
    setTabOrder(edPort, cbTLS);
    setTabOrder(cbTLS, edLogin);
    setTabOrder(edLogin, edPassword);
    setTabOrder(edPassword, Memo1);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
}

void TfrmQnlClientU::ApplyFonts()
{
    const qreal ratio = devicePixelRatioF();
    if (FontsRatio_ == ratio) return;
    FontsRatio_ = ratio;
    // The window's font is the one of every control that names none of its own.
    setFont(qnlSansSerifFont(11, ratio));
    ListView1->setFont(qnlSansSerifFont(13, ratio));
    Memo2->setFont(qnlSansSerifFont(13, ratio));
}

bool TfrmQnlClientU::event(QEvent* Event)
{
    // Moved to a screen of another pixel ratio: the bitmap face fits only a ratio of 1.
    if (Event->type() == QEvent::ScreenChangeInternal) ApplyFonts();
    return QWidget::event(Event);
}

QString TfrmQnlClientU::IniPathFor(const QString& Program)
{
    const qsizetype slash = Program.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = Program.lastIndexOf(QLatin1Char('.'));
    return (dot > slash ? Program.left(dot) : Program) + QStringLiteral(".ini");
}

void TfrmQnlClientU::FormCreate()
{
    QCoreApplication::setApplicationName(QString::fromLatin1(Title));
    qnAppHook::SetExceptionHook([this](std::exception_ptr E) { AppException(E); });
    setWindowTitle(QString::fromLatin1(Caption));
    lbCopyright->setText(QString::fromLatin1(Copyright));
    imHouse->setToolTip(QString::fromLatin1(HomePage));
    imMail->setToolTip(QString::fromLatin1(ContactMail));
    IniPath =
        QFile::encodeName(IniPathOverride_.isEmpty() ? IniPathFor(QCoreApplication::applicationFilePath())
                                                     : IniPathOverride_)
            .toStdString();
    // Temporary files of saves that were killed hold the password: gone at the next start.
    TIniFile::RemoveLeftovers(IniPath);
    Client = std::make_unique<TqnClient>(
        [this](bool LoggedIn, const std::string& EventName, const std::string& Data) {
            ClientEvent(LoggedIn, EventName, Data);
        });
    // The login panel covers the bot list and the margin above and left of it.
    Panel2->setGeometry(0, 0, ListView1->x() + ListView1->width(), ListView1->y() + ListView1->height());
    // A settings file that cannot be written is reported; the window still starts.
    try {
        LoadSettings();
        SaveSettings();
    } catch (...) {
        qnAppHook::HandleException(std::current_exception());
    }
    Memo1->clear();
    SetPanelText(edHost, Client->Host);
    edPort->setText(QString::number(Client->Port));
    SetPanelText(edLogin, Client->Login);
    SetPanelText(edPassword, Client->Password);
    cbTLS->setChecked(Client->Tls);
    Timer1->setInterval(HeartBeat);
    Timer1->start();
    Timer1Idle = new TqnIdleTimer(
        *Timer1, [this] { return Client->NextDue(); }, this);
    Client->OnWake = [this] { Timer1Idle->Wake(); };
}

void TfrmQnlClientU::FormClose()
{
    if (Timer1Idle)
        Timer1Idle->Stop();  // Timer1 with it
    else
        Timer1->stop();
    // A failed save is reported; the window closes all the same.
    try {
        SaveSettings();
    } catch (...) {
        qnAppHook::HandleException(std::current_exception());
    }
}

void TfrmQnlClientU::FormDestroy()
{
    if (Timer1Idle)
        Timer1Idle->Stop();  // Timer1 with it
    else
        Timer1->stop();
    qnAppHook::SetExceptionHook({});
    Client.reset();  // closes the socket first; undelivered events are dropped
}

void TfrmQnlClientU::closeEvent(QCloseEvent* Event)
{
    FormClose();
    Event->accept();
    emit Closed();
}

bool TfrmQnlClientU::eventFilter(QObject* Watched, QEvent* Event)
{
    if (Watched == ListView1->viewport() && Event->type() == QEvent::MouseButtonRelease) ListView1Click();
    return QWidget::eventFilter(Watched, Event);
}

void TfrmQnlClientU::btConnectClick()
{
    if (Client->Connected) return;
    Panel2->show();
    btDisconnect->setChecked(true);
    OpenClient();
}

void TfrmQnlClientU::btDisconnectClick() { Client->Disconnect(); }

void TfrmQnlClientU::OpenClient()
{
    const std::string host = Trim(PanelBytes(edHost));
    const int32_t port = StrToIntDef(Trim(LocalBytes(edPort->text())), 0);
    const std::string login = Trim(PanelBytes(edLogin));
    const std::string password = Trim(PanelBytes(edPassword));
    if (host.empty() || port <= 0 || login.empty()) {
        MessageBox(QStringLiteral("Cannot open the Client, please check your data!"));
        return;
    }
    try {
        Client->SetLogin(login);
        Client->SetPassword(password);
        Client->SetTls(cbTLS->isChecked());
        if (!Client->Connect(host, port)) Client->ReportConnectFailure();  // shown as an error
    } catch (const std::exception& e) {
        MessageBox(QStringLiteral("Error: ") + QString::fromLocal8Bit(e.what()));
    }
}

void TfrmQnlClientU::Timer1Timer()
{
    {
        TqnMemoBatch batch(Memo2);
        Client->Poll();
    }
    if (!Client->Active() && (Panel2->isHidden() || !btDisconnect->isChecked())) {
        Panel2->show();
        btDisconnect->setChecked(true);
        ShowDisconnected();
    }
    if (Timer1Idle) Timer1Idle->TickDone();
}

void TfrmQnlClientU::Memo1KeyDown(uint16_t Key, Qt::KeyboardModifiers /*Shift*/)
{
    if (Key != TqnInputMemo::EnterKey) return;
    const QListWidgetItem* selected = Bots->SelectedItem();
    QString typed = Memo1->document()->toRawText();
    if (!selected || typed.isEmpty()) return;
    // A pasted line break must not split the chat line into several protocol lines.
    for (QChar& c : typed)
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QChar::ParagraphSeparator ||
            c == QChar::LineSeparator)
            c = QLatin1Char(' ');
    const std::string bot = TqnBotList::NameOf(selected);
    const std::string text = LocalBytes(typed);
    Client->SendLine("USU_" + bot + ":" + text);  // dropped by the client when not active
    {
        TqnMemoBatch batch(Memo2);
        Memo2->SetText(Isolated(LocalText(Client->Login)) + QStringLiteral(" to ") +
                       Isolated(LocalText(bot)) + QStringLiteral(": ") + Isolated(LocalText(text)));
        Memo2->AddLine(QString());
        Memo2->AddLine(QString());
    }
    Memo1->clear();
}

void TfrmQnlClientU::ListView1Click() { Memo1->setFocus(); }

void TfrmQnlClientU::imHouseClick() { OpenUrl(QUrl(QString::fromLatin1(HomePage))); }

void TfrmQnlClientU::imMailClick()
{
    const QString link = QStringLiteral("mailto:") + QString::fromLatin1(ContactMail) +
                         QStringLiteral("?Subject=quenlar User client mail&body=") +
                         QString::fromLatin1(MailGreeting) + QStringLiteral("%0D%0A%0D%0A");
    OpenUrl(QUrl(link, QUrl::TolerantMode));
}

void TfrmQnlClientU::Terminate()
{
    if (Terminating_) return;
    Terminating_ = true;
    // A box ends its own event loop when it is done; the code that opened it goes on.
    for (QMessageBox* box : findChildren<QMessageBox*>())
        if (box->isVisible()) box->done(QMessageBox::Ok);
    close();
}

void TfrmQnlClientU::MessageBox(const QString& Text, QMessageBox::Icon Icon)
{
    if (Terminating_) {
        // Nobody is there to close a box: the program is asked to end.
        TerminationFailed_ = true;
        std::fprintf(stderr, "%s: %s\n", Title, Text.toLocal8Bit().constData());
        std::fflush(stderr);
        return;
    }
    if (MessageBoxHook) {
        MessageBoxHook(Text);
        return;
    }
    QMessageBox box(Icon, QString::fromLatin1(Title), Text, QMessageBox::Ok, this);
    // Texts such as a file's path are shown as they are, never read as markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void TfrmQnlClientU::AskForAttention()
{
    if (isActiveWindow()) return;
    if (AttentionHook) {
        AttentionHook();
        return;
    }
    QApplication::alert(this);  // until the window is activated
}

void TfrmQnlClientU::OpenUrl(const QUrl& Url)
{
    if (UrlOpener) {
        UrlOpener(Url);
        return;
    }
    QDesktopServices::openUrl(Url);  // a failure is not reported
}

// ---------------------------------------------------------------------------------------
// Event presentation

void TfrmQnlClientU::ClientEvent(bool LoggedIn, const std::string& EventName, const std::string& Data)
{
    ShowEvent(LoggedIn, EventName, Data);
}

void TfrmQnlClientU::ShowEvent(bool LoggedIn, const std::string& EventName, const std::string& Data)
{
    if (!Client) return;
    if (EventName == qnEvent::Lookup) {
        Bots->Clear();
        Memo2->Tag = 0;
        Memo2->SetText(QStringLiteral("Looking-up..."));
        TlsStatus_.clear();
    } else if (EventName == qnEvent::Connecting) {
        Memo2->SetText(QStringLiteral("Connecting..."));
    } else if (EventName == qnEvent::Connect) {
        if (Data.empty()) {
            Memo2->SetText(QStringLiteral("Logging in..."));
        } else {
            TlsStatus_ = QStringLiteral("Connected (") + LocalText(Data) + QStringLiteral(")");
            Memo2->SetText(TlsStatus_);
            Memo2->AddLine(QStringLiteral("Logging in..."));
        }
    } else if (EventName == qnEvent::Login) {
        if (Client->HasProtocol("user")) {
            btConnect->setChecked(true);
            Panel2->hide();
            Memo2->SetText(QStringLiteral("You are online, ") + Isolated(LocalText(Client->Login)) +
                           QStringLiteral("!"));
            Memo2->AddLine(
                QStringLiteral("If your bots are online, they are listed on the left side of this panel. "
                               "Select one of them to chat to, then type your message in the lower box and "
                               "press ENTER"));
            if (!TlsStatus_.isEmpty()) Memo2->AddLine(TlsStatus_);
        } else {
            Memo2->SetText(QStringLiteral("You do not have USER access to this server!"));
            Memo2->Tag = 1;
            Client->Disconnect();
        }
    } else if (EventName == qnEvent::Read) {
        ShowRead(LoggedIn, Data);
    } else if (EventName == qnEvent::Write) {
    } else if (EventName == qnEvent::Error) {
        std::string shown = Data + ErrorExplanation(Client->LastErrorKind, Client->LastErrorCode);
        const bool tls = Client->LastErrorKind == qnErrorKind::TlsError;
        if (tls && Client->LastErrorCode == TlsError::ChangedKey)
            shown += "\r\n* If the change was expected, remove the line \"" + Client->TlsFailure.HostPort +
                     "=" + Client->TlsFailure.PinnedKey + "\" from the section [TrustedKeys] of " + IniPath +
                     " and connect again.";
        PutStatus(shown);
        if (!Client->Active()) ShowDisconnected();
        if (tls && Client->LastErrorCode == TlsError::UnknownKey) {
            // Asked from the event loop, not from inside the client's delivery.
            QTimer::singleShot(0, this, [this, peer = Client->TlsFailure] { AskTrust(peer); });
        }
    } else if (EventName == qnEvent::Untrapped) {
        PutStatus(Data + UntrappedExplanation(Data));
        if (!Client->Active()) ShowDisconnected();
    } else if (EventName == qnEvent::Disconnect) {
        ShowDisconnected();
        Bots->Clear();
    }
}

void TfrmQnlClientU::ShowRead(bool LoggedIn, const std::string& Line)
{
    const TqnMessageLine m = ParseMessageLine(Line);
    if (!LoggedIn || m.Code.empty()) return;
    if (m.Code == "SRE") {
        const TqnSREFields f = ParseSREFields(m.Payload);
        std::string notice = "Logging off on request of the server, reconnecting in " +
                             std::to_string(f.Delay) + " seconds on ";
        if (f.Login.empty()) {
            Client->ReconnectLater(f.Delay, f.Port, f.Host);
            notice += Client->Host + ":" + std::to_string(Client->Port) + "...";
        } else {
            Client->ReconnectLaterAs(f.Delay, f.Port, f.Host, f.Login, f.Password);
            notice += Client->Host + ":" + std::to_string(Client->Port) + " as " + Client->Login + "...";
        }
        PutStatus(notice);
    } else if (m.Code == "SRC") {
        Client->Disconnect();
        PutStatus("Logging off on request of the server.");
    } else if (m.Code == "USA") {
        // The selection is noted only where the list changes: a line of any other code does
        // not pay for copying the selected bot's name.
        const std::string noted = SelectedBot();
        switch (Bots->Add(m.Name)) {
        case TqnBotList::TAddResult::Added: SelectBot(noted); break;
        case TqnBotList::TAddResult::Full:
            // Said once until the list is emptied: a server that goes on cannot flood the display.
            if (!Bots->FullReported) {
                Bots->FullReported = true;
                Memo2->AddLine(QStringLiteral("The bot list is full: further bots are not listed."));
            }
            break;
        case TqnBotList::TAddResult::Listed: break;
        }
    } else if (m.Code == "USD") {
        const std::string noted = SelectedBot();
        if (Bots->Remove(m.Name)) SelectBot(noted);
    } else if (m.Code == "BCR" || m.Code == "BCM") {
        Memo2->AddLine(Isolated(LocalText(m.Name)) + QStringLiteral(": ") + Isolated(LocalText(m.Payload)));
        AskForAttention();
    } else if (m.Code == "USE") {
        Memo2->AddLine(QStringLiteral("Server says ERROR: ") + Isolated(LocalText(m.Payload)));
        AskForAttention();
    } else if (m.Code == "USK") {
        Memo2->AddLine(QStringLiteral("Server says: ") + Isolated(LocalText(m.Payload)));
        AskForAttention();
    }
}

void TfrmQnlClientU::PutStatus(const std::string& Text)
{
    if (Memo2->Tag != 0)
        Memo2->AddLine(LocalText(Text));
    else
        Memo2->SetText(LocalText(Text));
    Memo2->Tag = 1;
}

void TfrmQnlClientU::ShowDisconnected()
{
    if (Memo2->LineCount() > 0 && Memo2->LastLine() == QLatin1String("Disconnected")) return;
    if (Memo2->Tag != 0)
        Memo2->AddLine(QStringLiteral("Disconnected"));
    else
        Memo2->SetText(QStringLiteral("Disconnected"));
}

void TfrmQnlClientU::AskTrust(const TTlsPeer& Peer)
{
    if (TrustAsking_ || !Client || Peer.Pin.empty()) return;
    TrustAsking_ = true;
    bool trusted = false;
    if (!Terminating_) {
        TqnTrustDialog dialog(Peer, this);
        trusted = dialog.Ask();
    }
    TrustAsking_ = false;
    if (!Client) return;
    TqnMemoBatch batch(Memo2);
    if (!trusted) {
        Client->Disconnect();  // no try of the timetable asks again
        PutStatus("You did not trust the server " + Peer.HostPort + ": nothing was sent to it.");
        ShowDisconnected();
        return;
    }
    Client->TrustKey(Peer.HostPort, Peer.Pin);
    try {
        SaveSettings();
    } catch (...) {
        qnAppHook::HandleException(std::current_exception());
    }
    if (!Client->Active() && !Client->Connect(Client->Host, Client->Port)) Client->ReportConnectFailure();
    if (Timer1Idle) Timer1Idle->Wake();
}

void TfrmQnlClientU::AppException(std::exception_ptr E)
{
    try {
        std::rethrow_exception(E);
    } catch (const ESocketError& e) {
        const std::string data = std::string("ESocketError: ") + e.what();
        if (!Client) {
            MessageBox(LocalText(data), QMessageBox::Critical);
            return;
        }
        // The user sees events in the order they happened: what the client had already
        // queued comes first.
        TqnMemoBatch batch(Memo2);
        Client->DeliverEvents();
        ShowEvent(Client->LoggedIn, qnEvent::Untrapped, data);
        if (Timer1Idle) Timer1Idle->Wake();  // the view may have to switch to offline
    } catch (const std::exception& e) {
        MessageBox(QString::fromLocal8Bit(e.what()), QMessageBox::Critical);
    } catch (...) {
        MessageBox(QStringLiteral("Unknown exception."), QMessageBox::Critical);
    }
}

// ---------------------------------------------------------------------------------------
// The bot list

std::string TfrmQnlClientU::SelectedBot() const { return Bots->Selected(); }

std::string TfrmQnlClientU::BotName(int Row) const { return Bots->NameAt(Row); }

void TfrmQnlClientU::SelectBot(const std::string& Caption) { Bots->Select(Caption); }
