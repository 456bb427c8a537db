// SPDX-License-Identifier: MIT
#include "qnSettings.h"

#include "EncryptIt.h"
#include "IniFile.h"
#include "qnlSettingsKey.h"
#include "untCalc1.h"

#include <algorithm>

namespace {

// One key of the settings file: its place and the value a missing or malformed key gives.
template <typename T>
struct TSetting {
    const char* Section;
    const char* Key;
    T Default;
};

constexpr const char* SectionParameters = "Parameters";
constexpr const char* SectionClient = "Client";

// The keys, in the order they are read and written.
constexpr TSetting<const char*> WndMainSetting{SectionParameters, "wndMain", "0, 0, 0, 0"};
constexpr TSetting<int32_t> HeartBeatSetting{SectionClient, "HeartBeat", TqnSettings::MinHeartBeat};
constexpr TSetting<const char*> LoginSetting{SectionClient, "Login", ""};
constexpr TSetting<const char*> PasswordSetting{SectionClient, "Password", ""};  // scrambled
constexpr TSetting<const char*> PasswordStoreSetting{SectionClient, "PasswordStore", ""};
constexpr TSetting<const char*> HostSetting{SectionClient, "Host", ""};
constexpr TSetting<int32_t> PortSetting{SectionClient, "Port", 0};
constexpr TSetting<int32_t> TlsSetting{SectionClient, "TLS", 0};
constexpr TSetting<int32_t> KeepConversationSetting{SectionClient, "KeepConversation", 0};
constexpr TSetting<int32_t> TimestampsSetting{SectionClient, "Timestamps", 0};
constexpr TSetting<int32_t> LogSetting{SectionClient, "Log", 0};
constexpr TSetting<int32_t> LogDaysSetting{SectionClient, "LogDays", TqnConversationLog::DefaultKeepDays};
constexpr TSetting<int32_t> NotifySetting{SectionClient, "Notify", 1};
constexpr TSetting<int32_t> ReconnectSetting{SectionClient, "Reconnect", 0};
constexpr TSetting<int32_t> AutoConnectSetting{SectionClient, "AutoConnect", 0};

// Reading and writing a key by its entry: the only place the INI layer is called.

std::string Read(const TIniFile& Ini, const TSetting<const char*>& S)
{
    return Ini.ReadString(S.Section, S.Key, S.Default);
}
int32_t Read(const TIniFile& Ini, const TSetting<int32_t>& S)
{
    return Ini.ReadInteger(S.Section, S.Key, S.Default);
}
template <typename T>
bool Present(const TIniFile& Ini, const TSetting<T>& S)
{
    // A read value is trimmed of the bytes 0..32, so it never is this one.
    const std::string missing(1, '\x01');
    return Ini.ReadString(S.Section, S.Key, missing) != missing;
}
void Write(TIniFile& Ini, const TSetting<const char*>& S, const std::string& Value)
{
    Ini.WriteString(S.Section, S.Key, Value);
}
void Write(TIniFile& Ini, const TSetting<int32_t>& S, int32_t Value)
{
    Ini.WriteInteger(S.Section, S.Key, Value);
}

// Value is "left,top,width,height" as a save writes it (decimal, no blanks), at Left and Top.
bool IsSavedPlace(const std::string& Value, int Left, int Top)
{
    const std::string canonical = std::to_string(Left) + "," + std::to_string(Top) + ",";
    if (Value.compare(0, canonical.size(), canonical) != 0) return false;
    const std::string size = Value.substr(canonical.size());
    const size_t comma = size.find(',');
    const auto number = [](const std::string& N) {
        return !N.empty() && N.size() <= 5 && N[0] != '0' &&
               N.find_first_not_of("0123456789") == std::string::npos;
    };
    return comma != std::string::npos && number(size.substr(0, comma)) && number(size.substr(comma + 1));
}

std::string Scramble(const std::string& Password)
{
    return EncryptToHex(Password, qnlSettingsKey::StartKey, qnlSettingsKey::Multiplier,
                        qnlSettingsKey::Increment);
}

}  // namespace

bool TqnSettings::Load(const std::string& Path)
{
    const TIniFile ini(Path);
    Problem_ = ini.Problem();
    // Whatever the file holds stays there: this object never writes it from now on.
    if (!Problem_.empty()) KeepsFile_ = true;

    std::string rest;
    const std::string field1 = SplitAt(Read(ini, WndMainSetting), ",", rest, 1);
    const std::string field2 = SplitAt(rest, ",", rest, 1);
    Left = std::max(0, StrToIntDef(field1, 0));
    Top = std::max(0, StrToIntDef(field2, 0));

    HeartBeat = std::clamp(Read(ini, HeartBeatSetting), MinHeartBeat, MaxHeartBeat);
    Login = Read(ini, LoginSetting);
    const std::string stored = Read(ini, PasswordSetting);
    if (stored.size() > 1 && stored[0] == '?')
        Password = stored.substr(1);
    else
        Password = DecryptFromHex(stored, qnlSettingsKey::StartKey, qnlSettingsKey::Multiplier,
                                  qnlSettingsKey::Increment);
    PasswordStore = Read(ini, PasswordStoreSetting);
    Host = Read(ini, HostSetting);
    Port = Read(ini, PortSetting);
    Tls = Read(ini, TlsSetting) != 0;
    Notify = Read(ini, NotifySetting) != 0;
    Reconnect = Read(ini, ReconnectSetting) != 0;
    AutoConnect = Read(ini, AutoConnectSetting) != 0;
    TrustedKeys = qnTrustedKeys::Read(ini);
    KeepConversation = Read(ini, KeepConversationSetting) != 0;
    Timestamps = Read(ini, TimestampsSetting) != 0;
    Log = Read(ini, LogSetting) != 0;
    LogDays = Read(ini, LogDaysSetting);
    return Problem_.empty();
}

void TqnSettings::Save(const std::string& Path, const TFrame& Frame)
{
    if (KeepsFile_) return;  // the file could not be read: left as it is

    TIniFile ini(Path);

    const bool keep = !Frame.Shown && Present(ini, WndMainSetting) &&
                      IsSavedPlace(Read(ini, WndMainSetting), Frame.Left, Frame.Top);
    if (!keep && (Frame.Placed || !Present(ini, WndMainSetting)))
        Write(ini, WndMainSetting,
              std::to_string(Frame.Placed ? Frame.Left : 0) + "," +
                  std::to_string(Frame.Placed ? Frame.Top : 0) + "," + std::to_string(Frame.Width) + "," +
                  std::to_string(Frame.Height));
    Write(ini, HeartBeatSetting, HeartBeat);
    Write(ini, LoginSetting, Login);
    Write(ini, PasswordSetting, Password.empty() ? std::string() : Scramble(Password));
    Write(ini, PasswordStoreSetting, PasswordStore);
    Write(ini, HostSetting, Host);
    Write(ini, PortSetting, Port);
    Write(ini, TlsSetting, Tls ? 1 : 0);
    Write(ini, KeepConversationSetting, KeepConversation ? 1 : 0);
    Write(ini, TimestampsSetting, Timestamps ? 1 : 0);
    Write(ini, LogSetting, Log ? 1 : 0);
    Write(ini, LogDaysSetting, LogDays);
    Write(ini, NotifySetting, Notify ? 1 : 0);
    Write(ini, ReconnectSetting, Reconnect ? 1 : 0);
    Write(ini, AutoConnectSetting, AutoConnect ? 1 : 0);
    qnTrustedKeys::Write(ini, KeyChanges);
    // All keys reach the file together, or none does.
    ini.UpdateFile();
    // Written: what another program does to the section from now on is no longer undone.
    KeyChanges = {};
}
