// SPDX-License-Identifier: MIT
// TLS for the socket layer: the configuration every secure connection starts from, the key
// pin of a server (the SHA-256 digest of its SubjectPublicKeyInfo), and the verdict on the
// errors of a handshake. What is decided here are facts (a verdict with its code, the
// server's names, dates and key); the words the user reads are the window's.
//
// A server is trusted when its chain verifies for the host name, or when the errors of its
// chain are only those that a key pinned for its host and port answers and the key matches.
// A pin, once there, must match: a server that shows another key is refused, whatever its
// certificate says, until the user removes the pin.
#pragma once

#include <QList>
#include <QSslConfiguration>
#include <QSslError>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class QSslCertificate;

// Why a secure connection was not made (the code of its "Error" event, kind TlsError).
namespace TlsError {
constexpr int32_t UnknownKey = 1;          // no verified chain, no pin: the user is asked
constexpr int32_t ChangedKey = 2;          // the key differs from the pinned one
constexpr int32_t Expired = 3;             // the certificate's time is over
constexpr int32_t NotYetValid = 4;         // ... or has not begun
constexpr int32_t HostName = 5;            // the certificate is for other names
constexpr int32_t Chain = 6;               // a chain that cannot be used (Detail says why)
constexpr int32_t OldProtocol = 7;         // the server speaks only TLS older than 1.2
constexpr int32_t NotTls = 8;              // what came back was no TLS
constexpr int32_t Timeout = 9;             // the handshake did not finish within the connect timeout
constexpr int32_t Handshake = 10;          // any other failed handshake (Detail says why)
constexpr int32_t Revoked = 11;            // the certificate has been revoked
constexpr int32_t ClosedInHandshake = 12;  // the server closed the connection during the handshake
constexpr int32_t PinConflict = 13;        // two pins for the server's host and port: neither is used
}  // namespace TlsError

// What the client learnt of the server of the latest secure attempt. The names and the
// library's text come from the server: whoever shows them cuts and cleans them.
struct TTlsPeer {
    std::string HostPort;            // the pin's key (TlsPinKey)
    std::string Pin;                 // "sha256/BASE64" of the server's key; empty before its certificate came
    std::string PinnedKey;           // the pin that was held for HostPort at the attempt (may be empty)
    std::vector<std::string> Names;  // the certificate's subject names (UTF-8), as it lists them
    std::string ValidFrom;           // the certificate's validity, "yyyy-MM-dd hh:mm UTC" ("?" unknown)
    std::string ValidTo;
    int ChainLength = 0;             // certificates the server sent
    std::string Protocol;            // "TLS 1.3", once the handshake succeeded
    int32_t Failure = 0;             // a TlsError code; 0 while nothing failed
    std::string Detail;              // the TLS library's words on a Chain or Handshake failure
};

// The verdict on the errors of a handshake.
struct TTlsVerdict {
    int32_t Failure = 0;          // a TlsError code; 0: the connection may go on
    QList<QSslError> Ignore;      // then exactly the errors to hand to ignoreSslErrors
    std::string Detail;           // the library's text of the error that decided, where it says more
};

// The settings of every secure attempt: TLS 1.2 at the least (set here, not left to Qt's
// default), the system's certificate store, the peer verified.
QSslConfiguration TlsClientConfiguration(const QList<QSslCertificate>& ExtraAuthorities);

// The host as pins are keyed: an address in one form whatever its spelling (a dotted address
// as the socket reads it, "127.0.0.1"; an IPv4-mapped IPv6 address as that IPv4 address; an
// IPv6 address compressed, in lower case, "::1"), a name in lower case.
std::string TlsPinHost(const std::string& Host);
// The key of a pin: "host:port", or "address#port" for an IPv6 address, whose colons would
// make the port ambiguous and whose usual brackets would begin a section of the settings file.
std::string TlsPinKey(const std::string& Host, quint16 Port);
// The key of a pin as written in a settings file or given on the command line ("host:port",
// "address#port", or "[address]:port" as older versions wrote it), made TlsPinKey's; empty
// when Text is none of these or its port lies outside 1..65535.
std::string TlsPinKeyText(const std::string& Text);
// Is Pin "sha256/" followed by the base64 of 32 bytes?
bool TlsValidPin(const std::string& Pin);
// "sha256/BASE64" of the certificate's SubjectPublicKeyInfo; empty for a null certificate.
std::string TlsKeyPin(const QSslCertificate& Certificate);
// The digest of a pin as colon-separated hex pairs ("3F:9A:..."); Bytes pairs at most
// (0: all), followed by "…" when cut.
std::string TlsFingerprint(const std::string& Pin, int Bytes = 0);
// The summary of a secure connection that its "Connect" event carries: "TLS 1.3, key 3F:9A:…".
std::string TlsSummary(const TTlsPeer& Peer);
// A short name of a failure for logs and exceptions ("changed key"), with the library's
// text after it where there is one; the window tells the user in its own words.
std::string TlsFailureName(const TTlsPeer& Peer);

// Fills Peer's certificate fields from the chain the server sent (its own certificate first).
void TlsDescribe(const QList<QSslCertificate>& Chain, TTlsPeer& Peer);

// Judges the errors of a handshake (none for one that verified) against Peer's key and pin.
TTlsVerdict TlsJudge(const QList<QSslError>& Errors, const TTlsPeer& Peer);
// The failure of a handshake that ended without a verdict on its certificate, from Qt's
// error text (which carries OpenSSL's reason).
int32_t TlsHandshakeFailure(const QString& QtText);

// The bytes of a record's header that tell TLS from text: its type and its version.
inline constexpr size_t TlsRecordSignatureBytes = 3;
// Do the first bytes of a stream (at least TlsRecordSignatureBytes of them) begin a TLS record
// that a server sends first: a handshake (22) or an alert (21), of version 3.0 to 3.4 (SSL 3
// up to the version field of TLS 1.3)? No text line of the login begins so.
bool LooksLikeTlsRecord(std::string_view Bytes);
