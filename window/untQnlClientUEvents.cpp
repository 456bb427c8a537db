// SPDX-License-Identifier: MIT
// The window's second face: what the client's events, named and typed, show the user (the
// display, the bot list, the trust question) and the application's exception hook.
#include "untQnlClientU.h"

#include "qnAppHook.h"
#include "qnBidi.h"
#include "qnErrorText.h"
#include "qnEvents.h"
#include "qnIdleTimer.h"
#include "qnLocalText.h"
#include "qnNewLines.h"
#include "qnSocketError.h"
#include "qnSocket.h"
#include "qnTrustDialog.h"

#include <QTimer>

#include <utility>


void TfrmQnlClientU::ClientEvent(bool LoggedIn, const std::string& EventName, const std::string& Data)
{
    ShowEvent(LoggedIn, EventName, Data);
}

void TfrmQnlClientU::ShowEvent(bool /*LoggedIn*/, const std::string& EventName, const std::string& Data)
{
    if (!Client || DayEvent(EventName, Data)) return;
    if (EventName == qnEvent::Lookup) {
        Bots->Clear();
        Memo2->Tag = 0;
        Memo2->SetText(QStringLiteral("Looking-up..."));
        TlsStatus_.clear();
    } else if (EventName == qnEvent::Connecting) {
        Memo2->SetText(QStringLiteral("Connecting..."));
    } else if (EventName == qnEvent::Connect) {
        if (Data.empty()) {
            Memo2->SetText(QStringLiteral("Logging in..."));
        } else {
            TlsStatus_ = QStringLiteral("Connected (") + LocalText(Data) + QStringLiteral(")");
            Memo2->SetText(TlsStatus_);
            Memo2->AddLine(QStringLiteral("Logging in..."));
        }
    } else if (EventName == qnEvent::Error) {
        const bool tls = Client->LastErrorKind == qnErrorKind::TlsError;
        // A refused secure connection is told from its facts; its data names them only briefly.
        if (tls) {
            TTlsTextContext context;
            context.TimeoutMs = Client->Socket->ConnectTimeout();
            context.SettingsFile = IniPath;
            if (const auto c = PinConflicts_.find(Client->TlsFailure.HostPort); c != PinConflicts_.end())
                context.ConflictLines = c->second;
            PutStatus(std::string(qnErrorKind::TlsError) + " - " + TlsErrorText(Client->TlsFailure, context));
        } else {
            PutStatus(Data + ErrorExplanation(Client->LastErrorKind, Client->LastErrorCode));
        }
        // The question's answer ends with "Disconnected" once.
        const bool ask = tls && Client->LastErrorCode == TlsError::UnknownKey && !TrustAsking_ &&
                         !Client->TlsFailure.Pin.empty();
        if (!Client->Active() && !ask) ShowDisconnected();
        if (ask) {
            // Asked from the event loop, not from inside the client's delivery.
            QTimer::singleShot(0, this, [this, peer = Client->TlsFailure] { AskTrust(peer); });
        }
    } else if (EventName == qnEvent::Untrapped) {
        PutStatus(Data + UntrappedExplanation(Data));
        if (!Client->Active()) ShowDisconnected();
    } else if (EventName == qnEvent::Disconnect) {
        // Data: why the server ended the login, in its own words.
        if (const QString why = PlainLine(LocalText(Data), LoginEndedMaxChars); !why.isEmpty())
            PutStatusText(QStringLiteral("The server ended the login: ") + Isolated(why));
        ShowDisconnected();
        Bots->Clear();
    }
}

void TfrmQnlClientU::ShowSession(const TqnSessionEvent& Event)
{
    if (!Client) return;
    using TKind = TqnSessionEvent::TKind;
    switch (Event.Kind) {
    case TKind::Granted:
        if (std::exchange(RestoredLogin_, false)) break;  // said as a restored connection
        btConnect->setChecked(true);
        Panel2->hide();
        Memo2->SetText(QStringLiteral("You are online, ") + Isolated(LocalText(Client->Login)) +
                       QStringLiteral("!"));
        Memo2->AddLine(
            QStringLiteral("If your bots are online, they are listed on the left side of this panel. "
                           "Select one of them to chat to, then type your message in the lower box and "
                           "press ENTER"));
        if (!TlsStatus_.isEmpty()) Memo2->AddLine(TlsStatus_);
        NewLines->LoggedIn();
        break;
    case TKind::NotGranted:
        Memo2->SetText(QStringLiteral("You do not have USER access to this server!"));
        Memo2->Tag = 1;
        break;
    case TKind::Moving: {
        // The notice names what the client keeps: the delay of its first try, not the one the
        // server asked for, and the target of that try.
        std::string notice = "Logging off on request of the server, reconnecting in " +
                             std::to_string(Event.Delay) + " seconds on " + Event.Host + ":" +
                             std::to_string(Event.Port);
        if (!Event.Login.empty()) notice += " as " + Event.Login;
        PutStatus(notice + "...");
        NewLines->ServerLine(LocalText(notice + "..."));
        break;
    }
    case TKind::LoggedOff:
        PutStatus("Logging off on request of the server.");
        NewLines->ServerLine(QStringLiteral("Logging off on request of the server."));
        break;
    case TKind::BotCame: {
        // The selection is noted only where the list changes: an event of any other kind does
        // not pay for copying the selected bot's name.
        const std::string noted = SelectedBot();
        switch (Bots->Add(Event.Bot)) {
        case TqnBotList::TAddResult::Added: SelectBot(noted); break;
        case TqnBotList::TAddResult::Full:
            // Said once until the list is emptied: a server that goes on cannot flood the display.
            if (!Bots->FullReported) {
                Bots->FullReported = true;
                Memo2->AddLine(QStringLiteral("The bot list is full: further bots are not listed."));
            }
            break;
        case TqnBotList::TAddResult::Listed: break;
        }
        break;
    }
    case TKind::BotLeft: {
        const std::string noted = SelectedBot();
        if (Bots->Remove(Event.Bot)) SelectBot(noted);
        break;
    }
    case TKind::BotSays:
        LogLine(Event.Bot, TqnConversationLog::TDirection::Received, Event.Text);
        NewLines->BotLine(Event.Bot, LocalText(Event.Text));
        Memo2->AddLine(Isolated(LocalText(Event.Bot)) + QStringLiteral(": ") +
                       Isolated(LocalText(Event.Text)));
        AskForAttention();
        break;
    case TKind::ServerError:
        Memo2->AddLine(QStringLiteral("Server says ERROR: ") + Isolated(LocalText(Event.Text)));
        NewLines->ServerLine(QStringLiteral("ERROR: ") + LocalText(Event.Text));
        AskForAttention();
        break;
    case TKind::ServerNotice:
        Memo2->AddLine(QStringLiteral("Server says: ") + Isolated(LocalText(Event.Text)));
        NewLines->ServerLine(LocalText(Event.Text));
        AskForAttention();
        break;
    }
}

void TfrmQnlClientU::PutStatus(const std::string& Text) { PutStatusText(LocalText(Text)); }

void TfrmQnlClientU::PutStatusText(const QString& Text)
{
    if (Memo2->Tag != 0)
        Memo2->AddLine(Text);
    else
        Memo2->SetText(Text);
    Memo2->Tag = 1;
}

void TfrmQnlClientU::ShowDisconnected()
{
    // Why, when the client closed the connection by itself ("the computer is going to sleep").
    const QString line = DisconnectReason_.isEmpty() ? QStringLiteral("Disconnected")
                                                     : QStringLiteral("Disconnected: ") + DisconnectReason_;
    DisconnectReason_.clear();
    if (Memo2->LineCount() > 0 &&
        (Memo2->LastLine() == line || Memo2->LastLine().startsWith(QLatin1String("Disconnected: "))))
        return;
    if (Memo2->Tag != 0 || Conversation.Keep)
        Memo2->AddLine(line);
    else
        Memo2->SetText(line);
}

void TfrmQnlClientU::LogLine(const std::string& Bot, TqnConversationLog::TDirection Direction,
                             const std::string& Text)
{
    // What is typed or said during the login, and the password with it, is never logged.
    if (!Log || !Client->LoggedIn) return;
    Log->SetAccount(Client->Login, Client->Host);
    Log->Write(Bot, Direction, Text);
}

void TfrmQnlClientU::AskTrust(const TTlsPeer& Peer)
{
    if (TrustAsking_ || !Client || Peer.Pin.empty()) {
        if (Client && !Client->Active()) ShowDisconnected();
        return;
    }
    TrustAsking_ = true;
    bool trusted = false;
    if (!Terminating_) {
        TqnTrustDialog dialog(Peer, this);
        trusted = dialog.Ask();
    }
    TrustAsking_ = false;
    if (!Client) return;
    TqnMemoBatch batch(Memo2);
    if (!trusted) {
        Client->Disconnect();  // no try of the timetable asks again
        PutStatus("You did not trust the server " + Peer.HostPort + ".");
        ShowDisconnected();
        return;
    }
    Client->TrustKey(Peer.HostPort, Peer.Pin);
    Settings_.KeyChanges.Trust(Peer.HostPort, Peer.Pin);
    try {
        SaveSettings();
    } catch (...) {
        qnAppHook::HandleException(std::current_exception());
    }
    if (!Client->Active() && !Client->Connect(Client->Host, Client->Port)) Client->ReportConnectFailure();
    if (Timer1Idle) Timer1Idle->Wake();
}

void TfrmQnlClientU::AppException(std::exception_ptr E)
{
    try {
        std::rethrow_exception(E);
    } catch (const ESocketError& e) {
        const std::string data = std::string("ESocketError: ") + e.what();
        if (!Client) {
            MessageBox(LocalText(data), QMessageBox::Critical);
            return;
        }
        // The user sees events in the order they happened: what the client had already
        // queued comes first.
        TqnMemoBatch batch(Memo2);
        Client->DeliverEvents();
        ShowEvent(Client->LoggedIn, qnEvent::Untrapped, data);
        if (Timer1Idle) Timer1Idle->Wake();  // the view may have to switch to offline
    } catch (const std::exception& e) {
        MessageBox(QString::fromLocal8Bit(e.what()), QMessageBox::Critical);
    } catch (...) {
        MessageBox(QStringLiteral("Unknown exception."), QMessageBox::Critical);
    }
}
