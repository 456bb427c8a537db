// SPDX-License-Identifier: MIT
#include "qnPasswordKeeper.h"

#include <QEventLoop>
#include <QTimer>

using qnPasswordStore::TStore;
using TAnswer = TqnSecretStore::TAnswer;
using TStatus = TqnSecretStore::TStatus;

TqnPasswordKeeper::TqnPasswordKeeper(QObject* Parent)
    : TqnPasswordKeeper(Parent, std::make_unique<TqnKeyring>())
{
}

TqnPasswordKeeper::TqnPasswordKeeper(QObject* Parent, std::unique_ptr<TqnSecretStore> Keyring)
    : QObject(Parent), Keyring_(std::move(Keyring))
{
    if (!Keyring_) State_ = TState::NoKeyring;
}

TqnPasswordKeeper::~TqnPasswordKeeper() = default;

void TqnPasswordKeeper::DropKeyring()
{
    Keyring_.reset();
    State_ = TState::NoKeyring;
    ++Call_;
}

bool TqnPasswordKeeper::Busy() const
{
    switch (State_) {
    case TState::ReadDue:
    case TState::ReadDueForConnect:
    case TState::WriteDue:
    case TState::Reading:
    case TState::ReadingForConnect:
    case TState::Writing:
    case TState::ClosedWriting: return true;
    default: return false;
    }
}

void TqnPasswordKeeper::Load(const std::string& StoreText, const std::string& FilePassword,
                             const QString& Entry)
{
    Preferred_ = qnPasswordStore::ParseStore(StoreText);
    if (!qnPasswordStore::IsStoreValue(StoreText) && !ToldStore_) {
        ToldStore_ = true;
        emit Tell(
            QStringLiteral("The settings file says PasswordStore=") + Shown(StoreText) +
            QStringLiteral(", which is neither keyring nor file: the password is kept as with keyring."));
    }
    if (State_ == TState::Holds) State_ = TState::Idle;  // the file's password may not be the keyring's
    // A read due for an earlier file is not due any more; a connect that waited for it waits
    // for this file's read.
    const bool connectWaits = State_ == TState::ReadDueForConnect || State_ == TState::ReadingForConnect;
    if (State_ == TState::ReadDue || State_ == TState::ReadDueForConnect) State_ = TState::Asleep;
    const bool reads = State_ != TState::NoKeyring && !IsClosed(State_) && !Entry.isEmpty() &&
                       qnPasswordStore::ReadFromKeyring(FilePassword, StoreText);
    if (reads && BeforeStart(State_)) {
        Entry_ = Entry;
        State_ = connectWaits ? TState::ReadDueForConnect : TState::ReadDue;
    } else if (reads) {
        Read(Entry, Preferred_ == TStore::Keyring, connectWaits);
    } else if (connectWaits && BeforeStart(State_)) {
        emit ConnectMayGo();  // nothing to wait for now
    }
}

void TqnPasswordKeeper::Start()
{
    switch (State_) {
    case TState::Asleep: State_ = TState::Idle; break;
    case TState::ReadDue:
    case TState::ReadDueForConnect:
        Read(Entry_, Preferred_ == TStore::Keyring, State_ == TState::ReadDueForConnect);
        break;
    case TState::WriteDue:
        State_ = TState::Idle;
        emit SaveDue();  // the save gives the keyring the password it then has
        break;
    default: break;
    }
}

qnPasswordStore::TFields TqnPasswordKeeper::Save(const QString& Entry, const std::string& Password)
{
    // The password goes to the keyring first: the file is blanked only once the keyring has
    // it, and keeps it scrambled while it has not answered or when it does not take it.
    if (MayWrite() && !Password.empty() && Preferred_ == TStore::Keyring && !Holds(Entry, Password)) {
        if (!BeforeStart(State_)) {
            Write(Entry, Password);
        } else {
            // A password to give replaces a read that was due.
            const bool connectWaited = State_ == TState::ReadDueForConnect;
            State_ = TState::WriteDue;
            if (connectWaited) emit ConnectMayGo();
        }
    }
    qnPasswordStore::TKeyring state = qnPasswordStore::TKeyring::Failed;
    if (Holds(Entry, Password))
        state = qnPasswordStore::TKeyring::Holds;
    else if (State_ == TState::Writing || State_ == TState::ClosedWriting)
        state = qnPasswordStore::TKeyring::Pending;
    return qnPasswordStore::FieldsFor(Password, Preferred_, state);
}

void TqnPasswordKeeper::Saved(const std::string& Password, const qnPasswordStore::TFields& Fields)
{
    // Nothing is said while the keyring may still take the password.
    const bool settled = State_ == TState::NoKeyring || State_ == TState::Failed ||
                         State_ == TState::ClosedFailed || State_ == TState::Holds ||
                         State_ == TState::ClosedHolds;
    if (Password.empty() || (Fields.InFile && Fields.Store == TStore::Keyring && !settled)) return;
    // Scrambled, not encrypted: said with the reason, so that nobody takes the file for safe.
    const QString notSafe =
        QStringLiteral(" Scrambled is not encrypted: anyone who can read the file can recover "
                       "the password.");
    if (!Fields.InFile)
        TellOnce(QStringLiteral("Your password is kept in the desktop's keyring, not in the settings file."));
    else if (Preferred_ == TStore::File)
        TellOnce(
            QStringLiteral("Your password is kept in the settings file, scrambled, because the file asks "
                           "for that (PasswordStore=file).") +
            notSafe);
    else
        TellOnce(QStringLiteral("Your password is kept in the settings file, scrambled, because ") +
                 (FailReason_.isEmpty() ? QStringLiteral("no keyring is used") : FailReason_) +
                 QStringLiteral(".") + notSafe);
}

void TqnPasswordKeeper::Close(const QString& Entry, const std::string& Password)
{
    if (State_ == TState::NoKeyring || IsClosed(State_)) return;
    switch (State_) {
    // A window closed before it was up asks the keyring now, for the write alone.
    case TState::Asleep:
    case TState::ReadDue:
    case TState::ReadDueForConnect:
    case TState::WriteDue: State_ = TState::Idle; break;
    // A connect that waited is called off by the close.
    case TState::ReadingForConnect: State_ = TState::Reading; break;
    // Given again even when the keyring was known to hold it: its entry may have been
    // removed meanwhile (by the user, or a password manager), and a password kept nowhere
    // is lost.
    case TState::Holds: State_ = TState::Idle; break;
    default: break;
    }
    Save(Entry, Password);
    switch (State_) {
    case TState::Writing: State_ = TState::ClosedWriting; break;
    case TState::Failed: State_ = TState::ClosedFailed; break;
    case TState::Holds: State_ = TState::ClosedHolds; break;
    default:
        ++Call_;  // a read under way is not taken any more
        State_ = TState::Closed;
        break;
    }
    if (State_ != TState::ClosedWriting) return;
    // The write may wait for the user at the keyring's unlock prompt; the close waits for it
    // only so long, then the file keeps the password, and the next start tries again.
    QEventLoop wait;
    QTimer::singleShot(CloseWaitMs, &wait, &QEventLoop::quit);
    CloseWait_ = &wait;
    wait.exec(QEventLoop::ExcludeUserInputEvents);
    CloseWait_ = nullptr;
}

bool TqnPasswordKeeper::HoldConnect(bool BoxEmpty)
{
    if (State_ == TState::ReadDue || State_ == TState::ReadDueForConnect)
        State_ = BoxEmpty ? TState::ReadDueForConnect : TState::ReadDue;
    else if (State_ == TState::Reading || State_ == TState::ReadingForConnect)
        State_ = BoxEmpty ? TState::ReadingForConnect : TState::Reading;
    return ForConnect(State_);
}

void TqnPasswordKeeper::ReleaseConnect()
{
    if (State_ == TState::ReadDueForConnect) State_ = TState::ReadDue;
    if (State_ == TState::ReadingForConnect) State_ = TState::Reading;
}

void TqnPasswordKeeper::Read(const QString& Entry, bool TellFailure, bool ForConnect)
{
    const int call = ++Call_;
    State_ = ForConnect ? TState::ReadingForConnect : TState::Reading;
    Entry_ = Entry;
    Password_.clear();
    Keyring_->Read(Entry, UnlockWaitMs, [this, call, Entry, TellFailure](const TAnswer& A) {
        if (call == Call_) ReadAnswered(Entry, TellFailure, A);
    });
}

void TqnPasswordKeeper::ReadAnswered(const QString& Entry, bool TellFailure, const TAnswer& A)
{
    const bool connectWaited = State_ == TState::ReadingForConnect;
    State_ = TState::Idle;
    if (A.Status == TStatus::Done) {
        const TAccount now = Current ? Current() : TAccount{};
        // A password the user has given since (a connect) is his newer one.
        if (now.Entry == Entry && now.Password.empty()) {
            // An entry of an earlier version is moved under the account's label.
            if (!A.Older) State_ = TState::Holds;
            Password_ = A.Password;
            emit PasswordArrived(A.Password);
            if (Preferred_ == TStore::Keyring && !A.Older)
                TellOnce(QStringLiteral(
                    "Your password is kept in the desktop's keyring, not in the settings file."));
            if (A.Older && Preferred_ == TStore::Keyring) emit SaveDue();
        }
    } else {
        if (A.Status == TStatus::NoKeyring || A.Status == TStatus::NoAnswer) {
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
    if (connectWaited) emit ConnectMayGo();
}

void TqnPasswordKeeper::Write(const QString& Entry, const std::string& Password)
{
    if (State_ == TState::Writing && Entry_ == Entry && Password_ == Password) return;
    const bool connectWaited = State_ == TState::ReadingForConnect;
    const int call = ++Call_;
    State_ = TState::Writing;
    Entry_ = Entry;
    Password_ = Password;
    Keyring_->Write(Entry, Password, UnlockWaitMs, [this, call](const TAnswer& A) {
        if (call == Call_) WriteAnswered(A);
    });
    // A read this write replaces is not answered any more.
    if (connectWaited) emit ConnectMayGo();
}

void TqnPasswordKeeper::WriteAnswered(const TAnswer& A)
{
    const bool closed = State_ == TState::ClosedWriting;
    if (A.Status == TStatus::Done) {
        State_ = closed ? TState::ClosedHolds : TState::Holds;
    } else {
        State_ = closed ? TState::ClosedFailed : TState::Failed;
        const bool none = A.Status == TStatus::NoKeyring || A.Status == TStatus::NoAnswer;
        FailReason_ = (none ? QStringLiteral("no keyring answered (")
                            : QStringLiteral("the desktop's keyring did not take it (")) +
                      A.Reason + QStringLiteral(")");
    }
    if (CloseWait_) CloseWait_->quit();
    // The close saves once it has the answer (or has stopped waiting).
    if (!closed) emit SaveDue();
}

QString TqnPasswordKeeper::Shown(const std::string& Value)
{
    // What the file holds, as a short line of plain characters: no control or direction mark.
    constexpr qsizetype MaxShown = 40;
    QString text = QString::fromUtf8(Value.data(), qsizetype(Value.size()));
    if (text.size() > MaxShown) text = text.left(MaxShown) + QStringLiteral("...");
    for (QChar& c : text)
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format) c = QLatin1Char('?');
    return text;
}

void TqnPasswordKeeper::TellOnce(const QString& Text)
{
    if (ToldWhere_) return;
    ToldWhere_ = true;
    emit Tell(Text);
}
