// Membership: the connection's 32 channel slots and the channel's Users, kept in step, and the
// status characters that show a member's standing.

#include "server/channels/IRCChannel.h"
#include "server/core/IRCServer.h"
#include "server/irc/IRCConnection.h"
#include "server/services/ServiceRouter.h"

#include "common/Clock.h"
#include "common/Text.h"

#include <array>

int IRCConnection::EnterChannel(IRCChannel& Channel)
{
    for (int index = 0; index < MaxChannelSlots; ++index) {
        ChannelSlot& slot = ChannelSlots[index];
        if (slot.InUse) continue;
        // A fresh slot: statuses and statistics counts belong to one membership only.
        slot = ChannelSlot{};
        slot.Channel = &Channel;
        slot.InUse = true;
        slot.JoinedMs = GetClock().WallMs();
        Channel.AddUser(this);
        return index;
    }
    return -1;
}

void IRCConnection::LeaveChannelSlot(int ChannelIndex, bool MayClose)
{
    if (ChannelIndex < 0 || ChannelIndex >= MaxChannelSlots) return;
    if (!ChannelSlots.HasMemory()) return; // in no channel at all
    ChannelSlot& slot = ChannelSlots[ChannelIndex];
    if (!slot.InUse || slot.Channel == nullptr) return;
    IRCChannel& chan = *slot.Channel;
    chan.RemoveUser(this);
    if (MayClose && chan.Users.empty() && bindServer->CloseChanIfEmpty) {
        chan.SaveChanVals();
        chan.CloseChannel();
    }
    HandOverChanStat(*this, ChannelIndex);
    SaveUChanVals(ChannelIndex); // reads the slot: statuses and pending statistics
    slot = ChannelSlot{};
}

int IRCConnection::FindChannelSlot(std::string_view ChanName) const
{
    for (int index = 0; index < MaxChannelSlots; ++index) {
        const ChannelSlot& slot = ChannelSlots[index];
        if (slot.InUse && slot.Channel != nullptr && EqualsNoCase(slot.Channel->Name, ChanName)) return index;
    }
    return -1;
}

int IRCConnection::FindChannelSlot(const IRCChannel& Channel) const
{
    for (int index = 0; index < MaxChannelSlots; ++index)
        if (ChannelSlots[index].InUse && ChannelSlots[index].Channel == &Channel) return index;
    return -1;
}

IRCChannel* IRCConnection::GetChannel(std::string_view ChanName) const
{
    const int index = FindChannelSlot(ChanName);
    return index < 0 ? nullptr : ChannelSlots[index].Channel;
}

namespace
{

// Our own client's marks for q, a, o, h and v, and the ones every other client knows: to them "*"
// is no status at all (and an IRC operator in WHO), so an owner would read as a nick "*fred".
constexpr std::string_view OwnClientMarks = "*!@%+";
constexpr std::string_view CommonMarks = "~&@%+";

// The statuses of a slot in mark order: q, a, o, h, v.
std::array<bool, 5> Statuses(const ChannelSlot& Slot)
{
    return {Slot.StatusQ, Slot.StatusA, Slot.StatusO, Slot.StatusH, Slot.StatusV};
}

// The one mark of the highest status; WHO and WHOIS show no more than that.
std::string HighestStatusChar(const ChannelSlot& Slot, std::string_view Marks)
{
    const std::array<bool, 5> statuses = Statuses(Slot);
    for (std::size_t i = 0; i < statuses.size(); ++i)
        if (statuses[i]) return std::string(1, Marks[i]);
    return "";
}

} // namespace

std::string_view IRCConnection::StatusMarks() const
{
    return OwnClient ? OwnClientMarks : CommonMarks;
}

std::string IRCConnection::GetHModeChar(std::string_view ChanName, const IRCConnection& Viewer) const
{
    const int index = FindChannelSlot(ChanName);
    return index < 0 ? std::string() : HighestStatusChar(ChannelSlots[index], Viewer.StatusMarks());
}

std::string IRCConnection::GetChannelListString(bool SelfList, const IRCConnection& Viewer) const
{
    std::string list;
    for (const ChannelSlot& slot : ChannelSlots) {
        if (!slot.InUse || slot.Channel == nullptr) continue;
        if (!SelfList && slot.Channel->GetMode(ChanMode::Secret) != 0) continue;
        list.append(HighestStatusChar(slot, Viewer.StatusMarks())).append(slot.Channel->Name).append(" ");
    }
    return std::string(TrimSpaces(list));
}

std::string IRCConnection::GetSignedNick(const IRCChannel& Channel, const IRCConnection& ReqConn) const
{
    const int index = FindChannelSlot(Channel);
    if (index < 0) return Nick;
    const ChannelSlot& slot = ChannelSlots[index];
    std::string signedNick;
    // Busy and away as status marks only for a client that shows them so: to every other client
    // "~" means channel owner.
    if (ReqConn.AwayChanmode && GlobChanMState == ChanMState::Away) signedNick += '~';
    if (ReqConn.AwayChanmode && GlobChanMState == ChanMState::Busy) signedNick += '&';
    // With mode j others see only voice among the statuses; the member himself sees them all.
    const bool showAll = &ReqConn == this || Channel.GetMode(ChanMode::HideStatus) == 0;
    const std::string_view marks = ReqConn.StatusMarks();
    const std::array<bool, 5> statuses = Statuses(slot);
    for (std::size_t i = 0; i < statuses.size(); ++i) {
        const bool voice = i == statuses.size() - 1;
        if (statuses[i] && (showAll || voice)) signedNick += marks[i];
    }
    return signedNick + Nick;
}
