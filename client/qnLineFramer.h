// SPDX-License-Identifier: MIT
// Cuts the bytes a server sends into lines. It holds the line that has begun and not yet
// ended (the held remainder) and the state that carries over from one read to the next, so
// the lines never depend on how the bytes were cut into reads:
//
//   stream    = { line break } ;
//   line      = text [ NUL dropped ] ;      text: at most MaxLineBytes bytes, no CR, LF, NUL
//   break     = CR LF | CR | LF ;           LF CR is two breaks (an empty line between)
//
//   - A NUL ends the text of its line: what follows it up to the next break is dropped.
//   - A line longer than MaxLineBytes keeps its first MaxLineBytes bytes; the rest up to the
//     next break is dropped. The framer never holds more than MaxLineBytes.
//   - While GraceLines is set (the login conversation, where a server may prompt without a
//     break), a remainder that is a whole prompt ("send login:", "send password:") or holds
//     the login-complete marker ":)" and to which nothing has been added for GraceSeconds
//     ends as a line of its own; this is judged when new bytes arrive (before they are added)
//     and by Expire. Every other remainder waits for its break however long it takes: a pause
//     in transit (a lost segment waits at least 0.2 s for its retransmission) must not cut a
//     line in two.
//   - At the end of the connection (Finish) a remainder becomes the last line.
//
// No byte received can therefore begin a line except right after a break (or, during the
// login conversation, after a pause).
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

class TqnLineFramer {
public:
    using TLines = std::deque<std::string>;

    // The longest line handed on, in bytes; a longer line is cut to it. Bounds what a server
    // can make the client hold for one line.
    static constexpr size_t MaxLineBytes = 64 * 1024;
    // Seconds without new bytes after which a prompt ends as a line while GraceLines is set.
    static constexpr double GraceSeconds = 0.15;

    // Bytes that arrived at Now (core clock, days): the whole lines they complete are
    // appended to Out, in order. Empty Bytes only judge the grace and note the arrival.
    void Feed(std::string_view Bytes, double Now, TLines& Out);
    // Ends the remainder as a line when GraceLines is set and its grace has passed at Now;
    // true when a line was appended to Out.
    bool Expire(double Now, TLines& Out);
    // The connection has ended: a remainder becomes the last line; the framer starts afresh.
    void Finish(TLines& Out);
    // Forgets the remainder and every carried state (a new connection).
    void Reset();

    // Would the remainder Held end as a line after the grace: a whole prompt, or the marker?
    static bool EndsAfterPause(std::string_view Held);

    // A line has begun and not ended.
    bool Holding() const { return Open_; }
    // The text held of the line that has begun (without the dropped bytes).
    const std::string& Held() const { return Held_; }
    // When Expire will end the remainder (core clock, days); 0 when it never will.
    double GraceDue() const;

    // A prompt may end as a line after GraceSeconds (see above); set by the owner.
    bool GraceLines = true;

private:
    bool GraceApplies() const { return GraceLines && Open_ && EndsAfterPause(Held_); }
    void Append(std::string_view Text);
    void EndLine(TLines& Out);
    void EndLine(std::string_view Tail, TLines& Out);

    std::string Held_;
    bool Open_ = false;       // bytes of a line (text or dropped) have come since the last break
    bool Dropping_ = false;   // a NUL or the length limit: bytes up to the next break are dropped
    bool CrPending_ = false;  // the last byte was a CR that ended a line: an LF next ends nothing
    double LastArrival_ = 0;  // when bytes last arrived
};
