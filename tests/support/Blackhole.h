// SPDX-License-Identifier: MIT
// A port on 127.0.0.1 that never answers a connection attempt, for the tests of connect
// timeouts and of attempts in progress.
#pragma once

#include "TestPeer.h"

#include <QHostAddress>
#include <QTcpSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <vector>

// A port on 127.0.0.1 whose connection attempts neither succeed nor fail: a listener that
// never accepts, its backlog filled.
class Blackhole {
public:
    bool Open()
    {
        Fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (Fd_ < 0 || ::bind(Fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(Fd_, 0) != 0 ||
            ::getsockname(Fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return false;
        Port = ntohs(a.sin_port);
        for (int k = 0; k < 8; ++k) {
            auto s = std::make_unique<QTcpSocket>();
            s->connectToHost(QHostAddress::LocalHost, Port);
            QTcpSocket* last = s.get();
            Fillers_.push_back(std::move(s));
            WaitUntil([] { return false; }, 300);
            if (last->state() == QAbstractSocket::ConnectingState) return true;
        }
        return false;
    }
    ~Blackhole()
    {
        Fillers_.clear();
        if (Fd_ >= 0) ::close(Fd_);
    }
    quint16 Port = 0;

private:
    int Fd_ = -1;
    std::vector<std::unique_ptr<QTcpSocket>> Fillers_;
};
