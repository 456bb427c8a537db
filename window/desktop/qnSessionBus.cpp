// SPDX-License-Identifier: MIT
#include "qnSessionBus.h"

#include <QFileInfo>
#include <QList>

#include <chrono>
#include <cstddef>
#include <cstring>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace qnSessionBus {
namespace {

using Clock = std::chrono::steady_clock;

int MsLeft(Clock::time_point Deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

// Waits until Fd is ready for Events or the deadline passes.
bool WaitFor(int Fd, short Events, Clock::time_point Deadline)
{
    for (;;) {
        pollfd p{Fd, Events, 0};
        const int n = ::poll(&p, 1, MsLeft(Deadline));
        if (n > 0) return true;
        if (n == 0 || errno != EINTR) return false;
    }
}

// One unix socket address: a path, or an abstract name (Abstract true).
TBusState GreetingFrom(const QByteArray& Name, bool Abstract, Clock::time_point Deadline)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const size_t offset = Abstract ? 1 : 0;
    if (Name.isEmpty() || size_t(Name.size()) + offset >= sizeof(address.sun_path)) return TBusState::Absent;
    std::memcpy(address.sun_path + offset, Name.constData(), size_t(Name.size()));
    const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + offset + size_t(Name.size()));

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return TBusState::Absent;
    TBusState state = TBusState::Absent;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 || errno == EINPROGRESS ||
        errno == EAGAIN) {
        state = TBusState::Silent;
        // The client's first byte is a NUL; then it asks to be known by its user id, which a
        // bus answers with "OK <guid>" (or "REJECTED ...": an answer all the same).
        QByteArray hello("\0AUTH EXTERNAL ", 15);
        hello += QByteArray::number(::getuid()).toHex() + "\r\n";
        qsizetype sent = 0;
        while (sent < hello.size() && WaitFor(fd, POLLOUT, Deadline)) {
            const ssize_t n = ::send(fd, hello.constData() + sent, size_t(hello.size() - sent), MSG_NOSIGNAL);
            if (n < 0 && errno != EAGAIN && errno != EINTR) break;
            if (n > 0) sent += n;
        }
        char reply[64];
        while (sent == hello.size() && WaitFor(fd, POLLIN, Deadline)) {
            const ssize_t n = ::recv(fd, reply, sizeof reply, 0);
            if (n > 0) {
                state = TBusState::Answers;
                break;
            }
            if (n == 0 || (errno != EAGAIN && errno != EINTR)) break;
        }
    }
    ::close(fd);
    return state;
}

}  // namespace

TBusState Probe(const QByteArray& Address, int WaitMs)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(WaitMs);
    TBusState result = TBusState::Absent;
    for (const QByteArray& entry : Address.split(';')) {
        const qsizetype colon = entry.indexOf(':');
        if (colon < 0) continue;
        const QByteArray transport = entry.left(colon);
        if (transport != "unix") return TBusState::Answers;  // not checked here: left to the library
        QByteArray path;
        QByteArray abstract;
        for (const QByteArray& pair : entry.mid(colon + 1).split(',')) {
            const qsizetype eq = pair.indexOf('=');
            if (eq < 0) continue;
            // Values are escaped as in URLs.
            const QByteArray value = QByteArray::fromPercentEncoding(pair.mid(eq + 1));
            if (pair.left(eq) == "path") path = value;
            if (pair.left(eq) == "abstract") abstract = value;
        }
        if (path.isEmpty() && abstract.isEmpty()) return TBusState::Answers;  // another unix form
        const TBusState state =
            path.isEmpty() ? GreetingFrom(abstract, true, deadline) : GreetingFrom(path, false, deadline);
        if (state == TBusState::Answers) return state;
        if (state == TBusState::Silent) result = state;
    }
    return result;
}

QByteArray SessionBusAddress()
{
    const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address.isEmpty()) return address;
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.isEmpty()) return {};
    const QByteArray socket = runtime + "/bus";
    if (!QFileInfo(QString::fromLocal8Bit(socket)).exists()) return {};
    return "unix:path=" + socket.toPercentEncoding("/");
}

TBusState GuardSessionBus()
{
    const QByteArray address = SessionBusAddress();
    const TBusState state = address.isEmpty() ? TBusState::Absent : Probe(address);
    if (state != TBusState::Answers) qputenv("DBUS_SESSION_BUS_ADDRESS", NoBusAddress);
    return state;
}

}  // namespace qnSessionBus
