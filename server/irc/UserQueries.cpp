// The read-only questions about users and the server: WHO, WHOIS, USERHOST, USERIP, ISON and MAP.
// Every answer goes to the asker alone; nothing is changed.

#include "server/irc/IRCConnection.h"

#include "common/Text.h"
#include "server/core/IRCServer.h"
#include "server/core/LanguageTexts.h"
#include "server/core/Masks.h"
#include "server/core/TextIds.h"
#include "server/irc/Numerics.h"
#include "server/support/DateTexts.h"

namespace
{

// Users without an operator level see at most this many lines of a WHO mask search.
constexpr int MaxWhoLinesForUsers = 50;
// A WHOIS channel list longer than this goes out in several 319 lines, so no line passes the
// 512 bytes clients accept.
constexpr std::size_t MaxChannelListLength = 400;

bool IsIdentified(const IRCConnection& Conn)
{
    return !Conn.IdentNick.empty() && Conn.IdentNick == Conn.Nick;
}

} // namespace

std::string IRCConnection::GetWhoListFlags() const
{
    std::string flags = GlobChanMState == ChanMState::Away ? "G" : "H";
    if (IsIdentified(*this)) flags += "r";
    return flags;
}

void IRCConnection::WhoList(std::string_view Mask, std::string_view)
{
    IRCServer& server = *bindServer;
    const std::string mask(Mask); // Params may change while we send
    const int slot = FindChannelSlot(mask);
    if (slot >= 0) {
        const IRCChannel& chan = *ChannelSlots[static_cast<std::size_t>(slot)].Channel;
        const std::string chanName = chan.Name;
        // Our own send may overflow and close us, which takes us out of Users: walk a copy.
        const std::vector<IRCConnection*> members = chan.Users;
        for (const IRCConnection* member : members) {
            if (State != ConnState::Registered) return;
            if (member->State != ConnState::Registered) continue;
            SendSM(RPL_WHOREPLY, "0 " + member->RealName,
                   chanName + " " + member->UserID + " " + member->XHostName + " " + server.LHName + " " +
                       member->Nick,
                   member->GetWhoListFlags() + member->GetHModeChar(mask));
        }
    } else {
        const std::string pattern = ExpandMask(mask);
        int count = 0;
        for (std::size_t i = 0; i < server.ircConns.size(); ++i) {
            if (State != ConnState::Registered) return;
            const IRCConnection& conn = *server.ircConns[i];
            if (conn.State != ConnState::Registered || !MatchMask(pattern, conn.uID(0))) continue;
            ++count;
            if (count > MaxWhoLinesForUsers && ServerOpModes == OperLevel::None) break;
            SendSM(RPL_WHOREPLY, "0 " + conn.RealName,
                   "* " + conn.UserID + " " + conn.XHostName + " " + server.LHName + " " + conn.Nick,
                   conn.GetWhoListFlags());
        }
    }
    if (State != ConnState::Registered) return;
    SendSM(RPL_ENDOFWHO, GetLangText(TextEndOfWho, Language), mask, "");
}

void IRCConnection::WhoIsUser(std::string_view NickName)
{
    IRCServer& server = *bindServer;
    const std::string asked(NickName);
    const IRCConnection* target = server.FindConnByNick(asked, ConnState::Registered);
    if (target == nullptr) {
        SendSM(ERR_NOSUCHNICK, GetLangText(TextNoSuchNick, Language), asked, "");
    } else {
        // The real host, the address and secret channels are for the user himself only.
        const bool self = EqualsNoCase(asked, Nick);
        SendSM(RPL_WHOISUSER, target->RealName, target->Nick,
               target->UserID + " " + target->XHostName + " *");
        if (self)
            SendSM(RPL_WHOISHOST, GetLangText(TextRealHost, Language, "*@" + Hostname, HostIP), target->Nick,
                   "");
        if (IsIdentified(*target))
            SendSM(RPL_WHOISREGNICK, GetLangText(TextIsIdentified, Language), target->Nick, "");
        SendChannelList(*target, target->GetChannelListString(self));
        SendSM(RPL_WHOISSERVER, server.LHName, target->Nick, "");
        if (target->GlobChanMState == ChanMState::Away && !target->AwayMsg.empty())
            SendSM(RPL_AWAY, target->AwayMsg, target->Nick, "");
        SendSM(RPL_WHOISIDLE, GetLangText(TextIdleSignOn, Language), target->Nick,
               std::to_string(IdleSeconds(target->IdleTime)) + " " +
                   std::to_string(UnixTime(target->SignOn)));
    }
    if (State != ConnState::Registered) return;
    SendSM(RPL_ENDOFWHOIS, GetLangText(TextEndOfWhois, Language), asked, "");
}

void IRCConnection::SendChannelList(const IRCConnection& Target, std::string_view List)
{
    while (!List.empty()) {
        std::size_t cut = List.size();
        if (cut > MaxChannelListLength) {
            const std::size_t space = List.rfind(' ', MaxChannelListLength);
            cut = space == std::string_view::npos || space == 0 ? MaxChannelListLength : space;
        }
        SendSM(RPL_WHOISCHANNELS, List.substr(0, cut), Target.Nick, "");
        List.remove_prefix(cut);
        while (!List.empty() && List.front() == ' ')
            List.remove_prefix(1);
    }
}

void IRCConnection::UserHostQuery(std::string_view NickName)
{
    const IRCConnection* target = bindServer->FindConnByNick(NickName, ConnState::Registered);
    if (target != nullptr) SendSM(RPL_USERHOST, target->UIDN(), "", "");
}

// USERIP: the real address is for operators and for the user himself; everyone else has only the
// cloaked host to go by.
void IRCConnection::UserIpQuery(std::string_view NickName)
{
    const IRCConnection* target = bindServer->FindConnByNick(NickName, ConnState::Registered);
    if (target == nullptr) return;
    const bool mayKnow = ServerOpModes != OperLevel::None || target == this;
    if (!mayKnow) {
        SendSM(ERR_NOPRIVILEGES, GetLangText(TextNoPrivileges, Language), "", "");
        return;
    }
    SendSM(RPL_USERIP, target->Nick + "=+" + target->UserID + "@" + target->HostIP, "", "");
}

// ISON answers with the current nick of each asked name that is online, also when the name is
// the nick somebody identified for and he now uses another one.
void IRCConnection::IsOnQuery()
{
    std::string result;
    for (int i = 1; i <= ParamCount; ++i) {
        const std::string online = bindServer->IsOnline(Params[static_cast<std::size_t>(i)]);
        result = std::string(TrimSpaces(result + " " + online));
    }
    SendLine(":" + bindServer->LHName + " 303 " + Nick + " :" + result);
}

void IRCConnection::MapQuery()
{
    const IRCServer& server = *bindServer;
    SendSM(RPL_MAP, server.LHName + "     (" + std::to_string(server.ConCount) + ")", "", "");
    if (State != ConnState::Registered) return;
    SendSM(RPL_MAPEND, "End of /MAP", "", "");
}
