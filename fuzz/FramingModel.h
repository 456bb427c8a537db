// SPDX-License-Identifier: MIT
// The framing rules of received bytes, taken one byte at a time: the fuzzers' reference for
// TqnLineFramer, written apart from it on purpose.
#pragma once

#include "qnClock.h"
#include "qnLineFramer.h"

#include <functional>
#include <string>
#include <string_view>

class FramingModel {
public:
    // Called with every line that ends.
    std::function<void(std::string Line)> OnLine;
    // A remainder that is a whole prompt, or holds the login-complete marker, ends as a line
    // once it has waited the grace (the login conversation); any other waits for its break.
    bool GraceLines = true;
    // The text held of the line that has begun.
    std::string Cur;

    // Bytes arrive at Now (core clock, days); a remainder whose grace passed before comes first.
    void Feed(std::string_view Bytes, double Now)
    {
        Expire(Now);
        Last_ = Now;
        for (const char c : Bytes) {
            if (Cr_) {
                Cr_ = false;
                if (c == '\n') continue;  // CR LF is one break
            }
            if (c == '\r' || c == '\n') {
                End();
                Cr_ = c == '\r';
            } else if (Drop_) {
                Open_ = true;
            } else if (c == '\0' || Cur.size() == TqnLineFramer::MaxLineBytes) {
                Open_ = Drop_ = true;
            } else {
                Cur += c;
                Open_ = true;
            }
        }
    }
    // The owner's timer step at Now.
    void Expire(double Now)
    {
        const bool prompt =
            Cur == "send login:" || Cur == "send password:" || Cur.find(":)") != std::string::npos;
        if (GraceLines && Open_ && prompt && Now - Last_ >= qnClock::Seconds(TqnLineFramer::GraceSeconds))
            End();
    }
    // A connection starts at Now: its grace counts from there.
    void Start(double Now) { Last_ = Now; }
    // The connection ends: a remainder is the last line.
    void Finish()
    {
        if (Open_) End();
        Cr_ = false;
        Last_ = 0;
    }
    bool Open() const { return Open_; }

private:
    void End()
    {
        std::string line = std::move(Cur);
        Cur.clear();
        Open_ = Drop_ = false;
        if (OnLine) OnLine(std::move(line));
    }
    bool Open_ = false;  // a line has begun
    bool Drop_ = false;  // a NUL or the length limit: bytes up to the next break are dropped
    bool Cr_ = false;    // the last byte was a CR that ended a line
    double Last_ = 0;    // when bytes last arrived
};
