// SPDX-License-Identifier: MIT
#include "qnTls.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QHostAddress>
#include <QSslCertificate>
#include <QSslKey>

#include <algorithm>

namespace {

constexpr const char* PinPrefix = "sha256/";
// A certificate's names come from the server: the dialog shows a few, each cut, so that a
// certificate with thousands of long names cannot fill the screen.
constexpr int MaxShownNames = 8;
constexpr qsizetype MaxShownNameChars = 80;

// Errors of the chain's authority: what a key the user trusted answers.
bool IsAuthorityError(QSslError::SslError E)
{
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

std::string Shown(const QString& Text)
{
    QString t = Text.left(MaxShownNameChars);
    for (QChar& c : t)
        if (!c.isPrint()) c = QLatin1Char('?');
    return t.toStdString();
}

std::string UtcText(const QDateTime& Time)
{
    return Time.isValid() ? Time.toUTC().toString(QStringLiteral("yyyy-MM-dd hh:mm")).toStdString() + " UTC"
                          : std::string("?");
}

QByteArray PinDigest(const std::string& Pin)
{
    if (Pin.rfind(PinPrefix, 0) != 0) return {};
    return QByteArray::fromBase64(
        QByteArray::fromStdString(Pin.substr(std::char_traits<char>::length(PinPrefix))));
}

constexpr const char* NothingSent = "; nothing was sent to it";

}  // namespace

QSslConfiguration TlsClientConfiguration(const QList<QSslCertificate>& ExtraAuthorities)
{
    // The default configuration reads the system's certificate store.
    QSslConfiguration c = QSslConfiguration::defaultConfiguration();
    c.setProtocol(QSsl::TlsV1_2OrLater);
    c.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!ExtraAuthorities.isEmpty()) c.addCaCertificates(ExtraAuthorities);
    return c;
}

std::string TlsPinKey(const std::string& Host, quint16 Port)
{
    std::string h = TlsPinKeyText(Host);
    if (h.find(':') != std::string::npos) h = "[" + h + "]";
    return h + ":" + std::to_string(Port);
}

std::string TlsPinKeyText(const std::string& Text)
{
    std::string h = Text;
    std::transform(h.begin(), h.end(), h.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    return h;
}

bool TlsValidPin(const std::string& Pin)
{
    constexpr qsizetype Sha256Bytes = 32;
    const auto decoded = QByteArray::fromBase64Encoding(
        QByteArray::fromStdString(Pin.rfind(PinPrefix, 0) == 0
                                      ? Pin.substr(std::char_traits<char>::length(PinPrefix))
                                      : std::string()),
        QByteArray::AbortOnBase64DecodingErrors);
    return decoded && decoded.decoded.size() == Sha256Bytes;
}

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

void TlsDescribe(const QSslCertificate& Certificate, TTlsPeer& Peer)
{
    Peer.Pin = TlsKeyPin(Certificate);
    Peer.Fingerprint = TlsFingerprint(Peer.Pin);
    QStringList names;
    const auto alt = Certificate.subjectAlternativeNames();
    for (auto it = alt.cbegin(); it != alt.cend(); ++it)
        if (it.key() == QSsl::DnsEntry || it.key() == QSsl::IpAddressEntry) names << it.value();
    if (names.isEmpty()) names = Certificate.subjectInfo(QSslCertificate::CommonName);
    std::string shown;
    for (qsizetype i = 0; i < names.size() && i < MaxShownNames; ++i)
        shown += (i ? ", " : "") + Shown(names[i]);
    if (names.size() > MaxShownNames) shown += ", \u2026";
    Peer.Names = shown.empty() ? "(none)" : shown;
    Peer.ValidFrom = UtcText(Certificate.effectiveDate());
    Peer.ValidTo = UtcText(Certificate.expiryDate());
}

bool TlsJudge(const QList<QSslError>& Errors, TTlsPeer& Peer, QList<QSslError>& Ignore)
{
    Ignore.clear();
    const auto fail = [&Peer](int32_t Code, std::string Text) {
        Peer.Failure = Code;
        Peer.FailureText = std::move(Text);
        return false;
    };
    if (!Peer.PinnedKey.empty() && Peer.Pin != Peer.PinnedKey)
        return fail(TlsError::ChangedKey,
                    "The server's key has changed! This may be an attack: someone between "
                    "you and the server. Nothing was sent to it. Trusted key: SHA-256 " +
                        TlsFingerprint(Peer.PinnedKey) + "; key shown now: SHA-256 " + Peer.Fingerprint);
    if (Has(Errors, QSslError::CertificateExpired))
        return fail(TlsError::Expired, "The server's certificate expired on " + Peer.ValidTo + NothingSent);
    if (Has(Errors, QSslError::CertificateNotYetValid))
        return fail(TlsError::NotYetValid,
                    "The server's certificate is not valid before " + Peer.ValidFrom + NothingSent);
    if (Has(Errors, QSslError::CertificateRevoked))
        return fail(TlsError::Chain, "The server's certificate has been revoked" + std::string(NothingSent));
    if (Has(Errors, QSslError::HostNameMismatch))
        return fail(TlsError::HostName, "The server's certificate is for " + Peer.Names + ", not for " +
                                            Peer.HostPort + NothingSent);
    for (const QSslError& e : Errors)
        if (!IsAuthorityError(e.error()))
            return fail(TlsError::Chain, "The server's certificate chain cannot be used (" +
                                             e.errorString().toStdString() + ")" + NothingSent);
    if (Peer.PinnedKey.empty())
        return fail(TlsError::UnknownKey,
                    "The server's certificate is not signed by an authority this computer "
                    "trusts, and its key is not one you trusted before" +
                        std::string(NothingSent));
    // Only the authority is unknown, and the key is the one the user trusted for this server.
    Ignore = Errors;
    return true;
}

void TlsHandshakeFailed(const QString& QtText, TTlsPeer& Peer)
{
    if (Peer.Failure != 0) return;  // the verdict on the certificate came first
    const QString t = QtText.toLower();
    const auto any = [&t](std::initializer_list<const char*> Needles) {
        return std::any_of(Needles.begin(), Needles.end(),
                           [&t](const char* n) { return t.contains(QLatin1String(n)); });
    };
    if (any({"wrong version number", "packet length too long", "unknown protocol", "http request",
             "record layer failure"})) {
        Peer.Failure = TlsError::NotTls;
        Peer.FailureText = "the server did not answer with TLS; is this its TLS port?";
    } else if (any({"unsupported protocol", "protocol version", "no protocols available",
                    "version too low"})) {
        Peer.Failure = TlsError::OldProtocol;
        Peer.FailureText = "The server only speaks TLS older than 1.2, which this client does not accept";
    } else {
        Peer.Failure = TlsError::Handshake;
        Peer.FailureText = "The TLS handshake with the server failed (" + QtText.toStdString() + ")";
    }
}

bool TlsCheckPin(TTlsPeer& Peer)
{
    QList<QSslError> none;
    if (Peer.PinnedKey.empty() || Peer.Pin == Peer.PinnedKey) return true;
    return TlsJudge({}, Peer, none);
}

void TlsTimedOut(int TimeoutMs, TTlsPeer& Peer)
{
    Peer.Failure = TlsError::Timeout;
    Peer.FailureText = "The TLS handshake did not finish within " + std::to_string(TimeoutMs / 1000) +
                       " seconds; nothing was sent to the server";
}
