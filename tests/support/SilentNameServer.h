// SPDX-License-Identifier: MIT
// A name server that never answers, for a child process (the program, a test's own child)
// run in a private mount namespace where /etc/resolv.conf names this server alone: the real
// system resolver there asks it and waits, and no query leaves this machine. It needs what
// CI has: root (the namespace, UDP port 53) and unshare(1). Header-only.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QUdpSocket>

#include <unistd.h>

class SilentNameServer {
public:
    // Listens on UDP port 53 of a loopback address of its own; false with the reason in Why
    // when this machine cannot run it.
    bool Start(QString* Why)
    {
        if (::geteuid() != 0) return Fail(Why, "a private mount namespace and port 53 need root");
        if (QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty())
            return Fail(Why, "unshare is not installed");
        if (!Dir_.isValid()) return Fail(Why, "no temporary folder");
        {  // a container may forbid mount namespaces even to root
            QProcess probe;
            probe.start(QStringLiteral("unshare"), {QStringLiteral("--mount"), QStringLiteral("true")});
            if (!probe.waitForFinished(10000) || probe.exitStatus() != QProcess::NormalExit ||
                probe.exitCode() != 0)
                return Fail(Why, "no private mount namespace here");
        }
        // A loopback address of its own, so that tests running side by side do not meet.
        for (int i = 0; i < 20 && Socket_.state() != QAbstractSocket::BoundState; ++i) {
            const quint32 host = QRandomGenerator::global()->bounded(1u << 16);
            Address_ = QHostAddress((127u << 24) | (83u << 16) | host | 1u);
            Socket_.bind(Address_, 53);
        }
        if (Socket_.state() != QAbstractSocket::BoundState) return Fail(Why, "cannot listen on UDP port 53");
        // Long waits and many tries: the system resolver then waits minutes for an answer.
        return Write(QStringLiteral("resolv.conf"),
                     "nameserver " + Address_.toString().toLatin1() + "\noptions timeout:30 attempts:5\n") &&
               Write(QStringLiteral("nsswitch.conf"), "hosts: files dns\n");
    }

    // Command, and the arguments before the program and its own arguments, that run a program
    // in a private mount namespace whose resolver asks this server only.
    QString Command() const { return QStringLiteral("unshare"); }
    QStringList Arguments() const
    {
        return {QStringLiteral("--mount"),
                QStringLiteral("--propagation"),
                QStringLiteral("private"),
                QStringLiteral("sh"),
                QStringLiteral("-c"),
                QStringLiteral("mount --bind \"$0\" /etc/resolv.conf && "
                               "mount --bind \"$1\" /etc/nsswitch.conf && shift && exec \"$@\""),
                Dir_.filePath(QStringLiteral("resolv.conf")),
                Dir_.filePath(QStringLiteral("nsswitch.conf"))};
    }

    // Has a query for Name come in?
    bool Asked(const QByteArray& Name)
    {
        QByteArray labels;  // the name as a query carries it
        for (const QByteArray& label : Name.split('.')) labels += char(label.size()) + label;
        while (Socket_.hasPendingDatagrams()) {
            QByteArray datagram(static_cast<qsizetype>(Socket_.pendingDatagramSize()), '\0');
            Socket_.readDatagram(datagram.data(), datagram.size());
            Queries_ += datagram;
        }
        return Queries_.contains(labels);
    }

private:
    static bool Fail(QString* Why, const char* Reason)
    {
        if (Why) *Why = QString::fromLatin1(Reason);
        return false;
    }
    bool Write(const QString& Name, const QByteArray& Text)
    {
        QFile f(Dir_.filePath(Name));
        return f.open(QIODevice::WriteOnly) && f.write(Text) == Text.size();
    }

    QTemporaryDir Dir_;
    QUdpSocket Socket_;
    QHostAddress Address_;
    QByteArray Queries_;
};
