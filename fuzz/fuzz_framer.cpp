// Fuzzes the framing of received bytes in process, against a reference model that takes the
// bytes one at a time: the reads are cut wherever the fuzzer likes, with pauses, timer steps,
// the end of the login conversation and the end of the connection in between. The lines must
// be the model's, none may hold a break or a NUL or exceed 64 KiB, and the framer may never
// hold more than 64 KiB.
#include "qnClock.h"
#include "qnLineFramer.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <string>
#include <vector>

#define CHECK(c)                                                                                             \
    do {                                                                                                     \
        if (!(c)) {                                                                                          \
            std::fprintf(stderr, "fuzz_framer: check failed at line %d: %s\n", __LINE__, #c);                \
            __builtin_trap();                                                                                \
        }                                                                                                    \
    } while (0)

namespace {

constexpr size_t K = TqnLineFramer::MaxLineBytes;
const double Grace = qnClock::Seconds(TqnLineFramer::GraceSeconds);

// The rules, byte by byte.
class Model {
public:
    std::vector<std::string> Out;
    std::string Cur;
    bool GraceLines = true;

    void Feed(const std::string& Bytes, double Now)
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
            } else if (c == '\0') {
                Open_ = Drop_ = true;
            } else if (Cur.size() < K) {
                Cur += c;
                Open_ = true;
            } else {
                Open_ = Drop_ = true;
            }
        }
    }
    void Expire(double Now)
    {
        if (GraceLines && Open_ && Now - Last_ >= Grace) End();
    }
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
        Out.push_back(Cur);
        Cur.clear();
        Open_ = Drop_ = false;
    }
    bool Open_ = false, Drop_ = false, Cr_ = false;
    double Last_ = 0;
};

const char Alphabet[] = {'a', 'b', ' ', '\r', '\n', '\0', ':', '_', 'S', '\xff'};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    FuzzedDataProvider in(Data, Size);
    TqnLineFramer f;
    TqnLineFramer::TLines out;
    Model m;
    double now = 100.0;
    size_t total = 0;
    while (in.remaining_bytes() > 0 && total < 8 * K) {
        const uint8_t op = in.ConsumeIntegral<uint8_t>();
        switch (op % 8) {
        case 0:
        case 1: {  // raw bytes
            const std::string b = in.ConsumeBytesAsString(in.ConsumeIntegralInRange<size_t>(0, 64));
            total += b.size();
            f.Feed(b, now, out);
            m.Feed(b, now);
            break;
        }
        case 2: {  // bytes of the framing's own alphabet
            std::string b;
            for (size_t n = in.ConsumeIntegralInRange<size_t>(0, 32); n > 0; --n)
                b += Alphabet[in.ConsumeIntegralInRange<size_t>(0, sizeof Alphabet - 1)];
            total += b.size();
            f.Feed(b, now, out);
            m.Feed(b, now);
            break;
        }
        case 3: {  // a long run, up to twice the line limit
            const std::string b(in.ConsumeIntegralInRange<size_t>(K - 64, 2 * K), char('a' + op / 8 % 26));
            total += b.size();
            f.Feed(b, now, out);
            m.Feed(b, now);
            break;
        }
        case 4:  // time passes: within the grace, about it, or far beyond
            now +=
                qnClock::Seconds(TqnLineFramer::GraceSeconds * in.ConsumeIntegralInRange<int>(0, 12) / 8.0);
            break;
        case 5:
            f.Expire(now, out);
            m.Expire(now);
            break;
        case 6: f.GraceLines = m.GraceLines = (op & 8) != 0; break;
        case 7:
            f.Finish(out);
            m.Finish();
            f.GraceLines = m.GraceLines = true;
            break;
        }
        CHECK(out.size() == m.Out.size());
        CHECK(f.Held() == m.Cur);
        CHECK(f.Holding() == m.Open());
        CHECK(f.Held().size() <= K);
    }
    for (size_t i = 0; i < out.size(); ++i) {
        CHECK(out[i] == m.Out[i]);
        CHECK(out[i].size() <= K);
        CHECK(out[i].find_first_of(std::string("\r\n\0", 3)) == std::string::npos);
    }
    return 0;
}
