// SPDX-License-Identifier: MIT
#include "qnTrustedKeys.h"

#include "IniFile.h"
#include "qnTls.h"
#include "untCalc1.h"

namespace qnTrustedKeys {

// The pointers lead into Lines, so they hold only while this section lives and Lines is unchanged.
// Conflicting lines with a valid pin are not among them.
std::vector<const TLine*> TSection::Unusable() const
{
    std::vector<const TLine*> out;
    for (const TLine& l : Lines)
        if (l.HostPort.empty() || !l.ValidPin) out.push_back(&l);
    return out;
}

TSection Read(const TIniFile& Ini)
{
    TSection s;
    for (auto& [key, pin] : Ini.ReadSection(Section)) {
        TLine l{key, pin, TlsPinKeyText(key), TlsValidPin(pin)};
        s.Lines.push_back(std::move(l));
    }
    // Counted in a pass of its own, since a conflict shows only once all lines are known. A line
    // with an invalid pin counts too: one good and one bad line for the same host and port give a
    // conflict and no pin.
    std::map<std::string, int> count;
    for (const TLine& l : s.Lines)
        if (!l.HostPort.empty()) ++count[l.HostPort];
    for (const TLine& l : s.Lines) {
        if (l.HostPort.empty()) continue;
        if (count[l.HostPort] > 1)
            s.Conflicts[l.HostPort].push_back(l.Text());
        else if (l.ValidPin)
            s.Pins[l.HostPort] = l.Pin;
    }
    return s;
}

void TChanges::Trust(const std::string& HostPort, const std::string& Pin)
{
    Forgotten.erase(HostPort);
    Trusted[HostPort] = Pin;
}

void TChanges::Forget(const std::string& HostPort)
{
    Trusted.erase(HostPort);
    Forgotten.insert(HostPort);
}

void Write(TIniFile& Ini, const TChanges& Changes)
{
    // Before the read below, or the loop after it would write a forgotten line back in its one
    // form.
    for (const std::string& hostPort : Changes.Forgotten) Forget(Ini, hostPort);
    const TSection s = Read(Ini);
    for (const TLine& l : s.Lines) {
        // Letter case alone is no other spelling: the file's keys ignore it.
        if (l.HostPort.empty() || !l.ValidPin || SameTextAscii(l.Key, l.HostPort) ||
            s.Conflicts.count(l.HostPort))
            continue;
        // Left in place, the old spelling would conflict with the new line at the next read.
        Ini.DeleteKey(Section, l.Key);
        Ini.WriteString(Section, l.HostPort, l.Pin);
    }
    for (const auto& [hostPort, pin] : Changes.Trusted) {
        if (s.Conflicts.count(hostPort)) continue;
        const auto held = s.Pins.find(hostPort);
        if (held == s.Pins.end() || held->second != pin) Ini.WriteString(Section, hostPort, pin);
    }
}

int Forget(TIniFile& Ini, const std::string& HostPort)
{
    int removed = 0;
    // The lines are a snapshot, so deleting keys does not disturb the loop. An empty HostPort must
    // match nothing, or it would remove every line whose key is no host and port.
    for (const TLine& l : Read(Ini).Lines)
        if (!HostPort.empty() && l.HostPort == HostPort) {
            ++removed;
            Ini.DeleteKey(Section, l.Key);
        }
    return removed;
}

}  // namespace qnTrustedKeys
