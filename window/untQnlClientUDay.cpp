// SPDX-License-Identifier: MIT
// The window through the day: the computer's sleep and wake, networks that come and go, the
// lost connections that [Client] Reconnect=1 restores, the connect at start (AutoConnect=1),
// and the other starts with the same settings file. The pieces live in desktop/; this wires
// them to the client and the display.
#include "untQnlClientU.h"

#include "qnEvents.h"
#include "qnIdleTimer.h"
#include "qnInstance.h"
#include "qnLocalText.h"
#include "qnNetworkWatcher.h"
#include "qnNewLines.h"
#include "qnSleepWatcher.h"
#include "qnSocket.h"
#include "qnTls.h"

#include <QTimer>

void TfrmQnlClientU::StartDay()
{
    if (DayStarted_ || !Client) return;
    DayStarted_ = true;
    DayClock_.start();
    SleepWatcher = new TqnSleepWatcher(this);
    connect(SleepWatcher, &TqnSleepWatcher::GoingToSleep, this, &TfrmQnlClientU::GoingToSleep);
    connect(SleepWatcher, &TqnSleepWatcher::WokeUp, this, &TfrmQnlClientU::WokeUp);
    NetworkWatcher = new TqnNetworkWatcher(this);
    connect(NetworkWatcher, &TqnNetworkWatcher::Changed, this, &TfrmQnlClientU::NetworkChanged);
    if (Day.AutoConnect && !Client->Active() && !Client->Host.empty() && Client->Port > 0 &&
        !Client->Login.empty())
        btConnectClick();  // waits for the keyring's answer when the password is there
}

void TfrmQnlClientU::GoingToSleep()
{
    if (!Client || !Client->LoggedIn) return;
    SleepClosed_ = true;
    DisconnectReason_ = QStringLiteral("the computer is going to sleep");
    Passwords->ReleaseConnect();
    Client->Disconnect();
    // Shown now: after the wake the display says what happened before the sleep.
    Timer1Timer();
}

void TfrmQnlClientU::WokeUp()
{
    if (!Client || !SleepClosed_) return;
    SleepClosed_ = false;
    if (Client->Active() || Client->Socket->Socket().Attempting()) return;
    if (!Client->Connect(Client->Host, Client->Port)) Client->ReportConnectFailure();
    if (Timer1Idle) Timer1Idle->Wake();
}

void TfrmQnlClientU::NetworkChanged()
{
    if (!Client) return;
    if (Client->Connected && Client->Active()) {
        const intptr_t handle = Client->Socket->Socket().SocketHandle();
        const QString why = TqnNetworkWatcher::Broken(handle);
        if (!why.isEmpty()) Client->Lose(LocalBytes(why));  // a change it survives says nothing
        return;
    }
    // The way back to the server is there again: the wanted try is made now.
    if (!LastPeer_.isNull() && TqnNetworkWatcher::Reachable(LastPeer_)) Client->TryNow();
}

void TfrmQnlClientU::ShowLossNote(const QString& Line)
{
    if (Line.isEmpty()) return;
    TqnMemoBatch batch(Memo2);
    Memo2->AddLine(Line);
    Memo2->Tag = 1;
}

bool TfrmQnlClientU::DayEvent(const std::string& EventName, const std::string& Data)
{
    // A lost connection is restored while the scheduler may try and neither the user nor the
    // server ended it (the server's move request owes tries of its own, and says so).
    const bool restores = Day.Reconnect && Client->Reconnect->Enabled && Client->Reconnect->ForcedTries == 0;
    if (EventName == qnEvent::Login) {
        LastPeer_ = TqnNetworkWatcher::PeerOf(Client->Socket->Socket().SocketHandle());
        WasLoggedIn_ = true;
        if (!LossNotes_.Restoring() || !Client->HasProtocol("user")) {
            LossNotes_.Cancel();
            return false;
        }
        // Back where the user was: the conversation stays in the display.
        btConnect->setChecked(true);
        Panel2->hide();
        ShowLossNote(LossNotes_.Restored(DayClock_.elapsed()));
        NewLines->LoggedIn();
        RestoredLogin_ = true;
        return true;
    }
    if (EventName == qnEvent::Error && Client->LastErrorKind == qnErrorKind::NetworkLost) {
        LossWhy_ = LocalText(Client->LastError);
        if (restores && Client->Reconnect->Armed) return true;  // said with the loss
        PutStatusText(QStringLiteral("Connection lost: ") + LossWhy_);
        return true;  // the disconnect follows
    }
    if (EventName == qnEvent::Disconnect) {
        // Armed since the login: the user's or the server's end would have disarmed it.
        const bool lost = WasLoggedIn_ && restores && Client->Reconnect->Armed && Data.empty();
        WasLoggedIn_ = false;
        if (lost) {
            const QString why =
                LossWhy_.isEmpty() ? QStringLiteral("the server closed the connection") : LossWhy_;
            LossWhy_.clear();
            Bots->Clear();
            ShowLossNote(LossNotes_.Lost(why, DayClock_.elapsed()));
            if (const qint64 due = LossNotes_.PendingDueMs(); due >= 0)
                QTimer::singleShot(std::max<qint64>(0, due - DayClock_.elapsed()), this,
                                   [this] { ShowLossNote(LossNotes_.Pending(DayClock_.elapsed())); });
            return true;
        }
        LossWhy_.clear();
        // A try that failed, with more to come; once the scheduler gives up, it is said as usual.
        if (LossNotes_.Restoring() && Client->Reconnect->Wanted()) return true;
        LossNotes_.Cancel();
        return false;
    }
    // The tries between a loss and its restore are not told one by one.
    return LossNotes_.Restoring() && EventName != qnEvent::Read && EventName != qnEvent::Write;
}

void TfrmQnlClientU::ServeOtherStarts(TqnInstance& Instance)
{
    connect(&Instance, &TqnInstance::Raise, this,
            [this](const QByteArray& Token) { TqnInstance::BringForward(this, Token); });
    connect(&Instance, &TqnInstance::ForgetKey, this, &TfrmQnlClientU::ForgetKey);
}

void TfrmQnlClientU::ForgetKey(const QString& HostPort)
{
    // The other start has taken the key out of the file; this client forgets it too, so that
    // neither its connections nor its saves bring it back.
    const std::string key = TlsPinKeyText(HostPort.toLocal8Bit().toStdString());
    if (key.empty() || !Client) return;
    Client->TrustedKeys.erase(key);
    Client->RefusedKeys.erase(key);
    Settings_.KeyChanges.Forget(key);
    PinConflicts_.erase(key);
}
