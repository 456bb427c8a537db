// SPDX-License-Identifier: MIT
// A listening socket on 127.0.0.1 below Qt: the test decides when it accepts and reads, so it
// can play a server that never reads what the client sends.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QtGlobal>

class RawListener {
public:
    RawListener() = default;
    RawListener(const RawListener&) = delete;
    RawListener& operator=(const RawListener&) = delete;
    ~RawListener()
    {
        if (Accepted >= 0) ::close(Accepted);
        if (Fd_ >= 0) ::close(Fd_);
    }

    // Listens on a free port (Port) with room for Backlog connections that wait to be
    // accepted; false when that failed.
    bool Listen(int Backlog = 1)
    {
        Fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (Fd_ < 0 || ::bind(Fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(Fd_, Backlog) != 0 ||
            ::getsockname(Fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return false;
        Port = ntohs(a.sin_port);
        return true;
    }
    // Takes a waiting connection into Accepted without blocking; false when none waits.
    bool TryAccept()
    {
        Accepted = ::accept4(Fd_, nullptr, nullptr, SOCK_NONBLOCK);
        return Accepted >= 0;
    }

    quint16 Port = 0;
    int Accepted = -1;  // the accepted connection's descriptor, closed with the listener

private:
    int Fd_ = -1;
};
