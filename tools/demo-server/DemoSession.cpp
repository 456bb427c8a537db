// SPDX-License-Identifier: MIT
#include "DemoSession.h"

#include "DemoLog.h"
#include "qnMessageLine.h"
#include "untCalc1.h"

#include <QDateTime>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// Bytes taken from the socket per read.
constexpr qint64 ReadChunkBytes = 64 * 1024;
// Bytes Qt may hold for us unread; past it the kernel's buffers push back on the client.
constexpr qint64 ReadBufferBytes = 256 * 1024;
// Received lines wait while more than this is queued for sending.
constexpr qint64 OutputHighWater = 1024 * 1024;
// A long answer is refilled while less than this is queued for sending.
constexpr qint64 OutputLowWater = 256 * 1024;
// Size of one refill of a long answer.
constexpr qsizetype FillBytes = 64 * 1024;

constexpr qint64 MaxFloodLines = 100'000'000;
constexpr qint64 MinFloodLineBytes = 32;
constexpr qint64 MaxChurn = 100'000'000;
constexpr qint64 MaxNoBreakMiB = 4096;
// "later": the longest wait, and how many lines may wait at once on one connection.
constexpr qint64 MaxLaterSeconds = 3600;
constexpr int MaxLaterLines = 100;

// Stands for every blank line when the log counts repeats: a received line never holds a
// line feed.
const QByteArray KeepAliveKey("\n");

bool IsBlank(const QByteArray& Line)
{
    for (char c : Line)
        if (static_cast<unsigned char>(c) > 32) return false;
    return true;
}

// The whole of Text as a number in Min..Max, or -1.
qint64 NumberIn(const QByteArray& Text, qint64 Min, qint64 Max)
{
    bool ok = false;
    const qint64 n = Text.toLongLong(&ok);
    return ok && n >= Min && n <= Max ? n : -1;
}

int Digits(qint64 N)
{
    int d = 1;
    while (N >= 10) {
        N /= 10;
        ++d;
    }
    return d;
}

std::string_view View(const QByteArray& Bytes)
{
    return std::string_view(Bytes.constData(), static_cast<std::size_t>(Bytes.size()));
}

QByteArray FromStd(const std::string& Text)
{
    return QByteArray(Text.data(), static_cast<qsizetype>(Text.size()));
}

}  // namespace

DemoSession::DemoSession(QTcpSocket* Socket, quint64 Id, const DemoAccounts& Accounts, QObject* Parent)
    : QObject(Parent), Socket_(Socket), Id_(Id), Accounts_(Accounts)
{
    Socket_->setParent(this);
    Socket_->setReadBufferSize(ReadBufferBytes);
    connect(Socket_, &QTcpSocket::readyRead, this, &DemoSession::OnReadyRead);
    connect(Socket_, &QTcpSocket::bytesWritten, this, &DemoSession::OnBytesWritten);
    // Over TLS, bytesWritten comes when a piece is encrypted; the system takes it later.
    if (auto* tls = qobject_cast<QSslSocket*>(Socket_))
        connect(tls, &QSslSocket::encryptedBytesWritten, this, &DemoSession::OnBytesWritten);
    connect(Socket_, &QTcpSocket::disconnected, this, &DemoSession::OnDisconnected);
    SendLine("send login:");
    // Bytes may have come with the connection, before the signals were connected.
    if (Socket_->bytesAvailable() > 0) ProcessInput();
}

DemoSession::~DemoSession() = default;

void DemoSession::Abort()
{
    if (State_ == State::Gone) return;
    State_ = State::Closing;
    Socket_->abort();  // emits disconnected when it was connected
    if (State_ != State::Gone) OnDisconnected();
}

void DemoSession::OnReadyRead() { ProcessInput(); }

qint64 DemoSession::Unsent() const
{
    // A TLS socket holds what it encrypted apart from what waits to be encrypted.
    const auto* tls = qobject_cast<const QSslSocket*>(Socket_);
    return Socket_->bytesToWrite() + (tls ? tls->encryptedBytesToWrite() : 0);
}

void DemoSession::OnBytesWritten() { Pump(); }

void DemoSession::OnDisconnected()
{
    if (State_ == State::Gone) return;
    const bool byServer = State_ == State::Closing;
    State_ = State::Gone;
    Jobs_.clear();
    FlushRepeats();
    if (byServer)
        Log("closed by server");
    else if (Socket_->error() == QAbstractSocket::RemoteHostClosedError)
        Log("closed by client");
    else
        Log("closed: " + Socket_->errorString().toUtf8());
    emit Closed();
    deleteLater();
}

bool DemoSession::Paused() const
{
    return State_ == State::Closing || State_ == State::Gone || !Jobs_.empty() || Unsent() > OutputHighWater;
}

void DemoSession::ProcessInput()
{
    if (InInput_) return;
    InInput_ = true;
    while (!Paused()) {
        if (PendingPos_ >= Pending_.size()) {
            // Reading past what is buffered also lets Qt resume reading a full buffer.
            Pending_ = Socket_->read(ReadChunkBytes);
            PendingPos_ = 0;
            if (Pending_.isEmpty()) break;
        }
        ConsumePending();
    }
    InInput_ = false;
}

// Consumes Pending_ up to and including the next line break, or all of it.
void DemoSession::ConsumePending()
{
    const char* data = Pending_.constData();
    const qsizetype size = Pending_.size();
    qsizetype pos = PendingPos_;
    if (AfterCR_) {
        AfterCR_ = false;
        if (data[pos] == '\n') {
            PendingPos_ = pos + 1;
            return;
        }
    }
    qsizetype end = pos;
    while (end < size && data[end] != '\r' && data[end] != '\n') ++end;
    AppendToLine(data + pos, end - pos);
    if (end == size) {
        PendingPos_ = size;
        return;
    }
    AfterCR_ = data[end] == '\r';
    PendingPos_ = end + 1;
    if (Dropping_) {
        Dropping_ = false;
        return;
    }
    QByteArray line;
    line.swap(Line_);
    HandleLine(line);
}

void DemoSession::AppendToLine(const char* Data, qsizetype Size)
{
    if (Dropping_ || Size == 0) return;
    if (Line_.size() + Size <= MaxLineBytes) {
        Line_.append(Data, Size);
        return;
    }
    Dropping_ = true;
    Line_ = QByteArray();
    Log("line longer than " + QByteArray::number(MaxLineBytes) + " bytes dropped");
    if (State_ == State::Online)
        SendLine("USE_:line longer than " + QByteArray::number(MaxLineBytes) + " bytes dropped");
}

void DemoSession::Pump()
{
    if (InPump_ || State_ == State::Gone) return;
    InPump_ = true;
    while (!Jobs_.empty() && Unsent() < OutputLowWater) {
        QByteArray piece;
        piece.reserve(FillBytes + 1024);
        const bool done = Jobs_.front()(piece);
        SendRaw(piece);
        if (done) Jobs_.pop_front();
    }
    InPump_ = false;
    ProcessInput();
}

void DemoSession::StartJob(Job Task)
{
    Jobs_.push_back(std::move(Task));
    Pump();
}

void DemoSession::HandleLine(const QByteArray& Line)
{
    // A line of blanks never answers a prompt; once logged in, neither does an empty one.
    if (IsBlank(Line) && (!Line.isEmpty() || State_ == State::Online)) {
        LogReceived(KeepAliveKey, [] { return QByteArray("keep-alive"); });
        return;
    }
    switch (State_) {
    case State::WaitLogin: HandleLogin(Line); break;
    case State::WaitPassword: HandlePassword(Line); break;
    case State::Online: HandleMessage(Line); break;
    case State::Closing:
    case State::Gone: break;
    }
}

void DemoSession::HandleLogin(const QByteArray& Line)
{
    LogReceived(Line, [&] { return "< " + Printable(Line); });
    LoginName_ = Line;
    State_ = State::WaitPassword;
    SendLine("send password:");
}

void DemoSession::HandlePassword(const QByteArray& Line)
{
    LogReceived(
        Line, [] { return QByteArray("< ****"); }, /*Secret=*/true);
    const DemoAccount* account = Accounts_.Find(LoginName_);
    if (!account || account->Password != Line) {
        Log("login failed: " + Printable(LoginName_));
        SendLine("login failed: wrong login or password");
        State_ = State::Closing;
        Socket_->disconnectFromHost();
        return;
    }
    Account_ = *account;
    State_ = State::Online;
    QByteArray burst;
    if (!Account_.Protocols.isEmpty()) burst += "protocols: " + Account_.Protocols + "\r\n";
    burst += ":)\r\n";
    for (const QByteArray& bot : Account_.Bots) {
        burst += "USA_" + bot + ":\r\n";
        AddBot(bot);
    }
    SendRaw(burst);
    Log("login " + Printable(Account_.Login) + " ok, " + QByteArray::number(Account_.Bots.size()) + " bots");
}

void DemoSession::HandleMessage(const QByteArray& Line)
{
    const TqnMessageLine m = ParseMessageLine(Line.toStdString());
    LogReceived(Line, [&] { return "< " + Printable(MaskedForLog(Line, m)); });
    if (m.Code != "USU") {
        SendLine("USE_:not understood; talk to a bot with USU_<bot>:<text>");
        return;
    }
    const QByteArray name = FromStd(m.Name);
    const QByteArray payload = FromStd(m.Payload);
    const auto found = Bots_.find(name);
    if (found == Bots_.end()) {
        SendLine("USE_:no such bot: " + name);
        return;
    }
    const QByteArray& bot = *found;
    if (SameTextAscii(View(bot), "admin")) {
        HandleAdmin(payload);
    } else if (SameTextAscii(View(bot), "clock")) {
        SendLine("BCR_" + bot + ":" +
                 QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm:ss").toLatin1());
    } else {
        SendLine("BCR_" + bot + ":" + payload);
    }
}

// What an admin command is given: the argument verbatim (everything after the blank that ends
// the command word) and its blank-separated words.
struct DemoSession::AdminArgs {
    QByteArray Text;
    QList<QByteArray> Words;
};

const DemoSession::AdminCommand DemoSession::AdminCommands[] = {
    {"help", "", "this list", &DemoSession::AdminHelp},
    {"usk", "TEXT", "a notice: the display shows \"Server says: TEXT\"", &DemoSession::AdminSend},
    {"use", "TEXT", "an error notice: the display shows \"Server says ERROR: TEXT\"",
     &DemoSession::AdminSend},
    {"usa", "BOT", "puts BOT online: the bot list shows it", &DemoSession::AdminOnline},
    {"usd", "BOT", "takes BOT offline: it leaves the bot list", &DemoSession::AdminOnline},
    {"src", "", "asks the client to log off: the display shows \"Logging off on request of the server.\"",
     &DemoSession::AdminSend},
    {"sre", "DELAY,PORT,HOST,LOGIN,PASSWORD",
     "asks the client to log off and come back after DELAY seconds (10 at least) to HOST and PORT as LOGIN; "
     "the display says where and when",
     &DemoSession::AdminSend},
    {"raw", "LINE", "sends LINE as it is", &DemoSession::AdminSend},
    {"flood", "N [BYTES]", "sends N numbered lines of BYTES bytes (60), then a done line",
     &DemoSession::AdminFlood},
    {"flood-bots", "N", "sends USA_ of bot00001..N at once, then a done line", &DemoSession::AdminFloodBots},
    {"churn", "N", "sends N changes, USD_ then USA_ of each online bot in turn, then a done line",
     &DemoSession::AdminChurn},
    {"nobreak", "MIB", "sends MIB MiB without a line break, a line break, then a done line",
     &DemoSession::AdminNoBreak},
    {"later", "SECONDS LINE",
     "sends LINE as it is after SECONDS seconds, e.g. \"later 5 BCR_echo:hi\": time to switch to another "
     "window and see the line arrive there",
     &DemoSession::AdminLater},
    {"close", "", "closes this connection", &DemoSession::AdminClose},
};

void DemoSession::HandleAdmin(const QByteArray& Text)
{
    qsizetype start = 0;
    while (start < Text.size() && Text[start] == ' ') ++start;
    const qsizetype blank = Text.indexOf(' ', start);
    const QByteArray word = Text.mid(start, blank < 0 ? -1 : blank - start).toLower();
    AdminArgs args;
    args.Text = blank < 0 ? QByteArray() : Text.mid(blank + 1);
    args.Words = args.Text.simplified().split(' ');
    if (word.isEmpty()) return AdminHelp(AdminCommands[0], args);
    for (const AdminCommand& command : AdminCommands)
        if (word == command.Word) return (this->*command.Run)(command, args);
    AdminSay("unknown command: " + word + "; try help");
}

void DemoSession::AdminSay(const QByteArray& Text) { SendLine("BCR_admin:" + Text); }

void DemoSession::AdminUsage(const AdminCommand& Command, const QByteArray& Ranges)
{
    AdminSay(QByteArray("usage: ") + Command.Word + " " + Command.Args + Ranges);
}

void DemoSession::AdminHelp(const AdminCommand&, const AdminArgs&)
{
    for (const AdminCommand& command : AdminCommands)
        AdminSay(QByteArray(command.Word) + (*command.Args ? QByteArray(" ") + command.Args : QByteArray()) +
                 " - " + command.Help);
}

// usk, use, src, sre and raw: one line, the argument after the command's own head.
void DemoSession::AdminSend(const AdminCommand& Command, const AdminArgs& Args)
{
    const QByteArray word = Command.Word;
    if (word == "src")
        SendLine("SRC");
    else if (word == "raw")
        SendLine(Args.Text);
    else
        SendLine(word.toUpper() + "_:" + Args.Text);
}

// usa and usd: the line, and the bot list of this connection follows it.
void DemoSession::AdminOnline(const AdminCommand& Command, const AdminArgs& Args)
{
    const QByteArray word = Command.Word;
    const QByteArray& name = Args.Text;
    if (name.isEmpty() || name.size() > MaxBotNameBytes)
        return AdminUsage(Command, ", BOT 1.." + QByteArray::number(MaxBotNameBytes) + " bytes");
    if (word == "usd") {
        RemoveBot(name);
    } else if (!AddBot(name)) {
        return AdminSay("usa: " + QByteArray::number(MaxBots) + " bots online, no room for more");
    }
    SendLine(word.toUpper() + "_" + name + ":");
}

void DemoSession::AdminFlood(const AdminCommand& Command, const AdminArgs& Args)
{
    const QList<QByteArray>& words = Args.Words;
    const qint64 n = NumberIn(words.value(0), 1, MaxFloodLines);
    const qint64 bytes = words.size() > 1 ? NumberIn(words[1], MinFloodLineBytes, MaxLineBytes) : 60;
    if (n < 0 || bytes < 0 || words.size() > 2)
        return AdminUsage(Command, ", N 1.." + QByteArray::number(MaxFloodLines) + ", BYTES " +
                                       QByteArray::number(MinFloodLineBytes) + ".." +
                                       QByteArray::number(MaxLineBytes));
    const int width = qMax(8, Digits(n));
    QByteArray line = "BCR_admin:" + QByteArray(width, '0') + " ";
    const qsizetype digitsAt = 10;
    if (line.size() < bytes) line += QByteArray(bytes - line.size(), 'x');
    line += "\r\n";
    StartJob([line, n, width, digitsAt, i = qint64(0)](QByteArray& Out) mutable {
        while (i < n && Out.size() < FillBytes) {
            ++i;
            qint64 v = i;
            for (int d = width - 1; d >= 0; --d, v /= 10) line[digitsAt + d] = char('0' + v % 10);
            Out += line;
        }
        if (i < n) return false;
        Out += "BCR_admin:flood done, " + QByteArray::number(n) + " lines\r\n";
        return true;
    });
}

void DemoSession::AdminFloodBots(const AdminCommand& Command, const AdminArgs& Args)
{
    const qint64 n = NumberIn(Args.Words.value(0), 1, MaxBots);
    if (n < 0 || Args.Words.size() > 1) return AdminUsage(Command, ", N 1.." + QByteArray::number(MaxBots));
    // Counted as if every name were new, so the list never passes its bound.
    const qint64 room = MaxBots - qint64(Bots_.size());
    if (n > room)
        return AdminSay("flood-bots: room for " + QByteArray::number(room) + " more bots (at most " +
                        QByteArray::number(MaxBots) + " online)");
    const int width = qMax(5, Digits(n));
    QByteArray burst;
    burst.reserve(n * (width + 10) + 64);
    // The names come in ascending order, so each goes right after the one before.
    auto at = Bots_.lower_bound("bot");
    QByteArray name = "bot" + QByteArray(width, '0');
    for (qint64 i = 1; i <= n; ++i) {
        qint64 v = i;
        for (int d = width + 2; d >= 3; --d, v /= 10) name[d] = char('0' + v % 10);
        burst += "USA_";
        burst += name;
        burst += ":\r\n";
        at = std::next(Bots_.emplace_hint(at, name));
    }
    burst += "BCR_admin:flood-bots done, " + QByteArray::number(n) + " bots\r\n";
    SendRaw(burst);
}

void DemoSession::AdminChurn(const AdminCommand& Command, const AdminArgs& Args)
{
    const qint64 n = NumberIn(Args.Words.value(0), 1, MaxChurn);
    if (n < 0 || Args.Words.size() > 1) return AdminUsage(Command, ", N 1.." + QByteArray::number(MaxChurn));
    if (Bots_.empty()) return AdminSay("churn: no bot online");
    auto names = std::make_shared<std::vector<QByteArray>>(Bots_.begin(), Bots_.end());
    // An odd count ends with a bot taken offline.
    if (n % 2) RemoveBot((*names)[static_cast<size_t>((n / 2) % qint64(names->size()))]);
    StartJob([names, n, i = qint64(0)](QByteArray& Out) mutable {
        while (i < n && Out.size() < FillBytes) {
            const QByteArray& name = (*names)[static_cast<size_t>((i / 2) % qint64(names->size()))];
            Out += (i % 2 ? "USA_" : "USD_") + name + ":\r\n";
            ++i;
        }
        if (i < n) return false;
        Out += "BCR_admin:churn done, " + QByteArray::number(n) + " changes\r\n";
        return true;
    });
}

void DemoSession::AdminLater(const AdminCommand& Command, const AdminArgs& Args)
{
    const qsizetype blank = Args.Text.indexOf(' ');
    const qint64 seconds = NumberIn(Args.Text.left(blank < 0 ? Args.Text.size() : blank), 1, MaxLaterSeconds);
    const QByteArray line = blank < 0 ? QByteArray() : Args.Text.mid(blank + 1);
    if (seconds < 0 || line.isEmpty())
        return AdminUsage(Command, ", SECONDS 1.." + QByteArray::number(MaxLaterSeconds));
    if (Waiting_ >= MaxLaterLines)
        return AdminSay("later: " + QByteArray::number(MaxLaterLines) + " lines wait already");
    ++Waiting_;
    // Bound to the session: a connection that ends first takes its waiting lines with it.
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this, timer, line] {
        --Waiting_;
        timer->deleteLater();
        if (State_ == State::Online) SendLine(line);
    });
    timer->start(std::chrono::seconds(seconds));
    AdminSay("later: in " + QByteArray::number(seconds) + " s");
}

void DemoSession::AdminNoBreak(const AdminCommand& Command, const AdminArgs& Args)
{
    const qint64 mib = NumberIn(Args.Words.value(0), 1, MaxNoBreakMiB);
    if (mib < 0 || Args.Words.size() > 1)
        return AdminUsage(Command, ", MIB 1.." + QByteArray::number(MaxNoBreakMiB));
    const qint64 total = mib * 1024 * 1024;
    StartJob([total, mib, sent = qint64(0)](QByteArray& Out) mutable {
        if (sent == 0) {
            Out += "BCR_admin:";
            sent = Out.size();
        }
        const qint64 piece = qMin<qint64>(FillBytes, total - sent);
        Out += QByteArray(piece, 'x');
        sent += piece;
        if (sent < total) return false;
        Out += "\r\nBCR_admin:nobreak done, " + QByteArray::number(mib) + " MiB\r\n";
        return true;
    });
}

void DemoSession::AdminClose(const AdminCommand&, const AdminArgs&)
{
    Log("closing on request");
    State_ = State::Closing;
    Socket_->disconnectFromHost();
}

void DemoSession::SendLine(const QByteArray& Line) { SendRaw(Line + "\r\n"); }

void DemoSession::SendRaw(const QByteArray& Bytes)
{
    if (Socket_->state() == QAbstractSocket::ConnectedState) Socket_->write(Bytes);
}

void DemoSession::Log(const QByteArray& Text)
{
    FlushRepeats();
    LogLine("#" + QByteArray::number(Id_) + " " + Text);
}

void DemoSession::LogReceived(const QByteArray& Line, const std::function<QByteArray()>& Shown, bool Secret)
{
    // A secret is never counted as a repeat of the line before: "the same line again" after
    // the login would tell that the password is the login.
    if (!Secret && Line == LastReceived_ && !LastReceived_.isNull()) {
        ++Repeats_;  // counted only: its text is not even made
        return;
    }
    Log(Shown());
    // Nothing is counted as a repeat of a secret either.
    LastReceived_ = Secret ? QByteArray() : Line.isNull() ? QByteArray("") : Line;
}

void DemoSession::FlushRepeats()
{
    if (Repeats_ == 0) return;
    const qint64 n = Repeats_;
    Repeats_ = 0;
    LogLine("#" + QByteArray::number(Id_) + " (the same line " + QByteArray::number(n) + " more times)");
}

bool DemoSession::NameLess::operator()(const QByteArray& A, const QByteArray& B) const
{
    return std::lexicographical_compare(A.begin(), A.end(), B.begin(), B.end(), [](char X, char Y) {
        return static_cast<unsigned char>(LowerCaseAscii(X)) < static_cast<unsigned char>(LowerCaseAscii(Y));
    });
}

// False when the list is full; a name already online (in any letter case) stays as it was.
bool DemoSession::AddBot(const QByteArray& Name)
{
    if (Bots_.count(Name)) return true;
    if (qsizetype(Bots_.size()) >= MaxBots) return false;
    Bots_.insert(Name);
    return true;
}

void DemoSession::RemoveBot(const QByteArray& Name) { Bots_.erase(Name); }

// The line as logged: a password handed to the admin bot is replaced by "****".
QByteArray DemoSession::MaskedForLog(const QByteArray& Line, const TqnMessageLine& M) const
{
    const qsizetype colon = Line.indexOf(':');
    if (colon < 0) return Line;
    if (!SameTextAscii(M.Code, "usu") || !SameTextAscii(M.Name, "admin")) return Line;
    const QByteArray text = Line.mid(colon + 1);
    const QByteArray command = text.trimmed().toLower();
    if (!command.startsWith("sre ") && !command.startsWith("raw ")) return Line;
    // The fifth comma-separated field of SRE is the password; it runs to the next comma.
    qsizetype at = -1;
    for (int i = 0; i < 4; ++i) {
        at = text.indexOf(',', at + 1);
        if (at < 0) return Line;
    }
    const qsizetype end = text.indexOf(',', at + 1);
    QByteArray masked = text.left(at + 1) + "****";
    if (end >= 0) masked += text.mid(end);
    return Line.left(colon + 1) + masked;
}
