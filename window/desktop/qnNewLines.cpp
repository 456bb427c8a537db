// SPDX-License-Identifier: MIT
#include "qnNewLines.h"

#include "qnBotList.h"
#include "qnNotifier.h"
#include "qnWallClock.h"

#include <QDateTime>
#include <QEvent>
#include <QListWidget>
#include <QTimer>
#include <QWidget>

namespace {

// What the server's notification is titled with.
const char ServerSummary[] = "Server";

}  // namespace

TqnNewLines::TqnNewLines(QWidget* Window, QListWidget* List, TqnBotList* Bots, const QString& Title,
                         const QString& AppName, const QString& DesktopEntry)
    : QObject(Window), Window_(Window), Bots_(Bots), Title_(Title),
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
    emit TitleChanged(total > 0 ? QStringLiteral("(%1) ").arg(total) + Title_ : Title_);
}

void TqnNewLines::LoggedIn() { Login_.start(); }

bool TqnNewLines::Away() const { return !Window_->isActiveWindow(); }

bool TqnNewLines::InBacklog() const { return !Login_.isValid() || Login_.elapsed() < BacklogMs; }

void TqnNewLines::BotLine(const std::string& Name, const QString& Text)
{
    if (!Away()) return;
    if (!Marked_) {
        Marked_ = true;
        emit MarkerDue(MarkerText(LeftAt_));
    }
    Bots_->AddUnread(Name);
    if (Notify && !InBacklog())
        Notifier_->Line(Name, false, QString::fromLocal8Bit(Name.data(), static_cast<qsizetype>(Name.size())),
                        Text);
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
            LeftAt_ = QDateTime::fromMSecsSinceEpoch(qnWallClock::MSecsSinceEpoch(qnWallClock::Now())).time();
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
    emit RaiseRequested(Token);
    ReadSelected();
}
