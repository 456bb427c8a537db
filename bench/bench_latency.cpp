// SPDX-License-Identifier: MIT
// What the user feels in a conversation, the window against bare Qt widgets in this same
// process, both connected to peers of the benchmark's own that run on a thread:
//   qnl_bench_latency wire [LINES]     1000: a bot's line written by the peer, to the end of the
//                                      first paint of the display that shows it
//   qnl_bench_latency enter [LINES]    1000: Enter in the message line, to the line's bytes read
//                                      by the peer
// The lines go one at a time at random gaps, the two sides taking turns, so that the window is
// idle before each (its timer asleep) and load on the machine weighs on both alike.
#include "BenchCommon.h"
#include "BenchPeer.h"
#include "BenchServer.h"
#include "qnApplication.h"
#include "qnEvents.h"
#include "untQnlClientU.h"

#include <QEventLoop>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPaintEvent>
#include <QPlainTextEdit>
#include <QStyleFactory>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTimer>
#include <QToolButton>

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace bench;

namespace {

// The gaps between two lines of a conversation: from a quick answer to a pause of a fifth of a
// second. Every gap is longer than the window's timer interval, so its timer has gone to sleep.
constexpr int MinGapMs = 10;
constexpr int MaxGapMs = 200;
// Lines per side, in the committed benchmark (the command line may ask for fewer).
constexpr int DefaultLines = 1000;
// One frame at 60 Hz.
constexpr double FrameMs = 1000.0 / 60.0;
constexpr double EnterGoalMs = 5.0;
constexpr int StepTimeoutMs = 30000;  // a line not shown or not read by then has failed
constexpr const char* BotName = "admin";

enum Side { WindowSide = 0, BareSide = 1, Sides = 2 };

struct Spread {
    double P50 = 0, P99 = 0, Worst = 0;
};

// The median, the 99th percentile (the value 99% of the samples do not exceed) and the largest.
Spread Of(std::vector<double> V)
{
    std::sort(V.begin(), V.end());
    const auto at = [&](double Q) {
        const size_t k = static_cast<size_t>(std::ceil(Q * static_cast<double>(V.size())));
        return V[std::min(V.size() - 1, k == 0 ? 0 : k - 1)];
    };
    return {at(0.5), at(0.99), V.back()};
}

std::string Text(const Spread& S)
{
    return "p50 " + Fixed(S.P50, 2) + " ms, p99 " + Fixed(S.P99, 2) + " ms, worst " + Fixed(S.Worst, 2) +
           " ms";
}

// The load average over the last minute, as /proc/loadavg gives it.
std::string LoadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly)) return "unknown";
    return f.readAll().split(' ').value(0).toStdString();
}

double Ms(Clock::time_point From, Clock::time_point To) { return Seconds(From, To) * 1e3; }

// The index in a benchmark line "... NNNNNN" (its last word); -1 when there is none.
int IndexIn(const std::string& Line)
{
    const size_t blank = Line.rfind(' ');
    if (blank == std::string::npos || blank + 1 >= Line.size()) return -1;
    return std::atoi(Line.c_str() + blank + 1);
}

std::string Numbered(const char* Word, int I)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s %06d", Word, I);
    return buf;
}

// The end of the first paint of a text box's viewport, after Arm, that covers its last line.
class PaintWatch : public QObject {
public:
    explicit PaintWatch(QPlainTextEdit* Edit) : Edit_(Edit) { Edit_->viewport()->installEventFilter(this); }
    ~PaintWatch() override { Edit_->viewport()->removeEventFilter(this); }
    void Arm() { Armed_ = true; }
    std::function<void(Clock::time_point)> OnPainted;

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override
    {
        if (Inside_ || Watched != Edit_->viewport() || Event->type() != QEvent::Paint) return false;
        // Paint now, through the text box's own handling, to take the moment it ends.
        Inside_ = true;
        QCoreApplication::sendEvent(Watched, Event);
        Inside_ = false;
        const Clock::time_point end = Clock::now();
        if (Armed_ && static_cast<QPaintEvent*>(Event)->region().intersects(LastLineRect())) {
            Armed_ = false;
            if (OnPainted) OnPainted(end);
        }
        return true;
    }

private:
    // Where the last line that is not empty stands in the viewport, the box's full width.
    QRect LastLineRect() const
    {
        QTextCursor c(Edit_->document());
        c.movePosition(QTextCursor::End);
        if (c.block().length() <= 1 && c.block().previous().isValid())
            c.movePosition(QTextCursor::PreviousBlock);
        const QRect r = Edit_->cursorRect(c);
        return QRect(0, r.top(), Edit_->viewport()->width(), r.height());
    }

    QPlainTextEdit* Edit_;
    bool Armed_ = false;
    bool Inside_ = false;
};

// The two sides: the program's window logged in to one peer, and the bare widgets connected to
// another; the peers' thread is started by the benchmark.
struct Rig {
    Rig()
    {
        W = std::make_unique<TfrmQnlClientU>(Dir.filePath(QStringLiteral("qnlClientU.ini")));
        W->MessageBoxHook = [](const QString& Text) { Fail("message box: " + Text.toStdString()); };
        W->show();
        Bare.setReadOnly(true);
        Bare.setMaximumBlockCount(TfrmQnlClientU::DisplayMaxLines);
        Bare.setFont(W->Memo2->font());
        Bare.resize(W->Memo2->size());
        Bare.show();
        BareInput.resize(W->Memo1->size());
        BareInput.show();
    }

    // Logs the window in and connects the bare socket; the peers are served by Serve on a
    // thread, which must accept both.
    void Connect()
    {
        W->edHost->setText(QStringLiteral("127.0.0.1"));
        W->edPort->setText(QString::number(Peers[WindowSide].Port()));
        W->edLogin->setText(QStringLiteral("demo"));
        W->edPassword->setText(QStringLiteral("demo"));
        W->btConnect->click();
        if (!WaitFor([&] { return W->Panel2->isHidden() && W->ListView1->count() == 1; }, 60000))
            Fail("no login to the peer");
        W->SelectBot(BotName);
        if (W->SelectedBot() != BotName) Fail("the bot could not be selected");
        BareSocket.connectToHost(QStringLiteral("127.0.0.1"), Peers[BareSide].Port());
        if (!BareSocket.waitForConnected(60000)) Fail("the bare socket did not connect");
        // Everything of the login shown, and the window's timer asleep.
        WaitFor([t0 = Clock::now()] { return SecondsSince(t0) >= 1; });
    }

    // The peers' thread waits here until the window is logged in and watched.
    void Start()
    {
        std::lock_guard<std::mutex> lock(StartLock_);
        Started_ = true;
        StartCv_.notify_all();
    }
    void WaitForStart()
    {
        std::unique_lock<std::mutex> lock(StartLock_);
        StartCv_.wait(lock, [&] { return Started_; });
    }

    QTemporaryDir Dir;
    Peer Peers[Sides];
    std::unique_ptr<TfrmQnlClientU> W;
    QPlainTextEdit Bare;
    QLineEdit BareInput;
    QTcpSocket BareSocket;

private:
    std::mutex StartLock_;
    std::condition_variable StartCv_;
    bool Started_ = false;
};

// Accepts both sides' connections and logs the window's in; fails the benchmark otherwise.
void AcceptBoth(Rig& R)
{
    if (!R.Peers[WindowSide].Accept(60000) || !R.Peers[WindowSide].ServeLogin("demo", BotName, 60000))
        Fail("the window did not log in to its peer");
    if (!R.Peers[BareSide].Accept(60000)) Fail("the bare socket did not connect to its peer");
}

bool Report(const std::string& Id, const std::string& Name, const std::vector<double> (&Ms)[Sides],
            const std::string& BareWhat, const std::string& Goal, double GoalMs, double GoalRatio)
{
    const Spread w = Of(Ms[WindowSide]), b = Of(Ms[BareSide]);
    const double ratio = w.P99 / std::max(b.P99, 1e-3);
    const bool met = w.P99 <= GoalMs && (GoalRatio <= 0 || ratio <= GoalRatio);
    Note("window: " + Text(w));
    Note("bare:   " + Text(b));
    Result(Id, Name, Text(w), Text(b) + " (" + BareWhat + ")", Fixed(ratio, 2) + "x (p99)", Goal, met);
    return met;
}

// Processor time a thread has used, in ms, by its clock.
double CpuMs(clockid_t Thread)
{
    timespec t{};
    clock_gettime(Thread, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// ---- wire to pixel ----------------------------------------------------------------------

int Wire(int Lines)
{
    std::printf("8. wire to pixel: %d lines a side, one at a time, %d to %d ms apart\n", Lines, MinGapMs,
                MaxGapMs);
    Rig rig;
    std::vector<std::atomic<int64_t>> sent[Sides] = {std::vector<std::atomic<int64_t>>(Lines),
                                                     std::vector<std::atomic<int64_t>>(Lines)};
    std::vector<double> ms[Sides] = {std::vector<double>(Lines), std::vector<double>(Lines)};
    // The window's thread's processor time when each line was sent, and how much of it it used
    // until the line was on screen: what it did, against what it waited for a core.
    clockid_t windowThread{};
    pthread_getcpuclockid(pthread_self(), &windowThread);
    std::vector<std::atomic<double>> cpuSent[Sides] = {std::vector<std::atomic<double>>(Lines),
                                                       std::vector<std::atomic<double>>(Lines)};
    std::vector<double> busy[Sides] = {std::vector<double>(Lines), std::vector<double>(Lines)};
    std::mutex m;
    std::condition_variable cv;
    int shown[Sides] = {0, 0};
    QEventLoop loop;

    // The peers' thread: a line to one side, then, once it is on screen, a gap and the next.
    std::thread peers([&] {
        AcceptBoth(rig);
        rig.WaitForStart();
        std::mt19937 random(20261216);
        std::uniform_int_distribution<int> gap(MinGapMs, MaxGapMs);
        for (int i = 0; i < Lines; ++i) {
            for (int side : {WindowSide, BareSide}) {
                std::this_thread::sleep_for(std::chrono::milliseconds(gap(random)));
                const std::string text = Numbered("line", i);
                cpuSent[side][i].store(CpuMs(windowThread), std::memory_order_relaxed);
                sent[side][i].store(Clock::now().time_since_epoch().count(), std::memory_order_release);
                if (!rig.Peers[side].Send(side == WindowSide
                                              ? "BCR_" + std::string(BotName) + ":" + text + "\r\n"
                                              : text + "\n"))
                    Fail("the peer could not send");
                std::unique_lock<std::mutex> lock(m);
                if (!cv.wait_for(lock, std::chrono::milliseconds(StepTimeoutMs),
                                 [&] { return shown[side] > i; }))
                    Fail("line " + std::to_string(i) + " was not shown");
            }
        }
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    rig.Connect();

    // Marks line I of Side shown at At.
    const auto shownAt = [&](int Side, int I, Clock::time_point At) {
        const Clock::time_point t0{Clock::duration(sent[Side][I].load(std::memory_order_acquire))};
        ms[Side][I] = Ms(t0, At);
        busy[Side][I] = CpuMs(CLOCK_THREAD_CPUTIME_ID) - cpuSent[Side][I].load(std::memory_order_relaxed);
        std::lock_guard<std::mutex> lock(m);
        shown[Side] = I + 1;
        cv.notify_one();
    };

    PaintWatch windowPaint(rig.W->Memo2), barePaint(&rig.Bare);
    int windowLine = -1, bareLine = -1;
    const TqnClientEvent inner = rig.W->Client->OnEvent;
    const std::string prefix = "BCR_" + std::string(BotName) + ":line ";
    rig.W->Client->OnEvent = [&, inner](bool L, const std::string& N, const std::string& D) {
        inner(L, N, D);
        if (N == qnEvent::Read && D.compare(0, prefix.size(), prefix) == 0) {
            windowLine = IndexIn(D);
            windowPaint.Arm();
        }
    };
    windowPaint.OnPainted = [&](Clock::time_point At) {
        if (windowLine >= 0) shownAt(WindowSide, windowLine, At);
        windowLine = -1;
    };
    QObject::connect(&rig.BareSocket, &QTcpSocket::readyRead, [&] {
        while (rig.BareSocket.canReadLine()) {
            const QByteArray line = rig.BareSocket.readLine().trimmed();
            rig.Bare.appendPlainText(QString::fromUtf8(line));
            bareLine = IndexIn(line.toStdString());
            barePaint.Arm();
        }
    });
    barePaint.OnPainted = [&](Clock::time_point At) {
        if (bareLine >= 0) shownAt(BareSide, bareLine, At);
        bareLine = -1;
    };

    rig.Start();
    loop.exec();
    peers.join();
    if (rig.W->Memo2->LastLine() !=
        QString::fromStdString(std::string(BotName) + ": " + Numbered("line", Lines - 1)))
        Fail("the display does not end with the last line");
    const bool met =
        Report("8",
               "Wire to pixel: a bot's line, written to the end of its first paint (" +
                   std::to_string(Lines) + " lines, " + std::to_string(MinGapMs) + " to " +
                   std::to_string(MaxGapMs) + " ms apart, offscreen)",
               ms, "bare QTcpSocket into QPlainTextEdit", "p99 <= 16.7 ms and <= 2x", FrameMs, 2.0);
    // The slowest lines of each side: how long the window's thread was busy with them.
    std::string slowest[Sides];
    for (int side : {WindowSide, BareSide}) {
        const double p99 = Of(ms[side]).P99;
        double late = 0, work = 0;
        int n = 0;
        for (int i = 0; i < Lines; ++i)
            if (ms[side][i] >= p99) late += ms[side][i], work += busy[side][i], ++n;
        slowest[side] = std::to_string(n) + " line(s) at or above the p99 took " + Fixed(late / n, 2) +
                        " ms on average, of which the thread was busy " + Fixed(work / n, 2) + " ms";
    }
    Note("window: " + slowest[WindowSide] + "; bare: " + slowest[BareSide] + "; load average " +
         LoadAverage());
    if (!met)
        Note("why 8: the window's slowest lines (" + slowest[WindowSide] +
             "; the rest waiting for a core, load average " + LoadAverage() + " on " +
             std::to_string(std::thread::hardware_concurrency()) +
             " cores). A line passes more steps than in the bare box (the client's read, its queue, a tick "
             "of the window's timer, the grammar, the display's batch), each a chance to lose the core.");
    return 0;
}

// ---- Enter to wire ----------------------------------------------------------------------

// Enter pressed and let go in Box, as the keyboard would deliver it.
void PressEnter(QWidget* Box)
{
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    QCoreApplication::sendEvent(Box, &press);
    QCoreApplication::sendEvent(Box, &release);
}

int Enter(int Lines)
{
    std::printf("9. Enter to wire: %d lines a side, one at a time, %d to %d ms apart\n", Lines, MinGapMs,
                MaxGapMs);
    Rig rig;
    std::vector<double> ms[Sides] = {std::vector<double>(Lines), std::vector<double>(Lines)};
    std::vector<Clock::time_point> pressed[Sides] = {std::vector<Clock::time_point>(Lines),
                                                     std::vector<Clock::time_point>(Lines)};
    QEventLoop loop;
    std::mt19937 random(20261216);
    std::uniform_int_distribution<int> gap(MinGapMs, MaxGapMs);

    QObject::connect(&rig.BareInput, &QLineEdit::returnPressed, [&] {
        rig.BareSocket.write(rig.BareInput.text().toUtf8() + '\r');
        rig.BareInput.clear();
    });

    // Presses Enter for line I of Side after a gap; the peers' thread calls back when it is read.
    std::function<void(int, int)> next = [&](int Side, int I) {
        QTimer::singleShot(gap(random), Qt::PreciseTimer, &loop, [&, Side, I] {
            const QString text = QString::fromStdString(Numbered("enter", I));
            QWidget* box = rig.W->Memo1;
            if (Side == WindowSide)
                rig.W->Memo1->setPlainText(text);
            else
                rig.BareInput.setText(text), box = &rig.BareInput;
            pressed[Side][I] = Clock::now();
            PressEnter(box);
        });
    };

    // The peers' thread: reads each line as it arrives, in turns.
    std::thread peers([&] {
        AcceptBoth(rig);
        rig.WaitForStart();
        QMetaObject::invokeMethod(
            &loop, [&] { next(WindowSide, 0); }, Qt::QueuedConnection);
        for (int i = 0; i < Lines; ++i) {
            for (int side : {WindowSide, BareSide}) {
                std::string line;
                Clock::time_point at;
                const std::string want = side == WindowSide
                                             ? "USU_" + std::string(BotName) + ":" + Numbered("enter", i)
                                             : Numbered("enter", i);
                do {
                    if (!rig.Peers[side].ReadLine(line, at, StepTimeoutMs))
                        Fail("line " + std::to_string(i) + " did not arrive");
                } while (line != want);  // a keep-alive, on a long run
                QMetaObject::invokeMethod(
                    &loop,
                    [&, side, i, at] {
                        ms[side][i] = Ms(pressed[side][i], at);
                        if (side == WindowSide)
                            next(BareSide, i);
                        else if (i + 1 < Lines)
                            next(WindowSide, i + 1);
                        else
                            loop.quit();
                    },
                    Qt::QueuedConnection);
            }
        }
    });
    rig.Connect();
    rig.Start();
    loop.exec();
    peers.join();
    Report("9",
           "Enter to wire: Enter in the message line to the bytes read by the peer (" +
               std::to_string(Lines) + " lines)",
           ms, "bare QLineEdit into QTcpSocket", "p99 <= 5 ms", EnterGoalMs, 0);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    TqnApplication app(argc, argv);
    if (QStyle* style = QStyleFactory::create(QStringLiteral("Fusion"))) QApplication::setStyle(style);
    const std::string what = argc > 1 ? argv[1] : "";
    const int lines = argc > 2 ? std::max(1, std::atoi(argv[2])) : DefaultLines;
    if (what == "wire") return Wire(lines);
    if (what == "enter") return Enter(lines);
    std::fprintf(stderr, "usage: %s wire|enter [LINES]\n", argv[0]);
    return 2;
}
