// SPDX-License-Identifier: MIT
#include "qnInputHistory.h"

// Keeps a bounded list of sent lines for each bot and a single walk position, Back_, counted from
// the newest line. Older and Newer move it and hand out the line there; adding a line or asking
// for another bot resets it.
void TqnInputHistory::Add(const std::string& Bot, const QString& Line)
{
    EndWalk();
    std::deque<QString>& lines = Lines_[Bot];
    if (!lines.empty() && lines.back() == Line) return;
    lines.push_back(Line);
    while (lines.size() > static_cast<std::size_t>(MaxLines)) lines.pop_front();
}

const std::deque<QString>& TqnInputHistory::Lines(const std::string& Bot) const
{
    static const std::deque<QString> none;
    const auto it = Lines_.find(Bot);
    return it == Lines_.end() ? none : it->second;
}

bool TqnInputHistory::Older(const std::string& Bot, const QString& Current, QString& Text)
{
    if (Bot != WalkBot_) {
        EndWalk();
        WalkBot_ = Bot;
    }
    const std::deque<QString>& lines = Lines(Bot);
    if (Back_ >= static_cast<int>(lines.size())) return false;
    if (Back_ == 0) Draft_ = Current;
    ++Back_;
    // With three lines, Back_ = 1 reads index 2, the newest, and Back_ = 3 reads index 0.
    Text = lines[lines.size() - static_cast<std::size_t>(Back_)];
    return true;
}

bool TqnInputHistory::Newer(const std::string& Bot, const QString& /*Current*/, QString& Text)
{
    if (Bot != WalkBot_) {
        EndWalk();
        WalkBot_ = Bot;
    }
    if (Back_ == 0) return false;
    const std::deque<QString>& lines = Lines(Bot);
    --Back_;
    // One step forward from the newest line reaches the draft, which is handed back and then
    // dropped.
    Text = Back_ == 0 ? Draft_ : lines[lines.size() - static_cast<std::size_t>(Back_)];
    if (Back_ == 0) Draft_.clear();
    return true;
}

void TqnInputHistory::EndWalk()
{
    Back_ = 0;
    Draft_.clear();
}
