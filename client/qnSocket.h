// SPDX-License-Identifier: MIT
// The socket component layer: a non-blocking TCP client component (TClientSocket) and its
// socket object (TCustomWinSocket) over QTcpSocket, with the behaviour the connection client
// relies on:
//   - Open raises OnLookup before it returns, and for a literal address OnConnecting too; for
//     a host name OnConnecting follows once the name is resolved. Later events come from the
//     event loop, on the GUI thread.
//   - Active turns true just before OnConnect and false just before OnDisconnect.
//   - Close on an active component raises OnDisconnect before it returns.
//   - OnWrite fires on its own right after OnConnect, and synchronously from Write.
//   - A secure component (SetTls) makes the TLS handshake right after the TCP connect and
//     decides there whether the server is trusted (qnTls.h); OnConnect comes only then, so
//     no byte of the client's leaves before. A server that is not trusted ends the attempt
//     with OnError (eeConnect), and TlsPeer tells why. A secure connection that breaks later
//     (a record that is not TLS, an alert) raises OnError (eeReceive, TlsBroken tells why)
//     when it is read, then OnDisconnect.
//   - Only a secure attempt makes a TLS socket; a plain one never loads the TLS backend.
//   - Errors found inside Open are thrown as ESocketError; later ones go to OnError with a
//     Windows Sockets code. A host name that cannot be resolved goes to the application's
//     exception hook as an ESocketError, never thrown through Qt code.
#pragma once

#include "qnNameLookup.h"
#include "qnSocketError.h"
#include "qnTls.h"

#include <QAbstractSocket>
#include <QHostAddress>
#include <QList>
#include <QSslCertificate>
#include <QSslError>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QHostInfo;
class QSslSocket;
class QTcpSocket;
class TClientSocket;
class TCustomWinSocket;

enum class TClientType { ctNonBlocking, ctBlocking };

using TSocketNotifyEvent = std::function<void(TClientSocket& Sender, TCustomWinSocket& Socket)>;
// The handler sets ErrorCode to 0 when it has dealt with the error; otherwise the component
// hands an ESocketError to the application's exception hook.
using TSocketErrorEvent = std::function<void(TClientSocket& Sender, TCustomWinSocket& Socket,
                                             TErrorEvent ErrorEvent, int32_t& ErrorCode)>;

// How long a connection attempt may take before it fails as timed out (WinSock::TimedOut):
// from its start to the connection to the first address, the name's lookup included (a name
// server that never answers would otherwise hold the attempt for minutes), and again for
// each further address of the name.
constexpr int ConnectTimeoutMs = 20 * 1000;
// Bytes the socket object takes from the system ahead of ReceiveText; more wait there, so a
// reader that pauses makes the sender wait rather than this buffer grow.
constexpr qint64 ReadBufferBytes = 64 * 1024;

// The IPv4 address whose four fields are the integer conversions of a dotted address
// ("010.000.000.001" is 10.0.0.1); a null address when the text is not a dotted address.
QHostAddress DottedAddress(const std::string& Text);

// False for host names that the resolver would reject without asking anyone: empty,
// an empty label ("a..b"), a label over 63 bytes, over 253 bytes, or blanks and control bytes.
bool IsValidHostName(const std::string& Name);

// The socket object of a TClientSocket: one connection or connection attempt at a time.
class TCustomWinSocket {
public:
    explicit TCustomWinSocket(TClientSocket& Owner);
    ~TCustomWinSocket();
    TCustomWinSocket(const TCustomWinSocket&) = delete;
    TCustomWinSocket& operator=(const TCustomWinSocket&) = delete;

    // All bytes received and not yet read, as one string (empty when there are none).
    std::string ReceiveText();
    // The last read before a close: what ReceiveText returns, then what the system still holds
    // for this connection, up to Max bytes in all.
    std::string ReceiveBeforeClose(size_t Max);
    // Queues Text for sending without waiting; returns the byte count accepted, -1 when
    // there is no connection.
    int SendText(const std::string& Text);
    // Raises OnWrite before it returns when Handle is this socket's handle.
    void Write(intptr_t Handle);
    // Ends the connection or the pending attempt; when there was one, OnDisconnect is
    // raised before Close returns. Bytes already given to SendText are handed to the system.
    void Close();
    // The operating system's handle of the connection; -1 without one.
    intptr_t SocketHandle() const;
    bool Connected() const { return State_ == TState::Connected; }
    // A connection attempt has started and has neither connected nor failed yet.
    bool Attempting() const { return State_ != TState::Idle && State_ != TState::Connected; }
    // Bytes given to SendText that the system has not taken yet (over TLS, also encrypted ones).
    qint64 BytesToWrite() const;
    // The server of the latest secure attempt: its key, certificate, protocol, and why it
    // was not trusted. Kept until the next attempt starts.
    const TTlsPeer& TlsPeer() const { return TlsPeer_; }
    // The connection (or the latest attempt) is a secure one.
    bool Tls() const { return Secure_ != nullptr; }
    // How the secure connection broke after its handshake: a TlsBreak code (qnSocketError.h),
    // 0 while it did not, and the TLS library's reason (the alert's text for an alert).
    // Kept until the next attempt starts.
    int32_t TlsBroken() const { return Broken_; }
    const std::string& TlsBrokenText() const { return BrokenText_; }

private:
    friend class TClientSocket;
    // Where the socket object is: between attempts, looking up the host's name, making the TCP
    // connection, making the TLS handshake over it, or connected (OnConnect raised).
    enum class TState { Idle, LookingUp, Connecting, Handshaking, Connected };

    void UseStream(bool Secure);
    void EndAttempt();
    void AbortQuietly();
    void FailLater(int32_t Code);
    void TlsBreaks(QAbstractSocket::SocketError Error);
    void Start(const QHostAddress& Address, const std::string& Host, quint16 Port);
    void Cancel();
    void LookupDone(const QHostInfo& Info, quint64 Attempt);
    void LookupFailed(int32_t Code);
    void BeginConnect(QList<QHostAddress> Addresses);
    void ConnectNext();
    void ConnectFailed(int32_t Code);
    void OnQtConnected();
    void OnQtEncrypted();
    void OnQtSslErrors(const QList<QSslError>& Errors);
    void Established();
    void OnQtDisconnected();
    void OnQtError(QAbstractSocket::SocketError Error, int SystemError);
    void OnQtReadyRead();
    void OnTimeout();
    void RaiseError(TErrorEvent Kind, int32_t Code);
    void Raise(const TSocketNotifyEvent& Event);
    bool Current(quint64 Attempt) const { return Attempt == Attempt_; }

    TClientSocket& Owner_;
    TState State_ = TState::Idle;
    // The latest attempt's socket, made by its first attempt and again whenever an attempt
    // changes between plain and secure: a QSslSocket (Secure_) only for a secure one.
    std::unique_ptr<QTcpSocket> Stream_;
    QSslSocket* Secure_ = nullptr;
    QTimer ConnectTimer_;  // also the context of what an attempt leaves to the event loop
    std::string LookupName_;
    QList<QHostAddress> Addresses_;
    qsizetype NextAddress_ = 0;
    quint16 Port_ = 0;
    TqnNameLookup Lookup_;
    quint64 Attempt_ = 0;  // bumped by every start and end; stale callbacks compare it
    TTlsPeer TlsPeer_;
    int32_t Broken_ = 0;
    std::string BrokenText_;
};

// The client component: the target (Address or Host, Port), Open and Close, and the events.
class TClientSocket {
public:
    TClientSocket();
    ~TClientSocket();
    TClientSocket(const TClientSocket&) = delete;
    TClientSocket& operator=(const TClientSocket&) = delete;

    // Address (a dotted IPv4 address) wins over Host when both are set. Changing either, or
    // Port, while the component is active throws ESocketError.
    const std::string& Address() const { return Address_; }
    void SetAddress(const std::string& Address);
    const std::string& Host() const { return Host_; }
    void SetHost(const std::string& Host);
    int32_t Port() const { return Port_; }
    void SetPort(int32_t Port);
    TClientType ClientType() const { return ClientType_; }
    void SetClientType(TClientType Type);
    // Milliseconds an attempt may take, lookup included (see ConnectTimeoutMs); ConnectTimeoutMs by default.
    void SetConnectTimeout(int Milliseconds) { ConnectTimeout_ = Milliseconds; }
    int ConnectTimeout() const { return ConnectTimeout_; }
    // TLS from the first byte for the next Open (off by default); changing it while active throws.
    bool Tls() const { return Tls_; }
    void SetTls(bool Value);
    // The key pinned for this server ("sha256/BASE64"), empty for none: see qnTls.h.
    const std::string& PinnedKey() const { return PinnedKey_; }
    void SetPinnedKey(const std::string& Pin) { PinnedKey_ = Pin; }
    // Authorities trusted besides the system's store (tests use their own).
    void SetExtraAuthorities(const QList<QSslCertificate>& Certificates) { ExtraAuthorities_ = Certificates; }
    const QList<QSslCertificate>& ExtraAuthorities() const { return ExtraAuthorities_; }

    // True from just before OnConnect to just before OnDisconnect.
    bool Active() const;
    // Starts a connection attempt (replacing one still pending); does nothing when active.
    // Throws ESocketError for a port outside 1..65535, no target, or a blocking client type.
    void Open();
    // Closes an active connection, raising OnDisconnect before it returns; otherwise nothing.
    void Close();
    TCustomWinSocket& Socket() { return *Socket_; }

    // Host names handed to the system resolver so far (names rejected locally not counted).
    static int NameLookups();

    TSocketNotifyEvent OnLookup;
    TSocketNotifyEvent OnConnecting;
    TSocketNotifyEvent OnConnect;
    TSocketNotifyEvent OnDisconnect;
    TSocketNotifyEvent OnRead;
    TSocketNotifyEvent OnWrite;
    TSocketErrorEvent OnError;

private:
    void CheckInactive(const char* What) const;

    std::string Address_;
    std::string Host_;
    int32_t Port_ = 0;
    TClientType ClientType_ = TClientType::ctNonBlocking;
    int ConnectTimeout_ = ConnectTimeoutMs;
    bool Tls_ = false;
    std::string PinnedKey_;
    QList<QSslCertificate> ExtraAuthorities_;
    std::unique_ptr<TCustomWinSocket> Socket_;
};
