// SPDX-License-Identifier: MIT
// The section [TrustedKeys] of the settings file: one line per server trusted by its key,
// "host:port=sha256/BASE64" ("address#port" for an IPv6 address; see TlsPinKey). Each line is
// keyed by the one form of its host and port, whatever spelling it was written in.
//
// A line that cannot be used (its key is no host and port, its value no key's digest) stays in
// the file as it stands and pins nothing. Two lines for the same host and port pin nothing
// either: which of them the user meant cannot be known, so a secure connection there is
// refused until one of them is removed. A usable line in another spelling than the one form
// (an older file's "[::1]:7", a hand-written "127.000.000.001:7") is rewritten in it; letter
// case alone ("Example.org:7") stays as written.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

class TIniFile;

namespace qnTrustedKeys {

constexpr const char* Section = "TrustedKeys";

// One line of the section.
struct TLine {
    std::string Key;       // as written
    std::string Pin;       // as written
    std::string HostPort;  // the one form of its key (TlsPinKey); empty when the key is no host and port
    bool ValidPin = false;
    std::string Text() const { return Key + "=" + Pin; }
};

struct TSection {
    std::vector<TLine> Lines;                                   // in file order
    std::map<std::string, std::string> Pins;                    // usable pins by host and port
    std::map<std::string, std::vector<std::string>> Conflicts;  // host and port -> the lines that pin it
    std::vector<const TLine*> Unusable() const;                 // lines that pin nothing of themselves
};

// What a run changed in the section since it last wrote it. A save applies only these to the
// section as the file holds it at that moment, so that what another program did there in the
// meantime stays: a key forgotten with --forget-key, a key trusted by a second client on the
// same file.
struct TChanges {
    std::map<std::string, std::string> Trusted;  // pins by host and port (the one form)
    std::set<std::string> Forgotten;             // hosts and ports whose lines go
    // The later of a trust and a forget of one host and port counts.
    void Trust(const std::string& HostPort, const std::string& Pin);
    void Forget(const std::string& HostPort);
    bool Empty() const { return Trusted.empty() && Forgotten.empty(); }
};

TSection Read(const TIniFile& Ini);
// Removes the lines of each forgotten host and port, rewrites the usable lines that are not in
// the one form, and sets each trusted pin where the file does not already hold it; lines of a
// conflict stay as they are.
void Write(TIniFile& Ini, const TChanges& Changes);
// Removes every line that pins HostPort (in the one form); returns how many there were.
int Forget(TIniFile& Ini, const std::string& HostPort);

}  // namespace qnTrustedKeys
