// Channel statistics: counting messages and words in the members' slots, handing them to the
// statistics file, and StatServ's "list" and "chanstat".

#include "common/Text.h"
#include "server/channels/IRCChannel.h"
#include "server/core/IRCServer.h"
#include "server/core/LanguageTexts.h"
#include "server/core/TextIds.h"
#include "server/irc/IRCConnection.h"
#include "server/irc/Numerics.h"
#include "server/services/ServiceRouter.h"
#include "server/support/DateTexts.h"

namespace
{

// The slot counters stop here (hexadecimal FFFFFFF).
constexpr std::int32_t MaxSlotCount = 268435455;

void CountUp(std::int32_t& Counter)
{
    if (Counter < MaxSlotCount) ++Counter;
}

// Words are what lies between spaces: runs of spaces count once, and whatever follows the last space
// counts as one more word even when it is empty, so an empty text is one word.
void CountWords(std::string_view Text, std::int32_t& Words)
{
    std::size_t from = 0;
    for (;;) {
        const std::size_t space = Text.find(' ', from);
        if (space != from) CountUp(Words);
        if (space == std::string_view::npos) return;
        from = space + 1;
    }
}

} // namespace

// Counting costs no file access: the counts wait in the slot until StatWriteCount words have come
// together or the member leaves.
void IRCConnection::CountChanStat(std::string_view Text, IRCChannel& Channel)
{
    if (!Channel.WriteStat || Channel.Users.size() <= 1) return;
    const int index = FindChannelSlot(Channel);
    if (index < 0) return;
    ChannelSlot& slot = ChannelSlots[static_cast<std::size_t>(index)];
    CountUp(slot.StatLines);
    CountWords(Text, slot.StatWords);
    IRCServer& server = *bindServer;
    if (server.StatWriteCount > 0 && slot.StatWords >= server.StatWriteCount) {
        server.ServerStat.Add(Nick, Channel.Name, slot.StatWords, slot.StatLines);
        slot.StatWords = 0;
        slot.StatLines = 0;
    }
}

void IRCConnection::HandOverChanStat(int ChannelIndex)
{
    if (ChannelIndex < 0 || ChannelIndex >= MaxChannelSlots) return;
    ChannelSlot& slot = ChannelSlots[static_cast<std::size_t>(ChannelIndex)];
    if (!slot.InUse || slot.Channel == nullptr || !slot.Channel->WriteStat || slot.StatLines <= 0) return;
    bindServer->ServerStat.Add(Nick, slot.Channel->Name, slot.StatWords, slot.StatLines);
    slot.StatWords = 0;
    slot.StatLines = 0;
}

void IRCServer::ShowServerStat(IRCConnection& IRCConn)
{
    const int lang = IRCConn.Language;
    const auto say = [&](const std::string& Text) {
        if (IRCConn.State == ConnState::Registered) SendServiceNotice("StatServ", Text, IRCConn);
    };
    const std::string title = GetLangText(TextStatTitle, lang, LHName);
    const std::string rule(title.size(), '-');
    const double now = static_cast<double>(Now());
    say(title);
    say(rule);
    say(GetLangText(TextStatConnections, lang, std::to_string(ConCount)));
    say(GetLangText(TextStatRegisteredNicks, lang, std::to_string(DBase.UserCount)));
    say(GetLangText(TextStatMaxUsers, lang, DayText(MaxUserDate), ClockText(MaxUserDate),
                    std::to_string(MaxUserCount)));
    say(GetLangText(TextStatOpenChannels, lang, std::to_string(ChanCount)));
    say(GetLangText(TextStatRegisteredChannels, lang, std::to_string(DBase.ChanCount)));
    say(GetLangText(TextStatSinceInstall, lang, DurationText(now - static_cast<double>(InstDate))));
    say(GetLangText(TextStatUpTime, lang, DurationText(now - static_cast<double>(StartDate))));
    say(GetLangText(TextStatConnectCount, lang, std::to_string(static_cast<long long>(ConnectCount))));
    say(rule);
}

void IRCServer::SetChanStat(IRCConnection& IRCConn, std::string_view ChanText)
{
    if (IRCConn.ServerOpModes == OperLevel::None) {
        IRCConn.SendSM(ERR_NOPRIVILEGES, GetLangText(TextNoPrivileges, IRCConn.Language), "", "");
        return;
    }
    const bool off = !ChanText.empty() && ChanText.front() == '-';
    const bool hasSign = !ChanText.empty() && (off || ChanText.front() == '+');
    const std::string name = LowerCase(hasSign ? ChanText.substr(1) : ChanText);
    IRCChannel* chan = name.empty() ? nullptr : GetChannel(name);
    if (chan == nullptr) {
        SendServiceNotice("StatServ", GetLangText(TextNotOnChannel, IRCConn.Language), IRCConn);
        return;
    }
    if (chan->WriteStat == !off) return; // no change, no word
    chan->WriteStat = !off;
    SendServiceNotice("StatServ",
                      GetLangText(off ? TextChanStatOff : TextChanStatOn, IRCConn.Language, chan->Name),
                      IRCConn);
}
