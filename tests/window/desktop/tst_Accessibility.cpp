// SPDX-License-Identifier: MIT
// The program as a screen reader meets it: on a virtual X server (Xvfb) of its own, inside a
// session bus of its own (dbus-run-session) with the accessibility bus and registry of
// at-spi2-core, with Qt's bridge on (QT_LINUX_ACCESSIBILITY_ALWAYS_ON), read and driven
// through AT-SPI by atspi_probe.py (python3-pyatspi) against the demo server. Skips, with
// a message, only where Xvfb, dbus-run-session, at-spi2-core, xdotool, xlogo or pyatspi are
// missing; scripts/deps installs them.
#include "ChildProcess.h"
#include "DemoServerProcess.h"
#include "OpenerRecorder.h"
#include "VirtualScreen.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr int WaitMs = 120000;  // the whole probe: start, tree, connect, chat, disconnect

// Debian's python3 holds pyatspi; another python3 earlier on PATH may not.
QString Python()
{
    return QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                             : QStandardPaths::findExecutable("python3");
}

QString Missing()
{
    QStringList missing;
    for (const char* tool : {"Xvfb", "dbus-run-session", "xdotool", "xlogo"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) missing << tool;
    if (!QFile::exists(QStringLiteral("/usr/share/dbus-1/services/org.a11y.Bus.service")))
        missing << "at-spi2-core";
    if (Python().isEmpty()) {
        missing << "python3";
    } else {
        QProcess p;
        p.start(Python(), {"-c", "import pyatspi"});
        if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            missing << "python3-pyatspi";
    }
    return missing.join(QStringLiteral(", "));
}

}  // namespace

class TestAccessibility : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void tree_data();
    void tree();
    void steps_data();
    void steps();

private:
    QList<QJsonObject> Nodes_;
    QMap<QString, QJsonObject> Steps_;
    QByteArray Errors_;
    DemoServerProcess Server_;
    bool Ran_ = false;
};

// One run of the program under the probe; the tests below read what it saw.
void TestAccessibility::initTestCase()
{
    if (const QString m = Missing(); !m.isEmpty()) QSKIP(qPrintable("not installed: " + m));
    QVERIFY(Server_.Start());
    VirtualScreen x;
    QVERIFY(x.Start());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A runtime folder of this test's own: the buses' sockets never meet another run's.
    const QString runtime = dir.filePath(QStringLiteral("runtime"));
    QVERIFY(QDir().mkpath(runtime));
    QVERIFY(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // The password stays in the file: a keyring, which the test's bus would start on demand,
    // asks its questions in a window of its own that takes the focus.
    const QString settings = dir.filePath(QStringLiteral("qnlClientU.ini"));
    {
        QFile f(settings);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[Client]\nHost=127.0.0.1\nPort=" + QByteArray::number(Server_.Port) +
                "\nLogin=demo\nPassword=?demo\nPasswordStore=file\nNotify=0\n");
    }

    QProcess probe;
    // dbus-run-session brings the session bus.
    QProcessEnvironment env = x.Session();
    env.insert("XDG_RUNTIME_DIR", runtime);
    env.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    env.insert("NO_AT_BRIDGE", "0");
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    env.remove("AT_SPI_BUS_ADDRESS");
    // The desktop's opener is a recorder of what it is given, first in PATH.
    OpenerRecorder opener;
    QVERIFY(opener.Install(dir.path()));
    opener.Apply(env);
    probe.setProcessEnvironment(env);
    EndWithTheTest(probe);
    probe.start(QStringLiteral("dbus-run-session"), {"--", Python(), QStringLiteral(QNL_ATSPI_PROBE),
                                                     QStringLiteral(QNL_CLIENT_PROGRAM), settings});
    QVERIFY(probe.waitForStarted(30000));
    QByteArray out;
    connect(&probe, &QProcess::readyReadStandardOutput, this, [&] { out += probe.readAllStandardOutput(); });
    connect(&probe, &QProcess::readyReadStandardError, this,
            [&] { Errors_ += probe.readAllStandardError(); });
    const bool ended = QTest::qWaitFor([&] { return probe.state() == QProcess::NotRunning; }, WaitMs);
    if (!ended) {
        probe.kill();
        probe.waitForFinished(5000);
    }
    out += probe.readAllStandardOutput();
    Errors_ += probe.readAllStandardError();
    for (const QByteArray& line : out.split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (o.value("kind") == "node") Nodes_ << o;
        if (o.value("kind") == "step") Steps_[o.value("name").toString()] = o;
        if (o.value("kind") == "missing") QSKIP(qPrintable("pyatspi: " + o.value("what").toString()));
    }
    QVERIFY2(ended, (out + Errors_).constData());
    Ran_ = true;
}

void TestAccessibility::cleanupTestCase() { Server_.Stop(); }

// Each control as AT-SPI tells it: its role, its name, its parent, and what a screen reader
// can do with it. Before: the window a "filler", the panel a "frame", connect and
// disconnect "check box"es whose only action was "Toggle", the pictures without actions.
void TestAccessibility::tree_data()
{
    QTest::addColumn<QString>("role");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("state");
    QTest::newRow("window") << "frame"
                            << "Quenlar User Client 1.3"
                            << "qnlClientU" << QString() << QString();
    QTest::newRow("login panel") << "panel"
                                 << "Login"
                                 << "Quenlar User Client 1.3" << QString() << QString();
    QTest::newRow("host") << "text"
                          << "Host"
                          << "Login" << QString() << "editable";
    QTest::newRow("port") << "text"
                          << "Port"
                          << "Login" << QString() << "editable";
    QTest::newRow("login name") << "text"
                                << "Login name"
                                << "Login" << QString() << "editable";
    QTest::newRow("password") << "password text"
                              << "Password"
                              << "Login" << QString() << "editable";
    QTest::newRow("connect") << "push button"
                             << "connect"
                             << "Quenlar User Client 1.3"
                             << "Press"
                             << "focusable";
    QTest::newRow("disconnect") << "push button"
                                << "disconnect"
                                << "Quenlar User Client 1.3"
                                << "Press"
                                << "focusable";
    QTest::newRow("home page") << "push button"
                               << "Home page"
                               << "Quenlar User Client 1.3"
                               << "Press" << QString();
    QTest::newRow("mail") << "push button"
                          << "Mail to the developers"
                          << "Quenlar User Client 1.3"
                          << "Press" << QString();
    QTest::newRow("bot list") << "list"
                              << "Bots"
                              << "Quenlar User Client 1.3" << QString() << QString();
    QTest::newRow("message line") << "text"
                                  << "Message to the bot"
                                  << "Quenlar User Client 1.3" << QString() << "editable";
    QTest::newRow("display") << "text"
                             << "Messages"
                             << "Quenlar User Client 1.3" << QString() << "read only";
}

void TestAccessibility::tree()
{
    if (!Ran_) QSKIP("the probe did not run");
    QFETCH(QString, role);
    QFETCH(QString, name);
    QFETCH(QString, parent);
    QFETCH(QString, action);
    QFETCH(QString, state);
    QStringList seen;
    for (const QJsonObject& n : Nodes_) {
        seen << n.value("role").toString() + " \"" + n.value("name").toString() + "\"";
        if (n.value("name").toString() != name) continue;
        QCOMPARE(n.value("role").toString(), role);
        QCOMPARE(n.value("parent").toString(), parent);
        QStringList actions;
        for (const QJsonValue& a : n.value("actions").toArray()) actions << a.toString();
        if (!action.isEmpty()) QVERIFY2(actions.contains(action), qPrintable(actions.join(", ")));
        QVERIFY2(!actions.contains("Toggle"), qPrintable(actions.join(", ")));
        QStringList states;
        for (const QJsonValue& s : n.value("states").toArray()) states << s.toString();
        if (!state.isEmpty()) QVERIFY2(states.contains(state), qPrintable(states.join(", ")));
        if (name == "Messages") {
            QVERIFY2(!states.contains("editable"), qPrintable(states.join(", ")));
            QVERIFY(n.value("caret").isDouble());  // a caret to read by
            // The notice said at start stands first, where it is seen; the welcome follows it.
            const QString text = n.value("text").toString();
            QVERIFY2(text.startsWith("Your password is kept in the settings file"), qPrintable(text.left(300)));
            QVERIFY2(text.contains("\nWelcome to the quenlar user client!"), qPrintable(text.left(300)));
        }
        return;
    }
    QFAIL(qPrintable("not in the tree: " + name + "; the tree: " + seen.join(", ")));
}

// What a screen reader user does, step by step: press connect (the demo server logs the
// login in), send a line to echo, hear its answer arrive as text inserted into the display
// while the focus stays in the message line, read it in the display's text; leave for
// another window while a line comes, and find it counted in the bot's name and the title,
// with the "new since" line before it, until the bot is read; find the link in echo's answer
// to an address, with its text and Press, and press it; press disconnect.
void TestAccessibility::steps_data()
{
    QTest::addColumn<QString>("step");
    QTest::addColumn<QByteArray>("serverLog");
    for (const auto& [step, log] :
         {std::pair{"program on the accessibility bus", ""}, std::pair{"display found", ""},
          std::pair{"connect pressed", ""}, std::pair{"online after the press", "login demo ok"},
          std::pair{"bot echo listed", ""}, std::pair{"echo selected", ""},
          std::pair{"the bot's line in the display's text", "< USU_echo:hello"},
          std::pair{"the bot's line announced as inserted text", ""},
          std::pair{"the focus stayed in the message line", ""},
          std::pair{"admin asked for a later line", "< USU_admin:later 4 BCR_echo:while you were away"},
          std::pair{"the window left for another", ""},
          std::pair{"unread count in the bot's accessible name", ""},
          std::pair{"the window's title counts the unread line", ""},
          std::pair{"the new-since line before the first line that came", ""},
          std::pair{"back in the window, echo still unread", ""}, std::pair{"reading echo clears its count", ""},
          std::pair{"a link in the display with its text and Press", "< USU_echo:see https://example.org/page."},
          std::pair{"pressing the link opens its address", ""},
          std::pair{"disconnect pressed", ""},
          std::pair{"offline after the press", "closed by client"}})
        QTest::newRow(step) << QString::fromLatin1(step) << QByteArray(log);
}

void TestAccessibility::steps()
{
    if (!Ran_) QSKIP("the probe did not run");
    QFETCH(QString, step);
    QFETCH(QByteArray, serverLog);
    QVERIFY2(Steps_.contains(step), qPrintable("not taken; the probe's errors:\n" + Errors_));
    const QJsonObject s = Steps_.value(step);
    QVERIFY2(s.value("ok").toBool(), qPrintable(s.value("detail").toString()));
    if (!serverLog.isEmpty()) QVERIFY2(Server_.WaitLog(serverLog, 5000), Server_.Out.constData());
}

QTEST_GUILESS_MAIN(TestAccessibility)
#include "tst_Accessibility.moc"
