#include "untQnlClientU.h"

#include "qnAppHook.h"
#include "qnIdleTimer.h"
#include "qnMessageLine.h"
#include "qnlFonts.h"
#include "untCalc1.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QMouseEvent>
#include <QPixmap>
#include <QProxyStyle>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>

static void InitIconResources() { Q_INIT_RESOURCE(icons); }

const char* const TfrmQnlClientU::kTitle = "qnlClientU";
const char* const TfrmQnlClientU::kCaption = "Quenlar User Client 1.3";
const char* const TfrmQnlClientU::kCopyright = "(c) 2026 The Quenlar User Client developers";
const char* const TfrmQnlClientU::kHomePage = "https://quenlar.example.org/";
const char* const TfrmQnlClientU::kContactMail = "client@quenlar.example.org";
const char* const TfrmQnlClientU::kMailGreeting = "Hello to the Quenlar User Client developers!";

namespace {

const QColor kBlue(0x00, 0x80, 0xFF);

const char* const kWelcome[] = {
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
QString Q(const std::string& Bytes)
{
    return QString::fromLocal8Bit(Bytes.data(), static_cast<qsizetype>(Bytes.size()));
}
std::string B(const QString& Text) { return Text.toLocal8Bit().toStdString(); }

std::string LowerAscii(std::string Text)
{
    for (char& c : Text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return Text;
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

void Name(QWidget* Widget, const char* ObjectName)
{
    Widget->setObjectName(QString::fromLatin1(ObjectName));
    Widget->setAccessibleName(QString::fromLatin1(ObjectName));
}

void SetTextColour(QWidget* Widget, const QColor& Colour)
{
    QPalette pal = Widget->palette();
    pal.setColor(QPalette::WindowText, Colour);
    pal.setColor(QPalette::Text, Colour);
    Widget->setPalette(pal);
}

// Edits of the display within one scope reach the screen as one update, also when an
// exception leaves the scope.
class MemoBatch {
public:
    explicit MemoBatch(TqnMemo* Memo) : Memo_(Memo) { Memo_->BeginBatch(); }
    ~MemoBatch() { Memo_->EndBatch(); }
    MemoBatch(const MemoBatch&) = delete;
    MemoBatch& operator=(const MemoBatch&) = delete;

private:
    TqnMemo* Memo_;
};

QString Lines(QString Text)
{
    Text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    Text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // Characters the text document takes as line or paragraph breaks would let a bot's text
    // pose as a line of its own (a fake "Server says:"); they show as the replacement mark.
    for (const char16_t c : {u'\u2028', u'\u2029', u'\uFDD0', u'\uFDD1'})
        Text.replace(QChar(c), QChar(QChar::ReplacementCharacter));
    return Text;
}

} // namespace

// ---------------------------------------------------------------------------------------
// TqnMemo

TqnMemo::TqnMemo(QWidget* Parent) : QPlainTextEdit(Parent)
{
    // A display, not an editor: an undo history would only grow.
    setUndoRedoEnabled(false);
}

void TqnMemo::SetText(const QString& Text)
{
    // Lines still gathered would be replaced with the rest.
    HasPending_ = false;
    Pending_.clear();
    OpenEdit();
    QTextCursor c(document());
    c.select(QTextCursor::Document);
    c.insertText(Lines(Text));
    Edited();
}

void TqnMemo::AddLine(const QString& Line)
{
    const QString line = Lines(Line);
    if (!HasPending_) {
        HasPending_ = true;
        PendingEndsEmpty_ = document()->lastBlock().length() <= 1;
        PendingBreaks_ = 0;
    }
    // A text that ends with a line break has an empty last block: the line fills it.
    if (PendingEndsEmpty_) {
        Pending_ += line;
        Pending_ += QLatin1Char('\n');
    } else {
        Pending_ += QLatin1Char('\n');
        Pending_ += line;
        PendingEndsEmpty_ = line.isEmpty() || line.endsWith(QLatin1Char('\n'));
    }
    PendingBreaks_ += 1 + static_cast<int>(line.count(QLatin1Char('\n')));
    // Far more lines than the scrollback keeps: only the newest can stay. The text kept
    // starts at a line break, so it begins a line of its own after the document's text.
    const int keep = maximumBlockCount();
    if (keep > 0 && PendingBreaks_ > 2 * keep) {
        qsizetype at = -1;
        for (int n = PendingBreaks_ - keep; n > 0; --n) at = Pending_.indexOf(QLatin1Char('\n'), at + 1);
        Pending_.remove(0, at);
        PendingBreaks_ = keep;
    }
    if (BatchDepth_ == 0) Flush();
    Edited();
}

void TqnMemo::Flush()
{
    if (!HasPending_) return;
    HasPending_ = false;
    QTextDocument* doc = document();
    QTextCursor c(doc);
    c.beginEditBlock();
    c.setPosition(doc->characterCount() - 1);
    c.insertText(Pending_);
    Pending_.clear();
    // The oldest lines beyond the scrollback go in one cut: the document's own limit would
    // lay out every line it drops.
    const int excess = doc->blockCount() - maximumBlockCount();
    if (maximumBlockCount() > 0 && excess > 0) {
        QTextCursor cut(doc);
        cut.setPosition(doc->findBlockByNumber(excess).position(), QTextCursor::KeepAnchor);
        cut.removeSelectedText();
    }
    c.endEditBlock();
}

QString TqnMemo::LastLine() const
{
    const_cast<TqnMemo*>(this)->Flush();  // the gathered lines are part of the text
    QTextBlock b = document()->lastBlock();
    if (b.length() <= 1) b = b.previous();
    return b.isValid() ? b.text() : QString();
}

int TqnMemo::LineCount() const
{
    const_cast<TqnMemo*>(this)->Flush();
    return document()->blockCount() - (document()->lastBlock().length() <= 1 ? 1 : 0);
}

void TqnMemo::BeginBatch() { ++BatchDepth_; }

void TqnMemo::OpenEdit()
{
    if (BatchDepth_ == 0 || EditOpen_) return;
    EditOpen_ = true;
    QTextCursor(document()).beginEditBlock();
}

void TqnMemo::EndBatch()
{
    if (BatchDepth_ == 0) return;
    if (BatchDepth_ == 1) Flush();
    if (--BatchDepth_ > 0) return;
    if (EditOpen_) {
        EditOpen_ = false;
        QTextCursor(document()).endEditBlock();
    }
    if (BatchChanged_) Edited();
}

// The view follows the newest text, but only when there is new text: a quiet tick leaves
// the reader where he is.
void TqnMemo::Edited()
{
    if (BatchDepth_ > 0) {
        BatchChanged_ = true;
        return;
    }
    BatchChanged_ = false;
    moveCursor(QTextCursor::End);
}

// ---------------------------------------------------------------------------------------
// TqnInputMemo

TqnInputMemo::TqnInputMemo(QWidget* Parent) : QPlainTextEdit(Parent) {}

void TqnInputMemo::keyPressEvent(QKeyEvent* Event)
{
    const int key = Event->key();
    const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
    if (OnKeyDown)
        OnKeyDown(enter ? 13 : (key >= 0 && key <= 0xFFFF ? static_cast<uint16_t>(key) : 0),
                  Event->modifiers());
    if (enter) {
        Event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(Event);
}

// ---------------------------------------------------------------------------------------
// TqnImage

TqnImage::TqnImage(QWidget* Parent) : QLabel(Parent)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
}

void TqnImage::SetBitmap(const QString& ResourcePath)
{
    QImage image(ResourcePath);
    if (image.isNull()) return;
    image = image.convertToFormat(QImage::Format_ARGB32);
    const QRgb key = image.pixel(0, image.height() - 1);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) == key) image.setPixel(x, y, qRgba(0, 0, 0, 0));
    setPixmap(QPixmap::fromImage(image));
}

void TqnImage::mouseReleaseEvent(QMouseEvent* Event)
{
    QLabel::mouseReleaseEvent(Event);
    if (Event->button() == Qt::LeftButton && rect().contains(Event->position().toPoint()))
        emit Clicked();
}

// ---------------------------------------------------------------------------------------
// TfrmQnlClientU: the form and its handlers

TfrmQnlClientU::TfrmQnlClientU(const QString& IniPathOverride, QWidget* Parent)
    : QWidget(Parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      IniPathOverride_(IniPathOverride),
      BotCollator_(QLocale(QLocale::English, QLocale::UnitedStates))
{
    // The bot list reads the same on every machine: fixed language, letter case ignored.
    BotCollator_.setCaseSensitivity(Qt::CaseInsensitive);
    BotCollator_.setNumericMode(false);
    BotCollator_.setIgnorePunctuation(false);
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
    pal.setColor(QPalette::Window, kBlue);
    pal.setColor(QPalette::WindowText, Qt::black);
    setPalette(pal);
    setFont(qnlSansSerifFont(11));

    btConnect = new QToolButton(this);
    Name(btConnect, "btConnect");
    btConnect->setGeometry(171, 279, 65, 17);
    btConnect->setText(QStringLiteral("connect"));
    btDisconnect = new QToolButton(this);
    Name(btDisconnect, "btDisconnect");
    btDisconnect->setGeometry(235, 279, 65, 17);
    btDisconnect->setText(QStringLiteral("disconnect"));
    // Group 1: one of the two is always down; a click sets the state before the handler.
    SpeedGroup1 = new QButtonGroup(this);
    SpeedGroup1->setExclusive(true);
    for (QToolButton* b : {btConnect, btDisconnect}) {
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
    Name(imHouse, "imHouse");
    imHouse->setGeometry(424, 288, 16, 16);
    imHouse->SetBitmap(QStringLiteral(":/icons/house.xpm"));
    connect(imHouse, &TqnImage::Clicked, this, [this] { imHouseClick(); });
    imMail = new TqnImage(this);
    Name(imMail, "imMail");
    imMail->setGeometry(424, 309, 16, 16);
    imMail->SetBitmap(QStringLiteral(":/icons/mail.xpm"));
    connect(imMail, &TqnImage::Clicked, this, [this] { imMailClick(); });

    ListView1 = new QListWidget(this);
    Name(ListView1, "ListView1");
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
    ListView1->setFont(qnlSansSerifFont(13));
    {
        QPalette lp = ListView1->palette();
        lp.setColor(QPalette::Base, kBlue);
        lp.setColor(QPalette::Window, kBlue);
        lp.setColor(QPalette::Text, Qt::white);
        // A dark selection that reads well on the blue, the same with and without focus.
        lp.setColor(QPalette::Highlight, QColor(0x00, 0x00, 0x80));
        lp.setColor(QPalette::HighlightedText, Qt::white);
        ListView1->setPalette(lp);
    }
    ListView1->viewport()->installEventFilter(this);

    Panel2 = new QFrame(this);  // after ListView1, so it lies above the list
    Name(Panel2, "Panel2");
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
    for (const LabelDef& l : {LabelDef{&Label1, "Label1", 33, 14, 30, "HOST"},
                               LabelDef{&Label2, "Label2", 33, 62, 30, "PORT"},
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
        int Top;
    };
    for (const EditDef& e : {EditDef{&edHost, "edHost", 30}, EditDef{&edPort, "edPort", 78},
                              EditDef{&edLogin, "edLogin", 126},
                              EditDef{&edPassword, "edPassword", 182}}) {
        *e.Edit = new QLineEdit(Panel2);
        Name(*e.Edit, e.Name);
        (*e.Edit)->setGeometry(17, e.Top, 121, 21);
        (*e.Edit)->setFont(qnlArialFont(11));
    }
    auto* star = new PasswordStarStyle;
    star->setParent(edPassword);
    edPassword->setStyle(star);
    edPassword->setEchoMode(QLineEdit::Password);

    Memo1 = new TqnInputMemo(this);
    Name(Memo1, "Memo1");
    Memo1->setGeometry(23, 240, 417, 21);
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo1->setTabChangesFocus(true);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->document()->setDocumentMargin(1);
    Memo1->OnKeyDown = [this](uint16_t Key, Qt::KeyboardModifiers Shift) { Memo1KeyDown(Key, Shift); };

    Memo2 = new TqnMemo(this);
    Name(Memo2, "Memo2");
    Memo2->setGeometry(160, 24, 281, 209);
    Memo2->setReadOnly(true);
    Memo2->setFocusPolicy(Qt::ClickFocus);  // skipped by Tab
    Memo2->setTabChangesFocus(true);
    Memo2->setFrameShape(QFrame::NoFrame);
    Memo2->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Memo2->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    Memo2->setMaximumBlockCount(kDisplayMaxLines);
    // Like the form's memo: no scroll bars and a thin margin, so the welcome text's lines,
    // broken by hand for this width, stand as they are.
    Memo2->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo2->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo2->document()->setDocumentMargin(1);
    Memo2->setFont(qnlSansSerifFont(13));
    {
        QPalette mp = Memo2->palette();
        mp.setColor(QPalette::Base, kBlue);
        mp.setColor(QPalette::Text, Qt::white);
        Memo2->setPalette(mp);
    }
    for (const char* line : kWelcome) Memo2->AddLine(QString::fromLatin1(line));
    Memo2->moveCursor(QTextCursor::Start);

    setTabOrder(ListView1, edHost);
    setTabOrder(edHost, edPort);
    setTabOrder(edPort, edLogin);
    setTabOrder(edLogin, edPassword);
    setTabOrder(edPassword, Memo1);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
}

QString TfrmQnlClientU::IniPathFor(const QString& Program)
{
    const qsizetype slash = Program.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = Program.lastIndexOf(QLatin1Char('.'));
    return (dot > slash ? Program.left(dot) : Program) + QStringLiteral(".ini");
}

void TfrmQnlClientU::FormCreate()
{
    QCoreApplication::setApplicationName(QString::fromLatin1(kTitle));
    qnAppHook::SetExceptionHook([this](std::exception_ptr E) { AppException(E); });
    setWindowTitle(QString::fromLatin1(kCaption));
    lbCopyright->setText(QString::fromLatin1(kCopyright));
    imHouse->setToolTip(QString::fromLatin1(kHomePage));
    imMail->setToolTip(QString::fromLatin1(kContactMail));
    IniPath = QFile::encodeName(IniPathOverride_.isEmpty()
                                    ? IniPathFor(QCoreApplication::applicationFilePath())
                                    : IniPathOverride_)
                  .toStdString();
    Client = std::make_unique<TqnClient>(
        [this](bool LoggedIn, const std::string& EventName, const std::string& Data) {
            ClientEvent(LoggedIn, EventName, Data);
        });
    // The login panel covers the bot list and the margin above and left of it.
    Panel2->setGeometry(0, 0, ListView1->x() + ListView1->width(),
                        ListView1->y() + ListView1->height());
    // A settings file that cannot be written is reported; the window still starts.
    try {
        LoadSettings();
        SaveSettings();
    } catch (...) {
        qnAppHook::HandleException(std::current_exception());
    }
    Memo1->clear();
    edHost->setText(Q(Client->Host));
    edPort->setText(QString::number(Client->Port));
    edLogin->setText(Q(Client->Login));
    edPassword->setText(Q(Client->Password));
    Timer1->setInterval(HeartBeat);
    Timer1->start();
    Timer1Idle = new TqnIdleTimer(*Timer1, [this] { return Client->NextDue(); }, this);
    Client->OnWake = [this] { Timer1Idle->Wake(); };
}

void TfrmQnlClientU::FormClose()
{
    Timer1->stop();
    if (Timer1Idle) Timer1Idle->Stop();
    // A failed save is reported; the window closes all the same.
    try {
        SaveSettings();
    } catch (...) {
        qnAppHook::HandleException(std::current_exception());
    }
}

void TfrmQnlClientU::FormDestroy()
{
    Timer1->stop();
    if (Timer1Idle) Timer1Idle->Stop();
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
    if (Watched == ListView1->viewport() && Event->type() == QEvent::MouseButtonRelease)
        ListView1Click();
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
    const std::string host = Trim(B(edHost->text()));
    const int32_t port = StrToIntDef(Trim(B(edPort->text())), 0);
    const std::string login = Trim(B(edLogin->text()));
    const std::string password = Trim(B(edPassword->text()));
    if (host.empty() || port <= 0 || login.empty()) {
        MessageBox(QStringLiteral("Cannot open the Client, please check your data!"));
        return;
    }
    try {
        Client->SetLogin(login);
        Client->SetPassword(password);
        if (!Client->Connect(host, port)) Client->ReportConnectFailure();  // shown as an error
    } catch (const std::exception& e) {
        MessageBox(QStringLiteral("Error: ") + QString::fromLocal8Bit(e.what()));
    }
}

void TfrmQnlClientU::Timer1Timer()
{
    {
        MemoBatch batch(Memo2);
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
    if (Key != 13) return;
    const QListWidgetItem* selected = SelectedItem();
    QString typed = Memo1->document()->toRawText();
    if (!selected || typed.isEmpty()) return;
    // A pasted line break must not split the chat line into several protocol lines.
    for (QChar& c : typed)
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QChar::ParagraphSeparator ||
            c == QChar::LineSeparator)
            c = QLatin1Char(' ');
    const std::string bot = selected->data(Qt::UserRole).toByteArray().toStdString();
    const std::string text = B(typed);
    Client->SendLine("USU_" + bot + ":" + text);  // dropped by the client when not active
    {
        MemoBatch batch(Memo2);
        Memo2->SetText(Q(Client->Login + " to " + bot + ": " + text));
        Memo2->AddLine(QString());
        Memo2->AddLine(QString());
    }
    Memo1->clear();
}

void TfrmQnlClientU::ListView1Click()
{
    try {
        Memo1->setFocus();
    } catch (...) {
    }
}

void TfrmQnlClientU::imHouseClick() { OpenUrl(QUrl(QString::fromLatin1(kHomePage))); }

void TfrmQnlClientU::imMailClick()
{
    const QString link = QStringLiteral("mailto:") + QString::fromLatin1(kContactMail) +
                         QStringLiteral("?Subject=quenlar User client mail&body=") +
                         QString::fromLatin1(kMailGreeting) + QStringLiteral("%0D%0A%0D%0A");
    OpenUrl(QUrl(link, QUrl::TolerantMode));
}

void TfrmQnlClientU::MessageBox(const QString& Text, QMessageBox::Icon Icon)
{
    if (MessageBoxHook) {
        MessageBoxHook(Text);
        return;
    }
    QMessageBox box(Icon, QString::fromLatin1(kTitle), Text, QMessageBox::Ok, this);
    // Texts such as a file's path are shown as they are, never read as markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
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

void TfrmQnlClientU::ClientEvent(bool LoggedIn, const std::string& EventName,
                                 const std::string& Data)
{
    ShowEvent(LoggedIn, EventName, Data);
}

void TfrmQnlClientU::ShowEvent(bool LoggedIn, const std::string& EventName,
                               const std::string& Data)
{
    if (!Client) return;
    const std::string noted = SelectedBot();
    if (EventName == "Lookup") {
        ClearBots();
        Memo2->Tag = 0;
        Memo2->SetText(QStringLiteral("Looking-up..."));
    } else if (EventName == "Connecting") {
        Memo2->SetText(QStringLiteral("Connecting..."));
    } else if (EventName == "Connect") {
        Memo2->SetText(QStringLiteral("Logging in..."));
    } else if (EventName == "Login") {
        if (Client->HasProtocol("user")) {
            btConnect->setChecked(true);
            Panel2->hide();
            Memo2->SetText(Q("You are online, " + Client->Login + "!"));
            Memo2->AddLine(QStringLiteral(
                "If your bots are online, they are listed on the left side of this panel. "
                "Select one of them to chat to, then type your message in the lower box and "
                "press ENTER"));
        } else {
            Memo2->SetText(QStringLiteral("You do not have USER access to this server!"));
            Memo2->Tag = 1;
            Client->Disconnect();
        }
    } else if (EventName == "Read") {
        ShowRead(LoggedIn, Data, noted);
    } else if (EventName == "Write") {
    } else if (EventName == "Error") {
        PutStatus(Data + ErrorExplanation());
        if (!Client->Active()) ShowDisconnected();
    } else if (EventName == "EXP_UNTRAPPED") {
        PutStatus(Data + (Data.find("(11001)") != std::string::npos
                              ? "\r\n* Usually means: you typed in an invalid or non-existing Host."
                              : "\r\n* Sounds bad :("));
        if (!Client->Active()) ShowDisconnected();
    } else if (EventName == "Disconnect") {
        ShowDisconnected();
        ClearBots();
    }
}

void TfrmQnlClientU::ShowRead(bool LoggedIn, const std::string& Line, const std::string& Noted)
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
            notice += Client->Host + ":" + std::to_string(Client->Port) + " as " + Client->Login +
                      "...";
        }
        PutStatus(notice);
    } else if (m.Code == "SRC") {
        Client->Disconnect();
        PutStatus("Logging off on request of the server.");
    } else if (m.Code == "USA") {
        AddBot(m.Name, Noted);
    } else if (m.Code == "USD") {
        RemoveBot(m.Name, Noted);
    } else if (m.Code == "BCR" || m.Code == "BCM") {
        Memo2->AddLine(Q(m.Name + ": " + m.Payload));
    } else if (m.Code == "USE") {
        Memo2->AddLine(Q("Server says ERROR: " + m.Payload));
    } else if (m.Code == "USK") {
        Memo2->AddLine(Q("Server says: " + m.Payload));
    }
}

std::string TfrmQnlClientU::ErrorExplanation() const
{
    const std::string& kind = Client->LastErrorKind;
    if (kind == "ConnectError") {
        if (Client->LastErrorCode == 10049)
            return "\r\n* Usually means: you typed in an invalid or non-existing Host. It also "
                   "occurs when you change the Host name to a valid one after getting a 11001 "
                   "error: in this case, hit 'connect' once more.";
        if (Client->LastErrorCode == 10061)
            return "\r\n* Which usually means: the server is not online (or is too busy).";
        return "\r\n* This error occured while attempting to connect to the server.";
    }
    if (kind == "SendError") return "\r\n* This error occured while sending text to the server.";
    if (kind == "ReceiveError")
        return "\r\n* This error occured while receiving text from the server.";
    if (kind == "DisconnectError")
        return "\r\n* This error occured while disconnecting from the server.";
    if (kind == "UnknownError")
        return "\r\n* This error does not fit in the categories: Connect, Send, Receive, "
               "Disconnect.";
    return {};
}

void TfrmQnlClientU::PutStatus(const std::string& Text)
{
    if (Memo2->Tag != 0)
        Memo2->AddLine(Q(Text));
    else
        Memo2->SetText(Q(Text));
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

void TfrmQnlClientU::AppException(std::exception_ptr E)
{
    try {
        std::rethrow_exception(E);
    } catch (const ESocketError& e) {
        const std::string data = std::string("ESocketError: ") + e.what();
        if (!Client) {
            MessageBox(Q(data), QMessageBox::Critical);
            return;
        }
        // The user sees events in the order they happened: what the client had already
        // queued comes first.
        MemoBatch batch(Memo2);
        Client->DeliverEvents();
        ShowEvent(Client->LoggedIn, "EXP_UNTRAPPED", data);
        if (Timer1Idle) Timer1Idle->Wake();  // the view may have to switch to offline
    } catch (const std::exception& e) {
        MessageBox(QString::fromLocal8Bit(e.what()), QMessageBox::Critical);
    } catch (...) {
        MessageBox(QStringLiteral("Unknown exception."), QMessageBox::Critical);
    }
}

// ---------------------------------------------------------------------------------------
// The bot list: items sorted by caption, each keeping its name's raw bytes.

QListWidgetItem* TfrmQnlClientU::SelectedItem() const
{
    const QList<QListWidgetItem*> selected = ListView1->selectedItems();
    return selected.isEmpty() ? nullptr : selected.first();
}

std::string TfrmQnlClientU::SelectedBot() const
{
    const QListWidgetItem* item = SelectedItem();
    return item ? item->data(Qt::UserRole).toByteArray().toStdString() : std::string();
}

std::string TfrmQnlClientU::BotName(int Row) const
{
    const QListWidgetItem* item = ListView1->item(Row);
    return item ? item->data(Qt::UserRole).toByteArray().toStdString() : std::string();
}

bool TfrmQnlClientU::BotLess(const QString& Caption, const std::string& Name, int Row) const
{
    const int c = BotCollator_.compare(Caption, ListView1->item(Row)->text());
    if (c != 0) return c < 0;
    return Name < BotName(Row);  // a fixed order also for names the collator calls equal
}

void TfrmQnlClientU::AddBot(const std::string& Name, const std::string& Noted)
{
    std::string key = LowerAscii(Name);
    if (BotIndex_.count(key)) return;
    const QString caption = Q(Name);
    int lo = 0;
    int hi = ListView1->count();
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (BotLess(caption, Name, mid))
            hi = mid;
        else
            lo = mid + 1;
    }
    auto* item = new QListWidgetItem(caption);
    item->setData(Qt::UserRole, QByteArray(Name.data(), static_cast<qsizetype>(Name.size())));
    ListView1->insertItem(lo, item);
    BotIndex_.emplace(std::move(key), item);
    SelectBot(Noted);
}

void TfrmQnlClientU::RemoveBot(const std::string& Name, const std::string& Noted)
{
    const auto it = BotIndex_.find(LowerAscii(Name));
    if (it == BotIndex_.end()) return;
    QListWidgetItem* item = it->second;
    BotIndex_.erase(it);
    delete item;
    SelectBot(Noted);
}

void TfrmQnlClientU::ClearBots()
{
    BotIndex_.clear();
    ListView1->clear();
}

void TfrmQnlClientU::SelectBot(const std::string& Caption)
{
    if (!Caption.empty()) {
        // Names are unique ignoring ASCII case, so the index finds the only candidate.
        const auto it = BotIndex_.find(LowerAscii(Caption));
        if (it != BotIndex_.end() &&
            it->second->data(Qt::UserRole).toByteArray().toStdString() == Caption) {
            ListView1->setCurrentItem(it->second, QItemSelectionModel::ClearAndSelect);
            return;
        }
    }
    ListView1->selectionModel()->clear();
}
