// SPDX-License-Identifier: MIT
// A network of the test's own: the calling thread moves into a new network namespace, joined
// to a second one (the peer's) by a veth pair. Nothing of it is visible outside, and no
// address leaves the two namespaces:
//
//   this namespace   qnl0 10.231.0.2/24, default route via 10.231.0.1
//   peer namespace   qnl1 10.231.0.1/24; lo also holds 10.231.1.1, the server's address,
//                    which this namespace reaches through its default route only
//
// So deleting the default route here takes the way to the server away while the link stays
// up; adding it again brings it back. Needs the right to make namespaces (root, or
// CAP_SYS_ADMIN and CAP_NET_ADMIN) and the ip command; Enter says why when it cannot.
#pragma once

#include <QProcess>
#include <QStringList>

#include <sched.h>
#include <unistd.h>

class NetNamespace {
public:
    static constexpr const char* LocalAddress = "10.231.0.2";
    static constexpr const char* Gateway = "10.231.0.1";
    static constexpr const char* ServerAddress = "10.231.1.1";
    static constexpr const char* LocalLink = "qnl0";

    NetNamespace() : Peer(QStringLiteral("qnl-peer-%1").arg(::getpid())) {}
    ~NetNamespace()
    {
        if (PeerMade_) Run({QStringLiteral("netns"), QStringLiteral("del"), Peer});
    }

    // Moves the calling thread (and what it starts from now on) into the new network; false,
    // with Why, when namespaces cannot be made here.
    bool Enter(QString* Why)
    {
        if (::unshare(CLONE_NEWNET) != 0) {
            *Why = QStringLiteral("no network namespace can be made here: %1")
                       .arg(QString::fromLocal8Bit(strerror(errno)));
            return false;
        }
        const QString gw = QString::fromLatin1(Gateway);
        const QStringList steps[] = {
            {"link", "set", "lo", "up"},
            {"netns", "add", Peer},
            {"-n", Peer, "link", "set", "lo", "up"},
            {"link", "add", LocalLink, "type", "veth", "peer", "name", "qnl1", "netns", Peer},
            {"addr", "add", QStringLiteral("%1/24").arg(QLatin1String(LocalAddress)), "dev", LocalLink},
            {"link", "set", LocalLink, "up"},
            {"-n", Peer, "addr", "add", gw + "/24", "dev", "qnl1"},
            {"-n", Peer, "addr", "add", QStringLiteral("%1/32").arg(QLatin1String(ServerAddress)), "dev",
             "lo"},
            {"-n", Peer, "link", "set", "qnl1", "up"},
            {"route", "add", "default", "via", gw},
        };
        for (const QStringList& step : steps) {
            if (step.value(1) == QLatin1String("add") && step.value(0) == QLatin1String("netns"))
                PeerMade_ = true;
            if (!Run(step, Why)) return false;
        }
        return true;
    }

    // Runs "ip Args" in this namespace; false, with the command's complaint in Why.
    static bool Run(const QStringList& Args, QString* Why = nullptr)
    {
        QProcess ip;
        ip.setProcessChannelMode(QProcess::MergedChannels);
        ip.start(QStringLiteral("ip"), Args);
        const bool ok =
            ip.waitForFinished(10000) && ip.exitStatus() == QProcess::NormalExit && ip.exitCode() == 0;
        if (!ok && Why)
            *Why = QStringLiteral("ip %1: %2")
                       .arg(Args.join(QLatin1Char(' ')), QString::fromLocal8Bit(ip.readAll()).trimmed());
        return ok;
    }

    // The way to the server goes away (the default route), and comes back.
    static bool RouteDown()
    {
        return Run({QStringLiteral("route"), QStringLiteral("del"), QStringLiteral("default")});
    }
    static bool RouteUp()
    {
        return Run({QStringLiteral("route"), QStringLiteral("add"), QStringLiteral("default"),
                    QStringLiteral("via"), QString::fromLatin1(Gateway)});
    }
    // Changes the way to the server survives: a route to elsewhere, a second interface.
    static bool AddRoute()
    {
        return Run({QStringLiteral("route"), QStringLiteral("add"), QStringLiteral("10.232.0.0/24"),
                    QStringLiteral("via"), QString::fromLatin1(Gateway)});
    }
    static bool AddInterface()
    {
        // A veth pair of this namespace's own: the dummy driver is not in every kernel.
        return Run({QStringLiteral("link"), QStringLiteral("add"), QStringLiteral("qnl2"),
                    QStringLiteral("type"), QStringLiteral("veth"), QStringLiteral("peer"),
                    QStringLiteral("name"), QStringLiteral("qnl3")}) &&
               Run({QStringLiteral("addr"), QStringLiteral("add"), QStringLiteral("10.233.0.2/24"),
                    QStringLiteral("dev"), QStringLiteral("qnl2")}) &&
               Run({QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("qnl2"),
                    QStringLiteral("up")});
    }

    // Program and arguments that run Command in the peer's namespace.
    QStringList InPeer(const QStringList& Command) const
    {
        return QStringList{QStringLiteral("netns"), QStringLiteral("exec"), Peer} + Command;
    }

    const QString Peer;

private:
    bool PeerMade_ = false;
};
