// SPDX-License-Identifier: MIT
// The plain-words explanations that follow an error in the display. Each begins with a line
// break, so that it shows as a line of its own starting with "* "; empty when there is none.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TTlsPeer;
namespace qnTrustedKeys {
struct TLine;
}

// For an "Error" event: by the client's last error kind and, for a connect error, its code.
std::string ErrorExplanation(const std::string& Kind, int32_t Code);
// For a socket exception that reached the application's hook, by its text.
std::string UntrappedExplanation(const std::string& Data);
// What a refused secure connection is told with, besides the server's facts.
struct TTlsTextContext {
    int TimeoutMs = 0;                       // the connect timeout
    std::string SettingsFile;                // the file that keeps the trusted keys
    std::string Program = "qnlClientU";      // the command that forgets a key
    std::vector<std::string> ConflictLines;  // the lines that pin the server twice
};
// For an "Error" event of kind TlsError: the sentence on why the secure connection was not
// made, from the facts of the refused server, then its explanation and what the user can do.
std::string TlsErrorText(const TTlsPeer& Peer, const TTlsTextContext& Context);
// For a line of [TrustedKeys] that pins nothing: which line, and why.
std::string UnusablePinText(const qnTrustedKeys::TLine& Line, const std::string& SettingsFile);
