// SPDX-License-Identifier: MIT
#include "qnTls.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QHostAddress>
#include <QSslCertificate>
#include <QSslKey>

#include "untCalc1.h"

#include <algorithm>
#include <array>

namespace {

// Builds the settings of a secure connection, derives and compares the pins of server keys, and
// turns the outcome of a handshake into a TlsError code. A host and port, or a key in text form,
// pass through TlsPinHost and TlsPinKey, so that different spellings of one server meet in one
// key. The server's chain goes through TlsDescribe into a TTlsPeer; TlsJudge then weighs Qt's
// errors against that peer's Pin and PinnedKey, so both must be set before it runs. Nothing is
// kept between calls: the shared state is the caller's TTlsPeer.
constexpr const char* PinPrefix = "sha256/";

// Errors of the chain's authority: what a key the user trusted answers.
bool IsAuthorityError(QSslError::SslError E)
{
    // TlsJudge lets a matching pin override these errors only; a code added here becomes one that
    // a pinned key excuses.
    switch (E) {
    case QSslError::SelfSignedCertificate:
    case QSslError::SelfSignedCertificateInChain:
    case QSslError::UnableToGetLocalIssuerCertificate:
    case QSslError::UnableToGetIssuerCertificate:
    case QSslError::UnableToVerifyFirstCertificate:
    case QSslError::CertificateUntrusted: return true;
    default: return false;
    }
}

bool Has(const QList<QSslError>& Errors, QSslError::SslError E)
{
    return std::any_of(Errors.begin(), Errors.end(), [E](const QSslError& x) { return x.error() == E; });
}

std::string UtcText(const QDateTime& Time)
{
    return Time.isValid() ? Time.toUTC().toString(QStringLiteral("yyyy-MM-dd hh:mm")).toStdString() + " UTC"
                          : std::string("?");
}

QByteArray PinDigest(const std::string& Pin)
{
    // An empty result stands for a text without the prefix, which TlsFingerprint shows as "?".
    // Decoding here skips invalid characters; the strict check is TlsValidPin's.
    if (Pin.rfind(PinPrefix, 0) != 0) return {};
    return QByteArray::fromBase64(
        QByteArray::fromStdString(Pin.substr(std::char_traits<char>::length(PinPrefix))));
}

}  // namespace

QSslConfiguration TlsClientConfiguration(const QList<QSslCertificate>& ExtraAuthorities)
{
    // The default configuration reads the system's certificate store.
    QSslConfiguration c = QSslConfiguration::defaultConfiguration();
    c.setProtocol(QSsl::TlsV1_2OrLater);
    c.setPeerVerifyMode(QSslSocket::VerifyPeer);
    // Added to the authorities already in this copy, not put in their place, so servers known to
    // the system still verify.
    if (!ExtraAuthorities.isEmpty()) c.addCaCertificates(ExtraAuthorities);
    return c;
}

std::string TlsPinHost(const std::string& Host)
{
    // The address the socket connects to, as it reads the host: a dotted address by the text
    // helpers' fields ("127.000.000.001", "0x7f.0.0.1"), another literal as Qt reads it.
    std::array<int, 4> f{};
    if (IPAddressFields(Host, f))
        return std::to_string(f[0]) + "." + std::to_string(f[1]) + "." + std::to_string(f[2]) + "." +
               std::to_string(f[3]);
    QHostAddress address;
    if (address.setAddress(QString::fromLocal8Bit(Host.data(), static_cast<qsizetype>(Host.size())))) {
        bool v4 = false;
        const quint32 ip4 = address.toIPv4Address(&v4);  // an IPv4-mapped IPv6 address too
        return (v4 ? QHostAddress(ip4) : address).toString().toLower().toStdString();
    }
    return LowerCaseAscii(Host);
}

std::string TlsPinKey(const std::string& Host, quint16 Port)
{
    const std::string h = TlsPinHost(Host);
    // A line that begins with "[" would be a section of the settings file.
    return h + (h.find(':') != std::string::npos ? "#" : ":") + std::to_string(Port);
}

// Splits the text into host and port by the first form that fits, then has TlsPinKey rebuild it.
// The forms are tried in the order bracket, "#", ":", because an IPv6 address holds colons itself
// and would be cut wrongly by the last one.
std::string TlsPinKeyText(const std::string& Text)
{
    std::string host;
    std::string port;
    size_t cut = std::string::npos;
    if (!Text.empty() && Text[0] == '[') {  // "[::1]:7", as an older version wrote it
        const size_t close = Text.find(']');
        // For "[::1]:7" close is 4: the host is the 3 characters from index 1, the port starts at
        // index 6. Text that ends at the bracket has no port and is refused.
        if (close == std::string::npos || close + 1 >= Text.size() || Text[close + 1] != ':') return {};
        host = Text.substr(1, close - 1);
        port = Text.substr(close + 2);
    } else if ((cut = Text.rfind('#')) != std::string::npos) {  // "::1#7"
        host = Text.substr(0, cut);
        port = Text.substr(cut + 1);
        // "#" belongs to IPv6 addresses alone, so "name#7" is refused rather than read as
        // "name:7".
        if (host.find(':') == std::string::npos) return {};
    } else if ((cut = Text.rfind(':')) != std::string::npos) {  // "name:7", "127.0.0.1:7"
        host = Text.substr(0, cut);
        port = Text.substr(cut + 1);
        if (host.find(':') != std::string::npos) return {};  // an IPv6 address without its form
    }
    // Five digits at most keep std::stoi from overflowing, and digits only keep it from throwing
    // or taking a sign; 99999 still gets through and falls to the range check below.
    if (host.empty() || port.empty() || port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return {};
    const int p = std::stoi(port);
    if (p < 1 || p > 65535) return {};
    // The port is written anew from its number, so "Name:007" becomes "name:7".
    return TlsPinKey(host, static_cast<quint16>(p));
}

bool TlsValidPin(const std::string& Pin)
{
    constexpr qsizetype Sha256Bytes = 32;
    // Strict decoding, so a stray character fails the pin instead of being skipped. A text without
    // the prefix is decoded as an empty one, which can never give 32 bytes.
    const auto decoded = QByteArray::fromBase64Encoding(
        QByteArray::fromStdString(Pin.rfind(PinPrefix, 0) == 0
                                      ? Pin.substr(std::char_traits<char>::length(PinPrefix))
                                      : std::string()),
        QByteArray::AbortOnBase64DecodingErrors);
    return decoded && decoded.decoded.size() == Sha256Bytes;
}

// The digest covers the key, not the certificate, so a certificate renewed with the same key keeps
// its pin.
std::string TlsKeyPin(const QSslCertificate& Certificate)
{
    if (Certificate.isNull()) return {};
    // QSslKey writes a public key as its SubjectPublicKeyInfo.
    const QByteArray spki = Certificate.publicKey().toDer();
    if (spki.isEmpty()) return {};
    return PinPrefix + QCryptographicHash::hash(spki, QCryptographicHash::Sha256).toBase64().toStdString();
}

std::string TlsFingerprint(const std::string& Pin, int Bytes)
{
    const QByteArray digest = PinDigest(Pin);
    if (digest.isEmpty()) return "?";
    // Zero or a negative count means the whole digest, and a count beyond its length is capped.
    // With 32 bytes and a count of 2 the result is two pairs and the ellipsis.
    const qsizetype n = Bytes > 0 ? std::min<qsizetype>(Bytes, digest.size()) : digest.size();
    std::string out = digest.left(n).toHex(':').toUpper().toStdString();
    if (n < digest.size()) out += ":\u2026";
    return out;
}

std::string TlsSummary(const TTlsPeer& Peer)
{
    // Two bytes tell keys apart at a glance; the dialog and the settings file have the rest.
    constexpr int ShortFingerprintBytes = 2;
    return Peer.Protocol + ", key " + TlsFingerprint(Peer.Pin, ShortFingerprintBytes);
}

std::string TlsFailureName(const TTlsPeer& Peer)
{
    std::string name;
    switch (Peer.Failure) {
    case TlsError::UnknownKey: name = "unknown key"; break;
    case TlsError::ChangedKey: name = "changed key"; break;
    case TlsError::Expired: name = "certificate expired"; break;
    case TlsError::NotYetValid: name = "certificate not yet valid"; break;
    case TlsError::HostName: name = "certificate for other names"; break;
    case TlsError::Chain: name = "unusable certificate chain"; break;
    case TlsError::OldProtocol: name = "protocol older than TLS 1.2"; break;
    case TlsError::NotTls: name = "no TLS"; break;
    case TlsError::Timeout: name = "handshake timed out"; break;
    case TlsError::Handshake: name = "handshake failed"; break;
    case TlsError::Revoked: name = "certificate revoked"; break;
    case TlsError::ClosedInHandshake: name = "closed during the handshake"; break;
    case TlsError::PinConflict: name = "two pins for one server"; break;
    default: name = "TLS failure"; break;
    }
    // The number follows the name even for a code the switch doesn't know, so a log still tells
    // which it was.
    name += " (TLS " + std::to_string(Peer.Failure) + ")";
    if (!Peer.Detail.empty()) name += ": " + Peer.Detail;
    return name;
}

void TlsDescribe(const QList<QSslCertificate>& Chain, TTlsPeer& Peer)
{
    Peer.ChainLength = static_cast<int>(Chain.size());
    // An empty chain is described through a null certificate: the pin and names end up empty and
    // both dates "?", so nothing of an earlier attempt stays in these fields.
    const QSslCertificate certificate = Chain.isEmpty() ? QSslCertificate() : Chain.first();
    Peer.Pin = TlsKeyPin(certificate);
    QStringList names;
    const auto alt = certificate.subjectAlternativeNames();
    for (auto it = alt.cbegin(); it != alt.cend(); ++it)
        if (it.key() == QSsl::DnsEntry || it.key() == QSsl::IpAddressEntry) names << it.value();
    // The common name is a fallback, used only when the certificate lists no DNS name or address.
    if (names.isEmpty()) names = certificate.subjectInfo(QSslCertificate::CommonName);
    Peer.Names.clear();
    Peer.Names.reserve(static_cast<size_t>(names.size()));
    for (const QString& n : names) Peer.Names.push_back(n.toStdString());
    Peer.ValidFrom = UtcText(certificate.effectiveDate());
    Peer.ValidTo = UtcText(certificate.expiryDate());
}

// The order of the tests decides which failure is reported when several apply. A self-signed
// certificate for another name, with its pin matching, gives HostName: a pin excuses an unknown
// authority, not a wrong name or date.
TTlsVerdict TlsJudge(const QList<QSslError>& Errors, const TTlsPeer& Peer)
{
    TTlsVerdict v;
    // Ignore stays empty on every failure, so a refused handshake hands no errors to be ignored.
    const auto fail = [&v](int32_t Code, std::string Detail = {}) {
        v.Failure = Code;
        v.Detail = std::move(Detail);
        return v;
    };
    // Comes before the errors are looked at, so a differing key is refused even when its chain
    // verified. An empty Pin differs from a held one too.
    if (!Peer.PinnedKey.empty() && Peer.Pin != Peer.PinnedKey) return fail(TlsError::ChangedKey);
    if (Has(Errors, QSslError::CertificateExpired)) return fail(TlsError::Expired);
    if (Has(Errors, QSslError::CertificateNotYetValid)) return fail(TlsError::NotYetValid);
    if (Has(Errors, QSslError::CertificateRevoked)) return fail(TlsError::Revoked);
    if (Has(Errors, QSslError::HostNameMismatch)) return fail(TlsError::HostName);
    for (const QSslError& e : Errors)
        if (!IsAuthorityError(e.error())) return fail(TlsError::Chain, e.errorString().toStdString());
    if (Errors.isEmpty()) return v;  // a verified chain, and no pin that differs
    if (Peer.PinnedKey.empty()) return fail(TlsError::UnknownKey);
    // Only the authority is unknown, and the key is the one the user trusted for this server.
    v.Ignore = Errors;
    return v;
}

int32_t TlsHandshakeFailure(const QString& QtText)
{
    // The needles below are in lower case, so the text must be as well.
    const QString t = QtText.toLower();
    const auto any = [&t](std::initializer_list<const char*> Needles) {
        return std::any_of(Needles.begin(), Needles.end(),
                           [&t](const char* n) { return t.contains(QLatin1String(n)); });
    };
    // Tested before the version reasons, so a text that matches both groups counts as NotTls.
    if (any({"wrong version number", "packet length too long", "unknown protocol", "http request",
             "record layer failure"}))
        return TlsError::NotTls;
    if (any({"unsupported protocol", "protocol version", "no protocols available", "version too low"}))
        return TlsError::OldProtocol;
    return TlsError::Handshake;
}

bool LooksLikeTlsRecord(std::string_view Bytes)
{
    constexpr unsigned char Alert = 21, Handshake = 22, Major = 3, MaxMinor = 4;
    if (Bytes.size() < TlsRecordSignatureBytes) return false;
    // Without the unsigned cast a byte such as 0xFF could be negative where char is signed, and
    // would pass the MaxMinor test. The bytes 22, 3, 1 are accepted; 22, 3, 5 are not.
    const auto at = [&](size_t i) { return static_cast<unsigned char>(Bytes[i]); };
    return (at(0) == Handshake || at(0) == Alert) && at(1) == Major && at(2) <= MaxMinor;
}
