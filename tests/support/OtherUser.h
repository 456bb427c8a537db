// SPDX-License-Identifier: MIT
// A second local user for tests of what another user of the machine can do: when the tests
// run as root, the system user "qnlothers" is created (once; no home, no login shell) and
// files are given to him with lchown. As an ordinary user there is no second user to play:
// the caller skips with Why. Header-only.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

struct OtherUser {
    uid_t Uid = 0;
    gid_t Gid = 0;
};

// True with Other set when a second user is there; false with Why set otherwise.
inline bool GetOtherUser(OtherUser& Other, QString& Why)
{
    if (::geteuid() != 0) {
        Why = QStringLiteral("runs as an ordinary user: no second user can be created");
        return false;
    }
    const char* const name = "qnlothers";
    if (!::getpwnam(name)) {
        QProcess add;
        add.start(QStringLiteral("useradd"),
                  {QStringLiteral("--system"), QStringLiteral("--no-create-home"), QStringLiteral("--shell"),
                   QStringLiteral("/usr/sbin/nologin"), QString::fromLatin1(name)});
        add.waitForFinished(30000);
    }
    const passwd* pw = ::getpwnam(name);
    if (!pw) {
        Why = QStringLiteral("useradd could not create the user qnlothers");
        return false;
    }
    Other.Uid = pw->pw_uid;
    Other.Gid = pw->pw_gid;
    return true;
}
