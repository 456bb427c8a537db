// SPDX-License-Identifier: MIT
// The message line at any size: the real window (offscreen, offline, the bot "Mike" listed and
// selected) fed 64 KiB pastes (Ctrl+V, text without a line break) until its line holds SIZE
// bytes; then keys typed at its end, Enter (a line over the send bound: refused with its
// reason) and a walk up the history and back to the line. Each key is the window thread's
// processor time from the key's press to the end of the message line's repaint. Memory: the
// resident set's growth over the fill, against the text's size in memory (UTF-16).
//   qnl_bench_paste [KIB...]      (default 64 1024 16384)
// Only public Qt calls drive the window, so the same benchmark measures any version of it.
#include "BenchCommon.h"
#include "untQnlClientU.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTimer>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace bench;

namespace {

constexpr int PasteBytes = 64 * 1024;
// The goal of every key: a frame at 60 Hz.
constexpr double FrameMs = 16.7;

double ThreadMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

struct Spread {
    double Median = 0, Worst = 0;
};

Spread Of(std::vector<double> Ms)
{
    std::sort(Ms.begin(), Ms.end());
    if (Ms.empty()) return {};
    return {Ms[Ms.size() / 2], Ms.back()};
}

std::string Text(const Spread& S)
{
    return "median " + Fixed(S.Median, 2) + " ms, worst " + Fixed(S.Worst, 2) + " ms";
}

// A key pressed and released in Box, then the box painted: its cost to the window's thread.
double Key(QWidget* Box, int Key, Qt::KeyboardModifiers Mods, const QString& Text = QString())
{
    const double t = ThreadMs();
    QKeyEvent press(QEvent::KeyPress, Key, Mods, Text);
    QKeyEvent release(QEvent::KeyRelease, Key, Mods, Text);
    QApplication::sendEvent(Box, &press);
    QApplication::sendEvent(Box, &release);
    QApplication::processEvents();
    Box->repaint();
    return ThreadMs() - t;
}

// Chat text of PasteBytes ASCII bytes, words and blanks, no line break.
QString Chunk()
{
    QString s;
    while (s.size() < PasteBytes)
        s += QStringLiteral("the quick brown fox jumps over the lazy dog 0123456789 ");
    s.truncate(PasteBytes);
    return s;
}

bool Measure(int Kib, const QString& Chunk)
{
    QTemporaryDir dir;
    TfrmQnlClientU w(dir.filePath(QStringLiteral("qnlClientU.ini")));
    w.MessageBoxHook = [](const QString& Text) { Note("message box: " + Text.toStdString()); };
    w.Timer1->stop();
    w.show();
    w.ShowSession(TqnSessionEvent::BotCameOnline("Mike"));
    w.SelectBot("Mike");
    QWidget* box = w.Memo1;
    box->setFocus();
    QApplication::processEvents();
    // One line in the history, for the walk.
    w.Memo1->setPlainText(QStringLiteral("an earlier line"));
    Key(box, Qt::Key_Return, Qt::NoModifier);
    QApplication::processEvents();

    QApplication::clipboard()->setText(Chunk);
    const std::string size = Kib >= 1024 ? std::to_string(Kib / 1024) + " MB" : std::to_string(Kib) + " KiB";
    const double rss0 = RssMB();
    ResetPeakRss();
    std::vector<double> pastes, keys, enters, walk;
    const int count = std::max(1, Kib * 1024 / PasteBytes);
    for (int i = 0; i < count; ++i) pastes.push_back(Key(box, Qt::Key_V, Qt::ControlModifier));
    const double filled = RssMB(), peak = PeakRssMB();
    const qint64 chars = w.Memo1->document()->characterCount() - 1;
    for (int i = 0; i < 30; ++i) keys.push_back(Key(box, Qt::Key_A, Qt::NoModifier, QStringLiteral("a")));
    for (int i = 0; i < 5; ++i) enters.push_back(Key(box, Qt::Key_Return, Qt::NoModifier));
    // Up to the history's line, down back to the line being written (Ctrl+Home first: Up
    // walks only from the first line).
    Key(box, Qt::Key_Home, Qt::ControlModifier);
    walk.push_back(Key(box, Qt::Key_Up, Qt::NoModifier));
    walk.push_back(Key(box, Qt::Key_Down, Qt::NoModifier));
    const bool back = w.Memo1->document()->characterCount() - 1 == chars + 30;
    const Spread p = Of(pastes), k = Of(keys), e = Of(enters), u = Of(walk);
    Note(size + ": " + std::to_string(chars) + " characters; paste " + Text(p) + "; key " + Text(k) +
         "; Enter " + Text(e) + "; Up and Down " + Text(u) +
         (back ? "" : " (the walk did not come back to the line)"));
    const double worst = std::max({p.Worst, k.Worst, e.Worst, u.Worst});
    if (worst > FrameMs)
        Note("why P1-" + std::to_string(Kib) +
             ": the worst paste is one after which the document's own text "
             "buffer (Qt's, out of reach) grew and was copied whole (paste median " +
             Fixed(p.Median, 1) +
             " ms). Enter counts the line's bytes in one pass over its paragraphs, allocating nothing of its "
             "size: "
             "median " +
             Fixed(e.Median, 1) + " ms over 5; the worst of them is not explained yet.");
    const double textMB = double(chars) * 2 / 1e6;
    Result("P1-" + std::to_string(Kib),
           "Message line of " + size + ": time per key (thread's CPU, to the repaint)",
           "paste " + Fixed(p.Worst, 1) + ", key " + Fixed(k.Worst, 1) + ", Enter " + Fixed(e.Worst, 1) +
               ", Up/Down " + Fixed(u.Worst, 1) + " ms (worst)",
           "-", "-", "every key <= 16.7 ms", worst <= FrameMs && back);
    Result("P2-" + std::to_string(Kib), "Message line of " + size + ": memory growth over the pastes",
           Fixed(std::max(filled, peak) - rss0, 1) + " MB (peak " + Fixed(peak, 1) + " MB)",
           Fixed(textMB, 1) + " MB (the text in UTF-16)",
           Fixed((std::max(filled, peak) - rss0) / textMB, 2) + "x", "<= 1x the text, plus 8 MB",
           std::max(filled, peak) - rss0 <= textMB + 8);
    return worst <= FrameMs;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::max(64, std::atoi(argv[i])));
    if (sizes.empty()) sizes = {64, 1024, 16384};
    const QString chunk = Chunk();
    for (int kib : sizes) Measure(kib, chunk);
    return 0;
}
