// SPDX-License-Identifier: MIT
// Find in the display at its full bound: the time of each key press in the find bar, from the
// key to the display painted with its highlights, as processor time of the window's thread.
//   qnl_bench_find [ROUNDS]      (default 20)
#include "BenchCommon.h"
#include "qnFindBar.h"
#include "qnMemo.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextDocument>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <vector>

using namespace bench;

namespace {

// The display's bound in lines and characters, in lines of 80 characters that hold the words
// searched for at different densities: "e" tens of thousands of times, "needle" once a line.
QStringList BoundLines()
{
    QStringList lines;
    for (int i = 0; i < TqnMemo::DefaultMaxLines; ++i)
        lines << QStringLiteral("Mike: line %1 has one needle and some other words here")
                     .arg(i, 5, 10, QLatin1Char('0'))
                     .leftJustified(79, QLatin1Char('.'));
    return lines;
}

// Processor time of this thread in ms: what a key costs the window's thread, whatever the
// other processes on the machine take of its cores.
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

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;

    TqnMemo memo;
    memo.resize(281, 209);  // the display's size in the window
    memo.setReadOnly(true);
    memo.SetMaxLines(TqnMemo::DefaultMaxLines);
    {
        TqnMemoBatch batch(&memo);
        for (const QString& l : BoundLines()) memo.AddLine(l);
    }
    memo.show();
    auto* bar = new TqnFindBar(&memo);
    QApplication::processEvents();
    Note("display: " + std::to_string(memo.LineCount()) + " lines, " +
         std::to_string(memo.document()->characterCount()) + " characters");

    // A key press: the field's new text searched, then the display painted.
    std::vector<double> keys, steps;
    std::size_t matchesE = 0;
    for (int r = 0; r < rounds; ++r) {
        bar->Open();
        bar->Field->clear();
        for (const QChar c : QStringLiteral("needle")) {
            const double t = ThreadMs();
            bar->Field->insert(QString(c));
            memo.viewport()->repaint();
            keys.push_back(ThreadMs() - t);
            if (c == QLatin1Char('e') && bar->Field->text().size() == 2) matchesE = bar->Matches().size();
        }
        for (int s = 0; s < 5; ++s) {
            const double t = ThreadMs();
            bar->Next();
            memo.viewport()->repaint();
            steps.push_back(ThreadMs() - t);
        }
        bar->Close();
    }
    // Worst case of matches: one letter found everywhere.
    std::vector<double> single;
    for (int r = 0; r < rounds; ++r) {
        bar->Open();
        bar->Field->clear();
        const double t = ThreadMs();
        bar->Field->insert(QStringLiteral("e"));
        memo.viewport()->repaint();
        single.push_back(ThreadMs() - t);
        matchesE = bar->Matches().size();
        bar->Close();
    }
    // Baseline: every match counted with the document's own find, once per round.
    std::vector<double> base;
    for (int r = 0; r < std::min(rounds, 3); ++r) {
        const double t = ThreadMs();
        int n = 0;
        for (QTextCursor c = memo.document()->find(QStringLiteral("needle")); !c.isNull();
             c = memo.document()->find(QStringLiteral("needle"), c))
            ++n;
        base.push_back(ThreadMs() - t);
        if (n == 0) return 1;
    }
    const double worstKey = std::max(*std::max_element(keys.begin(), keys.end()),
                                     *std::max_element(single.begin(), single.end()));
    const double worstStep = *std::max_element(steps.begin(), steps.end());
    Note("typing \"needle\": median " + Fixed(Median(keys), 2) + " ms a key, worst " +
         Fixed(*std::max_element(keys.begin(), keys.end()), 2) + " ms; \"e\" alone (" + std::to_string(matchesE) +
         " matches): median " + Fixed(Median(single), 2) + " ms, worst " +
         Fixed(*std::max_element(single.begin(), single.end()), 2) + " ms; F3: median " +
         Fixed(Median(steps), 2) + " ms, worst " + Fixed(worstStep, 2) + " ms");
    const double worst = std::max(worstKey, worstStep);
    Result("F1", "Find at the display's bound (5,000 lines, 400,000 characters): a key press to the display painted",
           "median " + Fixed(Median(keys), 2) + " ms, worst " + Fixed(worst, 2) + " ms",
           Fixed(Median(base), 2) + " ms (QTextDocument::find, every match of \"needle\")",
           Fixed(Median(keys) / std::max(Median(base), 1e-6), 2) + "x", "worst <= 16.7 ms (a frame)", worst <= 16.7);
    return 0;
}
