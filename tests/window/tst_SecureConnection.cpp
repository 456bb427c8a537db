// SPDX-License-Identifier: MIT
// Secure connections as a user makes them: the window with "secure (TLS)" ticked, the real
// client and socket, and TLS servers on 127.0.0.1 with certificates made for the run (a test
// authority, self-signed ones, an expired one, one for another name, a second key). The trust
// dialog is answered as a user would, by a click on one of its buttons.
#include "FakeClock.h"
#include "IniFile.h"
#include "TestPeer.h"
#include "TlsFixtures.h"
#include "WindowViews.h"
#include "qnSocket.h"
#include "qnTls.h"
#include "qnTrustDialog.h"
#include "untQnlClientU.h"

#include <QApplication>
#include <QCheckBox>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include <memory>

#include <sys/socket.h>

namespace {

constexpr int WaitMs = 30000;  // generous: CI machines are small and loaded
// The connect timeout of these windows: a handshake that never finishes ends within it.
constexpr int ShortConnectTimeoutMs = 2000;
const QByteArray Password = "Correct-Horse-Battery-7431";

// Answers the trust dialog with a click on Button ("btTrust" or "btRefuse") and keeps its text.
class TrustAnswerer {
public:
    explicit TrustAnswerer(QString Button) : Button_(std::move(Button))
    {
        QObject::connect(&Timer_, &QTimer::timeout, [this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* d = qobject_cast<TqnTrustDialog*>(w);
                if (!d || !d->isVisible() || Seen_.contains(d)) continue;
                Seen_ << d;
                Texts << d->text();
                Titles << d->windowTitle();
                if (auto* b = d->findChild<QPushButton*>(Button_)) b->click();
            }
        });
        Timer_.start(10);
    }
    QStringList Texts;
    QStringList Titles;

private:
    QString Button_;
    QTimer Timer_;
    QList<QWidget*> Seen_;
};

// A relay between client and server that keeps every byte it passes, both ways.
class Relay : public QObject {
public:
    explicit Relay(quint16 Target)
    {
        Server_.listen(QHostAddress::LocalHost, 0);
        connect(&Server_, &QTcpServer::newConnection, this, [this, Target] {
            while (QTcpSocket* in = Server_.nextPendingConnection()) {
                in->setParent(this);
                auto* out = new QTcpSocket(this);
                out->connectToHost(QHostAddress::LocalHost, Target);
                const auto pass = [this](QTcpSocket* From, QTcpSocket* To) {
                    const QByteArray b = From->readAll();
                    Bytes += b;
                    To->write(b);
                };
                connect(in, &QTcpSocket::readyRead, out, [=] {
                    if (out->state() == QAbstractSocket::ConnectedState) pass(in, out);
                });
                connect(out, &QTcpSocket::connected, in, [=] { pass(in, out); });
                connect(out, &QTcpSocket::readyRead, in, [=] { pass(out, in); });
                connect(in, &QTcpSocket::disconnected, out, &QTcpSocket::disconnectFromHost);
                connect(out, &QTcpSocket::disconnected, in, &QTcpSocket::disconnectFromHost);
            }
        });
    }
    quint16 Port() const { return Server_.serverPort(); }
    QByteArray Bytes;

private:
    QTcpServer Server_;
};

QString Shown(const TfrmQnlClientU& w) { return w.Memo2->toPlainText(); }

QString Fingerprint(const QByteArray& Pin, int Bytes = 0)
{
    return QString::fromStdString(TlsFingerprint(Pin.toStdString(), Bytes));
}

}  // namespace

class TestSecureConnection : public QObject {
    Q_OBJECT

private:
    TlsFixtures Fx_;
    QTemporaryDir Dir_;

    QString IniPath() const { return Dir_.filePath(QStringLiteral("qnlClientU.ini")); }

    // A server for the fixture Name: a TLS one, or "plain" (the login over plain TCP),
    // "silent" (takes the connection, never answers), "tls1.1" (the good certificate, TLS
    // 1.1 at most).
    void Serve(TestPeer& Peer, const QString& Name)
    {
        if (Name == QLatin1String("tls1.1")) {
            QSslConfiguration c = Fx_.Server(QStringLiteral("good"));
            QT_WARNING_PUSH
            QT_WARNING_DISABLE_DEPRECATED
            c.setProtocol(QSsl::TlsV1_1);
            QT_WARNING_POP
            // Debian's OpenSSL speaks TLS 1.1 only at security level 0.
            c.setBackendConfigurationOption("CipherString", QByteArray("DEFAULT:@SECLEVEL=0"));
            Peer.UseTls(c);
        } else if (Name == QLatin1String("garbage")) {
            // What a hostile server may answer a client's hello with: bytes that look like a
            // TLS record at first, then anything.
            QByteArray junk("\x16\x03\x03\x40\x00", 5);
            for (int i = 0; i < 16 * 1024; ++i) junk += char((i * 7919) & 0xFF);
            Peer.SetGreeting(junk);
        } else if (Name == QLatin1String("chain200")) {
            QSslConfiguration c = Fx_.Server(Name);
            c.setLocalCertificateChain(QSslCertificate::fromPath(Fx_.Path(Name, ".pem")));
            Peer.UseTls(c);
        } else if (Name != QLatin1String("plain") && Name != QLatin1String("silent")) {
            Peer.UseTls(Fx_.Server(Name));
        }
        if (Name != QLatin1String("silent") && Name != QLatin1String("garbage"))
            Peer.ScriptLogin("bob", Password);
        QVERIFY(Peer.Listen());
    }

    std::unique_ptr<TfrmQnlClientU> MakeWindow(bool Authority)
    {
        auto w = std::make_unique<TfrmQnlClientU>(IniPath());
        w->MessageBoxHook = [](const QString&) {};
        w->Client->Socket->SetConnectTimeout(ShortConnectTimeoutMs);
        w->Client->Reconnect->SetMinFirstDelay(0);
        if (Authority) w->Client->Socket->SetExtraAuthorities({Fx_.Certificate(QStringLiteral("ca"))});
        return w;
    }

    static void Connect(TfrmQnlClientU& w, quint16 Port, bool Tls, const QString& Host = QStringLiteral("127.0.0.1"))
    {
        w.edHost->setText(Host);
        w.edPort->setText(QString::number(Port));
        w.edLogin->setText(QStringLiteral("bob"));
        w.edPassword->setText(QString::fromLatin1(Password));
        w.cbTLS->setChecked(Tls);
        w.btConnect->click();
    }

    // Text with <port>, <self2> (that fixture's pin) and <pinned> (Pinned's) filled in.
    QString Line(QString Text, quint16 Port, const QString& Pinned) const
    {
        return Text.replace(QLatin1String("<port>"), QString::number(Port))
            .replace(QLatin1String("<self2>"), QString::fromLatin1(Fx_.Pin(QStringLiteral("self2"))))
            .replace(QLatin1String("<pinned>"), QString::fromLatin1(Fx_.Pin(Pinned)));
    }

    std::string PinIn(quint16 Port, const std::string& Host = "127.0.0.1") const
    {
        const TIniFile ini(IniPath().toStdString());
        return ini.ReadString("TrustedKeys", Host + ":" + std::to_string(Port), "");
    }

private slots:
    void initTestCase()
    {
        if (!Fx_.Make()) QSKIP(qPrintable("openssl could not make the test certificates: " + Fx_.Problem));
    }
    void init() { QFile::remove(IniPath()); }

    void secureConnection_data();
    void secureConnection();
    void pinLines_data();
    void pinLines();
    void checkBoxSavedAndRead();
    void forgottenKeyStaysForgotten();
    void sendBoundHoldsOverTls();
};

void TestSecureConnection::secureConnection_data()
{
    QTest::addColumn<QString>("server");    // the fixture the server shows (see Serve)
    QTest::addColumn<bool>("tls");          // "secure (TLS)" ticked
    QTest::addColumn<bool>("authority");    // the test authority trusted by this connection
    QTest::addColumn<QString>("pinned");    // a fixture whose key is pinned beforehand
    QTest::addColumn<QString>("asked");     // the fixture whose key the dialog shows; "" no dialog
    QTest::addColumn<QString>("answer");    // the button clicked in the dialog
    QTest::addColumn<bool>("online");       // logged in at the end
    QTest::addColumn<QString>("shown");     // in the display at the end
    QTest::addColumn<QString>("scenario");  // "restart", "move", "relay", "keepalive", "broken"
    QTest::addColumn<QString>("host");      // typed into the panel
    QTest::addColumn<QString>("pinKey");    // the key of the pinned line; %1 the port
    QTest::addColumn<QString>("extra");     // a line more in [TrustedKeys] (see Lines)

    const auto row = [](const char* Name, const char* Server, bool Tls, bool Authority, const char* Pinned,
                        const char* Asked, const char* Answer, bool Online, const char* ShownText,
                        const char* Scenario = "", const char* Host = "127.0.0.1",
                        const char* PinKey = "127.0.0.1:%1", const char* Extra = "") {
        QTest::newRow(Name) << QString::fromLatin1(Server) << Tls << Authority << QString::fromLatin1(Pinned)
                            << QString::fromLatin1(Asked) << QString::fromLatin1(Answer) << Online
                            << QString::fromUtf8(ShownText) << QString::fromLatin1(Scenario)
                            << QString::fromLatin1(Host) << QString::fromLatin1(PinKey) << QString::fromLatin1(Extra);
    };
    row("valid chain logs in", "good", true, true, "", "", "", true, "Connected (TLS 1.3, key ");
    row("unknown self-signed: trusted, pinned, logs in; next start asks nothing", "self", true, false, "",
        "self", "btTrust", true, "Connected (TLS 1.3, key ", "restart");
    row("unknown self-signed: refused, nothing sent", "self", true, false, "", "self", "btRefuse", false,
        "You did not trust the server 127.0.0.1:");
    row("pinned key logs in without a question", "self", true, false, "self", "", "", true,
        "Connected (TLS 1.3, key ");
    row("renewed certificate of the pinned key logs in", "self-renewed", true, false, "self", "", "", true,
        "Connected (TLS 1.3, key ");
    row("pinned key changed: refused, zero bytes", "self2", true, false, "self", "", "", false,
        "The server's key has changed! This may be an attack");
    row("pinned key changed under a valid chain: refused", "good", true, true, "self", "", "", false,
        "The server's key has changed!");
    row("expired", "expired", true, false, "", "", "", false,
        "The server's certificate expired on 2021-01-01");
    row("wrong host name", "otherhost", true, false, "", "", "", false,
        "The server's certificate is for other.example, not for 127.0.0.1:");
    row("plain server on the TLS port", "plain", true, false, "", "", "", false,
        "the server did not answer with TLS; is this its TLS port?");
    row("TLS server with TLS off", "good", false, true, "", "", "", false, "Disconnected", "keepalive");
    row("server limited to TLS 1.1", "tls1.1", true, true, "", "", "", false,
        "The server only speaks TLS older than 1.2");
    row("garbage instead of a handshake", "garbage", true, false, "", "", "", false, "TlsError - ");
    row("handshake never finishes", "silent", true, false, "", "", "", false,
        "The TLS handshake did not finish within 2 seconds");
    row("move request from TLS stays TLS and asks for the new server", "good", true, true, "", "self",
        "btTrust", true, "Connected (TLS 1.3, key ", "move");
    row("the password never crosses a relay", "good", true, true, "", "", "", true,
        "Connected (TLS 1.3, key ", "relay");
    // Bytes below TLS after the login, written past the server's TLS layer: the client notices
    // them when it reads them, not at its next keep-alive.
    // After a TLS 1.3 handshake an alert comes encrypted: one in the clear is a record that
    // cannot be read either.
    const char* unreadable = "TlsBroken - ";
    row("a record of random bytes after the login breaks the connection at once", "good", true, true, "", "",
        "", false, unreadable, "broken:1703030020");
    row("a fatal alert in the clear after the login breaks the connection at once", "good", true, true, "",
        "", "", false, unreadable, "broken:15030300020228");
    // One key for every spelling of a host: the pin is found whatever was typed, and a key
    // that differs from it is refused, never offered for trust.
    row("host with leading zeros, another key: refused as changed", "self2", true, false, "self", "", "", false,
        "The server's key has changed!", "", "127.000.000.001");
    row("host in hex fields, another key: refused as changed", "self2", true, false, "self", "", "", false,
        "The server's key has changed!", "", "0x7f.0.0.1");
    row("host as an IPv4-mapped IPv6 address, pinned key: no question", "self", true, false, "self", "", "", true,
        "Connected (TLS 1.3, key ", "", "::FFFF:127.0.0.1");
    row("pin in the old bracket form, host typed otherwise: no question", "self", true, false, "self", "", "",
        true, "Connected (TLS 1.3, key ", "", "127.0.0.1", "[::ffff:127.0.0.1]:%1");
    row("pin written with leading zeros, another key: refused as changed", "self2", true, false, "self", "", "",
        false, "The server's key has changed!", "", "127.0.0.1", "127.000.000.001:%1");
    row("host with leading zeros, unknown key: trusted once, pinned as 127.0.0.1", "self", true, false, "", "self",
        "btTrust", true, "Connected (TLS 1.3, key ", "", "127.0.0.01");
    row("name in capitals, unknown key: trusted once, pinned in lower case", "self", true, false, "", "self",
        "btTrust", true, "Connected (TLS 1.3, key ", "", "LocalHost");
    // Two lines for one server: neither is used, and nothing is sent.
    row("two pins for one server: refused, both lines named", "self", true, false, "self", "", "", false,
        "pins 127.0.0.1:%1 twice", "", "127.0.0.1", "127.0.0.1:%1", "127.000.000.001:<port>=<self2>");
    row("the same pin twice: refused too", "self", true, false, "self", "", "", false, "pins 127.0.0.1:%1 twice",
        "", "127.0.0.1", "127.0.0.1:%1", "127.0.0.1:<port>=<pinned>");
    // A chain far longer than any a verifier walks.
    row("200-certificate chain: its length said", "chain200", true, false, "", "", "", false,
        "The server's certificate chain of 200 certificates could not be used");
}

void TestSecureConnection::secureConnection()
{
    QFETCH(QString, server);
    QFETCH(bool, tls);
    QFETCH(bool, authority);
    QFETCH(QString, pinned);
    QFETCH(QString, asked);
    QFETCH(QString, answer);
    QFETCH(bool, online);
    QFETCH(QString, shown);
    QFETCH(QString, scenario);
    QFETCH(QString, host);
    QFETCH(QString, pinKey);
    QFETCH(QString, extra);

    FakeClock clock;
    TestPeer peer;
    Serve(peer, server);
    TestPeer second;  // the server a move request sends the client to
    if (scenario == QLatin1String("move")) Serve(second, QStringLiteral("self"));
    const quint16 askedPort = scenario == QLatin1String("move") ? second.Port() : peer.Port();
    if (!pinned.isEmpty()) {
        QFile f(IniPath());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[TrustedKeys]\n" + pinKey.arg(peer.Port()).toLatin1() + "=" + Fx_.Pin(pinned) + "\n");
        if (!extra.isEmpty()) f.write(Line(extra, peer.Port(), pinned).toLatin1() + "\n");
    }
    shown = shown.arg(peer.Port());
    std::unique_ptr<Relay> relay;
    if (scenario == QLatin1String("relay")) relay = std::make_unique<Relay>(peer.Port());

    TrustAnswerer answerer(answer);
    auto w = MakeWindow(authority);
    Connect(*w, relay ? relay->Port() : peer.Port(), tls, host);

    if (scenario == QLatin1String("keepalive")) {
        // The plain client waits for a prompt that a TLS server never sends; its keep-alive is
        // no TLS, and the server drops the connection.
        QVERIFY(WaitUntil([&] { return Shown(*w).contains(QLatin1String("Logging in...")); }, WaitMs));
        clock.AdvanceSeconds(120);
    }
    if (scenario.startsWith(QLatin1String("broken:"))) {
        QVERIFY2(WaitUntil([&] { return IsOnlineView(*w); }, WaitMs), qPrintable(Shown(*w)));
        // The record's header, then (for a header that promises more) as many random bytes.
        QByteArray bytes = QByteArray::fromHex(scenario.mid(7).toLatin1());
        if (bytes.size() == 5)
            for (int i = 0; i < 32; ++i) bytes += char(QRandomGenerator::global()->bounded(256));
        const auto fd = static_cast<int>(peer.Connection()->socketDescriptor());
        QCOMPARE(::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL), ssize_t(bytes.size()));
    }
    if (scenario == QLatin1String("move")) {
        QVERIFY(WaitUntil([&] { return IsOnlineView(*w); }, WaitMs));
        peer.Send("SRE_:0," + QByteArray::number(second.Port()) + ",127.0.0.1,bob," + Password + "\r\n");
        QVERIFY(peer.WaitForDisconnected(WaitMs));
        clock.AdvanceSeconds(120);
    }

    const auto done = [&] {
        if (online) return IsOnlineView(*w) && Shown(*w).contains(shown);
        return IsOfflineView(*w) && Shown(*w).contains(shown) &&
               Shown(*w).endsWith(QLatin1String("Disconnected"));
    };
    QVERIFY2(WaitUntil(done, WaitMs), qPrintable(Shown(*w)));
    const TestPeer& last = scenario == QLatin1String("move") ? second : peer;

    // The dialog: asked once, with what the user needs to decide, titled as the window.
    QCOMPARE(answerer.Texts.size(), asked.isEmpty() ? 0 : 1);
    const QString askedHost = host == QLatin1String("LocalHost") ? QStringLiteral("localhost") : QStringLiteral("127.0.0.1");
    if (!asked.isEmpty()) {
        const QString text = answerer.Texts.first();
        QCOMPARE(answerer.Titles.first(), QStringLiteral("Quenlar User Client 1.3"));
        QVERIFY2(text.contains(QStringLiteral("%1:%2").arg(askedHost).arg(askedPort)), qPrintable(text));
        QVERIFY2(text.contains(QString::fromLatin1(Fx_.Pin(asked))), qPrintable(text));
        QVERIFY2(text.contains(QLatin1String("Names: localhost, 127.0.0.1")), qPrintable(text));
        QVERIFY2(text.contains(QLatin1String("Valid from 20")), qPrintable(text));
    }
    // A trusted key is the key openssl sees, pinned for host and port in the settings file.
    if (answer == QLatin1String("btTrust")) {
        QCOMPARE(PinIn(askedPort, askedHost.toStdString()), Fx_.Pin(asked).toStdString());
        // One line, in the one form of its host.
        const TIniFile ini(IniPath().toStdString());
        QCOMPARE(ini.ReadSection("TrustedKeys").size(), size_t(1));
    }
    if (answer == QLatin1String("btRefuse")) QCOMPARE(PinIn(askedPort), std::string());
    if (!online) {
        // Each sentence once: a refusal says that nothing was sent, and "Disconnected", once.
        const QString text = Shown(*w);
        QVERIFY2(text.count(QLatin1String("Disconnected")) == 1, qPrintable(text));
        QVERIFY2(text.count(QLatin1String("nothing was sent"), Qt::CaseInsensitive) <= 1, qPrintable(text));
    }

    if (online) {
        QVERIFY(last.Received().startsWith("bob\r" + Password + "\r"));
        if (tls) {
            const QString key = Fingerprint((asked.isEmpty() ? Fx_.Pin(server) : Fx_.Pin(asked)), 2);
            QVERIFY2(Shown(*w).contains(QStringLiteral("Connected (TLS 1.3, key ") + key + ")"),
                     qPrintable(Shown(*w)));
        }
    } else if (!scenario.startsWith(QLatin1String("broken:"))) {
        // Nothing of the client's reached the server: no application byte over TLS, no
        // password anywhere.
        for (int i = 0; i < peer.ConnectionCount(); ++i) {
            QVERIFY(!peer.Received(i).contains(Password));
            if (server != QLatin1String("plain") && server != QLatin1String("silent") &&
                server != QLatin1String("garbage") && tls)
                QCOMPARE(peer.Received(i), QByteArray());
        }
    }
    if (pinned == QLatin1String("self") && !online) {
        const QString text = Shown(*w);
        if (shown.contains(QLatin1String("changed"))) {
            // The changed key: both keys, and the line to remove if the change was expected.
            QVERIFY2(peer.HandshakesStarted() > 0, "the client did reach the server");
            // The keys in the form of the line to remove, and the command that forgets it.
            QVERIFY2(text.contains(QStringLiteral("\n* Trusted key: ") +
                                   QString::fromLatin1(Fx_.Pin(QStringLiteral("self"))) + "\n"),
                     qPrintable(text));
            QVERIFY2(text.contains(QStringLiteral("\n* Key shown now: ") + QString::fromLatin1(Fx_.Pin(server)) +
                                   "\n"),
                     qPrintable(text));
            QVERIFY2(text.contains(QStringLiteral("--forget-key 127.0.0.1:%1\"").arg(peer.Port())), qPrintable(text));
            QVERIFY2(text.contains(QStringLiteral("remove the line \"127.0.0.1:%1=%2\" from the section [TrustedKeys]")
                                       .arg(peer.Port())
                                       .arg(QString::fromLatin1(Fx_.Pin(QStringLiteral("self"))))),
                     qPrintable(text));
        } else {
            // Two pins: both lines named, as they stand in the file.
            QVERIFY2(text.contains(QStringLiteral("\"%1=%2\"").arg(pinKey.arg(peer.Port()),
                                                                      QString::fromLatin1(Fx_.Pin(pinned)))),
                     qPrintable(text));
            const QString second = Line(extra, peer.Port(), pinned);
            QVERIFY2(text.contains(QLatin1Char('"') + second + QLatin1Char('"')), qPrintable(text));
            QCOMPARE(peer.ConnectionCount(), 0);
        }
    }
    if (scenario.startsWith(QLatin1String("broken:"))) {
        // Said once, and no later failure of a write on the dead connection.
        QCOMPARE(Shown(*w).count(shown), 1);
        QVERIFY2(
            Shown(*w).contains(QLatin1String("The secure (TLS) connection to the server broke: what came "
                                             "from the server could not be read as TLS.")),
            qPrintable(Shown(*w)));
        QVERIFY2(!Shown(*w).contains(QLatin1String("SendError")), qPrintable(Shown(*w)));
    }
    if (scenario == QLatin1String("move")) {
        // The first try of the moved connection met an unknown key: refused before any byte.
        QVERIFY(second.HandshakesStarted() >= 2);
        QCOMPARE(second.ConnectionCount(), 1);
    }
    if (relay) {
        QVERIFY(relay->Bytes.size() > 100);
        QVERIFY(!relay->Bytes.contains(Password));
        QVERIFY(!relay->Bytes.contains("send password:"));
    }
    if (scenario == QLatin1String("restart")) {
        w.reset();
        auto again = MakeWindow(authority);
        QVERIFY(again->cbTLS->isChecked());
        again->btConnect->click();
        QVERIFY2(WaitUntil([&] { return IsOnlineView(*again); }, WaitMs), qPrintable(Shown(*again)));
        QCOMPARE(answerer.Texts.size(), 1);
        QCOMPARE(peer.ConnectionCount(), 2);
    }
}

// The section [TrustedKeys] as the window reads it at start and writes it back: every line
// keyed by one form of its host and port, what cannot be used said once and kept as it stands.
// <A> and <B> stand for two keys' pins.
void TestSecureConnection::pinLines_data()
{
    QTest::addColumn<QString>("section");   // the lines of [TrustedKeys] (a [Client] follows)
    QTest::addColumn<QStringList>("pins");  // the client's pins, "key=pin"
    QTest::addColumn<QStringList>("said");  // each shown once in the display
    QTest::addColumn<QStringList>("after"); // the section after the saves, in any order

    QTest::newRow("IPv6 in the old bracket form: read, rewritten, the lines after it kept")
        << "[::1]:7=<A>\n127.0.0.1:8=<B>\n" << QStringList{"::1#7=<A>", "127.0.0.1:8=<B>"} << QStringList{}
        << QStringList{"::1#7=<A>", "127.0.0.1:8=<B>"};
    QTest::newRow("spellings of an address and a name: one key each")
        << "127.000.000.001:9=<A>\nLOCALHOST:10=<B>\n0:0:0:0:0:0:0:1#11=<A>\n[::FFFF:127.0.0.2]:12=<B>\n"
        << QStringList{"127.0.0.1:9=<A>", "localhost:10=<B>", "::1#11=<A>", "127.0.0.2:12=<B>"} << QStringList{}
        << QStringList{"127.0.0.1:9=<A>", "LOCALHOST:10=<B>", "::1#11=<A>", "127.0.0.2:12=<B>"};
    QTest::newRow("lines that pin nothing: said once each, kept")
        << "not a host=<A>\n127.0.0.1:0=<A>\n127.0.0.1:13=sha256/not*base64\n127.0.0.1:14=sha256/AAAA\n"
        << QStringList{}
        << QStringList{"\"not a host=<A>\"", "\"127.0.0.1:0=<A>\"", "\"127.0.0.1:13=sha256/not*base64\"",
                       "\"127.0.0.1:14=sha256/AAAA\""}
        << QStringList{"not a host=<A>", "127.0.0.1:0=<A>", "127.0.0.1:13=sha256/not*base64",
                       "127.0.0.1:14=sha256/AAAA"};
    QTest::newRow("one server on two lines: neither used, both kept")
        << "127.0.0.1:15=<A>\n127.0.0.1:15=<B>\n127.000.000.001:16=<A>\n127.0.0.1:16=<A>\n" << QStringList{}
        << QStringList{}
        << QStringList{"127.0.0.1:15=<A>", "127.0.0.1:15=<B>", "127.000.000.001:16=<A>", "127.0.0.1:16=<A>"};
}

void TestSecureConnection::pinLines()
{
    QFETCH(QString, section);
    QFETCH(QStringList, pins);
    QFETCH(QStringList, said);
    QFETCH(QStringList, after);
    const auto fill = [this](QString Text) {
        return Text.replace(QLatin1String("<A>"), QString::fromLatin1(Fx_.Pin(QStringLiteral("self"))))
            .replace(QLatin1String("<B>"), QString::fromLatin1(Fx_.Pin(QStringLiteral("self2"))));
    };
    {
        QFile f(IniPath());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[TrustedKeys]\n" + fill(section).toLatin1() + "[Client]\nHost=h.example\n");
    }
    auto w = MakeWindow(false);
    QCOMPARE(w->Client->Host, std::string("h.example"));
    QStringList held;
    for (const auto& [key, pin] : w->Client->TrustedKeys) held << QString::fromStdString(key + "=" + pin);
    held.sort();
    QStringList expected;
    for (const QString& p : pins) expected << fill(p);
    expected.sort();
    QCOMPARE(held, expected);
    const QString text = Shown(*w);
    for (const QString& line : said) QVERIFY2(text.count(fill(line)) == 1, qPrintable(text));
    if (said.isEmpty()) QVERIFY2(!text.contains(QLatin1String("TrustedKeys")), qPrintable(text));
    if (!said.isEmpty()) {
        // Said at start, the first notice stands in view: above the welcome text, not below it.
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        const QTextCursor first = w->Memo2->document()->find(fill(said.first()));
        QVERIFY(!first.isNull());
        QTRY_VERIFY2(w->Memo2->viewport()->rect().contains(w->Memo2->cursorRect(first)), qPrintable(text));
        QVERIFY(text.indexOf(fill(said.first())) < text.indexOf(QLatin1String("Welcome to the")));
    }
    w->close();
    w.reset();

    const TIniFile ini(IniPath().toStdString());
    QStringList lines;
    for (const auto& [key, pin] : ini.ReadSection("TrustedKeys"))
        lines << QString::fromStdString(key + "=" + pin);
    lines.sort();
    expected.clear();
    for (const QString& l : after) expected << fill(l);
    expected.sort();
    QCOMPARE(lines, expected);
    QCOMPARE(ini.ReadString("Client", "Host", ""), std::string("h.example"));
}

void TestSecureConnection::checkBoxSavedAndRead()
{
    {
        QFile f(IniPath());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[Client]\nTLS=1\nHost=127.0.0.1\n");
    }
    auto w = MakeWindow(false);
    QVERIFY(w->cbTLS->isChecked());
    // The box sits in the panel's free space beside the port's label, overlapping nothing.
    QCOMPARE(w->cbTLS->parentWidget(), w->Panel2);
    for (QWidget* other : w->Panel2->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (other != w->cbTLS)
            QVERIFY2(!other->geometry().intersects(w->cbTLS->geometry()), qPrintable(other->objectName()));
    QVERIFY(w->Panel2->rect().contains(w->cbTLS->geometry()));
    // Its caption is shown whole.
    QVERIFY2(w->cbTLS->sizeHint().width() <= w->cbTLS->width(),
             qPrintable(QString::number(w->cbTLS->sizeHint().width())));
    // What the form shows counts once connect was clicked, and is saved.
    w->cbTLS->setChecked(false);
    Connect(*w, 1, false);
    w->close();
    const TIniFile ini(IniPath().toStdString());
    QCOMPARE(ini.ReadString("Client", "TLS", "?"), std::string("0"));
}

// The user trusts a server's key, then forgets it with --forget-key while the window still
// runs on the same settings file, and another program pins a second server there: the close
// writes back neither the forgotten key nor anything over the other program's line. Before,
// the close wrote every key trusted in the run again.
void TestSecureConnection::forgottenKeyStaysForgotten()
{
    TestPeer peer;
    Serve(peer, QStringLiteral("self"));
    TrustAnswerer answerer(QStringLiteral("btTrust"));
    auto w = MakeWindow(false);
    Connect(*w, peer.Port(), true);
    QVERIFY2(WaitUntil([&] { return IsOnlineView(*w); }, WaitMs), qPrintable(Shown(*w)));
    QCOMPARE(answerer.Texts.size(), 1);
    QCOMPARE(PinIn(peer.Port()), Fx_.Pin(QStringLiteral("self")).toStdString());

    QProcess forget;
    forget.start(QStringLiteral(QNL_CLIENT_PROGRAM),
                 {QStringLiteral("--settings"), IniPath(), QStringLiteral("--forget-key"),
                  QStringLiteral("127.0.0.1:%1").arg(peer.Port())});
    QVERIFY(forget.waitForFinished(WaitMs));
    QCOMPARE(forget.exitCode(), 0);
    QCOMPARE(PinIn(peer.Port()), std::string());
    const std::string otherPin = Fx_.Pin(QStringLiteral("self2")).toStdString();
    {
        TIniFile other(IniPath().toStdString());
        other.WriteString("TrustedKeys", "127.0.0.1:1", otherPin);
        other.UpdateFile();
    }

    w->close();
    w.reset();
    QCOMPARE(PinIn(peer.Port()), std::string());
    QCOMPARE(PinIn(1), otherPin);
}

// A server that stops reading while the client sends: what TLS has already encrypted counts
// against the send bound too, so the client stops instead of growing.
void TestSecureConnection::sendBoundHoldsOverTls()
{
    TestPeer peer;
    Serve(peer, QStringLiteral("good"));
    auto w = MakeWindow(true);
    Connect(*w, peer.Port(), true);
    QVERIFY2(WaitUntil([&] { return IsOnlineView(*w); }, WaitMs), qPrintable(Shown(*w)));
    QTcpSocket* s = peer.Connection();
    QVERIFY(s);
    s->setReadBufferSize(4096);
    QObject::disconnect(s, &QTcpSocket::readyRead, nullptr, nullptr);
    const std::string line(60 * 1024, 'x');
    constexpr int Lines = 200;  // 12 MB, far beyond the bound and the system's buffers
    for (int i = 0; i < Lines && w->Client->LastErrorKind != "SendError"; ++i) {
        w->Client->SendLine("USU_echo:" + line);
        QCoreApplication::processEvents();
    }
    QCOMPARE(w->Client->LastErrorKind, std::string("SendError"));
    QVERIFY(w->Client->Socket->Socket().BytesToWrite() <= qint64(TqnClient::MaxUnsentBytes));
}

QTEST_MAIN(TestSecureConnection)
#include "tst_SecureConnection.moc"
