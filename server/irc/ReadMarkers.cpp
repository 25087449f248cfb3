// draft/read-marker: MARKREAD tells a client, and the user's other clients, up to when a channel
// or a conversation has been read. An identified user's markers belong to his account and are kept
// in the history file, so that they outlive a restart (and go when the account is dropped); a
// user who is not identified keeps them for this connection only.

#include "common/Text.h"
#include "server/core/IRCServer.h"
#include "server/core/LanguageTexts.h"
#include "server/core/TextIds.h"
#include "server/irc/Capabilities.h"
#include "server/irc/Commands.h"
#include "server/irc/History.h"
#include "server/irc/IRCConnection.h"
#include "server/irc/Tokens.h"

#include <algorithm>

namespace
{

// Targets one user keeps a marker for; beyond it the one read longest ago makes room.
constexpr std::size_t MaxMarkers = 256;
constexpr std::size_t MaxTargetLength = 64;

// The account's markers are read from the history file at their first use in a run; from then on
// the table is the one every change goes through.
ReadMarkerTable& MarkersOf(IRCConnection& Conn, std::string& AccountKey)
{
    IRCServer& server = *Conn.bindServer;
    AccountKey = AccountHistoryKey(server, Conn.IdentNick);
    if (AccountKey.empty()) return Conn.ReadMarkers;
    const auto found = server.AccountReadMarkers.find(AccountKey);
    if (found != server.AccountReadMarkers.end()) return found->second;
    ReadMarkerTable& markers = server.AccountReadMarkers[AccountKey];
    for (auto& [target, stamp] : server.History.Markers(AccountKey))
        markers.emplace(std::move(target), std::move(stamp));
    return markers;
}

// "YYYY-MM-DDThh:mm:ss.sssZ", the form server-time uses; in this form the order of the texts is
// the order of the times.
bool IsTimestamp(std::string_view Text)
{
    constexpr std::string_view pattern = "0000-00-00T00:00:00.000Z";
    if (Text.size() != pattern.size()) return false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const bool digit = Text[i] >= '0' && Text[i] <= '9';
        if (pattern[i] == '0' ? !digit : Text[i] != pattern[i]) return false;
    }
    return true;
}

std::string MarkerLine(const IRCConnection& Conn, std::string_view Target, const std::string& Stamp)
{
    return ":" + Conn.bindServer->LHName + " MARKREAD " + std::string(Target) + " " +
           (Stamp.empty() ? std::string("*") : "timestamp=" + Stamp);
}

// Returns the target that made room for this one, if any.
std::string Store(ReadMarkerTable& Markers, const std::string& Key, const std::string& Stamp)
{
    std::string evicted;
    if (Markers.size() >= MaxMarkers && Markers.find(Key) == Markers.end()) {
        const auto oldest = std::min_element(
            Markers.begin(), Markers.end(), [](const auto& A, const auto& B) { return A.second < B.second; });
        evicted = oldest->first;
        Markers.erase(oldest);
    }
    std::string& stored = Markers[Key];
    // A marker only ever moves on.
    if (Stamp > stored) stored = Stamp;
    return evicted;
}

} // namespace

void SendReadMarker(IRCConnection& Conn, std::string_view Target)
{
    if ((Conn.Caps & Cap::ReadMarker) == 0) return;
    std::string account;
    const ReadMarkerTable& markers = MarkersOf(Conn, account);
    const auto found = markers.find(LowerCase(Target));
    Conn.SendLine(MarkerLine(Conn, Target, found == markers.end() ? std::string() : found->second));
}

void MarkreadCommand(IRCConnection& Conn, const Tokens& Params)
{
    if ((Conn.Caps & Cap::ReadMarker) == 0) return;
    const std::string& target = Params[1];
    if (target.empty()) {
        StandardReply(Conn, "FAIL", "MARKREAD", "NEED_MORE_PARAMS", "",
                      GetLangText(TextMarkreadNeedsTarget, Conn.Language));
        return;
    }
    const std::string_view given = Params[2];
    constexpr std::string_view prefix = "timestamp=";
    if (target.size() > MaxTargetLength || (!given.empty() && (given.substr(0, prefix.size()) != prefix ||
                                                               !IsTimestamp(given.substr(prefix.size()))))) {
        StandardReply(Conn, "FAIL", "MARKREAD", "INVALID_PARAMS", target,
                      GetLangText(TextMarkreadInvalid, Conn.Language));
        return;
    }
    if (given.empty()) {
        SendReadMarker(Conn, target);
        return;
    }
    const std::string key = LowerCase(target);
    std::string account;
    ReadMarkerTable& markers = MarkersOf(Conn, account);
    const std::string evicted = Store(markers, key, std::string(given.substr(prefix.size())));
    if (!account.empty()) {
        HistoryStore& store = Conn.bindServer->History;
        if (!evicted.empty()) store.SetMarker(account, evicted, ""); // the file keeps no more either
        store.SetMarker(account, key, markers[key]);
    }
    const std::string line = MarkerLine(Conn, target, markers[key]);
    // Every client of the account that reads markers learns the new one.
    if (Conn.IdentNick.empty()) {
        Conn.SendLine(line);
        return;
    }
    for (IRCConnection* other : Conn.bindServer->IdentifiedAs(Conn.IdentNick))
        if (other->State == ConnState::Registered && (other->Caps & Cap::ReadMarker) != 0)
            other->SendLine(line);
}
