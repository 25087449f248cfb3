// Registration: PASS, USER, the registration PING and PONG, the welcome burst and the message
// of the day; the nick rules and the forced rename.

#include "server/irc/IRCConnection.h"

#include "common/Text.h"
#include "server/core/AppMain.h"
#include "server/core/IRCServer.h"
#include "server/core/LanguageTexts.h"
#include "server/core/TextIds.h"
#include "server/irc/Numerics.h"
#include "server/services/ServiceRouter.h"
#include "server/support/DateTexts.h"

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

bool IRCConnection::RegistrationReady() const
{
    return !Nick.empty() && !UserID.empty() && State == ConnState::HostKnown && PassOK;
}

void IRCConnection::PassCommand(std::string_view Password)
{
    if (PassOK) return;
    if (Password == bindServer->ServerPassword) {
        PassOK = true;
        if (RegistrationReady()) SendPing();
        return;
    }
    SendLine("NOTICE AUTH :*** " + GetLangText(TextWrongServerPassword, Language));
    CloseConnection(QuitType::Error, "");
}

void IRCConnection::UserCommand(std::string_view User, std::string_view Real)
{
    if (State == ConnState::Registered) return;
    UserID = CleanUserName(User);
    RealName = std::string(Real);
    if (RegistrationReady()) SendPing();
    if (!PassOK) SendLine("NOTICE AUTH :*** " + GetLangText(TextPasswordRequired, Language));
}

void IRCConnection::RegistrationPong(std::string_view Token)
{
    const double value = NumericValue(Token);
    if (value >= MaxPingToken || value != PingToken) return;
    const bool ready = RegistrationReady();
    bindServer->ConnectCount += 1;
    if (ready) SendWelcome();
}

void IRCConnection::SendWelcome()
{
    IRCServer& server = *bindServer;
    Out("Wellcome");
    if (server.IsGLined(*this)) {
        CloseConnection(QuitType::GLined, "");
        return;
    }
    AwayChanmode = server.AwayChanmode;
    server.CheckWatchedUser(*this, false);
    State = ConnState::Registered;
    SendSM(RPL_WELCOME, GetLangText(TextWelcome, Language, Nick + "!" + UserID + "@" + Hostname), "", "");
    SendSM(RPL_YOURHOST, GetLangText(TextYourHost, Language, server.LHName, server.ServerVersion), "", "");
    SendSM(RPL_CREATED, GetLangText(TextCreated, Language, DateText(server.InstDate)), "", "");
    SendSM(RPL_MYINFO, "",
           server.LHName + " " + server.ServerVersion + " * b" + (AwayChanmode ? "yx" : "") + "qaohv", "");
    SendISupport();
    if (State != ConnState::Registered) return; // the burst overflowed the send buffer
    SendSM(RPL_LUSERCLIENT, GetLangText(TextUsersOnline, Language, std::to_string(server.ConCount)), "", "");
    SendSM(RPL_LUSERCHANNELS, GetLangText(TextChannelsFormed, Language, "0"),
           std::to_string(server.ChanCount), "");
    SendMotd();
    if (State != ConnState::Registered) return;
    SendLine(":" + Nick + " MODE " + Nick + " +" + UserModes());
    if (server.GetClientVersion)
        SendLine(":StatServ!Services@" + server.LHName + " PRIVMSG " + Nick + " :\x01VERSION\x01");
    CheckIfNickIsRegistered(Nick);
    if (server.Logging > 0) WriteLog(uID(0) + " CONNECT " + HostIP);
}

void IRCConnection::SendMotd()
{
    const IRCServer& server = *bindServer;
    if (server.MotdBuffer.empty()) {
        SendSM(ERR_NOMOTD, GetLangText(TextNoMotd, Language), "", "");
        return;
    }
    SendSM(RPL_MOTDSTART, GetLangText(TextMotdStart, Language, server.LHName), "", "");
    // Split at every LF, with a CR before it dropped: a file saved on Linux has bare LFs, and a
    // line end must never travel inside a 372 line (SendLine cuts at any that is left).
    const std::string lineHead = NumericHead(RPL_MOTD, Nick) + " :-";
    std::string_view rest = server.MotdBuffer;
    for (;;) {
        const std::size_t end = rest.find('\n');
        std::string_view piece = rest.substr(0, end);
        if (end != std::string_view::npos && !piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
        SendLine(lineHead + std::string(piece));
        if (State == ConnState::Free) return;
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    SendSM(RPL_ENDOFMOTD, GetLangText(TextMotdEnd, Language), "", "");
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
    if (State == ConnState::Free) return;
    const std::string modesBefore = UserModes();
    SendNickChange(newNick);
    SetNick(newNick);
    if (State == ConnState::Registered) AnnounceUserModes(modesBefore);
}
