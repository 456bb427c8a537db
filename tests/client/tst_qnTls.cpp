// SPDX-License-Identifier: MIT
// The decisions of the TLS layer on their own, without a handshake: the verdict on a
// handshake's errors against the server's key and its pin, the pin's key as a settings file
// or the command line writes it, and the failure read from the words of a handshake that
// ended early. The handshakes themselves are tst_SecureConnection's.
#include "qnTls.h"

#include <QSslError>
#include <QTest>

#include <algorithm>
#include <string>

Q_DECLARE_METATYPE(std::string)

namespace {

// Two keys as a server shows them; which certificate carries them does not matter here.
const std::string KeyA = "sha256/" + std::string(43, 'A') + "=";
const std::string KeyB = "sha256/" + std::string(43, 'B') + "=";

using TErrors = QList<QSslError::SslError>;

QList<QSslError> Errors(const TErrors& Codes)
{
    QList<QSslError> errors;
    for (const QSslError::SslError c : Codes) errors << QSslError(c);
    return errors;
}

}  // namespace

class TestTls : public QObject {
    Q_OBJECT
private slots:
    void judge_data();
    void judge();
    void pinKeyText_data();
    void pinKeyText();
    void handshakeFailure_data();
    void handshakeFailure();
};

void TestTls::judge_data()
{
    QTest::addColumn<TErrors>("errors");
    QTest::addColumn<std::string>("pin");     // the server's key; empty: no certificate came
    QTest::addColumn<std::string>("pinned");  // the pin held for its host and port
    QTest::addColumn<int>("failure");         // 0: the connection may go on

    const TErrors selfSigned{QSslError::SelfSignedCertificate};
    // A verified chain.
    QTest::newRow("verified, no pin") << TErrors{} << KeyA << std::string() << 0;
    QTest::newRow("verified, its key pinned") << TErrors{} << KeyA << KeyA << 0;
    // A pin, once there, must match: a chain the system trusts does not replace it.
    QTest::newRow("verified, another key pinned") << TErrors{} << KeyB << KeyA << int(TlsError::ChangedKey);
    QTest::newRow("pinned, no certificate came")
        << selfSigned << std::string() << KeyA << int(TlsError::ChangedKey);
    QTest::newRow("another key pinned and expired: the key decides")
        << TErrors{QSslError::CertificateExpired} << KeyB << KeyA << int(TlsError::ChangedKey);

    // An authority the system does not know: the user's pin answers it, and only it.
    QTest::newRow("self-signed, no pin") << selfSigned << KeyA << std::string() << int(TlsError::UnknownKey);
    QTest::newRow("self-signed, its key pinned") << selfSigned << KeyA << KeyA << 0;
    QTest::newRow("every authority error, its key pinned")
        << TErrors{QSslError::SelfSignedCertificateInChain, QSslError::UnableToGetLocalIssuerCertificate,
                   QSslError::UnableToGetIssuerCertificate, QSslError::UnableToVerifyFirstCertificate,
                   QSslError::CertificateUntrusted}
        << KeyA << KeyA << 0;
    QTest::newRow("self-signed for other names, its key pinned")
        << TErrors{QSslError::SelfSignedCertificate, QSslError::HostNameMismatch} << KeyA << KeyA
        << int(TlsError::HostName);
    QTest::newRow("self-signed and expired, its key pinned")
        << TErrors{QSslError::SelfSignedCertificate, QSslError::CertificateExpired} << KeyA << KeyA
        << int(TlsError::Expired);
    QTest::newRow("self-signed, unusable for a server, its key pinned")
        << TErrors{QSslError::SelfSignedCertificate, QSslError::InvalidPurpose} << KeyA << KeyA
        << int(TlsError::Chain);

    // The certificate's own faults, whichever order the library lists them in.
    QTest::newRow("not yet valid") << TErrors{QSslError::CertificateNotYetValid} << KeyA << std::string()
                                   << int(TlsError::NotYetValid);
    QTest::newRow("other names, then expired")
        << TErrors{QSslError::HostNameMismatch, QSslError::CertificateExpired} << KeyA << std::string()
        << int(TlsError::Expired);
    QTest::newRow("expired and not yet valid")
        << TErrors{QSslError::CertificateNotYetValid, QSslError::CertificateExpired} << KeyA << std::string()
        << int(TlsError::Expired);
    QTest::newRow("revoked, its key pinned")
        << TErrors{QSslError::CertificateRevoked} << KeyA << KeyA << int(TlsError::Revoked);
    QTest::newRow("revoked and for other names")
        << TErrors{QSslError::HostNameMismatch, QSslError::CertificateRevoked} << KeyA << std::string()
        << int(TlsError::Revoked);
    QTest::newRow("a bad signature") << TErrors{QSslError::CertificateSignatureFailed} << KeyA
                                     << std::string() << int(TlsError::Chain);
    QTest::newRow("a bad signature behind an authority error")
        << TErrors{QSslError::UnableToGetLocalIssuerCertificate, QSslError::CertificateSignatureFailed}
        << KeyA << std::string() << int(TlsError::Chain);
}

void TestTls::judge()
{
    QFETCH(TErrors, errors);
    QFETCH(std::string, pin);
    QFETCH(std::string, pinned);
    QFETCH(int, failure);
    TTlsPeer peer;
    peer.Pin = pin;
    peer.PinnedKey = pinned;
    const QList<QSslError> given = Errors(errors);
    const TTlsVerdict v = TlsJudge(given, peer);
    QCOMPARE(int(v.Failure), failure);
    // Errors are ignored only on the way in, and then exactly those of this handshake.
    QCOMPARE(v.Ignore, failure == 0 ? given : QList<QSslError>());
    // The library's words say why a chain cannot be used: those of the error that decided.
    if (failure == TlsError::Chain) {
        const auto decided = std::find_if(given.begin(), given.end(), [](const QSslError& e) {
            return e.error() == QSslError::InvalidPurpose ||
                   e.error() == QSslError::CertificateSignatureFailed;
        });
        QCOMPARE(v.Detail, decided->errorString().toStdString());
        QVERIFY(!v.Detail.empty());
    } else {
        QCOMPARE(v.Detail, std::string());
    }
}

void TestTls::pinKeyText_data()
{
    QTest::addColumn<std::string>("text");
    QTest::addColumn<std::string>("key");  // empty: not a pin's key

    // Names and IPv4 addresses: "host:port", the host as the socket reads it.
    QTest::newRow("name") << std::string("chat.example:6667") << std::string("chat.example:6667");
    QTest::newRow("name in capitals") << std::string("Chat.EXAMPLE:7") << std::string("chat.example:7");
    QTest::newRow("dotted address with leading zeros")
        << std::string("127.000.000.001:7") << std::string("127.0.0.1:7");
    QTest::newRow("dotted address in hex") << std::string("0x7f.0.0.1:7") << std::string("127.0.0.1:7");
    QTest::newRow("port with leading zeros") << std::string("h:00007") << std::string("h:7");
    QTest::newRow("highest port") << std::string("h:65535") << std::string("h:65535");

    // IPv6: "address#port", from that form or the bracketed one of older versions.
    QTest::newRow("IPv6, its own form") << std::string("::1#7") << std::string("::1#7");
    QTest::newRow("IPv6, bracketed") << std::string("[::1]:7") << std::string("::1#7");
    QTest::newRow("IPv6, long and in capitals") << std::string("[0:0:0:0:0:0:0:1]:7") << std::string("::1#7");
    QTest::newRow("IPv6 in capitals") << std::string("FE80::A#7") << std::string("fe80::a#7");
    QTest::newRow("IPv4-mapped, bracketed")
        << std::string("[::ffff:127.0.0.1]:7") << std::string("127.0.0.1:7");
    QTest::newRow("IPv4-mapped, its own form")
        << std::string("::FFFF:7F00:1#7") << std::string("127.0.0.1:7");

    // Nothing a pin could be kept under.
    QTest::newRow("empty") << std::string() << std::string();
    QTest::newRow("no port") << std::string("chat.example") << std::string();
    QTest::newRow("empty port") << std::string("chat.example:") << std::string();
    QTest::newRow("no host") << std::string(":7") << std::string();
    QTest::newRow("port 0") << std::string("h:0") << std::string();
    QTest::newRow("port above 65535") << std::string("h:65536") << std::string();
    QTest::newRow("port of six digits") << std::string("h:000007") << std::string();
    QTest::newRow("signed port") << std::string("h:+7") << std::string();
    QTest::newRow("port with a space") << std::string("h: 7") << std::string();
    QTest::newRow("port and more") << std::string("h:7x") << std::string();
    QTest::newRow("IPv6 without its form") << std::string("::1:7") << std::string();
    QTest::newRow("two ports") << std::string("h:7:8") << std::string();
    QTest::newRow("name with the IPv6 form") << std::string("h#7") << std::string();
    QTest::newRow("bracket not closed") << std::string("[::1:7") << std::string();
    QTest::newRow("bracketed, no port") << std::string("[::1]") << std::string();
    QTest::newRow("bracketed, no colon") << std::string("[::1]7") << std::string();
    QTest::newRow("bracketed, empty port") << std::string("[::1]:") << std::string();
    QTest::newRow("empty brackets") << std::string("[]:7") << std::string();
}

void TestTls::pinKeyText()
{
    QFETCH(std::string, text);
    QFETCH(std::string, key);
    QCOMPARE(TlsPinKeyText(text), key);
    // A key read back is the same key: a save writes what a start read.
    if (!key.empty()) QCOMPARE(TlsPinKeyText(key), key);
}

void TestTls::handshakeFailure_data()
{
    QTest::addColumn<QString>("text");  // Qt's words, with OpenSSL's reason in them
    QTest::addColumn<int>("failure");

    const QString prefix = QStringLiteral("Error during SSL handshake: error:0A00010B:SSL routines::");
    // Something that speaks no TLS answered.
    QTest::newRow("wrong version number") << prefix + "wrong version number" << int(TlsError::NotTls);
    QTest::newRow("packet length too long") << prefix + "packet length too long" << int(TlsError::NotTls);
    QTest::newRow("unknown protocol") << prefix + "unknown protocol" << int(TlsError::NotTls);
    QTest::newRow("an HTTP server") << prefix + "http request" << int(TlsError::NotTls);
    QTest::newRow("record layer failure") << prefix + "record layer failure" << int(TlsError::NotTls);
    QTest::newRow("in capitals") << QStringLiteral("WRONG VERSION NUMBER") << int(TlsError::NotTls);
    // A server of TLS older than 1.2.
    QTest::newRow("unsupported protocol") << prefix + "unsupported protocol" << int(TlsError::OldProtocol);
    QTest::newRow("the server's alert")
        << prefix + "tlsv1 alert protocol version" << int(TlsError::OldProtocol);
    QTest::newRow("no protocols available")
        << prefix + "no protocols available" << int(TlsError::OldProtocol);
    QTest::newRow("version too low") << prefix + "version too low" << int(TlsError::OldProtocol);
    // Words of both kinds: no TLS at all says more.
    QTest::newRow("both") << prefix + "unsupported protocol; wrong version number" << int(TlsError::NotTls);
    // Anything else.
    QTest::newRow("handshake failure alert")
        << prefix + "sslv3 alert handshake failure" << int(TlsError::Handshake);
    QTest::newRow("no words") << QString() << int(TlsError::Handshake);
    QTest::newRow("words without a protocol") << QStringLiteral("protocol") << int(TlsError::Handshake);
}

void TestTls::handshakeFailure()
{
    QFETCH(QString, text);
    QFETCH(int, failure);
    QCOMPARE(int(TlsHandshakeFailure(text)), failure);
}

QTEST_GUILESS_MAIN(TestTls)
#include "tst_qnTls.moc"
