#pragma once
// History: channel lines and private messages kept as they happen (HistoryRecord.cpp), and
// CHATHISTORY, which plays them back to clients that asked for it (HistoryCommand.cpp). The file
// itself is HistoryStore's.

#include "server/history/HistoryStore.h"
#include "server/irc/Capabilities.h"

#include <string>
#include <string_view>

class IRCChannel;
class IRCConnection;
class Tokens;

// The key of a channel's history, and of a conversation as Account keeps it with Party (an
// account, or the nick of someone who was not identified).
std::string ChannelHistoryKey(std::string_view Channel);
std::string PrivateHistoryKey(std::string_view Account, std::string_view Party);

// Whether the channel keeps history now: the file is open, the owner has not switched it off,
// and the server does not keep history for registered channels alone.
bool KeepsHistory(const IRCChannel& Chan);
// Keeps a line of the channel (as its members got it, without tags), when the channel keeps
// history.
void RecordChannelLine(IRCChannel& Chan, HistoryKind Kind, std::string_view Line, const RelayTags& Tags);
// Keeps a private line for each of the two who is identified: a conversation belongs to accounts,
// never to a nick somebody else may take next.
void RecordPrivateLine(const IRCConnection& From, const IRCConnection& To, HistoryKind Kind,
                       std::string_view Line, const RelayTags& Tags);
// Whether a TAGMSG with these client tags is kept: reactions and what asks to last are, typing
// notices are not.
bool TagmsgIsKept(std::string_view ClientTags);
// An event of the channel (JOIN, PART, KICK, TOPIC, MODE): sent like IRCChannel::Send, with a
// message id and time of its own, and kept for clients that play events back.
void SendChannelEvent(IRCChannel& Chan, HistoryKind Kind, std::string_view Data, IRCConnection& Sender,
                      bool NotToMe, std::string_view SenderStr = "");
// An event of the user himself (QUIT, NICK), kept in each of his channels that keeps history.
void RecordUserEvent(const IRCConnection& Conn, HistoryKind Kind, std::string_view Line,
                     const RelayTags& Tags);

// The most lines one CHATHISTORY request gets: a client that wants more asks again from where the
// answer ended.
constexpr int ChatHistoryLimit = 100;
void ChatHistoryCommand(IRCConnection& Conn, const Tokens& Params);
