// The informational commands clients send on their own or from their menus: VERSION, TIME,
// LUSERS, ADMIN and INFO, with the numerics clients know them by. This is one server, not a
// network, so a server name given with them is not looked at.

#include "server/irc/IRCConnection.h"

#include "server/core/IRCServer.h"
#include "server/core/LanguageTexts.h"
#include "server/core/TextIds.h"
#include "server/irc/Numerics.h"
#include "server/support/DateTexts.h"

#include <string>

namespace
{

constexpr const char* ProgramName = "KorvaneIRCD";

} // namespace

void IRCConnection::SendISupport()
{
    const IRCServer& server = *bindServer;
    std::string languages = "ELIST=MUT LANGUAGE=" + std::to_string(LangCount);
    for (int i = 0; i < LangCount; ++i)
        languages += "," + GetLanguageSign(i);
    languages += " MAXCHANNELS=32 MAXBANS=64 NICKLEN=30 TOPICLEN=512 KICKLEN=256 MAXTARGETS=1 AWAYLEN=32";
    SendSM(RPL_ISUPPORT, GetLangText(TextSupported, Language), languages, "");
    SendSM(RPL_ISUPPORT, GetLangText(TextSupported, Language),
           std::string("WATCH=120 MODES=8 CHANTYPES=#& PREFIX=(") + (AwayChanmode ? "yx" : "") + "qaohv)" +
               (AwayChanmode ? "~&" : "") + "*!@%+ CHANMODES=b,k,psnim NETWORK=" + server.NetworkName +
               " CASEMAPPING=ascii",
           "");
}

void IRCConnection::VersionCommand()
{
    const IRCServer& server = *bindServer;
    SendSM(RPL_VERSION, server.NetworkName, std::string(ProgramName) + "-" + server.ServerVersion + ".",
           server.LHName);
    if (State == ConnState::Registered) SendISupport();
}

void IRCConnection::TimeCommand()
{
    SendSM(RPL_TIME, DateText(Now()), bindServer->LHName, "");
}

void IRCConnection::LusersCommand()
{
    const IRCServer& server = *bindServer;
    const std::string users = std::to_string(server.ConCount);
    const std::string most = std::to_string(server.MaxUserCount);
    SendSM(RPL_LUSERCLIENT, GetLangText(TextUsersOnline, Language, users), "", "");
    SendSM(RPL_LUSERCHANNELS, GetLangText(TextChannelsFormed, Language, "0"),
           std::to_string(server.ChanCount), "");
    SendSM(RPL_LUSERME, GetLangText(TextLuserMe, Language, users), "", "");
    SendSM(RPL_LOCALUSERS, GetLangText(TextLocalUsers, Language, users, most), users, most);
    SendSM(RPL_GLOBALUSERS, GetLangText(TextGlobalUsers, Language, users, most), users, most);
}

void IRCConnection::AdminCommand()
{
    const IRCServer& server = *bindServer;
    const std::string& address = server.SmtpClient.FromAddress;
    SendSM(RPL_ADMINME, GetLangText(TextAdminMe, Language), server.LHName, "");
    SendSM(RPL_ADMINLOC1, server.NetworkName, "", "");
    SendSM(RPL_ADMINLOC2, std::string(ProgramName) + " " + server.ServerVersion, "", "");
    SendSM(RPL_ADMINEMAIL, address.empty() ? std::string("-") : address, "", "");
}

void IRCConnection::InfoCommand()
{
    const IRCServer& server = *bindServer;
    const std::string lines[] = {
        std::string(ProgramName) + " " + server.ServerVersion,
        GetLangText(TextInfoAbout, Language),
        GetLangText(TextInfoInstalled, Language, DateText(server.InstDate)),
        GetLangText(TextInfoOnline, Language, DateText(server.StartDate)),
    };
    for (const std::string& line : lines) {
        SendSM(RPL_INFO, line, "", "");
        if (State != ConnState::Registered) return;
    }
    SendSM(RPL_ENDOFINFO, GetLangText(TextEndOfInfo, Language), "", "");
}
