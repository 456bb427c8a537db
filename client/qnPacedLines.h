// SPDX-License-Identifier: MIT
// Lines the user asked to send one after another (a paste of several lines), sent at the pace
// the server reads them.
#pragma once

#include <QObject>
#include <QTimer>

#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <vector>

class TqnClient;

// A queue of chat texts, each for a bot, sent one by one: a line goes only when everything
// sent before it has left the client (the socket's buffer is empty), at most MaxLinesPerTick
// a tick of PaceMs. A server that reads slowly gets them slowly; the client never comes near
// its send bound (TqnClient::MaxUnsentBytes), and a tick's work stays small. The timer runs
// only while lines wait. When the connection is gone the lines left are dropped and counted.
class TqnPacedLines : public QObject {
    Q_OBJECT
public:
    // The gap between two looks at the socket, in ms: a line every tick at the least.
    static constexpr int PaceMs = 20;
    // Lines sent in one tick at most, so that their echoes cost the window little a tick.
    static constexpr int MaxLinesPerTick = 8;

    explicit TqnPacedLines(TqnClient& Client, QObject* Parent = nullptr);

    // Sends one text to a bot (the owner's path for a typed line: the bound, the echo, the
    // log); false when it was not taken.
    std::function<bool(const std::string& Bot, const std::string& Text)> Send;
    // Called with the number of lines dropped, the one not taken among them, when the
    // connection is gone or Send did not take a line.
    std::function<void(std::size_t Dropped)> OnDropped;

    // Queues Texts for Bot (its raw name), after the lines already waiting.
    void Add(const std::string& Bot, const std::vector<std::string>& Texts);
    // Lines waiting.
    std::size_t Waiting() const { return Lines_.size(); }
    // Drops every waiting line (without OnDropped).
    void Clear();
    // One tick: sends what may go now. Called by the timer; public for the tests.
    void Pump();

private:
    struct TLine {
        std::string Bot;
        std::string Text;
    };
    void Drop(std::size_t Count);

    TqnClient& Client_;
    std::deque<TLine> Lines_;
    QTimer Timer_;
};
