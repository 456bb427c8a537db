// SPDX-License-Identifier: MIT
// The main window: the login panel, the bot list, the input line and the display, the
// timer that drives the connection client, and the presentation of the client's events.
#pragma once

#include "qnBotList.h"
#include "qnConversationLog.h"
#include "qnImage.h"
#include "qnInputMemo.h"
#include "qnLossNotes.h"
#include "qnMemo.h"
#include "qnPacedLines.h"
#include "qnPasswordKeeper.h"
#include "qnSettings.h"
#include "qnTCPIP.h"
#include "ui_untQnlClientU.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QMessageBox>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <vector>
#include <string>

class QButtonGroup;
class TqnFindBar;
class TqnFocusMark;
class TqnForm;
class TqnIdleTimer;
class TqnInstance;
class TqnNetworkWatcher;
class TqnSleepWatcher;
class TqnNewLines;
class QTimer;

// The controls, named as in the form, come from the form (untQnlClientU.ui), which the
// window holds in a widget of its own (TqnForm) and centres.
class TfrmQnlClientU : public QWidget, public Ui::frmQnlClientU {
    Q_OBJECT
public:
    // IniPathOverride, when given, is used instead of the path beside the program file.
    explicit TfrmQnlClientU(const QString& IniPathOverride = QString(), QWidget* Parent = nullptr);
    ~TfrmQnlClientU() override;

    // The settings file beside Program: its extension replaced by ".ini" (appended when the
    // file name has no ".").
    static QString IniPathFor(const QString& Program);

    // Handlers, named control plus event.
    void FormCreate();
    void FormClose();
    void FormDestroy();
    void btConnectClick();
    void btDisconnectClick();
    void OpenClient();
    void Timer1Timer();
    void Memo1KeyDown(uint16_t Key, Qt::KeyboardModifiers Shift);
    void ListView1Click();
    void imHouseClick();
    void imMailClick();

    // Event presentation.
    void ClientEvent(bool LoggedIn, const std::string& EventName, const std::string& Data);
    void ShowEvent(bool LoggedIn, const std::string& EventName, const std::string& Data);
    // What the server said after the login, and the requests the client carried out for it.
    void ShowSession(const TqnSessionEvent& Event);
    // Status text into Memo2: replaces the display while Tag is 0, else appends; Tag := 1.
    void PutStatus(const std::string& Text);
    void PutStatusText(const QString& Text);
    // Selects the bot whose name equals Caption byte for byte; none when empty or unknown.
    void SelectBot(const std::string& Caption);
    void ShowDisconnected();
    // The application-wide exception hook.
    void AppException(std::exception_ptr E);

    // Settings file (window position, timer interval, the client's target and credentials).
    void LoadSettings();
    void SaveSettings();

    // Where the password is kept: the desktop's keyring when there is one, else the settings
    // file (see untQnlClientUSettings.cpp). A child of the window.
    TqnPasswordKeeper* Passwords = nullptr;
    // A keyring call of this window has not been answered yet.
    bool KeyringBusy() const { return Passwords->Busy(); }

    // The raw name bytes of the selected bot; empty when none is selected.
    std::string SelectedBot() const;
    // The raw name bytes of the bot list's item at Row.
    std::string BotName(int Row) const;

    // A termination request (SIGTERM, SIGINT, SIGHUP): the message boxes that are open close,
    // the window closes as the user would close it (the settings are saved once), and what
    // would need a message box from now on goes to standard error. Once only.
    void Terminate();
    bool Terminating() const { return Terminating_; }
    // Something went wrong after the termination request (written to standard error).
    bool TerminationFailed() const { return TerminationFailed_; }

    // Every message box goes through here: Text in a modal box captioned with the
    // application's title, or to MessageBoxHook when that is set (tests); after a
    // termination request, to standard error.
    void MessageBox(const QString& Text, QMessageBox::Icon Icon = QMessageBox::NoIcon);
    std::function<void(const QString& Text)> MessageBoxHook;
    // A bot's message or a server notice came in: unless the window is the active one, the
    // desktop is asked to draw the user's attention to it (the task-bar entry), or
    // AttentionHook is called when that is set (tests).
    void AskForAttention();
    std::function<void()> AttentionHook;
    // Opens a link with the desktop's opener, or hands it to UrlOpener when that is set.
    void OpenUrl(const QUrl& Url);
    std::function<void(const QUrl& Url)> UrlOpener;
    // A secure server that nobody vouches for: asks the user (TqnTrustDialog) whether to trust
    // its key; trusted, the key is pinned and saved and the client connects again, otherwise
    // the user is told that nothing was sent.
    void AskTrust(const TTlsPeer& Peer);
    // A question in a modal box with Yes and No (No the default); true for Yes. False after a
    // termination request, and when the box is closed otherwise.
    bool Ask(const QString& Text);

    // Texts of this program.
    static const char* const Title;    // application title, caption of message boxes
    static const char* const Caption;  // window caption
    static const char* const Copyright;
    static const char* const HomePage;
    static const char* const ContactMail;
    static const char* const MailGreeting;
    // The display keeps the newest lines only, so a flood cannot grow memory without bound.
    static constexpr int DisplayMaxLines = TqnMemo::DefaultMaxLines;
    // The server's last line of a login it ended is shown cut to this many characters.
    static constexpr qsizetype LoginEndedMaxChars = 200;
    // The message line's hint while no bot is selected.
    static constexpr const char* InputHint = "Select a bot on the left, then type here";

    // The timer interval's bounds in milliseconds (see TqnSettings).
    static constexpr int32_t MinHeartBeat = TqnSettings::MinHeartBeat;
    static constexpr int32_t MaxHeartBeat = TqnSettings::MaxHeartBeat;

    // Timer interval in milliseconds; MinHeartBeat..MaxHeartBeat, from the settings.
    int32_t HeartBeat = MinHeartBeat;
    std::unique_ptr<TqnClient> Client;
    // The settings file's path (local 8-bit encoding), set by FormCreate.
    std::string IniPath;

    QTimer* Timer1 = nullptr;
    // The bot list's items in ListView1, sorted and indexed by name.
    std::unique_ptr<TqnBotList> Bots;
    // Runs Timer1 only while a tick has work (a child of the window).
    TqnIdleTimer* Timer1Idle = nullptr;
    // Unread counts, the "new since" line and the desktop's notifications (a child).
    TqnNewLines* NewLines = nullptr;

    // What the user chose for the conversation ([Client] keys of the settings file): the echo
    // and "Disconnected" appended instead of replacing the display, time stamps, the log.
    struct TConversation {
        bool Keep = false;
        bool Timestamps = false;
        bool Log = false;
        int32_t LogDays = TqnConversationLog::DefaultKeepDays;
    } Conversation;
    // The lines of a paste the user chose to send, going out one by one (a child).
    TqnPacedLines* PastedLines = nullptr;
    // Find in the display (Ctrl+F), laid over its lower edge.
    TqnFindBar* FindBar = nullptr;
    // The conversation log while it is on; null otherwise.
    std::unique_ptr<TqnConversationLog> Log;

    // Through the day (untQnlClientUDay.cpp). [Client] Reconnect=1 restores a connection lost
    // without a request of the user or the server; AutoConnect=1 connects once the window shows.
    struct TDay {
        bool Reconnect = false;
        bool AutoConnect = false;
    } Day;
    // Listens to the computer's sleep and to the network; made once the window shows.
    TqnSleepWatcher* SleepWatcher = nullptr;
    TqnNetworkWatcher* NetworkWatcher = nullptr;
    // Another start with this settings file asks this window to come forward or to forget a key.
    void ServeOtherStarts(TqnInstance& Instance);
    void ForgetKey(const QString& HostPort);
    // The watchers and the automatic connect, once the window has shown.
    void StartDay();

signals:
    // The window has accepted its close (the program ends with it).
    void Closed();

protected:
    bool event(QEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void CreateControls();
    // Lets the window take the sizes a compositor imposes (maximized, fullscreen) where
    // refusing them would end the program.
    void AllowCompositorSizes();
    // The fonts for the device pixel ratio of the window's screen.
    void ApplyFonts();
    // A line of the conversation with Bot into the log, when it is on and the user is logged in.
    void LogLine(const std::string& Bot, TqnConversationLog::TDirection Direction, const std::string& Text);
    // The log as the settings say: old day files removed, the log started or turned off.
    void StartLog();
    // The keyboard follows the view the login panel's visibility makes: offline the panel's
    // fields and both buttons take the focus, online the bot list, the message line and
    // disconnect; the focus goes to the view's first place (FirstFocus).
    void FollowView();
    void SetFocusPolicies();
    // Offline the panel's first empty field (a port that is no number above 0 counts as
    // empty), or connect when all are filled; online the message line.
    QWidget* FirstFocus() const;
    // The login panel shows what the client holds: its host, port, login and password.
    void ShowClientInPanel();
    // Online with no bot selected, the message line says (and tells screen readers) that a
    // bot is to be selected first: Enter sends nothing until then.
    void ShowInputHint();

    // The chat line of Text (bytes) to Bot: refused with the reason when over the send bound,
    // else sent (when the client takes it), logged and echoed. True when the client took it.
    bool SendChatLine(const std::string& Bot, const std::string& Text);
    // Says why and returns true when the chat line to Bot of a text of TextBytes bytes is over
    // the send bound.
    bool RefuseLongLine(const std::string& Bot, std::size_t TextBytes);
    // A paste of several lines into the message line asks whether to send them line by line.
    void WirePastedLines();

    // The password's store is wired to the window (untQnlClientUSettings.cpp).
    void WirePasswords();
    // The password box gets Password when the user has typed nothing there.
    void FillPasswordBox(const std::string& Password);

    // The day's part of the presentation: true when it took the event.
    bool DayEvent(const std::string& EventName, const std::string& Data);
    void GoingToSleep();
    void WokeUp();
    void NetworkChanged();
    void ShowLossNote(const QString& Line);
    bool DayStarted_ = false;
    bool SleepClosed_ = false;  // the sleep closed the connection: the wake opens it again
    bool WasLoggedIn_ = false;  // the connection that ends now was logged in
    // The login that restored a lost connection was said as such: its grant shows no welcome,
    // so the conversation stays in the display.
    bool RestoredLogin_ = false;
    QString DisconnectReason_;  // said with the next "Disconnected"
    QString LossWhy_;           // why the connection that ends now was lost
    QHostAddress LastPeer_;     // the server's address of the last login
    TqnLossNotes LossNotes_;
    QElapsedTimer DayClock_;

    QString IniPathOverride_;
    TqnForm* Form_ = nullptr;  // holds the controls of the form (untQnlClientU.ui)
    TqnFocusMark* FocusMark_ = nullptr;
    // The settings file exists but could not be read: this run never writes it.
    bool KeepSettingsFile_ = false;
    qreal FontsRatio_ = 0;  // the device pixel ratio the fonts were chosen for
    // The keyring is asked once the window is on the screen (its first expose), or this long
    // after its first show for a window that is never exposed (started minimized).
    static constexpr int KeyringLatestMs = 1000;
    bool KeyringScheduled_ = false;
    bool Terminating_ = false;
    bool TerminationFailed_ = false;
    bool TrustAsking_ = false;  // one trust question at a time
    QString TlsStatus_;         // "Connected (TLS 1.3, key 3F:9A:…)" of the current connection
    // The settings file's values as the last load read them and the last save wrote them, with
    // the pins the user trusted since that save (untQnlClientUSettings.cpp).
    TqnSettings Settings_;
    // The lines of the settings file that pin one host and port twice, by host and port.
    std::map<std::string, std::vector<std::string>> PinConflicts_;
};
