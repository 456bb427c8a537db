// SPDX-License-Identifier: MIT
// The window through the day, timed: the computer's sleep and wake (logind's PrepareForSleep
// from python3-dbusmock on a bus of the benchmark's own), a route that goes away and comes back
// (network namespaces of the benchmark's own, the demo server behind a veth pair; needs root),
// and a second start of the program with the same settings file.
//   qnl_bench_day [RUNS]            5 (each figure is the median of RUNS)
// D1 sleep signal to the connection closed; D2 wake signal to logged in; D3 the route deleted
// to the loss reported; D4 the route back to logged in (Reconnect=1); D5 the second start's
// exec to the first window raised, D5b to the second start's exit.
#include "BenchCommon.h"
#include "DbusMock.h"
#include "DemoServerProcess.h"
#include "NetNamespace.h"
#include "PrivateBus.h"
#include "qnApplication.h"
#include "qnInstance.h"
#include "qnSleepWatcher.h"
#include "untQnlClientU.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>
#include <vector>

using namespace bench;

namespace {

constexpr int WaitMs = 30000;

double Median(std::vector<double> V)
{
    if (V.empty()) return -1;
    std::sort(V.begin(), V.end());
    return V[V.size() / 2];
}

std::string Ms(double V) { return V < 0 ? std::string("-") : Fixed(V, 1) + " ms"; }

// The moment Done holds, in milliseconds after Timer started; -1 when it never came.
template <typename F>
double Until(const QElapsedTimer& Timer, F Done)
{
    if (!QTest::qWaitFor(Done, WaitMs)) return -1;
    return Timer.nsecsElapsed() / 1e6;
}

}  // namespace

int main(int argc, char** argv)
{
    TqnApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    QTemporaryDir dir, runtime;
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    NetNamespace net;
    QString why;
    const bool inNamespace = net.Enter(&why);
    if (!inNamespace) Note("no network namespace (" + why.toStdString() + "): the route rows are left out");
    PrivateBus bus;
    if (bus.Start().isEmpty()) return 1;
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", bus.Address.toLocal8Bit());
    DbusMock logind;
    if (!logind.Start(bus.Address, QStringLiteral("logind"), QStringLiteral("org.freedesktop.login1")))
        return 1;

    DemoServerProcess server;
    if (inNamespace) server.Wrapper = QStringList{QStringLiteral("ip")} + net.InPeer({});
    if (!server.Start(inNamespace ? QStringList{QStringLiteral("--listen"),
                                                QString::fromLatin1(NetNamespace::ServerAddress)}
                                  : QStringList{}))
        return 1;
    const QString file = dir.filePath(QStringLiteral("day.ini"));
    {
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly)) return 1;
        f.write("[Client]\nLogin=demo\nPassword=?demo\nPasswordStore=file\nHost=" +
                QByteArray(inNamespace ? NetNamespace::ServerAddress : "127.0.0.1") +
                "\nPort=" + QByteArray::number(server.Port) + "\nAutoConnect=1\nReconnect=1\n");
    }
    const auto logins = [&] { return int(server.Out.count("login demo ok")); };
    TqnInstance instance;
    if (!instance.Claim(file)) return 1;
    TfrmQnlClientU w(file);
    w.MessageBoxHook = [](const QString&) {};
    w.ServeOtherStarts(instance);
    w.show();
    if (!QTest::qWaitFor([&] { return logins() == 1 && w.SleepWatcher && w.SleepWatcher->Holding(); },
                         WaitMs))
        return 1;

    std::vector<double> closed, wake, report, back, raised, exited;
    const auto emitSleep = [&](bool Sleeping) {
        logind.Call(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                    QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("EmitSignal"),
                    {QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
                     QStringLiteral("b"), QVariant::fromValue(QVariantList{QVariant(Sleeping)})});
    };
    for (int i = 0; i < runs; ++i) {
        const int before = logins();
        QElapsedTimer t;
        t.start();
        emitSleep(true);
        closed.push_back(Until(t, [&] { return !w.Client->Active(); }));
        QTest::qWait(200);
        t.restart();
        emitSleep(false);
        wake.push_back(Until(t, [&] { return w.Client->LoggedIn && logins() == before + 1; }));
    }
    if (inNamespace) {
        for (int i = 0; i < runs; ++i) {
            const int before = logins();
            QElapsedTimer t;
            t.start();
            NetNamespace::RouteDown();
            report.push_back(Until(t, [&] { return !w.Client->Active(); }));
            QTest::qWait(200);
            t.restart();
            NetNamespace::RouteUp();
            back.push_back(Until(t, [&] { return w.Client->LoggedIn && logins() == before + 1; }));
        }
    }
    for (int i = 0; i < runs; ++i) {
        QSignalSpy spy(&instance, &TqnInstance::Raise);
        QProcess second;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_ACTIVATION_TOKEN"), QStringLiteral("bench"));
        second.setProcessEnvironment(env);
        QElapsedTimer t;
        t.start();
        second.start(QStringLiteral(QNL_PROGRAM), {QStringLiteral("--settings"), file});
        raised.push_back(Until(t, [&] { return spy.count() > 0; }));
        exited.push_back(Until(t, [&] { return second.state() == QProcess::NotRunning; }));
        if (second.exitCode() != 0) Note("the second start ended with " + std::to_string(second.exitCode()));
    }
    const auto row = [](const char* Id, const char* Name, const std::vector<double>& V, const char* Goal,
                        double GoalMs) {
        const double m = Median(V);
        Result(Id, Name,
               Ms(m) + " (median of " + std::to_string(V.size()) + ", worst " +
                   Ms(V.empty() ? -1 : *std::max_element(V.begin(), V.end())) + ")",
               "-", "-", Goal, m >= 0 && *std::max_element(V.begin(), V.end()) <= GoalMs);
    };
    row("D1", "Sleep: PrepareForSleep(true) to the connection closed", closed, "<= 1 s", 1000);
    row("D2", "Wake: PrepareForSleep(false) to logged in", wake, "<= 2 s", 2000);
    if (inNamespace) {
        row("D3", "Broken route: the default route deleted to the loss reported", report, "<= 5 s", 5000);
        row("D4", "Network return (Reconnect=1): the route back to logged in", back, "<= 2 s", 2000);
    }
    row("D5", "Second start: exec to the first window raised", raised, "<= 1 s", 1000);
    row("D5b", "Second start: exec to its exit (status 0)", exited, "<= 1 s", 1000);
    w.close();
    return 0;
}
