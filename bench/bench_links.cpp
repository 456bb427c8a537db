// SPDX-License-Identifier: MIT
// Links in the display: what showing text full of addresses costs, against the same text with
// no address in it ("hxxps://" for "https://", "wxw." for "www.": the same characters, the
// same layout). Frames
// as processor time of the window's thread, each from the edit or the scroll to the display
// painted.
//   qnl_bench_links [ROUNDS]      (default 10)
// L1: one line of 64 KiB full of addresses, appended and painted, then paged through from its
//     first piece to its end; the longest frame.
// L2: the display at its bound (5,000 lines of 80 characters) with an address in every line:
//     filled in one batch and painted, then paged from top to end; the longest frame, and the
//     median of a line appended at the end and painted.
#include "BenchCommon.h"
#include "qnMemo.h"

#include <QApplication>
#include <QScrollBar>
#include <QTextDocument>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <vector>

using namespace bench;

namespace {

double ThreadMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double Median(std::vector<double> V)
{
    std::sort(V.begin(), V.end());
    return V.empty() ? 0 : V[V.size() / 2];
}

double Worst(const std::vector<double>& V) { return V.empty() ? 0 : *std::max_element(V.begin(), V.end()); }

// Text as it is, or with every address made no address ("hxxps://", "wxw."): the same
// characters, the same layout.
QString WithScheme(QString Text, bool Links)
{
    if (Links) return Text;
    Text.replace(QStringLiteral("https://"), QStringLiteral("hxxps://"));
    Text.replace(QStringLiteral("www."), QStringLiteral("wxw."));
    return Text;
}

// A line of 64 KiB of addresses, each 30 to 40 characters, blank between.
QString FloodLine()
{
    QString line;
    for (int i = 0; line.size() < 65536; ++i)
        line += QStringLiteral("https://ci.example.org/b/%1 ").arg(i * 7919);
    return line.left(65536);
}

// The display as in the window, shown.
void Prepare(TqnMemo& Memo)
{
    Memo.resize(281, 209);
    Memo.setReadOnly(true);
    Memo.SetMaxLines(TqnMemo::DefaultMaxLines);
    Memo.setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    Memo.show();
    QApplication::processEvents();
}

// Pages through the display from its top to its end: each page's frame.
std::vector<double> PageThrough(TqnMemo& Memo)
{
    std::vector<double> frames;
    QScrollBar* bar = Memo.verticalScrollBar();
    bar->setValue(0);
    Memo.viewport()->repaint();
    while (bar->value() < bar->maximum()) {
        const double t = ThreadMs();
        bar->setValue(bar->value() + bar->pageStep());
        Memo.viewport()->repaint();
        frames.push_back(ThreadMs() - t);
    }
    return frames;
}

struct TFigures {
    double Shown = 1e9;  // the append and its paint, best of the rounds
    double WorstPage = 0;
    double AppendMedian = 0;
};

TFigures FloodOnce(bool Links, int Rounds)
{
    TFigures f;
    const QString line = WithScheme(FloodLine(), Links);
    std::vector<double> pages;
    for (int r = 0; r < Rounds; ++r) {
        TqnMemo memo;
        Prepare(memo);
        const double t = ThreadMs();
        memo.AddLine(line);
        memo.viewport()->repaint();
        f.Shown = std::min(f.Shown, ThreadMs() - t);
        const std::vector<double> p = PageThrough(memo);
        pages.insert(pages.end(), p.begin(), p.end());
    }
    f.WorstPage = Worst(pages);
    return f;
}

TFigures BoundOnce(bool Links, int Rounds)
{
    TFigures f;
    QStringList lines;
    for (int i = 0; i < TqnMemo::DefaultMaxLines; ++i)
        lines << WithScheme(
            QStringLiteral("echo: build %1 at https://ci.example.org/job/%1 (log www.example.org/%1)")
                .arg(i, 5, 10, QLatin1Char('0'))
                .leftJustified(79, QLatin1Char('.')),
            Links);
    std::vector<double> pages, appends;
    for (int r = 0; r < Rounds; ++r) {
        TqnMemo memo;
        Prepare(memo);
        const double t = ThreadMs();
        {
            TqnMemoBatch batch(&memo);
            for (const QString& l : lines) memo.AddLine(l);
        }
        memo.viewport()->repaint();
        f.Shown = std::min(f.Shown, ThreadMs() - t);
        const std::vector<double> p = PageThrough(memo);
        pages.insert(pages.end(), p.begin(), p.end());
        for (int i = 0; i < 50; ++i) {
            const double a = ThreadMs();
            memo.AddLine(lines[i]);
            memo.viewport()->repaint();
            appends.push_back(ThreadMs() - a);
        }
    }
    f.WorstPage = Worst(pages);
    f.AppendMedian = Median(appends);
    return f;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    // Warm the fonts and the layout once.
    (void)FloodOnce(false, 1);

    const TFigures floodPlain = FloodOnce(false, rounds);
    const TFigures floodLinks = FloodOnce(true, rounds);
    Note("64 KiB line: shown in " + Fixed(floodLinks.Shown, 2) + " ms with links, " +
         Fixed(floodPlain.Shown, 2) + " ms without; longest page " + Fixed(floodLinks.WorstPage, 2) + " / " +
         Fixed(floodPlain.WorstPage, 2) + " ms");
    Result("L1", "One line of 64 KiB full of addresses: shown, then paged through (longest frame)",
           "shown " + Fixed(floodLinks.Shown, 2) + " ms, longest page " + Fixed(floodLinks.WorstPage, 2) +
               " ms",
           "shown " + Fixed(floodPlain.Shown, 2) + " ms, longest page " + Fixed(floodPlain.WorstPage, 2) +
               " ms (no address in it)",
           Fixed(floodLinks.WorstPage / std::max(floodPlain.WorstPage, 1e-6), 2) + "x (longest page)",
           "longest frame <= 16.7 ms", std::max(floodLinks.Shown, floodLinks.WorstPage) <= 16.7);

    const TFigures boundPlain = BoundOnce(false, std::max(1, rounds / 3));
    const TFigures boundLinks = BoundOnce(true, std::max(1, rounds / 3));
    Note("bound: filled in " + Fixed(boundLinks.Shown, 1) + " / " + Fixed(boundPlain.Shown, 1) +
         " ms; longest page " + Fixed(boundLinks.WorstPage, 2) + " / " + Fixed(boundPlain.WorstPage, 2) +
         " ms; a line appended " + Fixed(boundLinks.AppendMedian, 3) + " / " +
         Fixed(boundPlain.AppendMedian, 3) + " ms (with / without links)");
    Result("L2",
           "The display at its bound (5,000 lines) with two addresses in every line: filled, paged through, "
           "a line "
           "appended",
           "filled " + Fixed(boundLinks.Shown, 1) + " ms, longest page " + Fixed(boundLinks.WorstPage, 2) +
               " ms, append " + Fixed(boundLinks.AppendMedian, 3) + " ms",
           "filled " + Fixed(boundPlain.Shown, 1) + " ms, longest page " + Fixed(boundPlain.WorstPage, 2) +
               " ms, append " + Fixed(boundPlain.AppendMedian, 3) + " ms (no address in it)",
           Fixed(boundLinks.WorstPage / std::max(boundPlain.WorstPage, 1e-6), 2) + "x (longest page)",
           "longest page <= 16.7 ms and <= 2x",
           boundLinks.WorstPage <= 16.7 && boundLinks.WorstPage <= 2 * std::max(boundPlain.WorstPage, 1.0));
    return 0;
}
