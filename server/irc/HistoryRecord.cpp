// What is kept as it happens: channel lines, and private messages for the identified parties.

#include "server/irc/History.h"

#include "common/Text.h"
#include "server/channels/IRCChannel.h"
#include "server/core/IRCServer.h"
#include "server/irc/IRCConnection.h"

namespace
{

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

// The other party of a conversation as the history knows him: his account when he has one.
const std::string& PartyName(const IRCConnection& Party)
{
    return Party.IdentNick.empty() ? Party.Nick : Party.IdentNick;
}

} // namespace

std::string ChannelHistoryKey(std::string_view Channel)
{
    return LowerCase(Channel);
}

std::string PrivateHistoryKey(std::string_view Account, std::string_view Party)
{
    return "@" + LowerCase(Account) + " " + LowerCase(Party);
}

bool KeepsHistory(const IRCChannel& Chan)
{
    const IRCServer& server = *Chan.bindServer;
    if (!server.History.IsOpen()) return false;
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
    HistoryStore& store = From.bindServer->History;
    if (!store.IsOpen() || (From.IdentNick.empty() && To.IdentNick.empty())) return;
    const HistoryLine line = MakeLine(Kind, Line, Tags);
    if (!From.IdentNick.empty()) store.Add(PrivateHistoryKey(From.IdentNick, PartyName(To)), To.Nick, line);
    // A message to oneself (or between two clients of one account) is kept once.
    if (!To.IdentNick.empty() && !EqualsNoCase(To.IdentNick, From.IdentNick))
        store.Add(PrivateHistoryKey(To.IdentNick, PartyName(From)), From.Nick, line);
}

bool TagmsgIsKept(std::string_view ClientTags)
{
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
    if (!SenderStr.empty()) tags.Account.clear();
    const RelayScope relay(tags);
    Chan.Send(Data, Sender, NotToMe, SenderStr);
    if (!KeepsHistory(Chan)) return;
    const std::string source = SenderStr.empty() ? Sender.uID(0) : std::string(SenderStr);
    // Kept as the members got it, cut as the channel's Send cuts it.
    const std::string line = ":" + source + " " + std::string(FirstLine(Data));
    RecordChannelLine(Chan, Kind, CutBytes(line, MaxLineBytes), tags);
}

void RecordUserEvent(const IRCConnection& Conn, HistoryKind Kind, std::string_view Line,
                     const RelayTags& Tags)
{
    for (const ChannelSlot& slot : Conn.ChannelSlots)
        if (slot.InUse && slot.Channel != nullptr) RecordChannelLine(*slot.Channel, Kind, Line, Tags);
}
