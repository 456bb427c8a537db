// SPDX-License-Identifier: MIT
#include "qnLineFramer.h"

#include "qnClock.h"
#include "qnEvents.h"

#include <algorithm>

void TqnLineFramer::Feed(std::string_view Bytes, double Now, TLines& Out)
{
    // A remainder whose grace passed before these bytes came is a line of its own.
    Expire(Now, Out);
    LastArrival_ = Now;
    const size_t n = Bytes.size();
    size_t i = 0;
    if (n > 0 && CrPending_) {
        if (Bytes[0] == '\n') i = 1;  // a CR LF cut between two reads
        CrPending_ = false;
    }
    // Each of the three is searched for again only once passed, so a text that lacks one of
    // them is not scanned for it at every line.
    constexpr size_t none = std::string_view::npos;
    size_t cr = Bytes.find('\r', i);
    size_t lf = Bytes.find('\n', i);
    size_t nul = Dropping_ ? 0 : Bytes.find('\0', i);
    while (i < n) {
        if (cr < i) cr = Bytes.find('\r', i);
        if (lf < i) lf = Bytes.find('\n', i);
        const size_t brk = std::min(cr, lf);
        if (Dropping_) {
            if (brk == none) {
                Open_ = true;
                return;  // all of it dropped
            }
            EndLine(Out);
        } else {
            if (nul < i) nul = Bytes.find('\0', i);
            if (nul < brk) {  // the text of this line ends here
                Append(Bytes.substr(i, nul - i));
                Open_ = true;
                Dropping_ = true;
                i = nul + 1;
                continue;
            }
            if (brk == none) {
                Append(Bytes.substr(i));
                Open_ = true;
                return;
            }
            EndLine(Bytes.substr(i, brk - i), Out);
        }
        i = brk + 1;
        if (Bytes[brk] == '\r') {
            if (i == n)
                CrPending_ = true;
            else if (Bytes[i] == '\n')
                ++i;
        }
    }
}

bool TqnLineFramer::Expire(double Now, TLines& Out)
{
    if (!GraceApplies() || Now - LastArrival_ < qnClock::Seconds(GraceSeconds)) return false;
    EndLine(Out);
    return true;
}

void TqnLineFramer::Finish(TLines& Out)
{
    if (Open_) EndLine(Out);
    Reset();
}

void TqnLineFramer::Reset()
{
    Held_.clear();
    Held_.shrink_to_fit();
    Open_ = false;
    Dropping_ = false;
    CrPending_ = false;
    LastArrival_ = 0;
}

double TqnLineFramer::GraceDue() const
{
    return GraceApplies() ? LastArrival_ + qnClock::Seconds(GraceSeconds) : 0;
}

bool TqnLineFramer::EndsAfterPause(std::string_view Held)
{
    return Held == qnLogin::LoginPrompt || Held == qnLogin::PasswordPrompt ||
           Held.find(qnLogin::DoneMarker) != std::string_view::npos;
}

void TqnLineFramer::Append(std::string_view Text)
{
    const size_t room = MaxLineBytes - Held_.size();
    if (Text.size() > room) {
        Held_.append(Text.data(), room);
        Dropping_ = true;
    } else {
        Held_.append(Text.data(), Text.size());
    }
}

void TqnLineFramer::EndLine(TLines& Out)
{
    Out.push_back(std::move(Held_));
    Held_ = std::string();
    Open_ = false;
    Dropping_ = false;
}

void TqnLineFramer::EndLine(std::string_view Tail, TLines& Out)
{
    if (!Open_ && Tail.size() <= MaxLineBytes) {  // the usual case: a whole line in one read
        Out.emplace_back(Tail);
        return;
    }
    Append(Tail);
    EndLine(Out);
}
