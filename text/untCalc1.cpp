// SPDX-License-Identifier: MIT
#include "untCalc1.h"

#include <algorithm>
#include <cstring>
#include <limits>

// Cuts, trims, converts and compares byte strings; the larger helpers are built from the smaller.
// IsIPAddress passes a scratch array to IPAddressFields, which peels one field after another off
// the text with SplitAt and turns each into a number with StrToIntDef. Failure shows in the result
// alone: the caller's default, false, or the text handed back as it came.
std::string Trim(const std::string& Text)
{
    size_t b = 0, e = Text.size();
    while (b < e && IsTrimByte(static_cast<unsigned char>(Text[b]))) ++b;
    while (e > b && IsTrimByte(static_cast<unsigned char>(Text[e - 1]))) --e;
    return Text.substr(b, e - b);
}

std::string SplitAt(std::string Text, const std::string& Separator, std::string& Rest, int Trim)
{
    // Text is our own copy: Rest may be the caller's variable that Text came from.
    const bool trim = Trim > 0;
    // The parameter Trim hides the function of that name here, hence the "::".
    if (trim) Text = ::Trim(Text);
    // Cleared before the early returns, so a text without the separator leaves no stale bytes in
    // Rest.
    Rest.clear();
    if (Separator.empty()) return Text;
    const size_t p = Text.find(Separator);
    if (p == std::string::npos) return Text;
    std::string head = Text.substr(0, p);
    Rest = Text.substr(p + Separator.size());
    if (trim) {
        head = ::Trim(head);
        Rest = ::Trim(Rest);
    }
    return head;
}

std::string ReplaceAll(const std::string& Text, const std::string& Separator, const std::string& Replacement)
{
    // An empty separator would be found at every position without moving the search on, and the
    // loop below would never end.
    if (Separator.empty()) return Text;
    size_t p = Text.find(Separator);
    if (p == std::string::npos) return Text;
    std::string result;
    result.reserve(Text.size());
    size_t from = 0;
    while (p != std::string::npos) {
        result.append(Text, from, p - from);
        result += Replacement;
        // The search resumes behind the match in the source text, so inserted replacements are
        // never searched: "aaa" with "aa" replaced by "b" gives "ba".
        from = p + Separator.size();
        p = Text.find(Separator, from);
    }
    result.append(Text, from, std::string::npos);
    return result;
}

int32_t StrToIntDef(const std::string& Text, int32_t Default)
{
    size_t i = 0;
    const size_t n = Text.size();
    while (i < n && Text[i] == ' ') ++i;
    if (i == n) return Default;

    size_t hexStart = std::string::npos;
    if (Text[i] == '$' || Text[i] == 'x' || Text[i] == 'X')
        hexStart = i + 1;
    else if (Text[i] == '0' && i + 1 < n && (Text[i + 1] == 'x' || Text[i + 1] == 'X'))
        hexStart = i + 2;

    if (hexStart != std::string::npos) {
        // A prefix with no digit after it, such as "$" or "0x", is not a number.
        if (hexStart >= n) return Default;
        uint64_t v = 0;
        for (size_t k = hexStart; k < n; ++k) {
            const int d = HexDigitValue(Text[k]);
            if (d < 0) return Default;
            v = v * 16 + static_cast<uint64_t>(d);
            // Checked after each digit, so v is at most 32 bits wide before the next
            // multiplication and cannot overflow 64 bits, however many digits follow.
            if (v > 0xFFFFFFFFull) return Default;
        }
        // The bits are kept rather than the magnitude: "$FFFFFFFF" gives -1.
        return static_cast<int32_t>(static_cast<uint32_t>(v));
    }

    bool negative = false;
    if (Text[i] == '+' || Text[i] == '-') {
        negative = Text[i] == '-';
        ++i;
    }
    if (i == n) return Default;
    int64_t v = 0;
    // The negative side reaches one further, 2147483648 against 2147483647; the minimum is widened
    // before negation because its positive counterpart does not fit in 32 bits.
    const int64_t limit = negative ? -static_cast<int64_t>(std::numeric_limits<int32_t>::min())
                                   : std::numeric_limits<int32_t>::max();
    for (; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(Text[i]);
        if (c < '0' || c > '9') return Default;
        v = v * 10 + (c - '0');
        if (v > limit) return Default;
    }
    return static_cast<int32_t>(negative ? -v : v);
}

bool IPAddressFields(const std::string& Text, std::array<int, 4>& Fields)
{
    bool result = true;
    std::string s = Text;
    for (int k = 0; k < 3; ++k) {
        // s is both the text and the rest, so each pass drops one field. With "1.2.3" the third
        // pass empties s and the last field becomes -1; with "1.2.3.4.5" the last field is "4.5",
        // also -1.
        Fields[k] = StrToIntDef(SplitAt(s, ".", s, 0), -1);
        result = result && Fields[k] >= 0 && Fields[k] <= 255;
    }
    Fields[3] = StrToIntDef(s, -1);
    return result && Fields[3] >= 0 && Fields[3] <= 255;
}

bool IsIPAddress(const std::string& Text)
{
    std::array<int, 4> fields{};
    return IPAddressFields(Text, fields);
}

std::vector<std::string> CommaTextToList(const std::string& Text)
{
    std::vector<std::string> list;
    // A NUL byte ends the text, as for any C string.
    const size_t n = std::min(Text.size(), std::strlen(Text.c_str()));
    auto isSpace = [&](size_t i) { return i < n && static_cast<unsigned char>(Text[i]) <= 32; };
    size_t p = 0;
    while (isSpace(p)) ++p;
    while (p < n) {
        std::string item;
        if (Text[p] == '"') {
            ++p;
            while (p < n) {
                if (Text[p] == '"') {
                    // Looks one byte ahead: a doubled quote adds one quote and the item goes on, a
                    // single one closes it. Without a closing quote the item runs to the end of
                    // the text.
                    if (p + 1 < n && Text[p + 1] == '"') {
                        item += '"';
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                item += Text[p++];
            }
        } else {
            const size_t start = p;
            while (p<n&& static_cast<unsigned char>(Text[p])> 32 && Text[p] != ',') ++p;
            // At a comma this item is empty, which is how "a,,b" yields "a", "" and "b".
            item.assign(Text, start, p - start);
        }
        list.push_back(std::move(item));
        while (isSpace(p)) ++p;
        if (p < n && Text[p] == ',') {
            // Takes one comma and the blanks after it. After a trailing comma p reaches n and the
            // outer loop ends without another item.
            do ++p;
            while (isSpace(p));
        }
    }
    return list;
}

std::string LowerCaseAscii(std::string Text)
{
    // The char argument selects the single-byte overload, so this is no recursion.
    for (char& c : Text) c = LowerCaseAscii(c);
    return Text;
}

bool SameTextAscii(std::string_view A, std::string_view B)
{
    // Equal sizes also keep the index into B within range below.
    if (A.size() != B.size()) return false;
    for (size_t i = 0; i < A.size(); ++i)
        if (LowerCaseAscii(A[i]) != LowerCaseAscii(B[i])) return false;
    return true;
}
