#pragma once
// The services router: everything a user says to NickServ, ChanServ, MemoServ, OperServ or
// StatServ arrives here, and every service answer leaves through SendServiceNotice.

#include "server/core/AppMain.h"

#include <array>
#include <string>
#include <string_view>

class IRCChannel;
class IRCConnection;
class Tokens;

void ServiceCommand(std::string_view Text, std::string_view Service, IRCConnection& Conn);
// The short command words that speak to a service ("ns", "reg", "send", ...): true when Word
// (lower case) is one and the rest of the line went to its service.
bool ServiceShortWord(IRCConnection& Conn, std::string_view Word, const Tokens& Params);
void SendServiceNotice(std::string_view Service, std::string_view Text, IRCConnection& Conn,
                       LineSecrecy Secrecy = LineSecrecy::Plain);
// A service's answer in the user's language.
void ServiceAnswer(IRCConnection& Conn, std::string_view Service, int TextId, std::string_view P1 = "",
                   std::string_view P2 = "");
// True when Name (in any letter case) is one of the services a user can write to.
bool IsServiceName(std::string_view Name);

// What a user wrote to a service, cut into at most five words (1 to 5; index 0 is unused).
// The last filled word holds the rest of the text from its own start, spaces included.
struct ServiceWords {
    static constexpr int MaxWords = 5;
    std::array<std::string, MaxWords + 1> Word;
    int Count = 0;
    // Words k to Count joined with single spaces; empty words before the first filled one vanish.
    std::string From(int k) const;
};
ServiceWords CutServiceWords(std::string_view Text);

// A received line fit for the log: what follows a command that carries a password (NickServ
// commands, PASS) is replaced, so that neither passwords nor the login key reach the log file.
std::string HideSecrets(std::string_view Line);

// The service commands, one file per service, each named in the router's table.
// NickServ.cpp
void NS_Register(IRCConnection& Conn, std::string_view Password, std::string_view EMail);
void NS_Identify(IRCConnection& Conn, std::string_view PassW);
void NS_SetPass(IRCConnection& Conn, std::string_view OldPassword, std::string_view NewPassword);
void NS_GetPass(IRCConnection& Conn, std::string_view LNick);
void NS_Drop(IRCConnection& Conn, std::string_view DropNick);
void NS_Ghost(IRCConnection& Conn, std::string_view GhostNick, std::string_view PassW);
// NickServInfo.cpp
void NS_Info(IRCConnection& Conn, std::string_view InfoNick);
// A client logged in as Account that wants Nick, the account's own nick, held by another connection
// identified for the same account (a lingering tab, a dropped mobile link): that connection is
// closed and the nick is free. Whether it was.
bool TakeOverFromOwnSession(IRCConnection& Conn, std::string_view Account, std::string_view Nick);
// A nick taken that is registered to somebody else starts the deadline for identifying.
void CheckIfNickIsRegistered(IRCConnection& Conn, std::string_view NewNick);
// ChanServ.cpp
void CS_Register(IRCConnection& Conn, std::string_view ChanName, std::string_view Password);
void CS_SetOwner(IRCConnection& Conn, std::string_view ChanName, std::string_view NewOwner);
void CS_Drop(IRCConnection& Conn, std::string_view ChanName);
// HISTORY #channel [ON|OFF]: whether the registered channel keeps its history (ChanServHistory.cpp).
void CS_History(IRCConnection& Conn, std::string_view ChanName, std::string_view Switch);
// MemoServ.cpp
// SASL's way into NickServ: whether Password is the one of the registered nick Account, and the
// identification it brings (at the welcome, or at once when already registered).
bool NS_PasswordMatches(IRCConnection& Conn, std::string_view Account, std::string_view Password);
void NS_IdentifyAccount(IRCConnection& Conn, std::string_view Account);
// Stores a memo for a registered nick; whether it was stored whole (the sender is told either way).
bool MS_Send(IRCConnection& Conn, std::string_view NickName, std::string_view Text);
// ShowMsg: also tell the user when there is no memo.
void MS_Recv(IRCConnection& Conn, bool ShowMsg);
// OperServ.cpp
void OS_GlobalMsg(IRCConnection& Conn, std::string_view Text);
void OS_Reload(IRCConnection& Conn);
void OS_Backup(IRCConnection& Conn);
void OS_Values(IRCConnection& Conn, const ServiceWords& Words);
// ServerValues.cpp
void ServerValues(IRCConnection& Conn, std::string_view Key, std::string_view Value, bool IsSet);
// StatServ.cpp: true when Words was the client's answer to the version request and has been taken.
bool SS_TakeClientVersion(IRCConnection& Conn, const ServiceWords& Words);
void SS_ClientVersion(IRCConnection& Conn, std::string_view VNick);
// Every busy or away member of the user's channels, as the x and y modes our own client shows.
void ShowMemberStates(IRCConnection& Conn);
// ChanStat.cpp
void SS_List(IRCConnection& Conn);
void SS_ChanStat(IRCConnection& Conn, std::string_view ChanText);
// Counts a channel message of the user for the statistics of that channel.
void CountChanStat(IRCConnection& Conn, std::string_view Text, IRCChannel& Channel);
// A member leaving hands the counts still waiting in his slot to the statistics file.
void HandOverChanStat(IRCConnection& Conn, int ChannelIndex);
