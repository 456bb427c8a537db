// SPDX-License-Identifier: MIT
// The desktop's keyring for a test: GNOME Keyring's Secret Service, unlocked, on a session
// bus of the test's own, with a home folder of its own, so that a test never sees the
// user's keyring and tests running side by side never see each other's.
//
// RunUnderSessionBus re-executes the test under dbus-run-session once, before anything uses
// the bus (the bus outlives the test's process, which the bus library needs); SessionKeyring
// then starts the keyring daemon on it. Header-only.
#pragma once

#include "ChildProcess.h"
#include "qnKeyring.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdlib>
#include <unistd.h>
#include <vector>

// Set in the re-executed test: the bus is the test's own.
constexpr char SessionBusMarker[] = "QNL_TEST_OWN_SESSION_BUS";

// Re-executes the running test under dbus-run-session, without a display (a keyring prompt
// must not open on the user's screen), and returns only when it cannot (dbus-run-session
// missing) or in the re-executed test.
inline void RunUnderSessionBus(char** Argv)
{
    if (std::getenv(SessionBusMarker)) return;
    const QString runner = QStandardPaths::findExecutable(QStringLiteral("dbus-run-session"));
    if (runner.isEmpty()) return;
    ::setenv(SessionBusMarker, "1", 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    std::vector<char*> args{const_cast<char*>("dbus-run-session"), const_cast<char*>("--")};
    for (char** a = Argv; *a; ++a) args.push_back(*a);
    args.push_back(nullptr);
    const QByteArray file = QFile::encodeName(runner);
    ::execv(file.constData(), args.data());
    ::unsetenv(SessionBusMarker);  // not started: the tests skip
}

class SessionKeyring {
public:
    static constexpr int WaitMs = 20000;  // generous: CI machines are small and loaded
    // The password that unlocks the test's keyring.
    static constexpr char UnlockPassword[] = "unlock-the-test-keyring";

    ~SessionKeyring()
    {
        Continue();
        StopProcess(Daemon);
    }

    // Starts the daemon with HOME and the XDG folders in Root (set for this process and its
    // children); empty on success, else why the keyring cannot start.
    QString Start()
    {
        if (!std::getenv(SessionBusMarker)) return QStringLiteral("dbus-run-session is missing");
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
        if (daemon.isEmpty()) return QStringLiteral("gnome-keyring-daemon is missing");
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-send")).isEmpty())
            return QStringLiteral("dbus-send is missing");
        if (!Root.isValid()) return QStringLiteral("no temporary folder");
        for (const char* name :
             {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
            const QString folder = Root.filePath(QString::fromLatin1(name).toLower());
            QDir().mkpath(folder);
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            qputenv(name, QFile::encodeName(folder));
        }
        EndWithTheTest(Daemon);
        Daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        Daemon.start(daemon, {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                              QStringLiteral("--components=secrets")});
        if (!Daemon.waitForStarted(WaitMs)) return QStringLiteral("gnome-keyring-daemon did not start");
        Daemon.write(UnlockPassword);
        Daemon.closeWriteChannel();
        if (!QTest::qWaitFor([this] { return HasOwner() || Daemon.state() == QProcess::NotRunning; },
                             WaitMs) ||
            !HasOwner())
            return QStringLiteral("gnome-keyring-daemon did not take the Secret Service's name");
        return {};
    }

    // The file in which the daemon keeps the test's keyring (encrypted).
    QString KeyringFile() const
    {
        return Root.filePath(QStringLiteral("xdg_data_home/keyrings/login.keyring"));
    }

    // The secret of the entry (Service, Entry) as secret-tool, a program of its own, reads it
    // from the Secret Service, decoded as QtKeychain keeps it: text as it is, bytes in base64
    // ("type" base64). Null when it reads none.
    QByteArray Lookup(const QString& Service, const QString& Entry) const
    {
        const QByteArray secret = Tool({QStringLiteral("lookup"), QStringLiteral("server"), Service,
                                        QStringLiteral("user"), Entry});
        if (secret.isNull()) return {};
        return Describe(Service, Entry).value(QStringLiteral("attribute.type")) == QStringLiteral("base64")
                   ? QByteArray::fromBase64(secret)
                   : secret;
    }

    // What a password manager shows of the entry: "label", "attribute.type" and the rest of
    // secret-tool's description, by name.
    QMap<QString, QString> Describe(const QString& Service, const QString& Entry) const
    {
        QMap<QString, QString> fields;
        // secret-tool writes the label and the secret to standard output, the attributes to
        // standard error.
        const QByteArray text = Tool({QStringLiteral("search"), QStringLiteral("server"), Service,
                                      QStringLiteral("user"), Entry},
                                     QByteArray(), QProcess::MergedChannels);
        for (const QByteArray& line : text.split('\n')) {
            const qsizetype eq = line.indexOf(" = ");
            if (eq > 0) fields.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 3)));
        }
        return fields;
    }

    // Stores Secret as the entry (Service, Entry) labelled Label, with the attribute "type"
    // Type, as a program of its own would; true when secret-tool did.
    bool Store(const QString& Service, const QString& Entry, const QString& Label, const QString& Type,
               const QByteArray& Secret) const
    {
        return !Tool({QStringLiteral("store"), QStringLiteral("--label=") + Label, QStringLiteral("server"),
                      Service, QStringLiteral("user"), Entry, QStringLiteral("type"), Type},
                     Secret)
                    .isNull();
    }

    // Removes the entry as the user would with secret-tool; true when secret-tool did.
    bool Clear(const QString& Service, const QString& Entry) const
    {
        return !Tool({QStringLiteral("clear"), QStringLiteral("server"), Service, QStringLiteral("user"), Entry})
                    .isNull();
    }

    // Locks the keyring (the Secret Service's Lock): reading it then needs the user at a prompt,
    // and without a display the prompt fails.
    bool Lock() const
    {
        return Send({QStringLiteral("/org/freedesktop/secrets"),
                     QStringLiteral("org.freedesktop.Secret.Service.Lock"),
                     QStringLiteral("array:objpath:/org/freedesktop/secrets/collection/login")})
            .contains("collection/login");
    }

    // The daemon stops answering, as a keyring that hangs, until Continue.
    void Freeze() { ::kill(pid_t(Daemon.processId()), SIGSTOP); }
    void Continue()
    {
        if (Daemon.state() == QProcess::Running) ::kill(pid_t(Daemon.processId()), SIGCONT);
    }

    QTemporaryDir Root;
    QProcess Daemon;

private:
    // secret-tool's output, or null when it failed.
    QByteArray Tool(const QStringList& Arguments, const QByteArray& Input = QByteArray(),
                    QProcess::ProcessChannelMode Channels = QProcess::SeparateChannels) const
    {
        QProcess p;
        p.setProcessChannelMode(Channels);
        p.start(QStringLiteral("secret-tool"), Arguments);
        if (!Input.isNull()) p.write(Input);
        p.closeWriteChannel();
        if (!p.waitForFinished(WaitMs) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            return {};
        QByteArray out = p.readAllStandardOutput();
        if (out.isNull()) out = QByteArray("");
        return out;
    }

    bool HasOwner() const
    {
        return Send({QStringLiteral("/"), QStringLiteral("org.freedesktop.DBus.NameHasOwner"),
                     QStringLiteral("string:org.freedesktop.secrets")},
                    QStringLiteral("org.freedesktop.DBus"))
            .contains("boolean true");
    }
    QByteArray Send(const QStringList& Call,
                    const QString& Destination = QStringLiteral("org.freedesktop.secrets")) const
    {
        QProcess p;
        p.start(QStringLiteral("dbus-send"),
                QStringList{QStringLiteral("--session"), QStringLiteral("--print-reply"),
                            QStringLiteral("--reply-timeout=5000"), QStringLiteral("--dest=") + Destination} +
                    Call);
        if (!p.waitForFinished(WaitMs)) return {};
        return p.readAllStandardOutput();
    }
};
