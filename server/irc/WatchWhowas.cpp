// The watch list and the WHOWAS history. The connection life cycle reports arrivals, nick
// changes and departures here; WATCH and WHOWAS show what the lists hold.

#include "server/irc/WatchWhowas.h"

#include "common/Text.h"
#include "server/core/IRCServer.h"
#include "server/core/LanguageTexts.h"
#include "server/core/TextIds.h"
#include "server/irc/IRCConnection.h"
#include "server/irc/Numerics.h"
#include "server/support/DateTexts.h"

#include <algorithm>

namespace
{

// A fixed-width field as it was stored: cut to its width; trailing spaces are padding.
std::string Field(std::string_view Text, std::size_t Width)
{
    return std::string(TrimRight(Text.substr(0, Width)));
}

bool SameTexts(const WhoWasEntry& a, const WhoWasEntry& b)
{
    return a.WasNick == b.WasNick && a.WasUserID == b.WasUserID && a.WasHost == b.WasHost &&
           a.WasRealName == b.WasRealName;
}

} // namespace

// ---- The watch list ---------------------------------------------------------------------------

WatchTable::WatchTable()
{
    Entries.resize(GrowStep);
    for (std::size_t i = 0; i < GrowStep; ++i)
        FreePositions.insert(i);
}

std::string WatchTable::Key(std::string_view WatchNick)
{
    return LowerCase(WatchNick.substr(0, MaxNickLength));
}

bool WatchTable::Contains(const std::string& Key, const IRCConnection& Watcher) const
{
    const auto mine = ByWatcher.find(&Watcher);
    if (mine == ByWatcher.end()) return false;
    // A watcher has at most MaxPerWatcher entries, so this walk is short however full the list is.
    for (const std::size_t position : mine->second)
        if (Entries[position].WatchNick == Key) return true;
    return false;
}

bool WatchTable::Add(const std::string& Key, IRCConnection& Watcher)
{
    std::set<std::size_t>& mine = ByWatcher[&Watcher];
    if (mine.size() >= MaxPerWatcher) {
        if (mine.empty()) ByWatcher.erase(&Watcher);
        return false;
    }
    if (FreePositions.empty() && Entries.size() < MaxEntries) {
        const std::size_t from = Entries.size();
        Entries.resize(std::min(MaxEntries, from + GrowStep));
        for (std::size_t i = from; i < Entries.size(); ++i)
            FreePositions.insert(i);
    }
    if (FreePositions.empty()) {
        if (mine.empty()) ByWatcher.erase(&Watcher);
        return false;
    }
    const std::size_t position = *FreePositions.begin();
    FreePositions.erase(FreePositions.begin());
    Entries[position] = WatchEntry{Key, &Watcher};
    ByNick[Key].insert(position);
    mine.insert(position);
    return true;
}

void WatchTable::Clear(std::size_t Position)
{
    if (Position >= Entries.size()) return;
    WatchEntry& entry = Entries[Position];
    if (entry.WatchNick.empty()) return;
    const auto byNick = ByNick.find(entry.WatchNick);
    if (byNick != ByNick.end()) {
        byNick->second.erase(Position);
        if (byNick->second.empty()) ByNick.erase(byNick);
    }
    const auto byWatcher = ByWatcher.find(entry.Watcher);
    if (byWatcher != ByWatcher.end()) {
        byWatcher->second.erase(Position);
        if (byWatcher->second.empty()) ByWatcher.erase(byWatcher);
    }
    entry = WatchEntry{};
    FreePositions.insert(Position);
}

std::vector<std::size_t> WatchTable::ForKey(const std::string& Key) const
{
    const auto found = ByNick.find(Key);
    if (found == ByNick.end()) return {};
    return {found->second.begin(), found->second.end()};
}

std::vector<std::size_t> WatchTable::ForWatcher(const IRCConnection& Watcher) const
{
    const auto found = ByWatcher.find(&Watcher);
    if (found == ByWatcher.end()) return {};
    return {found->second.begin(), found->second.end()};
}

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
    if (key.empty()) return;
    const bool present = WatchList.Contains(key, Conn);
    if (!present && !WatchList.Add(key, Conn)) return; // full: ignored without a word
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
        // A watcher closed by an earlier notice has cleared its entries already.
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

void IRCServer::GetOnlineWatchList(IRCConnection& Conn)
{
    for (const std::size_t position : WatchList.ForWatcher(Conn)) {
        if (Conn.State != ConnState::Registered) return;
        const IRCConnection* online = FindConnByNick(WatchList.At(position).WatchNick, ConnState::Registered);
        if (online != nullptr)
            Conn.SendSM(RPL_NOWON, GetLangText(TextWatchOnline, Conn.Language), online->Nick,
                        online->UserID + " " + online->XHostName);
    }
    if (Conn.State != ConnState::Registered) return;
    Conn.SendSM(RPL_ENDOFWATCHLIST, GetLangText(TextEndOfWatchList, Conn.Language), "", "");
}

// ---- The WHOWAS history -----------------------------------------------------------------------

void WhoWasHistory::Add(std::string_view WNick, std::string_view WUser, std::string_view WRealName,
                        std::string_view WHost)
{
    WhoWasPos = WhoWasPos + 1 > Size ? 1 : WhoWasPos + 1;
    WhoWasEntry& record = Records[static_cast<std::size_t>(WhoWasPos)];
    if (!record.WasNick.empty()) {
        // The record overwritten is the oldest of all, so it is the oldest of its nick too.
        const auto old = ByNick.find(LowerCase(record.WasNick));
        if (old != ByNick.end()) {
            std::erase(old->second, WhoWasPos);
            if (old->second.empty()) ByNick.erase(old);
        }
    }
    record = WhoWasEntry{Now(), Field(WNick, 30), Field(WUser, 30), Field(WHost, 120), Field(WRealName, 30)};
    if (!record.WasNick.empty()) ByNick[LowerCase(record.WasNick)].push_back(WhoWasPos);
}

std::vector<const WhoWasEntry*> WhoWasHistory::Find(std::string_view WasNick) const
{
    std::vector<const WhoWasEntry*> found;
    const auto positions = ByNick.find(LowerCase(WasNick));
    if (positions == ByNick.end()) return found;
    for (auto at = positions->second.rbegin(); at != positions->second.rend(); ++at) {
        const WhoWasEntry& record = Records[static_cast<std::size_t>(*at)];
        const bool seen = std::any_of(found.begin(), found.end(),
                                      [&](const WhoWasEntry* kept) { return SameTexts(*kept, record); });
        if (!seen) found.push_back(&record);
        if (found.size() >= MaxShown) break;
    }
    return found;
}

void IRCServer::AddToWhoWas(std::string_view WNick, std::string_view WUser, std::string_view WRealName,
                            std::string_view WHost)
{
    WhoWasList.Add(WNick, WUser, WRealName, WHost);
}

void IRCServer::WhoWasThis(IRCConnection& Conn, std::string_view WasNick)
{
    const std::string asked(WasNick);
    const std::vector<const WhoWasEntry*> records = WhoWasList.Find(asked);
    for (const WhoWasEntry* record : records) {
        if (Conn.State != ConnState::Registered) return;
        Conn.SendSM(RPL_WHOWASUSER, record->WasRealName,
                    record->WasNick + " " + record->WasUserID + " " + record->WasHost, "*");
        Conn.SendSM(RPL_WHOISSERVER, DateText(record->WasDate), record->WasNick, LHName);
    }
    if (Conn.State != ConnState::Registered) return;
    if (records.empty())
        Conn.SendSM(ERR_WASNOSUCHNICK, GetLangText(TextWasNoSuchNick, Conn.Language), asked, "");
    Conn.SendSM(RPL_ENDOFWHOWAS, GetLangText(TextEndOfWhowas, Conn.Language), asked, "");
}
