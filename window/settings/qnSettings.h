// SPDX-License-Identifier: MIT
// The settings file as data: the window's place, the timer interval, what the client needs to
// connect, the conversation's switches and the servers trusted by their key, kept from one run
// to the next. One field per key; Load reads them with the file's rules, Save writes them back
// in the file's order and keeps whatever else the file holds. No widget: the window applies
// the values and gathers them, and passes what only it knows (its frame) as values.
//
// The file's keys, in the order a save writes them:
//   [Parameters] wndMain=left,top,width,height
//   [Client]     HeartBeat Login Password PasswordStore Host Port TLS KeepConversation
//                Timestamps Log LogDays Notify Reconnect AutoConnect
//   [TrustedKeys] host:port=sha256/BASE64 (see qnTrustedKeys.h)
#pragma once

#include "qnConversationLog.h"
#include "qnTrustedKeys.h"

#include <cstdint>
#include <string>

class TqnSettings {
public:
    // The timer interval in milliseconds. Below 10 the window would poll for nothing; above a
    // second the user waits visibly for every event (a stored 2147483647 would show nothing of
    // the login for 24 days).
    static constexpr int32_t MinHeartBeat = 10;
    static constexpr int32_t MaxHeartBeat = 1000;

    // [Parameters] wndMain: the place of the window's frame as the file has it, each at least
    // 0; the stored size is the window's own and never read. The window keeps the place on
    // its screen.
    int32_t Left = 0;
    int32_t Top = 0;

    // [Client]
    int32_t HeartBeat = MinHeartBeat;  // MinHeartBeat..MaxHeartBeat
    std::string Login;
    // The password the file keeps, in clear: scrambled in the file ("?" followed by the
    // password stands for it in clear, typed in by hand; the next save scrambles it). Empty
    // when the file keeps none (the keyring does).
    std::string Password;
    // Where the password is kept, as the file says it: "keyring", "file" (qnPasswordStore),
    // anything else as written; an older file has none.
    std::string PasswordStore;
    std::string Host;  // trimmed
    int32_t Port = 0;
    // TLS from the first byte; off, the default, keeps every existing file and server as it was.
    bool Tls = false;
    // The conversation: the echo of a sent line and "Disconnected" appended instead of
    // replacing the display; each line of the display with its time; a log of it on disk;
    // day files of the log older than LogDays days removed at start (0: kept).
    bool KeepConversation = false;
    bool Timestamps = false;
    bool Log = false;
    int32_t LogDays = TqnConversationLog::DefaultKeepDays;
    // Bots' lines and the server's words as desktop notifications while the window is not
    // the active one.
    bool Notify = true;
    // A connection lost without a request of the user or the server is restored by the
    // client; off, the default, leaves it to the user.
    bool Reconnect = false;
    // Connect once the window shows; off, the default, waits for the user.
    bool AutoConnect = false;

    // [TrustedKeys] as the last load read it.
    qnTrustedKeys::TSection TrustedKeys;
    // What this run changed there since its last save; a save applies only these to the
    // section as the file holds it then, and forgets them once they are written.
    qnTrustedKeys::TChanges KeyChanges;

    // Reads the file Path (local 8-bit encoding). A missing file gives the defaults. A file
    // that exists but cannot be taken as settings (see TIniFile) gives the defaults too and
    // returns false with Problem set: then no save of this object touches the file.
    bool Load(const std::string& Path);
    // Why the file was not read, as a clause; empty when it was read or is missing.
    const std::string& Problem() const { return Problem_; }
    // A load found the file unreadable: saves leave it as it is.
    bool KeepsFile() const { return KeepsFile_; }

    // The window's frame at a save: its place and outer size, whether it is shown, and
    // whether the platform places windows at all (not on Wayland).
    struct TFrame {
        int32_t Left = 0;
        int32_t Top = 0;
        int32_t Width = 0;
        int32_t Height = 0;
        bool Shown = false;
        bool Placed = true;
    };
    // Writes every key to the file Path at once, or none (TIniFile::UpdateFile): the values
    // read from the file at this moment that the keys do not cover stay as they are. Where the
    // platform cannot place windows the place in the file stays, and a file without one gets
    // 0,0. A window not shown yet does not know its frame: a place in the file that is the
    // frame's own, as a save wrote it, stays with the size written then, so that a start that
    // changes nothing leaves the file as it is. Does nothing when KeepsFile. Throws
    // EIniFileException when the file cannot be written.
    void Save(const std::string& Path, const TFrame& Frame);

private:
    std::string Problem_;
    bool KeepsFile_ = false;
};
