// SPDX-License-Identifier: MIT
#include "qnSocket.h"

#include "qnAppHook.h"
#include "untCalc1.h"

#include <QNetworkProxy>
#include <QSignalBlocker>
#include <QSslSocket>
#include <QTcpSocket>

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <string_view>

namespace {

std::atomic<int> NameLookupCount{0};

// Nothing may be thrown through Qt's code: what escapes a handler goes to the hook.
template <class F>
void Guard(F&& Body)
{
    try {
        Body();
    } catch (...) {
        qnAppHook::PostException(std::current_exception());
    }
}

}  // namespace

QHostAddress DottedAddress(const std::string& Text)
{
    std::array<int, 4> f{};
    if (!IPAddressFields(Text, f)) return {};
    return QHostAddress(static_cast<quint32>(f[0]) << 24 | static_cast<quint32>(f[1]) << 16 |
                        static_cast<quint32>(f[2]) << 8 | static_cast<quint32>(f[3]));
}

bool IsValidHostName(const std::string& Name)
{
    std::string_view n = Name;
    if (!n.empty() && n.back() == '.') n.remove_suffix(1);  // the root label
    if (n.empty() || n.size() > 253) return false;
    size_t label = 0;
    for (const char ch : n) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 32 || c == 127) return false;
        if (c == '.') {
            if (label == 0) return false;
            label = 0;
        } else if (++label > 63) {
            return false;
        }
    }
    return label > 0;
}

// ---- TCustomWinSocket -----------------------------------------------------------------

TCustomWinSocket::TCustomWinSocket(TClientSocket& Owner) : Owner_(Owner)
{
    ConnectTimer_.setSingleShot(true);
    QObject::connect(&ConnectTimer_, &QTimer::timeout, &ConnectTimer_,
                     [this] { Guard([this] { OnTimeout(); }); });
}

TCustomWinSocket::~TCustomWinSocket()
{
    // No event leaves a socket object that is going away.
    if (Stream_) Stream_->blockSignals(true);
    Cancel();
}

void TCustomWinSocket::UseStream(bool Secure)
{
    if (Stream_ && (Secure_ != nullptr) == Secure) return;
    if (Stream_) {
        // It may be the one whose signal runs now: it goes once that has returned.
        QObject::disconnect(Stream_.get(), nullptr, nullptr, nullptr);
        Stream_.release()->deleteLater();
    }
    // Constructing a QSslSocket loads the TLS backend: only a secure attempt does.
    Secure_ = Secure ? new QSslSocket : nullptr;
    Stream_.reset(Secure ? Secure_ : new QTcpSocket);
    QTcpSocket* s = Stream_.get();
    s->setProxy(QNetworkProxy::NoProxy);
    s->setReadBufferSize(ReadBufferBytes);
    QObject::connect(s, &QTcpSocket::connected, s, [this] { Guard([this] { OnQtConnected(); }); });
    QObject::connect(s, &QTcpSocket::disconnected, s, [this] { Guard([this] { OnQtDisconnected(); }); });
    QObject::connect(s, &QTcpSocket::readyRead, s, [this] { Guard([this] { OnQtReadyRead(); }); });
    // errno first: it still names the system call that failed (see qnSocketError.h).
    QObject::connect(s, &QTcpSocket::errorOccurred, s, [this](QAbstractSocket::SocketError e) {
        const int systemError = errno;
        Guard([this, e, systemError] { OnQtError(e, systemError); });
    });
    if (!Secure_) return;
    QObject::connect(Secure_, &QSslSocket::encrypted, s, [this] { Guard([this] { OnQtEncrypted(); }); });
    QObject::connect(Secure_, &QSslSocket::sslErrors, s,
                     [this](const QList<QSslError>& e) { Guard([this, &e] { OnQtSslErrors(e); }); });
}

void TCustomWinSocket::EndAttempt()
{
    ConnectTimer_.stop();
    State_ = TState::Idle;
    ++Attempt_;
}

void TCustomWinSocket::AbortQuietly()
{
    if (!Stream_) return;
    const QSignalBlocker quiet(Stream_.get());
    Stream_->abort();
}

void TCustomWinSocket::FailLater(int32_t Code)
{
    // A failed attempt is dealt with from the event loop, outside QTcpSocket's own code.
    ConnectTimer_.stop();
    const quint64 attempt = Attempt_;
    QTimer::singleShot(0, &ConnectTimer_, [this, attempt, Code] {
        if (Current(attempt) && Attempting()) Guard([this, Code] { ConnectFailed(Code); });
    });
}

qint64 TCustomWinSocket::BytesToWrite() const
{
    if (!Stream_) return 0;
    return Stream_->bytesToWrite() + (Secure_ ? Secure_->encryptedBytesToWrite() : 0);
}

std::string TCustomWinSocket::ReceiveText()
{
    if (!Stream_) return {};
    const QByteArray bytes = Stream_->readAll();
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

std::string TCustomWinSocket::ReceiveBeforeClose(size_t Max)
{
    std::string text = ReceiveText();
    const qintptr fd = Stream_ ? Stream_->socketDescriptor() : -1;
    char buffer[16 * 1024];
    // Below a TLS connection the system holds records, not text.
    while (Connected() && !Secure_ && fd >= 0 && text.size() < Max) {
        const ssize_t n =
            ::recv(static_cast<int>(fd), buffer, std::min(sizeof buffer, Max - text.size()), MSG_DONTWAIT);
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

int TCustomWinSocket::SendText(const std::string& Text)
{
    if (!Connected()) return -1;
    return static_cast<int>(Stream_->write(Text.data(), static_cast<qint64>(Text.size())));
}

void TCustomWinSocket::Write(intptr_t Handle)
{
    if (Connected() && Handle != -1 && Handle == SocketHandle()) Raise(Owner_.OnWrite);
}

void TCustomWinSocket::Close()
{
    const bool had = State_ != TState::Idle;
    // abort() drops Qt's write buffer; hand what was sent to the system first.
    if (Connected()) Stream_->flush();
    Cancel();
    if (had) Raise(Owner_.OnDisconnect);
}

intptr_t TCustomWinSocket::SocketHandle() const
{
    return Connected() ? static_cast<intptr_t>(Stream_->socketDescriptor()) : -1;
}

void TCustomWinSocket::Start(const QHostAddress& Address, const std::string& Host, quint16 Port)
{
    Cancel();  // a pending attempt is replaced without events
    const quint64 attempt = ++Attempt_;
    State_ = TState::LookingUp;
    Port_ = Port;
    Raise(Owner_.OnLookup);
    if (!Current(attempt)) return;
    ConnectTimer_.start(Owner_.ConnectTimeout());  // the whole attempt, lookup included
    if (!Address.isNull()) {
        BeginConnect({Address});
        return;
    }
    const QString name = QString::fromLocal8Bit(Host.data(), static_cast<qsizetype>(Host.size()));
    // IPv6 and other address literals need no lookup.
    QHostAddress literal;
    if (literal.setAddress(name)) {
        BeginConnect({literal});
        return;
    }
    LookupName_ = Host;
    if (!IsValidHostName(Host)) {
        // Rejected here, without asking a name server; reported like any failed lookup.
        QTimer::singleShot(0, &ConnectTimer_, [this, attempt] {
            if (Current(attempt)) Guard([this] { LookupFailed(WinSock::HostNotFound); });
        });
        return;
    }
    ++NameLookupCount;
    Lookup_.Start(Host,
                  [this, attempt](const QHostInfo& info) { Guard([&] { LookupDone(info, attempt); }); });
}

void TCustomWinSocket::Cancel()
{
    Lookup_.Abandon();
    AbortQuietly();
    EndAttempt();
    Addresses_.clear();
    NextAddress_ = 0;
}

void TCustomWinSocket::LookupDone(const QHostInfo& Info, quint64 Attempt)
{
    if (!Current(Attempt)) return;
    if (const int32_t code = HostLookupErrorCode(Info))
        LookupFailed(code);
    else
        BeginConnect(Info.addresses());
}

void TCustomWinSocket::LookupFailed(int32_t Code)
{
    EndAttempt();
    qnAppHook::PostException(std::make_exception_ptr(
        ESocketError(SocketErrorText(Code) + ", looking up \"" + LookupName_ + "\"")));
}

void TCustomWinSocket::BeginConnect(QList<QHostAddress> Addresses)
{
    const quint64 attempt = Attempt_;
    Addresses_ = std::move(Addresses);
    NextAddress_ = 0;
    State_ = TState::Connecting;
    Raise(Owner_.OnConnecting);
    if (Current(attempt)) ConnectNext();
}

void TCustomWinSocket::ConnectNext()
{
    // The first address has what the lookup left of the attempt's time; a further one its own.
    if (NextAddress_ > 0 || !ConnectTimer_.isActive()) ConnectTimer_.start(Owner_.ConnectTimeout());
    const QHostAddress address = Addresses_[NextAddress_++];
    State_ = TState::Connecting;
    UseStream(Owner_.Tls());
    TlsPeer_ = TTlsPeer{};
    Broken_ = 0;
    BrokenText_.clear();
    if (Secure_) {
        // Verified for the name the user gave, in the form its pin is keyed by (an address as
        // the one it stands for: a dotted address, an IPv4-mapped IPv6 address as IPv4).
        const std::string name = TlsPinHost(Owner_.Address().empty() ? Owner_.Host() : Owner_.Address());
        TlsPeer_.HostPort = TlsPinKey(name, Port_);
        TlsPeer_.PinnedKey = Owner_.PinnedKey();
        Secure_->setSslConfiguration(TlsClientConfiguration(Owner_.ExtraAuthorities()));
        Secure_->setPeerVerifyName(QString::fromLocal8Bit(name.data(), static_cast<qsizetype>(name.size())));
    }
    Stream_->connectToHost(address, Port_);
}

void TCustomWinSocket::ConnectFailed(int32_t Code)
{
    ConnectTimer_.stop();
    AbortQuietly();
    if (NextAddress_ < Addresses_.size()) {  // a name with more addresses: try the next one
        ConnectNext();
        return;
    }
    const quint64 attempt = Attempt_;
    // Still attempting, so a handler that closes the socket object gets OnDisconnect.
    RaiseError(TErrorEvent::eeConnect, Code);
    if (Current(attempt)) EndAttempt();
}

void TCustomWinSocket::OnQtConnected()
{
    if (Secure_ && State_ == TState::Connecting) {
        // The connect timeout goes on through the handshake: a server that never finishes it
        // ends the attempt like one that never answers.
        State_ = TState::Handshaking;
        Secure_->startClientEncryption();
        return;
    }
    Established();
}

void TCustomWinSocket::OnQtSslErrors(const QList<QSslError>& Errors)
{
    if (State_ != TState::Handshaking) return;
    TlsDescribe(Secure_->peerCertificateChain(), TlsPeer_);
    const TTlsVerdict verdict = TlsJudge(Errors, TlsPeer_);
    TlsPeer_.Failure = verdict.Failure;
    TlsPeer_.Detail = verdict.Detail;
    // Only the exact errors a matching pin answers are ever ignored; otherwise Qt ends the
    // handshake and the failure follows as an error.
    if (verdict.Failure == 0) Secure_->ignoreSslErrors(verdict.Ignore);
}

void TCustomWinSocket::OnQtEncrypted()
{
    if (State_ != TState::Handshaking) return;
    TlsDescribe(Secure_->peerCertificateChain(), TlsPeer_);
    TlsPeer_.Protocol = Secure_->sessionProtocol() == QSsl::TlsV1_3 ? "TLS 1.3" : "TLS 1.2";
    TlsPeer_.Failure = TlsJudge({}, TlsPeer_).Failure;  // a trusted chain: only a pin that differs stops it
    if (TlsPeer_.Failure != 0) {
        FailLater(WinSock::ConnectionAborted);
        return;
    }
    Established();
}

void TCustomWinSocket::Established()
{
    ConnectTimer_.stop();
    if (!Attempting()) return;
    State_ = TState::Connected;
    const quint64 attempt = Attempt_;
    Raise(Owner_.OnConnect);
    // Sending is possible now: the write notification follows the connect.
    if (Current(attempt) && Connected()) Raise(Owner_.OnWrite);
}

void TCustomWinSocket::OnQtDisconnected()
{
    if (!Connected()) return;
    const quint64 attempt = Attempt_;
    if (Stream_->bytesAvailable() > 0) {  // bytes that came with the close are read first
        Raise(Owner_.OnRead);
        if (!Current(attempt) || !Connected()) return;
    }
    EndAttempt();
    Raise(Owner_.OnDisconnect);
}

void TCustomWinSocket::TlsBreaks(QAbstractSocket::SocketError Error)
{
    // The TLS library's reason closes Qt's text ("...: error:0A000410:SSL routines::sslv3
    // alert handshake failure"); an alert is named after the word.
    const QString text = Stream_->errorString();
    qsizetype from = text.lastIndexOf(QLatin1String("::"));
    QString reason = from >= 0 ? text.mid(from + 2) : text;
    from = reason.indexOf(QLatin1String("alert "));
    if (from >= 0 && Error == QAbstractSocket::SslInternalError) {
        Broken_ = TlsBreak::Alert;
        reason = reason.mid(from + 6);
    } else {
        Broken_ = TlsBreak::Record;
    }
    // Never more than a line of printable text, whatever the library passes on.
    constexpr qsizetype MaxReasonChars = 120;
    reason = reason.left(MaxReasonChars).trimmed();
    for (QChar& c : reason)
        if (!c.isPrint()) c = QLatin1Char('?');
    BrokenText_ = reason.toStdString();
}

void TCustomWinSocket::OnQtError(QAbstractSocket::SocketError Error, int SystemError)
{
    if (State_ == TState::Idle) return;
    const int32_t code = WinSocketErrorCode(Error, SystemError);
    const quint64 attempt = Attempt_;
    if (Connected()) {
        // A peer's close and its reset both read as end of stream: only the disconnect follows.
        if (Error == QAbstractSocket::RemoteHostClosedError) return;
        // What came was no longer TLS of this connection (a record that does not decrypt, an
        // alert): Qt keeps the socket open, but nothing more can be read from it.
        const bool broken = Secure_ && (Error == QAbstractSocket::SslInternalError ||
                                        Error == QAbstractSocket::SslHandshakeFailedError);
        if (broken) TlsBreaks(Error);
        RaiseError(broken ? TErrorEvent::eeReceive : ConnectedErrorKind(Error), code);
        // Qt drops the connection after such an error (not after a broken TLS stream, which
        // it keeps open); make sure the disconnect is reported, after what was read before.
        QTimer::singleShot(0, &ConnectTimer_, [this, attempt, broken] {
            if (!Current(attempt) || !Connected()) return;
            if (!broken && Stream_->state() != QAbstractSocket::UnconnectedState) return;
            Guard([this] { OnQtDisconnected(); });
            if (broken && State_ == TState::Idle) AbortQuietly();
        });
        return;
    }
    if (State_ == TState::Handshaking) {
        // A verdict on the certificate, when there was one, came first.
        if (Error == QAbstractSocket::RemoteHostClosedError && TlsPeer_.Failure == 0)
            TlsPeer_.Failure = TlsError::ClosedInHandshake;
        if (TlsPeer_.Failure == 0) {
            TlsPeer_.Failure = TlsHandshakeFailure(Stream_->errorString());
            TlsPeer_.Detail = Stream_->errorString().toStdString();
        }
    }
    FailLater(code);
}

void TCustomWinSocket::OnQtReadyRead()
{
    if (Connected()) Raise(Owner_.OnRead);
}

void TCustomWinSocket::OnTimeout()
{
    if (!Attempting()) return;
    Lookup_.Abandon();  // a lookup still running is left to finish on its own
    if (State_ == TState::Handshaking) TlsPeer_.Failure = TlsError::Timeout;
    ConnectFailed(WinSock::TimedOut);
}

void TCustomWinSocket::RaiseError(TErrorEvent Kind, int32_t Code)
{
    int32_t errorCode = Code;
    if (const TSocketErrorEvent handler = Owner_.OnError) handler(Owner_, *this, Kind, errorCode);
    // An error nobody dealt with becomes an exception for the application's hook.
    if (errorCode != 0)
        qnAppHook::PostException(std::make_exception_ptr(
            ESocketError(TlsPeer_.Failure != 0 ? TlsFailureName(TlsPeer_) : SocketErrorText(errorCode))));
}

void TCustomWinSocket::Raise(const TSocketNotifyEvent& Event)
{
    // A copy: the handler may unbind the event it runs in.
    if (const TSocketNotifyEvent handler = Event) handler(Owner_, *this);
}

// ---- TClientSocket --------------------------------------------------------------------

TClientSocket::TClientSocket() : Socket_(std::make_unique<TCustomWinSocket>(*this)) {}

TClientSocket::~TClientSocket() = default;

void TClientSocket::CheckInactive(const char* What) const
{
    if (Active()) throw ESocketError(std::string("Cannot change the ") + What + " of an active connection");
}

void TClientSocket::SetAddress(const std::string& Address)
{
    CheckInactive("address");
    Address_ = Address;
}

void TClientSocket::SetHost(const std::string& Host)
{
    CheckInactive("host");
    Host_ = Host;
}

void TClientSocket::SetPort(int32_t Port)
{
    CheckInactive("port");
    Port_ = Port;
}

void TClientSocket::SetTls(bool Value)
{
    CheckInactive("security");
    Tls_ = Value;
}

void TClientSocket::SetClientType(TClientType Type)
{
    CheckInactive("client type");
    ClientType_ = Type;
}

bool TClientSocket::Active() const { return Socket_->Connected(); }

void TClientSocket::Open()
{
    if (Active()) return;
    if (ClientType_ != TClientType::ctNonBlocking)
        throw ESocketError("Only non-blocking client sockets are supported");
    // A port outside 1..65535 would wrap around to another port.
    if (Port_ < 1 || Port_ > 65535)
        throw ESocketError("Cannot connect to port " + std::to_string(Port_) +
                           ": a port must lie in 1..65535");
    QHostAddress address;
    if (!Address_.empty()) {
        address = DottedAddress(Address_);
        if (address.isNull()) throw ESocketError("\"" + Address_ + "\" is not a dotted IPv4 address");
    } else if (Trim(Host_).empty()) {
        throw ESocketError("No host to connect to");
    }
    Socket_->Start(address, Host_, static_cast<quint16>(Port_));
}

void TClientSocket::Close()
{
    if (Active()) Socket_->Close();
}

int TClientSocket::NameLookups() { return NameLookupCount.load(); }
