// SPDX-License-Identifier: MIT
#include "qnPacedLines.h"

#include "qnTCPIP.h"

TqnPacedLines::TqnPacedLines(TqnClient& Client, QObject* Parent) : QObject(Parent), Client_(Client)
{
    Timer_.setInterval(PaceMs);
    connect(&Timer_, &QTimer::timeout, this, [this] { Pump(); });
}

void TqnPacedLines::Add(const std::string& Bot, const std::vector<std::string>& Texts)
{
    for (const std::string& t : Texts) Lines_.push_back({Bot, t});
    // A running timer means earlier lines still wait, so new ones just queue behind them; pumping
    // here too would exceed the limit for a tick.
    if (!Lines_.empty() && !Timer_.isActive()) {
        Timer_.start();
        Pump();  // the first line at once
    }
}

void TqnPacedLines::Clear()
{
    Lines_.clear();
    Timer_.stop();
}

void TqnPacedLines::Pump()
{
    for (int sent = 0; sent < MaxLinesPerTick && !Lines_.empty() && Client_.Active(); ++sent) {
        if (Client_.UnsentBytes() > 0) return;  // the server has not taken the last ones yet
        // Off the queue before Send runs, so a refusal must count it separately: with three lines
        // behind it, 1 + 3 = 4 are reported.
        const TLine line = std::move(Lines_.front());
        Lines_.pop_front();
        if (!Send || !Send(line.Bot, line.Text)) {
            Drop(1 + Lines_.size());
            return;
        }
    }
    if (Lines_.empty())
        Timer_.stop();
    else if (!Client_.Active())
        Drop(Lines_.size());
}

void TqnPacedLines::Drop(std::size_t Count)
{
    // Cleared first, so OnDropped finds an empty queue and a stopped timer and may add lines
    // again.
    Clear();
    if (OnDropped) OnDropped(Count);
}
