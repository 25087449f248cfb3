// Registration: PASS, USER, the registration PING and PONG, the welcome burst and the message
// of the day; the nick rules and the forced rename.

#include "server/irc/IRCConnection.h"

#include "common/Text.h"
#include "server/core/AppMain.h"
#include "server/core/IRCServer.h"
#include "server/core/LanguageTexts.h"
#include "server/core/TextIds.h"
#include "server/irc/Commands.h"
#include "server/irc/Numerics.h"
#include "server/irc/Tokens.h"
#include "server/services/PasswordChecks.h"
#include "server/services/ServiceRouter.h"
#include "server/support/DateTexts.h"

#include <algorithm>
#include <random>

namespace
{

// Guest numbers need no secrecy, only spread.
std::mt19937& GuestRandom()
{
    static std::mt19937 generator{std::random_device{}()};
    return generator;
}

constexpr std::string_view ForbiddenNickChars = "@+*#!%&$/<>~?.:\xB0\xA7\x80";
// Names no user may take besides the services themselves: an old spelling of MemoServ, the
// sender of global notices and a name kept for the server's own use.
constexpr std::string_view ReservedNicks[] = {"memserv", "secure", "global"};

// Servers commonly keep user names to ten characters; longer ones only make every line longer.
constexpr std::size_t MaxUserNameLength = 10;

// The user name stands in the prefix of every line the user causes (nick!user@host): a space
// there would let the rest of the prefix read as a command of its own to everyone who gets it.
std::string CleanUserName(std::string_view User)
{
    std::string name(User.substr(0, MaxUserNameLength));
    for (char& c : name) {
        const unsigned char code = static_cast<unsigned char>(c);
        if (code <= 32 || code == 127 || c == '!' || c == '@') c = '_';
    }
    return name;
}

} // namespace

bool RegistrationReady(const IRCConnection& Conn)
{
    return !Conn.Nick.empty() && !Conn.UserID.empty() && Conn.State == ConnState::HostKnown && Conn.PassOK &&
           !Conn.CapNegotiating;
}

void PassCommand(IRCConnection& Conn, const Tokens& Params)
{
    if (Conn.State != ConnState::Registered && IsLoginKey(*Conn.bindServer, Params[1])) {
        Conn.LoginKeyGiven = true;
        if (Conn.PassOK) return;
        Conn.PassOK = true;
        if (RegistrationReady(Conn)) Conn.SendPing();
        return;
    }
    if (Conn.PassOK) return;
    if (CheckServerPassword(Conn, Params[1])) {
        Conn.PassOK = true;
        if (RegistrationReady(Conn)) Conn.SendPing();
        return;
    }
    Conn.SendLine("NOTICE AUTH :*** " + GetLangText(TextWrongServerPassword, Conn.Language));
    Conn.CloseConnection(QuitType::Error, "");
}

void UserCommand(IRCConnection& Conn, const Tokens& Params)
{
    if (Conn.State == ConnState::Registered) return;
    Conn.UserID = CleanUserName(Params[1]);
    Conn.RealName = Params[4];
    if (RegistrationReady(Conn)) Conn.SendPing();
    if (!Conn.PassOK) Conn.SendLine("NOTICE AUTH :*** " + GetLangText(TextPasswordRequired, Conn.Language));
}

namespace
{

void SendWelcome(IRCConnection& Conn)
{
    IRCServer& server = *Conn.bindServer;
    if (!Conn.LoginKeyGiven && server.IsGLined(Conn)) {
        Conn.CloseConnection(QuitType::GLined, "");
        return;
    }
    // Logged in with SASL as the owner of the nick that was refused as in use: a connection of his
    // own that lingers gives it up, and the welcome comes under that nick.
    if (!Conn.OldNick.empty() && !EqualsNoCase(Conn.OldNick, Conn.Nick) &&
        TakeOverFromOwnSession(Conn, Conn.SaslAccount, Conn.OldNick)) {
        Conn.SendLine(":" + Conn.uID(0) + " NICK " + Conn.OldNick);
        Conn.SetNick(Conn.OldNick);
    }
    server.CheckWatchedUser(Conn, false);
    Conn.State = ConnState::Registered;
    StopTimer(RegistrationTimer, &Conn);
    ++server.RegisteredCount;
    server.MostRegistered = std::max(server.MostRegistered, server.RegisteredCount);
    // The welcome names the user as the others see him, with the cloaked host: the real one is
    // his alone to see in WHOIS, and a client that took this mask for its own would be wrong.
    Conn.SendSM(RPL_WELCOME, GetLangText(TextWelcome, Conn.Language, Conn.uID(0)), "", "");
    Conn.SendSM(RPL_YOURHOST, GetLangText(TextYourHost, Conn.Language, server.LHName, server.ServerVersion),
                "", "");
    Conn.SendSM(RPL_CREATED, GetLangText(TextCreated, Conn.Language, DateText(server.InstDate)), "", "");
    Conn.SendSM(
        RPL_MYINFO, "",
        server.LHName + " " + server.ServerVersion + " * b" + (Conn.AwayChanmode ? "yx" : "") + "qaohv", "");
    SendISupport(Conn);
    Conn.SendSM(RPL_LUSERCLIENT,
                GetLangText(TextUsersOnline, Conn.Language, std::to_string(server.RegisteredCount)), "", "");
    Conn.SendSM(RPL_LUSERCHANNELS, GetLangText(TextChannelsFormed, Conn.Language, "0"),
                std::to_string(server.ChanCount), "");
    SendMotd(Conn);
    Conn.SendLine(":" + Conn.Nick + " MODE " + Conn.Nick + " +" + Conn.UserModes());
    if (server.GetClientVersion)
        Conn.SendLine(":StatServ!StatServ@" + server.LHName + " PRIVMSG " + Conn.Nick + " :\x01VERSION\x01");
    // Logged in with SASL: identified now, with all that IDENTIFY brings.
    if (!Conn.SaslAccount.empty()) NS_IdentifyAccount(Conn, Conn.SaslAccount);
    CheckIfNickIsRegistered(Conn, Conn.Nick);
    if (server.Logging > 0) WriteLog(Conn.uID(0) + " CONNECT " + Conn.HostIP);
}

} // namespace

void RegistrationPong(IRCConnection& Conn, std::string_view Token)
{
    const double value = NumericValue(Token);
    if (value >= MaxPingToken || value != Conn.PingToken) return;
    const bool ready = RegistrationReady(Conn);
    Conn.bindServer->ConnectCount += 1;
    if (ready) SendWelcome(Conn);
}

void MotdCommand(IRCConnection& Conn, const Tokens&)
{
    SendMotd(Conn);
}

void SendMotd(IRCConnection& Conn)
{
    const IRCServer& server = *Conn.bindServer;
    if (server.MotdBuffer.empty()) {
        Conn.Reply(ERR_NOMOTD, TextNoMotd);
        return;
    }
    Conn.SendSM(RPL_MOTDSTART, GetLangText(TextMotdStart, Conn.Language, server.LHName), "", "");
    // Split at every LF, with a CR before it dropped: a file saved on Linux has bare LFs, and a
    // line end must never travel inside a 372 line (SendLine cuts at any that is left). The text
    // follows "- " as clients expect it, and a file ending in a line end has no empty last line.
    const std::string lineHead = Conn.NumericHead(RPL_MOTD, Conn.Nick) + " :- ";
    std::string_view rest = server.MotdBuffer;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view piece = rest.substr(0, end);
        if (end != std::string_view::npos && !piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
        Conn.SendLine(lineHead + std::string(piece));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    Conn.Reply(RPL_ENDOFMOTD, TextMotdEnd);
}

bool IRCConnection::CheckNick(std::string_view NewNick) const
{
    if (NewNick.empty() || NewNick.size() > 30) return false;
    for (const char c : NewNick) {
        if (static_cast<unsigned char>(c) <= 32) return false;
        if (ForbiddenNickChars.find(c) != std::string_view::npos) return false;
    }
    if (IsServiceName(NewNick)) return false;
    for (const std::string_view reserved : ReservedNicks)
        if (EqualsNoCase(NewNick, reserved)) return false;
    return !EqualsNoCase(NewNick, bindServer->LHName);
}

void IRCConnection::AutoRename(std::string_view OldName, std::string_view GivenNick)
{
    std::string newNick(GivenNick);
    if (newNick.empty()) {
        // A guest text without "%1" would never give a free name: after a bounded number of
        // tries the number is appended to it instead.
        std::uniform_int_distribution<int> number(0, 9999);
        for (int attempt = 0; attempt < 200 && newNick.empty(); ++attempt) {
            std::string candidate =
                GetLangText(TextGuestNick, Language, std::to_string(number(GuestRandom())));
            if (attempt >= 100) candidate += std::to_string(number(GuestRandom()));
            if (!CheckNick(candidate) || EqualsNoCase(candidate, OldName)) continue;
            if (bindServer->FindConnByNick(candidate, ConnState::Resolving) != nullptr) continue;
            newNick = candidate;
        }
        if (newNick.empty())
            newNick = "Guest" + std::to_string(ConnIndex) + "x" + std::to_string(number(GuestRandom()));
    }
    if (!Nick.empty()) SendLine(":" + uID(0) + " NICK " + newNick);
    const std::string modesBefore = UserModes();
    SendNickChange(newNick);
    SetNick(newNick);
    if (State == ConnState::Registered) AnnounceUserModes(modesBefore);
}
