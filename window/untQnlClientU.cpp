// SPDX-License-Identifier: MIT
#include "untQnlClientU.h"

#include "IniFile.h"
#include "qnAccessible.h"
#include "qnAppHook.h"
#include "qnBidi.h"
#include "qnErrorText.h"
#include "qnEvents.h"
#include "qnFindBar.h"
#include "qnFocusMark.h"
#include "qnForm.h"
#include "qnLocalText.h"
#include "qnIdleTimer.h"
#include "qnNewLines.h"
#include "qnMessageLine.h"
#include "qnSocketError.h"
#include "qnTrustDialog.h"
#include "qnlFonts.h"
#include "qnlPlatform.h"
#include "untCalc1.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFile>
#include <QIcon>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QProxyStyle>
#include <QShortcut>
#include <QTextCursor>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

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
// The mark around the focused control: black stands out 5.5:1 on the blue and 21:1 on the
// white fields (3:1 is the least a mark of focus needs to be seen).
const QColor FocusMarkColour(Qt::black);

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
    AllowCompositorSizes();
    FormCreate();
}

TfrmQnlClientU::~TfrmQnlClientU() { FormDestroy(); }

void TfrmQnlClientU::CreateControls()
{
    InitIconResources();
    qnInstallAccessibleFactory(staticMetaObject);
    // The form at its fixed size in a widget of its own, which the window's layout centres.
    // Both bear the name frmQnlClientU: the form's widget by the form, so that the controls'
    // parent is named as in the form; the window as the program's one instance.
    Form_ = new TqnForm(this);
    setupUi(Form_);
    setObjectName(QStringLiteral("frmQnlClientU"));
    setFixedSize(Form_->size());
    setAutoFillBackground(true);
    auto* centre = new QVBoxLayout(this);
    centre->setContentsMargins(0, 0, 0, 0);
    centre->addWidget(Form_, 0, Qt::AlignCenter);
    setAttribute(Qt::WA_QuitOnClose);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, FormBlue);
    pal.setColor(QPalette::WindowText, Qt::black);
    setPalette(pal);

    connect(btConnect, &QToolButton::clicked, this, [this] { btConnectClick(); });
    connect(btDisconnect, &QToolButton::clicked, this, [this] { btDisconnectClick(); });

    SetTextColour(lbCopyright, Qt::white);

    imHouse->SetBitmap(QStringLiteral(":/icons/house.xpm"));
    connect(imHouse, &TqnImage::Clicked, this, [this] { imHouseClick(); });
    imMail->SetBitmap(QStringLiteral(":/icons/mail.xpm"));
    connect(imMail, &TqnImage::Clicked, this, [this] { imMailClick(); });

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
    connect(ListView1, &QListWidget::itemSelectionChanged, this, [this] { ShowInputHint(); });
    // Emptying the list drops its selection without a word.
    connect(ListView1->model(), &QAbstractItemModel::modelReset, this, [this] { ShowInputHint(); });
    NewLines = new TqnNewLines(this, ListView1, Bots.get(), QString::fromLatin1(Caption), QString::fromLatin1(Title),
                               QStringLiteral(QNL_APP_ID));
    connect(NewLines, &TqnNewLines::TitleChanged, this, &QWidget::setWindowTitle);
    connect(NewLines, &TqnNewLines::MarkerDue, Memo2, &TqnMemo::MarkNewSince);
    // The user chose a notification to answer it: the message line takes the keyboard, wherever
    // it was when he left (set before the window is active, it is where the focus lands).
    connect(NewLines, &TqnNewLines::RaiseRequested, this, [this](const QString& Token) {
        qnlBringForward(this, Token);
        FirstFocus()->setFocus(Qt::ActiveWindowFocusReason);
    });

    // Return in any field of the login panel connects, as in every login form.
    for (QLineEdit* edit : {edHost, edPort, edLogin, edPassword}) {
        edit->setFont(qnlArialFont(11));
        connect(edit, &QLineEdit::returnPressed, btConnect, &QToolButton::click);
    }
    auto* star = new PasswordStarStyle;
    star->setParent(edPassword);
    edPassword->setStyle(star);
    Panel2->installEventFilter(this);

    Memo1->document()->setDocumentMargin(1);
    Memo1->OnKeyDown = [this](uint16_t Key, Qt::KeyboardModifiers Shift) { Memo1KeyDown(Key, Shift); };
    Memo1->HistoryBot = [this] { return SelectedBot(); };

    Memo2->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    Memo2->SetMaxLines(DisplayMaxLines);
    // Like the form's memo: no scroll bars and a thin margin, so the welcome text's lines,
    // broken by hand for this width, stand as they are.
    Memo2->document()->setDocumentMargin(1);
    {
        QPalette mp = Memo2->palette();
        mp.setColor(QPalette::Base, FormBlue);
        mp.setColor(QPalette::Text, Qt::white);
        Memo2->setPalette(mp);
    }
    QStringList welcome;
    for (const char* line : WelcomeText) welcome.append(QString::fromLatin1(line));
    Memo2->SetText(welcome.join(QLatin1Char('\n')) + QLatin1Char('\n'));
    FindBar = new TqnFindBar(Memo2);
    connect(new QShortcut(QKeySequence::Find, this), &QShortcut::activated, FindBar, &TqnFindBar::Open);
    connect(Memo2, &TqnMemo::FindRequested, FindBar, &TqnFindBar::Open);
    connect(FindBar, &TqnFindBar::Closed, this, [this] { FirstFocus()->setFocus(Qt::OtherFocusReason); });
    // Links in the display open as the pictures' do; Ctrl+L takes the keyboard to the newest.
    connect(Memo2, &TqnMemo::LinkActivated, this, [this](const QUrl& Url) { OpenUrl(Url); });
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_L), this), &QShortcut::activated, Memo2,
            &TqnMemo::FocusNewestLink);

    ApplyFonts();
    FocusMark_ = new TqnFocusMark(this, FocusMarkColour);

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
    // The list's bitmap face has no bold cut (Qt does not embolden it): a bot with unread
    // lines takes the outline face that stands in for it, as tall as its letters.
    Bots->SetUnreadFont(qnlArialFont(13));
    Memo2->setFont(qnlSansSerifFont(13, ratio));
}

void TfrmQnlClientU::AllowCompositorSizes()
{
    // Where the platform places windows, the window manager honours the fixed size.
    if (qnlPlacesWindows()) return;
    // A Wayland compositor maximizes or fullscreens any window when asked (its own bindings,
    // the maximize button of Qt's title bar) and ends the program with a protocol error when
    // a maximized window keeps another size. So there the window takes the size it is given,
    // never less than the form's, and shows the form in its middle (the layout).
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
}

bool TfrmQnlClientU::event(QEvent* Event)
{
    // Moved to a screen of another pixel ratio: the bitmap face fits only a ratio of 1.
    if (Event->type() == QEvent::ScreenChangeInternal) ApplyFonts();
    // The keyring once the window is on the screen: its libraries load with its first call,
    // which must not hold back the window's map request on its way to the display server.
    if (Event->type() == QEvent::Show && Passwords && !KeyringScheduled_) {
        KeyringScheduled_ = true;
        if (QWindow* window = windowHandle()) window->installEventFilter(this);
        QTimer::singleShot(KeyringLatestMs, Passwords, &TqnPasswordKeeper::Start);
        // The watchers and the connect at start likewise, after the keyring's first step.
        QTimer::singleShot(KeyringLatestMs, this, &TfrmQnlClientU::StartDay);
    }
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
    // The menu entry's name: the desktop matches the window to the entry and its icon by it
    // (Wayland's app id). The icon itself for X11 and for Qt's own title bar on Wayland; the
    // same picture as the installed one.
    QGuiApplication::setDesktopFileName(QStringLiteral(QNL_APP_ID));
    QApplication::setWindowIcon(QIcon(QPixmap::fromImage(qnReadPicture(QStringLiteral(":/icons/qnlClientU.png")))));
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
    Client->OnSession = [this](const TqnSessionEvent& Event) { ShowSession(Event); };
    WirePasswords();
    WirePastedLines();
    // A settings file that cannot be written is reported; the window still starts.
    try {
        LoadSettings();
        SaveSettings();
    } catch (...) {
        qnAppHook::HandleException(std::current_exception());
    }
    Memo1->clear();
    ShowClientInPanel();
    Timer1->setInterval(HeartBeat);
    Timer1->start();
    Timer1Idle = new TqnIdleTimer(
        *Timer1, [this] { return Client->NextDue(); }, this);
    Client->OnWake = [this] { Timer1Idle->Wake(); };
    FollowView();
}

void TfrmQnlClientU::FormClose()
{
    if (Timer1Idle)
        Timer1Idle->Stop();  // Timer1 with it
    else
        Timer1->stop();
    // The keyring is given the password (waited for, bounded), then the file is saved. A
    // failed save is reported; the window closes all the same.
    if (!KeepSettingsFile_)
        Passwords->Close(TqnKeyring::EntryName(Client->Login, Client->Host, Client->Port), Client->Password);
    try {
        SaveSettings();
    } catch (...) {
        qnAppHook::HandleException(std::current_exception());
    }
}

void TfrmQnlClientU::FormDestroy()
{
    // The controls go before the window: nothing may follow their focus or visibility then.
    Panel2->removeEventFilter(this);
    delete FocusMark_;
    FocusMark_ = nullptr;
    if (Timer1Idle)
        Timer1Idle->Stop();  // Timer1 with it
    else
        Timer1->stop();
    qnAppHook::SetExceptionHook({});
    // The list's widgets go after the window's members: their last signals reach no one.
    ListView1->disconnect(this);
    ListView1->model()->disconnect(this);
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
    if (Event->type() == QEvent::Expose && Watched == windowHandle() && windowHandle()->isExposed()) {
        Watched->removeEventFilter(this);
        QTimer::singleShot(0, Passwords, &TqnPasswordKeeper::Start);
        QTimer::singleShot(0, this, &TfrmQnlClientU::StartDay);
    }
    // Whoever shows or hides the panel switches the view.
    if (Watched == Panel2 && (Event->type() == QEvent::ShowToParent || Event->type() == QEvent::HideToParent))
        FollowView();
    return QWidget::eventFilter(Watched, Event);
}

void TfrmQnlClientU::FollowView()
{
    SetFocusPolicies();
    ShowInputHint();
    FirstFocus()->setFocus(Qt::OtherFocusReason);
}

void TfrmQnlClientU::ShowClientInPanel()
{
    SetPanelText(edHost, Client->Host);
    edPort->setText(QString::number(Client->Port));
    SetPanelText(edLogin, Client->Login);
    SetPanelText(edPassword, Client->Password);
    cbTLS->setChecked(Client->Tls);
}

void TfrmQnlClientU::ShowInputHint()
{
    const QString hint =
        Panel2->isHidden() && !Bots->SelectedItem() ? QString::fromLatin1(InputHint) : QString();
    if (Memo1->placeholderText() == hint) return;
    Memo1->setPlaceholderText(hint);
    Memo1->setAccessibleDescription(hint);
}

void TfrmQnlClientU::SetFocusPolicies()
{
    const bool online = Panel2->isHidden();
    // The list lies under the panel while offline and the message line has no bot to send to:
    // neither may take a focus the user cannot see. Connect is down while online.
    ListView1->setFocusPolicy(online ? Qt::StrongFocus : Qt::NoFocus);
    Memo1->setFocusPolicy(online ? Qt::StrongFocus : Qt::NoFocus);
    btConnect->setFocusPolicy(online ? Qt::NoFocus : Qt::TabFocus);
    btDisconnect->setFocusPolicy(Qt::TabFocus);
}

QWidget* TfrmQnlClientU::FirstFocus() const
{
    if (Panel2->isHidden()) return Memo1;
    for (QLineEdit* edit : {edHost, edPort, edLogin, edPassword}) {
        const QString text = edit->text().trimmed();
        if (text.isEmpty() || (edit == edPort && text.toInt() <= 0)) return edit;
    }
    return btConnect;
}

void TfrmQnlClientU::btConnectClick()
{
    if (Client->Connected) return;
    Panel2->show();
    btDisconnect->setChecked(true);
    if (Passwords->HoldConnect(edPassword->text().isEmpty())) {
        // It connects once the keyring has answered.
        PutStatus("Waiting for the desktop's keyring to give the password...");
        return;
    }
    OpenClient();
}

void TfrmQnlClientU::btDisconnectClick()
{
    Passwords->ReleaseConnect();
    SleepClosed_ = false;
    LossNotes_.Cancel();
    Client->Disconnect();
}

void TfrmQnlClientU::FillPasswordBox(const std::string& Password)
{
    if (edPassword->text().isEmpty()) SetPanelText(edPassword, Password);
}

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
    const bool restoring = LossNotes_.Restoring() && Client->Reconnect->Wanted();  // the panel stays away
    if (!Client->Active() && !restoring && (Panel2->isHidden() || !btDisconnect->isChecked())) {
        // A server's move request may have changed the host, port and login.
        ShowClientInPanel();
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
    if (!selected || Memo1->IsEmpty()) return;
    const std::string bot = TqnBotList::NameOf(selected);
    // Counted before anything is copied or converted: a text of megabytes is refused in one
    // pass over it.
    std::size_t bytes = 0;
    Memo1->ForEachPiece([&bytes](QStringView Piece) { bytes += LocalByteCount(Piece); });
    if (RefuseLongLine(bot, bytes)) return;
    QString typed = Memo1->Text();
    // A pasted line break must not split the chat line into several protocol lines.
    for (QChar& c : typed)
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QChar::ParagraphSeparator ||
            c == QChar::LineSeparator)
            c = QLatin1Char(' ');
    // The input line keeps what was typed until the client has taken it for sending.
    const bool taken = SendChatLine(bot, LocalBytes(typed));
    Memo1->Remember(bot, typed);
    if (taken) Memo1->clear();
}

bool TfrmQnlClientU::RefuseLongLine(const std::string& Bot, std::size_t TextBytes)
{
    const std::size_t bytes = ChatLine(Bot, std::string()).size() + TextBytes + 1;
    if (bytes <= TqnClient::MaxSendLineBytes) return false;
    // Not sent, and the text stays in the input line for the user to shorten.
    TqnMemoBatch batch(Memo2);
    Memo2->AddLine(QStringLiteral("Not sent: this line has %1 bytes with its line end, more than the %2 "
                                  "a line may have. Shorten it and press Enter again.")
                       .arg(bytes)
                       .arg(TqnClient::MaxSendLineBytes));
    return true;
}

bool TfrmQnlClientU::SendChatLine(const std::string& bot, const std::string& text)
{
    if (RefuseLongLine(bot, text.size())) return false;
    const std::string line = ChatLine(bot, text);
    const bool taken = Client->SendLine(line);
    if (taken) LogLine(bot, TqnConversationLog::TDirection::Sent, text);
    {
        TqnMemoBatch batch(Memo2);
        const QString echo = Isolated(LocalText(Client->Login)) + QStringLiteral(" to ") +
                             Isolated(LocalText(bot)) + QStringLiteral(": ") + Isolated(LocalText(text));
        Conversation.Keep ? Memo2->AddLine(echo) : Memo2->SetText(echo);
        // The echo's line break, then one empty line above what comes next.
        if (!Memo2->EndsWithBreak()) Memo2->AddLine(QString());
        Memo2->AddLine(QString());
    }
    return taken;
}

void TfrmQnlClientU::WirePastedLines()
{
    PastedLines = new TqnPacedLines(*Client, this);
    // A pasted line too long for the bound is refused with its reason, and the next one goes.
    PastedLines->Send = [this](const std::string& Bot, const std::string& Text) {
        return SendChatLine(Bot, Text) || Client->Active();
    };
    PastedLines->OnDropped = [this](std::size_t Dropped) {
        TqnMemoBatch batch(Memo2);
        Memo2->AddLine(QStringLiteral("Not sent: %1 pasted lines, the connection was closed.").arg(Dropped));
    };
    Memo1->OnPasteLines = [this](const QStringList& Lines) {
        const std::string bot = SelectedBot();
        std::vector<std::string> texts;
        for (const QString& l : Lines)
            if (!l.isEmpty()) texts.push_back(LocalBytes(l));  // an empty chat line is never sent
        if (bot.empty() || texts.size() < 2 || !Client->Active()) return false;
        const QString question =
            QStringLiteral("Send %1 lines to %2?\n\nThe lines are sent one by one, each as "
                           "a message of its own, at the pace the server takes them.")
                .arg(texts.size())
                .arg(Isolated(LocalText(bot)));
        if (!Ask(question) || !Client->Active()) return false;
        PastedLines->Add(bot, texts);
        return true;
    };
}

bool TfrmQnlClientU::Ask(const QString& Text)
{
    if (Terminating_) return false;
    QMessageBox box(QMessageBox::Question, QString::fromLatin1(Title), Text,
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setTextFormat(Qt::PlainText);
    // A stray Enter keeps the lines in the message line.
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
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
// The bot list

std::string TfrmQnlClientU::SelectedBot() const { return Bots->Selected(); }

std::string TfrmQnlClientU::BotName(int Row) const { return Bots->NameAt(Row); }

void TfrmQnlClientU::SelectBot(const std::string& Caption) { Bots->Select(Caption); }
