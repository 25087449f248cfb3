// Ranks and skills, the busy and away states and the statuses restored after identify.

#include "server/channels/Ranks.h"

#include "server/channels/IRCChannel.h"
#include "server/core/LanguageTexts.h"
#include "server/core/TextIds.h"
#include "server/irc/Capabilities.h"
#include "server/irc/IRCConnection.h"
#include "server/irc/Numerics.h"
#include "server/services/ServiceRouter.h"

#include "common/Text.h"

#include <fstream>
#include <utility>

int SlotRank(const ChannelSlot& Slot)
{
    // The highest status decides the rank, in the order q, a, o, h, v; a member with both o and v
    // counts as Op.
    if (Slot.StatusQ) return ChanRank::Owner;
    if (Slot.StatusA) return ChanRank::Admin;
    if (Slot.StatusO) return ChanRank::Op;
    if (Slot.StatusH) return ChanRank::HalfOp;
    if (Slot.StatusV) return ChanRank::Voice;
    return ChanRank::None;
}

void ReadRankLine(std::string_view Line, int& CurrentRank, RankTable& Skills)
{
    const std::string_view line = TrimSpaces(Line);
    if (line.empty()) return;
    // A line starting with '>' opens the section for one rank. A letter that is not listed keeps
    // the current rank, and "-" selects None.
    if (line[0] == '>') {
        if (line.size() < 2) return;
        switch (LowerByte(static_cast<unsigned char>(line[1]))) {
        case '-':
            CurrentRank = ChanRank::None;
            break;
        case 'v':
            CurrentRank = ChanRank::Voice;
            break;
        case 'h':
            CurrentRank = ChanRank::HalfOp;
            break;
        case 'o':
            CurrentRank = ChanRank::Op;
            break;
        case 'a':
            CurrentRank = ChanRank::Admin;
            break;
        case 'q':
            CurrentRank = ChanRank::Owner;
            break;
        default:
            break;
        }
        return;
    }
    // Grant lines are dropped while no rank in 1..RankCount is selected. LoadRankValues starts at
    // rank 0, so this covers anything before the first '>' line.
    if (CurrentRank < 1 || CurrentRank > RankCount) return;
    auto& row = Skills[static_cast<std::size_t>(CurrentRank)];
    // The first word is lower-cased, but the mode letter further on is matched as written.
    const std::string word = LowerCase(line.substr(0, line.find(' ')));
    if (word == "mode") {
        // The letter ends the line; a sign before it limits list and status modes to one direction.
        const char letter = line.back();
        const char sign = line.size() >= 2 ? line[line.size() - 2] : ' ';
        const std::size_t listAt = std::string_view("bvhoaq").find(letter);
        if (listAt != std::string_view::npos) {
            const std::uint8_t grant =
                sign == '+' ? SkillGrant::SetOnly : (sign == '-' ? SkillGrant::RemoveOnly : SkillGrant::Both);
            // 'b' lands on ChanMode::Ban and 'q' on Ban + 5, the same order as the mode letters,
            // so each cell matches the mode number that SetMode checks.
            row[static_cast<std::size_t>(ChanMode::Ban) + listAt] = grant;
            return;
        }
        const std::size_t flagAt = std::string_view("mntpsikj").find(letter);
        // A flag has no direction, so any sign is ignored. For example, 'k' is at position 6 here
        // and is stored in cell 7, its mode number.
        if (flagAt != std::string_view::npos) row[flagAt + 1] = SkillGrant::Both;
        return;
    }
    static constexpr std::pair<std::string_view, int> words[] = {
        {"speak", Skill::Speak},       {"kick", Skill::Kick},
        {"topic", Skill::Topic},       {"changepassword", Skill::ChangePassword},
        {"register", Skill::Register},
    };
    for (const auto& [name, skill] : words)
        if (word == name) row[static_cast<std::size_t>(skill)] = SkillGrant::Both;
}

// The table is not cleared: a reload can add a grant but takes none away until the server restarts.
std::string IRCServer::LoadRankValues(const std::string& Path)
{
    std::ifstream file(Path, std::ios::binary);
    if (!file) return "";
    int rank = 0;
    std::string line;
    while (std::getline(file, line)) {
        // Stripping the '\r' lets files with CRLF line ends match as well.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        ReadRankLine(line, rank, RankSkills);
    }
    // An empty string comes back both when the file cannot be opened and after it has been read. A
    // missing file leaves the table as it was.
    return "";
}

std::uint8_t IRCServer::GetRankSkills(int Skill, int UserMode) const
{
    // A skill or rank outside the table is Denied. This includes a member with no status, whose
    // rank is below 1.
    if (Skill < 1 || Skill > SkillCount || UserMode < 1 || UserMode > RankCount) return SkillGrant::Denied;
    return RankSkills[static_cast<std::size_t>(UserMode)][static_cast<std::size_t>(Skill)];
}

bool IRCConnection::CheckRank(const IRCChannel& Channel, int Skill, bool Remove) const
{
    // Mode number 0 means an unknown letter, and it is never allowed.
    if (Skill == 0) return false;
    // The owner may do everything, also without any status and from outside the channel.
    if (!Channel.Owner.empty() && EqualsNoCase(Channel.Owner, IdentNick)) return true;
    const int index = FindChannelSlot(Channel);
    // Anyone other than the owner must hold a slot in this channel for its status to count.
    if (index < 0) return false;
    switch (bindServer->GetRankSkills(Skill, SlotRank(ChannelSlots[index]))) {
    case SkillGrant::Both:
        return true;
    case SkillGrant::RemoveOnly:
        return Remove;
    case SkillGrant::SetOnly:
        return !Remove;
    default:
        return false;
    }
}

void IRCConnection::SetGlobalChanState(int StType, std::string_view Param)
{
    if (StType != ChanMState::Busy && StType != ChanMState::Away) return;
    const int old = GlobChanMState;
    // An empty parameter toggles the state. A nonzero number sets it. Zero clears it only when it
    // is the state in question, so "away 0" while busy changes nothing.
    if (Param.empty())
        GlobChanMState = GlobChanMState == StType ? ChanMState::None : StType;
    else if (NumericValue(Param) != 0)
        GlobChanMState = StType;
    else if (GlobChanMState == StType)
        GlobChanMState = ChanMState::None;
    // A request that changes nothing sends no numeric and no MODE line.
    if (GlobChanMState == old) return;

    std::string change;
    if (old == ChanMState::Busy) change += "-x";
    if (old == ChanMState::Away) {
        Reply(RPL_UNAWAY, TextNoLongerAway);
        change += "-y";
    }
    if (GlobChanMState == ChanMState::Busy) change += "+x";
    if (GlobChanMState == ChanMState::Away) {
        Reply(RPL_NOWAWAY, TextNowAway);
        change += "+y";
    }
    // One line per channel, to the members whose client shows these modes; the nick stands once
    // for each letter.
    if (change.size() >= 3) change += " " + Nick;
    const std::string tail = " " + change + " " + Nick;
    for (const ChannelSlot& slot : ChannelSlots) {
        if (!slot.InUse || slot.Channel == nullptr) continue;
        slot.Channel->SendStateMode("MODE " + slot.Channel->Name + tail, *this, false);
    }
    // Away-notify goes out only when the away state is entered or left; a change between none and
    // busy is not sent.
    if (old == ChanMState::Away || GlobChanMState == ChanMState::Away)
        NotifyCommonChannels(*this, Cap::AwayNotify,
                             GlobChanMState == ChanMState::Away ? "AWAY :" + AwayMsg : std::string("AWAY"),
                             false);
    if (GlobChanMState == ChanMState::None) MS_Recv(*this, false); // no notice of an empty memo box
}

void IRCConnection::ReloadChanValues()
{
    for (int index = 0; index < MaxChannelSlots; ++index) {
        // The slot is copied before LoadUChanVals overwrites it, because the copy is what the
        // statuses are compared against. Only registered channels are handled.
        const ChannelSlot before = std::as_const(ChannelSlots)[index];
        if (!before.InUse || before.Channel == nullptr || before.Channel->Owner.empty()) continue;
        IRCChannel& chan = *before.Channel;
        LoadUChanVals(index);
        const ChannelSlot& after = ChannelSlots[index];
        // Restored statuses come from the server, like every mode no user set.
        const std::string& from = bindServer->LHName;
        const auto announce = [&](bool Was, bool Is, std::string_view Letter) {
            // A status that was gained is announced with "+" and one that was lost with "-". If no
            // saved pair was found, nothing changes and nothing is sent.
            if (Was != Is) chan.AddToModeBuffer(*this, Letter, !Is, Nick, from, false);
        };
        announce(before.StatusV, after.StatusV, "v");
        // Under mode j only voice is announced, which matches what GetSignedNick shows to others.
        if (chan.GetMode(ChanMode::HideStatus) == 0) {
            announce(before.StatusH, after.StatusH, "h");
            announce(before.StatusO, after.StatusO, "o");
            announce(before.StatusA, after.StatusA, "a");
            announce(before.StatusQ, after.StatusQ, "q");
        }
        // The buffer is flushed once per channel, so each channel's changes go out together.
        chan.SendModeBuffer(*this, from, false);
    }
}
