// SPDX-License-Identifier: MIT
// What crosses from the connection client to its owner: the names of the events the client
// delivers, the kinds of its errors (LastErrorKind, and the start of an "Error" event's data),
// and the typed events of the logged-in protocol. The names stay texts, as the owner's callback
// receives them; each is spelled here only.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace qnEvent {
inline constexpr const char* Lookup = "Lookup";          // a host name is being looked up
inline constexpr const char* Connecting = "Connecting";  // the TCP connection is being made
// Connected; the login begins. The data is empty for a plain connection; for a secure one it
// says how it is secured, the protocol and the first bytes of the key: "TLS 1.3, key 3F:9A:…"
// (TlsSummary).
inline constexpr const char* Connect = "Connect";
inline constexpr const char* Login = "Login";  // the login conversation is done
inline constexpr const char* Read = "Read";    // one received line, without its break
inline constexpr const char* Write = "Write";  // one line sent, without its CR
// The connection has ended. When the server ended it before the login was done, the data is
// the last non-blank line it sent during the login, as received (why it refused); else empty.
inline constexpr const char* Disconnect = "Disconnect";
inline constexpr const char* Error = "Error";  // "<kind> - <message>"
// Not posted by the client: the window's name for a socket exception that reached the
// application's hook, shown like an event.
inline constexpr const char* Untrapped = "EXP_UNTRAPPED";
}  // namespace qnEvent

// The login conversation's keywords, compared exactly: the server's two prompts, the keyword of
// its list of granted protocols and the marker that ends the conversation.
namespace qnLogin {
inline constexpr const char* LoginPrompt = "send login:";
inline constexpr const char* PasswordPrompt = "send password:";
inline constexpr const char* ProtocolsKeyword = "protocols:";
inline constexpr const char* DoneMarker = ":)";
// The protocol a login needs to chat with its bots (compared ASCII case-insensitively).
inline constexpr const char* UserProtocol = "user";
}  // namespace qnLogin

// What the server says once the login is done, as the logged-in handler (TqnClientSession)
// understands it. Delivered to the owner's OnSession in order with the named events, after the
// "Read" of the line it came from; a request of the server has been carried out by then.
struct TqnSessionEvent {
    enum class TKind {
        Granted,       // the login is done and the server grants the user protocol
        NotGranted,    // the login is done without it: the client has disconnected
        BotCame,       // Bot is online
        BotLeft,       // Bot went offline
        BotSays,       // Bot says Text
        ServerNotice,  // the server says Text
        ServerError,   // the server reports the error Text
        // The server asked the client to log off and come back: the connection is being
        // closed, and the first try comes after Delay seconds (as the scheduler keeps it) to
        // Host:Port; Login is the login name it will use when the server named one, else empty.
        Moving,
        LoggedOff,  // the server asked the client to log off: the connection is being closed
    };
    TKind Kind = TKind::ServerNotice;
    std::string Bot;   // the name as the server announced it, byte for byte
    std::string Text;  // as received, untrimmed; for Moving, the request until it is carried out
    int32_t Delay = 0;
    std::string Host;
    int32_t Port = 0;
    std::string Login;

    static TqnSessionEvent Of(TKind Kind, std::string Bot = {}, std::string Text = {})
    {
        TqnSessionEvent e;
        e.Kind = Kind;
        e.Bot = std::move(Bot);
        e.Text = std::move(Text);
        return e;
    }
    static TqnSessionEvent BotCameOnline(std::string Name) { return Of(TKind::BotCame, std::move(Name)); }
    static TqnSessionEvent BotWentOffline(std::string Name) { return Of(TKind::BotLeft, std::move(Name)); }
    static TqnSessionEvent BotLine(std::string Name, std::string Said)
    {
        return Of(TKind::BotSays, std::move(Name), std::move(Said));
    }
    static TqnSessionEvent Notice(std::string Said) { return Of(TKind::ServerNotice, {}, std::move(Said)); }
    static TqnSessionEvent Error(std::string Said) { return Of(TKind::ServerError, {}, std::move(Said)); }
    // A move as carried out: what the client now keeps.
    static TqnSessionEvent Moved(int32_t Delay, std::string Host, int32_t Port, std::string Login)
    {
        TqnSessionEvent e = Of(TKind::Moving);
        e.Delay = Delay;
        e.Host = std::move(Host);
        e.Port = Port;
        e.Login = std::move(Login);
        return e;
    }
};

namespace qnErrorKind {
inline constexpr const char* SendError = "SendError";
inline constexpr const char* ReceiveError = "ReceiveError";
inline constexpr const char* ConnectError = "ConnectError";  // also a Connect that could not start
inline constexpr const char* DisconnectError = "DisconnectError";
inline constexpr const char* UnknownError = "UnknownError";
// A secure connection was not made; the code is a TlsError (qnTls.h), the message a sentence.
inline constexpr const char* TlsError = "TlsError";
// A secure connection broke after its handshake; the code is a TlsBreak (qnSocketError.h), the
// message the TLS library's reason (for an alert, the alert's text).
inline constexpr const char* TlsBroken = "TlsBroken";
// A login that could not go on; the code is a LoginFailure, the message a sentence. Where the
// client ends it (NoPrompt, TlsSpoken) the connection closes after it and no try follows.
inline constexpr const char* LoginError = "LoginError";
// The owner ended a connection whose way the network took; code 0, the message says why.
inline constexpr const char* NetworkLost = "NetworkLost";
}  // namespace qnErrorKind

namespace LoginFailure {
// The server asked for no login (no prompt, no end of the login) within the connect timeout of
// the connection: a server of another protocol, or one that speaks TLS and waits for the client.
inline constexpr int32_t NoPrompt = 1;
// The server's first bytes on a plain connection are a TLS record: it speaks TLS on that port.
inline constexpr int32_t TlsSpoken = 2;
// The server closed a plain connection before it sent anything, as a TLS server does that
// waited for the client's hello. Reported before the "Disconnect"; the scheduler goes on as
// after any end of a connection without data.
inline constexpr int32_t ClosedUnasked = 3;
}  // namespace LoginFailure
