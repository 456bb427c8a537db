// SPDX-License-Identifier: MIT
#include "DemoAccounts.h"

#include <QFile>

namespace {

// Reads accounts from a text of [login] sections with key = value lines and finds them again by
// login. Load passes a file's bytes to Parse, which opens an account at each section line and
// fills the newest one from the lines below it. Each section must give all three keys; this is
// checked when the next section begins and again after the last line. Accounts are gathered in a
// local list that replaces Accounts_ only on success, so a failed parse leaves the earlier
// accounts in place.
QByteArray TrimBlanks(const QByteArray& Text)
{
    qsizetype b = 0, e = Text.size();
    while (b < e && (Text[b] == ' ' || Text[b] == '\t')) ++b;
    while (e > b && (Text[e - 1] == ' ' || Text[e - 1] == '\t')) --e;
    return Text.mid(b, e - b);
}

// Whether Name can stand in "USA_" + Name + ":" and come back unchanged in a chat line.
bool ValidBotName(const QByteArray& Name)
{
    // An empty name comes from a stray comma, as in "a,,b" or "a,".
    if (Name.isEmpty()) return false;
    for (char c : Name)
        if (static_cast<unsigned char>(c) < 32 || c == ':' || c == ',') return false;
    return true;
}

}  // namespace

bool DemoAccounts::Parse(const QByteArray& Text, QString* Error)
{
    QList<DemoAccount> accounts;
    // Which keys the current section has: password, protocols, bots.
    bool seen[3] = {false, false, false};
    // The position of a key here is its index in seen and the value of k in the branches below.
    const char* const keys[3] = {"password", "protocols", "bots"};

    // Returns false so that a caller can report and leave in one statement.
    auto fail = [&](int Line, const QString& Why) {
        if (Error) *Error = QStringLiteral("line %1: %2").arg(Line).arg(Why);
        return false;
    };
    auto sectionComplete = [&](int Line) {
        if (accounts.isEmpty()) return true;
        for (int k = 0; k < 3; ++k)
            if (!seen[k])
                return fail(Line, QStringLiteral("account [%1] has no %2")
                                      .arg(QString::fromUtf8(accounts.last().Login), QLatin1String(keys[k])));
        return true;
    };

    const QList<QByteArray> lines = Text.split('\n');
    int number = 0;
    for (QByteArray raw : lines) {
        ++number;
        // Must come before TrimBlanks, which strips only blanks and tabs: with the '\r' left on,
        // "[login]" would not end with ']'.
        if (raw.endsWith('\r')) raw.chop(1);
        const QByteArray line = TrimBlanks(raw);
        if (line.isEmpty() || line.startsWith('#') || line.startsWith(';')) continue;

        if (line.startsWith('[')) {
            if (!line.endsWith(']') || line.size() < 3)
                return fail(number, QStringLiteral("a section is written [login]"));
            // Checked before the new account is appended, because the message names the last
            // account and seen still describes it. The line reported is that of the new section.
            if (!sectionComplete(number)) return false;
            const QByteArray login = TrimBlanks(line.mid(1, line.size() - 2));
            // "[ ]" passes the length test above and is caught here.
            if (login.isEmpty()) return fail(number, QStringLiteral("empty login"));
            for (const DemoAccount& a : accounts)
                if (a.Login == login)
                    return fail(number,
                                QStringLiteral("account [%1] appears twice").arg(QString::fromUtf8(login)));
            accounts.append(DemoAccount{login, {}, {}, {}});
            seen[0] = seen[1] = seen[2] = false;
            continue;
        }

        // The first '=' divides the line, so a value may hold more of them: "password = a=b" gives
        // "a=b".
        const qsizetype eq = line.indexOf('=');
        if (eq < 0) return fail(number, QStringLiteral("expected key = value"));
        if (accounts.isEmpty()) return fail(number, QStringLiteral("key outside an account section"));
        const QByteArray key = TrimBlanks(line.left(eq));
        const QByteArray value = TrimBlanks(line.mid(eq + 1));
        int k = 0;
        while (k < 3 && key != keys[k]) ++k;
        if (k == 3) return fail(number, QStringLiteral("unknown key \"%1\"").arg(QString::fromUtf8(key)));
        // A key counts as given even when its value is empty, so "bots =" satisfies the section
        // and means no bots.
        if (seen[k])
            return fail(number, QStringLiteral("key \"%1\" given twice").arg(QString::fromUtf8(key)));
        seen[k] = true;

        // The reference is used only within this pass; appending the next account could move the
        // list's elements.
        DemoAccount& account = accounts.last();
        if (k == 0) {
            account.Password = value;
        } else if (k == 1) {
            account.Protocols = value;
        } else if (!value.isEmpty()) {
            for (const QByteArray& item : value.split(',')) {
                const QByteArray bot = TrimBlanks(item);
                if (!ValidBotName(bot))
                    return fail(number, QStringLiteral("bad bot name \"%1\" (empty, or holds a control "
                                                       "character, ':' or ',')")
                                            .arg(QString::fromUtf8(bot)));
                account.Bots.append(bot);
            }
        }
    }
    // No section line follows the last account, so its keys are checked here. With no account at
    // all this passes, and the next line reports that case.
    if (!sectionComplete(number)) return false;
    if (accounts.isEmpty()) return fail(number, QStringLiteral("no account"));
    Accounts_ = accounts;
    return true;
}

bool DemoAccounts::Load(const QString& Path, QString* Error)
{
    QFile file(Path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (Error) *Error = Path + QStringLiteral(": ") + file.errorString();
        return false;
    }
    QString why;
    if (Parse(file.readAll(), &why)) return true;
    // Parse knows only line numbers, so the path is put in front here.
    if (Error) *Error = Path + QStringLiteral(": ") + why;
    return false;
}

const DemoAccount* DemoAccounts::Find(const QByteArray& Login) const
{
    // Logins are compared byte for byte, case included. The pointer leads into Accounts_, so it
    // must not be kept across a later successful Parse or Load, which replaces the list.
    for (const DemoAccount& a : Accounts_)
        if (a.Login == Login) return &a;
    return nullptr;
}
