// The read-only questions about users and the server: WHO, WHOIS, USERHOST, USERIP, ISON and MAP.
// Every answer goes to the asker alone; nothing is changed.

#include "server/irc/IRCConnection.h"

#include "common/Text.h"
#include "server/channels/IRCChannel.h"
#include "server/core/IRCServer.h"
#include "server/core/LanguageTexts.h"
#include "server/core/TextIds.h"
#include "server/irc/Capabilities.h"
#include "server/irc/Commands.h"
#include "server/irc/Numerics.h"
#include "server/irc/Tokens.h"
#include "server/lists/Masks.h"
#include "server/support/DateTexts.h"

namespace
{

// The member's status in WHO: the highest, or with multi-prefix every one, highest first.
std::string WhoStatus(const IRCConnection& Member, const IRCChannel& Chan, const IRCConnection& Receiver)
{
    if ((Receiver.Caps & Cap::MultiPrefix) == 0) return Member.GetHModeChar(Chan.Name, Receiver);
    const std::string marked = Member.GetSignedNick(Chan, Receiver);
    return marked.substr(0, marked.size() - Member.Nick.size());
}

// Users without an operator level see at most this many lines of a WHO mask search.
constexpr int MaxWhoLinesForUsers = 50;
// A WHOIS channel list longer than this goes out in several 319 lines, so no line passes the
// 512 bytes clients accept.
constexpr std::size_t MaxChannelListLength = 400;
constexpr int MaxUserhostNicks = 5;

bool IsIdentified(const IRCConnection& Conn)
{
    return !Conn.IdentNick.empty() && Conn.IdentNick == Conn.Nick;
}

std::string WhoListFlags(const IRCConnection& Conn)
{
    std::string flags = Conn.GlobChanMState == ChanMState::Away ? "G" : "H";
    if (IsIdentified(Conn)) flags += "r";
    return flags;
}

} // namespace

void WhoCommand(IRCConnection& Conn, const Tokens& Params)
{
    IRCServer& server = *Conn.bindServer;
    const std::string& mask = Params[1];
    // A member sees every member; from outside, the members of a channel that is neither secret
    // nor private.
    const IRCChannel* chan = Conn.GetChannel(mask);
    if (chan == nullptr) {
        const IRCChannel* open = server.FindOpenChannel(mask);
        if (open != nullptr && open->GetMode(ChanMode::Secret) == 0 && open->GetMode(ChanMode::Private) == 0)
            chan = open;
    }
    if (chan != nullptr) {
        for (const IRCConnection* member : chan->Users) {
            if (member->State != ConnState::Registered) continue;
            Conn.SendSM(RPL_WHOREPLY, "0 " + member->RealName,
                        chan->Name + " " + member->UserID + " " + member->XHostName + " " + server.LHName +
                            " " + member->Nick,
                        WhoListFlags(*member) + WhoStatus(*member, *chan, Conn));
        }
    } else {
        const std::string pattern = ExpandMask(mask);
        int count = 0;
        for (const auto& candidate : server.ircConns) {
            const IRCConnection& conn = *candidate;
            if (conn.State != ConnState::Registered || !MatchMask(pattern, conn.uID(0))) continue;
            ++count;
            if (count > MaxWhoLinesForUsers && Conn.ServerOpModes == OperLevel::None) break;
            Conn.SendSM(RPL_WHOREPLY, "0 " + conn.RealName,
                        "* " + conn.UserID + " " + conn.XHostName + " " + server.LHName + " " + conn.Nick,
                        WhoListFlags(conn));
        }
    }
    Conn.Reply(RPL_ENDOFWHO, TextEndOfWho, mask);
}

namespace
{

void SendChannelList(IRCConnection& Conn, const IRCConnection& Target, std::string_view List)
{
    while (!List.empty()) {
        std::size_t cut = List.size();
        if (cut > MaxChannelListLength) {
            const std::size_t space = List.rfind(' ', MaxChannelListLength);
            cut = space == std::string_view::npos || space == 0 ? MaxChannelListLength : space;
        }
        Conn.SendSM(RPL_WHOISCHANNELS, List.substr(0, cut), Target.Nick, "");
        List.remove_prefix(cut);
        while (!List.empty() && List.front() == ' ')
            List.remove_prefix(1);
    }
}

} // namespace

void WhoisCommand(IRCConnection& Conn, const Tokens& Params)
{
    IRCServer& server = *Conn.bindServer;
    // "WHOIS server nick" (and "WHOIS nick nick", which asks the nick's own server) names the
    // nick last.
    const std::string& asked = Params.Count() >= 2 && !Params[2].empty() ? Params[2] : Params[1];
    const IRCConnection* target = server.FindConnByNick(asked, ConnState::Registered);
    if (target == nullptr) {
        Conn.Reply(ERR_NOSUCHNICK, TextNoSuchNick, asked);
    } else {
        // The real host, the address and secret channels are for the user himself only.
        const bool self = EqualsNoCase(asked, Conn.Nick);
        Conn.SendSM(RPL_WHOISUSER, target->RealName, target->Nick,
                    target->UserID + " " + target->XHostName + " *");
        if (self)
            Conn.SendSM(RPL_WHOISHOST,
                        GetLangText(TextRealHost, Conn.Language, "*@" + Conn.Hostname, Conn.HostIP),
                        target->Nick, "");
        if (IsIdentified(*target)) Conn.Reply(RPL_WHOISREGNICK, TextIsIdentified, target->Nick);
        if (target->ServerOpModes != OperLevel::None)
            Conn.SendSM(RPL_WHOISOPERATOR,
                        GetLangText(TextIsServerOperator, Conn.Language,
                                    target->GetUserModeByIndex(target->ServerOpModes)),
                        target->Nick, "");
        // The account: the nick the user identified for, also while he uses another one.
        if (!target->IdentNick.empty())
            Conn.Reply(RPL_WHOISACCOUNT, TextLoggedInAs, target->Nick, target->IdentNick);
        SendChannelList(Conn, *target, target->GetChannelListString(self, Conn));
        Conn.SendSM(RPL_WHOISSERVER, server.NetworkName, target->Nick, server.LHName);
        if (target->GlobChanMState == ChanMState::Away && !target->AwayMsg.empty())
            Conn.SendSM(RPL_AWAY, target->AwayMsg, target->Nick, "");
        Conn.Reply(RPL_WHOISIDLE, TextIdleSignOn, target->Nick,
                   std::to_string(IdleSeconds(target->IdleTime)) + " " +
                       std::to_string(UnixTime(target->SignOn)));
    }
    Conn.Reply(RPL_ENDOFWHOIS, TextEndOfWhois, asked);
}

// Up to five nicks; those not online are left out. "-" marks an away user, "*" an operator.
void UserhostCommand(IRCConnection& Conn, const Tokens& Params)
{
    std::string answer;
    for (int i = 1; i <= Params.Count() && i <= MaxUserhostNicks; ++i) {
        const IRCConnection* target = Conn.bindServer->FindConnByNick(Params[i], ConnState::Registered);
        if (target == nullptr) continue;
        if (!answer.empty()) answer += ' ';
        answer += target->Nick + (target->ServerOpModes != OperLevel::None ? "*" : "") + "=" +
                  (target->GlobChanMState == ChanMState::Away ? "-" : "+") + target->UserID + "@" +
                  target->XHostName;
    }
    Conn.SendLine(Conn.NumericHead(RPL_USERHOST, Conn.Nick) + " :" + answer);
}

// USERIP: the real address is for operators and for the user himself; everyone else has only the
// cloaked host to go by.
void UseripCommand(IRCConnection& Conn, const Tokens& Params)
{
    const IRCConnection* target = Conn.bindServer->FindConnByNick(Params[1], ConnState::Registered);
    if (target == nullptr) return;
    const bool mayKnow = Conn.ServerOpModes != OperLevel::None || target == &Conn;
    if (!mayKnow) {
        Conn.Reply(ERR_NOPRIVILEGES, TextNoPrivileges);
        return;
    }
    Conn.SendSM(RPL_USERIP, target->Nick + "=+" + target->UserID + "@" + target->HostIP, "", "");
}

// ISON answers with the current nick of each asked name that is online, also when the name is
// the nick somebody identified for and he now uses another one. Clients put the names in separate
// parameters or all in one trailing parameter (irssi's notify list does): each parameter is cut
// at its spaces.
void IsonCommand(IRCConnection& Conn, const Tokens& Params)
{
    const std::string head = ":" + Conn.bindServer->LHName + " 303 " + Conn.Nick + " :";
    std::string result;
    for (int i = 1; i <= Params.Count(); ++i) {
        std::string_view names = Params[i];
        while (!names.empty()) {
            const std::size_t space = names.find(' ');
            const std::string_view name = names.substr(0, space);
            names = space == std::string_view::npos ? std::string_view() : names.substr(space + 1);
            if (name.empty()) continue;
            const std::string online = Conn.bindServer->IsOnline(name);
            // The answer is one line: names that would make it longer than a line may be are left out.
            if (online.empty() || head.size() + result.size() + 1 + online.size() > MaxLineBytes) continue;
            if (!result.empty()) result += ' ';
            result += online;
        }
    }
    Conn.SendLine(head + result);
}

void MapCommand(IRCConnection& Conn, const Tokens&)
{
    const IRCServer& server = *Conn.bindServer;
    Conn.SendSM(RPL_MAP, server.LHName + "     (" + std::to_string(server.ConCount) + ")", "", "");
    Conn.SendSM(RPL_MAPEND, "End of /MAP", "", "");
}
