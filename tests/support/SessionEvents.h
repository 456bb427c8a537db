// SPDX-License-Identifier: MIT
// The typed events of the logged-in protocol written as byte strings, for tables of tests: the
// kind, then its fields, each after a "|":
//   "Granted", "NotGranted", "LoggedOff", "BotCame|NAME", "BotLeft|NAME", "BotSays|NAME|TEXT",
//   "ServerNotice|TEXT", "ServerError|TEXT", "Moving|DELAY|HOST|PORT|LOGIN"
// The last field is the rest of the text and may hold "|"; bytes are kept as they are.
#pragma once

#include "qnEvents.h"
#include "untCalc1.h"

#include <QtGlobal>

#include <string>

namespace qnlTest {

inline std::string Describe(const TqnSessionEvent& Event)
{
    using TKind = TqnSessionEvent::TKind;
    switch (Event.Kind) {
    case TKind::Granted: return "Granted";
    case TKind::NotGranted: return "NotGranted";
    case TKind::LoggedOff: return "LoggedOff";
    case TKind::BotCame: return "BotCame|" + Event.Bot;
    case TKind::BotLeft: return "BotLeft|" + Event.Bot;
    case TKind::BotSays: return "BotSays|" + Event.Bot + "|" + Event.Text;
    case TKind::ServerNotice: return "ServerNotice|" + Event.Text;
    case TKind::ServerError: return "ServerError|" + Event.Text;
    case TKind::Moving:
        return "Moving|" + std::to_string(Event.Delay) + "|" + Event.Host + "|" + std::to_string(Event.Port) +
               "|" + Event.Login;
    }
    return "?";
}

// The event that Text describes (as Describe writes it); a Moving event as carried out.
inline TqnSessionEvent SessionEvent(const std::string& Text)
{
    using TKind = TqnSessionEvent::TKind;
    std::string rest = Text;
    const std::string kind = SplitAt(rest, "|", rest, 0);
    if (kind == "Granted") return TqnSessionEvent::Of(TKind::Granted);
    if (kind == "NotGranted") return TqnSessionEvent::Of(TKind::NotGranted);
    if (kind == "LoggedOff") return TqnSessionEvent::Of(TKind::LoggedOff);
    if (kind == "BotCame") return TqnSessionEvent::BotCameOnline(rest);
    if (kind == "BotLeft") return TqnSessionEvent::BotWentOffline(rest);
    if (kind == "ServerNotice") return TqnSessionEvent::Notice(rest);
    if (kind == "ServerError") return TqnSessionEvent::Error(rest);
    if (kind == "BotSays") {
        const std::string bot = SplitAt(rest, "|", rest, 0);
        return TqnSessionEvent::BotLine(bot, rest);
    }
    if (kind == "Moving") {
        const int32_t delay = StrToIntDef(SplitAt(rest, "|", rest, 0), -1);
        const std::string host = SplitAt(rest, "|", rest, 0);
        const int32_t port = StrToIntDef(SplitAt(rest, "|", rest, 0), -1);
        return TqnSessionEvent::Moved(delay, host, port, rest);
    }
    qFatal("no such session event: %s", Text.c_str());
}

}  // namespace qnlTest
