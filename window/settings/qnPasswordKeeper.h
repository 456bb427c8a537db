// SPDX-License-Identifier: MIT
// The one owner of the password's store for the window: the desktop's keyring (its read at
// start, its write, the close's bounded wait for it) and the fallback to the settings file.
// The window hands it what the file holds and the account's password at each save, and gets
// back what the file is to hold; the keyring's answers come later, as signals.
#pragma once

#include "qnKeyring.h"
#include "qnPasswordStore.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <string>

class TqnPasswordKeeper : public QObject {
    Q_OBJECT
public:
    explicit TqnPasswordKeeper(QObject* Parent = nullptr);
    ~TqnPasswordKeeper() override;

    // How long a keyring call is awaited, in milliseconds: the keyring may first ask the user
    // for its unlock password, and typing it takes a while.
    int UnlockWaitMs = TqnKeyring::UnlockWaitMs;
    // How long the close waits for the keyring to take the password, in milliseconds.
    int CloseWaitMs = TqnKeyring::CloseWaitMs;

    // The account and the password the window uses now: a password the keyring gives back is
    // taken only while the account is the one asked for and no password was given since.
    struct TAccount {
        QString Entry;
        std::string Password;
    };
    std::function<TAccount()> Current;

    // No keyring for this window: every password stays in the file.
    void DropKeyring();
    bool HasKeyring() const { return Keyring_ != nullptr; }

    // The window is up: the keyring may be asked from now on. Until then nothing of it is
    // loaded (its libraries come with its first call), so the window shows first; the read
    // and the write that were due are made now.
    void Start();

    // The settings file was read: StoreText is its "PasswordStore" value (empty when missing),
    // FilePassword the password it holds, Entry the account (none without a login). Asks the
    // keyring for the password where the file names a store and holds none.
    void Load(const std::string& StoreText, const std::string& FilePassword, const QString& Entry);

    // What a save of Password for Entry writes into the file. A password the keyring does not
    // hold yet is given to it (unless the close has passed); its answer comes as SaveDue.
    qnPasswordStore::TFields Save(const QString& Entry, const std::string& Password);
    // The file was written with Fields for Password: the display is told once where the
    // password is kept.
    void Saved(const std::string& Password, const qnPasswordStore::TFields& Fields);

    // The close: the keyring is given Password for Entry and awaited at most CloseWaitMs; the
    // save that follows writes what it then knows. No save after it asks the keyring again.
    void Close(const QString& Entry, const std::string& Password);

    // A keyring call is due (waiting for Start) or has not been answered yet.
    bool Busy() const
    {
        return State_ == TState::Reading || State_ == TState::Writing || !ReadDue_.isEmpty() || WriteDue_;
    }
    // A connect with an empty password box while the keyring is being read, or is yet to be,
    // waits for its answer: true then, and ConnectMayGo follows the answer.
    bool HoldConnect(bool BoxEmpty);
    void ReleaseConnect() { ConnectWaits_ = false; }

signals:
    // The keyring gave the password of the current account.
    void PasswordArrived(const std::string& Password);
    // A sentence for the display.
    void Tell(const QString& Text);
    // The keyring answered a write: the file is to be saved again.
    void SaveDue();
    // The read a connect waited for has been answered.
    void ConnectMayGo();

private:
    enum class TState {
        Idle,     // not asked, or asked and answered without a password to hold
        Reading,  // a read under way
        Writing,  // a write of Password_ as Entry_ under way
        Holds,    // the keyring holds Password_ as Entry_
        Failed,   // no keyring answered, or it refused: the file keeps the password this run
    };
    TqnKeyring* Keyring();
    void Read(const QString& Entry, bool TellFailure);
    void Write(const QString& Entry, const std::string& Password);
    bool Holds(const QString& Entry, const std::string& Password) const
    {
        return State_ == TState::Holds && Entry_ == Entry && Password_ == Password;
    }
    void TellOnce(const QString& Text);
    static QString Shown(const std::string& Value);

    std::unique_ptr<TqnKeyring> Keyring_;
    qnPasswordStore::TStore Preferred_ = qnPasswordStore::TStore::Keyring;
    TState State_ = TState::Idle;
    QString Entry_;          // the entry read, written or held
    std::string Password_;   // the password written or held
    QString FailReason_;     // why the keyring failed, for the display
    int Call_ = 0;           // only the latest call's answer counts
    bool ConnectWaits_ = false;
    bool Started_ = false;      // the keyring may be asked (Start)
    QString ReadDue_;           // the entry to read once started; empty when none
    bool WriteDue_ = false;     // a save wanted the keyring to take the password before Start
    bool RemoveOlder_ = false;  // the password came from an entry of an earlier version
    bool Closing_ = false;
    bool Told_ = false;       // the display said where the password is kept
    bool StoreTold_ = false;  // the display said that the file's store was not understood
    std::function<void()> CloseWaitDone_;
};
