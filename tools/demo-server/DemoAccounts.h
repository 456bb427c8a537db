// SPDX-License-Identifier: MIT
// The accounts of the demo bot server, read from a small INI-like text file:
//
//   # comment            (also "; comment"; only whole lines)
//   [login]              one section per account; the login is matched exactly
//   password = secret    compared exactly; required
//   protocols = user, chat   sent as "protocols: " + value; an empty value sends no protocols line
//   bots = echo, clock   comma-separated bot names, announced in this order; may be empty
//
// Values are trimmed of blanks and tabs. Every key is required once per section.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

struct DemoAccount {
    QByteArray Login;
    QByteArray Password;
    QByteArray Protocols;    // the text after "protocols: "; empty: no protocols line
    QList<QByteArray> Bots;  // in the order announced at login
};

class DemoAccounts {
public:
    // Replaces the accounts with those of Text. On failure keeps the old ones, returns
    // false and sets Error to "line N: reason".
    bool Parse(const QByteArray& Text, QString* Error);
    // Parse on the contents of the file at Path; Error names the file.
    bool Load(const QString& Path, QString* Error);

    // The account of Login (exact match), or nullptr.
    const DemoAccount* Find(const QByteArray& Login) const;
    const QList<DemoAccount>& All() const { return Accounts_; }

private:
    QList<DemoAccount> Accounts_;
};
