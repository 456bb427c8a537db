// SPDX-License-Identifier: MIT
#include "qnErrorText.h"

#include "qnEvents.h"
#include "qnSocketError.h"
#include "qnTls.h"
#include "qnTrustDialog.h"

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

std::string TlsErrorText(const TTlsPeer& Peer, int TimeoutMs, const std::string& SettingsFile)
{
    static const std::string nothingSent = "; nothing was sent to it";
    std::string text;
    switch (Peer.Failure) {
    case TlsError::UnknownKey:
        text = "The server's certificate is not signed by an authority this computer trusts, and its key is "
               "not one you trusted before" +
               nothingSent;
        break;
    case TlsError::ChangedKey:
        text = "The server's key has changed! This may be an attack: someone between you and the server. "
               "Nothing was sent to it. Trusted key: SHA-256 " +
               TlsFingerprint(Peer.PinnedKey) + "; key shown now: SHA-256 " + TlsFingerprint(Peer.Pin);
        break;
    case TlsError::Expired: text = "The server's certificate expired on " + Peer.ValidTo + nothingSent; break;
    case TlsError::NotYetValid:
        text = "The server's certificate is not valid before " + Peer.ValidFrom + nothingSent;
        break;
    case TlsError::Revoked: text = "The server's certificate has been revoked" + nothingSent; break;
    case TlsError::HostName:
        text = "The server's certificate is for " + TqnTrustDialog::ShownNames(Peer).toStdString() + ", not for " +
               Peer.HostPort + nothingSent;
        break;
    case TlsError::Chain: text = "The server's certificate chain cannot be used (" + Peer.Detail + ")" + nothingSent; break;
    case TlsError::NotTls: text = "the server did not answer with TLS; is this its TLS port?"; break;
    case TlsError::OldProtocol:
        text = "The server only speaks TLS older than 1.2, which this client does not accept";
        break;
    case TlsError::Timeout:
        text = "The TLS handshake did not finish within " + std::to_string(TimeoutMs / 1000) +
               " seconds; nothing was sent to the server";
        break;
    case TlsError::ClosedInHandshake: text = "The server closed the connection during the TLS handshake"; break;
    default: text = "The TLS handshake with the server failed (" + Peer.Detail + ")"; break;
    }
    text += ErrorExplanation(qnErrorKind::TlsError, Peer.Failure);
    if (Peer.Failure == TlsError::ChangedKey)
        text += "\r\n* If the change was expected, remove the line \"" + Peer.HostPort + "=" + Peer.PinnedKey +
                "\" from the section [TrustedKeys] of " + SettingsFile + " and connect again.";
    return text;
}
