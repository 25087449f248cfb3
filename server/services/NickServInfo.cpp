// NickServ INFO: when a nick was registered and when its owner was last seen. The e-mail address
// is for the owner and the administrators only: anyone else could harvest addresses with it.

#include "common/Text.h"
#include "server/core/IRCServer.h"
#include "server/core/TextIds.h"
#include "server/db/ItemValues.h"
#include "server/irc/IRCConnection.h"
#include "server/services/ServiceRouter.h"
#include "server/support/DateTexts.h"

namespace
{

// A stored date as the other replies show dates; the stored text itself when it is no date.
std::string ShownDate(const std::string& Stored)
{
    Date date = 0;
    return ReadStoredDate(Stored, date) ? DateText(date) : Stored;
}

bool OwnerIsOnline(const IRCServer& Server, std::string_view Account)
{
    for (const IRCConnection* conn : Server.IdentifiedAs(Account))
        if (conn->State == ConnState::Registered) return true;
    return false;
}

} // namespace

void NS_Info(IRCConnection& Conn, std::string_view InfoNick)
{
    const std::string_view nick = InfoNick.empty() ? std::string_view(Conn.Nick) : InfoNick;
    IRCServer& server = *Conn.bindServer;
    KvDataBase& db = server.DBase;
    const std::int32_t id = db.GetUserID(nick);
    if (id <= 0) {
        ServiceAnswer(Conn, "NickServ", TextDropNickNotRegistered, nick);
        return;
    }
    const std::string name = db.ReadValue(id, UserValue::Nick);
    ServiceAnswer(Conn, "NickServ", TextNickInfoRegistered, name,
                  ShownDate(db.ReadValue(id, UserValue::RegisterDate)));
    if (OwnerIsOnline(server, name))
        ServiceAnswer(Conn, "NickServ", TextNickInfoOnline, name);
    else
        ServiceAnswer(Conn, "NickServ", TextNickInfoLastSeen, name,
                      ShownDate(db.ReadValue(id, UserValue::SaveDate)));
    const bool owner = !Conn.IdentNick.empty() && EqualsNoCase(Conn.IdentNick, name);
    if (owner || Conn.ServerOpModes == OperLevel::Admin)
        ServiceAnswer(Conn, "NickServ", TextNickInfoEMail, name, db.ReadValue(id, UserValue::EMail));
}
