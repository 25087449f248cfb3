// The watch list and the WHOWAS history. The connection life cycle reports arrivals, nick
// changes and departures here; WATCH and WHOWAS show what the lists hold.

#include "common/Text.h"
#include "server/core/IRCServer.h"
#include "server/core/LanguageTexts.h"
#include "server/core/TextIds.h"
#include "server/irc/Commands.h"
#include "server/irc/IRCConnection.h"
#include "server/irc/Numerics.h"
#include "server/irc/Tokens.h"
#include "server/support/DateTexts.h"

#include <algorithm>

namespace
{

// 604 when the nick is online, else 605 with the nick as the client wrote it.
void SendWatchState(IRCConnection& Watcher, const IRCConnection* Online, std::string_view Typed,
                    int OnlineText, int OfflineText)
{
    if (Online != nullptr) {
        Watcher.SendSM(RPL_NOWON, GetLangText(OnlineText, Watcher.Language), Online->Nick,
                       Online->UserID + " " + Online->XHostName);
    } else {
        Watcher.SendSM(RPL_NOWOFF, GetLangText(OfflineText, Watcher.Language), Typed, "* *");
    }
}

} // namespace

void IRCServer::AddToWatchList(std::string_view WatchNick, IRCConnection& Conn)
{
    const std::string key = WatchTable::Key(WatchNick);
    // A lone "+" watches nobody; the answer still says so.
    if (!key.empty() && !WatchList.Contains(key, Conn)) {
        const WatchTable::Outcome added = WatchList.Add(key, Conn, Conn.HostIP);
        if (added != WatchTable::Outcome::Stored) {
            Conn.SendSM(
                ERR_TOOMANYWATCH,
                GetLangText(TextWatchListFull, Conn.Language, std::to_string(WatchTable::LimitOf(added))),
                WatchNick, "");
            return;
        }
    }
    SendWatchState(Conn, FindConnByNick(key, ConnState::Registered), WatchNick, TextWatchOnline,
                   TextWatchOffline);
}

void IRCServer::RemFromWatchList(std::string_view WatchNick, IRCConnection& Conn)
{
    const std::string key = WatchTable::Key(WatchNick);
    for (const std::size_t position : WatchList.ForWatcher(Conn)) {
        if (!key.empty() && WatchList.At(position).WatchNick != key) continue;
        WatchList.Clear(position);
        if (!key.empty())
            SendWatchState(Conn, FindConnByNick(key, ConnState::Registered), WatchNick, TextWatchStopped,
                           TextWatchStopped);
    }
}

void IRCServer::CheckWatchedUser(IRCConnection& Conn, bool Offline)
{
    const std::string key = WatchTable::Key(Conn.Nick);
    if (key.empty()) return;
    const std::string details = Conn.UserID + " " + Conn.XHostName;
    for (const std::size_t position : WatchList.ForKey(key)) {
        const WatchEntry& entry = WatchList.At(position);
        if (entry.WatchNick != key) continue;
        IRCConnection* watcher = entry.Watcher;
        if (watcher == nullptr || watcher->State != ConnState::Registered) {
            WatchList.Clear(position);
            continue;
        }
        watcher->SendSM(Offline ? RPL_LOGOFF : RPL_LOGON,
                        GetLangText(Offline ? TextWatchOffline : TextWatchOnline, watcher->Language),
                        Conn.Nick, details);
    }
}

namespace
{

void ListOnlineWatched(IRCConnection& Conn)
{
    const IRCServer& server = *Conn.bindServer;
    for (const std::size_t position : server.WatchList.ForWatcher(Conn)) {
        const IRCConnection* online =
            server.FindConnByNick(server.WatchList.At(position).WatchNick, ConnState::Registered);
        if (online != nullptr)
            Conn.Reply(RPL_NOWON, TextWatchOnline, online->Nick, online->UserID + " " + online->XHostName);
    }
    Conn.Reply(RPL_ENDOFWATCHLIST, TextEndOfWatchList);
}

} // namespace

// WATCH alone lists who of the watched is online; "+nick" and "-nick" add and remove.
void WatchCommand(IRCConnection& Conn, const Tokens& Params)
{
    IRCServer& server = *Conn.bindServer;
    if (Params.Count() == 0) {
        ListOnlineWatched(Conn);
        return;
    }
    for (int i = 1; i <= Params.Count(); ++i) {
        const std::string_view token = Params[i];
        if (token.empty()) continue;
        if (token[0] == '+') server.AddToWatchList(token.substr(1), Conn);
        if (token[0] == '-') server.RemFromWatchList(token.substr(1), Conn);
    }
}

// ---- The WHOWAS history -----------------------------------------------------------------------

void IRCServer::AddToWhoWas(std::string_view WNick, std::string_view WUser, std::string_view WRealName,
                            std::string_view WHost)
{
    WhoWasList.Add(WNick, WUser, WRealName, WHost);
}

void WhowasCommand(IRCConnection& Conn, const Tokens& Params)
{
    const std::string& asked = Params[1];
    const std::vector<const WhoWasEntry*> records = Conn.bindServer->WhoWasList.Find(asked);
    for (const WhoWasEntry* record : records) {
        Conn.SendSM(RPL_WHOWASUSER, record->WasRealName,
                    record->WasNick + " " + record->WasUserID + " " + record->WasHost, "*");
        Conn.SendSM(RPL_WHOISSERVER, DateText(record->WasDate), record->WasNick, Conn.bindServer->LHName);
    }
    if (records.empty()) Conn.Reply(ERR_WASNOSUCHNICK, TextWasNoSuchNick, asked);
    Conn.Reply(RPL_ENDOFWHOWAS, TextEndOfWhowas, asked);
}
