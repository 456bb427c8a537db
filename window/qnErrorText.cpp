// SPDX-License-Identifier: MIT
#include "qnErrorText.h"

#include "qnEvents.h"
#include "qnSocketError.h"
#include "qnTls.h"
#include "qnTrustDialog.h"
#include "qnTrustedKeys.h"

// Kind is compared first, and Code is looked at only for ConnectError, TlsBroken and LoginError;
// for the other kinds it changes nothing. Each test returns at once, so the result can be appended
// to an error's text as it is.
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
    // Every code but TlsBreak::Alert gets the second text, so a further kind of break would be
    // told as unreadable TLS until it has a test of its own.
    if (Kind == qnErrorKind::TlsBroken)
        return Code == TlsBreak::Alert
                   ? "\r\n* The secure (TLS) connection to the server broke: the server ended it with the "
                     "alert named above."
                   : "\r\n* The secure (TLS) connection to the server broke: what came from the server "
                     "could not be read as TLS.";
    if (Kind == qnErrorKind::LoginError)
        return Code == LoginFailure::TlsSpoken
                   ? "\r\n* Tick \"secure (TLS)\" in the login panel and connect again."
                   : "\r\n* The server may speak another protocol on this port, or TLS: for a secure port, "
                     "tick \"secure (TLS)\" in the login panel and connect again.";
    if (Kind == qnErrorKind::UnknownError)
        return "\r\n* This error does not fit in the categories: Connect, Send, Receive, "
               "Disconnect.";
    // A kind with no test above adds nothing to the display. UnknownError is not such a case: it
    // has a text of its own.
    return {};
}

std::string UntrappedExplanation(const std::string& Data)
{
    // A socket error's text holds its code in brackets (SocketErrorText): here a failed lookup.
    static const std::string hostNotFound = "(" + std::to_string(WinSock::HostNotFound) + ")";
    // The brackets belong to the searched text, so the same digits standing elsewhere, as a port
    // number for example, do not count as a failed lookup.
    return Data.find(hostNotFound) != std::string::npos
               ? "\r\n* Usually means: you typed in an invalid or non-existing Host."
               : "\r\n* Sounds bad :(";
}

namespace {

// Path as a shell reads it: quoted where it holds more than plain characters.
std::string ShellWord(const std::string& Path)
{
    // The list holds characters a shell takes literally here; a space, a $ or a byte outside ASCII
    // leads to quoting. An empty path is not plain either: it becomes '' and so stays a word of
    // the command.
    const bool plain = !Path.empty() && Path.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                                "0123456789/._-+:@%,") == std::string::npos;
    if (plain) return Path;
    std::string out = "'";
    // Nothing can be escaped inside single quotes, so a quote in the path closes the string, adds
    // \' and opens it again: it's.ini becomes 'it'\''s.ini'.
    for (const char c : Path) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace

// Peer.Failure picks the sentence, then the common TLS explanation follows, and for ChangedKey and
// PinConflict the steps that end the refusal come last. Context.ConflictLines is read for
// PinConflict only.
std::string TlsErrorText(const TTlsPeer& Peer, const TTlsTextContext& Context)
{
    std::string text;
    switch (Peer.Failure) {
    case TlsError::UnknownKey:
        text = "The server's certificate is not signed by an authority this computer trusts, and its key is "
               "not one you trusted before.";
        break;
    case TlsError::ChangedKey:
        text = "The server's key has changed! This may be an attack: someone between you and the server.";
        break;
    case TlsError::Expired: text = "The server's certificate expired on " + Peer.ValidTo + "."; break;
    case TlsError::NotYetValid: text = "The server's certificate is not valid before " + Peer.ValidFrom + "."; break;
    case TlsError::Revoked: text = "The server's certificate has been revoked."; break;
    case TlsError::HostName:
        text = "The server's certificate is for " + TqnTrustDialog::ShownNames(Peer).toStdString() + ", not for " +
               Peer.HostPort + ".";
        break;
    case TlsError::Chain:
        // A ChainLength of 0 leaves the count out: 3 gives "chain of 3 certificates could not be
        // used", 0 gives "chain could not be used".
        text = "The server's certificate chain" +
               (Peer.ChainLength > 0 ? " of " + std::to_string(Peer.ChainLength) + " certificates" : std::string()) +
               " could not be used (" + Peer.Detail + ").";
        break;
    case TlsError::NotTls: text = "the server did not answer with TLS; is this its TLS port?"; break;
    case TlsError::OldProtocol:
        text = "The server only speaks TLS older than 1.2, which this client does not accept.";
        break;
    case TlsError::Timeout:
        // Whole seconds only, as the division drops the rest: 15000 ms reads as 15, 2500 ms as 2.
        text = "The TLS handshake did not finish within " + std::to_string(Context.TimeoutMs / 1000) + " seconds.";
        break;
    case TlsError::ClosedInHandshake: text = "The server closed the connection during the TLS handshake."; break;
    case TlsError::PinConflict: {
        text = "The section [TrustedKeys] of " + Context.SettingsFile + " pins " + Peer.HostPort + " twice:";
        for (const std::string& line : Context.ConflictLines) text += " \"" + line + "\"";
        text += "; neither is used.";
        break;
    }
    default: text = "The TLS handshake with the server failed (" + Peer.Detail + ")."; break;
    }
    // The TlsError kind ignores the code passed with it, so every failure gets the same line
    // saying that nothing was sent to the server.
    text += ErrorExplanation(qnErrorKind::TlsError, Peer.Failure);
    if (Peer.Failure == TlsError::ChangedKey) {
        // The keys in the form of the file's line, each on a line of its own.
        text += "\r\n* Trusted key: " + Peer.PinnedKey + "\r\n* Key shown now: " + Peer.Pin +
                "\r\n* If the change was expected, forget the trusted key with the command \"" + Context.Program +
                " --settings " + ShellWord(Context.SettingsFile) + " --forget-key " + Peer.HostPort +
                "\" (or remove the line \"" + Peer.HostPort + "=" + Peer.PinnedKey +
                "\" from the section [TrustedKeys] of that file), then connect again.";
    } else if (Peer.Failure == TlsError::PinConflict) {
        text += "\r\n* Remove the line that is wrong, then connect again.";
    }
    return text;
}

// Meant for a line already known to pin nothing; that is not tested again here. An empty HostPort
// puts the blame on the key, so a line whose value is wrong as well is told only about its key.
std::string UnusablePinText(const qnTrustedKeys::TLine& Line, const std::string& SettingsFile)
{
    return "The line \"" + Line.Text() + "\" of the section [TrustedKeys] of " + SettingsFile +
           " is kept as it stands but pins nothing: " +
           (Line.HostPort.empty() ? "its key is not host:port (address#port for an IPv6 address)."
                                  : "its value is not sha256/ followed by the base64 of 32 bytes.");
}
