// STATS: the figures an operator asks a running server for, with the letters and numerics other
// servers answer them with. "u" (up time) is for everybody; "g" (G-lines) and "m" (commands) for
// server operators of any level, who may look at these lists anyway.

#include "server/irc/IRCConnection.h"

#include "server/core/IRCServer.h"
#include "server/core/TextIds.h"
#include "server/irc/Commands.h"
#include "server/irc/Numerics.h"
#include "server/irc/Tokens.h"
#include "server/support/DateTexts.h"

#include <algorithm>
#include <cstdio>

namespace
{

void SendUpTime(IRCConnection& Conn)
{
    const IRCServer& server = *Conn.bindServer;
    const std::int64_t seconds = std::max<std::int64_t>(0, Now() - server.StartDate);
    char text[64];
    std::snprintf(text, sizeof text, "Server Up %lld days %lld:%02lld:%02lld",
                  static_cast<long long>(seconds / 86400), static_cast<long long>(seconds / 3600 % 24),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    Conn.SendSM(RPL_STATSUPTIME, text, "", "");
}

// "G <mask> <set at, Unix time> <duration, 0: until removed> <set by> :<set at, readable>".
void SendGLines(IRCConnection& Conn)
{
    const GLineTable& lines = Conn.bindServer->GLines;
    const std::string head = Conn.NumericHead(RPL_STATSGLINE, Conn.Nick) + " G ";
    for (int i = 0; i < GLineTable::MaxEntries; ++i) {
        const BanEntry& entry = lines.At(i);
        if (entry.Mask.empty()) continue;
        const std::string setBy = entry.SetBy.empty() ? "*" : entry.SetBy;
        Conn.SendLine(head + entry.Mask + " " + std::to_string(UnixTime(entry.SetDate)) + " 0 " + setBy +
                      " :" + StoredDateText(entry.SetDate));
    }
}

} // namespace

void StatsCommand(IRCConnection& Conn, const Tokens& Params)
{
    const std::string& query = Params[1];
    const bool oneLetter =
        query.size() == 1 && ((query[0] >= 'a' && query[0] <= 'z') || (query[0] >= 'A' && query[0] <= 'Z'));
    const char letter = oneLetter ? query[0] : '\0';
    const bool operatorOnly = letter == 'g' || letter == 'G' || letter == 'm' || letter == 'M';
    if (operatorOnly && Conn.ServerOpModes == OperLevel::None) {
        Conn.Reply(ERR_NOPRIVILEGES, TextNoPrivileges);
    } else if (letter == 'u' || letter == 'U') {
        SendUpTime(Conn);
    } else if (letter == 'g' || letter == 'G') {
        SendGLines(Conn);
    } else if (letter == 'm' || letter == 'M') {
        SendCommandUsage(Conn);
    }
    // Every answer ends so, an unknown letter's too; the letter is one cleaned token.
    const std::string shown = letter != '\0' ? std::string(1, letter) : "*";
    Conn.SendSM(RPL_ENDOFSTATS, "End of STATS report", shown, "");
}
