#pragma once
// Every command a client can send, one free function each in the file of its topic. The
// dispatcher's table (Dispatcher.cpp) names each with the rules it is dispatched under; a handler
// gets the connection it came on and the tokens of the line. Below each group, the few operations
// of that file that other topics use.

#include <string_view>

class IRCChannel;
class IRCConnection;
class Tokens;

// Dispatcher.cpp: the small commands
void PingCommand(IRCConnection& Conn, const Tokens& Params);
void PongCommand(IRCConnection& Conn, const Tokens& Params);
void QuitCommand(IRCConnection& Conn, const Tokens& Params);
void NickCommand(IRCConnection& Conn, const Tokens& Params);
void AwayCommand(IRCConnection& Conn, const Tokens& Params);
void BusyCommand(IRCConnection& Conn, const Tokens& Params);
void SleepCommand(IRCConnection& Conn, const Tokens& Params);
void LanguageCommand(IRCConnection& Conn, const Tokens& Params);
void MyIpCommand(IRCConnection& Conn, const Tokens& Params);
void ReRegCommand(IRCConnection& Conn, const Tokens& Params);
// STATS m: one RPL_STATSCOMMANDS line for each command used since the start, in table order.
void SendCommandUsage(IRCConnection& Conn);

// Capabilities.cpp
void CapCommand(IRCConnection& Conn, const Tokens& Params);
void AuthenticateCommand(IRCConnection& Conn, const Tokens& Params);
void SetNameCommand(IRCConnection& Conn, const Tokens& Params);

// ReadMarkers.cpp
void MarkreadCommand(IRCConnection& Conn, const Tokens& Params);
// MARKREAD with the marker of Target, to a client that asked for read markers.
void SendReadMarker(IRCConnection& Conn, std::string_view Target);

// Registration.cpp
void PassCommand(IRCConnection& Conn, const Tokens& Params);
void UserCommand(IRCConnection& Conn, const Tokens& Params);
void MotdCommand(IRCConnection& Conn, const Tokens& Params);
bool RegistrationReady(const IRCConnection& Conn);
// The answer to the registration PING: the welcome, when everything else is there.
void RegistrationPong(IRCConnection& Conn, std::string_view Token);
void SendMotd(IRCConnection& Conn);

// InfoCommands.cpp
void VersionCommand(IRCConnection& Conn, const Tokens& Params);
void TimeCommand(IRCConnection& Conn, const Tokens& Params);
void LusersCommand(IRCConnection& Conn, const Tokens& Params);
void AdminCommand(IRCConnection& Conn, const Tokens& Params);
void InfoCommand(IRCConnection& Conn, const Tokens& Params);
void SendISupport(IRCConnection& Conn);
void SendISupportModes(IRCConnection& Conn);

// Messages.cpp
void PrivmsgCommand(IRCConnection& Conn, const Tokens& Params);
void TagmsgCommand(IRCConnection& Conn, const Tokens& Params);
void NoticeCommand(IRCConnection& Conn, const Tokens& Params);

// UserQueries.cpp
void WhoCommand(IRCConnection& Conn, const Tokens& Params);
void WhoisCommand(IRCConnection& Conn, const Tokens& Params);
void UserhostCommand(IRCConnection& Conn, const Tokens& Params);
void UseripCommand(IRCConnection& Conn, const Tokens& Params);
void IsonCommand(IRCConnection& Conn, const Tokens& Params);
void MapCommand(IRCConnection& Conn, const Tokens& Params);

// WatchWhowas.cpp
void WatchCommand(IRCConnection& Conn, const Tokens& Params);
void MonitorCommand(IRCConnection& Conn, const Tokens& Params);
void WhowasCommand(IRCConnection& Conn, const Tokens& Params);

// StatsCommand.cpp
void StatsCommand(IRCConnection& Conn, const Tokens& Params);

// OperCommands.cpp
void KillCommand(IRCConnection& Conn, const Tokens& Params);
void ShowClonesCommand(IRCConnection& Conn, const Tokens& Params);
void GLineCommand(IRCConnection& Conn, const Tokens& Params);
void UnGLineCommand(IRCConnection& Conn, const Tokens& Params);
void SetOpCommand(IRCConnection& Conn, const Tokens& Params);
// Closes every registered connection whose shown or real nick!user@host matches the mask.
void KillMatching(IRCConnection& Oper, std::string_view Mask, std::string_view Reason);
void ShowClones(IRCConnection& Oper, std::string_view NickName);
// SETOP and OperServ SET: gives or takes a server operator level ("+A", "-O", ...).
void SetOperLevel(IRCConnection& Oper, std::string_view User, std::string_view Rank);

// server/channels/JoinPart.cpp
void JoinCommand(IRCConnection& Conn, const Tokens& Params);
void PartCommand(IRCConnection& Conn, const Tokens& Params);
void NamesCommand(IRCConnection& Conn, const Tokens& Params);
void ListCommand(IRCConnection& Conn, const Tokens& Params);
void InviteCommand(IRCConnection& Conn, const Tokens& Params);

// server/channels/Modes.cpp
void ModeCommand(IRCConnection& Conn, const Tokens& Params);

// server/channels/TopicKick.cpp
void TopicCommand(IRCConnection& Conn, const Tokens& Params);
void KickCommand(IRCConnection& Conn, const Tokens& Params);
// 332 and 333 for a channel with a topic, 331 for one without.
void SendTopic(IRCConnection& Conn, const IRCChannel& Chan);
