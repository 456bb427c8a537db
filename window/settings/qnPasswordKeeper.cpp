// SPDX-License-Identifier: MIT
#include "qnPasswordKeeper.h"

#include <QEventLoop>
#include <QTimer>

#include <utility>

using qnPasswordStore::TStore;

TqnPasswordKeeper::TqnPasswordKeeper(QObject* Parent) : QObject(Parent), Keyring_(std::make_unique<TqnKeyring>())
{
}

TqnPasswordKeeper::~TqnPasswordKeeper() = default;

void TqnPasswordKeeper::DropKeyring()
{
    Keyring_.reset();
    if (Busy()) State_ = TState::Idle;
    ReadDue_.clear();
    WriteDue_ = false;
}

TqnKeyring* TqnPasswordKeeper::Keyring() { return Keyring_.get(); }

void TqnPasswordKeeper::Load(const std::string& StoreText, const std::string& FilePassword, const QString& Entry)
{
    Preferred_ = qnPasswordStore::ParseStore(StoreText);
    if (!qnPasswordStore::IsStoreValue(StoreText) && !StoreTold_) {
        StoreTold_ = true;
        emit Tell(QStringLiteral("The settings file says PasswordStore=") + Shown(StoreText) +
                  QStringLiteral(", which is neither keyring nor file: the password is kept as with keyring."));
    }
    if (State_ == TState::Holds) State_ = TState::Idle;  // the file's password may not be the keyring's
    ReadDue_.clear();
    if (Keyring() && !Entry.isEmpty() && qnPasswordStore::ReadFromKeyring(FilePassword, StoreText)) {
        if (Started_)
            Read(Entry, Preferred_ == TStore::Keyring);
        else
            ReadDue_ = Entry;
    }
}

void TqnPasswordKeeper::Start()
{
    if (Started_) return;
    Started_ = true;
    if (!ReadDue_.isEmpty()) Read(std::exchange(ReadDue_, QString()), Preferred_ == TStore::Keyring);
    if (std::exchange(WriteDue_, false)) emit SaveDue();
}

qnPasswordStore::TFields TqnPasswordKeeper::Save(const QString& Entry, const std::string& Password)
{
    // The password goes to the keyring first: the file is blanked only once the keyring has
    // it, and keeps it scrambled while it has not answered or when it does not take it.
    if (!Closing_ && Keyring() && State_ != TState::Failed && !Password.empty() &&
        Preferred_ == TStore::Keyring && !Holds(Entry, Password)) {
        if (Started_)
            Write(Entry, Password);
        else
            WriteDue_ = true;
    }
    qnPasswordStore::TKeyring state = qnPasswordStore::TKeyring::Failed;
    if (Holds(Entry, Password))
        state = qnPasswordStore::TKeyring::Holds;
    else if (State_ == TState::Writing)
        state = qnPasswordStore::TKeyring::Pending;
    return qnPasswordStore::FieldsFor(Password, Preferred_, state);
}

void TqnPasswordKeeper::Saved(const std::string& Password, const qnPasswordStore::TFields& Fields)
{
    // Nothing is said while the keyring may still take the password.
    if (Password.empty() || (Fields.InFile && Fields.Store == TStore::Keyring && Keyring() &&
                             State_ != TState::Failed && State_ != TState::Holds))
        return;
    // Scrambled, not encrypted: said with the reason, so that nobody takes the file for safe.
    const QString notSafe = QStringLiteral(" Scrambled is not encrypted: anyone who can read the file can recover "
                                           "the password.");
    if (!Fields.InFile)
        TellOnce(QStringLiteral("Your password is kept in the desktop's keyring, not in the settings file."));
    else if (Preferred_ == TStore::File)
        TellOnce(QStringLiteral("Your password is kept in the settings file, scrambled, because the file asks "
                                "for that (PasswordStore=file).") +
                 notSafe);
    else
        TellOnce(QStringLiteral("Your password is kept in the settings file, scrambled, because ") +
                 (FailReason_.isEmpty() ? QStringLiteral("no keyring is used") : FailReason_) +
                 QStringLiteral(".") + notSafe);
}

void TqnPasswordKeeper::Close(const QString& Entry, const std::string& Password)
{
    // Given again even when the keyring was known to hold it: its entry may have been
    // removed meanwhile (by the user, or a password manager), and a password kept nowhere
    // is lost.
    if (Holds(Entry, Password)) State_ = TState::Idle;
    // A window closed before it was up asks the keyring now, for the write alone.
    Started_ = true;
    ReadDue_.clear();
    WriteDue_ = false;
    Save(Entry, Password);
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
    ConnectWaits_ = (State_ == TState::Reading || !ReadDue_.isEmpty()) && BoxEmpty;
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
                // An entry of an earlier version is moved under the account's label.
                State_ = A.Older ? TState::Idle : TState::Holds;
                Password_ = A.Password;
                RemoveOlder_ = A.Older;
                emit PasswordArrived(A.Password);
                if (Preferred_ == TStore::Keyring && !A.Older)
                    TellOnce(QStringLiteral(
                        "Your password is kept in the desktop's keyring, not in the settings file."));
                if (A.Older && Preferred_ == TStore::Keyring && !Closing_) emit SaveDue();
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
    Keyring()->Write(Entry, Password, UnlockWaitMs, [this, call, Entry](const TqnKeyring::TAnswer& A) {
        if (call != Call_) return;
        if (A.Status == TqnKeyring::TStatus::Done) {
            State_ = TState::Holds;
            if (RemoveOlder_ && Keyring()) Keyring()->RemoveOlder(Entry);
            RemoveOlder_ = false;
        } else {
            State_ = TState::Failed;
            const bool none =
                A.Status == TqnKeyring::TStatus::NoKeyring || A.Status == TqnKeyring::TStatus::NoAnswer;
            FailReason_ = (none ? QStringLiteral("no keyring answered (")
                                : QStringLiteral("the desktop's keyring did not take it (")) +
                          A.Reason + QStringLiteral(")");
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
    if (Told_) return;
    Told_ = true;
    emit Tell(Text);
}
