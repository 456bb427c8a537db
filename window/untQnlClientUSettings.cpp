// SPDX-License-Identifier: MIT
// The window's settings file: the window's place, the timer interval and what the client
// needs to connect, kept from one run to the next. The password is kept in the desktop's
// keyring when one takes it, the file's copy then blank; otherwise in the file, scrambled.
#include "qnlSettingsKey.h"
#include "untQnlClientU.h"

#include "EncryptIt.h"
#include "IniFile.h"
#include "qnAppHook.h"
#include "qnErrorText.h"
#include "qnLocalText.h"
#include "qnNewLines.h"
#include "qnTrustedKeys.h"
#include "qnlPlatform.h"
#include "untCalc1.h"

#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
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
// Where the password is kept: "keyring" or "file" (qnPasswordStore); an older file has none.
constexpr TSetting<const char*> PasswordStoreSetting{SectionClient, "PasswordStore", ""};
constexpr TSetting<const char*> HostSetting{SectionClient, "Host", ""};
constexpr TSetting<int32_t> PortSetting{SectionClient, "Port", 0};
// 1: TLS from the first byte; 0, the default, keeps every existing file and server as it was.
constexpr TSetting<int32_t> TlsSetting{SectionClient, "TLS", 0};
// The conversation: 1 appends the echo of a sent line and "Disconnected" instead of replacing
// the display; 1 starts each line of the display with its time; 1 keeps a log of it on disk;
// day files of the log older than LogDays days are removed at start (0: kept).
constexpr TSetting<int32_t> KeepConversationSetting{SectionClient, "KeepConversation", 0};
constexpr TSetting<int32_t> TimestampsSetting{SectionClient, "Timestamps", 0};
constexpr TSetting<int32_t> LogSetting{SectionClient, "Log", 0};
constexpr TSetting<int32_t> LogDaysSetting{SectionClient, "LogDays", TqnConversationLog::DefaultKeepDays};
// 1, the default: bots' lines and the server's words come as desktop notifications while
// the window is not active; 0: none.
constexpr TSetting<int32_t> NotifySetting{SectionClient, "Notify", 1};
// 1: a connection lost without a request of the user or the server is restored by the client;
// 0, the default, leaves it to the user. 1: connect once the window shows; 0, the default, waits.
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
    const std::string store = Read(ini, PasswordStoreSetting);
    const std::string filePassword = Client->Password;

    Client->SetHost(Read(ini, HostSetting));
    Client->SetPort(Read(ini, PortSetting));
    Client->SetTls(Read(ini, TlsSetting) != 0);
    NewLines->Notify = Read(ini, NotifySetting) != 0;
    // Servers trusted by their key; a line that pins nothing is said once, and kept.
    const qnTrustedKeys::TSection keys = qnTrustedKeys::Read(ini);
    for (const auto& [hostPort, pin] : keys.Pins) Client->TrustKey(hostPort, pin);
    for (const auto& [hostPort, lines] : keys.Conflicts) Client->RefuseKey(hostPort);
    PinConflicts_ = keys.Conflicts;
    for (const qnTrustedKeys::TLine* line : keys.Unusable())
        Memo2->AddNote(LocalText(UnusablePinText(*line, IniPath)));
    // The client reconnects only when the server asks it to, unless Reconnect=1.
    Day.Reconnect = Read(ini, ReconnectSetting) != 0;
    Day.AutoConnect = Read(ini, AutoConnectSetting) != 0;
    Client->SetAutoReconnect(Day.Reconnect);
    Conversation.Keep = Read(ini, KeepConversationSetting) != 0;
    Conversation.Timestamps = Read(ini, TimestampsSetting) != 0;
    Conversation.Log = Read(ini, LogSetting) != 0;
    Conversation.LogDays = Read(ini, LogDaysSetting);
    Memo2->SetTimestamps(Conversation.Timestamps);
    StartLog();

    Passwords->Load(store, filePassword,
                    Client->Login.empty() ? QString()
                                          : TqnKeyring::EntryName(Client->Login, Client->Host, Client->Port));
}

void TfrmQnlClientU::SaveSettings()
{
    if (KeepSettingsFile_) return;  // the file could not be read at start: left as it is

    const std::string password = Client->Password;
    const qnPasswordStore::TFields fields =
        Passwords->Save(TqnKeyring::EntryName(Client->Login, Client->Host, Client->Port), password);

    TIniFile ini(IniPath);

    // Left and top of the frame, and the outer size. Where the platform cannot place windows
    // (Wayland) the frame's place is only its decoration's offset: the place in the file
    // stays as it is, and a file without one gets the place the window would start at.
    const QRect frame = frameGeometry();
    const bool placed = qnlPlacesWindows();
    // Before the window shows its frame is not known: a stored place that is the window's own,
    // as a save wrote it, stays with the size the last close wrote, so that a start that
    // changes nothing leaves the file as it is.
    const bool keep = !isVisible() && Present(ini, WndMainSetting) &&
                      IsSavedPlace(Read(ini, WndMainSetting), frame.x(), frame.y());
    if (!keep && (placed || !Present(ini, WndMainSetting)))
        Write(ini, WndMainSetting,
              std::to_string(placed ? frame.x() : 0) + "," + std::to_string(placed ? frame.y() : 0) + "," +
                  std::to_string(frame.width()) + "," + std::to_string(frame.height()));
    Write(ini, HeartBeatSetting, HeartBeat);
    // The client's values, not the login panel's: what was typed counts once it was used.
    Write(ini, LoginSetting, Client->Login);
    Write(ini, PasswordSetting,
          fields.InFile ? EncryptToHex(password, qnlSettingsKey::StartKey, qnlSettingsKey::Multiplier,
                                       qnlSettingsKey::Increment)
                        : std::string());
    Write(ini, PasswordStoreSetting, qnPasswordStore::StoreValue(fields.Store));
    Write(ini, HostSetting, Client->Host);
    Write(ini, PortSetting, Client->Port);
    Write(ini, TlsSetting, Client->Tls ? 1 : 0);
    Write(ini, KeepConversationSetting, Conversation.Keep ? 1 : 0);
    Write(ini, TimestampsSetting, Conversation.Timestamps ? 1 : 0);
    Write(ini, LogSetting, Conversation.Log ? 1 : 0);
    Write(ini, LogDaysSetting, Conversation.LogDays);
    Write(ini, NotifySetting, NewLines->Notify ? 1 : 0);
    Write(ini, ReconnectSetting, Day.Reconnect ? 1 : 0);
    Write(ini, AutoConnectSetting, Day.AutoConnect ? 1 : 0);
    qnTrustedKeys::Write(ini, TrustedThisRun_);
    // All keys reach the file together, or none does.
    ini.UpdateFile();

    Passwords->Saved(password, fields);
}

void TfrmQnlClientU::StartLog()
{
    Log.reset();
    auto log = std::make_unique<TqnConversationLog>(TqnConversationLog::DefaultRoot());
    // Old day files go also when the log is off now: they were kept for so long only.
    log->RemoveOlderThan(Conversation.LogDays);
    if (!Conversation.Log) return;
    log->OnStop = [this](const std::string& Problem) {
        Memo2->AddLine(QStringLiteral("The conversation log has stopped: ") + LocalText(Problem) +
                       QStringLiteral(". The conversation goes on without it."));
    };
    if (log->Start()) Log = std::move(log);
}

// ---------------------------------------------------------------------------------------
// The password's store: the window gives it the account and takes back the password the
// keyring gave, the sentences for the display and the saves its answers make due.

void TfrmQnlClientU::WirePasswords()
{
    Passwords = new TqnPasswordKeeper(this);
    Passwords->Current = [this] {
        return TqnPasswordKeeper::TAccount{TqnKeyring::EntryName(Client->Login, Client->Host, Client->Port),
                                           Client->Password};
    };
    connect(Passwords, &TqnPasswordKeeper::PasswordArrived, this, [this](const std::string& Password) {
        Client->SetPassword(Password);
        FillPasswordBox(Password);
    });
    connect(Passwords, &TqnPasswordKeeper::Tell, this, [this](const QString& Text) { Memo2->AddNote(Text); });
    connect(Passwords, &TqnPasswordKeeper::SaveDue, this, [this] {
        try {
            SaveSettings();  // the file's copy blanked, or kept there
        } catch (...) {
            qnAppHook::HandleException(std::current_exception());
        }
    });
    // A connect that waited goes on with the password, or leaves it to the user.
    connect(Passwords, &TqnPasswordKeeper::ConnectMayGo, this, [this] {
        if (!edPassword->text().isEmpty()) OpenClient();
    });
}
