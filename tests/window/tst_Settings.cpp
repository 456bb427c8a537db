// SPDX-License-Identifier: MIT
#include "BoxCatcher.h"
#include "EncryptIt.h"
#include "IniFile.h"
#include "TestFiles.h"
#include "TestPeer.h"
#include "UnwritableFolder.h"
#include "qnlSettingsKey.h"
#include "untQnlClientU.h"

#include <QApplication>
#include <QLineEdit>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include <sys/stat.h>
#include <utime.h>

#include <ctime>

#include <memory>
#include <string>

Q_DECLARE_METATYPE(std::string)

namespace {

const char NoFile[] = "\x01(no file)";

std::string Scrambled(const std::string& Password)
{
    return EncryptToHex(Password, qnlSettingsKey::StartKey, qnlSettingsKey::Multiplier,
                        qnlSettingsKey::Increment);
}

QSize ScreenSize() { return QGuiApplication::primaryScreen()->geometry().size(); }

}  // namespace

class TestSettings : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void start_data();
    void start();
    void firstStartWritesAllKeysInOrder();
    void storedSizeNeverChangesTheWindow();
    void loadingTurnsAutoReconnectOff();
    void closeSavesTheClientsValues();
    void handEditedFileSurvives();
    void unwritableFolder();
    void unchangedFileIsNotRewritten_data();
    void unchangedFileIsNotRewritten();
    void sameValuesAndPlaceAfterRestart();
    void connectThenRestart();
    void untouchedBytesGoOutAndBackAsTheyAre();
    void typedTextIsUtf8();
    void savedFileIsPrivate();
    void startRemovesLeftovers();
    void withoutKeyring_data();
    void withoutKeyring();

private:
    std::unique_ptr<TfrmQnlClientU> Start();
    std::unique_ptr<QTemporaryDir> Tmp;
    QString Path;
};

void TestSettings::init()
{
    Tmp = std::make_unique<QTemporaryDir>();
    QVERIFY(Tmp->isValid());
    Path = Tmp->filePath("qnlClientU.ini");
}

void TestSettings::cleanup() { Tmp.reset(); }

std::unique_ptr<TfrmQnlClientU> TestSettings::Start()
{
    auto w = std::make_unique<TfrmQnlClientU>(Path);
    w->MessageBoxHook = [](const QString& Text) { QFAIL(qPrintable("unexpected box: " + Text)); };
    return w;
}

// The window applies what the settings give (the values each key gives: tst_SettingsFile): the
// place kept on the screen, the timer, the client and the login panel; and saves at once.
void TestSettings::start_data()
{
    QTest::addColumn<std::string>("content");
    QTest::addColumn<QPoint>("place");
    QTest::addColumn<int>("heartBeat");
    QTest::addColumn<std::string>("login");
    QTest::addColumn<std::string>("password");
    QTest::addColumn<std::string>("host");
    QTest::addColumn<int>("port");

    const QSize screen = ScreenSize();
    const QPoint farCorner(screen.width() - 32, screen.height() - 32);
    const auto client = [](const std::string& keys) { return "[Client]\n" + keys; };
    const auto wnd = [](const std::string& value) { return "[Parameters]\nwndMain=" + value + "\n"; };
    const std::string none;

    QTest::newRow("first start, no file")
        << std::string(NoFile) << QPoint(0, 0) << 10 << none << none << none << 0;
    QTest::newRow("empty file") << none << QPoint(0, 0) << 10 << none << none << none << 0;
    QTest::newRow("all set") << wnd("40,50,461,331") +
                                    client("HeartBeat=25\nLogin=me\nPassword=" + Scrambled("pw") +
                                           "\nHost=bots.example\nPort=4000\n")
                             << QPoint(40, 50) << 25 << std::string("me") << std::string("pw")
                             << std::string("bots.example") << 4000;
    QTest::newRow("place far off the screen")
        << wnd("5000,5000,461,331") << farCorner << 10 << none << none << none << 0;
    QTest::newRow("password in clear") << client("Password=?secret word\n") << QPoint(0, 0) << 10 << none
                                       << std::string("secret word") << none << 0;
    QTest::newRow("host with blanks") << client("Host=\t  bots.example  \n") << QPoint(0, 0) << 10 << none
                                      << none << std::string("bots.example") << 0;
}

void TestSettings::start()
{
    QFETCH(std::string, content);
    QFETCH(QPoint, place);
    QFETCH(int, heartBeat);
    QFETCH(std::string, login);
    QFETCH(std::string, password);
    QFETCH(std::string, host);
    QFETCH(int, port);

    if (content != NoFile) WriteFile(Path, content);
    const auto w = Start();

    QCOMPARE(w->pos(), place);
    QCOMPARE(w->HeartBeat, heartBeat);
    QCOMPARE(w->Timer1->interval(), heartBeat);
    QCOMPARE(w->Client->Login, login);
    QCOMPARE(w->Client->Password, password);
    QCOMPARE(w->Client->Host, host);
    QCOMPARE(w->Client->Port, port);
    // The login panel shows what the client got.
    QCOMPARE(w->edHost->text().toStdString(), host);
    QCOMPARE(w->edPort->text(), QString::number(port));
    QCOMPARE(w->edLogin->text().toStdString(), login);
    QCOMPARE(w->edPassword->text().toStdString(), password);

    // Saved at once: the same values, the password scrambled.
    const TIniFile ini(Path.toStdString());
    const QRect frame = w->frameGeometry();
    QCOMPARE(ini.ReadString("Parameters", "wndMain", "?"), QStringLiteral("%1,%2,%3,%4")
                                                               .arg(place.x())
                                                               .arg(place.y())
                                                               .arg(frame.width())
                                                               .arg(frame.height())
                                                               .toStdString());
    QCOMPARE(ini.ReadInteger("Client", "HeartBeat", -1), heartBeat);
    QCOMPARE(ini.ReadString("Client", "Login", "?"), login);
    QCOMPARE(ini.ReadString("Client", "Password", "?"), Scrambled(password));
    QCOMPARE(ini.ReadString("Client", "Host", "?"), host);
    QCOMPARE(ini.ReadInteger("Client", "Port", -99), port);
    if (!password.empty()) QVERIFY(ReadFile(Path).find(password) == std::string::npos);
}

void TestSettings::firstStartWritesAllKeysInOrder()
{
    const mode_t oldMask = ::umask(0);
    const auto w = Start();
    ::umask(oldMask);
    QCOMPARE(w->size(), QSize(461, 331));
    QCOMPARE(ReadFile(Path), std::string("[Parameters]\n"
                                         "wndMain=0,0,461,331\n"
                                         "\n\n"
                                         "[Client]\n"
                                         "HeartBeat=10\n"
                                         "Login=\n"
                                         "Password=\n"
                                         "PasswordStore=keyring\n"
                                         "Host=\n"
                                         "Port=0\n"
                                         "TLS=0\n"
                                         "KeepConversation=0\n"
                                         "Timestamps=0\n"
                                         "Log=0\n"
                                         "LogDays=30\n"
                                         "Notify=1\n"
                                         "Reconnect=0\n"
                                         "AutoConnect=0\n"));
    QCOMPARE(ModeOf(Path), mode_t(0600));
}

void TestSettings::storedSizeNeverChangesTheWindow()
{
    WriteFile(Path, "[Parameters]\nwndMain=10,20,50,60\n");
    const auto w = Start();
    QCOMPARE(w->size(), QSize(461, 331));
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    w->close();
    const TIniFile ini(Path.toStdString());
    const QRect frame = w->frameGeometry();
    QCOMPARE(ini.ReadString("Parameters", "wndMain", "?"),
             QStringLiteral("10,20,%1,%2").arg(frame.width()).arg(frame.height()).toStdString());
}

void TestSettings::loadingTurnsAutoReconnectOff()
{
    const auto w = Start();
    w->Client->SetAutoReconnect(true);
    QVERIFY(w->Client->Reconnect->Enabled);
    w->LoadSettings();
    QVERIFY(!w->Client->Reconnect->Enabled);
}

// The login panel counts only once a connection attempt has handed it to the client; what
// the client holds (maybe set by the server's reconnect request) is what is kept.
void TestSettings::closeSavesTheClientsValues()
{
    const auto w = Start();
    w->show();
    w->edHost->setText("typed.host");
    w->edPort->setText("1111");
    w->edLogin->setText("typed");
    w->edPassword->setText("typedpw");
    w->Client->SetHost("client.host");
    w->Client->SetPort(2222);
    w->Client->SetLogin("client");
    w->Client->SetPassword("clientpw");
    w->HeartBeat = 40;
    w->close();
    QVERIFY(!w->Timer1->isActive());

    const TIniFile ini(Path.toStdString());
    QCOMPARE(ini.ReadString("Client", "Host", "?"), std::string("client.host"));
    QCOMPARE(ini.ReadInteger("Client", "Port", 0), 2222);
    QCOMPARE(ini.ReadString("Client", "Login", "?"), std::string("client"));
    QCOMPARE(ini.ReadString("Client", "Password", "?"), Scrambled("clientpw"));
    QCOMPARE(ini.ReadInteger("Client", "HeartBeat", 0), 40);
}

void TestSettings::handEditedFileSurvives()
{
    WriteFile(Path, "; my client\n"
                    "[Notes]\n"
                    "server=the big one\n"
                    "\n"
                    "[Client]\n"
                    "; where it goes\n"
                    "Host=h\n"
                    "Password=?pw\n"
                    "Theme=dark\n"
                    "[TrustedKeys]\n"
                    "Example.org:14262=sha256/hTddnlrunluIylGmIJXbfscbqXETq6M7ODuszwQL4D4=\n"
                    "other:1=not a pin\n"
                    "; last words\n");
    {
        const auto w = Start();
        w->close();
    }
    const std::string saved = ReadFile(Path);
    const QStringList lines = QString::fromStdString(saved).split('\n', Qt::SkipEmptyParts);
    const QStringList expected{"; my client",
                               "[Notes]",
                               "server=the big one",
                               "[Client]",
                               "; where it goes",
                               "Host=h",
                               "Password=" + QString::fromStdString(Scrambled("pw")),
                               "Theme=dark",
                               "HeartBeat=10",
                               "Login=",
                               "PasswordStore=keyring",
                               "Port=0",
                               "TLS=0",
                               "KeepConversation=0",
                               "Timestamps=0",
                               "Log=0",
                               "LogDays=30",
                               "Notify=1",
                               "Reconnect=0",
                               "AutoConnect=0",
                               "[TrustedKeys]",
                               "Example.org:14262=sha256/hTddnlrunluIylGmIJXbfscbqXETq6M7ODuszwQL4D4=",
                               "other:1=not a pin",
                               "[Parameters]",
                               "wndMain=0,0,461,331",
                               "; last words"};
    QCOMPARE(lines, expected);
}

// The folder cannot be written: both saves fail, each reaching the exception hook (shown in
// a box), the old file stays, and the window starts, runs and closes all the same.
void TestSettings::unwritableFolder()
{
    const std::string old = "[Parameters]\nwndMain=30,40,1,1\n[Client]\nHost=old.host\nPort=77\n";
    WriteFile(Path, old);
    QVERIFY(QFile::setPermissions(Path, QFile::ReadOwner | QFile::WriteOwner));

    const QString error = "Unable to write to " + Path;
    QString why;
    const bool ran = RunWithUnwritableFolder(
        Tmp->path(),
        [&] {
            BoxCatcher boxes;
            TfrmQnlClientU w(Path);
            QCOMPARE(boxes.Texts, QStringList{error});

            // Created all the same: settings loaded, panel filled, timer running.
            QCOMPARE(w.pos(), QPoint(30, 40));
            QCOMPARE(w.Client->Host, std::string("old.host"));
            QCOMPARE(w.edHost->text(), QStringLiteral("old.host"));
            QCOMPARE(w.edPort->text(), QStringLiteral("77"));
            QVERIFY(w.Timer1->isActive());

            QStringList closing;
            w.MessageBoxHook = [&](const QString& Text) { closing << Text; };
            QSignalSpy closed(&w, &TfrmQnlClientU::Closed);
            w.show();
            QVERIFY(w.close());
            QCOMPARE(closing, QStringList{error});
            QCOMPARE(closed.count(), 1);
            QVERIFY(!w.isVisible());
            QVERIFY(!w.Timer1->isActive());
        },
        &why);
    if (!ran) QSKIP(qPrintable("cannot make a folder unwritable here: " + why));

    QCOMPARE(ReadFile(Path), old);
    QCOMPARE(QDir(Tmp->path()).entryList(QDir::Files | QDir::Hidden), QStringList{"qnlClientU.ini"});
}

// Every start saves at once, so that the defaults land in the file and a file that cannot
// be written is said at once. A file that already holds what the save would write is left
// as it is (the same file, not rewritten nor synced: its inode and time stay), and said the
// same way when it could not be written.
void TestSettings::unchangedFileIsNotRewritten_data()
{
    QTest::addColumn<bool>("writable");
    QTest::addColumn<bool>("shown");  // the first run showed its window (the close saves its frame)
    QTest::newRow("writable folder") << true << false;
    QTest::newRow("writable folder, window shown") << true << true;
    QTest::newRow("unwritable folder") << false << false;
}

void TestSettings::unchangedFileIsNotRewritten()
{
    QFETCH(bool, writable);
    QFETCH(bool, shown);
    {
        const auto w = Start();
        if (shown) {
            w->show();
            QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        }
        w->Client->SetHost("bots.example");
        w->Client->SetPassword("pw");
        w->close();
    }
    const std::string saved = ReadFile(Path);
    QVERIFY(QFile::setPermissions(Path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    const time_t past = ::time(nullptr) - 3600;
    const utimbuf times{past, past};
    QCOMPARE(::utime(QFile::encodeName(Path).constData(), &times), 0);
    struct stat before {};
    QCOMPARE(::stat(QFile::encodeName(Path).constData(), &before), 0);

    const auto start = [&] {
        TfrmQnlClientU w(Path);
        QCOMPARE(w.Client->Host, std::string("bots.example"));
    };
    if (writable) {
        TfrmQnlClientU w(Path);
        QCOMPARE(w.Client->Host, std::string("bots.example"));
    } else {
        QString why;
        BoxCatcher caught;  // the start's failed save shows a box
        if (!RunWithUnwritableFolder(Tmp->path(), start, &why))
            QSKIP(qPrintable("cannot make a folder unwritable here: " + why));
        QCOMPARE(caught.Texts, QStringList{"Unable to write to " + Path});
    }
    struct stat after {};
    QCOMPARE(::stat(QFile::encodeName(Path).constData(), &after), 0);
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_mtime, past);
    QCOMPARE(ReadFile(Path), saved);
    if (writable) QCOMPARE(ModeOf(Path), mode_t(0600));  // still made its owner's alone
    QCOMPARE(QDir(Tmp->path()).entryList(QDir::Files | QDir::Hidden), QStringList{"qnlClientU.ini"});
}

void TestSettings::sameValuesAndPlaceAfterRestart()
{
    QPoint place;
    QRect frame;
    {
        const auto w = Start();
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        w->move(123, 45);
        QTRY_COMPARE(w->pos(), QPoint(123, 45));
        w->Client->SetHost("bots.example");
        w->Client->SetPort(4242);
        w->Client->SetLogin("owner");
        w->Client->SetPassword(std::string("p\xE4ss w\0rd", 10));
        w->HeartBeat = 50;
        place = w->pos();
        frame = w->frameGeometry();
        w->close();
    }
    const auto w = Start();
    QCOMPARE(w->pos(), place);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    QCOMPARE(w->frameGeometry(), frame);
    QCOMPARE(w->HeartBeat, 50);
    QCOMPARE(w->Timer1->interval(), 50);
    QCOMPARE(w->Client->Host, std::string("bots.example"));
    QCOMPARE(w->Client->Port, 4242);
    QCOMPARE(w->Client->Login, std::string("owner"));
    QCOMPARE(w->Client->Password, std::string("p\xE4ss w\0rd", 10));
    QCOMPARE(w->edHost->text(), QStringLiteral("bots.example"));
    QCOMPARE(w->edPort->text(), QStringLiteral("4242"));
    QCOMPARE(w->edLogin->text(), QStringLiteral("owner"));
}

// As a user would: fill in the login panel, connect to a server, close; the next start shows
// the same values.
void TestSettings::connectThenRestart()
{
    TestPeer peer;
    const quint16 port = peer.Listen();
    QVERIFY(port != 0);
    {
        const auto w = Start();
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        w->edHost->setText(" 127.0.0.1 ");
        w->edPort->setText(QString::number(port));
        w->edLogin->setText("owner");
        w->edPassword->setText("secret");
        w->btConnect->click();
        QVERIFY(peer.WaitForConnection(20000));
        w->close();
    }
    const std::string saved = ReadFile(Path);
    QVERIFY(saved.find("secret") == std::string::npos);

    const auto w = Start();
    QCOMPARE(w->edHost->text(), QStringLiteral("127.0.0.1"));
    QCOMPARE(w->edPort->text(), QString::number(port));
    QCOMPARE(w->edLogin->text(), QStringLiteral("owner"));
    QCOMPARE(w->edPassword->text(), QStringLiteral("secret"));
}

// A file written on another system holds Latin-1 bytes, which the edit boxes can only show
// with replacement marks. Connecting without touching them sends the bytes as they are, and
// the close saves them as they are: before, "d\xE9mo" went out as "d\xEF\xBF\xBDmo" and
// the password was lost.
void TestSettings::untouchedBytesGoOutAndBackAsTheyAre()
{
    TestPeer peer;
    const quint16 port = peer.Listen();
    QVERIFY(port != 0);
    peer.ScriptLogin("d\xE9mo", "p\xE4ss");
    WriteFile(Path, "[Client]\nLogin=d\xE9mo\nPassword=?p\xE4ss\nHost=127.0.0.1\nPort=" +
                        std::to_string(port) + "\n");
    {
        const auto w = Start();
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        QTest::mouseClick(w->btConnect, Qt::LeftButton);
        QVERIFY(peer.WaitForConnection(20000));
        QVERIFY(peer.WaitForReceived("p\xE4ss\r", 20000));
        QCOMPARE(peer.ReceivedLines(), (QList<QByteArray>{"d\xE9mo", "p\xE4ss"}));
        QTRY_VERIFY_WITH_TIMEOUT(w->Panel2->isHidden(), 20000);  // the server granted the login
        QCOMPARE(w->Client->Login, std::string("d\xE9mo"));
        w->close();
    }
    const TIniFile ini(Path.toStdString());
    QCOMPARE(ini.ReadString("Client", "Login", "?"), std::string("d\xE9mo"));
    QCOMPARE(ini.ReadString("Client", "Password", "?"), Scrambled("p\xE4ss"));
    QCOMPARE(ini.ReadString("Client", "Host", "?"), std::string("127.0.0.1"));
}

// What the user types is sent and kept as UTF-8; a box he edited counts as typed, one he
// left counts as read.
void TestSettings::typedTextIsUtf8()
{
    TestPeer peer;
    const quint16 port = peer.Listen();
    QVERIFY(port != 0);
    WriteFile(Path, "[Client]\nLogin=d\xE9mo\nPassword=?p\xE4ss\nHost=127.0.0.1\nPort=" +
                        std::to_string(port) + "\n");
    {
        const auto w = Start();
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        w->edLogin->clear();
        // Typed as a keyboard with the letter on it would: key events that carry the text.
        for (const QChar c : QString::fromUtf8("J\xC3\xBCrgen")) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(w->edLogin, &press);
        }
        QCOMPARE(w->edLogin->text(), QString::fromUtf8("J\xC3\xBCrgen"));
        w->edPassword->setText(w->edPassword->text() + QStringLiteral("\u00DF"));
        QTest::mouseClick(w->btConnect, Qt::LeftButton);
        QVERIFY(peer.WaitForConnection(20000));
        QCOMPARE(w->Client->Login, std::string("J\xC3\xBCrgen"));
        // The password box was edited: the replacement mark it showed is what was typed.
        QCOMPARE(w->Client->Password, std::string("p\xEF\xBF\xBDss\xC3\x9F"));
        w->close();
    }
    const TIniFile ini(Path.toStdString());
    QCOMPARE(ini.ReadString("Client", "Login", "?"), std::string("J\xC3\xBCrgen"));
    QCOMPARE(ini.ReadString("Client", "Password", "?"), Scrambled("p\xEF\xBF\xBDss\xC3\x9F"));
}

// The file holds the scrambled password: after the program saved it, it is its owner's
// alone, whatever mode it had.
void TestSettings::savedFileIsPrivate()
{
    WriteFile(Path, "[Client]\nHost=h\n");
    QVERIFY(QFile::setPermissions(Path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                            QFile::ReadOther));
    QCOMPARE(ModeOf(Path), mode_t(0644));
    const auto w = Start();
    QCOMPARE(ModeOf(Path), mode_t(0600));
    QCOMPARE(w->Client->Host, std::string("h"));
}

// A save killed before it could rename its temporary file leaves it behind with the password
// in it; the next start removes such files of this settings file that are older than a
// minute, and leaves the rest.
void TestSettings::startRemovesLeftovers()
{
    const QString old = Tmp->filePath(".qnlClientU.ini.k1LL3d");
    const QString fresh = Tmp->filePath(".qnlClientU.ini.Sav1ng");
    const QString foreign = Tmp->filePath(".other.ini.k1LL3d");
    for (const QString& p : {old, fresh, foreign}) WriteFile(p, "Password=0A0B\n");
    const time_t past = ::time(nullptr) - 3600;
    const utimbuf times{past, past};
    QCOMPARE(::utime(QFile::encodeName(old).constData(), &times), 0);
    QCOMPARE(::utime(QFile::encodeName(foreign).constData(), &times), 0);
    const auto w = Start();
    QVERIFY(!QFile::exists(old));
    QVERIFY(QFile::exists(fresh));
    QVERIFY(QFile::exists(foreign));
}

// Without a keyring (the tests see no session bus) the file keeps the password scrambled, as
// before the keyring; its store stays the one the user chose, so that a desktop without a
// keyring this once does not make him a file user for good. A file that names the keyring,
// whose password cannot be read, is left as it is. The display says which and why, once,
// and that scrambled is not safe; a store it does not understand is said once too.
void TestSettings::withoutKeyring_data()
{
    QTest::addColumn<std::string>("content");
    QTest::addColumn<std::string>("password");
    QTest::addColumn<std::string>("storedPassword");
    QTest::addColumn<std::string>("store");
    QTest::addColumn<QStringList>("said");
    const std::string client = "[Client]\nLogin=me\nHost=h\nPort=7\n";
    const QStringList noKeyring{
        QStringLiteral("Your password is kept in the settings file, scrambled, because no keyring answered ("),
        QStringLiteral("). Scrambled is not encrypted: anyone who can read the file can recover the password.")};
    const QString fileChosen = QStringLiteral(
        "Your password is kept in the settings file, scrambled, because the file asks for that "
        "(PasswordStore=file). Scrambled is not encrypted: anyone who can read the file can recover the "
        "password.");
    QTest::newRow("older file, in clear") << client + "Password=?pw\n"
                                          << std::string("pw") << Scrambled("pw") << std::string("keyring")
                                          << noKeyring;
    QTest::newRow("older file, scrambled")
        << client + "Password=" + Scrambled("pw") + "\n"
        << std::string("pw") << Scrambled("pw") << std::string("keyring") << noKeyring;
    QTest::newRow("keyring named") << client + "Password=?pw\nPasswordStore=keyring\n"
                                   << std::string("pw") << Scrambled("pw") << std::string("keyring")
                                   << noKeyring;
    QTest::newRow("file chosen") << client + "Password=?pw\nPasswordStore=File\n"
                                 << std::string("pw") << Scrambled("pw") << std::string("file")
                                 << QStringList{fileChosen};
    QTest::newRow("store not understood")
        << client + "Password=?pw\nPasswordStore=garbage\n"
        << std::string("pw") << Scrambled("pw") << std::string("keyring")
        << QStringList{QStringLiteral("The settings file says PasswordStore=garbage, which is neither keyring nor "
                                      "file: the password is kept as with keyring.")} +
               noKeyring;
    QTest::newRow("store not understood, marks shown plain")
        << client + "Password=\nPasswordStore=k\x01\xE2\x80\xAEyring\n"
        << std::string() << std::string() << std::string("keyring")
        << QStringList{QStringLiteral("The settings file says PasswordStore=k??yring, which is neither keyring nor "
                                      "file: the password is kept as with keyring."),
                       QStringLiteral("Your password for me@h:7 could not be read from the desktop's keyring (")};
    QTest::newRow("keyring named, not there")
        << client + "Password=\nPasswordStore=keyring\n"
        << std::string() << std::string() << std::string("keyring")
        << QStringList{QStringLiteral("Your password for me@h:7 could not be read from the desktop's keyring (")};
}

void TestSettings::withoutKeyring()
{
    QFETCH(std::string, content);
    QFETCH(std::string, password);
    QFETCH(std::string, storedPassword);
    QFETCH(std::string, store);
    QFETCH(QStringList, said);
    WriteFile(Path, content);
    const auto w = Start();
    QCOMPARE(w->Client->Password, password);
    w->show();  // the keyring is asked once the window is up
    QVERIFY(QTest::qWaitFor([&] { return !w->KeyringBusy() && w->Memo2->Text().contains(said.last()); }, 20000));
    QCOMPARE(w->Client->Password, password);
    const QString display = w->Memo2->Text();
    for (const QString& sentence : said) QVERIFY2(display.count(sentence) == 1, qPrintable(display));
    for (int i = 0; i < 2; ++i) {  // at start, and again at the close
        const TIniFile ini(Path.toStdString());
        QCOMPARE(ini.ReadString("Client", "Password", "?"), storedPassword);
        QCOMPARE(ini.ReadString("Client", "PasswordStore", "?"), store);
        w->close();
    }
    QCOMPARE(w->Memo2->Text().count(QStringLiteral("Your password ")), 1);
    QCOMPARE(w->Memo2->Text().count(QStringLiteral("PasswordStore=")), display.count(QStringLiteral("PasswordStore=")));
}

QTEST_MAIN(TestSettings)
#include "tst_Settings.moc"
