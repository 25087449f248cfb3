// ChanServ: registering a channel, handing it to another owner, dropping its registration.
#include "server/irc/IRCConnection.h"
#include "server/services/ServiceRouter.h"

void IRCConnection::CS_Drop(std::string_view) {}
void CS_Register(IRCConnection&, std::string_view, std::string_view) {}
void CS_SetOwner(IRCConnection&, std::string_view, std::string_view) {}
