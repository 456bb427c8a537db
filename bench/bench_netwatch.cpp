// SPDX-License-Identifier: MIT
// Which network watcher sees a route go away and come back: Qt's QNetworkInformation
// backends (networkmanager, glib), GLib's GNetworkMonitor (its netlink monitor, loaded as the
// program would have to load it) and a route socket of our own (rtnetlink). Each runs in a
// process of its own inside a network namespace of the benchmark's (tests/support/
// NetNamespace.h); the parent deletes the default route, adds it again, then adds a route to
// elsewhere, and times the first change each watcher reports after each step.
//   qnl_bench_netwatch            (as root; prints RESULT rows)
#include "BenchCommon.h"
#include "NetNamespace.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkInformation>
#include <QProcess>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <ctime>
#include <dlfcn.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

namespace {

// The probe stamps its lines with this clock and the parent subtracts its own reading from them.
// That works across processes because CLOCK_MONOTONIC counts from one origin for the whole
// machine.
double NowMs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// One line of the protocol between probe and parent: a word, the time, then the detail, parted by
// blanks. The parent splits at blanks, so the word and the time must stay fields 0 and 1. Without
// the flush a line would sit in stdio's buffer, since stdout is a pipe here.
void Say(const char* What, const QByteArray& Detail = {})
{
    std::printf("%s %.3f %s\n", What, NowMs(), Detail.constData());
    std::fflush(stdout);
}

// The second number in statm is the resident set in pages. With 4096-byte pages, 2500 pages give
// 2500 * 4 = 10000 KiB. A file that can't be opened or parsed gives 0.
long RssKiB()
{
    FILE* f = std::fopen("/proc/self/statm", "r");
    long pages = 0, rss = 0;
    if (f && std::fscanf(f, "%ld %ld", &pages, &rss) != 2) rss = 0;
    if (f) std::fclose(f);
    return rss * (sysconf(_SC_PAGESIZE) / 1024);
}

// GLib's monitor, loaded at run time as a program without it would load it.
using GetDefault = void* (*)();
using Connect = unsigned long (*)(void*, const char*, void*, void*, void*, int);
void NetworkChanged(void*, int Available, void*) { Say("event", Available ? "available" : "unavailable"); }

// Runs in the child. It subscribes to one watcher, prints "ready" or "unavailable" as its first
// line, and on success stays in the event loop, printing an "event" line per report until the
// parent kills it.
int Probe(const QString& Backend)
{
    // Both baselines are taken before anything is loaded, so the "ready" line charges libraries
    // and set-up to the watcher.
    const long rss0 = RssKiB();
    const double t0 = NowMs();
    if (Backend == QLatin1String("gnetworkmonitor")) {
        void* gio = dlopen("libgio-2.0.so.0", RTLD_NOW);
        void* gobject = dlopen("libgobject-2.0.so.0", RTLD_NOW);
        if (!gio || !gobject) {
            Say("unavailable", "libgio-2.0.so.0 not loaded");
            return 0;
        }
        auto get = reinterpret_cast<GetDefault>(dlsym(gio, "g_network_monitor_get_default"));
        auto connect = reinterpret_cast<Connect>(dlsym(gobject, "g_signal_connect_data"));
        void* monitor = get();
        connect(monitor, "network-changed", reinterpret_cast<void*>(&NetworkChanged), nullptr, nullptr, 0);
    } else if (Backend == QLatin1String("netlink")) {
        // The socket must not block: the handler below reads until recv fails with nothing left,
        // and a blocking socket would hold up the event loop there.
        const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
        sockaddr_nl local{};
        local.nl_family = AF_NETLINK;
        local.nl_groups =
            RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_IFADDR | RTMGRP_IPV6_ROUTE;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            Say("unavailable", "no route socket");
            return 0;
        }
        auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read);
        QObject::connect(notifier, &QSocketNotifier::activated, [fd] {
            char buffer[8192];
            // Empties the queue without looking at the messages, so a burst of them read in one
            // wake-up counts as one event.
            while (::recv(fd, buffer, sizeof buffer, 0) > 0) {}
            Say("event", "route socket");
        });
    } else {
        // A backend has to be loaded first, as instance() returns null without one.
        if (!QNetworkInformation::loadBackendByName(Backend)) {
            Say("unavailable", "QNetworkInformation::loadBackendByName failed (" + Backend.toUtf8() + ")");
            return 0;
        }
        QNetworkInformation* info = QNetworkInformation::instance();
        QObject::connect(info, &QNetworkInformation::reachabilityChanged,
                         [](QNetworkInformation::Reachability r) {
                             Say("event", "reachability " + QByteArray::number(int(r)));
                         });
        QObject::connect(info, &QNetworkInformation::transportMediumChanged,
                         [](QNetworkInformation::TransportMedium) { Say("event", "transport medium"); });
    }
    // Gives a line such as "ready 5000.000 12.34 800", whose fields 2 and 3 the parent reads as
    // load time in ms and memory growth in KiB.
    Say("ready", QByteArray::number(NowMs() - t0, 'f', 2) + " " + QByteArray::number(RssKiB() - rss0));
    return QCoreApplication::exec();
}

// What one watcher did. A delay of -1 means no report came in time; a non-empty Unavailable means
// the steps were not run.
struct TSeen {
    QString Backend;
    QString Unavailable;
    double StartMs = 0;
    long StartKiB = 0;
    double LossMs = -1, ReturnMs = -1;
    int Survived = 0;  // events after a change the connection survives
};

// Waits up to Ms for an "event" line from Child after Since; its delay, or -1.
double WaitEvent(QProcess& Child, QByteArray& Buffer, double Since, int Ms, int* Count = nullptr)
{
    QElapsedTimer timer;
    timer.start();
    double first = -1;
    while (timer.elapsed() < Ms) {
        Child.waitForReadyRead(50);
        Buffer += Child.readAllStandardOutput();
        qsizetype nl;
        while ((nl = Buffer.indexOf('\n')) >= 0) {
            const QList<QByteArray> f = Buffer.left(nl).split(' ');
            // Only whole lines are taken out; an unfinished one stays in Buffer for the next read
            // or call.
            Buffer.remove(0, nl + 1);
            if (f.value(0) != "event") continue;
            if (Count) ++*Count;
            // Uses the time the child wrote, so the 50 ms polling does not blur the delay: Since
            // 1000.0 and a stamp of 1012.5 give 12.5.
            if (first < 0) first = f.value(1).toDouble() - Since;
        }
        // With Count the full Ms is waited out, because every report matters then and not just the
        // first.
        if (first >= 0 && !Count) break;
    }
    return first;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Must come before Enter: the probe is this same program, started by a parent already in the
    // namespace, which a child process inherits.
    if (argc == 3 && QByteArray(argv[1]) == "--probe") return Probe(QString::fromLatin1(argv[2]));

    NetNamespace net;
    QString why;
    if (!net.Enter(&why)) {
        std::fprintf(stderr, "qnl_bench_netwatch: %s\n", qPrintable(why));
        return 1;
    }
    QList<TSeen> all;
    for (const char* backend : {"networkmanager", "glib", "gnetworkmonitor", "netlink"}) {
        TSeen s;
        s.Backend = QString::fromLatin1(backend);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // GLib's netlink monitor, as on a machine where NetworkManager does not answer.
        env.insert(QStringLiteral("GIO_USE_NETWORK_MONITOR"), QStringLiteral("netlink"));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--probe"), s.Backend});
        QByteArray buffer;
        while (!buffer.contains('\n') && child.waitForReadyRead(10000))
            buffer += child.readAllStandardOutput();
        const QByteArray first = buffer.left(buffer.indexOf('\n'));
        buffer.remove(0, first.size() + 1);
        if (first.startsWith("unavailable")) {
            // "unavailable" has 11 letters, so the time starts at index 12 and the reason follows
            // the next blank: "unavailable 5000.000 no route socket" yields "no route socket".
            s.Unavailable = QString::fromUtf8(first.mid(first.indexOf(' ', 12) + 1));
        } else {
            const QList<QByteArray> f = first.split(' ');
            s.StartMs = f.value(2).toDouble();
            s.StartKiB = f.value(3).toLong();
            QThread::msleep(300);
            WaitEvent(child, buffer, 0, 200);  // what loading said
            // Read before the route is changed, so the delay includes the time the change itself
            // takes.
            double t = NowMs();
            NetNamespace::RouteDown();
            s.LossMs = WaitEvent(child, buffer, t, 3000);
            // One change can cause several reports. The pause lets late ones arrive and the next
            // call discards them, so they aren't taken for the answer to the next step.
            QThread::msleep(500);
            WaitEvent(child, buffer, 0, 100);
            t = NowMs();
            NetNamespace::RouteUp();
            s.ReturnMs = WaitEvent(child, buffer, t, 3000);
            QThread::msleep(500);
            WaitEvent(child, buffer, 0, 100);
            t = NowMs();
            NetNamespace::AddRoute();
            // Only the count is kept here; the returned delay is dropped.
            WaitEvent(child, buffer, t, 1500, &s.Survived);
            NetNamespace::Run(
                {QStringLiteral("route"), QStringLiteral("del"), QStringLiteral("10.232.0.0/24")});
        }
        child.kill();
        child.waitForFinished();
        all.append(s);
    }
    const auto ms = [](double v) {
        return v < 0 ? QStringLiteral("none in 3 s") : QString::number(v, 'f', 1) + " ms";
    };
    int row = 1;
    for (const TSeen& s : all) {
        const QString figure =
            s.Unavailable.isEmpty()
                ? QStringLiteral(
                      "route gone: %1; back: %2; a route to elsewhere added: %3 reports; load %4 ms, +%5 KiB")
                      .arg(ms(s.LossMs), ms(s.ReturnMs))
                      .arg(s.Survived)
                      .arg(s.StartMs, 0, 'f', 1)
                      .arg(s.StartKiB)
                : QStringLiteral("not loaded: ") + s.Unavailable;
        // The verdict needs both delays. A watcher that did not load keeps -1 in each and gets
        // "NO", while the number of surplus reports has no say.
        std::printf("RESULT\tN%d\tNetwork watcher %s in a namespace\t%s\t-\t-\tsees loss and return\t%s\n",
                    row++, qPrintable(s.Backend), qPrintable(figure),
                    s.LossMs >= 0 && s.ReturnMs >= 0 ? "yes" : "NO");
    }
    return 0;
}
