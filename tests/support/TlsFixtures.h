// SPDX-License-Identifier: MIT
// The certificates of the TLS tests, made at test time by make-tls-fixtures.sh (openssl) in a
// temporary folder: the authority, server certificates and their keys' pins. Header-only.
#pragma once

#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTemporaryDir>

class TlsFixtures {
public:
    // Runs the script; false (with Problem) when openssl could not make them.
    bool Make()
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral("bash"), {QStringLiteral(QNL_TLS_FIXTURES), Dir.path()});
        if (!p.waitForFinished(120000) || p.exitCode() != 0) {
            Problem = QString::fromLocal8Bit(p.readAll()) + p.errorString();
            return false;
        }
        return true;
    }
    QString Path(const QString& Name, const char* Ext) const
    {
        return Dir.filePath(Name + QLatin1String(Ext));
    }
    QSslCertificate Certificate(const QString& Name) const
    {
        const auto list = QSslCertificate::fromPath(Path(Name, ".pem"));
        return list.isEmpty() ? QSslCertificate() : list.first();
    }
    QSslKey Key(const QString& Name) const
    {
        QFile f(Path(Name, ".key"));
        if (!f.open(QIODevice::ReadOnly)) return {};
        return QSslKey(f.readAll(), QSsl::Ec);
    }
    // "sha256/BASE64" of the key's SubjectPublicKeyInfo, as openssl computed it.
    QByteArray Pin(const QString& Name) const
    {
        QFile f(Path(Name, ".pin"));
        return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed() : QByteArray();
    }
    // A server's configuration for the certificate Name.
    QSslConfiguration Server(const QString& Name) const
    {
        QSslConfiguration c = QSslConfiguration::defaultConfiguration();
        c.setLocalCertificate(Certificate(Name));
        c.setPrivateKey(Key(Name));
        c.setPeerVerifyMode(QSslSocket::VerifyNone);
        return c;
    }

    QTemporaryDir Dir;
    QString Problem;
};
