// The main window: the login panel, the bot list, the input line and the display, the
// timer that drives the connection client, and the presentation of the client's events.
#pragma once

#include "qnTCPIP.h"

#include <QCollator>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

class QButtonGroup;
class TqnIdleTimer;
class QLineEdit;
class QTimer;
class QToolButton;

// A memo that keeps its text as lines: replacing the whole text, appending a line, and
// reading the last line never touch more than the end of the document.
class TqnMemo : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TqnMemo(QWidget* Parent = nullptr);

    // Replaces the whole text; "\r\n" and "\n" both end a line.
    void SetText(const QString& Text);
    // Appends Line as the new last line (a trailing empty line is filled, not kept).
    void AddLine(const QString& Line);
    // The last line, not counting an empty line after a final line break; empty if none.
    QString LastLine() const;
    // Number of lines, not counting an empty line after a final line break.
    int LineCount() const;
    // Edits between BeginBatch and the matching EndBatch reach the screen as one update;
    // batches nest.
    void BeginBatch();
    void EndBatch();

    // The display's keep flag: 0 means the next status text replaces the display.
    int Tag = 0;

private:
    void Edited();
    void OpenEdit();
    void Flush();
    int BatchDepth_ = 0;
    bool BatchChanged_ = false;
    bool EditOpen_ = false;  // the batch's edit block, begun at the batch's first edit
    // Lines added and not yet in the document: they go in together at the end of the batch
    // (or when the text is read), and those the scrollback would drop at once never go in.
    QString Pending_;
    bool HasPending_ = false;
    bool PendingEndsEmpty_ = false;  // the text with Pending_ ends with a line break
    int PendingBreaks_ = 0;
};

// The one-line input box: Enter (with any modifier, the keypad's too) never inserts a line
// break; every key press is reported to OnKeyDown first.
class TqnInputMemo : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TqnInputMemo(QWidget* Parent = nullptr);
    // Key is 13 for Enter and Return, the Qt key code (0 above 16 bits) otherwise.
    std::function<void(uint16_t Key, Qt::KeyboardModifiers Shift)> OnKeyDown;

protected:
    void keyPressEvent(QKeyEvent* Event) override;
};

// A 16 x 16 picture that reports clicks; pixels of its bottom-left pixel's colour let the
// background show through.
class TqnImage : public QLabel {
    Q_OBJECT
public:
    explicit TqnImage(QWidget* Parent = nullptr);
    void SetBitmap(const QString& ResourcePath);

signals:
    void Clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* Event) override;
};

class TfrmQnlClientU : public QWidget {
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
    // Status text into Memo2: replaces the display while Tag is 0, else appends; Tag := 1.
    void PutStatus(const std::string& Text);
    // Selects the bot whose name equals Caption byte for byte; none when empty or unknown.
    void SelectBot(const std::string& Caption);
    void ShowDisconnected();
    // The application-wide exception hook.
    void AppException(std::exception_ptr E);

    // Settings file (window position, timer interval, the client's target and credentials).
    void LoadSettings();
    void SaveSettings();

    // The raw name bytes of the selected bot; empty when none is selected.
    std::string SelectedBot() const;
    // The raw name bytes of the bot list's item at Row.
    std::string BotName(int Row) const;

    // Every message box goes through here: Text in a modal box captioned with the
    // application's title, or to MessageBoxHook when that is set (tests).
    void MessageBox(const QString& Text, QMessageBox::Icon Icon = QMessageBox::NoIcon);
    std::function<void(const QString& Text)> MessageBoxHook;
    // Opens a link with the desktop's opener, or hands it to UrlOpener when that is set.
    void OpenUrl(const QUrl& Url);
    std::function<void(const QUrl& Url)> UrlOpener;

    // Texts of this program.
    static const char* const kTitle;           // application title, caption of message boxes
    static const char* const kCaption;         // window caption
    static const char* const kCopyright;
    static const char* const kHomePage;
    static const char* const kContactMail;
    static const char* const kMailGreeting;
    // The display keeps the newest lines only, so a flood cannot grow memory without bound.
    static constexpr int kDisplayMaxLines = 5000;

    // Timer interval in milliseconds; at least 10, from the settings.
    int32_t HeartBeat = 10;
    std::unique_ptr<TqnClient> Client;
    // The settings file's path (local 8-bit encoding), set by FormCreate.
    std::string IniPath;

    // Controls, named as in the form.
    QToolButton* btConnect = nullptr;
    QToolButton* btDisconnect = nullptr;
    QButtonGroup* SpeedGroup1 = nullptr;
    QLabel* lbCopyright = nullptr;
    TqnImage* imHouse = nullptr;
    TqnImage* imMail = nullptr;
    QListWidget* ListView1 = nullptr;
    QFrame* Panel2 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    QLineEdit* edHost = nullptr;
    QLineEdit* edPort = nullptr;
    QLineEdit* edLogin = nullptr;
    QLineEdit* edPassword = nullptr;
    TqnInputMemo* Memo1 = nullptr;
    TqnMemo* Memo2 = nullptr;
    QTimer* Timer1 = nullptr;
    // Runs Timer1 only while a tick has work (a child of the window).
    TqnIdleTimer* Timer1Idle = nullptr;

signals:
    // The window has accepted its close (the program ends with it).
    void Closed();

protected:
    void closeEvent(QCloseEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void CreateControls();
    void ShowRead(bool LoggedIn, const std::string& Line, const std::string& Noted);
    std::string ErrorExplanation() const;
    void AddBot(const std::string& Name, const std::string& Noted);
    void RemoveBot(const std::string& Name, const std::string& Noted);
    void ClearBots();
    QListWidgetItem* SelectedItem() const;
    bool BotLess(const QString& Caption, const std::string& Name, int Row) const;

    QString IniPathOverride_;
    QCollator BotCollator_;
    // ASCII-lowercased bot name -> its item; names are unique ignoring ASCII case.
    std::unordered_map<std::string, QListWidgetItem*> BotIndex_;
};
