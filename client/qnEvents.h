// SPDX-License-Identifier: MIT
// The texts that cross from the connection client to its owner: the names of the events the
// client delivers, and the kinds of its errors (LastErrorKind, and the start of an "Error"
// event's data). They stay texts, as the owner's callback receives them; each is spelled
// here only.
#pragma once

namespace qnEvent {
inline constexpr const char* Lookup = "Lookup";          // a host name is being looked up
inline constexpr const char* Connecting = "Connecting";  // the TCP connection is being made
// Connected; the login begins. The data is empty for a plain connection; for a secure one it
// says how it is secured, the protocol and the first bytes of the key: "TLS 1.3, key 3F:9A:…"
// (TlsSummary).
inline constexpr const char* Connect = "Connect";
inline constexpr const char* Login = "Login";            // the login conversation is done
inline constexpr const char* Read = "Read";              // one received line, without its break
inline constexpr const char* Write = "Write";            // one line sent, without its CR
// The connection has ended. When the server ended it before the login was done, the data is
// the last non-blank line it sent during the login, as received (why it refused); else empty.
inline constexpr const char* Disconnect = "Disconnect";
inline constexpr const char* Error = "Error";            // "<kind> - <message>"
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
}  // namespace qnLogin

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
// The owner ended a connection whose way the network took; code 0, the message says why.
inline constexpr const char* NetworkLost = "NetworkLost";
}  // namespace qnErrorKind
