// SPDX-License-Identifier: MIT
// The desktop's notifications: one per bot (and one for the server), replaced as more of its
// lines come, closed when the user has read them.
//
// Talks to the notification service (org.freedesktop.Notifications) on the session bus with
// asynchronous calls only: the window's thread never waits for the service, and with no
// service (or no bus) a call fails and nothing more is tried until the next line. Nothing is
// asked of the bus before the first notification is due.
//
// Whoever owns the service's name is asked for its capabilities, and is called by its unique
// bus name, the one that answered: when the name changes hands (a service restarted, replaced
// or taken over while the client runs) nothing is sent until the new owner has answered, so a
// body never reaches a service whose way of reading it is unknown. Its signals are taken only
// from that owner: any other peer on the bus can send ActionInvoked, not raise the window.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <string>

class QDBusMessage;
class QDBusServiceWatcher;
class QTimer;

class TqnNotifier : public QObject {
    Q_OBJECT
public:
    // The longest body shown, in characters (a notification is a glance, not the message).
    static constexpr int MaxBodyChars = 200;
    // At most one call to the service per source within this many milliseconds, whatever the
    // flood: the lines in between are gathered into the next call.
    static constexpr int MinIntervalMs = 500;
    // Sources with a notification at one time: a server that invents names cannot make the
    // desktop (or this list) grow without bound.
    static constexpr std::size_t MaxSources = 256;

    // AppName is shown by the service as the sender; DesktopEntry names the menu entry (its id
    // without ".desktop"), by which the service finds the program's icon.
    TqnNotifier(const QString& AppName, const QString& DesktopEntry, QObject* Parent = nullptr);
    ~TqnNotifier() override;

    // A line arrived from Source (a bot's raw name, or the server when Server is true). Shown
    // with Summary as the title of the first line: "clock"; later lines count ("3 new lines from
    // clock"). Text is the line as received; it is cleaned and cut here.
    void Line(const std::string& Source, bool Server, const QString& Summary, const QString& Text);
    // The user has read Source's lines: its notification is closed.
    void Read(const std::string& Source, bool Server);
    // Closes every notification (the user came back to the window with nothing to choose).
    void ReadAll();

    // Calls made to the service's Notify so far (for the benchmark and the tests).
    int64_t NotifyCalls() const { return NotifyCalls_; }
    // The capabilities the service's current owner announced; empty until it answered.
    QStringList Capabilities() const { return Caps_; }
    // The unique bus name of the owner that announced them; empty until then.
    QString Owner() const { return Owner_; }
    // Nothing is on its way to the service and nothing waits to be sent.
    bool Settled() const;

    // The text a body carries: control and direction characters removed, cut to MaxBodyChars
    // (before escaping: an entity is never cut), and "&", "<", ">" escaped when the service
    // reads markup.
    static QString Body(const QString& Text, bool Markup);
    // Whether a server with these capabilities reads a body as markup: "body-markup", and
    // also "body-hyperlinks" and "body-images", whose links and pictures are markup tags (a
    // server may announce those alone and still render every tag).
    static bool ReadsMarkup(const QStringList& Capabilities);
    // The same cleaning for a summary (never read as markup).
    static QString Clean(const QString& Text);

signals:
    // The user chose a notification of Source ("default" or "Show"); Token is the activation
    // token the service handed over for it (Wayland), empty when there was none.
    void ShowRequested(const std::string& Source, bool Server, const QString& Token);

private slots:
    // The service's signals; Message tells who sent them.
    void OnActionInvoked(uint Id, const QString& Action, const QDBusMessage& Message);
    void OnActivationToken(uint Id, const QString& Token, const QDBusMessage& Message);
    void OnClosed(uint Id, uint Reason, const QDBusMessage& Message);

private:
    struct TSource {
        std::string Name;
        bool Server = false;
        QString Summary;
        QString LastText;
        int Count = 0;              // lines since the user last read this source
        uint32_t Id = 0;            // the service's notification, 0 when none is shown
        bool InFlight = false;      // a Notify call has not been answered yet
        bool Dirty = false;         // lines came that no call has shown yet
        bool CloseOnReply = false;  // read while its Notify was in flight
        QElapsedTimer LastCall;
    };
    using TKey = std::pair<bool, std::string>;

    bool Connect();
    void AskCapabilities();
    // The service's name changed hands (NewOwner empty: nobody owns it now).
    void OwnerChanged(const QString& NewOwner);
    // Whether Message comes from the owner the notifications were sent to.
    bool FromOwner(const QDBusMessage& Message) const;
    // Source S now shows the service's notification Id (0: none); the id's former holder
    // lets it go, as a service that hands out one id for every call replaced its notification.
    void SetId(const TKey& Key, TSource& S, uint32_t Id);
    void SendDue();
    void Send(TSource& S);
    void Close(uint32_t Id, const QString& Owner);
    // Starts the one timer for the earliest source whose interval has not yet passed.
    void ArmTimer();
    TSource* ById(uint32_t Id);

    QString AppName_;
    QString DesktopEntry_;
    bool Connected_ = false;
    bool NoBus_ = false;  // this process has no session bus
    // What is known of the service: not asked yet, asked, answered, or no answer (then lines
    // are dropped until it is asked again, RetryMs later).
    enum class TCaps { Unknown, Asking, Known, Failed } CapsState_ = TCaps::Unknown;
    QStringList Caps_;
    // The unique name that announced Caps_: every call goes to it, signals come only from it.
    QString Owner_;
    // The name's owner as the bus last said, once it has said (a change seen by the watcher).
    QString WatchedOwner_;
    bool OwnerWatched_ = false;
    // Counts the owners: an answer from an owner that has since lost the name is not used.
    uint64_t Generation_ = 0;
    QDBusServiceWatcher* Watcher_ = nullptr;
    std::map<TKey, TSource> Sources_;
    // Which source a notification id was last given to.
    std::map<uint32_t, TKey> IdHolders_;
    QTimer* Timer_ = nullptr;
    int64_t NotifyCalls_ = 0;
    // Activation tokens that came before their action (the service sends the token first).
    std::map<uint32_t, QString> Tokens_;
};
