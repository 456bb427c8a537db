// SPDX-License-Identifier: MIT
// The grammar of the lines the server and the client exchange, and the one place that takes
// the server's message lines apart. Lines are byte strings; on the wire each ends at CR, LF
// or CR LF (the client ends its own with CR); a line of one blank is the keep-alive.
//
//   login phase, server -> client (matched exactly, in this order):
//     "send login:"               answered with the login name
//     "send password:"            answered with the password
//     ... "protocols:" names ...  the granted protocols, comma text ("user" is required)
//     ... ":)" ...                the login is complete; every later line is a message line
//
//   message line, server -> client:
//     line    = Head [ ":" Payload ]          Head is trimmed once, Payload never
//     Head    = Code [ "_" Name [ "," Extra ] ]
//     Code    = "SRE" | "SRC" | "USA" | "USD" | "BCR" | "BCM" | "USE" | "USK"  (others ignored)
//     SRE Payload = Delay "," Port "," Host "," Login "," Password   (each trimmed, may be missing)
//
//   chat line, client -> server:
//     "USU_" BotName ":" Text                 BotName as the server announced it, Text unaltered
#pragma once

#include <cstdint>
#include <string>

// The codes of the message lines, compared exactly; each is spelled here only.
namespace qnCode {
inline constexpr const char* MoveRequest = "SRE";    // log off, come back later (elsewhere, as another)
inline constexpr const char* LogOffRequest = "SRC";  // log off
inline constexpr const char* BotOnline = "USA";      // a bot of the user came online
inline constexpr const char* BotOffline = "USD";     // a bot of the user went offline
inline constexpr const char* BotReply = "BCR";       // a bot answers the user
inline constexpr const char* BotMessage = "BCM";     // a bot speaks on its own
inline constexpr const char* ServerError = "USE";    // the server reports an error
inline constexpr const char* ServerNotice = "USK";   // the server says something
inline constexpr const char* Chat = "USU";           // client -> server: a line to a bot
}  // namespace qnCode

// The chat line that takes Text to the bot Bot: "USU_" Bot ":" Text, both byte for byte.
std::string ChatLine(const std::string& Bot, const std::string& Text);

struct TqnMessageLine {
    std::string Head;     // text before the first ":", trimmed once
    std::string Code;     // Head before its first "_" (all of Head without one)
    std::string Name;     // Head after "_" up to the first ","; empty without "_"
    std::string Extra;    // Head after that ","; read past, never used
    std::string Payload;  // text after the first ":", untrimmed
};

// Takes a received line (without its line break) apart; "_" and "," are looked for in
// Head only.
TqnMessageLine ParseMessageLine(const std::string& Line);

struct TqnSREFields {
    int32_t Delay = 0;     // seconds; 0 where missing or not an integer
    int32_t Port = 0;      // 0 where missing or not an integer
    std::string Host;      // empty where missing or "0"
    std::string Login;     // empty keeps the client's login name and password
    std::string Password;  // used only with a login; text after a fifth comma is ignored
};

// Reads the comma-separated fields of an "SRE" line's Payload, each trimmed.
TqnSREFields ParseSREFields(const std::string& Payload);
