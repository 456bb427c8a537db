// SPDX-License-Identifier: MIT
// The one owner of the password's store for the window: the desktop's keyring (its read at
// start, its write, the close's bounded wait for it) and the fallback to the settings file.
// The window hands it what the file holds and the account's password at each save, and gets
// back what the file is to hold; the keyring's answers come later, as signals.
//
// What the keeper does and knows is one state (TState); every operation may come in any
// order and at any time, also before the window is up and after the close: the state says
// what it means then.
#pragma once

#include "qnKeyring.h"
#include "qnPasswordStore.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <string>

class QEventLoop;

class TqnPasswordKeeper : public QObject {
    Q_OBJECT
public:
    // With the desktop's keyring (TqnKeyring), or with Keyring; none keeps every password in
    // the file.
    explicit TqnPasswordKeeper(QObject* Parent = nullptr);
    TqnPasswordKeeper(QObject* Parent, std::unique_ptr<TqnSecretStore> Keyring);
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

    // The window is up: the keyring may be asked from now on. Until then nothing of it is
    // loaded (its libraries come with its first call), so the window shows first; the read
    // or the write that is due is made now. Any number of times.
    void Start();

    // The settings file was read: StoreText is its "PasswordStore" value (empty when missing),
    // FilePassword the password it holds, Entry the account (none without a login). Asks the
    // keyring for the password where the file names a store and holds none.
    void Load(const std::string& StoreText, const std::string& FilePassword, const QString& Entry);

    // What a save of Password for Entry writes into the file. A password the keyring does not
    // hold yet is given to it (unless the close has passed); its answer comes as SaveDue.
    qnPasswordStore::TFields Save(const QString& Entry, const std::string& Password);
    // The second half of a save: the file was written with Fields for Password; the display
    // is told once where the password is kept.
    void Saved(const std::string& Password, const qnPasswordStore::TFields& Fields);

    // The close: the keyring is given Password for Entry and awaited at most CloseWaitMs; the
    // save that follows writes what it then knows. Nothing after it asks the keyring again.
    void Close(const QString& Entry, const std::string& Password);

    // A keyring call is due (waiting for Start) or has not been answered yet.
    bool Busy() const;
    // A connect with an empty password box while the keyring is being read, or is yet to be,
    // waits for its answer: true then, and ConnectMayGo follows the answer.
    bool HoldConnect(bool BoxEmpty);
    // The connect that waited was called off.
    void ReleaseConnect();

signals:
    // The keyring gave the password of the current account.
    void PasswordArrived(const std::string& Password);
    // A sentence for the display.
    void Tell(const QString& Text);
    // The keyring answered a write (or gave a password of an earlier version's entry): the
    // file is to be saved again.
    void SaveDue();
    // The read a connect waited for has been answered, or replaced by a write.
    void ConnectMayGo();

private:
    enum class TState {
        NoKeyring,          // none for this window: the file keeps the password
        Asleep,             // the window is not up yet: nothing asked
        ReadDue,            // not up yet: Entry_ is to be read once it is
        ReadDueForConnect,  // the same, and a connect waits for that read
        WriteDue,           // not up yet: a save wants the keyring to take the password then
        Idle,               // up; not asked, or asked and answered without a password to hold
        Reading,            // a read of Entry_ under way
        ReadingForConnect,  // the same, and a connect waits for its answer
        Writing,            // a write of Password_ as Entry_ under way
        Holds,              // the keyring holds Password_ as Entry_
        Failed,             // no keyring answered, or it refused: the file keeps the password this run
        ClosedWriting,  // closed with the write of Password_ as Entry_ under way: its answer saves nothing
        Closed,         // closed: the keyring is asked nothing more and holds nothing of this run
        ClosedHolds,    // closed; the keyring holds Password_ as Entry_
        ClosedFailed,   // closed; no keyring took the password: the file keeps it
    };
    static bool BeforeStart(TState S)
    {
        return S == TState::Asleep || S == TState::ReadDue || S == TState::ReadDueForConnect ||
               S == TState::WriteDue;
    }
    static bool IsClosed(TState S)
    {
        return S == TState::ClosedWriting || S == TState::Closed || S == TState::ClosedHolds ||
               S == TState::ClosedFailed;
    }
    static bool ForConnect(TState S)
    {
        return S == TState::ReadDueForConnect || S == TState::ReadingForConnect;
    }
    bool Holds(const QString& Entry, const std::string& Password) const
    {
        return (State_ == TState::Holds || State_ == TState::ClosedHolds) && Entry_ == Entry &&
               Password_ == Password;
    }
    // A save may give the password to the keyring.
    bool MayWrite() const
    {
        return State_ != TState::NoKeyring && State_ != TState::Failed && !IsClosed(State_);
    }
    void Read(const QString& Entry, bool TellFailure, bool ForConnect);
    void ReadAnswered(const QString& Entry, bool TellFailure, const TqnSecretStore::TAnswer& A);
    void Write(const QString& Entry, const std::string& Password);
    void WriteAnswered(const TqnSecretStore::TAnswer& A);
    void TellOnce(const QString& Text);
    static QString Shown(const std::string& Value);

    std::unique_ptr<TqnSecretStore> Keyring_;
    TState State_ = TState::Asleep;
    qnPasswordStore::TStore Preferred_ = qnPasswordStore::TStore::Keyring;
    QString Entry_;                    // the entry read, written or held
    std::string Password_;             // the password written or held
    QString FailReason_;               // why the keyring failed, for the display
    int Call_ = 0;                     // only the latest call's answer counts
    QEventLoop* CloseWait_ = nullptr;  // the close's wait for its write, while it waits
    // What the display was told, each once a run: where the password is kept, and that the
    // file's store was not understood. The display's memory, not the store's state.
    bool ToldWhere_ = false;
    bool ToldStore_ = false;
};
