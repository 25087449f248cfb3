// JOIN, PART, NAMES and LIST.

#include "server/channels/IRCChannel.h"
#include "server/core/IRCServer.h"
#include "server/core/LanguageTexts.h"
#include "server/core/TextIds.h"
#include "server/irc/Capabilities.h"
#include "server/irc/Commands.h"
#include "server/irc/History.h"
#include "server/irc/IRCConnection.h"
#include "server/irc/Numerics.h"
#include "server/irc/Tokens.h"
#include "server/lists/Masks.h"
#include "server/support/DateTexts.h"

#include "common/Text.h"

#include <algorithm>

namespace
{

constexpr std::size_t MaxChannelNameLength = 31;
constexpr std::size_t MaxNamesLineLength = 512;

// A channel name is one parameter of every line about the channel: a space or a control code in
// it would split those lines or hide part of them.
bool ValidChannelName(std::string_view ChanName)
{
    if (ChanName.empty() || (ChanName[0] != '#' && ChanName[0] != '&') ||
        ChanName.size() > MaxChannelNameLength)
        return false;
    return std::none_of(ChanName.begin(), ChanName.end(), [](char c) {
        const unsigned char code = static_cast<unsigned char>(c);
        return code <= 32 || code == 127;
    });
}

// A closed channel object is reused before the collection grows, so pointers stay valid.
IRCChannel& TakeFreeChannel(IRCServer& Server)
{
    for (auto& chan : Server.ircChannels)
        if (chan->State == ChanState::Free) return *chan;
    return *Server.ircChannels.emplace_back(std::make_unique<IRCChannel>());
}

// A member as a NAMES line shows him: status marks and nick, and with userhost-in-names his user
// and host too.
std::string NamesEntry(const IRCConnection& Member, const IRCChannel& Chan, const IRCConnection& Receiver)
{
    std::string entry = Member.GetSignedNick(Chan, Receiver);
    if ((Receiver.Caps & Cap::UserhostInNames) != 0)
        entry.append("!").append(Member.UserID).append("@").append(Member.XHostName);
    return entry;
}

// A NAMES reply: the members with their status characters, then the end line (OnlyEnd: the end
// line alone, as a secret channel answers).
void SendNames(IRCConnection& Conn, const IRCChannel& Chan, bool OnlyEnd)
{
    if (!OnlyEnd) {
        const std::string head = Conn.NumericHead(RPL_NAMREPLY, Conn.Nick) + " = " + Chan.Name + " :";
        std::string line;
        // Without user and host the limit counts the nick alone, leaving out the prefixes and the
        // separator, as it always did; with them it counts the whole entry.
        const bool longEntries = (Conn.Caps & Cap::UserhostInNames) != 0;
        for (const IRCConnection* member : Chan.Users) {
            const std::string entry = NamesEntry(*member, Chan, Conn);
            const std::size_t size = longEntries ? entry.size() + 1 : member->Nick.size();
            // Never split inside an entry.
            if (line.empty() || line.size() + size > MaxNamesLineLength) {
                if (!line.empty()) Conn.SendLine(line);
                line = head + entry;
            } else {
                line.append(" ").append(entry);
            }
        }
        if (!line.empty()) Conn.SendLine(line);
    }
    Conn.Reply(RPL_ENDOFNAMES, TextEndOfNames, Chan.Name);
}

bool TakeInvite(IRCConnection& Conn, std::string_view ChanName)
{
    const auto found = std::find(Conn.Invites.begin(), Conn.Invites.end(), LowerCase(ChanName));
    if (found == Conn.Invites.end()) return false;
    Conn.Invites.erase(found);
    return true;
}

void JoinChannel(IRCConnection& Conn, std::string_view ChanName, std::string_view Key)
{
    IRCServer& server = *Conn.bindServer;
    bool haveFreeSlot = false;
    for (const ChannelSlot& slot : Conn.ChannelSlots) {
        if (!slot.InUse) {
            haveFreeSlot = true;
            continue;
        }
        if (slot.Channel != nullptr && EqualsNoCase(slot.Channel->Name, ChanName)) return; // already in
    }
    if (!haveFreeSlot) {
        Conn.Reply(ERR_TOOMANYCHANNELS, TextTooManyChannels);
        return;
    }
    if (!ValidChannelName(ChanName)) {
        Conn.Reply(ERR_NOSUCHCHANNEL, TextBadChannelName, ChanName);
        return;
    }

    IRCChannel* chan = server.FindOpenChannel(ChanName);
    if (chan == nullptr) {
        chan = &TakeFreeChannel(server);
        chan->bindServer = &server;
        chan->InitChannel(ChanName);
        chan->LoadChanVals();
    }

    // The owner passes every test; an invitation lets a user past mode i once. The refusals are
    // "NNN nick #channel :text": clients read a parameter after the channel as the text.
    const bool owner = !chan->Owner.empty() && EqualsNoCase(chan->Owner, Conn.IdentNick);
    if (!owner) {
        bool refused = true;
        if (chan->GetMode(ChanMode::Key) != 0 && chan->ModeKStr != Key)
            Conn.Reply(ERR_BADCHANNELKEY, TextCannotJoin, ChanName);
        else if (chan->GetMode(ChanMode::InviteOnly) != 0 && !TakeInvite(Conn, chan->Name))
            Conn.Reply(ERR_INVITEONLYCHAN, TextCannotJoin, ChanName);
        else if (chan->IsBanned(Conn))
            Conn.Reply(ERR_BANNEDFROMCHAN, TextCannotJoin, ChanName);
        else
            refused = false;
        if (refused) {
            // An object opened only for this attempt leaves no trace; nothing is saved.
            if (chan->Users.empty()) chan->CloseChannel();
            return;
        }
    }

    const int index = Conn.EnterChannel(*chan);
    if (index < 0) return;
    // Each member gets the JOIN in the form it asked for, and an away newcomer's state where asked.
    const std::string awayLine = Conn.GlobChanMState == ChanMState::Away
                                     ? ":" + Conn.uID(0) + " AWAY :" + Conn.AwayMsg
                                     : std::string();
    // The two forms are built once, not once a member.
    const std::string plainJoin = JoinLine(Conn, chan->Name, false);
    const std::string extendedJoin = JoinLine(Conn, chan->Name, true);
    {
        // The JOIN is an event of the channel: one message id and time for every copy and the history.
        const RelayTags tags = NewRelayTags(Conn);
        const RelayScope relay(tags);
        for (IRCConnection* member : chan->Users)
            if (member->State != ConnState::Free)
                member->QueueLine((member->Caps & Cap::ExtendedJoin) != 0 ? extendedJoin : plainJoin);
        RecordChannelLine(*chan, HistoryKind::Join, plainJoin, tags);
    }
    for (IRCConnection* member : chan->Users)
        if (member->State != ConnState::Free && !awayLine.empty() && member != &Conn &&
            (member->Caps & Cap::AwayNotify) != 0)
            member->QueueLine(awayLine);
    // Without a topic nothing is said: "no topic" is the answer to a question (TOPIC), and
    // clients print it where the user did not ask.
    if (!chan->Topic.empty()) SendTopic(Conn, *chan);
    // The first user of an unregistered channel runs it. He is alone, so nobody needs to be told;
    // his "@" shows in the NAMES reply below.
    if (chan->Owner.empty() && chan->Users.size() == 1) Conn.SetUserMode("o", false, chan->Name);
    Conn.LoadUChanVals(index);
    SendReadMarker(Conn, chan->Name);
    SendNames(Conn, *chan, false);

    // The others learn the newcomer's statuses from the channel; the newcomer saw them in NAMES.
    const ChannelSlot& slot = Conn.ChannelSlots[index];
    const std::string& chanName = chan->Name;
    const std::string& nick = Conn.Nick;
    // Restored statuses come from the server, like every mode no user set.
    const std::string& from = server.LHName;
    if (slot.StatusV) chan->AddToModeBuffer(Conn, "v", false, nick, from, true);
    if (chan->GetMode(ChanMode::HideStatus) == 0) {
        if (slot.StatusH) chan->AddToModeBuffer(Conn, "h", false, nick, from, true);
        if (slot.StatusO) chan->AddToModeBuffer(Conn, "o", false, nick, from, true);
        if (slot.StatusA) chan->AddToModeBuffer(Conn, "a", false, nick, from, true);
        if (slot.StatusQ) chan->AddToModeBuffer(Conn, "q", false, nick, from, true);
    }
    chan->SendModeBuffer(Conn, from, true);

    if (Conn.GlobChanMState == ChanMState::Busy)
        chan->SendStateMode("MODE " + chanName + " +x " + nick, Conn, true);
    if (Conn.GlobChanMState == ChanMState::Away)
        chan->SendStateMode("MODE " + chanName + " +y " + nick, Conn, true);
}

} // namespace

// JOIN #a,#b key: every channel of the list with the same key.
namespace
{

// The next comma-separated piece of List from Start on; Start moves past it (npos after the last).
std::string_view NextListPiece(std::string_view List, std::size_t& Start)
{
    if (Start == std::string_view::npos) return {};
    const std::size_t comma = List.find(',', Start);
    const std::string_view piece =
        List.substr(Start, comma == std::string_view::npos ? std::string_view::npos : comma - Start);
    Start = comma == std::string_view::npos ? std::string_view::npos : comma + 1;
    return piece;
}

} // namespace

// One key serves every channel of the list; a list of keys ("#a,#b k1,k2") gives each channel the
// key in its place, as clients send them (a channel without one gets none).
void JoinCommand(IRCConnection& Conn, const Tokens& Params)
{
    const std::string_view names = Params[1];
    const std::string_view keys = Params[2];
    const bool keyList =
        names.find(',') != std::string_view::npos && keys.find(',') != std::string_view::npos;
    std::size_t nameAt = 0;
    std::size_t keyAt = 0;
    while (nameAt != std::string_view::npos) {
        const std::string_view name = NextListPiece(names, nameAt);
        JoinChannel(Conn, name, keyList ? NextListPiece(keys, keyAt) : keys);
    }
}

void PartCommand(IRCConnection& Conn, const Tokens& Params)
{
    const std::string& chanName = Params[1];
    const int index = Conn.FindChannelSlot(chanName);
    if (index < 0) {
        Conn.Reply(ERR_NOSUCHCHANNEL, TextNotOnChannel, chanName);
        return;
    }
    SendChannelEvent(*Conn.ChannelSlots[index].Channel, HistoryKind::Part, "PART :" + chanName, Conn, false);
    Conn.LeaveChannelSlot(index, true);
}

void NamesCommand(IRCConnection& Conn, const Tokens& Params)
{
    // Only a member's own channels are listed, secret ones too (the others see nothing of those
    // anyway). A channel one is not in, or that does not exist, gets the end line alone, as
    // clients expect of NAMES: an error there would read as a failed command.
    const IRCChannel* chan = Conn.GetChannel(Params[1]);
    if (chan == nullptr) {
        Conn.Reply(RPL_ENDOFNAMES, TextEndOfNames, Params[1].empty() ? std::string("*") : Params[1]);
        return;
    }
    SendNames(Conn, *chan, false);
}

namespace
{

// "T<n" and "T>n" (ELIST's T): channels whose topic was set less or more than n minutes ago; a
// channel without a topic has no topic time and matches neither.
bool TopicAgeShows(const IRCChannel& Channel, std::string_view Condition)
{
    if (Channel.Topic.empty()) return false;
    const double minutes = static_cast<double>(Now() - Channel.TopicDate) / 60.0;
    const double bound = NumericValue(Condition.substr(1));
    if (Condition[0] == '<') return minutes < bound;
    if (Condition[0] == '>') return minutes > bound;
    return false;
}

bool ListFilterShows(const IRCChannel& Channel, std::string_view Filter)
{
    if (Filter.empty()) return true;
    const double members = static_cast<double>(Channel.Users.size());
    const std::string_view rest = Filter.substr(1);
    switch (Filter[0]) {
    case '>':
        return members > NumericValue(rest);
    case '<':
        return members < NumericValue(rest);
    case '+':
        return FindNoCase(Channel.Name, rest) != std::string_view::npos ||
               FindNoCase(Channel.Topic, rest) != std::string_view::npos;
    case 'T':
    case 't':
        // A name that merely begins with T is matched as a name below.
        if (!rest.empty() && (rest[0] == '<' || rest[0] == '>')) return TopicAgeShows(Channel, rest);
        break;
    default:
        break;
    }
    if (Filter.find('*') != std::string_view::npos) return MatchMask(Filter, Channel.Name);
    return FindNoCase(Channel.Name, Filter) != std::string_view::npos;
}

} // namespace

// INVITE nick #channel: a member invites (where mode i keeps others out, one who may set mode i);
// the invited user may then join once past mode i.
void InviteCommand(IRCConnection& Conn, const Tokens& Params)
{
    const std::string& nick = Params[1];
    const std::string& chanName = Params[2];
    IRCConnection* target = Conn.bindServer->FindConnByNick(nick, ConnState::Registered);
    if (target == nullptr) {
        Conn.Reply(ERR_NOSUCHNICK, TextNoSuchNick, nick);
        return;
    }
    IRCChannel* chan = Conn.GetChannel(chanName);
    if (chan == nullptr) {
        if (Conn.bindServer->FindOpenChannel(chanName) == nullptr)
            Conn.Reply(ERR_NOSUCHCHANNEL, TextNotOnChannel, chanName);
        else
            Conn.Reply(ERR_NOTONCHANNEL, TextNotOnThatChannel, chanName);
        return;
    }
    if (chan->GetMode(ChanMode::InviteOnly) != 0 && !Conn.CheckRank(*chan, ChanMode::InviteOnly, false)) {
        Conn.Reply(ERR_CHANOPRIVSNEEDED, TextNoChannelRights, chan->Name);
        return;
    }
    if (target->FindChannelSlot(*chan) >= 0) {
        Conn.Reply(ERR_USERONCHANNEL, TextUserOnChannel, target->Nick, chan->Name);
        return;
    }
    const std::string key = LowerCase(chan->Name);
    if (std::find(target->Invites.begin(), target->Invites.end(), key) == target->Invites.end()) {
        if (target->Invites.size() >= IRCConnection::MaxInvites)
            target->Invites.erase(target->Invites.begin());
        target->Invites.push_back(key);
    }
    Conn.SendLine(Conn.NumericHead(RPL_INVITING, Conn.Nick) + " " + target->Nick + " " + chan->Name);
    const std::string invite = ":" + Conn.uID(0) + " INVITE " + target->Nick + " :" + chan->Name;
    // The inviter's account goes with it to those who asked for account tags.
    const RelayTags tags{"", Conn.IdentNick, "", 0, {}};
    const RelayScope relay(tags);
    target->SendLine(invite);
    // Members who asked for it see who was invited, so their operators know.
    for (IRCConnection* member : chan->Users)
        if ((member->Caps & Cap::InviteNotify) != 0 && member != &Conn && member != target)
            member->QueueLine(invite);
}

void ListCommand(IRCConnection& Conn, const Tokens& Params)
{
    const IRCServer& server = *Conn.bindServer;
    Conn.SendSM(RPL_LISTSTART, "Users  Name", "Channel", "");
    for (const auto& candidate : server.ircChannels) {
        const IRCChannel& chan = *candidate;
        if (chan.State != ChanState::Open) continue;
        // Secret and private channels are never listed, not even to their members.
        if (chan.GetMode(ChanMode::Secret) != 0 || chan.GetMode(ChanMode::Private) != 0) continue;
        if (!ListFilterShows(chan, Params[1])) continue;
        Conn.SendSM(RPL_LIST, chan.GetModelist(true) + chan.Topic, chan.Name,
                    std::to_string(chan.Users.size()));
    }
    Conn.Reply(RPL_LISTEND, TextEndOfList);
}
