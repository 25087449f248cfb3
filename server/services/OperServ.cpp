// OperServ's own commands: the notice to every user and the reload of the files. Its other
// words (showclones, set, values) go to handlers that check the operator level themselves.

#include "common/Text.h"
#include "server/core/IRCServer.h"
#include "server/core/LanguageTexts.h"
#include "server/core/TextIds.h"
#include "server/irc/IRCConnection.h"
#include "server/irc/Numerics.h"
#include "server/services/ServiceRouter.h"

// A notice to every user is an operator's tool: open to all, anyone could flood the whole server.
void OS_GlobalMsg(IRCConnection& Conn, std::string_view Text)
{
    if (!IsOperator(Conn.ServerOpModes)) {
        Conn.Reply(ERR_NOPRIVILEGES, TextNoPrivileges);
        return;
    }
    Conn.bindServer->SendGlobalMsg(Text);
}

void OS_Reload(IRCConnection& Conn)
{
    if (Conn.ServerOpModes != OperLevel::Admin) {
        Conn.Reply(ERR_NOPRIVILEGES, TextNoPrivileges);
        return;
    }
    ServiceAnswer(Conn, "OperServ", TextReloadStart);
    Conn.bindServer->RefreshFromFile();
    ServiceAnswer(Conn, "OperServ", TextReloadDone);
}

// A copy of the database that kdbcheck accepts, made while everybody goes on; the answer comes
// once it is written, at the end of this pass.
void OS_Backup(IRCConnection& Conn)
{
    if (Conn.ServerOpModes != OperLevel::Admin) {
        Conn.Reply(ERR_NOPRIVILEGES, TextNoPrivileges);
        return;
    }
    Conn.bindServer->RequestBackup(&Conn, "OperServ BACKUP by " + Conn.Nick);
}

// VALUES GET key and VALUES SET key value.
void OS_Values(IRCConnection& Conn, const ServiceWords& Words)
{
    const std::string what = LowerCase(Words.Word[2]);
    if (what == "set") ServerValues(Conn, Words.Word[3], Words.From(4), true);
    if (what == "get") ServerValues(Conn, Words.Word[3], Words.From(4), false);
}
