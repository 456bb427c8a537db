// SPDX-License-Identifier: MIT
// Fuzzes what a server can send. The window's own client is connected over a real loopback
// connection to a peer driven from here, synchronously: each chunk the fuzzer makes is sent
// and read by the client in one read before the next one goes out. So the real socket layer,
// the framing with its held remainder, the login handler and the window's presentation of
// the events all run, at the speed of a few system calls per read.
//
// Checked against a reference model of the framing and the login conversation:
//   - the "Read" events are exactly the lines of the received bytes (a CR, an LF or a CR LF
//     ends a line; a NUL ends the text of its line and a line longer than 64 KiB keeps its
//     first 64 KiB, the rest up to the break being dropped; a remainder is a line after the
//     grace period during the login conversation, and at the end of the connection);
//   - no "Read" data holds a line break or a NUL or exceeds 64 KiB; a connection whose first
//     three bytes begin a TLS record ends its login there, and none of its bytes is a line;
//   - a message line of a known code is followed at once by its typed event, which says what
//     the line says; the "Login" event by the grant, as the server granted;
//   - the client sends nothing but the answers to the prompts (and the user's chat line),
//     and the wire carries exactly what the "Write" events report;
//   - the bot list holds exactly the announced bots, unique ignoring ASCII case, sorted,
//     each with its raw name; a selected bot stays selected while it is listed;
//   - a bot's line appears in the display as it was received; the display stays bounded;
//   - no message box, no link, no name lookup and no connection attempt is ever caused by
//     received data.
#include "FramingModel.h"
#include "FuzzApplication.h"
#include "qnBidi.h"
#include "qnBotList.h"
#include "qnClock.h"
#include "qnIdleTimer.h"
#include "qnSocket.h"
#include "qnTCPIP.h"
#include "untQnlClientU.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <QCollator>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLocale>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#define CHECK(c)                                                                                             \
    do {                                                                                                     \
        if (!(c)) {                                                                                          \
            std::fprintf(stderr, "fuzz_client: check failed at line %d: %s\n", __LINE__, #c);                \
            __builtin_trap();                                                                                \
        }                                                                                                    \
    } while (0)

namespace {

// Largest piece sent at once: it fits the receive buffer, so the client reads it whole.
constexpr size_t MaxPiece = 32 * 1024;
// Largest amount of text one input may send (the repeat operation makes long lines).
constexpr size_t MaxInputText = 128 * 1024;
// At most this many line ends (NULs counted) per input. With the text limit this keeps the
// events queued between two deliveries below the client's queue limit, so every piece is
// read as it comes.
constexpr size_t MaxBreaks = 500;
// Queued event bytes past which the harness delivers before sending more: with one more piece
// and its events, or one chat line, the queue stays below the client's own limit.
constexpr size_t MaxQueuedBeforeRead = 96 * 1024;
// At most this many line breaks come from one repeat operation: every line costs a trip
// through the window, and long lines are what the repeat is for.
constexpr size_t MaxRepeatedBreaks = 64;
// Long ticks are limited so that the keep-alive (after 60 s of silence) never falls due.
constexpr int MaxLongTicks = 40;

const char* const TriedLogins[] = {"me", "", " a b ", "send login:"};
const char* const Passwords[] = {"pw", "", "\xff\xfe", "x\ry"};
const char* const Tokens[] = {
    "\r",
    "\n",
    "\r\n",
    "\0",
    "send login:",
    "send password:",
    "protocols:",
    " user",
    ",",
    ":)",
    ":",
    "_",
    "USA_",
    "USD_",
    "BCR_",
    "BCM_",
    "USE_",
    "USK_",
    "SRC",
    "SRE_",
    "\xff",
    "\xe2\x80\xa9",
    "\xef\xb7\x90",
    "<b>",
    "\"",
    " ",
    "User",
    "\xc3\xa9",
    "a",
    "B",
    "0",
    "\xe2\x80\xa8",
};
// The NUL token is the one whose text is empty as a C string.
size_t TokenSize(const char* Token) { return *Token ? std::char_traits<char>::length(Token) : 1; }

double g_now = 100.0;

std::string LowerAscii(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

bool Blank(const std::string& s)
{
    return std::all_of(s.begin(), s.end(), [](char c) { return (unsigned char)c <= 32; });
}

std::string TrimBytes(const std::string& s)
{
    size_t a = 0, b = s.size();
    while (a < b && (unsigned char)s[a] <= 32) ++a;
    while (b > a && (unsigned char)s[b - 1] <= 32) --b;
    return s.substr(a, b - a);
}

// The message-line grammar, read independently: Head before the first ":", trimmed; Code
// before the first "_" of Head; Name after it up to the first ",".
struct Parsed {
    std::string Code, Name, Payload;
};
Parsed Parse(const std::string& Line)
{
    Parsed p;
    const size_t colon = Line.find(':');
    const std::string head = TrimBytes(Line.substr(0, colon));
    if (colon != std::string::npos) p.Payload = Line.substr(colon + 1);
    const size_t us = head.find('_');
    p.Code = head.substr(0, us);
    if (us != std::string::npos) {
        const std::string rest = head.substr(us + 1);
        p.Name = rest.substr(0, rest.find(','));
    }
    return p;
}

QString Local(const std::string& s) { return QString::fromLocal8Bit(s.data(), qsizetype(s.size())); }

// What the display's last line shows after a line with Text was appended.
QString ShownLastLine(QString Text)
{
    // The display shows line and paragraph separators as the replacement mark: a received
    // line stays one display line.
    for (const char16_t c : {u'\u2028', u'\u2029', u'\uFDD0', u'\uFDD1'})
        Text.replace(QChar(c), QChar(QChar::ReplacementCharacter));
    return Text;
}

struct Ev {
    bool LoggedIn;
    std::string Name, Data;
    bool operator==(const Ev& o) const { return LoggedIn == o.LoggedIn && Name == o.Name && Data == o.Data; }
};

// The reference: framing by bytes, and the login conversation.
class Model {
public:
    std::string Login, Password;
    std::vector<Ev> Out;  // expected "Read", "Write" and "Login" events
    bool LoggedIn = false;
    bool Active = true;
    Model()
    {
        Framing_.OnLine = [this](std::string L) { Line(std::move(L)); };
    }
    Model(const Model&) = delete;  // its framing calls back into this object
    Model& operator=(const Model&) = delete;
    // A connection starts at Now.
    void Start(double Now)
    {
        Framing_.Start(Now);
        First_.clear();
        TlsSpoken_ = false;
    }
    void Chunk(const std::string& Bytes, double Now)
    {
        if (TlsSpoken_) return;
        if (!LoggedIn && First_.size() < 3) {
            First_ += Bytes.substr(0, 3 - First_.size());
            const auto b = [&](size_t i) { return (unsigned char)First_[i]; };
            if (First_.size() == 3 && (b(0) == 0x16 || b(0) == 0x15) && b(1) == 3 && b(2) <= 4) {
                TlsSpoken_ = true;  // the client ends the login: nothing of the connection is a line
                return;
            }
        }
        Framing_.GraceLines = !LoggedIn;
        Framing_.Feed(Bytes, Now);
    }
    // The grace ends a remainder only during the login conversation.
    void Tick(double Now)
    {
        Framing_.GraceLines = !LoggedIn;
        Framing_.Expire(Now);
    }
    void End()
    {
        Active = false;
        Framing_.Finish();
    }
    void Chat(const std::string& Line) { Out.push_back({LoggedIn, "Write", Line}); }

private:
    void Line(std::string L)
    {
        if (TlsSpoken_) return;
        Out.push_back({LoggedIn, "Read", L});
        if (LoggedIn || Blank(L)) return;
        if (L == "send login:") {
            if (Active) Out.push_back({false, "Write", Login});
        } else if (L == "send password:") {
            if (Active) Out.push_back({false, "Write", Password});
        }
        if (L.find(":)") != std::string::npos) {
            LoggedIn = true;
            Out.push_back({true, "Login", ""});
        }
    }
    FramingModel Framing_;
    std::string First_;       // the connection's first bytes, up to three
    bool TlsSpoken_ = false;  // they began a TLS record
};

struct Harness {
    TfrmQnlClientU* W = nullptr;
    QTemporaryDir* Dir = nullptr;
    int Listener = -1;
    quint16 Port = 0;
    int Boxes = 0;
    int Urls = 0;
    bool Trace = false;  // FUZZ_CLIENT_TRACE set: every delivered event is printed
    QCollator Order{QLocale(QLocale::English, QLocale::UnitedStates)};
    // Per input:
    std::vector<Ev> Delivered;
    int Reads = 0;
    int Lookups = 0;
    std::map<std::string, std::string> Bots;  // lower-cased name -> raw name
    std::map<std::string, int> Unread;        // lower-cased name -> lines received while away
    // The typed event the last delivered event calls for: that of a message line's code (Line
    // holds the line taken apart), or the grant after "Login"; none while Expected is empty.
    std::string Expected;
    Parsed Line;
};
Harness* H = nullptr;

void Pump() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

// Bounded waits: a loopback connection answers at once; a second is far beyond that.
template <class F>
bool PumpUntil(F Done, int Ms = 5000)
{
    QElapsedTimer t;
    t.start();
    while (!Done()) {
        if (t.elapsed() > Ms) return Done();
        Pump();
        sched_yield();
    }
    return true;
}

int Unread(int Fd)
{
    int n = 0;
    if (Fd < 0 || ::ioctl(Fd, FIONREAD, &n) != 0) return -1;
    return n;
}

void Trace(const Ev& E)
{
    std::string data;
    for (unsigned char c : E.Data.substr(0, 200))
        data += c >= 32 && c < 127 ? std::string(1, char(c))
                                   : "\\x" + QByteArray(1, char(c)).toHex().toStdString();
    std::fprintf(stderr, "%d %s [%s]%s\n", int(E.LoggedIn), E.Name.c_str(), data.c_str(),
                 E.Data.size() > 200 ? "..." : "");
}

// The typed event a message line's code calls for; empty for none.
std::string KindFor(const std::string& Code)
{
    if (Code == "USA") return "BotCame";
    if (Code == "USD") return "BotLeft";
    if (Code == "BCR" || Code == "BCM") return "BotSays";
    if (Code == "USE") return "ServerError";
    if (Code == "USK") return "ServerNotice";
    if (Code == "SRE") return "Moving";
    if (Code == "SRC") return "LoggedOff";
    return {};
}

std::string KindName(TqnSessionEvent::TKind Kind)
{
    using TKind = TqnSessionEvent::TKind;
    switch (Kind) {
    case TKind::Granted: return "Granted";
    case TKind::NotGranted: return "NotGranted";
    case TKind::BotCame: return "BotCame";
    case TKind::BotLeft: return "BotLeft";
    case TKind::BotSays: return "BotSays";
    case TKind::ServerNotice: return "ServerNotice";
    case TKind::ServerError: return "ServerError";
    case TKind::Moving: return "Moving";
    case TKind::LoggedOff: return "LoggedOff";
    }
    return "?";
}

// Runs after the window has shown each delivered named event.
void AfterEvent(const Ev& E)
{
    // A typed event that was called for came first.
    CHECK(H->Expected.empty());
    if (E.Name == "Lookup") ++H->Lookups;
    if (E.Name == "Lookup" || E.Name == "Disconnect") {
        H->Bots.clear();
        H->Unread.clear();
    }
    if (E.Name == "Read") {
        CHECK(E.Data.size() <= TqnClient::MaxLineBytes);
        for (const char c : {'\r', '\n', '\0'}) CHECK(!std::memchr(E.Data.data(), c, E.Data.size()));
    }
    if (E.Name == "Login") H->Expected = "Grant";
    if (E.Name != "Read" || !E.LoggedIn || Blank(E.Data)) return;
    H->Line = Parse(E.Data);
    H->Expected = KindFor(H->Line.Code);
}

// Runs after the window has shown each delivered typed event.
void AfterSession(const TqnSessionEvent& E, const std::string& SelectedBefore)
{
    using TKind = TqnSessionEvent::TKind;
    TfrmQnlClientU& w = *H->W;
    const std::string expected = H->Expected;
    H->Expected.clear();
    if (E.Kind == TKind::Granted || E.Kind == TKind::NotGranted) {
        CHECK(expected == "Grant");
        CHECK((E.Kind == TKind::Granted) == H->W->Client->HasProtocol("user"));
        return;
    }
    CHECK(expected == KindName(E.Kind));
    const Parsed& p = H->Line;
    if (E.Kind == TKind::BotCame || E.Kind == TKind::BotLeft || E.Kind == TKind::BotSays)
        CHECK(E.Bot == p.Name);
    if (E.Kind == TKind::BotSays || E.Kind == TKind::ServerError || E.Kind == TKind::ServerNotice)
        CHECK(E.Text == p.Payload);
    if (p.Code == "USA" || p.Code == "USD") {
        const std::string key = LowerAscii(p.Name);
        if (p.Code == "USA")
            H->Bots.emplace(key, p.Name);
        else if (H->Bots.erase(key))
            H->Unread.erase(key);
        CHECK(w.ListView1->count() == int(H->Bots.size()));
        // The selection survives a change of the list, unless its bot left.
        const std::string now = w.SelectedBot();
        if (SelectedBefore.empty() || H->Bots.count(LowerAscii(SelectedBefore)) == 0)
            CHECK(now.empty());
        else
            CHECK(now == SelectedBefore);
    }
    // A listed bot's line counts as unread while the window is not the active one.
    if ((p.Code == "BCR" || p.Code == "BCM") && !w.isActiveWindow() && H->Bots.count(LowerAscii(p.Name)))
        ++H->Unread[LowerAscii(p.Name)];
    QString shown;
    if (p.Code == "BCR" || p.Code == "BCM")
        shown = Isolated(Local(p.Name)) + QStringLiteral(": ") + Isolated(Local(p.Payload));
    else if (p.Code == "USE")
        shown = QStringLiteral("Server says ERROR: ") + Isolated(Local(p.Payload));
    else if (p.Code == "USK")
        shown = QStringLiteral("Server says: ") + Isolated(Local(p.Payload));
    else
        return;
    CHECK(w.Memo2->LastLine() == ShownLastLine(shown));
}

void CheckBotList()
{
    const TfrmQnlClientU& w = *H->W;
    CHECK(w.ListView1->count() == int(H->Bots.size()));
    std::map<std::string, std::string> seen;
    for (int i = 0; i < w.ListView1->count(); ++i) {
        const std::string raw = w.BotName(i);
        // Shown as the list shows every received name: cut at 256 characters, isolated, then
        // the count of its unread lines, if any.
        const auto unread = H->Unread.find(LowerAscii(raw));
        const int count = unread == H->Unread.end() ? 0 : unread->second;
        const QString caption = TqnBotList::CaptionFor(raw);
        CHECK(w.ListView1->item(i)->text() == (count > 0 ? caption + QStringLiteral(" (%1)").arg(count) : caption));
        CHECK(w.Bots->Unread(raw) == count);
        const auto it = H->Bots.find(LowerAscii(raw));
        CHECK(it != H->Bots.end() && it->second == raw);
        CHECK(seen.emplace(LowerAscii(raw), raw).second);
        if (i > 0)
            CHECK(H->Order.compare(TqnBotList::CaptionFor(w.BotName(i - 1)), caption) <= 0);
    }
}

class Run {
public:
    explicit Run(FuzzedDataProvider& In) : In_(In), C_(*H->W->Client) {}

    void Go()
    {
        const uint8_t cfg = In_.ConsumeIntegral<uint8_t>();
        M_.Login = TriedLogins[cfg & 3];
        M_.Password = Passwords[(cfg >> 2) & 3];
        const int end = (cfg >> 4) % 3;
        C_.SetLogin(M_.Login);
        C_.SetPassword(M_.Password);
        Connect();

        std::string pending;
        std::string last;
        size_t total = 0;
        int longTicks = 0;
        while (In_.remaining_bytes() > 0 && Open_) {
            const uint8_t op = In_.ConsumeIntegral<uint8_t>();
            switch (op % 8) {
            case 0:
            case 1:
            case 2:
                last = In_.ConsumeBytesAsString(In_.ConsumeIntegralInRange<size_t>(0, 48));
                pending += last;
                break;
            case 3: {
                const char* t = Tokens[(op >> 3) % std::size(Tokens)];
                last.assign(t, TokenSize(t));
                pending += last;
                break;
            }
            case 4: {
                size_t times = In_.ConsumeIntegralInRange<size_t>(1, 8192);
                if (last.find_first_of("\r\n") != std::string::npos)
                    times = std::min(times, MaxRepeatedBreaks);
                for (size_t k = 0; k < times && total + pending.size() + last.size() <= MaxInputText; ++k)
                    pending += last;
                break;
            }
            case 5:
                total += pending.size();
                Send(pending);
                pending.clear();
                break;
            case 6: {
                const bool longTick = (op & 8) && longTicks < MaxLongTicks;
                longTicks += longTick;
                Tick(longTick ? 1.0 : 0.04);
                break;
            }
            case 7: Chat(op >> 3); break;
            }
        }
        if (Open_) Send(pending);
        Deliver();
        if (Open_) CheckWire();
        CheckBotList();
        Finish(end);
        Deliver();
        CheckEnd();
    }

private:
    void Connect()
    {
        CHECK(C_.Connect("127.0.0.1", H->Port));
        pollfd p{H->Listener, POLLIN, 0};
        CHECK(::poll(&p, 1, 5000) == 1);
        Peer_ = ::accept4(H->Listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        CHECK(Peer_ >= 0);
        const int one = 1;
        ::setsockopt(Peer_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        CHECK(PumpUntil([&] { return C_.Active(); }));
        // Counts the reads; bound again by every Connect.
        C_.Socket->OnRead = [c = &C_](TClientSocket&, TCustomWinSocket& s) {
            ++H->Reads;
            c->SocketRead(s);
        };
        Fd_ = int(C_.Socket->Socket().SocketHandle());
        Open_ = true;
        M_.Start(g_now);
        Deliver();
    }

    // Cuts Text so that the input stays within MaxInputText bytes and MaxBreaks line ends.
    std::string Bounded(std::string Text)
    {
        size_t i = 0;
        for (; i < Text.size() && Sent_ + i < MaxInputText; ++i) {
            const char c = Text[i];
            if ((c == '\r' || c == '\n' || c == '\0') && ++Breaks_ > MaxBreaks) break;
        }
        Text.resize(i);
        Sent_ += i;
        return Text;
    }

    void Send(const std::string& Whole)
    {
        const std::string Text = Bounded(Whole);
        for (size_t off = 0; off < Text.size() && Open_; off += MaxPiece) {
            DeliverIfFull();
            if (!Open_) break;
            const std::string piece = Text.substr(off, MaxPiece);
            const int before = H->Reads;
            if (H->Trace) std::fprintf(stderr, "send %zu bytes\n", piece.size());
            size_t sent = 0;
            while (sent < piece.size()) {
                const ssize_t n = ::send(Peer_, piece.data() + sent, piece.size() - sent, MSG_NOSIGNAL);
                CHECK(n > 0 || (n < 0 && errno == EAGAIN));
                if (n > 0)
                    sent += size_t(n);
                else
                    Pump();
            }
            PumpUntil([&] { return Unread(Fd_) >= int(piece.size()) || H->Reads > before; });
            CHECK(PumpUntil([&] { return H->Reads > before && Unread(Fd_) == 0; }));
            M_.Chunk(piece, g_now);
            Drain();
        }
    }

    void Tick(double Seconds)
    {
        g_now += qnClock::Seconds(Seconds);
        M_.Tick(g_now);
        // No reconnection may come from here: nothing stale is owed.
        C_.Reconnect->Reset();
        C_.Reconnect->Armed = false;
        C_.Poll();
        AfterDelivery();
    }

    // A client may stop reading while its queue holds much; the queue is delivered before
    // it could, so that every piece is read as it is sent.
    void DeliverIfFull()
    {
        size_t bytes = 0;
        for (const TqnClientCBItem& e : C_.Events) bytes += e.Data.size() + sizeof e;
        if (bytes >= MaxQueuedBeforeRead) Deliver();
    }

    void Deliver()
    {
        C_.DeliverEvents();
        AfterDelivery();
    }

    // A delivery may end the connection (a refused login, a log-off or reconnect request).
    void AfterDelivery()
    {
        if (Open_ && !C_.Active()) {
            Open_ = false;
            M_.End();
            C_.DeliverEvents();
        }
    }

    void Chat(unsigned Row)
    {
        TfrmQnlClientU& w = *H->W;
        if (w.ListView1->count() == 0) return;
        w.ListView1->setCurrentRow(int(Row % unsigned(w.ListView1->count())));
        const std::string bot = w.SelectedBot();
        const std::string line = "USU_" + bot + ":hi";
        const bool active = C_.Active();
        w.Memo1->setPlainText(QStringLiteral("hi"));
        w.Memo1KeyDown(13, Qt::NoModifier);
        // The input line is emptied exactly when the client took the line: while connected,
        // and within the line bound.
        const bool taken = w.Memo1->toPlainText().isEmpty();
        CHECK(taken == (active && line.size() + 1 <= TqnClient::MaxSendLineBytes));
        if (taken) {
            M_.Chat(line);
            // As a server would, the peer takes the line before the next one is typed.
            CHECK(PumpUntil([&] {
                Drain();
                return !C_.Active() ||
                       C_.Socket->Socket().BytesToWrite() < qint64(TqnClient::MaxUnsentBytes / 4);
            }));
        }
        DeliverIfFull();
    }

    // The peer reads what the client sends as it goes, as a server does (a client facing a
    // server that stops reading closes the connection after its send bound).
    void Drain()
    {
        char buf[65536];
        for (;;) {
            const ssize_t n = ::recv(Peer_, buf, sizeof buf, 0);
            if (n <= 0) break;
            Wire_.append(buf, size_t(n));
        }
    }

    // What reached the peer is what the "Write" events say, and nothing else.
    void CheckWire()
    {
        std::string expected;
        for (const Ev& e : H->Delivered)
            if (e.Name == "Write") expected += e.Data + "\r";
        PumpUntil([&] {
            Drain();
            return Wire_.size() >= expected.size();
        });
        Pump();
        Drain();
        CHECK(Wire_ == expected);
    }

    void Finish(int How)
    {
        if (Open_) {
            if (How == 0) {  // the server closes
                ::close(Peer_);
                Peer_ = -1;
            } else if (How == 1) {  // the server resets
                const linger l{1, 0};
                ::setsockopt(Peer_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
                ::close(Peer_);
                Peer_ = -1;
            } else {
                H->W->btDisconnectClick();
            }
            CHECK(PumpUntil([&] { return !C_.Active() && C_.Events.size() > 0; }));
            Open_ = false;
            M_.End();
        }
        if (Peer_ >= 0) ::close(Peer_);
        Peer_ = -1;
    }

    void CheckEnd()
    {
        const TfrmQnlClientU& w = *H->W;
        CHECK(!C_.Active());
        CHECK(!C_.Framer.Holding() && C_.InLines.empty());
        CHECK(w.ListView1->count() == 0);
        CHECK(w.Memo2->document()->blockCount() <= TfrmQnlClientU::DisplayMaxLines);
        CHECK(H->Boxes == 0 && H->Urls == 0);
        CHECK(H->Lookups == 1);
        CHECK(TClientSocket::NameLookups() == 0);
        std::vector<Ev> got;
        for (const Ev& e : H->Delivered)
            if (e.Name == "Read" || e.Name == "Write" || e.Name == "Login") got.push_back(e);
        CHECK(got.size() == M_.Out.size());
        for (size_t i = 0; i < got.size(); ++i) CHECK(got[i] == M_.Out[i]);
    }

    FuzzedDataProvider& In_;
    TqnClient& C_;
    Model M_;
    int Peer_ = -1;
    int Fd_ = -1;
    bool Open_ = false;
    std::string Wire_;   // what the peer has received
    size_t Sent_ = 0;    // bytes sent in this input
    size_t Breaks_ = 0;  // line ends and NULs sent in this input
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* Argc, char*** Argv)
{
    (void)Argc;
    StartFuzzApplication((*Argv)[0]);
    qnClock::SetSource([] { return g_now; });

    H = new Harness;
    H->Order.setCaseSensitivity(Qt::CaseInsensitive);
    H->Trace = qEnvironmentVariableIsSet("FUZZ_CLIENT_TRACE");
    H->Dir = new QTemporaryDir(QDir::tempPath() + QStringLiteral("/fuzz_client-XXXXXX"));
    CHECK(H->Dir->isValid());
    H->W = new TfrmQnlClientU(H->Dir->filePath(QStringLiteral("qnlClientU.ini")));
    // The harness alone drives the client: the window's timer never runs.
    H->W->Timer1Idle->Stop();
    H->W->Client->OnWake = nullptr;
    H->W->MessageBoxHook = [](const QString&) { ++H->Boxes; };
    H->W->UrlOpener = [](const QUrl&) { ++H->Urls; };
    H->W->Client->OnEvent = [](bool LoggedIn, const std::string& Name, const std::string& Data) {
        const Ev e{LoggedIn, Name, Data};
        H->Delivered.push_back(e);
        if (H->Trace) Trace(e);
        H->W->ClientEvent(LoggedIn, Name, Data);
        AfterEvent(e);
    };
    H->W->Client->OnSession = [](const TqnSessionEvent& E) {
        if (H->Trace) Trace({true, KindName(E.Kind), E.Bot + "|" + E.Text});
        const std::string before = H->W->SelectedBot();
        H->W->ShowSession(E);
        AfterSession(E, before);
    };

    H->Listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    CHECK(H->Listener >= 0);
    CHECK(::bind(H->Listener, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0);
    CHECK(::listen(H->Listener, 4) == 0);
    CHECK(::getsockname(H->Listener, reinterpret_cast<sockaddr*>(&a), &len) == 0);
    H->Port = ntohs(a.sin_port);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    FuzzedDataProvider in(Data, Size);
    H->Delivered.clear();
    H->Reads = 0;
    H->Lookups = 0;
    H->Bots.clear();
    H->Expected.clear();
    Run(in).Go();
    return 0;
}
