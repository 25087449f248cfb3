#include "server/channels/IRCChannel.h"

#include "common/Text.h"
#include "server/core/IRCServer.h"
#include "server/irc/History.h"
#include "server/irc/IRCConnection.h"

#include <algorithm>

int IRCChannel::GetMode(int MType) const
{
    if (MType < 1 || MType > 14) return 0;
    return ModeFlags[static_cast<std::size_t>(MType)];
}

void IRCChannel::InitChannel(std::string_view ChanName)
{
    State = ChanState::Open;
    BanList = {};
    ModeFlags = {};
    ModeBufCount = 0;
    ModeBufModes.clear();
    ModeBufParams.clear();
    ModeKStr.clear();
    ModeBufBadModes.clear();
    Owner.clear();
    Topic.clear();
    ModeBufDenied = false;
    BanCount = 0;
    WriteStat = false;
    FoundDate = Now();
    Name = std::string(ChanName);
    ++bindServer->ChanCount;
    bindServer->IndexChannel(*this);
}

void IRCChannel::Send(std::string_view Data, IRCConnection& Sender, bool NotToMe, std::string_view SenderStr)
{
    // The line is the same for every member: build it once. SendLine only queues (a member whose
    // buffer overflows is closed at the end of the pass), so Users does not change under us.
    std::string line;
    line.reserve(Data.size() + 64);
    line.append(":")
        .append(SenderStr.empty() ? Sender.uID(0) : std::string(SenderStr))
        .append(" ")
        .append(Data);
    // Cut to what every client reads whole (a message was cut to fit already).
    const std::string_view clean = CutBytes(FirstLine(line), MaxLineBytes);
    for (IRCConnection* member : Users) {
        if (member->State == ConnState::Free) continue;
        if (NotToMe && member == &Sender) continue;
        member->QueueLine(clean);
    }
}

void IRCChannel::SendStateMode(std::string_view Data, IRCConnection& Sender, bool NotToMe)
{
    const std::string line = ":" + Sender.uID(0) + " " + std::string(FirstLine(Data));
    for (IRCConnection* member : Users) {
        if (member->State == ConnState::Free || !member->AwayChanmode) continue;
        if (NotToMe && member == &Sender) continue;
        member->QueueLine(line);
    }
}

void IRCChannel::AddUser(IRCConnection* Conn)
{
    Users.push_back(Conn);
}

void IRCChannel::RemoveUser(IRCConnection* Conn)
{
    const auto found = std::find(Users.begin(), Users.end(), Conn);
    if (found != Users.end()) Users.erase(found);
}

IRCConnection* IRCChannel::FindMember(std::string_view MemberNick) const
{
    // Nicks are unique among registered users, so the nick index finds the one member a walk of
    // Users would find, without a cost that grows with the channel.
    IRCConnection* conn = bindServer->FindConnByNick(MemberNick, ConnState::Registered);
    if (conn == nullptr || conn->FindChannelSlot(*this) < 0) return nullptr;
    return conn;
}

void IRCChannel::CloseChannel()
{
    if (State == ChanState::Free) return;
    // An unregistered channel's history ends with it: whoever makes the name again starts afresh.
    if (Owner.empty()) ForgetChannelHistory(*bindServer, Name);
    bindServer->UnindexChannel(*this);
    State = ChanState::Free;
    --bindServer->ChanCount;
}
