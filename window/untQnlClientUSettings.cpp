// SPDX-License-Identifier: MIT
// The window applies the settings file's values (TqnSettings) and gathers them back: its
// place, the timer interval, what the client needs to connect, the conversation's switches and
// the trusted keys. The password is kept in the desktop's keyring when one takes it, the
// file's copy then blank; otherwise in the file, scrambled.
#include "untQnlClientU.h"

#include "qnAppHook.h"
#include "qnErrorText.h"
#include "qnLocalText.h"
#include "qnNewLines.h"
#include "qnTrustedKeys.h"
#include "qnlPlatform.h"

#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>

#include <algorithm>
#include <climits>

namespace {

// How far the window may start towards the screen's right and bottom edges, in pixels:
// enough of it stays on screen to be grabbed.
constexpr int ScreenMargin = 32;

}  // namespace

void TfrmQnlClientU::LoadSettings()
{
    if (!Settings_.Load(IniPath)) {
        // Whatever the file holds stays there: the user is told once, the program runs with
        // the defaults, and no save of this run touches the file.
        KeepSettingsFile_ = true;
        MessageBox(QStringLiteral("The settings file %1 was not read: %2.\nThe program runs with "
                                  "its default settings and leaves that file as it is.")
                       .arg(QFile::decodeName(QByteArray::fromStdString(IniPath)),
                            QString::fromStdString(Settings_.Problem())),
                   QMessageBox::Warning);
    }
    const TqnSettings& s = Settings_;

    // Only the place is taken, kept on the screen; the stored size is the window's own.
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QSize screenSize = screen ? screen->geometry().size() : QSize(INT_MAX, INT_MAX);
    move(std::min(screenSize.width() - ScreenMargin, s.Left),
         std::min(screenSize.height() - ScreenMargin, s.Top));

    HeartBeat = s.HeartBeat;
    Client->SetLogin(s.Login);
    Client->SetPassword(s.Password);
    Client->SetHost(s.Host);
    Client->SetPort(s.Port);
    Client->SetTls(s.Tls);
    NewLines->Notify = s.Notify;
    // Servers trusted by their key; a line that pins nothing is said once, and kept.
    for (const auto& [hostPort, pin] : s.TrustedKeys.Pins) Client->TrustKey(hostPort, pin);
    for (const auto& [hostPort, lines] : s.TrustedKeys.Conflicts) Client->RefuseKey(hostPort);
    PinConflicts_ = s.TrustedKeys.Conflicts;
    for (const qnTrustedKeys::TLine* line : s.TrustedKeys.Unusable())
        Memo2->AddNote(LocalText(UnusablePinText(*line, IniPath)));
    // The client reconnects only when the server asks it to, unless Reconnect=1.
    Day.Reconnect = s.Reconnect;
    Day.AutoConnect = s.AutoConnect;
    Client->SetAutoReconnect(Day.Reconnect);
    Conversation.Keep = s.KeepConversation;
    Conversation.Timestamps = s.Timestamps;
    Conversation.Log = s.Log;
    Conversation.LogDays = s.LogDays;
    Memo2->SetTimestamps(Conversation.Timestamps);
    StartLog();

    Passwords->Load(s.PasswordStore, s.Password,
                    Client->Login.empty() ? QString()
                                          : TqnKeyring::EntryName(Client->Login, Client->Host, Client->Port));
}

void TfrmQnlClientU::SaveSettings()
{
    if (KeepSettingsFile_) return;  // the file could not be read at start: left as it is

    const std::string password = Client->Password;
    const qnPasswordStore::TFields fields =
        Passwords->Save(TqnKeyring::EntryName(Client->Login, Client->Host, Client->Port), password);

    TqnSettings& s = Settings_;
    s.HeartBeat = HeartBeat;
    // The client's values, not the login panel's: what was typed counts once it was used.
    s.Login = Client->Login;
    s.Password = fields.InFile ? password : std::string();
    s.PasswordStore = qnPasswordStore::StoreValue(fields.Store);
    s.Host = Client->Host;
    s.Port = Client->Port;
    s.Tls = Client->Tls;
    s.KeepConversation = Conversation.Keep;
    s.Timestamps = Conversation.Timestamps;
    s.Log = Conversation.Log;
    s.LogDays = Conversation.LogDays;
    s.Notify = NewLines->Notify;
    s.Reconnect = Day.Reconnect;
    s.AutoConnect = Day.AutoConnect;
    // Left and top of the frame, and the outer size; where the platform cannot place windows
    // (Wayland) the frame's place is only its decoration's offset.
    const QRect frame = frameGeometry();
    s.Save(IniPath, {frame.x(), frame.y(), frame.width(), frame.height(), isVisible(), qnlPlacesWindows()});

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
