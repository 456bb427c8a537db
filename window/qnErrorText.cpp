// SPDX-License-Identifier: MIT
#include "qnErrorText.h"

#include "qnEvents.h"
#include "qnSocketError.h"

std::string ErrorExplanation(const std::string& Kind, int32_t Code)
{
    if (Kind == qnErrorKind::ConnectError) {
        if (Code == WinSock::AddressNotAvailable)
            return "\r\n* Usually means: you typed in an invalid or non-existing Host. It also "
                   "occurs when you change the Host name to a valid one after getting a 11001 "
                   "error: in this case, hit 'connect' once more.";
        if (Code == WinSock::ConnectionRefused)
            return "\r\n* Which usually means: the server is not online (or is too busy).";
        return "\r\n* This error occured while attempting to connect to the server.";
    }
    if (Kind == qnErrorKind::SendError) return "\r\n* This error occured while sending text to the server.";
    if (Kind == qnErrorKind::ReceiveError)
        return "\r\n* This error occured while receiving text from the server.";
    if (Kind == qnErrorKind::DisconnectError)
        return "\r\n* This error occured while disconnecting from the server.";
    if (Kind == qnErrorKind::TlsError)
        return "\r\n* This error occured while making the secure (TLS) connection; nothing was sent to the "
               "server.";
    if (Kind == qnErrorKind::TlsBroken)
        return Code == TlsBreak::Alert
                   ? "\r\n* The secure (TLS) connection to the server broke: the server ended it with the "
                     "alert named above."
                   : "\r\n* The secure (TLS) connection to the server broke: what came from the server "
                     "could not be read as TLS.";
    if (Kind == qnErrorKind::UnknownError)
        return "\r\n* This error does not fit in the categories: Connect, Send, Receive, "
               "Disconnect.";
    return {};
}

std::string UntrappedExplanation(const std::string& Data)
{
    // A socket error's text holds its code in brackets (SocketErrorText): here a failed lookup.
    static const std::string hostNotFound = "(" + std::to_string(WinSock::HostNotFound) + ")";
    return Data.find(hostNotFound) != std::string::npos
               ? "\r\n* Usually means: you typed in an invalid or non-existing Host."
               : "\r\n* Sounds bad :(";
}
