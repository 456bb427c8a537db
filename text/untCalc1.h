// SPDX-License-Identifier: MIT
// Text helpers shared by the connection client, the login handler, the window and the
// settings: cutting a text at a separator, replacing a separator, recognising a dotted
// IPv4 address, trimming, the integer conversion with a default and comma-text loading.
// All of them work on byte strings and keep no state.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// True for the bytes that trimming removes: 0 to 32 (the blank and the control characters).
constexpr bool IsTrimByte(unsigned char c) { return c <= 32; }

// Text without the bytes 0..32 at both ends.
std::string Trim(const std::string& Text);

// Cuts Text at the first occurrence of Separator: returns the bytes before it and leaves
// the bytes after it in Rest. Where Separator does not occur (or is empty) the whole text
// is returned and Rest is empty. Trim > 0 trims Text first, and then both pieces.
// Text is taken by value, so one variable may be passed as Text and as Rest.
std::string SplitAt(std::string Text, const std::string& Separator, std::string& Rest, int Trim);

// Text with every occurrence of Separator replaced by Replacement, left to right,
// without overlaps; an empty Separator leaves Text unchanged.
std::string ReplaceAll(const std::string& Text, const std::string& Separator, const std::string& Replacement);

// The integer conversion with a default: leading blanks (byte 32) skipped, then an optionally
// signed decimal number within 32 bits, or a hexadecimal 32-bit pattern after "$", "x", "X",
// "0x" or "0X"; nothing may follow. Every other text, the empty one included, gives Default.
int32_t StrToIntDef(const std::string& Text, int32_t Default);

// True when Text is four fields joined by "." whose integer conversions (default -1) all lie
// in 0..255. Fields keeps those values when the result is true.
bool IsIPAddress(const std::string& Text);
bool IPAddressFields(const std::string& Text, std::array<int, 4>& Fields);

// Loads a list from comma text: items are separated by commas and/or bytes 1..32, an item
// may be double-quoted ("" inside stands for one quote), two commas in a row give an empty
// item, a trailing comma gives none, and a NUL byte ends the text.
std::vector<std::string> CommaTextToList(const std::string& Text);

// The value of a hexadecimal digit of either case (0..15); -1 for any other byte.
constexpr int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The byte with the ASCII letters A..Z made lower case; every other byte, those above 127
// included, unchanged.
constexpr char LowerCaseAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
// Text with LowerCaseAscii applied to each byte: the key under which names that compare
// case-insensitively are equal.
std::string LowerCaseAscii(std::string Text);

// ASCII-only case-insensitive equality, as used for bot and protocol names.
bool SameTextAscii(std::string_view A, std::string_view B);
