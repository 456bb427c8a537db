// SPDX-License-Identifier: MIT
#include "qnNotifier.h"

#include "qnBidi.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QTimer>
#include <QVariantMap>

#include <algorithm>

namespace {

constexpr char Service[] = "org.freedesktop.Notifications";
constexpr char Path[] = "/org/freedesktop/Notifications";
constexpr char Interface[] = "org.freedesktop.Notifications";
// The visible action's key; "default" is the click on the notification itself.
constexpr char ShowAction[] = "show";
// A service that did not answer is asked again at most this often, so that a flood of lines
// without a service makes no more calls than one with it.
constexpr int RetryMs = TqnNotifier::MinIntervalMs;

}  // namespace

TqnNotifier::TqnNotifier(const QString& AppName, const QString& DesktopEntry, QObject* Parent)
    : QObject(Parent), AppName_(AppName), DesktopEntry_(DesktopEntry)
{
    Timer_ = new QTimer(this);
    Timer_->setSingleShot(true);
    connect(Timer_, &QTimer::timeout, this, [this] {
        SendDue();
        ArmTimer();
    });
}

TqnNotifier::~TqnNotifier() = default;

QString TqnNotifier::Clean(const QString& Text) { return PlainLine(Text, MaxBodyChars, false); }

bool TqnNotifier::ReadsMarkup(const QStringList& Capabilities)
{
    for (const char* markup : {"body-markup", "body-hyperlinks", "body-images"})
        if (Capabilities.contains(QLatin1String(markup))) return true;
    return false;
}

QString TqnNotifier::Body(const QString& Text, bool Markup)
{
    const QString body = Clean(Text);
    if (!Markup) return body;
    QString out;
    out.reserve(body.size() + body.size() / 8);
    for (const QChar c : body) {
        if (c == QLatin1Char('&'))
            out += QLatin1String("&amp;");
        else if (c == QLatin1Char('<'))
            out += QLatin1String("&lt;");
        else if (c == QLatin1Char('>'))
            out += QLatin1String("&gt;");
        else
            out += c;
    }
    return out;
}

bool TqnNotifier::Connect()
{
    if (Connected_) return true;
    if (NoBus_) return false;
    // The bus this process was given (qnSessionBus points a missing or silent one at an
    // address that fails at once); Qt does not start a bus of its own. Asked once: a flood
    // without a bus costs nothing more per line.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        NoBus_ = true;
        return false;
    }
    // The bus itself says when the name changes hands (Qt takes that signal from the bus only).
    Watcher_ =
        new QDBusServiceWatcher(QLatin1String(Service), bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(Watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& NewOwner) { OwnerChanged(NewOwner); });
    // Signals from any sender, sorted by their sender here: naming the service would make Qt
    // ask the bus for its owner and wait for the answer.
    bus.connect(QString(), QLatin1String(Path), QLatin1String(Interface), QStringLiteral("ActionInvoked"),
                this, SLOT(OnActionInvoked(uint, QString, QDBusMessage)));
    bus.connect(QString(), QLatin1String(Path), QLatin1String(Interface), QStringLiteral("ActivationToken"),
                this, SLOT(OnActivationToken(uint, QString, QDBusMessage)));
    bus.connect(QString(), QLatin1String(Path), QLatin1String(Interface),
                QStringLiteral("NotificationClosed"), this, SLOT(OnClosed(uint, uint, QDBusMessage)));
    Connected_ = true;
    return true;
}

void TqnNotifier::AskCapabilities()
{
    if (CapsState_ != TCaps::Unknown) return;
    CapsState_ = TCaps::Asking;
    // Asked of the name; the answer's sender is the owner that will be called from now on.
    QDBusMessage call =
        QDBusMessage::createMethodCall(QLatin1String(Service), QLatin1String(Path), QLatin1String(Interface),
                                       QStringLiteral("GetCapabilities"));
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, generation = Generation_](QDBusPendingCallWatcher* W) {
                W->deleteLater();
                // The name changed hands meanwhile: the new owner is asked (OwnerChanged).
                if (generation != Generation_) return;
                const QDBusPendingReply<QStringList> reply = *W;
                if (reply.isError()) {
                    // No service: what was gathered is dropped, and the next line asks again
                    // (later).
                    Sources_.clear();
                    IdHolders_.clear();
                    CapsState_ = TCaps::Failed;
                    QTimer::singleShot(RetryMs, this, [this] {
                        if (CapsState_ == TCaps::Failed) CapsState_ = TCaps::Unknown;
                    });
                    return;
                }
                const QString owner = W->reply().service();
                if (owner.isEmpty() || (OwnerWatched_ && owner != WatchedOwner_)) {
                    // Answered by an owner the bus has not announced yet: its announcement
                    // comes, and asks again.
                    CapsState_ = TCaps::Unknown;
                    return;
                }
                Owner_ = owner;
                Caps_ = reply.value();
                CapsState_ = TCaps::Known;
                SendDue();
                ArmTimer();
            });
}

void TqnNotifier::OwnerChanged(const QString& NewOwner)
{
    OwnerWatched_ = true;
    WatchedOwner_ = NewOwner;
    // The owner that answered already is the one the bus announces now.
    if (!NewOwner.isEmpty() && NewOwner == Owner_) return;
    ++Generation_;
    // Nothing more goes to the former owner, and nothing of it is believed: its ids, its tokens
    // and its capabilities went with it.
    Owner_.clear();
    Caps_.clear();
    CapsState_ = TCaps::Unknown;
    Tokens_.clear();
    IdHolders_.clear();
    Timer_->stop();
    bool due = false;
    for (auto it = Sources_.begin(); it != Sources_.end();) {
        TSource& s = it->second;
        s.Id = 0;
        if (s.InFlight) {
            // Its answer will not be used.
            s.InFlight = false;
            if (s.CloseOnReply) {
                it = Sources_.erase(it);
                continue;
            }
        }
        due = due || s.Dirty;
        ++it;
    }
    // Asked even with no owner: a service the bus starts on demand answers, and without one
    // what was gathered is dropped as for a service that never was.
    if (due) AskCapabilities();
}

bool TqnNotifier::FromOwner(const QDBusMessage& Message) const
{
    return !Owner_.isEmpty() && Message.service() == Owner_;
}

void TqnNotifier::SetId(const TKey& Key, TSource& S, uint32_t Id)
{
    if (S.Id && S.Id != Id) {
        const auto held = IdHolders_.find(S.Id);
        if (held != IdHolders_.end() && held->second == Key) {
            IdHolders_.erase(held);
            Tokens_.erase(S.Id);
        }
    }
    S.Id = Id;
    if (!Id) return;
    const auto [held, fresh] = IdHolders_.try_emplace(Id, Key);
    if (fresh || held->second == Key) return;
    if (const auto former = Sources_.find(held->second); former != Sources_.end() && former->second.Id == Id)
        former->second.Id = 0;
    held->second = Key;
}

void TqnNotifier::Line(const std::string& Source, bool Server, const QString& Summary, const QString& Text)
{
    if (!Connect() || CapsState_ == TCaps::Failed) return;
    const TKey key(Server, Source);
    if (Sources_.size() >= MaxSources && Sources_.find(key) == Sources_.end()) return;
    TSource& s = Sources_[key];
    s.Name = Source;
    s.Server = Server;
    s.Summary = Summary;
    // Only the last line is shown: the rest of a long one is not kept.
    s.LastText = Text.left(4 * MaxBodyChars);
    ++s.Count;
    s.Dirty = true;
    s.CloseOnReply = false;
    if (CapsState_ != TCaps::Known) {
        AskCapabilities();
        return;
    }
    if (!s.InFlight && (!s.LastCall.isValid() || s.LastCall.elapsed() >= MinIntervalMs))
        Send(s);
    else
        ArmTimer();
}

void TqnNotifier::Send(TSource& S)
{
    S.Dirty = false;
    S.InFlight = true;
    S.LastCall.start();
    ++NotifyCalls_;
    const bool markup = ReadsMarkup(Caps_);
    const QString name = Clean(S.Summary);
    const QString summary =
        S.Count <= 1 ? name : QStringLiteral("%1 new lines from %2").arg(S.Count).arg(name);
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), DesktopEntry_);
    hints.insert(QStringLiteral("category"), QStringLiteral("im.received"));
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(1));  // normal
    // To the owner that announced the capabilities, by its unique name: if the name has changed
    // hands since, the call fails rather than reach a service that was not asked.
    QDBusMessage call = QDBusMessage::createMethodCall(Owner_, QLatin1String(Path), QLatin1String(Interface),
                                                       QStringLiteral("Notify"));
    call << AppName_ << S.Id << DesktopEntry_ << summary << Body(S.LastText, markup)
         << QStringList{QStringLiteral("default"), QStringLiteral("Show"), QLatin1String(ShowAction),
                        QStringLiteral("Show")}
         << hints << int32_t(-1);
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, key = TKey(S.Server, S.Name), owner = Owner_,
             generation = Generation_](QDBusPendingCallWatcher* W) {
                W->deleteLater();
                const QDBusPendingReply<uint> reply = *W;
                const uint32_t id = reply.isError() ? 0 : reply.value();
                // An answer of a former owner: its notification went with it.
                if (generation != Generation_) return;
                const auto it = Sources_.find(key);
                if (it == Sources_.end()) {
                    if (id) Close(id, owner);
                    return;
                }
                TSource& s = it->second;
                s.InFlight = false;
                // The interval counts from the answer: the service has then taken the call, so
                // two calls reach it at least MinIntervalMs apart, however the bus delays them.
                s.LastCall.start();
                SetId(key, s, id);
                if (s.CloseOnReply) {
                    if (id) Close(id, owner);
                    SetId(key, s, 0);
                    Sources_.erase(it);
                    return;
                }
                if (s.Dirty) ArmTimer();
            });
}

bool TqnNotifier::Settled() const
{
    if (CapsState_ == TCaps::Asking) return false;
    return std::none_of(Sources_.cbegin(), Sources_.cend(),
                        [](const auto& S) { return S.second.Dirty || S.second.InFlight; });
}

void TqnNotifier::SendDue()
{
    if (CapsState_ != TCaps::Known) return;
    for (auto& [key, s] : Sources_)
        if (s.Dirty && !s.InFlight && (!s.LastCall.isValid() || s.LastCall.elapsed() >= MinIntervalMs))
            Send(s);
}

void TqnNotifier::ArmTimer()
{
    if (CapsState_ != TCaps::Known) return;
    int64_t wait = -1;
    for (const auto& [key, s] : Sources_) {
        if (!s.Dirty || s.InFlight) continue;
        const int64_t left =
            s.LastCall.isValid() ? std::max<int64_t>(0, MinIntervalMs - s.LastCall.elapsed()) : 0;
        if (wait < 0 || left < wait) wait = left;
    }
    if (wait < 0) {
        Timer_->stop();
        return;
    }
    if (!Timer_->isActive() || Timer_->remainingTime() > wait) Timer_->start(static_cast<int>(wait));
}

void TqnNotifier::Read(const std::string& Source, bool Server)
{
    const TKey key(Server, Source);
    const auto it = Sources_.find(key);
    if (it == Sources_.end()) return;
    TSource& s = it->second;
    if (s.InFlight) {
        s.CloseOnReply = true;
        s.Dirty = false;
        s.Count = 0;
        return;
    }
    if (s.Id) Close(s.Id, Owner_);
    SetId(key, s, 0);
    Sources_.erase(it);
}

void TqnNotifier::ReadAll()
{
    for (auto it = Sources_.begin(); it != Sources_.end();) {
        TSource& s = it->second;
        if (s.InFlight) {
            s.CloseOnReply = true;
            s.Dirty = false;
            ++it;
            continue;
        }
        if (s.Id) Close(s.Id, Owner_);
        SetId(it->first, s, 0);
        it = Sources_.erase(it);
    }
}

void TqnNotifier::Close(uint32_t Id, const QString& Owner)
{
    if (Owner.isEmpty()) return;
    QDBusMessage call = QDBusMessage::createMethodCall(Owner, QLatin1String(Path), QLatin1String(Interface),
                                                       QStringLiteral("CloseNotification"));
    call << Id;
    QDBusConnection::sessionBus().asyncCall(call);
}

TqnNotifier::TSource* TqnNotifier::ById(uint32_t Id)
{
    const auto held = IdHolders_.find(Id);
    if (Id == 0 || held == IdHolders_.end()) return nullptr;
    const auto it = Sources_.find(held->second);
    return it != Sources_.end() && it->second.Id == Id ? &it->second : nullptr;
}

void TqnNotifier::OnActivationToken(uint Id, const QString& Token, const QDBusMessage& Message)
{
    if (FromOwner(Message) && ById(Id)) Tokens_[Id] = Token.left(1024);
}

void TqnNotifier::OnActionInvoked(uint Id, const QString& Action, const QDBusMessage& Message)
{
    if (!FromOwner(Message)) return;
    TSource* s = ById(Id);
    QString token;
    if (const auto t = Tokens_.find(Id); t != Tokens_.end()) {
        token = t->second;
        Tokens_.erase(t);
    }
    if (!s || (Action != QLatin1String("default") && Action != QLatin1String(ShowAction))) return;
    emit ShowRequested(s->Name, s->Server, token);
}

void TqnNotifier::OnClosed(uint Id, uint Reason, const QDBusMessage& Message)
{
    Q_UNUSED(Reason);
    if (!FromOwner(Message)) return;
    Tokens_.erase(Id);
    // The next line shows a new notification; the count goes on.
    if (TSource* s = ById(Id)) SetId(TKey(s->Server, s->Name), *s, 0);
}
