// SPDX-License-Identifier: MIT
#include "qnNewLines.h"

#include "qnBotList.h"
#include "qnMemo.h"
#include "qnNotifier.h"

#include <QEvent>
#include <QGuiApplication>
#include <QListWidget>
#include <QTimer>
#include <QWidget>

#include <algorithm>

namespace {

// What the server's notification is titled with.
const char ServerSummary[] = "Server";

// An activation token is an opaque printable text; anything else is not handed on.
bool PlausibleToken(const QString& Token)
{
    return !Token.isEmpty() && std::all_of(Token.cbegin(), Token.cend(), [](QChar c) {
        return c.unicode() > 0x20 && c.unicode() < 0x7F;
    });
}

}  // namespace

TqnNewLines::TqnNewLines(QWidget* Window, QListWidget* List, TqnBotList* Bots, TqnMemo* Memo,
                         const QString& Title, const QString& AppName, const QString& DesktopEntry)
    : QObject(Window), Window_(Window), Bots_(Bots), Memo_(Memo), Title_(Title),
      Notifier_(new TqnNotifier(AppName, DesktopEntry, this))
{
    Window_->installEventFilter(this);
    connect(List, &QListWidget::itemSelectionChanged, this, [this] { ReadSelected(); });
    Bots_->UnreadChanged = [this](int Total) { TotalChanged(Total); };
    connect(Notifier_, &TqnNotifier::ShowRequested, this, &TqnNewLines::Show);
}

// The window's list may be gone already: the window frees its members before its children.
TqnNewLines::~TqnNewLines() = default;

QString TqnNewLines::MarkerText(const QTime& At)
{
    return QStringLiteral("\u2014\u2014 new since %1 \u2014\u2014").arg(At.toString(QStringLiteral("HH:mm")));
}

void TqnNewLines::TotalChanged(int Total)
{
    if (Total < ShownTotal_) {
        ShowTotal();
    } else if (!TitleDue_) {
        TitleDue_ = true;
        QTimer::singleShot(0, this, &TqnNewLines::ShowTotal);
    }
}

void TqnNewLines::ShowTotal()
{
    TitleDue_ = false;
    const int total = Bots_->UnreadTotal();
    if (total == ShownTotal_) return;
    ShownTotal_ = total;
    Window_->setWindowTitle(total > 0 ? QStringLiteral("(%1) ").arg(total) + Title_ : Title_);
}

void TqnNewLines::LoggedIn() { Login_.start(); }

bool TqnNewLines::Away() const { return !Window_->isActiveWindow(); }

bool TqnNewLines::InBacklog() const { return !Login_.isValid() || Login_.elapsed() < BacklogMs; }

void TqnNewLines::BotLine(const std::string& Name, const QString& Text)
{
    if (!Away()) return;
    if (!Marked_) {
        Marked_ = true;
        Memo_->MarkNewSince(MarkerText(LeftAt_));
    }
    Bots_->AddUnread(Name);
    if (Notify && !InBacklog())
        Notifier_->Line(Name, false, QString::fromLocal8Bit(Name.data(), static_cast<qsizetype>(Name.size())), Text);
}

void TqnNewLines::ServerLine(const QString& Text)
{
    if (!Away() || !Notify || InBacklog()) return;
    Notifier_->Line(std::string(), true, QString::fromLatin1(ServerSummary), Text);
}

void TqnNewLines::ReadSelected()
{
    if (Away()) return;
    const std::string selected = Bots_->Selected();
    if (!selected.empty() || Bots_->SelectedItem()) {
        Bots_->ClearUnread(selected);
        Notifier_->Read(selected, false);
    }
    Notifier_->Read(std::string(), true);
}

bool TqnNewLines::eventFilter(QObject* Watched, QEvent* Event)
{
    if (Watched == Window_) {
        if (Event->type() == QEvent::WindowActivate) {
            ReadSelected();
        } else if (Event->type() == QEvent::WindowDeactivate) {
            // The marker moves to the first line that comes from now on.
            LeftAt_ = QTime::currentTime();
            Marked_ = false;
        }
    }
    return QObject::eventFilter(Watched, Event);
}

void TqnNewLines::Show(const std::string& Name, bool Server, const QString& Token)
{
    if (!Server) {
        const std::string listed = Bots_->ListedName(Name);
        if (!listed.empty()) Bots_->Select(listed);
    }
    if (Window_->isMinimized()) Window_->showNormal();
    Window_->show();
    Window_->raise();
    // Qt 6.4 has no call that takes a token; its Wayland shell hands the one in
    // XDG_ACTIVATION_TOKEN to the compositor's xdg-activation when the window asks to be
    // activated, and clears it. Without a token a compositor may refuse to bring forward a
    // window the user did not just touch. A compositor without xdg-activation (weston 10 offers
    // none) ignores the request either way: the window then waits for the user's click.
    const bool token = PlausibleToken(Token) && QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
    if (token) qputenv("XDG_ACTIVATION_TOKEN", Token.toLatin1());
    Window_->activateWindow();
    if (token) qunsetenv("XDG_ACTIVATION_TOKEN");  // used once, and never by a child process
    ReadSelected();
}
