// SPDX-License-Identifier: MIT
// The real window (offscreen) logged in to the demo bot server, which runs as its own process
// on 127.0.0.1: floods to the display, big bot lists, memory under a flood and under a line
// that never ends, and the processor time of an idle connection. Each against a baseline
// measured in this same process.
//   qnl_bench_window flood [LINES] [ROUNDS]       100000, 3
//   qnl_bench_window bots [BOTS] [CHANGES] [ROUNDS] 10000, 1000, 3
//   qnl_bench_window memory-flood [LINES]         1000000
//   qnl_bench_window memory-nobreak [MIB]         100
//   qnl_bench_window memory-line                  one line of the longest piece, to compare
//   qnl_bench_window idle [SECONDS]               30
//   qnl_bench_window stream [SECONDS] [BYTES]     30, 61440: long lines without end
//   qnl_bench_window long-line [BYTES]            65536: one line, the frames that show it
#include "BenchCommon.h"
#include "BenchNotifications.h"
#include "BenchServer.h"
#include "qnApplication.h"
#include "qnNewLines.h"
#include "qnNotifier.h"
#include "qnTls.h"
#include "untQnlClientU.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QThread>
#include <QTimer>
#include <QToolButton>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace bench;

namespace {

constexpr int WaitMs = 300000;  // a phase that takes longer than this has failed
constexpr int ProbeMs = 10;

// Lets what is pending (the repaint of the last change, above all) happen.
void Settle() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

// A timer (10 ms unless told) that notes how late it comes, as a user's input would feel it.
class Probe {
public:
    explicit Probe(int IntervalMs = ProbeMs)
    {
        Timer_.setTimerType(Qt::PreciseTimer);
        Timer_.setInterval(IntervalMs);
        QObject::connect(&Timer_, &QTimer::timeout, [this, IntervalMs] {
            const qint64 now = Clock_.nsecsElapsed();
            const double cpu = ThreadCpuMs();
            if (Last_ >= 0) {
                const double late = (now - Last_) / 1e6 - IntervalMs;
                if (late > Worst) {
                    Worst = late;
                    WorstCpu = cpu - LastCpu_;
                }
            }
            Last_ = now;
            LastCpu_ = cpu;
        });
        Clock_.start();
    }
    void Start()
    {
        Worst = 0;
        WorstCpu = 0;
        Last_ = -1;
        Timer_.start();
    }
    void Stop() { Timer_.stop(); }
    double Worst = 0;     // milliseconds
    double WorstCpu = 0;  // processor time of this thread within the latest tick's wait, ms

private:
    QTimer Timer_;
    static double ThreadCpuMs()
    {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
    }
    QElapsedTimer Clock_;
    qint64 Last_ = -1;
    double LastCpu_ = 0;
};

// The program's window with its settings in a folder of its own, shown on the offscreen
// screen, logged in as demo. Every event the client delivers passes OnEvent first.
class Window {
public:
    explicit Window(const QString& Folder)
        : W(std::make_unique<TfrmQnlClientU>(Folder + QStringLiteral("/qnlClientU.ini")))
    {
        W->MessageBoxHook = [](const QString& Text) { Fail("message box: " + Text.toStdString()); };
        W->show();
        const TqnClientEvent inner = W->Client->OnEvent;
        W->Client->OnEvent = [this, inner](bool LoggedIn, const std::string& Name, const std::string& Data) {
            if (OnEvent)
                OnEvent(LoggedIn, Name, Data, inner);
            else
                inner(LoggedIn, Name, Data);
        };
    }

    // Logs in on Port; with Pin, over TLS to a server whose key is pinned so (no question asked).
    void Login(quint16 Port, const std::string& Pin = std::string())
    {
        W->cbTLS->setChecked(!Pin.empty());
        if (!Pin.empty()) W->Client->TrustKey(TlsPinKey("127.0.0.1", Port), Pin);
        W->edHost->setText(QStringLiteral("127.0.0.1"));
        W->edPort->setText(QString::number(Port));
        W->edLogin->setText(QStringLiteral("demo"));
        W->edPassword->setText(QStringLiteral("demo"));
        W->btConnect->click();
        if (!WaitFor([&] { return W->Panel2->isHidden() && W->ListView1->count() == 3; }, 60000))
            Fail("no login to the demo server");
        Settle();
    }

    void Logout()
    {
        W->btDisconnect->click();
        if (!WaitFor([&] { return !W->Panel2->isHidden() && W->ListView1->count() == 0; }, 60000))
            Fail("no logout");
    }

    // Sends Command to the admin bot and waits until the display's last line is Last.
    void Admin(const std::string& Command, const QString& Last)
    {
        W->Client->SendLine("USU_admin:" + Command);
        if (!WaitFor([&] { return W->Memo2->LastLine() == Last; }))
            Fail("no \"" + Last.toStdString() + "\" in the display");
        Settle();
    }

    std::unique_ptr<TfrmQnlClientU> W;
    std::function<void(bool, const std::string&, const std::string&, const TqnClientEvent&)> OnEvent;
};

struct Rig {
    // With Tls, the server has a TLS port too.
    explicit Rig(bool Tls = false)
        : Server(Dir.filePath(QStringLiteral("server.log")), Tls ? Dir.path() : QString()), Client(Dir.path())
    {
    }
    QTemporaryDir Dir;
    DemoServer Server;
    Window Client;
};

// The display text of flood line I as the window shows it ("admin: " + payload).
QString FloodLine(qint64 I, int Width, int Bytes)
{
    QString line = QStringLiteral("%1 ").arg(I, Width, 10, QLatin1Char('0'));
    line += QString(Bytes - 10 - line.size(), QLatin1Char('x'));
    return QStringLiteral("admin: ") + line;
}

// ---- 2. flood to the screen -----------------------------------------------------------

int Flood(qint64 Lines, int Rounds)
{
    std::printf("2. flood to the screen: %lld lines of 60 bytes, best of %d rounds\n",
                static_cast<long long>(Lines), Rounds);
    Rig rig;
    TfrmQnlClientU& w = *rig.Client.W;
    rig.Client.Login(rig.Server.Port);

    const int width = std::max(8, static_cast<int>(std::to_string(Lines).size()));
    QStringList lines;
    lines.reserve(Lines);
    for (qint64 i = 1; i <= Lines; ++i) lines << FloodLine(i, width, 60);

    QPlainTextEdit bare;
    bare.setReadOnly(true);
    bare.setMaximumBlockCount(TfrmQnlClientU::DisplayMaxLines);
    bare.setFont(w.Memo2->font());
    bare.resize(w.Memo2->size());
    bare.show();

    qint64 shown = 0, events = 0;
    rig.Client.OnEvent = [&](bool L, const std::string& N, const std::string& D,
                             const TqnClientEvent& Inner) {
        ++events;
        if (N == "Read" && D.compare(0, 10, "BCR_admin:") == 0) ++shown;
        Inner(L, N, D);
    };
    const QString done = QStringLiteral("admin: flood done, %1 lines").arg(Lines);

    Probe probe;
    double bestWindow = 1e9, bestBare = 1e9, worstLate = 0, worstLateBare = 0;
    for (int r = 0; r < Rounds; ++r) {
        // QNL_BENCH_WINDOW_ONLY=1 leaves the baseline out, for profiling the window alone.
        const bool baseline = qEnvironmentVariableIntValue("QNL_BENCH_WINDOW_ONLY") == 0;
        probe.Start();
        auto t0 = Clock::now();
        for (qint64 i = 0; baseline && i < Lines; i += 1000) {
            bare.appendPlainText(lines.mid(i, 1000).join(QLatin1Char('\n')));
            Settle();
        }
        const double tBare = SecondsSince(t0);
        probe.Stop();
        worstLateBare = std::max(worstLateBare, probe.Worst);

        // A fresh last line, so that the previous round's closing line is not taken for this one's.
        rig.Client.Admin("usk round " + std::to_string(r + 1),
                         QStringLiteral("Server says: round %1").arg(r + 1));
        shown = events = 0;
        probe.Start();
        t0 = Clock::now();
        rig.Client.Admin("flood " + std::to_string(Lines), done);
        const double tWindow = SecondsSince(t0);
        probe.Stop();
        worstLate = std::max(worstLate, probe.Worst);
        if (shown != Lines + 1)
            Fail("the window was handed " + std::to_string(shown) + " flood lines in " +
                 std::to_string(events) + " events");
        const QTextDocument* doc = w.Memo2->document();
        if (Lines >= TfrmQnlClientU::DisplayMaxLines &&
            (doc->blockCount() != TfrmQnlClientU::DisplayMaxLines ||
             doc->lastBlock().previous().text() != lines.last() ||
             doc->firstBlock().text() != lines[Lines - TfrmQnlClientU::DisplayMaxLines + 1]))
            Fail("the display does not end with the flood's last lines");
        Note("round " + std::to_string(r + 1) + ": window " + Fixed(tWindow, 3) + " s (probe " +
             Fixed(probe.Worst, 1) + " ms late), bare " + Fixed(tBare, 3) + " s");
        bestWindow = std::min(bestWindow, tWindow);
        bestBare = std::min(bestBare, tBare);
    }
    Note("worst probe lateness: window " + Fixed(worstLate, 1) + " ms, bare " + Fixed(worstLateBare, 1) +
         " ms");
    const double ratio = bestWindow / bestBare;
    Result("2", "Flood of " + std::to_string(Lines) + " lines to the display", Fixed(bestWindow, 3) + " s",
           Fixed(bestBare, 3) + " s (bare QPlainTextEdit)", Fixed(ratio, 2) + "x", "<= 2x", ratio <= 2.0);
    Result("2b", "Probe timer lateness during the flood", Fixed(worstLate, 1) + " ms",
           Fixed(worstLateBare, 1) + " ms (during bare appends)", "-", "<= 50 ms", worstLate <= 50.0);
    return 0;
}

// ---- 3. big bot lists -----------------------------------------------------------------

int Bots(int Count, int Changes, int Rounds)
{
    std::printf("3. big bot lists: %d bots in one burst, then %d changes, best of %d rounds\n", Count,
                Changes, Rounds);
    Rig rig;
    TfrmQnlClientU& w = *rig.Client.W;

    // The names as the server sends them: the account's three, then the burst; the changes
    // go through the names in ASCII-lower-case order, USD_ then USA_ of each.
    const int width = std::max(5, static_cast<int>(std::to_string(Count).size()));
    QStringList initial = {QStringLiteral("echo"), QStringLiteral("clock"), QStringLiteral("admin")};
    QStringList burst;
    for (int i = 1; i <= Count; ++i) burst << QStringLiteral("bot%1").arg(i, width, 10, QLatin1Char('0'));
    QStringList all = initial + burst;
    std::sort(all.begin(), all.end(),
              [](const QString& a, const QString& b) { return a.toLower() < b.toLower(); });

    std::vector<double> changeMs;
    bool churning = false;
    // A bot that comes or goes reaches the window as a typed event of the client.
    const auto innerSession = w.Client->OnSession;
    w.Client->OnSession = [&, innerSession](const TqnSessionEvent& E) {
        using TKind = TqnSessionEvent::TKind;
        if (!churning || (E.Kind != TKind::BotCame && E.Kind != TKind::BotLeft)) {
            innerSession(E);
            return;
        }
        const auto t0 = Clock::now();
        innerSession(E);
        changeMs.push_back(SecondsSince(t0) * 1e3);
    };

    double bestWindow = 1e9, bestBare = 1e9, bestBurst = 0, bestChurn = 0, bestBareBurst = 0,
           bestBareChurn = 0;
    double bestChange = 1e9, worstChange = 0, worstP99 = 0;
    for (int r = 0; r < Rounds; ++r) {
        // The baseline: a sorted list widget, each name found again through a hash.
        double bareBurst = 0, bareChurn = 0;
        {
            QListWidget bare;
            bare.setSortingEnabled(true);
            bare.setUniformItemSizes(true);
            bare.setFont(w.ListView1->font());
            bare.resize(w.ListView1->size());
            bare.show();
            QHash<QString, QListWidgetItem*> items;
            const auto add = [&](const QString& Name) {
                auto* item = new QListWidgetItem(Name);
                bare.addItem(item);
                items.insert(Name.toLower(), item);
            };
            for (const QString& n : initial) add(n);
            Settle();
            auto t0 = Clock::now();
            for (const QString& n : burst) add(n);
            Settle();
            bareBurst = SecondsSince(t0);
            t0 = Clock::now();
            for (int i = 0; i < Changes; ++i) {
                const QString& n = all[(i / 2) % all.size()];
                if (i % 2 == 0)
                    delete items.take(n.toLower());
                else
                    add(n);
            }
            Settle();
            bareChurn = SecondsSince(t0);
            if (bare.count() != all.size()) Fail("the bare list lost names");
        }

        rig.Client.Login(rig.Server.Port);
        auto t0 = Clock::now();
        rig.Client.Admin("flood-bots " + std::to_string(Count),
                         QStringLiteral("admin: flood-bots done, %1 bots").arg(Count));
        const double burstS = SecondsSince(t0);
        if (w.ListView1->count() != all.size())
            Fail("the bot list holds " + std::to_string(w.ListView1->count()));
        changeMs.clear();
        churning = true;
        t0 = Clock::now();
        rig.Client.Admin("churn " + std::to_string(Changes),
                         QStringLiteral("admin: churn done, %1 changes").arg(Changes));
        const double churnS = SecondsSince(t0);
        churning = false;
        if (w.ListView1->count() != all.size() || static_cast<int>(changeMs.size()) != Changes)
            Fail("the churn left " + std::to_string(w.ListView1->count()) + " bots");
        for (int i = 0; i < w.ListView1->count(); ++i)
            if (w.ListView1->item(i)->text() != all[i])
                Fail("the bot list is out of order at " + std::to_string(i));
        rig.Client.Logout();

        std::vector<double> sorted = changeMs;
        std::sort(sorted.begin(), sorted.end());
        double mean = 0;
        for (double v : changeMs) mean += v / changeMs.size();
        Note("round " + std::to_string(r + 1) + ": window burst " + Fixed(burstS * 1e3, 1) +
             " ms + changes " + Fixed(churnS * 1e3, 1) + " ms (one change: mean " + Fixed(mean, 3) +
             " ms, max " + Fixed(sorted.back(), 3) + " ms); bare burst " + Fixed(bareBurst * 1e3, 1) +
             " ms + changes " + Fixed(bareChurn * 1e3, 1) + " ms");
        if (burstS + churnS < bestWindow) {
            bestWindow = burstS + churnS;
            bestBurst = burstS;
            bestChurn = churnS;
        }
        if (bareBurst + bareChurn < bestBare) {
            bestBare = bareBurst + bareChurn;
            bestBareBurst = bareBurst;
            bestBareChurn = bareChurn;
        }
        bestChange = std::min(bestChange, mean);
        worstChange = std::max(worstChange, sorted.back());
        worstP99 = std::max(worstP99, sorted[sorted.size() * 99 / 100]);
    }
    const double ratio = bestWindow / bestBare;
    Result("3",
           "Bot list: " + std::to_string(Count) + " in one burst + " + std::to_string(Changes) + " changes",
           Fixed(bestWindow * 1e3, 1) + " ms (" + Fixed(bestBurst * 1e3, 1) + " + " +
               Fixed(bestChurn * 1e3, 1) + ")",
           Fixed(bestBare * 1e3, 1) + " ms (" + Fixed(bestBareBurst * 1e3, 1) + " + " +
               Fixed(bestBareChurn * 1e3, 1) + ", sorted QListWidget)",
           Fixed(ratio, 2) + "x", "<= 2x", ratio <= 2.0);
    if (ratio > 2.0)
        Note("why 3: the window does for each bot what the bare list does not: the line comes through the "
             "client's queue and the grammar, the name is ordered by a fixed language's collator (a sort key "
             "made for each name) where the bare list compares code units, it is checked for right-to-left "
             "letters (to isolate it), cut past 256 characters, counted against the list's bound and indexed "
             "by a hash; one change still takes " +
             Fixed(bestChange, 3) + " ms (3b)");
    Result("3b", "One change at " + std::to_string(Count) + " bots (time in ShowEvent)",
           Fixed(bestChange, 3) + " ms mean, 99% within " + Fixed(worstP99, 3) + " ms, all within " +
               Fixed(worstChange, 3) + " ms",
           Fixed(bestBareChurn * 1e3 / Changes, 3) + " ms (bare, mean)", "-", "< 1 ms (99% of changes)",
           worstP99 < 1.0);
    return 0;
}

// ---- 4. memory --------------------------------------------------------------------------

int Memory(const std::string& Command, const QString& Done, double GoalMB, const std::string& Id,
           const std::string& Name, bool Explain)
{
    std::printf("4. memory: %s\n", Name.c_str());
    Rig rig;
    rig.Client.Login(rig.Server.Port);
    for (int i = 0; i < 20; ++i) QThread::msleep(10), Settle();
    const bool reset = ResetPeakRss();
    const double login = RssMB();
    const auto t0 = Clock::now();
    rig.Client.Admin(Command, Done);
    const double peak = PeakRssMB();
    Note(Command + " took " + Fixed(SecondsSince(t0), 1) + " s; RSS after it " + Fixed(RssMB(), 1) + " MB" +
         (reset ? "" : " (the peak could not be reset: it counts from the start)"));
    const double growth = peak - login;
    if (Explain) {
        // What the stream itself costs, once the display has shown a line piece of its own.
        ResetPeakRss();
        const double before = RssMB();
        rig.Client.Admin("usk again", QStringLiteral("Server says: again"));
        rig.Client.Admin(Command, Done);
        const double again = PeakRssMB() - before;
        Note("the same again, right after: peak " + Fixed(again, 2) + " MB over the RSS before it");
        if (growth >= GoalMB)
            Note("why " + Id + ": the same stream sent again right after raises the peak by only " +
                 Fixed(again, 2) + " MB. The growth is paid once, for showing the stream's first piece (" +
                 std::to_string(TqnClient::MaxLineBytes) +
                 " bytes) as a line: compare 4c, one such line alone. "
                 "Qt's text layout keeps glyph data for a line on screen, 40 to 60 bytes a character; the "
                 "client "
                 "itself holds at most one piece of a line and " +
                 std::to_string(TqnClient::MaxQueuedBytes / 1024) + " KiB of undelivered events.");
    }
    if (GoalMB <= 0) {
        Result(Id, Name, Fixed(growth, 2) + " MB growth (peak " + Fixed(peak, 1) + " MB)",
               Fixed(login, 1) + " MB (RSS after login)", Fixed(peak / login, 2) + "x");
        return 0;
    }
    Result(Id, Name, Fixed(growth, 2) + " MB growth (peak " + Fixed(peak, 1) + " MB)",
           Fixed(login, 1) + " MB (RSS after login)", Fixed(peak / login, 2) + "x",
           "< " + Fixed(GoalMB, 0) + " MB growth", growth < GoalMB);
    return 0;
}

// ---- 5. idle ----------------------------------------------------------------------------

// Runs the event loop alone (no checks of ours in between) for Seconds; the process's
// processor time over that span as a percentage of one core.
double CpuPercentOver(int Seconds)
{
    QEventLoop loop;
    QTimer::singleShot(Seconds * 1000, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    const double cpu0 = CpuSeconds();
    const auto t0 = Clock::now();
    loop.exec();
    return (CpuSeconds() - cpu0) / SecondsSince(t0) * 100.0;
}

int Idle(int Seconds)
{
    Rig rig;
    TfrmQnlClientU& w = *rig.Client.W;
    std::printf("5. idle: %d s logged in and silent, the window's timer at %d ms\n", Seconds, w.HeartBeat);
    rig.Client.Login(rig.Server.Port);
    WaitFor([t0 = Clock::now()] { return SecondsSince(t0) >= 1; });
    // The baseline: the same process and connection, the window's timer stopped and a bare
    // 10 ms timer with nothing to do in its place. The two take turns in slices, so that a
    // drift of the machine's load weighs on both alike.
    QTimer bare;
    int ticks = 0;
    QObject::connect(&bare, &QTimer::timeout, [&] { ++ticks; });
    constexpr int Slices = 6;
    double window = 0, baseline = 0;
    for (int i = 0; i < Slices; ++i) {
        window += CpuPercentOver(Seconds / Slices) / Slices;
        w.Timer1->stop();
        bare.start(w.HeartBeat);
        baseline += CpuPercentOver(Seconds / Slices) / Slices;
        bare.stop();
        w.Timer1->start();
    }
    if (!w.Client->Active()) Fail("the connection ended while idle");
    if (window >= 1.0)
        Note("why 5: the window's timer costs " + Fixed(window / std::max(baseline, 1e-3), 2) +
             " times what a bare 10 ms timer with an empty slot costs in the same process: nearly all of the "
             "figure is the price of waking up 100 times a second on this machine.");
    Result("5", "Idle CPU, " + std::to_string(Seconds) + " s logged in and silent",
           Fixed(window, 2) + " % of a core", Fixed(baseline, 2) + " % (bare 10 ms timer)",
           Fixed(window / std::max(baseline, 1e-3), 2) + "x", "< 1 % of a core", window < 1.0);
    return 0;
}

// The load average over the last minute, as /proc/loadavg gives it.
std::string LoadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly)) return "unknown";
    return f.readAll().split(' ').value(0).toStdString();
}

// ---- 6. a stream of long lines ---------------------------------------------------------

// Everything the window's process does in one pass of its event loop, as the user feels it:
// the longest pass between two ticks of a 1 ms probe, and the longest repaint of the window.
class FrameWatch : public QObject {
public:
    explicit FrameWatch(QWidget* Window) : Window_(Window) { Window_->installEventFilter(this); }
    ~FrameWatch() override { Window_->removeEventFilter(this); }
    void Start()
    {
        WorstPaint = 0;
        Paints = 0;
        Probe_.Start();
    }
    void Stop() { Probe_.Stop(); }
    double WorstStall() const { return Probe_.Worst; }  // ms beyond the probe's 1 ms
    double WorstPaint = 0;                              // ms
    int Paints = 0;

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override
    {
        if (Inside_ || Watched != Window_ || Event->type() != QEvent::UpdateRequest) return false;
        // The whole frame: the window and its children painted into the backing store.
        const auto t0 = Clock::now();
        Inside_ = true;
        QCoreApplication::sendEvent(Window_, Event);
        Inside_ = false;
        WorstPaint = std::max(WorstPaint, SecondsSince(t0) * 1e3);
        ++Paints;
        return true;
    }

private:
    QWidget* Window_;
    bool Inside_ = false;
    Probe Probe_{1};
};

struct StreamFigures {
    double Rate = 0;   // MB/s of lines handed to the window
    double Probe = 0;  // ms, the worst lateness of the 10 ms probe
    double ProbeCpu = 0;
    double Login = 0;  // MB, RSS after the login
    double Peak = 0;   // MB, peak RSS over the stream
};

// The stream of row 6 in a fresh window: Seconds of Bytes-long lines, plain or over TLS.
StreamFigures StreamRun(Rig& rig, int Seconds, int Bytes, bool Tls)
{
    TfrmQnlClientU& w = *rig.Client.W;
    if (Tls)
        rig.Client.Login(rig.Server.TlsPort, rig.Server.TlsPin);
    else
        rig.Client.Login(rig.Server.Port);
    for (int i = 0; i < 20; ++i) QThread::msleep(10), Settle();
    qint64 bytes = 0, lines = 0;
    rig.Client.OnEvent = [&](bool L, const std::string& N, const std::string& D,
                             const TqnClientEvent& Inner) {
        if (N == "Read" && D.compare(0, 10, "BCR_admin:") == 0)
            bytes += static_cast<qint64>(D.size()) + 2, ++lines;
        Inner(L, N, D);
    };
    const bool reset = ResetPeakRss();
    const double login = RssMB();
    Probe probe(10);
    probe.Start();
    // More lines than the stream can carry in the time: the server is still sending at the end.
    w.Client->SendLine("USU_admin:flood 100000000 " + std::to_string(Bytes));
    const auto t0 = Clock::now();
    WaitFor([&] { return SecondsSince(t0) >= Seconds; });
    const double elapsed = SecondsSince(t0);
    probe.Stop();
    const double peak = PeakRssMB();
    const double rate = bytes / elapsed / 1e6;
    Note("read " + std::to_string(lines) + " lines, " + Fixed(bytes / 1e6, 1) + " MB in " +
         Fixed(elapsed, 1) + " s; RSS at the end " + Fixed(RssMB(), 1) + " MB, peak " + Fixed(peak, 1) +
         " MB" + (reset ? "" : " (the peak could not be reset: it counts from the start)"));
    Note("the probe's most delayed tick: " + Fixed(probe.Worst, 1) +
         " ms late, of which the window's thread was busy " + Fixed(probe.WorstCpu, 1) +
         " ms (the rest it waited for a core; load average " + LoadAverage() + ")");
    Note("display: " + std::to_string(w.Memo2->document()->blockCount()) + " blocks, " +
         std::to_string(w.Memo2->document()->characterCount()) + " characters");
    rig.Client.Logout();
    rig.Client.OnEvent = nullptr;  // it counts into this call's figures
    return {rate, probe.Worst, probe.WorstCpu, login, peak};
}

// Says why a probe was late, under the row Id.
void ProbeWhy(const std::string& Id, const StreamFigures& F)
{
    if (F.Probe > 100)
        Note("why " + Id + ": in the most delayed tick the window's thread was busy " + Fixed(F.ProbeCpu, 1) +
             " of " + Fixed(F.Probe + 10, 1) + " ms, and waited for a core the rest (load average " +
             LoadAverage() + " on " + std::to_string(QThread::idealThreadCount()) +
             " cores). A tick shows what the client read "
             "since the last one, up to " +
             std::to_string(TqnClient::MaxQueuedBytes / 1024) +
             " KiB, and inserting that into the display's document usually takes Qt 5 to 20 ms; now and then "
             "one such "
             "insertion takes over 100 ms inside QTextCursor::insertText. Its cause within Qt is not pinned "
             "down: "
             "inserting at most 100,000 characters per pass of the event loop did not remove it.");
}

int Stream(int Seconds, int Bytes)
{
    std::printf("6. a stream of %d-byte lines for %d s to the window\n", Bytes, Seconds);
    Rig rig;
    const StreamFigures f = StreamRun(rig, Seconds, Bytes, false);
    const double rate = f.Rate, peak = f.Peak, login = f.Login;
    ProbeWhy("6b", f);
    Result("6",
           "Stream of " + std::to_string(Bytes) + "-byte lines for " + std::to_string(Seconds) +
               " s: read rate",
           Fixed(rate, 1) + " MB/s", "-", "-", ">= 20 MB/s", rate >= 20);
    Result("6b", "Probe timer lateness during the stream", Fixed(f.Probe, 1) + " ms", "-", "-", "<= 100 ms",
           f.Probe <= 100);
    Result("6c", "RSS growth over the stream",
           Fixed(peak - login, 1) + " MB (peak " + Fixed(peak, 1) + " MB)",
           Fixed(login, 1) + " MB (RSS after login)", Fixed(peak / login, 2) + "x", "< 64 MB growth",
           peak - login < 64);
    return 0;
}

// ---- T. TLS ------------------------------------------------------------------------------

// The stream of row 6 over TLS (first, in a fresh process, for its memory), then plain again
// as the baseline of its rate.
int TlsStream(int Seconds, int Bytes)
{
    std::printf("T2. a stream of %d-byte lines for %d s over TLS, then plain\n", Bytes, Seconds);
    Rig rig(true);
    const StreamFigures tls = StreamRun(rig, Seconds, Bytes, true);
    const StreamFigures plain = StreamRun(rig, Seconds, Bytes, false);
    ProbeWhy("T2b", tls);
    const double ratio = plain.Rate > 0 ? tls.Rate / plain.Rate : 0;
    Result("T2", "Stream over TLS: read rate", Fixed(tls.Rate, 1) + " MB/s",
           Fixed(plain.Rate, 1) + " MB/s (plain)", Fixed(ratio, 2) + "x", ">= 20 MB/s and >= 0.5x plain",
           tls.Rate >= 20 && ratio >= 0.5);
    Result("T2b", "Probe timer lateness during the TLS stream", Fixed(tls.Probe, 1) + " ms",
           Fixed(plain.Probe, 1) + " ms (plain)", "-", "<= 100 ms", tls.Probe <= 100);
    Result("T2c", "RSS growth over the TLS stream",
           Fixed(tls.Peak - tls.Login, 1) + " MB (peak " + Fixed(tls.Peak, 1) + " MB)",
           Fixed(tls.Login, 1) + " MB (RSS after login)", Fixed(tls.Peak / tls.Login, 2) + "x",
           "< 64 MB growth", tls.Peak - tls.Login < 64);
    return 0;
}

// From the click on connect to the logged-in window with the bots listed, plain and over TLS
// by turns; the medians.
int TlsConnect(int Rounds)
{
    std::printf("T1. connect to logged in, plain and TLS by turns, %d rounds\n", Rounds);
    Rig rig(true);
    std::vector<double> plain, tls;
    for (int i = 0; i < Rounds; ++i) {
        for (const bool secure : {false, true}) {
            const auto t0 = Clock::now();
            if (secure)
                rig.Client.Login(rig.Server.TlsPort, rig.Server.TlsPin);
            else
                rig.Client.Login(rig.Server.Port);
            (secure ? tls : plain).push_back(SecondsSince(t0) * 1e3);
            rig.Client.Logout();
        }
    }
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double p = median(plain), t = median(tls);
    Note("plain: fastest " + Fixed(*std::min_element(plain.begin(), plain.end()), 2) + " ms; TLS: fastest " +
         Fixed(*std::min_element(tls.begin(), tls.end()), 2) + " ms");
    Result("T1", "Connect to logged in over TLS (median of " + std::to_string(Rounds) + ")",
           Fixed(t, 2) + " ms", Fixed(p, 2) + " ms (plain)", Fixed(t / p, 2) + "x",
           "the handshake's cost only", true);
    return 0;
}

// ---- 7. one long line ---------------------------------------------------------------------

int LongLine(int Bytes)
{
    std::printf("7. one line of %d bytes shown, then read from its start to its end\n", Bytes);
    Rig rig;
    TfrmQnlClientU& w = *rig.Client.W;
    rig.Client.Login(rig.Server.Port);
    for (int i = 0; i < 20; ++i) QThread::msleep(10), Settle();
    FrameWatch frames(&w);
    // The line as the server sends it ("00000001 xxx..."), shown after the bot's name.
    QString line = QStringLiteral("00000001 ");
    line += QString(Bytes - 10 - line.size(), QLatin1Char('x'));
    const QString shown = QStringLiteral("admin: ") + line;

    frames.Start();
    const auto t0 = Clock::now();
    rig.Client.Admin("flood 1 " + std::to_string(Bytes), QStringLiteral("admin: flood done, 1 lines"));
    for (int i = 0; i < 10; ++i) QThread::msleep(5), Settle();
    frames.Stop();
    const double showS = SecondsSince(t0);
    const double showStall = frames.WorstStall(), showPaint = frames.WorstPaint;
    if (!w.Memo2->toPlainText().contains(shown)) Fail("the display does not hold the line");

    // The reader pages through the line from its start, as with the scroll bar or the keys.
    frames.Start();
    QScrollBar* bar = w.Memo2->verticalScrollBar();
    bar->setValue(0);
    Settle();
    int pages = 0;
    const auto t1 = Clock::now();
    while (bar->value() < bar->maximum() && pages < 100000) {
        bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
        Settle();
        ++pages;
    }
    frames.Stop();
    const double pageS = SecondsSince(t1);
    Note("shown in " + Fixed(showS * 1e3, 0) + " ms: longest stall " + Fixed(showStall, 1) +
         " ms, longest repaint " + Fixed(showPaint, 1) + " ms");
    Note("paged through in " + std::to_string(pages) + " steps, " + Fixed(pageS * 1e3, 0) +
         " ms: longest stall " + Fixed(frames.WorstStall(), 1) + " ms, longest repaint " +
         Fixed(frames.WorstPaint, 1) + " ms");
    const double worst = std::max({showStall, showPaint, frames.WorstStall(), frames.WorstPaint});
    Result("7", "One line of " + std::to_string(Bytes) + " bytes: longest frame (shown, then paged through)",
           Fixed(worst, 1) + " ms", "-", "-", "<= 50 ms", worst <= 50);
    return 0;
}

// ---- N1. notifications under a flood ---------------------------------------------------

// The window not active (another window is), a flood from one bot: the notification service
// on a bus of the benchmark's own notes every Notify call.
int NotifyFlood(qint64 Lines, NotificationService& Service)
{
    std::printf("N1. notifications under a flood: %lld lines from one bot to a window that is not active\n",
                static_cast<long long>(Lines));
    Rig rig;
    TfrmQnlClientU& w = *rig.Client.W;
    rig.Client.Login(rig.Server.Port);
    QWidget other;
    other.show();
    other.activateWindow();
    if (!WaitFor([&] { return !w.isActiveWindow(); })) Fail("the window stays active");
    // Past the login's backlog.
    const auto t = Clock::now();
    WaitFor([&] { return SecondsSince(t) * 1e3 > TqnNewLines::BacklogMs + 100; });
    TqnNotifier* notifier = w.NewLines->Notifier();

    const auto t0 = Clock::now();
    rig.Client.Admin("flood " + std::to_string(Lines), QStringLiteral("admin: flood done, %1 lines").arg(Lines));
    const double flood = SecondsSince(t0);
    if (!WaitFor([&] { return notifier->Settled(); }, 60000)) Fail("notifications do not settle");
    Settle();
    const double total = SecondsSince(t0);
    if (Service.Calls.empty()) Fail("no notification reached the service");
    double minGap = 1e9;
    for (std::size_t i = 1; i < Service.Calls.size(); ++i)
        minGap = std::min(minGap, Seconds(Service.Calls[i - 1].At, Service.Calls[i].At) * 1e3);
    const QString last = Service.Calls.back().Summary;
    const QString expected = QStringLiteral("%1 new lines from admin").arg(Lines + 1);  // and "flood done"
    Note("flood shown in " + Fixed(flood, 3) + " s; " + std::to_string(Service.Calls.size()) +
         " Notify calls until settled (" + Fixed(total, 3) + " s); last summary \"" + last.toStdString() + "\"");
    if (last != expected) Fail("the last notification says \"" + last.toStdString() + "\"");
    const double allowed = 1 + total * 1e3 / TqnNotifier::MinIntervalMs;
    Result("N1", "Notify calls for a flood of " + std::to_string(Lines) + " lines from one bot, window not active",
           std::to_string(Service.Calls.size()) + " calls in " + Fixed(total, 2) + " s, least gap " +
               (Service.Calls.size() > 1 ? Fixed(minGap, 0) + " ms" : std::string("-")),
           Fixed(allowed, 0) + " calls (one per 500 ms)", "-", "<= 1 per bot per 500 ms",
           Service.Calls.size() <= allowed && (Service.Calls.size() < 2 || minGap >= TqnNotifier::MinIntervalMs));
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // The notification row brings its own bus and service, before anything uses a bus.
    const bool notify = argc > 1 && std::string(argv[1]) == "notify-flood";
    QProcess busDaemon;
    QTemporaryDir busDir;
    if (notify && !StartPrivateSessionBus(busDaemon, busDir)) Fail("no dbus-daemon");
    TqnApplication app(argc, argv);
    NotificationService service;
    if (notify && !Serve(service)) Fail("cannot serve notifications");
    if (QStyle* style = QStyleFactory::create(QStringLiteral("Fusion"))) QApplication::setStyle(style);
    const std::string what = argc > 1 ? argv[1] : "";
    const auto arg = [&](int i, long long Default) { return argc > i ? std::atoll(argv[i]) : Default; };
    if (what == "flood") return Flood(arg(2, 100000), static_cast<int>(arg(3, 3)));
    if (what == "bots")
        return Bots(static_cast<int>(arg(2, 10000)), static_cast<int>(arg(3, 1000)),
                    static_cast<int>(arg(4, 3)));
    if (what == "memory-flood") {
        const long long n = arg(2, 1000000);
        return Memory("flood " + std::to_string(n), QStringLiteral("admin: flood done, %1 lines").arg(n), 50,
                      "4a", "Peak RSS over a flood of " + std::to_string(n) + " lines", false);
    }
    if (what == "memory-nobreak") {
        const long long mib = arg(2, 100);
        return Memory("nobreak " + std::to_string(mib),
                      QStringLiteral("admin: nobreak done, %1 MiB").arg(mib), 2, "4b",
                      "Peak RSS over " + std::to_string(mib) + " MiB without a line break", true);
    }
    if (what == "memory-line")  // for comparison with memory-nobreak: one line of the longest piece
        return Memory("flood 1 " + std::to_string(TqnClient::MaxLineBytes),
                      QStringLiteral("admin: flood done, 1 lines"), 0, "4c",
                      "Peak RSS over one line of " + std::to_string(TqnClient::MaxLineBytes) + " bytes",
                      false);
    if (what == "idle") return Idle(static_cast<int>(arg(2, 30)));
    if (what == "stream") return Stream(static_cast<int>(arg(2, 30)), static_cast<int>(arg(3, 61440)));
    if (what == "tls-stream") return TlsStream(static_cast<int>(arg(2, 30)), static_cast<int>(arg(3, 61440)));
    if (what == "tls-connect") return TlsConnect(static_cast<int>(arg(2, 20)));
    if (what == "long-line") return LongLine(static_cast<int>(arg(2, 65536)));
    if (what == "notify-flood") {
        const int rc = NotifyFlood(arg(2, 10000), service);
        busDaemon.terminate();
        busDaemon.waitForFinished(5000);
        return rc;
    }
    std::fprintf(
        stderr,
        "usage: %s "
        "flood|bots|memory-flood|memory-nobreak|memory-line|idle|stream|tls-stream|tls-connect|long-line|"
        "notify-flood "
        "[numbers...]\n",
        argv[0]);
    return 2;
}
