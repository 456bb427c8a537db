// SPDX-License-Identifier: MIT
// What the user learns of lines that come while he is away from the window: a real
// notification server (dunst) on a bus of the test's own under an X server of the test's own,
// driven with dunstctl, or a service of the test's own where the server's behaviour is the
// case (replaced while the client runs, one id for every call); a second peer on that bus that
// forges the service's signals; the unread counts and the "new since" line in the window. The
// window runs in this process on that X server and talks to a peer over TCP on 127.0.0.1.
#include "ChildProcess.h"
#include "PrivateBus.h"
#include "TestMain.h"
#include "TestPeer.h"
#include "VirtualScreen.h"
#include "WindowViews.h"
#include "qnBotList.h"
#include "qnNewLines.h"
#include "qnNotifier.h"
#include "qnWallClock.h"
#include "untQnlClientU.h"

#include <QAccessible>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListWidget>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <memory>

namespace {

constexpr int WaitMs = 20000;
const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");

QByteArray Dunstctl(const QStringList& Args)
{
    QProcess p;
    p.start(QStringLiteral("dunstctl"), Args);
    if (!p.waitForFinished(WaitMs)) return {};
    return p.readAllStandardOutput();
}

int Displayed() { return Dunstctl({QStringLiteral("count"), QStringLiteral("displayed")}).trimmed().toInt(); }

// The notifications dunst has closed, newest first: each field's value by name.
QList<QVariantMap> History()
{
    const QJsonDocument doc = QJsonDocument::fromJson(Dunstctl({QStringLiteral("history")}));
    QList<QVariantMap> out;
    for (const QJsonValue n : doc.object().value(QStringLiteral("data")).toArray().at(0).toArray()) {
        QVariantMap m;
        const QJsonObject o = n.toObject();
        for (auto it = o.begin(); it != o.end(); ++it)
            m.insert(it.key(), it.value().toObject().value(QStringLiteral("data")).toVariant());
        out << m;
    }
    return out;
}

bool ServiceOnBus() { return QDBusConnection::sessionBus().interface()->isServiceRegistered(Service); }
QString ServiceOwner() { return QDBusConnection::sessionBus().interface()->serviceOwner(Service).value(); }

QString ScreenshotDir() { return qEnvironmentVariable("QNL_SCREENSHOT_DIR"); }

}  // namespace

// A notification service of the test's own on a connection of its own to the bus: it announces
// Caps, answers Id to every call (a new id per call when Id is 0) and keeps what it was sent.
class OwnService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct TCall {
        QString Summary;
        QString Body;
    };

    OwnService(const QString& Connection, const QStringList& Caps, uint Id = 0)
        : Connection_(Connection), Caps_(Caps), Id_(Id)
    {
    }
    ~OwnService() override { Stop(); }

    // Takes the service's name, from an owner that allows it when Replace.
    bool Start(bool Replace = false)
    {
        Bus_ = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, Connection_));
        if (!Bus_->isConnected() || !Bus_->registerObject(Path, this, QDBusConnection::ExportAllSlots))
            return false;
        const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
            Bus_->interface()->registerService(Service,
                                               Replace ? QDBusConnectionInterface::ReplaceExistingService
                                                       : QDBusConnectionInterface::DontQueueService,
                                               QDBusConnectionInterface::AllowReplacement);
        return reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered;
    }
    // Leaves the bus, as a service that ends.
    void Stop()
    {
        if (!Bus_) return;
        Bus_.reset();
        QDBusConnection::disconnectFromBus(Connection_);
    }
    QString UniqueName() const { return Bus_ ? Bus_->baseService() : QString(); }
    // One of the service's signals, sent by the service.
    void Signal(const QString& Name, const QVariantList& Args)
    {
        QDBusMessage m = QDBusMessage::createSignal(Path, Service, Name);
        m.setArguments(Args);
        Bus_->send(m);
    }

    QList<TCall> Calls;
    QList<uint> Closed;

public slots:
    QStringList GetCapabilities() { return Caps_; }
    uint Notify(const QString&, uint, const QString&, const QString& Summary, const QString& Body,
                const QStringList&, const QVariantMap&, int)
    {
        Calls.append({Summary, Body});
        return Id_ ? Id_ : ++LastId_;
    }
    void CloseNotification(uint Id) { Closed.append(Id); }

private:
    QString Connection_;
    QStringList Caps_;
    uint Id_;
    uint LastId_ = 0;
    std::unique_ptr<QDBusConnection> Bus_;
};

// Counts the service's signals as the window's connection to the bus receives them: once one
// is counted, the window has seen it too.
class SignalCounter : public QObject {
    Q_OBJECT
public:
    int Count = 0;
public slots:
    void Seen() { ++Count; }
};

// Counts the title changes of the object it filters.
class TitleChanges : public QObject {
public:
    explicit TitleChanges(int* Count) : Count_(Count) {}
    bool eventFilter(QObject* Watched, QEvent* Event) override
    {
        if (Event->type() == QEvent::WindowTitleChange) ++*Count_;
        return QObject::eventFilter(Watched, Event);
    }

private:
    int* Count_;
};

class TestNotifications : public QObject {
    Q_OBJECT

private:
    // The window on a settings file of its own (password in the file; notifications as Notify
    // says), shown and active, with a second window to leave it for.
    void Open(int Notify = 1)
    {
        const QString ini = Dir_.filePath(QStringLiteral("qnlClientU.ini"));
        QFile f(ini);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("[Client]\nPasswordStore=file\nNotify=" + QByteArray::number(Notify) + "\n");
        f.close();
        W_ = std::make_unique<TfrmQnlClientU>(ini);
        W_->MessageBoxHook = [](const QString&) {};
        W_->AttentionHook = [] {};
        W_->show();
        QVERIFY(QTest::qWaitForWindowExposed(W_.get()));
        Other_ = std::make_unique<QWidget>();
        Other_->setWindowTitle(QStringLiteral("elsewhere"));
        Other_->setGeometry(600, 400, 150, 100);
        Other_->show();
        QVERIFY(QTest::qWaitForWindowExposed(Other_.get()));
        Back();
    }

    // The user goes to another window, and comes back.
    void Away()
    {
        Other_->activateWindow();
        QTRY_VERIFY_WITH_TIMEOUT(!W_->isActiveWindow(), WaitMs);
    }
    void Back()
    {
        W_->activateWindow();
        QTRY_VERIFY_WITH_TIMEOUT(W_->isActiveWindow(), WaitMs);
    }

    // Logs in over TCP; the server's answer to the password lists clock and moon and adds
    // Backlog. Unless Backlog is waited out, the lines of the next second count as backlog.
    void LogIn(const QByteArray& Backlog = {}, bool WaitOutBacklog = true)
    {
        Peer_ = std::make_unique<TestPeer>();
        Peer_->SetGreeting("send login:\r\n");
        Peer_->AddAnswer("bob", "send password:\r\n");
        Peer_->AddAnswer("pw", "protocols: user\r\n:)\r\nUSA_clock:\r\nUSA_moon:\r\n" + Backlog);
        Peer_->Listen();
        ClickConnect(*W_, Peer_->Port());
        QTRY_VERIFY_WITH_TIMEOUT(IsOnlineView(*W_) && W_->ListView1->count() == 2, WaitMs);
        if (WaitOutBacklog) QTest::qWait(TqnNewLines::BacklogMs + 100);
    }

    // The peer sends Lines; they are in the display when this returns.
    void Say(const QByteArray& Lines, const QString& LastShown)
    {
        Peer_->Send(Lines);
        QTRY_VERIFY2_WITH_TIMEOUT(W_->Memo2->Text().trimmed().endsWith(LastShown),
                                  qPrintable(W_->Memo2->Text()), WaitMs);
    }

    TqnNotifier* Notifier() const { return W_->NewLines->Notifier(); }

    // The user reads clock: back in the window with clock selected. StillShown notifications
    // stay; the daemon's history holds the one that closed, which comes back in Closed.
    void ReadClock(int StillShown, QVariantMap* Closed)
    {
        W_->SelectBot("clock");
        Back();
        QTRY_COMPARE_WITH_TIMEOUT(Displayed(), StillShown, WaitMs);
        const QList<QVariantMap> history = History();
        QCOMPARE(history.size(), 1);
        *Closed = history[0];
    }

    // The name assistive technology reads for the bot list's item at Row.
    QString AccessibleItemName(int Row) const
    {
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(W_->ListView1);
        if (!list || Row >= list->childCount()) return QStringLiteral("<none>");
        return list->child(Row)->text(QAccessible::Name);
    }
    QString AccessibleDisplayText() const
    {
        QAccessibleInterface* display = QAccessible::queryAccessibleInterface(W_->Memo2);
        if (!display || !display->textInterface()) return {};
        return display->textInterface()->text(0, display->textInterface()->characterCount());
    }

    // The notifier has nothing on its way and nothing gathered.
    void Settled() { QTRY_VERIFY_WITH_TIMEOUT(Notifier()->Settled(), WaitMs); }

    QListWidgetItem* Item(const char* Name) const
    {
        for (int i = 0; i < W_->ListView1->count(); ++i)
            if (W_->BotName(i) == Name) return W_->ListView1->item(i);
        return nullptr;
    }

    void StartDunst()
    {
        EndWithTheTest(Dunst_);
        Dunst_.setProcessChannelMode(QProcess::MergedChannels);
        // Debian's configuration, with notifications that stay until closed: a slow run must not
        // see one expire.
        QFile shipped(QStringLiteral("/etc/xdg/dunst/dunstrc"));
        QVERIFY(shipped.open(QIODevice::ReadOnly));
        QByteArray config = shipped.readAll();
        config.replace("    timeout = 10\n", "    timeout = 0\n");
        QFile own(Dir_.filePath(QStringLiteral("dunstrc")));
        QVERIFY(own.open(QIODevice::WriteOnly | QIODevice::Truncate));
        own.write(config);
        own.close();
        Dunst_.start(QStringLiteral("dunst"), {QStringLiteral("-config"), own.fileName()});
        QVERIFY(Dunst_.waitForStarted(WaitMs));
        QTRY_VERIFY_WITH_TIMEOUT(ServiceOnBus(), WaitMs);
    }

    void StopDunst()
    {
        if (Dunst_.state() == QProcess::NotRunning) return;
        Dunst_.terminate();
        if (!Dunst_.waitForFinished(5000)) Dunst_.kill();
        Dunst_.waitForFinished(5000);
        QTRY_VERIFY_WITH_TIMEOUT(!ServiceOnBus(), WaitMs);
    }

    void Shoot(QWidget* Widget, const QString& Name)
    {
        if (ScreenshotDir().isEmpty()) return;
        QDir().mkpath(ScreenshotDir());
        QVERIFY(Widget->grab().save(ScreenshotDir() + QLatin1Char('/') + Name));
    }

    void ShootScreen(const QString& Name)
    {
        if (ScreenshotDir().isEmpty()) return;
        QDir().mkpath(ScreenshotDir());
        QProcess p;
        p.start(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"),
                                           ScreenshotDir() + QLatin1Char('/') + Name});
        QVERIFY(p.waitForFinished(WaitMs));
    }

    QTemporaryDir Dir_;
    std::unique_ptr<TfrmQnlClientU> W_;
    std::unique_ptr<QWidget> Other_;
    std::unique_ptr<TestPeer> Peer_;
    QProcess Dunst_;

private slots:
    void init() { StartDunst(); }

    void cleanup()
    {
        qnWallClock::SetSource({});
        W_.reset();
        Other_.reset();
        Peer_.reset();
        StopDunst();
    }

    void oneNotificationPerBotWhileAway();
    void bodyIsText_data();
    void bodyIsText();
    void serviceReplacedIsAskedAgain_data();
    void serviceReplacedIsAskedAgain();
    void forgedSignalsIgnored_data();
    void forgedSignalsIgnored();
    void sameIdForEveryCall();
    void showActionBringsTheBot_data();
    void showActionBringsTheBot();
    void noneForOwnLinesOrBacklog();
    void noneWithoutServiceOrWhenOff_data();
    void noneWithoutServiceOrWhenOff();
    void unreadCountsAndNewSinceLine();
};

// Nothing while the window is active; away, one notification per bot that later lines
// replace, counted in its title; closed when the user reads that bot.
void TestNotifications::oneNotificationPerBotWhileAway()
{
    Open();
    LogIn();
    Say("BCR_clock:seen at once\r\n", QStringLiteral("clock: seen at once"));
    Settled();
    QCOMPARE(Notifier()->NotifyCalls(), 0);
    QCOMPARE(Displayed(), 0);

    Away();
    Say("BCR_clock:one\r\n", QStringLiteral("clock: one"));
    QTRY_COMPARE_WITH_TIMEOUT(Displayed(), 1, WaitMs);
    Say("BCR_clock:two\r\nBCM_clock:three\r\n", QStringLiteral("clock: three"));
    Settled();
    QCOMPARE(Displayed(), 1);
    Say("BCR_moon:full\r\n", QStringLiteral("moon: full"));
    QTRY_COMPARE_WITH_TIMEOUT(Displayed(), 2, WaitMs);
    Settled();
    ShootScreen(QStringLiteral("notification.png"));

    // Read: back with clock selected.
    QVariantMap closed;
    ReadClock(1, &closed);
    if (QTest::currentTestFailed()) return;
    QCOMPARE(closed.value(QStringLiteral("summary")).toString(), QStringLiteral("3 new lines from clock"));
    QCOMPARE(closed.value(QStringLiteral("body")).toString(), QStringLiteral("three"));
    QCOMPARE(closed.value(QStringLiteral("category")).toString(), QStringLiteral("im.received"));
    QCOMPARE(closed.value(QStringLiteral("appname")).toString(), QStringLiteral("qnlClientU"));
}

void TestNotifications::bodyIsText_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("body");  // as sent to a server that reads markup
    QTest::newRow("link and bold") << QByteArray(
                                          "<a href=\"http://example.invalid/\">click</a> <b>bold</b> & co")
                                   << QStringLiteral(
                                          "&lt;a href=\"http://example.invalid/\"&gt;click&lt;/a&gt; "
                                          "&lt;b&gt;bold&lt;/b&gt; &amp; co");
    QTest::newRow("entity stays text") << QByteArray("&lt;b&gt;") << QStringLiteral("&amp;lt;b&amp;gt;");
    QTest::newRow("control and direction characters") << QByteArray("a\x07"
                                                                    "b\x1b[31m \xe2\x80\xae"
                                                                    "cba \xe2\x81\xa6x\xe2\x81\xa9")
                                                      << QStringLiteral("ab[31m cba x");
    QTest::newRow("NUL byte: a sign, the rest kept")
        << QByteArray("a\0b <c>", 7) << QStringLiteral("a\u2400b &lt;c&gt;");
    QTest::newRow("cut to 200") << QByteArray(300, 'x')
                                << QString(TqnNotifier::MaxBodyChars, QLatin1Char('x'));
    QTest::newRow("cut keeps characters whole")
        << QByteArray(199, 'x') + "\xf0\x9f\x98\x80<"
        << QString(199, QLatin1Char('x')) + QStringLiteral("\U0001F600");
}

// A bot cannot make the server show a link or bold text: what it sent shows as it was typed.
void TestNotifications::bodyIsText()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, body);
    Open();
    LogIn();
    Away();
    Peer_->Send("BCR_clock:" + line + "\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(Displayed(), 1, WaitMs);
    Settled();
    QVERIFY(Notifier()->Capabilities().contains(QStringLiteral("body-markup")));
    if (QTest::currentDataTag() == QByteArray("link and bold"))
        ShootScreen(QStringLiteral("notification-markup.png"));
    QVariantMap closed;
    ReadClock(0, &closed);
    if (QTest::currentTestFailed()) return;
    QCOMPARE(closed.value(QStringLiteral("summary")).toString(), QStringLiteral("clock"));
    // The window shows a NUL as a sign, but the line framer still ends a line's text at a NUL,
    // so over the wire the rest of the line does not reach the window yet.
    QEXPECT_FAIL("NUL byte: a sign, the rest kept", "the line framer ends a line's text at a NUL", Continue);
    QCOMPARE(closed.value(QStringLiteral("body")).toString(), body);
}

// A service replaced while the client runs is asked what it reads before anything is sent to
// it: the first announced plain text, the one after it reads markup, links and pictures.
void TestNotifications::serviceReplacedIsAskedAgain_data()
{
    QTest::addColumn<bool>("takeOver");
    QTest::newRow("ended, another started") << false;
    QTest::newRow("taken over while running") << true;
}

void TestNotifications::serviceReplacedIsAskedAgain()
{
    QFETCH(bool, takeOver);
    StopDunst();
    OwnService plain(QStringLiteral("plain"), {QStringLiteral("actions"), QStringLiteral("body")});
    QVERIFY(plain.Start());
    Open();
    LogIn();
    Away();
    Say("BCR_clock:<b>one</b>\r\n", QStringLiteral("clock: <b>one</b>"));
    QTRY_COMPARE_WITH_TIMEOUT(plain.Calls.size(), 1, WaitMs);
    QCOMPARE(plain.Calls[0].Body, QStringLiteral("<b>one</b>"));  // read as plain text: as typed
    Settled();

    OwnService markup(QStringLiteral("markup"),
                      {QStringLiteral("actions"), QStringLiteral("body"), QStringLiteral("body-markup"),
                       QStringLiteral("body-hyperlinks"), QStringLiteral("body-images")});
    if (!takeOver) plain.Stop();
    QVERIFY(markup.Start(takeOver));
    QTRY_COMPARE_WITH_TIMEOUT(ServiceOwner(), markup.UniqueName(), WaitMs);
    QTest::qWait(TqnNotifier::MinIntervalMs);
    Say("BCR_clock:<img src=\"file:///etc/passwd\"/><b>bold</b><a href=\"http://example.invalid/\">x</a>\r\n",
        QStringLiteral("</a>"));
    QTRY_COMPARE_WITH_TIMEOUT(markup.Calls.size(), 1, WaitMs);
    QCOMPARE(markup.Calls[0].Body,
             QStringLiteral("&lt;img src=\"file:///etc/passwd\"/&gt;&lt;b&gt;bold&lt;/b&gt;"
                            "&lt;a href=\"http://example.invalid/\"&gt;x&lt;/a&gt;"));
    QCOMPARE(markup.Calls[0].Summary, QStringLiteral("2 new lines from clock"));
    Settled();
    QCOMPARE(plain.Calls.size(), 1);
    QCOMPARE(Notifier()->Owner(), markup.UniqueName());
}

void TestNotifications::forgedSignalsIgnored_data()
{
    QTest::addColumn<QString>("signal");
    QTest::addColumn<QVariant>("argument");  // the second, after the notification's id
    QTest::newRow("ActionInvoked show")
        << QStringLiteral("ActionInvoked") << QVariant(QStringLiteral("show"));
    QTest::newRow("ActionInvoked default")
        << QStringLiteral("ActionInvoked") << QVariant(QStringLiteral("default"));
    QTest::newRow("NotificationClosed") << QStringLiteral("NotificationClosed") << QVariant(uint(2));
    QTest::newRow("ActivationToken") << QStringLiteral("ActivationToken")
                                     << QVariant(QStringLiteral("forged"));
}

// Another peer on the bus sends the service's signals for every id the service may have given:
// the window stays where it is, nothing is read, the notification is still replaced by the
// next line, and the user's own choice later brings no token of the forger's.
void TestNotifications::forgedSignalsIgnored()
{
    QFETCH(QString, signal);
    QFETCH(QVariant, argument);
    constexpr uint Ids = 16;  // dunst, started for this test, counts from 1
    Open();
    LogIn();
    W_->SelectBot("clock");
    Away();
    Say("BCR_moon:waxing\r\n", QStringLiteral("moon: waxing"));
    QTRY_COMPARE_WITH_TIMEOUT(Displayed(), 1, WaitMs);
    Settled();

    SignalCounter seen;
    QVERIFY(QDBusConnection::sessionBus().connect(QString(), Path, Service, signal, &seen, SLOT(Seen())));
    const QString forger = QStringLiteral("forger");
    {
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, forger);
        QVERIFY(bus.isConnected());
        for (uint id = 1; id <= Ids; ++id) {
            QDBusMessage m = QDBusMessage::createSignal(Path, Service, signal);
            m << id << argument;
            QVERIFY(bus.send(m));
        }
    }
    QTRY_COMPARE_WITH_TIMEOUT(seen.Count, int(Ids), WaitMs);
    QDBusConnection::disconnectFromBus(forger);
    QTest::qWait(200);  // what a raise would have started
    QVERIFY(!W_->isActiveWindow());
    QCOMPARE(W_->SelectedBot(), std::string("clock"));
    QCOMPARE(W_->Bots->Unread("moon"), 1);

    Say("BCR_moon:full\r\n", QStringLiteral("moon: full"));
    Settled();
    QCOMPARE(Displayed(), 1);

    QString token = QStringLiteral("<none>");
    QObject listening;
    connect(Notifier(), &TqnNotifier::ShowRequested, &listening,
            [&token](const std::string&, bool, const QString& Token) { token = Token; });
    Dunstctl({QStringLiteral("action"), QStringLiteral("0")});
    QTRY_VERIFY_WITH_TIMEOUT(W_->isActiveWindow(), WaitMs);
    QCOMPARE(W_->SelectedBot(), std::string("moon"));
    QVERIFY2(token != argument.toString(), qPrintable(token));
}

// A service that answers one id for every call shows the last of them: "Show" brings the bot
// that id was last given for.
void TestNotifications::sameIdForEveryCall()
{
    StopDunst();
    OwnService service(QStringLiteral("one-id"), {QStringLiteral("actions"), QStringLiteral("body")}, 7);
    QVERIFY(service.Start());
    Open();
    LogIn();
    Away();
    Say("BCR_clock:tick\r\n", QStringLiteral("clock: tick"));
    QTRY_COMPARE_WITH_TIMEOUT(service.Calls.size(), 1, WaitMs);
    Settled();
    Say("BCR_moon:full\r\n", QStringLiteral("moon: full"));
    QTRY_COMPARE_WITH_TIMEOUT(service.Calls.size(), 2, WaitMs);
    Settled();
    QCOMPARE(service.Calls[1].Summary, QStringLiteral("moon"));
    service.Signal(QStringLiteral("ActionInvoked"), {uint(7), QStringLiteral("show")});
    QTRY_VERIFY_WITH_TIMEOUT(W_->isActiveWindow(), WaitMs);
    QCOMPARE(W_->SelectedBot(), std::string("moon"));
    QCOMPARE(W_->Bots->Unread("moon"), 0);
    QCOMPARE(W_->Bots->Unread("clock"), 1);
    QTRY_COMPARE_WITH_TIMEOUT(service.Closed, QList<uint>{7}, WaitMs);
}

void TestNotifications::showActionBringsTheBot_data()
{
    QTest::addColumn<QString>("focus");  // where the keyboard was when the user left
    QTest::newRow("the display") << QStringLiteral("Memo2");
    QTest::newRow("the bot list") << QStringLiteral("ListView1");
    QTest::newRow("the message line") << QStringLiteral("Memo1");
}

// Choosing the notification brings the window forward with its bot selected, and so reads it;
// the message line has the keyboard, for the answer.
void TestNotifications::showActionBringsTheBot()
{
    QFETCH(QString, focus);
    Open();
    LogIn();
    W_->SelectBot("clock");
    QWidget* focused = W_->findChild<QWidget*>(focus);
    QVERIFY(focused);
    focused->setFocus(Qt::MouseFocusReason);
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), focused, WaitMs);
    Away();
    Say("BCR_moon:waxing\r\n", QStringLiteral("moon: waxing"));
    QTRY_COMPARE_WITH_TIMEOUT(Displayed(), 1, WaitMs);
    Settled();
    Dunstctl({QStringLiteral("action"), QStringLiteral("0")});
    QTRY_VERIFY_WITH_TIMEOUT(W_->isActiveWindow(), WaitMs);
    QCOMPARE(W_->SelectedBot(), std::string("moon"));
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), static_cast<QWidget*>(W_->Memo1), WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(Displayed(), 0, WaitMs);
    QCOMPARE(W_->Bots->Unread("moon"), 0);
    QCOMPARE(W_->windowTitle(), QString::fromLatin1(TfrmQnlClientU::Caption));
}

// The backlog that comes with the login and the user's own lines are nothing new to notify.
void TestNotifications::noneForOwnLinesOrBacklog()
{
    Open();
    Away();
    LogIn("BCR_clock:old news\r\nUSK_:welcome back\r\n", false);
    QTRY_VERIFY_WITH_TIMEOUT(W_->Memo2->Text().contains(QStringLiteral("Server says: welcome back")), WaitMs);
    W_->SelectBot("clock");
    W_->Memo1->setPlainText(QStringLiteral("my own line"));
    W_->Memo1KeyDown(13, Qt::NoModifier);
    QVERIFY(Peer_->WaitForReceived("USU_clock:my own line"));
    QVERIFY(W_->Memo2->Text().contains(QStringLiteral("my own line")));
    Settled();
    QCOMPARE(Notifier()->NotifyCalls(), 0);
    QCOMPARE(Displayed(), 0);
    // The same later is notified.
    QTest::qWait(TqnNewLines::BacklogMs + 100);
    Say("USK_:news\r\n", QStringLiteral("Server says: news"));
    QTRY_COMPARE_WITH_TIMEOUT(Displayed(), 1, WaitMs);
    QCOMPARE(Notifier()->NotifyCalls(), 1);
}

void TestNotifications::noneWithoutServiceOrWhenOff_data()
{
    QTest::addColumn<bool>("service");
    QTest::addColumn<int>("notify");
    QTest::newRow("no service on the bus") << false << 1;
    QTest::newRow("Notify=0") << true << 0;
}

// Without a service (or with notifications off) the lines show as ever, nothing is sent and
// the window goes on at once; the counts and the marker do not depend on notifications.
void TestNotifications::noneWithoutServiceOrWhenOff()
{
    QFETCH(bool, service);
    QFETCH(int, notify);
    if (!service) StopDunst();
    Open(notify);
    LogIn();
    Away();
    Say("BCR_clock:one\r\nBCR_clock:two\r\n", QStringLiteral("clock: two"));
    QTRY_VERIFY_WITH_TIMEOUT(Notifier()->Settled(), WaitMs);
    QCOMPARE(Notifier()->NotifyCalls(), 0);
    QCOMPARE(W_->Bots->Unread("clock"), 2);
    QVERIFY(W_->Memo2->HasMarker());
    if (service) QCOMPARE(Displayed(), 0);
    // A service that comes later is used.
    if (!service) {
        StartDunst();
        QTest::qWait(TqnNotifier::MinIntervalMs + 100);
        Say("BCR_clock:three\r\n", QStringLiteral("clock: three"));
        QTRY_COMPARE_WITH_TIMEOUT(Displayed(), 1, WaitMs);
    }
    // Saved as it was read.
    W_->close();
    QFile f(Dir_.filePath(QStringLiteral("qnlClientU.ini")));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY(f.readAll().contains("Notify=" + QByteArray::number(notify)));
}

// Counts in the list and the title while away, cleared bot by bot as the user reads; the
// "new since" line before the first line that came while away, moved when he leaves again.
void TestNotifications::unreadCountsAndNewSinceLine()
{
    Open();
    LogIn();
    Say("BCR_clock:before\r\n", QStringLiteral("clock: before"));
    QVERIFY(!W_->Memo2->HasMarker());
    W_->SelectBot("clock");
    // The wall clock stands elsewhere than the system's: the marker tells the time it gives.
    const QDateTime left = QDateTime::currentDateTime().addSecs(7 * 3600);
    qnWallClock::SetSource(
        [at = qnWallClock::TimePoint(std::chrono::milliseconds(left.toMSecsSinceEpoch()))] { return at; });
    Away();
    const QString marker = TqnNewLines::MarkerText(left.time());
    Say("USK_:notice\r\n", QStringLiteral("Server says: notice"));
    QVERIFY(!W_->Memo2->HasMarker());  // a status line does not count
    Say("BCR_clock:a\r\nBCR_moon:b\r\nBCR_moon:c\r\n", QStringLiteral("moon: c"));
    QStringList lines = W_->Memo2->Text().split(QLatin1Char('\n'));
    const qsizetype at = lines.indexOf(QStringLiteral("clock: a"));
    QVERIFY(at > 0);
    QCOMPARE(lines[at - 1], marker);
    QCOMPARE(lines.filter(QStringLiteral("new since")).size(), 1);
    QCOMPARE(Item("clock")->text(), QStringLiteral("clock (1)"));
    QCOMPARE(Item("moon")->text(), QStringLiteral("moon (2)"));
    QVERIFY(Item("moon")->font().bold());
    QTRY_VERIFY_WITH_TIMEOUT(W_->windowTitle().startsWith(QStringLiteral("(3) ")), WaitMs);
    // What a screen reader is told: the item's name, the display's text with the marker.
    QCOMPARE(AccessibleItemName(1), QStringLiteral("moon, 2 unread"));
    QCOMPARE(AccessibleItemName(0), QStringLiteral("clock, 1 unread"));
    QVERIFY(AccessibleDisplayText().contains(QStringLiteral("new since")));
    Shoot(W_.get(), QStringLiteral("counts-and-marker.png"));

    Back();  // clock is selected: read
    QCOMPARE(Item("clock")->text(), QStringLiteral("clock"));
    QCOMPARE(Item("moon")->text(), QStringLiteral("moon (2)"));
    QVERIFY(W_->windowTitle().startsWith(QStringLiteral("(2) ")));
    Say("BCR_clock:while here\r\n", QStringLiteral("clock: while here"));
    QCOMPARE(W_->Memo2->Text().split(QLatin1Char('\n')).filter(QStringLiteral("new since")).size(), 1);
    QCOMPARE(Item("clock")->text(), QStringLiteral("clock"));
    W_->SelectBot("moon");
    QCOMPARE(Item("moon")->text(), QStringLiteral("moon"));
    QCOMPARE(AccessibleItemName(1), QStringLiteral("moon"));
    QCOMPARE(W_->windowTitle(), QString::fromLatin1(TfrmQnlClientU::Caption));

    Away();
    Say("BCR_clock:d\r\n", QStringLiteral("clock: d"));
    lines = W_->Memo2->Text().split(QLatin1Char('\n'));
    QCOMPARE(lines.filter(QStringLiteral("new since")).size(), 1);
    QVERIFY(lines[lines.size() - 2].contains(QStringLiteral("new since")));
    QCOMPARE(lines.last(), QStringLiteral("clock: d"));

    // A burst of 500 lines in one write changes the title a few times, not once per line
    // (each change goes to the display server and to assistive technology).
    const int before = W_->Bots->UnreadTotal();
    int changes = 0;
    TitleChanges counter(&changes);
    W_->installEventFilter(&counter);
    QByteArray burst;
    for (int i = 0; i < 500; ++i) burst += "BCR_moon:" + QByteArray::number(i) + "\r\n";
    Say(burst, QStringLiteral("moon: 499"));
    QTRY_VERIFY_WITH_TIMEOUT(W_->windowTitle().startsWith(QStringLiteral("(%1) ").arg(before + 500)), WaitMs);
    W_->removeEventFilter(&counter);
    QVERIFY2(changes >= 1 && changes <= 20, qPrintable(QString::number(changes)));
}

int main(int argc, char** argv)
{
    // An X server and a bus of the test's own, before the application connects to either.
    VirtualScreen screen;
    if (!screen.Start()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    PrivateBus bus;
    const QString address = bus.Start();
    if (address.isEmpty()) {
        std::fprintf(stderr, "dbus-daemon did not start\n");
        return 1;
    }
    const QProcessEnvironment env = screen.Session(address);
    for (const QString& name : QProcessEnvironment::systemEnvironment().keys())
        if (!env.contains(name)) qunsetenv(name.toLocal8Bit().constData());
    for (const QString& name : env.keys())
        qputenv(name.toLocal8Bit().constData(), env.value(name).toLocal8Bit());
    QTemporaryDir config;  // dunst reads no configuration of the machine's user
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    qputenv("HOME", config.path().toLocal8Bit());
    return RunWithApplication<TestNotifications>(argc, argv);
}

#include "tst_Notifications.moc"
