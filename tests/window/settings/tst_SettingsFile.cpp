// SPDX-License-Identifier: MIT
// The settings file as data (TqnSettings), with no window: what a load takes from the file's
// text, what a save writes back, and how a save shares [TrustedKeys] with other programs on the
// same file (a second client, the command line's --forget-key).
#include "EncryptIt.h"
#include "IniFile.h"
#include "TestFiles.h"
#include "qnSettings.h"
#include "qnlSettingsKey.h"

#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <string>

Q_DECLARE_METATYPE(std::string)

namespace {

std::string Scrambled(const std::string& Password)
{
    return EncryptToHex(Password, qnlSettingsKey::StartKey, qnlSettingsKey::Multiplier,
                        qnlSettingsKey::Increment);
}

// The frame of a window of the form's size that is not shown yet, at Left, Top.
TqnSettings::TFrame Unshown(int32_t Left, int32_t Top) { return {Left, Top, 461, 331, false, true}; }

// "+host:port=pin" trusts, "-host:port" forgets.
void Change(qnTrustedKeys::TChanges& Changes, const QString& Op)
{
    const std::string text = Op.mid(1).toStdString();
    if (Op.startsWith('+')) {
        const size_t eq = text.find('=');
        Changes.Trust(text.substr(0, eq), text.substr(eq + 1));
    } else {
        Changes.Forget(text);
    }
}

}  // namespace

class TestSettingsFile : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void load_data();
    void load();
    void unreadableFileIsNeverWritten();
    void trustedKeysOfOtherPrograms_data();
    void trustedKeysOfOtherPrograms();

private:
    std::unique_ptr<QTemporaryDir> Tmp;
    QString Path;
    std::string P() const { return Path.toStdString(); }
};

void TestSettingsFile::init()
{
    Tmp = std::make_unique<QTemporaryDir>();
    QVERIFY(Tmp->isValid());
    Path = Tmp->filePath("qnlClientU.ini");
}

void TestSettingsFile::cleanup() { Tmp.reset(); }

// What a load takes from the file's text; a save right after writes the same values back, the
// password scrambled. (The window keeps the place on its screen: the window's tests.)
void TestSettingsFile::load_data()
{
    QTest::addColumn<std::string>("content");
    QTest::addColumn<QPoint>("place");
    QTest::addColumn<int>("heartBeat");
    QTest::addColumn<std::string>("login");
    QTest::addColumn<std::string>("password");
    QTest::addColumn<std::string>("host");
    QTest::addColumn<int>("port");

    const auto client = [](const std::string& keys) { return "[Client]\n" + keys; };
    const auto wnd = [](const std::string& value) { return "[Parameters]\nwndMain=" + value + "\n"; };
    const std::string none;

    QTest::newRow("place far off the screen, as the file has it")
        << wnd("5000,5000,461,331") << QPoint(5000, 5000) << 10 << none << none << none << 0;
    QTest::newRow("negative place") << wnd("-50,-7,461,331") << QPoint(0, 0) << 10 << none << none << none
                                    << 0;
    QTest::newRow("one field") << wnd("300") << QPoint(300, 0) << 10 << none << none << none << 0;
    QTest::newRow("empty wndMain") << wnd("") << QPoint(0, 0) << 10 << none << none << none << 0;
    QTest::newRow("blanks in wndMain")
        << wnd(" 40 , 50 , 1 , 1 ") << QPoint(40, 50) << 10 << none << none << none << 0;
    QTest::newRow("field not a number")
        << wnd("left,60,1,1") << QPoint(0, 60) << 10 << none << none << none << 0;
    QTest::newRow("HeartBeat below 10")
        << client("HeartBeat=9\n") << QPoint(0, 0) << 10 << none << none << none << 0;
    QTest::newRow("HeartBeat 0") << client("HeartBeat=0\n") << QPoint(0, 0) << 10 << none << none << none
                                 << 0;
    QTest::newRow("HeartBeat negative")
        << client("HeartBeat=-100\n") << QPoint(0, 0) << 10 << none << none << none << 0;
    QTest::newRow("HeartBeat not a number")
        << client("HeartBeat=fast\n") << QPoint(0, 0) << 10 << none << none << none << 0;
    QTest::newRow("HeartBeat at the upper bound")
        << client("HeartBeat=1000\n") << QPoint(0, 0) << 1000 << none << none << none << 0;
    QTest::newRow("HeartBeat just above")
        << client("HeartBeat=1001\n") << QPoint(0, 0) << 1000 << none << none << none << 0;
    QTest::newRow("HeartBeat of 24 days")
        << client("HeartBeat=2147483647\n") << QPoint(0, 0) << 1000 << none << none << none << 0;
    QTest::newRow("HeartBeat in hex")
        << client("HeartBeat=$20\n") << QPoint(0, 0) << 32 << none << none << none << 0;
    QTest::newRow("question mark alone")
        << client("Password=?\n") << QPoint(0, 0) << 10 << none << none << none << 0;
    QTest::newRow("scrambled password of odd length")
        << client("Password=" + Scrambled("pw") + "7\n") << QPoint(0, 0) << 10 << none << std::string("pw")
        << none << 0;
    QTest::newRow("scrambled password in lower case")
        << client("Password=" + QByteArray::fromStdString(Scrambled("pw")).toLower().toStdString() + "\n")
        << QPoint(0, 0) << 10 << none << std::string("pw") << none << 0;
    QTest::newRow("login with blanks")
        << client("Login=  me too  \n") << QPoint(0, 0) << 10 << std::string("me too") << none << none << 0;
    QTest::newRow("port not a number")
        << client("Port=4000x\n") << QPoint(0, 0) << 10 << none << none << none << 0;
    QTest::newRow("negative port kept")
        << client("Port=-1\n") << QPoint(0, 0) << 10 << none << none << none << -1;
    QTest::newRow("names in other letter case")
        << std::string("[CLIENT]\nhost=h\nPORT=7\n[parameters]\nWNDMAIN=20,30\n") << QPoint(20, 30) << 10
        << none << none << std::string("h") << 7;
}

void TestSettingsFile::load()
{
    QFETCH(std::string, content);
    QFETCH(QPoint, place);
    QFETCH(int, heartBeat);
    QFETCH(std::string, login);
    QFETCH(std::string, password);
    QFETCH(std::string, host);
    QFETCH(int, port);

    WriteFile(Path, content);
    TqnSettings s;
    QVERIFY(s.Load(P()));
    QCOMPARE(QPoint(s.Left, s.Top), place);
    QCOMPARE(s.HeartBeat, heartBeat);
    QCOMPARE(s.Login, login);
    QCOMPARE(s.Password, password);
    QCOMPARE(s.Host, host);
    QCOMPARE(s.Port, port);

    s.Save(P(), Unshown(s.Left, s.Top));
    const TIniFile ini(P());
    QCOMPARE(ini.ReadString("Parameters", "wndMain", "?"),
             QStringLiteral("%1,%2,461,331").arg(place.x()).arg(place.y()).toStdString());
    QCOMPARE(ini.ReadInteger("Client", "HeartBeat", -1), heartBeat);
    QCOMPARE(ini.ReadString("Client", "Login", "?"), login);
    QCOMPARE(ini.ReadString("Client", "Password", "?"), Scrambled(password));
    QCOMPARE(ini.ReadString("Client", "Host", "?"), host);
    QCOMPARE(ini.ReadInteger("Client", "Port", -99), port);
    if (!password.empty()) QVERIFY(ReadFile(Path).find(password) == std::string::npos);
}

// A file that cannot be taken as settings: the defaults, the reason, and no save of these
// settings touches it, also once it could be read.
void TestSettingsFile::unreadableFileIsNeverWritten()
{
    const std::string content("[Client]\nHost=h\n\0tail", 21);
    WriteFile(Path, content);
    TqnSettings s;
    QVERIFY(!s.Load(P()));
    QCOMPARE(s.Problem(), std::string("it holds a NUL byte, so it is not a text file"));
    QVERIFY(s.KeepsFile());
    QCOMPARE(s.Host, std::string());
    s.Host = "typed.example";
    s.Save(P(), Unshown(0, 0));
    QCOMPARE(ReadFile(Path), content);
    WriteFile(Path, "[Client]\nHost=h\n");
    QVERIFY(s.Load(P()));
    s.Save(P(), Unshown(0, 0));
    QCOMPARE(ReadFile(Path), std::string("[Client]\nHost=h\n"));
}

// Two programs on one file: these settings (a client's run) change [TrustedKeys], save, another
// program saves its own changes, then these settings save again (the close). Each save applies
// only what its own run changed since its last save to the section as the file holds it then.
void TestSettingsFile::trustedKeysOfOtherPrograms_data()
{
    QTest::addColumn<QString>("section");     // [TrustedKeys] at the start
    QTest::addColumn<QStringList>("mine");    // this run's changes before its first save
    QTest::addColumn<QStringList>("theirs");  // the other program's, saved between
    QTest::addColumn<QStringList>("after");   // the section after the close

    QTest::newRow("trusted here, forgotten there: stays forgotten")
        << "" << QStringList{"+a:1=sha256/A"} << QStringList{"-a:1"} << QStringList{};
    QTest::newRow("trusted there: kept by the close")
        << "" << QStringList{} << QStringList{"+b:2=sha256/B"} << QStringList{"b:2=sha256/B"};
    QTest::newRow("forgotten here, another trusted there: both stay")
        << "a:1=sha256/A\n"
        << QStringList{"-a:1"} << QStringList{"+b:2=sha256/B"} << QStringList{"b:2=sha256/B"};
    QTest::newRow("trusted here, another key for it trusted there: theirs is the later")
        << "" << QStringList{"+a:1=sha256/A"} << QStringList{"+a:1=sha256/C"} << QStringList{"a:1=sha256/C"};
    QTest::newRow("trusted then forgotten in one run: not written")
        << "" << QStringList{"+a:1=sha256/A", "-a:1"} << QStringList{} << QStringList{};
    QTest::newRow("forgotten then trusted in one run: pinned")
        << "a:1=sha256/A\n"
        << QStringList{"-a:1", "+a:1=sha256/B"} << QStringList{} << QStringList{"a:1=sha256/B"};
    QTest::newRow("forgotten: every spelling of it goes, the rest stays")
        << "a:1=sha256/A\nA:1=sha256/B\nc:3=sha256/C\n"
        << QStringList{"-a:1"} << QStringList{} << QStringList{"c:3=sha256/C"};
}

void TestSettingsFile::trustedKeysOfOtherPrograms()
{
    QFETCH(QString, section);
    QFETCH(QStringList, mine);
    QFETCH(QStringList, theirs);
    QFETCH(QStringList, after);

    WriteFile(Path, "[TrustedKeys]\n" + section.toStdString());
    TqnSettings run;
    QVERIFY(run.Load(P()));
    for (const QString& op : mine) Change(run.KeyChanges, op);
    run.Save(P(), Unshown(0, 0));
    QVERIFY(run.KeyChanges.Empty());  // written, so forgotten by the run
    {
        TqnSettings other;
        QVERIFY(other.Load(P()));
        for (const QString& op : theirs) Change(other.KeyChanges, op);
        other.Save(P(), Unshown(0, 0));
    }
    run.Save(P(), Unshown(0, 0));

    const TIniFile ini(P());
    QStringList lines;
    for (const auto& [key, pin] : ini.ReadSection("TrustedKeys"))
        lines << QString::fromStdString(key + "=" + pin);
    QCOMPARE(lines, after);
}

QTEST_GUILESS_MAIN(TestSettingsFile)
#include "tst_SettingsFile.moc"
