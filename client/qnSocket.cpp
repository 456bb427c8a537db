// SPDX-License-Identifier: MIT
#include "qnSocket.h"

#include "qnAppHook.h"
#include "untCalc1.h"

#include <QNetworkProxy>
#include <QSignalBlocker>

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
    Tcp_.setProxy(QNetworkProxy::NoProxy);
    Tcp_.setReadBufferSize(ReadBufferBytes);
    ConnectTimer_.setSingleShot(true);
    QObject::connect(&Tcp_, &QTcpSocket::connected, &Tcp_, [this] { Guard([this] { OnQtConnected(); }); });
    QObject::connect(&Tcp_, &QTcpSocket::disconnected, &Tcp_,
                     [this] { Guard([this] { OnQtDisconnected(); }); });
    QObject::connect(&Tcp_, &QTcpSocket::readyRead, &Tcp_, [this] { Guard([this] { OnQtReadyRead(); }); });
    // errno first: it still names the system call that failed (see qnSocketError.h).
    QObject::connect(&Tcp_, &QTcpSocket::errorOccurred, &Tcp_, [this](QAbstractSocket::SocketError e) {
        const int systemError = errno;
        Guard([this, e, systemError] { OnQtError(e, systemError); });
    });
    QObject::connect(&ConnectTimer_, &QTimer::timeout, &Tcp_, [this] { Guard([this] { OnTimeout(); }); });
    QObject::connect(&Tcp_, &QSslSocket::encrypted, &Tcp_, [this] { Guard([this] { OnQtEncrypted(); }); });
    QObject::connect(&Tcp_, &QSslSocket::sslErrors, &Tcp_,
                     [this](const QList<QSslError>& e) { Guard([this, &e] { OnQtSslErrors(e); }); });
}

TCustomWinSocket::~TCustomWinSocket()
{
    // No event leaves a socket object that is going away.
    Tcp_.blockSignals(true);
    Cancel();
}

std::string TCustomWinSocket::ReceiveText()
{
    const QByteArray bytes = Tcp_.readAll();
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

std::string TCustomWinSocket::ReceiveBeforeClose(size_t Max)
{
    std::string text = ReceiveText();
    const qintptr fd = Tcp_.socketDescriptor();
    char buffer[16 * 1024];
    // Below a TLS connection the system holds records, not text.
    while (Connected_ && !Tls_ && fd >= 0 && text.size() < Max) {
        const ssize_t n =
            ::recv(static_cast<int>(fd), buffer, std::min(sizeof buffer, Max - text.size()), MSG_DONTWAIT);
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

int TCustomWinSocket::SendText(const std::string& Text)
{
    if (!Connected_) return -1;
    return static_cast<int>(Tcp_.write(Text.data(), static_cast<qint64>(Text.size())));
}

void TCustomWinSocket::Write(intptr_t Handle)
{
    if (Connected_ && Handle != -1 && Handle == SocketHandle()) Raise(Owner_.OnWrite);
}

void TCustomWinSocket::Close()
{
    const bool had = Open_;
    // abort() drops Qt's write buffer; hand what was sent to the system first.
    if (Connected_) Tcp_.flush();
    Cancel();
    if (had) Raise(Owner_.OnDisconnect);
}

intptr_t TCustomWinSocket::SocketHandle() const
{
    return Connected_ ? static_cast<intptr_t>(Tcp_.socketDescriptor()) : -1;
}

void TCustomWinSocket::Start(const QHostAddress& Address, const std::string& Host, quint16 Port)
{
    Cancel();  // a pending attempt is replaced without events
    const quint64 attempt = ++Attempt_;
    Open_ = true;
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
        QTimer::singleShot(0, &Tcp_, [this, attempt] {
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
    ++Attempt_;
    ConnectTimer_.stop();
    Lookup_.Abandon();
    {
        const QSignalBlocker quiet(&Tcp_);
        Tcp_.abort();
    }
    Open_ = false;
    Connected_ = false;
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
    ConnectTimer_.stop();
    Open_ = false;
    ++Attempt_;
    qnAppHook::PostException(std::make_exception_ptr(
        ESocketError(SocketErrorText(Code) + ", looking up \"" + LookupName_ + "\"")));
}

void TCustomWinSocket::BeginConnect(QList<QHostAddress> Addresses)
{
    const quint64 attempt = Attempt_;
    Addresses_ = std::move(Addresses);
    NextAddress_ = 0;
    Raise(Owner_.OnConnecting);
    if (Current(attempt)) ConnectNext();
}

void TCustomWinSocket::ConnectNext()
{
    // The first address has what the lookup left of the attempt's time; a further one its own.
    if (NextAddress_ > 0 || !ConnectTimer_.isActive()) ConnectTimer_.start(Owner_.ConnectTimeout());
    const QHostAddress address = Addresses_[NextAddress_++];
    Tls_ = Owner_.Tls();
    TlsPeer_ = TTlsPeer{};
    if (Tls_) {
        // Verified for the name the user gave, in the form its pin is keyed by (an address as
        // the one it stands for: a dotted address, an IPv4-mapped IPv6 address as IPv4).
        const std::string name = TlsPinHost(Owner_.Address().empty() ? Owner_.Host() : Owner_.Address());
        TlsPeer_.HostPort = TlsPinKey(name, Port_);
        TlsPeer_.PinnedKey = Owner_.PinnedKey();
        Tcp_.setSslConfiguration(TlsClientConfiguration(Owner_.ExtraAuthorities()));
        Tcp_.setPeerVerifyName(QString::fromLocal8Bit(name.data(), static_cast<qsizetype>(name.size())));
    }
    Tcp_.connectToHost(address, Port_);
}

void TCustomWinSocket::ConnectFailed(int32_t Code)
{
    ConnectTimer_.stop();
    {
        const QSignalBlocker quiet(&Tcp_);
        Tcp_.abort();
    }
    if (NextAddress_ < Addresses_.size()) {  // a name with more addresses: try the next one
        ConnectNext();
        return;
    }
    const quint64 attempt = Attempt_;
    // Open_ is still set, so a handler that closes the socket object gets OnDisconnect.
    RaiseError(TErrorEvent::eeConnect, Code);
    if (Current(attempt)) {
        Open_ = false;
        ++Attempt_;
    }
}

void TCustomWinSocket::OnQtConnected()
{
    if (Tls_ && Open_ && !Connected_) {
        // The connect timeout goes on through the handshake: a server that never finishes it
        // ends the attempt like one that never answers.
        Tcp_.startClientEncryption();
        return;
    }
    Established();
}

void TCustomWinSocket::OnQtSslErrors(const QList<QSslError>& Errors)
{
    if (!Open_ || Connected_) return;
    TlsDescribe(Tcp_.peerCertificateChain(), TlsPeer_);
    const TTlsVerdict verdict = TlsJudge(Errors, TlsPeer_);
    TlsPeer_.Failure = verdict.Failure;
    TlsPeer_.Detail = verdict.Detail;
    // Only the exact errors a matching pin answers are ever ignored; otherwise Qt ends the
    // handshake and the failure follows as an error.
    if (verdict.Failure == 0) Tcp_.ignoreSslErrors(verdict.Ignore);
}

void TCustomWinSocket::OnQtEncrypted()
{
    if (!Open_ || Connected_) return;
    TlsDescribe(Tcp_.peerCertificateChain(), TlsPeer_);
    TlsPeer_.Protocol = Tcp_.sessionProtocol() == QSsl::TlsV1_3 ? "TLS 1.3" : "TLS 1.2";
    TlsPeer_.Failure = TlsJudge({}, TlsPeer_).Failure;  // a trusted chain: only a pin that differs stops it
    if (TlsPeer_.Failure != 0) {
        ConnectTimer_.stop();
        const quint64 attempt = Attempt_;
        QTimer::singleShot(0, &Tcp_, [this, attempt] {
            if (Current(attempt) && Open_ && !Connected_)
                Guard([this] { ConnectFailed(WinSock::ConnectionAborted); });
        });
        return;
    }
    Established();
}

void TCustomWinSocket::Established()
{
    ConnectTimer_.stop();
    if (!Open_ || Connected_) return;
    Connected_ = true;
    const quint64 attempt = Attempt_;
    Raise(Owner_.OnConnect);
    // Sending is possible now: the write notification follows the connect.
    if (Current(attempt) && Connected_) Raise(Owner_.OnWrite);
}

void TCustomWinSocket::OnQtDisconnected()
{
    if (!Connected_) return;
    const quint64 attempt = Attempt_;
    if (Tcp_.bytesAvailable() > 0) {  // bytes that came with the close are read first
        Raise(Owner_.OnRead);
        if (!Current(attempt) || !Connected_) return;
    }
    Connected_ = false;
    Open_ = false;
    ++Attempt_;
    Raise(Owner_.OnDisconnect);
}

void TCustomWinSocket::OnQtError(QAbstractSocket::SocketError Error, int SystemError)
{
    if (!Open_) return;
    const int32_t code = WinSocketErrorCode(Error, SystemError);
    const quint64 attempt = Attempt_;
    if (Connected_) {
        // A peer's close and its reset both read as end of stream: only the disconnect follows.
        if (Error == QAbstractSocket::RemoteHostClosedError) return;
        RaiseError(ConnectedErrorKind(Error), code);
        // Qt drops the connection after such an error; make sure the disconnect is reported.
        QTimer::singleShot(0, &Tcp_, [this, attempt] {
            if (Current(attempt) && Connected_ && Tcp_.state() == QAbstractSocket::UnconnectedState)
                Guard([this] { OnQtDisconnected(); });
        });
        return;
    }
    if (Tls_ && Tcp_.mode() == QSslSocket::SslClientMode) {  // the handshake has begun
        // A verdict on the certificate, when there was one, came first.
        if (Error == QAbstractSocket::RemoteHostClosedError && TlsPeer_.Failure == 0)
            TlsPeer_.Failure = TlsError::ClosedInHandshake;
        if (TlsPeer_.Failure == 0) {
            TlsPeer_.Failure = TlsHandshakeFailure(Tcp_.errorString());
            TlsPeer_.Detail = Tcp_.errorString().toStdString();
        }
    }
    // A failed attempt is dealt with from the event loop, outside QTcpSocket's own code.
    ConnectTimer_.stop();
    QTimer::singleShot(0, &Tcp_, [this, attempt, code] {
        if (Current(attempt) && Open_ && !Connected_) Guard([this, code] { ConnectFailed(code); });
    });
}

void TCustomWinSocket::OnQtReadyRead()
{
    if (Connected_) Raise(Owner_.OnRead);
}

void TCustomWinSocket::OnTimeout()
{
    if (!Open_ || Connected_) return;
    Lookup_.Abandon();  // a lookup still running is left to finish on its own
    if (Tls_ && Tcp_.mode() == QSslSocket::SslClientMode) TlsPeer_.Failure = TlsError::Timeout;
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
