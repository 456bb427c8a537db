// SPDX-License-Identifier: MIT
// The window's second face: what the client's events show the user (the display, the bot
// list, the trust question) and the application's exception hook.
#include "untQnlClientU.h"

#include "qnAppHook.h"
#include "qnBidi.h"
#include "qnErrorText.h"
#include "qnEvents.h"
#include "qnIdleTimer.h"
#include "qnLocalText.h"
#include "qnMessageLine.h"
#include "qnNewLines.h"
#include "qnSocketError.h"
#include "qnSocket.h"
#include "qnTrustDialog.h"

#include <QTimer>


void TfrmQnlClientU::ClientEvent(bool LoggedIn, const std::string& EventName, const std::string& Data)
{
    ShowEvent(LoggedIn, EventName, Data);
}

void TfrmQnlClientU::ShowEvent(bool LoggedIn, const std::string& EventName, const std::string& Data)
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
    } else if (EventName == qnEvent::Login) {
        if (Client->HasProtocol("user")) {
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
        } else {
            Memo2->SetText(QStringLiteral("You do not have USER access to this server!"));
            Memo2->Tag = 1;
            Client->Disconnect();
        }
    } else if (EventName == qnEvent::Read) {
        ShowRead(LoggedIn, Data);
    } else if (EventName == qnEvent::Write) {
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

void TfrmQnlClientU::ShowRead(bool LoggedIn, const std::string& Line)
{
    const TqnMessageLine m = ParseMessageLine(Line);
    if (!LoggedIn || m.Code.empty()) return;
    if (m.Code == "SRE") {
        const TqnSREFields f = ParseSREFields(m.Payload);
        // The notice names the delay the client keeps, not the one the server asked for.
        const int32_t delay = f.Login.empty()
                                  ? Client->ReconnectLater(f.Delay, f.Port, f.Host)
                                  : Client->ReconnectLaterAs(f.Delay, f.Port, f.Host, f.Login, f.Password);
        std::string notice = "Logging off on request of the server, reconnecting in " +
                             std::to_string(delay) + " seconds on " + Client->Host + ":" +
                             std::to_string(Client->Port);
        if (!f.Login.empty()) notice += " as " + Client->Login;
        PutStatus(notice + "...");
        NewLines->ServerLine(LocalText(notice + "..."));
    } else if (m.Code == "SRC") {
        Client->Disconnect();
        PutStatus("Logging off on request of the server.");
        NewLines->ServerLine(QStringLiteral("Logging off on request of the server."));
    } else if (m.Code == "USA") {
        // The selection is noted only where the list changes: a line of any other code does
        // not pay for copying the selected bot's name.
        const std::string noted = SelectedBot();
        switch (Bots->Add(m.Name)) {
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
    } else if (m.Code == "USD") {
        const std::string noted = SelectedBot();
        if (Bots->Remove(m.Name)) SelectBot(noted);
    } else if (m.Code == "BCR" || m.Code == "BCM") {
        LogLine(m.Name, TqnConversationLog::TDirection::Received, m.Payload);
        NewLines->BotLine(m.Name, LocalText(m.Payload));
        Memo2->AddLine(Isolated(LocalText(m.Name)) + QStringLiteral(": ") + Isolated(LocalText(m.Payload)));
        AskForAttention();
    } else if (m.Code == "USE") {
        Memo2->AddLine(QStringLiteral("Server says ERROR: ") + Isolated(LocalText(m.Payload)));
        NewLines->ServerLine(QStringLiteral("ERROR: ") + LocalText(m.Payload));
        AskForAttention();
    } else if (m.Code == "USK") {
        Memo2->AddLine(QStringLiteral("Server says: ") + Isolated(LocalText(m.Payload)));
        NewLines->ServerLine(LocalText(m.Payload));
        AskForAttention();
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
    TrustedThisRun_[Peer.HostPort] = Peer.Pin;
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
