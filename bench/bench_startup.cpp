// SPDX-License-Identifier: MIT
// Start-up and memory at rest, measured from outside on a real X server (Xvfb, started here
// with a session environment of its own): the time from starting the program to its window
// being mapped, its resident memory one second later (offline), and one second after a login
// to a peer of the benchmark's own (the connect button clicked with xdotool). Against a bare
// Qt window with the same widgets (qnl_bench_bare_window), the two taking turns. Once more with
// the password in the desktop's keyring (PasswordStore=keyring): GNOME Keyring on a session
// bus that the benchmark starts (it re-executes itself under dbus-run-session).
//   qnl_bench_startup [STARTS]        6 of each; the figures are medians
#include "BenchCommon.h"
#include "BenchPeer.h"
#include "BenchServer.h"
#include "SessionKeyring.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <xcb/xcb.h>

#include <poll.h>
#include <sys/prctl.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace bench;

namespace {

constexpr int DefaultStarts = 6;
constexpr int WaitMs = 60000;  // a start, a map or a login that takes longer has failed
// Where memory is read after the window is mapped, and after the login: at rest.
constexpr int RestMs = 1000;
// The connect button's middle, in the window's (and the screen's: it stands at 0,0) pixels.
constexpr int ConnectX = 171 + 32;
constexpr int ConnectY = 279 + 8;
constexpr double Goal = 1.1;

// Resident memory of process Pid, in MB, all of it or only that of the files whose path
// contains Mapped; -1 when unknown.
double RssOf(qint64 Pid, const QByteArray& Mapped = QByteArray())
{
    QFile f(QStringLiteral("/proc/%1/%2").arg(Pid).arg(Mapped.isEmpty() ? "status" : "smaps"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    double kb = 0;
    bool counted = Mapped.isEmpty();
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (Mapped.isEmpty()) {
            if (line.startsWith("VmRSS:"))
                return line.mid(6).trimmed().split(' ').value(0).toDouble() * 1024.0 / 1e6;
            continue;
        }
        // A mapping's first line starts with its address range, the lines of its figures
        // with a name and a colon.
        const QByteArray first = line.left(line.indexOf(' '));
        if (first.contains('-') && !first.endsWith(':')) counted = line.contains(Mapped);
        if (counted && line.startsWith("Rss:")) kb += line.mid(4).trimmed().split(' ').value(0).toDouble();
    }
    return Mapped.isEmpty() ? -1 : kb * 1024.0 / 1e6;
}

double Median(std::vector<double> V)
{
    std::sort(V.begin(), V.end());
    return V.size() % 2 ? V[V.size() / 2] : (V[V.size() / 2 - 1] + V[V.size() / 2]) / 2;
}

// A virtual X server and the session environment of the programs started on it.
class Screen {
public:
    Screen()
    {
        if (!Runtime_.isValid()) Fail("no runtime folder");
        QFile::setPermissions(Runtime_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        Env = QProcessEnvironment::systemEnvironment();
        // No session bus (the programs would otherwise find, or start, another's) and a
        // runtime folder of their own.
        Env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   QStringLiteral("unix:path=/dev/null/no-session-bus"));
        Env.insert(QStringLiteral("XDG_RUNTIME_DIR"), Runtime_.path());
        Env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        Env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        Xvfb_.setProcessEnvironment(Env);
        Xvfb_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        Xvfb_.start(QStringLiteral("Xvfb"),
                    {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                     QStringLiteral("0"), QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
                     QStringLiteral("tcp")});
        if (!Xvfb_.waitForStarted(WaitMs)) Fail("Xvfb did not start");
        QByteArray out;
        WaitFor(
            [&] {
                out += Xvfb_.readAllStandardOutput();
                return out.contains('\n') || Xvfb_.state() == QProcess::NotRunning;
            },
            WaitMs);
        bool ok = false;
        const int n = out.trimmed().toInt(&ok);
        if (!ok) Fail("Xvfb gave no display");
        Display = QStringLiteral(":%1").arg(n);
        Env.insert(QStringLiteral("DISPLAY"), Display);
        X_ = xcb_connect(Display.toLatin1().constData(), nullptr);
        if (xcb_connection_has_error(X_)) Fail("no connection to Xvfb");
        // Every window mapped on the screen is reported to this connection.
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(X_)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(X_, root, XCB_CW_EVENT_MASK, &mask);
        xcb_aux_sync();
    }
    ~Screen()
    {
        if (X_) xcb_disconnect(X_);
        Xvfb_.terminate();
        if (!Xvfb_.waitForFinished(10000)) Xvfb_.kill();
        Xvfb_.waitForFinished(10000);
    }

    // Forgets what was reported so far.
    void Drain()
    {
        while (xcb_generic_event_t* e = xcb_poll_for_event(X_)) std::free(e);
    }

    // Waits for the next top-level window to be mapped; false after TimeoutMs.
    bool WaitForMap(int TimeoutMs)
    {
        const auto t0 = Clock::now();
        for (;;) {
            while (xcb_generic_event_t* e = xcb_poll_for_event(X_)) {
                const bool mapped = (e->response_type & 0x7f) == XCB_MAP_NOTIFY &&
                                    !reinterpret_cast<xcb_map_notify_event_t*>(e)->override_redirect;
                std::free(e);
                if (mapped) return true;
            }
            const int left = TimeoutMs - static_cast<int>(SecondsSince(t0) * 1000);
            if (left <= 0 || xcb_connection_has_error(X_)) return false;
            pollfd p{xcb_get_file_descriptor(X_), POLLIN, 0};
            ::poll(&p, 1, left);
        }
    }

    // Clicks the connect button of the window at the screen's top left.
    void ClickConnect()
    {
        QProcess tool;
        tool.setProcessEnvironment(Env);
        tool.start(QStringLiteral("xdotool"),
                   {QStringLiteral("mousemove"), QString::number(ConnectX), QString::number(ConnectY),
                    QStringLiteral("click"), QStringLiteral("1")});
        if (!tool.waitForFinished(WaitMs) || tool.exitCode() != 0) Fail("xdotool could not click");
    }

    QString Display;
    QProcessEnvironment Env;

private:
    void xcb_aux_sync() { std::free(xcb_get_input_focus_reply(X_, xcb_get_input_focus(X_), nullptr)); }

    QTemporaryDir Runtime_;
    QProcess Xvfb_;
    xcb_connection_t* X_ = nullptr;
};

struct Start {
    double MapMs = 0;    // from starting the program to its window mapped
    double RestMB = 0;   // resident one second later
    double LoginMB = 0;  // resident one second after the login
    // Of the resident memory, the libraries that only some users need: offline the keyring's
    // (QtKeychain, libsecret, GIO); after the (plain) login OpenSSL's, which only a secure
    // connection needs, and the collation library's code and data (ICU).
    double TlsMB = 0, KeyringMB = 0, IcuMB = 0;
};

double RssOfAll(qint64 Pid, std::initializer_list<const char*> Mapped)
{
    double mb = 0;
    for (const char* m : Mapped) mb += std::max(0.0, RssOf(Pid, m));
    return mb;
}

// Where the settings of a start say the password is kept: nowhere (the default, the keyring,
// which without a session bus means the file), or the keyring on the benchmark's bus.
enum class TStore { Default, Keyring };

// Starts Program with Args on the screen, logged in to a fresh peer by a click; Env instead of
// the screen's environment when it is given.
Start Measure(Screen& S, const QString& Program, const QStringList& Args, const QString& IniPath,
              TStore Store = TStore::Default, const QProcessEnvironment* Env = nullptr)
{
    Peer peer;
    std::atomic<bool> loggedIn{false};
    std::thread serve([&] {
        if (!peer.Accept(WaitMs) || !peer.ServeLogin("demo", "admin", WaitMs) ||
            !peer.Send("USA_echo\r\nUSA_clock\r\nBCR_admin:Welcome\r\n"))
            Fail("no login of " + Program.toStdString());
        loggedIn = true;
        // The connection stays open until the program ends.
        std::string line;
        Clock::time_point at;
        while (peer.ReadLine(line, at, WaitMs)) {}
    });
    QStringList args = Args;
    if (!IniPath.isEmpty()) {
        QFile ini(IniPath);
        // A start of the window after the first finds the file as the last one left it, as a
        // user's start does; only the port is the new peer's. The keyring's starts begin anew,
        // so that each gives the keyring the password.
        QByteArray text;
        if (Store == TStore::Default && ini.open(QIODevice::ReadOnly)) text = ini.readAll();
        ini.close();
        const qsizetype at = text.indexOf("\nPort=");
        const bool kept = at >= 0 && !text.contains("Password=?");
        if (kept) {
            const qsizetype end = text.indexOf('\n', at + 1);
            text.replace(at, (end < 0 ? text.size() : end) - at, "\nPort=" + QByteArray::number(peer.Port()));
        }
        if (!ini.open(QIODevice::WriteOnly | QIODevice::Truncate)) Fail("cannot write the settings");
        if (kept)
            ini.write(text);
        else
            ini.write(
                QStringLiteral("[Parameters]\nwndMain=0,0,461,331\n[Client]\nHeartBeat=10\nLogin=demo\n"
                               "Password=?demo\n%2Host=127.0.0.1\nPort=%1\n")
                    .arg(peer.Port())
                    .arg(Store == TStore::Keyring ? QStringLiteral("PasswordStore=keyring\n") : QString())
                    .toUtf8());
    } else {
        args << QString::number(peer.Port());
    }

    QProcess proc;
    proc.setProcessEnvironment(Env ? *Env : S.Env);
    proc.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    proc.setStandardOutputFile(QProcess::nullDevice());
    S.Drain();
    Start r;
    const auto t0 = Clock::now();
    proc.start(Program, args);
    if (!S.WaitForMap(WaitMs)) Fail(Program.toStdString() + " mapped no window");
    r.MapMs = SecondsSince(t0) * 1e3;
    QThread::msleep(RestMs);
    r.RestMB = RssOf(proc.processId());
    r.KeyringMB = RssOfAll(proc.processId(), {"/libsecret", "/libgio", "/libqt6keychain"});
    S.ClickConnect();
    const auto t1 = Clock::now();
    while (!loggedIn && SecondsSince(t1) * 1000 < WaitMs) QThread::msleep(10);
    if (!loggedIn) Fail(Program.toStdString() + " did not log in");
    QThread::msleep(RestMs);
    r.LoginMB = RssOf(proc.processId());
    r.IcuMB = RssOf(proc.processId(), "/libicu");
    r.TlsMB = RssOfAll(proc.processId(), {"/libssl", "/libcrypto"});
    proc.terminate();
    if (!proc.waitForFinished(WaitMs)) proc.kill();
    proc.waitForFinished(WaitMs);
    serve.join();
    return r;
}

}  // namespace

int main(int argc, char** argv)
{
    RunUnderSessionBus(argv);
    QCoreApplication app(argc, argv);
    const int starts = argc > 1 ? std::max(1, std::atoi(argv[1])) : DefaultStarts;
    const QByteArray program = qgetenv("QNL_PROGRAM");
    const QString window = QString::fromLocal8Bit(program.isEmpty() ? QByteArray(QNL_PROGRAM) : program);
    const QString bare = QStringLiteral(QNL_BARE_WINDOW);
    std::printf("10. start-up and memory at rest on Xvfb: %d starts each, medians\n", starts);
    // The keyring first: it gives this process (and so the screen's programs) a home of its own.
    SessionKeyring keyring;
    const QString noKeyring = keyring.Start();
    if (!noKeyring.isEmpty()) Note("no keyring for row 10d: " + noKeyring.toStdString());
    QTemporaryDir dir;
    Screen screen;
    // The screen's programs have no session bus; the keyring's start has the benchmark's own.
    QProcessEnvironment withBus = screen.Env;
    withBus.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"));
    const QString ini = dir.filePath(QStringLiteral("qnlClientU.ini"));
    const QStringList args{QStringLiteral("--settings"), ini};
    const QString keyringIni = dir.filePath(QStringLiteral("qnlClientU-keyring.ini"));
    const QStringList keyringArgs{QStringLiteral("--settings"), keyringIni};
    // [0] the window, [1] the bare window, [2] the window with its password in the keyring.
    std::vector<double> map[3], rest[3], login[3], tls[3], kr[3], icu[3];
    // The bare window on the same bus as row 10d's: what the bus costs any Qt window at start
    // (its accessibility bridge asks the bus), apart from what the keyring costs.
    std::vector<double> bareOnBus;
    for (int i = 0; i < starts; ++i) {
        const Start w = Measure(screen, window, args, ini);
        const Start b = Measure(screen, bare, {}, QString());
        Start k;
        if (noKeyring.isEmpty()) {
            k = Measure(screen, window, keyringArgs, keyringIni, TStore::Keyring, &withBus);
            bareOnBus.push_back(Measure(screen, bare, {}, QString(), TStore::Default, &withBus).MapMs);
        }
        Note("start " + std::to_string(i + 1) + ": window mapped after " + Fixed(w.MapMs, 1) + " ms, " +
             Fixed(w.RestMB, 1) + " MB, " + Fixed(w.LoginMB, 1) + " MB logged in; bare " + Fixed(b.MapMs, 1) +
             " ms, " + Fixed(b.RestMB, 1) + " MB, " + Fixed(b.LoginMB, 1) + " MB; keyring " +
             Fixed(k.MapMs, 1) + " ms, " + Fixed(k.RestMB, 1) + " MB, " + Fixed(k.LoginMB, 1) + " MB");
        for (int n = 0; n < 3; ++n) {
            const Start& s = n == 0 ? w : n == 1 ? b : k;
            map[n].push_back(s.MapMs);
            rest[n].push_back(s.RestMB);
            login[n].push_back(s.LoginMB);
            tls[n].push_back(s.TlsMB);
            kr[n].push_back(s.KeyringMB);
            icu[n].push_back(s.IcuMB);
        }
    }
    const auto row = [](const std::string& Id, const std::string& Name, const std::vector<double>(&V)[3],
                        int Of, const std::string& Unit, int Decimals) {
        const double w = Median(V[Of]), b = Median(V[1]);
        Result(Id, Name, Fixed(w, Decimals) + " " + Unit,
               Fixed(b, Decimals) + " " + Unit + " (bare Qt window)", Fixed(w / b, 2) + "x", "<= 1.1x",
               w / b <= Goal);
    };
    // What the libraries that only some users need hold resident, read from /proc/PID/smaps: a
    // password kept in the file and a plain connection should pay for none of them.
    Note("resident after the plain login, of OpenSSL (libssl, libcrypto): window " +
         Fixed(Median(tls[0]), 2) + " MB, bare " + Fixed(Median(tls[1]), 2) +
         " MB, window with the keyring " + Fixed(Median(tls[2]), 2) + " MB");
    Note("resident offline, of the keyring's libraries (QtKeychain, libsecret, GIO): window " +
         Fixed(Median(kr[0]), 2) + " MB, bare " + Fixed(Median(kr[1]), 2) + " MB, window with the keyring " +
         Fixed(Median(kr[2]), 2) + " MB");
    Note("resident after the login, of the collation library (ICU, code and data): window " +
         Fixed(Median(icu[0]), 2) + " MB, bare " + Fixed(Median(icu[1]), 2) +
         " MB (its list orders by QString::compare)");
    row("10a", "Start-up: exec to the window mapped (Xvfb)", map, 0, "ms", 1);
    row("10b", "Resident memory 1 s after the window mapped, offline", rest, 0, "MB", 1);
    row("10c", "Resident memory 1 s after the login", login, 0, "MB", 1);
    if (noKeyring.isEmpty()) {
        Note("the bare window on row 10d's session bus: mapped after " + Fixed(Median(bareOnBus), 1) + " ms");
        row("10d",
            "Start-up with the password in the keyring (GNOME Keyring on the bus): exec to the window mapped",
            map, 2, "ms", 1);
    }
    return 0;
}
