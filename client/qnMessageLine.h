// The grammar of the server's message lines,  Code "_" Name [ "," Extra ] ":" Payload,
// and the five fields of a reconnect request ("SRE"). Nothing else takes lines apart.
#pragma once

#include <cstdint>
#include <string>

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
