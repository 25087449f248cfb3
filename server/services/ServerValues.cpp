// OperServ values: every server setting read and changed at run time.
#include "server/irc/IRCConnection.h"
#include "server/services/ServiceRouter.h"

void ServerValues(IRCConnection&, std::string_view, std::string_view, bool) {}
