// SPDX-License-Identifier: MIT
// Fuzzes the password scrambler: both round trips hold for every text and key triple, the
// lengths are as promised, and DecryptFromHex accepts any text.
#include "EncryptIt.h"

#include <cstdint>
#include <string>

#define CHECK(c)                                                                                             \
    do {                                                                                                     \
        if (!(c)) { __builtin_trap(); }                                                                      \
    } while (0)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 6) return 0;
    const uint16_t k = uint16_t(data[0] | data[1] << 8);
    const uint16_t m = uint16_t(data[2] | data[3] << 8);
    const uint16_t a = uint16_t(data[4] | data[5] << 8);
    const std::string text(reinterpret_cast<const char*>(data + 6), size - 6);

    const std::string c = Encrypt(text, k, m, a);
    CHECK(c.size() == text.size());
    CHECK(Decrypt(c, k, m, a) == text);

    const std::string hex = EncryptToHex(text, k, m, a);
    CHECK(hex.size() == 2 * text.size());
    for (char ch : hex) CHECK((ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'F'));
    CHECK(DecryptFromHex(hex, k, m, a) == text);

    // Arbitrary text as hex: one byte per full pair, an odd last character ignored.
    const std::string any = DecryptFromHex(text, k, m, a);
    CHECK(any.size() == (text.size() < 2 ? 0 : text.size() / 2));
    if (text.size() % 2 == 1) CHECK(any == DecryptFromHex(text.substr(0, text.size() - 1), k, m, a));
    return 0;
}
