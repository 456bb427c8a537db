// SPDX-License-Identifier: MIT
// Fuzzes the framing of received bytes in process, against a reference model that takes the
// bytes one at a time: the reads are cut wherever the fuzzer likes, with pauses, timer steps,
// the end of the login conversation and the end of the connection in between. The lines must
// be the model's, none may hold a break or a NUL or exceed 64 KiB, and the framer may never
// hold more than 64 KiB.
#include "FramingModel.h"
#include "qnClock.h"
#include "qnLineFramer.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <iterator>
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

// The rules, byte by byte, with the lines it ends gathered.
class Model : public FramingModel {
public:
    Model()
    {
        OnLine = [this](std::string Line) { Out.push_back(std::move(Line)); };
    }
    Model(const Model&) = delete;  // its framing calls back into this object
    Model& operator=(const Model&) = delete;
    std::vector<std::string> Out;
};

const char Alphabet[] = {'a', 'b', ' ', '\r', '\n', '\0', ':', ')', '_', 'S', '\xff'};
// Whole prompts, their pieces and the marker: the remainders the grace ends and those it must not.
const char* const Words[] = {"send login:", "send password:", "send ", "login:", "password:", ":)"};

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
        case 2: {  // bytes of the framing's own alphabet, and the login's words
            std::string b;
            for (size_t n = in.ConsumeIntegralInRange<size_t>(0, 32); n > 0; --n) {
                if (op & 8)
                    b += Words[in.ConsumeIntegralInRange<size_t>(0, std::size(Words) - 1)];
                else
                    b += Alphabet[in.ConsumeIntegralInRange<size_t>(0, sizeof Alphabet - 1)];
            }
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
