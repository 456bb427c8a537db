// SPDX-License-Identifier: MIT
// The plain-words explanations that follow an error in the display. Each begins with a line
// break, so that it shows as a line of its own starting with "* "; empty when there is none.
#pragma once

#include <cstdint>
#include <string>

struct TTlsPeer;

// For an "Error" event: by the client's last error kind and, for a connect error, its code.
std::string ErrorExplanation(const std::string& Kind, int32_t Code);
// For a socket exception that reached the application's hook, by its text.
std::string UntrappedExplanation(const std::string& Data);
// For an "Error" event of kind TlsError: the sentence on why the secure connection was not
// made, from the facts of the refused server, then its explanation and what the user can do.
// TimeoutMs is the connect timeout; SettingsFile the file that keeps the trusted keys.
std::string TlsErrorText(const TTlsPeer& Peer, int TimeoutMs, const std::string& SettingsFile);
