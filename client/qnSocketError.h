// SPDX-License-Identifier: MIT
// Socket error reporting: the Windows Sockets codes in which the client and the window speak
// of socket failures, their message texts, the exception class of the socket layer, and the
// choice of a code for what QTcpSocket and the name lookup report.
//
// The code is chosen from Qt's error value and, where Qt's value stands for several causes,
// from the errno of the system call that failed. Qt does not keep that errno, but it emits
// errorOccurred right after the failed call, before anything else touches errno; the socket
// layer reads it first thing in its handler. Qt's message texts are never looked at: Qt
// translates its own texts, and for a failed read it passes on strerror's, which follow
// the C library's locale.
#pragma once

#include <QAbstractSocket>

#include <cstdint>
#include <stdexcept>
#include <string>

class QHostInfo;

// The socket layer's exception class; the window shows these as "EXP_UNTRAPPED".
class ESocketError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The kind of operation that failed; the values 0..5 are fixed.
enum class TErrorEvent { eeGeneral, eeSend, eeReceive, eeConnect, eeDisconnect, eeAccept };

// Windows Sockets codes: each code used anywhere in the client is named here, once.
namespace WinSock {
constexpr int32_t Interrupted = 10004;
constexpr int32_t BadDescriptor = 10009;
constexpr int32_t AccessDenied = 10013;
constexpr int32_t BadAddress = 10014;
constexpr int32_t InvalidArgument = 10022;
constexpr int32_t TooManyOpenFiles = 10024;
constexpr int32_t WouldBlock = 10035;
constexpr int32_t InProgress = 10036;
constexpr int32_t AlreadyInProgress = 10037;
constexpr int32_t NotASocket = 10038;
constexpr int32_t DestinationRequired = 10039;
constexpr int32_t MessageTooLong = 10040;
constexpr int32_t WrongProtocolType = 10041;
constexpr int32_t BadProtocolOption = 10042;
constexpr int32_t ProtocolNotSupported = 10043;
constexpr int32_t SocketTypeNotSupported = 10044;
constexpr int32_t OperationNotSupported = 10045;
constexpr int32_t ProtocolFamilyNotSupported = 10046;
constexpr int32_t AddressFamilyNotSupported = 10047;
constexpr int32_t AddressInUse = 10048;
constexpr int32_t AddressNotAvailable = 10049;
constexpr int32_t NetworkDown = 10050;
constexpr int32_t NetworkUnreachable = 10051;
constexpr int32_t NetworkReset = 10052;
constexpr int32_t ConnectionAborted = 10053;
constexpr int32_t ConnectionReset = 10054;
constexpr int32_t NoBufferSpace = 10055;
constexpr int32_t AlreadyConnected = 10056;
constexpr int32_t NotConnected = 10057;
constexpr int32_t Shutdown = 10058;
constexpr int32_t TimedOut = 10060;
constexpr int32_t ConnectionRefused = 10061;
constexpr int32_t HostDown = 10064;
constexpr int32_t HostUnreachable = 10065;
constexpr int32_t HostNotFound = 11001;
constexpr int32_t TryAgain = 11002;
constexpr int32_t NoRecovery = 11003;
constexpr int32_t NoData = 11004;
}  // namespace WinSock

// How an established secure connection broke (the code of a "TlsBroken" error, qnEvents.h).
namespace TlsBreak {
constexpr int32_t Alert = 1;   // the server sent a fatal TLS alert
constexpr int32_t Record = 2;  // what came was no TLS record of this connection
}  // namespace TlsBreak

// The system message text for a Windows Sockets code, without a final full stop
// ("Connection refused" for 10061); "Unknown error" for codes it does not know.
std::string SocketErrorMessage(int32_t Code);
// "Windows socket error: <message> (<code>)", the text of every socket error the user sees.
std::string SocketErrorText(int32_t Code);

// The Windows Sockets code for a system errno value; 0 for 0 and for values that have none.
int32_t WinSockCodeForErrno(int SystemError);

// The Windows Sockets code for an error QTcpSocket reported. SystemError is errno as it stood
// when Qt emitted the error; it decides where Qt's value does not name one cause (a network
// error, an unclassified failure of connect or write) and is ignored elsewhere.
int32_t WinSocketErrorCode(QAbstractSocket::SocketError Error, int SystemError);

// The Windows Sockets code for a finished name lookup: 0 when it gave addresses, 11001 when
// the name does not exist, 11002 for a failure that may pass (no answer from a name server).
int32_t HostLookupErrorCode(const QHostInfo& Info);

// The kind of a failure QTcpSocket reported on an established connection. Qt reports a
// failed read as a network error (a timeout for ETIMEDOUT), and a failed write with the
// error value its socket engine already held; so those two are receive errors, all else
// send errors.
TErrorEvent ConnectedErrorKind(QAbstractSocket::SocketError Error);
