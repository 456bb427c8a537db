// SPDX-License-Identifier: MIT
// The desktop's keyring (the Secret Service of GNOME Keyring or KWallet) through QtKeychain:
// one entry per account, labelled with the program's name and the account so that a person
// finds it in the desktop's password manager. Every call is asynchronous and answered
// exactly once, also when the keyring never answers (after the call's wait).
#pragma once

#include <QObject>
#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <string>

// A keyring as the password's keeper uses it: an entry read, an entry written. Every call is
// answered exactly once, later (never inside the call), within the call's wait, also when
// nothing answers. The desktop's keyring is TqnKeyring; a test gives answers of its own.
class TqnSecretStore {
public:
    enum class TStatus {
        Done,       // read or written
        NotFound,   // no such entry, or the keyring stays locked
        Refused,    // the keyring or the user refused
        NoKeyring,  // no keyring answers on this desktop (no session bus, no Secret Service)
        NoAnswer,   // nothing came back within the wait
    };
    struct TAnswer {
        TStatus Status = TStatus::NoAnswer;
        std::string Password;  // the entry's bytes, for a read that is Done
        bool Older = false;    // read from an entry of an earlier version
        QString Reason;        // for the user, when not Done
    };
    using TCallback = std::function<void(const TAnswer&)>;

    virtual ~TqnSecretStore() = default;
    // Reads Entry; Done gives its password. Answered within WaitMs, through the event loop.
    virtual void Read(const QString& Entry, int WaitMs, TCallback Answer) = 0;
    // Writes Password as Entry (replacing what it held); answered within WaitMs.
    virtual void Write(const QString& Entry, const std::string& Password, int WaitMs, TCallback Answer) = 0;
};

class TqnKeyring : public QObject, public TqnSecretStore {
    Q_OBJECT
public:
    // The service name the entries of earlier versions were kept under, all labelled with it
    // alone and holding the password's bytes in base64; still read, and removed once the
    // password is kept under its account's label.
    static const char* const Service;
    // The program's name in the labels.
    static const char* const ProgramName;
    // How long a call is awaited, in milliseconds, while the keyring may be asking the user
    // for its unlock password: typing it at that prompt takes a while; a keyring still
    // silent after that is taken as none.
    static constexpr int UnlockWaitMs = 30000;
    // How long the close waits for a write, in milliseconds: a window that stays after its
    // close looks hung, and a session that ends sends SIGKILL a few seconds after SIGTERM.
    // A write that takes longer leaves the password in the settings file.
    static constexpr int CloseWaitMs = 5000;

    explicit TqnKeyring(QObject* Parent = nullptr);
    ~TqnKeyring() override;

    // The entry of an account: "login@host:port", so that two accounts, also two settings
    // files of the same login on two servers, never share one.
    static QString EntryName(const std::string& Login, const std::string& Host, int32_t Port);
    // The label of Entry's entry, "Quenlar User Client: login@host:port". QtKeychain labels an
    // entry with its service, so each account is kept under a service of its own: this label.
    static QString Label(const QString& Entry);

    // Reads Entry's entry, or else Entry's entry of an earlier version (Older).
    void Read(const QString& Entry, int WaitMs, TCallback Answer) override;
    // A password that is UTF-8 text is kept as text, as a password manager shows it; other
    // bytes as bytes. Once Entry is written, its entry of an earlier version that a read
    // found is removed.
    void Write(const QString& Entry, const std::string& Password, int WaitMs, TCallback Answer) override;

private:
    // Removes Entry's entry of an earlier version; nothing is answered.
    void RemoveOlder(const QString& Entry);
    QSet<QString> OlderFound_;  // entries read from an earlier version's entry
};
