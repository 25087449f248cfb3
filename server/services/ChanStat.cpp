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
void CountChanStat(IRCConnection& Conn, std::string_view Text, IRCChannel& Channel)
{
    if (!Channel.WriteStat || Channel.Users.size() <= 1) return;
    const int index = Conn.FindChannelSlot(Channel);
    if (index < 0) return;
    ChannelSlot& slot = Conn.ChannelSlots[static_cast<std::size_t>(index)];
    CountUp(slot.StatLines);
    CountWords(Text, slot.StatWords);
    IRCServer& server = *Conn.bindServer;
    if (server.StatWriteCount > 0 && slot.StatWords >= server.StatWriteCount) {
        server.ServerStat.Add(Conn.Nick, Channel.Name, slot.StatWords, slot.StatLines);
        slot.StatWords = 0;
        slot.StatLines = 0;
    }
}

void HandOverChanStat(IRCConnection& Conn, int ChannelIndex)
{
    if (ChannelIndex < 0 || ChannelIndex >= MaxChannelSlots) return;
    ChannelSlot& slot = Conn.ChannelSlots[static_cast<std::size_t>(ChannelIndex)];
    if (!slot.InUse || slot.Channel == nullptr || !slot.Channel->WriteStat || slot.StatLines <= 0) return;
    Conn.bindServer->ServerStat.Add(Conn.Nick, slot.Channel->Name, slot.StatWords, slot.StatLines);
    slot.StatWords = 0;
    slot.StatLines = 0;
}

void SS_List(IRCConnection& Conn)
{
    const IRCServer& server = *Conn.bindServer;
    const int lang = Conn.Language;
    const auto say = [&](const std::string& Text) { SendServiceNotice("StatServ", Text, Conn); };
    const std::string title = GetLangText(TextStatTitle, lang, server.LHName);
    const std::string rule(title.size(), '-');
    const double now = static_cast<double>(Now());
    say(title);
    say(rule);
    say(GetLangText(TextStatConnections, lang, std::to_string(server.ConCount)));
    say(GetLangText(TextStatRegisteredNicks, lang, std::to_string(server.DBase.UserCount)));
    say(GetLangText(TextStatMaxUsers, lang, DayText(server.MaxUserDate), ClockText(server.MaxUserDate),
                    std::to_string(server.MaxUserCount)));
    say(GetLangText(TextStatOpenChannels, lang, std::to_string(server.ChanCount)));
    say(GetLangText(TextStatRegisteredChannels, lang, std::to_string(server.DBase.ChanCount)));
    say(GetLangText(TextStatSinceInstall, lang, DurationText(now - static_cast<double>(server.InstDate))));
    say(GetLangText(TextStatUpTime, lang, DurationText(now - static_cast<double>(server.StartDate))));
    say(GetLangText(TextStatConnectCount, lang, std::to_string(static_cast<long long>(server.ConnectCount))));
    say(rule);
}

void SS_ChanStat(IRCConnection& Conn, std::string_view ChanText)
{
    // Without a channel the command says how it is used, to anyone.
    if (ChanText.empty()) {
        ServiceAnswer(Conn, "StatServ", TextStatServHelp);
        return;
    }
    if (Conn.ServerOpModes == OperLevel::None) {
        Conn.Reply(ERR_NOPRIVILEGES, TextNoPrivileges);
        return;
    }
    const bool off = ChanText.front() == '-';
    const bool hasSign = off || ChanText.front() == '+';
    const std::string name = LowerCase(hasSign ? ChanText.substr(1) : ChanText);
    IRCChannel* chan = name.empty() ? nullptr : Conn.bindServer->GetChannel(name);
    if (chan == nullptr) {
        ServiceAnswer(Conn, "StatServ", TextNotOnChannel);
        return;
    }
    if (chan->WriteStat == !off) return; // no change, no word
    chan->WriteStat = !off;
    ServiceAnswer(Conn, "StatServ", off ? TextChanStatOff : TextChanStatOn, chan->Name);
}
