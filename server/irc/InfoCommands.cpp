// The informational commands clients send on their own or from their menus: VERSION, TIME,
// LUSERS, ADMIN and INFO, with the numerics clients know them by. This is one server, not a
// network, so a server name given with them is not looked at.

#include "server/irc/IRCConnection.h"

#include "server/core/IRCServer.h"
#include "server/core/LanguageTexts.h"
#include "server/core/TextIds.h"
#include "server/irc/Capabilities.h"
#include "server/irc/Commands.h"
#include "server/irc/History.h"
#include "server/irc/Numerics.h"
#include "server/support/DateTexts.h"

#include <string>

namespace
{

constexpr const char* ProgramName = "KorvaneIRCD";

} // namespace

void SendISupport(IRCConnection& Conn)
{
    std::string languages = "ELIST=MUT LANGUAGE=" + std::to_string(LangCount);
    for (int i = 0; i < LangCount; ++i)
        languages += "," + GetLanguageSign(i);
    // The limits the server really applies, so that clients can check before they send.
    languages +=
        " MAXCHANNELS=32 CHANLIMIT=#&:32 MAXBANS=64 MAXLIST=b:64 NICKLEN=30 CHANNELLEN=31 TOPICLEN=512"
        " KICKLEN=256 MAXTARGETS=1 AWAYLEN=32";
    // Announced only to those who asked for history: the others get the lines they always got.
    if ((Conn.Caps & Cap::ChatHistory) != 0)
        languages += " CHATHISTORY=" + std::to_string(ChatHistoryLimit) + " MSGREFTYPES=timestamp,msgid";
    Conn.Reply(RPL_ISUPPORT, TextSupported, languages);
    SendISupportModes(Conn);
}

// The line with PREFIX follows the marks the connection reads and its display of busy and away,
// so it is sent again when the version answer names our own client.
void SendISupportModes(IRCConnection& Conn)
{
    Conn.Reply(RPL_ISUPPORT, TextSupported,
               std::string("WATCH=120 MONITOR=120 MODES=8 CHANTYPES=#& PREFIX=(") +
                   (Conn.AwayChanmode ? "yx" : "") + "qaohv)" + (Conn.AwayChanmode ? "~&" : "") +
                   std::string(Conn.StatusMarks()) +
                   " CHANMODES=b,k,,imnpstjr NETWORK=" + Conn.bindServer->NetworkName +
                   " CASEMAPPING=ascii SAFELIST"
                   " TARGMAX=PRIVMSG:1,NOTICE:1,JOIN:,PART:1,KICK:1,NAMES:1,WHOIS:1");
}

void VersionCommand(IRCConnection& Conn, const Tokens&)
{
    const IRCServer& server = *Conn.bindServer;
    Conn.SendSM(RPL_VERSION, server.NetworkName, std::string(ProgramName) + "-" + server.ServerVersion + ".",
                server.LHName);
    if (Conn.State == ConnState::Registered) SendISupport(Conn);
}

void TimeCommand(IRCConnection& Conn, const Tokens&)
{
    Conn.SendSM(RPL_TIME, DateText(Now()), Conn.bindServer->LHName, "");
}

void LusersCommand(IRCConnection& Conn, const Tokens&)
{
    const IRCServer& server = *Conn.bindServer;
    const std::string users = std::to_string(server.RegisteredCount);
    const std::string most = std::to_string(server.MostRegistered);
    Conn.SendSM(RPL_LUSERCLIENT, GetLangText(TextUsersOnline, Conn.Language, users), "", "");
    Conn.SendSM(RPL_LUSERCHANNELS, GetLangText(TextChannelsFormed, Conn.Language, "0"),
                std::to_string(server.ChanCount), "");
    Conn.SendSM(RPL_LUSERME, GetLangText(TextLuserMe, Conn.Language, users), "", "");
    Conn.SendSM(RPL_LOCALUSERS, GetLangText(TextLocalUsers, Conn.Language, users, most), users, most);
    Conn.SendSM(RPL_GLOBALUSERS, GetLangText(TextGlobalUsers, Conn.Language, users, most), users, most);
}

void AdminCommand(IRCConnection& Conn, const Tokens&)
{
    const IRCServer& server = *Conn.bindServer;
    const std::string& address = server.SmtpClient.FromAddress;
    Conn.Reply(RPL_ADMINME, TextAdminMe, server.LHName);
    Conn.SendSM(RPL_ADMINLOC1, server.NetworkName, "", "");
    Conn.SendSM(RPL_ADMINLOC2, std::string(ProgramName) + " " + server.ServerVersion, "", "");
    Conn.SendSM(RPL_ADMINEMAIL, address.empty() ? std::string("-") : address, "", "");
}

void InfoCommand(IRCConnection& Conn, const Tokens&)
{
    const IRCServer& server = *Conn.bindServer;
    const std::string lines[] = {
        std::string(ProgramName) + " " + server.ServerVersion,
        GetLangText(TextInfoAbout, Conn.Language),
        GetLangText(TextInfoInstalled, Conn.Language, DateText(server.InstDate)),
        GetLangText(TextInfoOnline, Conn.Language, DateText(server.StartDate)),
    };
    for (const std::string& line : lines) {
        Conn.SendSM(RPL_INFO, line, "", "");
    }
    Conn.Reply(RPL_ENDOFINFO, TextEndOfInfo);
}
