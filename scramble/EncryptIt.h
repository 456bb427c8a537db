// SPDX-License-Identifier: MIT
// The password scrambler: a small reversible byte cipher with a running 16-bit key, and its
// upper-case hexadecimal text form, in which the settings file keeps the password.
// Pure functions; every caller passes the three key parameters itself, the same triple for
// both directions. Every byte 0..255 is treated alike, the zero byte included.
#pragma once

#include <cstdint>
#include <string>

// Cipher text of Text, as many bytes long as Text.
std::string Encrypt(const std::string& Text, uint16_t StartKey, uint16_t Multiplier, uint16_t Increment);
// Plain text of the cipher text Text; Decrypt(Encrypt(T, k, m, a), k, m, a) == T.
std::string Decrypt(const std::string& Text, uint16_t StartKey, uint16_t Multiplier, uint16_t Increment);
// Encrypt(Text) written as two upper-case hex digits per byte; empty for an empty Text.
std::string EncryptToHex(const std::string& Text, uint16_t StartKey, uint16_t Multiplier, uint16_t Increment);
// Decrypt of the bytes that HexText's digit pairs stand for. Either letter case is read;
// a last digit without a partner is ignored; a pair that is not two hex digits is byte 0.
std::string DecryptFromHex(const std::string& HexText, uint16_t StartKey, uint16_t Multiplier,
                           uint16_t Increment);
