// SPDX-License-Identifier: MIT
// The framing of received bytes, in process: every rule as a table of reads, including the
// ways a hostile server would try to begin a line of its own choosing, and the property that
// the lines do not depend on where the reads are cut.
#include "qnClock.h"
#include "qnLineFramer.h"

#include <QRandomGenerator>
#include <QtTest>

#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;
// The limit is read from the class, so the rows and random texts built around it follow when it
// changes; the row names that say 64 KiB would not.
constexpr size_t K = TqnLineFramer::MaxLineBytes;

// Takes the size along with the pointer, so a NUL inside the bytes would not cut the copy short.
std::string S(const QByteArray& b) { return std::string(b.constData(), size_t(b.size())); }

// Steps of a script: bytes of one read, or one of these marks.
const QByteArray Pause = "<pause>";        // a moment longer than the grace passes
// Play knows a mark by comparing the whole step with it, so a read made of exactly these bytes
// cannot be scripted.
const QByteArray ExpireStep = "<expire>";  // the owner's timer step judges the grace
const QByteArray LoginStep = "<login>";    // the login conversation ends: no more grace
const QByteArray FinishStep = "<finish>";  // the connection ends

// What a script leaves behind: the lines of all its steps in order, the unfinished text after the
// last step, and the largest size that text had after any step.
struct Outcome {
    Lines Out;
    std::string Held;
    size_t MaxHeld = 0;
};

// Runs one framer through the whole script, with one clock and one list of lines, so whatever a
// read leaves pending meets the next step. Time stands still except at a Pause: two reads in a row
// arrive at the same instant, within the grace.
Outcome Play(const QList<QByteArray>& Steps)
{
    // GraceLines keeps its initial value here; the login rows count on that being on, and a script
    // turns it off with LoginStep.
    TqnLineFramer f;
    TqnLineFramer::TLines out;
    Outcome o;
    double now = 100.0;
    for (const QByteArray& step : Steps) {
        // A Pause tells the framer nothing. The next Feed or Expire merely carries a later time,
        // 0.05 s past the grace, so that rounding cannot leave it on the boundary.
        if (step == Pause)
            now += qnClock::Seconds(TqnLineFramer::GraceSeconds + 0.05);
        else if (step == ExpireStep)
            f.Expire(now, out);
        else if (step == LoginStep)
            f.GraceLines = false;
        else if (step == FinishStep)
            f.Finish(out);
        else
            f.Feed(std::string_view(step.constData(), size_t(step.size())), now, out);
        // Taken after every step, because a later break or Finish empties the held text and would
        // hide that it had grown too large.
        o.MaxHeld = std::max(o.MaxHeld, f.Held().size());
    }
    o.Out.assign(out.begin(), out.end());
    o.Held = f.Held();
    return o;
}

// Feeds Text in reads cut at Cuts (ascending offsets), outside the grace rule.
Lines Framed(const std::string& Text, const std::vector<size_t>& Cuts, bool Finish)
{
    TqnLineFramer f;
    // Must be off before the first read: the loop below puts a day between reads, and a held
    // prompt ended by such a pause would make the lines depend on the cuts.
    f.GraceLines = false;
    TqnLineFramer::TLines out;
    size_t from = 0;
    double now = 100.0;
    for (size_t cut : Cuts) {
        // For "ab\ncd" with cuts 1 and 4 the reads are "a" and "b\nc", and the call after the loop
        // feeds "d". Two equal cuts give an empty read, which must change nothing.
        f.Feed(std::string_view(Text).substr(from, cut - from), now, out);
        from = cut;
        now += 1.0;  // whole days between reads: no pause may matter
    }
    f.Feed(std::string_view(Text).substr(from), now, out);
    // Without Finish an unbroken remainder is missing from the result; with it, the remainder is
    // the last line.
    if (Finish) f.Finish(out);
    return Lines(out.begin(), out.end());
}

}  // namespace

Q_DECLARE_METATYPE(Lines)

class TestLineFramer : public QObject {
    Q_OBJECT
private slots:
    // Qt Test pairs the two by name: rules_data fills the table, then rules runs once for each
    // row.
    void rules_data();
    void rules();
    void linesDoNotDependOnReadCuts();
    void graceDue();
};

void TestLineFramer::rules_data()
{
    QTest::addColumn<QList<QByteArray>>("steps");
    QTest::addColumn<Lines>("lines");
    QTest::addColumn<std::string>("held");
    using Q = QList<QByteArray>;
    // Built from a count and a character, since a QByteArray made from the literal "\0" would be
    // empty.
    const QByteArray nul(1, '\0');
    const QByteArray full(qsizetype(K), 'x');
    const std::string fullS(K, 'x');
    // Text that would pass for a message line if the framer began a line at its first byte. The
    // rows place it where the current line has not ended yet, so it must be dropped or joined to
    // that line.
    const QByteArray forged = "SRE_:0,4711,evil.example,,";

    // Line breaks.
    QTest::newRow("CR LF") << Q{"a\r\nb\r\n"} << Lines{"a", "b"} << std::string();
    // The last CR ends "c" at once; the framer does not hold the line back to see whether an LF
    // follows.
    QTest::newRow("CR alone, LF alone") << Q{"a\rb\nc\r"} << Lines{"a", "b", "c"} << std::string();
    QTest::newRow("LF CR is two breaks") << Q{"a\n\rb\r"} << Lines{"a", "", "b"} << std::string();
    QTest::newRow("blank and untrimmed lines")
        << Q{"\r\n \t\r\n  x \r\n"} << Lines{"", " \t", "  x "} << std::string();
    QTest::newRow("no line after a final break") << Q{"a\r\n", FinishStep} << Lines{"a"} << std::string();
    // The first read already yields "a", so the framer has to remember that it ended in CR and
    // swallow the LF that opens the next read. Forgetting it would add an empty line between "a"
    // and "b".
    QTest::newRow("CR LF cut between reads") << Q{"a\r", "\nb\r\n"} << Lines{"a", "b"} << std::string();
    QTest::newRow("LF CR cut between reads") << Q{"a\n", "\rb\r\n"} << Lines{"a", "", "b"} << std::string();
    QTest::newRow("CR, then a new line") << Q{"a\r", "b\r"} << Lines{"a", "b"} << std::string();
    // A CR takes one LF with it: the first LF belongs to the break after "a", the second ends an
    // empty line.
    QTest::newRow("CR, then two LF") << Q{"a\r", "\n\n"} << Lines{"a", ""} << std::string();
    QTest::newRow("CR, a pause, LF: still one break")
        << Q{"a\r", Pause, "\nb\r\n"} << Lines{"a", "b"} << std::string();
    QTest::newRow("line over three reads") << Q{"a", "b", "c\nd\n"} << Lines{"abc", "d"} << std::string();
    QTest::newRow("remainder held") << Q{"a\r\nbc"} << Lines{"a"} << std::string("bc");
    QTest::newRow("remainder is the last line")
        << Q{"a\r\nbc", FinishStep} << Lines{"a", "bc"} << std::string();

    // NUL.
    QTest::newRow("NUL ends the text") << Q{"a" + nul + "b\r\nc\r\n"} << Lines{"a", "c"} << std::string();
    // The NUL puts the framer into a state of dropping that outlives the read: "b", "c" and "d"
    // all go, and the break then ends the line as "a".
    QTest::newRow("NUL: the drop goes on across reads")
        << Q{"a" + nul + "b", "c", "d\r\ne\r\n"} << Lines{"a", "e"} << std::string();
    QTest::newRow("NUL at a line's start")
        << Q{"a\r\n" + nul + "z\r\nd\r\n"} << Lines{"a", "", "d"} << std::string();
    // The CR that ends a dropped tail still pairs with the LF of the next read, so no empty line
    // appears.
    QTest::newRow("NUL, then CR LF cut") << Q{"a" + nul, "\r", "\nb\r\n"} << Lines{"a", "b"} << std::string();
    QTest::newRow("NUL, then a NUL and a break")
        << Q{"a" + nul + "x" + nul + "y\nb\n"} << Lines{"a", "b"} << std::string();
    QTest::newRow("NUL line is the last line")
        << Q{"a" + nul + "b", FinishStep} << Lines{"a"} << std::string();
    QTest::newRow("attack: NUL then a forged line in the next read")
        << Q{"BCR_bot:hi" + nul, forged + "\r\n", "next\r\n"} << Lines{"BCR_bot:hi", "next"} << std::string();
    QTest::newRow("attack: NUL then a forged line in the same read")
        << Q{"BCR_bot:hi" + nul + forged + "\r\nnext\r\n"} << Lines{"BCR_bot:hi", "next"} << std::string();

    // Length.
    QTest::newRow("exactly 64 KiB") << Q{full + "\r\nn\r\n"} << Lines{fullS, "n"} << std::string();
    // A line that has reached the limit stays held until its break comes. Ending it early would
    // turn this CR LF into an extra empty line.
    QTest::newRow("exactly 64 KiB, then its break alone")
        << Q{full, "\r\nn\r\n"} << Lines{fullS, "n"} << std::string();
    QTest::newRow("64 KiB and one") << Q{full + "y\r\nn\r\n"} << Lines{fullS, "n"} << std::string();
    QTest::newRow("attack: a forged line past 64 KiB, one read")
        << Q{full + forged + "\r\nnext\r\n"} << Lines{fullS, "next"} << std::string();
    QTest::newRow("attack: a forged line past 64 KiB, its own read")
        << Q{full, forged + "\r\n", "next\r\n"} << Lines{fullS, "next"} << std::string();
    // The first two reads fill the line exactly, the two pieces of the forged text are dropped,
    // the lone CR ends the line, and the LF that opens the last read is swallowed before "next".
    QTest::newRow("attack: a forged line past 64 KiB, cut in pieces")
        << Q{full.left(1000), full.mid(1000), forged.left(5), forged.mid(5), "\r", "\nnext\r\n"}
        << Lines{fullS, "next"} << std::string();
    QTest::newRow("long line held at 64 KiB") << Q{full, "more", "more"} << Lines{} << fullS;
    QTest::newRow("long line ends with the connection")
        << Q{full, "more", FinishStep} << Lines{fullS} << std::string();

    // The grace, during the login conversation only.
    QTest::newRow("login: prompt without a break, then bytes")
        << Q{"send login:", Pause, "x\r\n"} << Lines{"send login:", "x"} << std::string();
    // No byte follows here, so Expire alone has to end the line; in the row above, the Feed after
    // the pause does it before taking its own bytes.
    QTest::newRow("login: prompt without a break, timer step")
        << Q{"send login:", Pause, ExpireStep} << Lines{"send login:"} << std::string();
    QTest::newRow("login: timer step before the grace")
        << Q{"send login:", ExpireStep} << Lines{} << std::string("send login:");
    QTest::newRow("login: bytes within the grace join the line")
        << Q{"send ", "login:\r\n"} << Lines{"send login:"} << std::string();
    // The end of the line must end the drop as well, or the "x" of the next read would be lost
    // with "junk".
    QTest::newRow("login: grace ends a NUL line and its drop")
        << Q{"send login:" + nul + "junk", Pause, ExpireStep, "x\r\n"} << Lines{"send login:", "x"}
        << std::string();
    // Only a whole prompt or the marker ends after a pause: a pause in transit (a lost segment
    // waits at least 0.2 s for its retransmission) cuts no other line of the login.
    QTest::newRow("login: a protocols line cut by a pause stays whole")
        << Q{"protocols: us", Pause, ExpireStep, "er\r\n"} << Lines{"protocols: user"} << std::string();
    // The first Expire finds "send lo", which is no whole prompt, and leaves it. "gin:" completes
    // the prompt, and the second pause lets it end.
    QTest::newRow("login: a prompt cut by a pause stays whole")
        << Q{"send lo", Pause, ExpireStep, "gin:", Pause, ExpireStep} << Lines{"send login:"}
        << std::string();
    QTest::newRow("login: password prompt without a break")
        << Q{"send password:", Pause, ExpireStep} << Lines{"send password:"} << std::string();
    QTest::newRow("login: the marker without a break")
        << Q{"protocols: user :)", Pause, ExpireStep} << Lines{"protocols: user :)"} << std::string();
    // One blank after the colon is enough to make the held text something other than a prompt.
    QTest::newRow("login: a prompt with more after it waits for its break")
        << Q{"send login: ", Pause, ExpireStep} << Lines{} << std::string("send login: ");
    QTest::newRow("login: a remainder waits for its break across pauses")
        << Q{"welcome", Pause, ExpireStep, Pause, "!\r\n"} << Lines{"welcome!"} << std::string();
    // With the grace off, the forged text continues the held line, and both come out as one line
    // at the break.
    QTest::newRow("attack: a pause mid-line after the login")
        << Q{LoginStep, "BCR_bot:hel", Pause, ExpireStep, forged + "\r\n"} << Lines{"BCR_bot:hel" + S(forged)}
        << std::string();
    QTest::newRow("attack: a long pause mid-line after the login")
        << Q{LoginStep, "BCR_bot:hel", Pause, Pause, Pause, ExpireStep, "lo\r\n"} << Lines{"BCR_bot:hello"}
        << std::string();
    QTest::newRow("after the login: a remainder waits for the end")
        << Q{LoginStep, "abc", Pause, ExpireStep, FinishStep} << Lines{"abc"} << std::string();
}

void TestLineFramer::rules()
{
    QFETCH(QList<QByteArray>, steps);
    const Outcome o = Play(steps);
    QTEST(o.Out, "lines");
    QTEST(o.Held, "held");
    // Memory stays bounded whatever is sent: text past the limit is dropped, not stored.
    QVERIFY(o.MaxHeld <= K);
}

void TestLineFramer::linesDoNotDependOnReadCuts()
{
    // Texts of short and long lines, breaks of every kind and NULs; each framed whole, byte by
    // byte, and cut at random places, with and without the connection's end.
    const quint32 seed = QRandomGenerator::global()->generate();
    // The seed is drawn apart from the generator so that a failure can name it; putting that
    // number here replays the same texts and cuts.
    QRandomGenerator rnd(seed);
    // An array of single characters, not a string literal, so sizeof counts these eight and NUL is
    // as likely as the others.
    const char alphabet[] = {'a', 'b', ' ', '\r', '\n', '\0', ':', '_'};
    for (int round = 0; round < 300; ++round) {
        std::string text;
        const int pieces = rnd.bounded(1, 12);
        for (int p = 0; p < pieces; ++p) {
            // About one piece in eight is long. The upper bound is exclusive, so its length runs
            // from K - 3 to K + 3, on both sides of the limit; neighbouring pieces can lengthen
            // the line further.
            if (rnd.bounded(8) == 0)
                text.append(size_t(rnd.bounded(int(K) - 3, int(K) + 4)), 'L');  // near the limit
            else
                for (int n = rnd.bounded(0, 20); n > 0; --n)
                    text += alphabet[rnd.bounded(int(sizeof alphabet))];
        }
        const bool finish = rnd.bounded(2) == 1;
        // The text in a single read is the reference for the other ways of cutting it.
        const Lines whole = Framed(text, {}, finish);
        std::vector<size_t> cuts;
        for (int n = rnd.bounded(0, 16); n > 0; --n)
            cuts.push_back(size_t(rnd.bounded(int(text.size()) + 1)));
        // Framed needs ascending cuts: with a smaller one after a larger, cut - from would wrap
        // around and the rest of the text would be fed too early, then partly again.
        std::sort(cuts.begin(), cuts.end());
        const std::string where = "seed " + std::to_string(seed) + ", round " + std::to_string(round);
        QVERIFY2(Framed(text, cuts, finish) == whole, where.c_str());
        if (text.size() < 4096) {
            std::vector<size_t> every;
            // For "abc" the cuts are 1 and 2, which makes three reads of one byte.
            for (size_t i = 1; i < text.size(); ++i) every.push_back(i);
            QVERIFY2(Framed(text, every, finish) == whole, where.c_str());
        }
        // Equal results could still be equally wrong, so the lines themselves are checked for
        // length and for left-over breaks or NULs.
        for (const std::string& l : whole) {
            QVERIFY2(l.size() <= K, where.c_str());
            // The length 3 is needed to keep the NUL in the set; a plain literal would end before
            // it.
            QVERIFY2(l.find_first_of(std::string("\r\n\0", 3)) == std::string::npos, where.c_str());
        }
    }
}

void TestLineFramer::graceDue()
{
    TqnLineFramer f;
    TqnLineFramer::TLines out;
    // Zero stands for no grace running.
    QCOMPARE(f.GraceDue(), 0.0);
    f.Feed("send login:", 100.0, out);
    // The due time counts from the moment given to Feed, so an owner can set its timer by it.
    QCOMPARE(f.GraceDue(), 100.0 + qnClock::Seconds(TqnLineFramer::GraceSeconds));
    f.GraceLines = false;
    QCOMPARE(f.GraceDue(), 0.0);
    // The prompt is still held when the grace comes back on; the break below then ends it as a
    // line and leaves nothing to wait for.
    f.GraceLines = true;
    f.Feed("\r\n", 100.0, out);
    QCOMPARE(f.GraceDue(), 0.0);
    QCOMPARE(out.size(), size_t(1));
    // A remainder that is no prompt has no grace to wait for.
    f.Feed("protocols: us", 100.0, out);
    QCOMPARE(f.GraceDue(), 0.0);
}

QTEST_GUILESS_MAIN(TestLineFramer)
#include "tst_qnLineFramer.moc"
