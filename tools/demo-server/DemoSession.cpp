#include "DemoSession.h"

#include "DemoLog.h"

#include <QDateTime>
#include <QTcpSocket>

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
constexpr qint64 MaxFloodBots = 1'000'000;
constexpr qint64 MaxChurn = 100'000'000;
constexpr qint64 MaxNoBreakMiB = 4096;

bool IsBlank(const QByteArray& Line)
{
    for (char c : Line)
        if (static_cast<unsigned char>(c) > 32) return false;
    return true;
}

QByteArray TrimmedBytes(const QByteArray& Text)
{
    qsizetype b = 0, e = Text.size();
    while (b < e && static_cast<unsigned char>(Text[b]) <= 32) ++b;
    while (e > b && static_cast<unsigned char>(Text[e - 1]) <= 32) --e;
    return Text.mid(b, e - b);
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
    while (N >= 10) { N /= 10; ++d; }
    return d;
}

const char* const AdminHelp[] = {
    "help - this list",
    "usk TEXT - sends USK_:TEXT",
    "use TEXT - sends USE_:TEXT",
    "usa BOT - sends USA_BOT: and puts BOT online",
    "usd BOT - sends USD_BOT: and takes BOT offline",
    "src - sends SRC",
    "sre DELAY,PORT,HOST,LOGIN,PASSWORD - sends SRE_: with these fields as given",
    "raw LINE - sends LINE as it is",
    "flood N [BYTES] - sends N numbered lines of BYTES bytes (60), then a done line",
    "flood-bots N - sends USA_ of bot00001..N at once, then a done line",
    "churn N - sends N changes, USD_ then USA_ of each online bot in turn, then a done line",
    "nobreak MIB - sends MIB MiB without a line break, a line break, then a done line",
    "close - closes this connection",
};

} // namespace

DemoSession::DemoSession(QTcpSocket* Socket, quint64 Id, const DemoAccounts& Accounts, QObject* Parent)
    : QObject(Parent), Socket_(Socket), Id_(Id), Accounts_(Accounts)
{
    Socket_->setParent(this);
    Socket_->setReadBufferSize(ReadBufferBytes);
    connect(Socket_, &QTcpSocket::readyRead, this, &DemoSession::OnReadyRead);
    connect(Socket_, &QTcpSocket::bytesWritten, this, &DemoSession::OnBytesWritten);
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
    Socket_->abort(); // emits disconnected when it was connected
    if (State_ != State::Gone) OnDisconnected();
}

void DemoSession::OnReadyRead() { ProcessInput(); }

void DemoSession::OnBytesWritten() { Pump(); }

void DemoSession::OnDisconnected()
{
    if (State_ == State::Gone) return;
    const bool byServer = State_ == State::Closing;
    State_ = State::Gone;
    Jobs_.clear();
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
    return State_ == State::Closing || State_ == State::Gone || !Jobs_.empty() ||
           Socket_->bytesToWrite() > OutputHighWater;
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
    while (!Jobs_.empty() && Socket_->bytesToWrite() < OutputLowWater) {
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
    if (!Line.isEmpty() && IsBlank(Line)) {
        Log("keep-alive");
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
    Log("< " + Printable(Line));
    LoginName_ = Line;
    State_ = State::WaitPassword;
    SendLine("send password:");
}

void DemoSession::HandlePassword(const QByteArray& Line)
{
    Log("< ****");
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
    Log("< " + Printable(MaskedForLog(Line)));
    if (Line.isEmpty()) return;
    const qsizetype colon = Line.indexOf(':');
    const QByteArray head = TrimmedBytes(colon < 0 ? Line : Line.left(colon));
    const QByteArray payload = colon < 0 ? QByteArray() : Line.mid(colon + 1);
    const qsizetype under = head.indexOf('_');
    const QByteArray code = under < 0 ? head : head.left(under);
    QByteArray name = under < 0 ? QByteArray() : head.mid(under + 1);
    const qsizetype comma = name.indexOf(',');
    if (comma >= 0) name.truncate(comma);

    if (code != "USU") {
        SendLine("USE_:not understood; talk to a bot with USU_<bot>:<text>");
        return;
    }
    const auto found = Bots_.find(name.toLower());
    if (found == Bots_.end()) {
        SendLine("USE_:no such bot: " + name);
        return;
    }
    const QByteArray& bot = found->second;
    const QByteArray kind = found->first;
    if (kind == "admin") {
        HandleAdmin(payload);
    } else if (kind == "clock") {
        SendLine("BCR_" + bot + ":" + QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm:ss").toLatin1());
    } else {
        SendLine("BCR_" + bot + ":" + payload);
    }
}

void DemoSession::HandleAdmin(const QByteArray& Text)
{
    qsizetype start = 0;
    while (start < Text.size() && Text[start] == ' ') ++start;
    const qsizetype blank = Text.indexOf(' ', start);
    const QByteArray command = Text.mid(start, blank < 0 ? -1 : blank - start).toLower();
    const QByteArray arg = blank < 0 ? QByteArray() : Text.mid(blank + 1);
    const QList<QByteArray> words = arg.simplified().split(' ');
    const QByteArray first = words.value(0);
    auto say = [this](const QByteArray& Text) { SendLine("BCR_admin:" + Text); };

    if (command == "help" || command.isEmpty()) {
        for (const char* line : AdminHelp) say(line);
    } else if (command == "usk") {
        SendLine("USK_:" + arg);
    } else if (command == "use") {
        SendLine("USE_:" + arg);
    } else if (command == "usa" || command == "usd") {
        if (arg.isEmpty()) return say("usage: " + command + " BOT");
        SendLine(command.toUpper() + "_" + arg + ":");
        if (command == "usa")
            AddBot(arg);
        else
            RemoveBot(arg);
    } else if (command == "src") {
        SendLine("SRC");
    } else if (command == "sre") {
        SendLine("SRE_:" + arg);
    } else if (command == "raw") {
        SendLine(arg);
    } else if (command == "flood") {
        const qint64 n = NumberIn(first, 1, MaxFloodLines);
        const qint64 bytes = words.size() > 1 ? NumberIn(words[1], MinFloodLineBytes, MaxLineBytes) : 60;
        if (n < 0 || bytes < 0 || words.size() > 2)
            return say("usage: flood N [BYTES], N 1.." + QByteArray::number(MaxFloodLines) + ", BYTES " +
                       QByteArray::number(MinFloodLineBytes) + ".." + QByteArray::number(MaxLineBytes));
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
    } else if (command == "flood-bots") {
        const qint64 n = NumberIn(first, 1, MaxFloodBots);
        if (n < 0 || words.size() > 1)
            return say("usage: flood-bots N, N 1.." + QByteArray::number(MaxFloodBots));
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
            at = std::next(Bots_.emplace_hint(at, name, name));
        }
        burst += "BCR_admin:flood-bots done, " + QByteArray::number(n) + " bots\r\n";
        SendRaw(burst);
    } else if (command == "churn") {
        const qint64 n = NumberIn(first, 1, MaxChurn);
        if (n < 0 || words.size() > 1) return say("usage: churn N, N 1.." + QByteArray::number(MaxChurn));
        if (Bots_.empty()) return say("churn: no bot online");
        auto names = std::make_shared<std::vector<QByteArray>>();
        names->reserve(Bots_.size());
        for (const auto& entry : Bots_) names->push_back(entry.second);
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
    } else if (command == "nobreak") {
        const qint64 mib = NumberIn(first, 1, MaxNoBreakMiB);
        if (mib < 0 || words.size() > 1)
            return say("usage: nobreak MIB, MIB 1.." + QByteArray::number(MaxNoBreakMiB));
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
    } else if (command == "close") {
        Log("closing on request");
        State_ = State::Closing;
        Socket_->disconnectFromHost();
    } else {
        say("unknown command: " + command + "; try help");
    }
}

void DemoSession::SendLine(const QByteArray& Line) { SendRaw(Line + "\r\n"); }

void DemoSession::SendRaw(const QByteArray& Bytes)
{
    if (Socket_->state() == QAbstractSocket::ConnectedState) Socket_->write(Bytes);
}

void DemoSession::Log(const QByteArray& Text) const { LogLine("#" + QByteArray::number(Id_) + " " + Text); }

void DemoSession::AddBot(const QByteArray& Name) { Bots_.emplace(Name.toLower(), Name); }

void DemoSession::RemoveBot(const QByteArray& Name) { Bots_.erase(Name.toLower()); }

// The line as logged: a password handed to the admin bot is replaced by "****".
QByteArray DemoSession::MaskedForLog(const QByteArray& Line) const
{
    const qsizetype colon = Line.indexOf(':');
    if (colon < 0) return Line;
    const QByteArray head = TrimmedBytes(Line.left(colon)).toLower();
    if (head != "usu_admin" && !head.startsWith("usu_admin,")) return Line;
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
