// SPDX-License-Identifier: MIT
// The line pipeline: bytes a server sends over loopback, through the socket layer, the
// client's framing and event queue, delivery by the timer's Poll and the message-line
// grammar; against splitting the same bytes at line breaks in memory.
//   qnl_bench_pipeline [MIB] [ROUNDS]     (defaults 32 MiB, 5 rounds; the best round counts)
#include "BenchCommon.h"
#include "qnMessageLine.h"
#include "qnTCPIP.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <string_view>
#include <thread>

#include <time.h>

using namespace bench;

namespace {

// Processor time of the calling thread, in seconds: the figure that load on the machine
// does not distort.
double ThreadCpu()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

struct Timing {
    double Wall = 0;  // seconds
    double Cpu = 0;   // seconds of this thread's processor time
};

constexpr int TickMs = 10;        // the window's default timer interval
constexpr size_t LineBytes = 60;  // without CR LF, like the demo server's flood

// Keeps results alive so the optimiser cannot drop the work that made them.
volatile size_t Sink = 0;

// About Bytes of "BCR_botNNN:NNNNNNNN xxx..." lines of LineBytes each, ended by CR LF.
std::string MakeBuffer(size_t Bytes, size_t& Lines)
{
    std::string buf;
    buf.reserve(Bytes + 128);
    char head[32];
    Lines = 0;
    while (buf.size() + LineBytes + 2 <= Bytes) {
        const int n = std::snprintf(head, sizeof head, "BCR_bot%03zu:%08zu ", Lines % 1000, Lines + 1);
        buf.append(head, static_cast<size_t>(n));
        buf.append(LineBytes - static_cast<size_t>(n), 'x');
        buf += "\r\n";
        ++Lines;
    }
    return buf;
}

// The baseline: every line of Buffer as its own string, handed to a consumer; a line ends at
// CR, LF or CR LF, found with memchr as the client finds them.
Timing Split(const std::string& Buffer, size_t ExpectLines)
{
    const double c0 = ThreadCpu();
    const auto t0 = Clock::now();
    size_t lines = 0, bytes = 0;
    const std::string_view text(Buffer);
    size_t i = 0, cr = text.find('\r'), lf = text.find('\n');
    while (i < text.size()) {
        if (cr < i) cr = text.find('\r', i);
        if (lf < i) lf = text.find('\n', i);
        const size_t p = std::min({cr, lf, text.size()});
        const std::string line(text.substr(i, p - i));
        bytes += line.size();
        ++lines;
        i = p + 1;
        if (i < text.size() && text[p] == '\r' && text[i] == '\n') ++i;
    }
    const Timing t{SecondsSince(t0), ThreadCpu() - c0};
    Sink = Sink + bytes;
    if (lines != ExpectLines) {
        std::fprintf(stderr, "baseline split %zu lines, expected %zu\n", lines, ExpectLines);
        std::exit(1);
    }
    return t;
}

// The split as find_first_of does it, for comparison: every byte looked up in the set of two.
Timing SplitEachByte(const std::string& Buffer, size_t ExpectLines)
{
    const double c0 = ThreadCpu();
    const auto t0 = Clock::now();
    size_t lines = 0, bytes = 0, i = 0;
    while (i < Buffer.size()) {
        size_t p = Buffer.find_first_of("\r\n", i);
        if (p == std::string::npos) p = Buffer.size();
        const std::string line(Buffer, i, p - i);
        bytes += line.size();
        ++lines;
        i = p + 1;
        if (i < Buffer.size() && Buffer[p] == '\r' && Buffer[i] == '\n') ++i;
    }
    const Timing t{SecondsSince(t0), ThreadCpu() - c0};
    Sink = Sink + bytes;
    if (lines != ExpectLines) std::exit(1);
    return t;
}

// A listening socket on 127.0.0.1 with a free port.
int Listen(quint16& Port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd, 1) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        std::perror("listen");
        std::exit(1);
    }
    Port = ntohs(a.sin_port);
    return fd;
}

void SendAll(int Fd, const char* Data, size_t Size)
{
    while (Size > 0) {
        const ssize_t n = ::send(Fd, Data, Size, MSG_NOSIGNAL);
        if (n <= 0) return;
        Data += n;
        Size -= static_cast<size_t>(n);
    }
}

// The pipeline: a server thread logs the client in with ":)", then sends Buffer at once and
// closes; the client runs as in the window, its Poll on a 10 ms timer. From the first byte
// sent to the last line taken apart.
Timing Pipeline(const std::string& Buffer, size_t ExpectLines)
{
    quint16 port = 0;
    const int listener = Listen(port);
    std::promise<void> go;
    std::shared_future<void> started = go.get_future().share();
    Clock::time_point t0{};
    std::thread server([&] {
        const int fd = ::accept(listener, nullptr, nullptr);
        static const char login[] = ":)\r\n";
        SendAll(fd, login, sizeof login - 1);
        started.wait();
        t0 = Clock::now();
        SendAll(fd, Buffer.data(), Buffer.size());
        ::close(fd);
    });

    size_t lines = 0, bytes = 0;
    bool loggedIn = false;
    Clock::time_point t1{};
    double c0 = 0, c1 = 0;
    QEventLoop loop;
    TqnClient client([&](bool LoggedIn, const std::string& EventName, const std::string& Data) {
        if (EventName == "Login") loggedIn = true;
        if (EventName != "Read" || !LoggedIn) return;
        const TqnMessageLine m = ParseMessageLine(Data);
        bytes += m.Name.size() + m.Payload.size();
        if (++lines == ExpectLines) {
            t1 = Clock::now();
            c1 = ThreadCpu();
            loop.quit();
        }
    });
    QTimer tick;
    tick.setInterval(TickMs);
    bool released = false;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        client.Poll();
        if (loggedIn && !released) {
            released = true;
            c0 = ThreadCpu();
            go.set_value();
        }
    });
    QTimer::singleShot(120000, &loop, [&] {
        std::fprintf(stderr, "pipeline: %zu of %zu lines after 120 s\n", lines, ExpectLines);
        std::exit(1);
    });
    tick.start();
    if (!client.Connect("127.0.0.1", port)) {
        std::fprintf(stderr, "connect failed: %s\n", client.LastError.c_str());
        std::exit(1);
    }
    loop.exec();
    tick.stop();
    server.join();
    ::close(listener);
    Sink = Sink + bytes;
    return {Seconds(t0, t1), c1 - c0};
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 32;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    size_t lines = 0;
    const std::string buffer = MakeBuffer(mib << 20, lines);
    const double mb = static_cast<double>(buffer.size()) / 1e6;
    std::printf("1. line pipeline: %zu lines of %zu bytes + CR LF, %.1f MB, best of %d rounds\n", lines,
                LineBytes, mb, rounds);

    // Throughput per second of the client thread's processor time decides; wall-clock
    // throughput is shown beside it (the same on a quiet machine, lower on a loaded one).
    Timing bestPipe{1e9, 1e9}, bestSplit{1e9, 1e9};
    for (int r = 0; r < rounds; ++r) {
        const Timing split = Split(buffer, lines);
        const Timing pipe = Pipeline(buffer, lines);
        Note("round " + std::to_string(r + 1) + ": pipeline " + Fixed(mb / pipe.Cpu, 1) + " MB/s of CPU (" +
             Fixed(mb / pipe.Wall, 1) + " MB/s wall), split " + Fixed(mb / split.Cpu, 1) + " MB/s of CPU (" +
             Fixed(mb / split.Wall, 1) + " wall)");
        bestPipe = {std::min(bestPipe.Wall, pipe.Wall), std::min(bestPipe.Cpu, pipe.Cpu)};
        bestSplit = {std::min(bestSplit.Wall, split.Wall), std::min(bestSplit.Cpu, split.Cpu)};
    }
    const double ratio = bestSplit.Cpu / bestPipe.Cpu;
    Note("best wall-clock: pipeline " + Fixed(mb / bestPipe.Wall, 1) + " MB/s, split " +
         Fixed(mb / bestSplit.Wall, 1) + " MB/s, ratio " + Fixed(bestSplit.Wall / bestPipe.Wall, 2) +
         " (the client reads at most " + std::to_string(TqnClient::MaxQueuedBytes / 1024) +
         " KiB ahead of each 10 ms Poll)");
    const Timing naive = SplitEachByte(buffer, lines);
    Note("a split that looks for CR and LF with find_first_of (as the client once did): " +
         Fixed(mb / naive.Cpu, 0) + " MB/s of CPU; the pipeline reaches " +
         Fixed(naive.Cpu / bestPipe.Cpu, 2) + " of that");
    if (ratio < 0.5)
        Note("why 1: the baseline makes a string per line and frees it at once, while it is hot in the "
             "cache. The "
             "pipeline keeps each line as a string of its own from the read until its event has been "
             "delivered (up to " +
             std::to_string(TqnClient::MaxQueuedBytes / 1024) +
             " KiB of them between two ticks), and the grammar copies the payload into another: two "
             "allocations "
             "per line, made and freed far apart, besides the socket's copies, the queue and a callback per "
             "event. "
             "Allocation and freeing are about a third of its profile; the rest is spread thin.");
    Result("1", "Line pipeline (loopback -> SocketRead -> Poll -> grammar)",
           Fixed(mb / bestPipe.Cpu, 0) + " MB/s",
           Fixed(mb / bestSplit.Cpu, 0) + " MB/s (split at line breaks)", Fixed(ratio, 2), ">= 0.5",
           ratio >= 0.5);
    return 0;
}
