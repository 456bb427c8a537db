// SPDX-License-Identifier: MIT
#include "qnPasswordKeeper.h"

#include <QEventLoop>
#include <QTimer>

using qnPasswordStore::TStore;

TqnPasswordKeeper::TqnPasswordKeeper(QObject* Parent) : QObject(Parent), Keyring_(std::make_unique<TqnKeyring>())
{
}

TqnPasswordKeeper::~TqnPasswordKeeper() = default;

void TqnPasswordKeeper::DropKeyring()
{
    Keyring_.reset();
    if (Busy()) State_ = TState::Idle;
}

TqnKeyring* TqnPasswordKeeper::Keyring() { return Keyring_.get(); }

void TqnPasswordKeeper::Load(const std::string& StoreText, const std::string& FilePassword, const QString& Entry)
{
    Preferred_ = qnPasswordStore::ParseStore(StoreText);
    if (State_ == TState::Holds) State_ = TState::Idle;  // the file's password may not be the keyring's
    if (Keyring() && !Entry.isEmpty() && qnPasswordStore::ReadFromKeyring(FilePassword, StoreText))
        Read(Entry, Preferred_ == TStore::Keyring);
}

qnPasswordStore::TFields TqnPasswordKeeper::Save(const QString& Entry, const std::string& Password)
{
    // The password goes to the keyring first: the file is blanked only once the keyring has
    // it, and keeps it scrambled while it has not answered or when it does not take it.
    if (!Closing_ && Keyring() && State_ != TState::Failed && !Password.empty() &&
        Preferred_ == TStore::Keyring && !Holds(Entry, Password))
        Write(Entry, Password);
    qnPasswordStore::TKeyring state = qnPasswordStore::TKeyring::Failed;
    if (Holds(Entry, Password))
        state = qnPasswordStore::TKeyring::Holds;
    else if (State_ == TState::Writing)
        state = qnPasswordStore::TKeyring::Pending;
    return qnPasswordStore::FieldsFor(Password, Preferred_, state);
}

void TqnPasswordKeeper::Saved(const std::string& Password, const qnPasswordStore::TFields& Fields)
{
    if (Password.empty() || (Fields.InFile && State_ == TState::Writing)) return;
    if (!Fields.InFile)
        TellOnce(QStringLiteral("Your password is kept in the desktop's keyring, not in the settings file."));
    else if (Preferred_ == TStore::File)
        TellOnce(QStringLiteral("Your password is kept in the settings file, scrambled (PasswordStore=file)."));
    else
        TellOnce(QStringLiteral("Your password is kept in the settings file, scrambled, not encrypted: ") +
                 (FailReason_.isEmpty() ? QStringLiteral("no keyring is used") : FailReason_) +
                 QStringLiteral("."));
}

void TqnPasswordKeeper::Close(const QString& Entry, const std::string& Password)
{
    Save(Entry, Password);  // gives the keyring what it does not hold yet
    Closing_ = true;
    if (State_ != TState::Writing) return;
    // The write may wait for the user at the keyring's unlock prompt; the close waits for it
    // only so long, then the file keeps the password, and the next start tries again.
    QEventLoop wait;
    QTimer::singleShot(CloseWaitMs, &wait, &QEventLoop::quit);
    CloseWaitDone_ = [&wait] { wait.quit(); };
    wait.exec(QEventLoop::ExcludeUserInputEvents);
    CloseWaitDone_ = nullptr;
}

bool TqnPasswordKeeper::HoldConnect(bool BoxEmpty)
{
    ConnectWaits_ = State_ == TState::Reading && BoxEmpty;
    return ConnectWaits_;
}

void TqnPasswordKeeper::Read(const QString& Entry, bool TellFailure)
{
    const int call = ++Call_;
    State_ = TState::Reading;
    Entry_ = Entry;
    Password_.clear();
    Keyring()->Read(Entry, UnlockWaitMs, [this, call, Entry, TellFailure](const TqnKeyring::TAnswer& A) {
        if (call != Call_) return;
        State_ = TState::Idle;
        if (A.Status == TqnKeyring::TStatus::Done) {
            const TAccount now = Current ? Current() : TAccount{};
            // A password the user has given since (a connect) is his newer one.
            if (now.Entry == Entry && now.Password.empty()) {
                State_ = TState::Holds;
                Password_ = A.Password;
                emit PasswordArrived(A.Password);
                if (Preferred_ == TStore::Keyring)
                    TellOnce(QStringLiteral(
                        "Your password is kept in the desktop's keyring, not in the settings file."));
            }
        } else {
            if (A.Status == TqnKeyring::TStatus::NoKeyring || A.Status == TqnKeyring::TStatus::NoAnswer) {
                State_ = TState::Failed;
                FailReason_ = QStringLiteral("no keyring answered (") + A.Reason + QStringLiteral(")");
            }
            // The entry stays as it is: a password typed now replaces it only once it is used.
            if (TellFailure)
                emit Tell(QStringLiteral("Your password for ") + Entry +
                          QStringLiteral(" could not be read from the desktop's keyring (") + A.Reason +
                          QStringLiteral("): please type it into the login panel."));
        }
        // A connect that waited goes on with the password, or leaves it to the user.
        if (ConnectWaits_) {
            ConnectWaits_ = false;
            emit ConnectMayGo();
        }
    });
}

void TqnPasswordKeeper::Write(const QString& Entry, const std::string& Password)
{
    if (State_ == TState::Writing && Entry_ == Entry && Password_ == Password) return;
    const bool connectWaited = State_ == TState::Reading && ConnectWaits_;
    const int call = ++Call_;
    State_ = TState::Writing;
    Entry_ = Entry;
    Password_ = Password;
    Keyring()->Write(Entry, Password, UnlockWaitMs, [this, call](const TqnKeyring::TAnswer& A) {
        if (call != Call_) return;
        if (A.Status == TqnKeyring::TStatus::Done) {
            State_ = TState::Holds;
        } else {
            State_ = TState::Failed;
            FailReason_ =
                QStringLiteral("the desktop's keyring did not take it (") + A.Reason + QStringLiteral(")");
        }
        if (CloseWaitDone_) CloseWaitDone_();
        // The close saves once it has the answer (or has stopped waiting).
        if (!Closing_) emit SaveDue();
    });
    // A read this write replaces is not answered any more.
    if (connectWaited) {
        ConnectWaits_ = false;
        emit ConnectMayGo();
    }
}

void TqnPasswordKeeper::TellOnce(const QString& Text)
{
    if (Told_) return;
    Told_ = true;
    emit Tell(Text);
}
