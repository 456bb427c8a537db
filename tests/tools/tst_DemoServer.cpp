// SPDX-License-Identifier: MIT
// The demo bot server as a real process on a free port of 127.0.0.1, driven over TCP the
// way the client talks to it; plus its account file reader, in process.
#include "DemoAccounts.h"
#include "DemoServerProcess.h"

#include "TlsFixtures.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <memory>
#include <sys/resource.h>
#include <vector>

namespace {

// Upper bound of a single wait in milliseconds. The waits return as soon as their condition holds,
// so the size of this value costs time only in a run that fails.
constexpr int WaitMs = 30000;
// The longest line the server accepts, counted without its break: 65536 bytes. The refusal text
// expected in longLines() spells the same number out, so the two change together.
constexpr qsizetype MaxLine = 64 * 1024;

// A client of the line protocol: sends raw bytes, reads lines ended by CR LF.
class LineClient {
public:
    bool Connect(quint16 Port)
    {
        // Connecting this way leaves the QSslSocket in plain mode, so one socket type serves both
        // ports.
        Socket.connectToHost(QHostAddress::LocalHost, Port);
        return Socket.waitForConnected(WaitMs);
    }
    // Over TLS, trusting Authority only.
    bool ConnectTls(quint16 Port, const QSslCertificate& Authority)
    {
        QSslConfiguration c = QSslConfiguration::defaultConfiguration();
        // This list replaces the system's authorities, and it has to be set before the connection
        // starts. The address given to connectToHostEncrypted() is also the name the server's
        // certificate is checked against.
        c.setCaCertificates({Authority});
        Socket.setSslConfiguration(c);
        Socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), Port);
        return Socket.waitForEncrypted(WaitMs);
    }

    void Send(const QByteArray& Bytes)
    {
        // write() only queues the bytes, and flush() hands the system as much as it takes without
        // blocking. Whatever is left goes out while the event loop runs, which happens inside the
        // qWaitFor() calls of Line() and WaitClosed().
        Socket.write(Bytes);
        Socket.flush();
    }
    // Ends the line with a bare CR, while the server's answers end in CR LF. The tests of the
    // other line ends call Send() with the break written out.
    void SendLine(const QByteArray& Line) { Send(Line + "\r"); }

    bool HasLine()
    {
        // This is the only place where received bytes enter Buffer, so a test that looks into
        // Buffer directly has to call HasLine() in the same condition or it waits for data that
        // stays in the socket. The search starts at Pos, so lines already read do not count.
        Buffer += Socket.readAll();
        return Buffer.indexOf("\r\n", Pos) >= 0;
    }

    // The next line without its CR LF; "<timeout>" when none came.
    QByteArray Line(int TimeoutMs = WaitMs)
    {
        // A line already received is taken without running the event loop. After a timeout nothing
        // is consumed: a line that came only in part stays in Buffer, and a later call can return
        // it whole.
        if (!HasLine() && !QTest::qWaitFor([this] { return HasLine(); }, TimeoutMs)) return "<timeout>";
        const qsizetype end = Buffer.indexOf("\r\n", Pos);
        QByteArray line = Buffer.mid(Pos, end - Pos);
        Pos = end + 2;
        // Lines that were read are cut off only once they exceed 1 MiB, because removing each one
        // by itself would move the rest of a large flood every time. Until then Buffer still
        // begins with old lines, and Buffer.contains() finds those too.
        if (Pos > 1024 * 1024) {
            Buffer.remove(0, Pos);
            Pos = 0;
        }
        return line;
    }

    // Answers the prompts and returns the lines of the login burst up to the last USA line
    // announced; stops at ":)" when Bots is 0.
    QByteArrayList Login(const QByteArray& Name, const QByteArray& Password, int Bots)
    {
        // For demo with Bots = 3 the result has seven entries: two prompts, the protocols line,
        // ":)" and three USA lines. A refused login does not hang here: the failure line is kept,
        // the next read times out, and "<timeout>" ends the loop.
        QByteArrayList got;
        got << Line();
        SendLine(Name);
        got << Line();
        SendLine(Password);
        while (!got.last().startsWith(":)") && !got.last().startsWith("<timeout>")) got << Line();
        for (int i = 0; i < Bots; ++i) got << Line();
        return got;
    }

    bool WaitClosed()
    {
        // The state changes only while the event loop runs, hence qWaitFor(). Lines received
        // before the close can still be read afterwards.
        return QTest::qWaitFor([this] { return Socket.state() == QAbstractSocket::UnconnectedState; },
                               WaitMs);
    }

    QSslSocket Socket;  // plain unless ConnectTls
    // Received bytes, including lines already handed out but not yet cut off.
    QByteArray Buffer;
    // Start in Buffer of the first line not yet read. It moves past the CR LF, so it stands either
    // at the start of a line or at the end of the buffer.
    qsizetype Pos = 0;
};

// What demo gets at login, in order, with the bots in the order of its account. The first two
// entries are the prompts, so a test that answers them itself compares with mid(2). Demo() depends
// on the exact list, so a change of the shipped demo account has to be made here as well.
const QByteArrayList DemoBurst = {
    "send login:", "send password:", "protocols: user, chat", ":)", "USA_echo:", "USA_clock:", "USA_admin:"};

}  // namespace

// Most tests talk to one shared server, each over its own connections. A test that needs other
// start options, a low descriptor limit, a clean memory figure or connection numbers counted from
// 1 starts a DemoServerProcess of its own.
class TestDemoServer : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void accountsFile_data();
    void accountsFile();
    void startupFailures_data();
    void startupFailures();
    void help_data();
    void help();
    void version();

    void loginAsDemo();
    void lineEnds_data();
    void lineEnds();
    void guestHasNoUserProtocol();
    void loginRefused_data();
    void loginRefused();
    void keepAliveIgnored();

    void chat_data();
    void chat();
    void lineSplitAcrossWrites();
    void clockSaysTheTime();

    void admin_data();
    void admin();
    void adminHelp();
    void adminChangesTheBotList();
    void laterBounded();
    void flood_data();
    void flood();
    void floodDoesNotStarveOthers();
    void floodBotsAndChurn();
    void noBreak();

    void longLines_data();
    void longLines();
    void badInputNeverKillsIt();
    void manyClientsAtOnce();
    void keepsAcceptingWithoutDescriptors();
    void botListBounded();
    void longBotNamesCostNoMemory();
    void logBounded_data();
    void logBounded();
    void logCutsLongLines();

    void passwordsNeverPrinted();
    void tlsPort_data();
    void tlsPort();
    void stopsCleanly_data();
    void stopsCleanly();

private:
    // A client logged in as demo on the shared server, past its login burst.
    std::unique_ptr<LineClient> Demo();

    // Lives from initTestCase() to cleanupTestCase(). Its log Out keeps growing from test to test,
    // so a test on it has to measure from a remembered size or search from the end.
    DemoServerProcess Server_;
};

void TestDemoServer::initTestCase()
{
    // No --accounts: the shipped file beside the program is used.
    QVERIFY2(Server_.Start(), Server_.Out.constData());
}

void TestDemoServer::cleanupTestCase()
{
    // Checked before the stop: a server that died under the input of some test is reported here
    // even if that test itself passed.
    QVERIFY(Server_.Running());
    QVERIFY(Server_.Stop());
}

std::unique_ptr<LineClient> TestDemoServer::Demo()
{
    // Failure is reported as a null pointer, because QVERIFY leaves the function with a plain
    // return and so does not fit one that returns a value. Callers check the pointer with QVERIFY
    // before using it.
    auto c = std::make_unique<LineClient>();
    if (!c->Connect(Server_.Port)) return nullptr;
    if (c->Login("demo", "demo", 3) != DemoBurst) return nullptr;
    return c;
}

void TestDemoServer::accountsFile_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("error");    // part of the error; empty when the text is good
    QTest::addColumn<QByteArray>("dump");  // login|password|protocols|bots;... of a good text

    // The protocols value is kept as written, blank after the comma included, while bots is split
    // at the commas and each name trimmed. An empty bots value gives an empty list, which is why
    // the second account dumps as "g|g|chat|;".
    QTest::newRow("shipped form") << QByteArray(
                                         "# c\n; c\n[demo]\npassword = demo\nprotocols = user, chat\n"
                                         "bots = echo, clock\n\n[g]\npassword=g\nprotocols=chat\nbots=\n")
                                  << QString() << QByteArray("demo|demo|user, chat|echo,clock;g|g|chat|;");
    // Trimming touches only the outer blanks and tabs: "\tp q " becomes "p q" with its inner
    // blank. An empty protocols value is accepted; only a key that is absent is an error.
    QTest::newRow("CR LF, tabs, blanks trimmed")
        << QByteArray("[ a ]\r\n\tpassword =\tp q \r\nprotocols =\r\nbots = x ,  y\r\n") << QString()
        << QByteArray("a|p q||x,y;");
    QTest::newRow("no account") << QByteArray("# nothing\n") << "no account" << QByteArray();
    QTest::newRow("key before section")
        << QByteArray("password = x\n") << "line 1: key outside" << QByteArray();
    QTest::newRow("missing key") << QByteArray("[a]\npassword=x\nbots=\n[b]\n")
                                 << "line 4: account [a] has no protocols" << QByteArray();
    QTest::newRow("missing key at end")
        << QByteArray("[a]\npassword=x\nprotocols=user\n") << "account [a] has no bots" << QByteArray();
    QTest::newRow("unknown key") << QByteArray("[a]\npasword=x\n") << "line 2: unknown key \"pasword\""
                                 << QByteArray();
    QTest::newRow("key twice") << QByteArray("[a]\npassword=x\npassword=y\n")
                               << "line 3: key \"password\" given twice" << QByteArray();
    QTest::newRow("login twice") << QByteArray("[a]\npassword=x\nprotocols=\nbots=\n[a]\n")
                                 << "line 5: account [a] appears twice" << QByteArray();
    QTest::newRow("no equals") << QByteArray("[a]\npassword\n") << "line 2: expected key = value"
                               << QByteArray();
    QTest::newRow("bad section") << QByteArray("[a\n") << "line 1: a section" << QByteArray();
    // An empty name between two commas is refused, although a value that is empty as a whole means
    // no bots.
    QTest::newRow("empty bot name") << QByteArray("[a]\npassword=x\nprotocols=\nbots=a,,b\n")
                                    << "line 4: bad bot name" << QByteArray();
    // The first colon of a chat line ends the bot's name, as in USU_echo:x, so a name holding one
    // could not be addressed.
    QTest::newRow("colon in bot name")
        << QByteArray("[a]\npassword=x\nprotocols=\nbots=a:b\n") << "bad bot name \"a:b\"" << QByteArray();
}

void TestDemoServer::accountsFile()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, error);
    QFETCH(QByteArray, dump);

    DemoAccounts accounts;
    QString why;
    const bool ok = accounts.Parse(text, &why);
    // A text is either refused with a reason or accepted and dumped. For a refused one only a part
    // of the message is compared, which leaves its wording free around the line number and the
    // key.
    if (!error.isEmpty()) {
        QVERIFY(!ok);
        QVERIFY2(why.contains(error), qPrintable(why));
        return;
    }
    QVERIFY2(ok, qPrintable(why));
    QByteArray got;
    for (const DemoAccount& a : accounts.All())
        got += a.Login + "|" + a.Password + "|" + a.Protocols + "|" + a.Bots.join(',') + ";";
    QCOMPARE(got, dump);
    // Logins are looked up with their case. The second check works only when the first account's
    // login holds a lower-case letter, as "demo" and "a" do: a login such as "123" would be equal
    // to its upper-case form and be found.
    QVERIFY(accounts.Find(accounts.All().first().Login));
    QVERIFY(!accounts.Find(accounts.All().first().Login.toUpper()));
}

void TestDemoServer::startupFailures_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    // Exit code 2 stands for a command line that is not understood, 1 for a correct one whose file
    // or port cannot be used. 65536 is one above the highest port number.
    QTest::newRow("port too big") << QStringList{"--port", "65536"} << 2 << "--port";
    QTest::newRow("port not a number") << QStringList{"--port", "x"} << 2 << "--port";
    QTest::newRow("unknown option") << QStringList{"--colour"} << 2 << "colour";
    QTest::newRow("stray argument") << QStringList{"extra"} << 2 << "extra";
    QTest::newRow("no accounts file")
        << QStringList{"--accounts", "/nonexistent/accounts.ini"} << 1 << "/nonexistent/accounts.ini";
    // BAD and BUSY are placeholders: startupFailures() puts a file path or a port number in their
    // place, since neither is known when the rows are built.
    QTest::newRow("bad accounts file") << QStringList{"--accounts", "BAD"} << 1 << "line 2: unknown key";
    QTest::newRow("port in use") << QStringList{"--port", "BUSY"} << 1 << "cannot listen on 127.0.0.1:";
}

void TestDemoServer::startupFailures()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    QTemporaryDir dir;
    QTcpServer busy;
    // args is the test's own copy of the row, so the placeholders can be replaced in place.
    for (QString& a : args) {
        if (a == "BAD") {
            a = dir.filePath("bad.ini");
            QFile f(a);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("[demo]\nlogin = demo\n");
        } else if (a == "BUSY") {
            // The system picks a free port, and busy goes on listening until the test function
            // ends. The server started below therefore finds the port taken.
            QVERIFY(busy.listen(QHostAddress::LocalHost, 0));
            a = QString::number(busy.serverPort());
        }
    }
    QProcess p;
    p.start(QStringLiteral(QNL_DEMO_SERVER), args);
    // The program has to end by itself. One that started serving in spite of the bad argument
    // would run into this timeout.
    QVERIFY(p.waitForFinished(WaitMs));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), exitCode);
    const QString err = QString::fromUtf8(p.readAllStandardError());
    QVERIFY2(err.contains(message), qPrintable(err));
    // Failures are told on standard error only; a script reading standard output gets nothing to
    // misread.
    QVERIFY(p.readAllStandardOutput().isEmpty());
}

void TestDemoServer::help_data()
{
    QTest::addColumn<QString>("option");
    QTest::newRow("--help") << "--help";
    QTest::newRow("-h") << "-h";
    QTest::newRow("--help-all") << "--help-all";
}

// The options are printed and the program ends; no port is opened.
void TestDemoServer::help()
{
    QFETCH(QString, option);
    QProcess p;
    p.start(QStringLiteral(QNL_DEMO_SERVER), {option});
    QVERIFY(p.waitForFinished(WaitMs));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    QVERIFY2(out.contains("--port <N>") && out.contains("--accounts <FILE>"), qPrintable(out));
    QVERIFY2(!out.contains("listening on"), qPrintable(out));
}

void TestDemoServer::version()
{
    QProcess p;
    p.start(QStringLiteral(QNL_DEMO_SERVER), {QStringLiteral("--version")});
    QVERIFY(p.waitForFinished(WaitMs));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    // QNL_VERSION is a string literal that the compiler joins to the program name. trimmed() takes
    // away the line end of the output.
    QCOMPARE(QString::fromUtf8(p.readAllStandardOutput()).trimmed(),
             QStringLiteral("qnl-demo-server " QNL_VERSION));
}

void TestDemoServer::loginAsDemo()
{
    LineClient c;
    QVERIFY(c.Connect(Server_.Port));
    QCOMPARE(c.Login("demo", "demo", 3), DemoBurst);
    // The second user account of the shipped file, for reconnecting as another login.
    LineClient d;
    // The first client is still logged in here, so this also shows two accounts served side by
    // side. demo2 has no clock, hence two bots.
    QVERIFY(d.Connect(Server_.Port));
    QCOMPARE(d.Login("demo2", "demo2", 2),
             (QByteArrayList{"send login:", "send password:", "protocols: user, chat", ":)",
                             "USA_echo:", "USA_admin:"}));
}

void TestDemoServer::lineEnds_data()
{
    QTest::addColumn<QByteArray>("end");
    QTest::newRow("CR") << QByteArray("\r");
    QTest::newRow("LF") << QByteArray("\n");
    QTest::newRow("CR LF") << QByteArray("\r\n");
}

void TestDemoServer::lineEnds()
{
    QFETCH(QByteArray, end);
    LineClient c;
    QVERIFY(c.Connect(Server_.Port));
    QCOMPARE(c.Line(), QByteArray("send login:"));
    c.Send("demo" + end);
    QCOMPARE(c.Line(), QByteArray("send password:"));
    // The password and the first chat line go out in one write, so the server has to keep what
    // follows the password until the login is done. With CR LF the LF must be swallowed together
    // with its CR: an empty line at the password prompt counts as an empty password, so a stray LF
    // after the login name would make the login fail.
    c.Send("demo" + end + "USU_echo:x" + end);
    for (const QByteArray& line : DemoBurst.mid(2)) QCOMPARE(c.Line(), line);
    QCOMPARE(c.Line(), QByteArray("BCR_echo:x"));
}

void TestDemoServer::guestHasNoUserProtocol()
{
    LineClient c;
    QVERIFY(c.Connect(Server_.Port));
    QCOMPARE(c.Login("guest", "guest", 1),
             (QByteArrayList{"send login:", "send password:", "protocols: chat", ":)", "USA_echo:"}));
}

void TestDemoServer::loginRefused_data()
{
    QTest::addColumn<QByteArray>("login");
    QTest::addColumn<QByteArray>("password");
    QTest::newRow("wrong password") << QByteArray("demo") << QByteArray("nope");
    // "guest" is a valid password, but of the account guest: it has to belong to the login given.
    QTest::newRow("password of another login") << QByteArray("demo") << QByteArray("guest");
    QTest::newRow("empty password") << QByteArray("demo") << QByteArray();
    // An unknown login is still asked for its password and gets the same refusal as a wrong
    // password, so the answers do not tell which logins exist.
    QTest::newRow("unknown login") << QByteArray("nobody") << QByteArray("demo");
    QTest::newRow("login in other case") << QByteArray("DEMO") << QByteArray("demo");
    // The password is compared byte for byte, blanks included.
    QTest::newRow("password with trailing blank") << QByteArray("demo") << QByteArray("demo ");
}

void TestDemoServer::loginRefused()
{
    QFETCH(QByteArray, login);
    QFETCH(QByteArray, password);
    LineClient c;
    QVERIFY(c.Connect(Server_.Port));
    QCOMPARE(c.Line(), QByteArray("send login:"));
    c.SendLine(login);
    QCOMPARE(c.Line(), QByteArray("send password:"));
    c.SendLine(password);
    QCOMPARE(c.Line(), QByteArray("login failed: wrong login or password"));
    QVERIFY(c.WaitClosed());
    // Nothing may follow the refusal. The wait is expected to run out in full, so it is one second
    // instead of WaitMs.
    QCOMPARE(c.Line(1000), QByteArray("<timeout>"));
}

void TestDemoServer::keepAliveIgnored()
{
    LineClient c;
    QVERIFY(c.Connect(Server_.Port));
    QCOMPARE(c.Line(), QByteArray("send login:"));
    c.SendLine(" ");  // not taken for the login name
    c.SendLine("demo");
    QCOMPARE(c.Line(), QByteArray("send password:"));
    c.SendLine(" ");
    c.SendLine("demo");
    QCOMPARE(c.Line(), QByteArray("protocols: user, chat"));
    // Skips the rest of the burst: ":)" and the three USA lines.
    for (int i = 0; i < 4; ++i) c.Line();
    c.Send(" \r\r\n\t\r");  // a keep-alive, an empty line, a blank line: no answer
    // Had one of the blank lines been answered, that answer would be read below instead of the
    // echo.
    c.SendLine("USU_echo:after");
    QCOMPARE(c.Line(), QByteArray("BCR_echo:after"));
}

void TestDemoServer::chat_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QByteArray>("answer");

    QTest::newRow("echo") << QByteArray("USU_echo:hello\r") << QByteArray("BCR_echo:hello");
    QTest::newRow("blanks kept") << QByteArray("USU_echo:  two  \r") << QByteArray("BCR_echo:  two  ");
    QTest::newRow("text holds : _ ,") << QByteArray("USU_echo:a_b,c:d\r") << QByteArray("BCR_echo:a_b,c:d");
    QTest::newRow("ended by LF") << QByteArray("USU_echo:lf\n") << QByteArray("BCR_echo:lf");
    QTest::newRow("ended by CR LF") << QByteArray("USU_echo:crlf\r\n") << QByteArray("BCR_echo:crlf");
    // The lengths are given because the text holds a NUL, at which a QByteArray made from a plain
    // literal would end. The 15 bytes sent are 9 for "USU_echo:", 5 of text and the CR; the answer
    // has the same 14 without the CR.
    QTest::newRow("bytes above 127, NUL")
        << QByteArray("USU_echo:\x01\xff\xe4\0z\r", 15) << QByteArray("BCR_echo:\x01\xff\xe4\0z", 14);
    QTest::newRow("empty text") << QByteArray("USU_echo:\r") << QByteArray("BCR_echo:");
    QTest::newRow("no colon") << QByteArray("USU_echo\r") << QByteArray("BCR_echo:");
    // Bot names are matched without regard to case, and the answer carries the name as the bot
    // list has it.
    QTest::newRow("bot name in other case") << QByteArray("USU_ECHO:x\r") << QByteArray("BCR_echo:x");
    // The part of the head after a comma is ignored when the bot is looked up.
    QTest::newRow("extra after comma") << QByteArray("USU_echo,7:x\r") << QByteArray("BCR_echo:x");
    // Blanks around the head are dropped, while those in the text after the colon are kept, as the
    // row "blanks kept" shows.
    QTest::newRow("blanks around head") << QByteArray("  USU_echo :x\r") << QByteArray("BCR_echo:x");
    QTest::newRow("unknown bot") << QByteArray("USU_nobody:hi\r") << QByteArray("USE_:no such bot: nobody");
    QTest::newRow("bot of another account")
        << QByteArray("USU_Helper:hi\r") << QByteArray("USE_:no such bot: Helper");
    QTest::newRow("no code") << QByteArray("hello\r")
                             << QByteArray("USE_:not understood; talk to a bot with USU_<bot>:<text>");
    // BCR_ is a code the server sends; coming from a client it is refused like a line without any
    // code.
    QTest::newRow("other code") << QByteArray("BCR_echo:x\r")
                                << QByteArray("USE_:not understood; talk to a bot with USU_<bot>:<text>");
}

void TestDemoServer::chat()
{
    QFETCH(QByteArray, sent);
    QFETCH(QByteArray, answer);
    auto c = Demo();
    QVERIFY(c);
    c->Send(sent);
    QCOMPARE(c->Line(), answer);
    // Nothing more was answered: the next line is the answer to the next chat line.
    c->SendLine("USU_echo:next");
    QCOMPARE(c->Line(), QByteArray("BCR_echo:next"));
}

void TestDemoServer::lineSplitAcrossWrites()
{
    auto c = Demo();
    QVERIFY(c);
    // The cuts fall inside the code, the name and the text, and between a CR and its LF. The LF
    // that opens the fifth piece belongs to the line ended in the fourth, so the server has to
    // remember the CR across two reads.
    const QByteArrayList pieces = {"US", "U_ec", "ho:par", "ts\r", "\nUSU_echo:next\r", "\n"};
    for (const QByteArray& p : pieces) {
        c->Send(p);
        // waitForBytesWritten() returns false when nothing is left to write, which is normal after
        // the flush() in Send(). The second condition tells that case from a real failure.
        QVERIFY(c->Socket.waitForBytesWritten(WaitMs) || c->Socket.bytesToWrite() == 0);
        // The pause gives the server time to read each piece by itself; without it the system
        // could join several into one read and the test would prove less.
        QTest::qWait(20);
    }
    QCOMPARE(c->Line(), QByteArray("BCR_echo:parts"));
    QCOMPARE(c->Line(), QByteArray("BCR_echo:next"));
}

void TestDemoServer::clockSaysTheTime()
{
    auto c = Demo();
    QVERIFY(c);
    c->SendLine("USU_clock:time");
    const QByteArray line = c->Line();
    // Only the form is checked, such as "BCR_clock:2000-01-31 12:00:00", since the value changes
    // from run to run.
    QVERIFY2(QRegularExpression("^BCR_clock:\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$")
                 .match(QString::fromLatin1(line))
                 .hasMatch(),
             line.constData());
}

void TestDemoServer::admin_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArrayList>("lines");

    QTest::newRow("usk") << QByteArray("usk hello, you: a_b") << QByteArrayList{"USK_:hello, you: a_b"};
    // One blank ends the command word and whatever follows is text. Of the two blanks after usk
    // the second is therefore sent, as is the one at the end.
    QTest::newRow("usk keeps blanks") << QByteArray("usk  x ") << QByteArrayList{"USK_: x "};
    QTest::newRow("use") << QByteArray("use it broke") << QByteArrayList{"USE_:it broke"};
    QTest::newRow("usa") << QByteArray("usa Helper") << QByteArrayList{"USA_Helper:"};
    QTest::newRow("usa odd name") << QByteArray("usa a , b") << QByteArrayList{"USA_a , b:"};
    // This changes the bot list of the one connection only: later logins as demo on the same
    // server still get USA_clock in their burst.
    QTest::newRow("usd") << QByteArray("usd clock") << QByteArrayList{"USD_clock:"};
    QTest::newRow("src") << QByteArray("src") << QByteArrayList{"SRC"};
    QTest::newRow("sre") << QByteArray("sre 5,14261,127.0.0.1,demo2,demo2")
                         << QByteArrayList{"SRE_:5,14261,127.0.0.1,demo2,demo2"};
    QTest::newRow("sre fields verbatim")
        << QByteArray("sre  1 , x ,0,,") << QByteArrayList{"SRE_: 1 , x ,0,,"};
    QTest::newRow("sre empty") << QByteArray("sre") << QByteArrayList{"SRE_:"};
    // The text is sent as the whole line, with no code or bot name put before it.
    QTest::newRow("raw") << QByteArray("raw BCM_x,y:z") << QByteArrayList{"BCM_x,y:z"};
    QTest::newRow("command case, leading blanks") << QByteArray("  USK hi") << QByteArrayList{"USK_:hi"};
    QTest::newRow("unknown command") << QByteArray("dance now")
                                     << QByteArrayList{"BCR_admin:unknown command: dance; try help"};
    QTest::newRow("usa without name")
        << QByteArray("usa") << QByteArrayList{"BCR_admin:usage: usa BOT, BOT 1..256 bytes"};
    // The bound is inclusive: 256 bytes pass and the 257 of the next row are refused with the
    // usage line.
    QTest::newRow("usa name at its bound")
        << "usa " + QByteArray(256, 'n') << QByteArrayList{"USA_" + QByteArray(256, 'n') + ":"};
    QTest::newRow("usa name too long")
        << "usa " + QByteArray(257, 'n') << QByteArrayList{"BCR_admin:usage: usa BOT, BOT 1..256 bytes"};
    QTest::newRow("usd name too long")
        << "usd " + QByteArray(257, 'n') << QByteArrayList{"BCR_admin:usage: usd BOT, BOT 1..256 bytes"};
    QTest::newRow("flood without count")
        << QByteArray("flood")
        << QByteArrayList{"BCR_admin:usage: flood N [BYTES], N 1..100000000, BYTES 32..65536"};
    QTest::newRow("flood count zero")
        << QByteArray("flood 0")
        << QByteArrayList{"BCR_admin:usage: flood N [BYTES], N 1..100000000, BYTES 32..65536"};
    // 31 is one below the shortest line allowed. The head of a flood line, "BCR_admin:" with an
    // eight-digit number and a blank, takes 19 bytes and so fits the minimum of 32.
    QTest::newRow("flood lines too short")
        << QByteArray("flood 2 31")
        << QByteArrayList{"BCR_admin:usage: flood N [BYTES], N 1..100000000, BYTES 32..65536"};
    QTest::newRow("nobreak too much")
        << QByteArray("nobreak 4097") << QByteArrayList{"BCR_admin:usage: nobreak MIB, MIB 1..4096"};
    QTest::newRow("flood-bots too many")
        << QByteArray("flood-bots 100001") << QByteArrayList{"BCR_admin:usage: flood-bots N, N 1..100000"};
    // Two lines come back: the confirmation at once and the held line a second later.
    QTest::newRow("later") << QByteArray("later 1 BCM_echo,x:back")
                           << QByteArrayList{"BCR_admin:later: in 1 s", "BCM_echo,x:back"};
    QTest::newRow("later without line")
        << QByteArray("later 5") << QByteArrayList{"BCR_admin:usage: later SECONDS LINE, SECONDS 1..3600"};
    QTest::newRow("later too long")
        << QByteArray("later 3601 x") << QByteArrayList{"BCR_admin:usage: later SECONDS LINE, SECONDS 1..3600"};
    QTest::newRow("churn negative") << QByteArray("churn -1")
                                    << QByteArrayList{"BCR_admin:usage: churn N, N 1..100000000"};
}

void TestDemoServer::admin()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArrayList, lines);
    auto c = Demo();
    QVERIFY(c);
    c->SendLine("USU_admin:" + text);
    // The expected lines are read before the next command is sent. For the "later" row this
    // matters: an echo sent earlier would overtake the line that is held back.
    for (const QByteArray& expected : lines) QCOMPARE(c->Line(), expected);
    c->SendLine("USU_echo:next");
    QCOMPARE(c->Line(), QByteArray("BCR_echo:next"));
}

void TestDemoServer::adminHelp()
{
    auto c = Demo();
    QVERIFY(c);
    c->SendLine("USU_admin:help");
    // The help does not say how many lines it has, so the answer to this echo marks its end.
    c->SendLine("USU_echo:end");
    QByteArrayList commands, lines;
    // A missing line cannot make this loop run on: "<timeout>" lacks the prefix and fails the
    // check.
    for (QByteArray line = c->Line(); line != "BCR_echo:end"; line = c->Line()) {
        QVERIFY2(line.startsWith("BCR_admin:"), line.constData());
        // 10 is the length of "BCR_admin:". The first word after it is the command, and the lists
        // are compared in order, so a new command has to be entered below at the place where the
        // help shows it.
        commands << line.mid(10).split(' ').first();
        lines << line.mid(10);
    }
    QCOMPARE(commands, (QByteArrayList{"help", "usk", "use", "usa", "usd", "src", "sre", "raw", "flood",
                                       "flood-bots", "churn", "nobreak", "later", "close"}));
    // The notices are told as the client's display shows them.
    QVERIFY(lines.contains("usk TEXT - a notice: the display shows \"Server says: TEXT\""));
    QVERIFY(lines.contains("use TEXT - an error notice: the display shows \"Server says ERROR: TEXT\""));
}

// Lines held back are bounded per connection and go with it: a connection that ends while
// they wait leaves the server serving others.
void TestDemoServer::laterBounded()
{
    {
        auto c = Demo();
        QVERIFY(c);
        // An hour is far longer than the test, so none of these lines falls due and the hundred
        // places stay taken.
        for (int i = 0; i < 100; ++i) c->SendLine("USU_admin:later 3600 BCR_echo:x");
        c->SendLine("USU_admin:later 1 BCR_echo:x");
        for (int i = 0; i < 100; ++i) QCOMPARE(c->Line(), QByteArray("BCR_admin:later: in 3600 s"));
        QCOMPARE(c->Line(), QByteArray("BCR_admin:later: 100 lines wait already"));
        // Asked again, to show that the list is still full after the first refusal.
        c->SendLine("USU_admin:later 1 BCR_echo:gone");
        QCOMPARE(c->Line(), QByteArray("BCR_admin:later: 100 lines wait already"));
    }
    // The block above has destroyed the first client and with it the connection. The new one
    // starts with a count of zero, and its line arrives although a hundred others were waiting on
    // the old connection.
    auto c = Demo();
    QVERIFY(c);
    c->SendLine("USU_admin:later 1 BCR_echo:after");
    QCOMPARE(c->Line(), QByteArray("BCR_admin:later: in 1 s"));
    QCOMPARE(c->Line(), QByteArray("BCR_echo:after"));
}

void TestDemoServer::adminChangesTheBotList()
{
    auto c = Demo();
    QVERIFY(c);
    c->SendLine("USU_admin:usa Helper");
    QCOMPARE(c->Line(), QByteArray("USA_Helper:"));
    c->SendLine("USU_helper:hi");  // an added bot repeats what it is told, under its own name
    QCOMPARE(c->Line(), QByteArray("BCR_Helper:hi"));
    // usd finds the bot without regard to case but repeats the name as it was typed. That it
    // really removed clock is seen from the refusal that follows.
    c->SendLine("USU_admin:usd CLOCK");
    QCOMPARE(c->Line(), QByteArray("USD_CLOCK:"));
    c->SendLine("USU_clock:time");
    QCOMPARE(c->Line(), QByteArray("USE_:no such bot: clock"));
    c->SendLine("USU_admin:usa clock");
    QCOMPARE(c->Line(), QByteArray("USA_clock:"));
    c->SendLine("USU_clock:time");
    // Taken back into the list, clock answers with the time again instead of repeating its input
    // as an added bot does. Only the head is compared, because the time varies.
    QVERIFY(c->Line().startsWith("BCR_clock:"));
    c->SendLine("USU_admin:close");
    QVERIFY(c->WaitClosed());
}

void TestDemoServer::flood_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("bytes");  // 0: the default
    QTest::newRow("default lines") << 20000 << 0;
    // 300 lines of 65536 bytes are 19,660,800 bytes, far more than the default row's 20,000 lines
    // of 60 bytes, which make 1,200,000.
    QTest::newRow("long lines") << 300 << 65536;
    QTest::newRow("shortest lines") << 5 << 32;
}

void TestDemoServer::flood()
{
    QFETCH(int, count);
    QFETCH(int, bytes);
    auto c = Demo();
    QVERIFY(c);
    // The command after the flood is answered after the flood's last line.
    c->SendLine("USU_admin:flood " + QByteArray::number(count) +
                (bytes ? " " + QByteArray::number(bytes) : ""));
    c->SendLine("USU_echo:after");
    // 60 is the length of a flood line when no size is given. It counts the line without its CR
    // LF, which Line() has already taken off.
    const int size = bytes ? bytes : 60;
    for (int i = 1; i <= count; ++i) {
        const QByteArray line = c->Line();
        // Lines are numbered from 1 with eight digits, so the first begins "BCR_admin:00000001 ".
        // A lost, doubled or reordered line shows up as a wrong number at once.
        const QByteArray head = "BCR_admin:" + QByteArray::number(i).rightJustified(8, '0') + " ";
        if (line.size() != size || !line.startsWith(head))
            QFAIL(qPrintable(QString("line %1: %2").arg(i).arg(QString::fromLatin1(line.left(40)))));
    }
    QCOMPARE(c->Line(), "BCR_admin:flood done, " + QByteArray::number(count) + " lines");
    QCOMPARE(c->Line(), QByteArray("BCR_echo:after"));
}

void TestDemoServer::floodDoesNotStarveOthers()
{
    auto greedy = Demo();
    QVERIFY(greedy);
    // The greedy client stops reading, so its flood cannot finish while the others are served.
    greedy->Socket.setReadBufferSize(64 * 1024);
    greedy->SendLine("USU_admin:flood 1000000");
    // This echo stays queued behind the flood, since commands of one connection are answered in
    // order; other connections must not have to wait for it.
    greedy->SendLine("USU_echo:after");
    // Makes sure the server has read the flood command before the others log in, otherwise they
    // could be served before the flood even began.
    QVERIFY(Server_.WaitLog("< USU_admin:flood 1000000\n"));
    // Once 64 KiB are waiting in the greedy socket, Qt stops reading from the system and the
    // connection backs up to the server. A million lines of 60 bytes are 60 MB, too much to vanish
    // in the buffers on the way, so the flood is still unfinished during these rounds.
    for (int round = 0; round < 3; ++round) {
        auto other = Demo();
        QVERIFY(other);
        other->SendLine("USU_echo:still here");
        QCOMPARE(other->Line(), QByteArray("BCR_echo:still here"));
    }
    // Abrupt close in the middle of the flood.
    greedy->Socket.abort();
    auto after = Demo();
    QVERIFY(after);
    after->SendLine("USU_echo:x");
    QCOMPARE(after->Line(), QByteArray("BCR_echo:x"));
}

void TestDemoServer::floodBotsAndChurn()
{
    auto c = Demo();
    QVERIFY(c);
    c->SendLine("USU_admin:flood-bots 1000");
    for (int i = 1; i <= 1000; ++i) {
        const QByteArray line = c->Line();
        // Names are padded to five digits, bot00001 to bot01000, so their order by name is also
        // their order by number.
        if (line != "USA_bot" + QByteArray::number(i).rightJustified(5, '0') + ":") QFAIL(line.constData());
    }
    QCOMPARE(c->Line(), QByteArray("BCR_admin:flood-bots done, 1000 bots"));
    c->SendLine("USU_bot00777:hi");
    QCOMPARE(c->Line(), QByteArray("BCR_bot00777:hi"));

    // The online bots in name order: admin, bot00001, ..., clock, echo.
    c->SendLine("USU_admin:churn 5");
    const QByteArrayList churn = {"USD_admin:",    "USA_admin:",    "USD_bot00001:",
                                  "USA_bot00001:", "USD_bot00002:", "BCR_admin:churn done, 5 changes"};
    for (const QByteArray& expected : churn) QCOMPARE(c->Line(), expected);
    c->SendLine("USU_bot00002:x");
    QCOMPARE(c->Line(), QByteArray("USE_:no such bot: bot00002"));
    c->SendLine("USU_bot00001:x");
    QCOMPARE(c->Line(), QByteArray("BCR_bot00001:x"));

    // Walking past the end of the list starts again at its beginning.
    c->SendLine("USU_admin:churn 2006");
    int lines = 0;
    QByteArray line;
    // The limit of 3000 ends the loop should the churn not stop by itself. When it ends normally,
    // line holds the first line that is no change, which is compared below.
    for (line = c->Line(); line.startsWith("US") && lines < 3000; line = c->Line()) ++lines;
    QCOMPARE(lines, 2006);
    QCOMPARE(line, QByteArray("BCR_admin:churn done, 2006 changes"));
    c->SendLine("USU_admin:x");  // admin is still online after an even count
    QCOMPARE(c->Line(), QByteArray("BCR_admin:unknown command: x; try help"));
}

void TestDemoServer::noBreak()
{
    auto c = Demo();
    QVERIFY(c);
    c->SendLine("USU_admin:nobreak 2");
    const QByteArray line = c->Line();
    // The size asked for covers the whole line with its head: 2,097,152 bytes, of which 10 are
    // "BCR_admin:" and 2,097,142 are x.
    QCOMPARE(line.size(), 2 * 1024 * 1024);
    QVERIFY(line.startsWith("BCR_admin:xxx"));
    // The head holds no x itself, so this equality means that everything after it is x.
    QCOMPARE(line.count('x'), line.size() - 10);
    QCOMPARE(c->Line(), QByteArray("BCR_admin:nobreak done, 2 MiB"));
}

void TestDemoServer::longLines_data()
{
    QTest::addColumn<qsizetype>("size");  // of the line, without its break
    QTest::addColumn<bool>("loggedIn");
    // These two rows stand on either side of the bound: 65536 bytes are echoed and 65537 are
    // dropped.
    QTest::newRow("at the bound") << MaxLine << true;
    QTest::newRow("one byte over") << MaxLine + 1 << true;
    QTest::newRow("16 MiB") << qsizetype(16 * 1024 * 1024) << true;
    QTest::newRow("instead of the login name") << qsizetype(4 * 1024 * 1024) << false;
}

void TestDemoServer::longLines()
{
    QFETCH(qsizetype, size);
    QFETCH(bool, loggedIn);
    std::unique_ptr<LineClient> c;
    if (loggedIn) {
        c = Demo();
        QVERIFY(c);
    } else {
        c = std::make_unique<LineClient>();
        QVERIFY(c->Connect(Server_.Port));
        QCOMPARE(c->Line(), QByteArray("send login:"));
    }
    // 9 is the length of "USU_echo:", so the line has exactly size bytes.
    const QByteArray line = "USU_echo:" + QByteArray(size - 9, 'a');
    // Sent in pieces of 1 MiB with no break in between. The server has to recognise an over-long
    // line before its end arrives and still answer it with a single notice.
    for (qsizetype at = 0; at < line.size(); at += 1024 * 1024) c->Send(line.mid(at, 1024 * 1024));
    c->Send("\r");
    if (!loggedIn) {
        // The over-long line was dropped, not taken for the login name.
        c->SendLine("demo");
        // No notice about the dropped line comes before the login: the next thing sent is the
        // password prompt.
        QCOMPARE(c->Line(), QByteArray("send password:"));
        c->SendLine("demo");
        // Skips the protocols line, ":)" and the three bots.
        for (int i = 0; i < 5; ++i) c->Line();
    } else if (size <= MaxLine) {
        QCOMPARE(c->Line(), "BCR_echo:" + line.mid(9));
    } else {
        QCOMPARE(c->Line(), QByteArray("USE_:line longer than 65536 bytes dropped"));
    }
    // Shows that the CR after the long line ended it and that the next line is read from its start
    // again.
    c->SendLine("USU_echo:after");
    QCOMPARE(c->Line(), QByteArray("BCR_echo:after"));
}

void TestDemoServer::badInputNeverKillsIt()
{
    QByteArray noise(256 * 1024, '\0');
    // The constant start value gives the same noise in every run, so a failure can be repeated.
    // The arithmetic is unsigned and wraps around by definition. The top byte is used because the
    // low bits of such a generator repeat after a short cycle.
    quint32 x = 12345;
    for (char& b : noise) {
        x = x * 1103515245u + 12345u;
        b = static_cast<char>(x >> 24);
    }
    {
        LineClient early;  // noise instead of a login
        QVERIFY(early.Connect(Server_.Port));
        early.Send(noise);
        early.Socket.waitForBytesWritten(WaitMs);
        early.Socket.abort();
    }
    {
        auto late = Demo();  // noise after the login, then an abrupt close
        QVERIFY(late);
        late->Send(noise);
        // The leading CR ends whatever unfinished line the noise left behind, so the echo command
        // starts a line of its own.
        late->Send("\rUSU_echo:ok\r");
        // The noise contains line ends and draws an unknown number of answers, so the test looks
        // for the echo anywhere in Buffer instead of reading line by line.
        QVERIFY(QTest::qWaitFor([&] { return late->HasLine() && late->Buffer.contains("BCR_echo:ok\r\n"); },
                                WaitMs));
        late->Send(noise.left(1000));
        late->Socket.abort();
    }
    {
        LineClient half;  // closed in the middle of a line
        QVERIFY(half.Connect(Server_.Port));
        half.Send("dem");
        // Unlike abort(), this sends what is still queued before closing, so the server does
        // receive "dem" and then the end of the connection.
        half.Socket.disconnectFromHost();
        QVERIFY(half.WaitClosed());
    }
    QVERIFY(Server_.Running());
    auto c = Demo();
    QVERIFY(c);
    c->SendLine("USU_echo:alive");
    QCOMPARE(c->Line(), QByteArray("BCR_echo:alive"));
}

void TestDemoServer::manyClientsAtOnce()
{
    constexpr int Count = 200;
    std::vector<std::unique_ptr<LineClient>> clients;
    for (int i = 0; i < Count; ++i) {
        clients.push_back(std::make_unique<LineClient>());
        // Does not wait, so the 200 connections are opened together; they complete while all()
        // runs the event loop.
        clients.back()->Socket.connectToHost(QHostAddress::LocalHost, Server_.Port);
    }
    auto all = [&](const QByteArray& Needle) {
        // True once every client has received the needle. No line is consumed until the end of the
        // test, so Buffer holds everything since the connect, and each needle has to be a text
        // that did not occur in an earlier step.
        return QTest::qWaitFor(
            [&] {
                for (auto& c : clients)
                    if (!(c->HasLine() && c->Buffer.contains(Needle))) return false;
                return true;
            },
            60000);
    };
    QVERIFY(all("send login:\r\n"));
    for (auto& c : clients) c->SendLine("demo");
    QVERIFY(all("send password:\r\n"));
    for (auto& c : clients) c->SendLine("demo");
    // USA_admin is the last line of the burst, so after it each login is complete.
    QVERIFY(all("USA_admin:\r\n"));
    for (int i = 0; i < Count; ++i) clients[i]->SendLine("USU_echo:client " + QByteArray::number(i));
    QVERIFY(all("BCR_echo:client "));
    for (int i = 0; i < Count; ++i) {
        // Skips the seven lines that were only searched for so far. The echo after them must carry
        // the client's own number, which shows that no answer went to a wrong connection.
        for (int l = 0; l < DemoBurst.size(); ++l) clients[i]->Line();
        QCOMPARE(clients[i]->Line(), "BCR_echo:client " + QByteArray::number(i));
    }
}

// Near its limit of open files the server stops accepting, says so once, and serves again as
// soon as connections go away, the ones that waited in the backlog first.
void TestDemoServer::keepsAcceptingWithoutDescriptors()
{
    constexpr int Limit = 64;  // room for 32 connections besides the server's reserve
    // More than the 32 that find room, so about 18 are left waiting.
    constexpr int Count = 50;
    DemoServerProcess server;
    QVERIFY2(server.Start({}, Limit), server.Out.constData());
    std::vector<std::unique_ptr<LineClient>> clients;
    for (int i = 0; i < Count; ++i) {
        clients.push_back(std::make_unique<LineClient>());
        // The system completes these connections before the server accepts them, so a waiting
        // client looks connected. Only the greeting tells whether it is being served.
        clients.back()->Socket.connectToHost(QHostAddress::LocalHost, server.Port);
    }
    QVERIFY2(server.WaitLog("accepting paused: "), server.Out.right(300).constData());
    // startsWith() is right here because nothing has been read from these clients: the prompt is
    // still the first thing in Buffer.
    auto greeted = [](LineClient& C) { return C.HasLine() && C.Buffer.startsWith("send login:\r\n"); };
    // Lets the greetings of accepted connections arrive before the clients are sorted into served
    // and waiting.
    QTest::qWait(500);
    std::vector<std::unique_ptr<LineClient>> waiting;
    int served = 0;
    // Moving a waiting client out leaves a null pointer in clients. The vector is not walked
    // again, only cleared, which then ends just the connections that were served.
    for (auto& c : clients) {
        if (greeted(*c))
            ++served;
        else
            waiting.push_back(std::move(c));
    }
    QVERIFY2(served > 0 && served < Count, qPrintable(QString::number(served)));
    // The pause is logged a single time although many connections are waiting, so a full server
    // does not fill its log.
    QCOMPARE(server.Out.count("accepting paused: "), 1);
    clients.clear();  // the served ones go away

    QVERIFY2(
        QTest::qWaitFor(
            [&] { return std::all_of(waiting.begin(), waiting.end(), [&](auto& c) { return greeted(*c); }); },
            WaitMs),
        server.Out.right(2000).constData());
    QVERIFY(server.Out.contains("accepting again: "));
    waiting.clear();

    // A client that connects after the pause is served as usual.
    LineClient c;
    QVERIFY(c.Connect(server.Port));
    QCOMPARE(c.Login("demo", "demo", 3), DemoBurst);
    c.SendLine("USU_echo:still serving");
    QCOMPARE(c.Line(), QByteArray("BCR_echo:still serving"));
    QVERIFY(server.Stop());
}

void TestDemoServer::botListBounded()
{
    auto c = Demo();
    QVERIFY(c);
    // With the account's three, the list is full after this many.
    c->SendLine("USU_admin:flood-bots 99998");
    QCOMPARE(c->Line(), QByteArray("BCR_admin:flood-bots: room for 99997 more bots (at most 100000 online)"));
    c->SendLine("USU_admin:flood-bots 99997");
    for (QByteArray line = c->Line(); !line.startsWith("BCR_admin:flood-bots done"); line = c->Line())
        QVERIFY2(line.startsWith("USA_bot"), line.constData());
    c->SendLine("USU_admin:usa one too many");
    QCOMPARE(c->Line(), QByteArray("BCR_admin:usa: 100000 bots online, no room for more"));
    c->SendLine("USU_admin:usa ECHO");  // already online: nothing is added
    QCOMPARE(c->Line(), QByteArray("USA_ECHO:"));
    // One bot less makes room for one more, and the usa after it is accepted.
    c->SendLine("USU_admin:usd bot00001");
    QCOMPARE(c->Line(), QByteArray("USD_bot00001:"));
    c->SendLine("USU_admin:usa one more");
    QCOMPARE(c->Line(), QByteArray("USA_one more:"));
    // A bot name may hold a blank, and it is found without regard to case like any other.
    c->SendLine("USU_one MORE:hi");
    QCOMPARE(c->Line(), QByteArray("BCR_one more:hi"));
}

// 5,000 names of 65,000 bytes each are refused without being kept, and what the session
// held goes with it.
void TestDemoServer::longBotNamesCostNoMemory()
{
    // A server of its own, so that the figure taken before does not include memory left by other
    // tests.
    DemoServerProcess server;
    // Under AddressSanitizer freed memory waits in a quarantine before it is reused.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The settings are added behind those already in the environment, which stay in force.
    env.insert("ASAN_OPTIONS",
               env.value("ASAN_OPTIONS") + ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0");
    server.Proc.setProcessEnvironment(env);
    QVERIFY(server.Start());
    const qint64 before = server.RssKiB();
    {
        LineClient c;
        QVERIFY(c.Connect(server.Port));
        QCOMPARE(c.Login("demo", "demo", 3), DemoBurst);
        for (int i = 0; i < 5000; ++i) {
            // Five digits and 64,995 letters make a name of 65,000 bytes. With "USU_admin:usa "
            // the line has 65,014 bytes, below the 65536 a line may have, so it is refused for the
            // name and not dropped as too long.
            c.SendLine("USU_admin:usa " + QByteArray::number(i).rightJustified(5, '0') +
                       QByteArray(64995, 'n'));
            // The answers are read after every hundred lines, about 6.5 MB, so that neither side
            // piles up a long queue, which would blur the memory figure.
            if (i % 100 == 99) {
                for (int k = 0; k < 100; ++k)
                    QCOMPARE(c.Line(), QByteArray("BCR_admin:usage: usa BOT, BOT 1..256 bytes"));
            }
        }
        c.SendLine("USU_admin:flood-bots 1000");
        // 1000 bots and the closing line. Names of ordinary length are still added after all the
        // refusals.
        for (int i = 0; i < 1001; ++i) c.Line();
        const qint64 during = server.RssKiB();
        // Names that were kept would add up to 5000 * 65,000 = 325 MB, about twenty times the 16
        // MiB allowed here.
        QVERIFY2(during - before < 16 * 1024,
                 qPrintable(QString("%1 KiB -> %2 KiB").arg(before).arg(during)));
        c.Socket.disconnectFromHost();
        QVERIFY(c.WaitClosed());
    }
    QVERIFY(server.WaitLog("closed by client"));
    QVERIFY(server.Stop());
}

void TestDemoServer::logBounded_data()
{
    QTest::addColumn<QByteArray>("line");    // sent again and again, "#" replaced by a count
    QTest::addColumn<double>("maxPerLine");  // log bytes per line received, at most

    // Blank and repeated lines cost the log nothing but a count.
    QTest::newRow("blank lines") << QByteArray(" \r") << 0.01;
    // One byte per line gives 1,000,000 lines, so at 0.01 the log may grow by 10,000 bytes. A
    // single log character for each line would already be a hundred times too much.
    QTest::newRow("empty lines") << QByteArray("\r") << 0.01;
    QTest::newRow("blank and empty in turn") << QByteArray(" \r\r") << 0.01;
    QTest::newRow("blanks and tabs, ended by LF") << QByteArray(" \t \n") << 0.01;
    // These lines are 210 bytes long, so 4762 of them are sent, and the limit leaves 47 bytes
    // besides the allowance. This holds only if a run of equal lines is logged once with a count.
    QTest::newRow("backslashes, all alike") << "USU_echo:" + QByteArray(200, '\\') + "\r" << 0.01;
    // Any other line is shown once, cut at a fixed length; each is answered, so a client
    // that does not read what it is sent cannot make the log grow.
    QTest::newRow("backslashes, each different") << "USU_echo:#" + QByteArray(200, '\\') + "\r" << 250.0;
    // About 17 such lines make up 1 MB. A backslash takes four characters in the log, so an uncut
    // line would need 240,000 where 250 are allowed.
    QTest::newRow("long lines of backslashes") << "USU_echo:#" + QByteArray(60000, '\\') + "\r" << 250.0;
    QTest::newRow("control bytes, each different") << "#" + QByteArray(100, '\x01') + "\r" << 250.0;
}

// What the log grows by for what a client sends, about 1 MB of each kind of line.
void TestDemoServer::logBounded()
{
    QFETCH(QByteArray, line);
    QFETCH(double, maxPerLine);
    auto c = Demo();
    QVERIFY(c);
    QVERIFY(Server_.WaitLog(" login demo ok, 3 bots\n"));
    const qsizetype before = Server_.Out.size();
    qint64 sent = 0, lines = 0;
    QByteArray chunk;
    for (; sent < 1'000'000; ++lines) {
        QByteArray l = line;
        // Puts the running number in place of "#", which makes each line differ from the one
        // before. Rows without "#" are sent unchanged and form one long run.
        l.replace("#", QByteArray::number(lines));
        chunk += l;
        sent += l.size();
        // Lines are sent in blocks of about 64 KiB, since one write for each of up to a million
        // short lines would be slow.
        if (chunk.size() > 64 * 1024) {
            c->Send(chunk);
            chunk.clear();
            c->HasLine();  // read the answers as they come
        }
    }
    // The row's name in the closing line makes its log entry belong to this row alone, although
    // the rows share one log.
    c->Send(chunk + "USU_echo:end of " + QTest::currentDataTag() + "\r");
    QVERIFY(QTest::qWaitFor([&] { return c->HasLine() && c->Buffer.contains("BCR_echo:end of "); }, WaitMs));
    // The log is written in the order of the lines, so once the closing line is there, whatever
    // the others cost is included in the size.
    QVERIFY(Server_.WaitLog(QByteArray("< USU_echo:end of ") + QTest::currentDataTag() + "\n"));
    // Besides what each line may cost: the first of a run, the count of its repeats, the end.
    const qsizetype grown = Server_.Out.size() - before - 512;
    QVERIFY2(
        grown <= maxPerLine * double(lines),
        qPrintable(QString("%1 lines, %2 bytes received; the log grew %3").arg(lines).arg(sent).arg(grown)));
}

void TestDemoServer::logCutsLongLines()
{
    auto c = Demo();
    QVERIFY(c);
    // Three equal lines: the first is shown cut and the other two become a count.
    c->SendLine("USU_echo:" + QByteArray(1000, '\\'));
    c->SendLine("USU_echo:" + QByteArray(1000, '\\'));
    c->SendLine("USU_echo:" + QByteArray(1000, '\\'));
    c->SendLine(" ");
    c->SendLine("USU_echo:after");
    // The cut concerns the log only: each answer has all 9 + 1000 bytes.
    for (int i = 0; i < 3; ++i) QCOMPARE(c->Line().size(), 1009);
    QCOMPARE(c->Line(), QByteArray("BCR_echo:after"));
    QVERIFY(Server_.WaitLog("< USU_echo:after\n"));
    // 9 + 47 * 4 characters shown; the count says what was left out.
    const QByteArray shown = " < USU_echo:" + QByteArray("\\x5c").repeated(47) + "... (953 more bytes)\n";
    // Searched from the end, because the log also holds the output of earlier tests.
    const qsizetype at = Server_.Out.lastIndexOf(shown);
    QVERIFY2(at >= 0, Server_.Out.right(1000).constData());
    // The connection's number stands at the start of its log line. The search goes back from the
    // hit to the preceding line end and takes the first word, such as "#12".
    const QByteArray id = Server_.Out.mid(Server_.Out.lastIndexOf('\n', at) + 1).split(' ').first();
    // The count of repeats is written when a different line ends the run, so it comes before the
    // keep-alive and not right after the second line.
    QVERIFY2(Server_.Out.mid(at).contains(shown + id + " (the same line 2 more times)\n" + id +
                                          " keep-alive\n" + id + " < USU_echo:after\n"),
             Server_.Out.right(1000).constData());
}

void TestDemoServer::passwordsNeverPrinted()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("accounts.ini");
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The three accounts cover an ordinary password, one with neither protocols nor bots, and
        // one whose password equals its login.
        f.write("[alice]\npassword = Sesame-4711\nprotocols = user\nbots = admin\n"
                "[bare]\npassword = b\nprotocols =\nbots =\n"
                "[same]\npassword = same\nprotocols = user\nbots =\n");
    }
    DemoServerProcess server;
    // A fresh server numbers its connections from 1. In the order of this test the failed login is
    // #1, alice #2, bare #3 and same #4, and the log lines checked at the end rely on that.
    QVERIFY2(server.Start({"--accounts", path}), server.Out.constData());
    QVERIFY(server.WaitLog("\naccounts " + path.toUtf8() + ": 3 logins\n"));
    {
        LineClient wrong;
        QVERIFY(wrong.Connect(server.Port));
        QCOMPARE(wrong.Line(), QByteArray("send login:"));
        wrong.SendLine("alice");
        QCOMPARE(wrong.Line(), QByteArray("send password:"));
        wrong.SendLine("Guessed-0815");
        // Waiting for the close keeps the entries of #1 together, ahead of those of the next
        // connection.
        QVERIFY(wrong.WaitClosed());
    }
    LineClient c;
    QVERIFY(c.Connect(server.Port));
    QCOMPARE(c.Login("alice", "Sesame-4711", 1).last(), QByteArray("USA_admin:"));
    // The client gets the line whole, while in the log the fifth field, Bobs-Secret, is masked and
    // the field after it stays readable.
    c.SendLine("USU_admin:sre 1,2,host,bob,Bobs-Secret,tail");
    QCOMPARE(c.Line(), QByteArray("SRE_:1,2,host,bob,Bobs-Secret,tail"));
    // The mask also covers an SRE_ line that is sent by way of raw.
    c.SendLine("USU_admin:raw SRE_:0,0,0,carol,Carols-Secret");
    QCOMPARE(c.Line(), QByteArray("SRE_:0,0,0,carol,Carols-Secret"));
    {
        // Empty protocols: no protocols line at all; no bots.
        LineClient bare;
        QVERIFY(bare.Connect(server.Port));
        QCOMPARE(bare.Login("bare", "b", 0), (QByteArrayList{"send login:", "send password:", ":)"}));
        bare.SendLine("USU_echo:x");
        QCOMPARE(bare.Line(), QByteArray("USE_:no such bot: echo"));
    }
    {
        // A password equal to the login: shown masked, never as a repeat of the login line.
        LineClient same;
        QVERIFY(same.Connect(server.Port));
        QCOMPARE(same.Login("same", "same", 0).last(), QByteArray(":)"));
        // After the login the same word is an ordinary line and is logged as typed. Only the
        // answer to the password prompt is masked.
        same.SendLine("same");
        QCOMPARE(same.Line(), QByteArray("USE_:not understood; talk to a bot with USU_<bot>:<text>"));
    }
    // The server is stopped before its log is examined, so the entries written at the end are
    // there too.
    QVERIFY(server.Stop());

    const QByteArray out = server.Out;
    // The repeat count looks at what was received, not at what was shown: the masked password lies
    // between the two lines "same", and neither may be reported as a repeat.
    QVERIFY2(out.contains("#4 < same\n#4 < ****\n#4 login same ok, 0 bots\n#4 < same\n"), out.constData());
    QVERIFY2(!out.contains("the same line"), out.constData());
    for (const char* secret : {"Sesame-4711", "Guessed-0815", "Bobs-Secret", "Carols-Secret"})
        QVERIFY2(!out.contains(secret), out.constData());
    QVERIFY2(out.contains("#1 < alice\n#1 < ****\n#1 login failed: alice\n"), out.constData());
    QVERIFY2(out.contains("\n#1 closed by server\n"), out.constData());
    QVERIFY2(out.contains("#2 < ****\n#2 login alice ok, 1 bots\n"), out.constData());
    QVERIFY2(out.contains("#2 < USU_admin:sre 1,2,host,bob,****,tail\n"), out.constData());
    QVERIFY2(out.contains("#2 < USU_admin:raw SRE_:0,0,0,carol,****\n"), out.constData());
}

void TestDemoServer::stopsCleanly_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("SIGTERM") << int(SIGTERM) << QByteArray("SIGTERM");
    QTest::newRow("SIGINT") << int(SIGINT) << QByteArray("SIGINT");
}

void TestDemoServer::stopsCleanly()
{
    QFETCH(int, signal);
    QFETCH(QByteArray, name);
    DemoServerProcess server;
    QVERIFY(server.Start());
    LineClient c;
    QVERIFY(c.Connect(server.Port));
    // Reading the prompt makes sure the server has accepted the connection before the signal
    // comes; otherwise the log might not say "1 open".
    QCOMPARE(c.Line(), QByteArray("send login:"));
    QVERIFY(server.Stop(signal));
    // The signal is named first and then the open connection is closed from the server's side, in
    // that order and with nothing in between.
    QVERIFY2(server.Out.contains("\nstopping on " + name + ", 1 open\n#1 closed by server\n"),
             server.Out.constData());
    QVERIFY(c.WaitClosed());
}

// The TLS port serves what the plain one does: the login, the bots, a flood of long lines;
// a client that stops reading holds the server's memory no more than over plain TCP.
void TestDemoServer::tlsPort_data()
{
    QTest::addColumn<bool>("tls");
    QTest::newRow("plain port") << false;
    QTest::newRow("TLS port") << true;
}

void TestDemoServer::tlsPort()
{
    QFETCH(bool, tls);
    TlsFixtures fx;
    // Without usable certificates there is nothing to test, so the row is skipped and not failed.
    if (!fx.Make()) QSKIP(qPrintable("openssl could not make the test certificates: " + fx.Problem));
    DemoServerProcess server;
    // Port 0 lets the system choose a free one, and the log line that follows is where the test
    // learns which it was. The plain port stays open beside it, so both rows run against the same
    // setup.
    QVERIFY2(server.Start({QStringLiteral("--tls-port"), QStringLiteral("0"), QStringLiteral("--cert"),
                           fx.Path(QStringLiteral("good"), ".pem"), QStringLiteral("--key"),
                           fx.Path(QStringLiteral("good"), ".key")}),
             server.Out.constData());
    QVERIFY(server.WaitLog("listening (TLS) on 127.0.0.1:"));
    const QByteArray out = server.Out;
    // 29 is the length of the text searched for, so at stands on the first digit of the port and
    // the line end closes the number. If no number can be read, toUInt() gives 0, which the check
    // below catches.
    const qsizetype at = out.indexOf("listening (TLS) on 127.0.0.1:") + 29;
    const quint16 tlsPort = static_cast<quint16>(out.mid(at, out.indexOf('\n', at) - at).toUInt());
    QVERIFY(tlsPort != 0);

    LineClient c;
    QVERIFY(tls ? c.ConnectTls(tlsPort, fx.Certificate(QStringLiteral("ca"))) : c.Connect(server.Port));
    QCOMPARE(c.Login("demo", "demo", 3), DemoBurst);
    // 200 lines of 61,440 bytes are about 12 MB, each line staying below the 65536 a flood line
    // may have.
    constexpr int Lines = 200, Bytes = 61440;
    c.SendLine("USU_admin:flood " + QByteArray::number(Lines) + " " + QByteArray::number(Bytes));
    for (int i = 1; i <= Lines; ++i) QCOMPARE(c.Line().size(), qsizetype(Bytes));
    QCOMPARE(c.Line(), "BCR_admin:flood done, " + QByteArray::number(Lines) + " lines");

    // A client that stops reading: the server sends up to its high-water mark and waits.
    const qint64 before = server.RssKiB();
    c.Socket.setReadBufferSize(64 * 1024);
    // About 6 TB in all, so this flood cannot end during the test. The small read buffer set above
    // makes the client stop taking data early on.
    c.SendLine("USU_admin:flood 100000000 " + QByteArray::number(Bytes));
    QVERIFY(server.WaitLog("< USU_admin:flood 100000000"));
    // Gives a server that does not hold back enough time to grow visibly.
    QTest::qWait(2000);
    auto other = std::make_unique<LineClient>();
    QVERIFY(tls ? other->ConnectTls(tlsPort, fx.Certificate(QStringLiteral("ca")))
                : other->Connect(server.Port));
    QCOMPARE(other->Login("demo", "demo", 3), DemoBurst);  // and it still answers others
    constexpr qint64 MaxGrowthKiB = 64 * 1024;
    // The bound is 64 MiB, and it is measured while the flood is still held up and a second client
    // is logged in.
    QVERIFY2(server.RssKiB() - before < MaxGrowthKiB, qPrintable(QString::number(server.RssKiB() - before)));
    QVERIFY(server.Stop());
}

// Supplies a main() with a QCoreApplication: the sockets and the qWaitFor() calls need its event
// loop, but no display is required.
QTEST_GUILESS_MAIN(TestDemoServer)
#include "tst_DemoServer.moc"
