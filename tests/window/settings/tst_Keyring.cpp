// SPDX-License-Identifier: MIT
// The password in the desktop's keyring, against a real one: GNOME Keyring's Secret Service,
// unlocked, on a session bus of the test's own (SessionKeyring), and the demo server to log
// in to. Skipped, with a message, only when the keyring cannot start; scripts/deps installs it.
#include "DemoServerProcess.h"
#include "EncryptIt.h"
#include "IniFile.h"
#include "ChildProcess.h"
#include "SessionKeyring.h"
#include "TestFiles.h"
#include "TestMain.h"
#include "qnlSettingsKey.h"
#include "untQnlClientU.h"

#include <QDirIterator>
#include <QProcess>
#include <QLineEdit>
#include <QTemporaryFile>
#include <QToolButton>
#include <QTest>

#include <memory>
#include <string>

Q_DECLARE_METATYPE(std::string)

namespace {

constexpr int WaitMs = 20000;  // generous: CI machines are small and loaded

// Two accounts of the test's demo server, with passwords found nowhere else.
const std::string Login1 = "kr";
const std::string Password1 = "Zq7-keyring-only-1";
const std::string Login2 = "kr2";
const std::string Password2 = "Xw4-keyring-only-2";

std::string Scrambled(const std::string& Password)
{
    return EncryptToHex(Password, qnlSettingsKey::StartKey, qnlSettingsKey::Multiplier,
                        qnlSettingsKey::Increment);
}

std::string Settings(const std::string& Login, int Port, const std::string& Password,
                     const std::string& Store = std::string())
{
    std::string s = "[Client]\nLogin=" + Login + "\nPassword=" + Password +
                    "\nHost=127.0.0.1\nPort=" + std::to_string(Port) + "\n";
    if (!Store.empty()) s += "PasswordStore=" + Store + "\n";
    return s;
}

QString Entry(const std::string& Login, int Port)
{
    return QString::fromStdString(Login + "@127.0.0.1:" + std::to_string(Port));
}

}  // namespace

class TestKeyring : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void saveMovesThePasswordToTheKeyring_data();
    void saveMovesThePasswordToTheKeyring();
    void startReadsItBackAndLogsIn();
    void twoAccountsSideBySide();
    void missingEntryIsAskedFor();
    void keyringThatNeverAnswers();
    void freshStartWritesThePasswordNowhere();
    void entryRemovedWhileRunning();
    void entryReadsWellInAPasswordManager_data();
    void entryReadsWellInAPasswordManager();
    void entryOfAnEarlierVersionIsRead();
    void keyringLibrariesOnlyForTheKeyring_data();
    void keyringLibrariesOnlyForTheKeyring();
    // Last: the keyring stays locked afterwards.
    void lockedKeyringIsAskedForAndKept();

private:
    std::unique_ptr<TfrmQnlClientU> Open(const QString& Path);
    bool Settled(TfrmQnlClientU& W)
    {
        return QTest::qWaitFor([&] { return !W.KeyringBusy(); }, WaitMs);
    }
    bool LogIn(TfrmQnlClientU& W);
    // The password the keyring keeps for Entry, as a program of its own reads it.
    QByteArray Kept(const QString& E) const { return Keyring.Lookup(TqnKeyring::Label(E), E); }
    QString NewPath() { return Tmp->filePath(QStringLiteral("qnlClientU-%1.ini").arg(++Files)); }
    // What the test's keyring holds, moved to the keyring by a first start.
    void Migrate(const std::string& Login, const std::string& Password);

    SessionKeyring Keyring;
    DemoServerProcess Server;
    std::unique_ptr<QTemporaryDir> Tmp;
    int Files = 0;
};

void TestKeyring::initTestCase()
{
    const QString why = Keyring.Start();
    if (!why.isEmpty()) QSKIP(qPrintable("no keyring for the test: " + why));
    const QString accounts = Keyring.Root.filePath(QStringLiteral("accounts.ini"));
    WriteFile(accounts, "[" + Login1 + "]\npassword = " + Password1 + "\nprotocols = user\nbots = echo\n[" +
                            Login2 + "]\npassword = " + Password2 + "\nprotocols = user\nbots = echo\n");
    QVERIFY(Server.Start({QStringLiteral("--accounts"), accounts}));
}

void TestKeyring::init()
{
    Tmp = std::make_unique<QTemporaryDir>();
    QVERIFY(Tmp->isValid());
}

void TestKeyring::cleanup() { Tmp.reset(); }

std::unique_ptr<TfrmQnlClientU> TestKeyring::Open(const QString& Path)
{
    auto w = std::make_unique<TfrmQnlClientU>(Path);
    w->MessageBoxHook = [](const QString& Text) { QFAIL(qPrintable("unexpected box: " + Text)); };
    w->show();  // the keyring is asked once the window is up
    return w;
}

bool TestKeyring::LogIn(TfrmQnlClientU& W)
{
    W.show();
    W.btConnect->click();
    return QTest::qWaitFor([&] { return W.Client->LoggedIn && W.Panel2->isHidden(); }, WaitMs);
}

void TestKeyring::Migrate(const std::string& Login, const std::string& Password)
{
    const QString path = NewPath();
    WriteFile(path, Settings(Login, Server.Port, "?" + Password));
    const auto w = Open(path);
    QVERIFY(Settled(*w));
    QCOMPARE(Kept(Entry(Login, Server.Port)).toStdString(), Password);
}

// The first save with a keyring moves the password of an older file (clear or scrambled)
// there and blanks the file's copy; the display says so once.
void TestKeyring::saveMovesThePasswordToTheKeyring_data()
{
    QTest::addColumn<std::string>("stored");
    QTest::newRow("older file, scrambled") << Scrambled(Password1);
    QTest::newRow("older file, in clear") << "?" + Password1;
    QTest::newRow("keyring named, password set by hand") << "?" + Password1 + "|keyring";
}

void TestKeyring::saveMovesThePasswordToTheKeyring()
{
    QFETCH(std::string, stored);
    std::string store;
    if (const size_t bar = stored.find('|'); bar != std::string::npos) {
        store = stored.substr(bar + 1);
        stored.resize(bar);
    }
    const QString path = NewPath();
    WriteFile(path, Settings(Login1, Server.Port, stored, store));
    const auto w = Open(path);
    QCOMPARE(w->Client->Password, Password1);  // read as before, at once
    QVERIFY(Settled(*w));

    QCOMPARE(Kept(Entry(Login1, Server.Port)).toStdString(), Password1);
    const TIniFile ini(path.toStdString());
    QCOMPARE(ini.ReadString("Client", "Password", "?"), std::string());
    QCOMPARE(ini.ReadString("Client", "PasswordStore", "?"), std::string("keyring"));
    QCOMPARE(ini.ReadString("Client", "Login", "?"), Login1);
    const std::string file = ReadFile(path);
    QVERIFY(file.find(Password1) == std::string::npos);
    QVERIFY(file.find(Scrambled(Password1)) == std::string::npos);
    const QString display = w->Memo2->Text();
    QCOMPARE(display.count(QStringLiteral("Your password is kept in the desktop's keyring")), 1);

    // The close saves the same: nothing goes back into the file.
    w->close();
    QCOMPARE(ReadFile(path).find(Scrambled(Password1)), std::string::npos);
    QCOMPARE(TIniFile(path.toStdString()).ReadString("Client", "PasswordStore", "?"), std::string("keyring"));
}

// A start reads the password from the keyring into the client and the login panel; a
// connect clicked before the keyring has answered waits for it, then logs in.
void TestKeyring::startReadsItBackAndLogsIn()
{
    Migrate(Login1, Password1);
    const QString path = NewPath();
    WriteFile(path, Settings(Login1, Server.Port, "", "keyring"));
    const auto w = Open(path);
    QVERIFY(w->isVisible());  // the window is up, the keyring asked right after
    QVERIFY(w->Client->Password.empty());
    QVERIFY(LogIn(*w));
    QCOMPARE(w->Client->Password, Password1);
    QCOMPARE(w->edPassword->text().toStdString(), Password1);
    QVERIFY(Server.WaitLog(QByteArray::fromStdString("< " + Login1 + "\n")));
    QCOMPARE(w->Memo2->Text().count(QStringLiteral("Your password is kept")), 0);  // the panel is away
    w->close();
    const TIniFile ini(path.toStdString());
    QCOMPARE(ini.ReadString("Client", "Password", "?"), std::string());
    QCOMPARE(ini.ReadString("Client", "PasswordStore", "?"), std::string("keyring"));
}

// Two settings files, two accounts (another login; the same login on another server): each
// keeps its own entry and reads back its own password.
void TestKeyring::twoAccountsSideBySide()
{
    const int otherPort = Server.Port == 1 ? 2 : 1;  // another server; never connected to
    const QString a = NewPath();
    const QString b = NewPath();
    const QString c = NewPath();
    WriteFile(a, Settings(Login1, Server.Port, "?" + Password1));
    WriteFile(b, Settings(Login2, Server.Port, "?" + Password2));
    WriteFile(c, Settings(Login1, otherPort, "?another-" + Password2));
    {
        const auto wa = Open(a);
        const auto wb = Open(b);
        const auto wc = Open(c);
        QVERIFY(Settled(*wa) && Settled(*wb) && Settled(*wc));
    }
    QCOMPARE(Kept(Entry(Login1, Server.Port)).toStdString(), Password1);
    QCOMPARE(Kept(Entry(Login2, Server.Port)).toStdString(), Password2);
    QCOMPARE(Kept(Entry(Login1, otherPort)).toStdString(), "another-" + Password2);
    for (const QString& path : {a, b, c})
        QCOMPARE(TIniFile(path.toStdString()).ReadString("Client", "Password", "?"), std::string());

    const auto wa = Open(a);
    const auto wb = Open(b);
    const auto wc = Open(c);
    QVERIFY(Settled(*wa) && Settled(*wb) && Settled(*wc));
    QCOMPARE(wa->Client->Password, Password1);
    QCOMPARE(wb->Client->Password, Password2);
    QCOMPARE(wc->Client->Password, "another-" + Password2);
    QVERIFY(LogIn(*wa));
    QVERIFY(LogIn(*wb));
}

// The file names the keyring, which has no such entry: the password box stays empty, the
// display says why, and nothing is written into the keyring or changed in the file.
void TestKeyring::missingEntryIsAskedFor()
{
    const QString path = NewPath();
    const std::string settings = Settings("nobody", Server.Port, "", "keyring");
    WriteFile(path, settings);
    const std::string keyringBefore = ReadFile(Keyring.KeyringFile());
    const auto w = Open(path);
    w->show();
    w->btConnect->click();  // waits for the keyring, then leaves it to the user
    QVERIFY(Settled(*w));
    QVERIFY(w->Client->Password.empty());
    QVERIFY(w->edPassword->text().isEmpty());
    QVERIFY(!w->Client->Active());
    const QString display = w->Memo2->Text();
    QVERIFY2(display.contains(QStringLiteral("Your password for nobody@127.0.0.1:%1 could not be read from "
                                             "the desktop's keyring (")
                                  .arg(Server.Port)) &&
                 display.contains(QStringLiteral("please type it into the login panel")),
             qPrintable(display));
    w->close();
    QCOMPARE(TIniFile(path.toStdString()).ReadString("Client", "Password", "?"), std::string());
    QCOMPARE(TIniFile(path.toStdString()).ReadString("Client", "PasswordStore", "?"), std::string("keyring"));
    QCOMPARE(ReadFile(Keyring.KeyringFile()), keyringBefore);
    QVERIFY(Kept(Entry("nobody", Server.Port)).isNull());
}

// A keyring that does not answer: the read gives up after its wait and says why, the window
// answering all along; the close does not wait past its bound, and the file keeps the
// password scrambled.
void TestKeyring::keyringThatNeverAnswers()
{
    Migrate(Login1, Password1);
    const QString path = NewPath();
    WriteFile(path, Settings(Login1, Server.Port, "", "keyring"));
    Keyring.Freeze();
    {
        const auto w = Open(path);
        w->Passwords->UnlockWaitMs = 300;
        w->LoadSettings();  // asked again, with the short wait
        w->show();
        w->btConnect->click();
        QVERIFY(Settled(*w));
        QVERIFY(w->Client->Password.empty());
        QVERIFY(!w->Client->Active());
        const QString display = w->Memo2->Text();
        QVERIFY2(display.contains(QStringLiteral("the keyring did not answer within 0.3 seconds")),
                 qPrintable(display));

        // The user types the password and logs in; the close cannot give it to the keyring.
        w->edPassword->setText(QString::fromStdString(Password1));
        QVERIFY(LogIn(*w));
        w->Passwords->CloseWaitMs = 300;
        w->close();
        const TIniFile ini(path.toStdString());
        QCOMPARE(ini.ReadString("Client", "Password", "?"), Scrambled(Password1));
        // Still meant for the keyring: the next start with one moves it there.
        QCOMPARE(ini.ReadString("Client", "PasswordStore", "?"), std::string("keyring"));
    }
    {
        // A password the keyring never answered for at close: kept in the file, scrambled,
        // while the write is still on its way.
        const QString other = NewPath();
        WriteFile(other, Settings(Login2, Server.Port, ""));
        const auto w = Open(other);
        QVERIFY(Settled(*w));
        w->Client->SetPassword(Password2);  // as a connect would
        w->Passwords->CloseWaitMs = 300;
        w->close();
        QVERIFY(w->KeyringBusy());  // the close did not wait for the answer
        const TIniFile ini(other.toStdString());
        QCOMPARE(ini.ReadString("Client", "Password", "?"), Scrambled(Password2));
        // Still meant for the keyring: the next start with one moves it there.
        QCOMPARE(ini.ReadString("Client", "PasswordStore", "?"), std::string("keyring"));
    }
    Keyring.Continue();
}

// A fresh start with a keyring: the password typed into the login panel is used and kept in
// the keyring, and none of the files the program wrote (the settings file, its folder, the
// home and XDG folders, the temporary folder) holds it, in clear or scrambled.
void TestKeyring::freshStartWritesThePasswordNowhere()
{
    const QString folder = Keyring.Root.filePath(QStringLiteral("xdg_config_home/qnlClientU"));
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/qnlClientU.ini");
    QFile::remove(path);
    const std::string fresh = "Fresh-" + Password2;
    {
        // The demo server knows this password under the second login only for this test.
        const auto w = Open(path);
        w->edHost->setText(QStringLiteral("127.0.0.1"));
        w->edPort->setText(QString::number(Server.Port));
        w->edLogin->setText(QString::fromStdString(Login2));
        w->edPassword->setText(QString::fromStdString(fresh));
        w->show();
        w->btConnect->click();
        QVERIFY(Server.WaitLog(QByteArray::fromStdString("< " + Login2 + "\n")));
        w->close();
    }
    QCOMPARE(Kept(Entry(Login2, Server.Port)).toStdString(), fresh);
    {
        const auto w = Open(path);  // and back at the next start
        QVERIFY(Settled(*w));
        QCOMPARE(w->Client->Password, fresh);
        w->close();
    }
    int files = 0;
    for (QDirIterator it(Keyring.Root.path(), QDir::Files | QDir::Hidden | QDir::System,
                         QDirIterator::Subdirectories);
         it.hasNext();) {
        const QString file = it.next();
        ++files;
        const std::string bytes = ReadFile(file);
        QVERIFY2(bytes.find(fresh) == std::string::npos, qPrintable(file));
        QVERIFY2(bytes.find(Scrambled(fresh)) == std::string::npos, qPrintable(file));
    }
    QVERIFY(files >= 2);  // the settings file and the keyring's own file at least
    QCOMPARE(TIniFile(path.toStdString()).ReadString("Client", "PasswordStore", "?"), std::string("keyring"));
}

// The keyring's entry is removed while the window runs with the password in its box (by
// the user in a password manager, here with secret-tool): the close gives the password to
// the keyring again, so that it is kept somewhere; before, it was in neither place.
void TestKeyring::entryRemovedWhileRunning()
{
    Migrate(Login1, Password1);
    const QString path = NewPath();
    WriteFile(path, Settings(Login1, Server.Port, "", "keyring"));
    const auto w = Open(path);
    QVERIFY(Settled(*w));
    QCOMPARE(w->edPassword->text().toStdString(), Password1);
    QVERIFY(Keyring.Clear(TqnKeyring::Label(Entry(Login1, Server.Port)), Entry(Login1, Server.Port)));
    QVERIFY(Kept(Entry(Login1, Server.Port)).isNull());
    w->close();
    QCOMPARE(Kept(Entry(Login1, Server.Port)).toStdString(), Password1);
    QCOMPARE(TIniFile(path.toStdString()).ReadString("Client", "Password", "?"), std::string());
    QCOMPARE(TIniFile(path.toStdString()).ReadString("Client", "PasswordStore", "?"), std::string("keyring"));
}

// The entry as a person sees it in the desktop's password manager: labelled with the
// program's name and the account, a password that is text kept as that text; bytes that
// are no UTF-8 kept as bytes, and read back the same. Before, every entry was labelled
// "qnlClientU" alone and held base64, which reads as a wrong password.
void TestKeyring::entryReadsWellInAPasswordManager_data()
{
    QTest::addColumn<std::string>("login");
    QTest::addColumn<std::string>("password");
    QTest::addColumn<QString>("type");
    QTest::newRow("ASCII") << std::string("label1") << std::string("Plain-pass 1") << QStringLiteral("plaintext");
    QTest::newRow("UTF-8") << std::string("label2") << std::string("p\xC3\xA4ss w\xC3\xB6rd \xE2\x9C\x93")
                           << QStringLiteral("plaintext");
    QTest::newRow("Latin-1 bytes") << std::string("label3") << std::string("p\xE4ss") << QStringLiteral("base64");
}

void TestKeyring::entryReadsWellInAPasswordManager()
{
    QFETCH(std::string, login);
    QFETCH(std::string, password);
    QFETCH(QString, type);
    const QString path = NewPath();
    WriteFile(path, Settings(login, Server.Port, "?" + password));
    {
        const auto w = Open(path);
        QVERIFY(Settled(*w));
    }
    const QString entry = Entry(login, Server.Port);
    const QMap<QString, QString> shown = Keyring.Describe(TqnKeyring::Label(entry), entry);
    QCOMPARE(shown.value(QStringLiteral("label")),
             QStringLiteral("Quenlar User Client: %1@127.0.0.1:%2").arg(QString::fromStdString(login)).arg(Server.Port));
    QCOMPARE(shown.value(QStringLiteral("attribute.type")), type);
    if (type == QStringLiteral("plaintext"))
        QCOMPARE(shown.value(QStringLiteral("secret")).toUtf8().toStdString(), password);
    QCOMPARE(Kept(entry).toStdString(), password);
    const auto w = Open(path);  // and read back
    QVERIFY(Settled(*w));
    QCOMPARE(w->Client->Password, password);
}

// An entry written by an earlier version (service "qnlClientU", the password's bytes in
// base64) is read at start, then kept under the account's label and the old one removed.
void TestKeyring::entryOfAnEarlierVersionIsRead()
{
    const std::string login = "older";
    const QString entry = Entry(login, Server.Port);
    const QString older = QString::fromLatin1(TqnKeyring::Service);
    QVERIFY(Keyring.Store(older, entry, older, QStringLiteral("base64"),
                          QByteArray::fromStdString(Password2).toBase64()));
    QCOMPARE(Keyring.Lookup(older, entry).toStdString(), Password2);
    const QString path = NewPath();
    WriteFile(path, Settings(login, Server.Port, "", "keyring"));
    const auto w = Open(path);
    QVERIFY(QTest::qWaitFor([&] { return w->Client->Password == Password2 && !w->KeyringBusy(); }, WaitMs));
    QCOMPARE(w->edPassword->text().toStdString(), Password2);
    QCOMPARE(Kept(entry).toStdString(), Password2);
    QVERIFY(QTest::qWaitFor([&] { return Keyring.Lookup(older, entry).isNull(); }, WaitMs));
    QCOMPARE(TIniFile(path.toStdString()).ReadString("Client", "Password", "?"), std::string());
}

namespace {

// Whether the process Pid has the keyring's library mapped.
bool MapsKeyringLibrary(qint64 Pid)
{
    return ReadFile(QStringLiteral("/proc/%1/maps").arg(Pid)).find("libsecret") != std::string::npos;
}

// The process Pid waits in its event loop: it made no voluntary context switch between a few
// looks in a row (a look is a tenth of a second apart); false when that does not come.
bool Idle(qint64 Pid)
{
    const auto switches = [Pid] {
        const std::string status = ReadFile(QStringLiteral("/proc/%1/status").arg(Pid));
        const size_t at = status.find("voluntary_ctxt_switches:");
        return at == std::string::npos ? std::string() : status.substr(at, status.find('\n', at) - at);
    };
    std::string last;
    int same = 0;
    return QTest::qWaitFor(
        [&] {
            QTest::qWait(100);
            const std::string now = switches();
            same = now == last ? same + 1 : 0;
            last = now;
            return same >= 3;
        },
        WaitMs);
}

}  // namespace

// The program loads the keyring's libraries only for a password kept in the keyring, and only
// once its window is up: with PasswordStore=file it never maps libsecret.
void TestKeyring::keyringLibrariesOnlyForTheKeyring_data()
{
    QTest::addColumn<std::string>("store");
    QTest::addColumn<bool>("bus");  // the program is given the test's session bus
    QTest::addColumn<bool>("loads");
    QTest::newRow("file") << std::string("file") << true << false;
    QTest::newRow("keyring") << std::string("keyring") << true << true;
    // No bus, no keyring to ask: the password stays in the file, and nothing is loaded for it.
    QTest::newRow("keyring, no session bus") << std::string("keyring") << false << false;
}

void TestKeyring::keyringLibrariesOnlyForTheKeyring()
{
    QFETCH(std::string, store);
    QFETCH(bool, bus);
    QFETCH(bool, loads);
    const QString path = NewPath();
    WriteFile(path, Settings("maps-" + store, Server.Port, "?" + Password1, store));
    QProcess program;
    EndWithTheTest(program);
    if (!bus) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/qnl-no-bus"));
        program.setProcessEnvironment(env);
    }
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(QStringLiteral(QNL_CLIENT_PROGRAM), {QStringLiteral("--settings"), path});
    QVERIFY(program.waitForStarted(WaitMs));
    const qint64 pid = program.processId();
    // The start's save has scrambled the password ("?" gone), then the window shows.
    QVERIFY(QTest::qWaitFor([&] { return ReadFile(path).find("Password=?") == std::string::npos; }, WaitMs));
    if (loads) {
        // The keyring takes the password: its library is there.
        QVERIFY(QTest::qWaitFor(
            [&] { return TIniFile(path.toStdString()).ReadString("Client", "Password", "?").empty(); }, WaitMs));
        QVERIFY(MapsKeyringLibrary(pid));
    } else {
        QVERIFY(Idle(pid));
        QVERIFY(!MapsKeyringLibrary(pid));
    }
    program.terminate();
    QVERIFY(program.waitForFinished(WaitMs));
    QCOMPARE(TIniFile(path.toStdString()).ReadString("Client", "PasswordStore", "?"), store);
}

// The keyring is locked and, without a display, no prompt can unlock it: the password box
// stays empty and the display says why; the entry is never overwritten, and a password
// typed then is kept in the file, scrambled, the file still naming the keyring as the store
// (the next start with an open keyring moves it there).
void TestKeyring::lockedKeyringIsAskedForAndKept()
{
    Migrate(Login1, Password1);
    const QString path = NewPath();
    WriteFile(path, Settings(Login1, Server.Port, "", "keyring"));
    QVERIFY(Keyring.Lock());
    const std::string keyringBefore = ReadFile(Keyring.KeyringFile());
    const auto w = Open(path);
    QVERIFY(Settled(*w));
    QVERIFY(w->Client->Password.empty());
    const QString display = w->Memo2->Text();
    QVERIFY2(display.contains(QStringLiteral("could not be read from the desktop's keyring")),
             qPrintable(display));
    w->SaveSettings();
    QCOMPARE(TIniFile(path.toStdString()).ReadString("Client", "PasswordStore", "?"), std::string("keyring"));

    w->Client->SetPassword("typed-" + Password1);  // as a connect would
    w->close();
    const TIniFile ini(path.toStdString());
    QCOMPARE(ini.ReadString("Client", "Password", "?"), Scrambled("typed-" + Password1));
    QCOMPARE(ini.ReadString("Client", "PasswordStore", "?"), std::string("keyring"));
    const QString said = w->Memo2->Text();
    QVERIFY2(said.contains(QStringLiteral("Your password is kept in the settings file, scrambled, because ")) &&
                 said.contains(QStringLiteral("Scrambled is not encrypted: anyone who can read the file can "
                                              "recover the password.")),
             qPrintable(said));
    QCOMPARE(ReadFile(Keyring.KeyringFile()), keyringBefore);
}

int main(int argc, char** argv)
{
    RunUnderSessionBus(argv);
    return RunWithApplication<TestKeyring>(argc, argv);
}

#include "tst_Keyring.moc"
