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
class IRCServer;
class Tokens;

// The key of a channel's history, and of a conversation as the owner (an account's history key)
// keeps it with Party (an account, or "~" and the nick of someone who was not identified).
std::string ChannelHistoryKey(std::string_view Channel);
std::string PrivateHistoryKey(std::string_view OwnerKey, std::string_view Party);
// What an account's history and read markers go under: its name and the time it was registered,
// so that whoever registers the name after a drop never reads what the dropped account kept.
// Empty when the account is not registered.
std::string AccountHistoryKey(IRCServer& Server, std::string_view Account);
// The other party of a conversation as the history knows him: his account while he is identified,
// a guest's nick marked apart, so that a guest's lines never join an account's conversation.
std::string HistoryParty(const IRCConnection& Party);
std::string HistoryPartyByName(IRCServer& Server, std::string_view Nick);
// A dropped account's conversations and read markers go with it (Key: its history key, found
// before the drop).
void ForgetAccountHistory(IRCServer& Server, std::string_view Account, const std::string& Key);
// A channel's history ends with it: an unregistered channel when its last member leaves, a
// registered one when it is dropped.
void ForgetChannelHistory(IRCServer& Server, std::string_view Channel);
// At the start: the history of channels that ended with the last run goes, and conversations kept
// under an account's bare name by earlier versions move to its key (or go, when it was dropped).
void TidyHistoryAtStart(IRCServer& Server);
// After historyregistered was switched on: what unregistered channels kept goes.
void ForgetUnregisteredChannelHistory(IRCServer& Server);
// Whether the sender's address may have Bytes more kept now (a budget per address and second).
bool WithinHistoryBudget(const IRCConnection& From, std::size_t Bytes);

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
