// SPDX-License-Identifier: MIT
#include "qnTCPIP.h"

#include "qnClientSession.h"
#include "qnClock.h"
#include "qnSocket.h"
#include "untCalc1.h"

#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

bool HasNonBlank(const std::string& Line)
{
    return std::any_of(Line.begin(), Line.end(),
                       [](char c) { return !IsTrimByte(static_cast<unsigned char>(c)); });
}

// What a queued event costs beyond its Data, counted against MaxQueuedBytes.
constexpr size_t EventOverheadBytes = sizeof(TqnClientCBItem);

const char* KindName(TErrorEvent Kind)
{
    switch (Kind) {
    case TErrorEvent::eeSend: return qnErrorKind::SendError;
    case TErrorEvent::eeReceive: return qnErrorKind::ReceiveError;
    case TErrorEvent::eeConnect: return qnErrorKind::ConnectError;
    case TErrorEvent::eeDisconnect: return qnErrorKind::DisconnectError;
    default: return qnErrorKind::UnknownError;
    }
}

// The data of an "Error" event: "<kind> - <message>".
std::string ErrorData(const std::string& Kind, const std::string& Message) { return Kind + " - " + Message; }

}  // namespace

// ---- TqnClientLogin -------------------------------------------------------------------

TqnClientLogin::TqnClientLogin(std::string Login, std::string Password)
    : Login(std::move(Login)), Password(std::move(Password))
{
}

void TqnClientLogin::HandleLine(TqnClient& Client, const std::string& Line)
{
    if (Client.LoggedIn) return;
    if (Line == qnLogin::LoginPrompt) {
        Client.PromptHeard();
        Client.SendLine(Login);
    } else if (Line == qnLogin::PasswordPrompt) {
        Client.PromptHeard();
        Client.SendLine(Password);
    } else if (Line.find(qnLogin::ProtocolsKeyword) != std::string::npos) {
        // Text before the keyword stays and becomes the first names.
        const std::string names =
            Trim(ReplaceAll(ReplaceAll(Line, qnLogin::ProtocolsKeyword, ""), qnLogin::DoneMarker, ""));
        Client.Protocols = CommaTextToList(names);
    }
    // The marker counts in the line as received, also on a protocols line.
    if (Line.find(qnLogin::DoneMarker) != std::string::npos) Client.LoginDone();
}

// ---- TqnClient ------------------------------------------------------------------------

TqnClient::TqnClient(TqnClientEvent OnEvent)
    : Socket(std::make_unique<TClientSocket>()), OnEvent(std::move(OnEvent))
{
    SetKeepAlive(DefaultKeepAliveSeconds);
    Protocol = std::make_unique<TqnClientLogin>(Login, Password);
    Session = std::make_unique<TqnClientSession>();
    Reconnect = std::make_unique<TqnSCReconnect>();
    Reconnect->SetRetryDelay(TqnSCReconnect::DefaultRetryDelaySeconds);
    PromptWait_ = std::make_unique<QTimer>();
    PromptWait_->setSingleShot(true);
    PromptWait_->callOnTimeout([this] {
        if (!Connected || LoggedIn || LoginEnding_) return;
        const int ms = this->Socket->ConnectTimeout();
        const std::string seconds = ms % 1000 == 0
                                        ? std::to_string(ms / 1000)
                                        : std::to_string(ms / 1000) + "." + std::to_string(ms % 1000 / 100);
        EndLogin(LoginFailure::NoPrompt, "No login prompt from " +
                                             TlsPinKey(Host, static_cast<quint16>(Port)) + " within " +
                                             seconds + " seconds of connecting");
    });
}

TqnClient::~TqnClient()
{
    // The disconnect this raises is posted but never delivered.
    try {
        if (Socket->Active()) Socket->Close();
    } catch (...) {
    }
    UnbindSocketEvents();
    Socket.reset();
}

void TqnClient::ReArmKeepAlive() { KeepAliveDue = qnClock::Now() + KeepAliveInterval; }

void TqnClient::FireWrite()
{
    TCustomWinSocket& s = Socket->Socket();
    s.Write(s.SocketHandle());
}

void TqnClient::BindSocketEvents()
{
    Socket->OnConnect = [this](TClientSocket&, TCustomWinSocket& s) { SocketConnect(s); };
    Socket->OnConnecting = [this](TClientSocket&, TCustomWinSocket& s) { SocketConnecting(s); };
    Socket->OnDisconnect = [this](TClientSocket&, TCustomWinSocket& s) { SocketDisconnect(s); };
    Socket->OnError = [this](TClientSocket&, TCustomWinSocket& s, TErrorEvent e, int32_t& code) {
        SocketError(s, e, code);
    };
    Socket->OnLookup = [this](TClientSocket&, TCustomWinSocket& s) { SocketLookup(s); };
    Socket->OnRead = [this](TClientSocket&, TCustomWinSocket& s) { SocketRead(s); };
    Socket->OnWrite = [this](TClientSocket&, TCustomWinSocket& s) { SocketWrite(s); };
}

void TqnClient::UnbindSocketEvents()
{
    Socket->OnConnect = nullptr;
    Socket->OnConnecting = nullptr;
    Socket->OnDisconnect = nullptr;
    Socket->OnError = nullptr;
    Socket->OnLookup = nullptr;
    Socket->OnRead = nullptr;
    Socket->OnWrite = nullptr;
}

bool TqnClient::Connect(const std::string& Host, int32_t Port)
{
    LastError.clear();
    StartRefused_ = false;
    LoggedIn = false;
    PromptWait_->stop();
    LoginEnding_ = false;
    // The list of the previous connection stays readable until here, so that its "Login"
    // event, delivered after a quick close, is still judged by what the server granted.
    Protocols.clear();
    const std::string h = Trim(Host);
    if (!h.empty()) this->Host = h;
    if (Port > 0) this->Port = Port;
    try {
        if (Socket->Active())
            CloseAfterReading();
        else
            Socket->Close();
    } catch (...) {
    }
    ReArmKeepAlive();
    BindSocketEvents();
    try {
        Socket->SetAddress("");
        Socket->SetHost("");
        if (IsIPAddress(this->Host))
            Socket->SetAddress(this->Host);
        else
            Socket->SetHost(this->Host);
        Socket->SetPort(this->Port);
        Socket->SetTls(Tls);
        const std::string key = TlsPinKey(this->Host, static_cast<quint16>(this->Port));
        if (Tls && RefusedKeys.count(key)) {
            StartRefused_ = true;
            TlsFailure = TTlsPeer{};
            TlsFailure.HostPort = key;
            TlsFailure.Failure = TlsError::PinConflict;
            LastError = TlsFailureName(TlsFailure);
            return false;
        }
        const auto pin = TrustedKeys.find(key);
        Socket->SetPinnedKey(pin == TrustedKeys.end() ? std::string() : pin->second);
        Socket->SetClientType(TClientType::ctNonBlocking);
        Socket->Open();
        return LastError.empty();
    } catch (const std::exception& e) {
        LastError = e.what();
        return false;
    }
}

void TqnClient::Disconnect()
{
    // No try may follow: neither the tries owed to a server's request nor the arming that the
    // end of a connection without data brings (disarmed once the close is done, as reading what
    // is left and the close itself may arm it).
    Reconnect->ForcedTries = 0;
    ReArmKeepAlive();
    if (Socket->Active())
        CloseAfterReading();
    else {
        ClosingHere_ = true;
        Socket->Socket().Close();  // an attempt still in progress ends, with its disconnect
    }
    Reconnect->SetArmed(false);
}

void TqnClient::CloseAfterReading()
{
    // What the server said before the close is not lost, also when reading waited behind a
    // full queue; a server that keeps sending cannot make this read endless.
    ReadHeld_ = false;
    Receive(Socket->Socket().ReceiveBeforeClose(MaxQueuedBytes));
    ClosingHere_ = true;
    Socket->Close();
}

void TqnClient::ReportError(const char* Kind, int32_t Code, std::string Message)
{
    LastErrorKind = Kind;
    LastErrorCode = Code;
    LastError = std::move(Message);
    PostEvent(false, qnEvent::Error, ErrorData(LastErrorKind, LastError));
}

void TqnClient::EndLogin(int32_t Code, std::string Message)
{
    PromptWait_->stop();
    Framer.Reset();  // what is held is not a line of a login that goes on
    ReportError(qnErrorKind::LoginError, Code, std::move(Message));
    LoginEnding_ = true;
}

void TqnClient::PromptHeard() { PromptWait_->stop(); }

void TqnClient::ReportConnectFailure()
{
    // Not a socket error: no code, and the kind under which the window explains a failed start.
    if (StartRefused_)
        ReportError(qnErrorKind::TlsError, TlsFailure.Failure, LastError);
    else
        ReportError(qnErrorKind::ConnectError, 0, LastError);
}

void TqnClient::Lose(const std::string& Why)
{
    if (!Active()) return;
    ReportError(qnErrorKind::NetworkLost, 0, Why);
    CloseAfterReading();
}

bool TqnClient::TryNow()
{
    if (Active() || !CanTry() || !Reconnect->Wanted()) return false;
    Reconnect->NextTry = 0;  // a moment long past
    if (OnWake) OnWake();
    return true;
}

bool TqnClient::CanTry() const
{
    return !Socket->Socket().Attempting() && Port > 0 && !Host.empty() && !Login.empty();
}

bool TqnClient::Active() const { return Socket->Active(); }

void TqnClient::Poll()
{
    const double now = qnClock::Now();
    // During the login conversation a remainder that stayed without its line break for the
    // grace period is a line (unless more bytes are waiting in the socket).
    if (!ReadHeld_ && Framer.Expire(now, InLines)) HandleInLines();
    DeliverEvents();
    if (SendBlocked_) {  // closed here, outside any socket handler, after its error was shown
        if (Active()) CloseAfterReading();
        SendBlocked_ = false;
    }
    if (LoginEnding_) {  // the same; and no try follows, as after the user's Disconnect
        Disconnect();
        LoginEnding_ = false;
    }
    if (ReadHeld_) {
        ReadHeld_ = false;
        if (Active()) SocketRead(Socket->Socket());
    }
    if (Active()) {
        if (KeepAliveDue < now) {
            KeepAliveDue = now + KeepAliveInterval;
            KeepAlivePending = true;
            QueueLine("");
            FireWrite();
        }
    } else if (CanTry() && Reconnect->IsDue()) {
        // An attempt in progress is never replaced: it ends by itself, at the latest with the
        // connect timeout, and the next try follows the timetable from there.
        Reconnect->Schedule();
        if (!Connect(Host, Port)) ReportConnectFailure();
    }
}

double TqnClient::NextDue() const
{
    if (!Events.empty() || !InLines.empty() || ReadHeld_ || SendBlocked_ || LoginEnding_) return 0;
    if (Active()) {
        const double grace = Framer.GraceDue();
        return grace > 0 ? std::min(KeepAliveDue, grace) : KeepAliveDue;
    }
    if (!CanTry() || !Reconnect->Wanted()) return std::numeric_limits<double>::infinity();
    return Reconnect->NextTry;
}

bool TqnClient::SendLine(const std::string& Line)
{
    if (!Active() || SendBlocked_ || Line.size() + 1 > MaxSendLineBytes) return false;
    QueueLine(Line);
    FireWrite();
    return true;
}

std::size_t TqnClient::UnsentBytes() const
{
    std::size_t n = 0;
    for (const std::string& l : OutLines) n += l.size() + 1;
    if (Active()) n += static_cast<std::size_t>(Socket->Socket().BytesToWrite());
    return n;
}

int TqnClient::QueueLine(const std::string& Line)
{
    OutLines.push_back(Line);
    return static_cast<int>(OutLines.size()) - 1;
}

std::string TqnClient::PopOutLine()
{
    if (OutLines.empty()) return {};
    std::string line = std::move(OutLines.front());
    OutLines.pop_front();
    return line;
}

bool TqnClient::TakeKeepAlive()
{
    const bool pending = KeepAlivePending;
    KeepAlivePending = false;
    return pending;
}

bool TqnClient::HasProtocol(const std::string& Names) const
{
    const std::vector<std::string> wanted = CommaTextToList(Names);
    for (const std::string& p : Protocols)
        for (const std::string& n : wanted)
            if (SameTextAscii(p, n)) return true;
    return false;
}

void TqnClient::SetHost(const std::string& Host) { this->Host = Trim(Host); }

void TqnClient::SetPort(int32_t Port) { this->Port = Port; }

void TqnClient::SetLogin(const std::string& Login)
{
    this->Login = Login;
    if (auto* login = dynamic_cast<TqnClientLogin*>(Protocol.get())) login->Login = Login;
}

void TqnClient::SetPassword(const std::string& Password)
{
    this->Password = Password;
    if (auto* login = dynamic_cast<TqnClientLogin*>(Protocol.get())) login->Password = Password;
}

void TqnClient::SetKeepAlive(int32_t Seconds) { KeepAliveInterval = qnClock::Seconds(Seconds); }

void TqnClient::SetAutoReconnect(bool Value)
{
    if (!Value && Reconnect->Enabled) Reconnect->Armed = false;
    Reconnect->Enabled = Value;
}

int32_t TqnClient::ReconnectLater(int32_t Delay, int32_t Port, const std::string& Host)
{
    if (Connected) Disconnect();
    if (Delay > 0) Reconnect->SetFirstDelay(Delay);
    if (Port > 0) SetPort(Port);
    if (!Host.empty()) SetHost(Host);
    Reconnect->Reset();
    Reconnect->ForcedTries = ForcedTriesOnRequest;
    const double now = qnClock::Now();
    Reconnect->Schedule();
    // What the scheduler made of the request (it keeps its first delay at least), in whole
    // seconds as the owner shows it; the clock's reading between the two is rounded away.
    const double seconds = std::max(0.0, (Reconnect->NextTry - now) / qnClock::Seconds(1));
    return static_cast<int32_t>(std::min<double>(std::lround(seconds), std::numeric_limits<int32_t>::max()));
}

int32_t TqnClient::ReconnectLaterAs(int32_t Delay, int32_t Port, const std::string& Host,
                                    const std::string& Login, const std::string& Password)
{
    const int32_t seconds = ReconnectLater(Delay, Port, Host);
    if (!Login.empty()) SetLogin(Login);
    SetPassword(Password);
    return seconds;
}

void TqnClient::LoginDone()
{
    LoggedIn = true;
    PromptWait_->stop();
    Framer.GraceLines = false;  // from now on a line waits for its break
    Reconnect->SetArmed(true);
    PostEvent(true, qnEvent::Login, "");
    if (Session) Session->Start(*this);
}

void TqnClient::PostEvent(bool LoggedIn, const std::string& EventName, const std::string& Data)
{
    Events.push_back(TqnClientCBItem{LoggedIn, EventName, Data, nullptr});
    QueuedBytes_ += Data.size() + EventOverheadBytes;
    if (OnWake) OnWake();
}

void TqnClient::PostSession(TqnSessionEvent Event)
{
    QueuedBytes_ += Event.Bot.size() + Event.Text.size() + sizeof Event + EventOverheadBytes;
    Events.push_back(TqnClientCBItem{true, {}, {}, std::make_unique<TqnSessionEvent>(std::move(Event))});
    if (OnWake) OnWake();
}

void TqnClient::DeliverEvents()
{
    if (Events.empty()) return;  // the usual quiet tick: not even an empty queue to build
    // Events posted while OnEvent runs wait for the next delivery.
    std::deque<TqnClientCBItem> batch;
    batch.swap(Events);
    QueuedBytes_ = 0;
    for (const TqnClientCBItem& item : batch) {
        if (item.Session) {
            if (Session) Session->Deliver(*this, *item.Session);
            if (OnSession) OnSession(*item.Session);
        } else if (OnEvent) {
            OnEvent(item.LoggedIn, item.EventName, item.Data);
        }
    }
}

// ---- socket events --------------------------------------------------------------------

void TqnClient::SocketLookup(TCustomWinSocket&)
{
    LoggedIn = false;
    ReArmKeepAlive();
    OutLines.clear();
    PostEvent(false, qnEvent::Lookup, "");
}

void TqnClient::SocketConnecting(TCustomWinSocket&)
{
    ReArmKeepAlive();
    LoggedIn = false;
    PostEvent(false, qnEvent::Connecting, "");
}

void TqnClient::SocketConnect(TCustomWinSocket& Socket)
{
    ReArmKeepAlive();
    Reconnect->SetArmed(false);
    GotData = false;
    Connected = true;
    Framer.Reset();
    Framer.GraceLines = true;
    ReadHeld_ = false;
    SendBlocked_ = false;
    ClosingHere_ = false;
    LoginLine.clear();
    LoginEnding_ = false;
    FirstBytes_.clear();
    // A server that does not prompt (another protocol, or TLS awaiting the client's hello)
    // would hold "Logging in..." until it gives up itself.
    PromptWait_->start(this->Socket->ConnectTimeout());
    // A secure connection says how it is secured: "TLS 1.3, key 3F:9A:…".
    PostEvent(false, qnEvent::Connect, Socket.Tls() ? TlsSummary(Socket.TlsPeer()) : std::string());
}

void TqnClient::SocketDisconnect(TCustomWinSocket& Socket)
{
    // Bytes left waiting behind a full queue, and what came without a final line break, are
    // still lines of this connection.
    if (ReadHeld_) {
        ReadHeld_ = false;
        Receive(Socket.ReceiveText());
    }
    Framer.Finish(InLines);
    HandleInLines();
    PromptWait_->stop();
    // A server that refuses a login usually says why in its last line before it closes.
    std::string refusal;
    if (Connected && !LoggedIn && !ClosingHere_) refusal.swap(LoginLine);
    // One that said nothing at all gets a reason too: "Disconnected" alone would not say that
    // a TLS port gave up waiting for this plain connection's hello.
    if (Connected && !LoggedIn && !ClosingHere_ && !GotData && !Socket.Tls())
        ReportError(qnErrorKind::LoginError, LoginFailure::ClosedUnasked,
                    "The server " + TlsPinKey(Host, static_cast<quint16>(Port)) +
                        " closed the connection without asking for a login");
    ClosingHere_ = false;
    LoginLine.clear();
    ReArmKeepAlive();
    Connected = false;
    if (LoggedIn) Reconnect->Reset();
    LoggedIn = false;
    if (!GotData && Reconnect->ForcedTries == 0) Reconnect->SetArmed(true);
    Reconnect->Schedule();
    PostEvent(false, qnEvent::Disconnect, refusal);
}

void TqnClient::SocketRead(TCustomWinSocket& Socket)
{
    GotData = true;
    ReArmKeepAlive();
    if (OnWake) OnWake();                  // also for a line not yet ended: its grace may need a tick
    if (QueuedBytes_ >= MaxQueuedBytes) {  // read again after the next delivery
        ReadHeld_ = true;
        Receive({});  // the bytes have arrived now: the grace is judged by this moment
        return;
    }
    Receive(Socket.ReceiveText());
}

void TqnClient::SocketWrite(TCustomWinSocket& Socket)
{
    ReArmKeepAlive();
    while (!OutLines.empty()) {
        std::string line = PopOutLine();
        if (line.empty() && TakeKeepAlive()) line = " ";
        if (SendBlocked_) continue;  // the connection is being closed; nothing more goes out
        if (Socket.BytesToWrite() + static_cast<qint64>(line.size()) + 1 > qint64(MaxUnsentBytes)) {
            // A server that does not read what it is sent (while it makes the client answer
            // again and again) would make this buffer grow without end.
            SendBlocked_ = true;
            OutLines.clear();
            ReportError(qnErrorKind::SendError, WinSock::NoBufferSpace,
                        SocketErrorText(WinSock::NoBufferSpace) +
                            ": the server does not take what is sent to it");
            break;
        }
        Socket.SendText(line + '\r');
        PostEvent(LoggedIn, qnEvent::Write, line);
    }
}

void TqnClient::SocketError(TCustomWinSocket& Socket, TErrorEvent ErrorEvent, int32_t& ErrorCode)
{
    LastErrorCode = ErrorCode;
    LastError = SocketErrorText(ErrorCode);
    LastErrorKind = KindName(ErrorEvent);
    if (Socket.Tls() && Socket.TlsPeer().Failure != 0) {
        TlsFailure = Socket.TlsPeer();
        LastErrorKind = qnErrorKind::TlsError;
        LastErrorCode = TlsFailure.Failure;
        LastError = TlsFailureName(TlsFailure);  // the window says it in words (TlsFailure)
    }
    if (Socket.TlsBroken() != 0) {
        LastErrorKind = qnErrorKind::TlsBroken;
        LastErrorCode = Socket.TlsBroken();
        LastError = Socket.TlsBrokenText();
    }
    const std::string data = ErrorData(LastErrorKind, LastError);
    if (ErrorEvent == TErrorEvent::eeConnect) {
        switch (ErrorCode) {
        case WinSock::AddressNotAvailable:
        case WinSock::NoBufferSpace: Reconnect->SetArmed(false); break;
        case WinSock::ConnectionRefused:
            Reconnect->SetArmed(true);
            Socket.Close();  // raises the disconnect now: "Disconnect" comes before "Error"
            break;
        default: break;
        }
        Reconnect->Schedule();
    }
    PostEvent(false, qnEvent::Error, data);
    ErrorCode = 0;
}

// ---- framing of received text ---------------------------------------------------------

void TqnClient::Receive(std::string_view Bytes)
{
    if (LoginEnding_) return;  // not lines of a login that goes on
    if (Connected && !LoggedIn && FirstBytes_.size() < TlsRecordSignatureBytes && !Socket->Socket().Tls()) {
        FirstBytes_.append(Bytes.substr(0, TlsRecordSignatureBytes - FirstBytes_.size()));
        if (LooksLikeTlsRecord(FirstBytes_)) {
            EndLogin(LoginFailure::TlsSpoken, "The server " + TlsPinKey(Host, static_cast<quint16>(Port)) +
                                                  " speaks TLS on this port, and this connection is plain");
            return;
        }
    }
    Framer.Feed(Bytes, qnClock::Now(), InLines);
    HandleInLines();
}

void TqnClient::HandleInLines()
{
    // A handler may send (and so write) from here; lines it causes to arrive join the queue
    // and are handled by the loop that is already running.
    if (InReading) return;
    InReading = true;
    struct Done {
        bool& Flag;
        ~Done() { Flag = false; }
    } done{InReading};
    while (!InLines.empty()) {
        std::string line = std::move(InLines.front());
        InLines.pop_front();
        const bool loggedIn = LoggedIn;
        // The handler runs first so that the line can then move into its event without a copy;
        // the event goes in before any the handler posted, as if it had been posted first.
        const size_t at = Events.size();
        if (HasNonBlank(line)) {
            if (!loggedIn) LoginLine = line;
            if (TqnClientProtocol* handler = loggedIn ? Session.get() : Protocol.get())
                handler->HandleLine(*this, line);
        }
        QueuedBytes_ += line.size() + EventOverheadBytes;
        if (at >= Events.size())
            Events.push_back(TqnClientCBItem{loggedIn, qnEvent::Read, std::move(line), nullptr});
        else
            Events.insert(Events.begin() + static_cast<std::ptrdiff_t>(at),
                          TqnClientCBItem{loggedIn, qnEvent::Read, std::move(line), nullptr});
    }
}
