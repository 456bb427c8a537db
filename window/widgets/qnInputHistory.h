// SPDX-License-Identifier: MIT
// The lines the user sent, per bot, for Up and Down in the message line. Kept in memory only:
// nothing of it is ever written anywhere.
#pragma once

#include <QString>

#include <deque>
#include <map>
#include <string>

// Each bot's sent lines, the newest last, and a walk through the lines of one bot. The walk
// starts below the newest line, where the draft (the text being typed when the walk began)
// stands; Older and Newer move through the lines and back to the draft.
class TqnInputHistory {
public:
    // The newest lines kept per bot.
    static constexpr int MaxLines = 100;

    // Remembers Line as sent to Bot (the bot's raw name), unless it is the bot's newest line
    // already; the oldest line beyond MaxLines goes. Ends any walk.
    void Add(const std::string& Bot, const QString& Line);
    // The lines of Bot, oldest first.
    const std::deque<QString>& Lines(const std::string& Bot) const;

    // One step back (Older) or forward (Newer) in Bot's lines from the walk's place; Current is
    // the text now in the message line, kept as the draft when the walk starts there. True, with
    // Text set to what the message line shows now, when the walk moved; false at either end.
    // A walk of another bot ends when Bot changes: it starts again below Bot's newest line.
    bool Older(const std::string& Bot, const QString& Current, QString& Text);
    bool Newer(const std::string& Bot, const QString& Current, QString& Text);
    // Forgets the walk's place; the next Older starts below the newest line again.
    void EndWalk();
    // True while a walk stands on a line of the history (not on the draft).
    bool Walking() const { return Back_ > 0; }
    // How many lines back from the draft the walk stands (0: on the draft).
    int Depth() const { return Back_; }

private:
    std::map<std::string, std::deque<QString>> Lines_;
    std::string WalkBot_;
    int Back_ = 0;  // 0: the draft; N: the Nth newest line
    QString Draft_;
};
