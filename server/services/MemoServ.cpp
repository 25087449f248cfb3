// MemoServ: memos left for registered nicks, delivered on identify or on request.
#include "server/irc/IRCConnection.h"

void IRCConnection::MS_Send(std::string_view, std::string_view) {}
void IRCConnection::MS_Recv(bool) {}
