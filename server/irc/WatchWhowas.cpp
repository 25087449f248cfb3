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
    // Two outcomes: with the user online, 604 names him by his current nick with his user name and
    // cloaked host; otherwise 605 echoes Typed as the client wrote it, with "* *" in place of user
    // and host.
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
    // The key is what both the table and FindConnByNick are searched with; WatchNick is kept only
    // to echo the client's own spelling.
    const std::string key = WatchTable::Key(WatchNick);
    // A lone "+" watches nobody; the answer still says so.
    if (!key.empty() && !WatchList.Contains(key, Conn)) {
        // Add reports why it refused through its Outcome; every value other than Stored counts as
        // a refusal, and LimitOf turns that value into the limit shown in the error text.
        const WatchTable::Outcome added = WatchList.Add(key, Conn, Conn.HostIP);
        if (added != WatchTable::Outcome::Stored) {
            Conn.SendSM(
                ERR_TOOMANYWATCH,
                GetLangText(TextWatchListFull, Conn.Language, std::to_string(WatchTable::LimitOf(added))),
                WatchNick, "");
            // On refusal no 604/605 follows, so the client sees only the 512 for that nick.
            return;
        }
    }
    // Reached for a new entry and for a nick that was already watched alike, so a repeated "+nick"
    // simply resends its current state.
    SendWatchState(Conn, FindConnByNick(key, ConnState::Registered), WatchNick, TextWatchOnline,
                   TextWatchOffline);
}

void IRCServer::RemFromWatchList(std::string_view WatchNick, IRCConnection& Conn)
{
    const std::string key = WatchTable::Key(WatchNick);
    // Entries marked Monitor belong to MONITOR and are left alone. With an empty key (a lone "-"),
    // every WATCH entry of this connection is cleared and no per-nick answer is sent.
    for (const std::size_t position : WatchList.ForWatcher(Conn)) {
        if (WatchList.At(position).Monitor) continue;
        if (!key.empty() && WatchList.At(position).WatchNick != key) continue;
        WatchList.Clear(position);
        if (!key.empty())
            SendWatchState(Conn, FindConnByNick(key, ConnState::Registered), WatchNick, TextWatchStopped,
                           TextWatchStopped);
    }
}

// Runs for the user Conn whenever he arrives or leaves (SendWelcome calls it with Offline false).
// Entries whose watcher is gone or not registered are cleared as they are met. MONITOR entries get
// 730/731, skipped when WatchOnly is set; WATCH entries get 600/601.
void IRCServer::CheckWatchedUser(IRCConnection& Conn, bool Offline, bool WatchOnly)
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
        if (entry.Monitor) {
            if (WatchOnly) continue;
            // Online carries the full nick!user@host mask; offline carries only the nick, because
            // there is no host left to show.
            watcher->QueueLine(watcher->NumericHead(Offline ? RPL_MONOFFLINE : RPL_MONONLINE, watcher->Nick) +
                               " :" + (Offline ? Conn.Nick : Conn.uID(0)));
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
    // Only watched nicks that are online are listed; offline ones get no line before the end of
    // list.
    for (const std::size_t position : server.WatchList.ForWatcher(Conn)) {
        if (server.WatchList.At(position).Monitor) continue;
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
    // WATCH with no parameters at all; "WATCH +a -b" goes on to the loop instead.
    if (Params.Count() == 0) {
        ListOnlineWatched(Conn);
        return;
    }
    for (int i = 1; i <= Params.Count(); ++i) {
        const std::string_view token = Params[i];
        if (token.empty()) continue;
        // A token starting with neither '+' nor '-' is ignored without any answer.
        if (token[0] == '+') server.AddToWatchList(token.substr(1), Conn);
        if (token[0] == '-') server.RemFromWatchList(token.substr(1), Conn);
    }
}

// ---- MONITOR ------------------------------------------------------------------------------------

namespace
{

// Lines of comma-separated items after Head, each within the usual line length.
void SendCommaLines(IRCConnection& Conn, const std::string& Head, const std::vector<std::string>& Items)
{
    // The bound covers only the items, not Head. A line of 395 bytes cannot take a 10-byte item
    // (395+10+1 > 400), so the line goes out first. An item longer than 400 still goes out, alone
    // on its own line.
    constexpr std::size_t MaxLine = 400;
    std::string line;
    for (const std::string& item : Items) {
        if (!line.empty() && line.size() + item.size() + 1 > MaxLine) {
            Conn.QueueLine(Head + " :" + line);
            line.clear();
        }
        line.append(line.empty() ? "" : ",").append(item);
    }
    if (!line.empty()) Conn.QueueLine(Head + " :" + line);
}

std::vector<std::string> SplitTargets(std::string_view Targets)
{
    std::vector<std::string> targets;
    // The loop runs while pos equals the size, so the piece after the last comma is also read. For
    // "a,,b" the pieces are "a", "" and "b"; the empty one gives an empty key and is dropped.
    // find's npos is clamped to the size, so pos ends at size+1 and the loop stops.
    for (std::size_t pos = 0; pos <= Targets.size();) {
        const std::size_t comma = std::min(Targets.find(',', pos), Targets.size());
        const std::string key = WatchTable::Key(Targets.substr(pos, comma - pos));
        if (!key.empty()) targets.push_back(key);
        pos = comma + 1;
    }
    return targets;
}

// 730 for those online (with user and host), 731 for the rest.
void SendMonitorStates(IRCConnection& Conn, const std::vector<std::string>& Keys)
{
    const IRCServer& server = *Conn.bindServer;
    std::vector<std::string> online;
    std::vector<std::string> offline;
    for (const std::string& key : Keys) {
        const IRCConnection* user = server.FindConnByNick(key, ConnState::Registered);
        // Online users are shown by their full mask and offline ones by their key. An empty list
        // sends no line at all, since SendCommaLines has nothing to put out.
        if (user != nullptr)
            online.push_back(user->uID(0));
        else
            offline.push_back(key);
    }
    SendCommaLines(Conn, Conn.NumericHead(RPL_MONONLINE, Conn.Nick), online);
    SendCommaLines(Conn, Conn.NumericHead(RPL_MONOFFLINE, Conn.Nick), offline);
}

std::vector<std::string> MonitoredBy(const IRCConnection& Conn)
{
    const WatchTable& list = Conn.bindServer->WatchList;
    std::vector<std::string> keys;
    for (const std::size_t position : list.ForWatcher(Conn))
        if (list.At(position).Monitor) keys.push_back(list.At(position).WatchNick);
    return keys;
}

void AddMonitored(IRCConnection& Conn, std::string_view Targets)
{
    IRCServer& server = *Conn.bindServer;
    const std::vector<std::string> keys = SplitTargets(Targets);
    std::vector<std::string> added;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        // A target already monitored is skipped and, not being in added, is not reported again.
        if (server.WatchList.Contains(keys[i], Conn, true)) continue;
        const WatchTable::Outcome outcome = server.WatchList.Add(keys[i], Conn, Conn.HostIP, true);
        if (outcome != WatchTable::Outcome::Stored) {
            // The rest is not added; the client is told which were left out.
            std::string rest;
            // The list starts at the target that was refused, so the client learns that it and all
            // after it were left out. Those stored before it still get their 730/731 below.
            for (std::size_t k = i; k < keys.size(); ++k)
                rest.append(rest.empty() ? "" : ",").append(keys[k]);
            Conn.SendSM(ERR_MONLISTFULL, GetLangText(TextMonitorListFull, Conn.Language),
                        std::to_string(WatchTable::LimitOf(outcome)), rest);
            break;
        }
        added.push_back(keys[i]);
    }
    SendMonitorStates(Conn, added);
}

// Sends no reply. Entries added through WATCH stay in place, also with All.
void RemoveMonitored(IRCConnection& Conn, std::string_view Targets, bool All)
{
    WatchTable& list = Conn.bindServer->WatchList;
    const std::vector<std::string> keys = SplitTargets(Targets);
    for (const std::size_t position : list.ForWatcher(Conn)) {
        const WatchEntry& entry = list.At(position);
        if (!entry.Monitor) continue;
        if (All || std::find(keys.begin(), keys.end(), entry.WatchNick) != keys.end()) list.Clear(position);
    }
}

} // namespace

// MONITOR + targets, - targets, C (clear), L (list), S (status); it shares the watch list and its
// limits with WATCH.
void MonitorCommand(IRCConnection& Conn, const Tokens& Params)
{
    const std::string& what = Params[1];
    // Only the first letter's exact word counts. Any other subcommand gets no answer, and "+" with
    // no targets gets no lines.
    if (what == "+") {
        AddMonitored(Conn, Params[2]);
    } else if (what == "-") {
        RemoveMonitored(Conn, Params[2], false);
    } else if (what == "C" || what == "c") {
        RemoveMonitored(Conn, "", true);
    } else if (what == "L" || what == "l") {
        SendCommaLines(Conn, Conn.NumericHead(RPL_MONLIST, Conn.Nick), MonitoredBy(Conn));
        Conn.Reply(RPL_ENDOFMONLIST, TextEndOfMonitorList);
    } else if (what == "S" || what == "s") {
        SendMonitorStates(Conn, MonitoredBy(Conn));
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
    std::vector<const WhoWasEntry*> records = Conn.bindServer->WhoWasList.Find(asked);
    // A count after the nick asks for no more than that many records, the newest; none or one
    // that is not above 0 leaves them all.
    const double count = NumericValue(Params[2]);
    if (count >= 1 && count < static_cast<double>(records.size()))
        records.resize(static_cast<std::size_t>(count));
    for (const WhoWasEntry* record : records) {
        Conn.SendSM(RPL_WHOWASUSER, record->WasRealName,
                    record->WasNick + " " + record->WasUserID + " " + record->WasHost, "*");
        // The 312 numeric is reused here, and its text holds the time the nick was last seen
        // instead of the server info.
        Conn.SendSM(RPL_WHOISSERVER, DateText(record->WasDate), record->WasNick, Conn.bindServer->LHName);
    }
    // The 369 end line follows whether or not any record was found.
    if (records.empty()) Conn.Reply(ERR_WASNOSUCHNICK, TextWasNoSuchNick, asked);
    Conn.Reply(RPL_ENDOFWHOWAS, TextEndOfWhowas, asked);
}
