// SPDX-License-Identifier: MIT
// What a plain connection costs: the window offline and logged in over plain TCP (a test peer
// on 127.0.0.1) has no TLS library in its process; only a secure attempt loads one. A process
// of its own, which loads nothing of TLS itself, so what its memory map shows is the window's.
#include "TestPeer.h"
#include "WindowViews.h"
#include "untQnlClientU.h"

#include <QCheckBox>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

constexpr int WaitMs = 30000;  // generous: CI machines are small and loaded

// The TLS libraries (the backend's OpenSSL) mapped into this process, one path a line.
QString TlsLibrariesMapped()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly)) return QStringLiteral("(no /proc/self/maps)");
    QStringList found;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        const QString path = QString::fromLocal8Bit(line.mid(line.indexOf('/')));
        const QString file = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
        if ((file.startsWith(QLatin1String("libssl.")) || file.startsWith(QLatin1String("libcrypto.")) ||
             file.contains(QLatin1String("opensslbackend"))) &&
            !found.contains(path))
            found << path;
    }
    return found.join(QLatin1Char('\n'));
}

}  // namespace

class TestPlainConnection : public QObject {
    Q_OBJECT

private slots:
    void plainLoginLoadsNoTls();
};

void TestPlainConnection::plainLoginLoadsNoTls()
{
    QVERIFY2(TlsLibrariesMapped().isEmpty(), qPrintable(TlsLibrariesMapped()));
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("qnlClientU.ini"));
    {
        QFile f(ini);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[Client]\nPasswordStore=file\n");
    }
    TestPeer peer;
    peer.ScriptLogin("bob", "pw");
    QVERIFY(peer.Listen());

    auto w = std::make_unique<TfrmQnlClientU>(ini);
    w->MessageBoxHook = [](const QString&) {};
    w->show();
    QVERIFY2(TlsLibrariesMapped().isEmpty(), qPrintable("offline:\n" + TlsLibrariesMapped()));

    w->cbTLS->setChecked(false);
    ClickConnect(*w, peer.Port());
    QVERIFY2(WaitUntil([&] { return IsOnlineView(*w); }, WaitMs), qPrintable(w->Memo2->toPlainText()));
    QVERIFY(peer.WaitForReceived("pw\r", WaitMs));
    QVERIFY2(TlsLibrariesMapped().isEmpty(), qPrintable("after a plain login:\n" + TlsLibrariesMapped()));

    // What the check would see: a secure attempt (to the same plain server, which fails) loads them.
    w->btDisconnect->click();
    QVERIFY(WaitUntil([&] { return IsOfflineView(*w); }, WaitMs));
    w->cbTLS->setChecked(true);
    ClickConnect(*w, peer.Port());
    QVERIFY2(
        WaitUntil([&] { return w->Memo2->toPlainText().contains(QLatin1String("TlsError - ")); }, WaitMs),
        qPrintable(w->Memo2->toPlainText()));
    QVERIFY(TlsLibrariesMapped().contains(QLatin1String("libssl.")));
}

QTEST_MAIN(TestPlainConnection)
#include "tst_PlainConnection.moc"
