// What is kept as it happens: channel lines, and private messages for the identified parties.

#include "server/irc/History.h"

#include "common/Clock.h"
#include "common/Text.h"
#include "server/channels/IRCChannel.h"
#include "server/core/IRCServer.h"
#include "server/db/ItemValues.h"
#include "server/irc/IRCConnection.h"

#include <algorithm>

namespace
{

// Copies the time, message id and account from the relay tags, so a line played back later carries
// the same id and time its recipients got live.
HistoryLine MakeLine(HistoryKind Kind, std::string_view Line, const RelayTags& Tags)
{
    HistoryLine line;
    line.TimeMs = Tags.TimeMs;
    line.MsgId = Tags.MsgId;
    line.Kind = Kind;
    line.Account = Tags.Account;
    line.ClientTags = Tags.ClientTags;
    line.Line = std::string(Line);
    return line;
}

bool IsChannelKey(std::string_view Key)
{
    // Channel keys are the lower-cased channel name and start with '#' or '&'; conversation keys
    // start with '@', so the first character tells the two apart.
    return !Key.empty() && (Key.front() == '#' || Key.front() == '&');
}

// The account of a conversation's key ("@owner rest"), and whether it is of the form kept before
// accounts had history keys (the bare name, without "/" and the registration time).
std::string_view KeyOwner(std::string_view Key)
{
    // Takes the text between the first character and the first space, e.g. "@alice bob" gives
    // "alice" and "@alice/123 bob" gives "alice/123"; a key without a space gives an empty view,
    // and the caller checks the '@' itself.
    const std::size_t space = Key.find(' ');
    return space == std::string_view::npos ? std::string_view() : Key.substr(1, space - 1);
}

} // namespace

std::string ChannelHistoryKey(std::string_view Channel)
{
    // Lower-casing makes "#Foo" and "#foo" share one history.
    return LowerCase(Channel);
}

std::string PrivateHistoryKey(std::string_view OwnerKey, std::string_view Party)
{
    // E.g. owner key "alice/123" and party "~Bob" give "@alice/123 ~bob"; an empty Party gives
    // "@alice/123 ", the prefix of all of that owner's conversations.
    return "@" + LowerCase(OwnerKey) + " " + LowerCase(Party);
}

std::string AccountHistoryKey(IRCServer& Server, std::string_view Account)
{
    if (Account.empty()) return {};
    const std::string name = LowerCase(Account);
    // Keys are cached by the lower-cased name; an unregistered name (id <= 0) is not cached, so it
    // is looked up again on each call.
    if (const auto found = Server.AccountHistoryKeys.find(name); found != Server.AccountHistoryKeys.end())
        return found->second;
    const std::int32_t id = Server.DBase.GetUserID(Account);
    if (id <= 0) return {};
    std::string stamp = Server.DBase.ReadValue(id, UserValue::RegisterDate);
    // Only the digits of the registration date are kept, so the key has no space to confuse
    // KeyOwner's split at the first space.
    std::erase_if(stamp, [](char c) { return c < '0' || c > '9'; });
    std::string key = name + "/" + stamp;
    Server.AccountHistoryKeys.emplace(name, key);
    return key;
}

std::string HistoryParty(const IRCConnection& Party)
{
    // A guest gets "~" before his nick, e.g. an unidentified "Bob" becomes "~Bob", so his lines
    // never land in the conversation of an account named Bob.
    return Party.IdentNick.empty() ? "~" + Party.Nick : Party.IdentNick;
}

std::string HistoryPartyByName(IRCServer& Server, std::string_view Nick)
{
    if (const IRCConnection* party = Server.FindConnByNick(Nick, ConnState::Registered); party != nullptr)
        return HistoryParty(*party);
    // With nobody online under that nick, a registered name counts as the account and any other
    // name as a guest.
    return Server.DBase.GetUserID(Nick) > 0 ? std::string(Nick) : "~" + std::string(Nick);
}

void ForgetAccountHistory(IRCServer& Server, std::string_view Account, const std::string& Key)
{
    const std::string& key = Key;
    // Dropping the cached key means a later registration of the name builds a fresh key from its
    // own registration time.
    Server.AccountHistoryKeys.erase(LowerCase(Account));
    // Conversations an earlier version kept under the bare name go too.
    Server.History.ForgetPrefix(PrivateHistoryKey(Account, ""));
    // An empty key means no account key was found, so only the bare-name conversations go.
    if (key.empty()) return;
    Server.History.ForgetPrefix(PrivateHistoryKey(key, ""));
    Server.History.ForgetMarkers(key);
    Server.AccountReadMarkers.erase(key);
}

void ForgetChannelHistory(IRCServer& Server, std::string_view Channel)
{
    Server.History.Forget(ChannelHistoryKey(Channel));
}

void TidyHistoryAtStart(IRCServer& Server)
{
    HistoryStore& store = Server.History;
    if (!store.IsOpen()) return;
    int ended = 0, moved = 0;
    for (const std::string& key : store.Keys()) {
        if (IsChannelKey(key)) {
            // A channel still registered keeps its history; any other channel ended when the last
            // run stopped.
            if (Server.DBase.GetChanID(key) > 0) continue;
            store.Forget(key);
            ++ended;
            continue;
        }
        const std::string_view owner = KeyOwner(key);
        // Skips keys that do not start with '@' and keys already under an account key, whose owner
        // part holds "/".
        if (key.front() != '@' || owner.empty() || owner.find('/') != std::string_view::npos) continue;
        // The rest of the key starts after '@', the owner and the space: "@alice bob" keeps "bob"
        // and becomes "@alice/123 bob"; a dropped account's conversation is forgotten instead, and
        // both cases count as moved.
        const std::string account = AccountHistoryKey(Server, owner);
        if (account.empty())
            store.Forget(key);
        else
            store.Rename(key, PrivateHistoryKey(account, key.substr(owner.size() + 2)));
        ++moved;
    }
    // Renames and removals are flushed once, after the whole pass.
    store.Flush();
    if (ended + moved > 0)
        if (store.Report)
            store.Report("History: " + std::to_string(ended) +
                         " channels that ended with the last run forgotten, " + std::to_string(moved) +
                         " conversations moved to their accounts' keys");
}

void ForgetUnregisteredChannelHistory(IRCServer& Server)
{
    // Uses the same registered-channel test as TidyHistoryAtStart.
    for (const std::string& key : Server.History.Keys())
        if (IsChannelKey(key) && Server.DBase.GetChanID(key) <= 0) Server.History.Forget(key);
}

bool WithinHistoryBudget(const IRCConnection& From, std::size_t Bytes)
{
    // The budget is charged per host IP against the uptime clock.
    return From.bindServer->HistoryBudget.Take(From.HostIP, Bytes, GetClock().UpTimeMs());
}

bool KeepsHistory(const IRCChannel& Chan)
{
    const IRCServer& server = *Chan.bindServer;
    if (!server.History.IsOpen()) return false;
    // An empty Owner is taken as an unregistered channel.
    if (server.HistoryRegisteredOnly && Chan.Owner.empty()) return false;
    return !server.History.IsOff(ChannelHistoryKey(Chan.Name));
}

void RecordChannelLine(IRCChannel& Chan, HistoryKind Kind, std::string_view Line, const RelayTags& Tags)
{
    if (!KeepsHistory(Chan)) return;
    Chan.bindServer->History.Add(ChannelHistoryKey(Chan.Name), Chan.Name, MakeLine(Kind, Line, Tags));
}

void RecordPrivateLine(const IRCConnection& From, const IRCConnection& To, HistoryKind Kind,
                       std::string_view Line, const RelayTags& Tags)
{
    IRCServer& server = *From.bindServer;
    HistoryStore& store = server.History;
    // When neither side is identified, there is no account to keep the line for.
    if (!store.IsOpen() || (From.IdentNick.empty() && To.IdentNick.empty())) return;
    // The budget is charged once for the line and its client tags, even when two copies are kept.
    if (!WithinHistoryBudget(From, Line.size() + Tags.ClientTags.size())) return;
    const HistoryLine line = MakeLine(Kind, Line, Tags);
    if (const std::string owner = AccountHistoryKey(server, From.IdentNick); !owner.empty())
        store.Add(PrivateHistoryKey(owner, HistoryParty(To)), To.Nick, line);
    // A message to oneself (or between two clients of one account) is kept once.
    if (EqualsNoCase(To.IdentNick, From.IdentNick)) return;
    if (const std::string owner = AccountHistoryKey(server, To.IdentNick); !owner.empty())
        store.Add(PrivateHistoryKey(owner, HistoryParty(From)), From.Nick, line);
}

bool TagmsgIsKept(std::string_view ClientTags)
{
    // Splits the tags at ';' and compares the key before '='; e.g. "+typing=active;+react=x" is
    // kept because of its second tag.
    for (std::size_t pos = 0; pos < ClientTags.size();) {
        const std::size_t end = std::min(ClientTags.find(';', pos), ClientTags.size());
        const std::string_view tag = ClientTags.substr(pos, end - pos);
        const std::string_view key = tag.substr(0, tag.find('='));
        if (key == "+draft/persist" || key == "+draft/react" || key == "+react") return true;
        pos = end + 1;
    }
    return false;
}

void SendChannelEvent(IRCChannel& Chan, HistoryKind Kind, std::string_view Data, IRCConnection& Sender,
                      bool NotToMe, std::string_view SenderStr)
{
    // What the server does on its own carries no user's account.
    RelayTags tags = NewRelayTags(Sender);
    // A non-empty SenderStr marks a line from the server itself, so the sender's account is
    // dropped from the tags.
    if (!SenderStr.empty()) tags.Account.clear();
    // The tags stay in scope across Send, and the same tags are recorded, so the kept copy has the
    // message id and time the members got.
    const RelayScope relay(tags);
    Chan.Send(Data, Sender, NotToMe, SenderStr);
    if (!KeepsHistory(Chan)) return;
    const std::string source = SenderStr.empty() ? Sender.uID(0) : std::string(SenderStr);
    // Kept as the members got it, cut as the channel's Send cuts it.
    const std::string line = ":" + source + " " + std::string(FirstLine(Data));
    // Cut to MaxLineBytes, so the kept copy matches what the members received.
    RecordChannelLine(Chan, Kind, CutBytes(line, MaxLineBytes), tags);
}

void RecordUserEvent(const IRCConnection& Conn, HistoryKind Kind, std::string_view Line,
                     const RelayTags& Tags)
{
    // Each channel in use is offered the line, and RecordChannelLine decides per channel whether
    // it keeps history.
    for (const ChannelSlot& slot : Conn.ChannelSlots)
        if (slot.InUse && slot.Channel != nullptr) RecordChannelLine(*slot.Channel, Kind, Line, Tags);
}
