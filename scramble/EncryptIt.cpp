// SPDX-License-Identifier: MIT
#include "EncryptIt.h"

#include "untCalc1.h"

namespace {

// The next running key; the feedback byte is always the cipher byte, so both directions
// walk the same key sequence. uint32_t arithmetic, reduced to 16 bits once at the end.
uint16_t NextKey(uint16_t Key, unsigned char CipherByte, uint16_t Multiplier, uint16_t Increment)
{
    // The largest operands, (65535 + 255) * 65535 + 65535, pass 2^32 and wrap; unsigned wrap is
    // defined and leaves the low 16 bits, all that is kept, unchanged.
    const uint32_t k = (uint32_t(Key) + CipherByte) * Multiplier + Increment;
    return static_cast<uint16_t>(k & 0xFFFFu);
}

}  // namespace

std::string Encrypt(const std::string& Text, uint16_t StartKey, uint16_t Multiplier, uint16_t Increment)
{
    std::string out(Text.size(), '\0');
    uint16_t key = StartKey;
    for (size_t i = 0; i < Text.size(); ++i) {
        // Only the key's high byte masks the text: with key 0x1234, 'A' (0x41) becomes 0x41 ^ 0x12
        // = 0x53. The low byte matters only through the next key.
        const auto c = static_cast<unsigned char>(static_cast<unsigned char>(Text[i]) ^ (key >> 8));
        out[i] = static_cast<char>(c);
        key = NextKey(key, c, Multiplier, Increment);
    }
    return out;
}

std::string Decrypt(const std::string& Text, uint16_t StartKey, uint16_t Multiplier, uint16_t Increment)
{
    std::string out(Text.size(), '\0');
    uint16_t key = StartKey;
    for (size_t i = 0; i < Text.size(); ++i) {
        const auto c = static_cast<unsigned char>(Text[i]);
        out[i] = static_cast<char>(c ^ (key >> 8));
        // c is the input byte here, before the XOR, because Encrypt fed its output byte. Feeding
        // the plain byte would part the two key sequences after the first character.
        key = NextKey(key, c, Multiplier, Increment);
    }
    return out;
}

std::string EncryptToHex(const std::string& Text, uint16_t StartKey, uint16_t Multiplier, uint16_t Increment)
{
    static const char Digits[] = "0123456789ABCDEF";
    const std::string cipher = Encrypt(Text, StartKey, Multiplier, Increment);
    std::string hex;
    hex.reserve(cipher.size() * 2);
    for (const char ch : cipher) {
        // A plain char may be negative, and its shift would then index before Digits.
        const auto c = static_cast<unsigned char>(ch);
        hex += Digits[c >> 4];
        hex += Digits[c & 0x0F];
    }
    return hex;
}

std::string DecryptFromHex(const std::string& HexText, uint16_t StartKey, uint16_t Multiplier,
                           uint16_t Increment)
{
    std::string bytes;
    bytes.reserve(HexText.size() / 2);
    // Comparing i + 1 keeps an empty text out of the loop, where size() - 1 would wrap around.
    for (size_t i = 0; i + 1 < HexText.size(); i += 2) {
        const int hi = HexDigitValue(HexText[i]);
        const int lo = HexDigitValue(HexText[i + 1]);
        // A bad pair still yields a byte, so later pairs keep their positions: "4F" gives 4 * 16 +
        // 15 = 79, "4G" gives 0.
        bytes += static_cast<char>(hi < 0 || lo < 0 ? 0 : hi * 16 + lo);
    }
    return Decrypt(bytes, StartKey, Multiplier, Increment);
}
