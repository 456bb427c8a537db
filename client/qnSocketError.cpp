// SPDX-License-Identifier: MIT
#include "qnSocketError.h"

#include <QHostInfo>

#include <cerrno>

namespace {

// One row pairs a code with a string literal, which lives for the whole program, so a row owns
// nothing and the table can be built at compile time. The search takes the first row that matches,
// so a second row for the same code would never be reached. A code without a row still works but
// reads as "Unknown error".
struct CodeText {
    int32_t Code;
    const char* Text;
};

// The system's texts for the codes, as the user reads them in the display.
constexpr CodeText Messages[] = {
    {WinSock::Interrupted, "Interrupted function call"},
    {WinSock::BadDescriptor, "Bad file descriptor"},
    {WinSock::AccessDenied, "Permission denied"},
    {WinSock::BadAddress, "Bad address"},
    {WinSock::InvalidArgument, "Invalid argument"},
    {WinSock::TooManyOpenFiles, "Too many open files"},
    {WinSock::WouldBlock, "Resource temporarily unavailable"},
    {WinSock::InProgress, "Operation now in progress"},
    {WinSock::AlreadyInProgress, "Operation already in progress"},
    {WinSock::NotASocket, "Socket operation on nonsocket"},
    {WinSock::DestinationRequired, "Destination address required"},
    {WinSock::MessageTooLong, "Message too long"},
    {WinSock::WrongProtocolType, "Protocol wrong type for socket"},
    {WinSock::BadProtocolOption, "Bad protocol option"},
    {WinSock::ProtocolNotSupported, "Protocol not supported"},
    {WinSock::SocketTypeNotSupported, "Socket type not supported"},
    {WinSock::OperationNotSupported, "Operation not supported"},
    {WinSock::ProtocolFamilyNotSupported, "Protocol family not supported"},
    {WinSock::AddressFamilyNotSupported, "Address family not supported by protocol family"},
    {WinSock::AddressInUse, "Address already in use"},
    {WinSock::AddressNotAvailable, "Cannot assign requested address"},
    {WinSock::NetworkDown, "Network is down"},
    {WinSock::NetworkUnreachable, "Network is unreachable"},
    {WinSock::NetworkReset, "Network dropped connection on reset"},
    {WinSock::ConnectionAborted, "Software caused connection abort"},
    {WinSock::ConnectionReset, "Connection reset by peer"},
    {WinSock::NoBufferSpace, "No buffer space available"},
    {WinSock::AlreadyConnected, "Socket is already connected"},
    {WinSock::NotConnected, "Socket is not connected"},
    {WinSock::Shutdown, "Cannot send after socket shutdown"},
    {WinSock::TimedOut, "Connection timed out"},
    {WinSock::ConnectionRefused, "Connection refused"},
    {WinSock::HostDown, "Host is down"},
    {WinSock::HostUnreachable, "No route to host"},
    {WinSock::HostNotFound, "Host not found"},
    {WinSock::TryAgain, "Temporary failure in name resolution"},
    {WinSock::NoRecovery, "Nonrecoverable error in name resolution"},
    {WinSock::NoData, "Valid name, no data record of requested type"},
};

// Rows are searched in order and the first match wins. That matters where two names share one
// number, as EAGAIN and EWOULDBLOCK do on Linux: the later row is then never reached, which is
// harmless because both give WouldBlock. Several errno values may share a code (EACCES and EPERM
// both give 10013), so the table cannot be read backwards.
struct ErrnoCode {
    int Errno;
    int32_t Code;
};

// The system's errno values beside the Windows Sockets codes that mean the same. A broken
// pipe is a send on a connection that is shut down; memory that runs out is short buffer
// space, as for the system's own socket buffers.
const ErrnoCode ErrnoCodes[] = {
    {EINTR, WinSock::Interrupted},
    {EBADF, WinSock::BadDescriptor},
    {EACCES, WinSock::AccessDenied},
    {EPERM, WinSock::AccessDenied},
    {EFAULT, WinSock::BadAddress},
    {EINVAL, WinSock::InvalidArgument},
    {EMFILE, WinSock::TooManyOpenFiles},
    {ENFILE, WinSock::TooManyOpenFiles},
    {EAGAIN, WinSock::WouldBlock},
    {EWOULDBLOCK, WinSock::WouldBlock},
    {EINPROGRESS, WinSock::InProgress},
    {EALREADY, WinSock::AlreadyInProgress},
    {ENOTSOCK, WinSock::NotASocket},
    {EDESTADDRREQ, WinSock::DestinationRequired},
    {EMSGSIZE, WinSock::MessageTooLong},
    {EPROTOTYPE, WinSock::WrongProtocolType},
    {ENOPROTOOPT, WinSock::BadProtocolOption},
    {EPROTONOSUPPORT, WinSock::ProtocolNotSupported},
    {ESOCKTNOSUPPORT, WinSock::SocketTypeNotSupported},
    {EOPNOTSUPP, WinSock::OperationNotSupported},
    {EPFNOSUPPORT, WinSock::ProtocolFamilyNotSupported},
    {EAFNOSUPPORT, WinSock::AddressFamilyNotSupported},
    {EADDRINUSE, WinSock::AddressInUse},
    {EADDRNOTAVAIL, WinSock::AddressNotAvailable},
    {ENETDOWN, WinSock::NetworkDown},
    {ENETUNREACH, WinSock::NetworkUnreachable},
    {ENETRESET, WinSock::NetworkReset},
    {ECONNABORTED, WinSock::ConnectionAborted},
    {ECONNRESET, WinSock::ConnectionReset},
    {ENOBUFS, WinSock::NoBufferSpace},
    {ENOMEM, WinSock::NoBufferSpace},
    {EISCONN, WinSock::AlreadyConnected},
    {ENOTCONN, WinSock::NotConnected},
    {ESHUTDOWN, WinSock::Shutdown},
    {EPIPE, WinSock::Shutdown},
    {ETIMEDOUT, WinSock::TimedOut},
    {ECONNREFUSED, WinSock::ConnectionRefused},
    {EHOSTDOWN, WinSock::HostDown},
    {EHOSTUNREACH, WinSock::HostUnreachable},
};

}  // namespace

std::string SocketErrorMessage(int32_t Code)
{
    for (const auto& [code, text] : Messages)
        if (code == Code) return text;
    // Code 0 ends here too, as no row has it.
    return "Unknown error";
}

// The number stays in the text even when the message is unknown: 10061 gives "Windows socket
// error: Connection refused (10061)", and 12345 gives "Windows socket error: Unknown error
// (12345)".
std::string SocketErrorText(int32_t Code)
{
    return "Windows socket error: " + SocketErrorMessage(Code) + " (" + std::to_string(Code) + ")";
}

// A result of 0 means "no code", and WinSocketErrorCode tests it as false to go on to its
// fallback, so no row may map to 0. EPIPE, for example, gives 10058.
int32_t WinSockCodeForErrno(int SystemError)
{
    for (const auto& [e, code] : ErrnoCodes)
        if (e == SystemError && SystemError != 0) return code;
    return 0;
}

// Works in two stages: values that name one cause return from the switch without a look at errno,
// the others go on to the errno table and then to a fixed fallback. ConnectionRefusedError with
// EINVAL thus stays 10061, while NetworkError with ECONNRESET becomes 10054. Every path returns a
// nonzero code, which matters because OnError handlers use 0 to say that the error is dealt with.
int32_t WinSocketErrorCode(QAbstractSocket::SocketError Error, int SystemError)
{
    using S = QAbstractSocket;
    switch (Error) {
    // Qt also reports as refused a second connect() that fails with EINVAL, and an attempt
    // that ended without a classified error.
    case S::ConnectionRefusedError: return WinSock::ConnectionRefused;
    // Qt reports an orderly close by the peer with this value too, where no system call failed and
    // errno says nothing.
    case S::RemoteHostClosedError: return WinSock::ConnectionReset;
    case S::HostNotFoundError: return WinSock::HostNotFound;
    case S::SocketAccessError: return WinSock::AccessDenied;
    // Running out of socket descriptors also counts as this error in Qt, so it is reported as
    // 10055 here, not as 10024 from the errno table.
    case S::SocketResourceError: return WinSock::NoBufferSpace;
    case S::SocketTimeoutError: return WinSock::TimedOut;
    case S::DatagramTooLargeError: return WinSock::MessageTooLong;
    case S::AddressInUseError: return WinSock::AddressInUse;
    case S::SocketAddressNotAvailableError: return WinSock::AddressNotAvailable;
    case S::UnsupportedSocketOperationError: return WinSock::AddressFamilyNotSupported;
    case S::TemporaryError: return WinSock::WouldBlock;
    case S::OperationError: return WinSock::InvalidArgument;
    // Besides the network and unfinished-operation errors, Qt's unknown, proxy and TLS errors also
    // leave the switch here.
    default: break;
    }
    // A network error (a failed read; connect's timeout, unreachable host or network, address
    // in use) and the engine's leftover value for a failed write or an unclassified connect
    // failure: errno names the cause.
    if (const int32_t code = WinSockCodeForErrno(SystemError)) return code;
    // Reached only when errno is 0 or has no row: an unfinished operation then gives 10036,
    // anything else 10050.
    return Error == S::UnfinishedSocketOperationError ? WinSock::InProgress : WinSock::NetworkDown;
}

int32_t HostLookupErrorCode(const QHostInfo& Info)
{
    switch (Info.error()) {
    // A lookup can succeed and still bring no address. It counts as 11001, so a caller that gets 0
    // can rely on at least one address to connect to.
    case QHostInfo::NoError: return Info.addresses().isEmpty() ? WinSock::HostNotFound : 0;
    case QHostInfo::HostNotFound: return WinSock::HostNotFound;
    default: return WinSock::TryAgain;
    }
}

// Meant for established connections only: it never returns eeConnect, so a failed attempt needs
// its kind from elsewhere.
TErrorEvent ConnectedErrorKind(QAbstractSocket::SocketError Error)
{
    switch (Error) {
    case QAbstractSocket::NetworkError:
    case QAbstractSocket::SocketTimeoutError: return TErrorEvent::eeReceive;
    // RemoteHostClosedError falls here as well; the peer's close is not told apart from a failed
    // write.
    default: return TErrorEvent::eeSend;
    }
}
