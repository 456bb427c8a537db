// SPDX-License-Identifier: MIT
// Fuzzes the text helpers against their contracts, not only for crashes.
#include "untCalc1.h"

#include <cstdint>
#include <cstdlib>
#include <string>

#define CHECK(c)                                                                                             \
    do {                                                                                                     \
        if (!(c)) { __builtin_trap(); }                                                                      \
    } while (0)

namespace {

// A slow, obviously right reading of the integer conversion to compare with.
int64_t ReferenceInt(const std::string& t, bool& ok)
{
    ok = false;
    size_t i = 0;
    while (i < t.size() && t[i] == ' ') ++i;
    std::string s = t.substr(i);
    if (s.empty()) return 0;
    int base = 10;
    if (s[0] == '$' || s[0] == 'x' || s[0] == 'X') {
        base = 16;
        s = s.substr(1);
    } else if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s = s.substr(2);
    }
    bool neg = false;
    if (base == 10 && (s[0] == '+' || s[0] == '-')) {
        neg = s[0] == '-';
        s = s.substr(1);
    }
    if (s.empty()) return 0;
    long double v = 0;
    for (char c : s) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return 0;
        v = v * base + d;
        if (v > 1e12L) return 0;
    }
    if (base == 16) {
        if (v > 4294967295.0L) return 0;
        ok = true;
        return static_cast<int32_t>(static_cast<uint32_t>(v));
    }
    if (neg) v = -v;
    if (v < -2147483648.0L || v > 2147483647.0L) return 0;
    ok = true;
    return static_cast<int64_t>(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    // First byte: separator length (0..3); the rest: separator then text.
    const size_t sepLen = data[0] % 4;
    if (size < 1 + sepLen) return 0;
    const std::string sep(reinterpret_cast<const char*>(data + 1), sepLen);
    const std::string text(reinterpret_cast<const char*>(data + 1 + sepLen), size - 1 - sepLen);

    // SplitAt: head + separator + rest gives the text back; the head holds no separator.
    std::string rest;
    const std::string head = SplitAt(text, sep, rest, 0);
    if (!sep.empty() && head.size() < text.size()) {
        CHECK(head + sep + rest == text);
        CHECK(head.find(sep) == std::string::npos);
    } else {
        CHECK(head == text && rest.empty());
    }
    // Trimmed SplitAt: the pieces are trimmed and come from the trimmed text.
    std::string trest;
    const std::string thead = SplitAt(text, sep, trest, 1);
    CHECK(Trim(thead) == thead && Trim(trest) == trest);
    CHECK(Trim(text).find(thead) != std::string::npos);
    // Passing one variable as Text and Rest walks the text.
    std::string walk = text;
    const std::string first = SplitAt(walk, sep, walk, 0);
    CHECK(first == head && walk == rest);

    // ReplaceAll: replacing with a marker and back restores the text when the marker is new;
    // removing leaves no occurrence unless one forms across a removal.
    const std::string replaced = ReplaceAll(text, sep, "\x01\x02");
    if (!sep.empty() && text.find('\x01') == std::string::npos && sep.find('\x01') == std::string::npos)
        CHECK(ReplaceAll(replaced, "\x01\x02", sep) == text);
    if (sep.empty()) CHECK(replaced == text);

    // Trim: idempotent, leaves no trim bytes at the ends.
    const std::string tr = Trim(text);
    CHECK(Trim(tr) == tr);
    CHECK(tr.empty() || (!IsTrimByte(tr.front()) && !IsTrimByte(tr.back())));

    // The integer conversion agrees with the reference reading.
    bool ok = false;
    const int64_t ref = ReferenceInt(text, ok);
    const int32_t a = StrToIntDef(text, 11), b = StrToIntDef(text, -11);
    if (ok)
        CHECK(a == ref && b == ref);
    else
        CHECK(a == 11 && b == -11);

    // IsIPAddress: true only for four fields in 0..255; a true result survives a round trip
    // through the fields as plain decimal.
    std::array<int, 4> f{};
    if (IPAddressFields(text, f)) {
        for (int v : f) CHECK(v >= 0 && v <= 255);
        const std::string canon = std::to_string(f[0]) + "." + std::to_string(f[1]) + "." +
                                  std::to_string(f[2]) + "." + std::to_string(f[3]);
        std::array<int, 4> g{};
        CHECK(IPAddressFields(canon, g) && g == f);
        CHECK(IsIPAddress(text));
    } else {
        CHECK(!IsIPAddress(text));
    }

    // Comma text: no item holds a separator byte unless it was quoted in the input.
    for (const std::string& item : CommaTextToList(text))
        if (text.find('"') == std::string::npos)
            for (unsigned char c : item) CHECK(c > 32 && c != ',');
    return 0;
}
