// TOPIC and KICK.

#include "server/channels/IRCChannel.h"
#include "server/channels/Ranks.h"
#include "server/core/LanguageTexts.h"
#include "server/core/TextIds.h"
#include "server/irc/Commands.h"
#include "server/irc/History.h"
#include "server/irc/IRCConnection.h"
#include "server/irc/Numerics.h"
#include "server/irc/Tokens.h"
#include "server/lists/Masks.h"
#include "server/support/DateTexts.h"

void SendTopic(IRCConnection& Conn, const IRCChannel& Chan)
{
    if (Chan.Topic.empty()) {
        Conn.Reply(RPL_NOTOPIC, TextNoTopic, Chan.Name);
        return;
    }
    Conn.SendSM(RPL_TOPIC, Chan.Topic, Chan.Name, "");
    Conn.SendSM(RPL_TOPICWHOTIME, "", Chan.Name,
                Chan.TopicSetter + " " + std::to_string(UnixTime(Chan.TopicDate)));
}

void TopicCommand(IRCConnection& Conn, const Tokens& Params)
{
    const std::string& chanName = Params[1];
    const std::string topic = Params.Joined(2).substr(0, 512);
    const int index = Conn.FindChannelSlot(chanName);
    if (index < 0) {
        Conn.Reply(ERR_NOSUCHCHANNEL, TextNotOnChannel, chanName);
        return;
    }
    IRCChannel& chan = *Conn.ChannelSlots[index].Channel;
    // An empty text asks; so a topic can be replaced but never cleared.
    if (topic.empty()) {
        SendTopic(Conn, chan);
        return;
    }
    if (chan.GetMode(ChanMode::TopicLock) != 0 && !Conn.CheckRank(chan, Skill::Topic, false)) {
        Conn.Reply(ERR_CHANOPRIVSNEEDED, TextNoChannelRights, chan.Name);
        return;
    }
    chan.Topic = CleanText(topic, 31, ' ');
    SendChannelEvent(chan, HistoryKind::Topic, "TOPIC " + chan.Name + " :" + chan.Topic, Conn, false);
    chan.TopicDate = Now();
    // The whole mask, as 333 shows it to clients; the database keeps the nick (Persistence).
    chan.TopicSetter = Conn.uID(0);
    chan.SaveTopic();
}

// No ranks are compared: whoever may kick may kick anyone, the owner and himself included.
void KickCommand(IRCConnection& Conn, const Tokens& Params)
{
    const std::string& chanName = Params[1];
    const std::string& kickNick = Params[2];
    const std::string reason = Params.Joined(3).substr(0, 256);
    const int index = Conn.FindChannelSlot(chanName);
    if (index < 0) {
        Conn.Reply(ERR_NOSUCHCHANNEL, TextNotOnChannel, chanName);
        return;
    }
    IRCChannel& chan = *Conn.ChannelSlots[index].Channel;
    if (!Conn.CheckRank(chan, Skill::Kick, false)) {
        Conn.Reply(ERR_CHANOPRIVSNEEDED, TextNoChannelRights, chanName);
        return;
    }
    IRCConnection* kicked = chan.FindMember(kickNick);
    if (kicked == nullptr) {
        Conn.Reply(ERR_NOSUCHNICK, TextNoSuchNick, kickNick);
        return;
    }
    // The kicked member gets the line before he leaves, so his client sees why.
    SendChannelEvent(chan, HistoryKind::Kick,
                     "KICK " + chanName + " " + kickNick + " :" + (reason.empty() ? Conn.Nick : reason), Conn,
                     false);
    kicked->KickMe(chanName);
}

// A channel a kick leaves empty closes like one left empty by PART: otherwise anyone could pile
// up channels nobody is in by joining and kicking himself.
void IRCConnection::KickMe(std::string_view ChanName)
{
    const int index = FindChannelSlot(ChanName);
    if (index < 0) return;
    LeaveChannelSlot(index, true);
}
