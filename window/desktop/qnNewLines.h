// SPDX-License-Identifier: MIT
// What the user missed while away from the window: the unread counts in the bot list, and
// whether a line is to be notified, marked or counted in the title.
//
// The window only says what arrived ("a line from clock"); this class knows whether the
// window is active, since when it is not (on the wall clock of qnWallClock.h), and whether
// the login's backlog is still coming. It asks for the title, the "new since" line and the
// window's coming forward by its signals; the window carries them out.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTime>

#include <string>

class QListWidget;
class QWidget;
class TqnBotList;
class TqnNotifier;

class TqnNewLines : public QObject {
    Q_OBJECT
public:
    // What arrives within this many milliseconds of the login is the backlog the server
    // replays: it counts and shows, but is not notified.
    static constexpr int BacklogMs = 1000;

    // Window is watched for its activation; List (with Bots over it) is the window's bot list;
    // Title is the window's caption without a count. AppName and DesktopEntry go to the
    // notification service.
    TqnNewLines(QWidget* Window, QListWidget* List, TqnBotList* Bots, const QString& Title,
                const QString& AppName, const QString& DesktopEntry);
    ~TqnNewLines() override;

    // Desktop notifications on (the default) or off; counts and the marker do not depend on it.
    bool Notify = true;

    // The server accepted the login: the backlog starts.
    void LoggedIn();
    // A bot's line arrived (before it is added to the display, so that the marker asked for
    // stands before it). Name is the bot's raw name, Text the line as the display shows it.
    void BotLine(const std::string& Name, const QString& Text);
    // The server spoke (a notice, an error, a log-off or move request).
    void ServerLine(const QString& Text);

    TqnNotifier* Notifier() const { return Notifier_; }
    // The marker line for a window left at At.
    static QString MarkerText(const QTime& At);

signals:
    // The window's caption is to be Title (the unread total before the caption, or none).
    void TitleChanged(const QString& Title);
    // The first line since the window was left is about to be shown: Text marks where it
    // begins.
    void MarkerDue(const QString& Text);
    // The user chose a notification: its bot is selected, the window is to come forward (and
    // the message line to take the keyboard). Token is the activation token the notification
    // service handed over (Wayland), empty when there was none.
    void RaiseRequested(const QString& Token);

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    bool Away() const;
    bool InBacklog() const;
    // The selected bot is read when the window is active.
    void ReadSelected();
    void Show(const std::string& Name, bool Server, const QString& Token);
    // The title shows the unread total: a read at once, new lines once per turn of the event
    // loop, so that a flood changes the title (and tells assistive technology) once per read
    // of the socket, not once per line.
    void TotalChanged(int Total);
    void ShowTotal();

    QWidget* Window_;
    TqnBotList* Bots_;
    QString Title_;
    TqnNotifier* Notifier_;
    QElapsedTimer Login_;
    QTime LeftAt_;
    bool Marked_ = true;  // the marker stands before the first line since the window was left
    int ShownTotal_ = 0;  // the unread total the title shows
    bool TitleDue_ = false;
};
