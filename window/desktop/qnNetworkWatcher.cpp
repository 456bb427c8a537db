// SPDX-License-Identifier: MIT
#include "qnNetworkWatcher.h"

#include <QDBusConnection>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// NetworkManager's NM_STATE_CONNECTED_GLOBAL: it says the machine is on line again.
constexpr uint NmConnectedGlobal = 70;

// The discard service: a port for the kernel's choice of way, to which nothing is sent.
constexpr quint16 ProbePort = 9;

QHostAddress AddressOf(const sockaddr_storage& S)
{
    return QHostAddress(reinterpret_cast<const sockaddr*>(&S));
}

// The address a packet to Peer would leave from now; null when there is no way.
QHostAddress SourceFor(const QHostAddress& Peer, QString* Why)
{
    sockaddr_storage to{};
    socklen_t length = 0;
    if (Peer.protocol() == QAbstractSocket::IPv4Protocol) {
        auto* in = reinterpret_cast<sockaddr_in*>(&to);
        in->sin_family = AF_INET;
        in->sin_port = htons(ProbePort);
        in->sin_addr.s_addr = htonl(Peer.toIPv4Address());
        length = sizeof(sockaddr_in);
    } else if (Peer.protocol() == QAbstractSocket::IPv6Protocol) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&to);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(ProbePort);
        const Q_IPV6ADDR a = Peer.toIPv6Address();
        std::memcpy(&in6->sin6_addr, &a, sizeof a);
        bool isNumber = false;
        const uint scope = Peer.scopeId().toUInt(&isNumber);
        if (isNumber) in6->sin6_scope_id = scope;
        length = sizeof(sockaddr_in6);
    } else {
        return {};
    }
    const int fd = ::socket(to.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {};
    QHostAddress source;
    // A datagram socket's connect only asks the routing table; nothing goes out.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), length) == 0) {
        sockaddr_storage local{};
        socklen_t localLength = sizeof local;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) == 0)
            source = AddressOf(local);
    } else if (Why) {
        *Why = QString::fromLocal8Bit(std::strerror(errno));
    }
    ::close(fd);
    return source;
}

}  // namespace

TqnNetworkWatcher::TqnNetworkWatcher(QObject* Parent) : QObject(Parent)
{
    Settle_.setSingleShot(true);
    Settle_.setInterval(SettleMs);
    connect(&Settle_, &QTimer::timeout, this, &TqnNetworkWatcher::Changed);
    Fd_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups =
        RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_IFADDR | RTMGRP_IPV6_ROUTE;
    if (Fd_ >= 0 && ::bind(Fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        ::close(Fd_);
        Fd_ = -1;
    }
    if (Fd_ >= 0) {
        Notifier_ = new QSocketNotifier(Fd_, QSocketNotifier::Read, this);
        connect(Notifier_, &QSocketNotifier::activated, this, &TqnNetworkWatcher::Read);
    }
    QDBusConnection bus = QDBusConnection::systemBus();
    if (bus.isConnected())
        // From whichever of its objects it comes (its manager's, by the documentation).
        bus.connect(QStringLiteral("org.freedesktop.NetworkManager"), QString(),
                    QStringLiteral("org.freedesktop.NetworkManager"), QStringLiteral("StateChanged"), this,
                    SLOT(NetworkManagerState(uint)));
}

TqnNetworkWatcher::~TqnNetworkWatcher()
{
    delete Notifier_;
    if (Fd_ >= 0) ::close(Fd_);
}

void TqnNetworkWatcher::Read()
{
    // What the messages say is not needed: every change is judged by the way to the server.
    char buffer[8192];
    ssize_t got;
    do {
        got = ::recv(Fd_, buffer, sizeof buffer, 0);
    } while (got > 0 || (got < 0 && errno == EINTR));
    // ENOBUFS: messages were lost, which is a change all the same.
    Settle_.start();
}

void TqnNetworkWatcher::NetworkManagerState(uint State)
{
    if (State == NmConnectedGlobal) Settle_.start();
}

QHostAddress TqnNetworkWatcher::PeerOf(intptr_t Handle)
{
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (Handle < 0 ||
        ::getpeername(static_cast<int>(Handle), reinterpret_cast<sockaddr*>(&peer), &length) != 0)
        return {};
    return AddressOf(peer);
}

QString TqnNetworkWatcher::Broken(intptr_t Handle)
{
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    const QHostAddress peer = PeerOf(Handle);
    if (peer.isNull() ||
        ::getsockname(static_cast<int>(Handle), reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return {};
    QString why;
    const QHostAddress source = SourceFor(peer, &why);
    if (source.isNull())
        return QStringLiteral("the network changed and %1 cannot be reached any more (%2)")
            .arg(peer.toString(), why.isEmpty() ? QStringLiteral("no route") : why);
    const QHostAddress own = AddressOf(local);
    if (source != own)
        return QStringLiteral("the network changed and this computer's address %1 no longer leads to %2")
            .arg(own.toString(), peer.toString());
    return {};
}

bool TqnNetworkWatcher::Reachable(const QHostAddress& Peer) { return !SourceFor(Peer, nullptr).isNull(); }
