// PRIVMSG and NOTICE: the message flood limit, services, channel messages under modes n and m,
// private messages and the memos that stand in for them while the receiver is away.

#include "server/irc/IRCConnection.h"

#include "common/Text.h"
#include "server/channels/IRCChannel.h"
#include "server/channels/Ranks.h"
#include "server/core/AppMain.h"
#include "server/core/IRCServer.h"
#include "server/core/LanguageTexts.h"
#include "server/core/TextIds.h"
#include "server/irc/Capabilities.h"
#include "server/irc/Commands.h"
#include "server/irc/History.h"
#include "server/irc/Numerics.h"
#include "server/irc/Tokens.h"
#include "server/services/ServiceRouter.h"

#include <algorithm>
#include <exception>
#include <vector>

namespace
{

// A step of a message that fails is skipped and the message goes on; the last failure is logged.
template <class F> void Step(std::string& LastError, F&& Work)
{
    try {
        Work();
    } catch (const std::exception& e) {
        LastError = e.what();
    }
}

// The text as far as it fits into the relayed line ":nick!user@host MTYPE target :text", which is
// cut to what every client reads whole (tags aside), once, here: the receivers, the echo, the
// history and the statistics all get the same text.
std::string_view RelayedText(const IRCConnection& Conn, std::string_view MType, std::string_view Target,
                             std::string_view Text)
{
    const std::size_t overhead = 1 + Conn.uID(0).size() + 1 + MType.size() + 1 + Target.size() + 2;
    return CutBytes(Text, overhead < MaxLineBytes ? MaxLineBytes - overhead : 0);
}

void SendChatMessage(IRCConnection& Conn, std::string_view MType, std::string_view Target,
                     std::string_view Text)
{
    if (Target.empty()) {
        Conn.SendSM(ERR_NORECIPIENT, GetLangText(TextNoRecipient, Conn.Language, MType), "", "");
        return;
    }
    if (Text.empty()) {
        Conn.Reply(ERR_NOTEXTTOSEND, TextNoTextToSend);
        return;
    }
    const std::string_view relayed = RelayedText(Conn, MType, Target, Text);
    IRCServer& server = *Conn.bindServer;
    // Messages that follow each other within two seconds count up; OperServ stays reachable so
    // that an operator can still act while flooding.
    const std::int32_t now = TickCount() / 1000;
    if (server.AutoFloodKill != 0) {
        if (static_cast<std::int64_t>(now) >= static_cast<std::int64_t>(Conn.IdleTime) + 2) {
            Conn.MessageFloodCount = 0;
        } else if (++Conn.MessageFloodCount > server.AutoFloodKill && !EqualsNoCase(Target, "operserv")) {
            Conn.CloseConnection(QuitType::Flooding, "");
            return;
        }
    }
    Conn.IdleTime = now;
    ++server.MessagesIn;

    std::string lastError;
    // The tags every copy of this message carries, to whoever asked for them.
    const RelayTags tags =
        NewRelayTags(Conn, (Conn.Caps & Cap::MessageTags) != 0 ? Conn.LineClientTags : std::string());
    // A notice to nobody is dropped without an answer: automatic replies to a notice are what
    // makes two bots answer each other for ever (RFC 1459 4.4.2).
    const bool notice = MType == "NOTICE";
    const HistoryKind kind = notice ? HistoryKind::Notice : HistoryKind::Privmsg;
    if (IsServiceName(Target)) {
        Step(lastError, [&] { ServiceCommand(Text, Target, Conn); });
    } else if (IRCChannel* chan = server.FindOpenChannel(Target); chan != nullptr) {
        // A channel wins over a user of the same name.
        if (chan->GetMode(ChanMode::NoExternal) != 0 && Conn.FindChannelSlot(Target) < 0) {
            Conn.Reply(ERR_CANNOTSENDTOCHAN, TextNoExternalMessages, Target);
            return;
        }
        if (chan->GetMode(ChanMode::Moderated) != 0 && !Conn.CheckRank(*chan, Skill::Speak, false)) {
            Conn.Reply(ERR_CANNOTSENDTOCHAN, TextModeratedChannel, Target, "+v");
            return;
        }
        const std::string line = std::string(MType) + " " + std::string(Target) + " :" + std::string(relayed);
        {
            const RelayScope relay(tags);
            Step(lastError, [&] { chan->Send(line, Conn, true); });
            server.Deliveries += static_cast<std::uint64_t>(std::count_if(
                chan->Users.begin(), chan->Users.end(), [&](IRCConnection* m) { return m != &Conn; }));
            // echo-message: the sender sees his line as the channel got it.
            if ((Conn.Caps & Cap::EchoMessage) != 0) Conn.SendLine(":" + Conn.uID(0) + " " + line);
        }
        if (KeepsHistory(*chan) && WithinHistoryBudget(Conn, line.size() + tags.ClientTags.size()))
            Step(lastError, [&] { RecordChannelLine(*chan, kind, ":" + Conn.uID(0) + " " + line, tags); });
        if (server.Logging == 2 || server.Logging == 3)
            Step(lastError, [&] {
                WriteLog(Conn.uID(0) + " " + std::string(MType) + " " + chan->Name + " :" +
                         std::string(relayed));
            });
        Step(lastError, [&] { CountChanStat(Conn, relayed, *chan); });
        if (Conn.GlobChanMState == ChanMState::Away)
            Step(lastError, [&] { Conn.SetGlobalChanState(ChanMState::Away, "0"); });
    } else {
        IRCConnection* receiver = server.FindConnByNick(Target, ConnState::Registered);
        if (receiver == nullptr) {
            if (!notice) Conn.Reply(ERR_NOSUCHNICK, TextNoSuchNick, Target);
            return;
        }
        // Writing to someone is being back.
        if (Conn.GlobChanMState == ChanMState::Away)
            Step(lastError, [&] { Conn.SetGlobalChanState(ChanMState::Away, "0"); });
        if (receiver->GlobChanMState == ChanMState::Away && !receiver->AwayMsg.empty())
            Conn.SendSM(RPL_AWAY, receiver->AwayMsg, receiver->Nick, "");
        // An identified receiver who is away finds the message as a memo; when none can be
        // stored (not identified, box full), it is delivered as usual.
        bool stored = false;
        if (receiver->GlobChanMState == ChanMState::Away && !receiver->IdentNick.empty())
            Step(lastError, [&] { stored = MS_Send(Conn, receiver->IdentNick, Text); });
        const std::string line = ":" + Conn.uID(0) + " " + std::string(MType) + " " + std::string(Target) +
                                 " :" + std::string(relayed);
        const RelayScope relay(tags);
        if ((Conn.Caps & Cap::EchoMessage) != 0) Conn.SendLine(line);
        if (!stored) {
            Step(lastError, [&] { receiver->QueueDelivery(line); });
            ++server.Deliveries;
            if (server.Logging == 3) Step(lastError, [&] { WriteLog(line.substr(1)); });
        }
        Step(lastError, [&] { RecordPrivateLine(Conn, *receiver, kind, line, tags); });
    }
    if (!lastError.empty()) WriteLog("ERROR SendChatMessage " + lastError);
}

} // namespace

// TAGMSG: tags alone, for those who asked for message tags (a typing notice, a reaction).
void TagmsgCommand(IRCConnection& Conn, const Tokens& Params)
{
    const std::string& target = Params[1];
    if ((Conn.Caps & Cap::MessageTags) == 0 || target.empty()) return;
    IRCServer& server = *Conn.bindServer;
    const std::string line = ":" + Conn.uID(0) + " TAGMSG " + target;
    std::vector<IRCConnection*> receivers;
    IRCChannel* chan = server.FindOpenChannel(target);
    if (chan != nullptr) {
        // The channel's rules for messages hold for tags too.
        const bool outside = chan->GetMode(ChanMode::NoExternal) != 0 && Conn.FindChannelSlot(*chan) < 0;
        const bool muted =
            chan->GetMode(ChanMode::Moderated) != 0 && !Conn.CheckRank(*chan, Skill::Speak, false);
        if (outside || muted) {
            Conn.Reply(ERR_CANNOTSENDTOCHAN, outside ? TextNoExternalMessages : TextModeratedChannel, target,
                       outside ? "" : "+v");
            return;
        }
        for (IRCConnection* member : chan->Users)
            if (member != &Conn) receivers.push_back(member);
    } else if (IRCConnection* receiver = server.FindConnByNick(target, ConnState::Registered);
               receiver != nullptr) {
        receivers.push_back(receiver);
    } else {
        Conn.Reply(ERR_NOSUCHNICK, TextNoSuchNick, target);
        return;
    }
    const RelayTags tags = NewRelayTags(Conn, Conn.LineClientTags);
    const RelayScope relay(tags);
    for (IRCConnection* receiver : receivers)
        if ((receiver->Caps & Cap::MessageTags) != 0 && receiver->State == ConnState::Registered)
            receiver->QueueDelivery(line);
    if ((Conn.Caps & Cap::EchoMessage) != 0) Conn.QueueLine(line);
    // Typing notices pass; a tag message meant to last (a reaction) is kept like a message.
    if (!TagmsgIsKept(tags.ClientTags)) return;
    if (chan != nullptr) {
        if (KeepsHistory(*chan) && WithinHistoryBudget(Conn, line.size() + tags.ClientTags.size()))
            RecordChannelLine(*chan, HistoryKind::Tagmsg, line, tags);
    } else {
        RecordPrivateLine(Conn, *receivers.front(), HistoryKind::Tagmsg, line, tags);
    }
}

void PrivmsgCommand(IRCConnection& Conn, const Tokens& Params)
{
    SendChatMessage(Conn, "PRIVMSG", Params[1], Params[2]);
}

void NoticeCommand(IRCConnection& Conn, const Tokens& Params)
{
    SendChatMessage(Conn, "NOTICE", Params[1], Params[2]);
}
