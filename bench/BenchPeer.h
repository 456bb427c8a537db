// SPDX-License-Identifier: MIT
// A bot server of the benchmark's own, on a thread: it listens on 127.0.0.1, takes one
// connection, and reads and writes with blocking calls, so that the moment it writes a line
// and the moment a line has arrived are taken on the wire's side of the socket, on the same
// clock as the window's thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace bench {

class Peer {
public:
    // Listens on a free port of 127.0.0.1; fails the benchmark when it cannot.
    Peer();
    ~Peer();
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    uint16_t Port() const { return Port_; }
    // Waits for the connection (at most TimeoutMs); false when none came.
    bool Accept(int TimeoutMs);
    // Writes all of Bytes; false when the connection is gone.
    bool Send(const std::string& Bytes);
    // The next line the client sent (up to its CR or LF, without it), and in At the moment
    // its last byte was read; false when the connection ended or TimeoutMs passed.
    bool ReadLine(std::string& Line, std::chrono::steady_clock::time_point& At, int TimeoutMs);
    // The login conversation the client expects, as Login with any password; then Bot online.
    bool ServeLogin(const std::string& Login, const std::string& Bot, int TimeoutMs);

private:
    int Listen_ = -1;
    int Conn_ = -1;
    uint16_t Port_ = 0;
    std::string In_;  // read and not yet taken as lines
};

}  // namespace bench
