// SPDX-License-Identifier: MIT
#include "BenchPeer.h"

#include "BenchServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace bench {

Peer::Peer()
{
    Listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port; getsockname below then writes the chosen one back
    // into a.
    a.sin_port = 0;
    socklen_t len = sizeof a;
    // The chain stops at the first call that fails, so errno still belongs to that call when the
    // message is built.
    if (Listen_ < 0 || ::bind(Listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(Listen_, 1) != 0 || ::getsockname(Listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        Fail(std::string("the peer cannot listen: ") + std::strerror(errno));
    Port_ = ntohs(a.sin_port);
}

Peer::~Peer()
{
    if (Conn_ >= 0) ::close(Conn_);
    if (Listen_ >= 0) ::close(Listen_);
}

bool Peer::Accept(int TimeoutMs)
{
    pollfd p{Listen_, POLLIN, 0};
    if (::poll(&p, 1, TimeoutMs) != 1) return false;
    Conn_ = ::accept4(Listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (Conn_ < 0) return false;
    // Each line leaves at once, as a server answering one message would send it.
    const int one = 1;
    ::setsockopt(Conn_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return true;
}

bool Peer::Send(const std::string& Bytes)
{
    size_t done = 0;
    // The kernel may take only part of the bytes: if 4 of 10 are accepted, the next pass sends the
    // remaining 6 from offset 4. Empty input succeeds without a call.
    while (done < Bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
        // SIGPIPE that would end the process.
        const ssize_t n = ::send(Conn_, Bytes.data() + done, Bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool Peer::ReadLine(std::string& Line, std::chrono::steady_clock::time_point& At, int TimeoutMs)
{
    // One deadline covers the whole call, so a client sending a few bytes at a time cannot extend
    // it.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    for (;;) {
        const size_t eol = In_.find_first_of("\r\n");
        if (eol != std::string::npos) {
            Line = In_.substr(0, eol);
            // Only one terminator is removed. From "ab\r\ncd" the first call returns "ab" and
            // leaves "\ncd"; the next drops the empty line and waits for the end of "cd".
            In_.erase(0, eol + 1);
            if (Line.empty()) continue;  // the LF of a CR LF
            return true;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{Conn_, POLLIN, 0};
        // A timeout or an interrupted wait goes back to the top, where the deadline decides.
        if (::poll(&p, 1, static_cast<int>(left.count())) != 1) continue;
        char buf[4096];
        const ssize_t n = ::recv(Conn_, buf, sizeof buf, 0);
        // Taken right after the read, before any parsing. A line already waiting in In_ involves
        // no read and leaves At as the caller passed it.
        At = std::chrono::steady_clock::now();
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        In_.append(buf, static_cast<size_t>(n));
    }
}

bool Peer::ServeLogin(const std::string& Login, const std::string& Bot, int TimeoutMs)
{
    std::string line;
    std::chrono::steady_clock::time_point at;
    // Each step runs only if the one before it succeeded. Both reads get the full TimeoutMs, so
    // the conversation may take about twice that.
    return Send("send login:\r\n") && ReadLine(line, at, TimeoutMs) && line == Login &&
           Send("send password:\r\n") && ReadLine(line, at, TimeoutMs) &&
           Send("protocols: user\r\n:)\r\nUSA_" + Bot + "\r\n");
}

}  // namespace bench
