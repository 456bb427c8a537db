// SPDX-License-Identifier: MIT
// Idle cost of the window: how often the process wakes up, and how much processor time it
// takes, while nothing happens: offline, and logged in to the demo bot server with nobody
// talking. Each against the same window with its timer stopped, in this same process.
//   qnl_bench_idle [SECONDS]        30 (each phase)
// Wake-ups are the voluntary context switches of all the process's threads, from
// /proc/self/task/*/status: each is a thread going to sleep, so each is one wake-up later.
#include "BenchCommon.h"
#include "BenchServer.h"
#include "qnApplication.h"
#include "untQnlClientU.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

using namespace bench;

namespace {

// Voluntary context switches of every thread of this process so far.
long long VoluntarySwitches()
{
    long long sum = 0;
    const QStringList tasks =
        QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& t : tasks) {
        QFile f(QStringLiteral("/proc/self/task/") + t + QStringLiteral("/status"));
        if (!f.open(QIODevice::ReadOnly)) continue;
        for (const QByteArray& line : f.readAll().split('\n'))
            if (line.startsWith("voluntary_ctxt_switches:")) sum += line.mid(24).trimmed().toLongLong();
    }
    return sum;
}

struct Idle {
    double WakeUps;  // per second
    double Cpu;      // percent of one core
};

// The event loop alone (nothing of ours in between) for Seconds.
Idle Measure(int Seconds)
{
    QEventLoop loop;
    QTimer::singleShot(Seconds * 1000, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    const long long s0 = VoluntarySwitches();
    const double cpu0 = CpuSeconds();
    const auto t0 = Clock::now();
    loop.exec();
    const double t = SecondsSince(t0);
    // The end of the span itself is one wake-up of the main thread.
    return {(VoluntarySwitches() - s0 - 1) / t, (CpuSeconds() - cpu0) / t * 100.0};
}

void Row(const std::string& Id, const std::string& What, int Seconds, const Idle& W, const Idle& Base)
{
    Result(Id + "a", "Idle wake-ups, " + std::to_string(Seconds) + " s " + What, Fixed(W.WakeUps, 1) + " /s",
           Fixed(Base.WakeUps, 1) + " /s (window, its timer stopped)",
           Fixed(W.WakeUps - Base.WakeUps, 1) + " /s more", "<= 5 /s", W.WakeUps <= 5.0);
    Result(Id + "b", "Idle CPU, " + std::to_string(Seconds) + " s " + What, Fixed(W.Cpu, 3) + " % of a core",
           Fixed(Base.Cpu, 3) + " % (window, its timer stopped)",
           Fixed(W.Cpu - Base.Cpu, 3) + " points more");
}

}  // namespace

int main(int argc, char** argv)
{
    TqnApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    QTemporaryDir dir;
    DemoServer server(dir.filePath(QStringLiteral("server.log")));

    std::printf("I. idle: %d s per phase; wake-ups are voluntary context switches of all threads\n", seconds);
    auto w = std::make_unique<TfrmQnlClientU>(dir.filePath(QStringLiteral("qnlClientU.ini")));
    w->MessageBoxHook = [](const QString& Text) { Fail("message box: " + Text.toStdString()); };
    w->show();
    WaitFor([t0 = Clock::now()] { return SecondsSince(t0) >= 1; });
    w->Timer1->stop();
    const Idle base = Measure(seconds);
    w->Timer1->start();  // as right after the window was created
    const Idle offline = Measure(seconds);
    Row("I1", "offline", seconds, offline, base);

    w->edHost->setText(QStringLiteral("127.0.0.1"));
    w->edPort->setText(QString::number(server.Port));
    w->edLogin->setText(QStringLiteral("demo"));
    w->edPassword->setText(QStringLiteral("demo"));
    w->btConnect->click();
    if (!WaitFor([&] { return w->Panel2->isHidden() && w->ListView1->count() == 3; }))
        Fail("no login to the demo server");
    WaitFor([t0 = Clock::now()] { return SecondsSince(t0) >= 1; });
    const Idle online = Measure(seconds);
    if (!w->Client->Active()) Fail("the connection ended while idle");
    Row("I2", "logged in and silent", seconds, online, base);
    return 0;
}
