// The window's settings file: the window's place, the timer interval and what the client
// needs to connect, kept from one run to the next; the password only in scrambled form.
#include "untQnlClientU.h"
#include "untQnlClientUSettings.h"

#include "EncryptIt.h"
#include "IniFile.h"
#include "untCalc1.h"

#include <QFile>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <climits>

namespace {

const char SectionParameters[] = "Parameters";
const char SectionClient[] = "Client";

// How far the window may start towards the screen's right and bottom edges, in pixels:
// enough of it stays on screen to be grabbed.
constexpr int ScreenMargin = 32;

} // namespace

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
    const std::string field1 =
        SplitAt(ini.ReadString(SectionParameters, "wndMain", "0, 0, 0, 0"), ",", rest, 1);
    const std::string field2 = SplitAt(rest, ",", rest, 1);
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QSize screenSize = screen ? screen->geometry().size() : QSize(INT_MAX, INT_MAX);
    const int left = std::min(screenSize.width() - ScreenMargin, std::max(0, StrToIntDef(field1, 0)));
    const int top = std::min(screenSize.height() - ScreenMargin, std::max(0, StrToIntDef(field2, 0)));
    move(left, top);

    HeartBeat = std::clamp(ini.ReadInteger(SectionClient, "HeartBeat", MinHeartBeat), MinHeartBeat,
                           MaxHeartBeat);
    Client->SetLogin(ini.ReadString(SectionClient, "Login", ""));

    // "?" followed by the password stands for the password in clear (typed into the file by
    // hand); the next save scrambles it.
    const std::string stored = ini.ReadString(SectionClient, "Password", "");
    if (stored.size() > 1 && stored[0] == '?')
        Client->SetPassword(stored.substr(1));
    else
        Client->SetPassword(DecryptFromHex(stored, qnlSettingsKey::StartKey,
                                           qnlSettingsKey::Multiplier, qnlSettingsKey::Increment));

    Client->SetHost(ini.ReadString(SectionClient, "Host", ""));
    Client->SetPort(ini.ReadInteger(SectionClient, "Port", 0));
    // The client reconnects only when the server asks it to.
    Client->SetAutoReconnect(false);
}

void TfrmQnlClientU::SaveSettings()
{
    if (KeepSettingsFile_) return;  // the file could not be read at start: left as it is
    TIniFile ini(IniPath);

    // Left and top of the frame, and the outer size.
    const QRect frame = frameGeometry();
    ini.WriteString(SectionParameters, "wndMain",
                    std::to_string(frame.x()) + "," + std::to_string(frame.y()) + "," +
                        std::to_string(frame.width()) + "," + std::to_string(frame.height()));
    ini.WriteInteger(SectionClient, "HeartBeat", HeartBeat);
    // The client's values, not the login panel's: what was typed counts once it was used.
    ini.WriteString(SectionClient, "Login", Client->Login);
    ini.WriteString(SectionClient, "Password",
                    EncryptToHex(Client->Password, qnlSettingsKey::StartKey,
                                 qnlSettingsKey::Multiplier, qnlSettingsKey::Increment));
    ini.WriteString(SectionClient, "Host", Client->Host);
    ini.WriteInteger(SectionClient, "Port", Client->Port);
    // All six keys reach the file together, or none does.
    ini.UpdateFile();
}
