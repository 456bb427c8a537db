// SPDX-License-Identifier: MIT
// End to end: the client against the demo bot server, which runs as its own process on a
// free port of 127.0.0.1. The window is driven as a user drives it, with clicks and keys
// (connect, pick a bot, type a line, Enter, close); the program itself is started as a
// process to see what it makes of the settings file it is given.
#include "ChildProcess.h"
#include "DemoServerProcess.h"
#include "EncryptIt.h"
#include "IniFile.h"
#include "TlsFixtures.h"
#include "WindowViews.h"
#include "qnSocket.h"
#include "qnlSettingsKey.h"
#include "untQnlClientU.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <csignal>
#include <memory>

namespace {

constexpr int WaitMs = 30000;  // generous: CI machines are small and loaded
// The server's reconnect request is carried out after the scheduler's first delay (10 s at
// least), so the wait for the second login is longer.
constexpr int ReconnectWaitMs = 90000;

const QString OnlineHelp =
    QStringLiteral("If your bots are online, they are listed on the left side of this panel. Select one of "
                   "them to chat to, then type your message in the lower box and press ENTER");

// The settings file as a user (or scripts/run) writes it for the demo server: the password
// in the clear "?" form, which the program scrambles at its first save. The password stays in
// the file: no keyring is asked, so its late answer cannot land between the lines a test reads.
bool WriteSettings(const QString& Path, quint16 Port, const QByteArray& Login = "demo",
                   const QByteArray& Password = "?demo")
{
    QFile f(Path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    const QByteArray text = "[Client]\nLogin=" + Login + "\nPassword=" + Password +
                            "\nPasswordStore=file\nHost=127.0.0.1\nPort=" + QByteArray::number(Port) + "\n";
    return f.write(text) == text.size();
}

struct Settings {
    std::string wndMain, HeartBeat, Login, Password, Host, Port;
};

Settings ReadSettings(const QString& Path)
{
    const TIniFile ini(QFile::encodeName(Path).toStdString());
    const auto get = [&](const char* Section, const char* Key) {
        return ini.ReadString(Section, Key, "<missing>");
    };
    return {get("Parameters", "wndMain"), get("Client", "HeartBeat"), get("Client", "Login"),
            get("Client", "Password"),    get("Client", "Host"),      get("Client", "Port")};
}

std::string Scrambled(const std::string& Password)
{
    return EncryptToHex(Password, qnlSettingsKey::StartKey, qnlSettingsKey::Multiplier,
                        qnlSettingsKey::Increment);
}

QStringList Bots(const TfrmQnlClientU& w)
{
    QStringList out;
    for (int i = 0; i < w.ListView1->count(); ++i) out << w.ListView1->item(i)->text();
    return out;
}

QString Shown(const TfrmQnlClientU& w) { return w.Memo2->toPlainText(); }

// The display's lines; a final line break ends the last line and adds none.
QStringList ShownLines(const TfrmQnlClientU& w)
{
    QStringList lines = Shown(w).split(QLatin1Char('\n'));
    if (lines.size() > 1 && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

// The window on a settings file in a folder of its own, shown, with its message boxes
// recorded instead of shown.
class Session {
public:
    bool Open(quint16 Port, const QByteArray& Login = "demo", const QByteArray& Password = "?demo")
    {
        Ini = Dir.filePath(QStringLiteral("qnlClientU.ini"));
        if (!WriteSettings(Ini, Port, Login, Password)) return false;
        W = std::make_unique<TfrmQnlClientU>(Ini);
        W->MessageBoxHook = [this](const QString& Text) { Boxes << Text; };
        W->UrlOpener = [](const QUrl&) {};
        W->show();
        return QTest::qWaitForWindowExposed(W.get());
    }

    // Clicks "connect" and waits for the online view and its welcome.
    bool ConnectOnline()
    {
        ClickConnect();
        return QTest::qWaitFor([this] { return IsOnlineView(*W) && Shown(*W).startsWith("You are online"); },
                               WaitMs);
    }

    void ClickConnect() { QTest::mouseClick(W->btConnect, Qt::LeftButton); }

    // Replaces an edit box's text by typing, as a user does after selecting all.
    static void Retype(QLineEdit* Edit, const QString& Text)
    {
        QTest::keyClick(Edit, Qt::Key_A, Qt::ControlModifier);
        Type(Edit, Text);
    }

    // Clicks the bot's name in the list; false when it is not listed.
    bool PickBot(const QString& Name)
    {
        const QList<QListWidgetItem*> found = W->ListView1->findItems(Name, Qt::MatchExactly);
        if (found.size() != 1) return false;
        const QRect r = W->ListView1->visualItemRect(found.first());
        QTest::mouseClick(W->ListView1->viewport(), Qt::LeftButton, {}, r.center());
        return W->SelectedBot() == Name.toStdString();
    }

    // Types Text into the input line and presses Enter.
    void Say(const QString& Text)
    {
        Type(W->Memo1, Text);
        QTest::keyClick(W->Memo1, Qt::Key_Return);
    }

    // Key presses for each character; a letter beyond ASCII comes as its key with its text,
    // as a keyboard layout that has it sends it.
    static void Type(QWidget* Widget, const QString& Text)
    {
        for (const QChar c : Text) {
            if (c.unicode() < 128)
                QTest::keyClick(Widget, static_cast<char>(c.unicode()));
            else
                QTest::sendKeyEvent(QTest::Click, Widget, static_cast<Qt::Key>(c.toUpper().unicode()),
                                    QString(c), Qt::NoModifier);
        }
    }

    bool WaitLastLine(const QString& Line, int TimeoutMs = WaitMs)
    {
        return QTest::qWaitFor([&] { return W->Memo2->LastLine() == Line; }, TimeoutMs);
    }

    // Closes the window as the user does; it saves its settings and is then destroyed.
    void Close()
    {
        W->close();
        W.reset();
    }

    QTemporaryDir Dir;
    QString Ini;
    std::unique_ptr<TfrmQnlClientU> W;
    QStringList Boxes;
};

}  // namespace

class TestEndToEnd : public QObject {
    Q_OBJECT

private slots:
    void programScramblesTheClearPasswordAtStart();  // and saves on SIGTERM
    void loginShowsTheBots();
    void chatWithEchoAndClock();
    void adminCommands_data();
    void adminCommands();
    void serverLogsTheClientOff();
    void serverMovesTheClientToAnotherServerAndLogin();
    void serverMovesThePlainClientToItsTlsPort();
    void refusedLogins_data();
    void refusedLogins();
};

// The program file itself, copied into a folder of its own so that its settings file (beside
// it) is the test's: at start it reads the file and writes it back in scrambled form.
void TestEndToEnd::programScramblesTheClearPasswordAtStart()
{
    DemoServerProcess server;
    QVERIFY(server.Start());
    QTemporaryDir dir;
    const QString program = dir.filePath(QStringLiteral("qnlClientU"));
    QVERIFY(QFile::copy(QStringLiteral(QNL_CLIENT_PROGRAM), program));
    QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QString ini = dir.filePath(QStringLiteral("qnlClientU.ini"));
    QVERIFY(WriteSettings(ini, server.Port));

    QProcess client;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    client.setProcessEnvironment(env);
    client.setProcessChannelMode(QProcess::ForwardedChannels);
    EndWithTheTest(client);
    client.start(program, {});
    QVERIFY(client.waitForStarted(WaitMs));
    QVERIFY(QTest::qWaitFor([&] { return ReadSettings(ini).Password != "?demo"; }, WaitMs));
    const Settings s = ReadSettings(ini);
    QCOMPARE(s.Password, Scrambled("demo"));
    QCOMPARE(s.Login, std::string("demo"));
    QCOMPARE(s.Host, std::string("127.0.0.1"));
    QCOMPARE(s.Port, std::to_string(server.Port));
    QCOMPARE(s.HeartBeat, std::string("10"));
    QVERIFY2(QRegularExpression(QStringLiteral("^0,0,\\d+,\\d+$"))
                 .match(QString::fromStdString(s.wndMain))
                 .hasMatch(),
             s.wndMain.c_str());
    QCOMPARE(client.state(), QProcess::Running);

    // A termination request closes the window as a user would, so the settings are saved
    // again: the file removed meanwhile comes back with the same values.
    QVERIFY(QFile::remove(ini));
    ::kill(static_cast<pid_t>(client.processId()), SIGTERM);
    QVERIFY(client.waitForFinished(WaitMs));
    QCOMPARE(client.exitStatus(), QProcess::NormalExit);
    QCOMPARE(client.exitCode(), 0);
    const Settings after = ReadSettings(ini);
    QCOMPARE(after.Password, Scrambled("demo"));
    QCOMPARE(after.Port, std::to_string(server.Port));
    QVERIFY(server.Stop());
}

void TestEndToEnd::loginShowsTheBots()
{
    DemoServerProcess server;
    QVERIFY(server.Start());
    Session s;
    QVERIFY(s.Open(server.Port));
    // The login panel shows what the settings file gave the client.
    QCOMPARE(s.W->edHost->text(), QStringLiteral("127.0.0.1"));
    QCOMPARE(s.W->edPort->text(), QString::number(server.Port));
    QCOMPARE(s.W->edLogin->text(), QStringLiteral("demo"));
    QCOMPARE(s.W->edPassword->text(), QStringLiteral("demo"));
    QVERIFY(IsOfflineView(*s.W));

    QVERIFY(s.ConnectOnline());
    QVERIFY(server.WaitLog("#1 login demo ok, 3 bots"));
    QVERIFY(QTest::qWaitFor([&] { return s.W->ListView1->count() == 3; }, WaitMs));
    QCOMPARE(Bots(*s.W), (QStringList{"admin", "clock", "echo"}));
    QCOMPARE(ShownLines(*s.W), (QStringList{"You are online, demo!", OnlineHelp}));
    QVERIFY(s.W->ListView1->isVisible());
    QCOMPARE(s.W->SelectedBot(), std::string());
    QVERIFY(s.Boxes.isEmpty());

    s.Close();
    QVERIFY(server.WaitLog("#1 closed by client"));
    QVERIFY(server.Stop());
}

void TestEndToEnd::chatWithEchoAndClock()
{
    DemoServerProcess server;
    QVERIFY(server.Start());
    Session s;
    QVERIFY(s.Open(server.Port));
    QVERIFY(s.ConnectOnline());
    QVERIFY(QTest::qWaitFor([&] { return s.W->ListView1->count() == 3; }, WaitMs));

    // Picking a bot puts the keyboard into the input line.
    QVERIFY(s.PickBot(QStringLiteral("echo")));
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(s.W->Memo1));
    const QString text = QStringLiteral("Grüße, echo: 1+1=2 ");
    s.Say(text);
    QVERIFY(s.W->Memo1->toPlainText().isEmpty());
    QVERIFY2(s.WaitLastLine(QStringLiteral("echo: ") + text), qPrintable(Shown(*s.W)));
    QCOMPARE(ShownLines(*s.W), (QStringList{"demo to echo: " + text, "", "echo: " + text}));
    QVERIFY(server.WaitLog("#1 < USU_echo:Gr"));

    QVERIFY(s.PickBot(QStringLiteral("clock")));
    s.Say(QStringLiteral("what time is it?"));
    const QRegularExpression clock(QStringLiteral("^clock: \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"));
    QVERIFY2(QTest::qWaitFor([&] { return clock.match(s.W->Memo2->LastLine()).hasMatch(); }, WaitMs),
             qPrintable(Shown(*s.W)));
    QCOMPARE(ShownLines(*s.W).mid(0, 2), (QStringList{"demo to clock: what time is it?", ""}));
    QCOMPARE(ShownLines(*s.W).size(), 3);
    QVERIFY(s.Boxes.isEmpty());
    s.Close();
    QVERIFY(server.Stop());
}

// Commands to the bot "admin" make the server send this client notices, errors, bot list
// changes and other bots' lines. After each, "usk sync" marks where its effect must be seen.
void TestEndToEnd::adminCommands_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("shown");  // the line it adds below the echo; empty for none
    QTest::addColumn<QStringList>("bots");

    const QStringList demoBots{"admin", "clock", "echo"};
    QTest::newRow("notice") << "usk Maintenance at noon, back by 1"
                            << "Server says: Maintenance at noon, back by 1" << demoBots;
    QTest::newRow("error") << "use quota exceeded"
                           << "Server says ERROR: quota exceeded" << demoBots;
    QTest::newRow("another bot's line") << "raw BCM_weather,7:rain: 3 mm"
                                        << "weather: rain: 3 mm" << demoBots;
    QTest::newRow("bot comes online, sorted in") << "usa Bravo"
                                                 << "" << QStringList{"admin", "Bravo", "clock", "echo"};
    QTest::newRow("bot goes offline") << "usd clock"
                                      << "" << QStringList{"admin", "echo"};
    QTest::newRow("listed bot in other letter case") << "usa ECHO"
                                                     << "" << demoBots;
    QTest::newRow("unknown bot goes offline") << "usd nobody"
                                              << "" << demoBots;
}

void TestEndToEnd::adminCommands()
{
    QFETCH(QString, command);
    QFETCH(QString, shown);
    QFETCH(QStringList, bots);

    DemoServerProcess server;
    QVERIFY(server.Start());
    Session s;
    QVERIFY(s.Open(server.Port));
    QVERIFY(s.ConnectOnline());
    QVERIFY(QTest::qWaitFor([&] { return s.W->ListView1->count() == 3; }, WaitMs));
    QVERIFY(s.PickBot(QStringLiteral("admin")));

    s.Say(command);
    if (!shown.isEmpty()) {
        QVERIFY2(s.WaitLastLine(shown), qPrintable(Shown(*s.W)));
        QCOMPARE(ShownLines(*s.W), (QStringList{"demo to admin: " + command, "", shown}));
    }
    s.Say(QStringLiteral("usk sync"));
    QVERIFY2(s.WaitLastLine(QStringLiteral("Server says: sync")), qPrintable(Shown(*s.W)));
    QCOMPARE(Bots(*s.W), bots);
    QCOMPARE(s.W->SelectedBot(), std::string("admin"));  // the selection survives list changes
    QVERIFY(IsOnlineView(*s.W));
    QVERIFY(s.Boxes.isEmpty());
    s.Close();
    QVERIFY(server.Stop());
}

void TestEndToEnd::serverLogsTheClientOff()
{
    DemoServerProcess server;
    QVERIFY(server.Start());
    Session s;
    QVERIFY(s.Open(server.Port));
    QVERIFY(s.ConnectOnline());
    QVERIFY(QTest::qWaitFor([&] { return s.W->ListView1->count() == 3; }, WaitMs));
    QVERIFY(s.PickBot(QStringLiteral("admin")));

    s.Say(QStringLiteral("src"));
    QVERIFY(server.WaitLog("#1 closed by client"));
    QVERIFY(QTest::qWaitFor([&] { return IsOfflineView(*s.W) && s.W->ListView1->count() == 0; }, WaitMs));
    QVERIFY(s.WaitLastLine(QStringLiteral("Disconnected")));
    QCOMPARE(ShownLines(*s.W), (QStringList{"Logging off on request of the server.", "Disconnected"}));
    QVERIFY(!s.W->Client->Active());
    QVERIFY(s.Boxes.isEmpty());
    s.Close();
    QVERIFY(server.Stop());
}

// "sre" makes the server ask the client to come back, after a delay, to another port as
// another login; the client takes on the new values, and the settings file keeps them.
void TestEndToEnd::serverMovesTheClientToAnotherServerAndLogin()
{
    DemoServerProcess first;
    DemoServerProcess second;
    QVERIFY(first.Start());
    QVERIFY(second.Start());
    Session s;
    QVERIFY(s.Open(first.Port));
    QVERIFY(s.ConnectOnline());
    QVERIFY(QTest::qWaitFor([&] { return s.W->ListView1->count() == 3; }, WaitMs));
    QVERIFY(s.PickBot(QStringLiteral("admin")));

    s.Say(QStringLiteral("sre 1,%1,127.0.0.1,demo2,demo2").arg(second.Port));
    QVERIFY(
        first.WaitLog("#1 < USU_admin:sre 1," + QByteArray::number(second.Port) + ",127.0.0.1,demo2,****"));
    QVERIFY(first.WaitLog("#1 closed by client"));
    const QString notice =
        QStringLiteral(
            "Logging off on request of the server, reconnecting in %1 seconds on 127.0.0.1:%2 as demo2...")
            .arg(int(TqnSCReconnect::DefaultMinFirstDelaySeconds))  // the delay kept, not the one asked
            .arg(second.Port);
    QVERIFY(QTest::qWaitFor([&] { return IsOfflineView(*s.W); }, WaitMs));
    QVERIFY(s.WaitLastLine(QStringLiteral("Disconnected")));
    QCOMPARE(ShownLines(*s.W), (QStringList{notice, "Disconnected"}));
    // The login panel shows the target the client now uses.
    QCOMPARE(s.W->edHost->text(), QStringLiteral("127.0.0.1"));
    QCOMPARE(s.W->edPort->text(), QString::number(second.Port));
    QCOMPARE(s.W->edLogin->text(), QStringLiteral("demo2"));

    QVERIFY(second.WaitLog("#1 login demo2 ok, 2 bots", ReconnectWaitMs));
    QVERIFY(QTest::qWaitFor([&] { return IsOnlineView(*s.W) && s.W->ListView1->count() == 2; }, WaitMs));
    QCOMPARE(Bots(*s.W), (QStringList{"admin", "echo"}));
    QCOMPARE(ShownLines(*s.W), (QStringList{"You are online, demo2!", OnlineHelp}));
    QVERIFY(!first.Out.contains("#2 open"));  // the old server was not tried again

    QVERIFY(s.PickBot(QStringLiteral("echo")));
    s.Say(QStringLiteral("still here"));
    QVERIFY(s.WaitLastLine(QStringLiteral("echo: still here")));
    QVERIFY(s.Boxes.isEmpty());

    s.Close();
    const Settings after = ReadSettings(s.Ini);
    QCOMPARE(after.Login, std::string("demo2"));
    QCOMPARE(after.Password, Scrambled("demo2"));
    QCOMPARE(after.Host, std::string("127.0.0.1"));
    QCOMPARE(after.Port, std::to_string(second.Port));
    QCOMPARE(after.HeartBeat, std::string("10"));
    QVERIFY(second.WaitLog("#1 closed by client"));
    QVERIFY(first.Stop());
    QVERIFY(second.Stop());
}

// "sre" naming the server's own TLS port while the client is not set for TLS: the login ends
// within the connect timeout, saying why and what to do, instead of "Logging in..." until the
// server's handshake timeout and then only "Disconnected".
void TestEndToEnd::serverMovesThePlainClientToItsTlsPort()
{
    TlsFixtures fx;
    if (!fx.Make()) QSKIP(qPrintable("openssl could not make the test certificates: " + fx.Problem));
    DemoServerProcess server;
    QVERIFY2(server.Start({QStringLiteral("--tls-port"), QStringLiteral("0"), QStringLiteral("--cert"),
                           fx.Path(QStringLiteral("good"), ".pem"), QStringLiteral("--key"),
                           fx.Path(QStringLiteral("good"), ".key")}),
             server.Out.constData());
    QVERIFY(server.WaitLog("listening (TLS) on 127.0.0.1:"));
    const QByteArray out = server.Out;
    const qsizetype at = out.indexOf("listening (TLS) on 127.0.0.1:") + 29;
    const quint16 tlsPort = static_cast<quint16>(out.mid(at, out.indexOf('\n', at) - at).toUInt());
    QVERIFY(tlsPort != 0);
    Session s;
    QVERIFY(s.Open(server.Port));
    s.W->Client->Socket->SetConnectTimeout(2000);
    QVERIFY(s.ConnectOnline());
    QVERIFY(QTest::qWaitFor([&] { return s.W->ListView1->count() == 3; }, WaitMs));
    QVERIFY(s.PickBot(QStringLiteral("admin")));

    s.Say(QStringLiteral("sre 1,%1").arg(tlsPort));
    QVERIFY(QTest::qWaitFor([&] { return Shown(*s.W).startsWith(QStringLiteral("LoginError")); },
                            ReconnectWaitMs));
    QVERIFY(s.WaitLastLine(QStringLiteral("Disconnected")));
    QCOMPARE(
        ShownLines(*s.W),
        (QStringList{QStringLiteral("LoginError - No login prompt from 127.0.0.1:%1 within 2 seconds of "
                                    "connecting")
                         .arg(tlsPort),
                     "* The server may speak another protocol on this port, or TLS: for a secure port, tick "
                     "\"secure (TLS)\" in the login panel and connect again.",
                     "Disconnected"}));
    QVERIFY(IsOfflineView(*s.W));
    QCOMPARE(s.W->edPort->text(), QString::number(tlsPort));
    QVERIFY(s.Boxes.isEmpty());
    s.Close();
    QVERIFY(server.Stop());
}

// Logins typed into the login panel that the server does not let in or the client does not
// accept: the window stays offline; the typed values were used, so they are saved.
void TestEndToEnd::refusedLogins_data()
{
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QByteArray>("serverSays");
    QTest::addColumn<QStringList>("shown");

    QTest::newRow("no user protocol")
        << "guest"
        << "guest" << QByteArray("#1 login guest ok, 1 bots")
        << QStringList{"You do not have USER access to this server!", "Disconnected"};
    QTest::newRow("wrong password")
        << "demo"
        << "Demo" << QByteArray("#1 login failed: demo")
        << QStringList{"The server ended the login: login failed: wrong login or password", "Disconnected"};
}

void TestEndToEnd::refusedLogins()
{
    QFETCH(QString, login);
    QFETCH(QString, password);
    QFETCH(QByteArray, serverSays);
    QFETCH(QStringList, shown);

    DemoServerProcess server;
    QVERIFY(server.Start());
    Session s;
    QVERIFY(s.Open(server.Port));
    Session::Retype(s.W->edLogin, login);
    Session::Retype(s.W->edPassword, password);
    s.ClickConnect();

    QVERIFY(server.WaitLog(serverSays));
    QVERIFY(server.WaitLog("#1 closed by "));
    QVERIFY2(s.WaitLastLine(QStringLiteral("Disconnected")), qPrintable(Shown(*s.W)));
    QVERIFY(QTest::qWaitFor(
        [&] { return s.W->Client->Events.empty() && !s.W->Client->Active() && IsOfflineView(*s.W); },
        WaitMs));
    QCOMPARE(ShownLines(*s.W), shown);
    QVERIFY(IsOfflineView(*s.W));
    QCOMPARE(s.W->ListView1->count(), 0);
    QVERIFY(s.Boxes.isEmpty());

    s.Close();
    const Settings after = ReadSettings(s.Ini);
    QCOMPARE(after.Login, login.toStdString());
    QCOMPARE(after.Password, Scrambled(password.toStdString()));
    QCOMPARE(after.Port, std::to_string(server.Port));
    QVERIFY(server.Stop());
}

QTEST_MAIN(TestEndToEnd)
#include "tst_EndToEnd.moc"
