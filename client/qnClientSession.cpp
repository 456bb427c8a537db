// SPDX-License-Identifier: MIT
#include "qnClientSession.h"

#include "qnMessageLine.h"

#include <utility>

// Turns message lines into typed events and carries out the server's requests. HandleLine and
// Start only post; the client is changed in Deliver, when the posted event comes round, so a
// request takes effect in its turn among the events.
void TqnClientSession::HandleLine(TqnClient& Client, const std::string& Line)
{
    using TKind = TqnSessionEvent::TKind;
    TqnMessageLine m = ParseMessageLine(Line);
    const auto is = [&m](const char* Code) { return m.Code == Code; };
    if (is(qnCode::BotOnline))
        Client.PostSession(TqnSessionEvent::BotCameOnline(std::move(m.Name)));
    else if (is(qnCode::BotOffline))
        Client.PostSession(TqnSessionEvent::BotWentOffline(std::move(m.Name)));
    else if (is(qnCode::BotReply) || is(qnCode::BotMessage))
        Client.PostSession(TqnSessionEvent::BotLine(std::move(m.Name), std::move(m.Payload)));
    else if (is(qnCode::ServerError))
        Client.PostSession(TqnSessionEvent::Error(std::move(m.Payload)));
    else if (is(qnCode::ServerNotice))
        Client.PostSession(TqnSessionEvent::Notice(std::move(m.Payload)));
    else if (is(qnCode::MoveRequest))
        Client.PostSession(TqnSessionEvent::Of(TKind::Moving, {}, std::move(m.Payload)));
    else if (is(qnCode::LogOffRequest))
        Client.PostSession(TqnSessionEvent::Of(TKind::LoggedOff));
}

void TqnClientSession::Start(TqnClient& Client)
{
    using TKind = TqnSessionEvent::TKind;
    // For NotGranted the connection stays up here; Deliver ends it.
    Client.PostSession(
        TqnSessionEvent::Of(Client.HasProtocol(qnLogin::UserProtocol) ? TKind::Granted : TKind::NotGranted));
}

void TqnClientSession::Deliver(TqnClient& Client, TqnSessionEvent& Event)
{
    using TKind = TqnSessionEvent::TKind;
    switch (Event.Kind) {
    case TKind::Moving: {
        // HandleLine put the request's unparsed payload in Text, so the fields are split out only
        // now.
        TqnSREFields f = ParseSREFields(Event.Text);
        Event.Text.clear();  // it may hold a password: the owner gets what the client keeps
        // A move without a login name goes through the call that passes no credentials, even if a
        // password was parsed. The returned delay replaces the requested one.
        Event.Delay = f.Login.empty() ? Client.ReconnectLater(f.Delay, f.Port, f.Host)
                                      : Client.ReconnectLaterAs(f.Delay, f.Port, f.Host, f.Login, f.Password);
        // Read after the reconnect call, which is what settles the values the client keeps.
        Event.Host = Client.Host;
        Event.Port = Client.Port;
        // Left empty when the move named no login, so the owner can tell the two cases apart.
        if (!f.Login.empty()) Event.Login = Client.Login;
        break;
    }
    case TKind::LoggedOff:
    case TKind::NotGranted:
        // Disconnect stops every try: no reconnection follows on the client's own.
        Client.Disconnect();
        break;
    default: break;
    }
}
