// SPDX-License-Identifier: MIT
// The window's settings file: the window's place, the timer interval and what the client
// needs to connect, kept from one run to the next; the password only in scrambled form.
#include "qnlSettingsKey.h"
#include "untQnlClientU.h"

#include "EncryptIt.h"
#include "IniFile.h"
#include "untCalc1.h"

#include <QFile>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <climits>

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
constexpr TSetting<int32_t> HeartBeatSetting{SectionClient, "HeartBeat", TfrmQnlClientU::MinHeartBeat};
constexpr TSetting<const char*> LoginSetting{SectionClient, "Login", ""};
constexpr TSetting<const char*> PasswordSetting{SectionClient, "Password", ""};  // scrambled
constexpr TSetting<const char*> HostSetting{SectionClient, "Host", ""};
constexpr TSetting<int32_t> PortSetting{SectionClient, "Port", 0};
// 1: TLS from the first byte; 0, the default, keeps every existing file and server as it was.
constexpr TSetting<int32_t> TlsSetting{SectionClient, "TLS", 0};
// One line a server trusted by its key: "host:port=sha256/BASE64".
constexpr const char* SectionTrustedKeys = "TrustedKeys";

// Reading and writing a key by its entry: the only place the INI layer is called.

std::string Read(const TIniFile& Ini, const TSetting<const char*>& S)
{
    return Ini.ReadString(S.Section, S.Key, S.Default);
}
int32_t Read(const TIniFile& Ini, const TSetting<int32_t>& S)
{
    return Ini.ReadInteger(S.Section, S.Key, S.Default);
}
void Write(TIniFile& Ini, const TSetting<const char*>& S, const std::string& Value)
{
    Ini.WriteString(S.Section, S.Key, Value);
}
void Write(TIniFile& Ini, const TSetting<int32_t>& S, int32_t Value)
{
    Ini.WriteInteger(S.Section, S.Key, Value);
}

// How far the window may start towards the screen's right and bottom edges, in pixels:
// enough of it stays on screen to be grabbed.
constexpr int ScreenMargin = 32;

}  // namespace

void TfrmQnlClientU::LoadSettings()
{
    const TIniFile ini(IniPath);
    if (!ini.Problem().empty()) {
        // Whatever the file holds stays there: the user is told once, the program runs with
        // the defaults, and no save of this run touches the file.
        KeepSettingsFile_ = true;
        MessageBox(QStringLiteral("The settings file %1 was not read: %2.\nThe program runs with "
                                  "its default settings and leaves that file as it is.")
                       .arg(QFile::decodeName(QByteArray::fromStdString(IniPath)),
                            QString::fromStdString(ini.Problem())),
                   QMessageBox::Warning);
    }

    // Only the place is taken; the stored size is the window's own and never changes it.
    std::string rest;
    const std::string field1 = SplitAt(Read(ini, WndMainSetting), ",", rest, 1);
    const std::string field2 = SplitAt(rest, ",", rest, 1);
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QSize screenSize = screen ? screen->geometry().size() : QSize(INT_MAX, INT_MAX);
    const int left = std::min(screenSize.width() - ScreenMargin, std::max(0, StrToIntDef(field1, 0)));
    const int top = std::min(screenSize.height() - ScreenMargin, std::max(0, StrToIntDef(field2, 0)));
    move(left, top);

    HeartBeat = std::clamp(Read(ini, HeartBeatSetting), MinHeartBeat, MaxHeartBeat);
    Client->SetLogin(Read(ini, LoginSetting));

    // "?" followed by the password stands for the password in clear (typed into the file by
    // hand); the next save scrambles it.
    const std::string stored = Read(ini, PasswordSetting);
    if (stored.size() > 1 && stored[0] == '?')
        Client->SetPassword(stored.substr(1));
    else
        Client->SetPassword(DecryptFromHex(stored, qnlSettingsKey::StartKey, qnlSettingsKey::Multiplier,
                                           qnlSettingsKey::Increment));

    Client->SetHost(Read(ini, HostSetting));
    Client->SetPort(Read(ini, PortSetting));
    Client->SetTls(Read(ini, TlsSetting) != 0);
    for (const auto& [hostPort, pin] : ini.ReadSection(SectionTrustedKeys))
        if (TlsValidPin(pin)) Client->TrustKey(TlsPinKeyText(hostPort), pin);
    // The client reconnects only when the server asks it to.
    Client->SetAutoReconnect(false);
}

void TfrmQnlClientU::SaveSettings()
{
    if (KeepSettingsFile_) return;  // the file could not be read at start: left as it is
    TIniFile ini(IniPath);

    // Left and top of the frame, and the outer size.
    const QRect frame = frameGeometry();
    Write(ini, WndMainSetting,
          std::to_string(frame.x()) + "," + std::to_string(frame.y()) + "," + std::to_string(frame.width()) +
              "," + std::to_string(frame.height()));
    Write(ini, HeartBeatSetting, HeartBeat);
    // The client's values, not the login panel's: what was typed counts once it was used.
    Write(ini, LoginSetting, Client->Login);
    Write(ini, PasswordSetting,
          EncryptToHex(Client->Password, qnlSettingsKey::StartKey, qnlSettingsKey::Multiplier,
                       qnlSettingsKey::Increment));
    Write(ini, HostSetting, Client->Host);
    Write(ini, PortSetting, Client->Port);
    Write(ini, TlsSetting, Client->Tls ? 1 : 0);
    for (const auto& [hostPort, pin] : Client->TrustedKeys)
        ini.WriteString(SectionTrustedKeys, hostPort, pin);
    // All six keys reach the file together, or none does.
    ini.UpdateFile();
}
