// SPDX-License-Identifier: MIT
// The conversation log: written only when the user turned it on. Each line a bot said and each
// line the user sent goes to a day file of its own account and bot:
//
//   <root>/<login>@<host>/<bot>/YYYY-MM-DD.log
//
// one line per message: the local time (ISO 8601 with its offset from UTC), "in" (from the bot)
// or "out" (to the bot), and the text, each byte below 32, 127 and the backslash written as an
// escape (\\, \t, \xHH), so that a line of the file is always one message.
//
// Folders are made 0700 and files 0600, and the tree below the root is never entered through a
// symbolic link: another user who can write a folder on the way must not steer a conversation
// into a file he reads. A name that is no safe file name (empty, ".", "..", a "/", a control
// byte, longer than MaxNameBytes) is written under a name made safe and unique, so a bot's name
// never leads outside the root. The first failure (a full disk, the root gone) stops the log for
// the rest of the run; it is reported once.
#pragma once

#include <QDate>

#include <cstddef>
#include <functional>
#include <string>

class TqnConversationLog {
public:
    // The longest name taken as it is, in bytes.
    static constexpr std::size_t MaxNameBytes = 100;
    // Day files older than this many days are removed at start, by default.
    static constexpr int DefaultKeepDays = 30;

    enum class TDirection { Received, Sent };

    // Root: the folder that holds the accounts' folders (bytes as the file system takes them).
    explicit TqnConversationLog(std::string Root);
    ~TqnConversationLog();
    TqnConversationLog(const TqnConversationLog&) = delete;
    TqnConversationLog& operator=(const TqnConversationLog&) = delete;

    // $XDG_DATA_HOME/qnlClientU/logs (~/.local/share when the variable is not set).
    static std::string DefaultRoot();
    // Name as it is when it is a safe file name, else a name made of its safe bytes and a hash
    // of the whole name, which no safe name taken as it is can equal.
    static std::string SafeName(const std::string& Name);
    // Text with the bytes below 32, 127 and the backslash escaped.
    static std::string Escape(const std::string& Text);

    // Makes the root (and the folders above it) where it is missing. False, and the log
    // stopped, when it cannot be made or is no folder of this user.
    bool Start();
    // The account the next lines belong to.
    void SetAccount(const std::string& Login, const std::string& Host);
    // Appends one message of Bot's conversation, stamped with the wall clock. False when the log
    // has stopped, now or before.
    bool Write(const std::string& Bot, TDirection Direction, const std::string& Text);
    // Removes the day files (YYYY-MM-DD.log) of days more than Days before today; none when Days
    // is 0 or less. Links and other files stay. Returns how many were removed.
    int RemoveOlderThan(int Days);

    bool Stopped() const { return Stopped_; }
    const std::string& Problem() const { return Problem_; }
    // Called once, when the log stops, with what went wrong.
    std::function<void(const std::string& Problem)> OnStop;

    // The day file of Bot for Day, under the current account (for the user and the tests).
    std::string DayFile(const std::string& Bot, const QDate& Day) const;

private:
    bool Stop(const std::string& Problem);
    void CloseFile();
    // Opens (and makes) Name below the folder Parent; -1 with Problem_ set on failure.
    int OpenFolder(int Parent, const std::string& Name, const std::string& Path, bool Make);

    std::string Root_;
    std::string Account_;
    bool Stopped_ = false;
    std::string Problem_;
    // The day file written last, kept open: a flood from one bot opens it once.
    int Fd_ = -1;
    std::string FdPath_;
};
